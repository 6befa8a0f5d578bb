// The grid's cells hold the triangles whose boxes reach into them; a
// segment walks the cells it crosses (stepping to the nearest cell wall
// each time) and tests each triangle once.
#include "raygrid.h"

#include <algorithm>
#include <cmath>

#include "graphics/gxv3dops.h"

namespace ks_level {

namespace {
float Axis(V3 v, int a) { return a == 0 ? v.x : (a == 1 ? v.y : v.z); }
}  // namespace

// Builds the cell lists in two passes over the triangles: the first counts the entries for each
// cell, the second writes triangle numbers into m_Items at the offsets those counts give.
RayGrid::RayGrid(const Mesh& mesh, float cell) : m_Cell(cell) {
    for (const Tri& t : mesh.tris)
        for (uint32_t i : {t.a, t.b, t.c}) m_Corners.push_back(mesh.vertices[i].p);
    // An empty mesh keeps its single cell with an empty range, and Blocked answers false as soon
    // as it sees m_Items empty.
    if (m_Corners.empty()) {
        m_Start.assign(2, 0);
        m_Stamp.clear();
        return;
    }
    m_Lo = m_Hi = m_Corners[0];
    for (const V3& p : m_Corners) {
        m_Lo = {std::min(m_Lo.x, p.x), std::min(m_Lo.y, p.y), std::min(m_Lo.z, p.z)};
        m_Hi = {std::max(m_Hi.x, p.x), std::max(m_Hi.y, p.y), std::max(m_Hi.z, p.z)};
    }
    // The margin gives a flat mesh some thickness: a floor at y 0 becomes 0.02 high, so the cell
    // size used as a divisor is not zero.
    m_Lo = {m_Lo.x - 0.01f, m_Lo.y - 0.01f, m_Lo.z - 0.01f};
    m_Hi = {m_Hi.x + 0.01f, m_Hi.y + 0.01f, m_Hi.z + 0.01f};
    // Each axis gets 1 to 256 cells, and the real cell size is the extent divided by that count,
    // not m_Cell. An extent of 10.02 with m_Cell 1 gives 11 cells of about 0.91.
    for (int a = 0; a < 3; ++a)
        m_N[a] = std::max(1, std::min(256, int(std::ceil((Axis(m_Hi, a) - Axis(m_Lo, a)) / m_Cell))));
    const size_t cells = size_t(m_N[0]) * size_t(m_N[1]) * size_t(m_N[2]);
    const uint32_t triangles = uint32_t(m_Corners.size() / 3);
    auto range = [&](uint32_t t, int a, int* lo, int* hi) {
        float mn = 1e30f, mx = -1e30f;
        for (int k = 0; k < 3; ++k) {
            const float v = Axis(m_Corners[size_t(t) * 3 + size_t(k)], a);
            mn = std::min(mn, v), mx = std::max(mx, v);
        }
        const float size = (Axis(m_Hi, a) - Axis(m_Lo, a)) / float(m_N[a]);
        *lo = std::max(0, std::min(m_N[a] - 1, int((mn - Axis(m_Lo, a)) / size)));
        *hi = std::max(0, std::min(m_N[a] - 1, int((mx - Axis(m_Lo, a)) / size)));
    };
    // The extra entry is unused as a count; the loops below run over the real cells.
    std::vector<uint32_t> count(cells + 1, 0);
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t t = 0; t < triangles; ++t) {
            int lo[3], hi[3];
            for (int a = 0; a < 3; ++a) range(t, a, &lo[a], &hi[a]);
            for (int z = lo[2]; z <= hi[2]; ++z)
                for (int y = lo[1]; y <= hi[1]; ++y)
                    for (int x = lo[0]; x <= hi[0]; ++x) {
                        const size_t c = (size_t(z) * size_t(m_N[1]) + size_t(y)) * size_t(m_N[0]) + size_t(x);
                        if (pass == 0)
                            ++count[c];
                        else
                            m_Items[count[c]++] = t;
                    }
        }
        if (pass == 0) {
            m_Start.assign(cells + 1, 0);
            // Running sums turn counts 2, 0, 3 into starts 0, 2, 2, 5, so cell c owns the items
            // from m_Start[c] up to m_Start[c + 1].
            for (size_t c = 0; c < cells; ++c) m_Start[c + 1] = m_Start[c] + count[c];
            m_Items.resize(m_Start[cells]);
            // From here count[c] is the next free slot of cell c, which leaves m_Start intact
            // while the second pass fills.
            for (size_t c = 0; c < cells; ++c) count[c] = m_Start[c];
        }
    }
    m_Stamp.assign(triangles, 0);
}

