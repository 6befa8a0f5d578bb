// The key-name table and the base key states.
#include "core/input/inputbase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

// The base class with the platform operations left empty.
class CTestInput : public CInputBase {
public:
    // The tests use the name table and the key records of the base class, so fixed answers are
    // enough for the mouse, cursor and message operations.
    int32_t CaptureMouse() override { return 0; }
    // Answers from the record that KeyDown, KeyUp and ClearAll work on, so the tests can see their
    // effect. A code without a record counts as not down.
    int32_t IsKeyDown(int32_t code) override { return GetKeyRecord(code) ? GetKeyRecord(code)->down : 0; }
    uint8_t GetLastChar() override { return 0; }
    void GetCursorPos(int32_t out[2]) override { out[0] = out[1] = 0; }
    void GetMouseDelta(int32_t out[2]) override { out[0] = out[1] = 0; }
    void SetCursorPos(const int32_t*) override {}
    int32_t OnMessage(uint32_t, uintptr_t, intptr_t) override { return 0; }
};

TEST(KeyNamesTest, NamesToCodesAndBack) {
    CTestInput input;
    ASSERT_EQ(0, input.Create(nullptr));
    // Letters and digits have the codes of their upper-case ASCII characters, so "a" is 65 and "0"
    // is 48, though the names themselves are lower case. Each pair is looked up in both
    // directions, so a name shared by two codes would fail for one of them.
    struct Case {
        const char* name;
        int32_t code;
    } cases[] = {
        {"mouse1", 1},    {"mouse2", 2},     {"mouse3", 4},       {"mousex1", 5},     {"mousex2", 6},
        {"back", 8},      {"tab", 9},        {"clear", 12},       {"enter", 13},      {"pause", 19},
        {"esc", 27},      {"space", 32},     {"pgup", 33},        {"home", 36},       {"left", 37},
        {"down", 40},     {"print", 42},     {"ins", 45},         {"del", 46},        {"0", 48},
        {"9", 57},        {"a", 65},         {"w", 87},           {"z", 90},          {"lwin", 91},
        {"apps", 93},     {"sleep", 95},     {"pad0", 96},        {"pad9", 105},      {"padasterisk", 106},
        {"padplus", 107}, {"padpoint", 108}, {"padminus", 109},   {"pad_enter", 110}, {"pad_divide", 111},
        {"f1", 112},      {"f10", 121},      {"f12", 123},        {"numlock", 144},   {"scroll", 145},
        {"shift", 16},    {"control", 17},   {"alt", 18},         {"caps", 20},       {"lshift", 160},
        {"rshift", 161},  {"lctrl", 162},    {"rctrl", 163},      {"lalt", 164},      {"ralt", 165},
        {";", 186},       {"equals", 187},   {",", 188},          {"-", 189},         {".", 190},
        {"/", 191},       {"`", 192},        {"[", 219},          {"\\", 220},        {"]", 221},
        {"'", 222},       {"mwheelup", 224}, {"mwheeldown", 225},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, input.GetKeyCode(c.name)) << c.name;
        ASSERT_NE(nullptr, input.GetKeyName(c.code)) << c.code;
        EXPECT_STREQ(c.name, input.GetKeyName(c.code)) << c.code;
    }
    // Letter case counts; unknown names and codes have no partner.
    EXPECT_EQ(-1, input.GetKeyCode("Space"));
    EXPECT_EQ(-1, input.GetKeyCode("F1"));
    EXPECT_EQ(-1, input.GetKeyCode(""));
    EXPECT_EQ(-1, input.GetKeyCode(nullptr));
    // Codes 3 and 44 lie inside the table but have no name, while -1 and 256 are the first values
    // outside 0 to 255. All four give null.
    EXPECT_EQ(nullptr, input.GetKeyName(3));
    EXPECT_EQ(nullptr, input.GetKeyName(44));
    EXPECT_EQ(nullptr, input.GetKeyName(-1));
    EXPECT_EQ(nullptr, input.GetKeyName(256));
}

TEST(KeyNamesTest, EveryCodeHasExactlyOneName) {
    CTestInput input;
    ASSERT_EQ(0, input.Create(nullptr));
    // Sets drop repeats: if two codes had the same name, there would be fewer names than codes.
    std::set<std::string> names;
    std::set<int32_t> codes;
    for (int32_t code = 0; code < 256; ++code) {
        const char* name = input.GetKeyName(code);
        // Gaps in the table are allowed and are passed over, not counted.
        if (!name) continue;
        codes.insert(code);
        names.insert(name);
        EXPECT_EQ(code, input.GetKeyCode(name)) << name;
    }
    // Adding or removing a named key changes both totals, so the two numbers have to be updated
    // together.
    EXPECT_EQ(116u, names.size());
    EXPECT_EQ(116u, codes.size());
}

TEST(KeyNamesTest, BaseStatesAndKeyService) {
    CTestInput input;
    ASSERT_EQ(0, input.Create(nullptr));
    // Create publishes the object as the global key service, and Destroy below sets the global
    // back to null. The cast gives the address of the interface part, which is what the global
    // holds.
    EXPECT_EQ(static_cast<IKeyService*>(&input), g_pKeyService);
    input.KeyDown(65);
    EXPECT_EQ(1, input.IsKeyDown(65));
    input.KeyUp(65);
    EXPECT_EQ(0, input.IsKeyDown(65));
    // Codes outside the table are ignored, never written.
    input.KeyDown(256);
    input.KeyDown(-5);
    // Asking for the time of a code outside the table gives 0 instead of reading past its end.
    EXPECT_EQ(0.0f, input.GetKeyTime(300));
    // Key 66 is pressed and never released, so only ClearAll can be the reason that it reads as up
    // afterwards.
    input.KeyDown(66);
    input.ClearAll();
    EXPECT_EQ(0, input.IsKeyDown(66));
    EXPECT_EQ(0, input.Destroy());
    EXPECT_EQ(nullptr, g_pKeyService);
    EXPECT_EQ(0, input.IsKeyDown(65));  // no states left: nothing is down
}

}  // namespace
