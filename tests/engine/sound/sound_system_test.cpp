// The sound system and the sound slots on a loopback device: slot choice
// with the seeded generator, the exclusive group, reloads not restarted,
// subtitles on the HUD, duplicated buffers, volumes, a stereo 3D sound refused, a
// damaged file refused, and the re-creation at unload leaving no OpenAL
// source or buffer behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "../core/parser/test_fs.h"
#include "core/entities/sound.h"
#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/util/utils.h"
#include "platform/dsound/dsound_fixture.h"
#include "sound/sound.h"
#include "synth.h"
#include "ui/hud/uihud.h"
#include "win32/engine.h"

namespace {

// A mono sine of `hz` at half scale, 44.1 kHz, `bits` 8 (unsigned bytes) or
// 16 per sample, as a canonical RIFF/WAVE file written by hand.
std::string SineWav(int bits, double hz, double seconds) {
    const uint32_t frames = uint32_t(seconds * 44100), bytesPer = uint32_t(bits / 8), data = frames * bytesPer;
    std::string f;
    auto u32 = [&f](uint32_t v) {
        for (int i = 0; i < 4; ++i) f += char(v >> (8 * i) & 0xFF);
    };
    auto u16 = [&f](uint32_t v) {
        f += char(v & 0xFF);
        f += char(v >> 8 & 0xFF);
    };
    f += "RIFF";
    u32(36 + data);
    f += "WAVEfmt ";
    u32(16);
    u16(1);                 // PCM
    u16(1);                 // mono
    u32(44100);             // rate
    u32(44100 * bytesPer);  // bytes per second
    u16(bytesPer);          // block alignment
    u16(uint32_t(bits));    // bits per sample
    f += "data";
    u32(data);
    for (uint32_t i = 0; i < frames; ++i) {
        const double v = 0.5 * std::sin(2 * M_PI * hz * double(i) / 44100.0);
        if (bits == 8)
            f += char(uint8_t(std::lround(128.0 + 127.0 * v)));
        else
            u16(uint16_t(int16_t(std::lround(32767.0 * v))));
    }
    return f;
}

// What the device mixed over the next `seconds`: the level (RMS of the left
// channel, full scale 1) and the pitch (its upward zero crossings a second).
struct Heard {
    double level, hz;
};
Heard Listen(IDirectSound8* device, double seconds) {
    const dstest::Mix m = dstest::Render(device, size_t(seconds * 44100));
    int ups = 0;
    for (size_t i = 1; i < m.Frames(); ++i) ups += m.left[i - 1] < 0.0f && m.left[i] >= 0.0f;
    return {dstest::Rms(m.left, 0, m.Frames()), ups / seconds};
}
// The same after 0.05 s that a start or a stop may fade through.
Heard Settled(IDirectSound8* device, double seconds) {
    dstest::Render(device, size_t(0.05 * 44100));
    const dstest::Mix m = dstest::Render(device, size_t(seconds * 44100));
    int ups = 0;
    for (size_t i = 1; i < m.Frames(); ++i) ups += m.left[i - 1] < 0.0f && m.left[i] >= 0.0f;
    return {dstest::Rms(m.left, 0, m.Frames()), ups / seconds};
}

class SoundSystem : public ::testing::Test {
protected:
    void SetUp() override {
        dstest::UseLoopback();
        const std::string dir = root.Path() + "/sounds";
        root.Write("sounds/.keep", "");
        const kssynth::Envelope env{0.001f, 1.0f};
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(
                kssynth::WriteWav(dir + "/s" + std::to_string(i) + ".wav",
                                  kssynth::ToPcm16(kssynth::Tone(300 + 100 * i, 300 + 100 * i, 0.5f, 0.5f, env)), 1));
        ASSERT_TRUE(kssynth::WriteWav(
            dir + "/stereo.wav",
            kssynth::Stereo(kssynth::Tone(300, 300, 0.2f, 0.5f, env), kssynth::Tone(300, 300, 0.2f, 0.5f, env)), 2));
        ASSERT_TRUE(kssynth::WriteOgg(dir + "/music.ogg", kssynth::Music(5, 2.0f, 120, 0.0f), 2, 0.3f));
        root.Write("sounds/damaged.wav", "RIFF\x10\0\0\0WAVEdata\xff\xff\xff\x7f");
        root.Write("sounds/tone8.wav", SineWav(8, 500, 0.5));
        root.Write("sounds/tone16.wav", SineWav(16, 500, 0.5));
        root.Write("sounds/blip16.wav", SineWav(16, 500, 0.05));
        previous = g_pSound;
        g_pSound = &sound;
        ASSERT_EQ(sound.Create(nullptr), 0);
        ASSERT_EQ(sound.Init(), 0);
        sound.SetMasterVolume(1);
        sound.SetSfxVolume(1);
        sound.SetMusicVolume(1);
    }
    void TearDown() override {
        for (CESound* e : made) {
            e->Destroy();
            delete e;
        }
        sound.Destroy();
        g_pSound = previous;
    }
    // A sound entity with a sound record; null when CreateSound refuses it.
    CESound* Make(const char* path, bool is3D = false, bool looped = false, const char* subtitle = nullptr,
                  bool stream = false) {
        TEntityDef* def = CGame::AllocEntityDef();
        def->sound.path = DupString(path);
        def->sound.volume = 1;
        def->sound.is3D = is3D;
        def->sound.looped = looped;
        def->sound.stream = stream;
        def->sound.minDist = 1;
        def->sound.maxDist = 100;
        def->subtitle = subtitle ? DupString(subtitle) : nullptr;
        CESound* e = static_cast<CESound*>(CESound::CreateFunc());
        e->OnCreate();
        e->Init(def);
        const int32_t created = sound.CreateSound(&def->sound, e);
        CGame::DeleteEntityDef(def);
        if (created != 0) {
            e->Destroy();
            delete e;
            return nullptr;
        }
        made.push_back(e);
        return e;
    }
    ks_test::ScopedDataRoot root;
    CSound sound;
    CSound* previous = nullptr;
    std::vector<CESound*> made;
};

TEST_F(SoundSystem, ASlotPicksARandomSoundWithTheSeededGeneratorAndStopsTheLastOne) {
    CEBase owner;
    CSoundSlots slots(&owner);
    CESound* s[3] = {Make("sounds/s0.wav"), Make("sounds/s1.wav"), Make("sounds/s2.wav")};
    for (CESound* e : s) ASSERT_NE(e, nullptr);
    for (CESound* e : s) slots.Add(e, 2);
    ASSERT_EQ(slots.CountIn(2), 3);
    for (uint32_t seed : {1u, 77u, 4242u}) {
        // The pick is floor(r x count) with r the generator's next unit value.
        SetRandomState(seed);
        const int expected = int(RandomUnit() * 3);
        const CESound* before = slots.Row(2)->lastPicked >= 0 ? s[slots.Row(2)->lastPicked] : nullptr;
        SetRandomState(seed);
        slots.Play(2);
        EXPECT_EQ(slots.Row(2)->lastPicked, expected) << "seed " << seed;
        EXPECT_TRUE(sound.IsPlaying(s[expected])) << "seed " << seed;
        if (before && before != s[expected]) {
            EXPECT_FALSE(sound.IsPlaying(const_cast<CESound*>(before)));
        }
    }
    slots.Remove(s[0]);
    slots.Remove(s[1]);
    slots.Remove(s[2]);
}

TEST_F(SoundSystem, TheExclusiveGroupAndReloadsDoNotPlayOverThemselves) {
    CEBase owner;
    CSoundSlots slots(&owner);
    CESound* bark = Make("sounds/s0.wav", false, true);  // looped: still playing when asked again
    CESound* taunt = Make("sounds/s1.wav");
    CESound* reload = Make("sounds/s2.wav", false, true);
    ASSERT_TRUE(bark && taunt && reload);
    slots.Add(bark, 18);
    slots.Add(taunt, 9);
    slots.Add(reload, 4);
    slots.Play(18);
    ASSERT_TRUE(sound.IsPlaying(bark));
    slots.Play(9);
    EXPECT_FALSE(sound.IsPlaying(taunt)) << "slot 18 still plays: slot 9 stays silent";
    sound.StopSound(bark);
    slots.Play(9);
    EXPECT_TRUE(sound.IsPlaying(taunt));
    slots.Play(4);
    ASSERT_TRUE(sound.IsPlaying(reload));
    DWORD before = 0, after = 0;
    ksdsound::RenderLoopback(sound.Device(), std::vector<int16_t>(4410 * 2).data(), 4410);
    sound.BufferOf(reload)->GetCurrentPosition(&before, nullptr);
    slots.Play(4);  // not restarted: the position goes on
    sound.BufferOf(reload)->GetCurrentPosition(&after, nullptr);
    EXPECT_GE(after, before);
    EXPECT_GT(before, 0u);
    for (CESound* e : {bark, taunt, reload}) slots.Remove(e);
}

TEST_F(SoundSystem, APickedSoundWithASubtitleShowsIt) {
    CEBase owner;
    CSoundSlots slots(&owner);
    CESound* said = Make("sounds/s0.wav", false, false, "Cover me!");
    CESound* quiet = Make("sounds/s1.wav");
    ASSERT_TRUE(said && quiet);
    slots.Add(said, 16);
    slots.Add(quiet, 5);
    // The HUD's shared subtitle (text, shown, seconds up).
    HudShowSubtitle("Earlier words");
    const char* text = nullptr;
    bool shown = false;
    float timer = -1;
    slots.Play(5);
    HudGetSubtitle(&text, &shown, &timer);
    EXPECT_STREQ(text, "Earlier words") << "a sound without a subtitle leaves the shown one";
    slots.Play(16);
    HudGetSubtitle(&text, &shown, &timer);
    EXPECT_STREQ(text, "Cover me!");
    EXPECT_TRUE(shown);
    EXPECT_EQ(timer, 0.0f);
    slots.Play(5);
    HudGetSubtitle(&text, &shown, &timer);
    EXPECT_STREQ(text, "Cover me!");
    slots.Remove(said);
    slots.Remove(quiet);
}

// The one call the weapons, the player and the AI play their slots with:
// the entity's own slot plays; no entity, an entity without slots and an
// empty slot play nothing.
TEST_F(SoundSystem, PlaySoundSlotPlaysTheEntitysOwnSlotOrNothing) {
    CEBase speaker, bare;
    TEntityDef* def = CGame::AllocEntityDef();
    speaker.OnCreate();
    speaker.Init(def);
    CGame::DeleteEntityDef(def);
    ASSERT_NE(speaker.GetSoundSlots(), nullptr);
    CESound* taunt = Make("sounds/s0.wav");
    CESound* reload = Make("sounds/s1.wav");
    ASSERT_TRUE(taunt && reload);
    speaker.GetSoundSlots()->Add(taunt, kSoundSlotSpeech);
    speaker.GetSoundSlots()->Add(reload, kSoundSlotReload);
    PlaySoundSlot(nullptr, kSoundSlotSpeech);
    PlaySoundSlot(&bare, kSoundSlotSpeech);
    PlaySoundSlot(&speaker, kSoundSlotShot);
    EXPECT_FALSE(sound.IsPlaying(taunt));
    EXPECT_FALSE(sound.IsPlaying(reload));
    PlaySoundSlot(&speaker, kSoundSlotSpeech);
    EXPECT_TRUE(sound.IsPlaying(taunt));
    EXPECT_FALSE(sound.IsPlaying(reload));
    PlaySoundSlot(&speaker, kSoundSlotReload);
    EXPECT_TRUE(sound.IsPlaying(reload));
    speaker.GetSoundSlots()->Remove(taunt);
    speaker.GetSoundSlots()->Remove(reload);
}

// dev_drawsounds (1) shows the first free-standing sound, dev_nextsound (2)
// and dev_prevsound (3) step through them round the ends; the view names the
// selected sound's file at its place in the world (the device's z negated
// back), and draws nothing once switched off.
TEST_F(SoundSystem, TheDebugViewNamesTheSelectedFreeStandingSoundWhereItIs) {
    CDbgDraw draw;
    CDbgDraw* previousDraw = g_pDbgDraw;
    g_pDbgDraw = &draw;
    CESound* first = Make("sounds/s0.wav", true);
    CESound* second = Make("sounds/s1.wav", true);
    ASSERT_TRUE(first && second);
    const float places[2][3] = {{1, 2, 3}, {-4, 0.5f, 6}};
    CESound* sounds[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        IDirectSound3DBuffer* b3 = nullptr;
        ASSERT_EQ(sound.BufferOf(sounds[i])->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)),
                  S_OK);
        b3->SetPosition(places[i][0], places[i][1], -places[i][2], DS3D_IMMEDIATE);
        b3->Release();
    }
    CEBase listener;
    sound.SetListenerSource(&listener);
    const size_t before = draw.Labels().size();
    sound.Frame();
    EXPECT_EQ(draw.Labels().size(), before) << "the view is off";
    // Each step: the command, then the file named and where.
    const struct {
        int command;
        int shown;
    } steps[] = {{1, 0}, {2, 1}, {2, 0}, {3, 1}, {3, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        sound.DebugCommand(step.command);
        sound.Frame();
        ASSERT_FALSE(draw.Labels().empty());
        const CDbgDraw::TLabel& label = draw.Labels().back();
        EXPECT_STREQ(label.text, step.shown == 0 ? "sounds/s0.wav" : "sounds/s1.wav");
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(label.position[k], places[step.shown][k]);
    }
    sound.DebugCommand(1);
    const size_t shownLabels = draw.Labels().size();
    sound.Frame();
    EXPECT_EQ(draw.Labels().size(), shownLabels) << "switched off";
    sound.SetListenerSource(nullptr);
    draw.Destroy();
    g_pDbgDraw = previousDraw;
}

