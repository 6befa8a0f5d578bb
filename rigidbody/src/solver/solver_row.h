// Solver rows: the one record of everything the solver enforces.
//
// A SolverRow is a contact point between two bodies (kind 1 straight from the
// narrow phase, kind 2 queued for a stack solve), one anchor point of a joint
// (kind 3), an angle limit (kind 4), the twist limit of a ball joint (kind 5)
// or a hinge drive (kind 6). Before it is solved a row is prepared: a contact
// gets an orthonormal basis (t1, t2, n) from its normal, and every row gets
// its 3x3 impulse matrix K with the inverse, which turn a wanted change of
// relative velocity into an impulse. Contacts that only touch resting bodies
// are idle and stay out of the solver.
//
// The narrow phase writes, per contact: the points on A and on B (world), the
// lever arms from each body's position, the lever arms in each body's own
// axes, the unit normal from B towards A, the two materials, the depth and
// the touching flag, and the two geometries that touch.
#pragma once

#include <cstdint>

#include "rigidbody/math.h"

namespace rigidbody {

struct BodyRecord;
struct ConstraintRecord;
struct GeometryRecord;
struct Simulation;

enum : int32_t {
    RowContact = 1,        // narrow-phase contact, answered at once
    RowQueuedContact = 2,  // stacked contact in the contact row array
    RowJointPoint = 3,     // two anchors that must coincide
    RowLimit = 4,          // angle beyond the first limit
    RowTwist = 5,          // ball-joint twist beyond the second limit
    RowDrive = 6,          // hinge drive
};

struct SolverRow {
    PhysVector rA;         // lever arm of A, world axes
    PhysVector rB;         // lever arm of B (or B's world anchor when B is not rigid)
    PhysVector axis1;      // first world axis; contact: lever arm A in A's axes
    PhysVector axis2;      // second world axis; contact: lever arm B in B's axes
    PhysVector error;      // A's anchor minus B's anchor; contact: point on A
    PhysVector point2;     // B's world anchor; contact: point on B
    PhysMatrix3 basis;     // rows t1, t2, n (n from B towards A)
    PhysMatrix3 basisT;    // transpose of the basis
    PhysVector relVel;     // relative velocity at the point, world
    PhysVector relVelRow;  // relative velocity in the basis (contacts) or world (joints)
    int32_t materialA = 0;
    int32_t materialB = 0;
    float depth = 0.0f;  // penetration, angle error or maximum drive torque
    int32_t touching = 0;
    BodyRecord* bodyA = nullptr;
    BodyRecord* bodyB = nullptr;
    float relSpeed = 0.0f;
    float driveTarget = 0.0f;
    ConstraintRecord* constraint = nullptr;
    GeometryRecord* geomA = nullptr;
    GeometryRecord* geomB = nullptr;
    PhysMatrix3 K;
    PhysMatrix3 Kinv;
    float error2 = 0.0f;  // second scalar error (twist), 1.0 on queued contacts
    int32_t kind = 0;
    // Contacts of a flat face or an edge: the middle of the deepest corners on
    // A and on B (world), where the immediate answer applies its impulse so a
    // box landing flat does not pick up spin from one corner.
    PhysVector centreA;
    PhysVector centreB;
    int32_t hasCentre = 0;

    // The contact normal (third row of the basis).
    PhysVector& normal() { return basis.row[2]; }
    const PhysVector& normal() const { return basis.row[2]; }

    // Makes the row ready for the solver; an ignored or non-rigid body counts
    // as immovable.
    void Prepare(bool ignoreA, bool ignoreB);
    // K and its inverse for kinds 1 to 3 from the two bodies (null: immovable).
    void BuildImpulseMatrix(BodyRecord* a, BodyRecord* b, bool worldAxes);
    // True when the contact touches only resting bodies; may drop the resting
    // body of a pair with a moving one.
    bool IsIdle();
};

// Builds an orthonormal tangent pair for a unit normal (zero for a zero normal).
void PerpendicularBasis(const PhysVector& n, PhysVector& t, PhysVector& b);

}  // namespace rigidbody
