// WAV files of the sound system: a RIFF/WAVE file's PCM format and samples.
//
// The reader walks the RIFF chunks: it needs "RIFF" and "WAVE", a "fmt "
// chunk (at least 16 bytes) before a "data" chunk, and skips any other chunk
// (lists, cue points, padding to an even size). Every size is checked
// against the bytes the file holds: a chunk or a data block that runs past
// the end refuses the file, with the reason. A trailing part of a sample
// frame is dropped. The format's numbers are checked where they are read,
// against what the sound device plays (the table below): a file with any of
// them outside is refused with the number and its range (a rate of
// 4294967295 or 65535 channels was left for the device to refuse without a
// reason, 0 bits a sample was played as 16). Formats the device plays but
// the game was not made for (8 bits, stereo, another rate) are the
// caller's to warn about.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The formats the sound device plays: PCM of 8 or 16 bits a sample, one or
// two channels, 100 to 200000 samples a second, a block size of the
// channels times the bytes of a sample.
const int kWavMaxChannels = 2;
const uint32_t kWavMinRate = 100;
const uint32_t kWavMaxRate = 200000;

struct TWavFile {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    std::vector<uint8_t> data;  // the samples, whole frames
};

// Parses a WAV file held in memory. True on success; false with *reason
// set to what is wrong.
bool ParseWavFile(const uint8_t* bytes, size_t size, TWavFile* out, std::string* reason);

// Reads and parses the file through the engine's file system. 0 on
// success; 1 when the file cannot be opened ("Error in opening the file!"
// is reported); 2 when it is refused ("ERROR: sound file '<path>' refused:
// <reason> - the sound is not played" is reported).
int32_t LoadWavFile(const char* path, TWavFile* out);
