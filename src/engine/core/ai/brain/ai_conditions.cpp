// The sense pass: what the brain perceives, reduced to its conditions, with
// events on the edges of some of them. Runs right after the senses' update,
// at most every 0.1 s. Conditions are recomputed in the order below; 11
// reads 7 before 7 is recomputed (the previous pass's value).
#include <cmath>

#include "core/ai/brain/ai_brain.h"
#include "core/ai/brain/ai_behaviour.h"
#include "core/ai/nav/ai_nodenetwork.h"
#include "core/ai/senses/ai_senses.h"
#include "core/ai/squads/ai_squad.h"
#include "core/entities/characters.h"
#include "core/entities/items.h"
#include "core/game/game.h"
#include "graphics/gxv3dops.h"
#include "core/host.h"
#include "core/util/mathconst.h"

namespace {

bool SenseIsDeadCharacter(CEBase* entity) {
    if (!entity || entity->GetTypeId() <= 4096) return false;
    return static_cast<CEBaseCharacter*>(entity)->IsDead() != 0;
}

// The direction a character aims along: the player's aim (from its weapon
// to the point its aim line meets) when it is the player, else its forward
// axis.
GxV3d SenseAimDirection(CEBase* entity) {
    if (entity->GetTypeId() == CEPlayer::kTypeId) {
        float aim[3];
        static_cast<CEPlayer*>(entity)->GetAimDirection(aim);
        return GxV3d{aim[0], aim[1], aim[2]};
    }
    float pos[3], rot[9];
    entity->GetTransform(pos, rot);
    return GxV3d{rot[6], rot[7], rot[8]};
}

const float kSenseEnemyMemory = 300.0f;
const float kSenseMinDistEvent = 5.0f;
const float kSenseFacingCos = 0.9f;
const float kSenseEnemyFacingDegrees = 15.0f;

}  // namespace

