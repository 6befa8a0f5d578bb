// Characters (see characters.h).
#include "core/entities/characters.h"

#include "core/cmdchan/cmdchannel.h"
#include "core/cms/missionscript.h"
#include "core/entities/sound.h"
#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/materials/materials.h"
#include "core/sys/utils.h"
#include "win32/engine.h"

CEBase* CENPC::CreateFunc() { return new CENPC; }
CEBase* CEPlayer::CreateFunc() { return new CEPlayer; }

// ---- base character ----

int32_t CEBaseCharacter::Init(TEntityDef* def) {
    if (int32_t failed = CEAnimated::Init(def)) return failed;
    m_Race = def->race != 0 ? def->race : 1;
    for (CEBaseItem*& weapon : m_Weapons) weapon = nullptr;
    m_CurrentSlot = 0;
    return 0;
}

int32_t CEBaseCharacter::SpawnChildren(TEntityDef* def) {
    CEAnimated::SpawnChildren(def);
    for (int32_t i = 0; i < def->childCount; ++i) {
        TEntityDef* child = def->children[i];
        if (!child->isNested) continue;
        if (child->typeId != CEBaseWeapon::kTypeId && child->typeId != CEBaseMeleeWeapon::kTypeId) continue;
        CEBase* spawned = g_pGame ? g_pGame->SpawnEntity(child) : nullptr;
        if (!spawned || TakeWeapon(static_cast<CEBaseItem*>(spawned)) != 0) {
            ReportMessage(TempFormat("WARNING: entity '%s' couldn't respawn child entity '%s' with type '%s'",
                                     m_Name ? m_Name : "(null)", child->esi.name ? child->esi.name : "(null)",
                                     child->typeName ? child->typeName : "(null)"));
        }
    }
    // The preselected weapon: the highest filled slot.
    if (def->preselectedWeapon)
        for (int32_t slot = kWeaponSlots - 1; slot >= 0; --slot)
            if (m_Weapons[slot]) {
                m_CurrentSlot = slot;
                break;
            }
    return 0;
}

int32_t CEBaseCharacter::OnDamage(TDamageInfo* info) {
    if (!info || IsDead()) return 0;
    CEPhysical::OnDamage(info);
    // The cry: the death cry (slot 10), or a hurt cry of slot 9, 18 or 19
    // (four in five, three in twenty, one in twenty).
    if (m_pSoundSlots) {
        if (IsDead()) {
            m_pSoundSlots->Play(10);
        } else {
            const float r = RandomUnit();
            m_pSoundSlots->Play(r < 0.8f ? 9 : r < 0.95f ? 18 : 19);
        }
    }
    if (!m_CmdChannel) return 0;
    m_CmdChannel->OnAnimEvent(3);
    if (IsDead()) {
        m_CmdChannel->RetrieveDamageInfo(info);
        m_CmdChannel->QueueAction(m_Race == 2 ? CC_AC_DIE_RANDOM : CC_AC_DIE);
    }
    return 0;
}

CEBaseItem* CEBaseCharacter::GetCurrentWeapon() { return GetWeapon(m_CurrentSlot); }

CEBaseItem* CEBaseCharacter::GetWeapon(int32_t slot) const {
    return slot >= 0 && slot < kWeaponSlots ? m_Weapons[slot] : nullptr;
}

int32_t CEBaseCharacter::TakeWeapon(CEBaseItem* weapon) {
    if (!weapon) return 1;
    const int32_t type = weapon->GetTypeId();
    if (type != CEBaseWeapon::kTypeId && type != CEBaseMeleeWeapon::kTypeId) return 1;
    const int32_t slot = weapon->GetSlot();
    if (slot < 0 || slot >= kWeaponSlots) {
        ReportMessage(TempFormat("WARNING: weapon '%s' has no inventory slot 0..2 (%i)",
                                 weapon->GetName() ? weapon->GetName() : "(null)", slot));
        return 1;
    }
    weapon->Show(false);
    AttachChild(weapon, &weapon->GetHook());
    m_Weapons[slot] = weapon;
    if (g_pColDet && weapon->Get3DObject()) g_pColDet->ExcludeObject(weapon->Get3DObject());
    return 0;
}

int32_t CEBaseCharacter::GetAmmo(int32_t type) const { return type >= 0 && type < kAmmoTypes ? m_Ammo[type] : 0; }

void CEBaseCharacter::SetAmmo(int32_t type, int32_t count) {
    if (type >= 0 && type < kAmmoTypes) m_Ammo[type] = count;
}

int32_t CEBaseCharacter::Fire() {
    CEBaseItem* weapon = GetCurrentWeapon();
    return weapon && weapon->Shoot() ? 1 : 0;
}

int32_t CEBaseCharacter::SelectWeapon(int32_t slot) {
    if (!GetWeapon(slot)) return 0;
    // The weapon change sound when the weapon changes.
    if (slot != m_CurrentSlot && m_pSoundSlots) m_pSoundSlots->Play(6);
    m_CurrentSlot = slot;
    return 1;
}

// ---- NPC ----

