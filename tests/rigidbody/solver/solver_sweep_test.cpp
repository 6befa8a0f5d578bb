// The solver's runs over queued contacts: a whole run must give the bodies
// exactly what solving the rows one by one in the documented order gives,
// and rows queued from remembered contacts keep their impulse matrix whole
// even when the idle test lets go of a resting support.
#include <gtest/gtest.h>

#include <vector>

#include "../simulation/sim_test_support.h"
#include "geometry/geometry_record.h"
#include "solver/solver_state.h"

using namespace rigidbody;

using phys_test::SimFixture;

namespace {

struct Motion {
    PhysVector v, L, w;
    PhysVector dv, dw;  // the histories' current slot
    int32_t tested;
};

// Three bodies of different masses and turned inertia tensors, and the four
// contacts of a small pile between them (deep, shallow, sliding, stacked).
class SweepFixture : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        FixStepLength(0.01f);
        sim->DefineMaterial(1, 0.2f, 0.3f);
        sim->DefineMaterial(2, 0.9f, 0.0f);
        const float masses[3] = {1.0f, 2.5f, 0.7f};
        const PhysVector inertia[3] = {PhysVec(0.2f, 0.3f, 0.25f), PhysVec(0.9f, 0.5f, 0.7f),
                                       PhysVec(0.1f, 0.1f, 0.05f)};
        for (int i = 0; i < 3; ++i) {
            RigidRecord* b = sim->NewRigidBody();
            ASSERT_NE(b, nullptr);
            b->SetGravityOn(0);
            b->AssignMass(masses[i]);
            b->AssignInertia(inertia[i]);
            float c = std::cos(0.3f * float(i + 1)), s = std::sin(0.3f * float(i + 1));
            PhysMatrix3 r;
            r.row[0] = PhysVec(c, s, 0);
            r.row[1] = PhysVec(-s, c, 0);
            r.row[2] = PhysVec(0, 0, 1);
            b->Orient(r);
            b->MoveTo(PhysVec(0.1f * float(i), 1.0f * float(i), 0, 1));
            bodies.push_back(b);
        }
        start = {{PhysVec(0.3f, -2.0f, 0.1f), PhysVec(0.1f, 0.2f, -0.3f), PhysVector(), PhysVector(), PhysVector(), 0},
                 {PhysVec(-0.2f, -0.5f, 0.0f), PhysVec(0.0f, -0.1f, 0.2f), PhysVector(), PhysVector(), PhysVector(), 0},
                 {PhysVec(1.5f, -3.0f, -0.4f), PhysVec(0.3f, 0.0f, 0.1f), PhysVector(), PhysVector(), PhysVector(), 0}};
        struct ContactCase {
            int a, b;  // b < 0: the terrain
            PhysVector rA, rB, n;
            float depth;
            int32_t matA, matB;
        };
        const ContactCase contactCases[] = {
            {0, -1, PhysVec(0.4f, -0.5f, 0.3f), PhysVec(0.5f, 0.0f, 0.3f, 1), PhysVec(0, 1, 0), 0.08f, 0, 0},
            {1, 0, PhysVec(-0.3f, -0.5f, 0.2f), PhysVec(-0.2f, 0.5f, 0.2f), PhysVec(0.1f, 0.99f, 0), 0.004f, 1, 0},
            {2, 1, PhysVec(0.2f, -0.2f, -0.1f), PhysVec(0.3f, 0.4f, -0.1f), PhysVec(0, 0.8f, 0.6f), 0.02f, 2, 1},
            {2, 0, PhysVec(-0.1f, -0.2f, 0.1f), PhysVec(0.0f, 0.5f, 0.1f), PhysVec(0, 1, 0), 0.0f, 2, 2},
        };
        for (const ContactCase& sp : contactCases) {
            SolverRow row;
            row.kind = RowQueuedContact;
            row.bodyA = bodies[size_t(sp.a)];
            row.bodyB = sp.b < 0 ? static_cast<BodyRecord*>(&sim->terrainBody) : bodies[size_t(sp.b)];
            row.rA = sp.rA;
            row.rB = sp.rB;
            PhysVector n = sp.n * (1.0f / std::sqrt(PhysDot3(sp.n, sp.n)));
            row.normal() = n;
            row.depth = sp.depth;
            row.materialA = sp.matA;
            row.materialB = sp.matB;
            row.error2 = 1.0f;
            row.touching = 1;
            row.Prepare(false, false);
            rows.push_back(row);
        }
    }

    void Restart() {
        const int k = sim->historySlot;
        for (size_t i = 0; i < bodies.size(); ++i) {
            bodies[i]->velocity = start[i].v;
            bodies[i]->state.angularMomentum = start[i].L;
            bodies[i]->angularVelocity = PhysMul3(bodies[i]->inverseInertiaWorld, start[i].L);
            bodies[i]->velocityChange[k] = PhysVec(0.01f, 0, 0);
            bodies[i]->angularVelocityChange[k] = PhysVec(0, 0.02f, 0);
            bodies[i]->testedWhileResting = 0;
        }
    }

    std::vector<Motion> Now() const {
        std::vector<Motion> m;
        const int k = sim->historySlot;
        for (RigidRecord* b : bodies)
            m.push_back({b->velocity, b->state.angularMomentum, b->angularVelocity, b->velocityChange[k],
                         b->angularVelocityChange[k], b->testedWhileResting});
        return m;
    }

    std::vector<RigidRecord*> bodies;
    std::vector<Motion> start;
    std::vector<SolverRow> rows;
};

