// Physical and animated entities (see physical.h).
#include "core/entities/physical.h"

#include "core/cmdchan/damageinfo.h"
#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/sys/utils.h"

CEBase* CEPhysical::CreateFunc() { return new CEPhysical; }
CEBase* CEAnimated::CreateFunc() { return new CEAnimated; }

int32_t CEPhysical::OnCreate() {
    m_MaxHealth = 100.0f;
    m_Health = 100.0f;
    return CEBase::OnCreate();
}

int32_t CEPhysical::Init(TEntityDef* def) {
    if (int32_t failed = CEBase::Init(def)) return failed;
    m_MaxHealth = def->health;
    m_Health = def->health;
    m_MaterialId = def->esi.materialId;
    return 0;
}

int32_t CEPhysical::SpawnChildren(TEntityDef* def) {
    CEBase::SpawnChildren(def);
    for (int32_t i = 0; i < def->childCount; ++i) {
        TEntityDef* child = def->children[i];
        if (!child->isFragment) continue;
        CEBase* fragment = g_pGame ? g_pGame->SpawnEntity(child) : nullptr;
        if (!fragment) {
            ReportMessage(TempFormat("WARNING: entity '%s' couldn't respawn fragment entity '%s' with type '%s'",
                                     m_Name ? m_Name : "(null)", child->esi.name ? child->esi.name : "(null)",
                                     child->typeName ? child->typeName : "(null)"));
            continue;
        }
        fragment->SetActive(false);
        if (fragment->GetTypeId() >= kTypeId) m_Fragments.AddToTail(fragment);
    }
    return 0;
}

int32_t CEPhysical::OnDamage(TDamageInfo* info) {
    if (!info) return 0;
    SetHealth(m_Health - info->damage);
    return 0;
}

float CEAnimated::ApplyAnimEvent(int32_t column, float, int32_t, int32_t) {
    m_LastAnimEvent = column;
    ++m_AnimEventCount;
    return 0.0f;
}
