// Bodies of the physics library: the records behind the client's SimBody,
// RigidBody and AnimatedBody.
//
// A body is what a simulation moves or collides against. Every kind starts
// with the same leading record, BodyRecord:
//   - RigidRecord: integrated by the simulation from mass, inertia, forces,
//     impulses and contacts;
//   - a rigid particle: a RigidRecord from a pool of its own, flagged as a
//     particle; two particles never collide, and a particle touching a rigid
//     body is pushed out of it directly;
//   - AnimatedRecord: placed by the client, never integrated; it moves rigid
//     bodies and is not moved by them. The simulation embeds one more for the
//     terrain (index -1).
// A body owns a list of geometries given in its own frame, a list of line
// sensors and its attachments to constraints. From the geometries and
// sensors it keeps a bounding box in body space (the box matrix) and a world
// axis-aligned box whose ends the broad phase keeps sorted.
//
// Bodies are numbered rigid bodies first, then animated bodies, then
// particles; the broad phase indexes its pair tables by that number. All
// bodies come from the simulation's pools and are given back by
// Simulation::ReleaseBody. While in use a body is active (in one of
// the simulation's active lists, integrated and tested) or parked.
#pragma once

#include <cstdint>

#include "core/pool.h"
#include "geometry/geometry_record.h"
#include "rigidbody/body.h"
#include "rigidbody/math.h"

namespace rigidbody {

struct Simulation;
struct ConstraintSet;
struct ConstraintAttachment;
struct LineSensor;
struct StackRecord;
struct SolverRow;
struct BroadPhaseMember;
struct BroadPhaseEndpoint;
struct RigidRecord;

// Body kinds (BodyRecord::kind) and the kind codes of contacts and reports.
enum : int32_t { kBodyAnimated = 0, kBodyRigid = 1 };
enum : int32_t { kSupportNone = 0, kSupportRigid = 1, kSupportAnimated = 2 };
// Rest states of a RigidRecord.
enum : int32_t { kRestMoving = 0, kRestResting = 1, kRestHeld = 2 };
// Broad-phase endpoint slots of a body: maximum x, y, z then minimum x, y, z.
enum : int32_t { kEndpointMaxX = 0, kEndpointMinX = 3 };

// Geometries chain through their own links rather than a PoolLinks member.
template <>
struct PoolTraits<GeometryRecord> {
    static GeometryRecord*& Next(GeometryRecord* e) { return e->next; }
    static GeometryRecord*& Prev(GeometryRecord* e) { return e->prev; }
    static uint8_t& InUse(GeometryRecord* e) { return e->inUse; }
    static uint8_t InUse(const GeometryRecord* e) { return e->inUse; }
};

// Every record holds its client-facing object (RigidBody or AnimatedBody) as
// a member; `self` points at it and the object points back at the record.
struct BodyRecord {
    // The record behind a client's body (null for null).
    static BodyRecord* Of(SimBody* b) { return b ? b->record_ : nullptr; }

    SimBody* self = nullptr;
    // Links in its ConstraintSet's list of bodies.
    BodyRecord* setNext = nullptr;
    BodyRecord* setPrev = nullptr;
    uint8_t setLinked = 0;
    // Attachment nodes that its Constraints hold for it.
    ConstraintAttachment* attachmentHead = nullptr;
    ConstraintAttachment* attachmentTail = nullptr;
    int32_t attachmentCount = 0;
    GeometryRecord* geometryIterator = nullptr;
    void* userPointer = nullptr;
    BoundingGeometry bounds;  // bounding box, geometry list head and count
    int32_t index = 0;
    int32_t collisionClass = 0;
    ConstraintSet* constraintSet = nullptr;
    int32_t kind = kBodyAnimated;
    int32_t active = 1;
    int32_t collideInsideSet = 0;
    LineSensor* sensorHead = nullptr;
    BroadPhaseMember* broadPhaseRecord = nullptr;
    Simulation* simulation = nullptr;
    // Bounding box in body space: rows 0-2 the half-size axes, row 3 the centre.
    PhysMatrix boxMatrix;
    int32_t customTest = 0;
    PhysVector worldMin;
    PhysVector worldMax;
    BroadPhaseEndpoint* endpoints[6] = {};

