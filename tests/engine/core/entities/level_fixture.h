// The sample level started as the engine starts a game, with the animation
// matrices the engine's start-up reads (the people play their clips), run
// by game frames as the engine frame runs them.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "../game/game_look_fixture.h"
#include "core/animator/animmanager.h"
#include "core/cmd/cmdbase.h"
#include "core/cmd/cmdmanager.h"
#include "core/cmdchan/cmdchannel.h"
#include "core/entities/characters.h"
#include "core/game/game.h"
#include "physics/physics.h"

namespace ks_test {

class SampleLevelTest : public GameLookTest {
protected:
    void SetUp() override {
        GameLookTest::SetUp();
        if (HasFatalFailure()) return;
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        g_pAnimManager = new CAnimManager;
        testing::internal::CaptureStderr();
        const int32_t read = g_pAnimManager->ParseAniMatrix(kAniMatrixPath);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(read, 0) << said;
    }
    void TearDown() override {
        engine.Unload();
        if (g_pAnimManager) g_pAnimManager->Destroy();
        delete g_pAnimManager;
        g_pAnimManager = nullptr;
        GameLookTest::TearDown();
    }
    // Starts the map (the sample level by default) with its player; what the
    // load reported goes into the failure.
    void StartLevel(const char* map = "maps/sample.map") {
        testing::internal::CaptureStderr();
        const int32_t started = engine.StartGame(map);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(started, 0) << log;
        ASSERT_NE(g_pPlayer, nullptr);
    }
    // One game frame of dt as the engine frame runs it: the commands' action
    // flags of the frame (a command run by Press counts in the next frame),
    // the player's channel, the game (AI and entities), the physics.
    static void GameFrame(float dt = 0.02f) {
        g_FrameTime = dt;
        g_TotalTime += dt;
        g_GameTime += dt;
        if (g_pCmdChannel) g_pCmdChannel->Frame();
        g_pGame->Frame();
        g_pPhysics->Frame();
        if (g_pCmdManager) g_pCmdManager->Frame();
    }
    static void RunFor(float seconds, float dt = 0.02f) {
        for (int i = 0; i < static_cast<int>(seconds / dt + 0.5f); ++i) GameFrame(dt);
    }
    // Runs a command as its key would (its action flag is read by the next frame).
    static void Press(const char* command) {
        auto* cmd = static_cast<CCmd*>(g_pCmdManager->FindCmd(command));
        ASSERT_NE(cmd, nullptr) << command;
        cmd->Execute();
    }
};

}  // namespace ks_test
