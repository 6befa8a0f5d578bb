// What the game editor draws over the sample level, as the engine starts a
// game: an NPC placed through the NPC Editor stands in the yard; the cursor
// over her is the yellow hover box with her name above it and the cyan yaw
// line; the wire walker stands beside her (yellow, its hips red).
// Compared with the committed picture and kept as an artifact.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../core/game/game_look_fixture.h"
#include "core/ai/ai_main.h"
#include "core/entities/base.h"
#include "core/game/entityfactory.h"
#include "core/game/game.h"
#include "core/sys/camera/camera.h"
#include "editor/gameeditor.h"
#include "sound/sound.h"
#include "win32/engine.h"

namespace {

class GameEditorPicture : public ks_test::GameLookTest {
protected:
    void TearDown() override {
        if (g_pGameEditor) {
            g_pGameEditor->Destroy();
            delete g_pGameEditor;
            g_pGameEditor = nullptr;
        }
        GameLookTest::TearDown();
    }
    void Aim(float x, float z) {
        const float from[3] = {x, 8.0f, z}, down[3] = {0.0f, -1.0f, 0.0f};
        g_pGameEditor->SetCursorRay(from, down);
        g_pGameEditor->Frame();
    }
};

}  // namespace

TEST_F(GameEditorPicture, PlacedNpcHoverBoxAndWalker) {
    testing::internal::CaptureStderr();
    const int32_t started = engine.StartGame("maps/sample.map");
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(started, 0) << log;
    g_pGameEditor = new CGameEditor;
    g_pGameEditor->Create(nullptr);
    g_pGameEditor->Init();
    ASSERT_EQ(g_pGameEditor->ToggleEditMode(), 0);
    // The walker first, at (5, 6); then Ada at (7.5, 5.5) facing the camera.
    Aim(5.0f, 6.0f);
    ASSERT_EQ(g_pGameEditor->IsCursorValid(), 1);
    g_pGameEditor->OnMessage(kGeSpawnWalker);
    Aim(7.5f, 5.5f);
    ASSERT_EQ(g_pGameEditor->IsCursorValid(), 1);
    g_pGameEditor->OnMessage(kGeNewNpc);
    HWND d = g_pGameEditor->GetNpcDialog();
    SetDlgItemTextA(d, IDC_NPC_NAME, "Ada");
    SendDlgItemMessageA(d, IDC_NPC_EQUIPMENT, CB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>("rifle"));
    SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDC_NPC_OK, BN_CLICKED), 0);
    ASSERT_EQ(g_pGameEditor->PlacedCount(), 1);
    const float back[3] = {180.0f, 0.0f, 0.0f};
    g_pGameEditor->GetPlaced(0).entity->SetAngles(back);

    // The camera south of her, looking down at the spot.
    const float eye[3] = {7.5f, 3.0f, 0.5f};
    float fwd[3] = {0.0f, 1.0f - eye[1], 5.5f - eye[2]};
    const float l = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
    for (float& f : fwd) f /= l;
    g_pCamera->SetFrame(eye, fwd, nullptr);
    g_pRender->SetEffectSwitches(0, 0);
    g_GameTime += 0.02f;
    g_pGame->Frame();
    // The placements' shapes run out (an entry goes on the second frame after its time).
    g_FrameTime = 0.02f;
    for (int i = 0; i < 2; ++i) {
        g_TotalTime += 0.02f;
        g_pDbgDraw->Frame();
    }
    Aim(7.5f, 5.5f);  // hovering over her
    ASSERT_EQ(g_pGameEditor->GetPlacementState(), kGeHovering);
    ASSERT_EQ(EngineFrame(0.0f), 0);
    const ksd3d::Image shown = Shown();
    std::vector<uint32_t> argb(shown.argb.begin(), shown.argb.end());
    for (uint32_t& c : argb) c |= 0xFF000000u;
    EXPECT_TRUE(
        ks_test::MatchesReference("engine/reference", "game_editor.png", shown.width, shown.height, argb, 12, 0.01));
}
