// Preparing rows: contact basis, impulse matrix K and its inverse, idle test.
#include <cmath>

#include "solver/solver_state.h"

namespace rigidbody {

namespace {

// Inverse by cofactors; zero when the determinant is below 1e-17.
PhysMatrix3 Inverse(const PhysMatrix3& K) {
    const PhysVector& k0 = K.row[0];
    const PhysVector& k1 = K.row[1];
    const PhysVector& k2 = K.row[2];
    // The columns of the inverse are cross products of K's rows over the determinant, so k0 x k1
    // serves both the determinant and the third column. For K = diag(2, 4, 5) it is (0, 0, 8), d
    // is 40 and the last entry is 8 / 40 = 0.2.
    PhysVector c01 = PhysCross3(k0, k1);
    float d = PhysDot3(k2, c01);
    PhysMatrix3 inv;
    // The negated test sends a NaN determinant here too.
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

bool Counts(BodyRecord* b, bool ignore) { return !ignore && RigidOf(b) != nullptr; }

}  // namespace

void PerpendicularBasis(const PhysVector& n, PhysVector& t, PhysVector& b) {
    float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // The divisor is a component of the largest size, ties included, which keeps the quotient
    // bounded. n = (0, 0, 1) gives (1, 1, 0), then t = (0.707, 0.707, 0) and b = (-0.707, 0.707,
    // 0).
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
    // Two entries of t are 1 unless n is zero, so a unit normal gives at least 2; this catches a
    // zero or NaN t.
    if (!(sq >= 1e-6f) || !std::isfinite(sq)) {
        t = PhysVec(0, 0, 0);
    } else {
        t = t * (1.0f / std::sqrt(sq));
    }
    b = PhysCross3(n, t);
}

namespace {

// Adds one body's angular share to K in the axes e: with c_i = r x e_i,
// entry (i, j) gains c_i . (I c_j), which is -e_i [r] I [r] e_j.
void AddLeverTerm(float k[3][3], const PhysVector& r, const PhysMatrix3& I, const PhysVector e[3]) {
    float c[3][3], ic[3][3];
    for (int i = 0; i < 3; ++i) {
        const float ex = e[i].x, ey = e[i].y, ez = e[i].z;
        c[i][0] = r.y * ez - r.z * ey;
        c[i][1] = r.z * ex - r.x * ez;
        c[i][2] = r.x * ey - r.y * ex;
    }
    for (int i = 0; i < 3; ++i)
        for (int row = 0; row < 3; ++row)
            ic[i][row] = I.row[row].x * c[i][0] + I.row[row].y * c[i][1] + I.row[row].z * c[i][2];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) k[i][j] += c[i][0] * ic[j][0] + c[i][1] * ic[j][1] + c[i][2] * ic[j][2];
}

}  // namespace

// The bodies are arguments so that a caller can hold one immovable without changing the row:
// SolvePasses passes null for B before its final sweep, which pushes A alone.
void SolverRow::BuildImpulseMatrix(BodyRecord* a, BodyRecord* b, bool worldAxes) {
    RigidRecord* A = RigidOf(a);
    RigidRecord* B = RigidOf(b);
    const float m = (A ? A->inverseMass : 0.0f) + (B ? B->inverseMass : 0.0f);
    const PhysVector world[3] = {PhysVec(1, 0, 0), PhysVec(0, 1, 0), PhysVec(0, 0, 1)};
    const PhysVector* e = worldAxes ? world : basis.row;
    float k[3][3];
    // Inverse masses of 0.5 and 0.25 put 0.75 on the diagonal; with B null it is 0.5.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) k[i][j] = m * PhysDot3(e[i], e[j]);
    if (A) AddLeverTerm(k, rA, A->inverseInertiaWorld, e);
    if (B) AddLeverTerm(k, rB, B->inverseInertiaWorld, e);
    for (int i = 0; i < 3; ++i) K.row[i] = PhysVec(k[i][0], k[i][1], k[i][2]);
    Kinv = Inverse(K);
}

// Bodies, lever arms and a contact's normal must be set first, and changing them afterwards leaves
// K stale.
void SolverRow::Prepare(bool ignoreA, bool ignoreB) {
    BodyRecord* a = Counts(bodyA, ignoreA) ? bodyA : nullptr;
    BodyRecord* b = Counts(bodyB, ignoreB) ? bodyB : nullptr;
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
        case RowJointPoint: BuildImpulseMatrix(a, b, true); break;
        case RowLimit:
        case RowTwist:
        case RowDrive: {
            // Angular rows have no mass or lever arm: K is the sum of the world inverse inertias,
            // and Kinv turns a change of relative spin into an angular impulse.
            RigidRecord* A = RigidOf(a);
            RigidRecord* B = RigidOf(b);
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
        default: break;
    }
}

bool SolverRow::IsIdle() {
    if (relSpeed > 1.0f) return false;
    RigidRecord* A = RigidOf(bodyA);
    RigidRecord* B = RigidOf(bodyB);
    if (A && A->restState == kRestResting) {
        if (B == nullptr || B->restState == kRestResting) return true;
        // Dropping the resting body makes it immovable and spares it impulses, so this must come
        // before Prepare builds K.
        bodyA = nullptr;
        return false;
    }
    if (A && B && B->restState == kRestResting) bodyB = nullptr;
    return false;
}

// The kind must already be RowQueuedContact, as SolveRow skips RowContact.
void Simulation::QueueContactRow(SolverRow* row) { contactRows.Append(*row); }

SolverRow* ReserveConstraintRow(Simulation* sim) {
    PhysicsArray<SolverRow>& a = sim->constraintRows;
    if (!a.Reserve(a.count + 1)) return nullptr;
    // Construction sets kind to 0, which SolveRow ignores until the caller fills it in.
    SolverRow* r = new (a.data + a.count) SolverRow();
    ++a.count;
    return r;
}

}  // namespace rigidbody
