// The game object, the entity factory and the root entity.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/entities/effects.h"
#include "core/entities/items.h"
#include "core/sys/objects/gxteam.h"
#include "core/sys/camera/cameramanager.h"
#include "core/sys/materials/materials.h"
#include "game_fixture.h"
#include "graphics/gpteam.h"
#include "samples.h"
#include "support/support.h"
#include "support/sample_data.h"

namespace {

using ks_test::GameTest;

// ---- the factory ----

TEST(EntityFactory, HoldsTheFourteenClassesInOrderAndLooksUpExactly) {
    CEntityFactory factory;
    // Zero stands for success in both calls, and the fourteen classes are expected straight after
    // them, before the test registers anything of its own.
    ASSERT_EQ(factory.Create(), 0);
    ASSERT_EQ(factory.Init(), 0);
    const struct {
        const char* name;
        int32_t id;
    } expected[] = {
        {"base", 16},      {"sound", 17},      {"physical", 256},       {"animated", 4096},   {"npc", 4097},
        {"player", 4098},  {"item", 257},      {"weapon", 258},         {"meleeweapon", 259}, {"partsys", 33},
        {"fx_tracer", 34}, {"fx_gunfire", 35}, {"fx_brassemitter", 36}, {"fx_ps_phys", 37}};
    ASSERT_EQ(factory.Count(), 14);
    // Records are compared by index, not looked up by name, so a class registered out of turn
    // fails here even if its name and id still belong together.
    for (int32_t i = 0; i < 14; ++i) {
        EXPECT_STREQ(factory.Record(i).name, expected[i].name);
        EXPECT_EQ(factory.Record(i).typeId, expected[i].id) << expected[i].name;
    }
    EXPECT_EQ(factory.GetTypeId("npc"), 4097);
    EXPECT_EQ(factory.GetTypeId("NPC"), -1) << "class names compare exactly";
    // "Player" differs from the registered "player" by its capital alone. Creation then gives null
    // and does not fall back to some base entity, so callers have to check the pointer.
    EXPECT_EQ(factory.CreateEntity("Player"), nullptr);
    // The factory makes the entity directly, without CGame::SpawnEntity, so the test owns it and
    // deletes it itself.
    CEBase* melee = factory.CreateEntity("meleeweapon");
    ASSERT_NE(melee, nullptr);
    EXPECT_EQ(melee->GetTypeId(), 259);
    EXPECT_STREQ(melee->GetTypeName(), "meleeweapon");
    delete melee;
    // A name registered twice keeps both records; the first is found.
    factory.Register("npc", 9999, &CEBase::CreateFunc);
    // The count goes from 14 to 15, yet the lookup still answers 4097 and not 9999, because the
    // record at index 4 comes before the new one.
    EXPECT_EQ(factory.Count(), 15);
    EXPECT_EQ(factory.GetTypeId("npc"), 4097);
    EXPECT_EQ(factory.Destroy(), 0);
    EXPECT_EQ(factory.Count(), 0);
}

// ---- entities that tell what happens to them ----

std::vector<std::string> g_Log;

// An entity that logs its frames; one named "parent" spawns a "late" probe
// in its first frame, one named "mortal" queues its own removal.
class CProbe : public CEBase {
public:
    // Has the shape Register takes for a create function. SetUp registers it under the same name
    // and id that GetTypeName and GetTypeId answer below.
    static CEBase* Create() { return new CProbe; }
    int32_t GetTypeId() override { return 20; }
    const char* GetTypeName() override { return "probe"; }
    TEntityCreateFunc GetCreateFunc() override { return &CProbe::Create; }
    int32_t Frame() override {
        // This test stands before the log entry, so an inactive probe leaves no line. The tests
        // rely on that when they read an empty log as "nothing ran".
        if (!IsActive()) return 0;
        const std::string name = m_Name ? m_Name : "?";
        g_Log.push_back(name);
        // The flag limits "parent" to one spawn. Without it a second frame would add another
        // "late" probe, and the run-order test would log five names where it expects four.
        if (name == "parent" && !m_Spawned) {
            m_Spawned = true;
            TEntityDef* def = CGame::AllocEntityDef();
            SetDefString(&def->typeName, "probe");
            SetDefString(&def->esi.name, "late");
            g_pGame->SpawnEntity(def);
            // The new probe logs its name later than this, in its own frame, so the name has to
            // outlive the definition it was read from.
            CGame::DeleteEntityDef(def);
        }
        // The probe is still inside its own Frame here, and the game is still in its pass over the
        // entities, so it asks for removal through the queue and does not call RemoveEntity on
        // itself.
        if (name == "mortal") g_pGame->QueueRemoval(this);
        return CEBase::Frame();
    }
    int32_t Destroy() override {
        // Logging before the base call puts a parent's line ahead of whatever its tear-down logs;
        // the removal test expects "destroy p" before "destroy c".
        g_Log.push_back(std::string("destroy ") + (m_Name ? m_Name : "?"));
        return CEBase::Destroy();
    }

private:
    bool m_Spawned = false;
};

class EntityGameTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        // A gtest skip leaves just the function it stands in, so one made inside the base SetUp
        // would not stop this one. The check is therefore made again before the factory is
        // touched.
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        // Registered in the live factory, so that both parsed text ("probe { ... }") and a
        // definition with the type name "probe" spawn a CProbe.
        g_pEntityFactory->Register("probe", 20, &CProbe::Create);
        // The log is a global that outlives a test, so lines left by an earlier one are dropped
        // before the expected logs are compared.
        g_Log.clear();
    }
    // Spawns from definition text as a map would: Probe("p") becomes "probe { name p }".
    static CEBase* Probe(const char* name) { return Spawn(std::string("probe { name ") + name + " }"); }
    // Find gives an index, or a negative number for an entity not in the list. The tests also ask
    // about entities already removed, so the search goes by pointer. The answer is a number so
    // that two of them can be added up.
    static int32_t Listed(CEBase* entity) { return g_pGame->Entities().Find(entity) >= 0 ? 1 : 0; }
};

