// The mission scripts' view of the AI while none is installed: no character
// has a brain and there is no squad manager.
#include "core/cms/missionai.h"

namespace {

// Stands in for the AI so that callers of MissionAI() need no null test: orders have empty bodies,
// and queries answer false, 0 or null. SetMissionAI stores the installed implementation, and
// MissionAI() falls back to the one object of this class while that pointer is null. The class
// keeps no state, so a single shared object is enough.
class CNoMissionAI : public IMissionAI {
public:
    bool IsPresent() const override { return false; }
    bool HasBrain(CEBase*) override { return false; }
    int32_t GetCondition(CEBase*, int32_t) override { return 0; }
    void SwitchState(CEBase*, const char*) override {}
    const char* GetStateName(CEBase*) override { return nullptr; }
    CEBase* GetTarget(CEBase*) override { return nullptr; }
    void SetTarget(CEBase*, CEBase*) override {}
    void SetEnemy(CEBase*, CEBase*) override {}
    void SetHint(CEBase*, const char*) override {}
    void SetGait(CEBase*, int32_t) override {}
    void SetNearDistance(CEBase*, float) override {}
    void SetGoalPos(CEBase*, const float*) override {}
    void ForceSchedule(CEBase*, int32_t) override {}
    void StopNavigation(CEBase*) override {}
    void SetEnabled(CEBase*, bool) override {}
    void SetTauntSound(CEBase*, int32_t) override {}
    float GetFireThrottle(CEBase*) override { return 0.0f; }
    void SetFireThrottle(CEBase*, float) override {}
    void ResetFacing(CEBase*) override {}
    void Event(CEBase*, const char*, int32_t) override {}
    void BroadcastEvent(const char*) override {}
    bool HasSquadManager() override { return false; }
    void ClearSquads() override {}
    void AddSquad(const char*) override {}
    void AddSquadMember(const char*, CEBase*) override {}
};

CNoMissionAI g_NoMissionAI;
IMissionAI* g_pMissionAI = nullptr;

}  // namespace

void SetMissionAI(IMissionAI* ai) { g_pMissionAI = ai; }

// The choice is made anew on each call, so a pointer kept by a caller does not follow a later
// SetMissionAI.
IMissionAI* MissionAI() { return g_pMissionAI ? g_pMissionAI : &g_NoMissionAI; }
