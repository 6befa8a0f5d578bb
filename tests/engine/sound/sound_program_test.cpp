// The game heard: the built program run headless as scripts/run.sh runs it
// (the main menu, "new game", the first mission's card), recording the whole
// run (KS_SOUND_OUT) by the frame clock: each frame of 0.02 s of game time
// mixes 0.02 s of sound. The player runs
// into the yard and fires. The recording is searched for the sample sounds
// themselves: the menu music, the footsteps and the shots are found where
// they play, a sound nothing plays (a death cry) is not. The recording and
// its spectrogram (made with sox) are kept as artifacts; the game writes it
// into its own folder and the test reads it there (ks_test::KeepArtifact).
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "../win32/program_copy.h"
#include "core/cmd/defaultbinds.h"
#include "platform/dsound/dsound_fixture.h"
#include "sound/wavfile.h"
#include "support/picture.h"
#include "support/sample_data.h"

using namespace ks_program;

namespace {

// The whole sample data set beside the game (no screenshots of earlier
// runs), with a player's configuration: the game starts at its main menu.
void PlayersDataCopy(const ProgramCopy& game) {
    const fs::path sample = BuiltProgram().parent_path() / "data";
    ASSERT_TRUE(fs::exists(sample / "sounds" / "music" / "music_menu.ogg")) << sample;
    ASSERT_NO_FATAL_FAILURE(FreshSampleDataCopy(game, "r_mode 0\n"));
}

// A sample WAV as the sound tool wrote it before packing, as floats.
std::vector<float> SampleWav(const std::string& name) {
    const fs::path path = BuiltProgram().parent_path().parent_path() / "pack_models" / "sounds" / name;
    const std::string bytes = ReadFile(path);
    TWavFile wav;
    std::string why;
    std::vector<float> out;
    if (!ParseWavFile(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &wav, &why)) {
        ADD_FAILURE() << path << ": " << why;
        return out;
    }
    EXPECT_EQ(wav.channels, 1) << path;
    for (size_t i = 0; i + 1 < wav.data.size(); i += 2)
        out.push_back(int16_t(wav.data[i] | wav.data[i + 1] << 8) / 32768.0f);
    return out;
}

// The first `seconds` of a sample music file, left and right summed.
std::vector<float> MusicStart(const std::string& name, double seconds) {
    const fs::path path = BuiltProgram().parent_path() / "data" / "sounds" / "music" / name;
    OggVorbis_File vf;
    std::vector<float> out;
    if (ov_fopen(path.c_str(), &vf) != 0) {
        ADD_FAILURE() << "cannot open " << path;
        return out;
    }
    const size_t want = size_t(seconds * 44100);
    char pcm[4096];
    int section = 0;
    while (out.size() < want) {
        const long n = ov_read(&vf, pcm, sizeof pcm, 0, 2, 1, &section);
        if (n <= 0) break;
        for (long i = 0; i + 3 < n; i += 4) {
            const int16_t l = int16_t(uint16_t(uint8_t(pcm[i]) | uint8_t(pcm[i + 1]) << 8)),
                          r = int16_t(uint16_t(uint8_t(pcm[i + 2]) | uint8_t(pcm[i + 3]) << 8));
            out.push_back((l + r) / 32768.0f);
        }
    }
    ov_clear(&vf);
    out.resize(std::min(out.size(), want));
    return out;
}

// In-place radix-2 transform of a power-of-two length, real and imaginary
// parts apart; inverse without the 1/n. (Plain arrays: under the sanitizers
// the tests' code is not optimised, and the transforms of a recording were
// then half of the test's time.)
void Fft(std::vector<double>& real, std::vector<double>& imag, bool inverse) {
    const size_t n = real.size();
    double* re = real.data();
    double* im = imag.data();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            const double r = re[i], m = im[i];
            re[i] = re[j];
            im[i] = im[j];
            re[j] = r;
            im[j] = m;
        }
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2 * M_PI / double(len) * (inverse ? 1 : -1);
        const double wr = std::cos(angle), wi = std::sin(angle);
        const size_t half = len / 2;
        for (size_t i = 0; i < n; i += len) {
            double kr = 1, ki = 0;
            for (size_t k = i; k < i + half; ++k) {
                const double vr = re[k + half] * kr - im[k + half] * ki, vi = re[k + half] * ki + im[k + half] * kr;
                re[k + half] = re[k] - vr;
                im[k + half] = im[k] - vi;
                re[k] += vr;
                im[k] += vi;
                const double next = kr * wr - ki * wi;
                ki = kr * wi + ki * wr;
                kr = next;
            }
        }
    }
}

