// Helpers of the sound device's tests: an opened device with its primary
// buffer and listener, buffers filled with known signals, and the reading
// and measuring of what a device mixed (a wave file or loopback samples).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dsound.h"
#include "platform/dsound_standin.h"
#include "support/picture.h"

namespace dstest {

// Interleaved stereo frames as floats in -1..1.
struct Mix {
    std::vector<float> left, right;
    size_t Frames() const { return left.size(); }
};

// Reads a 44.1 kHz stereo wave file of 32-bit floats or 16-bit integers
// (plain or extensible format chunk), walking its chunks.
inline bool ReadWave(const std::string& path, Mix* out, std::string* why) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *why = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> b;
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
    auto u16 = [&](size_t o) { return uint32_t(b[o] | b[o + 1] << 8); };
    auto u32 = [&](size_t o) { return uint32_t(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | uint32_t(b[o + 3]) << 24); };
    if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF") {
        *why = "not a RIFF file";
        return false;
    }
    uint32_t tag = 0, channels = 0, bits = 0;
    for (size_t o = 12; o + 8 <= b.size();) {
        std::string id(b.begin() + o, b.begin() + o + 4);
        size_t size = u32(o + 4);
        size_t body = o + 8;
        if (id == "fmt ") {
            tag = u16(body);
            channels = u16(body + 2);
            bits = u16(body + 14);
            if (tag == 0xFFFE) tag = u16(body + 24);
        } else if (id == "data") {
            size = std::min(size, b.size() - body);  // a writer still open leaves 0 or a short size
            if (channels != 2 || !((tag == 3 && bits == 32) || (tag == 1 && bits == 16))) {
                *why = "unexpected format";
                return false;
            }
            const size_t frameBytes = bits / 8 * 2;
            for (size_t p = body; p + frameBytes <= body + size; p += frameBytes) {
                float l, r;
                if (bits == 32) {
                    uint32_t a = u32(p), c = u32(p + 4);
                    std::memcpy(&l, &a, 4);
                    std::memcpy(&r, &c, 4);
                } else {
                    l = int16_t(u16(p)) / 32768.0f;
                    r = int16_t(u16(p + 2)) / 32768.0f;
                }
                out->left.push_back(l);
                out->right.push_back(r);
            }
            return true;
        }
        o = body + size + (size & 1);
    }
    *why = "no data chunk";
    return false;
}

inline double Rms(const std::vector<float>& v, size_t from, size_t count) {
    double sum = 0;
    for (size_t i = from; i < from + count; ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(count));
}

// The first frame where either channel's magnitude exceeds the threshold.
inline size_t FirstSound(const Mix& m, float threshold = 1e-3f) {
    for (size_t i = 0; i < m.Frames(); ++i)
        if (std::fabs(m.left[i]) > threshold || std::fabs(m.right[i]) > threshold) return i;
    return m.Frames();
}

inline WAVEFORMATEX Pcm16(WORD channels, DWORD rate = 44100) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = WORD(channels * 2);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// A mono 16-bit sine of `hz` at `amplitude` (0..1), `frames` long.
inline std::vector<int16_t> Sine(double hz, double amplitude, size_t frames, DWORD rate = 44100) {
    std::vector<int16_t> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = int16_t(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz * double(i) / rate)));
    return s;
}

// A device opened on the output in force, at priority level, with its
// primary buffer playing and its listener.
struct Device {
    IDirectSound8* ds = nullptr;
    IDirectSoundBuffer* primary = nullptr;
    IDirectSound3DListener* listener = nullptr;

