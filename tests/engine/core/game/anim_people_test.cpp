// People animated by what they do, with the game's own data: the matrices
// of "scripts/ani_matrix.c", the people's clips and the human bodies. An
// NPC told to walk, run, crouch or stand through its command channel plays
// the clip for it; and a picture of people mid-walk, mid-run, crouched,
// dead and walking with a raised rifle in the sample yard.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/animator/animmanager.h"
#include "core/cmdchan/cmdchannel.h"
#include "core/cmdchan/damageinfo.h"
#include "core/entities/characters.h"
#include "core/sys/camera/camera.h"
#include "core/util/utils.h"
#include "core/sys/world/mapfile.h"
#include "game_fixture.h"
#include "support/picture.h"
#include "win32/filesystem.h"
#include "support/sample_data.h"

namespace {

class AnimPeopleTest : public ks_test::GameTest {
protected:
    AnimPeopleTest() { width = 640, height = 480; }
    void SetUp() override {
        ks_test::GameTest::SetUp();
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
        ks_test::GameTest::TearDown();
    }
    // An NPC wearing a human body with the people's animations.
    CENPC* Person(const char* name, const char* body, float x, float z, float yaw) {
        // The lines the maps include, read as the map reader's include does.
        TFsHandle* file = g_pFileSystem->Open("scripts/chars/human_anims.c", "rb");
        EXPECT_NE(file, nullptr);
        std::string anims;
        if (file) {
            anims.resize(static_cast<size_t>(g_pFileSystem->GetSize(file)));
            anims.resize(g_pFileSystem->Read(&anims[0], anims.size(), file));
            g_pFileSystem->Close(file);
        }
        const std::string text = std::string("npc { name ") + name + " vis_data objects/" + body + ".gxs\n" + anims +
                                 "\n origin { " + std::to_string(x) + " 0 " + std::to_string(z) + " } angles { " +
                                 std::to_string(yaw) + " 0 0 } health 80 }";
        testing::internal::CaptureStderr();
        CEBase* spawned = Spawn(text);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(spawned, nullptr) << said;
        EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
        EXPECT_EQ(said.find("rror"), std::string::npos) << said;
        return static_cast<CENPC*>(spawned);
    }
    // Frames of the game until the total time reaches t.
    void RunTo(float t) {
        while (g_TotalTime + 1e-4f < t) RunFrame();
    }
    // The animation ids playing on a channel of a character.
    static std::vector<int32_t> Playing(CEAnimated* e, int32_t channel) {
        std::vector<int32_t> ids;
        for (TAnimPlayback* p : e->GetChannel(channel)->Active())
            if (p->request->weight > 0.0f) ids.push_back(p->request->animIndex);
        return ids;
    }
};

using Ids = std::vector<int32_t>;

// What the channel asks for becomes the state controller's transits, the
// matrices' events and, on channel 0, the clip of that gait.
TEST_F(AnimPeopleTest, AnNpcPlaysTheClipOfWhatItsChannelTellsIt) {
    UseWorld({ks_test::FloorQuad(-100, -100, 100, 100, 0)});
    CENPC* npc = Person("walker", "human_enemy1", 0, 0, 0);
    ASSERT_NE(npc, nullptr);
    ASSERT_NE(npc->OwnChannel(), nullptr);
    EXPECT_EQ(npc->GetAnimMatrixName(), "default");
    EXPECT_EQ(npc->GetHandsMatrixType(), 0);
    RunTo(0.5f);
    EXPECT_EQ(Playing(npc, 0), Ids({0}));  // standing: the idle list
    const struct {
        const char* what;
        TCharCmd cmd;
        Ids channel0;
        int32_t row;
    } steps[] = {
        {"walk", {CC_MS_FORWARD, 0, 0}, {1}, 0},
        {"run", {CC_MS_FORWARD, CC_MD_RUN, 0}, {5}, 1},
        {"strafe left (nobody runs sideways)", {CC_MS_LEFT, CC_MD_RUN, 0}, {3}, 0},
        {"walk back", {CC_MS_BACK, 0, 0}, {2}, 0},
        {"crouch", {0, CC_MD_CROUCH, 0}, {6}, 2},
        {"crouch-walk", {CC_MS_FORWARD, CC_MD_CROUCH, 0}, {7}, 2},
        {"stand", {0, 0, 0}, {0}, 0},
    };
    float t = 0.5f;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        npc->OwnChannel()->SetCharState(&s.cmd);
        t += 1.0f;
        RunTo(t);
        EXPECT_EQ(Playing(npc, 0), s.channel0);
        EXPECT_EQ(npc->GetRow(), s.row);
    }
    // Death holds its fall on the dead row whatever is asked after.
    TDamageInfo kill{};
    kill.damage = 1000.0f;
    npc->OnDamage(&kill);
    RunTo(t + 2.0f);
    ASSERT_EQ(Playing(npc, 0).size(), 1u);
    EXPECT_EQ(Playing(npc, 0)[0], 12);
    EXPECT_EQ(npc->GetRow(), 3);
}

