// Worlds: the single-block world, its chunk reader and writer, disposal,
// iterators and sector-by-sector rendering.
#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include "plugins/world/gpinternal.h"

using namespace gpw;

namespace {

// Both registries start at the size of the bare struct, and each extension added to them enlarges
// sizeSoFar. GpWorldStreamRead sizes a world's block from that figure, so worlds and sectors carry
// their extension data in the same allocation as the struct.
GxExtensionRegistry g_worldRegistry = GX_EXTENSION_REGISTRY(sizeof(GpWorld));
GxExtensionRegistry g_leafRegistry = GX_EXTENSION_REGISTRY(sizeof(GpWorldLeaf));
constexpr uint32_t kHintWorld = 0x3000b, kHintBlockRecord = 0x40507;
// Sizes of the fixed records as stored in the stream, not of the structs in memory. The reader,
// the size functions and the writer all rely on them, so a changed record means changing all three
// together.
constexpr uint32_t kWorldStruct = 64, kSplitStruct = 24, kLeafStruct = 44;
constexpr uint8_t kExtensionsBuilt = 0x02;  // world private flag: extensions constructed

// Plain casts with no check of the node's kind: test IsLeaf first, as the walks below do.
GpWorldLeaf* Leaf(GpWorldNode* n) { return reinterpret_cast<GpWorldLeaf*>(n); }
GpWorldSplit* Split(GpWorldNode* n) { return reinterpret_cast<GpWorldSplit*>(n); }
const GpWorldLeaf* Leaf(const GpWorldNode* n) { return reinterpret_cast<const GpWorldLeaf*>(n); }
const GpWorldSplit* Split(const GpWorldNode* n) { return reinterpret_cast<const GpWorldSplit*>(n); }

// Calls fn for every sector, left subtree before right, with the 63-entry stack of every BSP walk.
template <class Fn>
void ForEachLeaf(GpWorldNode* root, Fn fn) {
    if (!root) return;
    GpWorldNode* stack[gpWORLDSTACKDEPTH + 1];
    int top = 0;
    GpWorldNode* n = root;
    for (;;) {
        while (!IsLeaf(n)) {
            // The right child waits on the stack while the walk goes down the left side, so a node
            // at depth k has at most k subtrees pending. ReadNode refuses nodes deeper than
            // gpWORLDSTACKDEPTH, so a tree it built does not run into this bound.
            if (top < gpWORLDSTACKDEPTH) stack[top++] = Split(n)->right;
            n = Split(n)->left;
        }
        // A false result from fn ends the whole walk, not just the current subtree.
        if (!fn(Leaf(n))) return;
        if (top == 0) return;
        n = stack[--top];
    }
}

// Frees what a sector holds outside the world's block; the sector's own memory goes with the
// block. The extension destructors run while the mesh list is still attached. The pointer is
// cleared afterwards so that no stale list stays reachable.
void ReleaseLeaf(GpWorldLeaf* leaf) {
    if (leaf->resEntry) GxArenaEntryFree(leaf->resEntry);
    FreeLeafTies(leaf);
    GxExtensionRegistryDestruct(&g_leafRegistry, leaf);
    GpMeshListDispose(leaf->meshList);
    leaf->meshList = nullptr;
}

// Hands out the pieces of a world's block in reading order; every take is checked.
struct Carver {
    uint8_t* leaves;
    int32_t leavesLeft;
    uint8_t* splits;
    int32_t splitsLeft;
    uint8_t* arrays;
    size_t arraysLeft;
    // Distance from one sector to the next: the struct plus its registered extensions, rounded up
    // to 16. It is therefore not sizeof(GpWorldLeaf), and sectors cannot be indexed as a plain
    // array.
    size_t leafSize;

