// The node editor on the sample level: nodes and a hint placed at the
// cursor, edited through the dialog's messages (the selection follows a
// deletion), saved to the map's network file and read back.
#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <utility>
#include <vector>

#include "../sys/look_fixture.h"
#include "core/ai/nav/ai_nodeeditor.h"
#include "core/ai/nav/ai_nodenetwork.h"
#include "core/ai/nav/ai_walktest.h"
#include "core/sys/camera/camera.h"
#include "core/sys/collision/coldet.h"
#include "support/picture.h"
#include "win32/filesystem.h"
#include "support/sample_data.h"

namespace {

class NodeEditorTest : public ks_test::LookTest {
protected:
    void SetUp() override {
        LookTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
    }
    void Click(HWND dialog, int id) { SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    // Points the cursor straight down at (x, z) and runs a frame.
    void Aim(CAI_NodeEditor& editor, float x, float z) {
        const float from[3] = {x, 8.0f, z}, down[3] = {0.0f, -1.0f, 0.0f};
        editor.SetCursorRay(from, down);
        editor.Frame();
    }
};

}  // namespace

TEST_F(NodeEditorTest, PlaceLinkDeleteSaveAndReadBack) {
    std::string log;
    ASSERT_EQ(LoadSample(&log, "maps/sample.map"), 0) << log;
    CAI_NodeNetwork net;
    net.SetWalkTest(AI_CreateLevelWalkTest());
    net.SetFileName("worlds/edited.nodes");
    CAI_NodeEditor editor(&net);
    HWND dialog = editor.GetDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(IsWindowVisible(dialog));

    // Hidden: nothing is placed.
    Aim(editor, 6.0f, 4.0f);
    editor.OnCommand(2);
    EXPECT_EQ(net.NodeCount(), 0);

    editor.OnCommand(1);  // ai_nodeedit
    EXPECT_TRUE(IsWindowVisible(dialog));
    // Four nodes on the open ground, 3 apart: a square, every side walkable.
    const float spots[4][2] = {{6, 4}, {9, 4}, {9, 7}, {6, 7}};
    for (const auto& s : spots) {
        Aim(editor, s[0], s[1]);
        ASSERT_EQ(editor.IsCursorValid(), 1) << s[0] << " " << s[1];
        editor.OnCommand(2);  // ai_placenode
    }
    ASSERT_EQ(net.NodeCount(), 4);
    EXPECT_FLOAT_EQ(net.GetNode(2)->pos.x, 9.0f);
    EXPECT_TRUE(net.IsLinked(0, 1));
    EXPECT_TRUE(net.IsLinked(0, 2));  // the diagonal too
    // A hint at the cursor, then one made on node 3 through the dialog.
    Aim(editor, 7.5f, 5.5f);
    editor.OnCommand(8);  // ai_placehint
    ASSERT_EQ(net.HintCount(), 1);
    EXPECT_EQ(net.GetHint(0)->nodeid, -1);
    SetDlgItemTextA(dialog, IDC_NE_NODEID, "3");
    Click(dialog, IDC_NE_FINDNODE);
    EXPECT_EQ(editor.SelectedNode(), 3);
    Click(dialog, IDC_NE_CREATEHINT);
    ASSERT_EQ(net.HintCount(), 2);
    EXPECT_EQ(editor.SelectedHint(), 1);
    Click(dialog, IDC_NE_CREATEHINT);  // node 3 has a hint now: nothing
    EXPECT_EQ(net.HintCount(), 2);
    // Edit it: name, type, yaw, zone.
    SetDlgItemTextA(dialog, IDC_NE_HINTNAME, "corner");
    SendDlgItemMessageA(dialog, IDC_NE_HINTTYPE, CB_SETCURSEL, 2, 0);
    SetDlgItemTextA(dialog, IDC_NE_HINTYAW, "90");
    SetDlgItemTextA(dialog, IDC_NE_HINTZONE, "1.5");
    Click(dialog, IDC_NE_APPLY);
    EXPECT_STREQ(net.GetHint(1)->GetName(), "corner");
    EXPECT_EQ(net.GetHint(1)->type, HINT_TACTICAL_COVER_LOW);
    EXPECT_FLOAT_EQ(net.GetHint(1)->yaw, 90.0f);
    EXPECT_FLOAT_EQ(net.GetHint(1)->zoneradius, 1.5f);
    // A yaw or zone the node file would refuse is said and the hint keeps its own.
    for (const auto& bad : {std::pair<const char*, const char*>{"nan", "-2"}, {"1e40", "1e9"}, {"east", ""}}) {
        SetDlgItemTextA(dialog, IDC_NE_HINTYAW, bad.first);
        SetDlgItemTextA(dialog, IDC_NE_HINTZONE, bad.second);
        testing::internal::CaptureStderr();
        Click(dialog, IDC_NE_APPLY);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(std::string("WARNING: node editor: hint yaw '") + bad.first +
                            "' is no number from -3600 to 3600; it keeps 90"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find(std::string("WARNING: node editor: hint zone radius '") + bad.second +
                            "' is no number from 0 to 1000; it keeps 1.5"),
                  std::string::npos)
            << said;
        EXPECT_FLOAT_EQ(net.GetHint(1)->yaw, 90.0f);
        EXPECT_FLOAT_EQ(net.GetHint(1)->zoneradius, 1.5f);
    }

    // Delete node 1: the selection goes with it, node 3 becomes 2 with its hint.
    SetDlgItemTextA(dialog, IDC_NE_NODEID, "1");
    Click(dialog, IDC_NE_FINDNODE);
    Click(dialog, IDC_NE_DELETENODE);
    EXPECT_EQ(editor.SelectedNode(), -1);
    ASSERT_EQ(net.NodeCount(), 3);
    EXPECT_EQ(net.GetHint(1)->nodeid, 2);
    Click(dialog, IDC_NE_DELETENODE);  // nothing selected: nothing deleted
    EXPECT_EQ(net.NodeCount(), 3);
    // Delete hint 0: hint 1 moves into index 0 and is shown.
    SetDlgItemTextA(dialog, IDC_NE_HINTINDEX, "0");
    Click(dialog, IDC_NE_FINDHINT);
    EXPECT_EQ(editor.SelectedHint(), 0);
    Click(dialog, IDC_NE_DELETEHINT);
    ASSERT_EQ(net.HintCount(), 1);
    EXPECT_EQ(editor.SelectedHint(), 0);
    char text[64];
    GetDlgItemTextA(dialog, IDC_NE_HINTNAME, text, sizeof(text));
    EXPECT_STREQ(text, "corner");
    // The last one: the selection clears.
    Click(dialog, IDC_NE_DELETEHINT);
    EXPECT_EQ(editor.SelectedHint(), -1);
    EXPECT_EQ(net.HintCount(), 0);
    Aim(editor, 7.5f, 5.5f);
    editor.OnCommand(8);
    Click(dialog, IDC_NE_SAVE);

    // The file reads back with the same nodes, ids and links.
    CAI_NodeNetwork back;
    back.SetWalkTest(AI_CreateLevelWalkTest());
    back.SetFileName("worlds/edited.nodes");
    ASSERT_EQ(back.Load(), 0);
    ASSERT_EQ(back.NodeCount(), 3);
    ASSERT_EQ(back.HintCount(), 1);
    back.RebuildLinks();
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(back.GetNode(i)->pos.x, net.GetNode(i)->pos.x) << i;
        for (int32_t j = 0; j < 3; ++j) EXPECT_EQ(back.IsLinked(i, j), net.IsLinked(i, j)) << i << " " << j;
    }
    std::remove((dataRoot + "worlds/edited.nodes").c_str());
}

