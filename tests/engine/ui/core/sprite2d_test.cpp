// The interface's sprites and labels: the screen-to-device mapping, the 2D
// list entries, pictures read (or not) with one result convention, texts
// cut at 99 characters, and a sprite drawn where the layout puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "../ui_fixture.h"
#include "graphics/gxtexture.h"
#include "ui/core/sprite2d.h"
#include "support/picture.h"
#include "support/sample_data.h"

using ks_test::UITest;

TEST(UISpriteMapping, ScreenUnitsMapOntoTheDeviceScaledByTheViewWindow) {
    float x, y, w, h;
    UIScreenToDevice(1.0f, 400, 300, &x, &y);
    UIScreenSizeToDevice(1.0f, 400, 300, &w, &h);
    EXPECT_FLOAT_EQ(x, 0.5f);
    EXPECT_FLOAT_EQ(y, 0.5f);
    EXPECT_FLOAT_EQ(x + w, 1.0f);
    EXPECT_FLOAT_EQ(y + h, 1.0f);
    // Half the view: the screen's corner comes in by a quarter.
    UIScreenToDevice(0.5f, 0, 600, &x, &y);
    EXPECT_FLOAT_EQ(x, 0.25f);
    EXPECT_FLOAT_EQ(y, 0.75f);
    // y is cut to tenths first.
    UIScreenToDevice(1.0f, 0, 300.06f, &x, &y);
    EXPECT_FLOAT_EQ(y, 0.5f);
}

TEST_F(UITest, SpritesAndLabelsEnterTheListOnceAndLabelsKeepNinetyNineCharacters) {
    C2dSprite sprite;
    ASSERT_EQ(sprite.Create(), 0);
    C2dLabel label;
    auto entries = [](I2dElement* e) {
        return std::count(g_2dRender->Elements().begin(), g_2dRender->Elements().end(), e);
    };
    sprite.Show(1);
    sprite.Show(1);
    label.Show(1);
    label.Show(1);
    EXPECT_EQ(entries(&sprite), 1);
    EXPECT_EQ(entries(&label), 1);
    sprite.Show(0);
    sprite.Show(0);
    EXPECT_EQ(entries(&sprite), 0);
    const std::string longText(150, 'x');
    label.SetText(longText.c_str(), 1);
    EXPECT_EQ(std::string(label.GetText()), longText.substr(0, 99));
    EXPECT_EQ(label.GetLayout(), 1);
    label.Destroy();
    EXPECT_EQ(entries(&label), 0);
}

// SetTextureByName and SetTexture answer alike: 0 when the brush has the
// picture, 1 when it has none; a picture read for a linear sprite filters
// linearly between its mip levels.
TEST_F(UITest, PicturesAreReadAtFullSizeWithOneResultConvention) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    C2dSprite sprite;
    ASSERT_EQ(sprite.Create(), 0);
    ASSERT_EQ(sprite.SetTextureByName("pointer.png", 1), 0);
    ASSERT_NE(sprite.GetTexture(), nullptr);
    EXPECT_EQ(sprite.GetTexture()->filterAddressing & 0xFFu, unsigned(gxFILTERLINEARMIPLINEAR));
    EXPECT_EQ(sprite.GetTexture()->raster->width, 64);
    testing::internal::CaptureStderr();
    EXPECT_EQ(sprite.SetTextureByName("no_such_picture.png", 1), 1);
    const std::string log = testing::internal::GetCapturedStderr();
    // The message names the picture and why it failed.
    EXPECT_NE(log.find("ERROR Texture(GxTextureRead(TexName,NULL)): no_such_picture.png: no image of that name in "
                       "the texture folders or the pack"),
              std::string::npos)
        << log;
    EXPECT_EQ(sprite.GetTexture(), nullptr);
    EXPECT_EQ(sprite.SetTextureByName(nullptr, 1), 1);
    GxTexture* t = GxTextureRead("pointer.png", nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sprite.SetTexture(t), 0);  // takes the reference over
    EXPECT_EQ(sprite.GetTexture(), t);
}

// A plain white sprite placed at (400, 300) with the size (400, 300) on the
// y-up screen covers the top-right quarter of the frame.
TEST_F(UITest, ASpriteCoversTheQuarterItsLayoutSays) {
    C2dSprite sprite;
    ASSERT_EQ(sprite.Create(), 0);
    sprite.SetPos(400, 300);
    sprite.SetSize(400, 300);
    sprite.SetRGBA(0xFFFFFFFFu);
    sprite.Show(1);
    const ksd3d::Image shown = Picture("ui_sprite_quarter.png");
    auto white = [&](int x, int y) { return (shown.At(UINT(x), UINT(y)) & 0xFFFFFFu) == 0xFFFFFFu; };
    EXPECT_TRUE(white(600, 150));
    EXPECT_TRUE(white(402, 2));
    EXPECT_TRUE(white(797, 297));
    EXPECT_FALSE(white(600, 450));
    EXPECT_FALSE(white(200, 150));
    EXPECT_FALSE(white(396, 150));
    EXPECT_FALSE(white(600, 304));
    sprite.Destroy();
}

