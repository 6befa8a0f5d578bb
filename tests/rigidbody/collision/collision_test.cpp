// Collision passes: responses by class, custom pair tests, reports and terrain contacts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../simulation/floor_support.h"
#include "broadphase/broadphase.h"
#include "../simulation/sim_test_support.h"
#include "constraints/constraint_record.h"
#include "islands/stack_record.h"
#include "sensors/line_sensor.h"
#include "solver/solver_row.h"
#include "terrain/terrain_tree.h"

using namespace rigidbody;

namespace {

using phys_test::Floor;
using phys_test::SimFixture;

struct PairCall {
    BodyRecord* a;
    BodyRecord* b;
};
std::vector<PairCall>& Calls() {
    static std::vector<PairCall> calls;
    return calls;
}
int32_t RecordPair(BodyRecord* a, BodyRecord* b, CustomPairResult*) {
    Calls().push_back({a, b});
    return 0;
}
std::vector<CollisionReport>& Reports() {
    static std::vector<CollisionReport> reports;
    return reports;
}
void RecordReport(CollisionReport* r) { Reports().push_back(*r); }

class CollisionFixture : public SimFixture {
protected:
    void SetUp() override {
        SimFixture::SetUp();
        Calls().clear();
        Reports().clear();
        Floor::calls = 0;
    }
    // A weightless box that goes to the client's pair tests.
    RigidRecord* CustomBox(const PhysVector& p) {
        RigidRecord* b = RigidBox(p, PhysVec(1, 1, 1));
        b->SetCustomTest(1);
        return b;
    }
};

TEST_F(CollisionFixture, ResponseInPairOrderDecidesWhetherAPairIsTested) {
    sim->SetCustomPairTests(RecordPair, RecordPair);
    RigidRecord* a = CustomBox(PhysVec(0, 0, 0));
    RigidRecord* b = CustomBox(PhysVec(0.5f, 0, 0));
    a->SetCollisionClass(1);
    b->SetCollisionClass(2);
    sim->RunSteps(0.01f, 1, nullptr);
    ASSERT_EQ(Calls().size(), 1u);
    // The record's order: the later body first (both rigid).
    BodyRecord* first = Calls()[0].a;
    BodyRecord* second = Calls()[0].b;
    EXPECT_EQ(first, b);
    sim->ResponseTable()->Assign(first->collisionClass, second->collisionClass, 0);
    sim->ResponseTable()->Assign(second->collisionClass, first->collisionClass, 3);  // mirrored: not read
    Calls().clear();
    sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(CollisionFixture, AnimatedPairsAreNeverTestedAndRigidComesFirst) {
    sim->SetCustomPairTests(RecordPair, RecordPair);
    AnimatedRecord* n1 = AnimatedBox(PhysVec(0, 0, 0), PhysVec(1, 1, 1));
    AnimatedRecord* n2 = AnimatedBox(PhysVec(0.5f, 0, 0), PhysVec(1, 1, 1));
    n1->SetCustomTest(1);
    n2->SetCustomTest(1);
    sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_TRUE(Calls().empty());
    RigidRecord* r = CustomBox(PhysVec(0.2f, 0, 0));
    r->SetGravityOn(0);
    sim->RunSteps(0.01f, 1, nullptr);
    ASSERT_EQ(Calls().size(), 2u);
    for (const PairCall& c : Calls()) {
        EXPECT_EQ(c.a, r);
        EXPECT_TRUE(c.b == n1 || c.b == n2);
    }
    // A resting body against unmoved animated bodies is skipped.
    Calls().clear();
    r->PutToRest();
    r->testedWhileResting = 0;
    sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(CollisionFixture, CustomTestBodyWithoutGeometryTakesPart) {
    sim->SetCustomPairTests(RecordPair, RecordPair);
    RigidRecord* probe = sim->NewRigidBody();
    probe->SetGravityOn(0);
    probe->gravityForce = PhysVector();
    probe->SetCustomTest(1);  // no geometry: a unit box around its position
    AnimatedRecord* n = AnimatedBox(PhysVec(0.8f, 0, 0), PhysVec(1, 1, 1));
    sim->RunSteps(0.01f, 1, nullptr);
    ASSERT_EQ(Calls().size(), 1u);
    EXPECT_EQ(Calls()[0].a, probe);
    EXPECT_EQ(Calls()[0].b, n);
}

TEST_F(CollisionFixture, CustomContactIsAnsweredButNotReported) {
    sim->SetCollisionReportCallback(RecordReport);
    sim->ResponseTable()->Assign(0, 0, 3);
    sim->SetCustomPairTests(
        [](BodyRecord* a, BodyRecord* b, CustomPairResult* r) -> int32_t {
            // A touching B from above: normal from B towards A.
            const PhysMatrix& ta = a->Transform();
            const PhysMatrix& tb = b->Transform();
            float sign = ta.row[3].y > tb.row[3].y ? 1.0f : -1.0f;
            r->normal[1] = sign;
            r->pointA[1] = ta.row[3].y - 0.5f * sign;
            r->pointB[1] = tb.row[3].y + 0.5f * sign;
            r->depth = 0.1f;
            return 1;
        },
        nullptr);
    RigidRecord* low = CustomBox(PhysVec(0, 0, 0));
    RigidRecord* high = CustomBox(PhysVec(0, 0.9f, 0));
    low->SetGravityOn(0);
    high->SetGravityOn(0);
    high->ImpulseAtCenter(PhysVec(0, -1, 0));  // closing at 1 m/s
    sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_TRUE(Reports().empty());
    // The closing velocity is gone (the impulse pushes them apart or stops them).
    EXPECT_GE(high->velocity.y - low->velocity.y, -1e-4f);
}

TEST_F(CollisionFixture, NarrowPhaseContactsAreReportedWithKinds) {
    sim->SetCollisionReportCallback(RecordReport);
    sim->ResponseTable()->Assign(0, 0, ResponseReport);  // report only, no impulse
    AnimatedRecord* ground = AnimatedBox(PhysVec(0, -0.5f, 0), PhysVec(10, 1, 10));
    RigidRecord* box = RigidBox(PhysVec(0, 0.45f, 0), PhysVec(1, 1, 1));
    box->SetGravityOn(0);
    sim->RunSteps(0.01f, 1, nullptr);
    ASSERT_EQ(Reports().size(), 1u);
    const CollisionReport& r = Reports()[0];
    // The report names the client's objects, not the library's records; the
    // rigid body comes first, and the normal points from the second body
    // (the ground) to the first.
    EXPECT_EQ(r.bodyA, box->self);
    EXPECT_EQ(r.bodyB, static_cast<void*>(ground->self));
    EXPECT_EQ(r.kindA, 1);
    EXPECT_EQ(r.kindB, 2);
    EXPECT_NE(r.geometryA, nullptr);
    EXPECT_NE(r.geometryB, nullptr);
    EXPECT_NEAR(r.normal.y, 1.0f, 1e-4f);
    // Neither solved nor pushed out without ResponseImpulse.
    EXPECT_FLOAT_EQ(box->velocity.y, 0.0f);
    EXPECT_FLOAT_EQ(box->state.frame.row[3].y, 0.45f);
    EXPECT_EQ(box->pushedOut, 0);
    EXPECT_EQ(box->memberRecord, nullptr);
}

TEST_F(CollisionFixture, TerrainFetchSeesTheBodyBoxAndContactsAreReported) {
    CreateUnderGravity();
    sim->SetCollisionReportCallback(RecordReport);
    sim->SetTerrainFetchCallback(Floor::Fetch);
    sim->ResponseTable()->Assign(-1, 0, 3);
    RigidRecord* box = RigidBox(PhysVec(0, 0.6f, 0), PhysVec(1, 1, 1));
    sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_EQ(Floor::calls, 1);
    EXPECT_NEAR(Floor::lastMin.y, 0.1f, 1e-3f);
    EXPECT_NEAR(Floor::lastMax.x, 0.5f, 1e-5f);
    for (int i = 0; i < 200; ++i) sim->RunSteps(0.01f, 1, nullptr);
    ASSERT_FALSE(Reports().empty());
    const CollisionReport& r = Reports().back();
    EXPECT_EQ(r.bodyA, box->self);
    EXPECT_EQ(r.kindA, 1);
    EXPECT_EQ(r.kindB, 0);
    EXPECT_EQ(r.geometryB, nullptr);
    EXPECT_NE(r.bodyB, nullptr);  // the terrain's mesh geometry
    EXPECT_NEAR(r.normal.y, 1.0f, 1e-4f);
    // The box came to lie on the floor instead of falling through it.
    EXPECT_NEAR(box->state.frame.row[3].y, 0.5f, 0.05f);
    // The terrain geometry keeps none of the client's arrays after the pass.
    EXPECT_EQ(sim->terrainBody.bounds.meshIndices, nullptr);
}

TEST_F(CollisionFixture, TerrainResponseZeroSkipsTheImpulse) {
    CreateUnderGravity();
    sim->SetTerrainFetchCallback(Floor::Fetch);
    sim->ResponseTable()->Assign(-1, 0, 0);
    RigidRecord* box = RigidBox(PhysVec(0, 0.6f, 0), PhysVec(1, 1, 1));
    for (int i = 0; i < 50; ++i) sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_LT(box->state.frame.row[3].y, 0.0f);  // falls through a floor it does not answer
}

// The contact a custom test gives for the routing cases below: the normal
// (turned to point from the second body towards the first where it has a
// direction), a depth, and the points where unit boxes meet along it.
struct RoutedContact {
    static inline PhysVector normal;
    static inline float depth = 0.0f;
    static inline std::vector<PairCall> calls;
    static int32_t Test(BodyRecord* a, BodyRecord* b, CustomPairResult* r) {
        calls.push_back({a, b});
        const PhysMatrix& ta = a->Transform();
        const PhysMatrix& tb = b->Transform();
        PhysVector n = normal;
        if (PhysDot3(n, ta.row[3] - tb.row[3]) < 0.0f) n = n * -1.0f;
        r->normal[0] = n.x;
        r->normal[1] = n.y;
        r->normal[2] = n.z;
        const PhysVector pa = ta.row[3] - n * 0.5f, pb = tb.row[3] + n * 0.5f;
        for (int i = 0; i < 3; ++i) {
            r->pointA[i] = (&pa.x)[i];
            r->pointB[i] = (&pb.x)[i];
        }
        r->depth = depth;
        return 1;
    }
};

TEST_F(CollisionFixture, ContactsAreRoutedByWhichBodyIsUpper) {
    // Two unit boxes, the first 0.9 above the second and overlapping it by
    // 0.1; neither falls by itself. The upper rigid body takes the lower as
    // its support (a stack record); a rigid body under a body that is not
    // rigid is pushed out by the whole depth instead; a normal too small to
    // have a direction is not answered at all.
    struct Case {
        const char* name;
        bool gravity;
        bool upperAnimated;
        PhysVector normal;
        float pushLower;      // the lower body's push-out along y
        bool upperRegisters;  // the upper rigid body records its support
        bool lowerRegisters;  // the lower one does
    };
    const Case cases[] = {
        {"upper rigid on a rigid body", true, false, PhysVec(0, 1, 0), 0.0f, true, false},
        {"rigid body under an animated one", true, true, PhysVec(0, 1, 0), -0.1f, false, false},
        {"no gravity: the pair's second body is the upper one", false, false, PhysVec(0, 1, 0), 0.0f, false, true},
        {"normal without a direction", true, false, PhysVec(0, 0, 1e-7f), 0.0f, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.gravity)
            CreateUnderGravity();
        else
            Create(phys_test::SmallCapacities(), nullptr);
        RoutedContact::normal = c.normal;
        RoutedContact::depth = 0.1f;
        RoutedContact::calls.clear();
        sim->SetCustomPairTests(RoutedContact::Test, RoutedContact::Test);
        RigidRecord* lower = CustomBox(PhysVec(0, 0, 0));
        lower->SetGravityOn(0);
        lower->gravityForce = PhysVector();
        BodyRecord* upper;
        if (c.upperAnimated) {
            AnimatedRecord* n = AnimatedBox(PhysVec(0, 0.9f, 0), PhysVec(1, 1, 1));
            n->SetCustomTest(1);
            upper = n;
        } else {
            RigidRecord* r = CustomBox(PhysVec(0, 0.9f, 0));
            r->SetGravityOn(0);
            r->gravityForce = PhysVector();
            upper = r;
        }
        // The pair pass alone, right after the broad phase has paired them.
        lower->UpdateWorldBox();
        upper->UpdateWorldBox();
        sim->broadPhase->Update();
        sim->CollideBodyPairs();
        ASSERT_EQ(RoutedContact::calls.size(), 1u);
        // Without gravity which body is upper depends on the pair's order:
        // only run the case where the upper box is the pair's first.
        if (!c.gravity) {
            ASSERT_EQ(RoutedContact::calls[0].a, upper);
        }
        EXPECT_NEAR(lower->state.frame.row[3].y, c.pushLower, 1e-6f);
        EXPECT_EQ(lower->pushedOut, c.pushLower != 0.0f ? 1 : 0);
        // A body that registered a support has a stack record of its own (a
        // support alone gets one marked new).
        auto registered = [](const RigidRecord* r) { return r->memberRecord && r->memberRecord->isNew == 0; };
        EXPECT_EQ(registered(lower), c.lowerRegisters);
        if (upper->IsRigid()) {
            RigidRecord* r = static_cast<RigidRecord*>(upper);
            EXPECT_EQ(registered(r), c.upperRegisters);
            EXPECT_EQ(r->state.frame.row[3].y, 0.9f);  // never pushed
        }
    }
}

TEST_F(CollisionFixture, BodiesOfOneSetCollideOnlyWhenBothAllowIt) {
    // a - b and b - c are joined, so a and c share a set without a joint of
    // their own; a and c overlap.
    struct Case {
        int32_t flagA, flagC;
        bool bothRest;
        bool tested;
    };
    const Case cases[] = {
        {0, 0, false, false}, {1, 0, false, false}, {0, 1, false, false}, {1, 1, false, true}, {1, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flagA << c.flagC << (c.bothRest ? ", both resting" : ""));
        Create(phys_test::SmallCapacities(), nullptr);
        RoutedContact::normal = PhysVec(1, 0, 0);
        RoutedContact::depth = 0.5f;
        RoutedContact::calls.clear();
        sim->SetCustomPairTests(RoutedContact::Test, RoutedContact::Test);
        RigidRecord* a = CustomBox(PhysVec(0, 0, 0));
        RigidRecord* b = CustomBox(PhysVec(3, 0, 0));
        RigidRecord* cc = CustomBox(PhysVec(0.5f, 0, 0));
        for (RigidRecord* r : {a, b, cc}) r->SetGravityOn(0);
        ConstraintRecord* ab = sim->NewConstraint(a, b);
        ConstraintRecord* bc = sim->NewConstraint(b, cc);
        ASSERT_TRUE(ab->SetEnabled(1));
        ASSERT_TRUE(bc->SetEnabled(1));
        ASSERT_NE(a->constraintSet, nullptr);
        ASSERT_EQ(a->constraintSet, cc->constraintSet);
        a->SetCollideInsideSet(c.flagA);
        cc->SetCollideInsideSet(c.flagC);
        if (c.bothRest) {
            a->PutToRest();
            cc->PutToRest();
        }
        sim->RunSteps(0.01f, 1, nullptr);
        int acCalls = 0;
        for (const PairCall& call : RoutedContact::calls)
            if ((call.a == a && call.b == cc) || (call.a == cc && call.b == a)) ++acCalls;
        EXPECT_EQ(acCalls, c.tested ? 1 : 0);
    }
}

TEST_F(CollisionFixture, ABodyWithoutGeometryStillSeesTheTerrainWithItsSensors) {
    CreateUnderGravity();
    sim->SetTerrainFetchCallback(Floor::Fetch);
    RigidRecord* probe = sim->NewRigidBody();
    probe->SetGravityOn(0);
    probe->MoveTo(PhysVec(0, 2, 0));
    LineSensor* s = AttachLineSensor(sim, probe, PhysVec(0, 0, 0), PhysVec(0, -3, 0), 3.0f);
    ASSERT_NE(s, nullptr);
    sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_EQ(Floor::calls, 1);
    EXPECT_EQ(s->hitBody, &sim->terrainBody);
    EXPECT_NEAR(s->hitPoint.y, 0.0f, 1e-4f);
}

TEST_F(CollisionFixture, TreeCandidatesKeepTheOrderOfTheNodes) {
    // Two large floor triangles that both lie under the origin, split by the
    // tree into two leaves: triangle 1 (material 2, its centre at -x) in the
    // first child, triangle 0 (material 1, at +x) in the second. A sphere
    // over the origin touches both equally deep; the candidate met first,
    // triangle 1, gives the contact.
    PhysVector v[6] = {PhysVec(-1, 0, -1, 1), PhysVec(-1, 0, 1, 1),   PhysVec(10, 0, -1, 1),
                       PhysVec(1, 0, -1, 1),  PhysVec(-10, 0, -1, 1), PhysVec(1, 0, 1, 1)};
    TerrainTriangle t[2] = {{{0, 1, 2}, 1, 0, 0}, {{3, 4, 5}, 2, 0, 0}};
    ASSERT_EQ(sim->terrainTree->Build(v, 6, t, 2, 1), 2);
    ASSERT_EQ(sim->terrainTree->nodes.size(), 2u);
    sim->SetCollisionReportCallback(RecordReport);
    sim->ResponseTable()->Assign(-1, 0, ResponseReport);
    RigidRecord* ball = sim->NewRigidBody();
    ball->AttachNewGeometry()->MakeSphere(1.0f);
    ball->RefreshBounds();
    ball->MoveTo(PhysVec(0, 0.45f, 0));
    ball->SetGravityOn(0);
    ball->UpdateWorldBox();
    sim->CollideWithTerrain();
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NEAR(Reports()[0].normal.y, 1.0f, 1e-5f);
    EXPECT_EQ(Reports()[0].materialB, 2);
}

TEST_F(CollisionFixture, PositionCorrectionSplitsByMass) {
    struct Case {
        bool aRigid, bRigid;
        float moveA, moveB;
    } cases[] = {{true, true, 0.3f, -0.1f}, {true, false, 0.4f, 0.0f}, {false, true, 0.0f, -0.4f}};
    for (const Case& c : cases) {
        Create(phys_test::SmallCapacities(), nullptr);
        RigidRecord* ra = sim->NewRigidBody();
        RigidRecord* rb = sim->NewRigidBody();
        ra->AssignMass(1.0f);
        rb->AssignMass(3.0f);
        BodyRecord* a = c.aRigid ? static_cast<BodyRecord*>(ra) : sim->NewAnimatedBody();
        BodyRecord* b = c.bRigid ? static_cast<BodyRecord*>(rb) : sim->NewAnimatedBody();
        SolverRow contact;
        contact.bodyA = a;
        contact.bodyB = b;
        contact.depth = 0.4f;
        contact.basis.row[2] = PhysVec(0, 1, 0);
        sim->CorrectPositions(&contact);
        EXPECT_NEAR(a->Transform().row[3].y, c.aRigid ? c.moveA : 0.0f, 1e-6f);
        EXPECT_NEAR(b->Transform().row[3].y, c.bRigid ? c.moveB : 0.0f, 1e-6f);
        EXPECT_EQ(ra->pushedOut, c.aRigid ? 1 : 0);
        EXPECT_EQ(rb->pushedOut, c.bRigid ? 1 : 0);
        EXPECT_EQ(ra->velocity.y, 0.0f);
    }
}

TEST_F(CollisionFixture, ParticleIsPushedOutOfARigidBody) {
    sim->SetCustomPairTests(
        [](BodyRecord* a, BodyRecord*, CustomPairResult* r) -> int32_t {
            r->normal[1] = 1.0f;  // from the particle (B) up into the rigid body (A)
            r->pointA[1] = a->Transform().row[3].y - 0.5f;
            r->pointB[1] = r->pointA[1] + 0.2f;
            r->depth = 0.2f;
            return 1;
        },
        nullptr);
    RigidRecord* rigid = CustomBox(PhysVec(0, 1, 0));
    rigid->SetGravityOn(0);
    rigid->gravityForce = PhysVector();
    rigid->AssignMass(1000.0f);
    RigidRecord* particle = sim->NewBodyFromPool(true);
    particle->SetGravityOn(0);
    particle->gravityForce = PhysVector();
    particle->SetCustomTest(1);
    particle->MoveTo(PhysVec(0, 0.3f, 0));
    sim->RunSteps(0.01f, 1, nullptr);
    // Moved by the depth along the negated normal, straight away; the rigid
    // body is not pushed at all.
    EXPECT_NEAR(particle->state.frame.row[3].y, 0.1f + 0.01f * particle->velocity.y, 1e-4f);
    EXPECT_NEAR(rigid->state.frame.row[3].y, 1.0f + 0.01f * rigid->velocity.y, 1e-6f);
    EXPECT_EQ(particle->memberRecord, nullptr);  // no stacking bookkeeping for particles
}

TEST_F(CollisionFixture, PushedOutBodiesAreTestedWhileResting) {
    RigidRecord* b = sim->NewRigidBody();
    b->pushedOut = 1;
    sim->CollideWithTerrain();
    EXPECT_EQ(b->testedWhileResting, 1);
    EXPECT_EQ(b->pushedOut, 0);
    sim->CollideWithTerrain();
    EXPECT_EQ(b->testedWhileResting, 0);
}

TEST_F(CollisionFixture, JoinedBodiesDropTheirContacts) {
    RigidRecord* a = RigidBox(PhysVec(0, 0, 0), PhysVec(1, 1, 1));
    RigidRecord* b = RigidBox(PhysVec(0, 0.8f, 0), PhysVec(1, 1, 1));
    a->SetGravityOn(0);
    b->SetGravityOn(0);
    a->gravityForce = b->gravityForce = PhysVector();
    ConstraintRecord* c = sim->NewConstraint(a, b);
    ASSERT_NE(c, nullptr);
    sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_FLOAT_EQ(b->state.frame.row[3].y, 0.8f);
    EXPECT_EQ(b->velocity.y, 0.0f);
    // Released, the joint no longer holds them together: they are pushed apart.
    sim->ReleaseConstraint(c);
    EXPECT_EQ(a->attachmentCount, 0);
    EXPECT_EQ(b->attachmentHead, nullptr);
    EXPECT_EQ(sim->constraintPool.usedCount, 0);
    for (int i = 0; i < 5; ++i) sim->RunSteps(0.01f, 1, nullptr);
    EXPECT_GT(b->state.frame.row[3].y - a->state.frame.row[3].y, 0.8f);
}

TEST_F(CollisionFixture, SplitOffGeometryMakesABodyOfOnePiece) {
    RigidRecord* body = sim->NewRigidBody();
    body->MoveTo(PhysVec(10, 0, 0));
    GeometryRecord* keep = body->AttachNewGeometry();
    GeometryRecord* piece = body->AttachNewGeometry();
    piece->MakeBox(1, 1, 1);
    piece->mass = 2.0f;
    piece->inertia = PhysVec(1, 2, 4);
    piece->breakMode = 1;
    PhysMatrix f = PhysIdentityMatrix();
    f.row[3] = PhysVec(0, 3, 0, 1);
    piece->SetLocalFrame(f);
    body->RefreshBounds();
    GeometryRecord stranger;
    EXPECT_EQ(sim->SplitOffGeometry(&stranger, body), nullptr);

    RigidRecord* nb = sim->SplitOffGeometry(piece, body);
    ASSERT_NE(nb, nullptr);
    EXPECT_FLOAT_EQ(nb->mass, 2.0f);
    EXPECT_FLOAT_EQ(nb->inverseInertiaBody.row[2].z, 0.25f);
    EXPECT_FLOAT_EQ(nb->state.frame.row[3].x, 10.0f);
    EXPECT_FLOAT_EQ(nb->state.frame.row[3].y, 3.0f);
    EXPECT_EQ(piece->breakMode, 0);
    EXPECT_FLOAT_EQ(piece->frame.row[3].y, 0.0f);
    EXPECT_EQ(nb->bounds.first, piece);
    EXPECT_EQ(body->bounds.first, keep);
    EXPECT_EQ(body->bounds.count, 1);
    EXPECT_NE(nb->broadPhaseRecord, nullptr);
    // The last geometry never splits off.
    EXPECT_EQ(sim->SplitOffGeometry(keep, body), nullptr);
}

TEST_F(CollisionFixture, BreakOffTestSharesTheImpulse) {
    static int breaks = 0;
    breaks = 0;
    sim->SetBreakOffCallback([](BodyRecord*, int32_t kind, GeometryRecord*, RigidRecord*) {
        EXPECT_EQ(kind, 1);
        ++breaks;
    });
    RigidRecord* body = sim->NewRigidBody();
    body->AttachNewGeometry();
    GeometryRecord* g = body->AttachNewGeometry();
    g->breakDirection = PhysVec(0, 1, 0);
    g->breakThreshold = 2.0f;
    g->breakShare = 0.25f;
    g->breakMode = 1;
    PhysVector j = PhysVec(1, 5, 0);  // sideways 1: below the threshold
    EXPECT_EQ(sim->BreakOffTest(body, g, PhysVec(0, 0, 0), &j), 0);
    EXPECT_FLOAT_EQ(j.x, 1.0f);
    j = PhysVec(8, 5, 0);  // sideways 8: scale 2/8
    EXPECT_EQ(sim->BreakOffTest(body, g, PhysVec(0, 0, 0), &j), 1);
    EXPECT_FLOAT_EQ(j.y, 5.0f);
    EXPECT_FLOAT_EQ(j.x, 8.0f * 0.25f * 0.75f);
    EXPECT_EQ(breaks, 1);
    EXPECT_EQ(sim->activeRigid.count, 2);
    RigidRecord* piece = sim->activeRigid.tail;
    EXPECT_FLOAT_EQ(piece->velocity.x, 8.0f * 0.25f * 0.25f);  // mass 1
}

}  // namespace
