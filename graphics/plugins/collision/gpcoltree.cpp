// Collision trees: the build, the block, validation and the extension data.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>
#include "core/gxhookalloc.h"
#include "graphics/gpcollision.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxmemory.h"
#include "plugins/collision/gpcolmath.h"
#include "plugins/collision/gpcolwalk.h"

namespace {

constexpr uint32_t kHintTree = gxHINTOBJECT | 0x2C;                  // 0x3002C
constexpr uint32_t kHintSort = gxHINTSCRATCH | gpCOLLISIONPLUGINID;  // 0x1011D
constexpr uint32_t kChunkCollision = 0x2C;
constexpr uint32_t kOldFormatLimit = 0x36000;  // first words above this are library versions
constexpr int kCandidatesPerAxis = 50;
constexpr float kLargest = 3.4028235e38f;
constexpr uint32_t kStructBytes = 36;

const uint16_t* Tri(const void* triangles, int32_t i) { return static_cast<const uint16_t*>(triangles) + 4 * i; }

// ---- build ----

// The builder's temporaries come from the engine's memory hooks (hint 0); a
// refused block ends the build with null and posts nothing.
template <typename T>
using Scratch = std::vector<T, GxHookAllocator<T, 0>>;

struct TempNode {
    bool leaf;
    int32_t count, first;  // leaf
    int32_t axis;          // 0, 1, 2
    float leftBound, rightBound;
    int32_t left, right;  // children in the temporary array
};

struct Builder {
    const GxV3d* vertices;
    const void* triangles;
    Scratch<int32_t> order;   // position -> original triangle
    Scratch<uint8_t> vClass;  // side bits of each vertex for the current candidate
    Scratch<uint32_t> stamp;  // marks vertices used by the current range
    uint32_t stampNow = 0;
    Scratch<int32_t> used;  // the range's vertices
    Scratch<float> key;     // per list entry
    Scratch<int32_t> list;  // used vertices sorted for one axis
    // The middle half of `list` by distance from the median (kept from split to split).
    Scratch<std::pair<float, int32_t>> near;
    Scratch<uint8_t> triSide;
    Scratch<TempNode> nodes;

    float Coord(int32_t v, int a) const { return gpcol::At(vertices[v], a); }
    const uint16_t* T(int32_t p) const { return Tri(triangles, order[p]); }

    struct Eval {
        int32_t left = 0, right = 0;
        float leftBound = 0, rightBound = 0;
    };

    // Sides the triangles first..first+count-1 take for a split at `q` on axis `a` (a straddler goes where most of
    // it lies, recorded in triSide): the count on each side and the bounds that keep every straddler inside.
    Eval Evaluate(int32_t first, int32_t count, int a, float q) {
        for (int32_t v : used) {
            float d = Coord(v, a) - q;
            vClass[v] = static_cast<uint8_t>((d <= 0.0f ? 1 : 0) | (d >= 0.0f ? 2 : 0));
        }
        Eval e;
        // The bounds are the straddlers' extreme coordinates themselves. The design
        // writes them as q + max(coord - q), the same value in exact arithmetic, but
        // in floats that sum can round one step below the coordinate and leave a
        // vertex outside its subtree, where a query would miss its triangle.
        float leftBound = q, rightBound = q;
        for (int32_t p = first; p < first + count; ++p) {
            const uint16_t* t = T(p);
            uint8_t cls = vClass[t[0]] & vClass[t[1]] & vClass[t[2]];
            uint8_t side;
            if (cls == 1) {
                side = 0;
            } else if (cls == 2 || cls == 3) {
                side = 1;
            } else {
                float below = 0.0f, above = 0.0f, lowest = q, highest = q;
                for (int k = 0; k < 3; ++k) {
                    float x = Coord(t[k], a), d = x - q;
                    below = std::max(below, -d);
                    above = std::max(above, d);
                    lowest = std::min(lowest, x);
                    highest = std::max(highest, x);
                }
                if (above > below) {
                    side = 1;
                    rightBound = std::min(rightBound, lowest);
                } else {
                    side = 0;
                    leftBound = std::max(leftBound, highest);
                }
            }
            triSide[p] = side;
            (side ? e.right : e.left) += 1;
        }
        e.leftBound = leftBound;
        e.rightBound = rightBound;
        return e;
    }

