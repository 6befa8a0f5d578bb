// Streamed music: an Ogg file decoded into the device's ring and refilled
// once per frame plays exactly the decoded samples round and round, with no
// gap or repeat, for a file longer than the ring and for one shorter than
// it. A damaged file is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <vorbis/vorbisfile.h>

#include "../core/parser/test_fs.h"
#include "platform/dsound/dsound_fixture.h"
#include "sound/soundstream.h"
#include "synth.h"
#include "support/sample_data.h"

namespace {

// Every sample of an Ogg file, as vorbisfile decodes it.
std::vector<int16_t> DecodeAll(const std::string& path) {
    std::vector<int16_t> out;
    OggVorbis_File vf;
    if (ov_fopen(path.c_str(), &vf) != 0) return out;
    char chunk[4096];
    int section = 0;
    long got;
    while ((got = ov_read(&vf, chunk, sizeof chunk, 0, 2, 1, &section)) > 0)
        out.insert(out.end(), reinterpret_cast<int16_t*>(chunk), reinterpret_cast<int16_t*>(chunk + got));
    ov_clear(&vf);
    return out;
}

// The device is a loopback one that mixes only when the test asks, one game
// frame at a time, so what is heard follows the frames and not how fast the
// machine is.
TEST(SoundStream, MusicLoopsWithoutGapOrRepeatThroughTheRefilledRing) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    dstest::UseLoopback();
    ks_test::ScopedDataRoot root;
    struct Case {
        const char* what;
        float fileSeconds, playSeconds;
    } cases[] = {{"a file longer than the ring", 5.0f, 7.0f}, {"a file shorter than the ring", 1.3f, 4.0f}};
    for (const Case& c : cases) {
        const std::string name = "music.ogg";
        ASSERT_TRUE(kssynth::WriteOgg(root.Path() + "/" + name, kssynth::Music(7, c.fileSeconds, 150, 1.0f), 2, 0.3f));
        const std::vector<int16_t> ref = DecodeAll(root.Path() + "/" + name);
        ASSERT_FALSE(ref.empty());
        dstest::Device d;
        d.Open();
        ASSERT_NE(d.ds, nullptr);
        CSoundStream stream;
        ASSERT_EQ(stream.Open(d.ds, name.c_str()), 0) << c.what;
        ASSERT_EQ(stream.Buffer()->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        // Frames of 1/60 s, each mixed, then the ring refilled, as the game's.
        dstest::Mix m;
        const size_t frame = 735;
        while (m.Frames() < size_t(c.playSeconds * 44100)) {
            dstest::RenderMore(d.ds, frame, &m);
            stream.Refill();
        }
        EXPECT_EQ(ksdsound::StreamUnderruns(stream.Buffer()), 0) << c.what;
        stream.Close();
        d.Close();
        EXPECT_TRUE(dstest::WriteWave(
            ks_test::ArtifactPath(std::string("sound_music_loops_") + (c.fileSeconds > 3 ? "long" : "short") + ".wav"),
            m));
        // OpenAL's 16-bit mix is dithered (silence reads +-1) and its output
        // limiter looks 1 ms ahead: the music starts with the first frame
        // louder than the dither (its own first frame is not silent), within
        // the device's first feeding round.
        const size_t start = dstest::FirstSound(m, 2.5f / 32768);
        ASSERT_LT(start, 441u) << c.what << ": the music starts late";
        const size_t refFrames = ref.size() / 2;
        const size_t frames = size_t((c.playSeconds - 0.5f) * 44100);
        ASSERT_GE(m.Frames(), start + frames) << c.what;
        size_t bad = 0, firstBad = 0;
        for (size_t i = 64; i < frames; ++i) {
            const size_t k = i % refFrames;
            const bool same = std::fabs(m.left[start + i] - ref[2 * k] / 32768.0f) < 2e-4f &&
                              std::fabs(m.right[start + i] - ref[2 * k + 1] / 32768.0f) < 2e-4f;
            if (!same && bad++ == 0) firstBad = i;
        }
        EXPECT_EQ(bad, 0u) << c.what << ": first difference at frame " << firstBad << " (file " << refFrames
                           << " frames)";
    }
}

// A file that cannot be played is refused, holds nothing, and says why on
// the line that names it.
TEST(SoundStream, ADamagedOrMissingFileIsRefusedAndHoldsNothing) {
    dstest::UseLoopback();
    ks_test::ScopedDataRoot root;
    root.Write("damaged.ogg", std::string("OggS") + std::string(200, '\x07'));
    std::string garbage;
    uint32_t seed = 77;
    for (int i = 0; i < 30000; ++i) {
        seed = seed * 1103515245u + 12345u;
        garbage += static_cast<char>(1 + (seed >> 16) % 255);
    }
    root.Write("garbage.ogg", garbage);
    dstest::Device d;
    d.Open();
    const int sources = ksdsound::LiveSourceCount();
    const struct {
        const char* name;
        const char* said;
    } cases[] = {
        {"damaged.ogg", "Error Open ogg file damaged.ogg: not an Ogg Vorbis stream\n"},
        {"garbage.ogg", "Error Open ogg file garbage.ogg: not an Ogg Vorbis stream\n"},
        {"missing.ogg", "Error Open ogg file missing.ogg: it cannot be opened\n"},
    };
    for (const auto& c : cases) {
        CSoundStream stream;
        testing::internal::CaptureStderr();
        EXPECT_EQ(stream.Open(d.ds, c.name), 1) << c.name;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.said), std::string::npos) << c.name << ": " << said;
        EXPECT_EQ(stream.Buffer(), nullptr) << c.name;
        EXPECT_EQ(ksdsound::LiveSourceCount(), sources) << c.name;
    }
}