void CAI_Brain2::Sense() {
    // 1. A candidate seen again becomes the enemy.
    if (GetCondition(COND_NEW_ENEMY) && m_pCandidate && m_pSenses->IsVisible(m_pCandidate)) {
        m_pEnemy = m_pCandidate;
        m_LastKnown.clear();
    }
    // 2. Weapon and ammunition.
    ClearCondition(COND_NO_AMMO);
    CEBaseItem* weapon = CurrentWeapon();
    if (!weapon) {
        SetCondition(COND_NO_WEAPON);
    } else {
        ClearCondition(COND_NO_WEAPON);
        if (!weapon->HasAmmo()) SetCondition(COND_NO_AMMO);
    }
    // 3-4. The enemy.
    ClearCondition(COND_ENEMY_TOO_CLOSE);
    ClearCondition(COND_ENEMY_FACING);
    ClearCondition(COND_ENEMY_TOO_FAR);
    if (!m_pEnemy) {
        ClearCondition(COND_SEE_ENEMY);
        ClearCondition(COND_ENEMY_LOST);
    } else if (m_pSenses->IsVisible(m_pEnemy)) {
        if (!m_EnemySeenFlag) Event("ON_SEE_ENEMY");
        m_EnemySeenFlag = 1;
        SetCondition(COND_SEE_ENEMY);
        ClearCondition(COND_ENEMY_LOST);
        const GxV3d e = AI_Position(m_pEnemy);
        m_LastKnown.insert(m_LastKnown.begin(), e);
        if (m_LastKnown.size() > static_cast<size_t>(kLastKnownMax)) m_LastKnown.resize(kLastKnownMax);
        m_EnemySeenTime = g_TotalTime;
        const GxV3d toSelf = GxV3dSub(m_OwnPosition, e);
        const float d = GxV3dLength(toSelf);
        if (d > 0.0f) {
            const GxV3d u = GxV3dScale(toSelf, 1.0f / d);
            const GxV3d aim = GxV3dUnit(SenseAimDirection(m_pEnemy));
            const float c = GxV3dDot(aim, u);
            if (c > std::cos(kSenseEnemyFacingDegrees * kPi / 180.0f)) SetCondition(COND_ENEMY_FACING);
        }
        if (weapon) {
            // The reach is the weapon's own (a melee weapon's is short).
            if (weapon->GetAIMinRange() > d) SetCondition(COND_ENEMY_TOO_CLOSE);
            if (weapon->GetAIMaxRange() < d) SetCondition(COND_ENEMY_TOO_FAR);
            if (d < kSenseMinDistEvent) {
                if (!m_NearFlag) Event("ON_MINDIST_ENTER");
                m_NearFlag = 1;
            } else {
                if (m_NearFlag) Event("ON_MINDIST_QUIT");
                m_NearFlag = 0;
            }
        }
    } else {
        if (m_EnemySeenFlag) Event("ON_LOST_ENEMY");
        m_EnemySeenFlag = 0;
        ClearCondition(COND_SEE_ENEMY);
        if (m_EnemySeenTime + kSenseEnemyMemory >= g_TotalTime)
            SetCondition(COND_ENEMY_LOST);
        else
            ClearCondition(COND_ENEMY_LOST);
    }
    // 5. Can shoot (7 is still the previous pass's).
    if (!GetCondition(COND_SEE_ENEMY) || GetCondition(COND_ENEMY_DEAD) || GetCondition(COND_NO_WEAPON) ||
        GetCondition(COND_NO_AMMO) || GetCondition(COND_ENEMY_TOO_CLOSE) || GetCondition(COND_ENEMY_TOO_FAR)) {
        ClearCondition(COND_CAN_SHOOT);
    } else {
        const GxV3d to = GxV3dSub(AI_Position(m_pEnemy), m_OwnPosition);
        const float len = GxV3dLength(to);
        if (len > 0.0f && GxV3dDot(m_Facing, GxV3dScale(to, 1.0f / len)) > kSenseFacingCos)
            SetCondition(COND_CAN_SHOOT);
        else
            ClearCondition(COND_CAN_SHOOT);
    }
    // 6. A visible player who is not the enemy is the candidate.
    ClearCondition(COND_NEW_ENEMY);
    for (CEBase* seen : m_pSenses->m_Visible) {
        if (seen->GetTypeId() == CEPlayer::kTypeId && seen != m_pEnemy) {
            m_pCandidate = seen;
            SetCondition(COND_NEW_ENEMY);
            break;
        }
    }
    // 7. Aiming at nothing visible.
    ClearCondition(COND_AIMING);
    if (IsAggressive() && weapon && m_pEnemy && m_AimZone == kAimZoneNone) SetCondition(COND_AIMING);
    // 8. Damage since the last pass. While a pattern drives the NPC (the
    // flinch a hit starts) the damage stays counted: the schedules and the
    // state machine do not run then, and would otherwise never learn of it.
    if (m_DamageTaken > 0.0f)
        SetCondition(COND_DAMAGED);
    else
        ClearCondition(COND_DAMAGED);
    if (!m_PatternControl) m_DamageTaken = 0.0f;
    // 9. Enemy gone or dead.
    if (!m_pEnemy || SenseIsDeadCharacter(m_pEnemy))
        SetCondition(COND_ENEMY_DEAD);
    else
        ClearCondition(COND_ENEMY_DEAD);
    // 10. Alerted brains look all around.
    m_pSenses->m_FieldOfView =
        (GetCondition(COND_NEW_ENEMY) || GetCondition(COND_SEE_ENEMY) || GetCondition(COND_DAMAGED)) ? 360.0f
                                                                                                     : m_FieldOfView;
    if (m_pBehaviour) {
        const int32_t id = m_pBehaviour->GetId();
        if (id == 8 || id == 6 || id == 13) m_pSenses->m_FieldOfView = 360.0f;
    }
    // 11. A mate lost since the last pass, or a mate hurt.
    ClearCondition(COND_SQUAD_ALERT);
    SenseSquad();
    // 12. Heard noises.
    ClearCondition(COND_HEAR_NOISE);
    for (const TAI_HeardNoise& n : m_pSenses->m_Heard)
        if (n.kind & 3) SetCondition(COND_HEAR_NOISE);
    // 13. The enemy near.
    ClearCondition(COND_ENEMY_NEAR);
    SetCondition(COND_ENEMY_NOT_NEAR);
    if (GetCondition(COND_SEE_ENEMY)) {
        const GxV3d d = GxV3dSub(m_OwnPosition, AI_Position(m_pEnemy));
        if (m_NearDistance * m_NearDistance >= GxV3dDot(d, d)) {
            SetCondition(COND_ENEMY_NEAR);
            ClearCondition(COND_ENEMY_NOT_NEAR);
        }
    }
    // 14. Outside the reference zone.
    ClearCondition(COND_OUTSIDE_REF_ZONE);
    if (m_RefMode == 1 && m_pRefPoint &&
        !m_pRefPoint->IsInZone(TAI_Vec3{m_OwnPosition.x, m_OwnPosition.y, m_OwnPosition.z}))
        SetCondition(COND_OUTSIDE_REF_ZONE);
}

void CAI_Brain2::SenseSquad() {
    auto* self = dynamic_cast<IAI_SquadMember*>(m_pNpc);
    CAI_Squad* squad = self ? self->GetSquad() : nullptr;
    if (!squad) return;
    const int32_t count = squad->MemberCount();
    if (count < m_SquadSizeSeen) SetCondition(COND_SQUAD_ALERT);
    m_SquadSizeSeen = count;
    for (int32_t i = 0; i < count && !GetCondition(COND_SQUAD_ALERT); ++i) {
        IAI_SquadMember* mate = squad->GetMember(i);
        auto* npc = mate != self ? dynamic_cast<CENPC*>(mate) : nullptr;
        auto* brain = npc ? dynamic_cast<CAI_Brain2*>(npc->GetBrain()) : nullptr;
        if (brain && brain->GetCondition(COND_DAMAGED)) SetCondition(COND_SQUAD_ALERT);
    }
}
