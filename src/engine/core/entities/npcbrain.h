// INpcBrain: what an NPC asks of the AI brain that drives it.
//
// The AI installs a factory (SetNpcBrainFactory); every NPC that is
// initialised asks it for a brain, owns it and deletes it at its Destroy.
// Without a factory NPCs have no brain: they stand where they were placed
// and answer damage and death all the same. The brain steers its NPC
// through the NPC's character driver (CENPC::GetCharDriver).
#pragma once
#include <cstdint>

class CEBase;
class CEBaseCharacter;
class CENPC;
struct TDamageInfo;
struct TEntityDef;

class INpcBrain {
public:
    virtual ~INpcBrain() {}
    // Takes what it needs from the NPC's definition (`ai.*` keys). 0, or 1
    // when the brain cannot run (the NPC then goes on without one).
    virtual int32_t Init(CENPC* npc, TEntityDef* def) = 0;
    // The think step, from the NPC's frame while it is active and alive.
    virtual void Think() = 0;
    // A named event ("ON_DAMAGE" when the NPC is hit).
    virtual void OnEvent(const char* name) = 0;
    // The damage the NPC just took.
    virtual void AddDamage(const TDamageInfo* info) = 0;
    // 0 switches the brain off (death).
    virtual void SetActive(int32_t on) = 0;
    // The NPC's collision cylinder meets another character's.
    virtual void OnBump(CEBaseCharacter* other) = 0;
    // 1 when this NPC's shots may hurt other NPCs.
    virtual int32_t AllowsFriendlyFire() = 0;
    // The bone of the target that deadly shots go to.
    virtual int32_t GetAimBone() = 0;
    virtual void GetLookDirection(float out[3]) = 0;
    // An entity leaves the game: the brain stops remembering it as a target.
    virtual void ForgetTarget(CEBase* entity) = 0;
};

typedef INpcBrain* (*TNpcBrainFactory)(CENPC* npc);
// Installs the factory (null: no brains).
void SetNpcBrainFactory(TNpcBrainFactory factory);
TNpcBrainFactory GetNpcBrainFactory();