// A file cut short (inside a page, or at a page that does not close the
// stream) or with broken pages in its middle still plays what it holds, and
// the run says once which file and what is wrong with it; a whole file says
// nothing.
TEST(SoundStream, ACutOrBrokenFileIsSaidOnceAndPlaysWhatItHolds) {
    dstest::UseLoopback();
    ks_test::ScopedDataRoot root;
    ASSERT_TRUE(kssynth::WriteOgg(root.Path() + "/whole.ogg", kssynth::Music(7, 5.0f, 150, 1.0f), 2, 0.3f));
    std::ifstream in(root.Path() + "/whole.ogg", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 20000u);
    // One bit flipped every 4 KB through the middle third: those pages fail their checksums.
    std::string broken = bytes;
    for (size_t at = bytes.size() / 3; at < bytes.size() * 2 / 3; at += 4096) broken[at] ^= 0x10;
    const size_t page = bytes.find("OggS", bytes.size() / 2);
    ASSERT_NE(page, std::string::npos);
    root.Write("cut.ogg", bytes.substr(0, bytes.size() / 2 + 7));
    root.Write("cut_at_page.ogg", bytes.substr(0, page));
    root.Write("broken.ogg", broken);
    // 200 KB appended: more than a page's worth, so the file's end is no page.
    std::string appended = bytes;
    for (int i = 0; i < 200000; ++i) appended += static_cast<char>('a' + i % 23);
    root.Write("appended.ogg", appended);
    const char* cut = "is cut short (it ends inside its data); it plays as far as it goes";
    const struct {
        const char* name;
        const char* said;  // after "WARNING: sound file '<name>' ", or null for nothing
    } cases[] = {{"whole.ogg", nullptr},
                 {"cut.ogg", cut},
                 {"cut_at_page.ogg", cut},
                 {"broken.ogg", "is damaged (a page is missing or broken); the damaged part is left out"},
                 {"appended.ogg",
                  "has 200000 bytes after the end of its sound that are no Ogg pages (data appended to it); they "
                  "are passed over"}};
    dstest::Device d;
    d.Open();
    ASSERT_NE(d.ds, nullptr);
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        CSoundStream stream;
        const int32_t opened = stream.Open(d.ds, c.name);
        // The first fill decodes three seconds; a few refills go round the file's end again.
        dstest::Mix m;
        if (opened == 0) {
            EXPECT_EQ(stream.Buffer()->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
            while (m.Frames() < size_t(8 * 44100)) {
                dstest::RenderMore(d.ds, 735, &m);
                stream.Refill();
            }
        }
        stream.Close();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened, 0) << c.name << ": " << said;
        EXPECT_LT(dstest::FirstSound(m, 2.5f / 32768), size_t(44100))
            << c.name << ": nothing is heard in the first second";
        const std::string head = std::string("WARNING: sound file '") + c.name + "' ";
        if (!c.said) {
            EXPECT_EQ(said.find("sound file"), std::string::npos) << c.name << ": " << said;
            continue;
        }
        const size_t at = said.find(head + c.said);
        EXPECT_NE(at, std::string::npos) << c.name << ": " << said;
        EXPECT_EQ(said.find(head, at + 1), std::string::npos) << c.name << " is said more than once: " << said;
    }
}

}  // namespace
