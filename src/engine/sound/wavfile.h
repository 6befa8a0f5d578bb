// WAV files of the sound system: a RIFF/WAVE file's PCM format and samples.
//
// The reader walks the RIFF chunks: it needs "RIFF" and "WAVE", a "fmt "
// chunk (at least 16 bytes) before a "data" chunk, and skips any other chunk
// (lists, cue points, padding to an even size). Every size is checked
// against the bytes the file holds: a chunk or a data block that runs past
// the end refuses the file, with the reason. A trailing part of a sample
// frame is dropped. What the format asks for (bits, channels, rate) is the
// caller's to judge; the reader only refuses formats that cannot describe
// samples (no channels, no rate, no block size, a tag other than PCM).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct TWavFile {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    std::vector<uint8_t> data;  // the samples, whole frames
};

// Parses a WAV file held in memory. True on success; false with *reason
// set to a static text saying what is wrong.
bool ParseWavFile(const uint8_t* bytes, size_t size, TWavFile* out, const char** reason);

// Reads and parses the file through the engine's file system. 0 on
// success; 1 when the file cannot be opened ("Error in opening the file!"
// is reported); 2 when it is refused ("ERROR: sound file '<path>' refused:
// <reason>" is reported).
int32_t LoadWavFile(const char* path, TWavFile* out);
