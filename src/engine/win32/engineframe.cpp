// One engine frame: the clocks, then every singleton's frame in a fixed order.
#include "core/util/profiler.h"
#include "core/util/timer.h"
#include "core/sys/render/render.h"
#include "core/sys/world/world.h"
#include "win32/engine.h"
#include "win32/input.h"

#include "core/cmd/cmdmanager.h"
#include "core/cmdchan/cmdchannel.h"
#include "core/game/game.h"
#include "core/cms/missionscript.h"
#include "editor/gameeditor.h"
#include "sound/sound.h"
#include "ui/core/ui.h"
#include "core/sys/camera/camera.h"
#include "core/sys/camera/cameramanager.h"
#include "core/sys/debug/dbgdraw.h"
#include "physics/physics.h"

float g_FrameTime = 0.0f;
float g_TotalTime = 0.0f;
float g_GameTime = 0.0f;
int32_t g_FrameCount = 0;

namespace {
// The clock sums; float sums would stop advancing after some hours.
double g_TotalTimeSum = 0.0;
double g_GameTimeSum = 0.0;
// The game clock as this file last published it: a different value means a
// caller set the clock (the mission runtime and the AI reset it to 0).
float g_GameTimePublished = 0.0f;

// A stall longer than this counts as kStallStep.
const double kLongestStep = 0.1;
const double kStallStep = 0.01;
}  // namespace

void ResetEngineClocks() {
    g_FrameTime = 0.0f;
    g_TotalTime = 0.0f;
    g_GameTime = 0.0f;
    g_FrameCount = 0;
    g_TotalTimeSum = 0.0;
    g_GameTimeSum = 0.0;
    g_GameTimePublished = 0.0f;
}

int32_t CEngine::Frame() {
    CProfileScope frameScope("CEngine::Frame");

    // 1-2. Every call counts; a paused engine does nothing else.
    ++g_FrameCount;
    if (m_Paused) return 0;

    // 3. An open interface screen pauses the game.
    bool uiPause = false;
    uiPause = g_pUI && g_pUI->IsAnyDialogOpen();

    // 4-6. Frame time: 0 on the first frame, long stalls count as a short
    // step, then scaled.
    double frameTime = 0.0;
    const bool firstFrame = m_LastTicks == 0;
    if (g_pTimer) {
        if (!firstFrame) frameTime = g_pTimer->GetElapsed(m_LastTicks);
        m_LastTicks = g_pTimer->GetTicks();
    }
    if (frameTime > kLongestStep) frameTime = kStallStep;
    // "-frametime": every frame but the first counts the fixed time.
    if (m_FixedFrameTime > 0.0 && !firstFrame) frameTime = m_FixedFrameTime;
    frameTime *= m_TimeScale;
    g_FrameTime = static_cast<float>(frameTime);
    g_TotalTimeSum += frameTime;
    g_TotalTime = static_cast<float>(g_TotalTimeSum);
    if (g_GameTime != g_GameTimePublished) g_GameTimeSum = g_GameTime;  // a caller's value sticks
    if (!uiPause) {
        g_GameTimeSum += frameTime;
        g_GameTime = static_cast<float>(g_GameTimeSum);
    }
    g_GameTimePublished = g_GameTime;

    // 7. Input.
    if (g_pInput) g_pInput->Frame();

    // 8. Key binds.
    if (!uiPause) {
        if (g_pCmdManager) g_pCmdManager->Frame();
    }

    // 9. Music.
    if (g_pSound) {
        CProfileScope scope("g_pSound->MusicFrame()");
        g_pSound->MusicFrame();
    }

    // 10. The game.
    if (m_GameLoaded && !uiPause) {
        {
            CProfileScope scope("g_pCmdChannel->Frame()");
            g_pCmdChannel->Frame();
        }
        {
            CProfileScope scope("g_pGame->Frame();");
            g_pGame->Frame();
        }
        if (g_pCamera) g_pCamera->Frame();
        {
            CProfileScope scope("g_pCameraManager->Frame();");
            g_pCameraManager->Frame();
        }
        {
            CProfileScope scope("g_pPhysics->Frame();");
            g_pPhysics->Frame();
        }
        {
            CProfileScope scope("g_pSound->Frame()");
            g_pSound->Frame();
        }
        {
            CProfileScope scope("if (g_pWorld) g_pWorld->Frame();");
            if (g_pWorld) g_pWorld->Frame();
        }
        {
            CProfileScope scope("g_pMissionScript->Frame();");
            g_pMissionScript->Frame();
        }
        {
            CProfileScope scope("g_pDbgDraw->Frame()");
            g_pDbgDraw->Frame();
        }
        g_pGameEditor->Frame();
    }

    // 11. Interface, renderer, end of the input frame.
    if (g_pUI) g_pUI->Frame();
    if (g_pRender) g_pRender->Frame();
    if (g_pInput) g_pInput->EndFrame();
    return 0;
}