    static float D(int32_t n) {
        int k = 0;
        while ((2 << k) <= n) ++k;  // floor(log2 n)
        return static_cast<float>(k) + 2.0f - static_cast<float>(2 << k) / static_cast<float>(n);
    }

    // Returns the new temporary node's index, or -1 on failure.
    int32_t Split(int32_t first, int32_t count, GxBoundBox box, int depth) {
        if (count < 4) return Leaf(first, count);
        if (depth >= gpCOLLTREEMAXDEPTH) {
            if (count <= gpCOLLTREEMAXLEAF) return Leaf(first, count);
            gpcol::ColError(gpCOLLERRDEPTH, "collision tree too deep");
            return -1;
        }
        // The range's vertices.
        ++stampNow;
        used.clear();
        for (int32_t p = first; p < first + count; ++p)
            for (int k = 0; k < 3; ++k) {
                uint16_t v = T(p)[k];
                if (stamp[v] != stampNow) {
                    stamp[v] = stampNow;
                    used.push_back(v);
                }
            }
        std::sort(used.begin(), used.end());
        int32_t n = static_cast<int32_t>(used.size());
        float extent[3];
        for (int a = 0; a < 3; ++a) extent[a] = gpcol::At(box.sup, a) - gpcol::At(box.inf, a);
        int m = 0;
        for (int a = 1; a < 3; ++a)
            if (extent[a] > extent[m]) m = a;
        float tolerance = extent[m] * 0.0001f;
        float bestCost = kLargest, bestValue = 0.0f;
        int bestAxis = 0;
        list.resize(n);
        key.resize(n);
        for (int a = 0; a < 3; ++a) {
            float ratio = extent[a] / extent[m];
            float weight = ratio > 0.5f ? 1.0f : 1.0f / (ratio + 0.5f);
            for (int32_t i = 0; i < n; ++i) list[i] = used[i];
            std::sort(list.begin(), list.end(), [&](int32_t x, int32_t y) { return Coord(x, a) < Coord(y, a); });
            for (int32_t i = 0; i < n; ++i) key[i] = Coord(list[i], a);
            float median = key[n / 2];
            int32_t lo = n / 4, hi = n / 2 + n / 4;
            float spread = key[hi] - key[lo];
            double scale = 0.0;
            // A zero spread with a zero tolerance (every vertex of the range at one
            // point) would make the design's scale 50 / 0: the median alone is tried.
            if (!(spread < tolerance) && spread > 0.0f) {
                scale = 50.0 / spread;
                near.clear();
                for (int32_t k = lo; k <= hi; ++k) near.push_back({std::fabs(median - key[k]), list[k]});
                std::sort(near.begin(), near.end(),
                          [](const std::pair<float, int32_t>& x, const std::pair<float, int32_t>& y) {
                              return x.first < y.first;
                          });
                for (int32_t k = lo; k <= hi; ++k) list[k] = near[k - lo].second;
            } else {
                lo = hi = n / 2;
            }
            int budget = kCandidatesPerAxis;
            // The design starts the last bucket at -1, which would skip a first
            // candidate whose bucket is -1 (just below zero): the first candidate of
            // an axis is always tried.
            double lastBucket = -1.0;
            bool haveLast = false;
            for (int32_t k = lo; k <= hi && budget >= 1; ++k) {
                float q = Coord(list[k], a);
                double bucket = std::trunc(static_cast<double>(q) * scale);
                if (haveLast && bucket == lastBucket) continue;
                Eval e = Evaluate(first, count, a, q);
                if (e.left > 0 && e.right > 0) {
                    float w = gpcol::At(box.sup, a) - gpcol::At(box.inf, a);
                    float cost = (D(e.left) * (e.leftBound - gpcol::At(box.inf, a)) +
                                  D(e.right) * (gpcol::At(box.sup, a) - e.rightBound)) /
                                 w * weight;
                    if (cost < bestCost) {
                        bestCost = cost;
                        bestAxis = a;
                        bestValue = q;
                    }
                }
                lastBucket = bucket;
                haveLast = true;
                --budget;
            }
        }
        int axis;
        int32_t leftCount;
        float leftBound, rightBound;
        if (bestCost < kLargest) {
            Eval e = Evaluate(first, count, bestAxis, bestValue);
            int32_t j = first;
            for (int32_t p = first; p < first + count; ++p)
                if (triSide[p] == 0) {
                    std::swap(order[p], order[j]);
                    std::swap(triSide[p], triSide[j]);
                    ++j;
                }
            axis = bestAxis;
            leftCount = e.left;
            leftBound = e.leftBound;
            rightBound = e.rightBound;
        } else {
            if (count <= gpCOLLTREEMAXLEAF) return Leaf(first, count);
            axis = 0;
            leftCount = count / 2;
            leftBound = box.sup.x;
            rightBound = box.inf.x;
        }
        int32_t self = static_cast<int32_t>(nodes.size());
        nodes.push_back({false, 0, 0, axis, leftBound, rightBound, -1, -1});
        GxBoundBox lbox = box, rbox = box;
        gpcol::At(lbox.sup, axis) = leftBound;
        gpcol::At(rbox.inf, axis) = rightBound;
        int32_t l = Split(first, leftCount, lbox, depth + 1);
        if (l < 0) return -1;
        int32_t r = Split(first + leftCount, count - leftCount, rbox, depth + 1);
        if (r < 0) return -1;
        nodes[self].left = l;
        nodes[self].right = r;
        return self;
    }

