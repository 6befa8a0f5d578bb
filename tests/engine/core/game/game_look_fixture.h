// Games started on a level as the engine starts one, and drawn: the look
// test with or without the entity factory the level's entities come from.
#pragma once
#include <gtest/gtest.h>

#include "../sys/look_fixture.h"
#include "core/game/entityfactory.h"
#include "sound/sound.h"
#include "win32/engine.h"
#include "support/sample_data.h"

namespace ks_test {

// A game started on a level as the engine starts one, and drawn. The level
// and the sound system its start made go at the end of each test (unloading
// restarts the sound system, as after every map; this engine never shuts
// down, so its fresh sound object goes here).
class GameLevelLookTest : public LookTest {
protected:
    void SetUp() override {
        LookTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
    }
    void TearDown() override {
        engine.Unload();
        if (g_pSound) {
            g_pSound->Destroy();
            delete g_pSound;
            g_pSound = nullptr;
        }
        LookTest::TearDown();
    }
    CEngine engine;
};

// The same with the entity factory the level's entities come from.
class GameLookTest : public GameLevelLookTest {
protected:
    void SetUp() override {
        GameLevelLookTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        g_pEntityFactory = new CEntityFactory;
        g_pEntityFactory->Create();
        g_pEntityFactory->Init();
    }
    void TearDown() override {
        engine.Unload();
        if (g_pEntityFactory) g_pEntityFactory->Destroy();
        delete g_pEntityFactory;
        g_pEntityFactory = nullptr;
        GameLevelLookTest::TearDown();
    }
};

}  // namespace ks_test
