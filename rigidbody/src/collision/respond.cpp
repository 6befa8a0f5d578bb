// Routing of one contact, the position correction, and break-off.
#include <cmath>

#include "body/body_internal.h"
#include "broadphase/broadphase.h"
#include "collision/collision_internal.h"
#include "constraints/constraint_record.h"

namespace rigidbody {

namespace {

// Routes one contact to the solver and splits geometries off bodies. RespondToContact drops pairs
// joined by a constraint, then uses the normal's direction against gravity to decide which body is
// supported; when that body is not rigid, the other is pushed out instead. Contact normals point
// toward body A, so a positive depth moves A along the normal and B against it. BreakOffTest is a
// separate entry that divides an impulse and may create a new body through SplitOffGeometry.
bool SharesConstraint(const BodyRecord* a, const BodyRecord* b) {
    for (const ConstraintAttachment* n = a->attachmentHead; n; n = n->next) {
        const ConstraintRecord* c = n->owner;
        // Either body may be stored as bodyA of the constraint, so both orders are compared.
        if (c && ((c->bodyA == a && c->bodyB == b) || (c->bodyA == b && c->bodyB == a))) return true;
    }
    return false;
}

PhysVector PointVelocity(const BodyRecord* body, const PhysVector& lever) {
    // An animated body or terrain adds no velocity of its own. For a rigid body, spin (0, 0, 2)
    // with lever (1, 0, 0) adds (0, 2, 0).
    if (!body->IsRigid()) return PhysVector();
    const RigidRecord* r = static_cast<const RigidRecord*>(body);
    return r->velocity + PhysCross3(r->angularVelocity, lever);
}

void Answer(Simulation* sim, BodyRecord* a, BodyRecord* b, SolverRow* contact) {
    contact->Prepare(false, false);
    sim->AnswerContact(a, b, contact, 1, 1.0f);
}

// The contact seen from the other side: bodies, points and lever arms
// exchanged, the normal turned round.
SolverRow Reversed(const SolverRow& c) {
    // The copy keeps what is the same from both sides, such as depth. The swaps read from c, so no
    // value is overwritten before it is used.
    SolverRow r = c;
    r.bodyA = c.bodyB;
    r.bodyB = c.bodyA;
    r.rA = c.rB;
    r.rB = c.rA;
    r.axis1 = c.axis2;
    r.axis2 = c.axis1;
    r.error = c.point2;
    r.point2 = c.error;
    r.geomA = c.geomB;
    r.geomB = c.geomA;
    r.materialA = c.materialB;
    r.materialB = c.materialA;
    r.basis.row[2] = PhysVec(-c.basis.row[2].x, -c.basis.row[2].y, -c.basis.row[2].z);
    r.relVel = PhysVec(-c.relVel.x, -c.relVel.y, -c.relVel.z);
    return r;
}

void Shift(RigidRecord* body, const PhysVector& d) {
    PhysVector& x = body->state.frame.row[3];
    x = PhysVec(x.x + d.x, x.y + d.y, x.z + d.z, 1.0f);
}

}  // namespace

void Simulation::CorrectPositions(SolverRow* contact) {
    BodyRecord* a = contact->bodyA;
    BodyRecord* b = contact->bodyB;
    const PhysVector n = contact->normal();
    const float e = contact->depth;
    RigidRecord* ra = a && a->IsRigid() ? static_cast<RigidRecord*>(a) : nullptr;
    RigidRecord* rb = b && b->IsRigid() ? static_cast<RigidRecord*>(b) : nullptr;
    // At its end the terrain pass moves this mark into testedWhileResting, so a pushed body is
    // tested again even while it rests.
    if (ra) ra->pushedOut = 1;
    if (rb) rb->pushedOut = 1;
    if (ra && rb) {
        // Each body moves by the other's share of the mass, so the lighter one moves more. With
        // masses 1 and 3 and depth 0.4, A moves 0.3 along the normal and B 0.1 against it.
        const float total = ra->mass + rb->mass;
        Shift(ra, n * (rb->mass / total * e));
        Shift(rb, n * (-ra->mass / total * e));
    } else if (ra) {
        Shift(ra, n * e);
    } else if (rb) {
        Shift(rb, n * -e);
    }
}

void Simulation::RespondToContact(BodyRecord* a, BodyRecord* b, SolverRow* contact) {
    const bool aRigid = a->IsRigid(), bRigid = b->IsRigid();
    if ((aRigid || bRigid) && SharesConstraint(a, b)) return;
    contact->bodyA = a;
    contact->bodyB = b;
    // The particle takes the whole depth and the other body is not shifted. This path returns
    // before the relative velocity is set and registers no support.
    if (aRigid && bRigid && static_cast<RigidRecord*>(b)->particle) {
        Answer(this, a, b, contact);
        Shift(static_cast<RigidRecord*>(b), contact->normal() * -contact->depth);
        return;
    }
    contact->relVel = PointVelocity(a, contact->rA) - PointVelocity(b, contact->rB);
    contact->relVel.w = 0.0f;
    // With gravity (0, -1, 0) and normal (0, 1, 0), d is -1 and A lies on B. At d = 0, as against
    // an upright wall, B counts as the supported body if it is rigid.
    const float d = PhysDot3(contact->normal(), gravityDirection);
    if (d < 0.0f && aRigid) {
        Answer(this, a, b, contact);
        static_cast<RigidRecord*>(a)->RegisterSupport(contact);
    } else if (d >= 0.0f && bRigid) {
        Answer(this, a, b, contact);
        // RegisterSupport is called on the supported body with that body as the row's A, so B
        // needs the turned row.
        SolverRow reversed = Reversed(*contact);
        static_cast<RigidRecord*>(b)->RegisterSupport(&reversed);
    } else if (aRigid || bRigid) {
        CorrectPositions(contact);
        Answer(this, a, b, contact);
    }
}

RigidRecord* Simulation::SplitOffGeometry(GeometryRecord* g, BodyRecord* body) {
    // A body with a single geometry is refused, so splitting never leaves it empty.
    if (!g || !body || body->bounds.count < 2) return nullptr;
    bool found = false;
    for (GeometryRecord* it = body->bounds.first; it; it = it->next)
        if (it == g) found = true;
    if (!found) return nullptr;
    RigidRecord* nb = NewRigidBody();
    if (!nb) return nullptr;
    // A mass of zero or less becomes 1, which keeps the inverse mass finite.
    const float m = g->mass > 0.0f ? g->mass : 1.0f;
    nb->mass = m;
    nb->inverseMass = 1.0f / m;
    // Mode 0 stops BreakOffTest from splitting this geometry off again.
    g->breakMode = 0;
    // The world pose must be taken before the geometry's frame is reset below. The new body takes
    // over that pose, and an unreset frame would apply the offset twice.
    PhysMatrix world = PhysCompose(g->frame, body->Transform());
    for (int i = 0; i < 3; ++i) {
        nb->state.frame.row[i] = world.row[i];
        nb->state.frame.row[i].w = 0.0f;
    }
    nb->state.frame.row[3] = PhysVec(world.row[3].x, world.row[3].y, world.row[3].z, 1.0f);
    nb->state.orientation = QuaternionFromRotation(nb->state.frame.row);
    nb->AssignInertia(g->inertia);
    nb->gravityForce = gravity * m;
    UnlinkGeometry(body, g);
    if (body->bounds.count == 1) body->RefreshBounds();
    g->frame = PhysIdentityMatrix();
    AppendGeometry(nb, g);
    nb->RefreshBounds();
    nb->RefreshRestReference();
    // The old body serves as the hint, since its endpoints lie near those of the piece.
    if (!nb->broadPhaseRecord) broadPhase->Queue(nb, body);
    return nb;
}

int32_t Simulation::BreakOffTest(BodyRecord* body, GeometryRecord* g, const PhysVector& point, PhysVector* impulse) {
    if (!body || !g || !impulse) return 0;
    // The break direction goes from geometry to body to world space. It must have unit length for
    // the subtraction below to remove the whole part along it.
    PhysVector d = PhysRotate(body->Transform(), PhysRotate(g->frame, g->breakDirection));
    const PhysVector j = PhysVec(impulse->x, impulse->y, impulse->z);
    const float a = PhysDot3(j, d);
    const PhysVector side = j - d * a;
    const float len = PhysLength3(side);
    if (len <= 0.0f || len < g->breakThreshold) return 0;
    // The sideways part is capped at the threshold and then shared out. With length 20, threshold
    // 10 and share 0.25, the piece gets 2.5, the body keeps 7.5 and the rest is dropped.
    const float scale = g->breakThreshold / len;
    const PhysVector piece = side * (scale * g->breakShare);
    *impulse = d * a + side * (scale * (1.0f - g->breakShare));
    RigidRecord* nb = nullptr;
    if (g->breakMode == 1 || g->breakMode == 4) {
        nb = SplitOffGeometry(g, body);
        if (nb) nb->ApplyImpulse(piece, point - nb->state.frame.row[3], PhysVector());
    }
    if (!body->IsRigid()) *impulse = piece;
    // A return of 0 does not mean the impulse is unchanged: past the threshold it has been
    // rewritten even when nothing was split off.
    if (!nb) return 0;
    if (breakOff) breakOff(body, body->IsRigid() ? 1 : 2, g, nb);
    return 1;
}

}  // namespace rigidbody
