// Characters (see characters.h).
#include "core/entities/characters.h"

#include <cmath>
#include <cstring>

#include "core/animator/bonecontrol.h"
#include "core/cmd/cmdmanager.h"
#include "core/cmdchan/chardriver.h"
#include "core/cmd/inputactions.h"
#include "core/cmdchan/cmdchannel.h"
#include "core/cmdchan/damageinfo.h"
#include "core/cms/missionscript.h"
#include "core/entities/npcbrain.h"
#include "core/entities/sound.h"
#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/gamedefs/gamedefs.h"
#include "core/sys/camera/cameramodes.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/effects/decals.h"
#include "core/sys/effects/particles.h"
#include "core/sys/materials/materials.h"
#include "core/sys/mathutil.h"
#include "core/sys/objects/object3d.h"
#include "core/sys/render/render.h"
#include "core/util/utils.h"
#include "graphics/gphanim.h"
#include "graphics/gxframe.h"
#include "ui/hud/uihud.h"
#include "core/host.h"

CEBase* CENPC::CreateFunc() { return new CENPC; }
CEBase* CEPlayer::CreateFunc() { return new CEPlayer; }

namespace {

// Read each time CENPC::Init runs. While it is null an NPC is set up without a brain, which is why
// the code below tests m_pBrain for null before using it.
TNpcBrainFactory g_NpcBrainFactory = nullptr;

// Channel flags of a character that stands its ground when pushed: standing,
// climbing or rolling.
const uint32_t kUnpushable = CC_FL_STANDING | CC_FL_CLIMBING | CC_FL_ROLLING;

// Stands in for a missing name, so that a null pointer never reaches a %s of the warnings below.
const char* NameOf(const CEBase* entity) { return entity->GetName() ? entity->GetName() : "(null)"; }

// A blood spray from the game definitions under the prefix; null when the
// definitions name no file.
CFXBloodSpray* MakeBloodSpray(const char* prefix) {
    // The caller owns the spray it gets. Null is a normal result (no definitions, no file name,
    // failed Init), and OnDamage skips a spray that is null.
    if (!g_pGameDefs) return nullptr;
    // Joins prefix and name: "char.spray" and "distmin" make the key "char.spray.distmin".
    auto key = [prefix](const char* name) { return TempFormat("%s.%s", prefix, name); };
    // desc.filename points into this string, so it has to stay alive until Init has returned.
    std::string file = g_pGameDefs->GetString(key("filename"), "");
    if (file.empty()) return nullptr;
    TBloodSprayDesc desc;
    desc.filename = file.c_str();
    desc.distmin = g_pGameDefs->GetFloat(key("distmin"), 0.0f);
    desc.distmax = g_pGameDefs->GetFloat(key("distmax"), 0.0f);
    desc.sizemax[0] = g_pGameDefs->GetFloat(key("sizemax.0"), 0.0f);
    desc.sizemax[1] = g_pGameDefs->GetFloat(key("sizemax.1"), 0.0f);
    desc.numdroplets = g_pGameDefs->GetInt(key("numdroplets"), 0);
    desc.type = g_pGameDefs->GetInt(key("type"), 0);
    auto* spray = new CFXBloodSpray;
    if (spray->Init(desc) != 0) {
        delete spray;
        return nullptr;
    }
    return spray;
}

// A weapon let go at a place lies on its side on the ground below it: turned
// about its barrel onto its side, facing as its holder did, and lowered until
// its lowest point rests on the first static surface within 3 m (items have
// no gravity of their own; without ground below it stays where it was let go).
void LayOnGround(CEBaseItem* weapon, const float place[3], float yaw) {
    // The turn comes before the box is read, because the lowest point depends on how the weapon
    // lies. The weapon must already stand at place: the height below its origin is taken as
    // place[1] - box.inf.y.
    const float angles[3] = {yaw, 0.0f, 90.0f};
    weapon->SetAngles(angles);
    I3dObject* object = weapon->Get3DObject();
    GxBoundBox box;
    if (!g_pColDet || !object || !object->GetBBox(&box)) return;
    const float below[3] = {place[0], place[1] - 3.0f, place[2]};
    TTraceResult hit{};
    hit.queryEntity = weapon;
    if (!g_pColDet->Trace(place, below, TF_STATIC_WORLD, &hit)) return;
    // The origin ends as far above the ground as it was above the box's lowest point. With place
    // at height 1.0, the box's bottom at 0.9 and the ground at 0.2, the origin goes to 0.2 + 0.1 =
    // 0.3 and the bottom rests on 0.2.
    const float rest[3] = {place[0], hit.hitPoint[1] + (place[1] - box.inf.y), place[2]};
    weapon->SetPosition(rest, 0);
}

// Two missions let characters pass through each other (no push apart, no
// bump).
bool MissionSkipsCharacterCollision() {
    // Without a mission script the mission counts as none, and characters keep colliding.
    const int32_t mission = g_pMissionScript ? g_pMissionScript->GetCurrentMission() : kCmsNoMission;
    return mission == kCmsMission05 || mission == kCmsMission09;
}

// The player's hand hook: the right hand's bone (kRightHandBone), the
// weapon's grip top (its origin) in the fist 6 cm down the hand and 2.5 cm
// to its back, the weapon turned so that its barrel (+z) runs down the hand
// (-y) and its top (+y) along the back of the hand (+z).
const float kHandGrip[3] = {0.0f, -0.06f, 0.025f};
const float kHandGripAngles[3] = {0.0f, -90.0f, 0.0f};

// The horizontal distance of two points.
float FlatDistance(const float a[3], const float b[3]) {
    const float dx = a[0] - b[0], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dz * dz);
}

}  // namespace

// Affects only NPCs initialised afterwards; those that already have a brain keep it.
void SetNpcBrainFactory(TNpcBrainFactory factory) { g_NpcBrainFactory = factory; }
TNpcBrainFactory GetNpcBrainFactory() { return g_NpcBrainFactory; }

// Passes the command's own id on as the input action, so nothing here is tied to one weapon. A
// dead player's input stops here, since OnInputAction does not test for death itself.
void CmdWeapon1(CCmd* cmd) {
    if (g_pPlayer && !g_pPlayer->IsDead() && cmd) g_pPlayer->OnInputAction(cmd->GetId());
}

void ForgetAsTargetEverywhere(CEBase* entity) {
    if (!g_pGame || !entity) return;
    const CUtlVector<CEBase*>& characters = g_pGame->Characters();
    for (int32_t i = 0; i < characters.Count(); ++i) {
        // The exact type is tested because the cast below is unchecked and the list also holds
        // characters that are not NPCs.
        if (characters[i]->GetTypeId() != CENPC::kTypeId) continue;
        INpcBrain* brain = static_cast<CENPC*>(characters[i])->GetBrain();
        if (brain) brain->ForgetTarget(entity);
    }
}

// Each cylinder stands on its centre point and reaches up by its height. The height test compares
// twice the distance of the two middles with the sum of the heights. With heights 2 and 1 and
// bases at 0 and 1.5 it is |2 - 3 - 1| = 2 < 3, an overlap. Cylinders that merely touch do not
// overlap, in height or sideways.
bool CylindersOverlap(const TCharCylinder& c1, const float p1[3], const TCharCylinder& c2, const float p2[3]) {
    const float a = c1.height, b = c2.height;
    const float y1 = p1[1] + c1.center[1], y2 = p2[1] + c2.center[1];
    if (!(std::fabs(a + 2.0f * (y1 - y2) - b) < a + b)) return false;
    const float q1[3] = {p1[0] + c1.center[0], 0, p1[2] + c1.center[2]};
    const float q2[3] = {p2[0] + c2.center[0], 0, p2[2] + c2.center[2]};
    return FlatDistance(q1, q2) < c1.radius + c2.radius;
}

// ---- base character ----

namespace {

// A marker handler that completes one of the character's actions.
class CCharacterMarker : public CAnimMarkerHandler {
public:
    using TDone = void (*)(CEBaseCharacter*);
    explicit CCharacterMarker(TDone done) : m_DoneFn(done) {}
    void Action(TAnimRequest*) override {
        // The cast holds because these handlers are registered only by
        // CEBaseCharacter::CreateMarkerHandlers, so their owner is a character.
        if (m_Owner) m_DoneFn(static_cast<CEBaseCharacter*>(m_Owner));
    }
    // Copies are made through here alone, the copy constructor being private. A copy runs the same
    // function as its original.
    CAnimMarkerHandler* Clone() const override { return new CCharacterMarker(*this); }

private:
    CCharacterMarker(const CCharacterMarker&) = default;
    TDone m_DoneFn;
};

}  // namespace

