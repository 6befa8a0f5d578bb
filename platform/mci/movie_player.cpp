// The movie player: pictures through the window's Direct3D device, sound through DirectSound, paced by the clock.
#include "mci/movie_player.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <vector>

#include "platform/backend.h"
#include "platform/d3d9.h"
#include "platform/d3d9_standin.h"
#include "platform/dsound.h"
#include "platform/win32.h"
#include "win32/window_internal.h"

namespace ks_mci {

namespace {

const D3DCOLOR kBars = 0xFF000000u;
// On a desktop the player looks at its window at least this often (ms).
const uint32_t kDesktopPollMs = 10;
const DWORD kSoundBytesPerFrame = 4;  // 16-bit stereo
const DWORD kSoundBytesPerSecond = kPlatformMovieSoundRate * kSoundBytesPerFrame;
// The ring the movie's sound streams through: one second.
const DWORD kSoundRingBytes = kSoundBytesPerSecond;
// The sound is decoded and written this far (seconds) ahead of what is
// heard: further than the device takes it ahead of its play cursor (a
// quarter of the ring) and than a pass of the play lasts.
const double kSoundAhead = 0.5;
// The sound heard may drift this far (bytes: 0.1 s) from the pictures before it is brought back.
const int64_t kSoundSlackBytes = int64_t(kSoundBytesPerSecond) / 10;

// Shows pictures in a window through the Direct3D device that presents
// there, or one of its own when the window has none.
class Screen {
public:
    ~Screen() {
        if (m_Surface) m_Surface->Release();
        if (m_OwnDevice) m_OwnDevice->Release();
        if (m_Direct3D) m_Direct3D->Release();
    }

    // Finds the device and the picture's place in its back buffer for a
    // movie of width x height shown at dest (client coordinates). False when
    // nothing can be shown (no window, no device, no part of dest visible).
    bool Prepare(HWND window, const RECT& dest, int width, int height) {
        if (!window || !IsWindow(window) || width <= 0 || height <= 0) return false;
        m_Device = ksd3d::DeviceOfWindow(window);
        if (!m_Device && !MakeDevice(window)) return false;
        IDirect3DSurface9* back = nullptr;
        if (FAILED(m_Device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) || !back) return false;
        D3DSURFACE_DESC desc{};
        back->GetDesc(&desc);
        back->Release();
        RECT client{};
        GetClientRect(window, &client);
        const LONG cw = client.right - client.left, ch = client.bottom - client.top;
        // The destination's visible part, in back-buffer pixels.
        const LONG l = std::max<LONG>(dest.left, 0), t = std::max<LONG>(dest.top, 0);
        const LONG r = std::min<LONG>(dest.right, cw), b = std::min<LONG>(dest.bottom, ch);
        if (r <= l || b <= t || desc.Width == 0 || desc.Height == 0) return false;
        const double sx = double(desc.Width) / double(cw), sy = double(desc.Height) / double(ch);
        const double al = l * sx, at = t * sy, aw = (r - l) * sx, ah = (b - t) * sy;
        // The picture as large as fits, in the middle of that area.
        const double scale = std::min(aw / width, ah / height);
        const LONG pw = std::max<LONG>(1, LONG(std::lround(width * scale)));
        const LONG ph = std::max<LONG>(1, LONG(std::lround(height * scale)));
        const LONG px = LONG(std::lround(al + (aw - pw) / 2)), py = LONG(std::lround(at + (ah - ph) / 2));
        m_Place = RECT{px, py, px + pw, py + ph};
        if (FAILED(m_Device->CreateOffscreenPlainSurface(UINT(pw), UINT(ph), D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                                         &m_Surface, nullptr)))
            return false;
        return true;
    }
    int PictureWidth() const { return int(m_Place.right - m_Place.left); }
    int PictureHeight() const { return int(m_Place.bottom - m_Place.top); }

