// Items and weapons (see items.h).
#include "core/entities/items.h"

#include <cmath>
#include <cstring>

#include "core/ai/ai_main.h"
#include "core/cmd/cmdmanager.h"
#include "core/cmdchan/damageinfo.h"
#include "core/cms/missionscript.h"
#include "core/entities/characters.h"
#include "core/entities/effects.h"
#include "core/entities/npcbrain.h"
#include "core/entities/sound.h"
#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/sys/camera/cameramanager.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/effects/particles.h"
#include "core/sys/materials/materials.h"
#include "core/sys/mathutil.h"
#include "core/sys/objects/object3d.h"
#include "core/util/utils.h"
#include "core/sys/world/world.h"
#include "core/util/profiler.h"
#include "core/host.h"

// Implements carried items, firearms and melee weapons as three layers, each running its base
// class's OnCreate and Init before its own. Init copies the definition's item record into members,
// and SpawnChildren then creates the attached effects. A shot goes from Shoot, which checks
// cooldown and clip, through one HitScan per pellet, which traces, plays surface effects and hands
// damage to the victim. The holder is whatever character is the entity's parent at that moment,
// and its script flags, brain and damage factor shape the result. Cooldowns and flashes all
// compare stored times with g_GameTime.
CEBase* CEBaseItem::CreateFunc() { return new CEBaseItem; }
CEBase* CEBaseWeapon::CreateFunc() { return new CEBaseWeapon; }
CEBase* CEBaseMeleeWeapon::CreateFunc() { return new CEBaseMeleeWeapon; }

namespace {

// Collider ids of the hit zones. The design knows only 555/666 (head) and
// 333/444 (body), the ids of its characters' collision tables. The sample
// collision-info tables number their colliders by the bone each follows
// (a collision part's id is its bone's, and the human skeleton's bones are
// 1..19), so the head and body bones count as well: neck 4 and head 5 as
// the head, pelvis 1, spine 2 and chest 3 as the body.
bool IsBodyPart(int32_t part) { return part == 333 || part == 444 || (part >= 1 && part <= 3); }

// Spawns a kept effect definition at a point along a direction, for its own
// duration, and starts it.
void PlayEffectAt(TEntityDef* def, const float point[3], const float direction[3]) {
    if (!def || !g_pGame) return;
    CEBase* entity = g_pGame->SpawnEntity(def);
    if (!entity) return;
    // A physical particle effect passes IsEffectType but derives straight from CEBase, so the cast
    // below would be wrong for it. HitScan starts that kind itself with Emit.
    if (IsEffectType(entity->GetTypeId()) && entity->GetTypeId() != CEFXPSPhys::kTypeId) {
        auto* effect = static_cast<CEPartSys*>(entity);
        effect->SetPosition(point);
        effect->SetDirection(direction);
        effect->SetLifeTime(effect->GetDuration());
        effect->Start();
    }
}

}  // namespace

// HitScan also uses this test to count head shots, so the statistic and the damage multiplier
// agree on what a head is.
bool IsHeadPart(int32_t part) { return part == 555 || part == 666 || part == 4 || part == 5; }

// With headMul 4 and limbMul 0.5, part 5 gives 4, part 2 gives 1 and part 12 gives 0.5. An id that
// is in neither group, 0 included, counts as a limb.
float HitZoneMultiplier(int32_t part, float headMul, float limbMul) {
    if (IsHeadPart(part)) return headMul;
    if (IsBodyPart(part)) return 1.0f;
    return limbMul;
}

// ---- item ----

CEBaseItem::~CEBaseItem() {
    if (m_pHighlight) {
        m_pHighlight->Destroy();
        delete m_pHighlight;
    }
}