TEST_F(EntityGameTest, EntitiesRunInSpawnOrderAndOneSpawnedInTheLoopRunsInTheSamePass) {
    ASSERT_NE(Probe("first"), nullptr);
    ASSERT_NE(Probe("parent"), nullptr);
    ASSERT_NE(Probe("last"), nullptr);
    RunFrame();
    // "late" joins the end of the list while the pass is under way and still gets its turn, after
    // "last". A loop that took the count once at its start would miss it until the next frame.
    EXPECT_EQ(g_Log, (std::vector<std::string>{"first", "parent", "last", "late"}));
    g_Log.clear();
    RunFrame();
    // The same four names again: "late" is now an ordinary entry at the end, and "parent" does not
    // spawn a second time.
    EXPECT_EQ(g_Log, (std::vector<std::string>{"first", "parent", "last", "late"}));
}

TEST_F(EntityGameTest, AnEntityRemovingItselfIsGoneAfterThatFrameAndTheQueueEmpties) {
    const int32_t before = g_pGame->Entities().Count();  // the materials' entities
    CEBase* mortal = Probe("mortal");
    CEBase* keeper = Probe("keeper");
    RunFrame();
    // "keeper" runs before "mortal" is destroyed, so the queue is worked off after the pass over
    // the entities and not in the middle of it.
    EXPECT_EQ(g_Log, (std::vector<std::string>{"mortal", "keeper", "destroy mortal"}));
    EXPECT_EQ(g_pGame->RemoveQueue().Count(), 0);
    EXPECT_EQ(Listed(keeper), 1);
    // Two probes were added and one is gone: before + 2 - 1.
    EXPECT_EQ(g_pGame->Entities().Count(), before + 1);
    (void)mortal;
}

// Lifetimes run on the game clock: strictly after their end, and not while
// an interface pause holds the game clock (the total time goes on).
TEST_F(EntityGameTest, TheLifeTimeEndsStrictlyAfterItsTimeOnTheGameClock) {
    CEBase* e = Probe("timed");
    // The two clocks get different values so that a mix-up shows: on the game clock the life ends
    // at 10 + 2 = 12, on the total time it would end at 52.
    g_GameTime = 10.0f;
    g_TotalTime = 50.0f;
    e->SetLifeTime(2.0f);
    EXPECT_FLOAT_EQ(e->GetLifeTime(), 12.0f);
    g_TotalTime = 80.0f;  // a pause: only the total time moves
    // The total time of 80 is far past 52, but the game clock still stands before 12, so the
    // entity has to stay.
    g_pGame->Frame();
    EXPECT_EQ(Listed(e), 1);
    g_GameTime = 12.0f - g_FrameTime;
    g_pGame->Frame();  // at exactly 12: not yet
    g_GameTime = 12.0f;
    g_pGame->Frame();
    EXPECT_EQ(Listed(e), 1);
    g_GameTime = 12.02f;
    // 12.02 is past the end at 12, so one call both queues the entity and empties the queue; the
    // destruction is already the last line of the log.
    g_pGame->Frame();
    EXPECT_EQ(g_Log.back(), "destroy timed");
    // An inactive entity whose time passes is queued in its first active frame.
    CEBase* sleeper = Probe("sleeper");
    // Set with the game clock at about 12.02, so the life ends near 13.02. At 20 it is long over,
    // but the entity stays listed for as long as it is inactive.
    sleeper->SetLifeTime(1.0f);
    sleeper->SetActive(false);
    g_GameTime = 20.0f;
    g_pGame->Frame();
    EXPECT_EQ(Listed(sleeper), 1);
    sleeper->SetActive(true);
    g_pGame->Frame();
    EXPECT_EQ(g_Log.back(), "destroy sleeper");
}

