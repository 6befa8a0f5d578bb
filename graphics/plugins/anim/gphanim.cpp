// Hierarchical animation: hierarchies, their frame links and the matrix update.
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include "graphics/gphanim.h"
#include <cstring>
#include <vector>
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxmemory.h"
#include "plugins/anim/gphanimrot.h"

namespace {

constexpr uint32_t kHintRecords = gxHINTGLOBAL | gpHANIMPLUGINID;  // 0x4011E
constexpr uint32_t kHintArrays = gxHINTOBJECT | gpHANIMPLUGINID;   // 0x3011E
// Sixteen hierarchy records share one allocation, since a record is small and its node and matrix
// arrays are allocated apart from it.
constexpr int32_t kRecordsPerBlock = 16;
// Pushed parents of a hierarchy with a matrix array: references, so cheap to hold many.
constexpr int32_t kMaxRefStack = 256;
// A hierarchy stream record: ID, index, flags.
constexpr uint32_t kNodeRecord = 12;
// Upper bound on a keyframe size taken from a stream. The size is later multiplied into a per-node
// buffer, so a corrupt value must be refused before it reaches the allocator.
constexpr int32_t kMaxStoredKeyFrameSize = 4096;

// Pool of hierarchy records. It exists from EngineOpen to EngineClose; outside that span it is
// null and TakeRecord returns null.
GxBlockPool* g_records = nullptr;
// Byte offset of GpHAnimFrameLink inside a frame, set by GpHAnimPluginAttach. It stays -1 until
// then, and Link must not be used before it is set.
int32_t g_linkOffset = -1;

void HAnimError(uint32_t code, const char* message = nullptr) {
    GxErrorPostCode(gpHANIMPLUGINID, GxErrorCodePass(code, message), message);
}

// Finds the plugin's data by adding the registered offset to the frame's address. It casts const
// away, so callers holding a const frame must keep to reading.
GpHAnimFrameLink* Link(const GxFrame* f) {
    return reinterpret_cast<GpHAnimFrameLink*>(reinterpret_cast<uint8_t*>(const_cast<GxFrame*>(f)) + g_linkOffset);
}

// Needs the record pool before anything else, then registers the quaternion scheme and attaches
// its whole-array interpolation routine to the same type ID. Null tells the engine that opening
// failed.
void* EngineOpen(void* instance, int32_t, int32_t) {
    g_records = GxBlockPoolNew(sizeof(GpHAnimHierarchy), kRecordsPerBlock, 16, kHintRecords);
    if (!g_records) return nullptr;
    if (!GtAnimAddKeyFrameScheme(GpHAnimKeyFrameScheme())) return nullptr;
    GtAnimSetInterpolateNodes(gpHANIMKEYFRAMETYPEID, GpHAnimKeyFrameInterpolateNodes);
    return instance;
}

// Clears the pool pointer after disposal, so a later TakeRecord fails cleanly instead of reaching
// into a disposed pool.
void* EngineClose(void* instance, int32_t, int32_t) {
    if (g_records) GxBlockPoolDispose(g_records);
    g_records = nullptr;
    return instance;
}

// The record comes back zeroed. Creation code relies on this: if it stops halfway, pointers it
// never filled are null and the flags and frame links hold no stale values.
GpHAnimHierarchy* TakeRecord() {
    if (!g_records) return nullptr;
    auto* h = static_cast<GpHAnimHierarchy*>(GxEngineTake(g_records, kHintRecords));
    if (h) std::memset(h, 0, sizeof(*h));
    return h;
}

// The memory size of an interpolated keyframe named by its stored (32-bit layout) size, and back.
int32_t InterpSizeFromStored(int32_t stored) {
    // Tries each possible scheme ID from 0 to 255 and takes the first match. A size that no
    // registered scheme claims passes through unchanged, so data for an unregistered scheme still
    // gets a buffer of the size it names.
    for (int32_t id = 0; id < 256; ++id) {
        const GtAnimKeyFrameScheme* s = GtAnimGetKeyFrameScheme(id);
        if (s && s->interpKeyFrameSizeStored == stored) return s->interpKeyFrameSize;
    }
    return stored;
}
int32_t StoredFromInterpSize(int32_t size) {
    for (int32_t id = 0; id < 256; ++id) {
        const GtAnimKeyFrameScheme* s = GtAnimGetKeyFrameScheme(id);
        // Schemes that leave the stored size at 0 are skipped, since writing 0 would make LinkRead
        // refuse the stream.
        if (s && s->interpKeyFrameSize == size && s->interpKeyFrameSizeStored) return s->interpKeyFrameSizeStored;
    }
    return size;
}

// The world matrix of a frame: its LTM when current, else composed from modelling matrices on the spot.
void WorldMatrix(GxMatrix* out, GxFrame* f) {
    if (!f) {
        GxMatrixSetIdentity(out);
        return;
    }
    // A frame awaiting synchronisation has a stale LTM, so the product is built by walking up the
    // parents. For a frame F under P under R the result is F x P x R, modelling matrices only, and
    // the frames themselves are not modified.
    if (!GxFrameNeedsSync(f)) {
        *out = *GxFrameGetLTM(f);
        return;
    }
    *out = f->modelling;
    for (GxFrame* p = GxFrameGetParent(f); p; p = GxFrameGetParent(p)) {
        // The product goes through a temporary because out is also its left operand.
        GxMatrix t;
        GxMatrixProduct(&t, out, &p->modelling);
        *out = t;
    }
}

// Passes null through, so a hierarchy without a parent frame ends up with the identity from
// WorldMatrix.
GxFrame* ParentOf(GxFrame* f) { return f ? GxFrameGetParent(f) : nullptr; }

// out = a x b in single precision (a applied first), kept inline: the update
// runs it once per node per frame. Flags as the library's product keeps them.
inline void NodeProduct(GxMatrix* out, const GxMatrix& a, const GxMatrix& b) {
#ifdef __SSE2__
    // b's rows four floats wide, the fourth word (flags, padding) cleared; the sums in the scalar order.
    const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 bRight = _mm_and_ps(_mm_loadu_ps(&b.right.x), xyz);
    const __m128 bUp = _mm_and_ps(_mm_loadu_ps(&b.up.x), xyz);
    const __m128 bAt = _mm_and_ps(_mm_loadu_ps(&b.at.x), xyz);
    const __m128 bPos = _mm_and_ps(_mm_loadu_ps(&b.pos.x), xyz);
    const GxV3d* rows[4] = {&a.right, &a.up, &a.at, &a.pos};
    GxV3d* outRows[4] = {&out->right, &out->up, &out->at, &out->pos};
    // Rows 0 to 2 are directions and get only the 3x3 part; row 3 is the position and also adds
    // b's position. Each row of a is read in full before the matching output row is written, so
    // out may be a, but it must not be b: the scalar branch would read rows of b it has already
    // overwritten.
    for (int i = 0; i < 4; ++i) {
        const GxV3d& r = *rows[i];
        __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(r.x), bRight), _mm_mul_ps(_mm_set1_ps(r.y), bUp)),
                              _mm_mul_ps(_mm_set1_ps(r.z), bAt));
        if (i == 3) v = _mm_add_ps(v, bPos);
        // Three words out; the row's fourth word stays as it was.
        _mm_storel_pi(reinterpret_cast<__m64*>(&outRows[i]->x), v);
        _mm_store_ss(&outRows[i]->z, _mm_movehl_ps(v, v));
    }
