// IPP_CharPhys: how a character moves through the level.
//
// What it is for. A character (the player or an NPC) is two collision
// spheres stacked on a ground point. Once per frame its command channel runs
// Update: the physics reads the character's position from its entity, finds
// the ground below, turns the state the state controller plays (walk, run,
// strafe, crouch, roll) into a velocity in the character's facing, pushes
// the spheres out of walls, slides them along up to three surfaces (a third
// plane stops the character for the frame), keeps them on walkable ground
// (normal y at least 0.6), lets them fall with gravity, jump and land, hands
// the damage of a hard landing to the entity, and writes the new position
// straight back into the entity's transform. The rigid-body library takes
// no part: every query goes to the scene's collision detector (the world
// instance g_pColDet for movement).
//
// How data flows. The channel fills the initialisation record (the two
// spheres from the cg_player_*sphere_* variables, the owner, the state
// controller) and keeps the object; the tuning (speeds, run and crouch
// factors, jump speed, gravity, fall-damage speeds) is read from console
// variables at Init. CanWalk tests whether a character could walk a
// straight line between two points (ground under every sample, no step
// higher than 1, room for both spheres); the AI uses it, and for its batch
// of tests at a level's start keeps the samples' answers meanwhile
// (KeepWalkSamples).
//
// Movement is swept in steps of at most kMaxSweepStep, so a fast character
// (running, falling) cannot pass through a wall thinner than its step; a
// landing costs fall damage once, when the character meets the ground.
#pragma once
#include <cstdint>

class CEBaseCharacter;
class CStateController;
class CColDet;

struct TCharPhysData {
    float lower[4];  // lower sphere: centre offset from the ground point x, y, z, radius
    float upper[4];  // upper sphere
    CEBaseCharacter* entity;
    CStateController* stateController;
};

class IPP_CharPhys {
public:
    // The one implementation, enabled and on ground.
    static IPP_CharPhys* create_new();

    virtual ~IPP_CharPhys() {}
    virtual int32_t Init(const TCharPhysData* data) = 0;
    virtual void SetLocalVelocity(const float v[3]) = 0;
    virtual void SetPosition(const float p[3]) = 0;
    virtual const float* GetVelocity() = 0;
    virtual const float* GetPosition() = 0;
    virtual int32_t Update() = 0;
    virtual void Jump() = 0;
    virtual void SetEnabled(int32_t on) = 0;
    virtual int32_t IsEnabled() = 0;
    virtual int32_t IsOnGround() = 0;
    // 0 no roll, 1 roll to the left, 2 to the right.
    virtual void SetRoll(int32_t mode) = 0;
    virtual const TCharPhysData* GetData() = 0;
    virtual int32_t CanWalk(const float from[3], const float to[3]) = 0;
    // While on, CanWalk keeps what it finds at the ends of its lines (the
    // ground under each and whether both spheres have room there) and asks
    // the collision world again only about ends it has not met: for a batch
    // of walk tests over a level that does not change meanwhile (the AI's
    // link rebuild, whose lines run from every node to many others and
    // back). The answers are those of the tests without it. Turning it off
    // (and Init) forgets every point.
    virtual void KeepWalkSamples(int32_t on) = 0;
    virtual void SyncFromOwner() = 0;
    virtual void SetHoldStill(int32_t value) = 0;
    virtual void MoveBy(const float delta[3]) = 0;
    virtual void SetExternal(float value, const float normal[3]) = 0;
    virtual const float* GetExternalNormal() = 0;
    virtual float GetExternalValue() = 0;
};

// Flags of the implementation.
enum : uint32_t {
    kCharPhysEnabled = 0x1,
    kCharPhysRollLeft = 0x2,
    kCharPhysRollRight = 0x4,
    kCharPhysOnGround = 0x8,
    kCharPhysResting = 0x10,
};

// The longest step one sweep pass moves by (and the finest a frame is cut into).
const float kMaxSweepStep = 0.1f;
// A ground normal with y below this is a slope, not ground.
const float kWalkableNormalY = 0.6f;

// The fall damage of a landing at velocity v on ground of that normal, by
// the speeds and the amount of the fall-damage variables (0 when slow
// enough, or when max <= min).
float FallDamage(const float v[3], const float normal[3], float speedMin, float speedMax, float amount);
// The closest point of a segment to a point, the parameter clamped to the ends.
void ClosestPointOnSegment(const float point[3], const float a[3], const float b[3], float out[3]);
// The closest point of an endless line through a and b to a point.
void ClosestPointOnLine(const float point[3], const float a[3], const float b[3], float out[3]);
