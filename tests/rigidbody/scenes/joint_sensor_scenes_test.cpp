// Whole-step scenes of joints (limits holding, chains staying together) and
// line sensors, and bad input that must not poison the world.
#include <limits>

#include "scene_support.h"

using namespace rigidbody;

using namespace scene_test;

namespace {

// Angle of a capsule's axis (its local y, here lying along world x) below
// the horizontal.
float Droop(const RigidRecord* b) {
    const PhysVector& axis = b->state.frame.row[1];
    return std::asin(std::fmin(1.0f, std::fabs(axis.y)));
}
}  // namespace

TEST_F(SceneFixture, HingeLimitHoldsAPendulum) {
    struct Case {
        bool limited;
        float lowest;  // largest droop reached while swinging
    };
    // Free, the arm swings through the vertical; limited, it stops at pi/4.
    const Case cases[] = {{false, kPi / 2}, {true, kPi / 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limited ? "limited" : "free");
        AnimatedRecord* post = sim->NewAnimatedBody();
        PhysMatrix t = PhysIdentityMatrix();
        t.row[3] = PhysVec(0, 5, 0, 1);
        post->SetTransform(t);
        RigidRecord* arm = Capsule(0.3f, 5, 0);  // axis from x = 0 to 0.6 at y = 5
        ConstraintRecord* hinge = sim->NewConstraint(arm, post);
        hinge->SetKind(ConstraintHinge);
        hinge->PlaceInWorld(JointFrame(0, 5, 0));
        hinge->SetLimitLow(-kPi / 4);
        hinge->SetLimitHigh(kPi / 4);
        hinge->SetLimitOn(c.limited ? 1 : 0);
        hinge->SetSolverPasses(4);
        ASSERT_TRUE(hinge->SetEnabled(1));
        float lowest = 0.0f;
        for (int i = 0; i < 150; ++i) {
            Run(1);
            lowest = std::fmax(lowest, Droop(arm));
        }
        EXPECT_NEAR(lowest, c.lowest, 0.1f);
        if (c.limited) {
            EXPECT_NEAR(Droop(arm), kPi / 4, 0.03f);
            EXPECT_EQ(arm->restState, kRestResting);
        }
        // The arm stays on its hinge.
        hinge->UpdateWorldAnchors();
        PhysVector gap = hinge->anchorA[0].world - hinge->anchorB[0].world;
        EXPECT_LT(PhysLength3(gap), 0.02f);
        sim->ReleaseBody(arm);
        sim->ReleaseBody(post);
    }
}

TEST_F(SceneFixture, ChainOfBallsAndHingesStaysTogetherOnTheGround) {
    std::vector<RigidRecord*> parts;
    std::vector<ConstraintRecord*> joints;
    for (int i = 0; i < 10; ++i) {
        parts.push_back(Capsule(-3 + 0.6f * float(i), 1.5f, 0));
        if (i == 0) continue;
        ConstraintRecord* c = sim->NewConstraint(parts[size_t(i)], parts[size_t(i) - 1]);
        c->SetKind(i % 2 ? ConstraintHinge : ConstraintBall);
        c->PlaceInWorld(JointFrame(-3 + 0.6f * float(i) - 0.3f, 1.5f, 0));
        c->SetLimitLow(-kPi / 4);
        c->SetLimitHigh(kPi / 4);
        c->SetLimitOn(1);
        c->SetSecondLimitLow(0.3f);
        c->SetSecondLimitOn(1);
        c->SetSolverPasses(4);
        ASSERT_TRUE(c->SetEnabled(1));
        joints.push_back(c);
    }
    EXPECT_EQ(sim->constraintSetPool.usedCount, 1);
    Run(500);
    for (RigidRecord* p : parts) {
        EXPECT_NEAR(Y(p), 0.1f, 0.02f);
        EXPECT_TRUE(Finite(p->state.frame.row[3]));
    }
    for (ConstraintRecord* c : joints) {
        c->UpdateWorldAnchors();
        EXPECT_LT(PhysLength3(c->anchorA[0].world - c->anchorB[0].world), 0.02f);
    }
    // The group comes to rest as a whole.
    for (RigidRecord* p : parts) EXPECT_EQ(p->restState, kRestResting);
}