    GpWorldLeaf* TakeLeaf() {
        if (leavesLeft <= 0) return nullptr;
        auto* l = reinterpret_cast<GpWorldLeaf*>(leaves);
        leaves += leafSize;
        --leavesLeft;
        return l;
    }
    GpWorldSplit* TakeSplit() {
        if (splitsLeft <= 0) return nullptr;
        auto* s = reinterpret_cast<GpWorldSplit*>(splits);
        splits += sizeof(GpWorldSplit);
        --splitsLeft;
        return s;
    }
    // Compares against what is left before moving the pointer, so a refused take leaves the carver
    // unchanged. Nothing is aligned here: the request sizes used by ReadLeaf are all multiples of
    // 4.
    void* TakeArray(size_t bytes) {
        if (bytes > arraysLeft) return nullptr;
        void* p = arrays;
        arrays += bytes;
        arraysLeft -= bytes;
        return p;
    }
};

struct WorldRead {
    GpWorld* world;
    Carver carve;
    // FailRead releases sectors through this list because after a failed read the tree may have no
    // root or lack branches.
    std::vector<GpWorldLeaf*> built;  // sectors whose extensions were constructed
    int32_t texSets;
    bool native;
};

// Copies triangles from src (stored words, any alignment; src may be dst itself) to dst and checks them as plain
// 16-bit words (three vertex words, then the material word): the largest vertex word, and whether any material
// word other than gpNOMATERIAL reaches mtlLimit.
void CopyTriangleWords(const uint8_t* src, uint16_t* dst, int32_t count, uint32_t mtlLimit, uint16_t* topOut,
                       bool* badOut) {
    uint16_t* word = dst;
    uint16_t topWord = 0;
    uint16_t badWord = 0;
    int32_t i = 0;
#ifdef __SSE2__
    // Two triangles per step. Unsigned 16-bit order is signed order after flipping the top bit.
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    // Masks out the material word of each triangle. It becomes 0, which after the flip is the
    // lowest signed value and so cannot win the maximum.
    const __m128i vertexLanes = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    // Material words can only reach a limit that fits in 16 bits.
    const __m128i mtlLanes = mtlLimit <= 0xffff ? _mm_setr_epi16(0, 0, 0, -1, 0, 0, 0, -1) : _mm_setzero_si128();
    // The clamp keeps the cast within 16 bits. For a limit above 0xffff the clamped value has no
    // effect, since mtlLanes is then all zero.
    const __m128i limit = _mm_set1_epi16(static_cast<short>((std::min<uint32_t>(mtlLimit, 0xffff)) ^ 0x8000));
    const __m128i none = _mm_set1_epi16(static_cast<short>(gpNOMATERIAL));
    __m128i top = _mm_set1_epi16(static_cast<short>(0x8000));  // 0 with its top bit flipped
    __m128i bad = _mm_setzero_si128();
    __m128i top2 = top, bad2 = bad;
    // Handles 16 bytes, which is two triangles. The distance at - dst counts 16-bit words, hence
    // the factor 2 to get the byte offset into src. The load is complete before the store, so src
    // and dst may be the same memory.
    auto step = [&](uint16_t* at, __m128i& t, __m128i& b) {
        __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * (at - dst)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), w);
        t = _mm_max_epi16(t, _mm_xor_si128(_mm_and_si128(w, vertexLanes), flip));
        // Not below the limit means the word reaches it. With mtlLimit 3, material 2 compares as
        // less and passes, while 3 is flagged unless it equals gpNOMATERIAL, which the next line
        // takes out again.
        __m128i reaches = _mm_andnot_si128(_mm_cmplt_epi16(_mm_xor_si128(w, flip), limit), mtlLanes);
        b = _mm_or_si128(b, _mm_andnot_si128(_mm_cmpeq_epi16(w, none), reaches));
    };
    // Four triangles a step over two chains, then two.
    for (; i + 4 <= count; i += 4, word += 16) {
        step(word, top, bad);
        step(word + 8, top2, bad2);
    }
    for (; i + 2 <= count; i += 2, word += 8) step(word, top, bad);
    top = _mm_max_epi16(top, top2);
    bad = _mm_or_si128(bad, bad2);
    alignas(16) uint16_t lanes[8];
    // Flips the top bit back, so the lanes are ordinary unsigned words again before the largest is
    // picked.
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(top, flip));
    for (uint16_t v : lanes) topWord = std::max(topWord, v);
    badWord = static_cast<uint16_t>(_mm_movemask_epi8(bad) != 0);
#endif
    // Does the whole job without SSE2 and just the odd last triangle with it. It carries on from
    // the i, word and topWord left by the vector part, so both paths give the same result.
    for (; i < count; ++i, word += 4) {
        std::memmove(word, src + 2 * (word - dst), 8);
        uint16_t m = word[3];
        topWord = std::max(topWord, std::max(word[0], std::max(word[1], word[2])));
        badWord |= static_cast<uint16_t>((m != gpNOMATERIAL) & (m >= mtlLimit));
    }
    *topOut = topWord;
    *badOut = badWord != 0;
}

GpWorldNode* ReadNode(WorldRead& w, GxStream* s, bool leaf, int depth);