// The mission's scripted animation goes through the NPC's driver and
// channel and plays alone on the body, whatever the gait.
TEST_F(AnimPeopleTest, AScriptedAnimationPlaysThroughTheDriver) {
    UseWorld({ks_test::FloorQuad(-100, -100, 100, 100, 0)});
    CENPC* npc = Person("actor", "human_enemy1", 0, 0, 0);
    ASSERT_NE(npc, nullptr);
    RunTo(0.5f);
    ASSERT_EQ(Playing(npc, 0), Ids({0}));
    npc->PlayScriptedAnim(5, 1);
    RunTo(1.5f);
    EXPECT_EQ(Playing(npc, 0), Ids({5}));
    for (int32_t c = 1; c < 5; ++c) EXPECT_TRUE(Playing(npc, c).empty()) << "channel " << c;
}

// Five people in the yard, facing left: mid-walk, mid-run, crouched, dead,
// and walking with a rifle raised (the upper body over the walk).
TEST_F(AnimPeopleTest, PeopleMidWalkMidRunCrouchedDeadAndAimingAreAPicture) {
    testing::internal::CaptureStderr();
    const int32_t loaded = LoadMapFile("maps/sample.map", g_pGame);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(loaded, 0) << said;
    // The random lists draw the same whatever ran before.
    SetRandomState(1);
    const float z = 10.0f;
    CENPC* dead = Person("dead", "human_enemy2", 16.3f, z + 0.6f, -90);
    CENPC* crouched = Person("crouched", "human_civilian", 15.1f, z, -90);
    CENPC* walker = Person("walker", "human_player", 13.9f, z, -90);
    CENPC* runner = Person("runner", "human_enemy1", 12.7f, z, -90);
    CENPC* aimer = Person("aimer", "human_enemy2", 11.5f, z, -90);
    for (CENPC* p : {dead, crouched, walker, runner, aimer}) ASSERT_NE(p, nullptr);
    RunTo(0.2f);
    // The events the state controller plays for each (its channel stays standing).
    dead->ApplyAnimEvent(21, 0.5f, 0, 2);
    crouched->ApplyAnimEvent(7, 0.25f, 0, 2);
    RunTo(0.8f);
    for (CENPC* p : {walker, aimer}) {
        p->ApplyAnimEvent(8, 0.2f, 0, 2);
        p->ApplyAnimEvent(6, 0.2f, 0, 2);
        p->ApplyAnimEvent(1, 0.2f, 0, 2);
    }
    runner->ApplyAnimEvent(5, 0.2f, 0, 2);
    runner->ApplyAnimEvent(1, 0.2f, 0, 2);
    aimer->SwitchAnimMatrixType(4);  // a rifle
    aimer->ApplyAnimEvent(19, 0.2f, 0, 2);
    aimer->SwitchAnimMatrixType(5);
    RunTo(1.8f);  // the walks a whole stride on, the run mid-stride, the fall over
    EXPECT_EQ(Playing(aimer, 1), Ids({31}));
    EXPECT_EQ(Playing(dead, 0).size(), 1u);

    // Their feet and heads where the poses put them: the walker's feet a
    // stride apart, the crouched head low, the dead one on the ground.
    auto bone = [](CENPC* p, int32_t id) {
        float pos[3] = {};
        EXPECT_EQ(p->Get3DObject()->GetBoneMatrix(id, pos, nullptr), 1);
        return std::vector<float>{pos[0], pos[1], pos[2]};
    };
    const std::vector<float> footL = bone(walker, 16), footR = bone(walker, 19);
    EXPECT_GT(std::hypot(footL[0] - footR[0], footL[2] - footR[2]), 0.35f) << "a stride";
    EXPECT_LT(bone(crouched, 5)[1], 1.35f) << "a crouched head";
    EXPECT_GT(bone(walker, 5)[1], 1.5f) << "a standing head";
    EXPECT_LT(bone(dead, 5)[1], 0.45f) << "a head on the ground";

    const float eye[3] = {13.9f, 1.3f, 3.2f}, target[3] = {13.9f, 0.7f, 10.0f};
    float fwd[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    const float l = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1] + fwd[2] * fwd[2]);
    for (float& f : fwd) f /= l;
    const float up[3] = {0, 1, 0};
    g_pCamera->SetFrame(eye, fwd, up);
    g_pRender->SetEffectSwitches(1, 0);
    ASSERT_EQ(g_pRender->Frame(), 0);
    ASSERT_EQ(g_pRender->Frame(), 0);
    ksd3d::Image img;
    ASSERT_TRUE(ksd3d::LastPresented(Device(), &img));
    std::vector<uint32_t> argb(img.argb.begin(), img.argb.end());
    for (uint32_t& c : argb) c |= 0xFF000000u;
    EXPECT_TRUE(
        ks_test::MatchesReference("engine/reference", "anim_people_poses.png", img.width, img.height, argb, 12, 0.01));
}