TEST_F(EntityGameTest, TheRemovalQueueTakesAnEntityOnceAndAChildRemovedWithItsParent) {
    CEBase* parent = Probe("p");
    CEBase* child = Probe("c");
    THook hook = {-1, {0, 1, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, nullptr};
    ASSERT_EQ(parent->AttachChild(child, &hook), 0);
    EXPECT_EQ(child->GetParent(), parent);
    // Queued twice, and the child queued before its parent: each destroyed once.
    g_pGame->QueueRemoval(child);
    g_pGame->QueueRemoval(parent);
    g_pGame->QueueRemoval(parent);
    // Three requests leave two entries, since the second one for the parent is dropped.
    EXPECT_EQ(g_pGame->RemoveQueue().Count(), 2);
    g_Log.clear();
    // RemoveEntity acts at once and does not wait for a frame. The entries queued above have to go
    // with it, or the next frame would work on entities that are already destroyed.
    g_pGame->RemoveEntity(parent);
    EXPECT_EQ(g_Log, (std::vector<std::string>{"destroy p", "destroy c"}));
    EXPECT_EQ(g_pGame->RemoveQueue().Count(), 0) << "a removed entity leaves the queue, its children too";
    g_Log.clear();
    g_pGame->Frame();
    // rfind with position 0 can match at the start of the line and nowhere else, so this is a
    // "starts with" test: no second destruction may be logged in the frame after the removal.
    for (const std::string& line : g_Log) EXPECT_EQ(line.rfind("destroy", 0), std::string::npos) << line;
}

TEST_F(EntityGameTest, DestroyingAParentRemovesItsHookedChildrenAndDeactivationReachesThemFirst) {
    CEBase* parent = Probe("p");
    CEBase* a = Probe("a");
    CEBase* b = Probe("b");
    THook hook = {-1, {0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, nullptr};
    parent->AttachChild(a, &hook);
    parent->AttachChild(b, &hook);
    // One call on the parent has to switch the whole group, since neither child is told directly.
    // The same holds for switching it back on further down.
    parent->SetActive(false);
    EXPECT_FALSE(a->IsActive());
    EXPECT_FALSE(b->IsActive());
    EXPECT_FALSE(parent->IsActive());
    g_Log.clear();
    RunFrame();
    EXPECT_TRUE(g_Log.empty()) << "inactive entities do nothing";
    parent->SetActive(true);
    EXPECT_TRUE(a->IsActive() && b->IsActive());
    g_pGame->RemoveEntity(parent);
    EXPECT_EQ(Listed(a) + Listed(b), 0);
}

TEST_F(EntityGameTest, IdsFollowOneAnotherAndTheUseCountNeverFrees) {
    CEBase* a = Probe("a");
    CEBase* b = Probe("b");
    // The numbers themselves depend on what was spawned earlier, so the test compares two
    // neighbours and expects no fixed id.
    EXPECT_EQ(b->GetUID(), a->GetUID() + 1);
    EXPECT_EQ(a->GetRefCount(), 1);
    a->Release();
    a->Release();
    // The count starts at 1 and goes through 0 to -1 while the entity stays in the list. Releasing
    // a reference therefore does not end an entity; RemoveEntity, or the queue, does.
    EXPECT_EQ(a->GetRefCount(), -1);
    EXPECT_EQ(Listed(a), 1);
    EXPECT_STREQ(a->GetDataMap()->fields[0].name, "m_UID");
    EXPECT_EQ(a->GetDataMap()->count, 6);
}

TEST_F(EntityGameTest, AnglesComeFromTheForwardAxis) {
    CEBase* e = Probe("turning");
    // Yaw is in degrees, 0 along +z and growing towards -x, so a forward axis of +x gives -90.
    // Straight back must come out as +180, not -180.
    const struct {
        float yaw;
        float forward[3];
    } cases[] = {{0.0f, {0, 0, 1}}, {-90.0f, {1, 0, 0}}, {180.0f, {0, 0, -1}}, {90.0f, {-1, 0, 0}}};
    for (const auto& c : cases) {
        const float* f = c.forward;
        // The rows are the right, up and forward axes. With a level forward axis, right is up x
        // forward = (fz, 0, -fx); for forward (1, 0, 0) that gives (0, 0, -1).
        const float rot[9] = {f[2], 0, -f[0], 0, 1, 0, f[0], f[1], f[2]};
        const float pos[3] = {1, 2, 3};
        e->SetTransform(pos, rot, 0);
        float angles[3];
        e->GetAngles(angles);
        EXPECT_NEAR(angles[0], c.yaw, 1e-3f);
        EXPECT_NEAR(angles[1], 0.0f, 1e-3f);
        // The angles of a definition turn the entity the same way back.
        e->SetAngles(angles);
        // Read back into a fresh array, so that the values passed to SetAngles cannot pass for the
        // answer.
        float again[3];
        e->GetAngles(again);
        EXPECT_NEAR(again[0], c.yaw, 1e-3f);
    }
}

TEST_F(EntityGameTest, NamesAreFoundExactly) {
    Probe("Guard");
    EXPECT_NE(g_pGame->FindEntityByName("Guard"), nullptr);
    EXPECT_EQ(g_pGame->FindEntityByName("guard"), nullptr);
    EXPECT_EQ(g_pGame->FindEntityByName(nullptr), nullptr);
}

// ---- spawning by class ----

TEST_F(GameTest, CharactersTakeTheirCollisionInfoTableByTheirAnimationMatrixName) {
    // The exact text "dog" picks the dog table. "Dog" ends up with the human table just as
    // "default" does, so a misspelt name gives a human without a refusal.
    const struct {
        const char* animatrix;
        const TColInfo* table;
    } cases[] = {{"dog", &g_ColInfoDog}, {"Dog", &g_ColInfoHuman}, {"default", &g_ColInfoHuman}};
    for (const auto& c : cases) {
        TEntityDef* def = Parse(std::string("npc { name n animatrix ") + c.animatrix + " }");
        ASSERT_NE(def, nullptr);
        CEBase* npc = g_pGame->SpawnEntity(def);
        // SpawnEntity writes the chosen table into the definition it was given, so this has to be
        // read before FreeEntityDef below.
        EXPECT_EQ(def->esi.colInfo, c.table) << c.animatrix;
        g_pGame->FreeEntityDef(def);
        ASSERT_NE(npc, nullptr);
        // Index 0 also shows that the character of the round before has left the list:
        // RemoveEntity has to take an npc out of Characters as well as out of the entities.
        EXPECT_EQ(g_pGame->Characters().Find(npc), 0) << c.animatrix;
        g_pGame->RemoveEntity(npc);
        EXPECT_EQ(g_pGame->Characters().Count(), 0);
    }
}

TEST_F(GameTest, EffectEntitiesSpawnWithoutA3dObjectAndUnknownClassesDoNot) {
    CEBase* ps = Spawn("partsys { name smoke }");
    ASSERT_NE(ps, nullptr);
    // Effect classes have no 3D object at all, so code that goes through Get3DObject has to allow
    // for null. The plain base entity below gets an empty frame.
    EXPECT_EQ(ps->Get3DObject(), nullptr);
    CEBase* plain = Spawn("base { name plain }");
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(plain->Get3DObject(), nullptr) << "a bare frame for an entity without a visual";
    testing::internal::CaptureStderr();
    EXPECT_EQ(Spawn("Base { name wrong }"), nullptr);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("WARNING: unsupported entity type: Base"), std::string::npos) << out;
    // A visual that does not load spawns nothing and leaves nothing behind.
    const int32_t before = g_pGame->Entities().Count();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Spawn("base { name lost vis_data objects/none.gxs }"), nullptr);
    const std::string lost = testing::internal::GetCapturedStderr();
    EXPECT_NE(lost.find("cannot load file <objects/none.gxs>"), std::string::npos) << lost;
    // The failed spawn must not leave a half-made entity in the list, so the count is compared
    // with the one taken before.
    EXPECT_EQ(g_pGame->Entities().Count(), before);
}

