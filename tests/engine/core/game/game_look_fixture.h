// A game started on a level as the engine starts one, and drawn: the look
// test with the entity factory the level's entities come from. The level
// and the sound system its start made go at the end of each test.
#pragma once
#include <gtest/gtest.h>

#include "../sys/look_fixture.h"
#include "core/game/entityfactory.h"
#include "sound/sound.h"
#include "win32/engine.h"

namespace ks_test {

class GameLookTest : public LookTest {
protected:
    void SetUp() override {
        LookTest::SetUp();
        g_pEntityFactory = new CEntityFactory;
        g_pEntityFactory->Create();
        g_pEntityFactory->Init();
    }
    void TearDown() override {
        engine.Unload();
        g_pEntityFactory->Destroy();
        delete g_pEntityFactory;
        g_pEntityFactory = nullptr;
        if (g_pSound) {
            g_pSound->Destroy();
            delete g_pSound;
            g_pSound = nullptr;
        }
        LookTest::TearDown();
    }
    CEngine engine;
};

}  // namespace ks_test