// Reads one sector's struct, arrays and extensions into storage carved from the world's block; null (with an
// error posted) on a short read, counts past a sector's limits, or a triangle outside its vertices or materials.
GpWorldNode* ReadLeaf(WorldRead& w, GxStream* s) {
    uint8_t rec[kLeafStruct];
    Reader r{};
    uint32_t version = 0, length = 0;
    if (!ReadStruct(s, rec, kLeafStruct, &r, &version, &length)) return nullptr;
    if (length < kLeafStruct) {
        GxErrorPostCore(gxERRSHORTREAD);
        return nullptr;
    }
    // The counts are taken as signed values, so a stored word with its top bit set shows up as
    // negative and is refused here instead of being cut down to 16 bits.
    int32_t base = S32(rec), tc = S32(rec + 4), vc = S32(rec + 8);
    // Counts are stored in 16 bits: larger ones cannot be kept.
    if (base < 0 || base > 0xffff || tc < 0 || tc > 0xffff || vc < 0 || vc > gpMAXVERTICES) {
        BadData("sector counts outside what a sector holds");
        return nullptr;
    }
    GpWorldLeaf* leaf = w.carve.TakeLeaf();
    if (!leaf) {
        BadData("more sectors than the world announced");
        return nullptr;
    }
    // ReadSplit accepts 0, 4 and 8 as plane types, so -1 cannot be mistaken for a split.
    leaf->type = -1;
    leaf->materialBase = static_cast<uint16_t>(base);
    leaf->triangleCount = static_cast<uint16_t>(tc);
    leaf->vertexCount = static_cast<uint16_t>(vc);
    leaf->bbox.inf = {F32(rec + 12), F32(rec + 16), F32(rec + 20)};
    leaf->bbox.sup = {F32(rec + 24), F32(rec + 28), F32(rec + 32)};
    // RenderLeaf follows atomicTies until it is back at the list head, so the heads must be set up
    // before the sector is used.
    GxLinkInit(&leaf->atomicTies);
    GxLinkInit(&leaf->lampTies);
    uint32_t format = w.world->format;
    // A native world has no arrays in its sector structs and GpWorldStreamRead reserves no array
    // space for it. The pointers stay null from the zeroed block, although the counts may be above
    // zero.
    if (!w.native) {
        size_t v = static_cast<size_t>(vc);
        auto take = [&](size_t bytes) -> void* {
            void* p = w.carve.TakeArray(bytes);
            if (!p) BadData("sector data beyond what the world announced");
            return p;
        };
        if (vc) {
            // The arrays are taken in the order they are stored: positions, normals, prelit
            // colours, texture coordinates, then triangles. Reader r moves forward through the
            // struct, so swapping two of these steps would read one array's bytes as another's.
            if (!(leaf->positions = static_cast<GxV3d*>(take(v * 12))) || !ReadFloats(r, &leaf->positions[0].x, v * 3))
                return nullptr;
            if (format & gpGEOMNORMALS) {
                if (!(leaf->normals = static_cast<GpPackedNormal*>(take(v * 4))) || !r.Bytes(leaf->normals, vc * 4))
                    return nullptr;
            }
            if (format & gpGEOMPRELIT) {
                if (!(leaf->prelit = static_cast<GxRGBA*>(take(v * 4))) || !r.Bytes(leaf->prelit, vc * 4))
                    return nullptr;
            }
            for (int32_t i = 0; i < w.texSets; ++i)
                if (!(leaf->texCoords[i] = static_cast<GpTexCoords*>(take(v * 8))) ||
                    !ReadFloats(r, &leaf->texCoords[i][0].u, v * 2))
                    return nullptr;
        }
        if (tc) {
            if (!(leaf->triangles = static_cast<GpGeomTriangle*>(take(static_cast<size_t>(tc) * 8)))) return nullptr;
            GpGeomTriangle* tris = leaf->triangles;
            const uint32_t triBytes = static_cast<uint32_t>(tc) * 8;
            // The file's four u16 land in place (checked on the way when they are read where they lie), then take
            // the record's order.
            const uint8_t* stored = nullptr;
#if __BYTE_ORDER__ != __ORDER_BIG_ENDIAN__
            // Current triangles already have the word order of memory, so they can be checked and
            // copied straight from where the reader holds them. Older ones need their words moved
            // first, so they go through the copy into tris below, and so does any case where
            // InPlace yields nothing.
            if (version >= 0x36002) stored = r.InPlace(triBytes);
#endif
            if (!stored) {
                if (!r.Bytes(tris, triBytes)) return nullptr;
                stored = reinterpret_cast<const uint8_t*>(tris);
            }
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            for (int32_t i = 0; i < tc; ++i) {
                const auto* p = reinterpret_cast<const uint8_t*>(&tris[i]);
                tris[i] = {{GxGetLE16(p), GxGetLE16(p + 2), GxGetLE16(p + 4)}, GxGetLE16(p + 6)};
            }
#endif
            if (version < 0x36002)  // older sectors store the material first
                for (int32_t i = 0; i < tc; ++i) {
                    GpGeomTriangle t = tris[i];
                    // The old words land one place off: the material in v[0] and the three
                    // vertices in v[1], v[2] and mtl. Stored words 5, 0, 1, 2 thus become vertices
                    // 0, 1, 2 with material 5.
                    tris[i] = {{t.v[1], t.v[2], t.mtl}, t.v[0]};
                }
            // One pass for the largest vertex index and any material outside the list.
            uint32_t top = 0, badMtl = 0, mtlLimit = static_cast<uint32_t>(w.world->materials.count - base);
            uint16_t topWord = 0;
            bool badWord = false;
            // When stored is tris itself, this rewrites the same bytes and serves as the check
            // alone.
            CopyTriangleWords(stored, reinterpret_cast<uint16_t*>(tris), tc, mtlLimit, &topWord, &badWord);
            top = topWord;
            badMtl = badWord;
            if (top >= static_cast<uint32_t>(vc) || badMtl || base > w.world->materials.count) {
                BadData("sector triangle outside its vertices or the material list");
                return nullptr;
            }
        }
    }
    if (!r.Finish()) return nullptr;
    if (!GxExtensionRegistryConstruct(&g_leafRegistry, leaf)) return nullptr;
    // Recorded after construction succeeded and before the extension chunks are read. FailRead
    // thus destructs exactly those sectors whose extensions were constructed, including one whose
    // chunks failed to load.
    w.built.push_back(leaf);
    if (!ReadExtensions(&g_leafRegistry, s, leaf)) return nullptr;
    return reinterpret_cast<GpWorldNode*>(leaf);
}

