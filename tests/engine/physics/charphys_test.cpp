// Character physics on small made-up worlds and on the sample level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/cmdchan/statecontroller.h"
#include "core/sys/materials/materials.h"
#include "../core/game/game_fixture.h"
#include "physics/charphys.h"
#include "support/sample_data.h"

namespace {

using ks_test::FloorQuad;
using ks_test::GameTest;

// An NPC that counts the damage records it receives.
class CDamageProbe : public CENPC {
public:
    static CEBase* Create() { return new CDamageProbe; }
    int32_t OnDamage(TDamageInfo* info) override {
        damages.push_back(info->damage);
        normalY = info->normal[1];
        return CENPC::OnDamage(info);
    }
    std::vector<float> damages;
    float normalY = 0.0f;
};

// A character of its own: physics driven by a state controller the test
// sets, the character's own channel switched off.
class CharPhysTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        if (HasFatalFailure()) return;
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        g_pEntityFactory->Register("damageprobe", 4097, &CDamageProbe::Create);
    }
    void TearDown() override {
        delete physics;
        physics = nullptr;
        controller.Destroy();
        GameTest::TearDown();
    }
    // The character stands at `at` facing +z.
    void Place(float x, float y, float z) {
        character = static_cast<CDamageProbe*>(Spawn("damageprobe { name c health 1000 origin { " + std::to_string(x) +
                                                     " " + std::to_string(y) + " " + std::to_string(z) + " } }"));
        ASSERT_NE(character, nullptr);
        character->OwnChannel()->SetEnabled(0);
        TCharState state = {{0, 0, 0}, character};
        ASSERT_EQ(controller.Create(&state), 0);
        physics = IPP_CharPhys::create_new();
        TCharPhysData data = {{0, 0.5f, 0, 0.35f}, {0, 1.35f, 0, 0.35f}, character, &controller};
        ASSERT_EQ(physics->Init(&data), 0);
    }
    // The played state: movestate and modifier at once.
    void Play(uint32_t movestate, uint32_t modifier) {
        TTransit t{};
        t.what = kTransitAll;
        t.next = {movestate, modifier, 0};
        controller.SetState(&t);
    }
    void Face(float x, float z) {
        float pos[3], rot[9];
        character->GetTransform(pos, rot);
        const float len = std::sqrt(x * x + z * z);
        x /= len;
        z /= len;
        const float facing[9] = {z, 0, -x, 0, 1, 0, x, 0, z};
        character->SetTransform(pos, facing, 0);
    }
    // Runs n physics frames; the highest x and z reached in *reach.
    void Run(int n, float reach[2] = nullptr) {
        for (int i = 0; i < n; ++i) {
            physics->Update();
            if (!reach) continue;
            const float* p = Where();
            reach[0] = std::max(reach[0], p[0]);
            reach[1] = std::max(reach[1], p[2]);
        }
    }
    const float* Where() {
        character->GetPosition(m_At);
        return m_At;
    }

    CDamageProbe* character = nullptr;
    CStateController controller;
    IPP_CharPhys* physics = nullptr;
    float m_At[3] = {};
};

// Walls of height h, seen from the side they face (the other side lets everything through).
std::vector<GxV3d> WallFacingMinusX(float x, float z0, float z1, float h) {
    return {{x, 0, z0}, {x, 0, z1}, {x, h, z1}, {x, h, z0}};
}
std::vector<GxV3d> WallFacingMinusZ(float z, float x0, float x1, float h) {
    return {{x1, 0, z}, {x0, 0, z}, {x0, h, z}, {x1, h, z}};
}
std::vector<GxV3d> WallFacingPlusZ(float z, float x0, float x1, float h) {
    return {{x0, 0, z}, {x1, 0, z}, {x1, h, z}, {x0, h, z}};
}

TEST(CharPhysSpeeds, TheWishFollowsThePlayedStateAndFallDamageTheLandingSpeed) {
    // Fall damage by the speed into the ground: nothing up to 8, 200 at 17,
    // linear between and beyond (the damage of one landing).
    const float up[3] = {0, 1, 0};
    const struct {
        float speed, damage;
    } falls[] = {{5.0f, 0.0f}, {8.0f, 0.0f}, {12.5f, 100.0f}, {17.0f, 200.0f}, {21.5f, 300.0f}};
    for (const auto& f : falls) {
        const float v[3] = {0.0f, -f.speed, 0.0f};
        EXPECT_NEAR(FallDamage(v, up, 8.0f, 17.0f, 200.0f), f.damage, 1e-3f) << f.speed;
    }
    const float v[3] = {0.0f, -30.0f, 0.0f};
    EXPECT_EQ(FallDamage(v, up, 17.0f, 17.0f, 200.0f), 0.0f) << "max <= min";
    float out[3];
    const float a[3] = {0, 0, 0}, b[3] = {2, 0, 0}, p[3] = {3, 1, 0};
    ClosestPointOnSegment(p, a, b, out);
    EXPECT_FLOAT_EQ(out[0], 2.0f);
    ClosestPointOnLine(p, a, b, out);
    EXPECT_FLOAT_EQ(out[0], 3.0f);
}

