// The brain's ties to the rest of the AI: the behaviour patterns its NPC
// names, the events broadcast to awake brains, the mission's orders, and
// the body points a brain sees and aims at on a posed human body.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ai_fixture.h"
#include "core/ai/nav/ai_navigator.h"
#include "core/ai/nav/ai_nodenetwork.h"
#include "core/ai/patterns/ai_pattern.h"
#include "core/ai/brain/ai_behaviour.h"
#include "core/ai/brain/ai_schedule.h"
#include "core/cms/gameenv.h"
#include "core/entities/items.h"
#include "core/entities/sound.h"
#include "core/animator/animmanager.h"
#include "core/animator/bonecontrol.h"
#include "core/cms/missionai.h"
#include "core/cmdchan/charstate.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/objects/object3d.h"
#include "core/sys/world/mapfile.h"
#include "core/util/mathconst.h"
#include "graphics/gxv3dops.h"
#include "win32/filesystem.h"
#include "support/sample_data.h"

namespace ks_test {
namespace {

const char* const kIdle = "brain idle { def_state s state s { behid 0 } }";

// A sidestep (run left 0.3 s, then stand) on damage; a second group that
// only a mission word starts.
const char* const kDodge =
    "pattern step { move(16 1) 0.3 0 move(0 0) 0 0 }\n"
    "group test_dodge { event_start { ON_DAMAGE } event_stop { HALT } step }\n"
    "group test_wave { event_start { WAVE } step }\n";

class AIPatternTest : public AITest {
protected:
    void SetUp() override {
        AITest::SetUp();
        if (HasFatalFailure()) return;
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        // The game's manager (it read the sample file) learns the groups.
        ASSERT_NE(g_pPatternManager, nullptr);
        CParser parser;
        parser.LoadFromMemory(kDodge);
        g_pPatternManager->Parse(&parser);
    }
    // An NPC naming the pattern groups (an unknown one among them).
    CENPC* Dodger(const std::string& name, float x) {
        CEBase* e = Spawn("npc { name " + name + " origin { " + std::to_string(x) +
                          " 0 0 } ai.braintype idle patterns { test_dodge nosuch test_wave } }");
        return e ? static_cast<CENPC*>(e) : nullptr;
    }
};

TEST_F(AIPatternTest, ANamedGroupTakesTheNpcOverUntilItsPatternEnds) {
    Ground();
    Brains(kIdle);
    CENPC* npc = Dodger("d", 0);
    CAI_Brain2* b = BrainOf(npc);
    ASSERT_NE(b, nullptr);
    // One player per group that exists, in the definition's order.
    ASSERT_EQ(b->Patterns().size(), 2u);
    EXPECT_EQ(b->Patterns()[0]->GetGroupName(), "test_dodge");
    EXPECT_EQ(b->Patterns()[1]->GetGroupName(), "test_wave");
    Run(0.2f);
    EXPECT_EQ(b->m_PatternControl, 0);
    const float thinkBefore = b->m_LastThinkTime;

    b->Event("ON_DAMAGE");
    b->AddDamage(3.0f);
    EXPECT_EQ(b->m_PatternControl, 1) << "the start takes control at once";
    Run(0.1f);
    EXPECT_EQ(b->Driver()->m_MoveState, 16u) << "the pattern's move reaches the driver";
    EXPECT_EQ(b->Driver()->m_Modifier & static_cast<uint32_t>(CC_MD_RUN), static_cast<uint32_t>(CC_MD_RUN));
    // Under control the brain still senses.
    EXPECT_GT(b->m_LastThinkTime, thinkBefore);
    EXPECT_EQ(b->GetCondition(COND_DAMAGED), 1);
    // 0.3 s of the step, then the stand, then the pattern ends and hands
    // the NPC back.
    Run(0.4f);
    EXPECT_EQ(b->Driver()->m_MoveState, 0u);
    EXPECT_EQ(b->m_PatternControl, 0);
    EXPECT_FALSE(b->Patterns()[0]->IsPlaying());
}

// A hit that starts a pattern (the flinch) still reaches the state machine:
// while the pattern drives the NPC no state changes, and the first think
// after it hands the NPC back switches on the hurt condition (8), once.
TEST_F(AIPatternTest, AHitThatStartsAPatternSwitchesTheStateOnceThePatternEnds) {
    Ground();
    Brains("brain wary { def_state calm state calm { behid 0 conditions { 8 hurt } } state hurt { behid 2 } }");
    auto* npc = static_cast<CENPC*>(Spawn("npc { name d ai.braintype wary patterns { test_dodge } }"));
    CAI_Brain2* b = BrainOf(npc);
    ASSERT_NE(b, nullptr);
    Run(0.2f);
    ASSERT_STREQ(b->GetStateName(), "calm");
    b->Event("ON_DAMAGE");
    b->AddDamage(3.0f);
    ASSERT_EQ(b->m_PatternControl, 1);
    Run(0.2f);
    EXPECT_STREQ(b->GetStateName(), "calm") << "nothing switches while the pattern drives";
    Run(0.4f);
    ASSERT_EQ(b->m_PatternControl, 0);
    EXPECT_STREQ(b->GetStateName(), "hurt");
    EXPECT_EQ(b->GetCondition(COND_DAMAGED), 0) << "the hit counts once";
}

// A look to the side (turn 60 degrees to the right within 0.3 s, hold
// until 0.5 s, then stand) turns the NPC by its angle once, whatever the
// frame time: the brain's facing and the body end 60 degrees from where
// they began, from (0, 0, 1) to (-sin 60, 0, cos 60). A turn started again
// every frame would end 60 degrees times the number of frames away.
TEST_F(AIPatternTest, ATurnInAPatternTurnsByItsAngleAtEveryFrameTime) {
    Ground();
    Brains(kIdle);
    CParser parser;
    parser.LoadFromMemory(
        "pattern look_right { rot(60 0.3) 0.5 0 move(0 0) 0 0 }\n"
        "group test_look { event_start { LOOK } look_right }\n");
    g_pPatternManager->Parse(&parser);
    const GxV3d turned = {-std::sin(kPi / 3.0f), 0.0f, std::cos(kPi / 3.0f)};
    for (const float frame : {0.01f, 0.02f, 0.03f, 0.04f, 0.05f, 0.1f}) {
        SCOPED_TRACE(frame);
        g_FrameTime = frame;
        auto* npc =
            static_cast<CENPC*>(Spawn("npc { name l" + std::to_string(int(frame * 100)) +
                                      " origin { 0 0 0 } angles { 0 0 0 } ai.braintype idle patterns { test_look } }"));
        CAI_Brain2* b = BrainOf(npc);
        ASSERT_NE(b, nullptr);
        Run(0.2f);
        ASSERT_NEAR(b->m_Facing.z, 1.0f, 1e-4f);
        b->Event("LOOK");
        ASSERT_EQ(b->m_PatternControl, 1);
        Run(0.8f);
        ASSERT_EQ(b->m_PatternControl, 0) << "the look has ended";
        EXPECT_NEAR(b->m_Facing.x, turned.x, 1e-3f);
        EXPECT_NEAR(b->m_Facing.z, turned.z, 1e-3f);
        float pos[3], rot[9];
        npc->GetTransform(pos, rot);
        EXPECT_NEAR(rot[6], turned.x, 1e-2f) << "the body turned with it";
        EXPECT_NEAR(rot[8], turned.z, 1e-2f);
        npc->SetActive(false);
    }
}

// A pattern file's hostile times: a step of 10^40 seconds (an infinite
// float) once held the NPC under the pattern for good, and a time of "nan"
// is no time at all. Both events are said with the file and line and left
// out; the stand that follows them plays, and the NPC is handed back.
TEST_F(AIPatternTest, APatternEventOfNoTimeIsSaidAndTheNpcIsHandedBack) {
    Ground();
    Brains(kIdle);
    CParser parser;
    parser.LoadFromMemory(
        "pattern hold {\n move(16 1) 1e40 0\n move(32 1) nan 0\n move(0 0) 0.1 0 }\n"
        "group test_hold { event_start { HOLD } hold }\n",
        "pattern.c");
    testing::internal::CaptureStderr();
    g_pPatternManager->Parse(&parser);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("WARNING: pattern.c, line 2: pattern hold: action \"move\" time 1e40 spread 0 is out of range"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("WARNING: pattern.c, line 3: pattern hold: action \"move\" time nan spread 0 is out of range"),
              std::string::npos)
        << said;
    auto* npc = static_cast<CENPC*>(Spawn("npc { name h ai.braintype idle patterns { test_hold } }"));
    CAI_Brain2* b = BrainOf(npc);
    ASSERT_NE(b, nullptr);
    Run(0.1f);
    b->Event("HOLD");
    ASSERT_EQ(b->m_PatternControl, 1);
    Run(0.5f);
    EXPECT_EQ(b->m_PatternControl, 0) << "the pattern has ended";
}

// An NPC definition file's field of view is degrees from 0 to 360: "nan"
// (which once let the NPC see all round, no angle being above it), 1e40 and
// a negative one are said with the file and line, and the NPC keeps the one
// it has; the next good value is taken.
TEST_F(AIPatternTest, AFieldOfViewOutOfRangeIsSaidAndTheNpcKeepsItsOwn) {
    Ground();
    Brains(kIdle);
    const std::string name = "fov_range_" + std::to_string(getpid()) + ".npc";
    const std::string path = dataRoot + name;
    std::ofstream(path) << "fov nan\nfov 1e40\nfov -1\n";
    testing::internal::CaptureStderr();
    CAI_Brain2* kept = BrainOf(static_cast<CENPC*>(Spawn("npc { name f1 ai.braintype idle ai.config " + name + " }")));
    std::ofstream(path, std::ios::trunc) << "fov 400\nfov 120\n";
    CAI_Brain2* taken = BrainOf(static_cast<CENPC*>(Spawn("npc { name f2 ai.braintype idle ai.config " + name + " }")));
    const std::string said = testing::internal::GetCapturedStderr();
    std::remove(path.c_str());
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(taken, nullptr);
    EXPECT_FLOAT_EQ(kept->m_FieldOfView, 90.0f);
    EXPECT_FLOAT_EQ(taken->m_FieldOfView, 120.0f);
    const std::string lines[] = {
        "WARNING: " + name + ", line 1: fov nan is out of range (0 to 360 degrees) for 'f1'; it keeps 90",
        name + ", line 2: fov 1e40 is out of range",
        name + ", line 3: fov -1 is out of range",
        name + ", line 1: fov 400 is out of range (0 to 360 degrees) for 'f2'",
    };
    for (const std::string& line : lines) EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
}

TEST_F(AIPatternTest, StopWordsDisablingAndBroadcastsReachOnlyAwakeBrains) {
    Ground();
    Brains(kIdle);
    CENPC* a = Dodger("a", 0);
    CENPC* dead = Dodger("dead", 3);
    CAI_Brain2* b = BrainOf(a);
    Run(0.1f);
    // A stop word of the group ends it at once.
    b->Event("ON_DAMAGE");
    b->Event("HALT");
    EXPECT_EQ(b->m_PatternControl, 0);
    // Two play: disabling one keeps control while the other plays.
    b->Event("ON_DAMAGE");
    b->Event("WAVE");
    b->EnablePattern("test_dodge", 0);
    EXPECT_EQ(b->m_PatternControl, 1);
    b->EnablePattern("test_wave", 0);
    EXPECT_EQ(b->m_PatternControl, 0);
    b->EnablePattern("test_wave", 1);
    b->EnablePattern("test_dodge", 1);
    Run(0.5f);
    ASSERT_EQ(b->m_PatternControl, 0);

    // The mission's broadcast goes through the pattern manager to the
    // brains of active, living NPCs.
    dead->SetHealth(0.0f);
    MissionAI()->BroadcastEvent("WAVE");
    EXPECT_TRUE(b->Patterns()[1]->IsPlaying());
    EXPECT_FALSE(BrainOf(dead)->Patterns()[1]->IsPlaying());
    // A brain that is gone hears nothing more (its NPC is removed).
    g_pGame->RemoveEntity(dead);
    MissionAI()->BroadcastEvent("ON_DAMAGE");
    EXPECT_TRUE(b->Patterns()[0]->IsPlaying());
}

// What the brains ask the game to play.
class SoundLog : public CGameEnv {
public:
    void PlaySound(CEBase* entity, int32_t slot) override { played.push_back({entity, slot, g_TotalTime}); }
    struct Played {
        CEBase* entity;
        int32_t slot;
        float time;
    };
    std::vector<Played> played;
};

// A dog barks (its speech slot) 4 s after it is made, then every 1 to 3 s,
// even while the AI is switched off; a taunt says the slot the mission gave
// the brain, the plain taunt task always the speech slot.
TEST_F(AITest, DogsBarkOnTheirTimerAndTauntsSayTheirSlot) {
    Ground();
    Brains(kIdle);
    SoundLog log;
    SetGameEnvOverride(&log);
    CEBase* dog = Spawn("npc { name rex race dog origin { 0 0 0 } ai.braintype idle }");
    CENPC* man = Npc("m", "idle", 4, 0, 0);
    ASSERT_NE(dog, nullptr);
    Run(3.9f);
    EXPECT_TRUE(log.played.empty());
    g_pAI->m_Enabled = 0;
    Run(12.0f);
    ASSERT_GE(log.played.size(), 4u);
    EXPECT_NEAR(log.played[0].time, 4.0f, 0.03f);
    for (size_t i = 0; i < log.played.size(); ++i) {
        EXPECT_EQ(log.played[i].entity, dog) << i;
        EXPECT_EQ(log.played[i].slot, kSoundSlotSpeech) << i;
        if (i > 0) {
            EXPECT_GE(log.played[i].time - log.played[i - 1].time, 1.0f - 0.03f) << i;
            EXPECT_LE(log.played[i].time - log.played[i - 1].time, 3.0f + 0.03f) << i;
        }
    }
    log.played.clear();
    CAI_Brain2* b = BrainOf(man);
    MissionAI()->SetTauntSound(man, 7);
    TAI_Task taunt = {TASK_SOUND_TAUNT, 0, 0.0f}, plain = {TASK_TAUNT, 0, 0.0f};
    EXPECT_EQ(b->StartTask(&taunt), kTaskComplete);
    EXPECT_EQ(b->StartTask(&plain), kTaskComplete);
    SetGameEnvOverride(nullptr);
    ASSERT_EQ(log.played.size(), 2u);
    EXPECT_EQ(log.played[0].entity, man);
    EXPECT_EQ(log.played[0].slot, 7);
    EXPECT_EQ(log.played[1].slot, kSoundSlotSpeech);
}

// People with the human body and its animations (the body is posed by
// its frames).
class AIBodyTest : public AITest {
protected:
    void SetUp() override {
        AITest::SetUp();
        if (HasFatalFailure()) return;
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        g_pAnimManager = new CAnimManager;
        testing::internal::CaptureStderr();
        const int32_t read = g_pAnimManager->ParseAniMatrix(kAniMatrixPath);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(read, 0) << said;
    }
    void TearDown() override {
        if (g_pGame) g_pGame->Destroy();
        delete g_pAnimManager;
        g_pAnimManager = nullptr;
        AITest::TearDown();
    }
    static CENPC* Person(const char* name, float x, float z) {
        TFsHandle* file = g_pFileSystem->Open("scripts/chars/human_anims.c", "rb");
        EXPECT_NE(file, nullptr);
        std::string anims;
        if (file) {
            anims.resize(static_cast<size_t>(g_pFileSystem->GetSize(file)));
            anims.resize(g_pFileSystem->Read(&anims[0], anims.size(), file));
            g_pFileSystem->Close(file);
        }
        CEBase* e =
            Spawn(std::string("npc { name ") + name + " vis_data objects/human_enemy1.gxs\n" + anims + "\n origin { " +
                  std::to_string(x) + " 0 " + std::to_string(z) + " } angles { 0 0 0 } ai.braintype idle }");
        return e ? static_cast<CENPC*>(e) : nullptr;
    }
    // The text of a pack file (the entity blocks below inline them).
    static std::string PackText(const char* path) {
        TFsHandle* file = g_pFileSystem->Open(path, "rb");
        EXPECT_NE(file, nullptr) << path;
        std::string text;
        if (file) {
            text.resize(static_cast<size_t>(g_pFileSystem->GetSize(file)));
            text.resize(g_pFileSystem->Read(&text[0], text.size(), file));
            g_pFileSystem->Close(file);
        }
        return text;
    }
    // A person of the kind ("npc" or "player") with the human body and its
    // animations, at x z turned yaw degrees, health 100, the extra lines in
    // its block.
    static CEBase* Human(const std::string& kind, const std::string& name, const std::string& model, float x, float z,
                         float yaw, const std::string& extra) {
        return Spawn(kind + " { name " + name + " vis_data objects/" + model + ".gxs\n" +
                     PackText("scripts/chars/human_anims.c") + "\n origin { " + std::to_string(x) + " 0 " +
                     std::to_string(z) + " } angles { " + std::to_string(yaw) + " 0 0 } race human health 100\n" +
                     extra + "\n}");
    }
    // A rifleman of the brain type.
    static CENPC* Rifleman(const std::string& name, const std::string& brain, float x, float z, float yaw) {
        auto* npc = static_cast<CENPC*>(Human("npc", name, "human_enemy1", x, z, yaw,
                                              "ai.braintype " + brain + "\n" + PackText("scripts/chars/rifle.c")));
        if (npc) npc->SelectWeapon(2);
        return npc;
    }
    static GxV3d Bone(CEBase* e, int32_t id) {
        float p[3] = {};
        EXPECT_EQ(e->Get3DObject()->GetBoneMatrix(id, p, nullptr), 1) << id;
        return {p[0], p[1], p[2]};
    }
};

// The body points of the senses and of aiming are the posed skeleton's
// bones: head, chest, pelvis and the two knees of a person standing at
// (5, 0, 3) facing +z (its left is +x; rest heights 1.65, 1.30, 0.98, 0.50).
TEST_F(AIBodyTest, BodyPointsAreTheBonesOfThePosedHuman) {
    UseWorld({FloorQuad(-30, -30, 30, 30, 0)});
    Brains(kIdle);
    CENPC* p = Person("p", 5, 3);
    ASSERT_NE(p, nullptr);
    float unposed[3];
    EXPECT_EQ(p->Get3DObject()->GetBoneMatrix(5, unposed, nullptr), 0) << "no pose before its first frame";
    EXPECT_NEAR(AI_BodyPoint(p, kBoneEye).y, 1.6f, 1e-4f) << "the rest heights stand in";
    Run(0.5f);
    const struct {
        int32_t point, bone;
        GxV3d at;
    } points[] = {
        {kBoneEye, 5, {5.0f, 1.65f, 3.0f}},     {kBoneCentre, 3, {5.0f, 1.30f, 3.0f}},
        {kBoneAim, 1, {5.0f, 0.98f, 3.0f}},     {kBoneLimbA, 15, {5.09f, 0.50f, 3.0f}},
        {kBoneLimbB, 18, {4.91f, 0.50f, 3.0f}},
    };
    for (const auto& q : points) {
        SCOPED_TRACE(q.point);
        const GxV3d seen = AI_BodyPoint(p, q.point), bone = Bone(p, q.bone);
        EXPECT_FLOAT_EQ(seen.x, bone.x);
        EXPECT_FLOAT_EQ(seen.y, bone.y);
        EXPECT_FLOAT_EQ(seen.z, bone.z);
        // Standing idle: near the rest pose.
        EXPECT_NEAR(seen.x, q.at.x, 0.12f);
        EXPECT_NEAR(seen.y, q.at.y, 0.12f);
        EXPECT_NEAR(seen.z, q.at.z, 0.12f);
    }
}

// An aimed turn down pitches the upper body forward over the spine while the
// bone controller blends to its pitch (20 degrees at most, at 200 degrees a
// second: four frames in, 16 degrees lean the head, 0.57 above the spine,
// about 0.16 ahead); a level turn stands it up again.
TEST_F(AIBodyTest, AnAimedTurnPitchesTheSpine) {
    UseWorld({FloorQuad(-30, -30, 30, 30, 0)});
    Brains(kIdle);
    CENPC* p = Person("p", 0, 0);
    ASSERT_NE(p, nullptr);
    CAI_Brain2* b = BrainOf(p);
    g_pAI->m_Enabled = 0;  // only the turns below move it
    Run(0.5f);
    const GxV3d upright = Bone(p, 5);
    const GxV3d down = GxV3dUnit(GxV3d{0.0f, -1.0f, 1.0f});
    b->m_MoveMode = kMoveAggressive;
    b->Motor()->Turn(down, 0.0f);
    Run(0.08f);
    const GxV3d pitched = Bone(p, 5);
    EXPECT_GT(pitched.z, upright.z + 0.12f) << "the head leans ahead";
    b->m_MoveMode = kMoveRelaxed;
    b->Motor()->Turn(down, 0.0f);
    Run(0.3f);
    EXPECT_NEAR(Bone(p, 5).z, upright.z, 0.05f) << "a level turn stands it up again";
}

// A person's collider parts ride on its posed body wherever it stands and
// however it is turned: a shot across the head (1.84 above the feet, where
// the head part is modelled on a person standing), one across the chest
// (1.21 to 1.75) and none above the head (from 2.03). Each crosses the body
// from 3 m in front of it; the hit lies on its front.
TEST_F(AIBodyTest, ShotsFindTheColliderPartsOnThePosedBody) {
    Ground();
    Brains(kIdle);
    CEBase* p = Human("npc", "p", "human_enemy1", -12, 7, 90, "ai.braintype idle");
    ASSERT_NE(p, nullptr);
    g_pAI->m_Enabled = 0;
    Run(0.5f);
    const struct {
        float height;
        int32_t part;  // -1: no hit
    } shots[] = {{1.84f, 5}, {1.5f, 3}, {2.3f, -1}};
    for (const auto& s : shots) {
        SCOPED_TRACE(s.height);
        const float from[3] = {-15, s.height, 7}, to[3] = {-9, s.height, 7};
        TTraceResult hit{};
        const int32_t struck = g_pColDetShot->Trace(from, to, TF_GROUP_3 | TF_HIT_PART, &hit);
        if (s.part < 0) {
            EXPECT_EQ(struck, 0);
            continue;
        }
        ASSERT_EQ(struck, 1);
        EXPECT_EQ(hit.hitEntity, p);
        EXPECT_EQ(hit.hitPart, s.part);
        EXPECT_NEAR(hit.hitPoint[0], -12.0f - 0.15f, 0.15f);
    }
}

// A guard with a rifle sees the player 6 m ahead (both stand away from the
// world's origin, turned) and shoots him: his health goes down.
TEST_F(AIBodyTest, AGuardsShotsHurtThePlayer) {
    Ground();
    ASSERT_NO_FATAL_FAILURE(ShippedBrains());
    CENPC* guard = Rifleman("guard", "guard", 9, -4, 0);
    CEBase* player = Human("player", "hero", "human_player", 11, 1.66f, 200, "");
    ASSERT_NE(guard, nullptr);
    ASSERT_EQ(player, static_cast<CEBase*>(g_pPlayer));
    ASSERT_FLOAT_EQ(g_pPlayer->GetHealth(), 100.0f);
    Run(4.0f);
    CAI_Brain2* b = BrainOf(guard);
    EXPECT_EQ(b->m_pEnemy, player);
    EXPECT_GT(b->Driver()->m_FireCount, 0) << b->GetStateName();
    EXPECT_LT(g_pPlayer->GetHealth(), 100.0f) << "the shots hit him";
}

// Two riflemen the mission sets on each other (npc_set_enemy: the enemy and
// the brain state "sim") turn to each other, hold still and shoot; both are
// hit. No player is there to see.
TEST_F(AIBodyTest, TwoNpcsSetOnEachOtherFight) {
    Ground();
    ASSERT_NO_FATAL_FAILURE(ShippedBrains());
    CENPC* a = Rifleman("a", "guard", -8, 4, 90);
    CENPC* b = Rifleman("b", "hunter", -2, 12, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(g_pPlayer, nullptr);
    Run(0.2f);
    IMissionAI* mission = MissionAI();
    mission->SetEnemy(a, b);
    mission->SwitchState(a, "sim");
    mission->SetEnemy(b, a);
    mission->SwitchState(b, "sim");
    const GxV3d aFrom = AI_Position(a), bFrom = AI_Position(b);
    Run(4.0f);
    for (CENPC* n : {a, b}) {
        SCOPED_TRACE(n->GetName());
        CAI_Brain2* brain = BrainOf(n);
        EXPECT_STREQ(brain->GetStateName(), "sim");
        EXPECT_GT(brain->Driver()->m_FireCount, 0);
        EXPECT_LT(n->GetHealth(), 100.0f) << "hit by the other";
        CENPC* other = n == a ? b : a;
        const GxV3d to = GxV3dUnit(GxV3dSub(AI_Position(other), AI_Position(n)));
        EXPECT_GT(GxV3dDot(brain->Driver()->GetDirection(), GxV3dUnit(GxV3d{to.x, 0, to.z})), 0.95f);
    }
    EXPECT_LT(GxV3dLength(GxV3dSub(AI_Position(a), aFrom)), 0.3f) << "held still";
    EXPECT_LT(GxV3dLength(GxV3dSub(AI_Position(b), bFrom)), 0.3f) << "held still";
}

// The mission's order names the enemy and where he is: a chase after an
// enemy the brain has never seen has a place to go, and an order to fight
// another drops the places of the one before. A repeated order keeps what
// the brain has learned since; a brain at a hint is only told whom.
TEST_F(AIBodyTest, AnEnemyTheMissionNamesIsWhereTheOrderFindsHim) {
    Ground();
    g_pAI->ReadBrainsFile("scripts/ai/brains.c");
    CENPC* a = Rifleman("a", "guard", -8, 4, 90);
    CENPC* b = Rifleman("b", "hunter", 6, 12, 0);
    CENPC* c = Rifleman("c", "hunter", 3, -9, 0);
    ASSERT_TRUE(a && b && c);
    Run(0.2f);
    CAI_Brain2* brain = BrainOf(a);
    ASSERT_TRUE(brain->m_LastKnown.empty());
    IMissionAI* mission = MissionAI();
    mission->SetEnemy(a, b);
    EXPECT_EQ(brain->m_pEnemy, static_cast<CEBase*>(b));
    ASSERT_EQ(brain->m_LastKnown.size(), 1u);
    EXPECT_FLOAT_EQ(brain->m_LastKnown[0].x, 6.0f);
    EXPECT_FLOAT_EQ(brain->m_LastKnown[0].z, 12.0f);
    const GxV3d learned = {7.0f, 0.0f, 13.0f};
    brain->m_LastKnown.insert(brain->m_LastKnown.begin(), learned);
    mission->SetEnemy(a, b);
    EXPECT_EQ(brain->m_LastKnown.size(), 2u) << "the same enemy again: nothing forgotten";
    mission->SetEnemy(a, c);
    ASSERT_EQ(brain->m_LastKnown.size(), 1u);
    EXPECT_FLOAT_EQ(brain->m_LastKnown[0].x, 3.0f);
    EXPECT_FLOAT_EQ(brain->m_LastKnown[0].z, -9.0f);
    mission->SetEnemy(a, nullptr);
    EXPECT_TRUE(brain->m_LastKnown.empty());
    // A brain the mission has put at a hint holds it: no place to chase.
    CAI_Hint hint;
    brain->m_pHint = &hint;
    mission->SetEnemy(a, b);
    EXPECT_EQ(brain->m_pEnemy, static_cast<CEBase*>(b));
    EXPECT_TRUE(brain->m_LastKnown.empty());
    brain->m_pHint = nullptr;
}

// The sample level as the game loads it: the level's AI reads the node
// network the map names, links it on its third frame with the level's walk
// test (the brains' first think comes then, not before), and every brain
// steers by a navigator over it. The hunter, standing
// north of the low barrier in the yard (0.85 high, x 20.5 to 23 at z 7.5),
// sees the player over it on the south side; the player leaves; the hunter
// runs to where it saw him, round the barrier by the network's nodes (the
// straight way runs into it).
TEST_F(AITest, OnTheSampleLevelTheHunterRunsRoundTheBarrierByTheNodes) {
    std::string out;
    ASSERT_NO_FATAL_FAILURE(LoadSampleLevelWithItsAI(&out));
    CAI_NodeNetwork* net = g_pAI->GetNodeNetwork();
    ASSERT_GT(net->NodeCount(), 0) << out;
    auto* hunter = static_cast<CENPC*>(g_pGame->FindCharacterByName("guard_crates"));
    CEBase* guard = g_pGame->FindCharacterByName("guard_dock");
    ASSERT_NE(hunter, nullptr);
    ASSERT_NE(g_pPlayer, nullptr);
    CAI_Brain2* h = BrainOf(hunter);
    auto* nav = dynamic_cast<CAI_Navigator*>(h->Navigator());
    ASSERT_NE(nav, nullptr) << "the brain steers by the node navigator";
    // The guard keeps out of it; the player is tough enough for the run.
    MissionAI()->SetEnabled(guard, false);
    g_pPlayer->SetMaxHealth(100000.0f);
    g_pPlayer->SetHealth(100000.0f);
    const float away[3] = {-20.0f, 0.0f, -12.0f}, behind[3] = {21.7f, 0.0f, 9.5f};
    g_pPlayer->SetPosition(away);
    hunter->SetPosition(behind);
    int32_t linksEarly = -1;
    for (int i = 0; i < 2; ++i) {
        RunFrame();
        linksEarly = net->LinkCount();
    }
    EXPECT_EQ(linksEarly, 0) << "no links before the third frame";
    EXPECT_FLOAT_EQ(h->m_LastThinkTime, -1.0f) << "no think before the links";
    RunFrame();
    EXPECT_GT(net->LinkCount(), net->NodeCount()) << "linked on the third frame";
    EXPECT_FLOAT_EQ(h->m_LastThinkTime, g_TotalTime) << "the first think, on the frame that linked the nodes";

    // The glimpse: the player beyond the barrier, until the hunter has him.
    const float glimpse[3] = {21.7f, 0.0f, 5.0f};
    g_pPlayer->SetPosition(glimpse);
    for (int i = 0; i < 100 && h->m_pEnemy != g_pPlayer; ++i) RunFrame();
    ASSERT_EQ(h->m_pEnemy, static_cast<CEBase*>(g_pPlayer)) << h->GetStateName();
    g_pPlayer->SetPosition(away);
    ASSERT_FALSE(h->m_LastKnown.empty());
    const GxV3d lkp = h->m_LastKnown.front();
    const GxV3d start = AI_Position(hunter);
    const float from[3] = {start.x, start.y + 0.5f, start.z}, to[3] = {lkp.x, lkp.y + 0.5f, lkp.z};
    EXPECT_EQ(h->LineClear(from, to, 1), 0) << "the straight way is blocked";

    std::vector<int32_t> nodes;
    float closest = 1e9f;
    bool throughTheBarrier = false;
    for (int i = 0; i < 600; ++i) {
        RunFrame();
        for (const CAI_Waypoint* w = nav->Path().first; w; w = w->next)
            if (w->nodeId >= 0 && std::find(nodes.begin(), nodes.end(), w->nodeId) == nodes.end())
                nodes.push_back(w->nodeId);
        const GxV3d p = AI_Position(hunter);
        const GxV3d d = GxV3dSub(p, lkp);
        closest = std::min(closest, std::sqrt(d.x * d.x + d.z * d.z));
        // Its body (radius 0.35) may touch the barrier, never sink into it.
        const float r = 0.3f;
        if (p.z > 7.2f - r && p.z < 7.8f + r && p.x > 20.5f - r && p.x < 23.0f + r) throughTheBarrier = true;
    }
    EXPECT_FALSE(nodes.empty()) << "its route ran over the network's nodes";
    EXPECT_LT(closest, 1.5f) << "it reached where it last saw him";
    EXPECT_FALSE(throughTheBarrier);
}

// The sample level as the game loads it, with a squad of two riflemen of the
// sample "squad" brain on the yard's open floor beside the crates: the stack
// in the middle (x 13.5 to 15.6, z 14 to 16.1) and the metal crates by the
// dock (x 20.5 to 22.9, z 12.1 to 13.5). The player south of them shoots at
// each once with his pistol; each one hit steps sideways out of his line
// into cover behind its crates (the line from the player's feet to its own
// is blocked) and stays there. The west one stands right beside the stack:
// its first step aside would end inside a crate, which is no place to go.
TEST_F(AIBodyTest, ASquadShotAtTakesCoverBehindTheCrates) {
    std::string out;
    ASSERT_NO_FATAL_FAILURE(LoadSampleLevelWithItsAI(&out));
    ASSERT_NE(g_pPlayer, nullptr);
    for (const char* name : {"guard_dock", "guard_crates"}) {
        CEBase* guard = g_pGame->FindCharacterByName(name);
        ASSERT_NE(guard, nullptr) << name;
        MissionAI()->SetEnabled(guard, false);
    }
    g_pPlayer->SetMaxHealth(100000.0f);
    g_pPlayer->SetHealth(100000.0f);
    const float stand[3] = {14.5f, 0.0f, 4.0f};
    g_pPlayer->SetPosition(stand);
    CENPC* west = Rifleman("squad_west", "squad", 12.3f, 15.0f, 200);
    CENPC* east = Rifleman("squad_east", "squad", 24.3f, 13.1f, 180);
    ASSERT_NE(west, nullptr);
    ASSERT_NE(east, nullptr);
    IMissionAI* mission = MissionAI();
    mission->AddSquad("pair");
    mission->AddSquadMember("pair", west);
    mission->AddSquadMember("pair", east);
    ASSERT_EQ(g_pSquadManager->FindSquad("pair")->MemberCount(), 2);
    for (int i = 0; i < 100 && (BrainOf(west)->m_pEnemy != g_pPlayer || BrainOf(east)->m_pEnemy != g_pPlayer); ++i)
        RunFrame();
    ASSERT_EQ(BrainOf(west)->m_pEnemy, static_cast<CEBase*>(g_pPlayer)) << BrainOf(west)->GetStateName();
    ASSERT_EQ(BrainOf(east)->m_pEnemy, static_cast<CEBase*>(g_pPlayer)) << BrainOf(east)->GetStateName();
    auto* pistol = static_cast<CEBaseWeapon*>(g_pPlayer->GetWeapon(1));
    ASSERT_NE(pistol, nullptr);
    // Hidden behind its crates: the nearest thing on the line from the
    // shooter's feet to its own (0.05 above both, as the cover search looks)
    // lies in its crates' footprint, widened by 0.3 for their turns.
    const float feet[3] = {stand[0], stand[1] + 0.05f, stand[2]};
    auto hidden = [&](CENPC* n, float x0, float x1, float z0, float z1) {
        const GxV3d p = AI_Position(n);
        const float at[3] = {p.x, p.y + 0.05f, p.z};
        TTraceResult hit{};
        if (!g_pColDet->Trace(feet, at, TF_STATIC_WORLD | TF_GROUP_1, &hit)) return false;
        return hit.hitPoint[0] > x0 - 0.3f && hit.hitPoint[0] < x1 + 0.3f && hit.hitPoint[2] > z0 - 0.3f &&
               hit.hitPoint[2] < z1 + 0.3f;
    };
    const struct {
        CENPC* npc;
        float x0, x1, z0, z1;  // its crates
    } squad[] = {{west, 13.5f, 15.6f, 14.0f, 16.1f}, {east, 20.5f, 22.9f, 12.1f, 13.5f}};
    for (const auto& m : squad) {
        SCOPED_TRACE(m.npc->GetName());
        CAI_Brain2* b = BrainOf(m.npc);
        const GxV3d from = AI_Position(m.npc);
        const float at[3] = {from.x, from.y, from.z};
        EXPECT_EQ(b->LineClear(stand, at, 1), 1) << "in the open before the shot";
        EXPECT_STREQ(b->GetStateName(), "fight");
        float chest[3] = {from.x, from.y + 1.3f, from.z};
        pistol->SetSpread(0.0f);
        pistol->SetAimPoint(chest);
        g_GameTime += 0.5f;
        if (pistol->GetClip() == 0) pistol->FillClip();
        ASSERT_TRUE(pistol->Shoot());
        ASSERT_LT(m.npc->GetHealth(), 100.0f) << "the shot hit";
        ASSERT_FALSE(m.npc->IsDead());
        Run(3.0f);
        EXPECT_GT(GxV3dLength(GxV3dSub(AI_Position(m.npc), from)), 1.0f) << "it stepped aside";
        EXPECT_TRUE(hidden(m.npc, m.x0, m.x1, m.z0, m.z1)) << "behind its crates";
    }
    EXPECT_TRUE(hidden(west, squad[0].x0, squad[0].x1, squad[0].z0, squad[0].z1)) << "the first stays in cover";
}

}  // namespace
}  // namespace ks_test
