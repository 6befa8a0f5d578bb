// The start-up movies heard and seen: the built game run headless with its movies
// asked for (KS_HEADLESS_MOVIES=1), recording the whole run by the frame
// clock (KS_SOUND_OUT: each 0.02 s pass of a play mixes 0.02 s of sound).
// The recording is held against the sound the movie files hold, read back
// from them: each quarter second of each movie is heard at its own place
// (the logo after the one pass of the program's start, the studio's card
// 3 s later, the intro 6 s later: the lengths of the movies before it), at the level
// it was made (within a decibel), and the intro's sound ends with the
// picture Escape broke it at. The recording and its spectrogram (made with
// sox) are kept as artifacts (movie_program_sound.wav and .png).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dsound/dsound_fixture.h"
#include "platform/movie_reader.h"
#include "program_copy.h"
#include "support/picture.h"
#include "support/sample_data.h"

using namespace ks_program;

namespace {

const size_t kRate = 44100;
// The pieces of a movie's sound compared, and the step between them (frames).
const size_t kPiece = kRate / 4;

// A movie's whole sound as its file holds it, left and right apart.
dstest::Mix MovieSound(const fs::path& path) {
    dstest::Mix out;
    PlatformMovieReader reader;
    std::string error;
    if (!reader.Open(path.string(), &error)) {
        ADD_FAILURE() << path << ": " << error;
        return out;
    }
    PlatformMoviePicture picture;
    while (reader.NextPicture(&picture, &error)) {}
    EXPECT_EQ(error, "") << path;
    std::vector<int16_t> sound;
    reader.TakeSound(&sound);
    for (size_t i = 0; i + 1 < sound.size(); i += 2) {
        out.left.push_back(sound[i] / 32768.0f);
        out.right.push_back(sound[i + 1] / 32768.0f);
    }
    return out;
}

double Energy(const std::vector<float>& s, size_t from, size_t n) {
    double e = 0;
    for (size_t i = from; i < from + n && i < s.size(); ++i) e += double(s[i]) * s[i];
    return e;
}

// The normalised correlation of n frames of a at aFrom and b at bFrom (1: the same up to a gain).
double Alike(const std::vector<float>& a, size_t aFrom, const std::vector<float>& b, size_t bFrom, size_t n) {
    if (aFrom + n > a.size() || bFrom + n > b.size()) return 0.0;
    double dot = 0;
    for (size_t i = 0; i < n; ++i) dot += double(a[aFrom + i]) * b[bFrom + i];
    const double norm = std::sqrt(Energy(a, aFrom, n) * Energy(b, bFrom, n));
    return norm > 1e-12 ? dot / norm : 0.0;
}

// True when the colour is within 24 of r, g, b in each channel.
bool NearRgb(uint32_t argb, int r, int g, int b) {
    return std::abs(int(argb >> 16 & 255) - r) <= 24 && std::abs(int(argb >> 8 & 255) - g) <= 24 &&
           std::abs(int(argb & 255) - b) <= 24;
}

// The number in "... after <n> pictures shown" of the line that starts with `head`, or -1.
long PicturesShown(const std::string& err, const std::string& head) {
    const size_t at = err.find(head);
    if (at == std::string::npos) return -1;
    return std::strtol(err.c_str() + at + head.size(), nullptr, 10);
}

}  // namespace

