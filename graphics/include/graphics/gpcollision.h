// Collision: trees over triangle sets and the queries that walk them.
//
// A collision tree is one block over an owner's triangles (a world sector's
// or a geometry's): two-child nodes in preorder, each child either another
// node or a leaf naming a contiguous run of triangle positions, the two
// children allowed to overlap along the split axis. Positions name the
// owner's triangles through the tree's remap array, or directly when the
// owner's triangle array was sorted into tree order at build time.
//
// A query runs a probe (line segment, point, sphere, box or an atomic's world
// sphere) against triangles and hands every hit to a callback, which returns
// non-null to go on and null to stop at once. Queries allocate nothing, post
// no errors and walk with fixed, bounds-checked stacks; trees read from a
// stream are validated first, so every index they hold is in range.
//
// Triangles are 8-byte records whose first three 16-bit values are vertex
// indices (the fourth is the material).
//
// The static-triangle query is GpCollisionWorldForAllHits; callers that
// speak of the world's static geometry may call it GpCollisionGeometryForAllHits.
#pragma once
#include "graphics/gxcamera.h"
#include "graphics/gxframe.h"
#include "graphics/gxmath.h"
#include "graphics/gxstream.h"
#include "graphics/gxtypes.h"

enum { gpCOLLISIONPLUGINID = 0x11D };

// Limits of a tree.
enum {
    gpCOLLTREEMAXTRIANGLES = 65535,
    gpCOLLTREEMAXLEAF = 239,  // triangles in one leaf; 0xFF marks a node
    gpCOLLTREEMAXDEPTH = 32,  // split levels below the root
    gpCOLLTREESTACK = 33,     // entries of a tree walk's stack
    gpCOLLWORLDSTACK = 65,    // entries of a world walk's stack (world split depth at most 64)
    gpCOLLTREECHILDNODE = 0xFF,
    gpCOLLTREEHASMAP = 0x1,  // tree flag: the tree has its own remap array
    gpCOLLBUILDSORT = 0x1,   // build option: sort the owner's triangles into tree order
};

// Error codes of the plug-in (plug-in id 0x11D).
enum : int32_t {
    gpCOLLERRDEPTH = 0,     // depth 32 reached with a range of more than 239 triangles
    gpCOLLERRLEAFSIZE = 1,  // an old-format leaf of more than 239 triangles
    gpCOLLERRBADTREE = 2,   // streamed nodes do not form a valid tree
};

// One half of a node: a child and its bound along the node's axis.
struct GpCollisionTreeHalf {
    uint8_t axis;    // 0, 4 or 8 (x, y, z byte offset); half 0 has it ORed with 1
    uint8_t type;    // 0xFF: a node; otherwise a leaf of this many triangles
    uint16_t index;  // node index, or the leaf's first position
    float value;     // left: the subtree lies at or below it; right: at or above it
};
struct GpCollisionTreeNode {
    GpCollisionTreeHalf half[2];
};
static_assert(sizeof(GpCollisionTreeNode) == 16, "a node is 16 bytes, as in the stream");

struct GpCollisionSplitTree {
    uint32_t flags;  // gpCOLLTREEHASMAP
    GxBoundBox box;  // of all the owner's vertices
    uint16_t numTriangles;
    uint16_t numNodes;
    GpCollisionTreeNode* nodes;  // 16-byte aligned inside the block
    uint16_t* map;               // position -> owner's triangle, or null
};

typedef void* (*GpCollisionBuildCallBack)(void* owner, GpCollisionSplitTree* tree, const uint16_t* remap, void* data);
struct GpCollisionBuildOptions {
    uint32_t flags;  // gpCOLLBUILDSORT
    GpCollisionBuildCallBack callback;
    void* data;
};

// Registers the plug-in's extensions. TRUE, or FALSE when one is refused.
GxBool GpCollisionPluginAttach();

// ---- trees ----

// Builds a tree over the triangles. With remapOut null the tree keeps its own
// remap array; otherwise the remap (numTriangles values) goes to remapOut and
// the tree has none. Null on failure (error posted for depth and memory).
GpCollisionSplitTree* GpCollisionTreeBuild(int32_t numVertices, const GxV3d* vertices, int32_t numTriangles,
                                           const void* triangles, uint16_t* remapOut);
