// The engine's life cycle without a window: failure reports, shutdown and
// game load and unload while no map loader exists.
#include <gtest/gtest.h>

#include <string>

#include "core/cmdchan/cmdchannel.h"
#include "core/game/entityfactory.h"
#include "core/game/game.h"
#include "editor/gameeditor.h"
#include "ui/core/ui.h"
#include "core/sys/camera/cameramanager.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/util/mempool.h"
#include "core/util/timer.h"
#include "physics/physics.h"
#include "platform/win32.h"
#include "win32/engine.h"
#include "sound/sound.h"

TEST(EngineLifeCycle, AFailingCreateIsReportedWithItsCallTextAndStartUpGoesOn) {
    // A clock built with 0 as its first value makes the timer's Create fail, which is the failure
    // this test needs.
    PlatformManualClock noCounter(0, 1);
    PlatformSetClock(&noCounter);
    CEngine engine;
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine.Create(nullptr), 0);
    std::string out = testing::internal::GetCapturedStderr();
    PlatformSetClock(nullptr);
    // The report names the source file and quotes the failing call, so both parts are looked for.
    EXPECT_NE(out.find("win32\\CEngine("), std::string::npos) << out;
    EXPECT_NE(out.find("): failed: g_pTimer->Create()"), std::string::npos) << out;
    // The pool is made after all, so its call must not show up among the failures.
    EXPECT_EQ(out.find("g_pMemPool"), std::string::npos) << out;
    ASSERT_NE(g_pMemPool, nullptr);
    EXPECT_EQ(g_pMemPool->ArenaSize(), 4 * 1024 * 1024);

    // Frames still run, with no time passing.
    ResetEngineClocks();
    engine.Frame();
    // The first frame would measure nothing anyway; the second one shows that a timer that failed
    // to start yields zero. The manual clock is already removed by then.
    engine.Frame();
    EXPECT_EQ(g_TotalTime, 0.0f);
    EXPECT_EQ(g_FrameCount, 2);

    EXPECT_EQ(engine.Destroy(), 0);
    EXPECT_EQ(g_pTimer, nullptr);
    EXPECT_EQ(g_pMemPool, nullptr);
    EXPECT_EQ(engine.GetCommandLineRest(), nullptr);
    // The two frames above left g_FrameCount at 2, which must not leak into later tests.
    ResetEngineClocks();
}

TEST(EngineLifeCycle, DestroyFreesTheKeptCommandLineAndClearsTheGlobals) {
    CEngine engine;
    engine.Create(nullptr);
    // Create makes every engine singleton.
    EXPECT_NE(g_pSound, nullptr);
    EXPECT_NE(g_pUI, nullptr);
    EXPECT_NE(g_pGameEditor, nullptr);
    EXPECT_NE(g_pDbgDraw, nullptr);
    EXPECT_NE(g_pEntityFactory, nullptr);
    // Gives the engine a kept command line, so that Destroy has something to free.
    engine.ParseCommandLine("/g/kestrane -map x");
    ASSERT_NE(engine.GetCommandLineRest(), nullptr);
    // Capturing starts after Create, so a start-up failure report cannot fail the check on
    // Destroy.
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine.Destroy(), 0);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("failed: "), std::string::npos) << out;
    EXPECT_EQ(engine.GetCommandLineRest(), nullptr);
    EXPECT_EQ(g_pTimer, nullptr);
    EXPECT_EQ(g_pMemPool, nullptr);
    // The pointers have different types, and the braced list needs one common type, hence the
    // casts to const void*.
    for (const void* global :
         {static_cast<const void*>(g_pSound), static_cast<const void*>(g_pUI), static_cast<const void*>(g_pGameEditor),
          static_cast<const void*>(g_pDbgDraw), static_cast<const void*>(g_pEntityFactory)})
        EXPECT_EQ(global, nullptr);
}

TEST(EngineLifeCycle, AMapThatCannotLoadLeavesNoGameAndUnloadThenDoesNothing) {
    CEngine engine;
    engine.Create(nullptr);
    testing::internal::CaptureStderr();
    // Nonzero means failure. The message must hold the map name, so that a reader of the log knows
    // which load failed.
    EXPECT_NE(engine.StartGame("mission01"), 0);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("ERROR "), std::string::npos) << out;
    EXPECT_NE(out.find("mission01"), std::string::npos) << out;
    EXPECT_EQ(engine.IsGameLoaded(), 0);
    // The game-level singletons made for the load are released again.
    for (const void* global : {static_cast<const void*>(g_pCameraManager), static_cast<const void*>(g_pCmdChannel),
                               static_cast<const void*>(g_pGame), static_cast<const void*>(g_pPhysics)})
        EXPECT_EQ(global, nullptr);

    // Google Test allows one stderr capture at a time, so the first is collected before this one
    // starts.
    testing::internal::CaptureStderr();
    engine.Unload();
    out = testing::internal::GetCapturedStderr();
    // With no game loaded, Unload must return without printing its "(unload)" text.
    EXPECT_EQ(out.find("(unload)"), std::string::npos) << out;
    engine.Destroy();
}