TEST_F(CharPhysTest, SpeedsFollowThePlayedMoveAndItsModifier) {
    UseWorld({FloorQuad(-50, -50, 50, 50, 0)});
    Place(0, 0, 0);
    const struct {
        uint32_t move, modifier;
        float dx, dz;  // by hand: one second of motion facing +z (x is the character's left)
    } cases[] = {
        {CC_MS_FORWARD, 0, 0.0f, 1.5f},
        {CC_MS_BACK, CC_MD_RUN, 0.0f, -4.8f},
        {CC_MS_LEFT, 0, 1.5f, 0.0f},
        {CC_MS_RIGHT, CC_MD_CROUCH, -1.2f, 0.0f},
        {CC_MS_FORWARD | CC_MS_LEFT, 0, 1.5f * 0.70710678f, 1.5f * 0.70710678f},
    };
    for (const auto& c : cases) {
        const float start[3] = {0, 0, 0};
        character->SetPosition(start);
        Play(c.move, c.modifier);
        Run(50);
        const float* p = Where();
        EXPECT_NEAR(p[0], c.dx, 0.02f) << c.move << "/" << c.modifier;
        EXPECT_NEAR(p[2], c.dz, 0.02f) << c.move << "/" << c.modifier;
        EXPECT_NEAR(p[1], 0.0f, 1e-3f);
        EXPECT_TRUE(physics->IsOnGround());
    }
    // Holding still moves nothing.
    const float start[3] = {0, 0, 0};
    character->SetPosition(start);
    physics->SetHoldStill(1);
    Play(CC_MS_FORWARD, CC_MD_RUN);
    Run(20);
    EXPECT_NEAR(Where()[2], 0.0f, 1e-4f);
}

TEST_F(CharPhysTest, AWallStopsTheCharacterAndItSlidesAlongIt) {
    // A 2 m wall at z = 3 (facing -z) on a floor.
    UseWorld({FloorQuad(-20, -20, 20, 20, 0), WallFacingMinusZ(3, -20, 20, 2)});
    Place(0, 0, 0);
    Play(CC_MS_FORWARD, CC_MD_RUN);
    float reach[2] = {-100, -100};
    Run(100, reach);
    EXPECT_LE(reach[1], 3.0f - 0.35f + 0.01f) << "never into the wall";
    EXPECT_NEAR(Where()[2], 3.0f - 0.35f, 0.02f) << "stopped at it";
    EXPECT_NEAR(Where()[1], 0.0f, 1e-3f) << "on the floor";
    // Turned 45 degrees to the wall the character slides along it (x grows).
    Face(1, 1);
    const float x0 = Where()[0];
    Run(50);
    EXPECT_GT(Where()[0], x0 + 1.0f);
    EXPECT_LE(Where()[2], 3.0f - 0.35f + 0.01f);
}

// Three lanes side by side, each a floor that rises at z = 2 by a face of
// its own height onto a raised floor: a kerb (0.15), a stair (0.22) and a
// ledge (0.7). The lower sphere (centre 0.5 above the feet, radius 0.35)
// reaches each face's plane before the feet reach the face, but only the
// ledge's face is there: the feet step up the kerb and the stair (at most
// 0.3) and the ledge stops the character on the floor.
TEST_F(CharPhysTest, TheFeetStepOntoAKerbAndAStairAndALedgeStopsThem) {
    const struct {
        float x, height;
        bool stepsUp;
    } lanes[] = {{-4, 0.15f, true}, {0, 0.22f, true}, {4, 0.7f, false}};
    std::vector<std::vector<GxV3d>> quads = {FloorQuad(-6, -5, 6, 2, 0)};
    for (const auto& lane : lanes) {
        quads.push_back(WallFacingMinusZ(2, lane.x - 2, lane.x + 2, lane.height));
        quads.push_back(FloorQuad(lane.x - 2, 2, lane.x + 2, 10, lane.height));
    }
    UseWorld(quads);
    for (const auto& lane : lanes) {
        SCOPED_TRACE(lane.height);
        Place(lane.x, 0, 0);
        Play(CC_MS_FORWARD, CC_MD_RUN);
        Run(50);  // 1 s at 6 m/s: 6 m if nothing stops it
        if (lane.stepsUp) {
            EXPECT_GT(Where()[2], 4.0f);
            EXPECT_NEAR(Where()[1], lane.height, 0.01f) << "on the raised floor";
        } else {
            EXPECT_NEAR(Where()[2], 2.0f - 0.35f, 0.06f) << "stopped at the face";
            EXPECT_NEAR(Where()[1], 0.0f, 1e-3f) << "on the floor";
        }
        delete physics;
        physics = nullptr;
        controller.Destroy();
    }
}

