// Fuzzes the streamed music: the input is an Ogg file, opened as a stream on
// the sound stand-in (null output) through the engine's file system, which
// fills the ring (decoding round and round for a short file), then refilled
// as if the ring had played through. Vorbis decoding itself is the system's
// library; what runs here is the stream's reading, seeking, looping and
// ring writes over whatever the library makes of the bytes. Before the
// bytes are written, every whole Ogg page's checksum is made right, so that
// a mutated page reaches the Vorbis decoder instead of being dropped as
// damaged by the page reader. An input counts as read once the stream took
// it as Ogg Vorbis: opened, or refused for what its Vorbis headers hold.
#include "fuzz_target.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "platform/dsound.h"
#include "platform/dsound_standin.h"
#include "sound/soundstream.h"

namespace {

// The checksum of an Ogg page: CRC-32 of polynomial 0x04C11DB7, most
// significant bit first, starting at 0, over the page with its checksum
// field zeroed.
uint32_t OggPageCrc(const uint8_t* p, size_t n) {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0;
    for (size_t i = 0; i < n; ++i) c = (c << 8) ^ table[((c >> 24) ^ p[i]) & 0xFF];
    return c;
}

// Page layout: "OggS", version, flags, granule (8), serial (4), sequence
// (4), checksum (4, at 22), segment count (at 26), the segment sizes, then
// the body. Pages are found where "OggS" stands; a page cut by the end of
// the input keeps its bytes as they are.
const size_t kOggPageHead = 27;
const size_t kOggCrcAt = 22;

void FixPageCrcs(std::vector<uint8_t>& ogg) {
    size_t at = 0;
    while (at + kOggPageHead <= ogg.size()) {
        if (std::memcmp(&ogg[at], "OggS", 4) != 0) {
            ++at;
            continue;
        }
        const size_t segments = ogg[at + 26];
        size_t length = kOggPageHead + segments;
        if (at + length > ogg.size()) break;
        for (size_t i = 0; i < segments; ++i) length += ogg[at + kOggPageHead + i];
        if (at + length > ogg.size()) break;
        std::memset(&ogg[at + kOggCrcAt], 0, 4);
        const uint32_t crc = OggPageCrc(&ogg[at], length);
        for (int i = 0; i < 4; ++i) ogg[at + kOggCrcAt + i] = uint8_t(crc >> (8 * i));
        at += length;
    }
}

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
    if (!ks_fuzz::InstallRoot()) return 0;
    std::vector<uint8_t> ogg(data, data + size);
    FixPageCrcs(ogg);
    ks_fuzz::WriteRootFile("music.ogg", ogg.data(), ogg.size());
    IDirectSound8* device = Device();
    if (!device) return 0;
    CSoundStream stream;
    int32_t opened;
    {
        ks_fuzz::CMessageCapture said;
        opened = stream.Open(device, "music.ogg");
        if (!said.Said("not an Ogg Vorbis stream") && !said.Said("it cannot be read") &&
            !said.Said("it cannot be opened"))
            KsFuzzReached();
    }
    if (opened != 0) {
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
