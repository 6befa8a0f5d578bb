// The walker file's values as the editor takes or refuses them: a figure is
// placed only when all seven proportions are there, non-zero, numbers, and
// small enough that the figure stays within the floats; a refused file says
// why and leaves the figure already placed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "editor/gameeditor.h"
#include "support/support.h"
#include "win32/filesystem.h"

namespace {

TEST(GameEditorWalker, ValuesThatAreNoFiniteNumbersPlaceNothing) {
    ks_test::TempDir root;
    CFileSystem files;
    files.Create(nullptr);
    files.SetBasePath((root.path() + "/").c_str());
    IFileSystem* saved = g_pFileSystem;
    g_pFileSystem = &files;
    CGameEditor editor;
    editor.Create(nullptr);
    // The sample proportions place the figure first (legs end 0.25 + 1.7 below Q = 1.7 above P).
    root.write("walker.c", "a 0.15 b0 0.25 b 0.6 b1 0.3 c 1.45 x 0.25 z 0.12\n");
    const float p[3] = {1.0f, 0.1f, 2.0f};
    ASSERT_TRUE(editor.PlaceWalker(p));
    ASSERT_EQ(editor.WalkerLines().size(), 18u);
    const float legsEnd = editor.WalkerLines()[10].to[1];
    EXPECT_NEAR(legsEnd, 0.1f - 0.25f, 1e-5f);

    const struct {
        const char* text;
        const char* message;  // expected in the report ("" none)
    } cases[] = {
        {"a 0.15 b0 0.25 b 0.6 b1 0.3 c 1.45 x 0.25", ""},                                 // z missing
        {"a 0.15 b0 0.25 b 0.6 b1 0 c 1.45 x 0.25 z 0.12", ""},                            // zero
        {"a nan b0 0.25 b 0.6 b1 0.3 c 1.45 x 0.25 z 0.12", "not a number or too large"},  // no number
        {"a 0.15 b0 0.25 b 0.6 b1 0.3 c inf x 0.25 z 0.12", "not a number or too large"},
        {"a 0.15 b0 0.25 b 0.6 b1 0.3 c 1.45 x 1e39 z 0.12", "not a number or too large"},  // beyond a float
        {"a 0.15 b0 3e38 b 0.6 b1 0.3 c 3e38 x 0.25 z 0.12", "not a number or too large"},  // h = c + b0 overflows
        // Each said with its key, the range and the line.
        {"a 0.15 b0 0.25 b 0.6 b1 0.3 c 1.45 x 1e39 z 0.12",
         "not a number or too large (x 1e39 is out of range -100000 to 100000, walker.c, line 1)"},
        {"a 0.15 b0 0.25 b 0.6 b1 0.3 c 1.45 x 0.25 z -100001",
         "not a number or too large (z -100001 is out of range -100000 to 100000, walker.c, line 1)"},
    };
    for (const auto& c : cases) {
        root.write("walker.c", std::string(c.text) + "\n");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(editor.PlaceWalker(p)) << c.text;
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.message[0])
            EXPECT_NE(log.find(std::string("walker.c: a proportion is ") + c.message), std::string::npos)
                << c.text << "\n"
                << log;
        else
            EXPECT_EQ(log, "") << c.text;
        // The figure placed before stays as it was.
        ASSERT_EQ(editor.WalkerLines().size(), 18u) << c.text;
        EXPECT_EQ(editor.WalkerLines()[10].to[1], legsEnd) << c.text;
        for (const TGeWalkerLine& l : editor.WalkerLines())
            for (int k = 0; k < 3; ++k) ASSERT_TRUE(std::isfinite(l.from[k]) && std::isfinite(l.to[k])) << c.text;
    }
    // Large but finite proportions still place a figure.
    root.write("walker.c", "a 1000 b0 2000 b 1 b1 1 c 3000 x 1000 z 1000\n");
    EXPECT_TRUE(editor.PlaceWalker(p));
    EXPECT_NEAR(editor.WalkerLines()[10].to[1], 0.1f - 2000.0f, 1e-2f);
    editor.Destroy();
    g_pFileSystem = saved;
    files.Destroy();
}

}  // namespace