int32_t CEBaseItem::OnCreate() {
    CEPhysical::OnCreate();
    std::memset(m_FirePoint, 0, sizeof(m_FirePoint));
    m_LastUse = 0.0f;
    m_Clip = 0;
    m_LastFlash = 0.0f;
    m_Target = nullptr;
    m_pHighlight = nullptr;
    m_AIMinRange = kItemAIMinRange;
    m_AIMaxRange = kItemAIMaxRange;
    return 0;
}

int32_t CEBaseItem::Init(TEntityDef* def) {
    // Any item id is an item's (-1 when the definition names none): an id
    // the HUD has no picture for shows none.
    if (int32_t failed = CEPhysical::Init(def)) return failed;
    // Cleared after the base Init, so nothing that sets in m_BodyFlags can turn gravity back on.
    m_BodyFlags &= ~kBodyGravity;
    const TItemDef& item = def->item;
    m_ItemId = item.id;
    m_Slot = item.slot;
    VecCopy(m_FirePoint, item.firePoint);
    m_CoolDown = item.coolDownTime;
    m_CoolDownMinimum = item.coolDownMinimum;
    m_AmmoType = item.ammoType;
    m_ClipSize = item.clipSize;
    m_FlashLasting = item.flashLasting;
    m_AnimatrixType = item.animatrixType;
    m_MaxAmmo = item.maxAmmo;
    m_NoClip = item.noClip;
    m_Droppable = item.droppable;
    // A new item starts with a full clip.
    m_Clip = m_ClipSize;
    // The highlight follows the item's 3D object, so an item without one gets no highlight. If
    // loading fails, the item still initialises and only a warning is reported.
    if (item.highlight && item.highlight[0] && m_p3dObject) {
        m_pHighlight = new C3dPartSys;
        if (m_pHighlight->Load(item.highlight) == 0)
            m_pHighlight->AttachTo(m_p3dObject);
        else
            ReportMessage(TempFormat("WARNING: item '%s' couldn't load its highlight '%s'", m_Name ? m_Name : "(null)",
                                     item.highlight));
    }
    return 0;
}

int32_t CEBaseItem::Destroy() {
    // The highlight hangs on the item's 3D object, so it goes before the base class tears the
    // entity down.
    if (m_pHighlight) {
        m_pHighlight->Destroy();
        delete m_pHighlight;
        m_pHighlight = nullptr;
    }
    return CEPhysical::Destroy();
}

int32_t CEBaseItem::Frame() {
    // Calls CEBase directly, so no per-frame step of CEPhysical runs for items.
    CEBase::Frame();
    if (m_pHighlight && m_bActive) m_pHighlight->Update();
    return 0;
}

void CEBaseItem::SetHighlighted(bool on) {
    // The state is recorded even for an item that has no highlight particles.
    m_Highlighted = on;
    if (on)
        HighlightOn();
    else
        HighlightOff();
}

void CEBaseItem::HighlightOn() {
    if (m_pHighlight) m_pHighlight->Enable();
}

void CEBaseItem::HighlightOff() {
    if (m_pHighlight) m_pHighlight->Disable();
}

// The comparison is strict: last used at 10.0 with a cooldown of 0.5, the item is not ready at
// 10.5 but is just after.
bool CEBaseItem::IsReady() { return m_LastUse + m_CoolDown < g_GameTime; }

// Cuts the cooldown short once the minimum has passed, by making the last use look ancient. Used
// at 100.0 with a cooldown of 1.0 and a minimum of 0.2, a call at 100.3 sets m_LastUse to 0 and
// IsReady is true at once instead of after 101.0.
void CEBaseItem::UpdateCooldown() {
    if (m_LastUse + m_CoolDownMinimum < g_GameTime) m_LastUse = 0.0f;
}

void CEBaseItem::SetAimPoint(const float point[3]) { VecCopy(m_AimPoint, point); }

// A plain item has no muzzle and leaves the caller's array untouched; CEBaseWeapon overrides this.
void CEBaseItem::GetFirePoint(float[3]) {}