TEST_F(SoundSystem, BuffersAreSharedRefusedOrSilenced) {
    const int sources = ksdsound::LiveSourceCount();
    CESound* a = Make("sounds/s0.wav", true);
    CESound* b = Make("sounds/s0.wav", true);  // the same file: a duplicate
    ASSERT_TRUE(a && b);
    EXPECT_EQ(ksdsound::LiveSourceCount(), sources + 2);
    EXPECT_EQ(Make("sounds/stereo.wav", true), nullptr) << "a stereo 3D sound has no 3D control";
    // The same file heard flat and in 3D: each kind lends only to its own.
    CESound* flat = Make("sounds/s0.wav", false);
    CESound* placed = Make("sounds/s3.wav", false);
    CESound* placed3D = Make("sounds/s3.wav", true);
    ASSERT_TRUE(flat && placed && placed3D) << "a 3D sound of a file a flat one plays is made";
    IDirectSound3DBuffer* b3 = nullptr;
    EXPECT_EQ(sound.BufferOf(placed3D)->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), S_OK);
    if (b3) b3->Release();
    EXPECT_NE(sound.BufferOf(flat)->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&b3)), S_OK)
        << "a flat sound of a file a 3D one plays stays flat";
    EXPECT_EQ(Make("sounds/damaged.wav"), nullptr);
    EXPECT_EQ(Make("sounds/missing.wav"), nullptr);
    sound.PlaySound(a);
    sound.PlaySound(b);
    sound.RemoveSound(a);
    EXPECT_TRUE(sound.IsPlaying(b)) << "removing one leaves the other playing";
    // Master volume 0 sets every buffer to -10000; volumes are 2000 log10 v
    // hundredths of a decibel (by hand: log10 0.5 = -0.30103, 0.49 -> -0.30980).
    sound.SetMasterVolume(0);
    LONG v = 0;
    sound.BufferOf(b)->GetVolume(&v);
    EXPECT_EQ(v, -10000);
    struct VolumeCase {
        float v;
        LONG db;
    } cases[] = {{1, 0},          {0.5f, -602}, {0.1f, -2000}, {0.49f, -619},
                 {1e-6f, -10000}, {0, -10000},  {2, 0},        {-1, -10000}};
    for (const VolumeCase& c : cases) EXPECT_EQ(CSound::LinearToHundredthsDb(c.v), c.db) << c.v;
    for (float x : {0.0f, 0.1f, 0.5f, 1.0f}) EXPECT_NEAR(CSound::InverseVolumeCurve(CSound::VolumeCurve(x)), x, 1e-5f);
}

