// Resting and sleeping: the rest test of moving bodies outside sets, the
// resting test that holds a resting body in place or wakes it, and the sleep
// test of bodies solved in groups.
#include <cmath>

#include "dynamics/dynamics_internal.h"
#include "solver/solver_state.h"

namespace rigidbody {

namespace {

float Sq(const PhysVector& v) { return PhysDot3(v, v); }

// The limit is compared with squared speeds, so a limit of 0.25 stands for a speed of 0.5.
float Limit(const RigidRecord* b) { return SolverStateOf(b->simulation)->restSpeedLimit; }

}  // namespace

void SetRestSpeedLimit(Simulation* sim, float limit) {
    if (sim == nullptr || sim->loneBodyIsland == nullptr) return;
    if (!(limit > 0.0f) || !std::isfinite(limit)) return;  // 0 would wake every resting body
    SolverStateOf(sim)->restSpeedLimit = limit;
}

float RestSpeedLimit(Simulation* sim) { return sim && sim->loneBodyIsland ? SolverStateOf(sim)->restSpeedLimit : 0.0f; }

// Counts calls in a row in which the body is slow now or its remembered velocities average out, as
// they do when it jitters in place. A mean that is too fast starts the count again.
void RigidRecord::RestTest() {
    float limit = Limit(this);
    if (!(Sq(velocity) < limit && Sq(angularVelocity) < limit)) {
        PhysVector mean = PhysVec(0, 0, 0);
        for (const PhysVector& v : contactMemory.velocities) mean = mean + v;
        // This gives a mean only for ten entries, so the factor has to follow the length of the
        // contact memory.
        mean = mean * 0.1f;
        const PhysVector& g = simulation->gravityDirection;
        float along = PhysDot3(mean, g);
        // Only motion along gravity is taken out of the mean; upward and sideways motion still
        // counts.
        if (along > 0.0f) mean = mean - g * along;
        if (Sq(mean) > 2.0f) {
            restCounter = 0;
            return;
        }
        PhysVector meanW = PhysVec(0, 0, 0);
        for (const PhysVector& w : contactMemory.angularVelocities) meanW = meanW + w;
        meanW = meanW * 0.1f;
        if (Sq(meanW) > 1.0f) {
            restCounter = 0;
            return;
        }
    }
    ++restCounter;
    // Failed checks leave the counter alone, so the next call can try again. A support result of 3
    // is enough from count 11, a result of 2 only from 101.
    if (restCounter > 10 && memberRecord != nullptr && ContactsHold()) {
        int32_t s = SupportCheck();
        if (s == 3 || (s == 2 && restCounter > 100)) PutToRest();
    }
}

int32_t RigidRecord::RestingTest() {
    if (Sq(angularVelocity) + Sq(velocity) >= Limit(this)) {
        Wake();
        return 0;
    }
    if (particle || SupportCheck() != 0) {
        StopMotion();
        // The force step of a held body: no gravity, the hooks still count.
        gravityForce = PhysVec(0, 0, 0);
        GatherHookForces(this);
        return 1;
    }
    return 0;
}

// Divides the changes since restReference by the time of 60 steps; one rate above its bound
// refreshes the reference and refuses sleep.
int32_t RigidRecord::SleepTest() {
    RestReference& ref = restReference;
    if (ref.stepsSince < 60) return 0;
    float T = 60.0f * simulation->stepLength;
    if (!(T > 0.0f)) return 0;
    const PhysVector& pos = state.frame.row[3];
    PhysVector dp = PhysVec(pos.x - ref.position.x, pos.y - ref.position.y, pos.z - ref.position.z);
    bool fail = PhysLength3(dp) / T > ref.threshold;
    if (!fail) fail = PhysLength3(velocity - ref.velocity) / T > 5.0f;
    if (!fail) {
        const PhysQuaternion& q = state.orientation;
        const PhysQuaternion& r = ref.orientation;
        // q * conjugate(r)
        float w = q.w * r.w + q.x * r.x + q.y * r.y + q.z * r.z;
        float x = -q.w * r.x + q.x * r.w - q.y * r.z + q.z * r.y;
        float y = -q.w * r.y + q.y * r.w - q.z * r.x + q.x * r.z;
        float z = -q.w * r.z + q.z * r.w - q.x * r.y + q.y * r.x;
        float angle = 0.0f;
        // Rounding can push w just past 1, where acos would return NaN.
        if (!(x * x + y * y + z * z < 1e-6f || std::fabs(w - 1.0f) < 1e-6f))
            angle = 2.0f * std::acos(w > 1.0f ? 1.0f : (w < -1.0f ? -1.0f : w));
        fail = angle / T > 10.0f;
    }
    if (!fail) fail = PhysLength3(angularVelocity - ref.angularVelocity) / T > 10.5f;
    if (fail) {
        RefreshRestReference();
        return 0;
    }
    return 1;
}

}  // namespace rigidbody
