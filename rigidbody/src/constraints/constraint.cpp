// Constraints: ball joints and hinges, their anchors, angles and rows.
#include <cmath>

#include "constraints/constraint_rows.h"
#include "core/messages.h"
#include "solver/solver_state.h"

namespace rigidbody {

namespace {

// Prepares joints for the solver and turns them into rows. The first successful enabling computes
// body-space anchors from the joint frames and puts the constraint into a set. From then on the
// set's row pass runs UpdateWorldAnchors, MakePointRows and MeasureAngles in that order, and the
// limit and twist rows read the angles, axis and world frames MeasureAngles leaves in the record.
// Enabling requires bodyA; a null bodyB ties the joint to the world, so its B-side frame and
// anchors are already world coordinates.
PhysVector Normalise(const PhysVector& v) {
    float l = PhysLength3(v);
    return l == 0.0f ? PhysVec(0, 0, 0) : v * (1.0f / l);
}

PhysVector Dir(const PhysVector& v) { return PhysVec(v.x, v.y, v.z); }

// Rounding can push the dot product of two unit vectors just past 1 or -1, where acos returns NaN;
// the clamp yields 0 or pi instead.
float SafeAcos(float c) { return std::acos(c > 1.0f ? 1.0f : (c < -1.0f ? -1.0f : c)); }

// Rotates v about the unit axis k by angle a.
PhysVector RotateAbout(const PhysVector& v, const PhysVector& k, float a) {
    float c = std::cos(a), s = std::sin(a);
    // Rodrigues' formula, valid only for a unit k. Turning x about z by pi/2 has c = 0 and s = 1,
    // leaving z cross x = y.
    return v * c + PhysCross3(k, v) * s + k * (PhysDot3(k, v) * (1.0f - c));
}

// Inverse of a rigid frame applied to a frame given in the parent's space.
PhysMatrix InParent(const PhysMatrix& world, const PhysMatrix& parent) {
    PhysMatrix r;
    for (int i = 0; i < 3; ++i) r.row[i] = PhysRotateInverse(parent, world.row[i]);
    // Axes only need rotating, but the origin must first be made relative to the parent's: with an
    // unrotated parent at x = 5, a world origin at x = 7 becomes 2.
    r.row[3] = PhysRotateInverse(parent, world.row[3] - parent.row[3]);
    r.row[3].w = 1.0f;
    return r;
}

void WakeIfResting(BodyRecord* b) {
    RigidRecord* r = RigidOf(b);
    if (r && r->restState == kRestResting) r->Wake();
}

}  // namespace

void ConstraintRecord::Init() {
    frameA = frameB = worldA = worldB = PhysIdentityMatrix();
    simulation = nullptr;
    hookHead = nullptr;
    bodyA = bodyB = nullptr;
    attachA = ConstraintAttachment();
    attachB = ConstraintAttachment();
    // The owners are set after the fresh attachments are assigned, because that assignment resets
    // them to null.
    attachA.owner = attachB.owner = this;
    anchorCount = 1;
    for (int i = 0; i < 2; ++i) anchorA[i] = anchorB[i] = JointAnchor();
    enabled = 0;
    passes = -1;
    separation = 1.0f;
    angle = signedAngle = 0.0f;
    damping = 0.0f;
    joined = 0;
    limit = ConstraintLimit();
    secondLimit = ConstraintLimit();
    limit.owner = secondLimit.owner = this;
    drive[0] = drive[1] = ConstraintDrive();
    kind = ConstraintBall;
    set = nullptr;
    setNext = setPrev = nullptr;
}

void ConstraintRecord::SetKind(int32_t k) {
    if (k == ConstraintBall) {
        kind = k;
        anchorCount = 1;
    } else if (k == ConstraintHinge) {
        kind = k;
        anchorCount = 2;
    }
}

void ConstraintRecord::PlaceOnBodyB(const PhysMatrix& frame) { frameB = frame; }

void ConstraintRecord::PlaceInWorld(const PhysMatrix& frame) {
    if (bodyA) frameA = InParent(frame, bodyA->Transform());
    // Without a body B the frame stays in world space, which WorldFrames and UpdateWorldAnchors
    // rely on.
    frameB = bodyB ? InParent(frame, bodyB->Transform()) : frame;
}

void ConstraintRecord::SetDrive(int32_t on, float target, float maxTorque) {
    drive[0].on = on;
    drive[0].target = target;
    drive[0].maxTorque = maxTorque;
}

bool ConstraintRecord::SetEnabled(int32_t flag) {
    if (bodyA == nullptr) return false;
    if (bodyA == bodyB) {
        // The design enables a joint of a body with itself like any other;
        // its rows would push the body against itself (each impulse undone
        // by its counterpart, the solver fed a singular row), so it is
        // refused: it stays disabled and enabling it reports failure.
        if (flag && simulation) simulation->Log("Constraint joins a body to itself; not enabled.");
        enabled = 0;
        return !flag;
    }
    bool want = flag != 0;
    // Asking for the current state changes nothing and wakes nobody.
    if (want == (enabled != 0)) return !want || set != nullptr;
    // A joined constraint stays in its set while disabled; MakeRows skips it by this flag, so
    // toggling needs no new anchors or set.
    if (joined) {
        enabled = want ? 1 : 0;
    } else if (!want) {
        enabled = 0;
        return true;
    } else {
        // Anchors are computed only on this path, so kind, frames and separation must be final
        // before the first successful enabling.
        ComputeAnchors();
        JoinSets();
        // No set could be had (the pool is empty). The design counts the
        // constraint as joined and enabled all the same, a joint that never
        // acts while its enabling reported success: it stays off, enabling
        // reports failure, and a later enabling tries again.
        if (set == nullptr) return false;
        joined = 1;
        enabled = 1;
    }
    // SolveConstraintSets passes over a set whose bodies all rest, so without this wake the change
    // would have no effect on a sleeping group.
    WakeIfResting(bodyA);
    WakeIfResting(bodyB);
    return !want || set != nullptr;
}

void ConstraintRecord::ComputeAnchors() {
    if (kind == ConstraintBall) {
        anchorA[0].local = Dir(frameA.row[3]);
        anchorB[0].local = Dir(frameB.row[3]);
    } else if (kind == ConstraintHinge) {
        // The two anchors sit half the separation either side of the origin along y, at +0.5 and
        // -0.5 for a separation of 1. Holding both together leaves only rotation about that line.
        float s = separation * 0.5f;
        PhysVector yA = Dir(frameA.row[1]) * s, yB = Dir(frameB.row[1]) * s;
        anchorA[0].local = Dir(frameA.row[3]) + yA;
        anchorA[1].local = Dir(frameA.row[3]) - yA;
        anchorB[0].local = Dir(frameB.row[3]) + yB;
        anchorB[1].local = Dir(frameB.row[3]) - yB;
    }
}

void ConstraintRecord::UpdateWorldAnchors() {
    for (int i = 0; i < anchorCount; ++i) {
        anchorA[i].world = PhysTransformPoint(bodyA->Transform(), anchorA[i].local);
        anchorA[i].world.w = 0.0f;
        if (bodyB) {
            anchorB[i].world = PhysTransformPoint(bodyB->Transform(), anchorB[i].local);
            anchorB[i].world.w = 0.0f;
        } else {
            anchorB[i].world = anchorB[i].local;
        }
    }
}

namespace {

void WorldFrames(ConstraintRecord& c) {
    c.worldA = PhysCompose(c.frameA, c.bodyA->Transform());
    c.worldB = c.bodyB ? PhysCompose(c.frameB, c.bodyB->Transform()) : c.frameB;
}

void MakeDriveRow(ConstraintRecord& c) {
    if (c.kind != ConstraintHinge || !c.drive[0].on) return;
    SolverRow* row = ReserveConstraintRow(c.simulation);
    if (row == nullptr) return;
    row->bodyA = c.bodyA;
    row->bodyB = c.bodyB;
    row->axis1 = Dir(c.worldA.row[1]);
    row->axis2 = Dir(c.worldB.row[1]);
    row->driveTarget = c.drive[0].target;
    // A drive row carries its torque bound in depth, the field limit and twist rows use for their
    // angular error.
    row->depth = c.drive[0].maxTorque;
    row->constraint = &c;
    row->kind = RowDrive;
    row->Prepare(false, false);
}

}  // namespace

void ConstraintRecord::MakePointRows() {
    RigidRecord* A = RigidOf(bodyA);
    RigidRecord* B = RigidOf(bodyB);
    for (int i = 0; i < anchorCount; ++i) {
        SolverRow* row = ReserveConstraintRow(simulation);
        if (row == nullptr) return;
        const PhysVector& wa = anchorA[i].world;
        const PhysVector& wb = anchorB[i].world;
        row->rA = wa - Dir(bodyA->Transform().row[3]);
        if (B) {
            // Lever arms run from the body's frame origin to the anchor; with no rigid B, the
            // world anchor itself is stored.
            row->rB = wb - Dir(B->state.frame.row[3]);
        } else {
            row->rB = wb;
            row->point2 = wb;
        }
        row->error = wa - wb;
        row->bodyA = bodyA;
        row->bodyB = bodyB;
        PhysVector rel = PhysVec(0, 0, 0);
        // Velocity of B's anchor point, v + w x r, from which A's is then subtracted. Only the
        // length of the difference is kept, so relSpeed has no sign.
        if (B) rel = rel + B->velocity + PhysCross3(B->angularVelocity, row->rB);
        if (A) rel = rel - A->velocity - PhysCross3(A->angularVelocity, row->rA);
        row->relSpeed = PhysLength3(rel);
        row->constraint = this;
        row->kind = RowJointPoint;
        row->Prepare(false, false);
    }
    if (A && A->memberRecord) A->DrawStack();
    if (B && B->memberRecord) B->DrawStack();
    if (limit.on || secondLimit.on || drive[0].on || drive[1].on) {
        // The drive row needs the hinge axes now, before MakeRows gets to MeasureAngles, so the
        // world frames are refreshed here.
        WorldFrames(*this);
        MakeDriveRow(*this);
    }
}

void ConstraintRecord::MeasureAngles() {
    WorldFrames(*this);
    PhysVector xA = Dir(worldA.row[0]), xB = Dir(worldB.row[0]);
    PhysVector yA = Dir(worldA.row[1]), yB = Dir(worldB.row[1]);
    float c = PhysDot3(xA, xB);
    if (kind == ConstraintHinge) {
        limit.axis = Normalise(yA + yB);
        // Near 0 or pi the cross product of the x axes almost vanishes and gives no reliable
        // direction, so both cases are settled without it.
        if (std::fabs(c - 1.0f) < 1e-6f) {
            angle = signedAngle = 0.0f;
        } else if (std::fabs(c + 1.0f) < 1e-6f) {
            angle = kPhysPi;
            signedAngle = -kPhysPi;
        } else {
            float a = SafeAcos(c);
            PhysVector k = Normalise(PhysCross3(xB, xA));
            // The side of the hinge axis on which xB x xA falls gives the sign. A quarter turn one
            // way stores pi/2 in both fields; the other way stores -pi/2 signed and 3 pi/2
            // unsigned.
            if (PhysDot3(k, limit.axis) > 0.0f) {
                angle = signedAngle = a;
            } else {
                signedAngle = -a;
                angle = 2.0f * kPhysPi - a;
            }
        }
    } else {
        if (std::fabs(c - 1.0f) < 1e-6f) {
            angle = 0.0f;
            // With the x axes in line no swing axis is defined; yA is perpendicular to them and
            // serves as one.
            limit.axis = yA;
        } else if (std::fabs(c + 1.0f) < 1e-6f) {
            angle = kPhysPi;
            limit.axis = yA;
        } else {
            limit.axis = Normalise(PhysCross3(xB, xA));
            angle = SafeAcos(c);
        }
    }
}

// Rows of the first limit (kind 4).
void MakeLimitRow(ConstraintRecord& c) {
    // A hinge range reaching zero or below needs the signed angle. With limits -0.5 and 0.5, a
    // hinge at -0.7 gives error -0.2; the unsigned 5.58 would land beyond the high limit instead.
    float a = (c.kind == ConstraintHinge && c.limit.low <= 0.0f) ? c.signedAngle : c.angle;
    float error;
    if (a < c.limit.low)
        error = a - c.limit.low;
    else if (a > c.limit.high)
        error = a - c.limit.high;
    else
        return;
    c.limit.error = error;
    SolverRow* row = ReserveConstraintRow(c.simulation);
    if (row == nullptr) return;
    row->bodyA = c.bodyA;
    row->bodyB = c.bodyB;
    row->axis2 = c.limit.axis;
    row->depth = error;
    row->constraint = &c;
    row->kind = RowLimit;
    row->Prepare(false, false);
}

// Twist of a ball joint about its x axes (kind 5).
void MakeTwistRow(ConstraintRecord& c) {
    PhysVector yA = Dir(c.worldA.row[1]), yB = Dir(c.worldB.row[1]);
    if (PhysDot3(yA, yB) < 0.0f) return;
    PhysVector xA = Dir(c.worldA.row[0]), xB = Dir(c.worldB.row[0]);
    PhysVector zA = Dir(c.worldA.row[2]), zB = Dir(c.worldB.row[2]);
    // Undoes the swing by turning A's z axis back about the swing axis, which carries xA onto xB.
    // What still separates z1 from zB is twist alone, so MeasureAngles must have run first.
    PhysVector z1 = RotateAbout(zA, c.limit.axis, -c.angle);
    float u = PhysDot3(z1, zB);
    float t;
    if (std::fabs(u - 1.0f) < 1e-6f)
        t = 0.0f;
    else if (std::fabs(u + 1.0f) < 1e-6f)
        t = kPhysPi;
    else {
        t = SafeAcos(u);
        if (PhysDot3(Normalise(PhysCross3(zB, z1)), xA) < 0.0f) t = -t;
    }
    // One bound serves both directions: with 0.3, a twist of 0.5 gives error 0.2 and a twist of
    // -0.5 gives -0.2.
    float w = c.secondLimit.low, error;
    if (t > w)
        error = t - w;
    else if (t < -w)
        error = t + w;
    else
        return;
    c.secondLimit.error = c.secondLimit.error2 = error;
    SolverRow* row = ReserveConstraintRow(c.simulation);
    if (row == nullptr) return;
    row->bodyA = c.bodyA;
    row->bodyB = c.bodyB;
    row->axis1 = xA;
    row->axis2 = xB;
    row->depth = row->error2 = error;
    row->constraint = &c;
    row->kind = RowTwist;
    row->Prepare(false, false);
}

void ConstraintRecord::ApplyJointDamping() {
    if (damping == 0.0f) return;
    RigidRecord* A = RigidOf(bodyA);
    RigidRecord* B = RigidOf(bodyB);
    if (A == nullptr) return;
    PhysVector r = A->angularVelocity;
    if (B) r = r - B->angularVelocity;
    if (kind == ConstraintHinge) {
        WorldFrames(*this);
        PhysVector a = Normalise(Dir(worldA.row[1]) + Dir(worldB.row[1]));
        // A hinge damps only the relative spin about its own axis, taken as the mean of both y
        // axes.
        r = a * PhysDot3(r, a);
    }
    PhysVector t = Dir(r) * damping;
    // Equal and opposite torques slow the relative spin without adding net torque to the pair.
    // With damping 2 and spins 3 and 1 about one axis, A gets -4 and B +4.
    A->stepTorque = A->stepTorque - t;
    if (B) B->stepTorque = B->stepTorque + t;
}

void ConstraintRecord::ApplyForceHooks() {
    RigidRecord* A = RigidOf(bodyA);
    for (ForceHook* h = hookHead; h != nullptr; h = h->next) {
        // The callback runs when the countdown is at zero, so a period of 2 means every third call
        // and 0 means each call. The next link is read afterwards, so the hook must outlive its
        // callback.
        if (h->countdown > 0) {
            --h->countdown;
        } else {
            if (h->callback) h->callback->Call(h);
            h->countdown = h->period;
        }
        // A hook carries one force and torque pair; it acts on body A.
        if (A) {
            // The stored force and torque are added on every call, including those where the
            // callback does not run.
            A->forceAccumulator = A->forceAccumulator + h->force;
            A->torqueAccumulator = A->torqueAccumulator + h->torque;
        }
    }
}

}  // namespace rigidbody
