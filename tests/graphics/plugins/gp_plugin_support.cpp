// Helpers for the plug-in tests: an engine started with the plug-ins attached.
#include "gp_plugin_support.h"
#include <algorithm>
#include <cmath>

namespace gp_test {

void PluginEngine::Attach() {
    ASSERT_TRUE(GpWorldPluginAttach());
    ASSERT_TRUE(GtAnimInitialize());
    ASSERT_TRUE(GpHAnimPluginAttach());
    ASSERT_TRUE(GpCollisionPluginAttach());
}

void ReadFrom(std::vector<uint8_t>& bytes, const std::function<void(GxStream*)>& fn) {
    GxMemoryBuffer mb = {bytes.data(), static_cast<uint32_t>(bytes.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    ASSERT_NE(s, nullptr);
    fn(s);
    GxStreamClose(s, nullptr);
}

glm::mat4 ToGlm(const GxMatrix& m) {
    glm::mat4 g(1.0f);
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
        keys[j].prevFrame = order[j].key > 0 ? &keys[slot[order[j].node][order[j].key - 1]] : nullptr;
    }
    return a;
}

glm::quat ReferenceMix(glm::quat a, glm::quat b, float u) {
    if (glm::dot(a, b) < 0.0f) b = -b;
    if (glm::dot(a, b) >= 0.999f) return a * (1.0f - u) + b * u;
    return glm::slerp(a, b, u);
}

void ReferencePose(const std::vector<Key>& keys, float T, glm::quat* q, glm::vec3* t) {
    size_t j = 0;
    for (size_t k = 0; k < keys.size(); ++k)
        if (keys[k].time <= T) j = k;
    if (j + 1 >= keys.size()) j = keys.size() - 2;
    const Key& a = keys[j];
    const Key& b = keys[j + 1];
    float span = b.time - a.time;
    float u = span != 0.0f ? (T - a.time) / span : 1.0f;
    *t = a.t + (b.t - a.t) * u;
    *q = ReferenceMix(a.q, b.q, u);
}

}  // namespace gp_test
