// The sound device against what it promises. Mixed on a loopback device,
// only as far as the test asks (so scheduling cannot change what is heard):
// levels of a tone at two volumes, a 3D source's side, and a long signal
// streamed through a ring that position notifications refill, without gap or
// repeat. Through OpenAL Soft's wave-file writer in real time: the play
// cursor's speed, and a whole run's file named by the environment.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/dsound/dsound_fixture.h"
#include "platform/frame_clock.h"
#include "platform/win32_kernel.h"
#include "support/picture.h"
#include "support/support.h"

namespace {

using dstest::Device;
using dstest::Mix;

// Plays a 1 kHz mono tone of amplitude 0.5 at `volume` on a loopback
// device and answers 0.4 s of what it mixed (kept as `wave`).
Mix PlayTone(LONG volume, const std::string& wave) {
    Mix m;
    Device d;
    d.Open();
    if (!d.ds) return m;
    std::vector<int16_t> tone = dstest::Sine(1000, 0.5, 44100);
    IDirectSoundBuffer8* b =
        d.Make(DSBCAPS_CTRLVOLUME, dstest::Pcm16(1), DWORD(tone.size() * 2), tone.data(), tone.size() * 2);
    EXPECT_EQ(b->SetVolume(volume), DS_OK);
    EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    m = dstest::Render(d.ds, 17640);
    b->Stop();
    b->Release();
    d.Close();
    EXPECT_TRUE(dstest::WriteWave(ks_test::ArtifactPath(wave), m));
    return m;
}

TEST(SoundOutput, ToneLevelsFollowTheVolumeInHundredthsOfADecibel) {
    dstest::UseLoopback();
    // Amplitude 0.5 gives an RMS of 0.5 / sqrt(2) on both channels of the mix
    // (a 2D mono sound reaches both at full level); -600 is 10^(-6/20) of it.
    struct Case {
        LONG volume;
        double rms;
    } cases[] = {{0, 0.353553}, {-600, 0.353553 * 0.501187}};
    for (const Case& c : cases) {
        Mix m = PlayTone(c.volume, "sound_tone_volume" + std::to_string(c.volume) + ".wav");
        const size_t start = dstest::FirstSound(m);
        ASSERT_GT(m.Frames(), start + 11025) << "volume " << c.volume << ": too little sound written";
        // 0.2 s from 20 ms after the start, a whole number of periods.
        const size_t from = start + 882, count = 8820;
        EXPECT_NEAR(dstest::Rms(m.left, from, count), c.rms, c.rms * 0.02) << "volume " << c.volume;
        EXPECT_NEAR(dstest::Rms(m.right, from, count), c.rms, c.rms * 0.02) << "volume " << c.volume;
        // Still a 1 kHz tone: 2 zero crossings per period, 400 in 0.2 s.
        int crossings = 0;
        for (size_t i = from + 1; i < from + count; ++i)
            if ((m.left[i - 1] < 0) != (m.left[i] < 0)) ++crossings;
        EXPECT_NEAR(crossings, 400, 4) << "volume " << c.volume;
    }
}

TEST(SoundOutput, A3DSourceIsLouderOnItsSide) {
    dstest::UseLoopback();
    // Left-handed coordinates: facing +z, +x is on the right. Facing -z the
    // same source is on the left (the orientation reaches OpenAL with z
    // negated as well).
    struct Case {
        const char* what;
        float x, frontZ;
        bool rightLouder;
    } cases[] = {{"source at +x, facing +z", 2, 1, true},
                 {"source at -x, facing +z", -2, 1, false},
                 {"source at +x, facing -z", 2, -1, false}};
    for (const Case& c : cases) {
        Device d;
        d.Open();
        ASSERT_NE(d.ds, nullptr);
        std::vector<int16_t> tone = dstest::Sine(500, 0.5, 22050);
        IDirectSoundBuffer8* b = d.Make(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRL3D, dstest::Pcm16(1), DWORD(tone.size() * 2),
                                        tone.data(), tone.size() * 2);
        IDirectSound3DBuffer* b3 = nullptr;
        ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), S_OK);
        EXPECT_EQ(b3->SetPosition(c.x, 0, 0, DS3D_IMMEDIATE), DS_OK);
        EXPECT_EQ(d.listener->SetOrientation(0, 0, c.frontZ, 0, 1, 0, DS3D_IMMEDIATE), DS_OK);
        EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        const Mix m = dstest::Render(d.ds, 13230);  // 0.3 s
        b3->Release();
        b->Release();
        d.Close();
        const size_t start = dstest::FirstSound(m);
        ASSERT_GT(m.Frames(), start + 8820) << c.what;
        const double l = dstest::Rms(m.left, start + 441, 4410), r = dstest::Rms(m.right, start + 441, 4410);
        if (c.rightLouder)
            EXPECT_GT(r, 1.5 * l) << c.what << ": left " << l << " right " << r;
        else
            EXPECT_GT(l, 1.5 * r) << c.what << ": left " << l << " right " << r;
    }
}

