// Preparing rows: contact basis, impulse matrix K and its inverse, idle test.
#include <cmath>

#include "solver/solver_state.h"

namespace {

struct M3 {
  float m[3][3];
};

M3 FromPhys(const PhysMatrix3& p) {
  M3 r;
  const PhysVector* rows = p.row;
  for (int i = 0; i < 3; ++i) {
    r.m[i][0] = rows[i].x;
    r.m[i][1] = rows[i].y;
    r.m[i][2] = rows[i].z;
  }
  return r;
}

PhysMatrix3 ToPhys(const M3& a) {
  PhysMatrix3 p;
  for (int i = 0; i < 3; ++i) p.row[i] = PhysVec(a.m[i][0], a.m[i][1], a.m[i][2]);
  return p;
}

M3 Mul(const M3& a, const M3& b) {
  M3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  return r;
}

M3 Cross(const PhysVector& r) {
  M3 c = {{{0, -r.z, r.y}, {r.z, 0, -r.x}, {-r.y, r.x, 0}}};
  return c;
}

M3 Zero() {
  M3 z = {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
  return z;
}

// Inverse by cofactors; zero when the determinant is below 1e-17.
PhysMatrix3 Inverse(const PhysMatrix3& K) {
  const PhysVector& k0 = K.row[0];
  const PhysVector& k1 = K.row[1];
  const PhysVector& k2 = K.row[2];
  PhysVector c01 = PhysCross3(k0, k1);
  float d = PhysDot3(k2, c01);
  PhysMatrix3 inv;
  if (!(std::fabs(d) >= 1e-17f)) {
    for (PhysVector& r : inv.row) r = PhysVec(0, 0, 0);
    return inv;
  }
  PhysVector a = PhysCross3(k1, k2) * (1.0f / d);
  PhysVector b = PhysCross3(k2, k0) * (1.0f / d);
  PhysVector c = c01 * (1.0f / d);
  inv.row[0] = PhysVec(a.x, b.x, c.x);
  inv.row[1] = PhysVec(a.y, b.y, c.y);
  inv.row[2] = PhysVec(a.z, b.z, c.z);
  return inv;
}

bool Counts(SimBody* b, bool ignore) { return !ignore && RigidOf(b) != nullptr; }

}  // namespace

void PerpendicularBasis(const PhysVector& n, PhysVector& t, PhysVector& b) {
  float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  if (ax > ay && ax > az) {
    t = PhysVec(-(n.y + n.z) / n.x, 1.0f, 1.0f);
  } else if (ay > az) {
    t = PhysVec(1.0f, -(n.x + n.z) / n.y, 1.0f);
  } else if (az != 0.0f) {
    t = PhysVec(1.0f, 1.0f, -(n.x + n.y) / n.z);
  } else {
    t = PhysVec(0, 0, 0);
  }
  float sq = PhysDot3(t, t);
  if (!(sq >= 1e-6f) || !std::isfinite(sq)) {
    t = PhysVec(0, 0, 0);
  } else {
    t = t * (1.0f / std::sqrt(sq));
  }
  b = PhysCross3(n, t);
}

namespace {

// k -= [r] I [r] for a symmetric I: the velocity change at lever r per unit
// impulse from the angular part is -[r] I [r].
void SubtractLeverTerm(M3& k, const PhysVector& r, const PhysMatrix3& Iw) {
  M3 I = FromPhys(Iw);
  M3 c = Cross(r);
  M3 ci;  // [r] I
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) ci.m[i][j] = c.m[i][0] * I.m[0][j] + c.m[i][1] * I.m[1][j] + c.m[i][2] * I.m[2][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) k.m[i][j] -= ci.m[i][0] * c.m[0][j] + ci.m[i][1] * c.m[1][j] + ci.m[i][2] * c.m[2][j];
}

}  // namespace

void SolverRow::BuildImpulseMatrix(SimBody* a, SimBody* b, bool worldAxes) {
  RigidBody* A = RigidOf(a);
  RigidBody* B = RigidOf(b);
  float mA = A ? A->inverseMass : 0.0f, mB = B ? B->inverseMass : 0.0f;
  M3 k = Zero();
  for (int i = 0; i < 3; ++i) k.m[i][i] = mA + mB;
  if (A) SubtractLeverTerm(k, rA, A->inverseInertiaWorld);
  if (B) SubtractLeverTerm(k, rB, B->inverseInertiaWorld);
  if (!worldAxes) {
    M3 B3 = FromPhys(basis);
    M3 BT = FromPhys(basisT);
    k = Mul(Mul(B3, k), BT);
  }
  K = ToPhys(k);
  Kinv = Inverse(K);
}

void SolverRow::Prepare(bool ignoreA, bool ignoreB) {
  SimBody* a = Counts(bodyA, ignoreA) ? bodyA : nullptr;
  SimBody* b = Counts(bodyB, ignoreB) ? bodyB : nullptr;
  switch (kind) {
    case RowContact:
    case RowQueuedContact: {
      PhysVector n = normal();
      n.w = 0.0f;
      PhysVector t1, t2;
      PerpendicularBasis(n, t1, t2);
      basis.row[0] = t1;
      basis.row[1] = t2;
      basis.row[2] = n;
      basisT.row[0] = PhysVec(t1.x, t2.x, n.x);
      basisT.row[1] = PhysVec(t1.y, t2.y, n.y);
      basisT.row[2] = PhysVec(t1.z, t2.z, n.z);
      BuildImpulseMatrix(a, b, false);
      break;
    }
    case RowJointPoint:
      BuildImpulseMatrix(a, b, true);
      break;
    case RowLimit:
    case RowTwist:
    case RowDrive: {
      RigidBody* A = RigidOf(a);
      RigidBody* B = RigidOf(b);
      for (int i = 0; i < 3; ++i) {
        PhysVector r = PhysVec(0, 0, 0);
        if (A) r = r + A->inverseInertiaWorld.row[i];
        if (B) r = r + B->inverseInertiaWorld.row[i];
        r.w = 0.0f;
        K.row[i] = r;
      }
      Kinv = Inverse(K);
      break;
    }
    default:
      break;
  }
}

bool SolverRow::IsIdle() {
  if (relSpeed > 1.0f) return false;
  RigidBody* A = RigidOf(bodyA);
  RigidBody* B = RigidOf(bodyB);
  if (A && A->restState == kRestResting) {
    if (B == nullptr || B->restState == kRestResting) return true;
    bodyA = nullptr;
    return false;
  }
  if (A && B && B->restState == kRestResting) bodyB = nullptr;
  return false;
}

void PhysicsSimulation::QueueContactRow(SolverRow* row) { contactRows.Append(*row); }

SolverRow* ReserveConstraintRow(PhysicsSimulation* sim) {
  PhysicsArray<SolverRow>& a = sim->constraintRows;
  if (!a.Reserve(a.count + 1)) return nullptr;
  SolverRow* r = new (a.data + a.count) SolverRow();
  ++a.count;
  return r;
}