// A definition that names crowd parts spawns as a member of the world's
// crowd renderer, wearing the parts it names (found by identifier) and owned
// by its entity; without a crowd renderer it spawns nothing, with a warning.
TEST_F(GameTest, ADefinitionWithCrowdPartsSpawnsACrowdMember) {
    // At this point the world has no crowd renderer, which is what makes the first spawn fail; the
    // test gives it one further down.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Spawn("base { name lonely p_head 100 p_torso 103 p_legs 105 }"), nullptr);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("WARNING: no crowd renderer for crowd member 'lonely'"), std::string::npos) << out;

    std::vector<int32_t> ids;  // part i of the dictionary is named 100 + i
    for (int i = 0; i < ks_samples::kCrowdParts; ++i) ids.push_back(100 + i);
    GpTeamDictionary* parts = ks_samples::MakeCrowdParts();
    GpHAnimHierarchy* base = ks_samples::MakeCrowdHierarchy();
    ASSERT_TRUE(parts && base);
    g_pWorld->m_Team = new CGxTeam;
    // The ids run parallel to the parts, so the place of an id in this list is the index of its
    // part in the dictionary.
    g_pWorld->m_Team->SetParts(parts, base, ids);
    CEBase* walker = Spawn("base { name walker p_head 102 p_torso 104 p_legs 105 }");
    ASSERT_NE(walker, nullptr);
    auto* member = dynamic_cast<C3dTeamObject*>(walker->Get3DObject());
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->owner, walker);
    EXPECT_EQ(member->Team(), g_pWorld->m_Team);
    EXPECT_EQ(member->PlayerIndex(), 0);
    const GpTeamPlayer* p = GpTeamGetPlayer(g_pWorld->m_Team->GetTeam(), 0);
    ASSERT_NE(p, nullptr);
    // The elements hold part indices, not ids, in the order head, torso, legs: 102, 104 and 105
    // stand at places 2, 4 and 5 of the id list.
    EXPECT_EQ(p->elements[0], 2);
    EXPECT_EQ(p->elements[1], 4);
    EXPECT_EQ(p->elements[2], 5);
    EXPECT_EQ(g_pWorld->m_Team->NumPlayers(), 1);
}