// A recording to find sounds in: its transform and the running sum of its
// energy, made once for all the sounds looked for.
class Recording {
public:
    explicit Recording(const std::vector<float>& mix) : m_Size(mix.size()), m_Prefix(mix.size() + 1, 0.0) {
        // Only the starts at which a whole sound fits are asked for: a
        // circular correlation over a length of at least the mix's wraps
        // round for none of them.
        size_t size = 1;
        while (size < m_Size) size <<= 1;
        m_Real.assign(size, 0.0);
        m_Imag.assign(size, 0.0);
        for (size_t i = 0; i < m_Size; ++i) {
            m_Real[i] = mix[i];
            m_Prefix[i + 1] = m_Prefix[i] + double(mix[i]) * mix[i];
        }
        Fft(m_Real, m_Imag, false);
    }

    // How well the sound matches the recording at each start frame: the
    // normalised cross-correlation (1 = the sound alone, scaled; near 0 =
    // not there), computed through the transform.
    std::vector<float> Match(const std::vector<float>& sound) const {
        const size_t m = m_Size, n = sound.size();
        std::vector<float> out;
        if (n == 0 || m < n) return out;
        const size_t size = m_Real.size();
        std::vector<double> re(size, 0.0), im(size, 0.0);
        for (size_t i = 0; i < n; ++i) re[i] = sound[i];
        Fft(re, im, false);
        // The mix's transform times the sound's conjugate.
        const double *mixRe = m_Real.data(), *mixIm = m_Imag.data();
        double *soundRe = re.data(), *soundIm = im.data();
        for (size_t i = 0; i < size; ++i) {
            const double r = mixRe[i] * soundRe[i] + mixIm[i] * soundIm[i];
            soundIm[i] = mixIm[i] * soundRe[i] - mixRe[i] * soundIm[i];
            soundRe[i] = r;
        }
        Fft(re, im, true);
        double soundEnergy = 0;
        for (float s : sound) soundEnergy += double(s) * s;
        out.resize(m - n + 1);
        for (size_t t = 0; t + n <= m; ++t) {
            const double window = m_Prefix[t + n] - m_Prefix[t];
            const double denominator = std::sqrt(window * soundEnergy);
            out[t] = denominator > 1e-9 ? float(re[t] / double(size) / denominator) : 0.0f;
        }
        return out;
    }

private:
    size_t m_Size;
    std::vector<double> m_Prefix, m_Real, m_Imag;
};

// Start frames where the match passes the threshold, one per sound length.
std::vector<size_t> Found(const std::vector<float>& match, float threshold, size_t apart) {
    std::vector<size_t> at;
    for (size_t t = 0; t < match.size(); ++t) {
        if (match[t] < threshold) continue;
        size_t best = t;
        const size_t end = std::min(match.size(), t + apart);
        for (size_t u = t; u < end; ++u)
            if (match[u] > match[best]) best = u;
        at.push_back(best);
        t = best + apart;
    }
    return at;
}

float Best(const std::vector<float>& match) {
    return match.empty() ? 0.0f : *std::max_element(match.begin(), match.end());
}

// Bursts of high-pitched sound: the starts of 10 ms windows whose energy
// above several kHz (a second difference weighs 15 kHz 150 times as much as
// 1 kHz) passes `ratio` times the median of the windows from `from` on;
// windows closer than 0.2 s count once.
std::vector<size_t> Bursts(const std::vector<float>& mix, size_t from, double ratio) {
    const size_t window = 441;
    std::vector<double> energy;
    for (size_t w = std::max<size_t>(from, 2); w + window <= mix.size(); w += window) {
        double e = 0;
        for (size_t i = w; i < w + window; ++i) {
            const double d = double(mix[i]) - 2.0 * mix[i - 1] + mix[i - 2];
            e += d * d;
        }
        energy.push_back(e);
    }
    std::vector<size_t> at;
    if (energy.empty()) return at;
    std::vector<double> sorted = energy;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (size_t k = 0; k < energy.size(); ++k) {
        const size_t start = std::max<size_t>(from, 2) + k * window;
        if (energy[k] > ratio * median && (at.empty() || start > at.back() + 8820)) {
            at.push_back(start);
            std::printf("burst at %.3f s: %.0f times the median\n", double(start) / 44100.0, energy[k] / median);
        }
    }
    return at;
}

