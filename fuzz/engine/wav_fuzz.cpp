// Fuzzes the sound system's WAV reader: the input is the file. A file the
// reader takes must describe whole sample frames of its own format, every
// byte of them inside the input.
#include "fuzz_target.h"
#include "fuzz_support.h"
#include <cstdint>
#include <cstdlib>

#include "sound/wavfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::Quiet();
    TWavFile wav;
    const char* reason = nullptr;
    KsFuzzReached();
    if (!ParseWavFile(data, size, &wav, &reason)) {
        // A refusal always says why.
        if (!reason || !*reason) abort();
        return 0;
    }
    if (wav.channels == 0 || wav.sampleRate == 0 || wav.blockAlign == 0) abort();
    if (wav.data.size() % wav.blockAlign != 0 || wav.data.size() > size) abort();
    return 0;
}