void CEBaseCharacter::CreateMarkerHandlers() {
    // The ids are the link between the marker handlers and the steps that complete an action, so
    // renumbering one breaks the action that waits for it. The table takes ownership of each
    // handler.
    RegisterMarkerHandler(6, new CCharacterMarker([](CEBaseCharacter* c) {
                              if (c->GetCmdChannel()) c->GetCmdChannel()->OnAnimEvent(CC_ANIMEVENT_CLIMBED);
                          }));
    // Until this marker fires, m_CurrentSlot still names the old weapon, although SelectWeapon has
    // already switched the matrix.
    RegisterMarkerHandler(7, new CCharacterMarker([](CEBaseCharacter* c) { c->FinishWeaponChange(); }));
    // Only tells the channel that the animation is over; the rounds themselves are moved by
    // Reload.
    RegisterMarkerHandler(8, new CCharacterMarker([](CEBaseCharacter* c) { c->ReloadFinished(); }));
    RegisterMarkerHandler(9, new CCharacterMarker([](CEBaseCharacter* c) { c->FinishTakeWeapon(); }));
}

// Covers an entity deleted without Destroy. After Destroy the pointers are null and the squad is
// left, so nothing is released twice. The carried weapons are not deleted here, because the game
// object owns them.
CEBaseCharacter::~CEBaseCharacter() {
    LeaveSquad();
    delete m_pBloodSpray;
    delete m_pBloodSpray2;
    delete m_pBloodDropper;
    if (m_pHealthBar) {
        m_pHealthBar->Destroy();
        delete m_pHealthBar;
    }
}

int32_t CEBaseCharacter::OnCreate() {
    CEAnimated::OnCreate();
    for (CEBaseItem*& weapon : m_Weapons) weapon = nullptr;
    m_CurrentSlot = 0;
    std::memset(m_Ammo, 0, sizeof(m_Ammo));
    m_NpcStance = 0;
    m_RageLimit = 100.0f;
    m_Rage = 0.0f;
    m_Accuracy = 1.0f;
    m_FireThrottle = 1.0f;
    m_Bleeding = 0.0f;
    m_CharCollision = 1;
    // With no slot pending FinishWeaponChange returns at once, so a marker that fires before the
    // first weapon change does nothing.
    m_PendingSlot = -1;
    m_pWeaponToTake = nullptr;
    m_AimFar = 1;
    return 0;
}

int32_t CEBaseCharacter::Init(TEntityDef* def) {
    // A failed base Init is passed on before anything of the character is made; what follows
    // relies on the animation table and the 3D object it set up.
    if (int32_t failed = CEAnimated::Init(def)) return failed;
    // The matrices of the definition, bare hands, standing in animation 0.
    // A body without animations (a placeholder model) has nothing to play.
    if (Entry(0).current) {
        // The copies have to exist before a type can be chosen from them: SwitchAnimMatrixType
        // leaves the current matrix unchanged when it finds no copy of the type.
        AttachAnimMatrices(def->animatrix);
        SwitchAnimMatrixType(0);
        SetBaseAnimation(0, 0);
    }
    // Any race other than 2 in the definition becomes 1. The death action depends on it: race 2
    // dies with CC_AC_DIE_RANDOM, the rest with CC_AC_DIE.
    m_Race = def->race == 2 ? 2 : 1;
    for (CEBaseItem*& weapon : m_Weapons) weapon = nullptr;
    m_CurrentSlot = 0;
    // Blood: two sprays and the dropper, from the game definitions (a game
    // without definitions, as some tests make, has no blood to make).
    if (g_pGameDefs) InitBlood();
    m_PendingSlot = -1;
    // The two cylinders (a radius of 0 from data keeps the default).
    VecCopy(m_ColCylinder.center, def->colCenter);
    if (def->colRadius > 0.0f) m_ColCylinder.radius = def->colRadius;
    if (def->colHeight > 0.0f) m_ColCylinder.height = def->colHeight;
    VecCopy(m_BumpCylinder.center, def->bumpCenter);
    if (def->bumpRadius > 0.0f) m_BumpCylinder.radius = def->bumpRadius;
    if (def->bumpHeight > 0.0f) m_BumpCylinder.height = def->bumpHeight;
    InitHealthBar(def);
    return 0;
}

// Needs g_pGameDefs, which the dropper's part reads untested; Init checks it before the call. Each
// of the three effects may fail by itself: it is reported, stays null and is skipped later.
void CEBaseCharacter::InitBlood() {
    m_pBloodSpray = MakeBloodSpray("char.spray");
    if (!m_pBloodSpray)
        ReportMessage(TempFormat("WARNING: character '%s' couldn't create m_FXBloodSpray", NameOf(this)));
    m_pBloodSpray2 = MakeBloodSpray("char.spray2");
    if (!m_pBloodSpray2)
        ReportMessage(TempFormat("WARNING: character '%s' couldn't create m_FXBloodSpray2", NameOf(this)));
    if (m_p3dObject) {
        const float noHook[3] = {0, 1.1f, 0};
        // info.DecalFileName points into this string, so it must outlive the Create call below.
        std::string decal = g_pGameDefs->GetString("char.blooddropper.decalfilename", "");
        TBloodDropperInfo info = {};
        info.Parent = this;
        g_pGameDefs->GetVec("char.blooddropper.hook", noHook, info.Hook);
        info.DropletPeriod = g_pGameDefs->GetFloat("char.blooddropper.dropletperiod", 0.45f);
        info.Randomization = g_pGameDefs->GetFloat("char.blooddropper.randomization", 0.0f);
        info.DecalFileName = decal.c_str();
        m_pBloodDropper = new CFXBloodDropper;
        // An empty decal name skips Create altogether and discards the dropper just as a failed
        // Create does.
        if (decal.empty() || m_pBloodDropper->Create(&info) != 0) {
            delete m_pBloodDropper;
            m_pBloodDropper = nullptr;
        }
    }
    if (!m_pBloodDropper)
        ReportMessage(TempFormat("WARNING: character '%s' couldn't create m_FXBloodDropper", NameOf(this)));
}

void CEBaseCharacter::InitHealthBar(TEntityDef* def) {
    if (def->healthBar && def->healthBar[0] && m_p3dObject) {
        // A bar that does not load is released and the pointer set back to null, so the character
        // simply goes without one; later code tests the pointer.
        m_pHealthBar = new CAttachedPartSys;
        if (m_pHealthBar->Load(def->healthBar) == 0) {
            m_pHealthBar->SetParams({static_cast<C3dObject*>(m_p3dObject), 666, {0.0f, 0.5f, 0.0f}});
            // The level is set before the bar is enabled, so it does not first appear with a wrong
            // value. Frame refreshes it from then on.
            m_pHealthBar->SetIntensity(m_Health, m_MaxHealth);
            m_pHealthBar->Enable();
        } else {
            m_pHealthBar->Destroy();
            delete m_pHealthBar;
            m_pHealthBar = nullptr;
        }
    }
}

// Takes only nested children of exactly the two weapon types; a child that does not spawn or that
// TakeWeapon refuses is reported, and the loop goes on with the next.
int32_t CEBaseCharacter::SpawnChildren(TEntityDef* def) {
    RespawnFragments(def);
    for (int32_t i = 0; i < def->childCount; ++i) {
        TEntityDef* child = def->children[i];
        if (!child->isNested || child->isFragment) continue;
        if (child->typeId != CEBaseWeapon::kTypeId && child->typeId != CEBaseMeleeWeapon::kTypeId) continue;
        CEBase* spawned = g_pGame ? g_pGame->SpawnEntity(child) : nullptr;
        if (!spawned || TakeWeapon(static_cast<CEBaseItem*>(spawned)) != 0) {
            ReportMessage(TempFormat("WARNING: entity '%s' couldn't respawn child entity '%s' with type '%s'",
                                     NameOf(this), child->esi.name ? child->esi.name : "(null)",
                                     child->typeName ? child->typeName : "(null)"));
        }
    }
    // The preselected weapon: the highest filled slot, shown.
    if (def->preselectedWeapon)
        for (int32_t slot = kSelectableSlots - 1; slot >= 0; --slot)
            if (m_Weapons[slot]) {
                // Pending and current slot are set alike. Should the marker of the event played
                // below run FinishWeaponChange, it then hides and shows the same weapon and the
                // slot stays put.
                m_PendingSlot = slot;
                m_CurrentSlot = slot;
                // The matrix is switched before the event, because ApplyAnimEvent reads its cell
                // from the matrix that is current at that moment.
                SwitchAnimMatrixType(m_Weapons[slot]->GetAnimatrixType());
                ApplyAnimEvent(15, 0.0f, 0, 2);
                // An inactive character keeps the weapon hidden; when it is activated, SetActive
                // calls Show, which brings the weapon in hand along.
                if (m_bActive) m_Weapons[slot]->Show(true);
                break;
            }
    return 0;
}

// Death, Destroy and the destructor all come through here; clearing the pointer makes the later
// calls do nothing. The squad itself is not freed.
void CEBaseCharacter::LeaveSquad() {
    if (m_pSquad) m_pSquad->RemoveMember(this);
    m_pSquad = nullptr;
}