// The plays of a kind of sound with `variants` sample files
// ("<name><1..variants>.wav"): each start frame where one of them matches
// at least `threshold`, plays closer than the sounds' length counted once.
std::vector<size_t> Plays(const Recording& mix, const std::string& name, int variants, float threshold,
                          size_t longest = 0) {
    std::vector<size_t> at;
    size_t length = 0;
    for (int i = 1; i <= variants; ++i) {
        std::vector<float> sound = SampleWav(name + std::to_string(i) + ".wav");
        if (longest && sound.size() > longest) sound.resize(longest);
        const std::vector<float> match = mix.Match(sound);
        const std::vector<size_t> found = Found(match, threshold, sound.size());
        at.insert(at.end(), found.begin(), found.end());
        length = std::max(length, sound.size());
        std::printf("%s%d: best match %.3f, at", name.c_str(), i, double(Best(match)));
        for (size_t t : found) std::printf(" %.3f s (%.2f)", double(t) / 44100.0, double(match[t]));
        std::printf("\n");
    }
    std::sort(at.begin(), at.end());
    std::vector<size_t> plays;
    for (size_t t : at)
        if (plays.empty() || t > plays.back() + length) plays.push_back(t);
    return plays;
}

}  // namespace

// As scripts/run.sh: new game for frame 10, the first mission for frame 20
// (the level loads); f7 (bound to ai_enable) switches the guards' minds off
// for frame 50, so only the player's own sounds play. The player runs north through the gate for frames
// 70-190 (w with shift), then fires its pistol for frames 240, 270 and
// 300 (left clicks in the middle of the screen; the click for frame 200
// only brings the pointer there).
TEST(SoundProgram, TheRecordedRunHoldsTheMenuMusicFootstepsAndShots) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(PlayersDataCopy(game));
    // A player's start: f7 is bound beside the default binds.
    std::ofstream(game.Dir() / "data" / "default.cfg", std::ios::app) << DefaultBindText() << "\nbind f7 ai_enable\n";
    // The first mission plays the yard's ambient stream at its full volume:
    // the music setting keeps it as loud as the level's own half-volume
    // stream at the default setting, so the footsteps stand out as before.
    std::ofstream(game.Dir() / "data" / "default.cfg", std::ios::app) << "cg_musicvol 0.42\n";
    const std::string recording = fs::absolute(game.Dir() / "run.wav").string();
    pid_t run =
        game.Start({"KS_HEADLESS_FRAMES=330",
                    "KS_HEADLESS_CLICKS=10=224:216,20=220:154,200=400:300,240=400:300,270=400:300,300=400:300",
                    "KS_HEADLESS_KEYS=50=f7,70-190=w,70-190=16", "KS_HEADLESS_STEP=0.02", "KS_SOUND_OUT=" + recording},
                   "run.err", {"-frametime", "0.02"});
    EXPECT_EQ(ProgramCopy::Wait(run, kLevelRunSeconds), 0);
    ks_test::KeepArtifact(recording, "sound_program_run.wav");
    const std::string err = game.Err("run.err");
    EXPECT_NE(err.find("loading maps/sample.map ...."), std::string::npos) << err;
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
    EXPECT_EQ(err.find("WARNING"), std::string::npos) << err;
    EXPECT_EQ(err.find("sound:"), std::string::npos) << "the device opened: " << err;

    dstest::Mix mix;
    std::string why;
    ASSERT_TRUE(dstest::ReadWave(recording, &mix, &why)) << why;
    ASSERT_GT(mix.Frames(), 44100u * 4) << "the whole run is recorded";
    std::vector<float> mono(mix.Frames());
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = mix.left[i] + mix.right[i];
    const std::string spectrogram = ks_test::ArtifactPath("sound_program_run.png");
    const std::string sox =
        "sox '" + recording + "' -n spectrogram -x 1600 -y 257 -o '" + spectrogram + "' 2>/dev/null";
    EXPECT_EQ(std::system(sox.c_str()), 0) << sox;

    // A sound present in the mix, however quiet beside the rest, matches far
    // above what unrelated sound does (about 1 / sqrt(length): < 0.05 here;
    // the wind, music, footsteps and impacts of the level match a shot at
    // most about 0.3). The variants of one kind of sound resemble each other
    // and match each other's plays up to about 0.5; a footstep's own play
    // matches above 0.7. The menu's own shot sound matches the pistol's
    // about 0.35.
    const float kPlayed = 0.6f, kAbsent = 0.15f;
    // The menu theme from its start, before the level: the menu plays from
    // the first frames to the new game's click for frame 10 (0.2 s).
    const std::vector<float> theme = MusicStart("music_menu.ogg", 0.15);
    const Recording recorded(mono);
    const std::vector<float> themeMatch = recorded.Match(theme);
    const std::vector<size_t> themeAt = Found(themeMatch, kPlayed, theme.size());
    // (Its bars come again later in the theme: the first match is its start.)
    ASSERT_FALSE(themeAt.empty()) << "the menu music's start; best match " << Best(themeMatch);
    // Footsteps: one of four sounds every 0.365 s of game time while the
    // player runs (2.4 s: six or seven), none before the level.
    const std::vector<size_t> steps = Plays(recorded, "player/footstep", 4, kPlayed);
    EXPECT_GE(steps.size(), 5u) << "footsteps of a 2.4 s run";
    EXPECT_LE(steps.size(), 8u) << "footsteps of a 2.4 s run";
    if (!steps.empty()) {
        // The run starts at frame 70, at least 60 frames of 0.02 s after the menu's theme.
        EXPECT_GT(steps.front(), themeAt.front() + 52920) << "after the menu";
        EXPECT_LT(themeAt.front(), 8820u) << "the theme starts with the menu";
    }
    // The pistol's three shots, after the run (the menu's shot long before):
    // the bursts of high sound after the last footstep (the footsteps' grit
    // makes such bursts too; the wind, music and impacts do not), each a
    // pistol shot. The camera kicks at each shot and the shot's sound swings
    // across the listener as it plays, so not every shot matches its sample
    // well; the best one does.
    ASSERT_FALSE(steps.empty());
    const std::vector<size_t> bursts = Bursts(mono, steps.back() + 8820, 50.0);
    EXPECT_EQ(bursts.size(), 3u) << "three shots fired";
    const std::vector<size_t> shots = Plays(recorded, "weapons/pistol_shot", 3, kPlayed);
    ASSERT_FALSE(shots.empty()) << "a pistol shot";
    const size_t shot = shots.back();
    EXPECT_TRUE(
        std::any_of(bursts.begin(), bursts.end(), [shot](size_t b) { return b + 441 >= shot && b <= shot + 441; }))
        << "the pistol shot found at " << double(shot) / 44100.0 << " s is one of the bursts";
    // Nobody dies: no death cry.
    EXPECT_LT(Best(recorded.Match(SampleWav("voices/death1.wav"))), kAbsent);
}

