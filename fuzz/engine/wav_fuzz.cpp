// Fuzzes the sound system's WAV reader: the input is the file. A file the
// reader takes must describe whole sample frames of its own format, every
// byte of them inside the input. An input counts as read once the reader
// took its RIFF WAVE header.
#include "fuzz_target.h"
#include "fuzz_support.h"
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sound/wavfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::Quiet();
    TWavFile wav;
    std::string reason;
    if (!ParseWavFile(data, size, &wav, &reason)) {
        // A refusal always says why.
        if (reason.empty()) abort();
        if (reason != "not a RIFF file" && reason != "a RIFF file but not WAVE") KsFuzzReached();
        return 0;
    }
    KsFuzzReached();
    if (wav.channels == 0 || wav.sampleRate == 0 || wav.blockAlign == 0) abort();
    if (wav.data.size() % wav.blockAlign != 0 || wav.data.size() > size) abort();
    return 0;
}
