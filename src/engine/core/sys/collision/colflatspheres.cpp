// The flat index's sphere grids: per cell the leaf blocks a sphere centred
// in it may meet, and the largest planes served apart with grids of their own.
#include "core/sys/collision/colflatinternal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <map>

#include "graphics/gpworld.h"
#include "graphics/gxmath.h"

// Grids for spheres of radius up to half a cell, one, two and four cells (a
// cell is a 32nd of the world's extent; grids for the larger radii have
// cells as wide as the radius). A grid that would hold too many cells is not
// made: its spheres walk the hierarchy.
namespace colflat {

// The cells of a sphere grid (cells of the given size) whose reach may meet a
// block's box, as the query finds its cell from the centre: a range per axis
// widened by a cell, and of those the cells whose own box grown by the reach
// meets the block's. Along each axis the cells' boxes grow in step with their
// number, so the cells that meet the block's box on an axis are one run of it.
struct SphereCellRange {
    int32_t from[3], to[3];  // the ranges
    int32_t lo[3], hi[3];    // the runs within them that meet the block's box (lo > hi: none)
    int32_t dims[3];
    double cover = 1.0;  // cells in the ranges
    SphereCellRange(const CColFlatWorld::SphereGrid& g, const CColFlatWorld::SphereBlockBox& box, double reach,
                    double size) {
        for (int a = 0; a < 3; ++a) {
            dims[a] = g.dims[a];
            const double first = (box.lo[a] - reach - g.origin[a]) / size,
                         last = (box.hi[a] + reach - g.origin[a]) / size;
            from[a] = std::max(0, static_cast<int32_t>(std::floor(first)) - 1);
            to[a] = std::min(g.dims[a] - 1, static_cast<int32_t>(std::floor(last)) + 1);
            cover *= std::max(0, to[a] - from[a] + 1);
            lo[a] = to[a] + 1;
            hi[a] = to[a];
            for (int32_t at = from[a]; at <= to[a]; ++at) {
                const double clo = g.origin[a] + at * size - reach, chi = clo + size + 2.0 * reach;
                if (box.lo[a] > chi || box.hi[a] < clo) {
                    if (lo[a] <= to[a]) {
                        hi[a] = at - 1;
                        break;
                    }
                } else if (lo[a] > to[a]) {
                    lo[a] = at;
                }
            }
        }
    }
    // The cells ForEach visits.
    size_t Cells() const {
        size_t n = 1;
        for (int a = 0; a < 3; ++a) n *= static_cast<size_t>(std::max(0, hi[a] - lo[a] + 1));
        return n;
    }
    template <class Fn>
    void ForEach(Fn fn) const {
        for (int32_t x = lo[0]; x <= hi[0]; ++x)
            for (int32_t y = lo[1]; y <= hi[1]; ++y)
                for (int32_t z = lo[2]; z <= hi[2]; ++z) fn(static_cast<uint32_t>((x * dims[1] + y) * dims[2] + z));
    }
};

// Orders (cell, item) pairs by cell, and the items of a cell by their rank (ranks
// distinct, below ranks), in two counting passes.
inline void SortByCellThenRank(std::vector<std::pair<uint32_t, uint32_t>>* entries, uint32_t cells,
                               const std::vector<uint32_t>& rank, uint32_t ranks) {
    std::vector<std::pair<uint32_t, uint32_t>> byRank(entries->size());
    std::vector<uint32_t> start(std::max(cells, ranks) + 1u);
    auto pass = [&start](const std::vector<std::pair<uint32_t, uint32_t>>& from,
                         std::vector<std::pair<uint32_t, uint32_t>>* to, uint32_t keys, auto key) {
        std::fill(start.begin(), start.begin() + keys + 1, 0u);
        for (const auto& e : from) ++start[key(e) + 1];
        for (uint32_t k = 0; k < keys; ++k) start[k + 1] += start[k];
        for (const auto& e : from) (*to)[start[key(e)]++] = e;
    };
    pass(*entries, &byRank, ranks, [&rank](const std::pair<uint32_t, uint32_t>& e) { return rank[e.second]; });
    pass(byRank, entries, cells, [](const std::pair<uint32_t, uint32_t>& e) { return e.first; });
}

}  // namespace colflat

