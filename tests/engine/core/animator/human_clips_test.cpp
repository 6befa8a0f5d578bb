// The human body's animation table that tools/anims writes with the clips:
// every animation id the game's matrices play has a clip (or a random list)
// in it, and every marker lies inside its clip, before the clip's end, so a
// reload, a weapon change, a climb and a pick-up report back while their
// clip plays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "../game/game_fixture.h"
#include "clips.h"
#include "core/animator/animmanager.h"
#include "core/game/entitydef.h"
#include "core/parser/parser.h"
#include "graphics/gtanim.h"
#include "support/sample_data.h"

namespace {

// A game (the entity factory reads the types of the definitions).
using HumanClipsTest = ks_test::GameTest;

TEST_F(HumanClipsTest, TheTableNamesEveryAnimationTheMatricesPlayAndItsMarkersFallInsideTheirClips) {
    KS_SKIP_WITHOUT_SAMPLE_DATA();
    // The table as the characters' definitions include it.
    CParser parser;
    const std::string block = "npc { name reader\n" + ks_anims::HumanAnimTableText() + "}";
    parser.LoadFromMemory(block.c_str());
    testing::internal::CaptureStderr();
    TEntityDef* def = ParseEntityDef(&parser);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_NE(def, nullptr) << said;
    EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;

    // Every anim index of the shipped matrices has its file.
    CAnimManager manager;
    testing::internal::CaptureStderr();
    const int32_t read = manager.ParseAniMatrix(kAniMatrixPath);
    const std::string parsed = testing::internal::GetCapturedStderr();
    ASSERT_EQ(read, 0) << parsed;
    std::set<int32_t> played;
    for (const TAnimMatix* m = manager.FindFirstAnimationMatrix("default"); m;
         m = manager.FindNextAnimationMatrix("default"))
        for (const TAnimCell& cell : m->cells)
            for (int32_t e = 0; e < kAnimCellEntries; ++e)
                if (cell.entries[e].animIndex != -1) played.insert(std::abs(cell.entries[e].animIndex));
    ASSERT_FALSE(played.empty());
    for (int32_t id : played) EXPECT_NE(def->animFiles[id][0], '\0') << "anim " << id << " is played and has no file";

    // The markers: the handler ids the characters register, inside the clip,
    // the same in the table as in the clip's list.
    int32_t markers = 0;
    for (const ks_anims::Clip& clip : ks_anims::HumanClips()) {
        if (clip.id < 0) {
            EXPECT_TRUE(clip.markers.empty()) << clip.file << ": a list's variant reports nothing";
            continue;
        }
        EXPECT_STREQ(def->animFiles[clip.id], clip.file);
        const TAnimTableEntry& entry = def->anims[clip.id];
        ASSERT_EQ(entry.markers.Count(), static_cast<int32_t>(clip.markers.size())) << clip.file;
        if (clip.markers.empty()) continue;
        GtAnimAnimation* animation = clip.make();
        ASSERT_NE(animation, nullptr) << clip.file;
        for (size_t i = 0; i < clip.markers.size(); ++i) {
            const ks_anims::Marker& m = clip.markers[i];
            EXPECT_GE(m.handler, ks_anims::kClimbDone) << clip.file;
            EXPECT_LE(m.handler, ks_anims::kWeaponTaken) << clip.file;
            EXPECT_GT(m.time, 0.0f) << clip.file;
            EXPECT_LT(m.time, animation->duration) << clip.file << ": before the clip's end";
            EXPECT_EQ(entry.markers[static_cast<int32_t>(i)].handlerId, m.handler) << clip.file;
            EXPECT_FLOAT_EQ(entry.markers[static_cast<int32_t>(i)].times[0], m.time) << clip.file;
            ++markers;
        }
        GtAnimAnimationDelete(animation);
    }
    EXPECT_EQ(markers, 5) << "climb, weapon change, pick-up and the two reloads";
    ReleaseEntityDef(def);
}

}  // namespace