// Looked up from the parent on each call, so it follows a change of hands. It is null for an item
// with no parent or one whose parent is not a character.
CEBaseCharacter* CEBaseItem::Holder() {
    CEBase* parent = GetParent();
    return parent && IsCharacterType(parent->GetTypeId()) ? static_cast<CEBaseCharacter*>(parent) : nullptr;
}

// ---- weapon ----

int32_t CEBaseWeapon::OnCreate() {
    CEBaseItem::OnCreate();
    m_pTracerDef = nullptr;
    m_pMuzzleFlash = nullptr;
    m_pShellEmitter = nullptr;
    m_pClipEffect = nullptr;
    // In degrees; HitScan converts it to radians.
    m_Spread = 1.0f;
    m_RageFactor = 0.0f;
    return 0;
}

int32_t CEBaseWeapon::Init(TEntityDef* def) {
    if (int32_t failed = CEBaseItem::Init(def)) return failed;
    // The cvar objects are kept, not their values, so HitScan sees a changed multiplier on the
    // next hit. A null pointer there counts as a multiplier of 1.
    if (g_pCmdManager) {
        m_HeadShotMul = g_pCmdManager->FindCvar("cg_headshotmul");
        m_LimbShotMul = g_pCmdManager->FindCvar("cg_limbshotmul");
    }
    m_RageFactor = 0.0f;
    if (g_pMissionScript && g_pCmdManager) {
        CCvar* difficulty = g_pCmdManager->FindCvar("cg_difficulty");
        // The level is cut to a whole number, so 1.9 gives 1, and a missing cvar gives 0. The
        // factor is read once, so a later difficulty change does not reach a weapon already
        // initialised.
        const int32_t level = difficulty ? static_cast<int32_t>(difficulty->GetFloatVal()) : 0;
        m_RageFactor = g_pMissionScript->GetDifficultyFactor0(level);
    }
    const TItemDef& item = def->item;
    m_AmmoPerShot = item.ammoPerShot;
    m_PelletsPerShot = item.pelletsPerShot;
    m_Damage = item.damage;
    m_SpreadBase = item.spreadBase;
    m_SpreadWalkMul = item.spreadWalkMul;
    m_SpreadRunMul = item.spreadRunMul;
    m_SpreadSnipeMul = item.spreadSnipeMul;
    m_RecoilX = item.offsetX;
    m_RecoilY = item.offsetY;
    m_RecoilTimeIn = item.offsetTimeIn;
    m_RecoilTimeBack = item.offsetTimeBack;
    m_RecoilMaxMult = item.offsetMaxMult;
    return 0;
}