#else
    const GxV3d* rows[4] = {&a.right, &a.up, &a.at, &a.pos};
    GxV3d* outRows[4] = {&out->right, &out->up, &out->at, &out->pos};
    for (int i = 0; i < 4; ++i) {
        const GxV3d& r = *rows[i];
        GxV3d v = {r.x * b.right.x + r.y * b.up.x + r.z * b.at.x, r.x * b.right.y + r.y * b.up.y + r.z * b.at.y,
                   r.x * b.right.z + r.y * b.up.z + r.z * b.at.z};
        if (i == 3) v = {v.x + b.pos.x, v.y + b.pos.y, v.z + b.pos.z};
        *outRows[i] = v;
    }
#endif
    // A property holds for the product only if both factors have it. The identity bit is dropped
    // even when both have it, which merely costs a shortcut later.
    out->flags = (a.flags & b.flags) & ~static_cast<uint32_t>(gxMATRIXIDENTITY);
}

#ifdef __SSE2__
// The update of a hierarchy with a matrix array and scheme 1's keyframes: the
// local matrix is converted inline and multiplied with the parent's rows held
// in registers, so a node's parent (usually the node just written) is never
// read back from memory. The same operations as GpHAnimKeyFrameApply followed
// by NodeProduct, so the same bits. Frames are served as in the general loop.
struct ParentRows {
    // The parent's right, up, at and pos rows in that order, with the fourth lane zero as
    // NodeProduct has it.
    __m128 row[4];
    uint32_t flags;
};

inline ParentRows RowsOf(const GxMatrix& m) {
    const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    return {{_mm_and_ps(_mm_loadu_ps(&m.right.x), xyz), _mm_and_ps(_mm_loadu_ps(&m.up.x), xyz),
             _mm_and_ps(_mm_loadu_ps(&m.at.x), xyz), _mm_and_ps(_mm_loadu_ps(&m.pos.x), xyz)},
            m.flags};
}

inline void StoreRow(GxV3d* out, __m128 v) {
    _mm_storel_pi(reinterpret_cast<__m64*>(&out->x), v);
    // movehl brings the third float down to lane 0, so exactly three floats are written and the
    // word after the vector, which can be the matrix flags, is left alone.
    _mm_store_ss(&out->z, _mm_movehl_ps(v, v));
}

