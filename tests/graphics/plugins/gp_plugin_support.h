// Helpers for the plug-in tests: the engine started with the animation,
// hierarchy and collision plug-ins attached, memory streams, and conversions
// to the independent math reference (GLM).
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <functional>
#include <vector>
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include "../core/gx_core_support.h"
#include "graphics/gpcollision.h"
#include "graphics/gphanim.h"
#include "graphics/gtanim.h"
#include "graphics/gpworld.h"
#include "graphics/gxstream.h"

namespace gp_test {

// The engine on the substitute device with the world, animation, hierarchy
// and collision plug-ins attached before it opens.
class PluginEngine : public gx_test::CoreEngine {
protected:
    void Attach() override;
};

using gx_test::Written;
// Runs fn on a read stream over bytes, then closes it.
void ReadFrom(std::vector<uint8_t>& bytes, const std::function<void(GxStream*)>& fn);

inline glm::quat ToGlm(const GtQuaternion& q) { return glm::quat(q.w, q.x, q.y, q.z); }
inline GtQuaternion FromGlm(const glm::quat& q) { return {q.x, q.y, q.z, q.w}; }
inline glm::vec3 ToGlm(const GxV3d& v) { return {v.x, v.y, v.z}; }
inline glm::vec3 ToGlmV(const GxV3d& v) { return {v.x, v.y, v.z}; }
// The library's row-vector matrix as a column-vector GLM matrix.
glm::mat4 ToGlm(const GxMatrix& m);
// Max absolute difference of the 4x3 parts.
float MatrixDiff(const GxMatrix& m, const glm::mat4& g);

// The triangles a collision probe may touch, for the brute-force references
// of the query tests: the triangles' boxes filed in a grid of square cells
// over x and z, so that a reference tests the few triangles whose box meets
// the probe's instead of every triangle of the scene (the loop over all of
// them was most of those tests' time under the sanitizers). None that a
// probe can touch is left out: a triangle test accepts at most a few
// millionths of the coordinates beyond its triangle, and the probe's box is
// widened by kMargin, far more than that at the tests' scales.
class NearTriangles {
public:
    static constexpr float kMargin = 0.05f;
    // boxes[i] bounds triangle i; cell is the side of a grid cell.
    NearTriangles(std::vector<GxBoundBox> boxes, float cell);
    // Each triangle whose box meets the probe's (line, sphere or box) widened by kMargin, once, in no order.
    const std::vector<int32_t>& Near(const GpCollisionProbe& probe);
    static GxBoundBox TriangleBox(const GxV3d& a, const GxV3d& b, const GxV3d& c);

private:
    std::vector<GxBoundBox> boxes_;
    float x0_ = 0, z0_ = 0, cell_ = 1;
    int nx_ = 1, nz_ = 1;
    std::vector<std::vector<int32_t>> cells_;
    std::vector<uint32_t> seen_;  // the query that last took each triangle
    uint32_t query_ = 0;
    std::vector<int32_t> near_;
};

}  // namespace gp_test

namespace gp_test {

// One key of one node.
struct Key {
    float time;
    glm::quat q;
    glm::vec3 t;
};
// A scheme-1 animation from per-node key lists (each list sorted by time,
// at least two keys), laid out as the toolkit expects: the first keys of all
// nodes, their second keys, then every later key in the order in which the
// running time reaches its predecessor's time.
GtAnimAnimation* MakeAnimation(const std::vector<std::vector<Key>>& nodes, float duration);
// The independent reference of a node at time T: the span whose start key is
// the last one at or before T, rotations mixed as the scheme does (linear at
// a dot product of 0.999 or more, else GLM's slerp, shortest path).
void ReferencePose(const std::vector<Key>& keys, float T, glm::quat* q, glm::vec3* t);
glm::quat ReferenceMix(glm::quat a, glm::quat b, float u);

}  // namespace gp_test
