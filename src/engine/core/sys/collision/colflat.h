// CColFlatWorld: one flat index over every static triangle of a collision
// world, made once when the world is loaded.
//
// The graphics collision walk answers a query by walking the world's split
// tree down to the sectors the probe reaches and each sector's own collision
// tree down to its leaves, reporting every triangle it meets. That costs a
// world walk plus one small tree walk per sector even for the (many) probes
// that meet nothing. The flat index keeps all triangles in one bounding-volume
// hierarchy with the triangles of a leaf side by side for four tests at once,
// and answers the question the detector asks far more often than any other:
// which triangle would the sector walk leave as the best one?
//
// The answers are those of the sector walk, bit for bit:
//  - the same triangle tests (the same arithmetic in the same order), so the
//    same triangles hit at the same distances with the same normals;
//  - a triangle counts only if the sector walk reaches it. A segment's walk
//    reaches every triangle its test accepts (it looks as far past splits and
//    boxes as the test accepts past edges and ends). Sphere and box walks cut
//    at the sphere's or box's bounds and take subtrees inside it whole: each
//    triangle keeps its path (world splits, sector box, tree splits) and a
//    would-be answer is checked against it with the walk's own comparisons;
//  - on equal distances the triangle the sector walk reports later wins: the
//    walk's order follows from the two paths (where they part, the side a
//    segment visits first depends on the sign of its direction on that axis;
//    spheres and boxes always take the lower side first).
// A world whose trees the flat index cannot mirror exactly (a tree whose
// leaves do not hold its positions in order, bounds that do not hold their
// triangles, a triangle without area) gets no index: Build answers false and
// the detector keeps the sector walk.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "core/sys/collision/colflatlanes.h"
#include "graphics/gpcollision.h"

struct GpWorld;
struct GpWorldLeaf;
namespace colflat {
struct Walk;
struct SphereSearch;
}  // namespace colflat

// What a query accepts besides meeting a triangle (the detector's options).
struct TColFlatFilter {
    int32_t anyHit;    // any accepted triangle will do
    int32_t backface;  // reject triangles whose normal points along direction
    GxV3d direction;
};

// A triangle as the sector walk reports it: its sector, the hit record and the distance.
struct TColFlatHit {
    GpWorldLeaf* sector;
    GpCollisionTriangleHit hit;
    float distance;
    uint32_t id;  // the triangle's number in the index (its place in the walk's order)
};

class CColFlatWorld {
public:
    CColFlatWorld() = default;
    CColFlatWorld(const CColFlatWorld&) = delete;

    // Indexes the static triangles of the world's sectors (their collision
    // trees must exist). false, and no index, when the world cannot be mirrored.
    bool Build(GpWorld* world);
    // Build for a world that may hold what `like` (an index of another world)
    // holds, as a level's shot collision world and its collision world read
    // from one file do. Everything an index holds besides its links into the
    // world (the world, each sector, each triangle's sector and corners)
    // follows from the triangles the walk of the world's splits and sector
    // trees gathers; where those are the same as `like`'s, bit for bit (each
    // corner, path, split and sector box), that is taken from `like` and
    // linked to this world instead of made again. 2 then, 1 when built as
    // Build does, 0 as Build's false.
    int32_t BuildLike(GpWorld* world, const CColFlatWorld& like);
    void Clear();
    // The validation walk: null when every link between the index's parts holds (each triangle's path and
    // sector, each node's children, each block's triangles, each grid cell's list and what it names), else what
    // is broken. Build runs it where the engine's checks are on.
    const char* Validate() const;
    // The world indexed, or null.
    const GpWorld* World() const { return m_World; }
    int32_t TriangleCount() const { return static_cast<int32_t>(m_Tris.size()); }
    // The largest radius of a sphere that finds its blocks through a grid (0 without grids).
    float SphereGridRadius() const { return m_SphereGrids.empty() ? 0.0f : m_SphereGrids.back().radius; }
    // The number of planes whose triangles spheres find through the planes' own grids.
    int32_t ServedPlanes() const { return static_cast<int32_t>(m_ServedPlanes); }