// Each child kind the weapon keeps (tracer, flash, shells, clip) is chosen in one pass over its children.
int32_t CEBaseWeapon::SpawnChildren(TEntityDef* def) {
    // Fragments are handled by this call, which is why the loop skips them.
    RespawnFragments(def);
    for (int32_t i = 0; i < def->childCount; ++i) {
        TEntityDef* child = def->children[i];
        if (child->isFragment) continue;
        // Type and group must both match: a gunfire child outside group 31 is neither kept nor
        // spawned.
        const int32_t type = child->typeId, group = child->groupId;
        const bool tracer = type == CEFXTracer::kTypeId && group == 32;
        const bool flash = type == CEFXGunFire::kTypeId && group == 31;
        const bool shells = type == CEFXBrassEmitter::kTypeId && group == 34;
        const bool clip = type == CEFXPSPhys::kTypeId && group == 35;
        if (tracer) {
            // Kept and spawned once per shot; the game object frees it.
            child->keep = 1;
            // If several children match, the last one wins. HitScan spawns from this definition
            // long after this call, so it has to stay alive.
            m_pTracerDef = child;
            if (g_pGame) g_pGame->RegisterEntityDef(child);
            continue;
        }
        if (!flash && !shells && !clip) continue;
        CEBase* spawned = g_pGame ? g_pGame->SpawnEntity(child) : nullptr;
        if (!spawned) {
            ReportMessage(TempFormat("WARNING: entity '%s' couldn't respawn child entity '%s' with type '%s'",
                                     m_Name ? m_Name : "(null)", child->esi.name ? child->esi.name : "(null)",
                                     child->typeName ? child->typeName : "(null)"));
            continue;
        }
        if (flash) {
            m_pMuzzleFlash = static_cast<CEPartSys*>(spawned);
            // The identity rotation keeps the flash aligned with the weapon, at the fire point
            // that Init copied.
            THook hook = {-1, {m_FirePoint[0], m_FirePoint[1], m_FirePoint[2]}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, nullptr};
            m_pMuzzleFlash->SetHook(hook);
            // Passes the entity's own copy of the hook, not the local one, which ends with this
            // block.
            m_pMuzzleFlash->AttachTo(m_p3dObject, &m_pMuzzleFlash->GetHook());
        } else if (shells) {
            m_pShellEmitter = static_cast<CEPartSys*>(spawned);
            m_pShellEmitter->AttachTo(m_p3dObject, &m_pShellEmitter->GetHook());
        } else {
            m_pClipEffect = static_cast<CEFXPSPhys*>(spawned);
            // Reload emits this effect again and again. Left on, auto-removal would take the
            // entity away once its particles expired and leave m_pClipEffect dangling.
            m_pClipEffect->SetAutoRemove(0);
            m_pClipEffect->SetParent(this);
        }
    }
    return 0;
}

int32_t CEBaseWeapon::Destroy() {
    if (m_pHighlight) m_pHighlight->Detach();
    // An effect may already have left the game's entity list, so only those still found there are
    // removed.
    for (CEBase* effect : {static_cast<CEBase*>(m_pMuzzleFlash), static_cast<CEBase*>(m_pShellEmitter),
                           static_cast<CEBase*>(m_pClipEffect)})
        if (effect && g_pGame && g_pGame->Entities().Find(effect) >= 0) g_pGame->RemoveEntity(effect);
    m_pMuzzleFlash = nullptr;
    m_pShellEmitter = nullptr;
    m_pClipEffect = nullptr;
    return CEBaseItem::Destroy();
}

int32_t CEBaseWeapon::Frame() {
    // Runs before the next shot can refresh m_LastFlash: a flash at 5.0 lasting 0.1 is hidden in
    // the first frame after 5.1.
    if (m_pMuzzleFlash && m_LastFlash + m_FlashLasting < g_GameTime) m_pMuzzleFlash->Stop();
    return CEBaseItem::Frame();
}

// Turns the local fire point into world space, taking the rows of rot as the weapon's axes. At
// position (10, 0, 0) with a fire point of (0, 0, 0.5) and a third row of (1, 0, 0), the muzzle is
// at (10.5, 0, 0).
void CEBaseWeapon::GetFirePoint(float out[3]) {
    float pos[3], rot[9];
    GetTransform(pos, rot);
    for (int i = 0; i < 3; ++i)
        out[i] = pos[i] + m_FirePoint[0] * rot[i] + m_FirePoint[1] * rot[3 + i] + m_FirePoint[2] * rot[6 + i];
}