namespace {

// The texture of that name the texture module holds, without a reference of its own.
GxTexture* Loaded(const char* name) {
    const GxTextureFindFn find = GxTextureGetFinder();
    return find ? find(name) : nullptr;
}

// A sprite covering the whole screen in opaque white (an untextured sprite draws white).
void CoverScreen(C2dSprite* sprite) {
    sprite->SetPos(0, 0);
    sprite->SetSize(800, 600);
    sprite->SetRGBA(0xFFFFFFFFu);
    sprite->Show(1);
}

}  // namespace

// A named picture is read at the sprite's first draw, not when it is named,
// and that first frame already shows it; a sprite naming a picture that is
// loaded takes it at once; asking for the texture reads it too.
TEST_F(UITest, APictureIsReadAtItsFirstDrawAndTheFirstFrameShowsIt) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    C2dSprite sprite;
    ASSERT_EQ(sprite.Create(), 0);
    ASSERT_EQ(sprite.SetTextureByName("panel.png", 1), 0);
    EXPECT_TRUE(sprite.IsTexturePending());
    EXPECT_EQ(Loaded("panel.png"), nullptr);  // no file read yet
    CoverScreen(&sprite);
    const ksd3d::Image shown = Picture("ui_sprite_first_draw.png");
    EXPECT_FALSE(sprite.IsTexturePending());
    ASSERT_NE(Loaded("panel.png"), nullptr);
    EXPECT_EQ(sprite.GetTexture(), Loaded("panel.png"));
    EXPECT_EQ(sprite.GetTexture()->filterAddressing & 0xFFu, unsigned(gxFILTERLINEARMIPLINEAR));

    // The frame against the file: the picture (512 x 256) stretched over 800 x 600.
    unsigned w = 0, h = 0;
    std::vector<uint32_t> file;
    ASSERT_TRUE(ks_test::ReadPng(dataRoot + "textures/ui/panel.png", &w, &h, &file));
    ASSERT_EQ(w, 512u);
    ASSERT_EQ(h, 256u);
    auto near = [](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 12) return false;
        return true;
    };
    const struct { unsigned x, y; } points[] = {{400, 300}, {200, 150}, {600, 450}, {4, 4}};
    for (const auto& p : points) {
        const uint32_t expected = file[(p.y * h / 600) * w + p.x * w / 800];
        EXPECT_TRUE(near(shown.At(p.x, p.y), expected))
            << p.x << "," << p.y << ": " << std::hex << shown.At(p.x, p.y) << " vs " << expected;
    }

    C2dSprite same;
    ASSERT_EQ(same.Create(), 0);
    ASSERT_EQ(same.SetTextureByName("panel.png", 1), 0);
    EXPECT_FALSE(same.IsTexturePending());
    EXPECT_EQ(same.GetTexture(), sprite.GetTexture());

    C2dSprite asked;
    ASSERT_EQ(asked.Create(), 0);
    ASSERT_EQ(asked.SetTextureByName("dec_hole.png", 0), 0);
    EXPECT_TRUE(asked.IsTexturePending());
    ASSERT_NE(asked.GetTexture(), nullptr);
    EXPECT_FALSE(asked.IsTexturePending());
    EXPECT_EQ(asked.GetTexture()->raster->width, 64);
}

// A picture whose file is there but damaged is said when the sprite is
// first drawn, once, as damaged (not as missing: a file no image reader
// takes was said to be "no image of that name"); the sprite then draws
// without a texture (white).
TEST_F(UITest, ADamagedPictureIsSaidAtItsFirstDrawAndTheSpriteDrawsPlain) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        // A PNG signature and the start of a header, then nothing.
        {"cut", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0", 18)},
        // No image at all.
        {"text", "not a picture at all\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("ui_damaged_") + c.what + "_" +
                                 testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
        const std::string path = dataRoot + name;
        std::ofstream(path, std::ios::binary) << c.bytes;
        C2dSprite sprite;
        ASSERT_EQ(sprite.Create(), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(sprite.SetTextureByName(name.c_str(), 1), 0);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        CoverScreen(&sprite);
        testing::internal::CaptureStderr();
        const ksd3d::Image first = Picture(std::string("ui_sprite_damaged_") + c.what + ".png");
        log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("ERROR Texture(GxTextureRead(TexName,NULL)): " + name + ": damaged"), std::string::npos)
            << log;
        EXPECT_EQ(sprite.GetTexture(), nullptr);
        EXPECT_EQ(first.At(400, 300) & 0xFFFFFFu, 0xFFFFFFu);
        testing::internal::CaptureStderr();
        EXPECT_EQ(g_pRender->Frame(), 0);
        log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << "said again: " << log;
        sprite.Destroy();
        std::remove(path.c_str());
    }
}