// Walks the nodes in array order, depth first, keeping the current parent both as a pointer and as
// loaded rows. Take four nodes flagged none, push, pop, pop: node 0 uses the start matrix and
// becomes the parent; node 1 uses node 0, pushes it and becomes the parent; node 2 uses node 1 and
// pops back to node 0; node 3 uses node 0, and its pop finds the stack empty. Returns false when
// more than kMaxRefStack parents are pending, with the earlier nodes already written.
template <typename ServeFrame>
bool UpdateQuatNodes(GpHAnimHierarchy* h, const GxMatrix* start, ServeFrame serve) {
    const GtAnimInterpolator* in = h->currentAnim;
    const GxMatrix* refStack[kMaxRefStack];
    int32_t depth = 0;
    const GxMatrix* parent = start;
    ParentRows p = RowsOf(*start);
    for (int32_t i = 0; i < h->numNodes; ++i) {
        const auto* node = static_cast<const GpHAnimInterpFrame*>(GtAnimInterpolatorGetNode(in, i));
        GpHAnimRotationRows r = GpHAnimRotationOf(node->q);
        GxMatrix* world = &h->pMatrixArray[i];
        // Row k of the product: local row k spread over the parent's rows, in NodeProduct's order.
        auto row = [&p](float x, float y, float z) {
            return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(x), p.row[0]), _mm_mul_ps(_mm_set1_ps(y), p.row[1])),
                              _mm_mul_ps(_mm_set1_ps(z), p.row[2]));
        };
        __m128 w0 = row(r.m[0][0], r.m[0][1], r.m[0][2]);
        __m128 w1 = row(r.m[1][0], r.m[1][1], r.m[1][2]);
        __m128 w2 = row(r.m[2][0], r.m[2][1], r.m[2][2]);
        // Only the translation row adds the parent's position, which gives the same result as
        // NodeProduct's row 3.
        __m128 w3 = _mm_add_ps(row(node->t.x, node->t.y, node->t.z), p.row[3]);
        StoreRow(&world->right, w0);
        StoreRow(&world->up, w1);
        StoreRow(&world->at, w2);
        StoreRow(&world->pos, w3);
        // The local matrix is orthonormal (the apply rule's flags).
        uint32_t flags =
            (static_cast<uint32_t>(gxMATRIXORTHONORMAL) & p.flags) & ~static_cast<uint32_t>(gxMATRIXIDENTITY);
        world->flags = flags;
        // Served before the switch below, while world has just been written; a node with no bound
        // frame only fills its matrix slot.
        if (GxFrame* f = h->pNodeInfo[i].pFrame) serve(f, node, world);
        switch (h->pNodeInfo[i].flags & 3) {
            case 0: break;
            case gpHANIMPUSHPARENTMATRIX:
                if (depth >= kMaxRefStack) return false;
                // What is saved is the parent this node used, not the node itself, because the
                // next sibling needs that same parent. The pointers stay valid as the matrix array
                // is not moved during the walk.
                refStack[depth++] = parent;
                break;
            case gpHANIMPOPPARENTMATRIX:
                // An empty stack (only valid at the last node) falls back to the starting parent.
                parent = depth > 0 ? refStack[--depth] : start;
                // A popped parent is no longer in the registers, so this is the one place in the
                // loop that reads a matrix back from memory.
                p = RowsOf(*parent);
                continue;
            // Push and pop together mark a leaf with siblings still to come: the two cancel out,
            // so the next node keeps the same parent and the stack is not touched.
            default: continue;
        }
        parent = world;
        // The rows just computed become the parent rows directly. Their fourth lanes are still
        // zero, because they are sums of products with zero lanes.
        p = {{w0, w1, w2, w3}, flags};
    }
    return true;
}
#endif

// Parameters of one attach pass: either bind by every ID, or only the frames whose ID equals
// onlyID.
struct AttachWalk {
    GpHAnimHierarchy* h;
    int32_t onlyID;
    bool all;
};

// Searches the whole node table and does not stop at the first hit, so nodes sharing an ID all get
// this frame. If several frames share an ID, the one visited last wins. The frame is marked dirty
// whether or not a node matched.
void BindFrame(GxFrame* f, const AttachWalk& w) {
    int32_t id = Link(f)->id;
    if (w.all || id == w.onlyID)
        for (int32_t i = 0; i < w.h->numNodes; ++i)
            if (w.h->pNodeInfo[i].nodeID == id) w.h->pNodeInfo[i].pFrame = f;
    GxFrameMarkDirty(f);
}

GxFrame* AttachVisit(GxFrame* f, void* data) {
    const AttachWalk& w = *static_cast<AttachWalk*>(data);
    BindFrame(f, w);
    GxFrameVisitChildren(f, AttachVisit, data);
    return f;
}

// Binds the parent frame itself first and then everything below it. The walk parameters are this
// function's own copy, which outlives the recursive visit that points to it. Without a parent
// frame there is no tree to search, and nothing changes.
void Attach(GpHAnimHierarchy* h, AttachWalk w) {
    if (!h->parentFrame) return;
    BindFrame(h->parentFrame, w);
    GxFrameVisitChildren(h->parentFrame, AttachVisit, &w);
}

// ---- frame extension ----

void* LinkConstruct(void* object, int32_t offset, int32_t) {
    auto* l = reinterpret_cast<GpHAnimFrameLink*>(static_cast<uint8_t*>(object) + offset);
    l->id = -1;
    l->hierarchy = nullptr;
    return object;
}

void* LinkDestruct(void* object, int32_t offset, int32_t) {
    auto* f = static_cast<GxFrame*>(object);
    auto* l = reinterpret_cast<GpHAnimFrameLink*>(static_cast<uint8_t*>(object) + offset);
    // The hierarchy must stop pointing at frames before this one goes away, so all node bindings
    // are dropped, not just the one to this frame. The hierarchy is deleted only if it names this
    // frame as its parent; otherwise it lives on unbound.
    if (GpHAnimHierarchy* h = l->hierarchy) {
        for (int32_t i = 0; i < h->numNodes; ++i) h->pNodeInfo[i].pFrame = nullptr;
        if (h->parentFrame == f) GpHAnimHierarchyDelete(h);
    }
    l->hierarchy = nullptr;
    l->id = -1;
    return object;
}

