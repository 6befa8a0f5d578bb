// The iterative impulse solver: rows of contacts and joints swept in turn,
// each applying at once the impulse that makes its own condition hold.
#include <cmath>

#include "solver/solver_state.h"

namespace rigidbody {

namespace {

constexpr float kJointShare = 0.5f;
constexpr float kMaxCorrection = 0.05f;
constexpr float kDepthSlop = 0.001f;
constexpr float kContactShare = 0.5f;
constexpr float kAngularShare = 0.5f;

bool AllFinite(const PhysVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

inline PhysVector ToBasis(const PhysMatrix3& basis, const PhysVector& v) {
    return PhysVec(PhysDot3(basis.row[0], v), PhysDot3(basis.row[1], v), PhysDot3(basis.row[2], v));
}

inline PhysVector FromBasis(const PhysMatrix3& basis, const PhysVector& p) {
    return basis.row[0] * p.x + basis.row[1] * p.y + basis.row[2] * p.z;
}

PhysVector AngularOf(BodyRecord* b) {
    RigidRecord* r = RigidOf(b);
    return r ? r->angularVelocity : PhysVec(0, 0, 0);
}

}  // namespace

PhysVector RowRelativeVelocity(const SolverRow& row) {
    PhysVector v = PhysVec(0, 0, 0);
    if (RigidRecord* a = RigidOf(row.bodyA)) v = v + a->velocity + PhysCross3(a->angularVelocity, row.rA);
    if (RigidRecord* b = RigidOf(row.bodyB)) v = v - b->velocity - PhysCross3(b->angularVelocity, row.rB);
    v.w = 0.0f;
    return v;
}

namespace {

// The solver's impulses change v, L and w; the quaternion rate follows from
// w at the position step, which derives it again before it is used, so the
// sweeps leave it alone.
inline void ApplyImpulse(Simulation* sim, RigidRecord* body, const PhysVector& J, const PhysVector& r) {
    if (body == nullptr || !AllFinite(J)) return;
    const int k = sim->historySlot;
    PhysVector dv = PhysVec(J.x * body->inverseMass, J.y * body->inverseMass, J.z * body->inverseMass);
    body->velocity = PhysVec(body->velocity.x + dv.x, body->velocity.y + dv.y, body->velocity.z + dv.z);
    body->velocityChange[k] = body->velocityChange[k] + dv;
    PhysVector dL = PhysCross3(r, J);
    const PhysMatrix3& I = body->inverseInertiaWorld;
    body->angularVelocityChange[k] = body->angularVelocityChange[k] + PhysMul3(I, dL);
    PhysVector& L = body->state.angularMomentum;
    L = PhysVec(L.x + dL.x, L.y + dL.y, L.z + dL.z);
    body->angularVelocity = PhysMul3(I, L);
    body->testedWhileResting = 1;
}

}  // namespace

void ApplyRowImpulse(Simulation* sim, RigidRecord* body, const PhysVector& J, const PhysVector& r) {
    ApplyImpulse(sim, body, J, r);
}

void ApplyAngularImpulse(Simulation* sim, RigidRecord* body, const PhysVector& t) {
    if (body == nullptr || !AllFinite(t)) return;
    const PhysMatrix3& I = body->inverseInertiaWorld;
    PhysVector& L = body->state.angularMomentum;
    L = PhysVec(L.x + t.x, L.y + t.y, L.z + t.z);
    body->angularVelocity = PhysMul3(I, L);
    int k = sim->historySlot;
    body->angularVelocityChange[k] = body->angularVelocityChange[k] + PhysMul3(I, t);
}

namespace {

// The smaller friction and the smaller restitution of a row's two materials
// (0.5 and 0.4 for an index outside the table).
inline void RowMaterials(const Simulation* sim, const SolverRow& row, float* mu, float* e) {
    float fa = 0.5f, ra = 0.4f, fb = 0.5f, rb = 0.4f;
    if (row.materialA >= 0 && row.materialA <= 255) {
        fa = sim->materials[row.materialA].friction;
        ra = sim->materials[row.materialA].restitution;
    }
    if (row.materialB >= 0 && row.materialB <= 255) {
        fb = sim->materials[row.materialB].friction;
        rb = sim->materials[row.materialB].restitution;
    }
    *mu = fa < fb ? fa : fb;
    *e = ra < rb ? ra : rb;
}

// The Coulomb-cone impulse for the relative velocity v in the basis, from
// the inverse of K and its normal entry knn, with friction mu and restitution e.
inline PhysVector ConeImpulse(const PhysVector& v, const PhysMatrix3& Kinv, float knn, float mu, float e) {
    float a = -v.z / knn;
    PhysVector P0 = PhysMul3(Kinv, v) * -1.0f;
    PhysVector P = P0 + PhysVec(0, 0, e * a);
    if (P.x * P.x + P.y * P.y <= (mu * P.z) * (mu * P.z)) return PhysVec(P.x, P.y, P.z);
    float den = PhysLength3(PhysVec(P0.x, P0.y, 0)) - mu * (P0.z - a);
    if (std::fabs(den) <= 1e-6f) return PhysVec(0, 0, 0);
    float U = mu * (1.0f + e) * a / den;
    return PhysVec(U * P0.x, U * P0.y, (1.0f + e) * a + U * (P0.z - a));
}

inline PhysVector CollisionImpulse(Simulation* sim, const SolverRow& row, bool noRestitution) {
    float mu, e;
    RowMaterials(sim, row, &mu, &e);
    if (noRestitution) e = 0.0f;
    return ConeImpulse(row.relVelRow, row.Kinv, row.K.row[2].z, mu, e);
}

}  // namespace

PhysVector ContactImpulse(Simulation* sim, const SolverRow& row, bool noRestitution) {
    return CollisionImpulse(sim, row, noRestitution);
}

namespace {

// The position correction of a contact, in its basis: in the second pass a
// share of the depth beyond the slop, less the share of the normal speed vn
// already closing it. The depth is capped in place first; *size gets the
// size of the normal change (0 when there is none).
inline PhysVector CorrectionImpulse(const Simulation* sim, const SolverState* st, float& depth, const PhysMatrix3& Kinv,
                                    float vn, float* size) {
    if (depth > kMaxCorrection) depth = kMaxCorrection;
    const float d = depth - kDepthSlop;
    *size = 0.0f;
    // Written as "not (a and b)" so that a NaN anywhere gives no correction.
    if (!(st->secondPass && depth > 0.0f && d > 0.0f)) return PhysVec(0, 0, 0);
    const float p = kContactShare * d * sim->inverseStepLength;
    if (!(p > vn)) return PhysVec(0, 0, 0);
    const float delta = p - kContactShare * vn;
    const PhysVector Pp = PhysMul3(Kinv, PhysVec(0, 0, delta));
    *size = std::fabs(delta);
    return AllFinite(Pp) ? Pp : PhysVec(0, 0, 0);
}

}  // namespace

float SolveContactRow(Simulation* sim, SolverRow& row) {
    SolverState* st = SolverStateOf(sim);
    PhysVector Pc = PhysVec(0, 0, 0);
    if (row.relVelRow.z < 0.0f) {
        Pc = CollisionImpulse(sim, row, st->secondPass != 0);
        if (!AllFinite(Pc)) Pc = PhysVec(0, 0, 0);
        row.relVelRow.z = 0.0f;
    }
    float result = 0.0f;
    const PhysVector Pp = CorrectionImpulse(sim, st, row.depth, row.Kinv, row.relVelRow.z, &result);
    PhysVector P = Pc + Pp;
    PhysVector J = FromBasis(row.basis, P);
    ApplyImpulse(sim, RigidOf(row.bodyA), J, row.rA);
    if (!st->lastIteration) ApplyImpulse(sim, RigidOf(row.bodyB), J * -1.0f, row.rB);
    return result;
}

void SolveJointPointRow(Simulation* sim, SolverRow& row) {
    const PhysVector& v = row.relVelRow;
    PhysVector P;
    if (PhysLength3(row.error) == 0.0f) {
        P = PhysMul3(row.Kinv, v) * -1.0f;
    } else {
        PhysVector c = row.error * kJointShare;
        c.w = 0.0f;
        float len = PhysLength3(c);
        if (len > kMaxCorrection) c = c * (kMaxCorrection / len);
        P = PhysMul3(row.Kinv, c * sim->inverseStepLength + v * kJointShare) * -1.0f;
    }
    ApplyRowImpulse(sim, RigidOf(row.bodyA), P, row.rA);
    ApplyRowImpulse(sim, RigidOf(row.bodyB), P * -1.0f, row.rB);
}

void SolveAngularRow(Simulation* sim, SolverRow& row, float s, const PhysVector& a, float r) {
    if (s == 0.0f) return;
    float h = sim->stepLength;
    if (s > 0.0f && r <= 0.0f && -r * h >= s) return;
    if (s < 0.0f && r >= 0.0f && -r * h <= s) return;
    float lambda = -(kAngularShare * s * sim->inverseStepLength + kAngularShare * r);
    PhysVector t = PhysMul3(row.Kinv, a) * lambda;
    ApplyAngularImpulse(sim, RigidOf(row.bodyA), t);
    ApplyAngularImpulse(sim, RigidOf(row.bodyB), t * -1.0f);
}

void SolveTwistRow(Simulation* sim, SolverRow& row) {
    if (!RigidOf(row.bodyA) && !RigidOf(row.bodyB)) return;
    PhysVector rel = AngularOf(row.bodyA) - AngularOf(row.bodyB);
    SolveAngularRow(sim, row, row.depth, row.axis2, PhysDot3(rel, row.axis2));
    rel = AngularOf(row.bodyA) - AngularOf(row.bodyB);
    SolveAngularRow(sim, row, row.error2, row.axis1, PhysDot3(rel, row.axis1));
}

namespace {

PhysVector DriveTorque(Simulation* sim, const SolverRow& row, const PhysVector& axis, float d) {
    PhysVector t = PhysMul3(row.Kinv, axis) * d;
    float maxTorque = row.depth;
    float mag = PhysLength3(t) * sim->inverseStepLength;
    if (std::fabs(maxTorque) >= 1e-6f && mag > maxTorque && mag > 0.0f) t = t * (maxTorque / mag);
    return t;
}

}  // namespace

void SolveDriveRow(Simulation* sim, SolverRow& row) {
    if (!RigidOf(row.bodyA) && !RigidOf(row.bodyB)) return;
    float rate = PhysDot3(AngularOf(row.bodyA), row.axis1) - PhysDot3(AngularOf(row.bodyB), row.axis2);
    float d = row.driveTarget - rate;
    PhysVector t1 = DriveTorque(sim, row, row.axis1, d);
    ApplyAngularImpulse(sim, RigidOf(row.bodyA), t1);
    PhysVector t2 = DriveTorque(sim, row, row.axis2, d);
    ApplyAngularImpulse(sim, RigidOf(row.bodyB), t2 * -1.0f);
}

void Simulation::SolveRow(SolverRow* row) {
    switch (row->kind) {
        case RowQueuedContact:
            row->relVel = RowRelativeVelocity(*row);
            row->relVelRow = ToBasis(row->basis, row->relVel);
            SolveContactRow(this, *row);
            break;
        case RowJointPoint:
            row->relVel = RowRelativeVelocity(*row);
            row->relVelRow = row->relVel;
            SolveJointPointRow(this, *row);
            break;
        case RowLimit:
            if (RigidOf(row->bodyA) || RigidOf(row->bodyB)) {
                PhysVector rel = AngularOf(row->bodyA) - AngularOf(row->bodyB);
                SolveAngularRow(this, *row, row->depth, row->axis2, PhysDot3(rel, row->axis2));
            }
            break;
        case RowTwist: SolveTwistRow(this, *row); break;
        case RowDrive: SolveDriveRow(this, *row); break;
        default: break;
    }
}

namespace {

// Fills the packed record of a queued contact from its prepared row.
void PackContact(const Simulation* sim, const SolverRow& row, ContactSweep& c) {
    c.a = RigidOf(row.bodyA);
    c.b = RigidOf(row.bodyB);
    c.rA = row.rA;
    c.rB = row.rB;
    c.basis = row.basis;
    c.Kinv = row.Kinv;
    c.knn = row.K.row[2].z;
    RowMaterials(sim, row, &c.mu, &c.restitution);
    c.depth = row.depth;
}

// The same impulse as ApplyImpulse, on a body's working copy.
inline void ApplyImpulse(Simulation*, SweepBody* s, const PhysVector& J, const PhysVector& r) {
    if (s == nullptr || !AllFinite(J)) return;
    PhysVector dv = PhysVec(J.x * s->inverseMass, J.y * s->inverseMass, J.z * s->inverseMass);
    s->v = PhysVec(s->v.x + dv.x, s->v.y + dv.y, s->v.z + dv.z);
    s->dv = s->dv + dv;
    PhysVector dL = PhysCross3(r, J);
    s->dw = s->dw + PhysMul3(s->I, dL);
    s->L = PhysVec(s->L.x + dL.x, s->L.y + dL.y, s->L.z + dL.z);
    s->w = PhysMul3(s->I, s->L);
    s->hit = 1;
}

inline const PhysVector& Velocity(const RigidRecord* b) { return b->velocity; }
inline const PhysVector& Velocity(const SweepBody* b) { return b->v; }
inline const PhysVector& Spin(const RigidRecord* b) { return b->angularVelocity; }
inline const PhysVector& Spin(const SweepBody* b) { return b->w; }

// One sweep step of a packed queued contact: the same arithmetic as
// SolveRow with SolveContactRow on the row itself, on the bodies or on their
// working copies.
template <typename Body>
inline void SweepContact(Simulation* sim, const SolverState* st, ContactSweep& c, Body* a, Body* b) {
    PhysVector v = PhysVec(0, 0, 0);
    if (a) v = v + Velocity(a) + PhysCross3(Spin(a), c.rA);
    if (b) v = v - Velocity(b) - PhysCross3(Spin(b), c.rB);
    v.w = 0.0f;
    PhysVector vb = ToBasis(c.basis, v);
    PhysVector Pc = PhysVec(0, 0, 0);
    if (vb.z < 0.0f) {
        Pc = ConeImpulse(vb, c.Kinv, c.knn, c.mu, st->secondPass != 0 ? 0.0f : c.restitution);
        if (!AllFinite(Pc)) Pc = PhysVec(0, 0, 0);
        vb.z = 0.0f;
    }
    float size;
    const PhysVector Pp = CorrectionImpulse(sim, st, c.depth, c.Kinv, vb.z, &size);
    PhysVector P = Pc + Pp;
    PhysVector J = FromBasis(c.basis, P);
    ApplyImpulse(sim, a, J, c.rA);
    if (!st->lastIteration) ApplyImpulse(sim, b, J * -1.0f, c.rB);
}

// The working copy of a body for a run, made on first use (-1: not rigid).
int32_t SweepSlot(PhysicsArray<SweepBody>& copies, RigidRecord* body, int32_t historySlot) {
    if (body == nullptr) return -1;
    if (body->sweepSlot >= 0) return body->sweepSlot;
    SweepBody& s = copies.data[copies.count];
    s.v = body->velocity;
    s.L = body->state.angularMomentum;
    s.w = body->angularVelocity;
    s.dv = body->velocityChange[historySlot];
    s.dw = body->angularVelocityChange[historySlot];
    s.I = body->inverseInertiaWorld;
    s.inverseMass = body->inverseMass;
    s.hit = 0;
    s.body = body;
    body->sweepSlot = copies.count;
    return copies.count++;
}

// True when a run may sweep working copies: stacked contacts only, no
// constraint rows or sets, and no pending joint sums on the gathered bodies
// (so that the per-iteration upkeep of the gathering set only clears flags).
bool CopiesFit(Simulation* sim, const SolverState* st) {
    if (sim->constraintRows.count != 0 || SetList(sim).count != 0) return false;
    for (BodyRecord* b = st->gatheringSet.bodyFirst; b != nullptr; b = b->setNext)
        if (RigidRecord* r = RigidOf(b))
            if (r->linearCount > 0 || r->angularCount > 0) return false;
    return true;
}

}  // namespace

void Simulation::SolvePasses(int32_t iterations) {
    SolverState* st = SolverStateOf(this);
    st->secondPass = 0;
    if (constraintRows.count == 0 && contactRows.count == 0) return;
    // The design turns -1 into the default 4 and takes any other count as
    // given. A count of 0 or less would solve nothing (the rows' impulses
    // never applied) and a huge one, read from a constraint's own setting,
    // would stall the frame: anything not positive takes the default, and
    // more than 64 sweeps a pass (far past where the rows settle) is cut.
    if (iterations <= 0) iterations = 4;
    if (iterations > 64) iterations = 64;
    st->lastIteration = 0;
    PhysicsArray<void*>& sets = SetList(this);
    // Queued contacts are swept from packed copies that hold only what the
    // sweeps read; other rows (and every row when the copies cannot be had)
    // are solved in place. A run of stacked contacts alone also works on
    // copies of its bodies, written back at the end.
    PhysicsArray<ContactSweep>& packed = st->packedContacts;
    PhysicsArray<SweepBody>& copies = st->sweepBodies;
    packed.Clear();
    copies.Clear();
    const bool usePacked = packed.Reserve(contactRows.count);
    bool useCopies = usePacked && CopiesFit(this, st) && copies.Reserve(2 * contactRows.count);
    if (usePacked) {
        for (int32_t r = 0; r < contactRows.count; ++r) {
            const SolverRow& row = contactRows.data[r];
            ContactSweep& c = packed.data[r];
            c.queued = row.kind == RowQueuedContact ? 1 : 0;
            if (c.queued)
                PackContact(this, row, c);
            else
                useCopies = false;
        }
        packed.count = contactRows.count;
    }
    if (useCopies)
        for (int32_t r = 0; r < packed.count; ++r) {
            ContactSweep& c = packed.data[r];
            c.slotA = SweepSlot(copies, c.a, historySlot);
            c.slotB = SweepSlot(copies, c.b, historySlot);
        }
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) st->secondPass = 1;
        for (int i = 0; i < iterations; ++i) {
            if (pass == 1 && i == iterations - 1) st->lastIteration = 1;
            if (useCopies) {
                for (int32_t r = contactRows.count - 1; r >= 0; --r) {
                    ContactSweep& c = packed.data[r];
                    SweepContact(this, st, c, c.slotA >= 0 ? copies.data + c.slotA : nullptr,
                                 c.slotB >= 0 ? copies.data + c.slotB : nullptr);
                }
            } else {
                for (int32_t r = 0; r < constraintRows.count; ++r) SolveRow(&constraintRows.data[r]);
                for (int32_t r = contactRows.count - 1; r >= 0; --r) {
                    ContactSweep& c = packed.data[r];
                    if (usePacked && c.queued)
                        SweepContact(this, st, c, c.a, c.b);
                    else
                        SolveRow(&contactRows.data[r]);
                }
                for (int32_t s = 0; s < sets.count; ++s)
                    static_cast<ConstraintSet*>(sets.data[s])->ApplyPendingImpulses();
                st->gatheringSet.ApplyPendingImpulses();
            }
            if (pass == 1 && i == iterations - 2)
                for (int32_t r = 0; r < contactRows.count; ++r)
                    if (contactRows.data[r].kind == RowQueuedContact) {
                        // B counts as immovable from here on; the basis stays as it is.
                        SolverRow& row = contactRows.data[r];
                        row.BuildImpulseMatrix(row.bodyA, nullptr, false);
                        if (usePacked) {
                            packed.data[r].Kinv = row.Kinv;
                            packed.data[r].knn = row.K.row[2].z;
                        }
                    }
        }
    }
    if (useCopies) {
        // Back into the bodies: what the impulses changed, then the gathering
        // set's upkeep, which after the last sweep has cleared its bodies' flags.
        for (int32_t k = 0; k < copies.count; ++k) {
            SweepBody& s = copies.data[k];
            RigidRecord* body = s.body;
            body->sweepSlot = -1;
            if (!s.hit) continue;
            body->velocity = s.v;
            body->state.angularMomentum = s.L;
            body->angularVelocity = s.w;
            body->velocityChange[historySlot] = s.dv;
            body->angularVelocityChange[historySlot] = s.dw;
            body->testedWhileResting = 1;
        }
        copies.Clear();
        st->gatheringSet.ApplyPendingImpulses();
    }
    if (usePacked)
        for (int32_t r = 0; r < contactRows.count; ++r)
            if (packed.data[r].queued) contactRows.data[r].depth = packed.data[r].depth;
    st->lastIteration = 0;
    packed.Clear();
    constraintRows.Clear();
    contactRows.Clear();
}

