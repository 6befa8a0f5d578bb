// Items and weapons (see items.h).
#include "core/entities/items.h"

#include <cmath>

#include "core/cmdchan/damageinfo.h"
#include "core/entities/sound.h"
#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/materials/materials.h"
#include "core/sys/objects/object3d.h"
#include "core/sys/utils.h"
#include "win32/engine.h"

CEBase* CEBaseItem::CreateFunc() { return new CEBaseItem; }
CEBase* CEBaseWeapon::CreateFunc() { return new CEBaseWeapon; }
CEBase* CEBaseMeleeWeapon::CreateFunc() { return new CEBaseMeleeWeapon; }

int32_t CEBaseItem::Init(TEntityDef* def) {
    if (int32_t failed = CEPhysical::Init(def)) return failed;
    m_ItemId = def->item.id;
    m_Slot = def->item.slot;
    m_AmmoType = def->item.ammoType;
    m_AnimatrixType = def->item.animatrixType;
    m_Clip = def->item.clipSize;
    m_CoolDown = def->item.coolDownTime;
    m_CoolDownMinimum = def->item.coolDownMinimum;
    m_ReadyTime = 0.0f;
    for (int i = 0; i < 3; ++i) m_FirePoint[i] = def->item.firePoint[i];
    m_Damage = def->item.damage;
    return 0;
}

bool CEBaseItem::IsReady() { return g_GameTime >= m_ReadyTime; }

void CEBaseItem::UpdateCooldown() {
    const float next = g_GameTime + m_CoolDownMinimum;
    if (m_ReadyTime > next) m_ReadyTime = next;
}

bool CEBaseWeapon::Shoot() {
    if (!IsReady()) return false;
    if (m_Clip <= 0) {
        if (m_pSoundSlots) m_pSoundSlots->Play(5);
        return false;
    }
    m_ReadyTime = g_GameTime + m_CoolDown;
    --m_Clip;
    // The fire point in the world, and the weapon's own position.
    float position[3], rotation[9];
    GetWorldTransform(position, rotation);
    float from[3];
    for (int i = 0; i < 3; ++i)
        from[i] = position[i] + m_FirePoint[0] * rotation[i] + m_FirePoint[1] * rotation[3 + i] +
                  m_FirePoint[2] * rotation[6 + i];
    float aimDistance = 0.0f, fireDistance = 0.0f;
    for (int i = 0; i < 3; ++i) {
        aimDistance += (m_AimPoint[i] - position[i]) * (m_AimPoint[i] - position[i]);
        fireDistance += (from[i] - position[i]) * (from[i] - position[i]);
    }
    // An aim point nearer than the muzzle: the cartridge is spent, nothing more.
    if (aimDistance < fireDistance) return false;
    if (m_pSoundSlots) m_pSoundSlots->Play(2);
    HitScan(from, m_AimPoint);
    return true;
}

void CEBaseWeapon::HitScan(const float from[3], const float to[3]) {
    if (!g_pColDetShot) return;
    CEBase* holder = GetParent();
    I3dObject* holderObject = holder ? holder->Get3DObject() : nullptr;
    if (holderObject) g_pColDetShot->ExcludeObject(holderObject);
    TTraceResult hit{};
    hit.queryEntity = holder;
    if (g_pColDetShot->Trace(from, to, 0x1f0c, &hit)) {
        // The surface sounds where it was hit (no id: material 66, when there is one).
        CMaterialList* materials = g_pGame ? g_pGame->Materials() : nullptr;
        CMaterial* material = nullptr;
        if (materials) {
            int32_t id = int32_t(hit.materialId);
            if (id == 0 && materials->FindById(66)) id = 66;
            material = materials->FindById(id);
        }
        if (material) material->EntitySlotAction17(hit.hitPoint);
        // Characters take the weapon's damage, somewhat varied.
        auto* victim = static_cast<CEBase*>(hit.hitEntity);
        if (victim && victim->GetTypeId() >= 4097) {
            TDamageInfo info;
            info.Init();
            info.attacker = holder;
            info.SetHitPos(hit.hitPoint);
            info.SetNormal(hit.normal);
            float direction[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
            const float length =
                std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
            if (length > 0.0f)
                for (float& d : direction) d /= length;
            info.SetDirection(direction);
            info.hitPart = hit.hitPart;
            info.damage = m_Damage * (0.85f + 0.3f * RandomUnit());
            DeliverDamage(victim, &info);
        }
    }
    if (holderObject) g_pColDetShot->IncludeObject(holderObject);
}
