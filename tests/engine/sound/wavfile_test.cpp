// The WAV reader on a table of good and damaged files built chunk by chunk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../core/parser/test_fs.h"
#include "sound/wavfile.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Shifts the value down a byte at a time and lets the cast drop the rest, so the lowest byte goes
// first whatever the host's byte order: 44100 (0xAC44) is appended as 44 AC 00 00.
void Le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Same low-byte-first order for the two-byte fields: 22050 (0x5622) becomes 22 56.
void Le16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// A chunk: id, the size field (by default the body's), the body, a pad byte
// when the body is odd.
Bytes Chunk(const char* id, const Bytes& body, int64_t sizeField = -1) {
    // Copies exactly four characters and no terminator, so shorter ids have to be passed padded
    // with a space, as in "fmt " and "cue ".
    Bytes b(id, id + 4);
    // A negative sizeField means "use the body's real size". The parameter is 64 bits wide so that
    // a false size such as 0xFFFFFFF0 stays positive and is written as given.
    Le32(b, sizeField < 0 ? uint32_t(body.size()) : uint32_t(sizeField));
    b.insert(b.end(), body.begin(), body.end());
    // The pad byte is not counted in the size field. A 13-byte LIST chunk says 13 but takes 8 + 13
    // + 1 = 22 bytes, and a reader that does not step over the pad misses the next chunk's id.
    if (body.size() & 1) b.push_back(0);
    return b;
}

// A format chunk's body; the block size is the channels' bytes unless given.
Bytes Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t extra = 0, int align = -1) {
    Bytes b;
    // Two channels of 16 bits give 4. Cases whose product would be useless or would not fit the
    // 16-bit field pass their own value: 65535 channels of 16 bits would come to 131070.
    if (align < 0) align = channels * bits / 8;
    Le16(b, tag);
    Le16(b, channels);
    Le32(b, rate);
    // Bytes per second, in unsigned 32-bit arithmetic, so the case with a rate of 4294967295
    // simply wraps here.
    Le32(b, rate * uint32_t(align));
    Le16(b, uint16_t(align));
    Le16(b, bits);
    // The fields above make 16 bytes; extra appends zeros after them, so an extra of 2 gives the
    // 18-byte form.
    b.resize(b.size() + extra, 0);
    return b;
}