int32_t CENPC::Init(TEntityDef* def) {
    if (int32_t failed = CEBaseCharacter::Init(def)) return failed;
    // The mission's difficulty scales the NPC's health, the damage of its
    // shots and the spread of its weapon.
    if (g_pMissionScript && g_pMissionScript->ScalesNpc(m_Name)) {
        const float health = g_pMissionScript->GetDifficultyFactorNow(1);
        m_Health *= health;
        m_MaxHealth *= health;
        m_DamageFactor = g_pMissionScript->GetDifficultyFactorNow(2);
        m_DifficultyFactor = g_pMissionScript->GetDifficultyFactorNow(3);
    }
    m_OwnChannel = new CCmdChannel;
    if (m_OwnChannel->Create(this) != 0 || m_OwnChannel->Init() != 0) {
        KS_ERROR("m_CmdChannel->Init()");
        m_OwnChannel->Destroy();
        delete m_OwnChannel;
        m_OwnChannel = nullptr;
        m_CmdChannel = nullptr;
        return 1;
    }
    // Driven from outside (its brain): standing until told otherwise.
    const TCharCmd standing = {0, 0, 0};
    m_OwnChannel->SetCharState(&standing);
    return 0;
}

int32_t CENPC::Destroy() {
    if (m_OwnChannel) {
        m_OwnChannel->Destroy();
        delete m_OwnChannel;
        m_OwnChannel = nullptr;
    }
    m_CmdChannel = nullptr;
    return CEBaseCharacter::Destroy();
}

int32_t CENPC::Frame() {
    if (m_bActive && m_OwnChannel) m_OwnChannel->Frame();
    return CEBaseCharacter::Frame();
}

// ---- player ----

int32_t CEPlayer::TestCmdFlag(int32_t mask) {
    return m_CmdChannel ? static_cast<int32_t>(m_CmdChannel->TestFlag(static_cast<uint32_t>(mask))) : 0;
}

void CEPlayer::SetAimAngles(float x, float y, float) {
    m_AimAngles[0] = x;
    m_AimAngles[1] = y;
    m_AimAngles[2] = 0.0f;
}

void CEPlayer::OnInputAction(int32_t id) {
    if (m_InputLock && id != 21) return;
    // "weapon1": the first slot's weapon.
    if (id == 18 && m_CmdChannel) m_CmdChannel->QueueAction(CC_AC_WEAPON1);
}

int32_t CEPlayer::Fire() {
    CEBaseItem* weapon = GetCurrentWeapon();
    if (!weapon || !weapon->IsReady()) return 0;
    if (!weapon->HasAmmo()) {
        CEBaseCharacter::Fire();
        if (m_CmdChannel) m_CmdChannel->QueueAction(CC_AC_RELOAD);
        return 0;
    }
    float aim[3];
    GetAimPoint(aim);
    weapon->SetAimPoint(aim);
    return CEBaseCharacter::Fire();
}

void CEPlayer::GetAimPoint(float out[3]) {
    float start[3] = {}, end[3] = {0, 0, 1};
    if (g_pCameraManager) g_pCameraManager->GetAimLine(start, end);
    for (int i = 0; i < 3; ++i) out[i] = start[i] + 300.0f * (end[i] - start[i]);
    if (!g_pColDetShot) return;
    I3dObject* body = Get3DObject();
    if (body) g_pColDetShot->ExcludeObject(body);
    TTraceResult hit{};
    hit.queryEntity = this;
    const float far[3] = {out[0], out[1], out[2]};
    if (g_pColDetShot->Trace(start, far, 0xF00, &hit))
        for (int i = 0; i < 3; ++i) out[i] = hit.hitPoint[i];
    if (body) g_pColDetShot->IncludeObject(body);
}

int32_t CEPlayer::Frame() {
    const int32_t result = CEBaseCharacter::Frame();
    if (m_bActive && !IsDead()) PlayFootsteps();
    return result;
}

void CEPlayer::PlayFootsteps() {
    if (!m_CmdChannel) return;
    // Standing, crouched, in the air, climbing or rolling: no steps.
    const uint32_t still = CC_FL_STANDING | CC_FL_CROUCHED | CC_FL_INAIR | CC_FL_CLIMBING | CC_FL_ROLLING;
    const uint32_t kind = m_CmdChannel->TestFlag(still)           ? kStillFeet
                          : m_CmdChannel->TestFlag(CC_FL_RUNNING) ? kRunning
                                                                  : kWalking;
    if (m_FootstepKind == kStillFeet && kind != kStillFeet) m_FootstepTimer = kind == kRunning ? 0.1825f : 0.25f;
    m_FootstepKind = kind;
    if (!(m_FootstepTimer > 0.0f)) return;
    m_FootstepTimer -= g_FrameTime;
    if (m_FootstepTimer > 0.0f || kind == kStillFeet) return;
    // The ground under the feet: its material (66 when the hit has none) steps there.
    float position[3];
    GetPosition(position);
    const float from[3] = {position[0], position[1] + 0.1f, position[2]};
    const float to[3] = {position[0], position[1] - 0.1f, position[2]};
    TTraceResult hit{};
    hit.queryEntity = this;
    CMaterialList* materials = g_pGame ? g_pGame->Materials() : nullptr;
    if (g_pColDet && materials && g_pColDet->Trace(from, to, 0x304, &hit)) {
        CMaterial* material = materials->FindById(hit.materialId != 0 ? int32_t(hit.materialId) : 66);
        if (material) material->EntitySlotAction(hit.hitPoint, 20);
    }
    m_FootstepTimer = kind == kRunning ? 0.365f : 0.5f;
}

int32_t CEPlayer::SetSniperMode(int32_t on) {
    m_SniperMode = on ? 1 : 0;
    return 1;
}