TEST_F(CharPhysTest, InACornerTheCreaseHoldsAndTheThirdPlaneStopsTheFrame) {
    UseWorld({FloorQuad(-10, -10, 10, 10, 0), WallFacingMinusX(2, -10, 10, 3), WallFacingMinusZ(2, -10, 10, 3)});
    Place(0, 0, 0);
    Face(1, 1);
    Play(CC_MS_FORWARD, CC_MD_RUN);
    float reach[2] = {-100, -100};
    Run(150, reach);
    EXPECT_LE(reach[0], 2.0f - 0.35f + 0.01f);
    EXPECT_LE(reach[1], 2.0f - 0.35f + 0.01f);
    // The sweep stops a step short at most (a tested step is not taken): at
    // run speed half of 0.12, the motion of a 0.02 s frame in two steps.
    EXPECT_NEAR(Where()[0], 1.65f, 0.06f);
    EXPECT_NEAR(Where()[2], 1.65f, 0.06f);
    EXPECT_NEAR(Where()[1], 0.0f, 1e-3f);
    // Both walls and the floor met: no velocity is left this frame.
    const float* v = physics->GetVelocity();
    EXPECT_NEAR(v[0], 0.0f, 1e-3f);
    EXPECT_NEAR(v[2], 0.0f, 1e-3f);
}

TEST_F(CharPhysTest, ASlopeSteeperThanTheWalkableLimitIsNotGround) {
    // Two ramps rising along +z: normal y 0.8 (walkable) and 0.5 (too steep).
    auto ramp = [](float x0, float x1, float rise) {
        return std::vector<GxV3d>{{x0, 0, 0}, {x0, rise * 10, 10}, {x1, rise * 10, 10}, {x1, 0, 0}};
    };
    // Rise per unit: 0.75 gives y 0.8; 1.732 gives 0.5.
    UseWorld({ramp(0, 4, 0.75f), ramp(10, 14, 1.7320508f), FloorQuad(-20, -20, 40, -1, -5)});
    Place(2, 3.75f + 0.001f, 5);
    Run(3);
    EXPECT_TRUE(physics->IsOnGround()) << "y 0.8 is ground";
    EXPECT_NEAR(Where()[1], 3.75f, 0.02f);
    Run(50);
    EXPECT_NEAR(Where()[1], 3.75f, 0.05f) << "standing on it";

    const float steep[3] = {12, 8.66f + 0.001f, 5};
    character->SetPosition(steep);
    Run(3);
    EXPECT_FALSE(physics->IsOnGround()) << "y 0.5 is a slope";
    Run(60);
    EXPECT_LT(Where()[1], 8.0f) << "it slides down";
    EXPECT_LT(Where()[2], 5.0f);
}

TEST_F(CharPhysTest, CanWalkAsksForGroundUnderEverySampleAndStepsOfAtMostOne) {
    // Floor at 0 for z < 5, a 1.1 step up for z >= 5; elsewhere a 0.12 step,
    // low enough for the lower sphere (its bottom 0.15 above the ground) to pass over.
    UseWorld({FloorQuad(-5, -5, 5, 5, 0), FloorQuad(-5, 5, 5, 10, 1.1f), FloorQuad(10, -5, 20, 5, 0),
              FloorQuad(10, 5, 20, 10, 0.12f), WallFacingPlusZ(-4, 10, 20, 3)});
    Place(0, 0, 0);
    // The points stand above the floors, so that every sample looks down on them.
    const struct {
        float from[3], to[3];
        int32_t walks;
        const char* what;
    } cases[] = {
        {{0, 2.5f, 0}, {0, 2.5f, 4}, 1, "one flat floor"},    {{0, 2.5f, 0}, {0, 2.5f, 8}, 0, "a 1.1 step"},
        {{15, 2.5f, 0}, {15, 2.5f, 8}, 1, "a 0.12 step"},     {{0, 2.5f, 0}, {0, 2.5f, 30}, 0, "off the floor"},
        {{15, 2.5f, 0}, {15, 2.5f, -4.5f}, 0, "into a wall"},
    };
    for (const auto& c : cases) EXPECT_EQ(physics->CanWalk(c.from, c.to), c.walks) << c.what;
    // Spheres of radius 0 from data are taken as 0.01: the samples stay countable.
    IPP_CharPhys* thin = IPP_CharPhys::create_new();
    TCharPhysData zero = {{0, 0.5f, 0, 0.0f}, {0, 1.35f, 0, -1.0f}, character, &controller};
    thin->Init(&zero);
    EXPECT_FLOAT_EQ(thin->GetData()->lower[3], 0.01f);
    EXPECT_EQ(thin->CanWalk(cases[0].from, cases[0].to), 1);
    delete thin;
}