TEST_F(NodeEditorTest, CursorOnAWallIsInvalidAndTheYawAndClipboardFollowIt) {
    std::string log;
    ASSERT_EQ(LoadSample(&log, "maps/sample.map"), 0) << log;
    CAI_NodeNetwork net;
    net.SetWalkTest(AI_CreateLevelWalkTest());
    CAI_NodeEditor editor(&net);
    editor.OnCommand(1);
    // Level along the ground toward the far wall (brick, z 46): a wall, no ground.
    const float from[3] = {10.0f, 1.0f, 40.0f}, ahead[3] = {0.0f, 0.0f, 1.0f};
    editor.SetCursorRay(from, ahead);
    EXPECT_FALSE(editor.GetLabel().IsShown()) << "hidden until the editor's first frame";
    editor.Frame();
    EXPECT_EQ(editor.IsCursorValid(), 0);
    // The 2D label at (500, 0) says the cursor is nowhere.
    EXPECT_TRUE(editor.GetLabel().IsShown());
    EXPECT_STREQ(editor.GetLabel().GetText(), "x.xxx x.xxx x.xxx");
    EXPECT_EQ(editor.GetLabel().GetX(), 500);
    EXPECT_EQ(editor.GetLabel().GetY(), 0);
    EXPECT_FLOAT_EQ(editor.GetLabel().GetTextSize(), 0.025f);
    editor.OnCommand(2);
    EXPECT_EQ(net.NodeCount(), 0);
    editor.OnCommand(5);
    editor.OnCommand(5);
    editor.OnCommand(6);
    EXPECT_FLOAT_EQ(editor.GetYaw(), 5.0f);
    editor.OnCommand(7);
    EXPECT_EQ(editor.ShowsLinks(), 1);
    editor.OnCommand(1);
    EXPECT_FALSE(IsWindowVisible(editor.GetDialog()));
    editor.Frame();
    EXPECT_FALSE(editor.GetLabel().IsShown());
}

