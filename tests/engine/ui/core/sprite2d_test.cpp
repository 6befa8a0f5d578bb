// The interface's sprites and labels: the screen-to-device mapping, the 2D
// list entries, pictures read (or not) with one result convention, texts
// cut at 99 characters, and a sprite drawn where the layout puts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../ui_fixture.h"
#include "graphics/gxtexture.h"
#include "ui/core/sprite2d.h"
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
    EXPECT_NE(log.find("ERROR Texture(GxTextureRead(TexName,NULL))"), std::string::npos) << log;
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
