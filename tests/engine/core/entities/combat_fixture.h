// A game with a physics world for the combat tests: the game fixture's
// game object over a floor of the movement and shot collision worlds, the
// physics singleton with that floor as its terrain and the figures file
// read, and a seeded random source.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "../game/game_fixture.h"
#include "core/cmdchan/damageinfo.h"
#include "core/entities/characters.h"
#include "core/entities/items.h"
#include "core/entities/physical.h"
#include "core/util/utils.h"
#include "core/sys/world/mapfile.h"
#include "physics/physics.h"
#include "support/sample_data.h"

namespace ks_test {

class CombatTest : public GameTest {
public:
    // Spawns a block of text (for helpers outside the fixture).
    static CEBase* SpawnText(const std::string& text) { return Spawn(text); }

protected:
    void SetUp() override {
        GameTest::SetUp();
        if (HasFatalFailure()) return;
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        UseWorld({FloorQuad(-30, -30, 30, 30, 0)});
        if (HasFatalFailure()) return;
        UseWorld({FloorQuad(-30, -30, 30, 30, 0)}, g_pColDetShot);
        if (HasFatalFailure()) return;
        StartPhysics();
        if (HasFatalFailure()) return;
        g_pPhysics->InstallWorldCallback();
        testing::internal::CaptureStderr();
        LoadFiguresFile("scripts/figures.c");
        const std::string out = testing::internal::GetCapturedStderr();
        ASSERT_NE(g_pPhysics->FindFigure("ragdoll.0"), nullptr) << out;
        SetRandomState(1234);
    }
    void TearDown() override {
        // Entities give their bodies back before the simulation goes.
        if (g_pGame) {
            g_pGame->Destroy();
            delete g_pGame;
            g_pGame = nullptr;
        }
        UnloadGame();
        GameTest::TearDown();
    }
    // One game frame and one physics frame of the fixture's frame time.
    static void Tick() {
        RunFrame();
        g_pPhysics->Frame();
    }
    static void RunFor(float seconds) {
        const int frames = static_cast<int>(seconds / g_FrameTime + 0.5f);
        for (int i = 0; i < frames; ++i) Tick();
    }
    // A damage record from `from` towards the victim's point `at`.
    static TDamageInfo Hit(CEBase* attacker, const float at[3], float damage, const float normal[3]) {
        TDamageInfo info;
        info.Init();
        info.attacker = attacker;
        info.SetHitPos(at);
        info.damage = damage;
        info.SetNormal(normal);
        info.hitPart = kNoHitPart;
        return info;
    }
};

}  // namespace ks_test
