// The command channel: the single road by which anything drives a character.
//
// What it is for. The player's input commands, the AI (through its character
// driver), mission scripts and animation markers never move a character
// themselves: they tell its command channel which state they want
// (m_final_state: movestate, modifier, action, see charstate.h), which way
// it should face and where its head should look. Every frame the channel
// compares the wanted state with the state its state controller plays and
// turns the difference into timed transits, one layer at a time (layers 0,
// 3, 1, 2) and at most one change per layer and frame, so animations change
// in a fixed order and never contradict each other. It also runs the
// character's physics (first, once per frame), turns the character to its
// facing, its head by the head angle, and keeps a damage record for the
// character's death.
//
// How data flows. The player's channel is g_pCmdChannel, created by the
// engine when a game starts (Create without owner; the owner becomes
// g_pPlayer at its first frame) and run by the engine frame between input
// and the game object. It is input-driven: it copies the command manager's
// 18 action words each frame and maps them (CalcFinalState) to the wanted
// state; its facing is the camera's forward direction. A channel that is
// handed a state (SetCharState) is externally driven until it is handed
// none. Each NPC owns one channel more, run by the NPC's frame.
//
// Who owns what. A channel is bound to one character (its owner, not owned)
// and owns its state controller, its character physics, its damage record
// and (for channels made with an owner) the character driver. The owner
// keeps a pointer back (CEBaseCharacter::SetCmdChannel).
//
// Failures. A set-up step that fails is reported ("ERROR " and its
// expression) and the set-up stops there: the channel keeps no half-made
// controller or physics and stays disabled (its Frame does nothing and
// answers 1), so nothing runs on a null object. Frame answers 1 when a step
// of the frame reported an error.
#pragma once
#include <cstdint>

#include "core/cmdchan/charstate.h"
#include "core/cmdchan/climb.h"
#include "core/cmdchan/damageinfo.h"

class CEBaseCharacter;
class CStateController;
class CCharDriver;
class IPP_CharPhys;
struct TCharPhysData;

// Channel flag word (initial value 0x20007).
enum : uint32_t {
    CC_FL_PHYSICS = 0x1,
    CC_FL_INPUT = 0x2,
    CC_FL_ONGROUND = 0x4,
    CC_FL_ROLLING = 0x10,
    CC_FL_CLIMBING = 0x20,
    CC_FL_RELOADING = 0x40,
    CC_FL_INAIR = 0x80,
    CC_FL_BLOCKED1 = 0x100,
    CC_FL_BLEND = 0x200,
    CC_FL_CROUCHED = 0x400,
    CC_FL_RUNNING = 0x8000,
    CC_FL_STANDING = 0x20000,
    CC_FL_FIRING = 0x40000,
    CC_FL_AIMING = 0x80000,
    CC_FL_BLOCKED2 = 0x100000,
    CC_FL_BLOCKED0 = 0x200000,
    CC_FL_BLOCKED3 = 0x400000,
    CC_FL_INITIAL = 0x20007,
};

// The blocked flag of a layer.
uint32_t LayerBlockedFlag(int32_t layer);

// What an animation's marker tells the channel (OnAnimEvent).
enum : int32_t {
    CC_ANIMEVENT_CLIMBED = 1,   // a climb is over: the character stands on the ledge
    CC_ANIMEVENT_RELOADED = 2,  // a reload is over
    CC_ANIMEVENT_HIT = 3,       // a hit reaction is asked for
};

// How a character moves (GetMoveClass): its weapon's spread and the HUD
// follow it.
enum : int32_t {
    CC_MOVECLASS_WALK = 1,
    CC_MOVECLASS_RUN = 2,  // running or in the air
    CC_MOVECLASS_STAND = 4,
    CC_MOVECLASS_AIM_WALK = 9,
    CC_MOVECLASS_AIM_STAND = 12,
};