// A shot's steps (ready, spent, fire point, effects, trace) share its position and must run in order.
bool CEBaseWeapon::Shoot() {
    CProfileScope scope("CEBaseWeapon::Shoot");
    // 1. Ready, and a cartridge in the clip.
    if (!IsReady()) return false;
    // An empty clip does not touch m_LastUse, so no cooldown starts and the next call can click
    // again.
    if (!HasAmmo()) {
        PlaySoundSlot(kSoundSlotEmpty);
        return false;
    }
    // 2. Spent.
    m_LastUse = g_GameTime;
    // One cartridge pays for the whole shot, however many pellets it has.
    --m_Clip;
    // 3. Where it leaves.
    float fire[3], position[3];
    GetFirePoint(fire);
    GetPosition(position);
    // 4. Deadly shots of an NPC go to the bone its brain chooses.
    CEBaseCharacter* holder = Holder();
    // Without a brain, or when the bone is not found, the aim point set earlier stands.
    if (m_Target && m_Target->Get3DObject() && holder && holder->GetTypeId() == CENPC::kTypeId &&
        (holder->m_ScriptFlags & 0x1)) {
        INpcBrain* brain = static_cast<CENPC*>(holder)->GetBrain();
        float bone[3], rot[9];
        if (brain && m_Target->Get3DObject()->GetBoneMatrix(brain->GetAimBone(), bone, rot)) VecCopy(m_AimPoint, bone);
    }
    // 5. An aim point nearer than the muzzle: the cartridge is spent, nothing more.
    float toAim[3], toFire[3];
    VecSub(VecCopy(toAim, m_AimPoint), position);
    VecSub(VecCopy(toFire, fire), position);
    // Squared lengths are enough for the comparison: a muzzle 0.6 from the weapon's origin gives
    // 0.36 and an aim point 0.5 away gives 0.25, so nothing is fired. The false returned here does
    // not mean nothing changed, as the cooldown and the clip have already moved.
    if (VecDot(toAim, toAim) < VecDot(toFire, toFire)) return false;
    // 6. The shot is heard.
    PlaySoundSlot(kSoundSlotShot);
    // Characters within 20 m hear the shot for half a second.
    if (g_pAI) g_pAI->AddNoise(1, position, 20.0f, 0.5f);
    // 7. Muzzle flash and a shell case.
    if (m_pMuzzleFlash && m_LastFlash + m_FlashLasting < g_GameTime) m_pMuzzleFlash->Start();
    // Refreshed on every shot, even while the flash is still showing. With a flash of 0.1 and
    // shots 0.08 apart, the flash is started once and stays on until the firing pauses.
    m_LastFlash = g_GameTime;
    if (m_pShellEmitter) {
        // Started and stopped within the same shot, so the emitter is not left running between
        // shots.
        m_pShellEmitter->Start();
        m_pShellEmitter->Stop();
    }
    // 8. The pellets, each from the same aim point.
    float aim[3];
    // HitScan receives the member array itself, so the aim is saved here and put back before each
    // pellet and after the last.
    VecCopy(aim, m_AimPoint);
    // A count of zero or less still fires one pellet.
    const int32_t pellets = m_PelletsPerShot > 0 ? m_PelletsPerShot : 1;
    for (int32_t i = 0; i < pellets; ++i) {
        VecCopy(m_AimPoint, aim);
        HitScan(fire, m_AimPoint);
    }
    VecCopy(m_AimPoint, aim);
    return true;
}

