// The developer crowd of the sample level ("-crowd N"): the world fills its
// crowd renderer from the sample data after the level loads, its members
// walk with the world's frames, the renderer draws them with the level, and
// everything goes with the level.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/sys/objects/gxteam.h"
#include "graphics/gphanim.h"
#include "graphics/gpteam.h"
#include "graphics/gtanim.h"
#include "graphics/gxframe.h"
#include "scene_fixture.h"
#include "support/picture.h"
#include "support/support.h"
#include "win32/engine.h"
#include "support/sample_data.h"

using ks_test::SceneTest;

namespace {

class CrowdLevelTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        savedEngine = g_pEngine;
        savedFrameTime = g_FrameTime;
    }
    void TearDown() override {
        UnloadGame();
        g_pEngine = savedEngine;
        g_FrameTime = savedFrameTime;
        SceneTest::TearDown();
    }
    // The world as the engine starts it with these command-line options,
    // then the sample level through its map file; the messages in log.
    int32_t LoadWith(const std::string& options) {
        // The program beside the data root the fixture uses (the command line sets the file system's base).
        return LoadFrom(dataRoot.substr(0, dataRoot.size() - 5) + "kestrane " + options);
    }
    // The same from a whole command line (the program's path first).
    int32_t LoadFrom(const std::string& commandLine) {
        UnloadGame();
        engine = std::make_unique<CEngine>();
        engine->ParseCommandLine(commandLine.c_str());
        g_pEngine = engine.get();
        testing::internal::CaptureStderr();
        StartWorld();
        CMapTarget target;
        const int32_t result = LoadMapFile("maps/sample.map", &target);
        log = testing::internal::GetCapturedStderr();
        return result;
    }
    // Draws one frame of the level without the screen passes; the draws it made.
    std::vector<ksd3d::DrawRecord> DrawFrame() {
        g_pRender->SetEffectSwitches(0, 0);
        ksd3d::ClearDraws(Device());
        EXPECT_EQ(g_pRender->Frame(), 0);
        return ksd3d::Draws(Device());
    }
    static const GxMatrix& Ltm(C3dTeamObject* m) { return *GxFrameGetLTM(m->Frame()); }

    std::unique_ptr<CEngine> engine;
    IEngine* savedEngine = nullptr;
    float savedFrameTime = 0.0f;
    std::string log;
};

// The walk's skin shader marks the crowd's body draws (two meshes a body).
bool IsCrowdBody(const ksd3d::DrawRecord& d) {
    return d.vertexShader && d.vertexShader == GpTeamShaderGet(gpTEAMSHADERSKIN1);
}

}  // namespace