TEST_F(SoundSystem, RecreationAtUnloadLeavesNoSourceOrBufferBehind) {
    const int sources = ksdsound::LiveSourceCount(), buffers = ksdsound::LiveBufferCount();
    CESound* a = Make("sounds/s0.wav", true, true);
    CESound* b = Make("sounds/s0.wav", true);
    CESound* music = Make("sounds/music.ogg", false, true, nullptr, true);
    ASSERT_TRUE(a && b && music);
    sound.PlaySound(a);
    sound.PlayMusic(music);
    ksdsound::RenderLoopback(sound.Device(), std::vector<int16_t>(8820).data(), 4410);
    sound.MusicFrame();
    EXPECT_EQ(sound.StaticCount(), 2);
    EXPECT_EQ(sound.StreamCount(), 1);
    EXPECT_EQ(a->GetRefCount(), 2) << "referenced while the sound system holds it";
    // What the engine does at unload.
    ASSERT_EQ(sound.Destroy(), 0);
    EXPECT_EQ(ksdsound::LiveSourceCount(), sources);
    EXPECT_EQ(ksdsound::LiveBufferCount(), buffers);
    EXPECT_EQ(ksdsound::LiveObjectCount(), 0);
    EXPECT_EQ(a->GetRefCount(), 1) << "released";
    ASSERT_EQ(sound.Create(nullptr), 0);
    ASSERT_EQ(sound.Init(), 0);
    EXPECT_EQ(sound.StaticCount(), 0);
}

}  // namespace