TEST_F(GameTest, PickupsAreTopLevelItemsFoundByRadiusTheEarlierWinningTies) {
    // The finder stands at the origin, so each distance can be read off the definitions: a and b
    // at 1, far at 3 and the knife at 0.5.
    CEBase* finder = Spawn("base { name finder origin { 0 0 0 } }");
    CEBase* a = Spawn("item { name a origin { 1 0 0 } itm.id 7 }");
    CEBase* b = Spawn("weapon { name b origin { 0 0 1 } itm.id 1 itm.slot 1 }");
    CEBase* far = Spawn("item { name far origin { 3 0 0 } itm.id 7 }");
    // The knife is the nearest of them, so the search within 0.9 further down would find it if
    // melee weapons were candidates.
    CEBase* melee = Spawn("meleeweapon { name knife origin { 0.5 0 0 } itm.id 0 }");
    ASSERT_TRUE(finder && a && b && far && melee);
    EXPECT_EQ(g_pGame->Pickups().Count(), 3) << "items and weapons lie free, melee weapons do not";
    EXPECT_TRUE(static_cast<CEBaseItem*>(a)->IsHighlighted());
    EXPECT_EQ(g_pGame->FindNearestPickup(finder, 1.5f), a) << "a and b tie at 1; the earlier wins";
    EXPECT_EQ(g_pGame->FindNearestPickup(finder, 0.9f), nullptr);
    EXPECT_EQ(g_pGame->FindNearestPickup(finder, 1.0f), a) << "at the radius exactly";
    a->SetActive(false);
    EXPECT_EQ(g_pGame->FindNearestPickup(finder, 1.5f), b) << "inactive items are passed over";
    // Taking an item removes it from the free list and ends its highlight. The second call then
    // finds no entry and warns.
    g_pGame->Pickup(static_cast<CEBaseItem*>(b));
    EXPECT_FALSE(static_cast<CEBaseItem*>(b)->IsHighlighted());
    testing::internal::CaptureStderr();
    g_pGame->Pickup(static_cast<CEBaseItem*>(b));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("WARNING: someone has tried to pickup 'b' which not found in the world"), std::string::npos)
        << out;
    // An item removed while it lies free leaves the list.
    g_pGame->RemoveEntity(far);
    // Of the three free items b was picked up and far was removed. The inactive a still counts,
    // because being inactive hides an item from the search without taking it off the list.
    EXPECT_EQ(g_pGame->Pickups().Count(), 1);
    EXPECT_EQ(g_pGame->FindNearestPickup(finder, 100.0f), nullptr) << "only the inactive a is left";
}

