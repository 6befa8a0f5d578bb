// Characters (see characters.h).
#include "core/entities/characters.h"

#include "core/cmdchan/cmdchannel.h"
#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/utils.h"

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

int32_t CEBaseCharacter::SelectWeapon(int32_t slot) {
    if (!GetWeapon(slot)) return 0;
    m_CurrentSlot = slot;
    return 1;
}

// ---- NPC ----

int32_t CENPC::Init(TEntityDef* def) {
    if (int32_t failed = CEBaseCharacter::Init(def)) return failed;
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

int32_t CEPlayer::SetSniperMode(int32_t on) {
    m_SniperMode = on ? 1 : 0;
    return 1;
}