void ExpectSame(const PhysVector& a, const PhysVector& b) {
    EXPECT_FLOAT_EQ(a.x, b.x);
    EXPECT_FLOAT_EQ(a.y, b.y);
    EXPECT_FLOAT_EQ(a.z, b.z);
}

}  // namespace

TEST_F(SweepFixture, ARunEqualsTheRowsSolvedOneByOneInOrder) {
    for (int iterations : {1, 2, 4, 7}) {
        SCOPED_TRACE(iterations);
        // The run.
        Restart();
        for (const SolverRow& r : rows) {
            SolverRow copy = r;
            sim->QueueContactRow(&copy);
        }
        sim->SolvePasses(iterations);
        EXPECT_EQ(sim->contactRows.count, 0);
        std::vector<Motion> run = Now();
        // The same passes by hand: rows last to first, restitution only in the
        // first pass, B ignored from the second-to-last sweep of the second pass
        // on and given nothing in the last.
        Restart();
        std::vector<SolverRow> work = rows;
        SolverState* st = SolverStateOf(sim);
        st->lastIteration = 0;
        for (int pass = 0; pass < 2; ++pass) {
            st->secondPass = pass;
            for (int i = 0; i < iterations; ++i) {
                if (pass == 1 && i == iterations - 1) st->lastIteration = 1;
                for (size_t k = work.size(); k-- > 0;) sim->SolveRow(&work[k]);
                if (pass == 1 && i == iterations - 2)
                    for (SolverRow& r : work) r.Prepare(false, true);
            }
        }
        st->lastIteration = 0;
        std::vector<Motion> byHand = Now();
        for (size_t b = 0; b < bodies.size(); ++b) {
            SCOPED_TRACE(b);
            ExpectSame(run[b].v, byHand[b].v);
            ExpectSame(run[b].L, byHand[b].L);
            ExpectSame(run[b].w, byHand[b].w);
            ExpectSame(run[b].dv, byHand[b].dv);
            ExpectSame(run[b].dw, byHand[b].dw);
            EXPECT_EQ(run[b].tested, byHand[b].tested);
            EXPECT_EQ(bodies[b]->sweepSlot, -1);
        }
        // The run moved the bodies: the deep contact pushed its body out.
        EXPECT_GT(run[0].v.y, start[0].v.y);
    }
}

TEST_F(SimFixture, QueuedRowsAgainstARestingSupportKeepItInTheirMatrix) {
    CreateUnderGravity();
    RigidRecord* lower = RigidBox(PhysVec(0, 0.5f, 0, 1), PhysVec(1, 1, 1));
    RigidRecord* upper = RigidBox(PhysVec(0, 1.49f, 0, 1), PhysVec(1, 1, 1));
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    PhysVector inertia;
    BoxInertiaDiagonalPerAxis(&inertia, 1, 1, 1, 1.0f);
    lower->AssignInertia(inertia);
    upper->AssignInertia(inertia);
    // The upper box remembers one corner on the lower one.
    SolverRow c;
    c.kind = RowContact;
    c.bodyA = upper;
    c.bodyB = lower;
    c.axis1 = PhysVec(0.5f, -0.5f, 0.5f);
    c.axis2 = PhysVec(0.5f, 0.49f, 0.5f);
    c.normal() = PhysVec(0, 1, 0);
    c.depth = 0.01f;
    ASSERT_TRUE(upper->RegisterSupport(&c));
    struct Case {
        const char* name;
        int32_t upperRest, lowerRest;
        bool queued;
        bool keepsB;
    };
    const Case cases[] = {
        {"both moving", kRestMoving, kRestMoving, true, true},
        {"support resting", kRestMoving, kRestResting, true, false},
        {"both resting", kRestResting, kRestResting, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        upper->restState = k.upperRest;
        lower->restState = k.lowerRest;
        upper->velocity = PhysVec(0, -0.2f, 0);
        sim->contactRows.Clear();
        upper->QueueStackRows(0);
        ASSERT_EQ(sim->contactRows.count, k.queued ? 1 : 0);
        if (!k.queued) continue;
        const SolverRow& row = sim->contactRows.data[0];
        EXPECT_EQ(row.bodyA, upper);
        EXPECT_EQ(row.bodyB, k.keepsB ? static_cast<BodyRecord*>(lower) : nullptr);
        // The matrix still counts both boxes: the same row prepared with both.
        SolverRow both = row;
        both.bodyA = upper;
        both.bodyB = lower;
        both.Prepare(false, false);
        for (int i = 0; i < 3; ++i) ExpectSame(row.K.row[i], both.K.row[i]);
        EXPECT_GT(row.K.row[2].z, 2.0f - 1e-4f);  // two unit masses along the normal
    }
    sim->contactRows.Clear();
}
