// The behaviours (see ai_behaviour.h). Each Decide tests its rules
// top to bottom and returns the first schedule that applies; random numbers
// are drawn only when a rule needs them, in the order written.
#include "core/ai/brain/ai_behaviour.h"

#include "core/ai/brain/ai_brain.h"
#include "core/ai/brain/ai_defs.h"
#include "core/ai/nav/ai_nodenetwork.h"
#include "core/ai/senses/ai_senses.h"
#include "core/entities/items.h"
#include "core/util/utils.h"
#include "graphics/gxv3dops.h"
#include "core/host.h"

namespace {

// Chooses what an NPC does next: the brain's conditions, timers and random draws go in, one
// schedule id comes out. The brain makes one object per id in Init through CreateBehaviour and
// keeps them all, so members survive a change of behaviour unless Enter resets them. SetBehaviour
// calls Leave on the old object, then Enter on the new one, and Decide runs when the schedule
// queue is empty. Timers held by the brain, such as the taunt and side-step timers, are shared by
// the behaviours that use them.
bool BehCond(CAI_Brain2* b, int32_t id) { return b->GetCondition(id) != 0; }

// Behaviours 6 and 8: now and then a taunt.
bool BehTauntRule(CAI_Brain2* b) {
    // The draw comes before the timer test, so each call uses up one random number even while the
    // timer still runs. Swapping the two tests would shift every later draw, and replays depend on
    // that order.
    if (RandomUnit() > 0.5f && b->m_TauntTimer < g_TotalTime) {
        b->m_TauntTimer = g_TotalTime + RandomSpread(4.0f, 2.0f);
        return true;
    }
    return false;
}

// The shared tail of the fighting behaviours: reload, shoot, face, wait.
int32_t BehFightTail(CAI_Brain2* b) {
    // Ammunition is tested first, so an empty weapon is reloaded even if the enemy is in view.
    if (BehCond(b, COND_NO_AMMO)) return SHED_B2_RELOAD;
    if (BehCond(b, COND_CAN_SHOOT)) return SHED_B2_RANGE_ATTACK;
    if (BehCond(b, COND_SEE_ENEMY)) return SHED_B2_FACE_ENEMY;
    return SHED_B2_NOTHING_SHORT;
}

class CBehaviourNothing : public CAI_Behaviour {
public:
    using CAI_Behaviour::CAI_Behaviour;
    int32_t Decide() override { return SHED_NOTHING; }
};

class CBehaviourCombat : public CAI_Behaviour {
public:
    using CAI_Behaviour::CAI_Behaviour;
    // Also the fallback: RunSchedule sets this behaviour when the brain has none. The lost-enemy
    // rule is reached only when the enemy is not seen, because the sight rule above it returns
    // first.
    int32_t Decide() override {
        if (BehCond(m_pBrain, COND_NO_AMMO))
            return BehCond(m_pBrain, COND_SEE_ENEMY) ? SHED_HIDE_AND_RELOAD : SHED_RELOAD;
        if (BehCond(m_pBrain, COND_DAMAGED)) return SHED_TAKE_LATERAL_COVER;
        if (BehCond(m_pBrain, COND_CAN_SHOOT)) return SHED_B2_RANGE_ATTACK;
        if (BehCond(m_pBrain, COND_SEE_ENEMY)) return SHED_B2_FACE_ENEMY;
        if (BehCond(m_pBrain, COND_ENEMY_LOST)) return SHED_CHASE_ENEMY;
        return SHED_NOTHING;
    }
};

// One schedule whatever happens (occupant 2, hider 7, hunter 9, 10, 11, 14).
class CBehaviourFixed : public CAI_Behaviour {
public:
    CBehaviourFixed(CAI_Brain2* brain, int32_t id, int32_t schedule) : CAI_Behaviour(brain, id), m_Schedule(schedule) {}
    void Leave() override {
        // Six ids share this class, but only the hider puts the move mode back. For the others the
        // mode stays as it was for the next behaviour.
        if (m_Id == 7) m_pBrain->SetMoveMode(kMoveRelaxed);
    }
    int32_t Decide() override { return m_Schedule; }

private:
    int32_t m_Schedule;
};

class CBehaviourWanderer : public CAI_Behaviour {
public:
    using CAI_Behaviour::CAI_Behaviour;
    int32_t Decide() override {
        // The mode comes from the NPC's definition file: "point" gives 1, "path" gives 2, and any
        // other word gives 0, which wanders over the nodes.
        if (m_pBrain->m_RefMode == 1) return SHED_B2_WANDER_HINT_ZONE;
        if (m_pBrain->m_RefMode == 2) return SHED_B2_PATROL_HINTS;
        return SHED_B2_WANDER_NODES;
    }
};

class CBehaviourJoker : public CAI_Behaviour {
public:
    using CAI_Behaviour::CAI_Behaviour;
    // A Decide in the same frame as Enter still waits, because the tests below treat equal times
    // as not yet due. The first joke can come as soon as the clock has moved on.
    void Enter() override { m_Timer = g_TotalTime; }
    int32_t Decide() override {
        CAI_Brain2* b = m_pBrain;
        // Getting back into the zone comes before everything else, even a visible enemy.
        if (b->m_RefMode == 1 && BehCond(b, COND_OUTSIDE_REF_ZONE)) return SHED_B2_WANDER_HINT_ZONE;
        if (!BehCond(b, COND_SEE_ENEMY)) return SHED_B2_IDLE_I;
        if (b->m_RefMode == 1) {
            bool enemyInZone = false;
            // Either pointer may have been cleared by ForgetEntity or AI_ForgetHints. The enemy
            // then counts as outside the zone, and the NPC only faces it.
            if (b->m_pRefPoint && b->m_pEnemy) {
                const GxV3d e = AI_Position(b->m_pEnemy);
                enemyInZone = b->m_pRefPoint->IsInZone(TAI_Vec3{e.x, e.y, e.z});
            }
            if (!enemyInZone || m_Timer >= g_TotalTime) return SHED_B2_FACE_ENEMY;
        } else if (m_Timer >= g_TotalTime) {
            return SHED_B2_IDLE_I;
        }
        // The wait is set when the joke is chosen, not when it ends. Chosen at time 100 with a
        // draw of 0.5, it holds off the next joke until the clock passes 112.
        m_Timer = g_TotalTime + 11.5f + RandomUnit();
        return SHED_B2_PERFORM_JOKE;
    }

private:
    float m_Timer = 0.0f;
};

class CBehaviourSeeker : public CAI_Behaviour {
public:
    using CAI_Behaviour::CAI_Behaviour;
    void Enter() override {
        m_pBrain->SetMoveMode(kMoveRelaxed);
        m_pBrain->SetAggressive(0);
    }
    int32_t Decide() override {
        // The second number is drawn only if the first is 0.4 or more. With even draws that gives
        // 40% quick seeks and 30% for each look direction.
        if (RandomUnit() < 0.4f) return SHED_B3_QUICKSEEK;
        return RandomUnit() < 0.5f ? SHED_B2_LOOK_RL : SHED_B2_LOOK_LR;
    }
};

class CBehaviourSniper : public CAI_Behaviour {
public:
    using CAI_Behaviour::CAI_Behaviour;
    int32_t Decide() override {
        CAI_Brain2* b = m_pBrain;
        if (BehTauntRule(b)) return SHED_B3_TAUNT;
        if (BehCond(b, COND_NO_WEAPON)) return SHED_B2_SELECT_BEST_WEAPON;
        if (BehCond(b, COND_NO_AMMO)) return SHED_B2_RELOAD;
        if (BehCond(b, COND_CAN_SHOOT)) return SHED_B2_RANGE_ATTACK;
        // Tested after shooting, so this behaviour punches only when it cannot shoot; the fighter
        // tests the two the other way round.
        if (BehCond(b, COND_ENEMY_TOO_CLOSE)) return SHED_B3_PUNCH;
        if (BehCond(b, COND_SEE_ENEMY)) return SHED_B2_FACE_ENEMY;
        return SHED_B2_NOTHING_SHORT;
    }
};

class CBehaviourFighter : public CAI_Behaviour {
public:
    using CAI_Behaviour::CAI_Behaviour;
    void Enter() override {
        // Rules out both the strafe and the leapfrog for the first three seconds, since they share
        // this timer.
        m_pBrain->m_SideStepTimer = g_TotalTime + 3.0f;
        m_Unused0 = 0.0f;
        m_Unused1 = g_TotalTime - 5.0f * (1.0f + RandomUnit());
    }
    int32_t Decide() override {
        CAI_Brain2* b = m_pBrain;
        if (BehTauntRule(b)) return SHED_B3_TAUNT;
        if (BehCond(b, COND_NO_WEAPON)) return SHED_B2_SELECT_BEST_WEAPON;
        CEBaseItem* weapon = b->CurrentWeapon();
        if (weapon && weapon->GetTypeId() == CEBaseMeleeWeapon::kTypeId) {
            if (BehCond(b, COND_ENEMY_TOO_FAR)) {
                // Decide can hand back only an id, so the entity to close in on is passed through
                // the brain.
                b->m_pTargetEntity = b->m_pEnemy;
                return SHED_B2_RETAKE_MELEE_DISTANCE;
            }
            if (BehCond(b, COND_CAN_SHOOT)) return SHED_B3_MELEE_ATTACK;
        }
        if (BehCond(b, COND_ENEMY_TOO_CLOSE)) return SHED_B3_PUNCH;
        const GxV3d p = GxV3dAdd(b->m_OwnPosition, GxV3d{0.0f, 0.1f, 0.0f});
        // Again the draw precedes the timer test and is used up either way. If both sides are
        // blocked the timer is left alone, so the leapfrog below may be tried in the same call.
        if (RandomUnit() > 0.2f && b->m_SideStepTimer < g_TotalTime) {
            const int32_t s = SideStep(p, 1.6f, SHED_B3_STRAFE_R, SHED_B3_STRAFE_L);
            if (s >= 0) {
                b->m_SideStepTimer = g_TotalTime + 3.0f;
                return s;
            }
        }
        // Here the condition comes first, so no number is drawn unless the enemy is facing this
        // NPC. A strafe chosen above has already returned and restarted the shared timer, which
        // holds this rule off too.
        if (BehCond(b, COND_ENEMY_FACING) && RandomUnit() > 0.3f && b->m_SideStepTimer < g_TotalTime) {
            const int32_t s = SideStep(p, 3.1f, SHED_B2_LEAPFROG_R, SHED_B2_LEAPFROG_L);
            if (s >= 0) {
                b->m_SideStepTimer = g_TotalTime + RandomSpread(4.0f, 2.0f);
                return s;
            }
        }
        return BehFightTail(b);
    }

private:
    // Tries a step to the right and to the left (in random order); the
    // schedule of the first free side, or -1.
    int32_t SideStep(const GxV3d& p, float distance, int32_t right, int32_t left) {
        const bool rightFirst = RandomUnit() > 0.5f;
        const GxV3d r = GxV3dScale(m_pBrain->m_Right, distance);
        // With p at (10, 0.1, 5), a right axis of (1, 0, 0) and a distance of 1.6, the ends are
        // (11.6, 0.1, 5) and (8.4, 0.1, 5).
        const GxV3d toRight = GxV3dAdd(p, r), toLeft = GxV3dSub(p, r);
        const float from[3] = {p.x, p.y, p.z};
        const float rp[3] = {toRight.x, toRight.y, toRight.z}, lp[3] = {toLeft.x, toLeft.y, toLeft.z};
        // The second side is tested only when the first is refused, so the draw matters only where
        // both are free.
        if (rightFirst) {
            if (m_pBrain->TestMove(from, rp)) return right;
            if (m_pBrain->TestMove(from, lp)) return left;
        } else {
            if (m_pBrain->TestMove(from, lp)) return left;
            if (m_pBrain->TestMove(from, rp)) return right;
        }
        return -1;
    }
    float m_Unused0 = 0.0f;
    float m_Unused1 = 0.0f;
};

class CBehaviourCrouchSniper : public CAI_Behaviour {
public:
    using CAI_Behaviour::CAI_Behaviour;
    void Enter() override { m_pBrain->SetMoveMode(kMoveCrouched); }
    // Takes the crouch off again. SetBehaviour calls this before the next behaviour's Enter, so a
    // mode set there wins.
    void Leave() override { m_pBrain->SetMoveMode(kMoveRelaxed); }
    int32_t Decide() override {
        if (BehCond(m_pBrain, COND_NO_WEAPON)) return SHED_B2_SELECT_BEST_WEAPON;
        return BehFightTail(m_pBrain);
    }
};

class CBehaviourSim : public CAI_Behaviour {
public:
    using CAI_Behaviour::CAI_Behaviour;
    void Enter() override { m_pBrain->Driver()->HoldStill(); }
    int32_t Decide() override {
        // A dead enemy ends the firing before ammunition is looked at. Otherwise the attack is
        // chosen without asking whether the enemy is seen or can be shot.
        if (BehCond(m_pBrain, COND_ENEMY_DEAD)) return SHED_B3_SIM_RELAX;
        if (BehCond(m_pBrain, COND_NO_AMMO)) return SHED_B2_RELOAD;
        return SHED_B3_SIM_RANGE_ATTACK;
    }
};

class CBehaviourSeekAggressive : public CAI_Behaviour {
public:
    using CAI_Behaviour::CAI_Behaviour;
    void Enter() override {
        m_pBrain->SetMoveMode(kMoveAggressive);
        m_pBrain->SetAggressive(1);
        // The object is reused, so without this reset a second entry would skip the turn to the
        // enemy's last known position.
        m_Started = 0;
    }
    int32_t Decide() override {
        if (!m_Started) {
            m_Started = 1;
            return SHED_B2_FACE_ENEMY_LKP;
        }
        // With even draws each aggressive seek gets 45% and each plain look 5%.
        if (RandomUnit() < 0.9f) return RandomUnit() < 0.5f ? SHED_B3_SEEK_A_RL : SHED_B3_SEEK_A_LR;
        return RandomUnit() < 0.5f ? SHED_B2_LOOK_RL : SHED_B2_LOOK_LR;
    }

private:
    int32_t m_Started = 0;
};

class CBehaviourShootLast : public CAI_Behaviour {
public:
    using CAI_Behaviour::CAI_Behaviour;
    int32_t Decide() override { return BehCond(m_pBrain, COND_NO_AMMO) ? SHED_B2_RELOAD : SHED_OKUCHER; }
};

// The makers of one behaviour id, in the shapes the behaviours take.
typedef CAI_Behaviour* (*TBehaviourMaker)(CAI_Brain2* brain, int32_t id);
template <class T>
CAI_Behaviour* Make(CAI_Brain2* brain, int32_t id) {
    // The caller owns the new object; the brain deletes its behaviours in its destructor. T needs
    // a constructor taking the brain and the id.
    return new T(brain, id);
}
// A behaviour that always asks for one schedule.
template <int32_t Schedule>
CAI_Behaviour* MakeFixed(CAI_Brain2* brain, int32_t id) {
    // The schedule is a template argument because a plain function pointer in the table has no
    // room to carry a value.
    return new CBehaviourFixed(brain, id, Schedule);
}

// The behaviour table: one row for every id of ai_defs.h, in id order.
struct TBehaviourRow {
    // Used only by the compile-time order check; the lookup goes by row position.
    int32_t id;
    TBehaviourMaker make;
};
constexpr TBehaviourRow kBehaviourTable[] = {
    {kBehaviourNothing, Make<CBehaviourNothing>},       {kBehaviourCombat, Make<CBehaviourCombat>},
    {kBehaviourOccupant, MakeFixed<SHED_B2_IDLE>},      {kBehaviourWanderer, Make<CBehaviourWanderer>},
    {kBehaviourJoker, Make<CBehaviourJoker>},           {kBehaviourSeeker, Make<CBehaviourSeeker>},
    {kBehaviourSniper, Make<CBehaviourSniper>},         {kBehaviourHider, MakeFixed<SHED_B2_HIDE>},
    {kBehaviourFighter, Make<CBehaviourFighter>},       {kBehaviourHunter, MakeFixed<SHED_B2_CHASE_ENEMY>},
    {kBehaviourToHint, MakeFixed<SHED_B2_RUN_TO_HINT>}, {kBehaviourFollow, MakeFixed<SHED_B2_FOLLOW_ENT>},
    {kBehaviourCrouched, Make<CBehaviourCrouchSniper>}, {kBehaviourSimulated, Make<CBehaviourSim>},
    {kBehaviourFollowI, MakeFixed<SHED_B3_FOLLOW_I>},   {kBehaviourSeekAggressive, Make<CBehaviourSeekAggressive>},
    {kBehaviourShootLast, Make<CBehaviourShootLast>},
};
// Counted from the rows themselves, so a missing or extra row changes it and trips the first
// assertion below.
constexpr int32_t kBehaviourRows = static_cast<int32_t>(sizeof kBehaviourTable / sizeof kBehaviourTable[0]);

// True when row i is the row of id i for every row.
constexpr bool RowsInIdOrder() {
    // Swapping rows 5 and 6, for example, keeps the count right but fails here at i = 5.
    for (int32_t i = 0; i < kBehaviourRows; ++i)
        if (kBehaviourTable[i].id != i) return false;
    return true;
}
static_assert(kBehaviourRows == kAIBehaviourCount,
              "the behaviour table needs one row for every behaviour id of ai_defs.h, no more");
static_assert(RowsInIdOrder(), "the behaviour table's rows must be the ids 0, 1, 2, ... in order");

}  // namespace

CAI_Behaviour* CreateBehaviour(CAI_Brain2* brain, int32_t id) {
    // The range test must come before the indexing: -1 or kBehaviourRows gives null instead of a
    // read outside the table. SetBehaviour reports and refuses an id whose entry is null.
    return id >= 0 && id < kBehaviourRows ? kBehaviourTable[id].make(brain, id) : nullptr;
}