// Escape goes down for pass 600 (12 s): 6 s into the intro, about its
// 150th picture. The game starts from another folder, as scripts/run.sh
// starts it from the clone's top: the movies are the ones beside it. The
// pictures it shows are kept (KS_MOVIE_PICTURES) and looked at: the logo's
// amber mark on its dark ground, the studio's light name on black, the
// intro's flight over the depot (movie_program_<movie>_<second>.png).
TEST(MovieProgram, TheIntroMoviesAreHeardAsMadeInStepWithThePicturesUntilTheBreak) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    ProgramCopy game;
    ASSERT_TRUE(game.Exists()) << "kestrane is not built beside the tests: " << BuiltProgram();
    ASSERT_NO_FATAL_FAILURE(FreshSampleDataCopy(game, "r_mode 0\n"));
    const fs::path video = game.Dir() / "data" / "video";
    ASSERT_TRUE(fs::exists(video / "intro.mpg")) << "the movies are not built (ks_movies)";
    game.RunFrom(game.Dir() / "elsewhere");
    const fs::path pictures = game.Dir() / "pictures";
    fs::create_directories(pictures);
    const std::string recording = fs::absolute(game.Dir() / "run.wav").string();
    pid_t run = game.Start(
        {"KS_HEADLESS_MOVIES=1", "KS_HEADLESS_FRAMES=700", "KS_HEADLESS_KEYS=600=27", "KS_HEADLESS_STEP=0.02",
         "KS_SOUND_OUT=" + recording, "KS_MOVIE_PICTURES=" + pictures.string(), kViewFrame},
        "run.err", {"-frametime", "0.02"});
    EXPECT_EQ(ProgramCopy::Wait(run, kLevelRunSeconds), 0);
    ks_test::KeepArtifact(recording, "movie_program_sound.wav");
    const std::string err = game.Err("run.err");
    const std::string movie = "movie: " + video.string() + "/";
    EXPECT_NE(err.find(movie + "logo.mpg: played to its end (75 of 75 pictures shown)\n"), std::string::npos) << err;
    EXPECT_NE(err.find(movie + "studio.mpg: played to its end (75 of 75 pictures shown)\n"), std::string::npos) << err;
    const long broken = PicturesShown(err, movie + "intro.mpg: broken by key 27 after ");
    ASSERT_GE(broken, 145) << err;
    ASSERT_LE(broken, 155) << err;
    EXPECT_EQ(err.find("sound:"), std::string::npos) << "the device opened: " << err;

    // What the window showed, a second into each movie and through the
    // intro's flight up to its break (6 s).
    const struct {
        const char* movie;
        int second;
        size_t colours;  // at least (the cards' few colours; the flight's many)
    } shown[] = {{"logo", 1, 40}, {"studio", 1, 8}, {"intro", 1, 400}, {"intro", 3, 400}, {"intro", 5, 400}};
    for (const auto& s : shown) {
        SCOPED_TRACE(std::string(s.movie) + " at " + std::to_string(s.second) + " s");
        TMoviePicture p;
        const std::string artifact = "movie_program_" + std::string(s.movie) + "_" + std::to_string(s.second) + ".png";
        if (!KeptMoviePicture(pictures, s.movie, s.second, artifact, &p)) continue;
        if (DrewSmallFramesInstead(p.width, p.height)) continue;
        ASSERT_EQ(p.width, 320u);
        ASSERT_EQ(p.height, 240u);
        EXPECT_GE(p.Colours(), s.colours);
        if (std::string(s.movie) == "logo") {
            // The mark above the name, amber; the ground below the name, dark blue.
            EXPECT_TRUE(NearRgb(p.At(160, 93), 216, 154, 42)) << std::hex << p.At(160, 93);
            EXPECT_TRUE(NearRgb(p.At(160, 220), 26, 34, 48)) << std::hex << p.At(160, 220);
        }
        if (std::string(s.movie) == "studio") {
            EXPECT_TRUE(NearRgb(p.At(5, 5), 0, 0, 0)) << std::hex << p.At(5, 5);
        }
    }
    EXPECT_FALSE(fs::exists(pictures / "intro_7.bmp")) << "the intro went on after its break";

    dstest::Mix mix;
    std::string why;
    ASSERT_TRUE(dstest::ReadWave(recording, &mix, &why)) << why;
    const std::string spectrogram = ks_test::ArtifactPath("movie_program_sound.png");
    const std::string sox =
        "sox '" + recording + "' -n spectrogram -x 1400 -y 257 -o '" + spectrogram + "' 2>/dev/null";
    EXPECT_EQ(std::system(sox.c_str()), 0) << sox;

    const struct {
        const char* name;
        size_t start;   // frames into the recording, from the logo's start
        double played;  // seconds heard
    } movies[] = {
        {"logo", 0, 3.0},
        {"studio", 3 * kRate, 3.0},
        {"intro", 6 * kRate, broken / 25.0},
    };
    // The logo opens with a noise burst: where its first quarter second
    // matches best is where the movies' sound starts. The recording begins
    // when the game opens its sound, one pass (0.02 s) before the logo's
    // first picture; the sound starts with that picture (within 2 ms).
    const dstest::Mix logo = MovieSound(video / "logo.mpg");
    ASSERT_GE(logo.Frames(), kRate * 29 / 10);
    size_t zero = 0;
    double best = 0;
    for (size_t lag = 0; lag < kRate / 10; ++lag) {
        const double alike = Alike(mix.left, lag, logo.left, 0, kPiece);
        if (alike > best) best = alike, zero = lag;
    }
    EXPECT_GT(best, 0.99);
    EXPECT_NEAR(double(zero), double(kRate / 50), double(kRate / 500)) << "the sound starts with the logo's picture";

    for (const auto& m : movies) {
        SCOPED_TRACE(m.name);
        const dstest::Mix made = MovieSound(video / (std::string(m.name) + ".mpg"));
        const size_t start = zero + m.start;
        // Each quarter second up to the last picture's time (less two
        // passes: the break ends the sound within one) is there as made:
        // no piece repeats or goes missing, none quieter or louder.
        int compared = 0;
        for (size_t at = 0; double(at + kPiece) / kRate <= m.played - 0.04; at += kPiece) {
            for (int side = 0; side < 2; ++side) {
                const std::vector<float>& want = side ? made.right : made.left;
                const std::vector<float>& got = side ? mix.right : mix.left;
                const double energy = Energy(want, at, kPiece);
                if (energy < 1e-6 * double(kPiece)) continue;  // below -60 dB: a silent moment
                SCOPED_TRACE(std::to_string(double(at) / kRate) + " s, " + (side ? "right" : "left"));
                EXPECT_GT(Alike(got, start + at, want, at, kPiece), 0.98);
                const double db = 10 * std::log10(Energy(got, start + at, kPiece) / energy);
                EXPECT_NEAR(db, 0.0, 1.0) << "level against the movie's own";
                ++compared;
            }
        }
        EXPECT_GT(compared, int(m.played * 4)) << "most of the movie is heard";
    }
    // Broken by Escape, the intro's sound stops with its last picture shown:
    // over the second after it (the main menu's music) no quarter second
    // is the intro's own, though the intro goes on there.
    const dstest::Mix intro = MovieSound(video / "intro.mpg");
    const size_t after = size_t(std::lround(movies[2].played * kRate)) + kRate / 25;
    int loud = 0;
    for (size_t at = after; at < after + kRate; at += kPiece) {
        if (Energy(intro.left, at, kPiece) < 1e-6 * double(kPiece)) continue;
        ++loud;
        SCOPED_TRACE(std::to_string(double(at) / kRate) + " s of the intro");
        EXPECT_LT(std::fabs(Alike(mix.left, zero + movies[2].start + at, intro.left, at, kPiece)), 0.3);
    }
    EXPECT_GT(loud, 0) << "the intro goes on after its break";
}
