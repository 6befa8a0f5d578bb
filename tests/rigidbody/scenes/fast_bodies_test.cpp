// Fast bodies against thin terrain: a body that travels more than its own
// size in one step must not come out on the far side of a wall or a ceiling
// made of terrain triangles, and must not sink through the ground.
#include <string>

#include "scene_support.h"

using namespace rigidbody;

using namespace scene_test;

namespace {

// Floor at y = 0, a wall in the plane x = 5 and a ceiling at y = 3 over
// x in [-15, -5]; every triangle double-sided as the terrain is.
void BuildWallAndCeiling(Simulation* sim) {
    PhysVector v[12] = {PhysVec(-50, 0, -50, 1), PhysVec(50, 0, -50, 1), PhysVec(50, 0, 50, 1), PhysVec(-50, 0, 50, 1),
                        PhysVec(5, 0, -5, 1),    PhysVec(5, 0, 5, 1),    PhysVec(5, 10, 5, 1),  PhysVec(5, 10, -5, 1),
                        PhysVec(-15, 3, -5, 1),  PhysVec(-5, 3, -5, 1),  PhysVec(-5, 3, 5, 1),  PhysVec(-15, 3, 5, 1)};
    TerrainTriangle t[6] = {{{0, 2, 1}, 0, 0, 0}, {{0, 3, 2}, 0, 0, 0},  {{4, 5, 6}, 0, 0, 0},
                            {{4, 6, 7}, 0, 0, 0}, {{8, 9, 10}, 0, 0, 0}, {{8, 10, 11}, 0, 0, 0}};
    ASSERT_EQ(sim->terrainTree->Build(v, 12, t, 6, 4), 6);
}

enum class Kind { Sphere, Capsule, Box };

}  // namespace

TEST_F(SceneFixture, FastBodiesStayOnTheirSideOfWallsCeilingsAndGround) {
    BuildWallAndCeiling(sim);
    struct Case {
        const char* name;
        Kind kind;
        PhysVector start, velocity;
        int axis;      // 0 x, 1 y
        float limit;   // the plane the body must not pass
        bool below;    // the body must stay below (true) or above (false) the limit
        int recovery;  // sub-steps it may spend beyond the plane in a row
    };
    const Case cases[] = {
        {"sphere into the wall", Kind::Sphere, PhysVec(0, 2, 0, 1), PhysVec(60, 0, 0), 0, 5.0f, true, 1},
        {"capsule into the wall", Kind::Capsule, PhysVec(0, 2, 1, 1), PhysVec(45, 0, 0), 0, 5.0f, true, 1},
        {"small box into the wall", Kind::Box, PhysVec(0, 2, -1, 1), PhysVec(50, 0, 0), 0, 5.0f, true, 1},
        {"sphere up into the ceiling", Kind::Sphere, PhysVec(-10, 1, 0, 1), PhysVec(0, 45, 0), 1, 3.0f, true, 1},
        {"small box up into the ceiling", Kind::Box, PhysVec(-8, 1, 2, 1), PhysVec(0, 40, 0), 1, 3.0f, true, 1},
        {"sphere down onto the ground", Kind::Sphere, PhysVec(20, 2, 0, 1), PhysVec(0, -70, 0), 1, 0.0f, false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigidRecord* b = nullptr;
        if (c.kind == Kind::Capsule) {
            b = Capsule(c.start.x, c.start.y, c.start.z);
        } else {
            b = sim->NewRigidBody();
            ASSERT_NE(b, nullptr);
            GeometryRecord* g = b->AttachNewGeometry();
            if (c.kind == Kind::Sphere)
                g->MakeSphere(0.2f);
            else
                g->MakeBox(0.2f, 0.2f, 0.2f);
            b->RefreshBounds();
            b->MoveTo(c.start);
        }
        ASSERT_NE(b, nullptr);
        b->velocity = c.velocity;
        // The collision pass sees a crossing one sub-step after the position
        // step made it: a wall or a ceiling puts the body back at once, so it is
        // beyond the plane at the end of one step at most; the ground lifts it
        // back out over a few steps, as it does any body that sank in.
        int beyondInARow = 0;
        float x = 0.0f;
        for (int step = 0; step < 60; ++step) {
            sim->RunSteps(0.01f, 1, nullptr);
            const PhysVector& p = b->state.frame.row[3];
            ASSERT_TRUE(Finite(p));
            x = c.axis == 0 ? p.x : p.y;
            bool beyond = c.below ? !(x < c.limit) : !(x > c.limit);
            beyondInARow = beyond ? beyondInARow + 1 : 0;
            ASSERT_LE(beyondInARow, c.recovery) << "through at step " << step;
        }
        if (c.below)
            EXPECT_LT(x, c.limit);
        else
            EXPECT_GT(x, c.limit);
        sim->ReleaseBody(b);
    }
}

TEST_F(SceneFixture, FastBodiesPassingBesideAWallAreNotStoppedByIt) {
    BuildWallAndCeiling(sim);
    // A sphere flying just past the wall's end (z = 5) crosses the wall's plane
    // outside its triangles, clear of its edge: nothing stops it.
    RigidRecord* s = sim->NewRigidBody();
    GeometryRecord* g = s->AttachNewGeometry();
    g->MakeSphere(0.2f);
    s->RefreshBounds();
    s->MoveTo(PhysVec(4.5f, 1, 5.12f, 1));
    s->velocity = PhysVec(30, 0, 0);
    Run(10);
    EXPECT_GT(s->state.frame.row[3].x, 5.5f);
    EXPECT_TRUE(Finite(s->state.frame.row[3]));
}