// A copied frame gets its own hierarchy with the same IDs, indices and flags. Node frame pointers
// are deliberately left null, since the source's pointers name frames of the source tree;
// GpHAnimHierarchyAttach must run on the new tree to bind them. A sub-hierarchy is not duplicated,
// because its arrays belong to its parent, so the copy then receives only the ID.
void* LinkCopy(void* dst, const void* src, int32_t offset, int32_t) {
    auto* d = reinterpret_cast<GpHAnimFrameLink*>(static_cast<uint8_t*>(dst) + offset);
    const auto* s = reinterpret_cast<const GpHAnimFrameLink*>(static_cast<const uint8_t*>(src) + offset);
    d->id = s->id;
    const GpHAnimHierarchy* h = s->hierarchy;
    if (h && !(h->flags & gpHANIMHIERARCHYSUBHIERARCHY)) {
        GpHAnimHierarchy* c =
            GpHAnimHierarchyNew(h->numNodes, nullptr, nullptr, h->flags, h->currentAnim->maxInterpKeyFrameSize);
        if (c) {
            for (int32_t i = 0; i < h->numNodes; ++i) {
                c->pNodeInfo[i].nodeID = h->pNodeInfo[i].nodeID;
                c->pNodeInfo[i].nodeIndex = h->pNodeInfo[i].nodeIndex;
                c->pNodeInfo[i].flags = h->pNodeInfo[i].flags;
            }
            c->parentFrame = static_cast<GxFrame*>(dst);
            d->hierarchy = c;
        }
    }
    return dst;
}

// Must agree byte for byte with LinkWrite: 12 bytes for version, ID and a zero count, or 20 plus
// 12 per node for a full hierarchy. Three nodes give 20 + 36 = 56. A frame with neither ID nor
// hierarchy reports 0.
int32_t LinkSize(const void* object, int32_t offset, int32_t) {
    const auto* l = reinterpret_cast<const GpHAnimFrameLink*>(static_cast<const uint8_t*>(object) + offset);
    if (!l->hierarchy) return l->id == -1 ? 0 : 12;
    if (l->hierarchy->flags & gpHANIMHIERARCHYSUBHIERARCHY) return 12;
    return 20 + static_cast<int32_t>(kNodeRecord) * l->hierarchy->numNodes;
}

GxStream* LinkWrite(GxStream* s, int32_t, const void* object, int32_t offset, int32_t) {
    const auto* l = reinterpret_cast<const GpHAnimFrameLink*>(static_cast<const uint8_t*>(object) + offset);
    const GpHAnimHierarchy* h = l->hierarchy;
    // A sub-hierarchy is written as if there were none, with a node count of 0, because it is only
    // a view of nodes owned by another hierarchy.
    bool whole = h && !(h->flags & gpHANIMHIERARCHYSUBHIERARCHY);
    uint8_t head[20];
    GxPutLE32(head, gpHANIMSTREAMVERSION);
    GxPutLE32(head + 4, static_cast<uint32_t>(l->id));
    GxPutLE32(head + 8, whole ? static_cast<uint32_t>(h->numNodes) : 0u);
    if (!whole) return GxStreamWriteBytes(s, head, 12);
    GxPutLE32(head + 12, static_cast<uint32_t>(h->flags));
    // The size is stored in its 32-bit layout form, so that files do not depend on the pointer
    // size of the machine that wrote them; LinkRead maps it back.
    GxPutLE32(head + 16, static_cast<uint32_t>(StoredFromInterpSize(h->currentAnim->maxInterpKeyFrameSize)));
    if (!GxStreamWriteBytes(s, head, sizeof(head))) return nullptr;
    for (int32_t i = 0; i < h->numNodes; ++i) {
        uint8_t rec[kNodeRecord];
        GxPutLE32(rec, static_cast<uint32_t>(h->pNodeInfo[i].nodeID));
        GxPutLE32(rec + 4, static_cast<uint32_t>(h->pNodeInfo[i].nodeIndex));
        GxPutLE32(rec + 8, static_cast<uint32_t>(h->pNodeInfo[i].flags));
        if (!GxStreamWriteBytes(s, rec, sizeof(rec))) return nullptr;
    }
    return s;
}