    // Presents a picture of the prepared size: the back buffer black, the picture at its place.
    bool Show(const PlatformMoviePicture& picture) {
        if (!m_Surface || picture.width != PictureWidth() || picture.height != PictureHeight()) return false;
        D3DLOCKED_RECT locked{};
        if (FAILED(m_Surface->LockRect(&locked, nullptr, 0))) return false;
        for (int y = 0; y < picture.height; ++y)
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch),
                        picture.argb.data() + size_t(y) * size_t(picture.width), size_t(picture.width) * 4);
        m_Surface->UnlockRect();
        IDirect3DSurface9* back = nullptr;
        if (FAILED(m_Device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) || !back) return false;
        m_Device->ColorFill(back, nullptr, kBars);
        const HRESULT copied = m_Device->StretchRect(m_Surface, nullptr, back, &m_Place, D3DTEXF_NONE);
        back->Release();
        return SUCCEEDED(copied) && SUCCEEDED(m_Device->Present(nullptr, nullptr, nullptr, nullptr));
    }

private:
    bool MakeDevice(HWND window) {
        m_Direct3D = Direct3DCreate9(D3D_SDK_VERSION);
        if (!m_Direct3D) return false;
        D3DPRESENT_PARAMETERS pp{};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.hDeviceWindow = window;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
        if (FAILED(m_Direct3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                            D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &m_OwnDevice)))
            return false;
        m_Device = m_OwnDevice;
        return true;
    }

    IDirect3D9* m_Direct3D = nullptr;
    IDirect3DDevice9* m_OwnDevice = nullptr;
    IDirect3DDevice9* m_Device = nullptr;  // the window's or our own
    IDirect3DSurface9* m_Surface = nullptr;
    RECT m_Place{};
};

// Streams the movie's sound through a looping DirectSound stream buffer
// (position notified, as the game's music streams): the device takes the
// ring's bytes a little ahead of its play cursor, so the sound is written
// further ahead still (kSoundAhead), and silence after it, so that a late
// feed is heard as a gap, never as the sound of the ring's last lap.
//
// Ring bytes and the movie's sound map one to one, shifted by an offset:
// sound the device had to take before it was written is left out, and when
// the sound heard drifts from the pictures by more than kSoundSlack (a
// device that ran dry, a clock that runs apart) sound is left out or
// silence put in where the next sound is written, so it comes back in step.
class Speaker {
public:
    ~Speaker() {
        if (m_Buffer) {
            m_Buffer->Stop();
            m_Buffer->Release();
        }
        if (m_Device) m_Device->Release();
    }

    // Opens a device and a buffer for 44.1 kHz 16-bit stereo; false leaves the movie silent.
    bool Start(HWND window) {
        if (FAILED(DirectSoundCreate8(nullptr, &m_Device, nullptr)) || !m_Device) return false;
        if (FAILED(m_Device->SetCooperativeLevel(window, DSSCL_PRIORITY))) return false;
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 2;
        format.nSamplesPerSec = kPlatformMovieSoundRate;
        format.wBitsPerSample = 16;
        format.nBlockAlign = WORD(kSoundBytesPerFrame);
        format.nAvgBytesPerSec = kSoundBytesPerSecond;
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLPOSITIONNOTIFY;
        desc.dwBufferBytes = kSoundRingBytes;
        desc.lpwfxFormat = &format;
        if (FAILED(m_Device->CreateSoundBuffer(&desc, &m_Buffer, nullptr)) || !m_Buffer) return false;
        m_Size = desc.dwBufferBytes;
        return true;
    }

    // The movie's time (seconds) of the sound the device plays now.
    double HeardTime() const { return double(int64_t(m_Played) - m_Offset) / kSoundBytesPerSecond; }

    // Writes the sound given (taken from the front of `sound`: the movie's
    // sound from where the last call stopped) as far ahead as the ring has
    // room, with the pictures at `now` seconds of the movie. Starts playing
    // at the first call.
    void Feed(std::vector<int16_t>* sound, double now) {
        if (!m_Buffer) return;
        uint64_t queued = 0;
        if (m_Playing) {
            DWORD play = 0, write = 0;
            if (FAILED(m_Buffer->GetCurrentPosition(&play, &write))) return;
            m_Played += (play + m_Size - m_LastPlay) % m_Size;
            m_LastPlay = play;
            queued = m_Played + (write + m_Size - play) % m_Size;
        }
        // Ring bytes the device took before they were written: their sound is left out.
        if (queued > m_Written) {
            const uint64_t late = queued - m_Written;
            const uint64_t padded = std::min(late, m_Pad);
            m_Pad -= padded;
            m_Skip += late - padded;
            m_Written = queued;
        }
        if (m_Playing) {
            const int64_t lag =
                Whole(int64_t(std::llround(now * kSoundBytesPerSecond)) - (int64_t(m_Played) - m_Offset));
            if (lag > kSoundSlackBytes) {
                m_Skip += uint64_t(lag);
                m_Offset -= lag;
            } else if (lag < -kSoundSlackBytes) {
                m_Pad += uint64_t(-lag);
                m_Offset -= lag;
            }
        }
        // Cancel silence still to come against sound to leave out.
        const uint64_t both = std::min(m_Pad, m_Skip);
        m_Pad -= both, m_Skip -= both;
        const size_t dropped = size_t(std::min<uint64_t>(m_Skip / 2, sound->size()));
        sound->erase(sound->begin(), sound->begin() + std::ptrdiff_t(dropped));
        m_Skip -= dropped * 2;
        const uint64_t room = m_Played + m_Size - m_Written;
        const uint64_t pad = std::min(room, m_Pad);
        const uint64_t bytes = m_Skip > 0 ? 0 : Whole(std::min<uint64_t>(room - pad, uint64_t(sound->size()) * 2));
        Write(m_Written, pad, sound->data(), size_t(bytes / 2), DWORD(room));
        sound->erase(sound->begin(), sound->begin() + std::ptrdiff_t(bytes / 2));
        m_Pad -= pad;
        m_Written += pad + bytes;
        if (!m_Playing) {
            m_Playing = SUCCEEDED(m_Buffer->Play(0, 0, DSBPLAY_LOOPING));
            if (m_Playing) m_Buffer->GetCurrentPosition(&m_LastPlay, nullptr);
        }
    }

private:
    template <class Bytes>
    static Bytes Whole(Bytes bytes) {
        return bytes - bytes % Bytes(kSoundBytesPerFrame);
    }

