// The sound device's calls and their answers, on a loopback device whose
// mix the test renders itself: creation rules, the two-region lock, play
// once and looping, duplicates, deferred 3D settings, lost buffers and
// what is left after release.
#include "platform/dsound/dsound_fixture.h"

namespace {

using dstest::Device;
using dstest::Mix;

// Runs each test against a freshly opened device whose sound is mixed in steps by dstest::Render,
// so playback follows the frames asked for and not the wall clock. SetUp selects the loopback
// output before Open, because the device is created on the output in force at that moment. Tests
// release the buffers they make; the Device member releases the listener, primary buffer and
// device in its destructor. Levels are measured as the RMS of a known sine, usually after a short
// render that is thrown away.
class SoundApi : public ::testing::Test {
protected:
    void SetUp() override {
        dstest::UseLoopback();
        d.Open();
        // A fatal failure during SetUp keeps the test body from running, so the tests use d.ds
        // without checking it.
        ASSERT_NE(d.ds, nullptr);
    }
    Device d;
};

TEST_F(SoundApi, CreationFollowsTheBufferRules) {
    WAVEFORMATEX mono = dstest::Pcm16(1), stereo = dstest::Pcm16(2), bad = dstest::Pcm16(2);
    // Two channels of 2 bytes need a block of 4, so 3 contradicts the other fields.
    bad.nBlockAlign = 3;
    // The two 3D rows cover the same 2205 frames and differ only in channels, which pins the
    // refusal on stereo. The "too small" row asks for 2 bytes, half of one stereo frame.
    struct Case {
        const char* what;
        DWORD flags;
        WAVEFORMATEX* format;
        DWORD bytes;
        HRESULT expected;
    } cases[] = {
        {"mono 3D", DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, &mono, 4410, DS_OK},
        {"stereo 3D", DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, &stereo, 4410 * 2, DSERR_INVALIDPARAM},
        {"no format", DSBCAPS_CTRLVOLUME, nullptr, 4410, DSERR_BADFORMAT},
        {"block size not channels x bytes", DSBCAPS_CTRLVOLUME, &bad, 4410, DSERR_BADFORMAT},
        {"too small", DSBCAPS_CTRLVOLUME, &stereo, 2, DSERR_INVALIDPARAM},
        {"stream", DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY, &stereo, 529200, DS_OK},
    };
    for (const Case& c : cases) {
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = c.flags;
        desc.dwBufferBytes = c.bytes;
        desc.lpwfxFormat = c.format;
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(d.ds->CreateSoundBuffer(&desc, &b, nullptr), c.expected) << c.what;
        // The out pointer is checked in both directions: set on success, still null on each
        // refusal.
        EXPECT_EQ(b != nullptr, c.expected == DS_OK) << c.what;
        if (b) b->Release();
    }
    // A stereo buffer made without 3D control has no 3D interface; a
    // primary buffer made with it has the listener, secondary buffers none.
    IDirectSoundBuffer8* plain = d.Make(DSBCAPS_CTRLVOLUME, stereo, 4410 * 4);
    // Starts non-null, so the null check below proves that the failed query cleared it.
    void* view = reinterpret_cast<void*>(1);
    EXPECT_EQ(plain->QueryInterface(IID_IDirectSound3DBuffer, &view), E_NOINTERFACE);
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(plain->QueryInterface(IID_IDirectSound3DListener, &view), E_NOINTERFACE);
    plain->Release();
    // Aggregation and a missing priority level are refused with their codes.
    IDirectSound8* other = nullptr;
    // The device serves only as some non-null outer object; its being there is what gets refused.
    EXPECT_EQ(DirectSoundCreate8(nullptr, &other, reinterpret_cast<IUnknown*>(d.ds)), DSERR_NOAGGREGATION);
    ASSERT_EQ(DirectSoundCreate8(nullptr, &other, nullptr), DS_OK);
    DSBUFFERDESC desc{sizeof(DSBUFFERDESC), DSBCAPS_CTRLVOLUME, 4410, 0, &stereo, DS3DALG_DEFAULT};
    IDirectSoundBuffer* b = nullptr;
    // Unlike Device::Open, nothing has called SetCooperativeLevel on this device, hence the
    // refusal.
    EXPECT_EQ(other->CreateSoundBuffer(&desc, &b, nullptr), DSERR_UNINITIALIZED);
    other->Release();
    DSCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(d.ds->GetCaps(&caps), DS_OK);
    EXPECT_EQ(sizeof(DSCAPS), 96u);
    EXPECT_EQ(caps.dwMaxHw3DAllBuffers, 0u) << "software mixing: no hardware 3D buffers";
}

TEST_F(SoundApi, LockGivesTwoRegionsAcrossTheEnd) {
    const DWORD size = 4000;
    IDirectSoundBuffer8* b = d.Make(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY, dstest::Pcm16(2), size);
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    // 3000 + 2000 runs 1000 bytes past the end of 4000: the first region is bytes 3000 to 3999,
    // the second wraps to bytes 0 to 999. So p1 lies 3000 bytes after p2.
    ASSERT_EQ(b->Lock(3000, 2000, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(n1, 1000u);
    EXPECT_EQ(n2, 1000u);
    EXPECT_EQ(static_cast<uint8_t*>(p1) - static_cast<uint8_t*>(p2), 3000);
    void *q1 = nullptr, *q2 = nullptr;
    DWORD m1 = 0, m2 = 0;
    EXPECT_EQ(b->Lock(0, 4, &q1, &m1, &q2, &m2, 0), DSERR_INVALIDCALL) << "one lock at a time";
    // The pointers are swapped. The refusal must leave the lock held, since the correct Unlock
    // that follows has to succeed.
    EXPECT_EQ(b->Unlock(p2, n1, p1, n2), DSERR_INVALIDPARAM) << "not the locked regions";
    EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DSERR_INVALIDCALL) << "nothing locked";
    // The flag overrides the byte count of 0; with nothing to wrap, the second region comes back
    // null and empty.
    ASSERT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
    EXPECT_EQ(n1, size);
    EXPECT_EQ(p2, nullptr);
    EXPECT_EQ(n2, 0u);
    EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    // The last valid offset is 3999, so an offset equal to the size is already outside.
    EXPECT_EQ(b->Lock(size, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM) << "offset past the end";
    EXPECT_EQ(b->Lock(0, size + 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM) << "more than the buffer";
    b->Release();
}

TEST_F(SoundApi, AStaticBufferPlaysOnceOrRoundAndRound) {
    // 0.1 s of a 1 kHz tone at half level.
    std::vector<int16_t> tone = dstest::Sine(1000, 0.5, 4410);
    // 4410 mono frames of 2 bytes make 8820 bytes, exactly the tone, so a loop joins end to start
    // without a gap.
    IDirectSoundBuffer8* b = d.Make(DSBCAPS_CTRLVOLUME, dstest::Pcm16(1), 8820, tone.data(), 8820);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    DWORD status = 0;
    ASSERT_EQ(b->GetStatus(&status), DS_OK);
    EXPECT_EQ(status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING), DWORD(DSBSTATUS_PLAYING));
    Mix once = dstest::Render(d.ds, 8820);  // 0.2 s: the sound, then silence
    ASSERT_EQ(b->GetStatus(&status), DS_OK);
    EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u) << "ended by itself";
    // 99 is a marker: a play position of 0 can then only have come from the call.
    DWORD play = 99, write = 99;
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 0u) << "an ended buffer rests at its start";
    // Frames 441 to 3968 lie inside the tone and span 80 whole periods of 44.1 frames, giving 0.5
    // / sqrt(2) = 0.3536. The silent window starts at 5292, 882 frames after the tone's end at
    // 4410.
    EXPECT_NEAR(dstest::Rms(once.left, 441, 3528), 0.3536, 0.01);
    EXPECT_LT(dstest::Rms(once.left, 5292, 3528), 1e-3);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    Mix looping = dstest::Render(d.ds, 8820);
    // The window that was silent after a single play must now carry the full level.
    EXPECT_NEAR(dstest::Rms(looping.left, 5292, 3528), 0.3536, 0.01) << "still sounding after one length";
    ASSERT_EQ(b->GetStatus(&status), DS_OK);
    EXPECT_EQ(status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING), DWORD(DSBSTATUS_PLAYING | DSBSTATUS_LOOPING));
    // Stop keeps the position; SetCurrentPosition moves it (whole frames).
    ASSERT_EQ(b->Stop(), DS_OK);
    // A mono 16-bit frame is 2 bytes, so the odd offset 1001 is rounded down to 1000.
    ASSERT_EQ(b->SetCurrentPosition(1001), DS_OK);
    ASSERT_EQ(b->GetCurrentPosition(&play, nullptr), DS_OK);
    EXPECT_EQ(play, 1000u);
    b->Release();
}

