// Items and weapons (see items.h).
#include "core/entities/items.h"

#include "core/game/entitydef.h"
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
    return 0;
}

bool CEBaseItem::IsReady() { return g_GameTime >= m_ReadyTime; }

void CEBaseItem::UpdateCooldown() {
    const float next = g_GameTime + m_CoolDownMinimum;
    if (m_ReadyTime > next) m_ReadyTime = next;
}