// A served plane: the two axes its grids' cells lie along, its triangles' box
// and its blocks in m_PlaneLeaves / m_PlaneBoxes.
struct CColFlatWorld::ServedPlane {
    uint8_t axis[2];
    float lo[3], hi[3];
    uint32_t first, end;
};

// What the stages of BuildSphereGrids hand on to each other.
struct CColFlatWorld::SphereBuild {
    std::vector<int32_t> plane;   // per triangle, its plane in m_SpherePlanes
    std::vector<int32_t> order;   // the served planes, largest first
    std::vector<int32_t> served;  // per plane, its place among the served (-1: not served)
    std::vector<ServedPlane> servedPlanes;
    // Per leaf block, its plane: kSeveralPlanes for triangles on several, kNoPlaneYet for none or for triangles
    // all on served planes.
    std::vector<int32_t> blockPlane;
    static constexpr int32_t kNoPlaneYet = -2, kSeveralPlanes = -1;
    float wlo[3], whi[3];  // the world's box
    float cell = 0.0f;
    double pad = 0.0;
    // The order of blocks within a cell: the planar runs by plane, then the blocks of several planes; latest block
    // first within each. (A block's latest triangle is its own: no two blocks share one.)
    std::vector<uint32_t> blockRank, planeBlockRank;
};

// The leaf blocks as the sphere test reads them (unused lanes: no area, id -1).
void CColFlatWorld::BuildSphereLeaves() {
    m_SphereLeaves.resize(m_Blocks.size());
    for (size_t bi = 0; bi < m_Blocks.size(); ++bi) {
        const Block& b = m_Blocks[bi];
        SphereLeaf& leaf = m_SphereLeaves[bi];
        std::fill(&leaf.v0[0][0], &leaf.v0[0][0] + 48, 0.0f);
        for (int k = 0; k < 4; ++k) {
            leaf.id[k] = b.id[k];
            if (b.id[k] == kNoTriangle) continue;
            const Tri& t = m_Tris[static_cast<size_t>(b.id[k])];
            for (int a = 0; a < 3; ++a) {
                leaf.v0[a][k] = colflat::At(*t.v[0], a);
                leaf.v1[a][k] = colflat::At(*t.v[1], a);
                leaf.v2[a][k] = colflat::At(*t.v[2], a);
                leaf.n[a][k] = b.n[a][k];
            }
        }
    }
}

// Triangles on one plane: the same normal (a zero of either sign) and the same corner coordinates where the
// normal is not zero. The sphere test's distance n . (v0 - c) is then the same for each.
void CColFlatWorld::GroupSpherePlanes(SphereBuild* sb) {
    std::map<std::array<float, 6>, int32_t> planes;
    std::vector<int32_t>& plane = sb->plane;
    plane.resize(m_Tris.size());
    for (size_t i = 0; i < m_Tris.size(); ++i) {
        const Tri& t = m_Tris[i];
        std::array<float, 6> key;
        for (int a = 0; a < 3; ++a) {
            const float n = colflat::At(t.normal, a);
            key[a] = n == 0.0f ? 0.0f : n;
            key[3 + a] = n == 0.0f ? 0.0f : colflat::At(t.v0, a);
        }
        plane[i] = planes.emplace(key, static_cast<int32_t>(planes.size())).first->second;
    }
    m_SpherePlanes.resize(planes.size());
    for (size_t i = 0; i < m_Tris.size(); ++i)
        for (int a = 0; a < 3; ++a) {
            m_SpherePlanes[static_cast<size_t>(plane[i])].n[a] = colflat::At(m_Tris[i].normal, a);
            m_SpherePlanes[static_cast<size_t>(plane[i])].p[a] = colflat::At(m_Tris[i].v0, a);
        }
}