TEST_F(SoundApi, VolumeIsHundredthsOfADecibel) {
    std::vector<int16_t> tone = dstest::Sine(1000, 0.5, 4410);
    IDirectSoundBuffer8* b = d.Make(DSBCAPS_CTRLVOLUME, dstest::Pcm16(1), 8820, tone.data(), 8820);
    // The gain is 10^(volume / 2000): -600 gives 10^-0.3 = 0.501187 and -2000 gives 0.1. The
    // lowest setting counts as silence.
    struct Case {
        LONG volume;
        double gain;
    } cases[] = {{0, 1.0}, {-600, 0.501187}, {-2000, 0.1}, {-10000, 0.0}};
    for (const Case& c : cases) {
        ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
        LONG back = 1;
        ASSERT_EQ(b->GetVolume(&back), DS_OK);
        EXPECT_EQ(back, c.volume);
        ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        dstest::Render(d.ds, 2205);  // let the gain settle
        // 4410 frames are one full loop and 100 whole periods, so the RMS doesn't depend on where
        // in the loop the measurement begins. That matters because each later case resumes where
        // the previous Stop left off.
        Mix m = dstest::Render(d.ds, 4410);
        EXPECT_NEAR(dstest::Rms(m.left, 0, 4410), 0.353553 * c.gain, 0.002) << c.volume;
        EXPECT_NEAR(dstest::Rms(m.right, 0, 4410), 0.353553 * c.gain, 0.002) << c.volume;
        b->Stop();
    }
    // One step outside either end of the range; the ends themselves, 0 and -10000, were accepted
    // above.
    EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
    IDirectSoundBuffer8* fixed = d.Make(0, dstest::Pcm16(1), 8820);
    // -100 is within range, so the refusal comes from the missing DSBCAPS_CTRLVOLUME flag.
    EXPECT_EQ(fixed->SetVolume(-100), DSERR_CONTROLUNAVAIL);
    fixed->Release();
    b->Release();
}

