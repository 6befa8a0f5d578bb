// The tests' PNG artifacts: what the writer stores is what the reader gives
// back, pixel for pixel, alpha included.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/picture.h"

namespace {

TEST(PictureFile, WrittenPixelsReadBackExactly) {
    // One pixel, sizes that fill no row evenly, a frame, and a row longer
    // than the encoder's window; every channel value including alpha 0 and 255.
    const struct { unsigned w, h; } cases[] = {{1, 1}, {3, 2}, {64, 48}, {257, 5}, {5, 257}};
    std::mt19937 random(44);
    for (const auto& c : cases) {
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        std::vector<uint32_t> argb(size_t(c.w) * c.h);
        for (size_t i = 0; i < argb.size(); ++i) {
            // Smooth runs (what a filter predicts well) then noise (what it does not).
            argb[i] = (i / 7) % 2 ? uint32_t(random()) : uint32_t(0x01010101u * (i & 0xFF)) ^ 0xFF000000u;
        }
        argb[0] = 0x00000000u;
        argb.back() = 0xFFFFFFFFu;
        const std::string path = ks_test::ArtifactPath("picture_file_" + size + ".png");
        ASSERT_TRUE(ks_test::WritePng(path, c.w, c.h, argb)) << size;
        unsigned w = 0, h = 0;
        std::vector<uint32_t> back;
        ASSERT_TRUE(ks_test::ReadPng(path, &w, &h, &back)) << size;
        EXPECT_EQ(w, c.w) << size;
        EXPECT_EQ(h, c.h) << size;
        EXPECT_EQ(back, argb) << size;
        std::remove(path.c_str());
    }
}

TEST(PictureFile, TooFewPixelsOrAMissingFolderWriteNothing) {
    const std::string path = ks_test::ArtifactPath("picture_file_short.png");
    std::remove(path.c_str());
    EXPECT_FALSE(ks_test::WritePng(path, 4, 4, std::vector<uint32_t>(15)));
    FILE* written = std::fopen(path.c_str(), "rb");
    EXPECT_EQ(written, nullptr);
    if (written) std::fclose(written);
    EXPECT_FALSE(ks_test::WritePng(ks_test::ArtifactPath("no-such-folder/picture.png"), 1, 1, {0xFF000000u}));
}

}  // namespace
