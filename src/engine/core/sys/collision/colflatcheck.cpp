// The flat index's validation walk: every link between its parts checked.
#include "core/sys/collision/colflatinternal.h"

#include <cstddef>

#include "core/util/utils.h"

namespace colflat {

namespace {

// A reference to the hierarchy's parts (QNode::child, an entry) names a node below `nodes` or a block below
// `blocks`, or nothing.
bool RefIsValid(int32_t ref, size_t nodes, size_t blocks) {
    if (ref == CColFlatWorld::kNoChild) return true;
    if (ref >= 0) return static_cast<size_t>(ref) < nodes;
    return CColFlatWorld::BlockOf(ref) < blocks;
}

// A cell list: cells + 1 starts from `first` in `starts`, never falling, the last within `items`.
bool CellsAreValid(const std::vector<uint32_t>& starts, uint32_t first, size_t cells, size_t items) {
    if (static_cast<size_t>(first) + cells + 1 > starts.size()) return false;
    for (size_t c = 0; c < cells; ++c)
        if (starts[first + c] > starts[first + c + 1]) return false;
    return starts[first + cells] <= items;
}

}  // namespace

}  // namespace colflat

const char* CColFlatWorld::Validate() const {
    using colflat::CellsAreValid;
    using colflat::RefIsValid;
    if (!m_World) return nullptr;
    // The triangles: their paths, the paths' steps and sectors.
    for (const Tri& t : m_Tris) {
        if (t.path >= m_Paths.size()) return "flat index: a triangle's path is past the paths";
        const Path& p = m_Paths[t.path];
        if (p.worldBegin > p.worldEnd || p.worldEnd > m_Steps.size() || p.treeBegin > p.treeEnd ||
            p.treeEnd > m_Steps.size())
            return "flat index: a path's steps are past the steps";
        if (p.sector >= m_Sectors.size() || m_Sectors[p.sector].leaf != t.leaf)
            return "flat index: a triangle's path names another sector";
    }
    // The hierarchy: the tree's nodes name nodes of the tree after them and blocks; gathering nodes (after the
    // tree) name the tree's parts only. A lane without a child has the empty box (the line walk enters every lane
    // whose box the segment meets).
    for (size_t i = 0; i < m_Nodes.size(); ++i)
        for (int k = 0; k < 4; ++k) {
            const int32_t c = m_Nodes[i].child[k];
            if (!RefIsValid(c, m_TreeNodes, m_Blocks.size())) return "flat index: a node's child is past the hierarchy";
            if (i < m_TreeNodes && c >= 0 && static_cast<size_t>(c) <= i)
                return "flat index: a node's child comes before it (a loop)";
            if (c == kNoChild)
                for (int a = 0; a < 6; ++a)
                    if (m_Nodes[i].box[a][k] != kEmptyBox[a / 3]) return "flat index: a lane without a child has a box";
        }
    for (const Block& b : m_Blocks)
        for (int k = 0; k < 4; ++k)
            if (b.id[k] != kNoTriangle && (b.id[k] < 0 || static_cast<size_t>(b.id[k]) >= m_Tris.size()))
                return "flat index: a block's triangle is past the triangles";
    // The entry grid: one entry per cell, each naming a part of the hierarchy.
    if (!m_Entry.empty()) {
        const size_t cells =
            static_cast<size_t>(m_GridDim[0]) * static_cast<size_t>(m_GridDim[1]) * static_cast<size_t>(m_GridDim[2]);
        if (cells != m_Entry.size()) return "flat index: the entry grid's cells are not its dimensions";
        for (int32_t e : m_Entry)
            if (!RefIsValid(e, m_Nodes.size(), m_Blocks.size())) return "flat index: an entry is past the hierarchy";
    }
    // The sphere grids: masks for every cell, runs whose heads name planes and whose blocks are leaf blocks, and
    // the served planes' grids with their blocks.
    if (m_SphereBoxes.size() != m_SphereLeaves.size() || m_PlaneBoxes.size() != m_PlaneLeaves.size())
        return "flat index: leaf blocks without their boxes";
    if (m_ServedPlanes > kMaxServedPlanes || m_PlaneGrids.size() != m_SphereGrids.size() * m_ServedPlanes)
        return "flat index: the served planes' grids do not match the sphere grids";
    for (size_t gi = 0; gi < m_SphereGrids.size(); ++gi) {
        const SphereGrid& g = m_SphereGrids[gi];
        if (g.dims[0] <= 0 || g.dims[1] <= 0 || g.dims[2] <= 0) return "flat index: a sphere grid without cells";
        const size_t cells =
            static_cast<size_t>(g.dims[0]) * static_cast<size_t>(g.dims[1]) * static_cast<size_t>(g.dims[2]);
        if (static_cast<size_t>(g.masks) + cells > m_SphereMasks.size())
            return "flat index: a sphere grid's masks are past the masks";
        if (m_SphereRest) {
            if (!CellsAreValid(m_SphereCells, g.cells, cells, m_SphereRuns.size()))
                return "flat index: a sphere grid's cells are past its runs";
            for (size_t c = 0; c < cells; ++c) {
                const uint32_t end = m_SphereCells[g.cells + c + 1];
                for (uint32_t i = m_SphereCells[g.cells + c]; i < end;) {
                    const uint32_t head = m_SphereRuns[i];
                    if (colflat::RunPlanar(head) && colflat::RunPlane(head) >= m_SpherePlanes.size())
                        return "flat index: a run names a plane past the planes";
                    const uint32_t count = colflat::RunCount(head);
                    if (count == 0 || static_cast<size_t>(i) + 1 + count > end)
                        return "flat index: a run runs past its cell";
                    for (uint32_t k = 0; k < count; ++k)
                        if (m_SphereRuns[i + 1 + k] >= m_SphereLeaves.size())
                            return "flat index: a run's block is past the leaf blocks";
                    i += 1 + count;
                }
            }
        }
        for (uint32_t si = 0; si < m_ServedPlanes; ++si) {
            const SpherePlaneGrid& pg = m_PlaneGrids[gi * m_ServedPlanes + si];
            if (pg.dims[0] <= 0 || pg.dims[1] <= 0) return "flat index: a served plane's grid without cells";
            const size_t planeCells = static_cast<size_t>(pg.dims[0]) * static_cast<size_t>(pg.dims[1]);
            if (!CellsAreValid(m_PlaneCells, pg.cells, planeCells, m_PlaneRefs.size()))
                return "flat index: a served plane's cells are past its blocks";
        }
    }
    for (uint16_t ref : m_PlaneRefs)
        if (ref >= m_PlaneLeaves.size()) return "flat index: a served plane's block is past its blocks";
    return nullptr;
}