    int32_t Leaf(int32_t first, int32_t count) {
        nodes.push_back({true, count, first, 0, 0, 0, -1, -1});
        return static_cast<int32_t>(nodes.size()) - 1;
    }
};

void WriteHalf(GpCollisionTreeHalf* h, uint8_t axisByte, const TempNode& child, float value) {
    h->axis = axisByte;
    h->value = value;
    if (child.leaf) {
        h->type = static_cast<uint8_t>(child.count);
        h->index = static_cast<uint16_t>(child.first);
    } else {
        h->type = gpCOLLTREECHILDNODE;
        h->index = 0;  // set when the child is numbered
    }
}

size_t AlignUp(size_t n, size_t a) { return (n + a - 1) & ~(a - 1); }

}  // namespace

GpCollisionSplitTree* GpCollisionTreeNew(int32_t numTriangles, int32_t numNodes, const GxBoundBox* box,
                                         uint32_t flags) {
    if (numTriangles < 0 || numTriangles > gpCOLLTREEMAXTRIANGLES || numNodes < 0 ||
        numNodes > gpCOLLTREEMAXTRIANGLES) {
        gpcol::ColError(gpCOLLERRBADTREE, "tree counts out of range");
        return nullptr;
    }
    size_t nodeBytes = sizeof(GpCollisionTreeNode) * static_cast<size_t>(numNodes);
    size_t mapBytes = (flags & gpCOLLTREEHASMAP) ? sizeof(uint16_t) * static_cast<size_t>(numTriangles) : 0;
    // After the record a word for the prepared triangles (gpcolwalk.h); 15
    // spare bytes let the nodes start on a 16-byte boundary whatever the
    // block's alignment.
    size_t head = sizeof(GpCollisionSplitTree) + sizeof(void*);
    size_t total = head + 15 + nodeBytes + mapBytes;
    auto* block = static_cast<uint8_t*>(GxEngineMalloc(total, kHintTree));
    if (!block) {
        GxErrorPostCode(0, gxERRNOMEMORY);
        return nullptr;
    }
    std::memset(block, 0, total);
    auto* t = reinterpret_cast<GpCollisionSplitTree*>(block);
    uintptr_t nodesAt = AlignUp(reinterpret_cast<uintptr_t>(block + head), 16);
    t->flags = flags;
    t->box = *box;
    t->numTriangles = static_cast<uint16_t>(numTriangles);
    t->numNodes = static_cast<uint16_t>(numNodes);
    t->nodes = reinterpret_cast<GpCollisionTreeNode*>(nodesAt);
    t->map = mapBytes ? reinterpret_cast<uint16_t*>(nodesAt + nodeBytes) : nullptr;
    return t;
}