// The planes served apart: the largest (by their triangles), up to two quads of them.
void CColFlatWorld::ChooseServedPlanes(SphereBuild* sb) {
    const size_t planes = m_SpherePlanes.size();
    std::vector<uint32_t> planeTris(planes, 0);
    for (int32_t pl : sb->plane) ++planeTris[static_cast<size_t>(pl)];
    std::vector<int32_t>& order = sb->order;
    order.resize(planes);
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
        return planeTris[static_cast<size_t>(x)] > planeTris[static_cast<size_t>(y)];
    });
    order.resize(std::min<size_t>(order.size(), colflat::kServedPlanes));
    // (Their blocks are numbered in 16 bits: no more planes once those would pass 65,536.)
    for (size_t i = 0, blocks = 0; i < order.size(); ++i) {
        blocks += (planeTris[static_cast<size_t>(order[i])] + 3) / 4;
        if (blocks > 65536) {
            order.resize(i);
            break;
        }
    }
    sb->served.assign(planes, -1);
    for (size_t i = 0; i < order.size(); ++i) sb->served[static_cast<size_t>(order[i])] = static_cast<int32_t>(i);
    m_ServedPlanes = static_cast<uint32_t>(order.size());
}

// Parts ids[first, first + count) of a served plane in halves over the plane's two axes until four are left, and
// makes a block of each four.
void CColFlatWorld::PartServedPlane(std::vector<uint32_t>* idsIn, size_t first, size_t count, const uint8_t axis[2]) {
    std::vector<uint32_t>& ids = *idsIn;
    if (count > 4) {
        float clo[2] = {colflat::kHuge, colflat::kHuge}, chi[2] = {-colflat::kHuge, -colflat::kHuge};
        auto centre = [&](uint32_t id, int k) { return 0.5f * (m_Tris[id].lo[axis[k]] + m_Tris[id].hi[axis[k]]); };
        for (size_t i = first; i < first + count; ++i)
            for (int k = 0; k < 2; ++k) {
                clo[k] = std::min(clo[k], centre(ids[i], k));
                chi[k] = std::max(chi[k], centre(ids[i], k));
            }
        const int k = chi[1] - clo[1] > chi[0] - clo[0] ? 1 : 0;
        std::sort(ids.begin() + static_cast<std::ptrdiff_t>(first),
                  ids.begin() + static_cast<std::ptrdiff_t>(first + count), [&](uint32_t x, uint32_t y) {
                      return centre(x, k) < centre(y, k) || (centre(x, k) == centre(y, k) && x < y);
                  });
        // Halves in whole blocks of four.
        const size_t left = ((count + 7) / 8) * 4;
        PartServedPlane(idsIn, first, left, axis);
        PartServedPlane(idsIn, first + left, count - left, axis);
        return;
    }
    // Latest first in the block's lanes: the first the test accepts and the walk reaches wins the block.
    std::sort(ids.begin() + static_cast<std::ptrdiff_t>(first),
              ids.begin() + static_cast<std::ptrdiff_t>(first + count), std::greater<uint32_t>());
    SphereLeaf leaf;
    std::fill(&leaf.v0[0][0], &leaf.v0[0][0] + 48, 0.0f);
    SphereBlockBox box = {
        {colflat::kHuge, colflat::kHuge, colflat::kHuge}, {-colflat::kHuge, -colflat::kHuge, -colflat::kHuge}, -1, 0};
    for (int k = 0; k < 4; ++k) {
        leaf.id[k] = kNoTriangle;
        if (static_cast<size_t>(k) >= count) continue;
        const uint32_t id = ids[first + static_cast<size_t>(k)];
        const Tri& t = m_Tris[id];
        leaf.id[k] = static_cast<int32_t>(id);
        for (int a = 0; a < 3; ++a) {
            leaf.v0[a][k] = colflat::At(*t.v[0], a);
            leaf.v1[a][k] = colflat::At(*t.v[1], a);
            leaf.v2[a][k] = colflat::At(*t.v[2], a);
            leaf.n[a][k] = colflat::At(t.normal, a);
            box.lo[a] = std::min(box.lo[a], t.lo[a]);
            box.hi[a] = std::max(box.hi[a], t.hi[a]);
        }
        box.lastId = std::max(box.lastId, static_cast<int32_t>(id));
        if (m_Sectors[m_Paths[t.path].sector].bounded) box.bounded |= 1 << k;
    }
    m_PlaneLeaves.push_back(leaf);
    m_PlaneBoxes.push_back(box);
}

