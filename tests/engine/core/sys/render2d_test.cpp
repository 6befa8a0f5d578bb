// The 2D element list (priority order, removal, clearing) and the text
// list's fonts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graphics/gxengine.h"
#include "look_elements.h"
#include "look_fixture.h"
#include "support/sample_data.h"

using ks_test::LookTest;
using ks_test::TestElement;

TEST_F(LookTest, TwoDElementsAreDrawnByPriorityAndAmongEqualsTheOlderOnTop) {
    struct Case {
        std::vector<int32_t> priorities;  // element i has id i
        std::vector<int> drawn;
    } cases[] = {
        {{5, 1, 5, 3}, {1, 3, 2, 0}},
        {{2, 2, 2}, {2, 1, 0}},
        {{}, {}},
        {{0, -7, 2147483647, -2147483647 - 1}, {3, 1, 0, 2}},
        {{1, 2, 3}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        C2dRender list;
        std::vector<int> drawn;
        std::vector<std::unique_ptr<TestElement>> elements;
        for (size_t i = 0; i < c.priorities.size(); ++i) {
            elements.emplace_back(new TestElement(int(i), c.priorities[i], &drawn));
            EXPECT_EQ(list.Add(elements.back().get()), 1);
        }
        EXPECT_EQ(list.Render(), 1);
        EXPECT_EQ(drawn, c.drawn);
    }
}

TEST_F(LookTest, DrawingTheListSetsFlatStatesAndRemovingTakesOutEveryEntryOfAnElement) {
    C2dRender list;
    std::vector<int> drawn;
    TestElement a(0, 1, &drawn), b(1, 1, &drawn), stranger(2, 0, &drawn);
    list.Add(&a);
    list.Add(&b);
    list.Add(&a);  // listed twice
    EXPECT_EQ(list.Remove(&stranger), 1);
    EXPECT_EQ(list.Elements().size(), 3u);
    GxDeviceRecord& device = GxEngineInstance->device;
    device.renderStateSet(gxRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(intptr_t(1)));
    device.renderStateSet(gxRENDERSTATESRCBLEND, reinterpret_cast<void*>(intptr_t(gxBLENDONE)));
    list.Render();
    EXPECT_EQ(drawn, (std::vector<int>{0, 1, 0}));
    const int32_t states[4] = {gxRENDERSTATEZTESTENABLE, gxRENDERSTATEZWRITEENABLE, gxRENDERSTATESRCBLEND,
                               gxRENDERSTATEDESTBLEND};
    const intptr_t want[4] = {0, 0, gxBLENDSRCALPHA, gxBLENDINVSRCALPHA};
    for (int i = 0; i < 4; ++i) {
        void* value = nullptr;
        ASSERT_TRUE(device.renderStateGet(states[i], &value));
        EXPECT_EQ(reinterpret_cast<intptr_t>(value), want[i]) << states[i];
    }
    EXPECT_EQ(list.Remove(&a), 1);
    EXPECT_EQ(list.Elements().size(), 1u);
    EXPECT_EQ(list.Elements().front(), &b);
}

TEST_F(LookTest, ClearingReleasesEveryElementOnceAndClosesTheToolkit) {
    // The renderer's list opened the toolkit on the camera at start-up.
    ASSERT_EQ(g_2dRender->IsToolkitOpen(), 1);
    EXPECT_EQ(Gt2dDeviceCamera(), **g_pCamera);
    const float* area = Gt2dDeviceLogicalArea();
    EXPECT_FLOAT_EQ(area[2], 1.0f);
    EXPECT_FLOAT_EQ(area[3], 1.0f);
    // Elements that take themselves out and elements that do not.
    std::vector<int> drawn;
    TestElement a(0, 3, &drawn, true), b(1, 1, &drawn, false), c(2, 2, &drawn, true), d(3, 2, &drawn, false);
    for (TestElement* e : {&a, &b, &c, &d}) g_2dRender->Add(e);
    EXPECT_EQ(g_2dRender->Clear(), 1);
    EXPECT_TRUE(g_2dRender->Elements().empty());
    for (TestElement* e : {&a, &b, &c, &d}) EXPECT_EQ(e->released, 1);
    EXPECT_EQ(g_2dRender->IsToolkitOpen(), 0);
    EXPECT_EQ(Gt2dDeviceCamera(), nullptr);
    // The fonts and the brush went before the toolkit that made them.
    EXPECT_EQ(g_2dStrRender->FontCount(), 0);
    EXPECT_EQ(g_2dStrRender->Brush(), nullptr);
    // A second clear has nothing to do; Init opens the toolkit again.
    EXPECT_EQ(g_2dRender->Clear(), 1);
    EXPECT_EQ(g_2dRender->Init(), 1);
    EXPECT_EQ(g_2dRender->IsToolkitOpen(), 1);
}

TEST_F(LookTest, TheGameFontsKeepTheirIndicesWhenAFontBeforeThemFailsToLoad) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    // Start-up read "fhelvtxt" and "fbigtxt" from the sample set.
    ASSERT_EQ(g_2dStrRender->FontCount(), 2);
    Gt2dFont* helv = g_2dStrRender->GetFont(0);
    Gt2dFont* big = g_2dStrRender->GetFont(1);
    ASSERT_NE(helv, nullptr);
    ASSERT_NE(big, nullptr);
    ASSERT_NE(g_2dStrRender->Brush(), nullptr);
    // Twelve by sixteen and twenty-four by thirty-two texel cells.
    EXPECT_FLOAT_EQ(helv->height, 16.0f);
    EXPECT_FLOAT_EQ(big->height, 32.0f);
    EXPECT_EQ(g_2dStrRender->GetFont(2), nullptr);
    EXPECT_EQ(g_2dStrRender->GetFont(-1), nullptr);

    // Again with the first font missing: the second keeps index 1.
    g_2dStrRender->Clear();
    EXPECT_EQ(g_2dStrRender->FontCount(), 0);
    EXPECT_EQ(g_2dStrRender->Brush(), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(g_pRender->AddFont("look_nofont"), 1);
    std::string log = testing::internal::GetCapturedStderr();
    // One line: what failed, the font and why.
    EXPECT_EQ(
        log,
        "ERROR Font=Gt2dFontRead (FontName): cannot load font look_nofont: no file \"look_nofont.met\" on the font "
        "path\n");
    EXPECT_EQ(g_pRender->AddFont("fbigtxt"), 0);
    EXPECT_EQ(g_2dStrRender->FontCount(), 2);
    EXPECT_EQ(g_2dStrRender->GetFont(0), nullptr);
    ASSERT_NE(g_2dStrRender->GetFont(1), nullptr);
    EXPECT_FLOAT_EQ(g_2dStrRender->GetFont(1)->height, 32.0f);
    // A label on the missing font draws nothing and does not fail.
    ks_test::TestLabel label(0, 0, 0, "A", 0.1f, 0.1f, 0.1f, {255, 255, 255, 255});
    EXPECT_EQ(label.Render(), 1);
}