// Solves o + d * at = a + u * e1 + v * e2. The sign of det is not looked at, so a triangle blocks
// from both sides.
bool RayGrid::HitsTriangle(uint32_t t, V3 o, V3 d, float tmax) const {
    const V3& a = m_Corners[size_t(t) * 3];
    const V3 e1 = GxV3dSub(m_Corners[size_t(t) * 3 + 1], a), e2 = GxV3dSub(m_Corners[size_t(t) * 3 + 2], a);
    const V3 h = GxV3dCross(d, e2);
    const float det = GxV3dDot(e1, h);
    // A ray parallel to the triangle, or a triangle without area, counts as a miss and avoids the
    // division by zero.
    if (std::fabs(det) < 1e-12f) return false;
    const float f = 1.0f / det;
    const V3 s = GxV3dSub(o, a);
    const float u = f * GxV3dDot(s, h);
    if (u < 0.0f || u > 1.0f) return false;
    const V3 q = GxV3dCross(s, e1);
    const float v = f * GxV3dDot(d, q);
    if (v < 0.0f || u + v > 1.0f) return false;
    const float at = f * GxV3dDot(e2, q);
    // With a unit d, at is a distance. The margins let a segment start or end on a surface without
    // that surface blocking it.
    return at > 1e-4f && at < tmax - 1e-4f;
}

bool RayGrid::Blocked(V3 a, V3 b) const {
    const V3 d = GxV3dSub(b, a);
    const float length = GxV3dLength(d);
    if (length <= 1e-6f) return false;
    return Blocked(a, {d.x / length, d.y / length, d.z / length}, length);
}

bool RayGrid::Blocked(V3 o, V3 dir, float length) const {
    if (m_Items.empty()) return false;
    // Clip the segment to the grid's box.
    float t0 = 0, t1 = length;
    for (int a = 0; a < 3; ++a) {
        const float oa = Axis(o, a), da = Axis(dir, a), lo = Axis(m_Lo, a), hi = Axis(m_Hi, a);
        // A ray parallel to these walls never crosses them, so it only has to start between them.
        if (std::fabs(da) < 1e-12f) {
            if (oa < lo || oa > hi) return false;
            continue;
        }
        float ta = (lo - oa) / da, tb = (hi - oa) / da;
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta), t1 = std::min(t1, tb);
        if (t0 > t1) return false;
    }
    // A triangle counts as tested when its stamp equals m_Query, so a new query needs no clearing
    // until the counter wraps to 0. These members change even though the method is const: calls on
    // one grid must not overlap between threads.
    if (++m_Query == 0) {
        std::fill(m_Stamp.begin(), m_Stamp.end(), 0);
        m_Query = 1;
    }
    int cell[3], step[3];
    float next[3], delta[3];
    // next holds the distance along the ray to the coming wall on each axis, delta the distance
    // between walls. With size 1, p 0.25, da 0.5 and t0 0, next is 1.5 and delta 2.
    for (int a = 0; a < 3; ++a) {
        const float size = (Axis(m_Hi, a) - Axis(m_Lo, a)) / float(m_N[a]);
        const float p = Axis(o, a) + Axis(dir, a) * t0 - Axis(m_Lo, a);
        cell[a] = std::max(0, std::min(m_N[a] - 1, int(p / size)));
        const float da = Axis(dir, a);
        if (da > 1e-12f) {
            step[a] = 1, next[a] = t0 + ((float(cell[a] + 1) * size) - p) / da, delta[a] = size / da;
        } else if (da < -1e-12f) {
            step[a] = -1, next[a] = t0 + (float(cell[a]) * size - p) / da, delta[a] = -size / da;
        } else {
            step[a] = 0, next[a] = 1e30f, delta[a] = 1e30f;
        }
    }
    for (;;) {
        const size_t c = (size_t(cell[2]) * size_t(m_N[1]) + size_t(cell[1])) * size_t(m_N[0]) + size_t(cell[0]);
        for (uint32_t i = m_Start[c]; i < m_Start[c + 1]; ++i) {
            const uint32_t t = m_Items[i];
            // HitsTriangle checks the whole segment, not just the part in this cell, so one test
            // per query is enough.
            if (m_Stamp[t] == m_Query) continue;
            m_Stamp[t] = m_Query;
            if (HitsTriangle(t, o, dir, length)) return true;
        }
        const int a = next[0] < next[1] ? (next[0] < next[2] ? 0 : 2) : (next[1] < next[2] ? 1 : 2);
        // The nearest wall lies past the clipped end, so no further cell is crossed.
        if (next[a] > t1) return false;
        cell[a] += step[a];
        if (cell[a] < 0 || cell[a] >= m_N[a]) return false;
        next[a] += delta[a];
    }
}

}  // namespace ks_level
