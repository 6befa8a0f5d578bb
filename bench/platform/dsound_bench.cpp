// The sound device against plain OpenAL: 32 moving 3D sounds and two music
// streams mixed for 60 s of audio on a loopback device, driven through the
// platform's sound calls (3D buffers moved with deferred settings and one
// commit per frame, stream rings refilled behind the play cursor with
// Lock/Unlock) and through OpenAL directly (source positions set per frame,
// streaming sources requeued with processed buffers). Both render the same
// sounds from the same bytes; the time per second of audio includes the
// mixing, which both share. The check compares the two mixes' levels.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/dsound.h"
#include "platform/dsound_standin.h"

namespace {

const int kSounds = 32;
const int kStreams = 2;
// One sixtieth of a second at 44100 Hz: 44100 / 60 = 735 frames.
const int kFramesPerUpdate = 735;  // 60 updates a second
const int kUpdates = 60 * 60;      // 60 s of audio
// Bytes in each stream's ring: 3 s of 16-bit stereo at 176400 bytes a second, a whole number of
// 4-byte frames.
const uint32_t kRing = 529200;

// Source samples for both benchmarks. The noise starts from a fixed seed, so every run mixes
// identical bytes.
struct Material {
    std::vector<int16_t> effect;  // 1 s mono noise
    std::vector<int16_t> music;   // 8 s of stereo
    Material() {
        uint32_t x = 99;
        effect.resize(44100);
        for (int16_t& v : effect) {
            x = x * 1664525u + 1013904223u;
            // The top 16 bits shift to -32768..32767, and the division by 8 leaves -4096..4095, so
            // many sounds can be summed with headroom.
            v = int16_t(int32_t(x >> 16) - 32768) / 8;
        }
        // 220 Hz for 8 s is 1760 whole cycles, so a stream that wraps from the end to the start
        // continues the sine without a jump.
        music.resize(size_t(8 * 44100) * 2);
        for (size_t i = 0; i < music.size() / 2; ++i) {
            const int16_t v = int16_t(6000 * std::sin(2 * M_PI * 220 * double(i) / 44100));
            music[2 * i] = v;
            music[2 * i + 1] = v;
        }
    }
};

// Built on the first call and shared afterwards. Both benchmarks call it before their timing loop,
// so generating the samples is not measured.
const Material& Data() {
    static const Material m;
    return m;
}

// Puts sound i on a circle of radius 6 around the listener. 0.19635 is 2 pi / 32, which spaces the
// sounds evenly; 0.01 rad per update makes a full turn in about 628 updates, or 10.5 s.
void Place(int i, int update, float* x, float* z) {
    const float a = float(i) * 0.19635f + float(update) * 0.01f;
    *x = 6.0f * std::cos(a);
    *z = 6.0f * std::sin(a);
}

// Root mean square over the interleaved samples of both channels. The vector must not be empty,
// since its size is the divisor.
double Rms(const std::vector<int16_t>& v) {
    double s = 0;
    for (int16_t x : v) s += double(x) * x;
    return std::sqrt(s / double(v.size()));
}

// Mean block levels left by each benchmark's last iteration. PlainOpenAl compares them with a 1%
// tolerance: a peer level of 1000 accepts 990 to 1010. A zero g_StandInRms means StandIn has not
// run, for instance when filtered out, and the comparison is skipped.
double g_StandInRms = 0, g_PeerRms = 0;

void StandIn(benchmark::State& state) {
    ksdsound::Output o;
    o.kind = ksdsound::OutputKind::Loopback;
    ksdsound::SetOutput(o);
    const Material& m = Data();
    std::vector<int16_t> out(size_t(kFramesPerUpdate) * 2);
    for (auto _ : state) {
        state.PauseTiming();
        IDirectSound8* ds = nullptr;
        DirectSoundCreate8(nullptr, &ds, nullptr);
        ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY);
        // DirectSound wants a zero size and no format for a primary buffer. DSBCAPS_CTRL3D is what
        // lets the listener be queried from it below.
        DSBUFFERDESC pd{
            sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, 0, 0, nullptr,
            DS3DALG_DEFAULT};
        IDirectSoundBuffer* primary = nullptr;
        ds->CreateSoundBuffer(&pd, &primary, nullptr);
        IDirectSound3DListener* listener = nullptr;
        primary->QueryInterface(IID_IDirectSound3DListener, reinterpret_cast<void**>(&listener));
        WAVEFORMATEX mono{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0},
            stereo{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        std::vector<IDirectSoundBuffer*> sounds;
        std::vector<IDirectSound3DBuffer*> sounds3d;
        for (int i = 0; i < kSounds; ++i) {
            // Each sound gets its own buffer holding a full copy of the effect, where the OpenAL
            // side shares one buffer among its sources.
            DSBUFFERDESC d{
                sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME | DSBCAPS_CTRL3D, DWORD(m.effect.size() * 2), 0, &mono,
                DS3DALG_HRTF_FULL};
            IDirectSoundBuffer* b = nullptr;
            ds->CreateSoundBuffer(&d, &b, nullptr);
            void *p1, *p2;
            DWORD n1, n2;
            // Locking the entire buffer from offset 0 cannot wrap, so the first region covers it
            // all and the second needs no copy.
            b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER);
            std::memcpy(p1, m.effect.data(), n1);
            b->Unlock(p1, n1, p2, n2);
            IDirectSound3DBuffer* b3 = nullptr;
            b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3));
            // Attenuation starts at distance 1, the same as OpenAL's default reference distance,
            // so at radius 6 both sides scale a sound by 1/6.
            b3->SetMinDistance(1, DS3D_IMMEDIATE);
            // Volume is in hundredths of a decibel: -600 is -6 dB, a gain of about 0.501.
            b->SetVolume(-600);
            b->Play(0, 0, DSBPLAY_LOOPING);
            sounds.push_back(b);
            sounds3d.push_back(b3);
        }
        std::vector<IDirectSoundBuffer*> streams;
        std::vector<size_t> readAt(kStreams, 0);
        std::vector<uint32_t> writeAt(kStreams, 0);
        const size_t musicBytes = m.music.size() * 2;
        // Copies n bytes of music into stream s's ring at offset `at` and advances both cursors.
        // Only the first locked region is written, so callers must keep at + n within kRing. The
        // inner loop splits the copy where the music ends and goes on from its start. Filling the
        // whole ring brings writeAt back to 0.
        auto feed = [&](int s, uint32_t at, uint32_t n) {
            void *p1, *p2;
            DWORD n1, n2;
            streams[size_t(s)]->Lock(at, n, &p1, &n1, &p2, &n2, 0);
            const uint8_t* src = reinterpret_cast<const uint8_t*>(m.music.data());
            for (DWORD k = 0; k < n1;) {
                const size_t take = std::min<size_t>(n1 - k, musicBytes - readAt[size_t(s)]);
                std::memcpy(static_cast<uint8_t*>(p1) + k, src + readAt[size_t(s)], take);
                k += DWORD(take);
                readAt[size_t(s)] = (readAt[size_t(s)] + take) % musicBytes;
            }
            streams[size_t(s)]->Unlock(p1, n1, p2, n2);
            writeAt[size_t(s)] = (at + n1) % kRing;
        };
        for (int s = 0; s < kStreams; ++s) {
            DSBUFFERDESC d{sizeof(DSBUFFERDESC),
                           DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_LOCSOFTWARE,
                           kRing,
                           0,
                           &stereo,
                           DS3DALG_DEFAULT};
            IDirectSoundBuffer* b = nullptr;
            ds->CreateSoundBuffer(&d, &b, nullptr);
            streams.push_back(b);
            feed(s, 0, kRing);
            b->SetVolume(-600);
            b->Play(0, 0, DSBPLAY_LOOPING);
        }
        double sum = 0;
        state.ResumeTiming();
        for (int u = 0; u < kUpdates; ++u) {
            // Listener and sound positions are only recorded here; the single commit below applies
            // them together, so without it nothing would move.
            listener->SetOrientation(0, 0, 1, 0, 1, 0, DS3D_DEFERRED);
            listener->SetPosition(0, 0, 0, DS3D_DEFERRED);
            for (int i = 0; i < kSounds; ++i) {
                float x, z;
                Place(i, u, &x, &z);
                sounds3d[size_t(i)]->SetPosition(x, 0, z, DS3D_DEFERRED);
            }
            listener->CommitDeferredSettings();
            for (int s = 0; s < kStreams; ++s) {
                DWORD play = 0;
                streams[size_t(s)]->GetCurrentPosition(&play, nullptr);
                // The cursor is unsigned, so subtracting 4 from a smaller value would wrap to a
                // huge target. The skipped bytes are picked up in a later update.
                if (play < 4) continue;
                // Refilling stops one frame short of the play cursor. Once the cursor has wrapped,
                // the target lies below w and only the ring's tail is filled: with w = 526256 and
                // play = 2940, 2944 bytes are written and w becomes 0. The next update fills from
                // 0 up to its new target. This keeps each feed in one contiguous region.
                const uint32_t target = play - 4, w = writeAt[size_t(s)];
                if (target > w)
                    feed(s, w, target - w);
                else if (target < w)
                    feed(s, w, kRing - w);
            }
            // Rendering is what advances the audio, so the play cursor read in the next update
            // reflects these 735 frames. The level measurement is inside the timed part here and
            // in PlainOpenAl alike.
            ksdsound::RenderLoopback(ds, out.data(), kFramesPerUpdate);
            sum += Rms(out);
        }
        state.PauseTiming();
        // An average of the 3600 per-block levels, not the level of the whole minute; PlainOpenAl
        // averages the same way.
        g_StandInRms = sum / kUpdates;
        // QueryInterface added a reference, so the 3D interfaces are released as well as their
        // buffers. The device goes last.
        for (auto* b : sounds3d) b->Release();
        for (auto* b : sounds) b->Release();
        for (auto* b : streams) b->Release();
        listener->Release();
        primary->Release();
        ds->Release();
        state.ResumeTiming();
    }
    state.counters["mix_rms"] = g_StandInRms;
}