namespace {

// One collision impulse from the row `at` (the contact itself or its centre
// form); break-off looks at the contact's own geometries and points.
int32_t ApplyCollisionImpulse(Simulation* sim, BodyRecord* a, BodyRecord* b, const SolverRow& row, const SolverRow& at,
                              float scale) {
    PhysVector P = ContactImpulse(sim, at, false);
    if (!AllFinite(P)) return 0;
    PhysVector J = FromBasis(at.basis, P) * scale;
    PhysVector Jb = J * -1.0f;
    if (sim->breakOff != nullptr) {
        if (row.geomA && row.geomA->breakMode != 0 && a) sim->BreakOffTest(a, row.geomA, row.error, &J);
        if (row.geomB && row.geomB->breakMode != 0 && b) sim->BreakOffTest(b, row.geomB, row.point2, &Jb);
    }
    ApplyRowImpulse(sim, RigidOf(a), J, at.rA);
    ApplyRowImpulse(sim, RigidOf(b), Jb, at.rB);
    return 1;
}

}  // namespace

int32_t Simulation::AnswerContact(BodyRecord* a, BodyRecord* b, SolverRow* row, int32_t mode, float scale) {
    RigidRecord* A = RigidOf(a);
    RigidRecord* B = RigidOf(b);
    if (!A && !B) return 0;
    row->relVel = RowRelativeVelocity(*row);
    row->relVelRow = ToBasis(row->basis, row->relVel);
    row->relSpeed = PhysLength3(row->relVel);
    if (mode == 2) {
        SolveContactRow(this, *row);
        return 1;
    }
    if (row->relVelRow.z >= 0.0f) return 0;
    // A flat face or an edge takes the impulse at the middle of its deepest
    // corners rather than at the one corner the contact names.
    if (row->hasCentre && (row->kind == RowContact || row->kind == RowQueuedContact)) {
        SolverRow atCentre = *row;
        PhysVector pa = a ? a->Transform().row[3] : PhysVec(0, 0, 0);
        PhysVector pb = b ? b->Transform().row[3] : PhysVec(0, 0, 0);
        atCentre.rA = atCentre.centreA - PhysVec(pa.x, pa.y, pa.z);
        atCentre.rB = atCentre.centreB - PhysVec(pb.x, pb.y, pb.z);
        atCentre.Prepare(false, false);
        atCentre.relVel = RowRelativeVelocity(atCentre);
        atCentre.relVelRow = ToBasis(atCentre.basis, atCentre.relVel);
        if (atCentre.relVelRow.z < 0.0f) return ApplyCollisionImpulse(this, a, b, *row, atCentre, scale);
    }
    return ApplyCollisionImpulse(this, a, b, *row, *row, scale);
}

}  // namespace rigidbody