TEST_F(GameTest, AnItemNestedInACharacterIsTakenNotLeftForPickup) {
    CEBase* guard = Spawn(
        "npc { name guard origin { 4 0 4 } entity weapon { name rifle itm.id 2 itm.slot 1 hook.bone -1 } "
        "entity item { name note } }");
    ASSERT_NE(guard, nullptr);
    EXPECT_EQ(g_pGame->Pickups().Count(), 0);
    auto* character = static_cast<CEBaseCharacter*>(guard);
    // The weapon is fetched by the number its definition gave as itm.slot, here 1.
    CEBaseItem* rifle = character->GetWeapon(1);
    ASSERT_NE(rifle, nullptr);
    EXPECT_STREQ(rifle->GetName(), "rifle");
    EXPECT_EQ(rifle->GetParent(), guard);
    EXPECT_EQ(character->GetCurrentWeapon(), rifle) << "the preselected weapon is the highest slot";
    EXPECT_EQ(g_pGame->FindEntityByName("note"), nullptr) << "other nested entities are the physical classes' own";
    g_pGame->RemoveEntity(guard);
    EXPECT_EQ(g_pGame->FindEntityByName("rifle"), nullptr) << "the weapon goes with its holder";
}

TEST_F(GameTest, ThePhysicsGunDefinitionIsKeptAndRespawnsAtTheCamera) {
    ASSERT_NE(g_pCamera, nullptr) << "the renderer's camera";
    const float at[3] = {3, 4, 5}, forward[3] = {0, 0, 1};
    // The camera is placed before the respawns, and this position, not one from the definition, is
    // what the spawned entity has to show.
    g_pCamera->SetFrame(at, forward, nullptr);
    g_pCameraManager = new CCameraManager;
    g_pCameraManager->Create(nullptr);
    TEntityDef* def = Parse("base { name $physgun }");
    ASSERT_NE(def, nullptr);
    ASSERT_NE(g_pGame->SpawnEntity(def), nullptr);
    g_pGame->FreeEntityDef(def);
    // The name $physgun makes SpawnEntity keep the definition: the game holds the same pointer,
    // and keep = 1 makes FreeEntityDef pass over it. The respawns below read from it again.
    ASSERT_EQ(g_pGame->PhysgunDef(), def) << "the map reader's free leaves it";
    EXPECT_EQ(def->keep, 1);
    // Two rounds, because a respawn must not use up the kept definition.
    for (int i = 0; i < 2; ++i) {
        g_pGame->RespawnPhysgun();
        // New entities join the end of the list, so the last entry is the one just respawned.
        CEBase* last = g_pGame->Entities()[g_pGame->Entities().Count() - 1];
        float p[3];
        last->GetPosition(p);
        EXPECT_FLOAT_EQ(p[0], 3.0f);
        EXPECT_FLOAT_EQ(p[1], 4.0f);
        EXPECT_FLOAT_EQ(p[2], 5.0f);
    }
    delete g_pCameraManager;
    g_pCameraManager = nullptr;
}

TEST_F(GameTest, DefinitionsAreCountedAndRegisteredOnesFreedWithTheGame) {
    // The argument decides about registering: 1 enters the definition in EntityDefs, 0 leaves it
    // out, so the count below is 1. The loose one has to be freed by whoever asked for it.
    TEntityDef* registered = g_pGame->NewEntityDef(1);
    TEntityDef* loose = g_pGame->NewEntityDef(0);
    EXPECT_EQ(g_pGame->EntityDefs().Count(), 1);
    registered->keep = 1;
    g_pGame->FreeEntityDef(registered);
    EXPECT_EQ(g_pGame->EntityDefs().Count(), 1) << "a kept definition survives";
    g_pGame->FreeEntityDef(loose);
    // Destroy frees the kept registered one too (the sanitizer pass sees a leak otherwise).
    EXPECT_EQ(g_pGame->Destroy(), 0);
    EXPECT_EQ(g_pGame->EntityDefs().Count(), 0);
    EXPECT_EQ(g_pGame->Entities().Count(), 0);
}