// The effects go first: the dropper was given this entity as its parent and the health bar the 3D
// object, which the base classes release afterwards.
int32_t CEBaseCharacter::Destroy() {
    LeaveSquad();
    delete m_pBloodSpray;
    m_pBloodSpray = nullptr;
    delete m_pBloodSpray2;
    m_pBloodSpray2 = nullptr;
    delete m_pBloodDropper;
    m_pBloodDropper = nullptr;
    if (m_pHealthBar) {
        m_pHealthBar->Destroy();
        delete m_pHealthBar;
        m_pHealthBar = nullptr;
    }
    // Only the pointers are cleared. The weapons are children of this entity, and CEBase::Destroy
    // has the game object remove them.
    for (CEBaseItem*& weapon : m_Weapons) weapon = nullptr;
    return CEAnimated::Destroy();
}

void CEBaseCharacter::Show(bool show) {
    ShowHealthBar(show);
    CEBase::Show(show);
    // Only the weapon in hand follows the body; the other carried weapons are left as they are,
    // which TakeWeapon makes hidden.
    if (CEBaseItem* weapon = GetCurrentWeapon()) weapon->Show(show);
}

int32_t CEBaseCharacter::Frame() {
    CEAnimated::Frame();
    if (!m_bActive) return 0;
    // Bleeding is counted in seconds. A hit of 10 damage adds 2 (0.2 per point), so the drops stop
    // two seconds later unless another hit adds more.
    m_Bleeding -= g_FrameTime;
    if (m_Bleeding < 0.0f) m_Bleeding = 0.0f;
    if (m_pBloodDropper) {
        m_pBloodDropper->SetRate(m_Bleeding);
        m_pBloodDropper->Update();
    }
    if (m_pHealthBar) m_pHealthBar->SetIntensity(m_Health, m_MaxHealth);
    CharacterCollision();
    return 0;
}

// Each active character runs this for itself, so a pair is looked at from both sides in a frame.
// The bump cylinders decide whether the two are pushed; the collision cylinders decide whether an
// NPC is told of the contact.
void CEBaseCharacter::CharacterCollision() {
    if (!g_pGame || IsDead() || !m_CharCollision || MissionSkipsCharacterCollision()) return;
    float here[3];
    GetPosition(here);
    const CUtlVector<CEBase*>& characters = g_pGame->Characters();
    for (int32_t i = 0; i < characters.Count(); ++i) {
        auto* other = static_cast<CEBaseCharacter*>(characters[i]);
        if (other == this || other->IsDead() || !other->IsActive() || !other->m_CharCollision) continue;
        float there[3];
        other->GetPosition(there);
        if (CylindersOverlap(m_BumpCylinder, here, other->m_BumpCylinder, there)) {
            PushApart(other);
            // Read again because the push may have moved this character, and the tests that follow
            // need its present place.
            GetPosition(here);
        }
        if (CylindersOverlap(m_ColCylinder, here, other->m_ColCylinder, there) && GetTypeId() == CENPC::kTypeId)
            static_cast<CENPC*>(this)->OnBump(other);
    }
}

// Separates two characters on the ground plane until the radii of their collision cylinders no
// longer overlap. Radii of 0.3 each at a distance of 0.4 give h = 0.2, so each moves 0.1 away from
// the other.
void CEBaseCharacter::PushApart(CEBaseCharacter* other) {
    float here[3], there[3];
    GetPosition(here);
    other->GetPosition(there);
    const float distance = FlatDistance(here, there);
    const float h = m_ColCylinder.radius + other->m_ColCylinder.radius - distance;
    // The caller tested the bump cylinders, which may overlap while these radii do not; then there
    // is nothing to correct.
    if (h <= 0.0f) return;
    // Away from the other (any direction when they stand on one spot).
    float away[3] = {here[0] - there[0], 0.0f, here[2] - there[2]};
    if (distance > 0.0f) {
        away[0] /= distance;
        away[2] /= distance;
    } else {
        away[0] = 1.0f;
    }
    // A character without a channel does not count as still, yet it cannot be moved either, since
    // each move goes through MoveBy.
    const bool meStill = m_CmdChannel && m_CmdChannel->TestFlag(kUnpushable);
    const bool otherStill = other->m_CmdChannel && other->m_CmdChannel->TestFlag(kUnpushable);
    // When the other stands its ground, this one takes the whole overlap; when both do, neither
    // moves.
    if (otherStill) {
        if (!meStill && m_CmdChannel) {
            const float mine[3] = {away[0] * h, 0.0f, away[2] * h};
            m_CmdChannel->MoveBy(mine);
        }
        return;
    }
    // If only this one stands its ground, the other moves half here. In its own check it meets a
    // still character and takes whatever overlap is left.
    const float half = 0.5f * h;
    if (other->m_CmdChannel) {
        const float theirs[3] = {-away[0] * half, 0.0f, -away[2] * half};
        other->m_CmdChannel->MoveBy(theirs);
    }
    if (!meStill && m_CmdChannel) {
        const float mine[3] = {away[0] * half, 0.0f, away[2] * half};
        m_CmdChannel->MoveBy(mine);
    }
}

int32_t CEBaseCharacter::OnDamage(TDamageInfo* info) {
    if (!info) return 0;
    // The physical part comes first and for every hit, so a dead or protected character still gets
    // that reaction, but no blood, wound or sound.
    CEPhysical::OnDamage(info);
    // Bit 0x2 of the script flags keeps the health from falling; a character already dead cannot
    // die a second time.
    if ((m_ScriptFlags & 0x2) || IsDead()) return 0;
    m_Health -= info->damage;
    // The blood leaves against the direction of the hit, back towards where it came from.
    const float against[3] = {-info->direction[0], -info->direction[1], -info->direction[2]};
    for (CFXBloodSpray* spray : {m_pBloodSpray, m_pBloodSpray2})
        if (spray) spray->Spray(info->hitPos, against, info->damage);
    m_Bleeding += info->damage * 0.2f;
    if (m_Bleeding > kMaxBleeding) m_Bleeding = kMaxBleeding;
    if (m_Health <= 0.0f) {
        // OnDeath plays its own sound and clears the bleeding just added, so a fatal hit gives
        // neither the hit event nor a hurt sound.
        OnDeath(info);
        return 0;
    }
    if (m_CmdChannel) {
        // The channel gets the details before the event, so that they are there when it reacts to
        // the hit.
        m_CmdChannel->RetrieveDamageInfo(info);
        m_CmdChannel->OnAnimEvent(CC_ANIMEVENT_HIT);
    }
    // Chooses among three sounds: below 0.8 the plain one (80 %), below 0.95 the heavy one (15 %),
    // else the worst (5 %). A draw of 0.9 gives the heavy one.
    const float r = RandomUnit();
    PlaySoundSlot(r < 0.8f ? kSoundSlotHurt : r < 0.95f ? kSoundSlotHurtHeavy : kSoundSlotHurtWorst);
    return 0;
}

void CEBaseCharacter::OnDeath(TDamageInfo* info) {
    PlaySoundSlot(kSoundSlotDeath);
    LeaveSquad();
    m_Bleeding = 0.0f;
    // From now on shot traces find the body in the group of the dead; Revive puts it back among
    // the living.
    if (m_p3dObject) m_p3dObject->SetColGroup(kTraceClassDead);
    if (!m_CmdChannel) return;
    // The record is kept for later too: Revive takes the direction the character faces from the
    // pose in it.
    m_CmdChannel->RetrieveDamageInfo(info);
    auto* driver = static_cast<CCharDriver*>(m_CmdChannel->GetCharDriver());
    if (driver) {
        driver->Reset();
        // Queued after the driver's Reset, and only if there is a driver. CENPC::OnDeath covers a
        // channel without one, and CEPlayer::OnDeath queues its own action.
        m_CmdChannel->QueueAction(m_Race == 2 ? CC_AC_DIE_RANDOM : CC_AC_DIE);
    }
}

