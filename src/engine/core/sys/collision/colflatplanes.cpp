// The flat index's plane groups for segments: triangles on one plane facing
// one way, each group with a grid in its plane.
#include "core/sys/collision/colflatinternal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <map>

#include "graphics/gpworld.h"
#include "graphics/gxmath.h"

// ---- plane groups for segments ----
//
// A group is a set of triangles on one plane facing one way. For a segment the
// group's plane gives the signed distances da, db of its two ends (in units of
// the plane's normal n), den = da - db, and the crossing point s + (da / den) d.
// Every bound below is a generous multiple (at least twice) of the rounding the
// segment test and this computation can make, in units of eps = 2^-24, for a
// segment whose ends' coordinates stay within the reach (twice the world's
// largest coordinate and more); M is four times the reach plus the group's largest
// corner coordinate:
//  - a triangle of the group has its plane within H (the corners' largest
//    distance from the group's plane) of the group's and its normal within
//    angle alpha of n. The test's t is the start's distance from the
//    triangle's plane times |e1 x e2|, its determinant the fall of that
//    distance along the segment; accepting needs -1e-5 det <= t <= (1 + 1e-5)
//    det up to their rounding, so the start lies at most a hair behind the
//    triangle's plane and the end at most a hair in front of it, however flat
//    the segment: unless da >= -band and db <= band no triangle of the group
//    meets the segment;
//  - when den exceeds the band (the segment goes from front to back steeply
//    enough that the crossing is well defined), the crossing point computed
//    lies within (padSlope m + pad) |d|_1 / (den - band) plus the test's edge
//    margin (1.6e-4 E, E the group's largest edge coordinate) and 16 eps M of
//    the box of every triangle of the group the test accepts (m twice the
//    segment's largest end coordinate): the test's rounding, the plane's
//    offsets and the crossing's rounding grow as the segment lies flatter;
//  - the grid's cells list the blocks of every triangle whose box grown by a
//    quarter cell (and 1 % of a cell for the cell's own rounding) meets them,
//    so a segment whose stray (the pad term) stays within the room left of that
//    quarter cell answers from one cell. Any other segment that may meet the
//    group (one lying nearly in its plane) is left to the walk over the whole
//    hierarchy, as are segments beyond the reach.
namespace colflat {

const double kPlaneEps = 5.9604644775390625e-8;  // 2^-24
const double kPlaneEdgeShare = 1.6e-4;           // the edge margin's reach, in largest edge coordinates
const double kPlaneListPad = 0.25;               // the pad the lists allow for, in cells
// Triangles whose squared largest edge coordinate exceeds this many times their doubled area (slivers) stay out
// of the groups: their test's rounding grows with it.
const double kPlaneMaxShape = 64.0;

struct PlaneMember {
    uint32_t id;
    double w;             // n . v0
    double lo[3], hi[3];  // box of the corners and of v0 + e1, v0 + e2 as the test sees them
};

struct PlaneCandidate {
    float n[3];
    std::vector<PlaneMember> members;
};

// One grid of a group: how many triangles each cell lists, u-major, and what
// that costs. Candidates are compared by their counts alone (in one buffer
// the caller keeps for all of them); only the grid chosen gets its lists
// (PlaneCellLists).
struct PlaneLayout {
    double origin[2] = {0.0, 0.0}, size = 0.0, grow = 0.0;
    int32_t dims[2] = {0, 0};
    double cost = 0.0;
    size_t blocks = 0;
};

// The cells a member's box, grown by the layout's margin, meets on axes u, v: from[a] to to[a] inclusive.
inline void PlaneCellRange(const PlaneMember& m, const int axes[2], const PlaneLayout& l, int32_t from[2],
                           int32_t to[2]) {
    for (int a = 0; a < 2; ++a) {
        from[a] = std::max(0, static_cast<int32_t>(std::floor((m.lo[axes[a]] - l.grow - l.origin[a]) / l.size)));
        to[a] =
            std::min(l.dims[a] - 1, static_cast<int32_t>(std::floor((m.hi[axes[a]] + l.grow - l.origin[a]) / l.size)));
    }
}

inline bool PlaneLayoutFor(const std::vector<PlaneMember>& members, int u, int v, double size, const double off[2],
                           double grow, size_t budget, std::vector<uint32_t>* counts, PlaneLayout* out) {
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    const int axes[2] = {u, v};
    for (const PlaneMember& m : members)
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], m.lo[axes[a]]);
            hi[a] = std::max(hi[a], m.hi[axes[a]]);
        }
    double cells = 1.0;
    for (int a = 0; a < 2; ++a) {
        out->origin[a] = static_cast<float>(lo[a] - grow - off[a] * size);
        out->dims[a] = std::max(1, static_cast<int32_t>(std::ceil((hi[a] + grow - out->origin[a]) / size)));
        cells *= out->dims[a];
    }
    if (cells > 65536.0) return false;
    out->size = size;
    out->grow = grow;
    counts->assign(static_cast<size_t>(out->dims[0]) * static_cast<size_t>(out->dims[1]), 0u);
    size_t entries = 0;
    for (const PlaneMember& m : members) {
        int32_t from[2], to[2];
        PlaneCellRange(m, axes, *out, from, to);
        for (int32_t i = from[0]; i <= to[0]; ++i)
            for (int32_t j = from[1]; j <= to[1]; ++j) {
                ++(*counts)[static_cast<size_t>(i) * static_cast<size_t>(out->dims[1]) + static_cast<size_t>(j)];
                if (++entries > budget) return false;
            }
    }
    out->blocks = 0;
    for (uint32_t c : *counts) out->blocks += (c + 3) / 4;
    out->cost = static_cast<double>(out->blocks) / cells;
    return true;
}

