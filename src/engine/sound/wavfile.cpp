// The WAV reader: RIFF chunks walked with every size checked.
#include "sound/wavfile.h"

#include <cstring>

#include "core/util/utils.h"
#include "core/host.h"

namespace {

// Reads a PCM sound file whole into memory and takes its format and samples out of the RIFF
// chunks. LoadWavFile opens, reads and closes the file, then hands the bytes to ParseWavFile,
// which walks the chunks with the little-endian readers and has FormatPlayable judge the format as
// soon as it is read. Sample data is accepted after a format that passed, because the block size
// is needed to cut it to whole frames. A refusal travels back as text, which LoadWavFile reports
// with the path.
uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t ReadLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

const uint16_t kWavePcm = 1;

// The format's numbers against what the sound device plays: false with the
// number, its range and the file's other numbers it must agree with.
bool FormatPlayable(const TWavFile& f, std::string* reason) {
    // The first number out of range decides the reason. The block size comes last, when channels
    // and bits are known to be good: 2 channels of 16 bits must give 2 * 16 / 8 = 4.
    if (f.channels < 1 || f.channels > kWavMaxChannels) {
        *reason = TempFormat("its %u channels are outside 1 to %d", unsigned(f.channels), kWavMaxChannels);
    } else if (f.sampleRate < kWavMinRate || f.sampleRate > kWavMaxRate) {
        *reason = TempFormat("its sample rate %u Hz is outside %u to %u Hz", unsigned(f.sampleRate),
                             unsigned(kWavMinRate), unsigned(kWavMaxRate));
    } else if (f.bitsPerSample != 8 && f.bitsPerSample != 16) {
        *reason = TempFormat("its %u bits a sample are neither 8 nor 16", unsigned(f.bitsPerSample));
    } else if (f.blockAlign != f.channels * f.bitsPerSample / 8) {
        *reason =
            TempFormat("its block size %u is not that of %u channels of %u bits (%u)", unsigned(f.blockAlign),
                       unsigned(f.channels), unsigned(f.bitsPerSample), unsigned(f.channels * f.bitsPerSample / 8));
    } else {
        return true;
    }
    return false;
}

}  // namespace

// The file's chunks are checked in the order they come, each refusal with its reason.
bool ParseWavFile(const uint8_t* bytes, size_t size, TWavFile* out, std::string* reason) {
    *out = TWavFile();
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0) {
        *reason = "not a RIFF file";
        return false;
    }
    if (std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        *reason = "a RIFF file but not WAVE";
        return false;
    }
    bool haveFormat = false;
    size_t at = 12;
    while (at < size) {
        // The loop keeps at below size, so this subtraction cannot wrap.
        if (size - at < 8) {
            *reason = "a chunk header is cut off at the end of the file";
            return false;
        }
        const uint8_t* header = bytes + at;
        const uint32_t chunkSize = ReadLe32(header + 4);
        const size_t body = at + 8;
        // Compared with the bytes left instead of adding the size to body, which could overflow
        // where size_t has 32 bits.
        if (chunkSize > size - body) {
            *reason = std::memcmp(header, "data", 4) == 0 ? "the sample data runs past the end of the file"
                                                          : "a chunk runs past the end of the file";
            return false;
        }
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (chunkSize < 16) {
                *reason = "the format chunk is shorter than 16 bytes";
                return false;
            }
            const uint8_t* f = bytes + body;
            out->formatTag = ReadLe16(f);
            out->channels = ReadLe16(f + 2);
            out->sampleRate = ReadLe32(f + 4);
            out->blockAlign = ReadLe16(f + 12);
            out->bitsPerSample = ReadLe16(f + 14);
            if (out->formatTag != kWavePcm) {
                *reason = "the samples are not PCM";
                return false;
            }
            if (!FormatPlayable(*out, reason)) return false;
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!haveFormat) {
                *reason = "the sample data comes before the format chunk";
                return false;
            }
            // FormatPlayable has left a block size of 1, 2 or 4, so this never divides by zero.
            // With blocks of 4 bytes, 10 bytes of data keep 8.
            const size_t whole = chunkSize - chunkSize % out->blockAlign;
            if (whole == 0) {
                *reason = "no sample data";
                return false;
            }
            out->data.assign(bytes + body, bytes + body + whole);
            return true;
        }
        // An odd chunk is followed by a padding byte: a body of 5 bytes advances by 6. If the file
        // ends without that byte, at lands one past size and the loop ends.
        at = body + chunkSize + (chunkSize & 1);
    }
    *reason = haveFormat ? "no data chunk" : "no format chunk";
    return false;
}

int32_t LoadWavFile(const char* path, TWavFile* out) {
    TFsHandle* file = g_pFileSystem ? g_pFileSystem->Open(path, "rb") : nullptr;
    if (!file) {
        // Which file, and whether it is there at all (a damaged pack entry
        // was said by the file system).
        const bool there = g_pFileSystem && path && g_pFileSystem->Exists(path);
        ReportMessage(TempFormat("Error in opening the file! %s: %s", path ? path : "(null)",
                                 there ? "it cannot be read" : "missing (neither in the pack nor in the data folder)"));
        return 1;
    }
    const int32_t size = g_pFileSystem->GetSize(file);
    // A size of zero or less gives an empty buffer and no read; ParseWavFile then refuses it as
    // not a RIFF file, testing the size before it touches the bytes.
    std::vector<uint8_t> bytes(size > 0 ? size_t(size) : 0);
    const size_t got = bytes.empty() ? 0 : g_pFileSystem->Read(bytes.data(), bytes.size(), file);
    g_pFileSystem->Close(file);
    std::string reason = "the file could not be read whole";
    // A short read never reaches the parser, so the reason set above stands; otherwise
    // ParseWavFile writes its own.
    if (got != bytes.size() || !ParseWavFile(bytes.data(), got, out, &reason)) {
        ReportMessage(TempFormat("ERROR: sound file '%s' refused: %s - the sound is not played", path, reason.c_str()));
        return 2;
    }
    return 0;
}