// Builds with options over an owner's own arrays (sorting its triangles when
// asked). The new tree, or null; *tree is replaced on success only.
GxBool GpCollisionTreeBuildFor(void* owner, GpCollisionSplitTree** tree, int32_t numVertices, const GxV3d* vertices,
                               int32_t numTriangles, void* triangles, const GpCollisionBuildOptions* options);
GpCollisionSplitTree* GpCollisionTreeNew(int32_t numTriangles, int32_t numNodes, const GxBoundBox* box, uint32_t flags);
void GpCollisionTreeDestroy(GpCollisionSplitTree* tree);
// The extension data: library version, chunk 0x2C, struct chunk, tree. tree or null.
GpCollisionSplitTree* GpCollisionTreeStreamWrite(const GpCollisionSplitTree* tree, GxStream* stream);
// Reads the current format after the version word; validated. Null on failure.
GpCollisionSplitTree* GpCollisionTreeStreamRead(GxStream* stream);
// Reads the old format after its two counts (numNodes + 1 and numTriangles,
// read by the caller). Null on failure; *dropped set when a leaf was too large
// (code 1 posted).
GpCollisionSplitTree* GpCollisionTreeStreamReadOld(GxStream* stream, uint32_t numTriangles, uint32_t numNodes,
                                                   const GxBoundBox* box, GxBool* dropped);
// Bytes of the extension data (0 for no tree).
int32_t GpCollisionTreeStreamSize(const GpCollisionSplitTree* tree);
// Reads an owner's extension data of `length` bytes (either format). FALSE on
// failure; *tree null afterwards when the owner keeps no tree.
GxBool GpCollisionTreeReadExtension(GxStream* stream, int32_t length, const GxBoundBox* ownerBox,
                                    GpCollisionSplitTree** tree);
// TRUE when every child index, leaf range and the depth are in range.
GxBool GpCollisionTreeValidate(const GpCollisionSplitTree* tree);

// ---- probes and hits ----

struct GpAtomic;
struct GpGeom;
struct GpWorld;
struct GpWorldLeaf;

enum GpCollisionProbeType {
    gpCOLLPROBENONE = 0,
    gpCOLLPROBELINE = 1,
    gpCOLLPROBEPOINT = 2,
    gpCOLLPROBESPHERE = 3,
    gpCOLLPROBEBOX = 4,
    gpCOLLPROBEATOMIC = 5,
};

struct GpCollisionLine {
    GxV3d start;
    GxV3d end;
};

struct GpCollisionProbe {
    union {
        GpCollisionLine line;
        GxV3d point;
        GxSphere sphere;
        GxBoundBox box;
        GpAtomic* atomic;
        float shape[6];
    };
    int32_t type;
};

struct GpCollisionTriangleHit {
    GxV3d normal;   // unit face normal
    GxV3d point;    // the first vertex
    int32_t index;  // the triangle's index in its owner
    const GxV3d* vertices[3];
};

typedef GpCollisionTriangleHit* (*GpCollisionTriangleCallBack)(GpCollisionProbe* probe, GpCollisionTriangleHit* hit,
                                                               float distance, void* data);
typedef GpCollisionTriangleHit* (*GpCollisionWorldTriangleCallBack)(GpCollisionProbe* probe, GpWorldLeaf* sector,
                                                                    GpCollisionTriangleHit* hit, float distance,
                                                                    void* data);
typedef GpAtomic* (*GpCollisionAtomicCallBack)(GpCollisionProbe* probe, GpWorldLeaf* sector, GpAtomic* atomic,
                                               float distance, void* data);

// ---- primitive tests ----