namespace {

TEST_F(SoundSystem, AnEightBitFileIsPlayedFlatAndIn3DAsLoudAsItsSixteenBitTwin) {
    for (bool is3D : {false, true}) {
        // The 16-bit twin first: what the same tone sounds like.
        CESound* twin = Make("sounds/tone16.wav", is3D);
        ASSERT_NE(twin, nullptr);
        sound.PlaySound(twin);
        const Heard reference = Listen(sound.Device(), 0.2);
        sound.StopSound(twin);
        testing::internal::CaptureStderr();
        CESound* eight = Make("sounds/tone8.wav", is3D);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_NE(eight, nullptr) << log;
        EXPECT_NE(log.find("Warning: sounds/tone8.wav - not 16 bit"), std::string::npos) << log;
        EXPECT_EQ(log.find("Error"), std::string::npos) << log;
        sound.PlaySound(eight);
        const Heard heard = Listen(sound.Device(), 0.2);
        sound.StopSound(eight);
        // A half-scale sine has the level 0.5 / sqrt 2 = 0.354 before the mix.
        EXPECT_GT(reference.level, 0.1) << (is3D ? "3D" : "flat");
        EXPECT_NEAR(heard.level / reference.level, 1.0, 0.05) << (is3D ? "3D" : "flat");
        EXPECT_NEAR(heard.hz, 500.0, 10.0) << (is3D ? "3D" : "flat");
    }
}

TEST_F(SoundSystem, LostBuffersAreRestoredWithTheirSamplesAtTheNextFrame) {
    CESound* loop = Make("sounds/tone16.wav", false, true);
    CESound* shot = Make("sounds/blip16.wav");
    ASSERT_TRUE(loop && shot);
    sound.PlaySound(loop);
    EXPECT_GT(Listen(sound.Device(), 0.1).level, 0.1);
    // Another program takes the device: every buffer stops.
    ksdsound::LoseBuffers(sound.Device());
    EXPECT_LT(Settled(sound.Device(), 0.1).level, 1e-3);
    sound.Frame();
    EXPECT_LT(Settled(sound.Device(), 0.1).level, 1e-3) << "nothing asked for a restore yet";
    // A sound played on a lost buffer asks for it; the next frame restores
    // every lost buffer, rewrites its samples and lets the loop go on.
    sound.PlaySound(shot);
    EXPECT_FALSE(sound.IsPlaying(shot));
    sound.Frame();
    const Heard back = Settled(sound.Device(), 0.2);
    EXPECT_GT(back.level, 0.1);
    EXPECT_NEAR(back.hz, 500.0, 10.0) << "the file's own samples, not the silence of a restored buffer";
    EXPECT_FALSE(sound.IsPlaying(shot)) << "a one-shot is not played again";
    sound.PlaySound(shot);
    EXPECT_TRUE(sound.IsPlaying(shot));

    // While the other program holds the device nothing comes back; once it
    // lets go, the engine's activation of the window asks for the restore.
    ksdsound::LoseBuffers(sound.Device(), /*holdDevice=*/true);
    sound.RequestRestore();
    sound.Frame();
    EXPECT_LT(Settled(sound.Device(), 0.1).level, 1e-3);
    EXPECT_EQ(sound.StaticCount(), 2) << "a buffer still lost is kept for a later restore";
    ksdsound::ReleaseDevice(sound.Device());
    CEngine engine;
    engine.Activate();
    sound.Frame();
    EXPECT_GT(Listen(sound.Device(), 0.1).level, 0.1);
}

TEST_F(SoundSystem, AOneShotWithARandomReplayIsPlayedAgainByTheFrame) {
    CESound* blip = Make("sounds/blip16.wav", true);
    ASSERT_NE(blip, nullptr);
    // The interval drawn between equal bounds is exactly 0.09 s.
    blip->SetReplayInterval(0.09f, 0.09f);
    sound.SetListenerSource(blip);
    const float savedFrameTime = g_FrameTime;
    g_FrameTime = 0.02f;
    sound.PlaySound(blip);
    // 0.05 s of sound, then silence: the buffer has ended, the entity still
    // counts as playing.
    EXPECT_GT(Listen(sound.Device(), 0.04).level, 0.1);
    Listen(sound.Device(), 0.02);
    EXPECT_FALSE(sound.IsPlaying(blip));
    ASSERT_EQ(blip->IsPlaying(), 1);
    // Frame by frame: the first frame draws the interval, the fifth frame
    // of 0.02 s after it passes 0.09 s and the sound starts again.
    int replayedAt = -1;
    for (int frame = 1; frame <= 8 && replayedAt < 0; ++frame) {
        sound.Frame();
        if (sound.IsPlaying(blip)) replayedAt = frame;
        Listen(sound.Device(), 0.02);
    }
    g_FrameTime = savedFrameTime;
    EXPECT_EQ(replayedAt, 6);
    sound.SetListenerSource(nullptr);
}

}  // namespace