// Reads a frame's hierarchy extension: its id and, when it has nodes, a new hierarchy owned by the link; null
// (error posted) on a short read, a bad version or key-frame size, or node flags that do not form a tree.
GxStream* LinkRead(GxStream* s, int32_t length, void* object, int32_t offset, int32_t) {
    auto* l = reinterpret_cast<GpHAnimFrameLink*>(static_cast<uint8_t*>(object) + offset);
    uint8_t head[12];
    if (length < 12 || GxStreamReadBytes(s, head, 12) != 12) {
        HAnimError(gxERRSHORTREAD);
        return nullptr;
    }
    if (GxGetLE32(head) != gpHANIMSTREAMVERSION) {
        HAnimError(gxERRBADVERSION);
        return nullptr;
    }
    // Set before the count is looked at, since a frame that is a plain bone carries an ID and no
    // nodes.
    l->id = static_cast<int32_t>(GxGetLE32(head + 4));
    int32_t n = static_cast<int32_t>(GxGetLE32(head + 8));
    if (n <= 0) return s;
    // The node records must lie inside this extension's data.
    if (static_cast<int64_t>(length) < 20 + static_cast<int64_t>(kNodeRecord) * n) {
        HAnimError(gxERRBADCHUNK, "hierarchy node count exceeds its data");
        return nullptr;
    }
    uint8_t more[8];
    if (GxStreamReadBytes(s, more, 8) != 8) {
        HAnimError(gxERRSHORTREAD);
        return nullptr;
    }
    int32_t flags = static_cast<int32_t>(GxGetLE32(more));
    int32_t stored = static_cast<int32_t>(GxGetLE32(more + 4));
    if (stored <= 0 || stored > kMaxStoredKeyFrameSize) {
        HAnimError(gxERRBADCHUNK, "bad interpolated keyframe size");
        return nullptr;
    }
    size_t bytes = static_cast<size_t>(n) * kNodeRecord;
    // Records are read into scratch memory so they can be checked before a hierarchy exists. Each
    // return after a successful allocation has to free them.
    auto* recs = static_cast<uint8_t*>(GxEngineMalloc(bytes, gxHINTSCRATCH | gpHANIMPLUGINID));
    if (!recs) {
        HAnimError(gxERRNOMEMORY);
        return nullptr;
    }
    if (GxStreamReadBytes(s, recs, static_cast<uint32_t>(bytes)) != bytes) {
        GxEngineFreeMemory(recs);
        HAnimError(gxERRSHORTREAD);
        return nullptr;
    }
    // Push/pop flags must describe a tree the update can walk.
    std::vector<int32_t> nodeFlags(n);
    for (int32_t i = 0; i < n; ++i) nodeFlags[i] = static_cast<int32_t>(GxGetLE32(recs + i * kNodeRecord + 8));
    // The flag words are copied out with a stride of 1. The matrix flag matters as it picks which
    // stack limit applies. A stream claiming to be a sub-hierarchy is refused, because the new
    // hierarchy owns its arrays and GpHAnimHierarchyDelete would not free them with that flag set.
    if (!GpHAnimNodeFlagsValid(nodeFlags.data(), 1, n, (flags & gpHANIMHIERARCHYNOMATRICES) ? GX_TRUE : GX_FALSE) ||
        (flags & gpHANIMHIERARCHYSUBHIERARCHY)) {
        GxEngineFreeMemory(recs);
        HAnimError(gxERRBADCHUNK, "hierarchy node flags do not form a tree");
        return nullptr;
    }
    GpHAnimHierarchy* h = GpHAnimHierarchyNew(n, nullptr, nullptr, flags, InterpSizeFromStored(stored));
    if (!h) {
        // The frame must not read as carrying a hierarchy it lost.
        GxEngineFreeMemory(recs);
        HAnimError(gxERRNOMEMORY);
        return nullptr;
    }
    {
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* r = recs + i * kNodeRecord;
            h->pNodeInfo[i] = {static_cast<int32_t>(GxGetLE32(r)), static_cast<int32_t>(GxGetLE32(r + 4)),
                               static_cast<int32_t>(GxGetLE32(r + 8)), nullptr};
        }
        // Frame and hierarchy are linked in both directions only once the node table is complete.
        // Node frames stay null until an attach call.
        h->parentFrame = static_cast<GxFrame*>(object);
        l->hierarchy = h;
    }
    GxEngineFreeMemory(recs);
    return s;
}

}  // namespace

// The frame extension must be registered before its stream callbacks, and its offset stored, as
// Link and the rest of the plugin depend on it. Returns false at the first registration that
// fails.
GxBool GpHAnimPluginAttach() {
    if (GxEngineAddExtension(0, gpHANIMPLUGINID, EngineOpen, EngineClose) < 0) return GX_FALSE;
    g_linkOffset =
        GxFrameAddExtension(sizeof(GpHAnimFrameLink), gpHANIMPLUGINID, LinkConstruct, LinkDestruct, LinkCopy);
    if (g_linkOffset < 0) return GX_FALSE;
    return GxFrameAddExtensionStream(gpHANIMPLUGINID, LinkRead, LinkWrite, LinkSize) >= 0 ? GX_TRUE : GX_FALSE;
}

// Replays only the stack depth of the update. Flags none, push, pop, pop pass: the depth runs 0,
// 1, 0 and the final pop is allowed. A pop followed by another node with nothing pushed fails.
// Push and pop together match neither test, just as the update ignores them. The stride counts
// 32-bit words, so flags embedded in larger records can be checked in place.
GxBool GpHAnimNodeFlagsValid(const int32_t* nodeFlags, int32_t stride, int32_t numNodes, GxBool noMatrices) {
    int32_t depth = 0;
    // Must match the stack the update will use: whole matrices are copied when there is no matrix
    // array, so that limit is separate from the one for references.
    int32_t limit = noMatrices ? gpHANIMMAXCOPYSTACK : kMaxRefStack;
    for (int32_t i = 0; i < numNodes; ++i) {
        int32_t f = nodeFlags[static_cast<size_t>(i) * stride] & 3;
        if (f == gpHANIMPUSHPARENTMATRIX && ++depth > limit) return GX_FALSE;
        // The last node's pop names no further parent, so an empty stack there is harmless.
        if (f == gpHANIMPOPPARENTMATRIX && depth-- == 0 && i + 1 < numNodes) return GX_FALSE;
        if (depth < 0) depth = 0;
    }
    return GX_TRUE;
}