TEST_F(GameTest, ResetKindsZeroAndThreeChangeNothingAndFourRereadsAlwaysRun) {
    g_pCmdChannel = new CCmdChannel;
    g_pCmdChannel->Create(nullptr);
    // Changing the variable does not reach the channel by itself. It keeps its own copy, which
    // some kinds of Reset read again; hence the 0 after kinds 0 and 3 and the 1 after kind 4.
    g_pCmdManager->FindCvar("r_always_run")->SetFloat(1.0f);
    g_pGame->Reset(0);
    g_pGame->Reset(3);
    EXPECT_EQ(g_pCmdChannel->AlwaysRun(), 0);
    g_pGame->Reset(4);
    EXPECT_EQ(g_pCmdChannel->AlwaysRun(), 1);
    g_pCmdManager->FindCvar("r_always_run")->SetFloat(0.0f);
    // Kind -1 reads the variable again too: it is back at 0, and the channel follows.
    g_pGame->Reset(-1);
    EXPECT_EQ(g_pCmdChannel->AlwaysRun(), 0);
    g_pCmdChannel->Destroy();
    delete g_pCmdChannel;
    g_pCmdChannel = nullptr;
}

TEST_F(GameTest, AFailedCollisionInfoTableIsReportedAndInitAnswersFailure) {
    // A data folder without the tables (and without a pack).
    ks_test::TempDir empty;
    // The global file system is swapped for one on the empty folder while the second game starts,
    // and the old pointer is kept so that it can be put back.
    IFileSystem* game = g_pFileSystem;
    g_pFileSystem = new CFileSystem;
    g_pFileSystem->Create(nullptr);
    g_pFileSystem->SetBasePath((empty.path() + "/").c_str());
    g_pFileSystem->Init();
    CGame other;
    other.Create(nullptr);
    testing::internal::CaptureStderr();
    const int32_t init = other.Init();
    const std::string out = testing::internal::GetCapturedStderr();
    g_pFileSystem->Destroy();
    delete g_pFileSystem;
    g_pFileSystem = game;
    EXPECT_EQ(init, 1);
    EXPECT_NE(out.find("ERROR ParseCollisionInfo(\"scripts/ci_human.c\",&l_ColInfo_human)"), std::string::npos) << out;
    // Both tables are reported, so a failure of the first does not keep Init from trying the
    // second.
    EXPECT_NE(out.find("ERROR ParseCollisionInfo(\"scripts/ci_dog.c\",&l_ColInfo_dog)"), std::string::npos) << out;
    other.Destroy();
    // The game's own tables again, for the fixture's game.
    g_pGame->Destroy();
    g_pGame->Create(nullptr);
    // Captured and thrown away, to keep the messages of the new start out of the test's output.
    testing::internal::CaptureStderr();
    g_pGame->Init();
    testing::internal::GetCapturedStderr();
}

}  // namespace

namespace {

TEST_F(GameTest, AMapReadsOnAfterARefusedEntityBlock) {
    CParser parser;
    parser.LoadFromMemory(
        "entity base { name first }\n"
        "entity base { name broken\n"
        "  colour red }\n"
        "entity base { name third }\n");
    testing::internal::CaptureStderr();
    // After the refused block the reader has to go on behind its closing brace, or "third" would
    // be lost together with "broken".
    const int32_t result = ParseMapFile(&parser, g_pGame);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 1) << "a text without a map block is no level, its entities spawn all the same\n" << out;
    EXPECT_NE(g_pGame->FindEntityByName("first"), nullptr);
    EXPECT_EQ(g_pGame->FindEntityByName("broken"), nullptr);
    EXPECT_NE(g_pGame->FindEntityByName("third"), nullptr);
    EXPECT_NE(out.find("ERROR ((memory)): unknown token 'colour'"), std::string::npos) << out;
    EXPECT_NE(out.find("WARNING: entity definition 'broken' of type 'base' refused ((memory), line 3)"),
              std::string::npos)
        << out;
}