// Matrices read again (as the game editor's reload does) are copied again by
// the people already in the game: a crouched NPC is back on the first row,
// standing, with as many copies as the file has matrices of its id, and it
// walks on the new copies when told to.
TEST_F(AnimPeopleTest, ReloadedMatricesAreBoundAgainByThePeopleAlreadyThere) {
    UseWorld({ks_test::FloorQuad(-100, -100, 100, 100, 0)});
    CENPC* npc = Person("crouching", "human_enemy1", 0, 0, 0);
    ASSERT_NE(npc, nullptr);
    RunTo(0.5f);
    const TCharCmd crouch{0, CC_MD_CROUCH, 0};
    npc->OwnChannel()->SetCharState(&crouch);
    RunTo(1.5f);
    ASSERT_EQ(npc->GetRow(), 2);
    ASSERT_EQ(Playing(npc, 0), Ids({6}));

    testing::internal::CaptureStderr();
    const int32_t reread = g_pAnimManager->ReloadAnimationMatrices();
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(reread, 0) << said;
    size_t matrices = 0;
    for (const TAnimMatix* m = g_pAnimManager->FindFirstAnimationMatrix("default"); m;
         m = g_pAnimManager->FindNextAnimationMatrix("default"))
        ++matrices;
    ASSERT_GT(matrices, 1u);
    EXPECT_EQ(npc->GetMatrixCopyCount(), matrices);
    EXPECT_EQ(npc->GetRow(), 0);
    EXPECT_EQ(npc->GetHandsMatrixType(), 0);
    ASSERT_NE(npc->GetStateMatrix(), nullptr);
    for (int32_t c = 0; c < CEAnimated::kChannels; ++c) EXPECT_TRUE(Playing(npc, c).empty()) << "channel " << c;

    const TCharCmd walk{CC_MS_FORWARD, 0, 0};
    npc->OwnChannel()->SetCharState(&walk);
    RunTo(2.5f);
    EXPECT_EQ(Playing(npc, 0), Ids({1}));
    EXPECT_EQ(npc->GetRow(), 0);
}

}  // namespace
