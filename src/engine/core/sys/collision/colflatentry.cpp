// The flat index's entry grid: where the walk of a small probe may start.
#include "core/sys/collision/colflatinternal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <map>

#include "graphics/gpworld.h"
#include "graphics/gxmath.h"

// ---- the entry grid ----

namespace colflat {

// Cells per triangle the grid aims at, and its most cells.
const float kGridCellsPerTriangle = 4.0f;
const float kGridMaxCells = 65536.0f;

// Below ref, the deepest node (or block) whose subtree holds every triangle of
// ref's subtree whose box overlaps the region; kNoChild when there is none. A child
// whose box misses the region holds none (its box holds its triangles' boxes).
inline int32_t Narrow(const std::vector<CColFlatWorld::QNode>& nodes, int32_t ref, const float lo[3],
                      const float hi[3]) {
    for (;;) {
        if (ref < 0) return ref;  // a block, or none
        const CColFlatWorld::QNode& n = nodes[static_cast<size_t>(ref)];
        int32_t only = CColFlatWorld::kNoChild;
        int count = 0;
        for (int k = 0; k < 4; ++k) {
            if (n.child[k] == CColFlatWorld::kNoChild) continue;
            bool overlaps = true;
            for (int a = 0; a < 3; ++a)
                if (n.box[a][k] > hi[a] || n.box[a + 3][k] < lo[a]) overlaps = false;
            if (!overlaps) continue;
            ++count;
            only = n.child[k];
        }
        if (count == 0) return CColFlatWorld::kNoChild;
        if (count > 1) return ref;
        ref = only;
    }
}

// At most four subtrees, apart from each other, holding every triangle whose
// box overlaps the region, each as deep as that allows (a region across a
// split high in the hierarchy would otherwise start from the node above it,
// often the root). Kept in place: the grid asks for one cover per cell, tens
// of thousands a level load.
struct CoverList {
    std::array<int32_t, 4> ref{};
    size_t count = 0;
    bool operator<(const CoverList& o) const {
        return std::lexicographical_compare(ref.begin(), ref.begin() + static_cast<std::ptrdiff_t>(count),
                                            o.ref.begin(), o.ref.begin() + static_cast<std::ptrdiff_t>(o.count));
    }
};

inline CoverList Cover(const std::vector<CColFlatWorld::QNode>& nodes, const float lo[3], const float hi[3]) {
    CoverList list;
    const int32_t top = Narrow(nodes, 0, lo, hi);
    if (top == CColFlatWorld::kNoChild) return list;
    list.ref[list.count++] = top;
    for (bool grown = true; grown;) {
        grown = false;
        for (size_t i = 0; i < list.count && !grown; ++i) {
            if (list.ref[i] < 0) continue;
            const CColFlatWorld::QNode& n = nodes[static_cast<size_t>(list.ref[i])];
            int32_t parts[4];
            size_t partCount = 0;
            for (int k = 0; k < 4; ++k) {
                if (n.child[k] == CColFlatWorld::kNoChild) continue;
                const int32_t part = Narrow(nodes, n.child[k], lo, hi);
                bool overlaps = true;
                for (int a = 0; a < 3; ++a)
                    if (n.box[a][k] > hi[a] || n.box[a + 3][k] < lo[a]) overlaps = false;
                if (overlaps && part != CColFlatWorld::kNoChild) parts[partCount++] = part;
            }
            if (list.count - 1 + partCount > 4) continue;
            // Entry i gives way to its parts, in their order, before the entries after it.
            std::array<int32_t, 4> next{};
            size_t at = 0;
            for (size_t j = 0; j < i; ++j) next[at++] = list.ref[j];
            for (size_t j = 0; j < partCount; ++j) next[at++] = parts[j];
            for (size_t j = i + 1; j < list.count; ++j) next[at++] = list.ref[j];
            list.ref = next;
            list.count = at;
            grown = true;
        }
    }
    return list;
}

}  // namespace colflat