// The option's count of members, bound to players 0..N-1, each wearing body
// i % 3, hat 3 + i % 2 and scarf 5 + (i / 2) % 2, standing on the floor of
// the yard clear of where the developer crates land (x 2..17, z 2..5 and
// half a crate around) and of each other. Over sixteen is cut to sixteen
// with a message; nothing, zero or a negative count makes no crowd.
TEST_F(CrowdLevelTest, TheOptionStandsThatManyMembersInTheLevel) {
    struct Case {
        const char* options;
        int members;
        const char* message;  // in the log, or null
    } cases[] = {
        {"-crowd 4", 4, "crowd: 4 members walk in the level"},
        {"-map maps/sample.map -crowd 16 -physcrates 2", 16, "crowd: 16 members walk in the level"},
        {"-crowd 20", 16, "crowd: 20 members asked for, the crowd holds 16: 16 made"},
        {"-crowd 1", 1, nullptr},
        {"", 0, nullptr},
        {"-crowd 0", 0, nullptr},
        {"-crowd -3", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        ASSERT_EQ(LoadWith(c.options), 0) << log;
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        if (c.message) {
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        }
        const std::vector<C3dTeamObject*>& members = g_pWorld->CrowdMembers();
        ASSERT_EQ(int(members.size()), c.members);
        if (c.members == 0) {
            EXPECT_EQ(g_pWorld->m_Team, nullptr);
            EXPECT_EQ(log.find("crowd:"), std::string::npos) << log;
            continue;
        }
        ASSERT_NE(g_pWorld->m_Team, nullptr);
        EXPECT_EQ(g_pWorld->m_Team->NumPlayers(), c.members);
        GxFrameSyncAll();
        std::vector<GxV3d> places;
        for (int i = 0; i < c.members; ++i) {
            C3dTeamObject* m = members[size_t(i)];
            EXPECT_EQ(m->Team(), g_pWorld->m_Team);
            EXPECT_EQ(m->PlayerIndex(), i);
            EXPECT_EQ(m->IsInWorld(), 1);
            const GpTeamPlayer* p = GpTeamGetPlayer(g_pWorld->m_Team->GetTeam(), uint32_t(i));
            EXPECT_EQ(p->elements[0], i % 3) << i;
            EXPECT_EQ(p->elements[1], 3 + i % 2) << i;
            EXPECT_EQ(p->elements[2], 5 + (i / 2) % 2) << i;
            EXPECT_TRUE(p->flags & gpTEAMPLAYERACTIVE) << i;
            // The hierarchy plays the walk.
            ASSERT_NE(m->Hier(), nullptr);
            ASSERT_NE(m->Hier()->currentAnim, nullptr);
            EXPECT_NE(m->Hier()->currentAnim->currentAnim, nullptr) << i;
            const GxV3d at = Ltm(m).pos;
            EXPECT_FLOAT_EQ(at.y, 0.0f) << i;
            EXPECT_TRUE(at.x > 1.0f && at.x < 31.0f && at.z > 1.0f && at.z < 31.0f)
                << i << ": " << at.x << ", " << at.z;
            EXPECT_GT(at.z, 5.3f + 0.6f) << i << ": the crates' landing strip";
            // Upright: the turn is about the vertical only.
            EXPECT_NEAR(Ltm(m).up.y, 1.0f, 1e-5f) << i;
            for (const GxV3d& q : places)
                EXPECT_GT(std::hypot(q.x - at.x, q.z - at.z), 1.0f) << i << ": stands on another member";
            places.push_back(at);
        }
    }
}

// Each member walks from its own time and its node matrices move with the
// world's frames; members do not share one pose.
TEST_F(CrowdLevelTest, MembersWalkWithTheWorldsFrames) {
    ASSERT_EQ(LoadWith("-crowd 3"), 0) << log;
    const std::vector<C3dTeamObject*>& members = g_pWorld->CrowdMembers();
    ASSERT_EQ(members.size(), 3u);
    // Start times 0, 0.07 and 0.14 s of the one-second walk.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(members[size_t(i)]->Hier()->currentAnim->currentTime, 0.07f * float(i), 1e-5f) << i;
    auto knee = [&](int i) { return members[size_t(i)]->Hier()->pMatrixArray[10].pos; };
    const GxV3d before = knee(0);
    g_FrameTime = 0.25f;
    ASSERT_EQ(g_pWorld->Frame(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(members[size_t(i)]->Hier()->currentAnim->currentTime, 0.25f + 0.07f * float(i), 1e-5f) << i;
    const GxV3d after = knee(0);
    EXPECT_GT(std::fabs(after.y - before.y) + std::fabs(after.z - before.z), 1e-3f);
    // Two members at different times have their knees in different places (in the player's space).
    const GxV3d other = knee(2);
    EXPECT_GT(std::fabs(after.y - other.y) + std::fabs(after.z - other.z), 1e-3f);
    // Past the end of the loop the walk wraps: 0.25 + 4 x 0.25 = 1.25 -> 0.25.
    for (int k = 0; k < 4; ++k) ASSERT_EQ(g_pWorld->Frame(), 0);
    EXPECT_NEAR(members[0]->Hier()->currentAnim->currentTime, 0.25f, 1e-4f);
    // A member out of the world stands still.
    members[1]->SetInWorld(0);
    const float held = members[1]->Hier()->currentAnim->currentTime;
    ASSERT_EQ(g_pWorld->Frame(), 0);
    EXPECT_EQ(members[1]->Hier()->currentAnim->currentTime, held);
}

// The frame draws the crowd with the opaque world, inside the camera's
// update and before the blended groups: a body is one mesh draw (one
// textured material: the outfit's picture) through the team's skin shader,
// with the player's bones; hat and scarf one draw each. The level's own draws are the same as without a crowd.
TEST_F(CrowdLevelTest, AFrameDrawsTheCrowdWithTheOpaqueWorld) {
    ASSERT_EQ(LoadWith(""), 0) << log;
    const std::vector<ksd3d::DrawRecord> level = DrawFrame();
    ASSERT_FALSE(level.empty());
    for (const ksd3d::DrawRecord& d : level) EXPECT_FALSE(IsCrowdBody(d));

    ASSERT_EQ(LoadWith("-crowd 16"), 0) << log;
    const std::vector<ksd3d::DrawRecord> draws = DrawFrame();
    ASSERT_NE(GpTeamShaderGet(gpTEAMSHADERSKIN1), nullptr) << "the stand-in runs the team's shaders";
    size_t bodies = 0, firstBody = draws.size(), lastBody = 0, firstBlended = draws.size();
    for (size_t k = 0; k < draws.size(); ++k) {
        const ksd3d::DrawRecord& d = draws[k];
        const DWORD src = d.renderStates[D3DRS_SRCBLEND], dst = d.renderStates[D3DRS_DESTBLEND];
        const bool opaque = src == D3DBLEND_ONE && dst == D3DBLEND_ZERO;
        if (!opaque && firstBlended == draws.size()) firstBlended = k;
        if (!IsCrowdBody(d)) continue;
        ++bodies;
        firstBody = std::min(firstBody, k);
        lastBody = k;
        EXPECT_TRUE(d.inScene) << k;
        EXPECT_TRUE(opaque) << k;
    }
    EXPECT_EQ(bodies, 16u);
    EXPECT_LT(lastBody, firstBlended);
    EXPECT_GT(firstBody, 0u) << "the world is drawn first";
    // Every player was seen (all stand in view) and drew: body 1, hat 1, scarf 1.
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_TRUE(GpTeamGetPlayer(g_pWorld->m_Team->GetTeam(), i)->flags & gpTEAMPLAYERVISIBLE) << i;
    EXPECT_EQ(draws.size(), level.size() + 16u * 3u);
}

// Unloading the level deletes the members and the crowd renderer; loading
// again builds a new crowd, and the world's end releases that one.
TEST_F(CrowdLevelTest, TheCrowdGoesWithTheLevel) {
    ASSERT_EQ(LoadWith("-crowd 5"), 0) << log;
    DrawFrame();
    ASSERT_EQ(g_pWorld->CrowdMembers().size(), 5u);
    g_pWorld->UnloadMap();
    EXPECT_EQ(g_pWorld->m_Team, nullptr);
    EXPECT_TRUE(g_pWorld->CrowdMembers().empty());
    // A frame after it draws nothing of a crowd and does not fail.
    EXPECT_EQ(g_pRender->Frame(), 0);
    EXPECT_EQ(g_pWorld->Frame(), 0);

    CMapTarget target;
    testing::internal::CaptureStderr();
    ASSERT_EQ(LoadMapFile("maps/sample.map", &target), 0);
    log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_pWorld->CrowdMembers().size(), 5u) << log;
    EXPECT_EQ(g_pWorld->m_Team->NumPlayers(), 5);
    size_t bodies = 0;
    for (const ksd3d::DrawRecord& d : DrawFrame()) bodies += IsCrowdBody(d) ? 1 : 0;
    EXPECT_EQ(bodies, 5u);
    // Loading over a loaded level replaces its crowd.
    testing::internal::CaptureStderr();
    ASSERT_EQ(LoadMapFile("maps/sample.map", &target), 0);
    log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(g_pWorld->CrowdMembers().size(), 5u) << log;
    EXPECT_EQ(g_pWorld->m_Team->NumPlayers(), 5);
    // The fixture's teardown destroys the world with its crowd and checks
    // that no device object outlives the renderer.
}

// The level from its start view with sixteen walkers, as last judged right by eye.
TEST_F(CrowdLevelTest, TheLevelWithItsCrowdIsAPicture) {
    ASSERT_EQ(LoadWith("-crowd 16"), 0) << log;
    g_FrameTime = 0.3f;
    ASSERT_EQ(g_pWorld->Frame(), 0);
    DrawFrame();
    ksd3d::Image img;
    ASSERT_TRUE(ksd3d::LastPresented(Device(), &img));
    std::vector<uint32_t> argb(img.argb.begin(), img.argb.end());
    EXPECT_TRUE(
        ks_test::MatchesReference("engine/reference", "scene_sample_crowd.png", img.width, img.height, argb, 12, 0.01));
}

// Crowd data that does not read is reported and makes no crowd; the level
// itself loads and draws as without the option. The level's data is copied
// to a folder of its own where the parts file is missing or cut short.
TEST_F(CrowdLevelTest, CrowdDataThatDoesNotReadMakesNoCrowd) {
    namespace fs = std::filesystem;
    const fs::path sample = fs::path(dataRoot);
    std::string parts;
    {
        std::ifstream in(sample / "models" / "people.team", std::ios::binary);
        parts.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(parts.size(), 200u);
    struct Case {
        const char* name;
        bool present;
        size_t keep;  // bytes of the parts file kept
        const char* message;
    } cases[] = {
        {"missing", false, 0, "ERROR crowd: cannot open 'models/people.team'"},
        {"cut short", true, 100, "ERROR crowd: 'models/people.team' holds no readable chunk 0x124"},
        {"empty", true, 0, "ERROR crowd: 'models/people.team' holds no readable chunk 0x124"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ks_test::TempDir dir;
        const fs::path root = fs::path(dir.path()) / "data";
        fs::create_directories(root);
        for (const char* part : {"maps", "worlds", "textures", "models", "anims"}) {
            std::string error;
            ASSERT_TRUE(ks_test::CopyTree(sample / part, root / part, &error)) << error;
        }
        fs::remove(root / "models" / "people.team");
        if (c.present) dir.write("data/models/people.team", parts.substr(0, c.keep));
        EXPECT_EQ(LoadFrom(dir.path() + "/kestrane -crowd 6"), 0) << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        EXPECT_EQ(log.find("crowd: 6 members walk"), std::string::npos) << log;
        EXPECT_NE(g_pWorld->m_World, nullptr);
        EXPECT_EQ(g_pWorld->m_Team, nullptr);
        EXPECT_TRUE(g_pWorld->CrowdMembers().empty());
        size_t bodies = 0;
        for (const ksd3d::DrawRecord& d : DrawFrame()) bodies += IsCrowdBody(d) ? 1 : 0;
        EXPECT_EQ(bodies, 0u);
        UnloadGame();
        g_pFileSystem->SetBasePath(dataRoot.c_str());
    }
}