    void Open() {
        ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
        ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
        ASSERT_EQ(ds->CreateSoundBuffer(&d, &primary, nullptr), DS_OK);
        WAVEFORMATEX f = Pcm16(2);
        ASSERT_EQ(primary->SetFormat(&f), DS_OK);
        ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener)), S_OK);
        ASSERT_EQ(primary->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    }
    void Close() {
        if (listener) listener->Release();
        if (primary) primary->Release();
        if (ds) ds->Release();
        listener = nullptr;
        primary = nullptr;
        ds = nullptr;
    }
    ~Device() { Close(); }

    // A secondary buffer with `flags` holding `bytes` of the given format,
    // filled with `data` (which may be shorter) in one lock.
    IDirectSoundBuffer8* Make(DWORD flags, const WAVEFORMATEX& format, DWORD bytes, const void* data = nullptr,
                              size_t dataBytes = 0) {
        DSBUFFERDESC d{};
        d.dwSize = sizeof d;
        d.dwFlags = flags;
        d.dwBufferBytes = bytes;
        WAVEFORMATEX f = format;
        d.lpwfxFormat = &f;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
        if (!b) return nullptr;
        IDirectSoundBuffer8* b8 = nullptr;
        EXPECT_EQ(b->QueryInterface(IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&b8)), S_OK);
        b->Release();
        if (data) Write(b8, 0, data, dataBytes);
        return b8;
    }

    static void Write(IDirectSoundBuffer* b, DWORD at, const void* data, size_t bytes) {
        void *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        ASSERT_EQ(b->Lock(at, DWORD(bytes), &p1, &n1, &p2, &n2, 0), DS_OK);
        std::memcpy(p1, data, n1);
        if (p2) std::memcpy(p2, static_cast<const uint8_t*>(data) + n1, n2);
        ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    }
};

// The wave file this test process writes, kept as an artifact to listen to:
// named after the first test that asks (OpenAL reads its output once per
// process, so every wave test of a process shares it).
inline const std::string& WavePath() {
    static const std::string path = [] {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        return ks_test::ArtifactPath(std::string("sound_") + (t ? t->name() : "output") + ".wav");
    }();
    return path;
}

inline void UseWaveOutput() {
    ksdsound::Output o;
    o.kind = ksdsound::OutputKind::WaveFile;
    o.waveFile = WavePath();
    ASSERT_TRUE(ksdsound::SetOutput(o));
}

inline void UseLoopback() {
    ksdsound::Output o;
    o.kind = ksdsound::OutputKind::Loopback;
    ASSERT_TRUE(ksdsound::SetOutput(o));
}

// Renders `frames` of a loopback device as floats.
inline Mix Render(IDirectSound8* ds, size_t frames) {
    std::vector<int16_t> raw(frames * 2);
    EXPECT_TRUE(ksdsound::RenderLoopback(ds, raw.data(), uint32_t(frames)));
    Mix m;
    for (size_t i = 0; i < frames; ++i) {
        m.left.push_back(raw[2 * i] / 32768.0f);
        m.right.push_back(raw[2 * i + 1] / 32768.0f);
    }
    return m;
}

// Mixes `frames` more frames of a loopback device onto the end of `m`.
inline void RenderMore(IDirectSound8* ds, size_t frames, Mix* m) {
    Mix more = Render(ds, frames);
    m->left.insert(m->left.end(), more.left.begin(), more.left.end());
    m->right.insert(m->right.end(), more.right.begin(), more.right.end());
}

// Writes a mix as a 44.1 kHz 16-bit stereo wave file (kept as an artifact to
// listen to). False when the file cannot be written.
inline bool WriteWave(const std::string& path, const Mix& m) {
    std::vector<uint8_t> b(44 + m.Frames() * 4);
    auto u32 = [&](size_t o, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[o + i] = uint8_t(v >> (8 * i));
    };
    auto u16 = [&](size_t o, uint32_t v) {
        b[o] = uint8_t(v);
        b[o + 1] = uint8_t(v >> 8);
    };
    std::memcpy(&b[0], "RIFF", 4);
    u32(4, uint32_t(b.size() - 8));
    std::memcpy(&b[8], "WAVEfmt ", 8);
    u32(16, 16);
    u16(20, 1);  // PCM
    u16(22, 2);
    u32(24, 44100);
    u32(28, 44100 * 4);
    u16(32, 4);
    u16(34, 16);
    std::memcpy(&b[36], "data", 4);
    u32(40, uint32_t(m.Frames() * 4));
    for (size_t i = 0; i < m.Frames(); ++i) {
        u16(44 + 4 * i, uint16_t(int16_t(std::lround(m.left[i] * 32768.0f))));
        u16(46 + 4 * i, uint16_t(int16_t(std::lround(m.right[i] * 32768.0f))));
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace dstest