// Builds a hierarchy that owns its interpolator, node table and matrix array. Missing flags or IDs
// become 0, and node indices count up from 0. The flags are not checked here; a caller with
// untested data should run GpHAnimNodeFlagsValid first, as LinkRead does.
GpHAnimHierarchy* GpHAnimHierarchyNew(int32_t numNodes, const int32_t* nodeFlags, const int32_t* nodeIDs, int32_t flags,
                                      int32_t maxInterpKeyFrameSize) {
    if (numNodes < 0) return nullptr;
    GpHAnimHierarchy* h = TakeRecord();
    if (!h) {
        HAnimError(gxERRNOMEMORY);
        return nullptr;
    }
    h->flags = flags;
    h->numNodes = numNodes;
    // A full hierarchy is its own parent hierarchy, and an offset of -1 says there is no node
    // above its first one.
    h->parentHierarchy = h;
    h->rootParentOffset = -1;
    h->currentAnim = GtAnimInterpolatorCreate(numNodes, maxInterpKeyFrameSize);
    // At least one entry is requested even for zero nodes, so that a null pointer can only mean
    // failure.
    h->pNodeInfo = static_cast<GpHAnimNodeEntry*>(
        GxEngineMalloc(sizeof(GpHAnimNodeEntry) * static_cast<size_t>(numNodes > 0 ? numNodes : 1), kHintArrays));
    if (!(flags & gpHANIMHIERARCHYNOMATRICES)) {
        h->pMatrixArrayUnaligned = GxEngineMalloc(sizeof(GxMatrix) * static_cast<size_t>(numNodes) + 15, kHintArrays);
        auto p = reinterpret_cast<uintptr_t>(h->pMatrixArrayUnaligned);
        // Rounds up to a 16-byte boundary, for instance 0x1009 to 0x1010. The 15 spare bytes cover
        // the worst case. The unaligned pointer is kept because that is the one to be freed.
        h->pMatrixArray = reinterpret_cast<GxMatrix*>((p + 15) & ~static_cast<uintptr_t>(15));
    }
    if (!h->currentAnim || !h->pNodeInfo || (!(flags & gpHANIMHIERARCHYNOMATRICES) && !h->pMatrixArrayUnaligned)) {
        GpHAnimHierarchyDelete(h);
        HAnimError(gxERRNOMEMORY);
        return nullptr;
    }
    for (int32_t i = 0; i < numNodes; ++i) {
        h->pNodeInfo[i] = {nodeIDs ? nodeIDs[i] : 0, i, nodeFlags ? nodeFlags[i] : 0, nullptr};
        // Matrices read before the first update are identities rather than uninitialised memory.
        if (h->pMatrixArray) GxMatrixSetIdentity(&h->pMatrixArray[i]);
    }
    return h;
}

// A sub-hierarchy gives back only its own interpolator and record; its node and matrix arrays are
// its parent's. It must therefore not be used once the parent is deleted. The result is null in
// each case, which lets a caller clear its pointer in one statement.
GpHAnimHierarchy* GpHAnimHierarchyDelete(GpHAnimHierarchy* h) {
    if (!h) return nullptr;
    if (!(h->flags & gpHANIMHIERARCHYSUBHIERARCHY)) {
        GxEngineFreeMemory(h->pMatrixArrayUnaligned);
        GxEngineFreeMemory(h->pNodeInfo);
    }
    GtAnimInterpolatorDestroy(h->currentAnim);
    // The frame's link is cleared only if it names this hierarchy. A sub-hierarchy's parent frame
    // may carry a link to a different one, which has to survive.
    if (h->parentFrame && Link(h->parentFrame)->hierarchy == h) Link(h->parentFrame)->hierarchy = nullptr;
    GxEngineGive(g_records, h);
    return nullptr;
}