// The sound system's debug view in a developer start of the sample level,
// with one more sound in the map: a 3D loop of the wind hung 1.5 above the
// road 4 ahead of the player, its cone (60 degrees inside, 120 outside)
// facing north, away from the camera. dev_drawsounds (f5, frame 30) shows
// the first free-standing sound (a menu sound, flat: nothing drawn);
// dev_prevsound (f6, frame 33) goes round to the last one, the added loop:
// its 0.2 box, its axes, the cone's direction with its inside and outside
// circles one unit along it, and its file's name. f12 (frame 40) writes the
// frame; the run ends with the next. f7 (ai_enable, frame 5) switches the
// guards' minds off, so nobody walks or shoots into the picture.
TEST(SoundProgram, TheDebugViewDrawsTheSelectedSoundWithItsConeAndName) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
    std::ofstream(game.Dir() / "data" / "default.cfg")
        << "com_developer 1\nr_debugdraw 1\nbind f5 dev_drawsounds\nbind f6 dev_prevsound\nbind f7 ai_enable\n";
    std::ofstream(game.Dir() / "data" / "maps" / "sample.map", std::ios::app)
        << "\nentity sound\n{\n    name     placed_wind\n    path     sounds/ambient/wind.wav\n    3D       1\n"
           "    looped   1\n    play_imm 1\n    volume   0.5\n    min_dist 1\n    max_dist 30\n"
           "    origin   { 24 1.5 -1 }\n    cone_inside_angle 60\n    cone_outside_angle 120\n"
           "    cone_outside_vol 0.5\n}\n";
    pid_t run = game.Start({"KS_HEADLESS_FRAMES=41", "KS_HEADLESS_KEYS=5=f7,30=f5,33=f6,40=f12", kFullFrame}, "run.err",
                           {"-map", "maps/sample.map", "-frametime", "0.02"});
    EXPECT_EQ(ProgramCopy::Wait(run, kLevelRunSeconds), 0);
    const std::string err = game.Err("run.err");
    EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
    EXPECT_EQ(err.find("Error"), std::string::npos) << err;
    EXPECT_NE(err.find("screenshot ks0000.bmp written"), std::string::npos) << err;
    unsigned width = 0, height = 0;
    std::vector<uint32_t> argb;
    ASSERT_TRUE(ks_test::ReadBmp24((game.Dir() / "data" / "ks0000.bmp").string(), &width, &height, &argb));
    if (DrewSmallFramesInstead(width, height)) return;
    EXPECT_TRUE(ks_test::MatchesReference("engine/reference", "sound_debug_view.png", width, height, argb, 8, 0.01));
}