GpWorldNode* ReadSplit(WorldRead& w, GxStream* s, int depth) {
    uint8_t rec[kSplitStruct];
    if (!ReadStruct(s, rec, kSplitStruct, nullptr)) return nullptr;
    int32_t type = S32(rec);
    // The type picks the axis: 0, 4 and 8 are x, y and z, the values SectorBuilder::Build chooses
    // from. Other values are refused because AxisRef later uses the type to pick a box coordinate.
    if (type != 0 && type != 4 && type != 8) {
        BadData("plane sector with an unknown axis");
        return nullptr;
    }
    GpWorldSplit* split = w.carve.TakeSplit();
    if (!split) {
        BadData("more plane sectors than the world announced");
        return nullptr;
    }
    split->type = type;
    split->value = F32(rec + 4);
    bool extents = (w.world->format & gpWORLDSPLITEXTENTS) != 0;
    // With extents, each side has its own limit and the two sides may overlap or leave a gap.
    // Without them, both sides end at the plane.
    split->leftValue = extents ? F32(rec + 16) : split->value;
    split->rightValue = extents ? F32(rec + 20) : split->value;
    // The struct's two flags say whether each child is a sector or another plane, which decides
    // the chunk id ReadNode expects. The left subtree comes first in the stream, so it must be
    // read completely before the right one.
    split->left = ReadNode(w, s, U32(rec + 8) != 0, depth + 1);
    if (!split->left) return nullptr;
    split->right = ReadNode(w, s, U32(rec + 12) != 0, depth + 1);
    if (!split->right) return nullptr;
    return reinterpret_cast<GpWorldNode*>(split);
}

GpWorldNode* ReadNode(WorldRead& w, GxStream* s, bool leaf, int depth) {
    // Every walk keeps its pending subtrees on a 63-entry stack: deeper trees are refused here.
    if (depth > gpWORLDSTACKDEPTH) {
        BadData("world tree deeper than its walks can follow");
        return nullptr;
    }
    if (!ExpectChunk(s, leaf ? gxID_LEAFSECTOR : gxID_SPLITSECTOR)) return nullptr;
    return leaf ? ReadLeaf(w, s) : ReadSplit(w, s, depth);
}

// Gives each sector the part of the world box that its planes leave to it. It starts from w->bbox,
// so the world's box must be set before the call.
void ComputePartitions(GpWorld* w) {
    struct Item {
        GpWorldNode* node;
        GxBoundBox box;
    };
    // Unlike ForEachLeaf this pushes both children, so a popped split adds two items at once and
    // the stack needs more room.
    Item stack[gpWORLDSTACKDEPTH + 2];
    int top = 0;
    stack[top++] = {w->root, w->bbox};
    while (top > 0) {
        Item it = stack[--top];
        if (IsLeaf(it.node)) {
            Leaf(it.node)->partitionBox = it.box;
            continue;
        }
        GpWorldSplit* sp = Split(it.node);
        Item left = {sp->left, it.box}, right = {sp->right, it.box};
        // The left child is cut from above and the right one from below. A box from 0 to 10 with
        // leftValue 6 and rightValue 5 gives 0 to 6 and 5 to 10: the parts overlap where triangles
        // straddle the plane.
        AxisRef(left.box.sup, sp->type) = sp->leftValue;
        AxisRef(right.box.inf, sp->type) = sp->rightValue;
        stack[top++] = right;
        stack[top++] = left;
    }
}

// Takes the world's record off the list that GpWorldOfLeaf searches and returns it to the pool. It
// does nothing when the module or the record is absent. The loop must end once the record is given
// back, since l lies inside it.
void RemoveBlock(GpWorld* w) {
    DefaultsModule* d = Defaults();
    if (!d) return;
    for (GxLink* l = d->blocks.next; l != &d->blocks; l = l->next) {
        WorldBlock* b = GPW_FROM_LINK(WorldBlock, link, l);
        if (b->world == w) {
            GxLinkRemove(l);
            GxEngineGive(d->blockPool, b);
            return;
        }
    }
}

// Undoes a failed read.
GpWorld* FailRead(WorldRead& r) {
    GpWorld* w = r.world;
    RemoveBlock(w);
    for (GpWorldLeaf* leaf : r.built) ReleaseLeaf(leaf);
    GpMtlArrayClear(&w->materials);
    if (w->object.privateFlags & kExtensionsBuilt) GxExtensionRegistryDestruct(&g_worldRegistry, w);
    GxEngineFreeMemory(w);
    return nullptr;
}

}  // namespace

GxExtensionRegistry* GpWorldRegistry() { return &g_worldRegistry; }
GxExtensionRegistry* GpWorldLeafRegistry() { return &g_leafRegistry; }