    // Takes a geometry from the simulation's pool and appends it to the body's
    // list; null (and a log message) when the pool is empty.
    GeometryRecord* AttachNewGeometry();
    // Restarts the geometry iterator at the first geometry.
    void RewindGeometries();
    // The iterator's geometry, then advances; null after the last.
    GeometryRecord* NextGeometry();
    // Rebuilds the bounding box and the box matrix from geometries and sensors.
    void RefreshBounds();
    // Activates (nonzero) or parks (0) the body; hint speeds up broad-phase insertion.
    void SetActiveState(int32_t activate, BodyRecord* hint);
    // Stores the collision class; classes outside 0..63 are refused (false).
    bool SetCollisionClass(int32_t cls);
    // Stores the client's pointer.
    void SetUserPointer(void* pointer) { userPointer = pointer; }
    // Lets the body collide with bodies of its own ConstraintSet when both set it.
    void SetCollideInsideSet(int32_t flag) { collideInsideSet = flag; }
    // Makes pairs with this body go to the client's custom pair test; an
    // active body then takes part in the broad phase even without geometries.
    void SetCustomTest(int32_t flag);
    // The body's current transform (the animated transform or the rigid state).
    const PhysMatrix& Transform() const;
    // Recomputes the world box and the endpoint values from the transform.
    void UpdateWorldBox();
    // True for a RigidRecord or particle.
    bool IsRigid() const { return kind == kBodyRigid; }
};

struct AnimatedRecord : BodyRecord {
    AnimatedRecord() { self = &facade; }
    AnimatedRecord(const AnimatedRecord&) = delete;
    AnimatedRecord& operator=(const AnimatedRecord&) = delete;
    // The record behind a client's animated body (null for null).
    static AnimatedRecord* Of(AnimatedBody* b) { return static_cast<AnimatedRecord*>(BodyRecord::Of(b)); }

    AnimatedBody facade{this};
    PhysMatrix transform = PhysIdentityMatrix();
    // Raised by the client when it changes the transform; cleared by RunSteps.
    int32_t moved = 0;
    PoolLinks<AnimatedRecord> pool;

    // Places the body; raises the moved flag so the next step refreshes its box.
    void SetTransform(const PhysMatrix& m) {
        transform = m;
        moved = 1;
    }
};

// A periodic force on a body, from the ForceHook pool.
struct ForceHook;
struct ForceHookCallback {
    virtual ~ForceHookCallback() = default;
    virtual void Call(ForceHook* hook) = 0;
};

struct ForceHook {
    int32_t period = 0;
    int32_t countdown = 0;
    ForceHookCallback* callback = nullptr;
    RigidRecord* body = nullptr;
    PhysVector force;
    PhysVector torque;
    // Links in the list of the body or ConstraintRecord that carries the hook.
    ForceHook* next = nullptr;
    ForceHook* prev = nullptr;
    PoolLinks<ForceHook> pool;
};

// One remembered supporting contact of a body, with the fields that the
// stacking bookkeeping derives from it each sub-step.
struct ContactSlot {
    int32_t kind = kSupportNone;  // 0 empty, 1 rigid support, 2 animated support
    PhysVector leverBody;         // lever arm on this body, body space
    PhysVector leverSupport;      // lever arm on the support, support space
    PhysVector normal;            // in the support's frame, pointing towards this body
    RigidRecord* body = nullptr;
    BodyRecord* support = nullptr;
    uint32_t stamp = 0;  // RunSteps call counter when stored
    float depth = 0.0f;
    int32_t materialBody = 0;
    int32_t materialSupport = 0;
    // Derived by the stacking bookkeeping.
    PhysVector worldPointBody;
    PhysVector worldPointSupport;
    PhysVector separation;
    PhysVector worldNormal;
    float normalSeparation = 0.0f;
    float driftSq = 0.0f;
};

struct ContactMemory {
    ContactSlot slots[3];
    PhysVector velocities[10];         // v at the end of position steps, slot = counter mod 10
    PhysVector angularVelocities[10];  // w likewise
};

// The motion state of a RigidRecord.
struct RigidState {
    PhysQuaternion orientation;
    PhysVector angularMomentum;
    PhysMatrix frame = PhysIdentityMatrix();  // rotation rows from the quaternion, then position
};

// Where the body was when it last woke, for the rest and sleep tests.
struct RestReference {
    float threshold = 0.2f;
    PhysVector position;
    PhysQuaternion orientation;
    PhysVector velocity;
    PhysVector angularVelocity;
    int32_t stepsSince = 0;
};

struct RigidRecord : BodyRecord {
    RigidRecord() { self = &facade; }
    RigidRecord(const RigidRecord&) = delete;
    RigidRecord& operator=(const RigidRecord&) = delete;
    // The record behind a client's rigid body (null for null).
    static RigidRecord* Of(RigidBody* b) { return static_cast<RigidRecord*>(BodyRecord::Of(b)); }

    RigidBody facade{this};
    float mass = 1.0f;
    float inverseMass = 1.0f;
    PhysMatrix3 inverseInertiaBody = PhysIdentityMatrix3();
    PhysMatrix3 inertiaBody;
    PhysVector gravityForce;
    PhysVector forceAccumulator;
    PhysVector torqueAccumulator;
    int32_t restState = kRestMoving;
    int32_t gravityOn = 1;
    PhysVector stepTorque;
    PhysVector stepForce;
    PhysVector stepAcceleration;
    float linearDamping = 0.0f;
    float angularDamping = 0.0f;
    RigidState state;
    PhysVector velocity;
    PhysVector angularVelocity;
    PhysQuaternion orientationRate;  // q'
    PhysMatrix3 inverseInertiaWorld = PhysIdentityMatrix3();
    float speed = 0.0f;
    // Contacts and resting.
    int32_t testedWhileResting = 0;
    int32_t pushedOut = 0;
    StackRecord* memberRecord = nullptr;
    ForceHook* forceHookHead = nullptr;
    int32_t restCounter = 0;
    ContactMemory contactMemory;
    int32_t particle = 0;
    // Solver accumulators.
    PhysVector linearSum;
    int32_t linearCount = 0;
    PhysVector angularSum;
    int32_t angularCount = 0;
    // Per-step histories, slot = RunSteps call counter mod 10.
    PhysVector velocityChange[10];
    PhysVector angularVelocityChange[10];
    // Place of the body's working copy while the solver sweeps a stack (-1: none).
    int32_t sweepSlot = -1;
    RestReference restReference;
    // Stack block.
    int32_t supportShape = 0;
    int32_t supportIndices[3] = {};
    int32_t rowsPending = 0;
    PoolLinks<RigidRecord> pool;

