// IMissionAI: what mission scripts need of the AI.
//
// Mission actions give NPCs orders through their brains (go there, follow
// him, switch to that state), read two of a brain's conditions, tell the
// brains about region events, and build one squad per script team. Those
// brains, squads and the pattern manager belong to the AI, which installs its
// implementation with SetMissionAI while a level's AI exists; without one the
// default answers that no character has a brain and no squad manager exists,
// so every brain order is a no-op and every brain condition reads 0.
//
// Entities are the characters' entities; a call for an entity without a
// brain does nothing (queries answer 0, null or an empty name).
#pragma once
#include <cstdint>

class CEBase;

class IMissionAI {
public:
    virtual ~IMissionAI() = default;

    // True when this implementation gives brains at all (false: the default).
    virtual bool IsPresent() const = 0;

    // ---- brains ----
    virtual bool HasBrain(CEBase* npc) = 0;
    // The brain's condition (0..28), 0 or 1.
    virtual int32_t GetCondition(CEBase* npc, int32_t condition) = 0;
    // Switches to the named state; a name the brain lacks does nothing.
    virtual void SwitchState(CEBase* npc, const char* state) = 0;
    // The current state's name, or null when the brain has none.
    virtual const char* GetStateName(CEBase* npc) = 0;
    virtual CEBase* GetTarget(CEBase* npc) = 0;
    virtual void SetTarget(CEBase* npc, CEBase* target) = 0;
    virtual void SetEnemy(CEBase* npc, CEBase* enemy) = 0;
    virtual void SetHint(CEBase* npc, const char* hint) = 0;
    // The gait override (move mode) of the brain.
    virtual void SetGait(CEBase* npc, int32_t gait) = 0;
    virtual void SetNearDistance(CEBase* npc, float distance) = 0;
    virtual void SetGoalPos(CEBase* npc, const float position[3]) = 0;
    virtual void ForceSchedule(CEBase* npc, int32_t schedule) = 0;
    virtual void StopNavigation(CEBase* npc) = 0;
    virtual void SetEnabled(CEBase* npc, bool enabled) = 0;
    virtual void SetTauntSound(CEBase* npc, int32_t sound) = 0;
    virtual float GetFireThrottle(CEBase* npc) = 0;
    virtual void SetFireThrottle(CEBase* npc, float throttle) = 0;
    // Turns the brain's facing to the character's current angles.
    virtual void ResetFacing(CEBase* npc) = 0;
    // Raises a named event with a value on this brain.
    virtual void Event(CEBase* npc, const char* event, int32_t value) = 0;
    // Sends a named event to every brain (the pattern manager).
    virtual void BroadcastEvent(const char* event) = 0;

    // ---- squads ----
    virtual bool HasSquadManager() = 0;
    virtual void ClearSquads() = 0;
    virtual void AddSquad(const char* name) = 0;
    // Adds the character to the squad of that name (nothing when there is none).
    virtual void AddSquadMember(const char* squad, CEBase* character) = 0;
};

// Installs the AI's implementation (null restores the default); no ownership.
void SetMissionAI(IMissionAI* ai);
// The installed implementation, or the default without brains; never null.
IMissionAI* MissionAI();
