// The state resolver and AI states (see ai_state.h).
#include "core/ai/brain/ai_state.h"

#include "core/ai/ai_main.h"
#include "core/ai/brain/ai_brain.h"
#include "core/entities/base.h"
#include "core/util/utils.h"
#include "core/host.h"

// A null target is stored as an empty name, because a std::string can't be built from null.
void CAI_State::AddCondition(int32_t condition, const char* target) {
    m_Transitions.push_back({condition, target ? target : ""});
}

// The expiry is an absolute g_TotalTime, worked out anew at each entry, so entering the same state
// again restarts its limit.
void CAI_State::Enter() {
    m_Expiry = kAINoTime;
    // Two states of the sample brains have fixed time limits whatever the file says.
    if (m_Name == "okucher") {
        m_Continuance = 3.0f;
        m_ContinuanceBias = 2.0f;
    } else if (m_Name == "seeker_a") {
        m_Continuance = 2.0f;
        m_ContinuanceBias = 1.0f;
    }
    if (m_Continuance != kAINoTime) {
        // Without a bias the limit is exact: a continuance of 4 entered at time 10 expires at 14.
        if (m_ContinuanceBias != kAINoTime)
            m_Expiry = g_TotalTime + RandomSpread(m_Continuance, m_ContinuanceBias);
        else
            m_Expiry = g_TotalTime + m_Continuance;
    }
    if (CAI_Brain2* brain = m_pOwner ? m_pOwner->GetBrain() : nullptr) brain->SetBehaviour(m_BehaviourId);
}

// The copy points to the new resolver, so its Enter reaches that resolver's brain and not the one
// of the original.
CAI_State* CAI_State::Clone(CAI_StateResolver* owner) const {
    auto* copy = new CAI_State(owner, m_Name.c_str());
    copy->m_BehaviourId = m_BehaviourId;
    copy->m_Continuance = m_Continuance;
    copy->m_ContinuanceBias = m_ContinuanceBias;
    copy->m_Transitions = m_Transitions;
    return copy;
}

CAI_StateResolver::~CAI_StateResolver() {
    for (CAI_State* state : m_States) delete state;
}

// Names aren't checked for duplicates; FindState returns the state added first.
CAI_State* CAI_StateResolver::AddState(const char* name) {
    auto* state = new CAI_State(this, name);
    m_States.push_back(state);
    return state;
}

CAI_State* CAI_StateResolver::FindState(const char* name) const {
    if (!name) return nullptr;
    for (CAI_State* state : m_States)
        if (state->GetName() == name) return state;
    return nullptr;
}

// The current state is replaced before the result is checked, so after an unknown name Update does
// nothing until a later switch succeeds.
void CAI_StateResolver::SwitchState(const char* name) {
    m_pCurrent = FindState(name);
    if (m_pCurrent) {
        m_pCurrent->Enter();
        return;
    }
    const char* npc = m_pBrain && m_pBrain->GetNPC() ? m_pBrain->GetNPC()->GetName() : nullptr;
    ReportMessage(TempFormat("CAI_StateResolver::SwitchState(): couldn't find state '%s' for '%s'", name ? name : "",
                             npc ? npc : "(null)"));
}

// The timeout is set before the transitions are tried, so one that waits for it can fire in the
// same call. At most one transition is taken per call.
void CAI_StateResolver::Update() {
    if (!m_pCurrent || !m_pBrain) return;
    if (m_pCurrent->m_Expiry != kAINoTime && m_pCurrent->m_Expiry < g_TotalTime)
        m_pBrain->SetCondition(COND_STATE_TIMEOUT);
    for (const TAI_Transition& t : m_pCurrent->Transitions()) {
        if (m_pBrain->GetCondition(t.condition)) {
            // The target name is copied: entering a state may change the list.
            const std::string target = t.target;
            if (t.condition == COND_SQUAD_ALERT) AI_RunRecord().NoteSquadOrder();
            SwitchState(target.c_str());
            return;
        }
    }
}

// Neither the brain nor the current state is copied, so Update on a fresh clone returns at once
// until SetBrain and a switch have been made.
CAI_StateResolver* CAI_StateResolver::Clone() const {
    auto* copy = new CAI_StateResolver(m_Name.c_str());
    copy->m_DefaultState = m_DefaultState;
    copy->m_HasDefault = m_HasDefault;
    for (const CAI_State* state : m_States) copy->m_States.push_back(state->Clone(copy));
    return copy;
}