void GpCollisionTreeDestroy(GpCollisionSplitTree* tree) {
    if (!tree) return;
    GxEngineFreeMemory(*gpcol::PreparedSlot(tree));
    GxEngineFreeMemory(tree);
}

namespace {

// The build proper; the temporaries' allocations may throw.
GpCollisionSplitTree* BuildTree(int32_t numVertices, const GxV3d* vertices, int32_t numTriangles, const void* triangles,
                                uint16_t* remapOut) {
    Builder b;
    b.vertices = vertices;
    b.triangles = triangles;
    b.order.resize(numTriangles);
    for (int32_t i = 0; i < numTriangles; ++i) b.order[i] = i;
    b.vClass.assign(numVertices, 0);
    b.stamp.assign(numVertices, 0);
    b.triSide.assign(numTriangles, 0);
    GxBoundBox box;
    GxBoundBoxFromPoint(&box, &vertices[0]);
    for (int32_t i = 1; i < numVertices; ++i) GxBoundBoxExtend(&box, &vertices[i]);
    int32_t root = b.Split(0, numTriangles, box, 0);
    if (root < 0) return nullptr;
    int32_t leaves = 0;
    for (const TempNode& n : b.nodes) leaves += n.leaf;
    // Flattened in preorder, left subtree first; each entry names a temporary
    // node and the half of its parent that must learn its index. The stack is
    // had before the tree, so nothing allocated after the tree can fail.
    struct Entry {
        int32_t temp;
        GpCollisionTreeHalf* parentHalf;
    };
    Scratch<Entry> stack;
    stack.reserve(b.nodes.size());
    GpCollisionSplitTree* t =
        GpCollisionTreeNew(numTriangles, leaves - 1, &box, remapOut ? 0u : static_cast<uint32_t>(gpCOLLTREEHASMAP));
    if (!t) return nullptr;
    uint16_t* remap = remapOut ? remapOut : t->map;
    for (int32_t p = 0; p < numTriangles; ++p) remap[p] = static_cast<uint16_t>(b.order[p]);
    if (b.nodes[root].leaf) return t;
    stack.push_back({root, nullptr});
    uint16_t next = 0;
    while (!stack.empty()) {
        Entry e = stack.back();
        stack.pop_back();
        const TempNode& n = b.nodes[e.temp];
        uint16_t index = next++;
        if (e.parentHalf) e.parentHalf->index = index;
        GpCollisionTreeNode& out = t->nodes[index];
        uint8_t code = static_cast<uint8_t>(4 * n.axis);
        WriteHalf(&out.half[0], static_cast<uint8_t>(code | 1), b.nodes[n.left], n.leftBound);
        WriteHalf(&out.half[1], code, b.nodes[n.right], n.rightBound);
        if (!b.nodes[n.right].leaf) stack.push_back({n.right, &out.half[1]});
        if (!b.nodes[n.left].leaf) stack.push_back({n.left, &out.half[0]});
    }
    return t;
}

}  // namespace