TEST_F(CharPhysTest, KeptWalkSamplesAnswerAsBeforeUntilForgotten) {
    // Floor at 0 over [-5, 5]^2, a ceiling at 2 (facing down) over its west
    // half (x < 0).
    const auto ceiling = [](float x0, float x1) {
        std::vector<GxV3d> quad = FloorQuad(x0, -5, x1, 5, 2.0f);
        std::reverse(quad.begin(), quad.end());
        return quad;
    };
    UseWorld({FloorQuad(-5, -5, 5, 5, 0), ceiling(-5, 0)});
    Place(0, 0, 0);
    // Lines shorter than a sphere's radius are two samples, both line ends:
    // kept samples answer them whole. The ceiling leaves room for the upper
    // sphere (1.0 to 1.7 above the floor).
    const float east[3] = {2, 1, 0}, eastOn[3] = {2, 1, 0.2f};
    const float west[3] = {-2, 1, 0}, westOn[3] = {-2, 1, 0.2f};
    const float below[3] = {2, -1, 0}, belowOn[3] = {2, -1, 0.2f};
    const struct {
        const float *from, *to;
        int32_t walks;
        const char* what;
    } cases[] = {
        {east, eastOn, 1, "open floor"},
        {west, westOn, 1, "under the ceiling"},
        {below, belowOn, 0, "the same x and z below the floor"},
        {east, below, 0, "down through the floor"},
        {eastOn, east, 1, "back"},
    };
    physics->KeepWalkSamples(1);
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& c : cases) EXPECT_EQ(physics->CanWalk(c.from, c.to), c.walks) << c.what << ", pass " << pass;
    // Other spheres are another question: an upper sphere of radius 0.8
    // (0.55 to 2.15) meets the ceiling.
    TCharPhysData tall = *physics->GetData();
    tall.upper[3] = 0.8f;
    physics->Init(&tall);
    EXPECT_EQ(physics->CanWalk(west, westOn), 0);
    EXPECT_EQ(physics->CanWalk(east, eastOn), 1);
    // Turned off, the samples are forgotten: the level may change.
    physics->KeepWalkSamples(0);
    UseWorld({FloorQuad(-5, -5, 5, 5, 0), ceiling(0, 5)});
    physics->KeepWalkSamples(1);
    EXPECT_EQ(physics->CanWalk(east, eastOn), 0);
    EXPECT_EQ(physics->CanWalk(west, westOn), 1);
    physics->KeepWalkSamples(0);
}

TEST_F(CharPhysTest, AThinWallHoldsAtRunSpeedWithLongFrames) {
    // Two faces 2 cm apart: a thin wall at z = 3.
    UseWorld({FloorQuad(-20, -20, 20, 20, 0), WallFacingMinusZ(3, -20, 20, 3), WallFacingPlusZ(3.02f, -20, 20, 3)});
    Place(0, 0, 0);
    g_FrameTime = 0.25f;  // 1.5 units a frame at run speed
    Play(CC_MS_FORWARD, CC_MD_RUN);
    float reach[2] = {-100, -100};
    Run(20, reach);
    EXPECT_LE(reach[1], 3.0f) << "never through";
    EXPECT_NEAR(Where()[2], 2.65f, 0.03f);
}

