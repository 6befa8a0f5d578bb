// Helpers for the plug-in tests: an engine started with the plug-ins attached.
#include "gp_plugin_support.h"
#include <algorithm>
#include <cmath>

namespace gp_test {

// Gives the plug-in tests their engine start-up, stream reading, matrix comparison, a grid lookup
// of nearby triangles, and animations with a reference to check them against. NearTriangles files
// boxes in its grid when constructed; Near then collects, filters and returns indices through
// buffers reused between queries. MakeAnimation lays per-node keys out in one toolkit array, while
// ReferencePose samples such key lists directly through ReferenceMix. Attach stops at its first
// failed step, leaving the later plug-ins unattached.
void PluginEngine::Attach() {
    ASSERT_TRUE(GpWorldPluginAttach());
    ASSERT_TRUE(GtAnimInitialize());
    ASSERT_TRUE(GpHAnimPluginAttach());
    ASSERT_TRUE(GpCollisionPluginAttach());
}

// The stream is given a pointer to the vector's own storage, so fn must not resize bytes. If the
// open fails, the assertion returns from this helper only: fn is not run and the caller carries
// on.
void ReadFrom(std::vector<uint8_t>& bytes, const std::function<void(GxStream*)>& fn) {
    GxMemoryBuffer mb = {bytes.data(), static_cast<uint32_t>(bytes.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    ASSERT_NE(s, nullptr);
    fn(s);
    GxStreamClose(s, nullptr);
}

glm::mat4 ToGlm(const GxMatrix& m) {
    glm::mat4 g(1.0f);
    // Each basis row becomes a GLM column; w is 1 for pos alone, so translation moves points but
    // not directions.
    const GxV3d* rows[4] = {&m.right, &m.up, &m.at, &m.pos};
    for (int c = 0; c < 4; ++c) g[c] = glm::vec4(rows[c]->x, rows[c]->y, rows[c]->z, c == 3 ? 1.0f : 0.0f);
    return g;
}

float MatrixDiff(const GxMatrix& m, const glm::mat4& g) {
    const GxV3d* rows[4] = {&m.right, &m.up, &m.at, &m.pos};
    float d = 0.0f;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 3; ++r) d = std::max(d, std::fabs((&rows[c]->x)[r] - g[c][r]));
    return d;
}

GxBoundBox NearTriangles::TriangleBox(const GxV3d& a, const GxV3d& b, const GxV3d& c) {
    GxBoundBox box;
    box.inf = {std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}), std::min({a.z, b.z, c.z})};
    box.sup = {std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), std::max({a.z, b.z, c.z})};
    return box;
}

// boxes is moved from before seen_ is sized, so the length comes from the member boxes_, which
// must stay declared ahead of seen_.
NearTriangles::NearTriangles(std::vector<GxBoundBox> boxes, float cell)
    : boxes_(std::move(boxes)), cell_(cell), seen_(boxes_.size(), 0) {
    if (boxes_.empty()) return;
    float x1 = boxes_[0].sup.x, z1 = boxes_[0].sup.z;
    x0_ = boxes_[0].inf.x, z0_ = boxes_[0].inf.z;
    for (const GxBoundBox& b : boxes_) {
        x0_ = std::min(x0_, b.inf.x), z0_ = std::min(z0_, b.inf.z);
        x1 = std::max(x1, b.sup.x), z1 = std::max(z1, b.sup.z);
    }
    // The + 1 keeps the far edge inside the grid: with x from 0 to 10 and a cell of 4, 10 / 4
    // truncates to 2, so nx_ is 3 and a box ending at 10 files into column 2.
    nx_ = static_cast<int>((x1 - x0_) / cell_) + 1;
    nz_ = static_cast<int>((z1 - z0_) / cell_) + 1;
    cells_.resize(size_t(nx_) * size_t(nz_));
    for (size_t i = 0; i < boxes_.size(); ++i) {
        const GxBoundBox& b = boxes_[i];
        const int xa = static_cast<int>((b.inf.x - x0_) / cell_), xb = static_cast<int>((b.sup.x - x0_) / cell_);
        const int za = static_cast<int>((b.inf.z - z0_) / cell_), zb = static_cast<int>((b.sup.z - z0_) / cell_);
        for (int z = za; z <= zb; ++z)
            for (int x = xa; x <= xb; ++x) cells_[size_t(z) * size_t(nx_) + size_t(x)].push_back(int32_t(i));
    }
}