// The served planes' blocks, their axes and boxes.
void CColFlatWorld::BuildServedPlaneBlocks(SphereBuild* sb) {
    sb->servedPlanes.resize(sb->order.size());
    for (size_t si = 0; si < sb->order.size(); ++si) {
        const size_t pl = static_cast<size_t>(sb->order[si]);
        ServedPlane& sv = sb->servedPlanes[si];
        const SpherePlane& sp = m_SpherePlanes[pl];
        int main = 0;
        for (int a = 1; a < 3; ++a)
            if (std::fabs(sp.n[a]) > std::fabs(sp.n[main])) main = a;
        sv.axis[0] = static_cast<uint8_t>(main == 0 ? 1 : 0);
        sv.axis[1] = static_cast<uint8_t>(main == 2 ? 1 : 2);
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < m_Tris.size(); ++i)
            if (static_cast<size_t>(sb->plane[i]) == pl) ids.push_back(static_cast<uint32_t>(i));
        for (int a = 0; a < 3; ++a) {
            sv.lo[a] = colflat::kHuge;
            sv.hi[a] = -colflat::kHuge;
            for (uint32_t id : ids) {
                sv.lo[a] = std::min(sv.lo[a], m_Tris[id].lo[a]);
                sv.hi[a] = std::max(sv.hi[a], m_Tris[id].hi[a]);
            }
        }
        sv.first = static_cast<uint32_t>(m_PlaneLeaves.size());
        PartServedPlane(&ids, 0, ids.size(), sv.axis);
        sv.end = static_cast<uint32_t>(m_PlaneLeaves.size());
        m_Served[si] = sp;
    }
}

// Each leaf block: its box, its latest triangle, its plane (SphereBuild::blockPlane).
void CColFlatWorld::BuildSphereBlockBoxes(SphereBuild* sb) {
    const std::vector<int32_t>& plane = sb->plane;
    std::vector<int32_t>& blockPlane = sb->blockPlane;
    blockPlane.assign(m_Blocks.size(), SphereBuild::kNoPlaneYet);
    m_SphereBoxes.resize(m_Blocks.size());
    for (size_t bi = 0; bi < m_Blocks.size(); ++bi) {
        const Block& b = m_Blocks[bi];
        SphereBlockBox& box = m_SphereBoxes[bi];
        box = {{colflat::kHuge, colflat::kHuge, colflat::kHuge},
               {-colflat::kHuge, -colflat::kHuge, -colflat::kHuge},
               -1,
               0};
        for (int k = 0; k < 4; ++k) {
            if (b.id[k] == kNoTriangle) continue;
            // (Planes beyond what a run's word holds count as several.)
            const int32_t pl = plane[static_cast<size_t>(b.id[k])] < colflat::kRunPlanes
                                   ? plane[static_cast<size_t>(b.id[k])]
                                   : SphereBuild::kSeveralPlanes;
            if (m_Sectors[m_Paths[m_Tris[static_cast<size_t>(b.id[k])].path].sector].bounded) box.bounded |= 1 << k;
            for (int a = 0; a < 3; ++a) {
                box.lo[a] = std::min(box.lo[a], m_Tris[static_cast<size_t>(b.id[k])].lo[a]);
                box.hi[a] = std::max(box.hi[a], m_Tris[static_cast<size_t>(b.id[k])].hi[a]);
            }
            box.lastId = std::max(box.lastId, b.id[k]);
            if (sb->served[static_cast<size_t>(plane[static_cast<size_t>(b.id[k])])] >= 0) continue;
            blockPlane[bi] =
                blockPlane[bi] == SphereBuild::kNoPlaneYet || blockPlane[bi] == pl ? pl : SphereBuild::kSeveralPlanes;
        }
        if (blockPlane[bi] != SphereBuild::kNoPlaneYet) m_SphereRest = true;
    }
}