void CColFlatWorld::MakeEntryGrid() {
    m_Entry.clear();
    m_GridScale = 0.0f;
    m_GridCell = 0.0f;
    m_TreeNodes = m_Nodes.size();
    if (m_Nodes.empty() || m_Nodes.size() > 0x3FFFFFFFu) return;
    float lo[3] = {colflat::kHuge, colflat::kHuge, colflat::kHuge},
          hi[3] = {-colflat::kHuge, -colflat::kHuge, -colflat::kHuge};
    const QNode& root = m_Nodes[0];
    for (int k = 0; k < 4; ++k)
        if (root.child[k] != CColFlatWorld::kNoChild)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], root.box[a][k]);
                hi[a] = std::max(hi[a], root.box[a + 3][k]);
            }
    // Cubic cells, about kGridCellsPerTriangle per triangle over the box.
    double volume = 1.0;
    for (int a = 0; a < 3; ++a) volume *= std::max(double(hi[a]) - lo[a], 1e-6);
    const double cells =
        std::min<double>(colflat::kGridMaxCells, colflat::kGridCellsPerTriangle * static_cast<double>(m_Tris.size()));
    double size = std::cbrt(volume / cells);
    double count = 1.0;
    for (;;) {
        count = 1.0;
        for (int a = 0; a < 3; ++a) count *= std::ceil((double(hi[a]) - lo[a]) / size) + 2.0;
        if (count <= colflat::kGridMaxCells) break;
        size *= 1.25;
    }
    if (!(size > 0.0) || !std::isfinite(size)) return;
    const float cell = static_cast<float>(size);
    float largest = 0.0f;
    int32_t dim[3];
    for (int a = 0; a < 3; ++a) {
        m_GridOrigin[a] = lo[a] - cell;
        dim[a] = static_cast<int32_t>(std::ceil((double(hi[a]) - lo[a]) / size)) + 2;
        m_GridDim[a] = static_cast<float>(dim[a]);
        largest = std::max({largest, std::fabs(lo[a]), std::fabs(hi[a])});
    }
    m_GridStride[0] = dim[1] * dim[2];
    m_GridStride[1] = dim[2];
    m_GridScale = 1.0f / cell;
    m_GridCell = cell;
    // Far more than the rounding of a probe's cell and of the walk's box tests.
    const float slack = 0.01f * cell + 1e-5f * (1.0f + largest);
    m_Entry.resize(static_cast<size_t>(dim[0]) * static_cast<size_t>(dim[1]) * static_cast<size_t>(dim[2]));
    // Where each subtree hangs: its parent node and lane (nodes first, then blocks).
    std::vector<std::pair<uint32_t, int>> owner(m_Nodes.size() + m_Blocks.size(), {0u, -1});
    for (size_t i = 0; i < m_Nodes.size(); ++i)
        for (int k = 0; k < 4; ++k) {
            const int32_t c = m_Nodes[i].child[k];
            if (c == kNoChild) continue;
            owner[c >= 0 ? static_cast<size_t>(c) : m_Nodes.size() + BlockOf(c)] = {static_cast<uint32_t>(i), k};
        }
    std::map<colflat::CoverList, int32_t> gathered;
    size_t at = 0;
    for (int32_t i = 0; i < dim[0]; ++i)
        for (int32_t j = 0; j < dim[1]; ++j)
            for (int32_t k = 0; k < dim[2]; ++k) {
                const int32_t c[3] = {i, j, k};
                float rlo[3], rhi[3];
                for (int a = 0; a < 3; ++a) {
                    rlo[a] = m_GridOrigin[a] + static_cast<float>(c[a]) * cell - slack;
                    rhi[a] = m_GridOrigin[a] + static_cast<float>(c[a] + 2) * cell + slack;
                }
                const colflat::CoverList cover = colflat::Cover(m_Nodes, rlo, rhi);
                if (cover.count <= 1) {
                    m_Entry[at++] = cover.count == 0 ? kNoChild : cover.ref[0];
                    continue;
                }
                auto found = gathered.find(cover);
                if (found == gathered.end()) {
                    // The subtrees side by side, each with the box and order key of its lane.
                    QNode q;
                    for (int l = 0; l < 4; ++l) {
                        for (int a = 0; a < 6; ++a) q.box[a][l] = kEmptyBox[a / 3];
                        q.child[l] = kNoChild;
                        q.lastId[l] = 0.0f;
                        if (static_cast<size_t>(l) >= cover.count) continue;
                        const int32_t sub = cover.ref[static_cast<size_t>(l)];
                        const auto& o = owner[sub >= 0 ? static_cast<size_t>(sub) : m_TreeNodes + BlockOf(sub)];
                        const QNode& parent = m_Nodes[o.first];
                        for (int a = 0; a < 6; ++a) q.box[a][l] = parent.box[a][o.second];
                        q.child[l] = sub;
                        q.lastId[l] = parent.lastId[o.second];
                    }
                    found = gathered.emplace(cover, static_cast<int32_t>(m_Nodes.size())).first;
                    m_Nodes.push_back(q);
                }
                m_Entry[at++] = found->second;
            }
}
