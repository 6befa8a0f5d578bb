// The mission runtime's door to the brains (IMissionAI, core/cms/missionai.h):
// installed while a level's AI exists. Orders to an entity without a brain do
// nothing; the squad calls fill the level's squad manager (a character joins
// a squad when it can be a member).
#include <cstring>

#include "core/ai/ai_main.h"
#include "core/ai/brain/ai_brain.h"
#include "core/ai/brain/ai_state.h"
#include "core/ai/patterns/ai_pattern.h"
#include "core/ai/senses/ai_senses.h"
#include "core/ai/squads/ai_squad.h"
#include "core/cms/missionai.h"
#include "core/entities/characters.h"
#include "graphics/gxv3dops.h"

namespace {

CAI_Brain2* BrainOf(CEBase* npc) {
    if (!npc || npc->GetTypeId() != CENPC::kTypeId) return nullptr;
    return static_cast<CAI_Brain2*>(static_cast<CENPC*>(npc)->GetBrain());
}

class CAIMissionLink : public IMissionAI {
public:
    bool IsPresent() const override { return true; }
    bool HasBrain(CEBase* npc) override { return BrainOf(npc) != nullptr; }
    int32_t GetCondition(CEBase* npc, int32_t condition) override {
        CAI_Brain2* b = BrainOf(npc);
        return b ? b->GetCondition(condition) : 0;
    }
    void SwitchState(CEBase* npc, const char* state) override {
        CAI_Brain2* b = BrainOf(npc);
        // A name the brain lacks does nothing (the brain keeps its state).
        if (!b || !state || !b->GetStateResolver() || !b->GetStateResolver()->FindState(state)) return;
        b->SwitchState(state);
    }
    const char* GetStateName(CEBase* npc) override {
        CAI_Brain2* b = BrainOf(npc);
        return b ? b->GetStateName() : nullptr;
    }
    CEBase* GetTarget(CEBase* npc) override {
        CAI_Brain2* b = BrainOf(npc);
        return b ? b->m_pTargetEntity : nullptr;
    }
    void SetTarget(CEBase* npc, CEBase* target) override {
        if (CAI_Brain2* b = BrainOf(npc)) b->m_pTargetEntity = target;
    }
    // Departure: the order would only name the enemy. The last known
    // positions then still belonged to the one before, or there were none,
    // and a chase after an enemy never seen had no place to go: it failed at
    // every think, and fighters who could not see each other waited for
    // ever. The order also tells where the new enemy is, unless the mission
    // has put the brain at a hint: that place it holds.
    void SetEnemy(CEBase* npc, CEBase* enemy) override {
        CAI_Brain2* b = BrainOf(npc);
        if (!b || b->m_pEnemy == enemy) return;
        b->m_pEnemy = enemy;
        b->m_LastKnown.clear();
        if (enemy && !b->m_pHint) b->m_LastKnown.push_back(AI_Position(enemy));
    }
    void SetHint(CEBase* npc, const char* hint) override {
        if (CAI_Brain2* b = BrainOf(npc)) b->SetHint(hint);
    }
    void SetGait(CEBase* npc, int32_t gait) override {
        if (CAI_Brain2* b = BrainOf(npc)) b->m_GaitOverride = gait;
    }
    void SetNearDistance(CEBase* npc, float distance) override {
        if (CAI_Brain2* b = BrainOf(npc)) b->m_NearDistance = distance;
    }
    void SetGoalPos(CEBase* npc, const float position[3]) override {
        if (CAI_Brain2* b = BrainOf(npc)) b->SetGoalPos(GxV3d{position[0], position[1], position[2]});
    }
    void ForceSchedule(CEBase* npc, int32_t schedule) override {
        if (CAI_Brain2* b = BrainOf(npc)) b->ForceSchedule(schedule);
    }
    void StopNavigation(CEBase* npc) override {
        if (CAI_Brain2* b = BrainOf(npc)) b->StopNavigation();
    }
    void SetEnabled(CEBase* npc, bool enabled) override {
        if (CAI_Brain2* b = BrainOf(npc)) b->SetEnabled(enabled ? 1 : 0);
    }
    void SetTauntSound(CEBase* npc, int32_t sound) override {
        if (CAI_Brain2* b = BrainOf(npc)) b->m_TauntSound = sound;
    }
    float GetFireThrottle(CEBase* npc) override {
        CAI_Brain2* b = BrainOf(npc);
        return b ? b->GetFireThrottle() : 0.0f;
    }
    void SetFireThrottle(CEBase* npc, float throttle) override {
        if (CAI_Brain2* b = BrainOf(npc)) b->SetFireThrottle(throttle);
    }
    void ResetFacing(CEBase* npc) override {
        if (CAI_Brain2* b = BrainOf(npc)) b->m_ResetFacing = 1;
    }
    void Event(CEBase* npc, const char* event, int32_t) override {
        if (CAI_Brain2* b = BrainOf(npc)) b->Event(event);
    }
    // Every awake brain the pattern manager knows (all brains without one).
    void BroadcastEvent(const char* event) override {
        if (g_pPatternManager)
            g_pPatternManager->BroadcastEvent(event);
        else
            AI_BroadcastEvent(event);
    }
    bool HasSquadManager() override { return g_pSquadManager != nullptr; }
    void ClearSquads() override {
        if (g_pSquadManager) g_pSquadManager->Clear();
    }
    void AddSquad(const char* name) override {
        if (g_pSquadManager) g_pSquadManager->NewSquad(name);
    }
    void AddSquadMember(const char* name, CEBase* character) override {
        CAI_Squad* squad = g_pSquadManager ? g_pSquadManager->FindSquad(name) : nullptr;
        auto* member = dynamic_cast<IAI_SquadMember*>(character);
        if (squad && member) squad->AddMember(member);
    }
};

CAIMissionLink s_MissionLink;

}  // namespace

void AI_InstallMissionLink(bool on) { SetMissionAI(on ? &s_MissionLink : nullptr); }