    // The triangle the sector walk would leave as the best for the line,
    // sphere or box probe: among the triangles it reaches and the filter
    // accepts (distance not below 0, not facing away), the nearest, the later
    // reported on equal distances; with anyHit, one of them. 1 and *out, or 0.
    int32_t Best(const GpCollisionProbe& probe, const TColFlatFilter& filter, TColFlatHit* out) const;
    // Best for the segment from start to end (a line probe's answer, without the probe record).
    int32_t BestLine(const float start[3], const float end[3], const TColFlatFilter& filter, TColFlatHit* out) const;
    // Best for the sphere (a sphere probe's answer, without the probe record).
    int32_t BestSphere(const GxSphere& sphere, const TColFlatFilter& filter, TColFlatHit* out) const;
    // Every triangle the sector walk reports for the probe, in its order; fn
    // returns false to stop. 1 when all were handed over, 0 when fn stopped.
    // Both answer -1, having done nothing, for a probe they leave to the sector
    // walk (coordinates beyond 1e9 or not finite, a sphere of no radius, an
    // inverted box) or when there is no index.
    int32_t ForAllHits(const GpCollisionProbe& probe, bool (*fn)(const TColFlatHit& hit, void* data), void* data);

    // Where the walk of a small probe may start: the node (or block -2 - b)
    // below which lie all triangles a probe within the box [lo, hi] can meet;
    // -1 when there are none; 0, the root, when the box is too large for the
    // entry grid or far from it. The node may be a gathering node (see
    // Gathering) that holds up to four subtrees lying apart in the hierarchy.
    int32_t Entry(const float lo[3], const float hi[3]) const;
    // Is the node one made for the entry grid, outside the hierarchy?
    bool Gathering(int32_t ref) const { return ref >= 0 && static_cast<size_t>(ref) >= m_TreeNodes; }
    // Probes with coordinates beyond this are left to the sector walk (the tests' products stay finite below it).
    static constexpr float kMaxProbeCoordinate = 1e9f;
    // BestSphere in two steps, for a caller that keeps the first inline: LookSphere finds the sphere's grid cell and
    // answers false when the cell says no triangle is near (BestSphere's 0); otherwise BestSphereLooked, handed what
    // LookSphere made, answers as BestSphere.
    struct SphereLook {
        enum : uint32_t { kCell, kWalk, kTree };
        uint32_t how;   // kCell: the cell below; kWalk: left to the sector walk (BestSphere's -1); kTree: too large
        uint32_t grid;  // the grid (kCell)
        uint32_t cell;  // the cell in it
        uint32_t near;  // the cell's mask
    };
    bool LookSphere(const GxSphere& sphere, SphereLook* look) const;
    int32_t BestSphereLooked(const GxSphere& sphere, const SphereLook& look, const TColFlatFilter& filter,
                             TColFlatHit* out) const;
    // What Best, BestSphere, ForAllHits (and the Looked forms) answer for a probe they leave to the sector walk.
    static constexpr int32_t kLeftToSectorWalk = -1;
    // References to the hierarchy's parts (QNode::child, Entry's answer, the walks' stacks): a node by its index
    // (0 the root), leaf block b as BlockRef(b), which is -2 - b, and no part at all as kNoChild.
    static constexpr int32_t kNoChild = -1;
    static constexpr int32_t BlockRef(uint32_t block) { return -2 - static_cast<int32_t>(block); }
    static constexpr uint32_t BlockOf(int32_t ref) { return static_cast<uint32_t>(-2 - ref); }
    // The id of a block's unused lane (it holds a triangle of no area).
    static constexpr int32_t kNoTriangle = -1;