class ICmdChannel {
public:
    virtual ~ICmdChannel() {}
    // Binds the channel to its owner (null: the player, taken at the first
    // frame) with nothing wanted; an owner gets a character driver. 0.
    virtual int32_t Create(CEBaseCharacter* owner) = 0;
    // Sets up the state controller and the physics when there is an owner,
    // and reads the always-run setting. 0, or 1 when a step failed (reported).
    virtual int32_t Init() = 0;
    // Frees the controller, the physics, the damage record and the driver;
    // the owner no longer points back at the channel. 0.
    virtual int32_t Destroy() = 0;
    // One frame (see the essay above). 0, or 1 when a step reported an error.
    virtual int32_t Frame() = 0;
    // The CCharDriver of a channel created with an owner, or null.
    virtual void* GetCharDriver() = 0;
    // The wanted state, copied: the channel is driven from outside until it
    // is handed null, which gives it back to the input. 0.
    virtual int32_t SetCharState(const TCharCmd* state) = 0;
    // Replaces one word (CC_TF_*) of the wanted state. 0, 1 for another type.
    virtual int32_t SetCharStateType(uint32_t type, uint32_t value) = 0;
    // Sets (on) or clears bits of one word (CC_TF_*) of the wanted state. 0,
    // 1 for another type.
    virtual int32_t SetCharStateFlag(uint32_t type, uint32_t bits, int32_t on) = 0;
    // The played state (the target while layer 1 or 2 is busy), or null
    // before the controller is set up.
    virtual const TCharCmd* GetCharState() = 0;
    // Faces the character along the direction's horizontal part. 0, or 1
    // (reported) when it has none.
    virtual int32_t SetCharDirection(const float direction[3]) = 0;
    // The head's turn in degrees, applied at the next frame.
    virtual void SetHeadAngle(float degrees) = 0;
    // The owner, or null.
    virtual CEBaseCharacter* GetBaseChar() = 0;
    // An animation's marker (CC_ANIMEVENT_*); others are ignored.
    virtual void OnAnimEvent(int32_t kind) = 0;
    // A disabled channel's Frame does nothing.
    virtual void SetEnabled(int32_t on) = 0;
    virtual int32_t IsEnabled() = 0;
    // The record RetrieveDamageInfo made, or null (owned by the channel).
    virtual TDamageInfo* GetDamageInfo() = 0;
    // The flag word (CC_FL_*) masked.
    virtual uint32_t TestFlag(uint32_t mask) = 0;
    // Nonzero when the physics finds the way walkable; 0 without physics.
    virtual int32_t CanWalk(const float from[3], const float to[3]) = 0;
    // Puts the physics where the owner stands. 1, or 0 without physics.
    virtual int32_t SyncFromOwner() = 0;
    // The action (CC_AC_*) for the next frame, replacing a queued one; a
    // queued death is never replaced.
    virtual void QueueAction(uint32_t bits) = 0;
    // The physics holds the character in place while on.
    virtual void SetHoldStill(int32_t on) = 0;
    // Queues the animation of that index with its parameter.
    virtual void PlayAnimation(uint32_t index, uint32_t parameter) = 0;
    // How the character moves (CC_MOVECLASS_*; standing before the set-up).
    virtual int32_t GetMoveClass() = 0;
    // Nonzero while crouched.
    virtual int32_t IsCrouched() = 0;
    // Records the owner's pose and the push away from the player for its
    // death, with the source's hit position. 0, or 1 (reported) without owner.
    virtual int32_t RetrieveDamageInfo(const TDamageInfo* source) = 0;
    // Reads the always-run setting again (the player's channel only).
    virtual void ReadAlwaysRun() = 0;
    // The physics' data, or null without physics.
    virtual const TCharPhysData* GetPhysData() = 0;
    // Moves the physics by delta (nothing without physics).
    virtual void MoveBy(const float delta[3]) = 0;
    // The physics' velocity; still without physics. Never null.
    virtual const float* GetVelocity() = 0;
};

class CCmdChannel : public ICmdChannel {
public:
    CCmdChannel() = default;
    ~CCmdChannel() override;
    CCmdChannel(const CCmdChannel&) = delete;
    CCmdChannel& operator=(const CCmdChannel&) = delete;

    int32_t Create(CEBaseCharacter* owner) override;
    int32_t Init() override;
    int32_t Destroy() override;
    int32_t Frame() override;
    // The driver of a channel created for an owner (an NPC's), or null.
    void* GetCharDriver() override { return m_Driver; }
    int32_t SetCharState(const TCharCmd* state) override;
    int32_t SetCharStateType(uint32_t type, uint32_t value) override;
    int32_t SetCharStateFlag(uint32_t type, uint32_t bits, int32_t on) override;
    const TCharCmd* GetCharState() override;
    int32_t SetCharDirection(const float direction[3]) override;
    void SetHeadAngle(float degrees) override { m_head_angle = degrees; }
    CEBaseCharacter* GetBaseChar() override { return m_BaseChar; }
    void OnAnimEvent(int32_t kind) override;
    void SetEnabled(int32_t on) override { m_Enabled = on; }
    int32_t IsEnabled() override { return m_Enabled; }
    TDamageInfo* GetDamageInfo() override { return m_DamageInfo; }
    uint32_t TestFlag(uint32_t mask) override { return m_Flags & mask; }
    int32_t CanWalk(const float from[3], const float to[3]) override;
    int32_t SyncFromOwner() override;
    void QueueAction(uint32_t bits) override;
    void SetHoldStill(int32_t on) override;
    void PlayAnimation(uint32_t index, uint32_t parameter) override;
    int32_t GetMoveClass() override;
    int32_t IsCrouched() override { return (m_Flags & CC_FL_CROUCHED) != 0; }
    int32_t RetrieveDamageInfo(const TDamageInfo* source) override;
    void ReadAlwaysRun() override;
    const TCharPhysData* GetPhysData() override;
    void MoveBy(const float delta[3]) override;
    const float* GetVelocity() override;