void CColFlatWorld::RankSphereBlocks(SphereBuild* sb) {
    auto ranks = [](size_t n, auto before) {
        std::vector<uint32_t> sorted(n), rank(n);
        for (size_t i = 0; i < n; ++i) sorted[i] = static_cast<uint32_t>(i);
        std::sort(sorted.begin(), sorted.end(), before);
        for (size_t i = 0; i < n; ++i) rank[sorted[i]] = static_cast<uint32_t>(i);
        return rank;
    };
    const std::vector<int32_t>& blockPlane = sb->blockPlane;
    sb->blockRank = ranks(m_Blocks.size(), [&](uint32_t x, uint32_t y) {
        const int32_t px = blockPlane[x] < 0 ? INT32_MAX : blockPlane[x];
        const int32_t py = blockPlane[y] < 0 ? INT32_MAX : blockPlane[y];
        if (px != py) return px < py;
        return m_SphereBoxes[x].lastId > m_SphereBoxes[y].lastId;
    });
    sb->planeBlockRank = ranks(m_PlaneBoxes.size(),
                               [&](uint32_t x, uint32_t y) { return m_PlaneBoxes[x].lastId > m_PlaneBoxes[y].lastId; });
}

void CColFlatWorld::BuildSphereGrids() {
    if (m_Blocks.empty()) return;
    SphereBuild sb;
    BuildSphereLeaves();
    GroupSpherePlanes(&sb);
    ChooseServedPlanes(&sb);
    BuildServedPlaneBlocks(&sb);
    BuildSphereBlockBoxes(&sb);
    for (int a = 0; a < 3; ++a) {
        sb.wlo[a] = colflat::kHuge;
        sb.whi[a] = -colflat::kHuge;
    }
    for (const Tri& t : m_Tris)
        for (int a = 0; a < 3; ++a) {
            sb.wlo[a] = std::min(sb.wlo[a], t.lo[a]);
            sb.whi[a] = std::max(sb.whi[a], t.hi[a]);
        }
    const float extent = std::max({sb.whi[0] - sb.wlo[0], sb.whi[1] - sb.wlo[1], sb.whi[2] - sb.wlo[2]});
    if (!(extent > 0.0f)) return;
    sb.pad = 2.0 * static_cast<double>(m_Pad);
    sb.cell = extent / 32.0f;
    RankSphereBlocks(&sb);
    for (float& r : m_SphereRadii) r = colflat::kHuge;
    const float radii[4] = {0.5f * sb.cell, sb.cell, 2.0f * sb.cell, 4.0f * sb.cell};
    for (float radius : radii) BuildSphereGrid(radius, sb);
}

