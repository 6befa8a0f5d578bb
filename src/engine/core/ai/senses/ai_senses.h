// Senses, motor and the brain's hands on its character.
//
// The senses see the player only: within the look distance, inside the field
// of view (unless closer than the near distance) and along a clear line from
// the NPC's eye to one of five body points of the player (the shot collision
// world). They also hear the AI main object's noise stimuli within each
// noise's value in metres. The motor turns the NPC and sets its gait through
// the driver. The driver (CAI_Driver) is the one place that speaks to the
// NPC's command channel: body and head direction, move state and modifier,
// queued actions (fire, rolls, gestures), the aggressive stance.
#pragma once
#include <cstdint>
#include <vector>

#include "graphics/gxmath.h"

class CAI_Brain2;
class CEBase;
class CEBaseCharacter;

// Where a body point of a character lies (kBoneEye, kBoneCentre, kBoneAim,
// kBoneLimbA, kBoneLimbB, see ai_defs.h), in world space: the posed bone of
// its model (ObjectBoneNode maps the ids onto the human skeleton); for a
// body without bones, fixed heights in the character's own frame, lowered
// while it crouches, and for any other bone id its position.
GxV3d AI_BodyPoint(CEBase* character, int32_t bone);
// The character's position and its rotation rows (right, up, forward).
GxV3d AI_Position(CEBase* entity);

// Clear-line test from a point to a point through a collision world.
class CAI_LineTester {
public:
    explicit CAI_LineTester(CAI_Brain2* brain) : m_pBrain(brain) {}
    // 1 when nothing is hit. Both points are raised by 0.05. Flags: 0x01
    // mask 784 (else 16), 0x02/0x04/0x08 add 0x400/0x800/0x1000, 0x10 does
    // not skip the brain's own character, 0x20 traces the shot world.
    // ignore (may be null) is left out of the world during the trace.
    int32_t LineClear(const GxV3d& from, const GxV3d& to, int32_t flags, CEBase* ignore);
    // Traces counted since creation (for the benchmark).
    int64_t m_TraceCount = 0;

private:
    CAI_Brain2* m_pBrain;
};

// A heard noise stimulus (copied from the AI main object's list).
struct TAI_HeardNoise {
    int32_t kind;
    GxV3d pos;
};

class CAI_Senses {
public:
    explicit CAI_Senses(CAI_Brain2* brain) : m_pBrain(brain) {}
    // The aim zone seen (kAimZone*): kAimZoneNone when the target is not seen.
    int32_t CanSee(CEBase* target);
    // The visible list (the player or nothing) and the heard noises.
    void Update();
    bool IsVisible(CEBase* entity) const;
    void DrawViewCone();

    float m_LookDistance = 500.0f;
    float m_NearDistance = 5.0f;
    float m_FieldOfView = 360.0f;
    std::vector<CEBase*> m_Visible;
    std::vector<TAI_HeardNoise> m_Heard;

private:
    CAI_Brain2* m_pBrain;
};

// The brain's hands: what the character driver offers. An NPC's own
// character driver gets every call (and turns the NPC in its channel's
// frame); a character without one is spoken to through its command channel.
class CAI_Driver {
public:
    explicit CAI_Driver(CEBaseCharacter* character) : m_pChar(character) {}
    // Body and head face along the character's forward axis (its placing
    // comes after the brain is made: the first Frame does this).
    void TakeFacing();
    // Body / head facing; a time of 0 or less turns at once.
    void SetDirection(const GxV3d& direction, float time);
    void SetHeadDirection(const GxV3d& direction, float time);
    GxV3d GetDirection() const { return m_Body; }
    GxV3d GetHeadDirection() const { return m_Head; }
    // Move state bits (CC_MS_*) and modifier bits 0x1 run, 0x2 crouch (0 clears the modifier).
    int32_t SetMove(uint32_t direction, uint32_t modifier);
    void Fire();
    void QueueAction(uint32_t bits);
    void SetRandomGesture(int32_t on);
    void SetAggressive(int32_t on);
    int32_t CanWalk(const GxV3d& from, const GxV3d& to);
    void HoldStill();
    // Turns toward the targets and plays gestures: once per game frame.
    void Frame(float frameTime);

    uint32_t m_MoveState = 0;
    uint32_t m_Modifier = 0;
    int32_t m_Gestures = 0;
    float m_GestureTimer = 0.0f;
    // Actions queued since creation (tests read the fire count).
    int32_t m_FireCount = 0;
    // The facing has been taken from the character.
    int32_t m_Started = 0;

private:
    void TurnToward(GxV3d& current, const GxV3d& target, float& timeLeft, float dt);
    CEBaseCharacter* m_pChar;
    GxV3d m_Body = {0.0f, 0.0f, 1.0f};
    GxV3d m_BodyTarget = {0.0f, 0.0f, 1.0f};
    GxV3d m_Head = {0.0f, 0.0f, 1.0f};
    GxV3d m_HeadTarget = {0.0f, 0.0f, 1.0f};
    float m_BodyTime = 0.0f;
    float m_HeadTime = 0.0f;
    int32_t m_Mode = 1;
};

class CAI_Motor {
public:
    explicit CAI_Motor(CAI_Brain2* brain) : m_pBrain(brain) {}
    void Turn(const GxV3d& direction, float time);
    void LookAt(const GxV3d& point, float time);
    // Forward with the brain's gait (walk, run or crouch).
    void ApplyGait();
    void Stop();
    void Halt();

private:
    CAI_Brain2* m_pBrain;
};