// Joins the chunks in the order given, which lets a case put data before format. The outer size
// counts the form and the chunks but not the first 8 bytes: a 16-byte format and 100 bytes of data
// give 4 + 24 + 108 = 136 in a file of 144.
Bytes Riff(const std::vector<Bytes>& chunks, const char* form = "WAVE") {
    Bytes body(form, form + 4);
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes b = {'R', 'I', 'F', 'F'};
    Le32(b, uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// A pattern that depends only on the index (1, 8, 15, ...) and repeats after 256 bytes, so samples
// taken from a wrong offset show up. A shorter run is the beginning of a longer one, which the
// part-frame case relies on.
Bytes Samples(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 1);
    return b;
}

TEST(WavFile, ChunksAreWalkedAndSizesCheckedAgainstTheFile) {
    const Bytes fmtMono = Chunk("fmt ", Format(1, 1, 44100, 16));
    // 100 bytes are whole frames for each accepted format in the table, with blocks of 2 or 4
    // bytes, so nothing is trimmed from them.
    const Bytes data = Chunk("data", Samples(100));
    Bytes cut = Riff({fmtMono, data});
    // The data chunk still says 100 bytes while only 90 are left.
    cut.resize(cut.size() - 10);  // the file ends inside the samples
    // With 2-byte frames, 101 bytes hold 50 whole frames and one byte over; 100 are to be kept.
    Bytes oddData = Riff({fmtMono, Chunk("data", Samples(101))});
    // A refused case leaves samples at 0, which is not checked; an accepted one has no reason to
    // compare.
    struct Case {
        const char* what;
        Bytes file;
        bool ok;
        size_t samples;      // bytes of sample data kept
        const char* reason;  // when refused
    } cases[] = {
        {"the canonical 44-byte header", Riff({fmtMono, data}), true, 100, nullptr},
        {"a list chunk before the format", Riff({Chunk("LIST", Samples(13)), fmtMono, data}), true, 100, nullptr},
        {"an 18-byte format and a fact chunk",
         Riff({Chunk("fmt ", Format(1, 2, 22050, 16, 2)), Chunk("fact", Samples(4)), data}), true, 100, nullptr},
        {"a trailing part frame is dropped", oddData, true, 100, nullptr},
        {"chunks after the data are not needed", Riff({fmtMono, data, Chunk("cue ", Samples(24))}), true, 100, nullptr},
        {"not RIFF", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, false, 0, "not a RIFF file"},
        {"too short for a header", Bytes{'R', 'I', 'F', 'F'}, false, 0, "not a RIFF file"},
        {"RIFF of another form", Riff({fmtMono, data}, "AVI "), false, 0, "a RIFF file but not WAVE"},
        {"sample data cut off", cut, false, 0, "the sample data runs past the end of the file"},
        {"a data size bigger than the file", Riff({fmtMono, Chunk("data", Samples(8), 1u << 30)}), false, 0,
         "the sample data runs past the end of the file"},
        {"a chunk size bigger than the file", Riff({Chunk("LIST", Samples(8), 0xFFFFFFF0u), fmtMono, data}), false, 0,
         "a chunk runs past the end of the file"},
        {"data before format", Riff({data, fmtMono}), false, 0, "the sample data comes before the format chunk"},
        {"no format chunk", Riff({Chunk("LIST", Samples(4))}), false, 0, "no format chunk"},
        {"no data chunk", Riff({fmtMono}), false, 0, "no data chunk"},
        {"format chunk too short", Riff({Chunk("fmt ", Samples(12)), data}), false, 0,
         "the format chunk is shorter than 16 bytes"},
        {"not PCM", Riff({Chunk("fmt ", Format(2, 1, 44100, 4)), data}), false, 0, "the samples are not PCM"},
        // The format's numbers, each outside what the sound device plays.
        {"no channels", Riff({Chunk("fmt ", Format(1, 0, 44100, 16)), data}), false, 0,
         "its 0 channels are outside 1 to 2"},
        {"65535 channels", Riff({Chunk("fmt ", Format(1, 65535, 44100, 16, 0, 2)), data}), false, 0,
         "its 65535 channels are outside 1 to 2"},
        {"a rate of 4294967295", Riff({Chunk("fmt ", Format(1, 1, 4294967295u, 16)), data}), false, 0,
         "its sample rate 4294967295 Hz is outside 100 to 200000 Hz"},
        {"a rate of 99", Riff({Chunk("fmt ", Format(1, 1, 99, 16)), data}), false, 0,
         "its sample rate 99 Hz is outside 100 to 200000 Hz"},
        {"0 bits", Riff({Chunk("fmt ", Format(1, 1, 44100, 0, 0, 2)), data}), false, 0,
         "its 0 bits a sample are neither 8 nor 16"},
        {"24 bits", Riff({Chunk("fmt ", Format(1, 1, 44100, 24)), data}), false, 0,
         "its 24 bits a sample are neither 8 nor 16"},
        {"a block size of 1", Riff({Chunk("fmt ", Format(1, 1, 44100, 16, 0, 1)), data}), false, 0,
         "its block size 1 is not that of 1 channels of 16 bits (2)"},
        {"the ends of the ranges", Riff({Chunk("fmt ", Format(1, 2, 200000, 8)), data}), true, 100, nullptr},
        {"a rate of 100", Riff({Chunk("fmt ", Format(1, 1, 100, 16)), data}), true, 100, nullptr},
        {"empty data", Riff({fmtMono, Chunk("data", {})}), false, 0, "no sample data"},
        {"a chunk header cut off",
         [&] {
             // The file ends 3 bytes into an 8-byte chunk header. Without those bytes it would be
             // the "no data chunk" case, so the two reasons are told apart.
             Bytes b = Riff({fmtMono});
             b.insert(b.end(), {'d', 'a', 't'});
             return b;
         }(),
         false, 0, "a chunk header is cut off at the end of the file"},
    };
    for (const Case& c : cases) {
        TWavFile wav;
        std::string reason;
        const bool ok = ParseWavFile(c.file.data(), c.file.size(), &wav, &reason);
        EXPECT_EQ(ok, c.ok) << c.what << ": " << reason;
        if (ok) {
            // An assertion, not an expectation: the comparison below walks all of wav.data against
            // a run of c.samples bytes and would read past that run if the sizes differed.
            ASSERT_EQ(wav.data.size(), c.samples) << c.what;
            EXPECT_TRUE(std::equal(wav.data.begin(), wav.data.end(), Samples(c.samples).begin())) << c.what;
        } else {
            EXPECT_EQ(reason, c.reason) << c.what;
        }
    }
}

TEST(WavFile, TheFormatIsTakenFromTheFormatChunk) {
    // Two channels of 8 bits make a block of 2 and 44100 bytes a second, so a reader that took the
    // byte rate for the sample rate would be caught.
    const Bytes file = Riff({Chunk("fmt ", Format(1, 2, 22050, 8)), Chunk("data", Samples(40))});
    TWavFile wav;
    std::string reason;
    // Stops the test on a refusal, before the fields are looked at.
    ASSERT_TRUE(ParseWavFile(file.data(), file.size(), &wav, &reason));
    EXPECT_EQ(wav.formatTag, 1);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sampleRate, 22050u);
    EXPECT_EQ(wav.blockAlign, 2);
    EXPECT_EQ(wav.bitsPerSample, 8);
}

// A sound file that cannot be opened or read names itself and why.
TEST(WavFile, AFileThatIsNotThereOrDamagedNamesItselfAndWhy) {
    ks_test::ScopedDataRoot root;
    const Bytes cut = Riff({Chunk("fmt ", Format(1, 1, 22050, 16)), Chunk("data", Samples(40))});
    // The whole file is 12 + 24 + 48 = 84 bytes, and half of it is 42. The data chunk's header
    // starts at 36, so 6 of its 8 bytes remain and the reason is a cut header, not cut samples.
    root.Write("sounds/cut.wav", std::string(cut.begin(), cut.begin() + long(cut.size() / 2)));
    const struct {
        const char* path;
        int32_t result;
        const char* said;
    } cases[] = {
        {"sounds/none.wav", 1,
         "Error in opening the file! sounds/none.wav: missing (neither in the pack nor in the data folder)"},
        {"sounds/cut.wav", 2,
         "ERROR: sound file 'sounds/cut.wav' refused: a chunk header is cut off at the end of the file - the sound is "
         "not played"},
    };
    for (const auto& c : cases) {
        TWavFile wav;
        // Capturing starts afresh for each case, so a message can only come from that case's own
        // load.
        testing::internal::CaptureStderr();
        EXPECT_EQ(LoadWavFile(c.path, &wav), c.result) << c.path;
        const std::string said = testing::internal::GetCapturedStderr();
        // Searched for as a part of the output, so other text on stderr around the message does
        // not fail the case.
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

}  // namespace