// The chosen grid's lists: the ids of the triangles each cell holds, u-major, in the members' order.
inline std::vector<std::vector<uint32_t>> PlaneCellLists(const std::vector<PlaneMember>& members, int u, int v,
                                                         const PlaneLayout& l) {
    const int axes[2] = {u, v};
    std::vector<std::vector<uint32_t>> cells(static_cast<size_t>(l.dims[0]) * static_cast<size_t>(l.dims[1]));
    for (const PlaneMember& m : members) {
        int32_t from[2], to[2];
        PlaneCellRange(m, axes, l, from, to);
        for (int32_t i = from[0]; i <= to[0]; ++i)
            for (int32_t j = from[1]; j <= to[1]; ++j)
                cells[static_cast<size_t>(i) * static_cast<size_t>(l.dims[1]) + static_cast<size_t>(j)].push_back(m.id);
    }
    return cells;
}

}  // namespace colflat

void CColFlatWorld::ClearPlaneGroups() {
    m_LinePlanes.clear();
    m_LineGrids.clear();
    m_LineCells.clear();
    m_LineLeaves.clear();
    m_LinePlanesHoldAll = false;
    m_LineReach = -1.0f;
}

void CColFlatWorld::BuildPlaneGroups() {
    using namespace colflat;
    ClearPlaneGroups();
    if (m_Tris.empty()) return;
    double largest = 0.0;
    for (const Tri& t : m_Tris)
        for (int a = 0; a < 3; ++a)
            largest = std::max({largest, std::fabs(double(t.lo[a])), std::fabs(double(t.hi[a]))});
    // Triangles by the way they face (their normals' directions within about 1e-5 of each other; the built
    // normals' lengths differ by the table's rounding), then by their plane's offset along the first one's normal.
    std::map<std::array<int64_t, 3>, std::vector<PlaneMember>> byNormal;
    std::map<std::array<int64_t, 3>, std::array<float, 3>> normalOf;
    for (size_t i = 0; i < m_Tris.size(); ++i) {
        const Tri& t = m_Tris[i];
        const double v0[3] = {t.v0.x, t.v0.y, t.v0.z}, e1[3] = {t.e1.x, t.e1.y, t.e1.z},
                     e2[3] = {t.e2.x, t.e2.y, t.e2.z};
        const double N[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double area2 = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
        double edge = 0.0;
        for (int a = 0; a < 3; ++a) edge = std::max({edge, std::fabs(e1[a]), std::fabs(e2[a])});
        if (!(area2 > 0.0) || edge * edge > kPlaneMaxShape * area2) continue;
        std::array<int64_t, 3> key;
        for (int a = 0; a < 3; ++a) key[a] = std::llround(N[a] / area2 * 131072.0);
        // The group's normal: the first triangle's built normal (a zero of either sign alike).
        std::array<float, 3> n;
        for (int a = 0; a < 3; ++a) n[a] = At(t.normal, a) == 0.0f ? 0.0f : At(t.normal, a);
        const std::array<float, 3>& gn = normalOf.emplace(key, n).first->second;
        PlaneMember m;
        m.id = static_cast<uint32_t>(i);
        m.w = double(gn[0]) * v0[0] + double(gn[1]) * v0[1] + double(gn[2]) * v0[2];
        for (int a = 0; a < 3; ++a) {
            const double c[5] = {v0[a], At(*t.v[1], a), At(*t.v[2], a), v0[a] + e1[a], v0[a] + e2[a]};
            m.lo[a] = *std::min_element(c, c + 5);
            m.hi[a] = *std::max_element(c, c + 5);
        }
        byNormal[key].push_back(m);
    }
    // One plane: offsets within a hair of the first's.
    const double tolerance = 1e-6 * (1.0 + largest);
    std::vector<PlaneCandidate> candidates;
    for (auto& entry : byNormal) {
        std::vector<PlaneMember>& list = entry.second;
        std::sort(list.begin(), list.end(),
                  [](const PlaneMember& a, const PlaneMember& b) { return a.w < b.w || (a.w == b.w && a.id < b.id); });
        for (size_t i = 0; i < list.size();) {
            size_t j = i + 1;
            while (j < list.size() && list[j].w - list[i].w <= tolerance) ++j;
            if (j - i >= 2) {
                PlaneCandidate c;
                for (int a = 0; a < 3; ++a) c.n[a] = normalOf[entry.first][static_cast<size_t>(a)];
                c.members.assign(list.begin() + static_cast<std::ptrdiff_t>(i),
                                 list.begin() + static_cast<std::ptrdiff_t>(j));
                candidates.push_back(std::move(c));
            }
            i = j;
        }
    }
    // The largest groups first (the first triangle decides between equals).
    std::sort(candidates.begin(), candidates.end(), [](const PlaneCandidate& a, const PlaneCandidate& b) {
        return a.members.size() > b.members.size() ||
               (a.members.size() == b.members.size() && a.members[0].id < b.members[0].id);
    });
    size_t held = 0;
    struct Lane {
        double n[3], w, band, padSlope, pad, room;
    };
    const double reach = 2.0 * (1.0 + largest);
    m_LineReach = static_cast<float>(reach);
    std::vector<Lane> lanes;
    for (PlaneCandidate& c : candidates) {
        if (m_LineGrids.size() >= static_cast<size_t>(kMaxPlaneGroups)) break;
        const double n[3] = {c.n[0], c.n[1], c.n[2]};
        const double nn = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const double n1 = std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]);
        if (!(nn > 0.5 && nn < 2.0)) continue;
        const double w = static_cast<float>(c.members[0].w);
        // The corners' distance from the plane, the normals' angle from n, the largest corner and edge
        // coordinates and the triangles' shape, over the test's own corners v0, v0 + e1, v0 + e2.
        double H = 0.0, alpha = 0.0, V = 0.0, E = 0.0, shape = 0.0;
        for (const PlaneMember& m : c.members) {
            const Tri& t = m_Tris[m.id];
            const double v0[3] = {t.v0.x, t.v0.y, t.v0.z}, e1[3] = {t.e1.x, t.e1.y, t.e1.z},
                         e2[3] = {t.e2.x, t.e2.y, t.e2.z};
            const double N[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                 e1[0] * e2[1] - e1[1] * e2[0]};
            const double area2 = std::sqrt(N[0] * N[0] + N[1] * N[1] + N[2] * N[2]);
            const double cr[3] = {N[1] * n[2] - N[2] * n[1], N[2] * n[0] - N[0] * n[2], N[0] * n[1] - N[1] * n[0]};
            const double dot = N[0] * n[0] + N[1] * n[1] + N[2] * n[2];
            if (!(dot > 0.0)) {
                H = 1e300;
                break;
            }
            alpha = std::max(alpha, std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]) / (area2 * nn));
            double edge = 0.0;
            for (int a = 0; a < 3; ++a) edge = std::max({edge, std::fabs(e1[a]), std::fabs(e2[a])});
            E = std::max(E, edge);
            shape = std::max(shape, edge * edge / area2);
            const double corners[5][3] = {{v0[0], v0[1], v0[2]},
                                          {t.v[1]->x, t.v[1]->y, t.v[1]->z},
                                          {t.v[2]->x, t.v[2]->y, t.v[2]->z},
                                          {v0[0] + e1[0], v0[1] + e1[1], v0[2] + e1[2]},
                                          {v0[0] + e2[0], v0[1] + e2[1], v0[2] + e2[2]}};
            for (const auto& p : corners) {
                H = std::max(H, std::fabs(n[0] * p[0] + n[1] * p[1] + n[2] * p[2] - w));
                V = std::max({V, std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
            }
        }
        // Planes this rough or normals this far apart are not worth a grid.
        if (!(H <= 1e-3 * (1.0 + E)) || !(alpha <= 1e-4)) continue;
        int main = 0;
        for (int a = 1; a < 3; ++a)
            if (std::fabs(n[a]) > std::fabs(n[main])) main = a;
        const int u = main == 0 ? 1 : 0, v = main == 2 ? 1 : 2;
        // The grid: cells about the size of a triangle's box (half, once, twice or four times that), shifted by
        // quarters of a cell, whichever lists the fewest blocks per cell.
        double area = 0.0, span = 0.0;
        for (const PlaneMember& m : c.members) {
            area += (m.hi[u] - m.lo[u]) * (m.hi[v] - m.lo[v]);
            span = std::max({span, m.hi[u] - m.lo[u], m.hi[v] - m.lo[v]});
        }
        double base = std::sqrt(area / static_cast<double>(c.members.size()));
        if (!(base > 0.0)) base = span;
        if (!(base > 0.0) || !std::isfinite(base)) continue;
        const size_t budget = 64 * c.members.size() + 4096;
        PlaneLayout chosen;
        bool any = false;
        std::vector<uint32_t> counts;
        // (Large groups try half cells only, so that loading stays quick.)
        const int shifts = c.members.size() > 4096 ? 2 : 4;
        for (double scale : {0.5, 1.0, 2.0, 4.0}) {
            const double size = base * scale;
            const double grow = kPlaneListPad * size + 0.01 * size + 1e-5 * (1.0 + V);
            for (int ou = 0; ou < shifts; ++ou)
                for (int ov = 0; ov < shifts; ++ov) {
                    const double off[2] = {ou / static_cast<double>(shifts), ov / static_cast<double>(shifts)};
                    PlaneLayout layout;
                    if (!PlaneLayoutFor(c.members, u, v, size, off, grow, budget, &counts, &layout)) continue;
                    if (!any || layout.cost < chosen.cost ||
                        (layout.cost == chosen.cost && layout.blocks < chosen.blocks)) {
                        chosen = layout;
                        any = true;
                    }
                }
        }
        if (!any) continue;
        const double size = chosen.size;
        const double eps = kPlaneEps, M = 4.0 * reach + V;
        const double room = kPlaneListPad * size - kPlaneEdgeShare * E - 16.0 * eps * M;
        if (!(room >= 0.5 * kPlaneListPad * size)) continue;
        LinePlaneGrid g;
        g.origin[0] = static_cast<float>(chosen.origin[0]);
        g.origin[1] = static_cast<float>(chosen.origin[1]);
        g.inv = static_cast<float>(1.0 / size);
        // The float cell size may differ from the one the lists were made for by a hair: within their 1 %.
        g.dims[0] = chosen.dims[0];
        g.dims[1] = chosen.dims[1];
        g.cells = static_cast<uint32_t>(m_LineCells.size());
        g.u = u;
        g.v = v;
        // The lists are made for this loop alone: each is sorted where it lies.
        for (std::vector<uint32_t>& sorted : PlaneCellLists(c.members, u, v, chosen)) {
            m_LineCells.push_back(static_cast<uint32_t>(m_LineLeaves.size()));
            std::sort(sorted.begin(), sorted.end());
            for (size_t k = 0; k < sorted.size(); k += 4) {
                LineLeaf leaf;
                std::fill(&leaf.p0[0][0], &leaf.p0[0][0] + 36, 0.0f);
                for (int l = 0; l < 4; ++l) {
                    leaf.id[l] = kNoTriangle;
                    if (k + static_cast<size_t>(l) >= sorted.size()) continue;
                    const uint32_t id = sorted[k + static_cast<size_t>(l)];
                    const Tri& t = m_Tris[id];
                    leaf.id[l] = static_cast<int32_t>(id);
                    for (int a = 0; a < 3; ++a) {
                        leaf.p0[a][l] = At(*t.v[t.first], a);
                        leaf.p1[a][l] = At(*t.v[(t.first + 1) % 3], a);
                        leaf.p2[a][l] = At(*t.v[(t.first + 2) % 3], a);
                    }
                }
                m_LineLeaves.push_back(leaf);
            }
        }
        m_LineCells.push_back(static_cast<uint32_t>(m_LineLeaves.size()));
        m_LineGrids.push_back(g);
        Lane lane;
        for (int a = 0; a < 3; ++a) lane.n[a] = n[a];
        lane.w = w;
        // The band: the parameter margin over den (at most n1 times twice the reach), the test's rounding of t and
        // its determinant, the ends' distances' own rounding, the planes' offsets and angles; twice that, and
        // twice again so that a segment of den above it has den - band above half of den.
        lane.band =
            4.0 * (2e-5 * n1 * 2.0 * reach + (216.0 * eps * shape * nn + 16.0 * eps * n1 + alpha * nn) * M + 2.0 * H);
        // The stray per unit of |d|_1 / (den - band), for the segment's own M (twice its ends' largest
        // coordinate, plus V): the test's rounding of u, v and its determinant (over the determinant, which the
        // segment's angle to the triangle sets), the crossing parameter's rounding and the planes' offsets; then
        // the segment's angle must be four times the normals' (so each triangle's own angle is at least three
        // quarters of the group's).
        lane.padSlope = 2.0 * (576.0 * eps * shape * nn + 40.0 * eps * n1);
        lane.pad = lane.padSlope * V + 4.0 * H + 4.0 * alpha * nn * room;
        lane.room = room;
        lanes.push_back(lane);
        held += c.members.size();
    }
    m_LinePlanesHoldAll = held == m_Tris.size();
    // Without groups no segment is within their reach.
    if (lanes.empty()) m_LineReach = -1.0f;
    // The lanes side by side; bounds rounded away from what they guard (up, and the room down).
    auto up = [](double x) {
        const float f = static_cast<float>(x);
        return static_cast<double>(f) >= x ? f : std::nextafter(f, colflat::kHuge);
    };
    auto down = [](double x) {
        const float f = static_cast<float>(x);
        return static_cast<double>(f) <= x ? f : std::nextafter(f, -colflat::kHuge);
    };
    // Every batch, so that a segment measures its ends against all of them at once.
    m_LinePlanes.resize(lanes.empty() ? 0 : kMaxPlaneGroups / 4);
    for (size_t b = 0; b < m_LinePlanes.size(); ++b) {
        LinePlaneBatch& p = m_LinePlanes[b];
        for (int k = 0; k < 4; ++k) {
            const size_t i = 4 * b + static_cast<size_t>(k);
            if (i >= lanes.size()) {
                // No plane: both ends at -1, never within a band of 0.
                for (int a = 0; a < 3; ++a) p.n[a][k] = 0.0f;
                p.w[k] = 1.0f;
                p.low[k] = p.band[k] = p.padSlope[k] = p.pad[k] = p.room[k] = 0.0f;
                continue;
            }
            const Lane& l = lanes[i];
            for (int a = 0; a < 3; ++a) p.n[a][k] = static_cast<float>(l.n[a]);
            p.w[k] = static_cast<float>(l.w);
            p.band[k] = up(l.band);
            p.low[k] = -p.band[k];
            p.padSlope[k] = up(l.padSlope);
            p.pad[k] = up(l.pad);
            p.room[k] = down(l.room);
        }
    }
}
