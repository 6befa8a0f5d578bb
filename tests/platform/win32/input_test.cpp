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

    struct Case {
        DWORD style;
        LONG dx, dy;
    } cases[] = {
        {WS_POPUP, 0, 0},
        {WS_POPUP | WS_BORDER, 1, 1},
        {WS_POPUP | WS_CAPTION, 1, 21},  // a caption brings a thin frame
        {WS_OVERLAPPEDWINDOW, 4, 24},
    };
    for (const Case& c : cases) {
        HWND w = CreateWindowExA(0, "STATIC", "w", c.style, 30, 40, 300, 200, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, w);
        RECT outer, client;
        GetWindowRect(w, &outer);
        GetClientRect(w, &client);
        POINT q = {5, 6};
        ASSERT_TRUE(ClientToScreen(w, &q));
        // The client's bottom-right corner lands inside the frame too.
        POINT corner = {client.right, client.bottom};
        ClientToScreen(w, &corner);
        EXPECT_EQ(outer.right - (q.x - 5 - outer.left), corner.x) << c.style;
        EXPECT_EQ(outer.bottom - (q.x - 5 - outer.left), corner.y) << c.style;
        EXPECT_EQ(30 + c.dx + 5, q.x) << c.style;
        EXPECT_EQ(40 + c.dy + 6, q.y) << c.style;
        DestroyWindow(w);
    }
    POINT q = {1, 1};
    EXPECT_FALSE(ClientToScreen(nullptr, &q));
}

}  // namespace