// A mission's music on a level that had none before: the street's
// "music.ambient" and "music.combat" streams. The tens digit of cg_tracksel
// chooses: 1 plays the ambient stream and keeps the combat one silent, 2 the
// combat one (which only the mission starts: the level does not play it by
// itself). Mission 4 starts on the street with nobody hurt.
TEST(SoundProgram, AMissionPlaysTheTrackItsSettingChooses) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const struct {
        const char* tracksel;
        bool ambient, combat;
    } cases[] = {{"11", true, false}, {"21", false, true}};
    // The tracks open alike (a low chord in one key): their first 1.5 s tell them apart.
    const std::vector<float> ambient = MusicStart("music_ambient.ogg", 1.5);
    const std::vector<float> combat = MusicStart("music_combat.ogg", 1.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tracksel);
        ProgramCopy game;
        ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
        ASSERT_NO_FATAL_FAILURE(SampleLevelCopy(game));
        std::ofstream(game.Dir() / "data" / "default.cfg")
            << "com_developer 1\ncg_musicvol 1\ncg_tracksel " << c.tracksel << "\n";
        const std::string recording = fs::absolute(game.Dir() / "run.wav").string();
        pid_t run = game.Start({"KS_HEADLESS_FRAMES=120", "KS_HEADLESS_STEP=0.02", "KS_SOUND_OUT=" + recording},
                               "run.err", {"-mission", "4", "-frametime", "0.02"});
        EXPECT_EQ(ProgramCopy::Wait(run, kLevelRunSeconds), 0);
        ks_test::KeepArtifact(recording, std::string("mission_music_") + c.tracksel + ".wav");
        const std::string err = game.Err("run.err");
        EXPECT_NE(err.find("Mission 4: "), std::string::npos) << err;
        EXPECT_EQ(err.find("sound:"), std::string::npos) << "the device opened: " << err;
        dstest::Mix mix;
        std::string why;
        ASSERT_TRUE(dstest::ReadWave(recording, &mix, &why)) << why;
        std::vector<float> mono(mix.Frames());
        for (size_t i = 0; i < mono.size(); ++i) mono[i] = mix.left[i] + mix.right[i];
        const Recording recorded(mono);
        const std::vector<float> ambientMatch = recorded.Match(ambient), combatMatch = recorded.Match(combat);
        EXPECT_EQ(!Found(ambientMatch, 0.6f, ambient.size()).empty(), c.ambient) << Best(ambientMatch);
        EXPECT_EQ(!Found(combatMatch, 0.6f, combat.size()).empty(), c.combat) << Best(combatMatch);
    }
}