// One grid, for spheres up to `radius`; none when it would hold too many cells or too many entries.
void CColFlatWorld::BuildSphereGrid(float radius, const SphereBuild& sb) {
    const float cell = sb.cell;
    SphereGrid g;
    const double size = std::max(cell, radius), reach = static_cast<double>(radius) + sb.pad;
    double count = 1.0;
    for (int a = 0; a < 3; ++a) {
        g.origin[a] = static_cast<float>(static_cast<double>(sb.wlo[a]) - reach);
        g.dims[a] = static_cast<int32_t>(std::ceil((static_cast<double>(sb.whi[a]) + reach - g.origin[a]) / size));
        g.dims[a] = std::max(g.dims[a], 1);
        count *= g.dims[a];
    }
    // Blocks that spread over many cells (large triangles) could make the lists far larger than the world:
    // past a budget of entries (and cells) the grid is not made and its spheres walk the hierarchy. A small
    // world's hierarchy answers nearly as fast as a grid, so its budget follows its blocks.
    const size_t blocks = m_Blocks.size();
    const size_t budget = std::max<size_t>(64 * blocks, std::min<size_t>(size_t{1} << 20, 2048 * blocks));
    if (count > 262144.0 || count > static_cast<double>(budget)) return;
    g.origin[3] = 0.0f;
    for (int a = 0; a < 3; ++a) g.extent[a] = static_cast<float>(g.dims[a]);
    for (int a = 0; a < 3; ++a) g.last[a] = g.dims[a] - 1;
    g.last[3] = 0;
    g.stride[0] = g.dims[1] * g.dims[2];
    g.stride[1] = g.dims[2];
    g.extent[3] = colflat::kHuge;
    g.inv = static_cast<float>(1.0 / size);
    g.radius = radius;
    // The blocks' cells, counted before any is listed.
    std::vector<colflat::SphereCellRange> ranges;
    ranges.reserve(blocks);
    size_t listed = 0;
    for (uint32_t bi = 0; bi < blocks && listed <= budget; ++bi) {
        if (sb.blockPlane[bi] == SphereBuild::kNoPlaneYet) continue;
        ranges.emplace_back(g, m_SphereBoxes[bi], reach, size);
        listed += ranges.back().Cells();
    }
    if (listed > budget) return;
    std::vector<std::pair<uint32_t, uint32_t>> entries;  // cell, block
    entries.reserve(listed);
    for (uint32_t bi = 0, r = 0; bi < blocks; ++bi)
        if (sb.blockPlane[bi] != SphereBuild::kNoPlaneYet)
            ranges[r++].ForEach([&](uint32_t ci) { entries.push_back({ci, bi}); });
    // The served planes' grids for these spheres: cells over each plane's two axes, each listing the plane's
    // blocks whose boxes come within the grid's radius (+ 2 pads) of it, latest first. For the larger spheres
    // the cells are finer than the grid's above (the lists are walked latest first until the first accepted
    // triangle, so the fewer blocks beyond the sphere, the sooner).
    const double psize = std::max(static_cast<double>(cell), colflat::kPlaneCellShare * radius);
    std::vector<SpherePlaneGrid> planeGrids(sb.servedPlanes.size());
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> planeEntries(sb.servedPlanes.size());
    size_t planeEntryCount = 0;
    for (size_t si = 0; si < sb.servedPlanes.size(); ++si) {
        ServedPlaneCells(sb.servedPlanes[si], psize, reach, &planeGrids[si], &planeEntries[si]);
        planeEntryCount += planeEntries[si].size();
        if (entries.size() + planeEntryCount > budget) return;
    }
    for (size_t si = 0; si < sb.servedPlanes.size(); ++si) {
        std::vector<std::pair<uint32_t, uint32_t>>& list = planeEntries[si];
        SpherePlaneGrid& pg = planeGrids[si];
        pg.cells = static_cast<uint32_t>(m_PlaneCells.size());
        const uint32_t cells = static_cast<uint32_t>(pg.dims[0] * pg.dims[1]);
        colflat::SortByCellThenRank(&list, cells, sb.planeBlockRank, static_cast<uint32_t>(m_PlaneBoxes.size()));
        size_t e = 0;
        for (uint32_t ci = 0; ci < cells; ++ci) {
            m_PlaneCells.push_back(static_cast<uint32_t>(m_PlaneRefs.size()));
            for (; e < list.size() && list[e].first == ci; ++e)
                m_PlaneRefs.push_back(static_cast<uint16_t>(list[e].second));
        }
        m_PlaneCells.push_back(static_cast<uint32_t>(m_PlaneRefs.size()));
        m_PlaneGrids.push_back(pg);
    }
    g.masks = static_cast<uint32_t>(m_SphereMasks.size());
    SphereCellMasks(g, sb, static_cast<size_t>(count), reach, size, budget, entries);
    g.cells = static_cast<uint32_t>(m_SphereCells.size());
    m_SphereRadii[m_SphereGrids.size()] = radius;
    m_SphereGrids.push_back(g);
    // Without triangles beside the served planes the grid keeps no cells.
    if (!m_SphereRest) return;
    SphereCellRuns(static_cast<uint32_t>(count), sb, &entries);
}

