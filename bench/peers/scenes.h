// The three scenes of the side-by-side physics benchmark, described once and
// built by every library's adapter: the same bodies, sizes, masses, joints,
// terrain, gravity and time step.
#pragma once

#include <cmath>
#include <string>
#include <vector>

namespace peers {

constexpr float kStep = 0.01f;     // seconds per step, one sub-step
constexpr float kGravity = -9.0f;  // along y
constexpr float kFriction = 0.5f;
constexpr float kPi = 3.1415927f;
// Solver passes (iterations) a step, on every side: ours runs 4 in the game.
constexpr int kSolverPasses = 4;

struct Vec3 {
    float x, y, z;
};

// A terrain of triangles: a grid with gentle bumps, or one flat square.
struct Terrain {
    std::vector<Vec3> vertices;
    std::vector<int> indices;  // three per triangle, wound so the normal is +y
    int grid = 0;              // cells per side (0: not a grid)
    float origin = 0.0f, cell = 1.0f;

    static Terrain Bumpy(int cells, float size) {
        Terrain t;
        t.grid = cells;
        t.cell = size / float(cells);
        t.origin = -0.5f * size;
        for (int z = 0; z <= cells; ++z)
            for (int x = 0; x <= cells; ++x) {
                float px = t.origin + x * t.cell, pz = t.origin + z * t.cell;
                t.vertices.push_back({px, 0.1f * std::sin(0.7f * x) * std::cos(0.5f * z), pz});
            }
        for (int z = 0; z < cells; ++z)
            for (int x = 0; x < cells; ++x) {
                int a = z * (cells + 1) + x, b = a + 1, c = a + cells + 1, d = c + 1;
                t.indices.insert(t.indices.end(), {a, c, b, b, c, d});
            }
        return t;
    }
    static Terrain Flat(float half) {
        Terrain t;
        t.grid = 1;
        t.cell = 2 * half;
        t.origin = -half;
        t.vertices = {{-half, 0, -half}, {half, 0, -half}, {-half, 0, half}, {half, 0, half}};
        t.indices = {0, 2, 1, 1, 2, 3};
        return t;
    }
    // Height of the ground below (x, z) (exact on the grid's triangles).
    float HeightAt(float x, float z) const;
};

enum class Shape { Box, Cylinder };

struct BodySpec {
    Shape shape;
    Vec3 size;  // box: full sides; cylinder: radius, half length of the axis, 0
    Vec3 position;
    bool alongX;  // cylinder axis along world x (else y)
    float mass;
};

struct JointSpec {
    int a, b;         // body indices (a child, b parent)
    bool hinge;       // else ball
    Vec3 anchor;      // world
    Vec3 axis;        // hinge axis, world
    float low, high;  // hinge limits
};

struct Scene {
    std::string name;
    Terrain terrain;
    bool plane = false;  // the terrain is a plane (peers may use their plane shape)
    std::vector<BodySpec> bodies;
    std::vector<JointSpec> joints;
    int steps = 0;
};

// 800 unit boxes in ten layers of 10 x 8, over a bumpy 80 x 80 m grid.
Scene HeapScene();
// 10 unit boxes stacked on a plane, touching, for 10 s.
Scene TowerScene();
// 20 chains of 10 cylinders (radius 0.1, length 0.4, 0.2 apart) joined alternately by
// hinges (limits -pi/4..pi/4) and ball joints, dropped from 2 m.
Scene ChainScene();

// The state every adapter reports after a run.
struct BodyState {
    Vec3 position;
    Vec3 velocity;
    Vec3 angular;
    bool asleep;  // the library has stopped simulating the body
};

// Kinetic (linear, with the inertia of the shape for the angular part) plus
// potential energy relative to y = 0.
double Energy(const Scene& s, const std::vector<BodyState>& st);

}  // namespace peers