// Carries one pellet from the muzzle to its consequences. The order matters: the holder is
// excluded before the trace and included again after the damage, and the only early return comes
// before the exclusion. Each call draws its own spread, so the pellets of one shot scatter.
void CEBaseWeapon::HitScan(const float from[3], const float aimPoint[3]) {
    CEBaseCharacter* holder = Holder();
    const bool deadly = holder && (holder->m_ScriptFlags & 0x1);
    CEPlayer* player = holder && holder->GetTypeId() == CEPlayer::kTypeId ? static_cast<CEPlayer*>(holder) : nullptr;
    ++m_TraceCount;
    // 1. The spread: a turn about x, y and z of up to the spread each, either way.
    float to[3];
    VecCopy(to, aimPoint);
    // A deadly shot or a zero spread keeps the aim point as the end of the trace; otherwise the
    // trace runs 300 units along the turned direction, past the aim point if that is nearer.
    if (m_Spread != 0.0f && !deadly) {
        float d[3];
        VecSub(VecCopy(d, aimPoint), from);
        VecNorm(d);
        static const float kAxes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        for (const float* axis : kAxes) {
            // With a spread of 2 and a draw of 0.5 the turn is 1 degree, about 0.0175 radians; a
            // second draw picks its sign. The three turns build on one another, as each starts
            // from the direction the last one left.
            float angle = RandomUnit() * m_Spread * (kPi / 180.0f);
            if (RandomUnit() < 0.5f) angle = -angle;
            float turned[3];
            VecRotateAxis(d, axis, angle, turned);
            VecCopy(d, turned);
        }
        for (int i = 0; i < 3; ++i) to[i] = from[i] + 300.0f * d[i];
    }
    // Holds the intended end, not the hit point, and is set even when there is no shot collision
    // to trace against.
    VecCopy(m_LastEnd, to);
    if (!g_pColDetShot) return;
    // 2. The holder's own body is out of the way.
    I3dObject* holderObject = holder ? holder->Get3DObject() : nullptr;
    if (holderObject) g_pColDetShot->ExcludeObject(holderObject);
    TTraceResult hit{};
    hit.queryEntity = holder;
    const bool struck = g_pColDetShot->Trace(from, to, 0x1f0c, &hit) != 0;
    float end[3];
    // The tracer stops at the hit, or runs the full length on a miss.
    VecCopy(end, struck ? hit.hitPoint : to);
    if (struck) {
        // 4. The surface's effects.
        CMaterialList* materials = g_pGame ? g_pGame->Materials() : nullptr;
        int32_t id = static_cast<int32_t>(hit.materialId);
        // A hit without a material id uses material 66 if the list has it; otherwise 0 itself is
        // looked up and may find nothing.
        if (id == 0 && materials && materials->FindById(66)) id = 66;
        CMaterial* material = materials ? materials->FindById(id) : nullptr;
        if (material) {
            material->EntitySlotAction17(hit.hitPoint);
            // A material lacking either property passes a null definition, which PlayEffectAt
            // ignores. This also runs when a character was hit, before damage is considered.
            for (const char* name : {"FXSpark", "FXBlood"}) {
                CProp* prop = material->FindProp(name);
                PlayEffectAt(prop ? static_cast<TEntityDef*>(prop->GetRef()) : nullptr, hit.hitPoint, hit.normal);
            }
            CProp* particles = material->FindProp("FXPSPhys");
            auto* psDef = particles ? static_cast<TEntityDef*>(particles->GetRef()) : nullptr;
            if (psDef && g_pGame) {
                // Spawned apart from PlayEffectAt, which skips this kind. Once emitted, the entity
                // removes itself when its particles have expired.
                CEBase* entity = g_pGame->SpawnEntity(psDef);
                if (entity && entity->GetTypeId() == CEFXPSPhys::kTypeId)
                    static_cast<CEFXPSPhys*>(entity)->Emit(hit.hitPoint, hit.normal);
            }
            CProp* decal = material->FindProp("Decal");
            const char* decalFile = decal ? decal->GetString() : nullptr;
            // (A decal the data names but does not ship is left out.)
            if (decalFile && decalFile[0] && g_pWorld && g_pFileSystem && g_pFileSystem->Exists(decalFile))
                g_pWorld->AddDecal(hit.hitPoint, hit.normal, decalFile, RandomUnit() * 360.0f, nullptr, 0, 1.0f);
        }
    }
    // 5. Only characters take damage.
    auto* victim = struck ? static_cast<CEBase*>(hit.hitEntity) : nullptr;
    // Relies on the numbering of type ids: everything from CENPC's id upwards is taken as a
    // character and cast to CEBaseCharacter below.
    const bool character = victim && victim->GetTypeId() >= CENPC::kTypeId;
    bool hurts = character;
    // One NPC hurts another only if the shooter's brain allows it; a shooter without a brain does
    // no harm.
    if (hurts && holder && holder->GetTypeId() == CENPC::kTypeId && victim->GetTypeId() == CENPC::kTypeId) {
        INpcBrain* brain = static_cast<CENPC*>(holder)->GetBrain();
        hurts = brain && brain->AllowsFriendlyFire();
    }
    if (!hurts) {
        // Statistics are counted per pellet, so a shot of eight pellets adds eight here or in the
        // branch below.
        if (player) player->AddStats(1, 0, 0);
    } else {
        auto* target = static_cast<CEBaseCharacter*>(victim);
        // Read before OnDamage, which may kill the target; the hit, head-shot and rage sums below
        // need the state before this pellet.
        const bool alive = !target->IsDead();
        // 6. The damage.
        float damage = m_Damage;
        if (player) player->AddStats(1, alive && victim->GetTypeId() == CENPC::kTypeId ? 1 : 0, 0);
        if (deadly) damage *= 100.0f;
        // The player as victim takes the same damage wherever the pellet lands.
        if (victim->GetTypeId() != CEPlayer::kTypeId) {
            const float head = m_HeadShotMul ? m_HeadShotMul->GetFloatVal() : 1.0f;
            const float limb = m_LimbShotMul ? m_LimbShotMul->GetFloatVal() : 1.0f;
            damage *= HitZoneMultiplier(hit.hitPart, head, limb);
            if (player && alive && IsHeadPart(hit.hitPart) && victim->GetTypeId() == CENPC::kTypeId)
                player->AddStats(0, 0, 1);
        }
        // Varies the damage between 0.85 and 1.15 times: 40 becomes something from 34 to 46.
        damage *= 0.85f + 0.3f * RandomUnit();
        if (holder) damage *= holder->GetDamageFactor();
        // 7. Rage for the player, then the victim's damage.
        if (player) {
            // A living victim gives rage by the damage dealt, a dead one a fixed amount. With a
            // rage factor of 0.5, 20 damage adds 10, or 2.9 if the victim carries flag 0x4; a
            // corpse adds 1.5, or 0.25 with item 4.
            const float scripted = (victim->m_ScriptFlags & 0x4) ? 0.29f : 1.0f;
            const float amount = alive ? damage : (m_ItemId == 4 ? 0.5f : 3.0f);
            player->AddRage(scripted * m_RageFactor * amount);
        }
        // Lives on the stack, so the record is valid only while OnDamage runs.
        TDamageInfo info;
        info.Init();
        info.attacker = holder;
        info.SetHitPos(hit.hitPoint);
        info.damage = damage;
        info.SetNormal(hit.normal);
        float direction[3];
        // Taken towards the intended end, which lies on the same line as the hit but gives a
        // usable length even for a hit right at the muzzle.
        VecSub(VecCopy(direction, to), from);
        VecNorm(direction);
        info.SetDirection(direction);
        info.hitPart = hit.hitPart;
        target->OnDamage(&info);
    }
    // 8. The holder's body back, and the tracer.
    if (holderObject) g_pColDetShot->IncludeObject(holderObject);
    if (m_pTracerDef && g_pGame) {
        // Spawned for each pellet, hit or miss; the short life time lets the tracer go without
        // anyone keeping a pointer to it.
        CEBase* entity = g_pGame->SpawnEntity(m_pTracerDef);
        if (entity && entity->GetTypeId() == CEFXTracer::kTypeId) {
            auto* tracer = static_cast<CEFXTracer*>(entity);
            tracer->SetEnds(from, end);
            tracer->SetLifeTime(0.5f);
            tracer->Start();
        }
    }
}

