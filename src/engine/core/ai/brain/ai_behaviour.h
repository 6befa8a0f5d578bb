// Behaviours: the brain's current way of acting (ids 0 .. kAIBehaviourCount
// - 1, ai_defs.h). Whenever the
// brain's schedule queue runs empty it asks its behaviour for the next
// schedule; the AI state names the behaviour.
#pragma once
#include <cstdint>

class CAI_Brain2;

class CAI_Behaviour {
public:
    CAI_Behaviour(CAI_Brain2* brain, int32_t id) : m_pBrain(brain), m_Id(id) {}
    virtual ~CAI_Behaviour() = default;
    CAI_Behaviour(const CAI_Behaviour&) = delete;
    CAI_Behaviour& operator=(const CAI_Behaviour&) = delete;

    virtual void Enter() {}
    virtual void Leave() {}
    // The next schedule id.
    virtual int32_t Decide() = 0;
    int32_t GetId() const { return m_Id; }

protected:
    CAI_Brain2* m_pBrain;
    int32_t m_Id;
};

// The behaviour object of an id (0 .. kAIBehaviourCount - 1) from the
// behaviour table, or null for any other id.
CAI_Behaviour* CreateBehaviour(CAI_Brain2* brain, int32_t id);