TEST_F(GameTest, APlayersChannelWithoutAPlayerAnswersFailureAndTriesAgain) {
    CCmdChannel channel;
    channel.Create(nullptr);
    EXPECT_EQ(channel.Init(), 0) << "no owner yet: the set-up waits for the first frame";
    EXPECT_EQ(channel.Frame(), 1) << "no player: the frame fails";
    EXPECT_EQ(channel.IsEnabled(), 1) << "and is tried again";
    UseWorld({ks_test::FloorQuad(-10, -10, 10, 10, 0)});
    ASSERT_NE(Spawn("player { name late }"), nullptr);
    // The very call that failed before now succeeds, because the set-up is tried in the frame and
    // a player exists by now. The channel then also enters itself with the player, as the check on
    // GetCmdChannel shows.
    EXPECT_EQ(channel.Frame(), 0);
    EXPECT_NE(channel.Controller(), nullptr);
    EXPECT_EQ(static_cast<CEBaseCharacter*>(g_pPlayer)->GetCmdChannel(), &channel);
    channel.Destroy();
}

// The 3D objects of spawned entities in the collision worlds: a crate with
// collision data blocks traces only while it is in the world, and a
// character's collider parts answer shots with their part ids.
TEST_F(GameTest, HiddenObjectsLeaveCollisionAndCharactersAnswerShotsWithTheirParts) {
    UseWorld({ks_test::FloorQuad(-10, -10, 10, 10, 0)});
    // Ordinary traces and shots use separate collision worlds, so the floor is set up in both.
    UseWorld({ks_test::FloorQuad(-10, -10, 10, 10, 0)}, g_pColDetShot);
    CEBase* crate = Spawn("base { name crate vis_data objects/crate.gxs col_data objects/crate.gxs origin { 3 0 0 } }");
    ASSERT_NE(crate, nullptr);
    auto* object = static_cast<C3dObject*>(crate->Get3DObject());
    EXPECT_EQ(object->GetColGroup(), 512) << "its trace class";
    // The line runs 0.4 above the floor from x = 0 to 6 and so passes through the crate at x = 3.
    const float from[3] = {0, 0.4f, 0}, to[3] = {6, 0.4f, 0};
    TTraceResult r{};
    EXPECT_EQ(g_pColDet->Trace(from, to, TF_STATIC_WORLD | TF_GROUP_1, &r), 1);
    EXPECT_EQ(r.hitEntity, crate);
    crate->Show(false);
    // The result may be null when the caller wants no more than hit or no hit.
    EXPECT_EQ(g_pColDet->Trace(from, to, TF_STATIC_WORLD | TF_GROUP_1, nullptr), 0) << "out of the world, out of reach";
    crate->Show(true);
    EXPECT_EQ(g_pColDet->Trace(from, to, TF_STATIC_WORLD | TF_GROUP_1, nullptr), 1);
    // The guard's head collider (id 5) stands 1.84 above its feet.
    CEBase* guard = Spawn("npc { name guard vis_data objects/guard.gxs origin { -3 0 0 } }");
    ASSERT_NE(guard, nullptr);
    const float a[3] = {-5, 1.84f, 0}, b[3] = {-1, 1.84f, 0};
    TTraceResult shot{};
    ASSERT_EQ(g_pColDetShot->Trace(a, b, TF_GROUP_3 | TF_HIT_PART, &shot), 1);
    EXPECT_EQ(shot.hitEntity, guard);
    EXPECT_EQ(shot.hitPart, 5);
    // The guard stands at x = -3 and the shot comes from x = -5, so the hit lies on the near side
    // of the head, 0.1 before its centre.
    EXPECT_NEAR(shot.hitPoint[0], -3.1f, 1e-3f);
    // A character hung on nothing and the world's collision globals.
    EXPECT_EQ(guard->Get3DObject()->GetOwnerParent(), nullptr);
}

TEST(WorldGlobals, TheCollisionPointersGoWithTheWorld) {
    {
        CWorld world;
        // Create points the globals at members of this very object, so they must be cleared before
        // it goes. The first round does that through Destroy; the second leaves it to the
        // destructor at the end of the block.
        world.Create(nullptr);
        EXPECT_EQ(g_pColDet, &world.m_ColDet);
        EXPECT_EQ(g_pColDetShot, &world.m_ColDetShot);
        world.Destroy();
        EXPECT_EQ(g_pColDet, nullptr);
        EXPECT_EQ(g_pColDetShot, nullptr);
        world.Create(nullptr);
    }
    EXPECT_EQ(g_pColDet, nullptr) << "a world deleted without Destroy leaves none dangling";
}

}  // namespace