// A served plane's grid for the spheres of one grid (cells of `psize`, reach `reach`) and its (cell, block) pairs.
void CColFlatWorld::ServedPlaneCells(const ServedPlane& sv, double psize, double reach, SpherePlaneGrid* pgOut,
                                     std::vector<std::pair<uint32_t, uint32_t>>* list) const {
    SpherePlaneGrid& pg = *pgOut;
    pg.axis[0] = sv.axis[0];
    pg.axis[1] = sv.axis[1];
    pg.inv = static_cast<float>(1.0 / psize);
    for (int k = 0; k < 2; ++k) {
        const int a = sv.axis[k];
        pg.origin[k] = static_cast<float>(static_cast<double>(sv.lo[a]) - reach);
        pg.dims[k] = static_cast<int32_t>(std::ceil((static_cast<double>(sv.hi[a]) + reach - pg.origin[k]) / psize));
        pg.dims[k] = std::max(pg.dims[k], 1);
    }
    for (uint32_t bi = sv.first; bi < sv.end; ++bi) {
        const SphereBlockBox& box = m_PlaneBoxes[bi];
        int32_t from[2], to[2];
        for (int k = 0; k < 2; ++k) {
            const int a = sv.axis[k];
            const double lo = (box.lo[a] - reach - pg.origin[k]) / psize,
                         hi = (box.hi[a] + reach - pg.origin[k]) / psize;
            from[k] = std::max(0, static_cast<int32_t>(std::floor(lo)) - 1);
            to[k] = std::min(pg.dims[k] - 1, static_cast<int32_t>(std::floor(hi)) + 1);
        }
        for (int32_t x = from[0]; x <= to[0]; ++x)
            for (int32_t y = from[1]; y <= to[1]; ++y) {
                const int32_t at[2] = {x, y};
                bool meets = true;
                for (int k = 0; k < 2; ++k) {
                    const int a = sv.axis[k];
                    const double clo = pg.origin[k] + at[k] * psize - reach, chi = clo + psize + 2.0 * reach;
                    if (box.lo[a] > chi || box.hi[a] < clo) meets = false;
                }
                if (meets) list->push_back({static_cast<uint32_t>(x * pg.dims[1] + y), bi});
            }
    }
}

// The cells' masks: the served planes with a block near the cell (any cell the planes' lists could name for a
// sphere in it), and whether the cell has runs.
void CColFlatWorld::SphereCellMasks(const SphereGrid& g, const SphereBuild& sb, size_t cells, double reach, double size,
                                    size_t budget, const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
    std::vector<uint16_t> masks(cells, 0);
    size_t work = 0;
    for (size_t si = 0; si < sb.servedPlanes.size() && work <= budget; ++si)
        for (uint32_t bi = sb.servedPlanes[si].first; bi < sb.servedPlanes[si].end; ++bi) {
            const colflat::SphereCellRange range(g, m_PlaneBoxes[bi], reach, size);
            work += static_cast<size_t>(range.cover);
            if (work > budget) break;
            range.ForEach([&](uint32_t ci) { masks[ci] = static_cast<uint16_t>(masks[ci] | 1u << si); });
        }
    // (Past the budget every cell names every plane.)
    if (work > budget)
        for (uint16_t& m : masks) m = static_cast<uint16_t>(m | ((1u << sb.servedPlanes.size()) - 1));
    for (const std::pair<uint32_t, uint32_t>& e : entries)
        masks[e.first] = static_cast<uint16_t>(masks[e.first] | kSphereRunsBit);
    m_SphereMasks.insert(m_SphereMasks.end(), masks.begin(), masks.end());
}

// Per cell: planar runs (one per plane, latest block first), then the blocks of several planes.
void CColFlatWorld::SphereCellRuns(uint32_t cells, const SphereBuild& sb,
                                   std::vector<std::pair<uint32_t, uint32_t>>* entriesIn) {
    std::vector<std::pair<uint32_t, uint32_t>>& entries = *entriesIn;
    colflat::SortByCellThenRank(&entries, cells, sb.blockRank, static_cast<uint32_t>(m_Blocks.size()));
    size_t e = 0;
    for (uint32_t ci = 0; ci < cells; ++ci) {
        m_SphereCells.push_back(static_cast<uint32_t>(m_SphereRuns.size()));
        while (e < entries.size() && entries[e].first == ci) {
            const int32_t pl = sb.blockPlane[entries[e].second];
            const size_t head = m_SphereRuns.size();
            m_SphereRuns.push_back(colflat::RunHead(pl));
            while (e < entries.size() && entries[e].first == ci && sb.blockPlane[entries[e].second] == pl &&
                   colflat::RunCount(m_SphereRuns[head]) < colflat::kRunCountMask) {
                m_SphereRuns.push_back(entries[e].second);
                ++m_SphereRuns[head];
                ++e;
            }
        }
    }
    m_SphereCells.push_back(static_cast<uint32_t>(m_SphereRuns.size()));
}
