// A game as the engine's start-game step makes it, on a started renderer:
// the world singleton, the entity factory with its classes, the game object
// (created and initialised from the sample data) and, when asked, a
// collision world made from a description.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cmdchan/cmdchannel.h"
#include "core/entities/base.h"
#include "core/entities/characters.h"
#include "core/game/entitydef.h"
#include "core/game/entityfactory.h"
#include "core/game/game.h"
#include "core/parser/parser.h"
#include "graphics/gpcollision.h"
#include "win32/engine.h"
#include "../sys/scene_fixture.h"
#include "support/sample_data.h"

namespace ks_test {

class GameTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        if (HasFatalFailure()) return;
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        StartWorld();
        g_pEntityFactory = new CEntityFactory;
        g_pEntityFactory->Create();
        g_pEntityFactory->Init();
        g_pGame = new CGame;
        ASSERT_EQ(g_pGame->Create(nullptr), 0);
        testing::internal::CaptureStderr();
        const int32_t init = g_pGame->Init();
        const std::string out = testing::internal::GetCapturedStderr();
        ASSERT_EQ(init, 0) << out;
        g_FrameTime = 0.02f;
        g_TotalTime = 0.0f;
        g_GameTime = 0.0f;
    }
    void TearDown() override {
        if (g_pGame) {
            g_pGame->Destroy();
            delete g_pGame;
            g_pGame = nullptr;
        }
        g_pPlayer = nullptr;
        if (g_pEntityFactory) {
            g_pEntityFactory->Destroy();
            delete g_pEntityFactory;
            g_pEntityFactory = nullptr;
        }
        SceneTest::TearDown();
    }

    // The definition of one block of text (its type name first), or null.
    static TEntityDef* Parse(const std::string& text) {
        CParser parser;
        parser.LoadFromMemory(text.c_str());
        return ParseEntityDef(&parser);
    }
    // Spawns the block of text as the map reader does (then frees the
    // definition); the entity or null.
    static CEBase* Spawn(const std::string& text) {
        TEntityDef* def = Parse(text);
        if (!def) return nullptr;
        CEBase* entity = g_pGame->SpawnEntity(def);
        g_pGame->FreeEntityDef(def);
        return entity;
    }
    // Advances the clocks by one frame of the fixture's frame time and runs the game.
    static void RunFrame() {
        g_TotalTime += g_FrameTime;
        g_GameTime += g_FrameTime;
        g_pGame->Frame();
    }

    // Makes the movement collision world from quads {a, b, c, d} (counter-
    // clockwise seen from the side they face); its material is the floor's.
    void UseWorld(const std::vector<std::vector<GxV3d>>& quads, CColDet* colDet = nullptr) {
        if (!colDet) colDet = g_pColDet;
        std::vector<GxV3d> positions;
        std::vector<GpTexCoords> uv;
        std::vector<GpGeomTriangle> triangles;
        for (const std::vector<GxV3d>& q : quads) {
            const auto base = static_cast<uint16_t>(positions.size());
            for (const GxV3d& p : q) {
                positions.push_back(p);
                uv.push_back({0.0f, 0.0f});
            }
            triangles.push_back({{base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)}, 0});
            triangles.push_back({{base, static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 3)}, 0});
        }
        GpWorld* world = WorldFromDescription(positions.data(), static_cast<int32_t>(positions.size()), uv.data(),
                                              triangles.data(), static_cast<int32_t>(triangles.size()), 8);
        ASSERT_NE(world, nullptr);
        ASSERT_TRUE(GpCollisionWorldBuildData(world, nullptr));
        colDet->Destroy();
        colDet->m_World = world;
        colDet->m_Id = colDet == g_pColDetShot ? 2 : 1;
        colDet->RebuildFlatIndex();
    }
};

// A quad facing +y at height y over [x0, x1] x [z0, z1].
inline std::vector<GxV3d> FloorQuad(float x0, float z0, float x1, float z1, float y) {
    return {{x0, y, z1}, {x1, y, z1}, {x1, y, z0}, {x0, y, z0}};
}

}  // namespace ks_test
