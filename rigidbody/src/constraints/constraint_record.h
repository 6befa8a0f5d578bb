// Joints of the physics library: the record behind the client's Constraint,
// and constraint sets.
//
// A ConstraintRecord joins two bodies as a ball joint (kind 0: one point of each
// body kept together, optional swing and twist limits) or a hinge (kind 2:
// two points kept together, so the bodies only turn about the joint frame's
// y axis, optional angle limit and drive). A constraint does nothing until
// it is enabled; the first enabling computes its anchors from the joint
// frames and joins it and its bodies into a ConstraintSet.
//
// A ConstraintSet is a group of bodies joined by constraints. Each sub-step
// the solver takes every set with a moving rigid body, turns its enabled
// constraints into solver rows, draws in whatever the set's bodies are
// stacked on, solves the group and decides for the whole group whether it
// falls asleep. Joining two bodies that already belong to two different sets
// merges the sets, so every enabled constraint is solved; a set goes back to
// its pool when its last body leaves it.
//
// Joint frames are 4x4 frames (rows x, y, z axes, then the origin) given in a
// body's space. Limits are radians.
#pragma once

#include <cstdint>

#include "rigidbody/joints.h"
#include "rigidbody/math.h"
#include "core/pool.h"

namespace rigidbody {

struct Simulation;
struct BodyRecord;
struct ForceHook;
struct ConstraintRecord;
struct ConstraintSet;

// A node in a body's list of the constraints attached to it.
struct ConstraintAttachment {
    ConstraintRecord* owner = nullptr;
    ConstraintAttachment* next = nullptr;
    ConstraintAttachment* prev = nullptr;
    BodyRecord* body = nullptr;
};

struct ConstraintLimit {
    PhysVector axis;  // world limit axis, measured each sub-step
    int32_t on = 0;
    float error = 0.0f;
    float error2 = 0.0f;  // the second limit keeps its error twice
    float high = 0.0f;
    float low = 0.0f;  // the second limit's symmetric bound
    ConstraintRecord* owner = nullptr;
};

struct ConstraintDrive {
    int32_t on = 0;
    float target = 0.0f;     // angular velocity
    float maxTorque = 0.0f;  // 0: unlimited
};

struct JointAnchor {
    PhysVector local;  // in the body's space
    PhysVector world;
};

struct ConstraintRecord : Constraint {
    // The record behind a client's constraint (null for null).
    static ConstraintRecord* Of(Constraint* c) { return static_cast<ConstraintRecord*>(c); }

    PhysMatrix frameA = PhysIdentityMatrix();
    PhysMatrix frameB = PhysIdentityMatrix();
    PhysMatrix worldA = PhysIdentityMatrix();
    PhysMatrix worldB = PhysIdentityMatrix();
    Simulation* simulation = nullptr;
    ForceHook* hookHead = nullptr;
    BodyRecord* bodyA = nullptr;
    BodyRecord* bodyB = nullptr;
    ConstraintAttachment attachA;
    ConstraintAttachment attachB;
    int32_t anchorCount = 1;
    JointAnchor anchorA[2];
    JointAnchor anchorB[2];
    int32_t enabled = 0;
    int32_t passes = -1;
    float separation = 1.0f;
    float angle = 0.0f;        // hinge: [0, 2 pi); ball: swing in [0, pi]
    float signedAngle = 0.0f;  // hinge: [-pi, pi]
    float damping = 0.0f;
    int32_t joined = 0;
    ConstraintLimit limit;
    ConstraintLimit secondLimit;
    ConstraintDrive drive[2];
    int32_t kind = ConstraintBall;
    ConstraintSet* set = nullptr;  // the set whose list holds it, or null
    ConstraintRecord* setNext = nullptr;
    ConstraintRecord* setPrev = nullptr;
    PoolLinks<ConstraintRecord> pool;

    // Fresh disabled ball joint with identity frames (bodies left alone).
    void Init();
    // 0 ball joint, 2 hinge; other values are ignored.
    void SetKind(int32_t kind);
    // Joint frame relative to the second body.
    void PlaceOnBodyB(const PhysMatrix& frame);
    // Joint frame given in world space, expressed in both bodies' spaces.
    void PlaceInWorld(const PhysMatrix& frame);
    // Enables or disables; the first enabling computes the anchors and joins
    // the sets. False when the constraint could not be put into a set (it is
    // then not solved).
    bool SetEnabled(int32_t flag);
    // Solver passes wanted by this joint (-1: the default).
    void SetSolverPasses(int32_t count) { passes = count; }
    // Bounds of the first limit (radians).
    void SetLimitHigh(float a) { limit.high = a; }
    void SetLimitLow(float a) { limit.low = a; }
    void SetLimitOn(int32_t flag) { limit.on = flag; }
    // Symmetric twist bound of a ball joint.
    void SetSecondLimitLow(float a) { secondLimit.low = a; }
    void SetSecondLimitOn(int32_t flag) { secondLimit.on = flag; }
    // Joint damping (0: none).
    void SetDamping(float c) { damping = c; }
    // Distance between the two anchors of a hinge (before the first enabling).
    void SetSeparation(float s) { separation = s; }
    // Switches the first drive of a hinge (target angular velocity, maximum
    // torque, 0 unlimited).
    void SetDrive(int32_t on, float target, float maxTorque);

    // --- library operations of a sub-step ---
    void ComputeAnchors();
    void JoinSets();
    void UpdateWorldAnchors();
    void MakePointRows();
    void MeasureAngles();
    void ApplyJointDamping();
    void ApplyForceHooks();
};

struct ConstraintSet {
    ConstraintRecord* first = nullptr;
    ConstraintRecord* last = nullptr;
    int32_t solved = 0;
    int32_t state = 1;
    BodyRecord* bodyFirst = nullptr;
    BodyRecord* bodyLast = nullptr;
    int32_t bodyCount = 0;
    PoolLinks<ConstraintSet> pool;

    // Appends a body to the body list and points it at this set.
    void AddBody(BodyRecord* body);
    // Takes a body out of the list and clears its set pointer.
    void RemoveBody(BodyRecord* body);
    // Appends a constraint to the constraint list.
    void AddConstraint(ConstraintRecord* c);
    // Takes a constraint out of the list (only when it is in this list).
    void RemoveConstraint(ConstraintRecord* c);
    // Rows of every enabled constraint; raises largest to their passes.
    void MakeRows(int32_t* largest);
    void ApplyPendingImpulses();
    bool AllMaySleep();
    void PutToRest(bool withStackCheck);
    void KeepAwake();
    // Every body loses its set pointer; the set is emptied.
    void Clear();
};

// Squared speed (m^2/s^2, and rad^2/s^2) below which a body counts as still
// for resting and sleeping; 0.01 by default. Values that are not positive
// and finite are ignored.
void SetRestSpeedLimit(Simulation* sim, float limit);
// The current rest-speed limit.
float RestSpeedLimit(Simulation* sim);

}  // namespace rigidbody