    // Writes, at the byte `at` (counted from the start), `pad` bytes of
    // silence, then `count` samples, then silence to `bytes` in all.
    void Write(uint64_t at, uint64_t pad, const int16_t* samples, size_t count, DWORD bytes) {
        if (bytes == 0) return;
        void* part[2] = {nullptr, nullptr};
        DWORD size[2] = {0, 0};
        if (FAILED(m_Buffer->Lock(DWORD(at % m_Size), bytes, &part[0], &size[0], &part[1], &size[1], 0))) return;
        uint64_t silence = pad / 2;
        size_t taken = 0;
        for (int i = 0; i < 2; ++i) {
            if (!part[i]) continue;
            auto* to = static_cast<int16_t*>(part[i]);
            const size_t room = size[i] / 2;
            const size_t quiet = size_t(std::min<uint64_t>(silence, room));
            std::memset(to, 0, quiet * 2);
            silence -= quiet;
            const size_t have = std::min(room - quiet, count - taken);
            if (have > 0) std::memcpy(to + quiet, samples + taken, have * 2);
            std::memset(to + quiet + have, 0, (room - quiet - have) * 2);
            taken += have;
        }
        m_Buffer->Unlock(part[0], size[0], part[1], size[1]);
    }

    IDirectSound8* m_Device = nullptr;
    IDirectSoundBuffer* m_Buffer = nullptr;
    DWORD m_Size = 0;
    bool m_Playing = false;
    DWORD m_LastPlay = 0;
    uint64_t m_Played = 0, m_Written = 0;  // ring bytes since the start
    int64_t m_Offset = 0;                  // a ring byte less the movie's sound byte it holds
    uint64_t m_Pad = 0, m_Skip = 0;        // silence to put in, the movie's sound to leave out (bytes)
};

std::mutex& HookLock() {
    static auto* lock = new std::mutex();
    return *lock;
}
PlatformMoviePictureHook& TheHook() {
    static auto* hook = new PlatformMoviePictureHook();
    return *hook;
}
PlatformMoviePictureHook PictureHook() {
    std::lock_guard<std::mutex> guard(HookLock());
    return TheHook();
}

// Writes a picture as a 24-bit BMP (rows bottom up, each padded to four bytes).
bool WriteBmp24(const std::string& path, const PlatformMoviePicture& picture) {
    const uint32_t w = uint32_t(picture.width), h = uint32_t(picture.height);
    const uint32_t row = (w * 3 + 3) & ~3u, pixels = row * h;
    uint8_t head[54] = {'B', 'M'};
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) head[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put32(2, 54 + pixels);
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    head[26] = 1;   // planes
    head[28] = 24;  // bits per pixel
    put32(34, pixels);
    std::vector<uint8_t> bytes(head, head + sizeof head);
    bytes.resize(sizeof head + pixels);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* out = bytes.data() + sizeof head + size_t(h - 1 - y) * row;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t c = picture.argb[size_t(y) * w + x];
            out[x * 3] = uint8_t(c), out[x * 3 + 1] = uint8_t(c >> 8), out[x * 3 + 2] = uint8_t(c >> 16);
        }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && std::fclose(f) != 0) ok = false;
    return ok;
}