TEST_F(SoundApi, ADuplicateSharesTheBytesAndPlaysOnItsOwn) {
    std::vector<int16_t> tone = dstest::Sine(1000, 0.5, 4410);
    IDirectSoundBuffer8* a = d.Make(DSBCAPS_CTRLVOLUME, dstest::Pcm16(1), 8820, tone.data(), 8820);
    IDirectSoundBuffer* copy = nullptr;
    ASSERT_EQ(d.ds->DuplicateSoundBuffer(a, &copy), DS_OK);
    // With the original muted, what is heard must come from the duplicate, which also shows that
    // each has its own volume.
    ASSERT_EQ(a->SetVolume(-10000), DS_OK);
    ASSERT_EQ(copy->SetVolume(0), DS_OK);
    ASSERT_EQ(a->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_EQ(copy->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    dstest::Render(d.ds, 2205);
    Mix m = dstest::Render(d.ds, 4410);
    EXPECT_NEAR(dstest::Rms(m.left, 0, 4410), 0.3536, 0.01) << "the duplicate plays the original's bytes";
    a->Release();  // releasing the original leaves the duplicate playing
    DWORD status = 0;
    ASSERT_EQ(copy->GetStatus(&status), DS_OK);
    EXPECT_TRUE(status & DSBSTATUS_PLAYING);
    m = dstest::Render(d.ds, 4410);
    EXPECT_NEAR(dstest::Rms(m.left, 0, 4410), 0.3536, 0.01);
    copy->Release();
}

TEST_F(SoundApi, Deferred3DSettingsWaitForTheCommit) {
    std::vector<int16_t> tone = dstest::Sine(500, 0.5, 4410);
    IDirectSoundBuffer8* b = d.Make(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRL3D, dstest::Pcm16(1), 8820, tone.data(), 8820);
    IDirectSound3DBuffer* b3 = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), S_OK);
    ASSERT_EQ(b3->SetPosition(3, 0, 0, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // Positive when the right channel is louder. The first 1024 frames are discarded so a position
    // change can settle, then one whole loop is measured.
    auto side = [&] {
        dstest::Render(d.ds, 1024);
        Mix m = dstest::Render(d.ds, 4410);
        return dstest::Rms(m.right, 0, 4410) - dstest::Rms(m.left, 0, 4410);
    };
    EXPECT_GT(side(), 0.05) << "on the right";
    ASSERT_EQ(b3->SetPosition(-3, 0, 0, DS3D_DEFERRED), DS_OK);
    D3DVECTOR at{};
    // Reads back the pending position, not the one being heard: the getter and the mix disagree
    // until the commit.
    ASSERT_EQ(b3->GetPosition(&at), DS_OK);
    EXPECT_EQ(at.x, -3.0f) << "the setting is kept at once";
    EXPECT_GT(side(), 0.05) << "still heard on the right before the commit";
    // The commit goes through the listener, yet it applies the setting made on the buffer.
    ASSERT_EQ(d.listener->CommitDeferredSettings(), DS_OK);
    EXPECT_LT(side(), -0.05) << "on the left after it";
    // Distance: beyond the minimum distance the level falls as min / d.
    DS3DBUFFER p{};
    p.dwSize = sizeof p;
    // Filling the structure first lets SetAllParameters change three fields and hand the others
    // back as they were.
    ASSERT_EQ(b3->GetAllParameters(&p), DS_OK);
    // Both measurements place the source straight ahead, so only distance differs and one channel
    // is enough. At 4 with a minimum of 1 the gain is 1/4, at 1 it is 1: a ratio of 0.25.
    p.vPosition = {0, 0, 4};
    p.flMinDistance = 1;
    p.flMaxDistance = 100;
    ASSERT_EQ(b3->SetAllParameters(&p, DS3D_IMMEDIATE), DS_OK);
    dstest::Render(d.ds, 2048);
    Mix far = dstest::Render(d.ds, 4410);
    p.vPosition = {0, 0, 1};
    ASSERT_EQ(b3->SetAllParameters(&p, DS3D_IMMEDIATE), DS_OK);
    dstest::Render(d.ds, 2048);
    Mix near = dstest::Render(d.ds, 4410);
    const double ratio = dstest::Rms(far.left, 0, 4410) / dstest::Rms(near.left, 0, 4410);
    EXPECT_NEAR(ratio, 0.25, 0.02);
    // The other fields are those just accepted, so the zero minimum distance alone causes the
    // refusal.
    p.flMinDistance = 0;
    EXPECT_EQ(b3->SetAllParameters(&p, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);
    b3->Release();
    b->Release();
}

TEST_F(SoundApi, ALostBufferIsRestoredAndLockedAgain) {
    IDirectSoundBuffer8* b = d.Make(DSBCAPS_CTRLVOLUME, dstest::Pcm16(1), 8820);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // With holdDevice set, the device stays taken until ReleaseDevice, which is why the first
    // Restore below fails.
    ksdsound::LoseBuffers(d.ds, /*holdDevice=*/true);
    DWORD status = 0;
    ASSERT_EQ(b->GetStatus(&status), DS_OK);
    // Compared whole, not masked: the playing and looping bits must be gone although the buffer
    // was looping.
    EXPECT_EQ(status, DWORD(DSBSTATUS_BUFFERLOST)) << "lost and stopped";
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    EXPECT_EQ(b->Lock(0, 100, &p1, &n1, &p2, &n2, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(b->Play(0, 0, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(b->Restore(), DSERR_BUFFERLOST) << "the device is still taken";
    ksdsound::ReleaseDevice(d.ds);
    EXPECT_EQ(b->Restore(), DS_OK);
    ASSERT_EQ(b->GetStatus(&status), DS_OK);
    // Restore clears the lost state but doesn't resume playback; a caller has to call Play again.
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(b->Lock(0, 100, &p1, &n1, &p2, &n2, 0), DS_OK);
    EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    b->Release();
}

TEST_F(SoundApi, ReleasingEverythingLeavesNoOpenAlObject) {
    // Baselines taken with the device already open, so the checks count only what this test adds.
    const int sources = ksdsound::LiveSourceCount(), buffers = ksdsound::LiveBufferCount();
    std::vector<int16_t> tone = dstest::Sine(1000, 0.5, 4410);
    IDirectSoundBuffer8* s = d.Make(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRL3D, dstest::Pcm16(1), 8820, tone.data(), 8820);
    IDirectSoundBuffer8* r = d.Make(DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY, dstest::Pcm16(2), 35280);
    IDirectSoundBuffer* dup = nullptr;
    ASSERT_EQ(d.ds->DuplicateSoundBuffer(s, &dup), DS_OK);
    s->Play(0, 0, DSBPLAY_LOOPING);
    dup->Play(0, 0, 0);
    r->Play(0, 0, DSBPLAY_LOOPING);
    dstest::Render(d.ds, 4410);
    // One source for each playing secondary buffer, the duplicate included.
    EXPECT_EQ(ksdsound::LiveSourceCount(), sources + 3);
    EXPECT_GT(ksdsound::LiveBufferCount(), buffers);
    // The original goes before its duplicate, so the bytes they share must outlive it and be freed
    // with the last holder.
    s->Release();
    r->Release();
    dup->Release();
    EXPECT_EQ(ksdsound::LiveSourceCount(), sources);
    EXPECT_EQ(ksdsound::LiveBufferCount(), buffers);
    // The total can reach 0 only once the device, primary buffer and listener are gone too. Close
    // nulls its pointers, so the destructor's second call does nothing.
    d.Close();
    EXPECT_EQ(ksdsound::LiveObjectCount(), 0);
}

}  // namespace