TEST_F(SceneFixture, LineSensorReportsTheNearestSurface) {
    AnimatedRecord* low = sim->NewAnimatedBody();
    AnimatedRecord* high = sim->NewAnimatedBody();
    AnimatedRecord* ball = sim->NewAnimatedBody();
    struct Place {
        AnimatedRecord* body;
        float y;
        int kind;
    };
    for (Place p : {Place{low, 1.0f, 0}, Place{high, 3.0f, 0}, Place{ball, 4.0f, 1}}) {
        GeometryRecord* g = p.body->AttachNewGeometry();
        if (p.kind == 0) {
            g->MakeBox(2, 1, 2);
            g->SetMaterialSlot(p.body == low ? 5 : 6);
        } else {
            g->MakeSphere(0.5f);  // spheres never stop a sensor
        }
        p.body->RefreshBounds();
        PhysMatrix t = PhysIdentityMatrix();
        t.row[3] = PhysVec(0, p.y, 0, 1);
        p.body->SetTransform(t);
    }
    RigidRecord* probe = Box(0, 6, 0, 0.2f);
    probe->SetGravityOn(0);
    LineSensor* s = AttachLineSensor(sim, probe, PhysVec(0, 0, 0), PhysVec(0, -6.5f, 0), 6.5f);
    ASSERT_NE(s, nullptr);
    Run(1);
    EXPECT_EQ(s->hitBody, high);
    EXPECT_NEAR(s->hitPoint.y, 3.5f, 1e-4f);
    EXPECT_NEAR(s->hitNormal.y, 1.0f, 1e-6f);
    EXPECT_NEAR(s->hitValue, 6.5f - 2.5f, 1e-4f);
    EXPECT_EQ(s->hitAttribute, 6);
    // Without the upper box the sensor sees the lower one, then the terrain.
    sim->ReleaseBody(high);
    Run(1);
    EXPECT_EQ(s->hitBody, low);
    sim->ReleaseBody(low);
    Run(1);
    EXPECT_EQ(s->hitBody, &sim->terrainBody);
    EXPECT_NEAR(s->hitPoint.y, 0.0f, 1e-4f);
    EXPECT_EQ(s->hitAttribute, 3);
}

TEST_F(SceneFixture, BadInputIsRefusedAndNeverPoisonsTheWorld) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    RigidRecord* good = Box(0, 0.6f, 0);
    RigidRecord* bad = sim->NewRigidBody();
    GeometryRecord* g = bad->AttachNewGeometry();
    g->MakeBox(nan, 1, 1);  // refused: stays the unit cube
    g->MakeSphere(inf);     // refused
    PhysMatrix f = PhysIdentityMatrix();
    f.row[3] = PhysVec(nan, 0, 0, 1);
    g->SetLocalFrame(f);  // refused
    EXPECT_EQ(g->type, ConvexBox);
    EXPECT_FLOAT_EQ(g->shape[0], 0.5f);
    EXPECT_FLOAT_EQ(g->frame.row[3].x, 0.0f);
    bad->RefreshBounds();
    bad->MoveTo(PhysVec(nan, 0, 0, 1));  // refused
    bad->MoveTo(PhysVec(0.3f, 1.7f, 0, 1));
    bad->ImpulseAtCenter(PhysVec(inf, 0, 0));  // refused
    bad->ImpulseAtPoint(PhysVec(0, nan, 0), PhysVec(0, 0, 0));
    // A zero-size box and a joint from a body to itself.
    RigidRecord* point = sim->NewRigidBody();
    point->AttachNewGeometry()->MakeBox(0, 0, 0);
    point->RefreshBounds();
    point->MoveTo(PhysVec(2, 0.2f, 0, 1));
    ConstraintRecord* self = sim->NewConstraint(good, good);
    if (self) {
        EXPECT_FALSE(self->SetEnabled(1));
    }
    Run(200);
    for (RigidRecord* b : {good, bad, point}) {
        EXPECT_TRUE(Finite(b->state.frame.row[3]));
        EXPECT_TRUE(Finite(b->velocity));
        EXPECT_TRUE(Finite(b->angularVelocity));
    }
    EXPECT_NEAR(Y(good), 0.5f, 0.02f);
    EXPECT_NEAR(Y(bad), 1.5f, 0.05f);  // landed on the first box
}

TEST_F(SceneFixture, DegenerateTerrainTrianglesAreSkipped) {
    // Replace the terrain with one good triangle and two without area.
    PhysVector v[5] = {PhysVec(-10, 0, -10, 1), PhysVec(10, 0, -10, 1), PhysVec(0, 0, 10, 1), PhysVec(1, 0, 1, 1),
                       PhysVec(2, 0, 2, 1)};
    TerrainTriangle t[3] = {{{0, 2, 1}, 0, 0, 0}, {{3, 3, 4}, 0, 0, 0}, {{0, 3, 4}, 0, 0, 0}};
    sim->terrainTree->Build(v, 5, t, 3, 4);
    RigidRecord* b = Box(0, 1, 0);
    Run(200);
    EXPECT_NEAR(Y(b), 0.5f, 0.02f);
    EXPECT_TRUE(Finite(b->state.frame.row[3]));
}
