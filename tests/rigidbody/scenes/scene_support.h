// A small world for the scene tests: gravity (0, -9, 0), a flat terrain of
// two triangles at y = 0, friction 0.5 without bounce, and helpers that make
// boxes, capsules and chains.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "constraints/constraint_record.h"
#include "sensors/line_sensor.h"
#include "simulation/simulation_record.h"
#include "terrain/terrain_tree.h"
#include "../narrowphase/narrow_test_support.h"
#include "../simulation/sim_test_support.h"

using namespace rigidbody;

namespace scene_test {

using narrow_test::Finite;
using narrow_test::kPi;

// The simulation fixture with room for a few dozen bodies (the scenes are
// larger than the small pools the unit tests run out of on purpose).
class SceneFixture : public phys_test::SimFixture {
protected:
    void SetUp() override {
        phys_test::LoggedMessages().clear();
        SimulationCapacities caps;
        caps.rigidBodiesCount = 64;
        caps.animatedBodyPoolCount = 8;
        caps.geometriesCount = 128;
        caps.overlapPairBufferCount = 2048;
        caps.constraintsCount = 64;
        caps.constraintSetsCount = 16;
        const PhysVector g = PhysVec(0, -9, 0);
        Create(caps, &g);
        if (HasFatalFailure()) return;
        sim->DefineMaterial(0, 0.5f, 0.0f);
        PhysVector v[4] = {PhysVec(-50, 0, -50, 1), PhysVec(50, 0, -50, 1), PhysVec(50, 0, 50, 1),
                           PhysVec(-50, 0, 50, 1)};
        TerrainTriangle t[2] = {{{0, 2, 1}, 3, 0, 0}, {{0, 3, 2}, 3, 0, 0}};
        sim->terrainTree->Build(v, 4, t, 2, 4);
    }
    // A unit-mass cube of the given side with its inertia, at (x, y, z).
    RigidRecord* Box(float x, float y, float z, float side = 1.0f) {
        RigidRecord* b = sim->NewRigidBody();
        GeometryRecord* g = b->AttachNewGeometry();
        g->MakeBox(side, side, side);
        PhysVector inertia;
        BoxInertiaDiagonalPerAxis(&inertia, side, side, side, 1.0f);
        b->AssignInertia(inertia);
        b->RefreshBounds();
        b->MoveTo(PhysVec(x, y, z, 1));
        return b;
    }

    // A capsule of radius 0.1 and axis 0.4 lying along world x.
    RigidRecord* Capsule(float x, float y, float z) {
        RigidRecord* b = sim->NewRigidBody();
        GeometryRecord* g = b->AttachNewGeometry();
        g->MakeCylinder(0.2f, 0.4f);
        PhysVector inertia;
        CylinderInertiaDiagonal(&inertia, 0.2f, 0.6f, 1.0f);
        b->AssignInertia(inertia);
        b->RefreshBounds();
        PhysMatrix3 r;
        r.row[0] = PhysVec(0, -1, 0);
        r.row[1] = PhysVec(1, 0, 0);
        r.row[2] = PhysVec(0, 0, 1);
        b->Orient(r);
        b->MoveTo(PhysVec(x, y, z, 1));
        return b;
    }

    // A joint frame at p whose y axis (the hinge axis) is world z.
    static PhysMatrix JointFrame(float x, float y, float z) {
        PhysMatrix f = PhysIdentityMatrix();
        f.row[1] = PhysVec(0, 0, 1);
        f.row[2] = PhysVec(0, -1, 0);
        f.row[3] = PhysVec(x, y, z, 1);
        return f;
    }

    void Run(int steps) {
        for (int i = 0; i < steps; ++i) sim->RunSteps(0.01f, 1, nullptr);
    }

    static float Y(const RigidRecord* b) { return b->state.frame.row[3].y; }
};

}  // namespace scene_test