void PlainOpenAl(benchmark::State& state) {
    const Material& m = Data();
    std::vector<int16_t> out(size_t(kFramesPerUpdate) * 2);
    // Four buffers of 0.1 s keep 0.4 s queued. An update plays 735 frames, so a 4410-frame buffer
    // is used up every six updates.
    const int kQueue = 4;
    const size_t kSegmentFrames = 4410;  // 0.1 s per queued buffer
    for (auto _ : state) {
        state.PauseTiming();
        ALCdevice* dev = alcLoopbackOpenDeviceSOFT(nullptr);
        // A loopback context must be told its output format. Stereo 16-bit at 44100 Hz matches the
        // layout of `out`; the zero ends the list.
        const ALCint attrs[] = {
            ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT, ALC_FREQUENCY, 44100, 0};
        ALCcontext* ctx = alcCreateContext(dev, attrs);
        alcMakeContextCurrent(ctx);
        alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
        ALuint effect = 0;
        alGenBuffers(1, &effect);
        alBufferData(effect, AL_FORMAT_MONO16, m.effect.data(), ALsizei(m.effect.size() * 2), 44100);
        ALuint sources[kSounds];
        alGenSources(kSounds, sources);
        // The same -600 hundredths of a decibel as an amplitude factor: 10^(-0.3), about 0.501.
        const float gain = std::pow(10.0f, -600 / 2000.0f);
        // Playing before any position is set is harmless to the mix, because a loopback device
        // produces audio only when asked and the first update places the sources before rendering.
        for (ALuint s : sources) {
            alSourcei(s, AL_BUFFER, ALint(effect));
            alSourcei(s, AL_LOOPING, AL_TRUE);
            alSourcef(s, AL_GAIN, gain);
            alSourcePlay(s);
        }
        ALuint streams[kStreams];
        alGenSources(kStreams, streams);
        // Stream s owns the kQueue consecutive names starting at s * kQueue.
        std::vector<ALuint> queued(size_t(kStreams) * kQueue);
        alGenBuffers(ALsizei(queued.size()), queued.data());
        std::vector<size_t> readAt(kStreams, 0);
        const size_t musicFrames = m.music.size() / 2;
        std::vector<int16_t> segment(kSegmentFrames * 2);
        // Loads the next 0.1 s of music into buffer b, wrapping at the end. alBufferData copies
        // the samples, so one scratch segment serves every buffer. b must not be queued on a
        // source at that moment, or OpenAL rejects the new data.
        auto fill = [&](int s, ALuint b) {
            for (size_t k = 0; k < kSegmentFrames; ++k) {
                const size_t f = (readAt[size_t(s)] + k) % musicFrames;
                segment[2 * k] = m.music[2 * f];
                segment[2 * k + 1] = m.music[2 * f + 1];
            }
            readAt[size_t(s)] = (readAt[size_t(s)] + kSegmentFrames) % musicFrames;
            alBufferData(b, AL_FORMAT_STEREO16, segment.data(), ALsizei(segment.size() * 2), 44100);
        };
        for (int s = 0; s < kStreams; ++s) {
            // Music is not placed in the scene: it stays relative to the listener, and direct
            // channels send left and right straight to the matching outputs without virtual
            // speaker processing.
            alSourcei(streams[s], AL_SOURCE_RELATIVE, AL_TRUE);
            alSourcei(streams[s], AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
            alSourcef(streams[s], AL_GAIN, gain);
            for (int q = 0; q < kQueue; ++q) fill(s, queued[size_t(s * kQueue + q)]);
            alSourceQueueBuffers(streams[s], kQueue, &queued[size_t(s * kQueue)]);
            alSourcePlay(streams[s]);
        }
        double sum = 0;
        state.ResumeTiming();
        for (int u = 0; u < kUpdates; ++u) {
            // OpenAL is right-handed and looks along -z, while DirectSound looks along +z.
            // Negating z in the positions below compensates: sound 8 at update 0 has z = 6, ahead
            // of the DirectSound listener, and becomes -6, ahead here too.
            const ALfloat orientation[6] = {0, 0, -1, 0, 1, 0};
            alListenerfv(AL_ORIENTATION, orientation);
            alListener3f(AL_POSITION, 0, 0, 0);
            for (int i = 0; i < kSounds; ++i) {
                float x, z;
                Place(i, u, &x, &z);
                alSource3f(sources[i], AL_POSITION, x, 0, -z);
            }
            for (int s = 0; s < kStreams; ++s) {
                ALint processed = 0;
                alGetSourcei(streams[s], AL_BUFFERS_PROCESSED, &processed);
                // Finished buffers leave from the head of the queue and rejoin at the tail, which
                // keeps the music in order. Nothing restarts a source that runs dry, so an update
                // must render less than the queue holds.
                while (processed-- > 0) {
                    ALuint b = 0;
                    alSourceUnqueueBuffers(streams[s], 1, &b);
                    fill(s, b);
                    alSourceQueueBuffers(streams[s], 1, &b);
                }
            }
            alcRenderSamplesSOFT(dev, out.data(), kFramesPerUpdate);
            sum += Rms(out);
        }
        state.PauseTiming();
        g_PeerRms = sum / kUpdates;
        // Sources go before buffers because OpenAL refuses to delete a buffer still attached to a
        // source. Likewise the context is released and destroyed before the device is closed.
        alDeleteSources(kSounds, sources);
        alDeleteSources(kStreams, streams);
        alDeleteBuffers(1, &effect);
        alDeleteBuffers(ALsizei(queued.size()), queued.data());
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(ctx);
        alcCloseDevice(dev);
        state.ResumeTiming();
    }
    state.counters["mix_rms"] = g_PeerRms;
    // The same sounds from the same bytes: the two mixes must agree.
    if (g_StandInRms > 0 && std::fabs(g_StandInRms - g_PeerRms) > 0.01 * g_PeerRms)
        state.SkipWithError("the stand-in's mix differs from plain OpenAL's");
}

// One iteration is 60 s of audio: its CPU time / 60 is the time per second of audio.
double Smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
// Smallest and Largest summarise repeated runs, so they matter only when the benchmark is run with
// repetitions.
double Largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
// Registered ahead of PlainOpenAl, so in the default order its level is ready when that benchmark
// compares the mixes.
BENCHMARK(StandIn)
    ->Name("Sound/32x3D+2streams_60s/standin")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ComputeStatistics("min", Smallest)
    ->ComputeStatistics("max", Largest);
BENCHMARK(PlainOpenAl)
    ->Name("Sound/32x3D+2streams_60s/openal")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->ComputeStatistics("min", Smallest)
    ->ComputeStatistics("max", Largest);

}  // namespace
