// Keyboard state, system cursor and client-to-screen points of the stand-in.
#include "platform/win32.h"

#include <gtest/gtest.h>

namespace {

class PlatformInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        PlatformReset();
        PlatformResetInput();
    }
    void TearDown() override {
        PlatformReset();
        PlatformResetInput();
    }
};

TEST_F(PlatformInputTest, KeyStateHighBitAndToggle) {
    EXPECT_EQ(0, GetKeyState(VK_CAPITAL));
    PlatformSetKeyDown(VK_CAPITAL, TRUE);
    EXPECT_LT(GetKeyState(VK_CAPITAL), 0);
    EXPECT_EQ(1, GetKeyState(VK_CAPITAL) & 1);
    PlatformSetKeyDown(VK_CAPITAL, TRUE);  // repeat: no second toggle
    PlatformSetKeyDown(VK_CAPITAL, FALSE);
    EXPECT_EQ(1, GetKeyState(VK_CAPITAL));  // up, still toggled
    PlatformSetKeyDown(VK_CAPITAL, TRUE);
    PlatformSetKeyDown(VK_CAPITAL, FALSE);
    EXPECT_EQ(0, GetKeyState(VK_CAPITAL));
    EXPECT_EQ(0, GetKeyState(-1));
    EXPECT_EQ(0, GetKeyState(256));
}

TEST_F(PlatformInputTest, CursorAndClientToScreen) {
    POINT p = {0, 0};
    EXPECT_TRUE(SetCursorPos(123, -4));
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(123, p.x);
    EXPECT_EQ(-4, p.y);

    // Frame widths: left and top (dx, dy), right and bottom (rx, by); the
    // window is 300 x 200 at (30, 40), so its outer corner is (330, 240).
    struct Case {
        DWORD style;
        LONG dx, dy, rx, by;
    } cases[] = {
        {WS_POPUP, 0, 0, 0, 0},
        {WS_POPUP | WS_BORDER, 1, 1, 1, 1},
        {WS_POPUP | WS_CAPTION, 1, 21, 1, 1},  // a caption brings a thin frame
        {WS_OVERLAPPEDWINDOW, 4, 24, 4, 4},
    };
    for (const Case& c : cases) {
        HWND w = CreateWindowExA(0, "STATIC", "w", c.style, 30, 40, 300, 200, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, w);
        RECT client;
        GetClientRect(w, &client);
        EXPECT_EQ(client.right, 300 - c.dx - c.rx) << c.style;
        EXPECT_EQ(client.bottom, 200 - c.dy - c.by) << c.style;
        POINT q = {5, 6};
        ASSERT_TRUE(ClientToScreen(w, &q));
        // The client's bottom-right corner lands inside the frame too.
        POINT corner = {client.right, client.bottom};
        ClientToScreen(w, &corner);
        EXPECT_EQ(330 - c.rx, corner.x) << c.style;
        EXPECT_EQ(240 - c.by, corner.y) << c.style;
        EXPECT_EQ(30 + c.dx + 5, q.x) << c.style;
        EXPECT_EQ(40 + c.dy + 6, q.y) << c.style;
        DestroyWindow(w);
    }
    POINT q = {1, 1};
    EXPECT_FALSE(ClientToScreen(nullptr, &q));
}

}  // namespace