// Creates a view of the node first and its descendants within the parent's arrays, with its own
// child interpolator. For flags none, push, pop, pop and first = 1 it covers nodes 1 and 2, and
// node 0 is recorded as the node above.
GpHAnimHierarchy* GpHAnimSubHierarchyNew(GpHAnimHierarchy* parent, int32_t first, int32_t flags,
                                         int32_t maxInterpKeyFrameSize) {
    if (!parent || first < 0 || first >= parent->numNodes) {
        HAnimError(gxERRNULLARG);
        return nullptr;
    }
    const GpHAnimNodeEntry* nodes = parent->pNodeInfo;
    int32_t count = 1;
    // A node that pops is a leaf, so it stands alone. Otherwise one branch is open, each later
    // push opens another and each pop closes one; the subtree ends where the count reaches zero. A
    // leaf with both flags leaves the count unchanged.
    if (!(nodes[first].flags & gpHANIMPOPPARENTMATRIX)) {
        int32_t open = 1;
        for (int32_t i = first + 1; i < parent->numNodes && open > 0; ++i) {
            ++count;
            if (nodes[i].flags & gpHANIMPUSHPARENTMATRIX) ++open;
            if (nodes[i].flags & gpHANIMPOPPARENTMATRIX) --open;
        }
    }
    // The node above the first one, replayed with the push/pop stack.
    int32_t stack[kMaxRefStack];
    int32_t depth = 0, current = -1;
    for (int32_t i = 0; i < first; ++i) {
        if ((nodes[i].flags & gpHANIMPUSHPARENTMATRIX) && depth < kMaxRefStack) stack[depth++] = current;
        // With both flags set, the push above saved current and this pop restores it, so a leaf
        // never becomes the parent of what follows. A result of -1 means the first node has no
        // node above it.
        if (nodes[i].flags & gpHANIMPOPPARENTMATRIX)
            current = depth > 0 ? stack[--depth] : -1;
        else
            current = i;
    }
    GpHAnimHierarchy* h = TakeRecord();
    if (!h) {
        HAnimError(gxERRNOMEMORY);
        return nullptr;
    }
    // A negative size means the same keyframe size as the parent's interpolator.
    if (maxInterpKeyFrameSize < 0) maxInterpKeyFrameSize = parent->currentAnim->maxInterpKeyFrameSize;
    h->currentAnim = GtAnimInterpolatorCreateChild(parent->currentAnim, first, count, maxInterpKeyFrameSize);
    if (!h->currentAnim) {
        GxEngineGive(g_records, h);
        return nullptr;
    }
    h->flags = flags | gpHANIMHIERARCHYSUBHIERARCHY;
    h->numNodes = count;
    h->pNodeInfo = parent->pNodeInfo + first;
    // Sharing the matrix array means updating the sub-hierarchy overwrites the parent's matrices
    // for these nodes.
    h->pMatrixArray = parent->pMatrixArray ? parent->pMatrixArray + first : nullptr;
    h->parentHierarchy = parent;
    h->rootParentOffset = current;
    // This is whatever frame is bound to the first node now, so the parent should be attached
    // beforehand; if it is not, the pointer is null.
    h->parentFrame = nodes[first].pFrame;
    return h;
}

// Copies the structure only. Bound frames, matrices and animation state stay behind, and the flags
// and keyframe size come from the caller, so the new hierarchy may for example do without
// matrices.
GpHAnimHierarchy* GpHAnimHierarchyCloneLayout(GpHAnimHierarchy* h, int32_t flags, int32_t maxInterpKeyFrameSize) {
    GpHAnimHierarchy* c = GpHAnimHierarchyNew(h->numNodes, nullptr, nullptr, flags, maxInterpKeyFrameSize);
    if (!c) return nullptr;
    for (int32_t i = 0; i < h->numNodes; ++i) {
        c->pNodeInfo[i].nodeID = h->pNodeInfo[i].nodeID;
        c->pNodeInfo[i].nodeIndex = h->pNodeInfo[i].nodeIndex;
        c->pNodeInfo[i].flags = h->pNodeInfo[i].flags;
    }
    return c;
}

GpHAnimHierarchy* GpHAnimHierarchyAttach(GpHAnimHierarchy* h) {
    Attach(h, {h, -1, true});
    return h;
}

// Binds by the node's ID, so other nodes with the same ID are bound too. An index out of range
// changes nothing and still returns the hierarchy.
GpHAnimHierarchy* GpHAnimHierarchyAttachFrameIndex(GpHAnimHierarchy* h, int32_t nodeIndex) {
    if (nodeIndex < 0 || nodeIndex >= h->numNodes) return h;
    Attach(h, {h, h->pNodeInfo[nodeIndex].nodeID, false});
    return h;
}

GxBool GpHAnimFrameAssignHierarchy(GxFrame* frame, GpHAnimHierarchy* h) {
    GpHAnimFrameLink* l = Link(frame);
    // The displaced hierarchy is only detached, not deleted, and remains the caller's to release.
    // Detaching comes first so that assigning the same hierarchy again ends with its parent frame
    // set.
    if (l->hierarchy) l->hierarchy->parentFrame = nullptr;
    l->hierarchy = h;
    if (h) h->parentFrame = frame;
    return GX_TRUE;
}

GpHAnimHierarchy* GpHAnimFrameQueryHierarchy(GxFrame* frame) { return Link(frame)->hierarchy; }
int32_t GpHAnimFrameQueryID(GxFrame* frame) { return Link(frame)->id; }
GxBool GpHAnimFrameSetID(GxFrame* frame, int32_t id) {
    Link(frame)->id = id;
    return GX_TRUE;
}

// Linear search; with duplicate IDs the lowest index is returned, and -1 if there is none.
int32_t GpHAnimHierarchyFindNodeIndex(const GpHAnimHierarchy* h, int32_t nodeID) {
    for (int32_t i = 0; i < h->numNodes; ++i)
        if (h->pNodeInfo[i].nodeID == nodeID) return i;
    return -1;
}