// One-sided segment/triangle test (d = end - start). On a hit, *t is the
// parameter along the segment (up to 1e-5 outside [0, 1] at the margins).
//
// The answer is the same for every rotation of the corners (a rotation keeps
// the front face), and it holds for long slivers as for small triangles: the
// test starts from the corner GpCollisionLineTriangleFirstCorner names and
// works in double on the corners less the start, A, B, C (in that order):
//   w0 = -d . (B x C), w1 = -d . (C x A), w2 = -d . (A x B), det = w0 + w1 + w2,
// no hit unless det > 1e-8; with lo = -1e-5 det every w must be >= lo, and
// T = -A . (B x C) must lie in [lo, det - lo]; then t = (float)(T / det).
// (Cross products (y z' - z y', z x' - x z', x y' - y x'), dot products summed
// x + y + z, each step rounded as written.) Code that must answer exactly as
// this test does (a faster index over the same triangles) follows these steps.
GxBool GpCollisionLineTriangleTest(const GxV3d* start, const GxV3d* d, const GxV3d* v0, const GxV3d* v1,
                                   const GxV3d* v2, float* t);
// The corner (0, 1 or 2) the segment test starts from: the one that begins the
// least of (v0 v1 v2), (v1 v2 v0), (v2 v0 v1), compared corner by corner and
// each corner by x, then y, then z.
int32_t GpCollisionLineTriangleFirstCorner(const GxV3d* v0, const GxV3d* v1, const GxV3d* v2);
// 1 when the sphere touches the triangle; then the unit normal and the signed
// distance of the centre from the plane.
int32_t GpCollisionSphereTriangleTest(const GxSphere* sphere, const GxV3d* v0, const GxV3d* v1, const GxV3d* v2,
                                      GxV3d* normal, float* distance);
// 1 when the triangle touches the box.
int32_t GpCollisionBoxTriangleTest(const GxBoundBox* box, const GxV3d* v0, const GxV3d* v1, const GxV3d* v2);

// ---- queries over one triangle set ----

// Runs a line, sphere or box probe against one owner's triangles through
// its tree, or every triangle when tree is null (points and other types do
// nothing). A line is first clipped to the tree's box. Distances as the
// world queries give them. FALSE when the callback stopped the query.
GxBool GpCollisionTrianglesForAllHits(const GpCollisionSplitTree* tree, const GxV3d* positions, const void* triangles,
                                      int32_t numTriangles, int32_t numVertices, GpCollisionProbe* probe,
                                      GpCollisionTriangleCallBack callback, void* data);

// ---- world sectors, geometries and atomics ----

// The tree of a world sector or a geometry, or null.
GpCollisionSplitTree* GpCollisionWorldLeafGetTree(const GpWorldLeaf* sector);
GpCollisionSplitTree* GpCollisionGeometryGetTree(const GpGeom* geometry);
// Builds the trees of every sector with triangles; the world, or null at the
// first failing sector (sectors visited before keep their new trees).
GpWorld* GpCollisionWorldBuildData(GpWorld* world, const GpCollisionBuildOptions* options);
// Builds a geometry's tree from its first pose; null on failure (the old tree stays).
GpGeom* GpCollisionGeometryBuildData(GpGeom* geometry, const GpCollisionBuildOptions* options);
// The static triangles of the world's sectors (line, sphere, box, atomic probes). Returns world.
GpWorld* GpCollisionWorldForAllHits(GpWorld* world, GpCollisionProbe* probe, GpCollisionWorldTriangleCallBack callback,
                                    void* data);
// The same query under the name the scene uses for it.
inline GpWorld* GpCollisionGeometryForAllHits(GpWorld* world, GpCollisionProbe* probe,
                                              GpCollisionWorldTriangleCallBack callback, void* data) {
    return GpCollisionWorldForAllHits(world, probe, callback, data);
}
// The world spheres of the collision-enabled atomics in the sectors the probe
// reaches, each atomic once per query. Returns world. An atomic whose
// collision-test bit (gpATOMICCOLLISIONTEST) is set while it is in the world
// takes part once its frame has been flagged dirty (the query syncs it):
// set the bit through a change that flags the frame, as the scene's
// collision switch does.
GpWorld* GpCollisionWorldForAllAtomicHits(GpWorld* world, GpCollisionProbe* probe, GpCollisionAtomicCallBack callback,
                                          void* data);
// The triangles of one atomic's geometry (line, sphere, atomic probes). Returns atomic.
GpAtomic* GpCollisionAtomicForAllHits(GpAtomic* atomic, GpCollisionProbe* probe, GpCollisionTriangleCallBack callback,
                                      void* data);
