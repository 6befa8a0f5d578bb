// The library driven the way the game drives it: start-up, materials and
// responses, physical entities as animated bodies, a jointed body of rigid
// parts, fixed 0.01 s steps, poses read back, joints released before bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../simulation/floor_support.h"
#include "support/game_capacities.h"
#include "rigidbody/joints.h"
#include "rigidbody/simulation.h"
#include "constraints/constraint_record.h"  // inspection of the joint frames only
#include "simulation/simulation_record.h"   // inspection of the pools only

using namespace rigidbody;

namespace {

using phys_test::Floor;
using phys_test::GameCapacities;

PhysMatrix Placed(float x, float y, float z) {
    PhysMatrix m = PhysIdentityMatrix();
    m.row[3] = PhysVec(x, y, z, 1);
    return m;
}

bool FiniteMatrix(const PhysMatrix& m) {
    for (const PhysVector& r : m.row)
        if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z)) return false;
    return true;
}

TEST(GameClient, OrderOfCallsRunsAndReleasesCleanly) {
    static MallocPhysicsAllocator allocator;
    const SimulationCapacities caps = GameCapacities();
    const PhysVector gravity = PhysVec(0, -9, 0);
    PhysicsSimulation* sim = PhysicsSimulation::Create(&caps, &allocator, &gravity);
    ASSERT_NE(sim, nullptr);
    for (int m = 0; m < 8; ++m) ASSERT_TRUE(sim->DefineMaterial(m, 0.3f + 0.05f * m, 0.2f));
    sim->ResponseTable()->Assign(-1, 0, 1);
    sim->ResponseTable()->Assign(-1, 0, 3);
    sim->ResponseTable()->Assign(0, 0, 3);
    EXPECT_EQ(sim->SetCollisionReportCallback([](CollisionReport*) {}), nullptr);
    sim->SetTerrainFetchCallback(Floor::Fetch);

    // Physical entities: one animated body each, shapes placed in body space.
    std::vector<AnimatedBody*> props;
    for (int i = 0; i < 3; ++i) {
        AnimatedBody* n = sim->NewAnimatedBody();
        ASSERT_NE(n, nullptr);
        n->SetCollisionClass(0);
        n->SetUserPointer(&props);
        ConvexGeometry* g = n->AttachNewGeometry();
        g->SetLocalFrame(Placed(0, 0.5f, 0));
        if (i == 0) g->MakeBox(1, 1, 1);
        if (i == 1) g->MakeSphere(1);
        if (i == 2) g->MakeCylinder(1, 2);
        g->SetMaterialSlot(i);
        n->RefreshBounds();
        n->SetTransform(Placed(4.0f * i - 4.0f, 0, 6));
        props.push_back(n);
    }
    props[2]->SetActiveState(0, nullptr);  // a parked entity
    props[2]->SetActiveState(1, nullptr);

    // A jointed body: a trunk and two limbs.
    std::vector<RigidBody*> parts;
    for (int i = 0; i < 3; ++i) {
        RigidBody* r = sim->NewRigidBody();
        ASSERT_NE(r, nullptr);
        r->SetCollideInsideSet(1);
        r->SetLinearDrag(0.01f);
        r->SetAngularDrag(0.01f);
        ConvexGeometry* g = r->AttachNewGeometry();
        PhysVector inertia;
        if (i == 0) {
            g->MakeBox(0.4f, 0.6f, 0.3f);
            BoxInertiaDiagonal(&inertia, 0.4f, 0.6f, 0.3f, 10.0f);
        } else {
            g->MakeCylinder(0.15f, 0.5f);
            CylinderInertiaDiagonal(&inertia, 0.15f, 0.5f, 3.0f);
        }
        r->RefreshBounds();
        r->AssignInertia(inertia);
        r->AssignMass(i == 0 ? 10.0f : 3.0f);
        r->MoveTo(PhysVec(0, 2.0f - 0.55f * i, 0));
        PhysMatrix3 upright;
        upright.row[0] = PhysVec(1, 0, 0);
        upright.row[1] = PhysVec(0, 1, 0);
        upright.row[2] = PhysVec(0, 0, 1);
        r->Orient(upright);
        parts.push_back(r);
    }
    std::vector<Constraint*> joints;
    for (int i = 1; i < 3; ++i) {
        Constraint* c = sim->NewConstraint(parts[i - 1], parts[i]);
        ASSERT_NE(c, nullptr);
        c->SetKind(i == 1 ? 0 : 2);
        c->PlaceInWorld(Placed(0, 2.0f - 0.55f * i + 0.275f, 0));
        if (i == 2) {
            // The game's name for the frame on the second body: only that
            // frame changes, to exactly what was given.
            const PhysMatrix onFirst = ConstraintRecord::Of(c)->frameA;
            const PhysMatrix given = Placed(0, 0.3f, 0.05f);
            c->PlaceOnBodyA(given);
            EXPECT_EQ(ConstraintRecord::Of(c)->frameB.row[3].y, 0.3f);
            EXPECT_EQ(ConstraintRecord::Of(c)->frameB.row[3].z, 0.05f);
            EXPECT_EQ(ConstraintRecord::Of(c)->frameA.row[3].y, onFirst.row[3].y);
        }
        c->SetLimitLow(-0.5f);
        c->SetLimitHigh(0.5f);
        c->SetLimitOn(1);
        c->SetSolverPasses(4);
        EXPECT_TRUE(c->SetEnabled(1));
        joints.push_back(c);
    }
    parts[0]->ImpulseAtPoint(PhysVec(5, 0, 0), PhysVec(0, 2.2f, 0.1f));
    parts[1]->ImpulseAtCenter(PhysVec(0, 0, -2));

    // Frames of uneven length; whole hundredths become steps.
    float accumulator = 0.0f;
    int steps = 0;
    const float frames[] = {0.016f, 0.025f, 0.033f, 0.007f};
    for (int f = 0; f < 120; ++f) {
        accumulator += frames[f % 4];
        const int n = static_cast<int>(std::floor(100.0f * accumulator));
        for (int i = 0; i < n; ++i) sim->RunSteps(0.01f, 1, nullptr);
        accumulator -= 0.01f * n;
        steps += n;
        for (RigidBody* r : parts) {
            PhysMatrix pose;
            r->ReadPose(&pose);
            ASSERT_TRUE(FiniteMatrix(pose)) << "frame " << f;
        }
    }
    Simulation* state = static_cast<Simulation*>(sim);
    EXPECT_EQ(state->stepCounter, static_cast<uint32_t>(steps));
    EXPECT_NEAR(accumulator, 0.0f, 0.01f);
    // The parts have fallen onto the floor and not through it.
    for (RigidBody* r : parts) {
        EXPECT_GT(RigidRecord::Of(r)->state.frame.row[3].y, 0.0f);
        EXPECT_LT(RigidRecord::Of(r)->state.frame.row[3].y, 1.0f);
    }
    // Materials through the geometry iterator, joints first, then bodies.
    for (RigidBody* r : parts) {
        r->RewindGeometries();
        while (ConvexGeometry* g = r->NextGeometry()) g->SetMaterialSlot(5);
    }
    for (Constraint* c : joints) sim->ReleaseConstraint(c);
    EXPECT_EQ(state->constraintPool.usedCount, 0);
    for (RigidBody* r : parts) sim->ReleaseBody(r);
    sim->ReleaseBody(props[0]);
    EXPECT_EQ(state->rigidBodyPool.usedCount, 0);
    EXPECT_EQ(state->animatedBodyPool.usedCount, 2);
    PhysicsSimulation::Destroy(sim);  // gives back the two remaining entities
}

}  // namespace
