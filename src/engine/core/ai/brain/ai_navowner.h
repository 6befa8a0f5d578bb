// What a brain and its navigator ask of each other.
//
// The brain hands destinations to its navigation agent (a node, a point or
// an entity to follow) and asks it for cover and flanking spots; the agent
// moves the brain's character from waypoint to waypoint through the brain's
// motor and tells the brain when a route fails. Either side sees the other
// only through these two interfaces.
#pragma once
#include <cstdint>

class CEBase;
class CAI_NodeNetwork;

// A destination: kind 0 a node of the network (node), 1 a point (pos),
// 2 an entity to follow (entity); passed is handed through untouched.
struct TNavRequest {
    int32_t kind;
    int32_t passed;
    int32_t node;
    float pos[3];
    CEBase* entity;
    float radius;
};

class IAI_NavOwner {
public:
    virtual ~IAI_NavOwner() = default;
    virtual CEBase* GetNPC() = 0;
    virtual void GetOwnPosition(float out[3]) = 0;
    // 1 when the character can walk straight from one point to the other.
    virtual int32_t TestMove(const float from[3], const float to[3]) = 0;
    // The route failed: the running task fails.
    virtual void FailTask() = 0;
    // 1 walk, 2 run, 3 crouch.
    virtual int32_t GetMoveStance() = 0;
    virtual void SetLookTarget(const float point[3]) = 0;
    // Turns toward the point at once and moves forward with the gait.
    virtual void MotorMoveTo(const float point[3]) = 0;
    virtual void MotorStop() = 0;
    virtual void MotorHalt() = 0;
    virtual int32_t IsDebugDraw() = 0;
    // 1 when nothing lies between the points (the brain's line tester, see
    // senses/ai_senses.h for the flags; nothing ignored).
    virtual int32_t LineClear(const float from[3], const float to[3], int32_t flags) = 0;
    // The character's right axis (first row of its rotation).
    virtual void GetRightAxis(float out[3]) = 0;
};

class IAI_NavAgent {
public:
    virtual ~IAI_NavAgent() = default;
    // 1 when a route exists (the character starts moving), else 0 (stopped).
    virtual int32_t NavigateTo(const TNavRequest& request) = 0;
    virtual void Frame() = 0;
    virtual void Stop() = 0;
    // 1 after arrival, stop or failure; 0 while navigating.
    virtual int32_t IsFinished() = 0;
    virtual int32_t HasRoute() = 0;
    virtual void SkipWaypoint() = 0;
    // The goal and the current waypoint (null without a route).
    virtual const float* GoalPos() = 0;
    virtual const float* CurrentWaypoint() = 0;
    virtual int32_t FindHiddenNode(const float threat[3], const float eye[3], float out[3]) = 0;
    virtual int32_t FindCoverStep(const float threat[3], float out[3]) = 0;
    virtual int32_t FindFlankNode(const float target[3], const float direction[3], float out[3], float dmin, float dmax,
                                  float reserve) = 0;
};