// KS_MOVIE_PICTURES: the pictures of a play kept at each whole second of the movie.
class PictureKeeper {
public:
    explicit PictureKeeper(const std::string& file) {
        const char* folder = std::getenv("KS_MOVIE_PICTURES");
        if (!folder || !*folder) return;
        std::string stem = file.substr(file.find_last_of("/\\") + 1);
        stem = stem.substr(0, stem.rfind('.'));
        m_Prefix = std::string(folder) + "/" + stem + "_";
    }
    void Shown(const PlatformMoviePicture& picture) {
        if (m_Prefix.empty() || picture.time + 1e-6 < double(m_Second)) return;
        const std::string path = m_Prefix + std::to_string(long(picture.time + 1e-6)) + ".bmp";
        m_Second = long(picture.time + 1e-6) + 1;
        if (!WriteBmp24(path, picture) && !m_Failed) {
            m_Failed = true;
            std::fprintf(stderr, "movie: %s: cannot be written: %s\n", path.c_str(), std::strerror(errno));
        }
    }

private:
    std::string m_Prefix;  // empty: nothing kept
    long m_Second = 0;     // the next second a picture is kept for
    bool m_Failed = false;
};

// True when the program was asked to close: the message stays queued for it.
bool CloseWaiting() {
    MSG msg;
    return PeekMessageA(&msg, nullptr, WM_CLOSE, WM_CLOSE, PM_NOREMOVE) ||
           PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE);
}

}  // namespace

// Why: the one loop of a play, that paces pictures and sound and watches the keys on either kind of backend.
PlayResult PlayMovie(PlatformMovieReader& reader, const std::string& file, HWND window, const RECT& dest,
                     int breakKey) {
    PlayResult result;
    PlatformBackend* backend = PlatformGetBackend();
    const bool headless = backend->IsHeadless();
    Screen screen;
    const bool visible = screen.Prepare(window, dest, reader.Width(), reader.Height());
    if (visible) reader.SetOutputSize(screen.PictureWidth(), screen.PictureHeight());
    PictureKeeper kept(file);
    Speaker speaker;
    const HWND soundWindow = window ? window : PlatformGetMainWindow();
    const bool audible = reader.HasSound() && soundWindow && speaker.Start(soundWindow);
    std::vector<int16_t> sound;

    // Times in nanoseconds, so that a headless play's passes meet the pictures' times exactly.
    auto ns = [](double seconds) { return int64_t(std::llround(seconds * 1e9)); };
    const int64_t frameTime = ns(1.0 / reader.FrameRate());
    const int64_t step = std::max<int64_t>(1, ns(PlatformGetFrameStep()));
    PlatformClock* clock = PlatformGetClock();
    const int64_t start = clock->Counter(), frequency = std::max<int64_t>(clock->Frequency(), 1);
    int64_t passes = 0;
    PlatformMoviePicture next, current;
    bool more = reader.NextPicture(&next, &result.fault);
    int64_t end = more ? ns(next.time) + frameTime : 0;
    for (;;) {
        // Outside events first (a desktop's keys and window), then the break key.
        MSG peeked;
        PeekMessageA(&peeked, nullptr, 0, 0, PM_NOREMOVE);
        if (breakKey > 0 && ks_win::QueueTakeKey(WPARAM(breakKey))) {
            result.broken = true;
            break;
        }
        if (CloseWaiting()) {
            result.closed = true;
            break;
        }
        const int64_t counted = clock->Counter() - start;
        const int64_t now =
            headless ? passes * step : counted / frequency * 1000000000 + counted % frequency * 1000000000 / frequency;
        // The latest picture whose time has come.
        bool changed = false;
        while (more && ns(next.time) <= now) {
            std::swap(current, next);
            changed = true;
            ++result.decoded;
            more = reader.NextPicture(&next, &result.fault);
            end = ns(current.time) + frameTime;
        }
        if (changed && visible && screen.Show(current)) {
            ++result.shown;
            kept.Shown(current);
            if (const PlatformMoviePictureHook hook = PictureHook()) hook(file, result.shown, current.time);
        }
        if (audible) {
            const double seconds = double(now) / 1e9;
            reader.ReadSoundTo(std::max(seconds, speaker.HeardTime()) + kSoundAhead);
            reader.TakeSound(&sound);
            speaker.Feed(&sound, seconds);
        }
        if (!more && now >= end) break;
        if (headless) {
            backend->OnIdlePass();
            ++passes;
        } else {
            const int64_t wait = (more ? ns(next.time) : end) - now;
            clock->Sleep(uint32_t(std::clamp<int64_t>(wait / 1000000, 1, kDesktopPollMs)));
        }
    }
    return result;
}

}  // namespace ks_mci

void PlatformSetMoviePictureHook(PlatformMoviePictureHook hook) {
    std::lock_guard<std::mutex> guard(ks_mci::HookLock());
    ks_mci::TheHook() = std::move(hook);
}