    // Walks the channel's links: a set-up channel has an owner that points
    // back at it, and its controller plays that owner; a driver belongs to a
    // channel made with an owner. Null when all holds, else what is broken.
    const char* Validate() const;

    // ---- the frame's steps, open to tests ----
    // The wanted state from the 18 input words against the played state.
    int32_t CalcFinalState(const int32_t input[18], TCharCmd* final, const TCharCmd* cur);
    // The modifier rules and the action filter on m_final_state.
    void ApplyStateRules(const TCharCmd& cur);
    // One layer's comparison: at most one transit (layer_transits.cpp). 0, 1 on a failed SetState.
    int32_t DoSetCharState(const TCharCmd& cur, const TCharCmd& final, int32_t layer);
    // Faces the owner along m_char_direction and queues the head angle. 0.
    int32_t DoSetCharDirections();

    const TCharCmd& FinalState() const { return m_final_state; }
    TCharCmd& FinalState() { return m_final_state; }
    uint32_t Flags() const { return m_Flags; }
    void SetFlags(uint32_t flags) { m_Flags = flags; }
    uint32_t PendingActions() const { return m_PendingActions; }
    const float* CharDirection() const { return m_char_direction; }
    float HeadAngle() const { return m_head_angle; }
    CStateController* Controller() const { return m_controller; }
    IPP_CharPhys* CharPhys() const { return m_CharPhys; }
    bool HoldRunning() const { return m_HoldFlag != 0; }
    float HoldTimer() const { return m_HoldTimer; }
    int32_t AlwaysRun() const { return m_AlwaysRun; }
    void SetAlwaysRun(int32_t on) { m_AlwaysRun = on; }
    int32_t CollisionHold() const { return m_CollisionHold; }
    // A revived owner plays again: the channel enabled with its physics on
    // where the owner stands, a fresh state controller standing still (every
    // layer free), nothing wanted or queued, the driver reset.
    void Revive();
    // The set-up of the controller and the physics (at Init, or at the first
    // Frame without a controller). 0, or 1 when a step failed (reported; the
    // channel is then disabled and keeps nothing half made).
    int32_t SetUpController();

    // The aggressive hold: a raised weapon stays raised this long after a shot.
    static constexpr float kHoldLength = 1.4f;

private:
    // Restarts the aggressive hold.
    void StartHold();
    // The prevent-aggressive probe of the player's channel: true on a hit.
    bool ProbeAggressive();
    int32_t TryActionTransit(const TCharCmd& c, const TCharCmd& f, int32_t layer);
    int32_t TryMoveTransit(const TCharCmd& c, const TCharCmd& f, int32_t layer);
    int32_t TryModifierTransit(const TCharCmd& c, const TCharCmd& f, int32_t layer);
    bool IsPlayerChannel() const;
    // The side effect of the player's "use": a weapon taken from the ground
    // into a higher slot than the current weapon's (slot 1 or 2) is switched
    // to once it is taken (CC_AC_WEAPON2 or CC_AC_WEAPON3 queued).
    void QueueSwitchToUsedWeapon();

    CEBaseCharacter* m_BaseChar = nullptr;
    CStateController* m_controller = nullptr;
    TCharCmd m_final_state = {0, 0, 0};
    uint32_t m_PendingActions = 0;
    IPP_CharPhys* m_CharPhys = nullptr;
    float m_char_direction[3] = {0.0f, 0.0f, 0.0f};
    float m_head_angle = 0.0f;
    uint32_t m_AnimIndex = 0;
    uint32_t m_AnimParam = 0;
    uint32_t m_HoldBits = 0;
    int32_t m_HoldFlag = 0;
    float m_HoldTimer = 0.0f;
    float m_HoldLength = kHoldLength;
    uint32_t m_Flags = CC_FL_INITIAL;
    int32_t m_Enabled = 1;
    TDamageInfo* m_DamageInfo = nullptr;
    int32_t m_AlwaysRun = 0;
    int32_t m_CollisionHold = 0;
    CCharDriver* m_Driver = nullptr;
    CClimbProbe m_Climb;
    CTransformBlend m_Blend;

public:
    const CClimbProbe& Climb() const { return m_Climb; }
};

// The player's channel (the engine's game-level singleton).
extern CCmdChannel* g_pCmdChannel;

// Move graph of the layer transits: the next movestate from c towards f.
uint32_t NextMovestate(uint32_t c, uint32_t f, bool crouched);
// The one modifier bit to change from c towards wanted: the first of 0x4,
// 0x1, 0x2, 0x20, 0x10, 0x40 on which they differ. 0, or 1 when none.
int32_t CmdChan_CalcModifier(uint32_t c, uint32_t wanted, uint32_t* next);