// Undoes OnDeath step by step, but the squad left at death is not joined again.
void CEBaseCharacter::Revive(float health) {
    SetHealth(health);
    // A limp body stands up: at its trunk's place on the ground below it
    // (the physics lands it), upright and facing as the channel's record of
    // the death says (the pose before the fall).
    if (TestFlags(kBodyRagdoll)) {
        // Twelve floats: the position in the first three, the rotation in the other nine. The
        // entity's own record is the starting point; the trunk's position replaces it when the
        // ragdoll is prepared.
        float place[12];
        GetTransformRecord();
        std::memcpy(place, m_CurTransform, sizeof(place));
        if (const float* trunk = m_Ragdoll.IsPrepared() ? m_Ragdoll.GetPartTransform(0) : nullptr)
            VecCopy(place, trunk);
        const TDamageInfo* death = m_CmdChannel ? m_CmdChannel->GetDamageInfo() : nullptr;
        const float upright[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(place + 3, death ? death->pose + 3 : upright, sizeof(upright));
        StandUp(place);
    }
    if (m_p3dObject) m_p3dObject->SetColGroup(kTraceClassAlive);
    // Row first, then the type: the character starts upright, with the lowered matrix of the
    // weapon in hand, or type 0 with empty hands.
    ReturnToFirstRow();
    SwitchAnimMatrixType(GetWeaponMatrixType());
    if (m_CmdChannel) static_cast<CCmdChannel*>(m_CmdChannel)->Revive();
}

void CEBaseCharacter::GetEyePoint(float out[3]) {
    GetPosition(out);
    out[1] += 1.6f;
}

// A plain character has no view to aim by, so the caller gets the world's origin, not a point in
// front of the character. CEPlayer finds a real point from the camera.
void CEBaseCharacter::GetAimPoint(float out[3]) { VecSet(out, 0, 0, 0); }

void CEBaseCharacter::ShowHealthBar(bool show) {
    if (!m_pHealthBar) return;
    if (show)
        m_pHealthBar->Enable();
    else
        m_pHealthBar->Disable();
}

int32_t CEBaseCharacter::IsHealthBarShown() const { return m_pHealthBar && m_pHealthBar->m_Enabled ? 1 : 0; }

// Despite its name the argument is a condition: 0 does nothing. It only clears the flags and does
// not place the body; Revive uses StandUp for that.
void CEBaseCharacter::EndRagdoll(int32_t on) {
    if (on) ClearFlags(kBodyRagdoll | kBodySimulated);
}

CEBaseItem* CEBaseCharacter::GetCurrentWeapon() { return GetWeapon(m_CurrentSlot); }

// Any slot number may be passed, even -1 or one past the end; it gives null, like an empty slot.
CEBaseItem* CEBaseCharacter::GetWeapon(int32_t slot) const {
    return slot >= 0 && slot < kWeaponSlots ? m_Weapons[slot] : nullptr;
}

// Returns 0 when the weapon was taken. Every other value is a refusal: 1 for null or a bad slot,
// the type id for an item that is neither of the two weapon types.
int32_t CEBaseCharacter::TakeWeapon(CEBaseItem* weapon) {
    if (!weapon) return 1;
    const int32_t type = weapon->GetTypeId();
    if (type != CEBaseWeapon::kTypeId && type != CEBaseMeleeWeapon::kTypeId) return type;
    const int32_t slot = weapon->GetSlot();
    if (slot < 0 || slot >= kWeaponSlots) {
        ReportMessage(TempFormat("WARNING: weapon '%s' has no inventory slot 0..%i (%i)", NameOf(weapon),
                                 kWeaponSlots - 1, slot));
        return 1;
    }
    // A carried weapon stays out of sight until it becomes the one in hand.
    weapon->Show(false);
    weapon->SetHighlighted(false);
    // A weapon that names no hook hangs on the character's root.
    if (weapon->GetHook().boneId == kNoHookBone) {
        THook root = weapon->GetHook();
        root.boneId = -1;
        weapon->SetHook(root);
    }
    AttachChild(weapon, &weapon->GetHook());
    // Overwrites the slot without looking. A weapon already there has to be dropped first, as
    // FinishTakeWeapon and TakePickups do.
    m_Weapons[slot] = weapon;
    // While carried, the weapon does not get in the way of collision traces; DropWeapon includes
    // it again.
    if (g_pColDet && weapon->Get3DObject()) g_pColDet->ExcludeObject(weapon->Get3DObject());
    return 0;
}

// Takes the weapon off the character and shows it, but does not put it on the pickup list: a
// caller who wants it to be found again adds it. Without a place it is left where it is, which
// suits a weapon about to be removed.
void CEBaseCharacter::DropWeapon(CEBaseItem* weapon, const float* place) {
    if (!weapon) return;
    DetachChild(weapon, &weapon->GetHook());
    // Makes sure of the removal even if the detach could not take the weapon off the list; a
    // leftover child would be removed together with this character.
    m_Children.FindAndRemove(weapon);
    for (CEBaseItem*& held : m_Weapons)
        if (held == weapon) held = nullptr;
    if (place) {
        // Before LayOnGround, which measures the weapon's box at this place.
        weapon->SetPosition(place, 0);
        float angles[3];
        GetAngles(angles);
        LayOnGround(weapon, place, angles[0]);
    }
    weapon->Show(true);
    if (g_pColDet && weapon->Get3DObject()) g_pColDet->IncludeObject(weapon->Get3DObject());
}

void CEBaseCharacter::DropCurrentWeapon() {
    CEBaseItem* weapon = GetCurrentWeapon();
    if (!weapon) return;
    float pos[3], rot[9];
    GetTransform(pos, rot);
    // 0.75 in front along the horizontal parts of the forward axis and 0.5 up, the height from
    // which LayOnGround looks for the floor. At (2, 0, 3) facing +z this is (2, 0.5, 3.75).
    const float place[3] = {pos[0] + 0.75f * rot[6], pos[1] + 0.5f, pos[2] + 0.75f * rot[8]};
    DropWeapon(weapon, place);
    if (g_pGame) g_pGame->AddPickup(weapon);
}

int32_t CEBaseCharacter::GetAmmo(int32_t type) const { return type >= 0 && type < kAmmoTypes ? m_Ammo[type] : 0; }

// Sets no upper limit; a type out of range is ignored. The player's count is capped in
// TakePickups.
void CEBaseCharacter::SetAmmo(int32_t type, int32_t count) {
    if (type >= 0 && type < kAmmoTypes) m_Ammo[type] = count;
}

int32_t CEBaseCharacter::GetWeaponMatrixType() const {
    const CEBaseItem* weapon = GetWeapon(m_CurrentSlot);
    return weapon ? weapon->GetAnimatrixType() : 0;
}

void CEBaseCharacter::PickUp(CEBaseItem* weapon) {
    if (!weapon) return;
    // Off the pickup list before it is hung on the character, so that a carried weapon cannot be
    // found as a pickup.
    if (g_pGame) g_pGame->Pickup(weapon);
    TakeWeapon(weapon);
}

void CEBaseCharacter::BeginTakeWeapon(CEBaseItem* weapon) {
    // Stored before the event is played, because FinishTakeWeapon reads it, perhaps at once.
    m_pWeaponToTake = weapon;
    // The pick-up animation; its marker (or, when nothing plays, at once) finishes it.
    if (ApplyAnimEvent(13, 0.0f, 0, 2) <= 0.0f) FinishTakeWeapon();
}

void CEBaseCharacter::FinishTakeWeapon() {
    CEBaseItem* weapon = m_pWeaponToTake;
    // Cleared at the start, so that a marker firing again finds nothing and does not take the
    // weapon twice.
    m_pWeaponToTake = nullptr;
    if (!weapon) return;
    const int32_t slot = weapon->GetSlot();
    if (CEBaseItem* old = GetWeapon(slot)) {
        old->Show(false);
        // DropCurrentWeapon acts on m_CurrentSlot, so the slot is borrowed for the call. Holding
        // slot 1 and taking a new weapon for slot 2, it goes 1, 2, 1 and the old weapon of slot 2
        // is dropped.
        const int32_t current = m_CurrentSlot;
        m_CurrentSlot = slot;
        DropCurrentWeapon();
        m_CurrentSlot = current;
    }
    PickUp(weapon);
    if (slot == m_CurrentSlot) {
        // Taken into the hands' slot: a weapon change to it, as SelectWeapon
        // starts one, which its marker (or, when nothing plays, at once) ends.
        m_PendingSlot = slot;
        PlaySoundSlot(kSoundSlotWeaponChange);
        // A weapon names its lowered type; the next one is the same weapon raised.
        SwitchAnimMatrixType(weapon->GetAnimatrixType() + (IsAggressive() ? 1 : 0));
        if (GetTypeId() == CEPlayer::kTypeId && weapon->GetTypeId() >= CEBaseWeapon::kTypeId)
            static_cast<CEBaseWeapon*>(weapon)->Recoil();
        if (ApplyAnimEvent(15, 0.0f, 0, 2) <= 0.0f) FinishWeaponChange();
    }
}

// The one place where a started change reaches m_CurrentSlot. The pending slot is not reset, so a
// second marker merely chooses the same weapon again.
void CEBaseCharacter::FinishWeaponChange() {
    if (m_PendingSlot < 0 || m_PendingSlot >= kWeaponSlots) return;
    CEBaseItem* old = GetCurrentWeapon();
    if (old) old->Show(false);
    m_CurrentSlot = m_PendingSlot;
    CEBaseItem* weapon = GetCurrentWeapon();
    if (weapon && m_bActive) weapon->Show(true);
    if (weapon && GetTypeId() == CEPlayer::kTypeId && weapon->GetTypeId() >= CEBaseWeapon::kTypeId)
        static_cast<CEBaseWeapon*>(weapon)->Recoil();
}

int32_t CEBaseCharacter::Reload() {
    CEBaseItem* weapon = GetCurrentWeapon();
    if (!weapon) return 0;
    // A reference must be bound to something, so a type out of range borrows entry 0; the next
    // test returns before that entry is touched.
    int32_t& spare =
        m_Ammo[weapon->GetAmmoType() >= 0 && weapon->GetAmmoType() < kAmmoTypes ? weapon->GetAmmoType() : 0];
    if (weapon->GetAmmoType() < 0 || weapon->GetAmmoType() >= kAmmoTypes) return 0;
    if (spare <= 0 || weapon->GetClip() >= weapon->GetClipSize()) return 0;
    // The clip keeps what it holds: the spare count gives what it lacks.
    const int32_t before = weapon->GetClip();
    // The weapon is offered what it holds plus the spare rounds. With 5 in the clip and 20 spare
    // it is offered 25; if it reports 15 loaded, 15 - 5 = 10 come off the spare count.
    const int32_t loaded = weapon->Reload(before + spare);
    // Without a clip, what is reported counts wholly as taken; otherwise the rounds already inside
    // are subtracted.
    const int32_t taken = weapon->IsNoClip() ? loaded : loaded - before;
    spare -= taken;
    if (spare < 0) spare = 0;
    return 1;
}

int32_t CEBaseCharacter::SelectWeapon(int32_t slot) {
    // Returning 0 tells the caller that no change has begun: the slot is already in hand, empty or
    // out of range.
    if (slot == m_CurrentSlot || !GetWeapon(slot)) return 0;
    m_PendingSlot = slot;
    PlaySoundSlot(kSoundSlotWeaponChange);
    // The hands take the new weapon's matrix (raised when aggressive).
    SwitchAnimMatrixType(GetWeapon(slot)->GetAnimatrixType() + (IsAggressive() ? 1 : 0));
    return 1;
}

int32_t CEBaseCharacter::Fire() {
    CEBaseItem* item = GetCurrentWeapon();
    if (!item) return 0;
    if (item->GetTypeId() >= CEBaseWeapon::kTypeId) {
        auto* weapon = static_cast<CEBaseWeapon*>(item);
        const float base = weapon->GetBaseSpread();
        // Script flag 0x1 gives a perfect aim: the factors below multiply and leave zero at zero.
        // Otherwise a base of 2 and an accuracy of 0.5 give 1, and a walking factor of 1.5 makes
        // it 1.5.
        float spread = (m_ScriptFlags & 0x1) ? 0.0f : base * m_Accuracy;
        // A character without a channel shoots as if standing, with no factor applied.
        switch (m_CmdChannel ? m_CmdChannel->GetMoveClass() : CC_MOVECLASS_STAND) {
            case CC_MOVECLASS_WALK: spread *= weapon->GetWalkSpreadMul(); break;
            case CC_MOVECLASS_RUN: spread *= weapon->GetRunSpreadMul(); break;
            case CC_MOVECLASS_AIM_WALK: spread *= weapon->GetSnipeSpreadMul() * weapon->GetWalkSpreadMul(); break;
            // Standing and aiming: the sniper factor on the spread already made
            // of the base (the base is not applied a second time).
            case CC_MOVECLASS_AIM_STAND: spread *= weapon->GetSnipeSpreadMul(); break;
            default: break;
        }
        // Has to be set before Shoot, so that this shot is fired with the spread just worked out.
        weapon->SetSpread(spread);
    }
    return item->Shoot() ? 1 : 0;
}

int32_t CEBaseCharacter::SetSniperMode(int32_t on) {
    on = on ? 1 : 0;
    // Returns 1 only for a real change. With empty hands the mode stays as it is, whichever way it
    // was to go.
    if (on == m_SniperMode || !GetCurrentWeapon()) return 0;
    m_SniperMode = on;
    // An NPC's aim does not move the camera.
    if (GetTypeId() == CEPlayer::kTypeId) SelectCameraMode(on ? 3 : 2);
    return 1;
}

void CEBaseCharacter::ReloadFinished() {
    if (m_CmdChannel) m_CmdChannel->OnAnimEvent(CC_ANIMEVENT_RELOADED);
}

// ---- NPC ----

int32_t CENPC::OnCreate() {
    CEBaseCharacter::OnCreate();
    // Comes after the base's OnCreate, which sets all the counts to 0. Reload still takes rounds
    // from this supply.
    for (int32_t& count : m_Ammo) count = 32000;
    m_Race = 0;
    return 0;
}

// The NPC's set-up steps run in order: figure, character, difficulty, brain and channel, race and weapon drop.
int32_t CENPC::Init(TEntityDef* def) {
    // 1. The sphere figure.
    if (g_pPhysics) def->phys.figure = g_pPhysics->FindFigure("TwoSphere");
    // 2. The character.
    if (int32_t failed = CEBaseCharacter::Init(def)) return failed;
    // 3. Difficulty: in mission index 8 only NPCs whose name begins with 'o'.
    m_DamageFactor = 1.0f;
    m_DifficultyFactor = 1.0f;
    if (g_pMissionScript) {
        // Asks by name, which the base Init has copied by now. Maximum and present health get the
        // same factor, so the proportion is kept: 100 of 100 at a factor of 1.5 becomes 150 of
        // 150.
        if (g_pMissionScript->ScalesNpc(m_Name)) {
            const float health = g_pMissionScript->GetDifficultyFactorNow(1);
            m_MaxHealth *= health;
            m_Health *= health;
            m_DamageFactor = g_pMissionScript->GetDifficultyFactorNow(2);
            m_DifficultyFactor = g_pMissionScript->GetDifficultyFactorNow(3);
        }
    }
    // 4. The brain and the channel.
    if (g_NpcBrainFactory) {
        // The NPC owns the brain. One whose Init fails is deleted, yet the spawn goes on: the NPC
        // then still moves and dies through its channel.
        m_pBrain = g_NpcBrainFactory(this);
        if (m_pBrain && m_pBrain->Init(this, def) != 0) {
            ReportMessage(TempFormat("WARNING: npc '%s' goes without a brain", NameOf(this)));
            delete m_pBrain;
            m_pBrain = nullptr;
        }
    }
    m_BrainStarted = 1;
    m_OwnChannel = new CCmdChannel;
    // Unlike a missing brain, a missing channel fails the whole Init. Both channel pointers are
    // cleared, so that neither is left pointing at the deleted object.
    if (m_OwnChannel->Create(this) != 0 || m_OwnChannel->Init() != 0) {
        ReportMessage(TempFormat("ERROR: npc '%s' could not set up its command channel", NameOf(this)));
        m_OwnChannel->Destroy();
        delete m_OwnChannel;
        m_OwnChannel = nullptr;
        m_CmdChannel = nullptr;
        return 1;
    }
    // Driven from outside (its brain): standing until told otherwise.
    const TCharCmd standing = {0, 0, 0};
    m_OwnChannel->SetCharState(&standing);
    // 5. Race and the weapon drop.
    m_Race = def->race == 2 ? 2 : 1;
    // Negative means that no drop is pending; Frame counts only from 0 upwards.
    m_WeaponDropTimer = -1.0f;
    return 0;
}

int32_t CENPC::Destroy() {
    delete m_pBrain;
    m_pBrain = nullptr;
    if (m_OwnChannel) {
        m_OwnChannel->Destroy();
        delete m_OwnChannel;
        m_OwnChannel = nullptr;
    }
    // Cleared along with the channel owned here, so the base's Destroy finds no pointer to a
    // deleted channel.
    m_CmdChannel = nullptr;
    return CEBaseCharacter::Destroy();
}

int32_t CENPC::Frame() {
    if (!m_bActive) return CEBaseCharacter::Frame();
    CEBaseCharacter::Frame();
    // The brain thinks before the channel's frame, so its orders can take effect in the same
    // frame. A dead NPC stops thinking, but its channel runs on and can play the death.
    if (m_pBrain && !IsDead()) m_pBrain->Think();
    if (m_OwnChannel) m_OwnChannel->Frame();
    if (m_WeaponDropTimer >= 0.0f) {
        // Runs out one second after OnDeath. Having fallen below 0 it is not counted again, so the
        // weapons drop once.
        m_WeaponDropTimer -= g_FrameTime;
        if (m_WeaponDropTimer < 0.0f) DropWeapons();
    }
    return 0;
}

int32_t CENPC::OnDamage(TDamageInfo* info) {
    if (!info) return 0;
    if (m_pBrain) m_pBrain->OnEvent("ON_DAMAGE");
    // Remembered before the damage is applied, so that shots into a dead body do not count as
    // further kills.
    const bool wasDead = IsDead() != 0;
    CEBaseCharacter::OnDamage(info);
    if (m_pBrain) m_pBrain->AddDamage(info);
    if (!wasDead && IsDead() && info->attacker && info->attacker == g_pPlayer) g_pPlayer->CountKill();
    return 0;
}

void CENPC::OnDeath(TDamageInfo* info) {
    CEBaseCharacter::OnDeath(info);
    if (m_pBrain) m_pBrain->SetActive(0);
    m_WeaponDropTimer = 1.0f;
    float pos[3], rot[9];
    GetTransform(pos, rot);
    // The place is fixed at the moment of death, because the body may fall elsewhere before the
    // timer runs out.
    VecSet(m_DropPoint, pos[0] + 0.75f * rot[6], pos[1] + 0.75f * rot[7] + 0.5f, pos[2] + 0.75f * rot[8]);
    // Without a driver the channel plays the death itself.
    if (m_CmdChannel && !m_CmdChannel->GetCharDriver())
        m_CmdChannel->QueueAction(m_Race == 2 ? CC_AC_DIE_RANDOM : CC_AC_DIE);
}

void CENPC::Revive(float health) {
    CEBaseCharacter::Revive(health);
    // Stops a drop still pending: an NPC revived within that second keeps its weapons.
    m_WeaponDropTimer = -1.0f;
    if (m_pBrain) m_pBrain->SetActive(1);
}

void CENPC::DropWeapons() {
    const int32_t mission = g_pMissionScript ? g_pMissionScript->GetCurrentMission() : kCmsNoMission;
    if (mission == kCmsMission05 || mission == kCmsMission06 || mission == kCmsMission09) return;
    for (int32_t slot = 0; slot < kWeaponSlots; ++slot) {
        CEBaseItem* item = m_Weapons[slot];
        if (!item) continue;
        if (item->IsDroppable()) {
            // Filled before the drop, since TakePickups puts a weapon into a slot only if its clip
            // holds something.
            item->FillClip();
            DropWeapon(item, m_DropPoint);
            if (g_pGame) g_pGame->AddPickup(item);
        } else {
            // The design also hands the item to CGame::Pickup here. A held
            // item is never on the pickup list, so that call would do nothing
            // but report "someone has tried to pickup ..." at every such death;
            // it is left out.
            DetachChild(item, &item->GetHook());
            m_Children.FindAndRemove(item);
            m_Weapons[slot] = nullptr;
            // Only queued, so the item stays valid until the end of the frame.
            if (g_pGame) g_pGame->QueueRemoval(item);
        }
    }
}

void CENPC::SetAggressive(int32_t on) {
    // Kept even without a driver to pass it on to.
    m_NpcStance = on;
    if (CCharDriver* driver = GetCharDriver()) driver->SetAggressive(on);
}

CCharDriver* CENPC::GetCharDriver() const {
    return m_OwnChannel ? static_cast<CCharDriver*>(m_OwnChannel->GetCharDriver()) : nullptr;
}

int32_t CENPC::CanWalk(const float from[3], const float to[3]) {
    CCharDriver* driver = GetCharDriver();
    // Without a driver the answer is 0, no way through.
    return driver ? driver->CanWalk(from, to) : 0;
}

void CENPC::OnBump(CEBaseCharacter* other) {
    if (m_pBrain) m_pBrain->OnBump(other);
}

void CENPC::PushPlayer() {
    if (!g_pPlayer || !g_pPlayer->GetCmdChannel()) return;
    float here[3], there[3];
    GetPosition(here);
    g_pPlayer->GetPosition(there);
    float away[3] = {there[0] - here[0], 0.0f, there[2] - here[2]};
    // On the same spot there is no direction to push in, so nothing happens.
    if (VecNorm(away) == 0.0f) return;
    // The push has a fixed length of 1.8, however near the player stands.
    VecScale(away, 1.8f);
    g_pPlayer->GetCmdChannel()->MoveBy(away);
}

void CENPC::PlayScriptedAnim(int32_t id, int32_t loop) {
    if (CCharDriver* driver = GetCharDriver()) driver->PlayAnimation(static_cast<uint32_t>(id), loop);
}

void CENPC::StopScriptedAnim() {
    // As an unsigned number -1 is the largest id; it stands for no animation and ends the one
    // playing.
    if (CCharDriver* driver = GetCharDriver()) driver->PlayAnimation(static_cast<uint32_t>(-1), 0);
}

int32_t CENPC::AllowsFriendlyFire() const { return m_pBrain ? m_pBrain->AllowsFriendlyFire() : 0; }

// ---- player ----

int32_t CEPlayer::OnCreate() {
    CEBaseCharacter::OnCreate();
    m_pPickup = nullptr;
    m_DamageBlur = 0.0f;
    m_SniperMode = 0;
    m_KillCounter = 0;
    m_SpeechKills = 5;
    // So far in the future that the game clock never passes it: no decay is due. The -1 below
    // means in the same way that no conversion is running.
    m_RageDecayStart = 1e30f;
    m_RageConversionEnd = -1.0f;
    m_SwitchToSlot1 = 0;
    if (g_pCmdManager) m_DamageBlurMul = g_pCmdManager->FindCvar("cg_damageblurmul");
    return 0;
}

int32_t CEPlayer::Init(TEntityDef* def) {
    // Written into the definition before the base Init reads it.
    if (g_pPhysics) def->phys.figure = g_pPhysics->FindFigure("TwoSphere");
    if (int32_t failed = CEBaseCharacter::Init(def)) return failed;
    m_SpeechKills = def->speechKillsNeeded;
    m_pPickup = nullptr;
    m_RunPressed = m_MovePressed = m_JumpPressed = m_FirePressed = m_AimPressed = 0;
    // The HUD takes a share of the whole; a maximum of 0 gives 0 instead of a division by zero.
    if (g_pHud) g_pHud->SetHealth(m_MaxHealth > 0.0f ? m_Health / m_MaxHealth : 0.0f);
    m_Stats = TPlayerStats{0, 0, 0, 0, 0, 0};
    return 0;
}

int32_t CEPlayer::SpawnChildren(TEntityDef* def) {
    CEBaseCharacter::SpawnChildren(def);
    if (m_pSoundSlots) m_pSoundSlots->ForAll(kSoundSlotsEnabled);
    return 0;
}

// Fills the hook only when the player's skeleton has that bone. On false the hook is left
// untouched and the weapon keeps its own.
bool CEPlayer::HandHook(THook* hook) const {
    auto* object = dynamic_cast<C3dObject*>(m_p3dObject);
    GpHAnimHierarchy* hierarchy = object ? object->Hier() : nullptr;
    if (!hierarchy || GpHAnimHierarchyFindNodeIndex(hierarchy, kRightHandBone) < 0) return false;
    hook->boneId = kRightHandBone;
    VecCopy(hook->position, kHandGrip);
    Mat3FromAngles(kHandGripAngles, hook->rotation);
    hook->parent = nullptr;
    return true;
}

int32_t CEPlayer::TakeWeapon(CEBaseItem* weapon) {
    // A taken weapon hangs at its own hook, the one its definition gives:
    // so the guards carry theirs (the sample weapons at the hip, the height
    // their shots leave from, which the missions are made for). The player
    // holds his in his right hand instead, where he is seen to aim it: a
    // hook of the definitions could not serve both.
    const int32_t slot = weapon ? weapon->GetSlot() : -1;
    THook hand;
    const bool inHand =
        slot >= 0 && slot < kWeaponSlots &&
        (weapon->GetTypeId() == CEBaseWeapon::kTypeId || weapon->GetTypeId() == CEBaseMeleeWeapon::kTypeId) &&
        HandHook(&hand);
    if (inHand) {
        // Saved before it is overwritten; DropWeapon gives it back, so that the next holder
        // carries the weapon at its own place.
        m_OwnHooks[slot] = weapon->GetHook();
        m_HookedWeapons[slot] = weapon;
        weapon->SetHook(hand);
    }
    // The hand hook must be set by now, because the base attaches the weapon at whatever hook it
    // has. If the base refuses the weapon, the old hook is put back.
    const int32_t result = CEBaseCharacter::TakeWeapon(weapon);
    if (result != 0 && inHand) {
        weapon->SetHook(m_OwnHooks[slot]);
        m_HookedWeapons[slot] = nullptr;
    }
    if (result == 0 && weapon->GetSoundSlots()) weapon->GetSoundSlots()->ForAll(kSoundSlotsEnabled);
    return result;
}

void CEPlayer::DropWeapon(CEBaseItem* weapon, const float* place) {
    // The base goes first, so that the weapon is detached with the same hook it was attached with;
    // only then does it get its own back.
    CEBaseCharacter::DropWeapon(weapon, place);
    if (!weapon) return;
    for (int32_t slot = 0; slot < kWeaponSlots; ++slot)
        if (m_HookedWeapons[slot] == weapon) {
            weapon->SetHook(m_OwnHooks[slot]);
            m_HookedWeapons[slot] = nullptr;
        }
    if (weapon->GetSoundSlots()) weapon->GetSoundSlots()->ForAll(kSoundSlotsDisabled);
}

int32_t CEPlayer::TestCmdFlag(int32_t mask) {
    return m_CmdChannel ? static_cast<int32_t>(m_CmdChannel->TestFlag(static_cast<uint32_t>(mask))) : 0;
}

void CEPlayer::SetAimAngles(float x, float y, float rate) {
    m_AimAngles[0] = x;
    m_AimAngles[1] = y;
    m_AimAngles[2] = 0.0f;
    // The spine (and the arms and weapon with it) pitch to the view's aim.
    if (CBoneController* bones = GetBoneController()) bones->SetAimAngles(x, y, rate);
}

int32_t CEPlayer::Frame() {
    CEBaseCharacter::Frame();
    if (!m_bActive) return 0;
    const float dt = g_FrameTime;
    // 2. Blur and crosshair.
    m_DamageBlur -= dt;
    if (m_DamageBlur < 0.0f) m_DamageBlur = 0.0f;
    // At most 0.5 is shown, while the stored value may be higher and falls by 1 a second. A value
    // of 0.8 therefore stays at full blur for 0.3 seconds and then fades.
    if (g_pRender) g_pRender->SetMotionBlur(m_DamageBlur < 0.5f ? m_DamageBlur : 0.5f);
    if (g_pHud) g_pHud->SetCrosshairVisible(IsAggressive());
    // 3. Rage decays, or turns into health.
    if (g_GameTime > m_RageDecayStart) {
        // Begins 0.41 seconds after the last AddRage and takes 2.71 a second. At 0 the start goes
        // back to the far future.
        m_Rage -= 2.71f * dt;
        if (m_Rage <= 0.0f) {
            m_Rage = 0.0f;
            m_RageDecayStart = 1e30f;
        }
    }
    // Over 2.01 seconds the rate would empty a full rage bar and restore a whole maximum of
    // health; with both limits at 100 that is nearly 50 a second each way.
    if (g_GameTime < m_RageConversionEnd) {
        m_Rage -= dt * m_RageLimit / 2.01f;
        if (m_Rage < 0.0f) m_Rage = 0.0f;
        m_Health += dt * m_MaxHealth / 2.01f;
        if (m_Health > m_MaxHealth) m_Health = m_MaxHealth;
    }
    if (g_pHud) {
        g_pHud->SetHealth(m_MaxHealth > 0.0f ? m_Health / m_MaxHealth : 0.0f);
        g_pHud->SetRage(m_RageLimit > 0.0f ? m_Rage / m_RageLimit : 0.0f);
    }
    // 4. Alive: pickups and the HUD's weapon.
    if (!IsDead()) {
        TakePickups();
        m_RunPressed = m_MovePressed = m_JumpPressed = 0;
        // The pressed marks come from OnInputAction and are wiped here every frame, so a held
        // button has to report again. Released means that no press arrived since the last frame;
        // Fire needs this for melee weapons.
        m_FireReleased = m_FirePressed ? 0 : 1;
        m_AimReleased = m_AimPressed ? 0 : 1;
        m_FirePressed = m_AimPressed = 0;
        PlayFootsteps();
    }
    return 0;
}

void CEPlayer::PlayFootsteps() {
    if (!m_CmdChannel) return;
    // Standing, crouched, in the air, climbing or rolling: no steps.
    const uint32_t still = CC_FL_STANDING | CC_FL_CROUCHED | CC_FL_INAIR | CC_FL_CLIMBING | CC_FL_ROLLING;
    const uint32_t kind = m_CmdChannel->TestFlag(still)           ? kStillFeet
                          : m_CmdChannel->TestFlag(CC_FL_RUNNING) ? kRunning
                                                                  : kWalking;
    // The first step after standing comes after half an interval: 0.1825 of 0.365 when running,
    // 0.25 of 0.5 when walking.
    if (m_FootstepKind == kStillFeet && kind != kStillFeet) m_FootstepTimer = kind == kRunning ? 0.1825f : 0.25f;
    m_FootstepKind = kind;
    if (!(m_FootstepTimer > 0.0f)) return;
    m_FootstepTimer -= g_FrameTime;
    // After a stop the timer still runs out, but silently; setting off again starts it anew.
    if (m_FootstepTimer > 0.0f || kind == kStillFeet) return;
    // The ground under the feet: its material (66 when the hit has none) steps there.
    float position[3];
    GetPosition(position);
    // A short probe from 0.1 above the feet to 0.1 below them finds the surface stood on.
    const float from[3] = {position[0], position[1] + 0.1f, position[2]};
    const float to[3] = {position[0], position[1] - 0.1f, position[2]};
    TTraceResult hit{};
    hit.queryEntity = this;
    CMaterialList* materials = g_pGame ? g_pGame->Materials() : nullptr;
    if (g_pColDet && materials && g_pColDet->Trace(from, to, 0x304, &hit)) {
        CMaterial* material = materials->FindById(hit.materialId != 0 ? int32_t(hit.materialId) : 66);
        if (material) material->EntitySlotAction(hit.hitPoint, kMaterialSoundFootstep);
    }
    // The next step is timed even if no ground or material was found, so the rhythm does not
    // depend on the surface.
    m_FootstepTimer = kind == kRunning ? 0.365f : 0.5f;
}

// Choosing, highlighting and taking a pickup read the same nearest item and weapon slots.
void CEPlayer::TakePickups() {
    // a. The nearest pickup within reach.
    CEBaseItem* pickup = g_pGame ? g_pGame->FindNearestPickup(this, 1.5f) : nullptr;
    // The remembered item may have been removed since the last frame. Its address is looked up in
    // the pickup list before the item itself is touched.
    if (m_pPickup && m_pPickup != pickup && g_pGame && g_pGame->Pickups().Find(m_pPickup) >= 0)
        m_pPickup->SetHighlighted(false);
    m_pPickup = pickup;
    if (m_pPickup) m_pPickup->SetHighlighted(true);
    CEBaseItem* current = GetCurrentWeapon();
    // For items used up at once. Removal is only queued, so the steps below may still read the
    // item in this frame; m_pPickup is cleared so that neither the HUD nor the next frame uses it.
    auto take = [this](CEBaseItem* item) {
        if (g_pGame) {
            g_pGame->Pickup(item);
            g_pGame->QueueRemoval(item);
        }
        m_pPickup = nullptr;
    };
    if (m_pPickup) {
        CEBaseItem* item = m_pPickup;
        if (item->GetItemId() == kHealthItemId && item->GetTypeId() == CEBaseItem::kTypeId) {
            // b. Health.
            if (m_Health < m_MaxHealth) {
                // The item's clip holds its healing points, varied by 15 % either way: 20 points
                // heal between 17 and 23.
                SetHealth(m_Health + static_cast<float>(item->GetClip()) * (1.15f - 0.3f * RandomUnit()));
                take(item);
            }
        } else {
            // c. Ammunition for a carried weapon of the same id.
            bool taken = false;
            for (int32_t slot = 0; slot < kWeaponSlots && !taken; ++slot) {
                CEBaseItem* weapon = m_Weapons[slot];
                if (!weapon || weapon->GetItemId() != item->GetItemId()) continue;
                const int32_t type = item->GetAmmoType();
                // With the spare rounds at the maximum the item stays where it lies. A smaller
                // count takes all of it and may pass the maximum for now; the cap follows further
                // down for the weapon in hand.
                if (type < 0 || type >= kAmmoTypes || m_Ammo[type] >= weapon->GetMaxAmmo()) continue;
                // Judged before the rounds are added. Only a weapon in slot 2 that had nothing
                // left is brought back into the hands by new ammunition.
                const bool wasEmpty = weapon->GetClip() == 0 && m_Ammo[type] == 0;
                m_Ammo[type] += item->GetClip();
                take(item);
                PlaySoundSlot(kSoundSlotWeaponChange);
                if (slot == 2 && m_CurrentSlot != 2 && wasEmpty && m_Ammo[type] > 0 && m_CmdChannel) {
                    m_CmdChannel->QueueAction(CC_AC_WEAPON3);
                    m_SwitchToSlot1 = 0;
                }
                taken = true;
            }
            // d. A loaded weapon for a free slot (or one whose weapon is spent).
            const int32_t slot = item->GetSlot();
            if (!taken && item->GetTypeId() >= CEBaseWeapon::kTypeId && item->GetClip() > 0 && slot >= 0 &&
                slot < kWeaponSlots) {
                CEBaseItem* held = m_Weapons[slot];
                // A weapon without rounds in clip and reserve gives up its slot, unless it is the
                // one in hand.
                const bool spent =
                    held && held->GetClip() == 0 && GetAmmo(held->GetAmmoType()) == 0 && slot != m_CurrentSlot;
                if (!held || spent) {
                    // Dropped without a place and queued for removal: the spent weapon disappears
                    // instead of lying on the floor.
                    if (held) DropWeapon(held, nullptr), g_pGame->QueueRemoval(held);
                    PickUp(item);
                    m_pPickup = nullptr;
                    // The actions count from one, the slots from zero. A new weapon in slot 1 or 2
                    // is drawn at once, one for slot 0 is only stowed.
                    if (m_CmdChannel && slot == 1) m_CmdChannel->QueueAction(CC_AC_WEAPON2);
                    if (m_CmdChannel && slot == 2) m_CmdChannel->QueueAction(CC_AC_WEAPON3);
                }
            }
        }
    }
    // e. The switch to slot 1 after an empty slot 2.
    if (m_SwitchToSlot1) {
        // The wish set by Reload is good for one try. The conditions are tested again, because the
        // weapons may have changed in the meantime.
        m_SwitchToSlot1 = 0;
        CEBaseItem* two = m_Weapons[2];
        if (m_CurrentSlot == 2 && two && two->GetClip() == 0 && m_Weapons[1] && m_CmdChannel)
            m_CmdChannel->QueueAction(CC_AC_WEAPON2);
    }
    // f. The HUD; the spare ammunition's cap; slot 1 never runs out.
    current = GetCurrentWeapon();
    if (current) {
        const int32_t type = current->GetAmmoType();
        if (type >= 0 && type < kAmmoTypes) {
            if (m_Ammo[type] > current->GetMaxAmmo()) m_Ammo[type] = current->GetMaxAmmo();
            // One below the maximum, so the reserve is refilled every frame while matching
            // ammunition can still be picked up, as that requires less than the maximum.
            if (current->GetSlot() == 1) m_Ammo[type] = current->GetMaxAmmo() - 1;
        }
    }
    if (g_pHud) {
        g_pHud->SetWeapon(current ? current->HudView() : nullptr);
        g_pHud->SetSpareAmmo(current ? GetAmmo(current->GetAmmoType()) : 0);
        g_pHud->SetPickup(m_pPickup ? m_pPickup->HudView() : nullptr);
    }
}

int32_t CEPlayer::OnDamage(TDamageInfo* info) {
    if (!info) return 0;
    CEBaseCharacter::OnDamage(info);
    if (g_pHud) g_pHud->SetHealth(m_MaxHealth > 0.0f ? m_Health / m_MaxHealth : 0.0f);
    // Without the console variable, 50 points of damage add 0.05 to the blur.
    const float mul = m_DamageBlurMul ? m_DamageBlurMul->GetFloatVal() : 0.001f;
    m_DamageBlur += mul * info->damage;
    return 0;
}

void CEPlayer::OnDeath(TDamageInfo* info) {
    CEBaseCharacter::OnDeath(info);
    if (m_CmdChannel) m_CmdChannel->QueueAction(CC_AC_DIE);
}

void CEPlayer::Revive(float health) {
    CEBaseCharacter::Revive(health);
    if (g_pHud) g_pHud->SetHealth(m_MaxHealth > 0.0f ? m_Health / m_MaxHealth : 0.0f);
}

void CEPlayer::GetAimPoint(float out[3]) {
    // Without a camera manager the line runs from the world's origin along +z.
    float start[3] = {}, end[3] = {0, 0, 1};
    if (g_pCameraManager) g_pCameraManager->GetAimLine(start, end);
    // Stretches the aim line to 300 times its length; the far end is the answer when nothing is
    // hit or no shot detector exists.
    for (int i = 0; i < 3; ++i) out[i] = start[i] + 300.0f * (end[i] - start[i]);
    if (!g_pColDetShot) return;
    I3dObject* body = Get3DObject();
    // The player's own body must not stop the line. The exclusion is lifted again at the end, so
    // no return may be put in between.
    if (body) g_pColDetShot->ExcludeObject(body);
    TTraceResult hit{};
    hit.queryEntity = this;
    const float far[3] = {out[0], out[1], out[2]};
    if (g_pColDetShot->Trace(start, far, 0xF00, &hit)) VecCopy(out, hit.hitPoint);
    if (body) g_pColDetShot->IncludeObject(body);
}

void CEPlayer::GetLookDirection(float out[3]) {
    float here[3];
    GetPosition(here);
    GetAimPoint(out);
    VecSub(out, here);
    VecNorm(out);
}

void CEPlayer::GetAimDirection(float out[3]) {
    float from[3];
    if (CEBaseItem* weapon = GetCurrentWeapon()) {
        weapon->GetPosition(from);
    } else {
        GetPosition(from);
        from[1] += 1.0f;
    }
    GetAimPoint(out);
    VecSub(out, from);
    // Measured before the vector is normalised, which would lose the distance. Below 1.2 the aim
    // counts as near.
    m_AimFar = VecLength(out) >= 1.2f ? 1 : 0;
    VecNorm(out);
}

int32_t CEPlayer::IsAggressive() {
    const TCharCmd* state = m_CmdChannel ? m_CmdChannel->GetCharState() : nullptr;
    return state && (state->modifier & CC_MD_AGRESSIVE) ? 1 : 0;
}

int32_t CEPlayer::Fire() {
    CEBaseItem* weapon = GetCurrentWeapon();
    if (!weapon || !weapon->IsReady()) return 0;
    if (!weapon->HasAmmo()) {
        // The empty weapon still goes through the base's Fire, but the caller gets 0 and a reload
        // is queued.
        CEBaseCharacter::Fire();
        if (m_CmdChannel) m_CmdChannel->QueueAction(CC_AC_RELOAD);
        return 0;
    }
    // A melee weapon needs the button released between blows, so holding it down does not strike
    // again.
    if (weapon->GetTypeId() == CEBaseMeleeWeapon::kTypeId && !m_FireReleased) return 0;
    float aim[3];
    // The point is handed over before the base shoots, so that the shot goes where the camera aims
    // at this moment.
    GetAimPoint(aim);
    weapon->SetAimPoint(aim);
    return CEBaseCharacter::Fire();
}

void CEPlayer::StartAim() {
    if (!m_SniperMode && GetCurrentWeapon()) SetSniperMode(1);
}

int32_t CEPlayer::SelectWeapon(int32_t slot) {
    if (slot == m_CurrentSlot || !GetWeapon(slot)) return 0;
    return CEBaseCharacter::SelectWeapon(slot);
}

int32_t CEPlayer::Reload() {
    m_SwitchToSlot1 = 0;
    if (CEBaseCharacter::Reload()) return 1;
    CEBaseItem* two = m_Weapons[2];
    // Nothing could be loaded and slot 2 is empty: TakePickups is asked to change to slot 1. The
    // result stays 0, because no reload has begun.
    if (m_CurrentSlot == 2 && two && two->GetClip() == 0 && m_Weapons[1]) m_SwitchToSlot1 = 1;
    return 0;
}

int32_t CEPlayer::Use() {
    // Only upright (the first row of the state matrix): not running, crouched or in the air.
    if (!m_pPickup || GetRow() != 0) return 0;
    BeginTakeWeapon(m_pPickup);
    return 1;
}

void CEPlayer::AddRage(float amount) {
    m_Rage += amount;
    // Only going past the limit starts the conversion: with a limit of 100, adding 10 to 95 does,
    // adding 5 does not.
    if (m_Rage > m_RageLimit) {
        m_Rage = m_RageLimit;
        m_RageConversionEnd = g_GameTime + 2.01f;
    }
    if (g_pHud) g_pHud->SetRage(m_RageLimit > 0.0f ? m_Rage / m_RageLimit : 0.0f);
    // Each gain puts the decay off again.
    m_RageDecayStart = g_GameTime + 0.41f;
}

// The input actions are one table of cases, each a line or a few.
void CEPlayer::OnInputAction(int32_t id) {
    // The lock lets only the fire action through.
    if (m_InputLock && id != kInputAction1) return;
    switch (id) {
        case kInputForward:
        case kInputBack:
        case kInputMoveRight:
        case kInputMoveLeft: m_MovePressed = 1; break;
        case kInputRun: m_RunPressed = 1; break;
        case kInputWeapon1: SelectWeapon(0); break;
        case kInputWeapon2: SelectWeapon(1); break;
        case kInputWeapon3: SelectWeapon(2); break;
        case kInputAction1:
            // Fire reads m_FireReleased, which Frame worked out from the last frame's presses, so
            // marking this one does not block the blow it starts.
            m_FirePressed = 1;
            Fire();
            break;
        case kInputAction2:
            m_AimPressed = 1;
            StartAim();
            break;
        case kInputJump: m_JumpPressed = 1; break;
        case kInputUse:
            if (m_pPickup)
                Use();
            else
                Reload();
            break;
        case kInputReloadWeapon: Reload(); break;
        case kInputSwitchWeapon: {
            // From slot 0 it goes to 1, or to 2 if 1 is empty; from 1 to 2, or back to 0; from 2
            // to 1, or to 0. SelectWeapon refuses if the chosen slot is empty as well.
            int32_t next = 0;
            if (m_CurrentSlot == 0)
                next = m_Weapons[1] ? 1 : 2;
            else if (m_CurrentSlot == 1)
                next = m_Weapons[2] ? 2 : 0;
            else
                next = m_Weapons[1] ? 1 : 0;
            SelectWeapon(next);
            break;
        }
        default: break;
    }
}

void CEPlayer::AddStats(int32_t shots, int32_t hits, int32_t heads) {
    m_Stats.count0 += shots;
    m_Stats.count2 += hits;
    m_Stats.count1 += heads;
}

const TPlayerStats& CEPlayer::GetStats() {
    // The sum and the percentage are worked out only here, so read the statistics through this
    // method. Whole-number division rounds down: 7 hits in 9 shots give 77.
    m_Stats.sum = m_Stats.count2 + m_Stats.count1;
    // Hits per shot (never above 100 %).
    m_Stats.percentage = m_Stats.count0 > 0 ? m_Stats.count2 * 100 / m_Stats.count0 : 0;
    if (m_Stats.percentage > 100) m_Stats.percentage = 100;
    return m_Stats;
}

void CEPlayer::CountKill() {
    ++m_Stats.kills;
    ++m_KillCounter;
    // With a value of 5, every fifth kill plays the speech sound and the counter starts over,
    // while the total in the statistics goes on.
    if (m_KillCounter >= m_SpeechKills) {
        m_KillCounter = 0;
        PlaySoundSlot(kSoundSlotSpeech);
    }
}
