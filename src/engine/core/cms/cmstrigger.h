// CmsTrigger: one trigger of a mission script at run time.
//
// A trigger is a list of conditions that are all tested every frame and a
// list of actions that run when they all hold. CMissionScript::Frame first
// evaluates every trigger (Evaluate sets nothing; the frame sets the fire
// flag of those that hold), then executes the flagged ones in list order, so
// what the actions of a frame change is seen by conditions only in the next
// frame. A trigger fires once (state waiting -> done) unless its flags made
// it repeatable (waiting -> active -> active ...). `enable_trigger` switches
// its evaluation off and on; `run_trigger` executes it at once, whatever its
// state, except while it is already executing (a trigger that runs itself,
// directly or through a cycle, is refused and said) or when forced runs are
// nested kMaxForcedDepth deep.
#pragma once
#include <cstdint>

#include "core/cms/cmsrecords.h"
#include "core/util/utlvector.h"

class CMissionScript;

class CmsTrigger {
public:
    // Forced runs (`run_trigger`) nested deeper than this are refused.
    static const int32_t kMaxForcedDepth = 32;

    CmsTrigger() = default;
    ~CmsTrigger();
    CmsTrigger(const CmsTrigger&) = delete;
    CmsTrigger& operator=(const CmsTrigger&) = delete;

    // Copies the definition: name, group, the conditions up to the first of
    // kind 0 and the actions up to the first of code 0, with their texts.
    void Init(const CmsTriggerDef* def);
    // True when the trigger may be evaluated now and every condition holds.
    bool Evaluate(CMissionScript* script);
    // Runs the actions (unless done and not forced); clears the fire flag and
    // moves the state on.
    void Execute(CMissionScript* script, bool forced);

    // One condition, one action (exposed for tests).
    bool TestCondition(CMissionScript* script, const CmsCondition& c);
    void RunAction(CMissionScript* script, const CmsAction& a);

    char* m_Name = nullptr;
    char* m_Group = nullptr;
    CUtlVector<CmsCondition> m_Conditions;
    CUtlVector<CmsAction> m_Actions;
    int32_t m_State = kTrigWaiting;
    uint8_t m_Once = 1;
    uint8_t m_Enabled = 1;
    uint8_t m_Fire = 0;
    uint8_t m_NeedsMission = 1;
    uint8_t m_Executing = 0;

private:
    void RunGroupAction(CMissionScript* script, const CmsAction& a);
    void RunNpcAction(CMissionScript* script, const CmsAction& a);
    void RunVariableAction(CMissionScript* script, const CmsAction& a);
    void RunMissionAction(CMissionScript* script, const CmsAction& a);
    // The comparison value of a condition; false when there is none.
    bool ComparisonValue(CMissionScript* script, const CmsCondition& c, float* out);
    // The value of an action's value function; false when it gives nothing
    // (a function the action does not take is said).
    bool ActionValue(CMissionScript* script, const CmsAction& a, float* out);
};

// M compared with K by comparison code (false for an unknown code).
bool CmsCompare(int32_t compare, float m, float k);
