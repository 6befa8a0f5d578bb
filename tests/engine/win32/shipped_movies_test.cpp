// The movies the game ships (data/video/, made by the movie tool): each one
// plays whole, at its length, with its sound, and a picture from its middle
// shows what it is meant to. The pictures are kept as artifacts
// (bin/test-artifacts/movie_<name>.png) for a person to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/movie_reader.h"
#include "support/picture.h"
#include "support/sample_data.h"

namespace {

// A point of a picture and the colour it must be near.
struct Probe {
    int x, y;
    int r, g, b;
};

struct ShippedMovie {
    const char* name;
    int pictures;   // its length at 25 pictures a second
    double keptAt;  // the time of the picture kept and probed
    std::vector<Probe> probes;
    int minColours;  // how many colours that picture shows at least
};

// Lengths and looks as the movie tool draws them: the logo's amber mark
// above the light name on a dark ground; the studio's grey name on black;
// the intro's title over the yard; the ending's title over the street.
const ShippedMovie kMovies[] = {
    {"logo", 75, 1.32, {{320, 186, 216, 154, 42}, {320, 440, 26, 34, 48}, {20, 20, 12, 16, 24}}, 40},
    {"studio", 75, 1.8, {{10, 10, 0, 0, 0}, {320, 465, 12, 12, 12}, {320, 265, 140, 140, 140}}, 8},
    {"intro", 200, 6.5, {}, 400},
    {"ending", 125, 2.52, {}, 400},
};

bool Near(uint32_t argb, const Probe& p, int tolerance) {
    const int r = int(argb >> 16 & 255), g = int(argb >> 8 & 255), b = int(argb & 255);
    return std::abs(r - p.r) <= tolerance && std::abs(g - p.g) <= tolerance && std::abs(b - p.b) <= tolerance;
}

double Rms(const std::vector<int16_t>& s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to && i < s.size(); ++i) sum += double(s[i]) * s[i];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

// Names the movie in messages.
void PrintTo(const ShippedMovie& m, std::ostream* os) { *os << m.name; }

class ShippedMovies : public testing::TestWithParam<ShippedMovie> {};

}  // namespace

TEST_P(ShippedMovies, PlaysWholeWithSoundAndShowsItsPicture) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const ShippedMovie& m = GetParam();
    const std::string path = std::string("data/video/") + m.name + ".mpg";
    PlatformMovieReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(path, &error)) << path << ": " << error;
    EXPECT_EQ(reader.Width(), 640);
    EXPECT_EQ(reader.Height(), 480);
    EXPECT_DOUBLE_EQ(reader.FrameRate(), 25.0);
    EXPECT_TRUE(reader.HasSound());
    PlatformMoviePicture picture, kept;
    int count = 0;
    double last = -1;
    while (reader.NextPicture(&picture, &error)) {
        EXPECT_GT(picture.time, last) << "picture " << count;
        last = picture.time;
        if (std::fabs(picture.time - m.keptAt) < 0.02) kept = picture;
        ++count;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(count, m.pictures);
    EXPECT_NEAR(last, (m.pictures - 1) / 25.0, 0.001);
    ASSERT_EQ(kept.argb.size(), size_t(640) * 480) << "no picture at " << m.keptAt << " s";
    EXPECT_TRUE(ks_test::WritePng(ks_test::ArtifactPath(std::string("movie_") + m.name + ".png"), 640, 480, kept.argb));
    for (const Probe& p : m.probes) {
        const uint32_t got = kept.argb[size_t(p.y) * 640 + size_t(p.x)];
        EXPECT_TRUE(Near(got, p, 24)) << m.name << " at " << p.x << "," << p.y << ": " << std::hex << got;
    }
    EXPECT_GE(ks_test::CountColours(kept.argb), size_t(m.minColours)) << m.name;
    // The sound lasts as long as the pictures (within one encoder frame and
    // the last picture's time) and is heard in the middle.
    std::vector<int16_t> sound;
    reader.TakeSound(&sound);
    const double seconds = double(sound.size()) / 2 / kPlatformMovieSoundRate;
    EXPECT_NEAR(seconds, m.pictures / 25.0, 0.1) << m.name;
    const size_t middle = sound.size() / 2;
    EXPECT_GT(Rms(sound, middle - 8820, middle + 8820), 300.0) << m.name << ": silent in the middle";
}

INSTANTIATE_TEST_SUITE_P(Movies, ShippedMovies, testing::ValuesIn(kMovies),
                         [](const testing::TestParamInfo<ShippedMovie>& i) { return std::string(i.param.name); });
