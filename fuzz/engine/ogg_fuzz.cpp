// Fuzzes the streamed music: the input is an Ogg file, opened as a stream on
// the sound stand-in (null output) through the engine's file system, which
// fills the ring (decoding round and round for a short file), then refilled
// as if the ring had played through. Vorbis decoding itself is the system's
// library; what runs here is the stream's reading, seeking, looping and
// ring writes over whatever the library makes of the bytes.
#include "fuzz_target.h"
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "platform/dsound.h"
#include "platform/dsound_standin.h"
#include "sound/soundstream.h"

namespace {

IDirectSound8* g_Device = nullptr;

void ReleaseDevice() {
    if (g_Device) g_Device->Release();
    g_Device = nullptr;
}

IDirectSound8* Device() {
    static IDirectSound8* ds = [] {
        ksdsound::Output out;
        out.kind = ksdsound::OutputKind::Null;
        if (!ksdsound::SetOutput(out)) {
            KsFuzzSetupFailed("the null sound output");
            return static_cast<IDirectSound8*>(nullptr);
        }
        IDirectSound8* d = nullptr;
        if (DirectSoundCreate8(nullptr, &d, nullptr) != DS_OK) {
            KsFuzzSetupFailed("DirectSoundCreate8");
            return static_cast<IDirectSound8*>(nullptr);
        }
        if (d->SetCooperativeLevel(nullptr, DSSCL_PRIORITY) != DS_OK) {
            d->Release();
            KsFuzzSetupFailed("SetCooperativeLevel");
            return static_cast<IDirectSound8*>(nullptr);
        }
        g_Device = d;
        atexit(ReleaseDevice);
        return d;
    }();
    return ds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::InstallRoot();
    ks_fuzz::WriteRootFile("music.ogg", data, size);
    IDirectSound8* device = Device();
    if (!device) return 0;
    CSoundStream stream;
    KsFuzzReached();
    if (stream.Open(device, "music.ogg") != 0) {
        if (stream.Buffer()) abort();  // a refused file holds nothing
        return 0;
    }
    // Half the ring played, then all of it: both refill paths (behind the
    // cursor, and up to the ring's end once the cursor has wrapped).
    IDirectSoundBuffer8* buffer = stream.Buffer();
    const DWORD at[] = {CSoundStream::kRingBytes / 2, 64, CSoundStream::kRingBytes - 64};
    for (DWORD p : at) {
        buffer->SetCurrentPosition(p);
        stream.Refill();
        if (stream.WritePosition() >= CSoundStream::kRingBytes) abort();
    }
    stream.Close();
    return 0;
}