    // --- client operations ---
    // Stores the mass and its reciprocal.
    void AssignMass(float m);
    // Diagonal inertia; the inverse keeps its old value when |det| < 1e-17.
    void AssignInertia(const PhysVector& diagonal);
    // Linear damping = |d|.
    void SetLinearDrag(float d);
    // Angular damping = |d|.
    void SetAngularDrag(float d);
    // Places the body and wakes it.
    void MoveTo(const PhysVector& position);
    // Sets the rotation rows, derives the quaternion, wakes the body.
    void Orient(const PhysMatrix3& rotation);
    // Copies the current transform out (w 0, 0, 0, 1 in the fourth column).
    void ReadPose(PhysMatrix* out);
    // v += J/m; wakes the body or its ConstraintSet.
    void ImpulseAtCenter(const PhysVector& impulse);
    // v += J/m and L += (p - x) x J at world point p; wakes the body.
    void ImpulseAtPoint(const PhysVector& impulse, const PhysVector& point);
    // Stores whether gravity pulls the body.
    void SetGravityOn(int32_t on) { gravityOn = on; }

    // --- library operations ---
    // L = the vector; w and q' follow.
    void SetAngularMomentum(const PhysVector& L);
    // Solver impulse J at lever arm r (third argument ignored); returns 1.
    int32_t ApplyImpulse(const PhysVector& J, const PhysVector& r, const PhysVector& unused);
    // Adds the solver's averaged linear and angular sums and clears them.
    void ApplySolverAccumulators();
    // Rest state 0, counter 0, rest reference from the current state.
    void Wake();
    // Wakes every RigidRecord of its ConstraintSet, or itself alone.
    void WakeWithSet();
    // Rest reference from the current state; the rest state is kept.
    void RefreshRestReference();
    // Rest state 1 and all motion and histories zeroed.
    void PutToRest();
    // All motion and histories zeroed; the rest state is kept.
    void StopMotion();
    // Stores a supporting contact in the contact memory (three slots).
    void RememberContact(const ContactSlot& entry);
    // The velocity integration of one sub-step.
    void VelocityStep(float h);
    // The position integration of one sub-step.
    void PositionStep(float h);
    // Rebuilds the rotation rows and the world inverse inertia from q.
    void RebuildFromOrientation();

    // --- resting and stacking (resting/, islands/) ---
    // A moving body: counts still sub-steps (slow now, or slow on average over
    // the last ten) and puts the body to rest once its supports hold it.
    void RestTest();
    // A resting body: wakes it when it moves (0), otherwise holds it still
    // with no gravity while it is supported (1).
    int32_t RestingTest();
    // Whether the body has stayed near its rest reference for 60 sub-steps.
    int32_t SleepTest();
    // Remembers the contact's second body as a support of this body and puts
    // both into the stacking bookkeeping; 0 when there is nothing to record.
    int32_t RegisterSupport(SolverRow* contact);
    // Empties the three remembered supports.
    void ClearContactMemory();
    // Whether the two or three supports that carry the body still touch it
    // where they were remembered (0 for a new member or no support shape).
    int32_t ContactsHold();
    // How well the remembered supports hold the body (0 none ... 3 fully).
    int32_t SupportCheck();
    // Drops supports that were released or parked (a body resting on them
    // then falls) or no longer touch from below; returns how many still hold.
    int32_t StackCheck();
    // Queues the rows of the body's live supports for the stack pass; returns
    // the number queued.
    int32_t QueueStackRows(int32_t force);
    // A body stacked alone queues its pending support rows; otherwise its
    // island joins the islands of the current solver group (once).
    void DrawStack();
};

// Quaternion of a rotation given as three rows (w made >= 0, normalised).
PhysQuaternion QuaternionFromRotation(const PhysVector rows[3]);
// Rotation rows of a unit quaternion.
void RotationFromQuaternion(const PhysQuaternion& q, PhysVector rows[3]);
// q' = 0.5 (w, 0) x q.
PhysQuaternion QuaternionRate(const PhysVector& w, const PhysQuaternion& q);

// Box of full sides x, y, z, per axis: m (b^2 + c^2) / 12 (fourth component 0); returns `out`.
PhysVector* BoxInertiaDiagonalPerAxis(PhysVector* out, float x, float y, float z, float m);

}  // namespace rigidbody