TEST(SoundOutput, AStreamsPlayCursorAdvancesAtTheSampleRate) {
    dstest::UseWaveOutput();
    Device d;
    d.Open();
    ASSERT_NE(d.ds, nullptr);
    const DWORD ring = 2 * 176400;  // 2 s of 44.1 kHz 16-bit stereo
    IDirectSoundBuffer8* b = d.Make(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY, dstest::Pcm16(2), ring);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The device mixes in real time on a thread of its own: a loaded machine
    // can hold that thread back for a while (a full second has been seen on
    // two cores that the other tests kept busy), and the mixer then catches
    // up in bursts, which says nothing of the rate. A device that runs at
    // the wrong rate misses in every window, so the rate must hold in one of
    // six 0.7 s windows (the test ends at the first that holds).
    std::string windows;
    bool onRate = false;
    for (int attempt = 0; attempt < 6 && !onRate; ++attempt) {
        DWORD p0 = 0, p1 = 0;
        auto t0 = std::chrono::steady_clock::now();
        ASSERT_EQ(b->GetCurrentPosition(&p0, nullptr), DS_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        ASSERT_EQ(b->GetCurrentPosition(&p1, nullptr), DS_OK);
        auto t1 = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        const double moved = double((p1 + ring - p0) % ring);
        EXPECT_EQ(moved / 4, std::floor(moved / 4)) << "the cursor stays on whole frames";
        // 176,400 bytes a second; the mixer works in 512-frame periods, so
        // allow a few of them (2048 bytes each) either way.
        onRate = std::fabs(moved - seconds * 176400) <= 4 * 2048 + seconds * 176400 * 0.03;
        windows += " " + std::to_string(int(moved)) + " bytes in " + std::to_string(seconds) + " s;";
    }
    EXPECT_TRUE(onRate) << "the cursor moved" << windows;
    b->Release();
}

// A deterministic noise signal: any gap or repeat changes what follows.
std::vector<int16_t> Noise(size_t samples) {
    std::vector<int16_t> s(samples);
    uint32_t x = 12345;
    for (int16_t& v : s) {
        x = x * 1664525u + 1013904223u;
        v = int16_t(int32_t(x >> 16) - 32768) / 4;
    }
    return s;
}

// The device is a loopback one that mixes only when the test asks, one game
// frame (20 ms) at a time: the notifications, the refills and what is heard
// then follow the frames, not how fast the machine answers.
TEST(SoundOutput, ARingRefilledByPositionNotificationsPlaysALongSignalWithoutGapOrRepeat) {
    dstest::UseLoopback();
    const std::vector<int16_t> signal = Noise(size_t(6 * 44100) * 2);  // 6 s of stereo
    const DWORD ring = 44100 * 4;                                      // 1 s ring, two halves
    const DWORD half = ring / 2;
    const size_t halfFrames = half / 4, step = 882;
    Device d;
    d.Open();
    ASSERT_NE(d.ds, nullptr);
    IDirectSoundBuffer8* b =
        d.Make(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY, dstest::Pcm16(2), ring, signal.data(), ring);
    size_t fed = ring;  // bytes of the signal in the ring so far
    const size_t total = signal.size() * 2;
    HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    IDirectSoundNotify* notify = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), S_OK);
    // Reaching the second half means the first is free, and round again.
    DSBPOSITIONNOTIFY at[2] = {{half, events[0]}, {0, events[1]}};
    ASSERT_EQ(notify->SetNotificationPositions(2, at), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const std::vector<int16_t> silence(half / 2, 0);
    Mix m;
    for (int round = 0; fed < total + ring; ++round) {
        // Notification `round` is due once the cursor has played round + 1
        // halves: it is set in the frame that passes that point (the device
        // feeds and signals before every 441 frames it mixes), not before.
        const size_t due = (size_t(round) + 1) * halfFrames;
        while (WaitForSingleObject(events[round % 2], 0) != WAIT_OBJECT_0) {
            ASSERT_LE(m.Frames(), due) << "notification " << round << " is late";
            dstest::RenderMore(d.ds, step, &m);
        }
        ASSERT_GT(m.Frames(), due) << "notification " << round << " came early";
        ASSERT_LE(m.Frames(), due + step) << "notification " << round << " is late";
        EXPECT_NE(WaitForSingleObject(events[(round + 1) % 2], 0), WAIT_OBJECT_0) << "notification " << round;
        const size_t n = fed < total ? std::min<size_t>(half, total - fed) : 0;
        const DWORD dest = round % 2 == 0 ? 0 : half;
        if (n) dstest::Device::Write(b, dest, reinterpret_cast<const uint8_t*>(signal.data()) + fed, n);
        if (n < half) dstest::Device::Write(b, dest + DWORD(n), silence.data(), half - n);
        fed += half;
    }
    EXPECT_EQ(ksdsound::StreamUnderruns(b), 0);
    b->Stop();
    notify->Release();
    b->Release();
    CloseHandle(events[0]);
    CloseHandle(events[1]);
    d.Close();
    EXPECT_TRUE(dstest::WriteWave(dstest::WavePath(), m));
    // OpenAL's 16-bit mix is dithered (silence reads +-1) and its output
    // limiter looks 1 ms ahead, so the signal is found as the first frame
    // louder than the dither, within the first feeding round.
    const size_t frames = signal.size() / 2;
    size_t first = 0;
    while (std::abs(signal[2 * first]) < 3 && std::abs(signal[2 * first + 1]) < 3) ++first;
    const size_t start = dstest::FirstSound(m, 2.5f / 32768) - first;
    ASSERT_LT(start, 441u) << "the signal starts late";
    ASSERT_GE(m.Frames(), start + frames) << "the whole signal was not mixed";
    size_t bad = 0, firstBad = frames;
    for (size_t i = 64; i < frames; ++i) {  // the first frames may be faded in
        const bool same = std::fabs(m.left[start + i] - signal[2 * i] / 32768.0f) < 2e-4f &&
                          std::fabs(m.right[start + i] - signal[2 * i + 1] / 32768.0f) < 2e-4f;
        if (!same && bad++ == 0) firstBad = i;
    }
    EXPECT_EQ(bad, 0u) << "first difference at frame " << firstBad << " of " << frames;
}

}  // namespace