// What the editor draws over the level: four nodes (node 2 selected,
// orange), their links (cyan), a hint with its yaw line and zone, and the
// cursor box with its yaw, x and z lines; compared with the reference.
TEST_F(NodeEditorTest, TheNetworkAndTheCursorAsDrawn) {
    std::string log;
    ASSERT_EQ(LoadSample(&log, "maps/sample.map"), 0) << log;
    g_pRender->SetEffectSwitches(0, 0);
    CAI_NodeNetwork net;
    net.SetWalkTest(AI_CreateLevelWalkTest());
    CAI_NodeEditor editor(&net);
    editor.OnCommand(1);
    editor.OnCommand(7);  // links shown
    const float spots[4][2] = {{6, 4}, {9, 4}, {9, 7}, {6, 7}};
    for (const auto& s : spots) {
        Aim(editor, s[0], s[1]);
        editor.OnCommand(2);
    }
    ASSERT_EQ(net.NodeCount(), 4);
    CAI_Hint* hint = new CAI_Hint;
    hint->SetName("cover");
    hint->pos = {7.5f, 0.0f, 5.5f};
    hint->yaw = 45.0f;
    hint->zoneradius = 1.0f;
    net.AddHint(hint);
    SetDlgItemTextA(editor.GetDialog(), IDC_NE_NODEID, "2");
    Click(editor.GetDialog(), IDC_NE_FINDNODE);
    for (int i = 0; i < 6; ++i) editor.OnCommand(5);  // yaw 30
    // The camera south of the square, looking down at it.
    const float eye[3] = {7.5f, 5.0f, -2.0f}, forward[3] = {0.0f, -0.5547f, 0.83205f}, up[3] = {0.0f, 1.0f, 0.0f};
    g_pCamera->SetFrame(eye, forward, up);
    // The placements' shapes run out (an entry goes on the second frame
    // after its time).
    g_FrameTime = 0.02f;
    for (int i = 0; i < 2; ++i) {
        g_TotalTime += 0.02f;
        g_pDbgDraw->Frame();
    }
    Aim(editor, 10.5f, 5.5f);  // the frame's shapes, drawn by the next picture
    ASSERT_EQ(editor.IsCursorValid(), 1);
    char said[64];
    std::snprintf(said, sizeof said, "%.3f %.3f %.3f", double(editor.GetCursor()[0]), double(editor.GetCursor()[1]),
                  double(editor.GetCursor()[2]));
    EXPECT_STREQ(editor.GetLabel().GetText(), said);
    EXPECT_EQ(std::string(said).rfind("10.500 ", 0), 0u) << said;
    ASSERT_EQ(g_pRender->Frame(), 0);
    ksd3d::Image shown = Shown();
    std::vector<uint32_t> argb(shown.argb.begin(), shown.argb.end());
    for (uint32_t& c : argb) c |= 0xFF000000u;
    EXPECT_TRUE(
        ks_test::MatchesReference("engine/reference", "ai_node_editor.png", shown.width, shown.height, argb, 12, 0.01));
}