// Returns how many cartridges went in. A weapon with m_NoClip takes one per call, ignoring
// offered, and returns 0 when full. Otherwise the clip is overwritten, not topped up: with a clip
// size of 8, an offer of 20 gives 8 and an offer of 5 gives 5, whatever was left in it.
int32_t CEBaseWeapon::Reload(int32_t offered) {
    PlaySoundSlot(kSoundSlotReload);
    if (m_NoClip) {
        if (m_Clip >= m_ClipSize) return 0;
        ++m_Clip;
        return 1;
    }
    if (m_pClipEffect) {
        const float origin[3] = {0, 0, 0}, down[3] = {0, -1, 0};
        m_pClipEffect->Emit(origin, down);
    }
    m_Clip = offered < m_ClipSize ? offered : m_ClipSize;
    return m_Clip;
}

void CEBaseWeapon::Recoil() {
    if (!g_pCameraManager) return;
    // The last argument scales with the kick itself: m_RecoilY 2 and m_RecoilMaxMult 3 give 6 here
    // and 108 for the aim kick, which also takes twice as long to come back.
    g_pCameraManager->PitchKick().Init(m_RecoilY, m_RecoilTimeIn, m_RecoilTimeBack, m_RecoilY * m_RecoilMaxMult);
    g_pCameraManager->AimKick().Init(m_RecoilY, m_RecoilTimeIn, 2.0f * m_RecoilTimeBack,
                                     18.0f * m_RecoilY * m_RecoilMaxMult);
    g_pCameraManager->YawKick().Init(m_RecoilX, m_RecoilTimeIn, m_RecoilTimeBack, m_RecoilX * m_RecoilMaxMult);
}