TEST_F(CharPhysTest, FallsLandOnThinFloorsAndCostDamageOnceByTheirSpeed) {
    UseWorld({FloorQuad(-20, -20, 20, 20, 0)});
    const struct {
        float height;
        float damage;  // by hand from the landing speed sqrt(2 g h) and the table 8 -> 0, 17 -> 200
        float tolerance;
    } drops[] = {{1.0f, 0.0f, 0.0f}, {2.5f, 0.0f, 0.0f}, {14.745f, 200.0f, 12.0f}, {40.0f, 444.4f, 25.0f}};
    bool first = true;
    for (const auto& d : drops) {
        if (first) {
            Place(0, d.height, 0);
            first = false;
        } else {
            const float at[3] = {0, d.height, 0};
            character->SetPosition(at);
        }
        character->damages.clear();
        Run(200);
        EXPECT_NEAR(Where()[1], 0.0f, 0.02f) << "landed on the floor from " << d.height;
        EXPECT_TRUE(physics->IsOnGround());
        if (d.damage == 0.0f) {
            EXPECT_TRUE(character->damages.empty()) << d.height;
            continue;
        }
        ASSERT_EQ(character->damages.size(), 1u) << "once, on landing, from " << d.height;
        EXPECT_NEAR(character->damages[0], d.damage, d.tolerance) << d.height;
        EXPECT_FLOAT_EQ(character->normalY, -1.0f) << "the reversed ground normal";
    }
}

TEST_F(CharPhysTest, AJumpRisesAndComesDownOnTheFloor) {
    UseWorld({FloorQuad(-20, -20, 20, 20, 0)});
    Place(0, 0, 0);
    Run(2);
    physics->Jump();
    EXPECT_FALSE(physics->IsOnGround());
    float top = 0.0f;
    for (int i = 0; i < 60; ++i) {
        physics->Update();
        top = std::max(top, Where()[1]);
    }
    // Jump speed 3 under 9.8: about 0.46 high.
    EXPECT_NEAR(top, 0.46f, 0.06f);
    EXPECT_NEAR(Where()[1], 0.0f, 0.02f);
    EXPECT_TRUE(physics->IsOnGround());
    EXPECT_TRUE(character->damages.empty());
}

// The sample level: the player runs into the yard's south-west corner,
// whose walls (0.4 thick, on x = 0 and z = 0) have their faces at 0.2.
TEST_F(CharPhysTest, OnTheSampleLevelACornerStopsThePlayerOnTheFloor) {
    // As the engine starts a game: the physics and its figures before the map.
    StartPhysics();
    testing::internal::CaptureStderr();
    LoadFiguresFile("scripts/figures.c");
    const int32_t loaded = LoadMapFile("maps/sample.map", g_pGame);
    const std::string out = testing::internal::GetCapturedStderr();
    ASSERT_EQ(loaded, 0) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    ASSERT_NE(g_pPlayer, nullptr);
    EXPECT_NE(g_pGame->FindCharacterByName("guard_dock"), nullptr);
    EXPECT_EQ(g_pGame->Pickups().Count(), 3) << "the shotgun, the ammunition box and the health kit";
    TCharState state = {{0, 0, 0}, g_pPlayer};
    ASSERT_EQ(controller.Create(&state), 0);
    physics = IPP_CharPhys::create_new();
    TCharPhysData data = {{0, 0.5f, 0, 0.35f}, {0, 1.35f, 0, 0.35f}, g_pPlayer, &controller};
    physics->Init(&data);
    // From (8, 0, 10) on the open floor, facing the corner, running for 12 s.
    const float start[3] = {8, 0, 10};
    const float d[3] = {-8.0f / 12.806f, 0.0f, -10.0f / 12.806f};
    const float facing[9] = {d[2], 0, -d[0], 0, 1, 0, d[0], 0, d[2]};
    g_pPlayer->SetTransform(start, facing, 0);
    Play(CC_MS_FORWARD, CC_MD_RUN);
    float pos[3];
    float lowest[2] = {100, 100};
    for (int i = 0; i < 600; ++i) {
        physics->Update();
        g_pPlayer->GetPosition(pos);
        lowest[0] = std::min(lowest[0], pos[0]);
        lowest[1] = std::min(lowest[1], pos[2]);
        ASSERT_NEAR(pos[1], 0.0f, 0.01f) << "frame " << i;
    }
    EXPECT_GE(lowest[0], 0.55f - 0.01f) << "never into the west wall";
    EXPECT_GE(lowest[1], 0.55f - 0.01f) << "never into the south wall";
    EXPECT_NEAR(pos[0], 0.55f, 0.07f);
    EXPECT_NEAR(pos[2], 0.55f, 0.07f);
    // The walk test: the open floor is walkable; through the south wall to the road it is not.
    const float a[3] = {5, 1, 10}, b[3] = {10, 1, 14}, road[3] = {5, 1, -6};
    EXPECT_EQ(physics->CanWalk(a, b), 1);
    EXPECT_EQ(physics->CanWalk(a, road), 0);
}

}  // namespace