// Picks the matrix above the first node, then walks the nodes, multiplying each local matrix by
// its parent's and passing the result to bound frames. It reads the interpolator's current nodes,
// so interpolation must come before it.
GxBool GpHAnimHierarchyUpdateMatrices(GpHAnimHierarchy* h) {
    const int32_t flags = h->flags;
    const bool noMatrices = (flags & gpHANIMHIERARCHYNOMATRICES) != 0;
    const bool toModelling = (flags & gpHANIMHIERARCHYUPDATEMODELLINGMATRICES) != 0;
    const bool toLTM = (flags & gpHANIMHIERARCHYUPDATELTMS) != 0;
    const bool local = (flags & gpHANIMHIERARCHYLOCALSPACEMATRICES) != 0;
    GxMatrix start, convert;
    bool useConvert = false;
    GxFrame* grand = ParentOf(h->parentFrame);
    const GxMatrix* startRef = &start;
    if (noMatrices) {
        WorldMatrix(&start, grand);
    } else if ((flags & gpHANIMHIERARCHYSUBHIERARCHY) && h->rootParentOffset >= 0 && h->parentHierarchy->pMatrixArray) {
        // The starting matrix is the parent's result for the node above, so the parent hierarchy
        // has to be updated first.
        startRef = &h->parentHierarchy->pMatrixArray[h->rootParentOffset];
        if (toLTM && local) {
            WorldMatrix(&convert, ParentOf(h->parentHierarchy->parentFrame));
            useConvert = true;
        }
    } else if (local) {
        GxMatrixSetIdentity(&start);
        if (toLTM) {
            // In local space the array holds matrices relative to the hierarchy, while an LTM is
            // in world space. The starting matrix is then identity, and this second matrix carries
            // each result into the world when a frame is served.
            WorldMatrix(&convert, grand);
            useConvert = true;
        }
    } else {
        WorldMatrix(&start, grand);
    }
    if (toLTM && h->parentFrame) {
        GxFrame* root = GxFrameTopmost(h->parentFrame);
        // LTMs are written straight into the frames here, so the root is queued only for object
        // synchronisation. A root with either flag set is not linked again, since inserting the
        // same link twice would corrupt the list.
        if (!(root->object.privateFlags & (gxFRAMEHIERARCHYSYNCLTM | gxFRAMEHIERARCHYSYNCOBJ))) {
            GxLinkInsertAfter(&GxEngineInstance->dirtyFrames, &root->dirtyLink);
            root->object.privateFlags |= gxFRAMEHIERARCHYSYNCOBJ;
        }
    }
    GtAnimInterpolator* in = h->currentAnim;
    GtAnimApplyCB apply = in->keyFrameApplyCB;
    if (!apply) return GX_FALSE;
    // The scheme is recognised by its callback address, which allows a direct call in place of an
    // indirect one per node.
    const bool quatScheme = apply == GpHAnimKeyFrameApply;
    // A bound frame's share: its modelling matrix (the local matrix, converted again) and/or its LTM.
    auto serve = [&](GxFrame* f, const void* node, const GxMatrix* world) {
        if (toModelling) {
            apply(&f->modelling, node);
            // Marking the frame dirty would have the library recompute an LTM that is about to be
            // written here, so it is done only when LTMs are not requested.
            if (!toLTM) GxFrameMarkDirty(f);
        }
        if (toLTM) {
            if (useConvert && !noMatrices)
                NodeProduct(&f->ltm, *world, convert);
            else
                f->ltm = *world;
            // The LTM is current, so its pending flag is cleared, while the object flag is set so
            // that whatever hangs on the frame still follows it.
            f->object.privateFlags =
                static_cast<uint8_t>((f->object.privateFlags & ~gxFRAMESUBTREESYNCLTM) | gxFRAMESUBTREESYNCOBJ);
        }
    };
#ifdef __SSE2__
    // Only this scheme with a matrix array takes the fast path; other schemes and hierarchies
    // without matrices use the loop below.
    if (quatScheme && !noMatrices) return UpdateQuatNodes(h, startRef, serve) ? GX_TRUE : GX_FALSE;
#endif
    // Parents: references into the matrix array, or copies when there is none.
    const GxMatrix* refStack[kMaxRefStack];
    GxMatrix copyStack[gpHANIMMAXCOPYSTACK];
    int32_t depth = 0;
    // Without a matrix array each result lands in the one scratch matrix and is overwritten by the
    // next node, so a parent has to be kept by value.
    GxMatrix copyParent = *startRef;
    const GxMatrix* parent = noMatrices ? &copyParent : startRef;
    const GxMatrix* bottom = parent;
    const GxMatrix bottomCopy = *startRef;
    GxMatrix scratch;
    for (int32_t i = 0; i < h->numNodes; ++i) {
        GxMatrix localM;
        const void* node = GtAnimInterpolatorGetNode(in, i);
        if (quatScheme)
            GpHAnimKeyFrameApply(&localM, node);
        else
            apply(&localM, node);
        GxMatrix* world = noMatrices ? &scratch : &h->pMatrixArray[i];
        NodeProduct(world, localM, *parent);
        GpHAnimNodeEntry& e = h->pNodeInfo[i];
        if (GxFrame* f = e.pFrame) serve(f, node, world);
        switch (e.flags & 3) {
            case 0:
                if (noMatrices) copyParent = *world;
                break;
            case gpHANIMPUSHPARENTMATRIX:
                if (noMatrices) {
                    if (depth >= gpHANIMMAXCOPYSTACK) return GX_FALSE;
                    // The old parent is saved before it is replaced; in the opposite order,
                    // siblings would be placed under this node.
                    copyStack[depth++] = copyParent;
                    copyParent = *world;
                } else {
                    if (depth >= kMaxRefStack) return GX_FALSE;
                    refStack[depth++] = parent;
                }
                break;
            case gpHANIMPOPPARENTMATRIX:
                // An empty stack (only valid at the last node) falls back to the starting parent.
                if (noMatrices)
                    copyParent = depth > 0 ? copyStack[--depth] : bottomCopy;
                else
                    parent = depth > 0 ? refStack[--depth] : bottom;
                continue;
            default: continue;
        }
        if (!noMatrices) parent = world;
    }
    return GX_TRUE;
}
