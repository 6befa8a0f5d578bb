// Entity definitions: the keys of a block, their defaults and the blocks refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/ai/patterns/ai_pattern.h"
#include "core/game/entitydef.h"
#include "core/game/entityfactory.h"
#include "core/game/game.h"
#include "core/parser/parser.h"

namespace {

// The factory's classes for type names; no game object (definitions are
// counted and freed by CGame's static operations).
class EntityDefTest : public ::testing::Test {
protected:
    // The factory must exist before a block is parsed: the type ids the cases expect, such as 257
    // for item and 17 for sound, belong to the factory's classes. Create runs before Init, and
    // TearDown undoes both for each test.
    void SetUp() override {
        g_pEntityFactory = new CEntityFactory;
        g_pEntityFactory->Create();
        g_pEntityFactory->Init();
    }
    void TearDown() override {
        g_pEntityFactory->Destroy();
        // The delete comes after Destroy, and the global goes back to null so that no dangling
        // factory pointer is left for whatever runs next in the same process.
        delete g_pEntityFactory;
        g_pEntityFactory = nullptr;
    }
    // The definition of a text (its messages in *out), or null.
    static TEntityDef* Parse(const std::string& text, std::string* out = nullptr) {
        // The parser lives only as long as this call, and a text made from a literal is gone soon
        // after. The tests read names and paths from the definition later, so nothing in it may
        // point into either.
        CParser parser;
        parser.LoadFromMemory(text.c_str());
        // The capture starts after the text is loaded and ends right after the parse, so it holds
        // just what ParseEntityDef prints. GoogleTest allows one stderr capture at a time, so
        // there must be no early return between the two calls.
        testing::internal::CaptureStderr();
        TEntityDef* def = ParseEntityDef(&parser);
        const std::string said = testing::internal::GetCapturedStderr();
        // Without an out pointer the messages are dropped, not printed, which keeps expected
        // warnings off the test log.
        if (out) *out = said;
        return def;
    }
};

// One row of the table: a block that must parse, a check on the finished definition, and a label
// that names the row when it fails. std::function is needed because each lambda has a type of its
// own, and the rows of an array must share one.
struct KeyCase {
    const char* block;
    std::function<bool(const TEntityDef&)> holds;
    const char* what;
};

TEST_F(EntityDefTest, EveryKeyFillsItsField) {
    const KeyCase cases[] = {
        {"base { name crate_1 }", [](const TEntityDef& d) { return !std::strcmp(d.esi.name, "crate_1"); }, "name"},
        {"base { name a name b }", [](const TEntityDef& d) { return !std::strcmp(d.esi.name, "b"); }, "name again"},
        {"base { subtitle \"hello there\" }",
         [](const TEntityDef& d) { return !std::strcmp(d.subtitle, "hello there"); }, "subtitle"},
        {"base { flags 1 | 4 | 16 }", [](const TEntityDef& d) { return d.flags == 21; }, "flags joined"},
        {"base { flags 2 health 7 }", [](const TEntityDef& d) { return d.flags == 2 && d.health == 7.0f; },
         "flags then a key"},
        {"base { group_id 17 }", [](const TEntityDef& d) { return d.groupId == 17; }, "group_id"},
        {"base { material_id 0x10 }", [](const TEntityDef& d) { return d.esi.materialId == 16; }, "material_id hex"},
        {"base { vis_data a.gxs vis_data2 b.gxs col_data c.gxs col_data_shot d.gxs }",
         [](const TEntityDef& d) {
             // Four different names are used so that a file stored under the wrong key shows up.
             return !std::strcmp(d.esi.FileName, "a.gxs") && !std::strcmp(d.esi.FileName2, "b.gxs") &&
                    !std::strcmp(d.esi.colFile, "c.gxs") && !std::strcmp(d.esi.colFileShot, "d.gxs");
         },
         "files"},
        {"base { origin { 1 2 3 } angles 90 0 45 }",
         [](const TEntityDef& d) {
             // The origin is written with braces and the angles without; both forms must fill the
             // same kind of three-float field.
             return d.esi.origin[2] == 3.0f && d.esi.angles[0] == 90.0f && d.esi.angles[2] == 45.0f;
         },
         "vectors with and without braces"},
        {"base { shadowgroup 1 }", [](const TEntityDef& d) { return d.shadowGroup == 1; }, "shadowgroup"},
        {"npc { animatrix dog race DOG }",
         [](const TEntityDef& d) { return !std::strcmp(d.animatrix, "dog") && d.race == 2; }, "race any case"},
        {"npc { race human race cat }", [](const TEntityDef& d) { return d.race == 1; }, "an unknown race keeps"},
        {"npc { anim 255 walk.anm anim 0x3 run.anm }",
         [](const TEntityDef& d) {
             // 255 is the highest id with a slot, since 256 is refused in the warning cases below.
             // The second id is hexadecimal, so 0x3 must land in slot 3.
             return !std::strcmp(d.animFiles[255], "walk.anm") && !std::strcmp(d.animFiles[3], "run.anm");
         },
         "anim"},
        {"npc { anim 3 a.anm anim 7 b.anm anim 3 c.anm }",
         [](const TEntityDef& d) {
             // The second file for id 3 replaces the first and leaves id 7 alone. Slots without a
             // file hold an empty string, which is why their first character can be read without a
             // null check.
             return !std::strcmp(d.animFiles[3], "c.anm") && !std::strcmp(d.animFiles[7], "b.anm") &&
                    d.animFiles[0][0] == 0 && d.animFiles[4][0] == 0;
         },
         "anim again replaces, other ids stay empty"},
        {"base { hook.bone 12 hook.origin { 0 1 0 } hook.angles { 0 90 0 } }",
         [](const TEntityDef& d) { return d.hookBone == 12 && d.hookOrigin[1] == 1.0f && d.hookAngles[1] == 90.0f; },
         "hook"},
        {"weapon { itm.id 4 itm.slot 2 itm.firepoint { 0 0.1 0.5 } itm.clipsize 30 itm.damage 25 itm.maxammo 0x20 "
         "itm.noclip 1 itm.dropable 0 itm.highlight glow weap.offset.max_mult 2 }",
         [](const TEntityDef& d) {
             const TItemDef& i = d.item;
             // The expected values differ from the defaults checked in the next test, for instance
             // droppable 0 against 1 and maxAmmo 32 (0x20) against 1000, so a key that was read
             // but not stored would fail here.
             return i.id == 4 && i.slot == 2 && i.firePoint[2] == 0.5f && i.clipSize == 30 && i.damage == 25.0f &&
                    i.maxAmmo == 32 && i.noClip == 1 && i.droppable == 0 && !std::strcmp(i.highlight, "glow") &&
                    i.offsetMaxMult == 2.0f;
         },
         "item keys"},
        {"npc { ai.braintype soldier ai.config npc1.c ai.lookdist 30 ai.firethrottle 0.25 healthbar bar "
         "char.preselectedweapon 5 player_speech_kills_needed 3 }",
         [](const TEntityDef& d) {
             // Switches and numbers are stored differently: char.preselectedweapon 5 reads back as
             // 1, while player_speech_kills_needed keeps its 3.
             return !std::strcmp(d.brainType, "soldier") && !std::strcmp(d.aiConfig, "npc1.c") && d.lookDist == 30.0f &&
                    d.fireThrottle == 0.25f && !std::strcmp(d.healthBar, "bar") && d.preselectedWeapon == 1 &&
                    d.speechKillsNeeded == 3;
         },
         "character keys"},
        {"npc { col.center 0 1 0 col.radius 0.4 col.height 1.8 bump.center 0 0.5 0 bump.radius 0.6 bump.height 2 }",
         [](const TEntityDef& d) {
             // The col and bump keys describe two separate capsules with different values, so a
             // mix-up is caught. Floats are compared exactly: the text 0.4 must convert to the
             // same float as the literal 0.4f.
             return d.colCenter[1] == 1.0f && d.colRadius == 0.4f && d.colHeight == 1.8f && d.bumpCenter[1] == 0.5f &&
                    d.bumpRadius == 0.6f && d.bumpHeight == 2.0f;
         },
         "capsules"},
        {"physical { phys.mass 12 phys.lineardumping 0.3 phys.col_group 0x200 phys.collide 0 phys.static 1 "
         "phys.rigid 2 phys.masscentre { 0 0.5 0 } phys.break.damagefactor 0.5 }",
         [](const TEntityDef& d) {
             const TPhysObjectDesc& p = d.phys;
             // phys.rigid 2 must come back as 1, because the field is a yes or no value, whereas
             // phys.col_group keeps its full hexadecimal number, 0x200.
             return p.mass == 12.0f && p.linearDamping == 0.3f && p.colGroup == 0x200 && p.collide == 0 &&
                    p.isStatic == 1 && p.rigid == 1 && p.massCentre[1] == 0.5f && p.breakDamageFactor == 0.5f;
         },
         "physics keys"},
        {"meleeweapon { mel.combo1 mel.combo2 mel.actionL 3 mel.actionR 0x4 }",
         [](const TEntityDef& d) { return d.meleeCombo1 == 0 && d.meleeActionL == 3 && d.meleeActionR == 4; },
         "melee keys"},
        {"sound { path sounds/a.wav volume 0.5 looped 7 }",
         [](const TEntityDef& d) {
             const TSoundDef& s = d.sound;
             // looped 7 is reduced to 1. The keys left out of the block must read as zero, so a
             // sound without them is not 3D, not streamed and not played at once.
             return !std::strcmp(s.path, "sounds/a.wav") && s.volume == 0.5f && s.looped == 1 && s.is3D == 0 &&
                    s.minDist == 0.0f && s.playImm == 0 && s.stream == 0;
         },
         "sound with zero for the rest"},
        {"npc { p_head 1 p_torso 2 p_legs 3 }",
         [](const TEntityDef& d) { return d.crowdHead == 1 && d.crowdTorso == 2 && d.crowdLegs == 3; }, "crowd"},
        {"npc { patterns { guard patrol } }",
         [](const TEntityDef& d) {
             // The names stay in the order written, and no "default" entry is added once the block
             // lists its own.
             return d.patterns.Count() == 2 && !std::strcmp(d.patterns[0], "guard") &&
                    !std::strcmp(d.patterns[1], "patrol");
         },
         "patterns kept"},
        {"npc { anim_transform t.anm }", [](const TEntityDef& d) { return !std::strcmp(d.animTransform, "t.anm"); },
         "anim_transform"},
        {"fx_ps_phys { name sparks ps.vis_data s.gxs ps.speed 4 ps.numparts 0x8 ps.rotationspeed { 1 2 3 } "
         "ps.randomorientation true ps.initialdelay 0.5 }",
         [](const TEntityDef& d) {
             const TPartSysDef& p = d.partSys;
             // A particle block shares the plain name key with the other types, but its file goes
             // into the particle record instead of esi. The word true is stored as 1, and 0x8 as
             // 8.
             return !std::strcmp(d.esi.name, "sparks") && !std::strcmp(p.FileName, "s.gxs") && p.speed == 4.0f &&
                    p.numParts == 8 && p.rotationSpeed[2] == 3.0f && p.randomOrientation == 1 && p.initialDelay == 0.5f;
         },
         "particle keys"},
        {"BASE { NAME caps HEALTH 3 }", [](const TEntityDef& d) { return d.typeId == -1 && d.health == 3.0f; },
         "keys in any case, type names exactly"},
    };
    for (const KeyCase& c : cases) {
        std::string out;
        TEntityDef* def = Parse(c.block, &out);
        // A null definition ends the whole test, since the check below would dereference it. The
        // check itself is an EXPECT, so a wrong field still lets the definition be freed and the
        // remaining rows run.
        ASSERT_NE(def, nullptr) << c.what << "\n" << out;
        EXPECT_TRUE(c.holds(*def)) << c.what;
        CGame::DeleteEntityDef(def);
    }
}

// An item block is used, yet the physics, character, capsule and hook fields are checked too: the
// record carries defaults for all these groups whatever its type. Changing a default changes what
// existing blocks mean when they omit the key.
TEST_F(EntityDefTest, AnEmptyBlockHasTheDefaults) {
    TEntityDef* def = Parse("item { }");
    ASSERT_NE(def, nullptr);
    EXPECT_STREQ(def->typeName, "item");
    EXPECT_EQ(def->typeId, 257);
    // Id and slot start at -1, which keeps "not given" apart from a real 0.
    EXPECT_EQ(def->item.id, -1);
    EXPECT_EQ(def->item.slot, -1);
    EXPECT_FLOAT_EQ(def->item.damage, 10.0f);
    EXPECT_FLOAT_EQ(def->item.coolDownTime, 1.0f);
    EXPECT_EQ(def->item.clipSize, 0);
    EXPECT_EQ(def->item.maxAmmo, 1000);
    EXPECT_EQ(def->item.droppable, 1);
    EXPECT_FLOAT_EQ(def->item.offsetY, 10.0f);
    // Group 3 lies above the highest shadow mode, 2, so an entity casts no shadow until its block
    // asks for one.
    EXPECT_EQ(def->shadowGroup, 3);
    EXPECT_EQ(def->hookBone, -100);
    EXPECT_STREQ(def->animatrix, "default");
    EXPECT_STREQ(def->brainType, "test");
    EXPECT_FLOAT_EQ(def->health, 50.0f);
    EXPECT_FLOAT_EQ(def->phys.mass, 80.0f);
    EXPECT_EQ(def->phys.push, 1);
    EXPECT_FLOAT_EQ(def->colRadius, 0.35f);
    EXPECT_EQ(def->crowdHead, -1);
    EXPECT_EQ(def->preselectedWeapon, 1);
    EXPECT_EQ(def->speechKillsNeeded, 5);
    // An entity without a name has a null pointer here, not an empty string, unlike the unused
    // animation slots. Code that compares or prints the name has to check for that first.
    EXPECT_EQ(def->esi.name, nullptr);
    EXPECT_EQ(def->childCount, 0);
    CGame::DeleteEntityDef(def);
}

TEST_F(EntityDefTest, AnNpcWithoutPatternsGetsTheDefaultOnes) {
    // Leaving the key out and giving an empty list must end the same way, with one pattern called
    // "default".
    for (const char* block : {"npc { }", "npc { patterns { } }"}) {
        TEntityDef* def = Parse(block);
        ASSERT_NE(def, nullptr) << block;
        // The count is asserted before entry 0 is read, so an empty list fails cleanly instead of
        // being indexed.
        ASSERT_EQ(def->patterns.Count(), 1) << block;
        EXPECT_STREQ(def->patterns[0], "default");
        CGame::DeleteEntityDef(def);
    }
    TEntityDef* player = Parse("player { }");
    // The fallback belongs to the npc type; a player block without patterns keeps an empty list.
    EXPECT_EQ(player->patterns.Count(), 0);
    CGame::DeleteEntityDef(player);

    // With patterns read, every pattern name holding "default_" comes
    // first, in the file's order; a list that names one keeps just that.
    CPatternManager patterns;
    CParser text;
    text.LoadFromMemory(
        "pattern default_a { act(1) 0 0 } pattern calm { act(1) 0 0 } pattern x_default_b { act(1) 0 0 }\n");
    patterns.Parse(&text);
    // The manager is a local object, so the global may point at it only while the two blocks are
    // parsed. The old pointer is put back before the first ASSERT, because a failing ASSERT
    // returns at once and would leave the global pointing at a destroyed object.
    CPatternManager* previous = g_pPatternManager;
    g_pPatternManager = &patterns;
    TEntityDef* npc = Parse("npc { }");
    TEntityDef* named = Parse("npc { patterns { calm } }");
    g_pPatternManager = previous;
    // Of the three patterns read, default_a and x_default_b contain "default_" and calm does not.
    // Those two are followed by the plain "default", which makes three.
    ASSERT_EQ(npc->patterns.Count(), 3);
    EXPECT_STREQ(npc->patterns[0], "default_a");
    EXPECT_STREQ(npc->patterns[1], "x_default_b");
    EXPECT_STREQ(npc->patterns[2], "default");
    // Naming calm suppresses the fallback altogether: neither the "default_" patterns nor
    // "default" are added.
    ASSERT_EQ(named->patterns.Count(), 1);
    EXPECT_STREQ(named->patterns[0], "calm");
    CGame::DeleteEntityDef(npc);
    CGame::DeleteEntityDef(named);
}

// Both the entity and the fragment keyword add to the same children array in text order: the
// sound, the piece, then the item. Only the flags tell them apart.
TEST_F(EntityDefTest, NestedBlocksBecomeChildrenAndFragments) {
    TEntityDef* def = Parse(
        "physical { name barrel entity sound { path boom.wav group_id 2 } fragment physical { name piece } "
        "entity item { name inside } }");
    ASSERT_NE(def, nullptr);
    ASSERT_EQ(def->childCount, 3);
    EXPECT_EQ(def->children[0]->typeId, 17);
    EXPECT_EQ(def->children[0]->isNested, 1);
    // A fragment sets isFragment and leaves isNested at 0, so code that walks the children can
    // separate pieces from nested entities.
    EXPECT_EQ(def->children[1]->isFragment, 1);
    EXPECT_EQ(def->children[1]->isNested, 0);
    EXPECT_STREQ(def->children[2]->esi.name, "inside");
    // Only the parent is handed back; the children are reached through it and are not freed one by
    // one here.
    CGame::DeleteEntityDef(def);
}

// The warning is a part of the expected message, searched for anywhere in the output, so a row may
// quote just the piece that matters. The check then shows what the refused key left behind.
struct WarnCase {
    const char* block;
    const char* warning;
    std::function<bool(const TEntityDef&)> holds;
};

// Keys beyond the record's room, or out of their range, are refused with a
// warning and the block goes on.
TEST_F(EntityDefTest, KeysBeyondTheRecordsRoomAreRefusedAndTheBlockGoesOn) {
    std::string children = "base { name many";
    // This gives 33 children, c0 to c32, one more than the 32 a definition holds, so c32 is the
    // one named in the warning. The health key after them shows that the parser found its way back
    // to the parent.
    for (int i = 0; i < 33; ++i) children += " entity base { name c" + std::to_string(i) + " }";
    children += " health 9 }";
    std::string firings = "npc { name m";
    // Eleven firings of handler 7 on animation 4, at 0.5, 1.5 and so on up to 10.5. Ten fit, so
    // the last time kept is 9.5.
    for (int i = 0; i < 11; ++i) firings += " anim_marker 4 " + std::to_string(i) + ".5 7";
    firings += " health 9 }";
    // The file name has 300 characters, beyond the limit of 255. The table below stores c_str()
    // pointers into these three strings, so they must outlive it and stay unchanged.
    const std::string longName = "npc { name n anim 1 " + std::string(300, 'x') + " health 9 }";
    const WarnCase cases[] = {
        {"npc { name n anim 256 a.anm health 9 }",
         "WARNING: anim id (256) is out of GAME_ENTITY_MAX_ANIMS. anim definition skipped. entity name = 'n'",
         [](const TEntityDef& d) { return d.health == 9.0f; }},
        {"npc { name n anim -1 a.anm health 9 }", "WARNING: anim id (-1) is out of GAME_ENTITY_MAX_ANIMS",
         [](const TEntityDef& d) { return d.health == 9.0f; }},
        {"physical { name p anim 3 a.anm health 9 }",
         "WARNING: non animated (or derivate) entity - anim definition skipped. entity name = 'p'",
         [](const TEntityDef& d) { return d.animFiles[3][0] == 0 && d.health == 9.0f; }},
        {longName.c_str(), "is longer than 255 characters - anim definition skipped",
         [](const TEntityDef& d) { return d.animFiles[1][0] == 0 && d.health == 9.0f; }},
        {"npc { name n anim_marker 300 0.5 7 health 9 }", "WARNING: anim marker anim id (300) is out of",
         [](const TEntityDef& d) { return d.health == 9.0f; }},
        {"npc { name n anim_marker 2 0.5 7 , 1 , 2 , 3 , 4 , 5 , 6 , 7 , 8 , 9 , 10 , 11 , 12 health 9 }",
         "WARNING: brenn ! number of marker params exceeded",
         [](const TEntityDef& d) {
             // Handler 7 is followed by twelve parameters, 1 to 12. The first ten are kept, so
             // index 9 holds 10, and the surplus is skipped without losing the marker or the
             // health key.
             return d.anims[2].markers.Count() == 1 && d.anims[2].markers[0].paramCounts[0] == 10 &&
                    d.anims[2].markers[0].params[0][9] == 10.0f && d.health == 9.0f;
         }},
        {firings.c_str(), "WARNING: marker handler 7 of anim id 4 already fires 10 times",
         [](const TEntityDef& d) {
             // Repeated firings of one handler on one animation share a single marker whose count
             // grows, rather than adding a marker each time.
             return d.anims[4].markers.Count() == 1 && d.anims[4].markers[0].count == 10 &&
                    d.anims[4].markers[0].times[9] == 9.5f && d.health == 9.0f;
         }},
        {children.c_str(), "WARNING: entity 'many' has more than 32 children - child 'c32' skipped",
         [](const TEntityDef& d) { return d.childCount == 32 && d.health == 9.0f; }},
        {"physical { name p phys.mass 0 col.radius -1 health 9 }", "WARNING: phys.mass 0 is not above 0",
         [](const TEntityDef& d) { return d.phys.mass == 80.0f && d.colRadius == 0.35f && d.health == 9.0f; }},
        {"physical { name p phys.col_data nothing health 9 }",
         "WARNING: couldn't find physics collide data 'nothing' for entity 'p'",
         [](const TEntityDef& d) { return d.phys.figure == nullptr && d.health == 9.0f; }},
        {"NPC { name n health 9 }", "WARNING: unsupported entity type: NPC",
         [](const TEntityDef& d) { return d.typeId == -1 && d.health == 9.0f; }},
        // Numbers outside their key's range: said with the range and the line, the default kept.
        {"npc { name n health 1e20 ai.lookdist 9 }",
         "WARNING: health 1e20 is out of range (0 to 1000000) - default 50 kept. entity name = 'n' ((memory), line 1)",
         [](const TEntityDef& d) { return d.health == 50.0f && d.lookDist == 9.0f; }},
        {"npc { name n\n health nan ai.lookdist 9 }", "WARNING: health nan is out of range (0 to 1000000)",
         [](const TEntityDef& d) { return d.health == 50.0f && d.lookDist == 9.0f; }},
        {"npc { name n health -1 angles { 0 1e9 0 } ai.lookdist 9 }",
         "WARNING: angles { 0 1e+09 0 } is out of range (-3600 to 3600) - default { 0 0 0 } kept",
         [](const TEntityDef& d) { return d.health == 50.0f && d.esi.angles[1] == 0.0f && d.lookDist == 9.0f; }},
        {"item { name i itm.clipsize 99999999999 itm.maxammo 0x7FFFFFFF health 9 }",
         "WARNING: itm.clipsize 99999999999 is out of range (0 to 99)",
         [](const TEntityDef& d) { return d.item.clipSize == 0 && d.item.maxAmmo == 1000 && d.health == 9.0f; }},
        {"sound { name s volume 2 group_id -2147483649 flags 4294967296 health 9 }",
         "WARNING: group_id -2147483649 is out of range (0 to 31)",
         [](const TEntityDef& d) {
             // Each bad number is refused on its own and its field stays 0. The group id is one
             // below the smallest 32-bit integer and the flags value is 2 to the power 32, so the
             // range has to be checked before the number is narrowed.
             return d.sound.volume == 0.0f && d.groupId == 0 && d.flags == 0 && d.health == 9.0f;
         }},
        // A shadow group is drawn while it is at most "r_shadowmode" (0 to 2); 3 never.
        {"npc { name n shadowgroup 2147483648 health 9 }",
         "WARNING: shadowgroup 2147483648 is out of range (0 to 3) - default 3 kept. entity name = 'n' ((memory), line "
         "1)",
         [](const TEntityDef& d) { return d.shadowGroup == 3 && d.health == 9.0f; }},
        {"npc { name n shadowgroup 1 shadowgroup -2147483648 health 9 }",
         "WARNING: shadowgroup -2147483648 is out of range (0 to 3) - default 1 kept",
         [](const TEntityDef& d) { return d.shadowGroup == 1 && d.health == 9.0f; }},
        {"npc { name n shadowgroup 4 health 9 }", "WARNING: shadowgroup 4 is out of range (0 to 3) - default 3 kept",
         [](const TEntityDef& d) { return d.shadowGroup == 3; }},
        // A marker's parameters out of their range keep 0 in their place; the
        // marker and its other parameters stay.
        {"npc { name n\n anim_marker 5 0.5 8 , 1e40 , nan , 2 , -inf health 9 }",
         "WARNING: anim marker parameter 1 1e40 is out of range (-1000000 to 1000000) - 0 kept. entity name = 'n' "
         "((memory), line 2)",
         [](const TEntityDef& d) {
             const TAnimMarker& m = d.anims[5].markers[0];
             // The message counts parameters from 1 and the array from 0: parameter 1, 1e40, is
             // params[0][0]. With nan and -inf it becomes 0, while 2 stays at index 2. Positions
             // must not shift, or a handler would read the wrong parameter.
             return d.anims[5].markers.Count() == 1 && m.count == 1 && m.paramCounts[0] == 4 && m.params[0][0] == 0 &&
                    m.params[0][1] == 0 && m.params[0][2] == 2.0f && m.params[0][3] == 0 && m.times[0] == 0.5f &&
                    d.health == 9.0f;
         }},
        {"npc { name n anim_marker 5 0.5 8 , 1e40 , nan , 2 , -inf health 9 }",
         "WARNING: anim marker parameter 2 nan is out of range", [](const TEntityDef&) { return true; }},
        {"npc { name n anim_marker 5 0.5 8 , 1e40 , nan , 2 , -inf health 9 }",
         "WARNING: anim marker parameter 4 -inf is out of range", [](const TEntityDef&) { return true; }},
        // A handler no character's table has a slot for skips its marker.
        {"npc { name n anim_marker 5 0.5 2147483647 anim_marker 5 0.7 8 health 9 }",
         "WARNING: anim marker handler 2147483647 is out of range (0 to 31) - marker skipped. entity name = 'n' "
         "((memory), line 1)",
         [](const TEntityDef& d) {
             // The skipped marker takes no place in the list, so the valid one after it, handler
             // 8, is entry 0.
             return d.anims[5].markers.Count() == 1 && d.anims[5].markers[0].handlerId == 8 && d.health == 9.0f;
         }},
        {"npc { name n anim_marker 5 0.5 -1 anim_marker 5 0.5 32 anim_marker 5 0.5 31 health 9 }",
         "WARNING: anim marker handler 32 is out of range (0 to 31)",
         [](const TEntityDef& d) {
             // -1 and 32 sit just outside the range on either side and 31 is the last handler
             // allowed, so one marker remains.
             return d.anims[5].markers.Count() == 1 && d.anims[5].markers[0].handlerId == 31 && d.health == 9.0f;
         }},
        {"physical { name p phys.mass 1e39 col.center 0 inf 0 health 9 }",
         "WARNING: phys.mass 1e39 is out of range (above 0, at most 1e+06) - default 80 kept",
         [](const TEntityDef& d) { return d.phys.mass == 80.0f && d.colCenter[1] == 0.0f && d.health == 9.0f; }},
    };
    for (const WarnCase& c : cases) {
        std::string out;
        TEntityDef* def = Parse(c.block, &out);
        ASSERT_NE(def, nullptr) << c.block << "\n" << out;
        // Each row looks for one warning only. A block that causes several, like the marker with
        // three bad parameters, is therefore listed once per message.
        EXPECT_NE(out.find(c.warning), std::string::npos) << c.warning << "\n" << out;
        EXPECT_TRUE(c.holds(*def)) << c.warning;
        CGame::DeleteEntityDef(def);
    }
}

// A block with an unknown key, a missing value or a missing brace is refused
// (freed) with a message naming the file and line; the text after it reads on.
TEST_F(EntityDefTest, ABrokenBlockIsRefusedWithItsLineAndTheNextBlockReads) {
    // Each text holds a faulty block and then a good one named next. The message is again matched
    // as a part of the output.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"base { name a\n colour red }\nbase { name next }", "ERROR ((memory)): unknown token 'colour'"},
        {"base { name a\n mel.combo1 3 }\nbase { name next }", "ERROR ((memory)): unknown token '3'"},
        {"fx_ps_phys { name a\n origin { 1 2 3 } }\nbase { name next }", "ERROR ((memory)): unknown token 'origin'"},
        {"base { name a entity base { name b\n shape { 1 } } health 4 }\nbase { name next }", "unknown token 'shape'"},
        {"base name a }\nbase { name next }", "ERROR: '{' expected"},
        // A place that is no place in the world leaves the entity out.
        {"npc { name a\n origin { nan 0 0 } }\nbase { name next }",
         "WARNING: origin { nan 0 0 } is out of range (-100000 to 100000) - not a place in the world, entity left "
         "out. entity name = 'a' ((memory), line 2)"},
        {"npc { name a origin { 0 0 -1e6 } }\nbase { name next }", "origin { 0 0 -1e+06 } is out of range"},
    };
    for (const auto& c : cases) {
        // The Parse helper won't do here, because its parser ends with the call. Both blocks have
        // to be read by the same parser to show where the first one left it.
        CParser parser;
        parser.LoadFromMemory(c.text);
        testing::internal::CaptureStderr();
        TEntityDef* first = ParseEntityDef(&parser);
        TEntityDef* next = nullptr;
        // Skips whatever a refused block left unread, up to the next type name. The loop also
        // stops at the end of the text, so the token is tested again below.
        while (parser.ReadToken() && !parser.TokenIs("base")) {}
        if (parser.TokenIs("base")) {
            // ParseEntityDef reads the type name itself, so the token just consumed has to be put
            // back first.
            parser.RewindToken();
            next = ParseEntityDef(&parser);
        }
        const std::string out = testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(c.message), std::string::npos) << c.text << "\n" << out;
        // Just one row contains "health 4", the one whose fault lies in a nested block. There the
        // outer definition survives; in the other rows the first result must be null.
        if (std::strstr(c.text, "health 4")) {
            // A nested block that fails is dropped; its parent reads on after it.
            ASSERT_NE(first, nullptr) << out;
            EXPECT_EQ(first->childCount, 0);
            // Reaching this value means the rest of the nested block, including its inner braces,
            // was skipped: a miscounted brace would have closed the parent before health 4.
            EXPECT_EQ(first->health, 4.0f);
            EXPECT_NE(out.find("refused ((memory), line 2)"), std::string::npos) << out;
            CGame::DeleteEntityDef(first);
        } else {
            EXPECT_EQ(first, nullptr) << c.text;
            EXPECT_NE(out.find("refused ((memory), line"), std::string::npos) << out;
        }
        // The good block must still parse whatever went wrong before it, so one faulty entity
        // doesn't cost the ones that follow in the same text.
        ASSERT_NE(next, nullptr) << c.text << "\n" << out;
        EXPECT_STREQ(next->esi.name, "next");
        CGame::DeleteEntityDef(next);
    }
}

}  // namespace