// The result refers to near_, which the next call clears, so a caller that needs it longer must
// copy it. Other probe types give an empty list.
const std::vector<int32_t>& NearTriangles::Near(const GpCollisionProbe& probe) {
    near_.clear();
    GxBoundBox q;
    if (probe.type == gpCOLLPROBELINE) {
        q = TriangleBox(probe.line.start, probe.line.end, probe.line.end);
    } else if (probe.type == gpCOLLPROBESPHERE) {
        const GxV3d& c = probe.sphere.center;
        const float r = probe.sphere.radius;
        q = {{c.x + r, c.y + r, c.z + r}, {c.x - r, c.y - r, c.z - r}};
    } else if (probe.type == gpCOLLPROBEBOX) {
        q = probe.box;
    } else {
        return near_;
    }
    q.inf = {q.inf.x - kMargin, q.inf.y - kMargin, q.inf.z - kMargin};
    q.sup = {q.sup.x + kMargin, q.sup.y + kMargin, q.sup.z + kMargin};
    // The cells under the box, clamped to the grid (every triangle lies in it).
    auto column = [this](float v, float origin, int n) {
        // Clamping happens while c is still a float, so a far-off coordinate is not cast to an int
        // that cannot hold it. With n = 3, -1 becomes 0 and 5 becomes 2.
        const float c = std::floor((v - origin) / cell_);
        return c < 0 ? 0 : c >= float(n) ? n - 1 : static_cast<int>(c);
    };
    if (q.sup.x < x0_ || q.sup.z < z0_ || q.inf.x > x0_ + float(nx_) * cell_ || q.inf.z > z0_ + float(nz_) * cell_)
        return near_;
    const int xa = column(q.inf.x, x0_, nx_), xb = column(q.sup.x, x0_, nx_);
    const int za = column(q.inf.z, z0_, nz_), zb = column(q.sup.z, z0_, nz_);
    // Stamps in seen_ start at 0 and the first query is 1, so a new number unmarks every triangle
    // without clearing the array.
    ++query_;
    for (int z = za; z <= zb; ++z)
        for (int x = xa; x <= xb; ++x)
            for (int32_t i : cells_[size_t(z) * size_t(nx_) + size_t(x)]) {
                // A triangle filed in several cells turns up once per cell; the stamp lets only
                // the first through.
                if (seen_[size_t(i)] == query_) continue;
                seen_[size_t(i)] = query_;
                const GxBoundBox& b = boxes_[size_t(i)];
                // The grid ignores y and its cells are coarse, so the full box test is still
                // needed; boxes that merely touch count as meeting.
                if (b.inf.x <= q.sup.x && b.sup.x >= q.inf.x && b.inf.y <= q.sup.y && b.sup.y >= q.inf.y &&
                    b.inf.z <= q.sup.z && b.sup.z >= q.inf.z)
                    near_.push_back(i);
            }
    return near_;
}

}  // namespace gp_test

namespace gp_test {

GtAnimAnimation* MakeAnimation(const std::vector<std::vector<Key>>& nodes, float duration) {
    struct Ref {
        int node, key;
    };
    std::vector<Ref> order;
    int n = static_cast<int>(nodes.size());
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < n; ++i) order.push_back({i, k});
    std::vector<Ref> rest;
    for (int i = 0; i < n; ++i)
        for (int k = 2; k < static_cast<int>(nodes[i].size()); ++k) rest.push_back({i, k});
    // With node 0 keyed at 0, 1, 2 and node 1 at 0, 0.5, 2, node 1's third key goes first, as its
    // predecessor's time is 0.5 against 1. Stability keeps a node's keys in order when times are
    // equal.
    std::stable_sort(rest.begin(), rest.end(), [&](const Ref& a, const Ref& b) {
        return nodes[a.node][a.key - 1].time < nodes[b.node][b.key - 1].time;
    });
    order.insert(order.end(), rest.begin(), rest.end());
    GtAnimAnimation* a = GtAnimAnimationNew(gpHANIMKEYFRAMETYPEID, static_cast<int32_t>(order.size()), 0, duration);
    if (!a) return nullptr;
    auto* keys = static_cast<GpHAnimQuatKeyFrame*>(a->pFrames);
    std::vector<std::vector<int>> slot(n);
    for (int i = 0; i < n; ++i) slot[i].assign(nodes[i].size(), -1);
    for (size_t j = 0; j < order.size(); ++j) {
        const Key& k = nodes[order[j].node][order[j].key];
        slot[order[j].node][order[j].key] = static_cast<int>(j);
        keys[j].time = k.time;
        keys[j].q = FromGlm(k.q);
        keys[j].t = {k.t.x, k.t.y, k.t.z};
        // The predecessor's slot is already filled, because the order places each key after the
        // one before it in its node. The links point into this animation's own frame array.
        keys[j].prevFrame = order[j].key > 0 ? &keys[slot[order[j].node][order[j].key - 1]] : nullptr;
    }
    return a;
}

glm::quat ReferenceMix(glm::quat a, glm::quat b, float u) {
    // q and -q are the same rotation, so flipping b picks the shorter way round.
    if (glm::dot(a, b) < 0.0f) b = -b;
    if (glm::dot(a, b) >= 0.999f) return a * (1.0f - u) + b * u;
    return glm::slerp(a, b, u);
}

void ReferencePose(const std::vector<Key>& keys, float T, glm::quat* q, glm::vec3* t) {
    size_t j = 0;
    for (size_t k = 0; k < keys.size(); ++k)
        if (keys[k].time <= T) j = k;
    // At or past the last key the final span is used: for times 0, 1, 2 and T = 2, j drops from 2
    // to 1 and u is 1. This needs at least two keys.
    if (j + 1 >= keys.size()) j = keys.size() - 2;
    const Key& a = keys[j];
    const Key& b = keys[j + 1];
    float span = b.time - a.time;
    // A T outside the keys extrapolates, with u below 0 or above 1; a span of zero length takes
    // the later key.
    float u = span != 0.0f ? (T - a.time) / span : 1.0f;
    *t = a.t + (b.t - a.t) * u;
    *q = ReferenceMix(a.q, b.q, u);
}

}  // namespace gp_test
