// A flat terrain floor at y = 0 answered through the terrain-fetch callback.
#pragma once

#include "geometry/geometry_record.h"
#include "simulation/simulation_record.h"

using namespace rigidbody;

namespace phys_test {

// Stands in for a terrain source: Fetch hands out the same two triangles whatever box is asked
// for, and records the call count and last box in statics shared by all users, so counts carry
// over between tests unless reset.
struct Floor {
    static inline PhysVector vertices[4] = {PhysVec(-50, 0, -50, 1), PhysVec(-50, 0, 50, 1), PhysVec(50, 0, 50, 1),
                                            PhysVec(50, 0, -50, 1)};
    // Both triangles are wound so that (v1 - v0) x (v2 - v0) points up, along +y.
    static inline TerrainTriangle triangles[2] = {{{0, 1, 2}, 0, 0, 0}, {{0, 2, 3}, 0, 0, 0}};
    static inline int32_t indices[2] = {0, 1};
    static inline int calls = 0;
    static inline PhysVector lastMin, lastMax;

    static void Fetch(const PhysVector* boxMin, const PhysVector* boxMax, int32_t** candidateIndices,
                      TerrainTriangle** tris, PhysVector** verts, int32_t* indexCount, int32_t* triangleCount,
                      SimBody*) {
        ++calls;
        lastMin = *boxMin;
        lastMax = *boxMax;
        *candidateIndices = indices;
        *tris = triangles;
        *verts = vertices;
        *indexCount = 2;
        *triangleCount = 2;
    }
};

}  // namespace phys_test
