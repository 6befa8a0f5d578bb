// The state resolver: the small state machine above a brain's behaviours.
//
// A brain definition ("brain" block of scripts/ai/brains.c) is a named set of
// AI states. Each state names a behaviour, an optional time limit (a
// continuance, optionally spread by a bias) and an ordered list of
// transitions: "when condition c holds, go to state s". The AI main object
// keeps the definitions; every brain runs its own clone.
//
// Who owns what. A resolver owns its states; a state owns its transitions.
// Definitions have no brain; a clone is told its brain by the brain's Init.
// Names are kept whole (no length limit), so a long target name still finds
// its state.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CAI_Brain2;
class CAI_StateResolver;

// No time limit / no expiry.
const float kAINoTime = -1.0f;

struct TAI_Transition {
    int32_t condition;
    std::string target;
};

class CAI_State {
public:
    CAI_State(CAI_StateResolver* owner, const char* name) : m_pOwner(owner), m_Name(name ? name : "") {}

    // Appends a transition (tried in the order added).
    void AddCondition(int32_t condition, const char* target);
    // Starts the state: its expiry from the continuance, then the brain's
    // behaviour. The names "okucher" and "seeker_a" carry fixed time limits.
    void Enter();
    // A copy for another resolver (the expiry starts unset).
    CAI_State* Clone(CAI_StateResolver* owner) const;

    const std::string& GetName() const { return m_Name; }
    int32_t m_BehaviourId = 0;
    float m_Continuance = kAINoTime;
    float m_ContinuanceBias = kAINoTime;
    float m_Expiry = kAINoTime;
    const std::vector<TAI_Transition>& Transitions() const { return m_Transitions; }

private:
    CAI_StateResolver* m_pOwner;
    std::string m_Name;
    std::vector<TAI_Transition> m_Transitions;
};

class CAI_StateResolver {
public:
    explicit CAI_StateResolver(const char* name) : m_Name(name ? name : "") {}
    ~CAI_StateResolver();
    CAI_StateResolver(const CAI_StateResolver&) = delete;
    CAI_StateResolver& operator=(const CAI_StateResolver&) = delete;

    void SetDefaultState(const char* name) { m_DefaultState = name ? name : ""; }
    CAI_State* AddState(const char* name);
    // The first state of that exact name, or null.
    CAI_State* FindState(const char* name) const;
    // Enters the named state; a name without state leaves no current state
    // (reported with the brain's NPC name).
    void SwitchState(const char* name);
    void EnterDefault() { SwitchState(m_DefaultState.c_str()); }
    // Timeout (condition 20), then the first transition whose condition holds.
    void Update();
    // A clone with every state, for a brain.
    CAI_StateResolver* Clone() const;

    void SetBrain(CAI_Brain2* brain) { m_pBrain = brain; }
    CAI_Brain2* GetBrain() const { return m_pBrain; }
    const std::string& GetName() const { return m_Name; }
    const std::string& GetDefaultState() const { return m_DefaultState; }
    bool HasDefaultState() const { return m_HasDefault; }
    void MarkDefaultSet() { m_HasDefault = true; }
    CAI_State* GetCurrent() const { return m_pCurrent; }
    const std::vector<CAI_State*>& States() const { return m_States; }

private:
    CAI_Brain2* m_pBrain = nullptr;
    std::string m_Name;
    std::string m_DefaultState;
    bool m_HasDefault = false;
    std::vector<CAI_State*> m_States;
    CAI_State* m_pCurrent = nullptr;
};
