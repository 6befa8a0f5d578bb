// An entity whose definition names a transform animation (`anim_transform`)
// plays it on its 3D object in the loaded level; one whose file does not
// load is reported and spawns without it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/parser/parser.h"
#include "core/sys/objects/object3d.h"
#include "graphics/gphanim.h"
#include "level_fixture.h"

namespace {

using TransformAnimTest = ks_test::SampleLevelTest;

CEBase* SpawnBlock(const std::string& text, std::string* said) {
    CParser parser;
    parser.LoadFromMemory(text.c_str());
    TEntityDef* def = ParseEntityDef(&parser);
    EXPECT_NE(def, nullptr) << text;
    if (!def) return nullptr;
    testing::internal::CaptureStderr();
    CEBase* entity = g_pGame->SpawnEntity(def);
    *said = testing::internal::GetCapturedStderr();
    g_pGame->FreeEntityDef(def);
    return entity;
}

TEST_F(TransformAnimTest, TheEntityPlaysItsTransformAnimationAndAMissingOneIsSaid) {
    ASSERT_NO_FATAL_FAILURE(StartLevel());
    std::string said;
    CEBase* walker = SpawnBlock(
        "base { name walker vis_data objects/human_civilian.gxs anim_transform anims/human/walk.anm "
        "origin { 20 0 0 } }",
        &said);
    ASSERT_NE(walker, nullptr) << said;
    EXPECT_EQ(said.find("WARNING"), std::string::npos) << said;
    auto* object = dynamic_cast<C3dObject*>(walker->Get3DObject());
    ASSERT_NE(object, nullptr);
    ASSERT_NE(object->Hier(), nullptr);
    EXPECT_EQ(object->IsMultiSlot(), 0) << "the object's own animation";
    ASSERT_NE(object->Hier()->currentAnim->currentAnim, nullptr);
    EXPECT_EQ(object->Hier()->currentAnim->currentAnim, g_pAnimManager->LoadAnimationFromFile("anims/human/walk.anm"));
    // It plays: a quarter of the walk later the left foot is elsewhere.
    RunFor(0.04f);
    float before[3], after[3];
    ASSERT_EQ(object->GetBoneMatrix(16, before, nullptr), 1);
    RunFor(0.26f);
    ASSERT_EQ(object->GetBoneMatrix(16, after, nullptr), 1);
    EXPECT_GT(std::hypot(after[0] - before[0], after[2] - before[2]), 0.1f) << "the foot stepped";

    CEBase* still = SpawnBlock(
        "base { name still vis_data objects/human_civilian.gxs anim_transform anims/human/nothing.anm }", &said);
    ASSERT_NE(still, nullptr) << "spawned all the same";
    EXPECT_NE(said.find("WARNING: couldn't load transform anim 'anims/human/nothing.anm' for entity 'still'"),
              std::string::npos)
        << said;
}

}  // namespace