// The block size is fixed when a world is read, so an extension added later has no room in worlds
// that already exist. Register extensions before reading worlds; the same holds for sectors.
int32_t GpWorldAddExtension(int32_t size, int32_t id, GxExtConstructor c, GxExtDestructor d, GxExtCopier cp) {
    return GxExtensionRegistryAdd(&g_worldRegistry, size, id, c, d, cp);
}
int32_t GpWorldAddExtensionStream(int32_t id, GxExtReadFn r, GxExtWriteFn w, GxExtSizeFn s) {
    return GxExtensionRegistryAddStream(&g_worldRegistry, id, r, w, s);
}
int32_t GpWorldLeafAddExtension(int32_t size, int32_t id, GxExtConstructor c, GxExtDestructor d, GxExtCopier cp) {
    return GxExtensionRegistryAdd(&g_leafRegistry, size, id, c, d, cp);
}
int32_t GpWorldLeafAddExtensionStream(int32_t id, GxExtReadFn r, GxExtWriteFn w, GxExtSizeFn s) {
    return GxExtensionRegistryAddStream(&g_leafRegistry, id, r, w, s);
}

// Reads a world into one block laid out as world, sectors, plane sectors, arrays, all sized from
// the counts in the header struct. Failures before the block exists return null directly; once it
// is listed, they go through FailRead. The caller owns the result and ends it with GpWorldDispose.
GpWorld* GpWorldStreamRead(GxStream* s) {
    DefaultsModule* d = Defaults();
    if (!d) return nullptr;
    uint8_t rec[kWorldStruct];
    uint32_t length = 0;
    if (!ReadStruct(s, rec, kWorldStruct, nullptr, nullptr, &length)) return nullptr;
    int32_t tc = S32(rec + 16), vc = S32(rec + 20), planes = S32(rec + 24), leaves = S32(rec + 28);
    if (S32(rec + 32) > 0) {
        GxErrorPostCore(gxERRBADVERSION);
        return nullptr;
    }
    uint32_t format = U32(rec + 36);
    int32_t sets = TexSetsOf(format);
    bool native = (format & gpGEOMNATIVE) != 0;
    // Counts must fit the stream before the block is sized from them: every
    // sector and plane sector costs at least its headers and struct.
    int64_t left = GxStreamRemaining(s);
    // Positions take 12 bytes, normals and prelit colours 4 each and every texture set 8. A world
    // with normals, colours and one set thus needs 28 bytes per vertex.
    uint64_t perVertex = 12 + ((format & gpGEOMNORMALS) ? 4 : 0) + ((format & gpGEOMPRELIT) ? 4 : 0) + 8ull * sets;
    // Negative counts are raised to 0 so that they cannot wrap to huge unsigned sizes here; the
    // test below still rejects them.
    uint64_t arrays = native ? 0 : perVertex * static_cast<uint64_t>(std::max(vc, 0)) + 8ull * std::max(tc, 0);
    uint64_t minimum = static_cast<uint64_t>(std::max(leaves, 0)) * (3 * gxCHUNKHEADERSIZE + kLeafStruct) +
                       static_cast<uint64_t>(std::max(planes, 0)) * (2 * gxCHUNKHEADERSIZE + kSplitStruct);
    // A world needs at least one sector, even if it has no planes. A negative left skips the size
    // comparison, which leaves the carver's own limits to stop a stream that runs past its counts.
    if (tc < 0 || vc < 0 || planes < 0 || leaves < 1 || sets > gpMAXTEXCOORDSETS ||
        (left >= 0 && minimum + arrays > static_cast<uint64_t>(left))) {
        BadData("world counts do not fit the stream");
        return nullptr;
    }
    size_t head = Align16(g_worldRegistry.sizeSoFar), leafSize = Align16(g_leafRegistry.sizeSoFar);
    size_t size = head + leafSize * leaves + sizeof(GpWorldSplit) * planes + arrays;
    // Records start zeroed; the per-vertex arrays are filled from the stream as they are handed out.
    auto* block = static_cast<uint8_t*>(GxEngineMalloc(size, kHintWorld));
    // The arrays lie at the end of the block, so zeroing size - arrays bytes covers every record
    // in front of them. Null pointers in sectors, such as the meshList tested further down, depend
    // on this.
    if (block) std::memset(block, 0, size - arrays);
    auto* rb = block ? static_cast<WorldBlock*>(GxEngineTake(d->blockPool, kHintBlockRecord)) : nullptr;
    if (!rb) {
        GxEngineFreeMemory(block);
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    auto* w = reinterpret_cast<GpWorld*>(block);
    *rb = {w, size, {nullptr, nullptr}};
    // The block is listed before any sector is read, so GpWorldOfLeaf already finds the world when
    // it is called from a sector's extension reader.
    GxLinkInsertAfter(&d->blocks, &rb->link);
    w->object.type = 7;
    w->object.privateFlags = 1;
    w->renderOrder = gpWORLDRENDERBACK2FRONT;
    w->format = format;
    // Memory holds the negated origin and the stream the plain one; GpWorldStreamSave turns the
    // sign back.
    w->minusOrigin = {-F32(rec + 4), -F32(rec + 8), -F32(rec + 12)};
    w->texCoordSetCount = sets;
    GxLinkInit(&w->clumps);
    GxLinkInit(&w->positionalLamps);
    GxLinkInit(&w->globalLamps);
    w->clumpCursor = &w->clumps;
    GpMtlArrayInit(&w->materials);
    WorldRead r{w,
                {block + head, leaves, block + head + leafSize * leaves, planes,
                 block + head + leafSize * leaves + sizeof(GpWorldSplit) * planes, arrays, leafSize},
                {},
                sets,
                native};
    // The materials come before the tree because ReadLeaf checks each sector's triangles against
    // their count.
    if (!ExpectChunk(s, gxID_MTLARRAY) || !GpMtlArrayStreamLoad(s, &w->materials)) return FailRead(r);
    w->root = ReadNode(r, s, U32(rec) != 0, 0);
    if (!w->root) return FailRead(r);
    w->bbox.sup = {F32(rec + 40), F32(rec + 44), F32(rec + 48)};
    w->bbox.inf = {F32(rec + 52), F32(rec + 56), F32(rec + 60)};
    ComputePartitions(w);
    w->leafRender = GpWorldLeafDefaultRender;
    if (!GxExtensionRegistryConstruct(&g_worldRegistry, w)) return FailRead(r);
    // Set after construction succeeded, so FailRead and GpWorldDispose do not destruct extensions
    // that were never constructed.
    w->object.privateFlags |= kExtensionsBuilt;
    if (!ReadExtensions(&g_worldRegistry, s, w)) return FailRead(r);
    bool strips = (format & gpGEOMTRISTRIP) != 0;
    for (GpWorldLeaf* leaf : r.built) {
        // A sector may have received its mesh list from its own extension chunks, in which case
        // that one is kept. This is why the loop runs after all reading is done.
        if (leaf->meshList) continue;
        // Native sectors have a triangle count but no triangle array, so they are built from zero
        // triangles.
        leaf->meshList = BuildMeshList(leaf->triangles, leaf->triangles ? leaf->triangleCount : 0, &w->materials,
                                       leaf->materialBase, strips);
        if (!leaf->meshList) return FailRead(r);
    }
    return w;
}

// Null is accepted and counts as done. Both walks follow links stored in the block, so the block
// is freed last.
GxBool GpWorldDispose(GpWorld* w) {
    if (!w) return GX_TRUE;
    RemoveBlock(w);
    // Mesh lists are built against the world's materials, so they go while the material array is
    // still filled. The null stored here stops ReleaseLeaf in the second walk from disposing the
    // same list again.
    ForEachLeaf(w->root, [](GpWorldLeaf* l) {
        GpMeshListDispose(l->meshList);
        l->meshList = nullptr;
        return true;
    });
    GpMtlArrayClear(&w->materials);
    ForEachLeaf(w->root, [](GpWorldLeaf* l) {
        ReleaseLeaf(l);
        return true;
    });
    if (w->object.privateFlags & kExtensionsBuilt) GxExtensionRegistryDestruct(&g_worldRegistry, w);
    ReleaseVisibleWalk(w);
    GxEngineFreeMemory(w);
    return GX_TRUE;
}

// A sector has no pointer to its world, but it lies inside the world's block, so the block whose
// address range contains it names the owner. The search is linear in the number of worlds. A
// sector outside every block gives null.
GpWorld* GpWorldOfLeaf(const GpWorldLeaf* leaf) {
    DefaultsModule* d = Defaults();
    if (!d) return nullptr;
    auto* p = reinterpret_cast<const uint8_t*>(leaf);
    for (GxLink* l = d->blocks.next; l != &d->blocks; l = l->next) {
        WorldBlock* b = GPW_FROM_LINK(WorldBlock, link, l);
        auto* start = reinterpret_cast<const uint8_t*>(b->world);
        if (p >= start && p < start + b->size) return b->world;
    }
    return nullptr;
}

GpWorld* GpWorldSetLeafRenderCB(GpWorld* w, GpWorldLeafRenderFn fn) {
    // Null brings back the default, so RenderLeaf can call leafRender without testing it.
    w->leafRender = fn ? fn : GpWorldLeafDefaultRender;
    return w;
}

GpWorldLeafRenderFn GpWorldGetLeafRenderCB(const GpWorld* w) { return w->leafRender; }

GpWorldLeaf* GpWorldLeafDefaultRender(GpWorldLeaf* leaf) {
    // An empty sector counts as drawn. Returning null here would make RenderLeaf skip the atomics
    // tied to it.
    if (leaf->triangleCount == 0) return leaf;
    auto* current = static_cast<GpWorld*>(GxEngineInstance->currentWorld);
    // The sector's own pipeline comes first, then the current world's, then the plugin default.
    GxRenderPipe* p = leaf->pipeline;
    if (!p && current) p = current->pipeline;
    if (!p) p = GpWorldLeafDefaultPipeGet();
    if (!p || !GxRenderPipeRun(p, leaf, GX_TRUE)) return nullptr;
    return leaf;
}

namespace {
struct RenderVisit {
    GpWorld* world;
    GxCamera* camera;
    uint16_t frame;
};

int32_t RenderLeaf(GpWorldLeaf* leaf, void* data) {
    auto* v = static_cast<RenderVisit*>(data);
    // A null result from the sector callback also drops the sector's atomics from this visit. They
    // can still be drawn through another visible sector they are tied to, because they were not
    // stamped with the frame.
    if (!v->world || !v->world->leafRender(leaf)) return 1;
    for (GxLink* l = leaf->atomicTies.next; l != &leaf->atomicTies; l = l->next) {
        GpWorldTie* tie = GPW_FROM_LINK(GpWorldTie, inSector, l);
        auto* a = static_cast<GpAtomic*>(tie->member);
        if (!(a->head.object.flags & gpATOMICRENDER) || a->renderFrame == v->frame) continue;
        // Tested and drawn at most once per camera update, however many sectors it spans.
        if (GxCameraSphereVisibility(v->camera, GpAtomicWorldSphere(a)) != gxSPHEREOUTSIDE) a->render(a);
        // Stamped even when the sphere was outside the view, so the next sector with a tie to this
        // atomic does not repeat the test.
        a->renderFrame = v->frame;
    }
    return 1;
}
}  // namespace

// Needs a camera that is currently updating; without one nothing is drawn and w is still returned.
// The frame number is copied once, so all sectors of the pass compare against the same value.
GpWorld* GpWorldRender(GpWorld* w) {
    GxCamera* camera = GxCameraCurrent();
    if (!camera) return w;
    RenderVisit v = {static_cast<GpWorld*>(GxEngineInstance->currentWorld), camera, GxEngineInstance->renderFrame};
    GxCameraVisitVisibleLeaves(camera, RenderLeaf, &v);
    return w;
}

GpWorld* GpWorldVisitLeaves(GpWorld* w, GpWorldLeafCallback fn, void* data) {
    // The walk ends at the first null that fn returns, and the caller gets w either way.
    ForEachLeaf(w->root, [&](GpWorldLeaf* l) { return fn(l, data) != nullptr; });
    return w;
}

GpWorld* GpWorldForAllMaterials(GpWorld* w, GpMtlCallback fn, void* data) {
    for (int32_t i = 0; i < w->materials.count; ++i)
        if (!fn(w->materials.entries[i], data)) break;
    return w;
}

GpWorld* GpWorldSetRenderOrder(GpWorld* w, int32_t order) {
    w->renderOrder = order;
    return w;
}

const GxBoundBox* GpWorldGetBBox(const GpWorld* w) { return &w->bbox; }

int32_t GpWorldLeafCount(const GpWorld* w) {
    int32_t n = 0;
    // The comma expression counts the sector and then yields true, which keeps the walk going.
    ForEachLeaf(const_cast<GpWorldNode*>(w->root), [&](GpWorldLeaf*) { return ++n, true; });
    return n;
}

// ---- the world chunk writer ----

namespace {

struct WorldCounts {
    int32_t leaves = 0, planes = 0, vertices = 0, triangles = 0;
};

// Totals for the world struct. A vertex used by several sectors is counted once in each, which is
// what the reader needs to size its arrays.
void Count(const GpWorldNode* n, WorldCounts& c) {
    if (IsLeaf(n)) {
        ++c.leaves;
        c.vertices += Leaf(n)->vertexCount;
        c.triangles += Leaf(n)->triangleCount;
        return;
    }
    ++c.planes;
    Count(Split(n)->left, c);
    Count(Split(n)->right, c);
}

// Must match WriteNode byte for byte, because the chunk header with this size goes out before the
// data. With normals and one texture set a vertex takes 24 bytes, so 4 vertices and 2 triangles
// give 44 + 96 + 16 = 156.
uint32_t LeafStructSize(const GpWorld* w, const GpWorldLeaf* l) {
    if (w->format & gpGEOMNATIVE) return kLeafStruct;
    uint32_t perVertex = 12 + ((w->format & gpGEOMNORMALS) ? 4 : 0) + ((w->format & gpGEOMPRELIT) ? 4 : 0) +
                         8 * static_cast<uint32_t>(w->texCoordSetCount);
    return kLeafStruct + perVertex * l->vertexCount + 8u * l->triangleCount;
}

// Payload of a node's chunk without the node's own header, which the parent adds for each child. A
// sector holds a struct and an extension chunk, a split holds a struct and two child chunks.
// WriteNode calls this again at each level, so the lower parts of the tree are measured
// repeatedly.
uint32_t NodeSize(const GpWorld* w, const GpWorldNode* n) {
    if (IsLeaf(n))
        return gxCHUNKHEADERSIZE + LeafStructSize(w, Leaf(n)) + gxCHUNKHEADERSIZE +
               static_cast<uint32_t>(GxExtensionRegistryChunksSize(&g_leafRegistry, n));
    return gxCHUNKHEADERSIZE + kSplitStruct + gxCHUNKHEADERSIZE + NodeSize(w, Split(n)->left) + gxCHUNKHEADERSIZE +
           NodeSize(w, Split(n)->right);
}

// Writes node `n` and, for a split, both subtrees depth first, in the chunk layout ReadNode reads; false when
// a write fails.
bool WriteNode(const GpWorld* w, const GpWorldNode* n, GxStream* s) {
    if (!PutHead(s, IsLeaf(n) ? gxID_LEAFSECTOR : gxID_SPLITSECTOR, NodeSize(w, n))) return false;
    Bytes b;
    if (!IsLeaf(n)) {
        const GpWorldSplit* sp = Split(n);
        b.S32(sp->type);
        b.F32(sp->value);
        // These flags tell ReadSplit which kind of chunk follows for each child, so they must
        // agree with the ids the recursive calls write.
        b.U32(IsLeaf(sp->left) ? 1 : 0);
        b.U32(IsLeaf(sp->right) ? 1 : 0);
        b.F32(sp->leftValue);
        b.F32(sp->rightValue);
        return PutStruct(s, b) && WriteNode(w, sp->left, s) && WriteNode(w, sp->right, s);
    }
    const GpWorldLeaf* l = Leaf(n);
    b.S32(l->materialBase);
    b.S32(l->triangleCount);
    b.S32(l->vertexCount);
    for (const GxV3d* v : {&l->bbox.inf, &l->bbox.sup}) {
        b.F32(v->x);
        b.F32(v->y);
        b.F32(v->z);
    }
    // Two zero words fill the record to kLeafStruct: 12 bytes of counts, 24 of box and these 8
    // make 44.
    b.S32(0);
    b.S32(0);
    if (!(w->format & gpGEOMNATIVE)) {
        size_t vc = l->vertexCount;
        for (size_t i = 0; i < vc; ++i) {
            b.F32(l->positions[i].x);
            b.F32(l->positions[i].y);
            b.F32(l->positions[i].z);
        }
        if ((w->format & gpGEOMNORMALS) && vc) b.Raw(l->normals, vc * 4);
        if ((w->format & gpGEOMPRELIT) && vc) b.Raw(l->prelit, vc * 4);
        for (int32_t k = 0; k < w->texCoordSetCount; ++k)
            for (size_t i = 0; i < vc; ++i) {
                b.F32(l->texCoords[k][i].u);
                b.F32(l->texCoords[k][i].v);
            }
        // Vertices first, then the material. ReadLeaf takes this order for versions from 0x36002
        // on.
        for (uint32_t i = 0; i < l->triangleCount; ++i) {
            const GpGeomTriangle& t = l->triangles[i];
            b.U16(t.v[0]);
            b.U16(t.v[1]);
            b.U16(t.v[2]);
            b.U16(t.mtl);
        }
    }
    return PutStruct(s, b) && GxExtensionRegistryWriteChunks(&g_leafRegistry, s, l);
}

}  // namespace

// Also a payload size: the world's own header is left out, and GpWorldStreamSave passes the result
// straight to PutHead.
uint32_t GpWorldStreamSize(const GpWorld* w) {
    return gxCHUNKHEADERSIZE + kWorldStruct + gxCHUNKHEADERSIZE + GpMtlArrayStreamSize(&w->materials) +
           gxCHUNKHEADERSIZE + NodeSize(w, w->root) + gxCHUNKHEADERSIZE +
           static_cast<uint32_t>(GxExtensionRegistryChunksSize(&g_worldRegistry, w));
}

// Writes the world in the order GpWorldStreamRead expects: struct, materials, tree, extensions.
// The counts are taken from the tree as it stands. Null means a write failed, and the stream may
// then hold part of a world.
const GpWorld* GpWorldStreamSave(const GpWorld* w, GxStream* s) {
    WorldCounts c;
    Count(w->root, c);
    Bytes b;
    b.U32(IsLeaf(w->root) ? 1 : 0);
    b.F32(-w->minusOrigin.x);
    b.F32(-w->minusOrigin.y);
    b.F32(-w->minusOrigin.z);
    b.S32(c.triangles);
    b.S32(c.vertices);
    b.S32(c.planes);
    b.S32(c.leaves);
    // The reader refuses a world with a positive value in this field.
    b.S32(0);
    b.U32(w->format);
    // The world's box is stored sup first, whereas a sector's box is stored inf first.
    for (const GxV3d* v : {&w->bbox.sup, &w->bbox.inf}) {
        b.F32(v->x);
        b.F32(v->y);
        b.F32(v->z);
    }
    if (!PutHead(s, gxID_WORLD, GpWorldStreamSize(w)) || !PutStruct(s, b)) return nullptr;
    if (!GpMtlArrayStreamSave(&w->materials, s)) return nullptr;
    if (!WriteNode(w, w->root, s)) return nullptr;
    if (!GxExtensionRegistryWriteChunks(&g_worldRegistry, s, w)) return nullptr;
    return w;
}
