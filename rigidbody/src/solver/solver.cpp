// The iterative impulse solver: rows of contacts and joints swept in turn,
// each applying at once the impulse that makes its own condition hold.
#include <cmath>

#include "solver/solver_state.h"

namespace {

constexpr float kJointShare = 0.5f;
constexpr float kMaxCorrection = 0.05f;
constexpr float kDepthSlop = 0.001f;
constexpr float kContactShare = 0.5f;
constexpr float kAngularShare = 0.5f;

bool Finite(const PhysVector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

PhysVector ToBasis(const SolverRow& row, const PhysVector& v) {
  return PhysVec(PhysDot3(row.basis.row[0], v), PhysDot3(row.basis.row[1], v), PhysDot3(row.basis.row[2], v));
}

PhysVector FromBasis(const SolverRow& row, const PhysVector& p) {
  return row.basis.row[0] * p.x + row.basis.row[1] * p.y + row.basis.row[2] * p.z;
}

PhysVector AngularOf(SimBody* b) {
  RigidBody* r = RigidOf(b);
  return r ? r->angularVelocity : PhysVec(0, 0, 0);
}

}  // namespace

PhysVector RowRelativeVelocity(const SolverRow& row) {
  PhysVector v = PhysVec(0, 0, 0);
  if (RigidBody* a = RigidOf(row.bodyA)) v = v + a->velocity + PhysCross3(a->angularVelocity, row.rA);
  if (RigidBody* b = RigidOf(row.bodyB)) v = v - b->velocity - PhysCross3(b->angularVelocity, row.rB);
  v.w = 0.0f;
  return v;
}

// The solver's impulses change v, L and w; the quaternion rate follows from
// w at the position step, which derives it again before it is used, so the
// sweeps leave it alone.
void ApplyRowImpulse(PhysicsSimulation* sim, RigidBody* body, const PhysVector& J, const PhysVector& r) {
  if (body == nullptr || !Finite(J)) return;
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

void ApplyAngularImpulse(PhysicsSimulation* sim, RigidBody* body, const PhysVector& t) {
  if (body == nullptr || !Finite(t)) return;
  const PhysMatrix3& I = body->inverseInertiaWorld;
  PhysVector& L = body->state.angularMomentum;
  L = PhysVec(L.x + t.x, L.y + t.y, L.z + t.z);
  body->angularVelocity = PhysMul3(I, L);
  int k = sim->historySlot;
  body->angularVelocityChange[k] = body->angularVelocityChange[k] + PhysMul3(I, t);
}

PhysVector ContactImpulse(PhysicsSimulation* sim, const SolverRow& row, bool noRestitution) {
  float fa = 0.5f, ra = 0.4f, fb = 0.5f, rb = 0.4f;
  if (row.materialA >= 0 && row.materialA <= 255) {
    fa = sim->materials[row.materialA].friction;
    ra = sim->materials[row.materialA].restitution;
  }
  if (row.materialB >= 0 && row.materialB <= 255) {
    fb = sim->materials[row.materialB].friction;
    rb = sim->materials[row.materialB].restitution;
  }
  float mu = fa < fb ? fa : fb;
  float e = noRestitution ? 0.0f : (ra < rb ? ra : rb);
  const PhysVector& v = row.relVelRow;
  float knn = row.K.row[2].z;
  float a = -v.z / knn;
  PhysVector P0 = PhysMul3(row.Kinv, v) * -1.0f;
  PhysVector P = P0 + PhysVec(0, 0, e * a);
  if (P.x * P.x + P.y * P.y <= (mu * P.z) * (mu * P.z)) return PhysVec(P.x, P.y, P.z);
  float den = PhysLength3(PhysVec(P0.x, P0.y, 0)) - mu * (P0.z - a);
  if (std::fabs(den) <= 1e-6f) return PhysVec(0, 0, 0);
  float U = mu * (1.0f + e) * a / den;
  return PhysVec(U * P0.x, U * P0.y, (1.0f + e) * a + U * (P0.z - a));
}

float SolveContactRow(PhysicsSimulation* sim, SolverRow& row) {
  SolverState* st = SolverStateOf(sim);
  PhysVector Pc = PhysVec(0, 0, 0);
  if (row.relVelRow.z < 0.0f) {
    Pc = ContactImpulse(sim, row, st->secondPass != 0);
    if (!Finite(Pc)) Pc = PhysVec(0, 0, 0);
    row.relVelRow.z = 0.0f;
  }
  float vn = row.relVelRow.z;
  if (row.depth > kMaxCorrection) row.depth = kMaxCorrection;
  float d = row.depth - kDepthSlop;
  PhysVector Pp = PhysVec(0, 0, 0);
  float result = 0.0f;
  if (st->secondPass && row.depth > 0.0f && d > 0.0f) {
    float p = kContactShare * d * sim->inverseStepLength;
    if (p > vn) {
      float delta = p - kContactShare * vn;
      Pp = PhysMul3(row.Kinv, PhysVec(0, 0, delta));
      if (!Finite(Pp)) Pp = PhysVec(0, 0, 0);
      result = std::fabs(delta);
    }
  }
  PhysVector P = Pc + Pp;
  PhysVector J = FromBasis(row, P);
  ApplyRowImpulse(sim, RigidOf(row.bodyA), J, row.rA);
  if (!st->lastIteration) ApplyRowImpulse(sim, RigidOf(row.bodyB), J * -1.0f, row.rB);
  return result;
}

void SolveJointPointRow(PhysicsSimulation* sim, SolverRow& row) {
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

void SolveAngularRow(PhysicsSimulation* sim, SolverRow& row, float s, const PhysVector& a, float r) {
  if (s == 0.0f) return;
  float h = sim->stepLength;
  if (s > 0.0f && r <= 0.0f && -r * h >= s) return;
  if (s < 0.0f && r >= 0.0f && -r * h <= s) return;
  float lambda = -(kAngularShare * s * sim->inverseStepLength + kAngularShare * r);
  PhysVector t = PhysMul3(row.Kinv, a) * lambda;
  ApplyAngularImpulse(sim, RigidOf(row.bodyA), t);
  ApplyAngularImpulse(sim, RigidOf(row.bodyB), t * -1.0f);
}

void SolveTwistRow(PhysicsSimulation* sim, SolverRow& row) {
  if (!RigidOf(row.bodyA) && !RigidOf(row.bodyB)) return;
  PhysVector rel = AngularOf(row.bodyA) - AngularOf(row.bodyB);
  SolveAngularRow(sim, row, row.depth, row.axis2, PhysDot3(rel, row.axis2));
  rel = AngularOf(row.bodyA) - AngularOf(row.bodyB);
  SolveAngularRow(sim, row, row.error2, row.axis1, PhysDot3(rel, row.axis1));
}

namespace {

PhysVector DriveTorque(PhysicsSimulation* sim, const SolverRow& row, const PhysVector& axis, float d) {
  PhysVector t = PhysMul3(row.Kinv, axis) * d;
  float maxTorque = row.depth;
  float mag = PhysLength3(t) * sim->inverseStepLength;
  if (std::fabs(maxTorque) >= 1e-6f && mag > maxTorque && mag > 0.0f) t = t * (maxTorque / mag);
  return t;
}

}  // namespace

void SolveDriveRow(PhysicsSimulation* sim, SolverRow& row) {
  if (!RigidOf(row.bodyA) && !RigidOf(row.bodyB)) return;
  float rate = PhysDot3(AngularOf(row.bodyA), row.axis1) - PhysDot3(AngularOf(row.bodyB), row.axis2);
  float d = row.driveTarget - rate;
  PhysVector t1 = DriveTorque(sim, row, row.axis1, d);
  ApplyAngularImpulse(sim, RigidOf(row.bodyA), t1);
  PhysVector t2 = DriveTorque(sim, row, row.axis2, d);
  ApplyAngularImpulse(sim, RigidOf(row.bodyB), t2 * -1.0f);
}

void PhysicsSimulation::SolveRow(SolverRow* row) {
  switch (row->kind) {
    case RowQueuedContact:
      row->relVel = RowRelativeVelocity(*row);
      row->relVelRow = ToBasis(*row, row->relVel);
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
    case RowTwist:
      SolveTwistRow(this, *row);
      break;
    case RowDrive:
      SolveDriveRow(this, *row);
      break;
    default:
      break;
  }
}

void PhysicsSimulation::SolvePasses(int32_t iterations) {
  SolverState* st = SolverStateOf(this);
  st->secondPass = 0;
  if (constraintRows.count == 0 && contactRows.count == 0) return;
  if (iterations == -1 || iterations == 0) iterations = 4;
  if (iterations < 0) iterations = 4;
  if (iterations > 64) iterations = 64;
  st->lastIteration = 0;
  PhysicsArray<void*>& sets = SetList(this);
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) st->secondPass = 1;
    for (int i = 0; i < iterations; ++i) {
      if (pass == 1 && i == iterations - 1) st->lastIteration = 1;
      for (int32_t r = 0; r < constraintRows.count; ++r) SolveRow(&constraintRows.data[r]);
      for (int32_t r = contactRows.count - 1; r >= 0; --r) SolveRow(&contactRows.data[r]);
      for (int32_t s = 0; s < sets.count; ++s) static_cast<ConstraintSet*>(sets.data[s])->ApplyPendingImpulses();
      st->gatheringSet.ApplyPendingImpulses();
      if (pass == 1 && i == iterations - 2)
        for (int32_t r = 0; r < contactRows.count; ++r)
          if (contactRows.data[r].kind == RowQueuedContact) {
            // B counts as immovable from here on; the basis stays as it is.
            SolverRow& row = contactRows.data[r];
            row.BuildImpulseMatrix(row.bodyA, nullptr, false);
          }
    }
  }
  st->lastIteration = 0;
  constraintRows.Clear();
  contactRows.Clear();
}

int32_t PhysicsSimulation::AnswerContact(SimBody* a, SimBody* b, SolverRow* row, int32_t mode, float scale) {
  RigidBody* A = RigidOf(a);
  RigidBody* B = RigidOf(b);
  if (!A && !B) return 0;
  row->relVel = RowRelativeVelocity(*row);
  row->relVelRow = ToBasis(*row, row->relVel);
  row->relSpeed = PhysLength3(row->relVel);
  if (mode == 2) {
    SolveContactRow(this, *row);
    return 1;
  }
  if (row->relVelRow.z >= 0.0f) return 0;
  // A flat face or an edge takes the impulse at the middle of its deepest
  // corners rather than at the one corner the contact names.
  SolverRow atCentre;
  SolverRow* r = row;
  if (row->hasCentre && (row->kind == RowContact || row->kind == RowQueuedContact)) {
    atCentre = *row;
    PhysVector pa = a ? a->Transform().row[3] : PhysVec(0, 0, 0);
    PhysVector pb = b ? b->Transform().row[3] : PhysVec(0, 0, 0);
    atCentre.rA = atCentre.centreA - PhysVec(pa.x, pa.y, pa.z);
    atCentre.rB = atCentre.centreB - PhysVec(pb.x, pb.y, pb.z);
    atCentre.Prepare(false, false);
    atCentre.relVel = RowRelativeVelocity(atCentre);
    atCentre.relVelRow = ToBasis(atCentre, atCentre.relVel);
    if (atCentre.relVelRow.z < 0.0f) r = &atCentre;
  }
  PhysVector P = ContactImpulse(this, *r, false);
  if (!Finite(P)) return 0;
  PhysVector J = FromBasis(*r, P) * scale;
  PhysVector Jb = J * -1.0f;
  if (breakOff != nullptr) {
    if (row->geomA && row->geomA->breakMode != 0 && a) BreakOffTest(a, row->geomA, row->error, &J);
    if (row->geomB && row->geomB->breakMode != 0 && b) BreakOffTest(b, row->geomB, row->point2, &Jb);
  }
  ApplyRowImpulse(this, A, J, r->rA);
  ApplyRowImpulse(this, B, Jb, r->rB);
  return 1;
}