    // ---- layout (public for the implementation's helpers) ----
    struct Step {  // one split on a triangle's path: the node's bounds and the side taken
        float left, right;
        uint8_t axis;
        uint8_t rightSide;
    };
    struct Path {  // the splits from the world's root to a tree leaf
        uint32_t worldBegin, worldEnd, treeBegin, treeEnd;
        uint32_t sector;
    };
    struct Sector {
        GpWorldLeaf* leaf;
        GxBoundBox treeBox;
        bool bounded;  // the world splits above hold its triangles
    };
    struct Tri {  // in the sector walk's order (lower sides first)
        GxV3d v0, e1, e2;
        GxV3d normal;        // the face normal as the walk makes it
        const GxV3d* v[3];   // the corners in the sector's own array
        int32_t first;       // the corner the segment test starts from (GpCollisionLineTriangleFirstCorner)
        float lo[3], hi[3];  // box of the corners
        // The box grown by 2e-5 of its extent on each axis (a little less, after rounding): a segment's meeting point
        // within it is one the walk surely reaches from a bounded sector.
        float reachLo[3], reachHi[3];
        uint32_t path;
        int32_t index;      // in its sector
        bool bounded;       // its sector lies within the world's splits above it
        GpWorldLeaf* leaf;  // its sector
    };
    struct Node {  // children child, child + 1; a leaf: block first, count blocks
        float lo[3];
        uint32_t child;
        float hi[3];
        uint32_t blocks;  // 0 for an inner node
        uint32_t lastId;  // the latest triangle (in the walk's order) below
    };
    // Four children side by side, two cache lines: the line walk reads the boxes and the references alone.
    struct alignas(64) QNode {
        float box[6][4];   // lower x, y, z, upper x, y, z; a lane without a child has kEmptyBox's (lower above upper)
        int32_t child[4];  // a node; BlockRef(b) for leaf block b; kNoChild for none
        float lastId[4];   // the latest triangle (in the walk's order) below, negated
    };
    // The lower and upper bounds of a lane without a child: no segment, box or sphere meets that box.
    static constexpr float kEmptyBox[2] = {3e38f, -3e38f};
    struct Block {                           // four triangles side by side; unused lanes have no area, kNoTriangle
        float p0[3][4], p1[3][4], p2[3][4];  // corners in the segment test's order
        float n[3][4];                       // face normals
        // Unit normals a segment is measured against before the test (0 for a lane too thin to be judged by its
        // normal, and for an unused lane).
        float facing[3][4];
        int32_t id[4];
    };
    struct SphereLeaf {  // a leaf block as the sphere test reads it: the corners themselves
        float v0[3][4], v1[3][4], v2[3][4];
        float n[3][4];
        int32_t id[4];
    };

private:
    friend struct colflat::Walk;
    friend struct colflat::SphereSearch;
    friend struct ColFlatWorldTestAccess;  // the tests break links to see the validation walk name them
    CColFlatWorld& operator=(const CColFlatWorld&) = default;  // BuildLike's copy
    // The sectors, splits, paths and triangles of the world in the walk's
    // order (Build's first step); false when the world cannot be mirrored.
    bool Gather(GpWorld* world, float* maxAbs);
    // The same gathered parts as like's, bit for bit (corners read through each side's own links).
    bool SameGathered(const CColFlatWorld& like) const;
    void MakeEntryGrid();
    GpWorld* m_World = nullptr;
    std::vector<Sector> m_Sectors;
    std::vector<Step> m_Steps;
    std::vector<Path> m_Paths;
    std::vector<Tri> m_Tris;
    std::vector<QNode> m_Nodes;
    std::vector<Block> m_Blocks;
    // The entry grid: cells of one size over the hierarchy's box (and one cell
    // around it); cell (i, j, k) keeps the entry for the region of two cells
    // per axis from it, so any box no larger than a cell lies in the region
    // of the cell holding its lower corner.
    // A cell's entry (as Entry answers). Where the triangles of a cell lie in
    // two to four subtrees apart (the region crosses a split high in the
    // hierarchy), a gathering node holding those subtrees side by side is
    // made after the hierarchy's nodes (from m_TreeNodes on; no walk from the
    // root reaches it).
    std::vector<int32_t> m_Entry;
    size_t m_TreeNodes = 0;
    float m_GridOrigin[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // the lowest cell's lower corner
    float m_GridDim[4] = {0.0f, 0.0f, 0.0f, 1.0f};     // cells per axis (a fourth axis of one cell)
    float m_GridScale = 0.0f;                          // cells per unit
    float m_GridCell = 0.0f;                           // a cell's size
    int32_t m_GridStride[2] = {0, 0};                  // cells per step in x and in y
    float m_Pad = 0.0f;
    std::vector<std::pair<uint32_t, float>> m_Scratch;  // ForAllHits' triangles before ordering

public:
    // Spheres up to a radius find their leaf blocks through a grid: each cell
    // lists the blocks whose triangles' boxes come within that radius of it,
    // in runs. The triangles of a planar run share a plane (the same normal
    // and the same point coordinates where the normal is not 0), so the sphere
    // test measures the same distance for each; its blocks come latest first.
    struct SphereGrid {
        float origin[4];  // (the fourth 0)
        float extent[4];  // cells per axis (the fourth one beyond any sphere's)
        float inv;        // 1 / cell size
        float radius;     // the largest radius served
        int32_t dims[3];
        uint32_t cells;     // first cell in m_SphereCells
        uint32_t masks;     // its first cell's mask in m_SphereMasks
        int32_t last[4];    // the last cell on each axis (the fourth 0)
        int32_t stride[2];  // cells per step in x and in y
    };
    struct SpherePlane {
        float n[3], p[3];
    };
    struct SphereBlockBox {
        float lo[3], hi[3];  // box of the block's triangles
        int32_t lastId;      // its latest triangle
        int32_t bounded;     // lanes (a bit each) whose sector lies within the world's splits above it
    };

    // The largest planes are served apart: a sphere measures its distance to
    // those its cell names, passes over those it does not touch, and looks
    // into the touched ones' own grids (cells over the two axes the plane
    // faces least along) for the blocks under it. A served plane's triangles
    // sit in blocks of their own; the grids above list only the blocks of
    // the other triangles.
    static const uint32_t kMaxServedPlanes = 8;
    // A cell's mask: a bit per served plane with a block within the grid's radius (+ 2 pads) of the cell, and this
    // bit where the cell has runs of the other triangles.
    static const uint32_t kSphereRunsBit = 1u << 15;
    struct SpherePlaneGrid {  // a served plane's grid for the spheres of one grid above
        float origin[2];
        float inv;  // 1 / cell size
        int32_t dims[2];
        uint32_t cells;   // first cell in m_PlaneCells
        uint8_t axis[2];  // the axes of its cells' two sides
    };

private:
    std::vector<SphereGrid> m_SphereGrids;  // by growing radius
    // Per cell of the grids its mask (0: no triangle's box comes within the grid's radius of it).
    std::vector<uint16_t> m_SphereMasks;
    bool m_SphereRest = false;  // some triangles lie outside the served planes
    // Per cell where its runs begin in m_SphereRuns (each grid ends with one more entry). A run is a word (the
    // plane in m_SpherePlanes plus 1 above 16 bits, 0 for blocks of several planes; the count of blocks below)
    // followed by its leaf blocks.
    std::vector<uint32_t> m_SphereCells;
    std::vector<uint32_t> m_SphereRuns;
    std::vector<SpherePlane> m_SpherePlanes;
    std::vector<SphereBlockBox> m_SphereBoxes;    // per leaf block
    std::vector<SphereLeaf> m_SphereLeaves;       // per leaf block
    SpherePlane m_Served[kMaxServedPlanes] = {};  // the served planes' normals and points, as the sphere test measures
    uint32_t m_ServedPlanes = 0;
    // Per grid above, per served plane. Per cell where its blocks begin in m_PlaneRefs (each grid ends with one more
    // entry); a cell's blocks come latest first. (The served planes hold at most 65,536 blocks.)
    std::vector<SpherePlaneGrid> m_PlaneGrids;
    std::vector<uint32_t> m_PlaneCells;
    std::vector<uint16_t> m_PlaneRefs;
    std::vector<SphereBlockBox> m_PlaneBoxes;           // per block of a served plane
    std::vector<SphereLeaf> m_PlaneLeaves;              // a served plane's blocks: their triangles latest first
    float m_SphereRadii[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // the grids' radii (beyond the last grid: none is this large)
    void BuildSphereGrids();
    // The stages of BuildSphereGrids (colflatspheres.cpp) and what they hand on.
    struct ServedPlane;
    struct SphereBuild;
    void BuildSphereLeaves();
    void GroupSpherePlanes(SphereBuild* sb);
    void ChooseServedPlanes(SphereBuild* sb);
    void PartServedPlane(std::vector<uint32_t>* ids, size_t first, size_t count, const uint8_t axis[2]);
    void BuildServedPlaneBlocks(SphereBuild* sb);
    void BuildSphereBlockBoxes(SphereBuild* sb);
    void RankSphereBlocks(SphereBuild* sb);
    void BuildSphereGrid(float radius, const SphereBuild& sb);
    void ServedPlaneCells(const ServedPlane& sv, double psize, double reach, SpherePlaneGrid* pg,
                          std::vector<std::pair<uint32_t, uint32_t>>* list) const;
    void SphereCellMasks(const SphereGrid& g, const SphereBuild& sb, size_t cells, double reach, double size,
                         size_t budget, const std::vector<std::pair<uint32_t, uint32_t>>& entries);
    void SphereCellRuns(uint32_t cells, const SphereBuild& sb, std::vector<std::pair<uint32_t, uint32_t>>* entries);
};

inline bool CColFlatWorld::LookSphere(const GxSphere& sphere, SphereLook* look) const {
    using colflat::F4;
    using colflat::I4;
    look->how = SphereLook::kWalk;
    if (!m_World) return true;
    // The centre and radius side by side: coordinates within the probe limit, a radius above 0 and within it.
    static_assert(sizeof(GxSphere) == sizeof(F4), "a sphere is four floats");
    const F4 cr = colflat::LoadF4(&sphere);
    const F4 limit = colflat::Splat(kMaxProbeCoordinate);
    if (TColFlatLanes((colflat::Abs(cr) <= limit) & (cr > F4{-3e38f, -3e38f, -3e38f, 0.0f})) != 15) return true;
    if (m_Nodes.empty()) return false;
    // The first grid whose radius is not below the sphere's (the radii grow).
    const float r = sphere.radius;
    const F4 radii = colflat::LoadF4(m_SphereRadii);
    static const uint8_t kLanesSet[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    const uint32_t gi = kLanesSet[TColFlatLanes(colflat::Splat(r) > radii)];
    look->how = SphereLook::kTree;
    if (gi >= m_SphereGrids.size()) return true;
    const SphereGrid* grid = m_SphereGrids.data() + gi;
    // The sphere's cell: beyond the grid, or where no triangle is near, the test turns every one down.
    const F4 origin = colflat::LoadF4(grid->origin), extent = colflat::LoadF4(grid->extent);
    const F4 centre = colflat::FloatsOf(colflat::BitsOf(cr) & I4{-1, -1, -1, 0});
    const F4 f = (centre - origin) * colflat::Splat(grid->inv);
    if (TColFlatLanes(~(f >= colflat::Splat(0.0f)) | ~(f < extent))) return false;
    I4 at = colflat::TruncateToInt(f);  // f >= 0: truncation is the floor
    const I4 last = colflat::LoadI4(grid->last);
    at = at < last ? at : last;
    const uint32_t cell = static_cast<uint32_t>(at[0] * grid->stride[0] + at[1] * grid->stride[1] + at[2]);
    const uint32_t near = m_SphereMasks[grid->masks + cell];
    if (!near) return false;
    look->how = SphereLook::kCell;
    look->grid = gi;
    look->cell = cell;
    look->near = near;
    return true;
}