// ---- melee weapon ----

int32_t CEBaseMeleeWeapon::OnCreate() {
    // The base call sets the general item ranges, so the melee ranges have to be written after it.
    CEBaseWeapon::OnCreate();
    m_AIMinRange = kMeleeAIMinRange;
    m_AIMaxRange = kMeleeAIMaxRange;
    return 0;
}

// The result tells whether a swing took place, not whether it hurt: past the first check every
// path returns true, with the cooldown started and the sound played.
bool CEBaseMeleeWeapon::Strike() {
    // 1. Ready and aimed at someone.
    if (!IsReady() || !m_Target) return false;
    m_LastUse = g_GameTime;
    PlaySoundSlot(kSoundSlotShot);
    // 2. Within reach of the target's body and of the holder.
    CEBaseCharacter* holder = Holder();
    float targetPos[3], bone[3], rot[9];
    m_Target->GetPosition(targetPos);
    // Starts out as the target's position, so a target without a 3D object measures zero and
    // passes the first reach test.
    VecCopy(bone, targetPos);
    if (m_Target->Get3DObject()) m_Target->Get3DObject()->GetBoneMatrix(444, bone, rot);
    float d[3];
    VecSub(VecCopy(d, bone), targetPos);
    // This first test compares the bone with the target's own position, so a body lying 2 units
    // from its entity position is not hit. The second test is the one that measures the holder's
    // distance.
    if (VecLength(d) > 1.6f) return true;
    if (holder) {
        float holderPos[3];
        holder->GetPosition(holderPos);
        VecSub(VecCopy(d, targetPos), holderPos);
        if (VecLength(d) > 1.6f) return true;
    }
    // 3. Characters only; an NPC does not strike another.
    if (m_Target->GetTypeId() < CENPC::kTypeId) return true;
    // Unlike HitScan, this does not ask the brain about friendly fire.
    if (holder && holder->GetTypeId() == CENPC::kTypeId && m_Target->GetTypeId() == CENPC::kTypeId) return true;
    // 4. The damage.
    float damage = m_Damage;
    // The hit zone, the player's statistics and rage play no part in a strike; just the deadly
    // factor, the random spread of 0.85 to 1.15 and the holder's own factor apply.
    if (holder && (holder->m_ScriptFlags & 0x1)) damage *= 100.0f;
    damage *= 0.85f + 0.3f * RandomUnit();
    if (holder) damage *= holder->GetDamageFactor();
    TDamageInfo info;
    info.Init();
    info.attacker = holder;
    info.damage = damage;
    // No trace was made, so there is no hit point, normal or part to pass on; those fields stay as
    // Init leaves them.
    const float up[3] = {0, 1, 0};
    info.SetDirection(up);
    static_cast<CEPhysical*>(m_Target)->OnDamage(&info);
    return true;
}