GpCollisionSplitTree* GpCollisionTreeBuild(int32_t numVertices, const GxV3d* vertices, int32_t numTriangles,
                                           const void* triangles, uint16_t* remapOut) {
    if (numTriangles < 0 || numTriangles > gpCOLLTREEMAXTRIANGLES || numVertices <= 0) return nullptr;
    // A vertex index past the vertex array is refused (the design trusts them).
    for (int32_t i = 0; i < numTriangles; ++i)
        for (int k = 0; k < 3; ++k)
            if (Tri(triangles, i)[k] >= numVertices) return nullptr;
    try {
        return BuildTree(numVertices, vertices, numTriangles, triangles, remapOut);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

GxBool GpCollisionTreeBuildFor(void* owner, GpCollisionSplitTree** tree, int32_t numVertices, const GxV3d* vertices,
                               int32_t numTriangles, void* triangles, const GpCollisionBuildOptions* options) {
    uint32_t flags = options ? options->flags : 0u;
    GpCollisionSplitTree* t = nullptr;
    if (!(flags & gpCOLLBUILDSORT)) {
        t = GpCollisionTreeBuild(numVertices, vertices, numTriangles, triangles, nullptr);
    } else {
        size_t bytes = static_cast<size_t>(numTriangles) * 10;
        auto* block = static_cast<uint8_t*>(GxEngineMalloc(bytes > 0 ? bytes : 1, kHintSort));
        if (!block) {
            GxErrorPostCode(0, gxERRNOMEMORY);
            return GX_FALSE;
        }
        auto* remap = reinterpret_cast<uint16_t*>(block);
        uint8_t* copy = block + 2 * static_cast<size_t>(numTriangles);
        std::memcpy(copy, triangles, 8 * static_cast<size_t>(numTriangles));
        t = GpCollisionTreeBuild(numVertices, vertices, numTriangles, copy, remap);
        if (t) {
            for (int32_t p = 0; p < numTriangles; ++p)
                std::memcpy(static_cast<uint8_t*>(triangles) + 8 * static_cast<size_t>(p),
                            copy + 8 * static_cast<size_t>(remap[p]), 8);
            if (options->callback) options->callback(owner, t, remap, options->data);
        }
        GxEngineFreeMemory(block);
    }
    if (!t) return GX_FALSE;
    GpCollisionTreeDestroy(*tree);
    *tree = t;
    return GX_TRUE;
}

// ---- validation ----

GxBool GpCollisionTreeValidate(const GpCollisionSplitTree* t) {
    int32_t numNodes = t->numNodes, numTriangles = t->numTriangles;
    if (t->map)
        for (int32_t p = 0; p < numTriangles; ++p)
            if (t->map[p] >= numTriangles) return GX_FALSE;
    // A tree without nodes is one leaf holding every triangle: a leaf's size bound applies.
    if (numNodes == 0) return numTriangles <= gpCOLLTREEMAXLEAF ? GX_TRUE : GX_FALSE;
    // Walk in preorder, left first: node k must be the k-th node reached,
    // leaves must cover positions 0..numTriangles-1 in order, depth bounded.
    struct Entry {
        int32_t node, depth;
    };
    Entry stack[gpCOLLTREEMAXDEPTH + 2];
    int32_t top = 0, expectNode = 0, expectPos = 0;
    stack[top++] = {0, 0};
    while (top > 0) {
        Entry e = stack[--top];
        if (e.node != expectNode++ || e.depth > gpCOLLTREEMAXDEPTH) return GX_FALSE;
        const GpCollisionTreeNode& n = t->nodes[e.node];
        if ((n.half[0].axis & 0x0C) == 0x0C || (n.half[0].axis & 0x0C) != (n.half[1].axis & 0x0C)) return GX_FALSE;
        // The right child waits below the left one on the stack.
        Entry pending[2];
        int32_t np = 0;
        for (int h = 0; h < 2; ++h) {
            const GpCollisionTreeHalf& c = n.half[h];
            if (c.type == gpCOLLTREECHILDNODE) {
                if (c.index >= numNodes) return GX_FALSE;
                pending[np++] = {c.index, e.depth + 1};
            } else {
                if (c.type > gpCOLLTREEMAXLEAF) return GX_FALSE;
                // A leaf is reached in order only when every node before it is done.
                if (np > 0) {
                    // left child is a node, right a leaf: the leaf comes after the whole left subtree
                    pending[np++] = {-1 - (c.index | (c.type << 16)), e.depth + 1};
                } else {
                    if (c.index != expectPos) return GX_FALSE;
                    expectPos += c.type;
                }
            }
        }
        for (int32_t k = np - 1; k >= 0; --k) {
            if (top >= gpCOLLTREEMAXDEPTH + 2) return GX_FALSE;
            stack[top++] = pending[k];
        }
        // Leaves pushed as negative entries are checked when popped.
        while (top > 0 && stack[top - 1].node < 0) {
            int32_t code = -1 - stack[--top].node;
            int32_t first = code & 0xFFFF, count = code >> 16;
            if (first != expectPos) return GX_FALSE;
            expectPos += count;
        }
    }
    return expectNode == numNodes && expectPos == numTriangles ? GX_TRUE : GX_FALSE;
}

// ---- extension data ----

namespace {

uint32_t ChunkLength(const GpCollisionSplitTree* t) {
    return 48u + 16u * t->numNodes + ((t->flags & gpCOLLTREEHASMAP) ? 2u * t->numTriangles : 0u);
}

void PutNode(uint8_t* p, const GpCollisionTreeNode& n) {
    for (int h = 0; h < 2; ++h) {
        uint8_t* q = p + 8 * h;
        q[0] = n.half[h].axis;
        q[1] = n.half[h].type;
        GxPutLE16(q + 2, n.half[h].index);
        GxPutLEFloat(q + 4, n.half[h].value);
    }
}

GpCollisionTreeNode GetNode(const uint8_t* p) {
    GpCollisionTreeNode n;
    for (int h = 0; h < 2; ++h) {
        const uint8_t* q = p + 8 * h;
        n.half[h] = {q[0], q[1], GxGetLE16(q + 2), GxGetLEFloat(q + 4)};
    }
    return n;
}

bool ReadAll(GxStream* s, void* buffer, uint32_t n) { return GxStreamReadBytes(s, buffer, n) == n; }

GpCollisionSplitTree* Invalid(GpCollisionSplitTree* t) {
    GpCollisionTreeDestroy(t);
    gpcol::ColError(gpCOLLERRBADTREE, "collision tree indices out of range");
    return nullptr;
}

}  // namespace

int32_t GpCollisionTreeStreamSize(const GpCollisionSplitTree* t) {
    return t ? static_cast<int32_t>(ChunkLength(t) + 16) : 0;
}

GpCollisionSplitTree* GpCollisionTreeStreamWrite(const GpCollisionSplitTree* t, GxStream* s) {
    uint32_t length = ChunkLength(t);
    uint8_t word[4];
    GxPutLE32(word, gxLIBRARYVERSION);
    if (!GxStreamWriteBytes(s, word, 4)) return nullptr;
    if (!GxStreamPutChunkHead(s, kChunkCollision, length, gxLIBRARYVERSION, gxLIBRARYBUILD)) return nullptr;
    if (!GxStreamPutChunkHead(s, gxID_FIELDS, length - 12, gxLIBRARYVERSION, gxLIBRARYBUILD)) return nullptr;
    uint8_t head[kStructBytes];
    GxPutLE32(head, t->flags);
    const float box[6] = {t->box.inf.x, t->box.inf.y, t->box.inf.z, t->box.sup.x, t->box.sup.y, t->box.sup.z};
    for (int i = 0; i < 6; ++i) GxPutLEFloat(head + 4 + 4 * i, box[i]);
    GxPutLE32(head + 28, t->numTriangles);
    GxPutLE32(head + 32, t->numNodes);
    if (!GxStreamWriteBytes(s, head, sizeof(head))) return nullptr;
    std::vector<uint8_t> body(16u * t->numNodes + ((t->flags & gpCOLLTREEHASMAP) ? 2u * t->numTriangles : 0u));
    for (int32_t i = 0; i < t->numNodes; ++i) PutNode(&body[16 * i], t->nodes[i]);
    if (t->flags & gpCOLLTREEHASMAP)
        for (int32_t p = 0; p < t->numTriangles; ++p) GxPutLE16(&body[16u * t->numNodes + 2 * p], t->map[p]);
    if (!body.empty() && !GxStreamWriteBytes(s, body.data(), static_cast<uint32_t>(body.size()))) return nullptr;
    return const_cast<GpCollisionSplitTree*>(t);
}

GpCollisionSplitTree* GpCollisionTreeStreamRead(GxStream* s) {
    uint32_t length = 0;
    if (!GxStreamFindChunk(s, kChunkCollision, nullptr, nullptr)) return nullptr;
    if (!GxStreamFindChunk(s, gxID_FIELDS, &length, nullptr)) return nullptr;
    uint8_t head[kStructBytes];
    if (length < kStructBytes || !ReadAll(s, head, kStructBytes)) {
        GxErrorPostCode(0, gxERRSHORTREAD);
        return nullptr;
    }
    uint32_t flags = GxGetLE32(head);
    GxBoundBox box;
    box.inf = {GxGetLEFloat(head + 4), GxGetLEFloat(head + 8), GxGetLEFloat(head + 12)};
    box.sup = {GxGetLEFloat(head + 16), GxGetLEFloat(head + 20), GxGetLEFloat(head + 24)};
    uint32_t numTriangles = GxGetLE32(head + 28), numNodes = GxGetLE32(head + 32);
    uint64_t need = 16ull * numNodes + ((flags & gpCOLLTREEHASMAP) ? 2ull * numTriangles : 0ull);
    if (numTriangles > gpCOLLTREEMAXTRIANGLES || numNodes > gpCOLLTREEMAXTRIANGLES || need > length - kStructBytes) {
        gpcol::ColError(gpCOLLERRBADTREE, "collision tree counts exceed their chunk");
        return nullptr;
    }
    GpCollisionSplitTree* t = GpCollisionTreeNew(static_cast<int32_t>(numTriangles), static_cast<int32_t>(numNodes),
                                                 &box, flags & gpCOLLTREEHASMAP);
    if (!t) return nullptr;
    t->flags = flags;
    std::vector<uint8_t> body(need);
    if (need && !ReadAll(s, body.data(), static_cast<uint32_t>(need))) {
        GpCollisionTreeDestroy(t);
        GxErrorPostCode(0, gxERRSHORTREAD);
        return nullptr;
    }
    for (uint32_t i = 0; i < numNodes; ++i) t->nodes[i] = GetNode(&body[16 * i]);
    if (t->map)
        for (uint32_t p = 0; p < numTriangles; ++p) t->map[p] = GxGetLE16(&body[16 * numNodes + 2 * p]);
    // The design takes the child indices, leaf ranges and depth as they come,
    // while the queries walk a tree with fixed stacks and index the owner's
    // triangles by them: a tree read from a stream is checked and refused
    // when they do not hold.
    return GpCollisionTreeValidate(t) ? t : Invalid(t);
}

GpCollisionSplitTree* GpCollisionTreeStreamReadOld(GxStream* s, uint32_t numTriangles, uint32_t numNodes,
                                                   const GxBoundBox* box, GxBool* dropped) {
    *dropped = GX_FALSE;
    uint8_t w[4];
    if (numNodes > gpCOLLTREEMAXTRIANGLES || numTriangles > gpCOLLTREEMAXTRIANGLES ||
        (GxStreamRemaining(s) >= 0 &&
         static_cast<uint64_t>(GxStreamRemaining(s)) < 16ull * numNodes + 4ull * numTriangles)) {
        gpcol::ColError(gpCOLLERRBADTREE, "old collision tree counts exceed the stream");
        return nullptr;
    }
    GpCollisionSplitTree* t =
        GpCollisionTreeNew(static_cast<int32_t>(numTriangles), static_cast<int32_t>(numNodes), box, gpCOLLTREEHASMAP);
    if (!t) return nullptr;
    for (uint32_t i = 0; i < numNodes; ++i) {
        uint8_t rec[16];
        if (!ReadAll(s, rec, 16)) {
            GpCollisionTreeDestroy(t);
            return nullptr;
        }
        uint32_t a = GxGetLE32(rec), b = GxGetLE32(rec + 4);
        uint8_t axis = static_cast<uint8_t>((a >> 16) & 0xFF);
        GpCollisionTreeNode& n = t->nodes[i];
        n.half[0] = {static_cast<uint8_t>(axis | 1), (a & 0xFF00) == 0x200 ? uint8_t(gpCOLLTREECHILDNODE) : uint8_t(0),
                     static_cast<uint16_t>(b >> 16), GxGetLEFloat(rec + 8)};
        n.half[1] = {axis, (a & 0xFF) == 2 ? uint8_t(gpCOLLTREECHILDNODE) : uint8_t(0),
                     static_cast<uint16_t>(b & 0xFFFF), GxGetLEFloat(rec + 12)};
    }
    // One word per leaf child, depth first, left children first.
    bool tooLarge = false;
    if (numNodes == 0) {
        if (!ReadAll(s, w, 4)) {
            GpCollisionTreeDestroy(t);
            return nullptr;
        }
    } else {
        int32_t stack[gpCOLLTREEMAXDEPTH + 2];
        int32_t top = 0, visited = 0;
        stack[top++] = 0;
        while (top > 0) {
            int32_t i = stack[--top];
            // Node indices come from the file: a cycle or a deep chain ends the walk as invalid.
            if (i >= static_cast<int32_t>(numNodes) || ++visited > static_cast<int32_t>(numNodes)) return Invalid(t);
            GpCollisionTreeNode& n = t->nodes[i];
            for (int h = 0; h < 2; ++h) {
                if (n.half[h].type == gpCOLLTREECHILDNODE) continue;
                // The left leaf's word comes before anything below a right node; a left node's
                // leaves come before the right leaf's word, so the right word waits below it.
                if (h == 1 && n.half[0].type == gpCOLLTREECHILDNODE) continue;
                if (!ReadAll(s, w, 4)) {
                    GpCollisionTreeDestroy(t);
                    return nullptr;
                }
                uint32_t word = GxGetLE32(w);
                if ((word >> 16) > gpCOLLTREEMAXLEAF) tooLarge = true;
                n.half[h].type = static_cast<uint8_t>(std::min<uint32_t>(word >> 16, 255));
                n.half[h].index = static_cast<uint16_t>(word & 0xFFFF);
            }
            if (n.half[1].type == gpCOLLTREECHILDNODE) {
                if (top >= gpCOLLTREEMAXDEPTH + 2) return Invalid(t);
                stack[top++] = n.half[1].index;
            } else if (n.half[0].type == gpCOLLTREECHILDNODE) {
                // Right leaf after the left subtree: remember it as a negative entry.
                if (top >= gpCOLLTREEMAXDEPTH + 2) return Invalid(t);
                stack[top++] = -1 - i;
            }
            if (n.half[0].type == gpCOLLTREECHILDNODE) {
                if (top >= gpCOLLTREEMAXDEPTH + 2) return Invalid(t);
                stack[top++] = n.half[0].index;
            }
            while (top > 0 && stack[top - 1] < 0) {
                GpCollisionTreeNode& r = t->nodes[-1 - stack[--top]];
                if (!ReadAll(s, w, 4)) {
                    GpCollisionTreeDestroy(t);
                    return nullptr;
                }
                uint32_t word = GxGetLE32(w);
                if ((word >> 16) > gpCOLLTREEMAXLEAF) tooLarge = true;
                r.half[1].type = static_cast<uint8_t>(std::min<uint32_t>(word >> 16, 255));
                r.half[1].index = static_cast<uint16_t>(word & 0xFFFF);
            }
        }
    }
    for (uint32_t p = 0; p < numTriangles; ++p) {
        if (!ReadAll(s, w, 4)) {
            GpCollisionTreeDestroy(t);
            return nullptr;
        }
        t->map[p] = static_cast<uint16_t>(GxGetLE32(w) & 0xFFFF);
    }
    if (tooLarge) {
        GpCollisionTreeDestroy(t);
        gpcol::ColError(gpCOLLERRLEAFSIZE, "old collision tree leaf too large");
        *dropped = GX_TRUE;
        return nullptr;
    }
    return GpCollisionTreeValidate(t) ? t : Invalid(t);
}

GxBool GpCollisionTreeReadExtension(GxStream* s, int32_t length, const GxBoundBox* ownerBox,
                                    GpCollisionSplitTree** tree) {
    uint8_t w[4];
    if (length < 4 || !ReadAll(s, w, 4)) return GX_FALSE;
    uint32_t first = GxGetLE32(w);
    GpCollisionSplitTree* t = nullptr;
    GxBool dropped = GX_FALSE;
    if (first > kOldFormatLimit) {
        t = GpCollisionTreeStreamRead(s);
    } else {
        // The old format: numNodes + 1, then numTriangles.
        if (first != 0 && ReadAll(s, w, 4))
            t = GpCollisionTreeStreamReadOld(s, GxGetLE32(w), first - 1, ownerBox, &dropped);
    }
    GpCollisionTreeDestroy(*tree);
    *tree = t;
    return t || dropped ? GX_TRUE : GX_FALSE;
}