namespace {

// Zero crossings of the left channel in a window, as a frequency in Hz.
double Frequency(const Mix& m, size_t from, size_t count) {
    int crossings = 0;
    for (size_t i = from + 1; i < from + count && i < m.Frames(); ++i)
        if ((m.left[i - 1] < 0) != (m.left[i] < 0)) ++crossings;
    return crossings * 44100.0 / 2.0 / double(count);
}

// The recording's size, 0 while there is none.
uintmax_t FileSize(const std::string& path) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// The device's mixer writes the file as it goes, at its own pace: waits
// until the file holds `bytes` more than now. Exits the process (code 4)
// when it does not grow so far within a minute.
void WaitForGrowth(const std::string& path, uintmax_t bytes) {
    const uintmax_t until = FileSize(path) + bytes;
    for (int i = 0; i < 12000 && FileSize(path) < until; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (FileSize(path) < until) {
        std::fprintf(stderr, "the recording stopped growing at %ju bytes\n", FileSize(path));
        std::exit(4);
    }
}

// Waits until a buffer played once has ended: the mixer has mixed all of it.
// Exits the process (code 5) when it still plays after a minute.
void WaitForEnd(IDirectSoundBuffer8* b) {
    DWORD status = DSBSTATUS_PLAYING;
    for (int i = 0; i < 12000 && (status & DSBSTATUS_PLAYING); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (b->GetStatus(&status) != DS_OK) std::exit(5);
    }
    if (status & DSBSTATUS_PLAYING) {
        std::fprintf(stderr, "a 0.4 s sound still plays after a minute\n");
        std::exit(5);
    }
}

}  // namespace

// The game makes its sound system afresh at every unload: a wave file named
// by KS_SOUND_OUT still holds the whole run, each device's sound after the
// one before, and is complete when the process ends. The device mixes in
// real time on a thread of its own, which a busy machine can hold back for
// a second or more, so the run waits for what the mixer has done (a tone's
// end, the file's growth) rather than for the wall clock: two devices one
// after the other, each playing a 0.4 s tone once, each followed by 0.2 s
// of the recording with no device open.
TEST(SoundOutput, AWaveFileNamedByTheEnvironmentHoldsEveryDeviceOfTheRun) {
    const ks_test::TempDir dir;
    const std::string path = dir.path() + "/whole_run.wav";
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            // A process of its own: OpenAL reads the environment's output at the first call.
            setenv("KS_SOUND_OUT", path.c_str(), 1);
            for (double hz : {500.0, 1500.0}) {
                Device d;
                d.Open();
                std::vector<int16_t> tone = dstest::Sine(hz, 0.5, 17640);
                IDirectSoundBuffer8* b =
                    d.Make(DSBCAPS_CTRLVOLUME, dstest::Pcm16(1), DWORD(tone.size() * 2), tone.data(), tone.size() * 2);
                b->Play(0, 0, 0);
                WaitForEnd(b);
                b->Release();
                d.Close();
                WaitForGrowth(path, 35280);  // no device: 0.2 s of silence
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ks_test::KeepArtifact(path, "sound_whole_run.wav");
    Mix m;
    std::string why;
    ASSERT_TRUE(dstest::ReadWave(path, &m, &why)) << why;
    // Both tones, in order, each about 0.4 s, with a silence between them.
    const size_t first = dstest::FirstSound(m);
    ASSERT_LT(first + 17640, m.Frames());
    EXPECT_NEAR(Frequency(m, first + 2205, 8820), 500.0, 10.0);
    size_t quiet = first + 2205;
    while (quiet < m.Frames() && dstest::Rms(m.left, quiet, 441) > 1e-3) quiet += 441;
    EXPECT_NEAR(double(quiet - first) / 44100.0, 0.4, 0.1) << "the first tone's length";
    Mix rest;
    rest.left.assign(m.left.begin() + long(quiet), m.left.end());
    rest.right.assign(m.right.begin() + long(quiet), m.right.end());
    const size_t second = dstest::FirstSound(rest);
    ASSERT_LT(second + 11025, rest.Frames()) << "the second device's tone is missing";
    EXPECT_GT(second, 4410u) << "a silence of about 0.2 s lies between the devices";
    EXPECT_NEAR(Frequency(rest, second + 2205, 8820), 1500.0, 10.0);
}

namespace {

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One frame-clocked run: 10 frames of 0.02 s, a 0.1 s tone of `hz` and a
// looping stream buffer (silent) started, 25 frames, the device closed, 0.1
// s of sleep, a second device with the same tone for 10 frames. Exits 0, or
// 3 when the stream's play cursor is not where 25 frames put it.
void FrameClockedRun(const std::string& path, double hz) {
    PlatformFrameClock clock(0.02);
    PlatformSetClock(&clock);
    setenv("KS_SOUND_OUT", path.c_str(), 1);
    const std::vector<int16_t> tone = dstest::Sine(hz, 0.5, 4410);
    for (int device = 0; device < 2; ++device) {
        Device d;
        d.Open();
        if (device == 0)
            for (int i = 0; i < 10; ++i) clock.Frame();
        IDirectSoundBuffer8* b =
            d.Make(DSBCAPS_CTRLVOLUME, dstest::Pcm16(1), DWORD(tone.size() * 2), tone.data(), tone.size() * 2);
        b->Play(0, 0, 0);
        IDirectSoundBuffer8* stream = nullptr;
        if (device == 0) {
            stream = d.Make(DSBCAPS_CTRLPOSITIONNOTIFY, dstest::Pcm16(1), 44100 * 2);
            stream->Play(0, 0, DSBPLAY_LOOPING);
        }
        for (int i = 0; i < (device == 0 ? 25 : 10); ++i) clock.Frame();
        if (stream) {
            DWORD play = 0;
            stream->GetCurrentPosition(&play, nullptr);
            if (play != 25 * 882 * 2) {
                std::fprintf(stderr, "stream cursor at byte %lu after 25 frames\n", static_cast<unsigned long>(play));
                std::exit(3);
            }
            stream->Release();
        }
        b->Release();
        d.Close();
        if (device == 0) Sleep(100);
    }
    std::exit(0);
}

}  // namespace

// Under a frame clock (a headless program run) the wave file the environment
// names is mixed by the clock and written by the stand-in: every frame adds
// exactly its step's samples (sleeps too, also while no device is open), a
// sound starts at the frame it was played, and the same calls write the same
// bytes.
TEST(SoundOutput, UnderAFrameClockEveryFrameMixesExactlyItsStep) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const ks_test::TempDir dir;
    std::string files[3];
    const double tones[3] = {1000.0, 1000.0, 1500.0};
    for (int run = 0; run < 3; ++run) {
        const std::string name = "sound_frame_clock_" + std::to_string(run + 1) + ".wav";
        files[run] = dir.path() + "/" + name;
        EXPECT_EXIT(FrameClockedRun(files[run], tones[run]), ::testing::ExitedWithCode(0), "") << "run " << run + 1;
        ks_test::KeepArtifact(files[run], name);
    }
    Mix m;
    std::string why;
    ASSERT_TRUE(dstest::ReadWave(files[0], &m, &why)) << why;
    // 10 + 25 frames, 0.1 s asleep, 10 frames: 45 x 882 + 4410 frames.
    EXPECT_EQ(m.Frames(), 45u * 882 + 4410);
    // The first tone from frame 10's end (a start ramp of a few samples at most), 0.1 s long.
    const size_t first = dstest::FirstSound(m);
    EXPECT_GE(first, 8820u);
    EXPECT_LE(first, 8820u + 64);
    EXPECT_NEAR(Frequency(m, first + 441, 2205), 1000.0, 10.0);
    EXPECT_LT(dstest::Rms(m.left, 8820 + 4410 + 64, 35 * 882 - (8820 + 4410 + 64)), 1e-4) << "silence after it";
    // The second device's tone where the sleep ended.
    Mix rest;
    rest.left.assign(m.left.begin() + 35 * 882, m.left.end());
    rest.right.assign(m.right.begin() + 35 * 882, m.right.end());
    const size_t second = dstest::FirstSound(rest);
    EXPECT_GE(second, 4410u);
    EXPECT_LE(second, 4410u + 64);
    // Byte for byte the same from the same calls; a different tone differs.
    EXPECT_EQ(FileBytes(files[0]), FileBytes(files[1]));
    EXPECT_NE(FileBytes(files[0]), FileBytes(files[2]));
}
