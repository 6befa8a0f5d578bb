// The skin plug-in: skin records of geometries, the hierarchy binding of
// atomics, their stream chunks and the pipeline choice after a read.
#include <algorithm>
#include <cstring>
#include <vector>

#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxmemory.h"
#include "graphics/gxstream.h"
#include "plugins/skin/gpskininternal.h"

namespace gpskin {
// Built on the first call, so code that runs during static initialisation elsewhere still gets a
// constructed object.
Globals& G() {
    static Globals g;
    return g;
}
}  // namespace gpskin

using namespace gpskin;

namespace {

// NativeRead accepts both ends of this range.
constexpr uint32_t kNativeVersionLow = 0x35000, kNativeVersionHigh = 0x37002;
constexpr uint32_t kNativePlatform = 9;
// Bytes of the three split words (bone limit, mesh count, run count). GeomWrite puts them out even
// when the skin has no split, so GeomSize adds them unconditionally.
constexpr int32_t kSplitHead = 12;

// The atomic's hierarchy pointer inside its extension block, returned by reference so that one
// helper serves reads and writes. The offset must be valid: with -1 this would address memory in
// front of the atomic, so the public functions test it first.
GpHAnimHierarchy*& AtomicSlot(const GpAtomic* atomic) {
    return *reinterpret_cast<GpHAnimHierarchy**>(const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(atomic)) +
                                                 G().atomicOffset);
}
GpSkinData*& GeometrySlot(const GpGeom* geometry) {
    return *reinterpret_cast<GpSkinData**>(const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(geometry)) +
                                           G().geometryOffset);
}

void BadData(const char* why) { GxErrorPostCode(gpSKINPLUGINID, gxERRBADCHUNK, why); }

// Gives a zeroed record, or null while no engine is open (no pool) or when the pool cannot supply
// one. Pool blocks are reused, and SkinFree decides by null pointers what to release, so the
// clearing must stay.
GpSkinData* SkinTake() {
    if (!G().skinPool) return nullptr;
    auto* s = static_cast<GpSkinData*>(GxBlockPoolTake(G().skinPool, kHintGlobals));
    if (s) std::memset(s, 0, sizeof *s);
    return s;
}

// The remap, mesh runs and bone runs share one allocation that starts at boneRemap, so one free
// releases all three. Zeroing the counts matters too: meshCount 0 is how the size and write code
// recognises a skin without a split.
void SplitFree(GpSkinData* s) {
    if (s->boneRemap) GxEngineFreeMemory(s->boneRemap);
    s->boneRemap = s->meshRuns = s->boneRuns = nullptr;
    s->boneLimit = s->meshCount = s->runCount = 0;
}

// Accepts null and half-built records, which lets the readers call it from their failure paths.
// After the last EngineClose the pool is gone together with its records' storage handling, so the
// arrays are still freed here but the record is not handed back.
void SkinFree(GpSkinData* s) {
    if (!s) return;
    if (s->arrays) GxEngineFreeMemory(s->arrays);
    SplitFree(s);
    if (G().skinPool) GxBlockPoolGive(G().skinPool, s);
}

// The arrays block: used-bone list (room entries), B matrices on a 16-byte
// boundary, V index words, V weight quadruples; zero-filled.
bool ArraysCreate(GpSkinData* s, int32_t bones, int32_t vertices, int32_t usedRoom) {
    // One allocation holds the four arrays, and the extra 15 bytes cover the worst rounding up to
    // a 16-byte boundary. With 64-byte matrices, room 3, 2 bones and 10 vertices it takes 3 + 15 +
    // 128 + 40 + 160 = 346 bytes.
    const size_t room = size_t(usedRoom);
    const size_t bytes = room + 15 + sizeof(GxMatrix) * size_t(bones) + 4 * size_t(vertices) + 16 * size_t(vertices);
    auto* block = static_cast<uint8_t*>(GxEngineCalloc(1, bytes, kHintArrays));
    if (!block) return false;
    s->arrays = block;
    s->usedBones = block;
    uintptr_t m = reinterpret_cast<uintptr_t>(block + room);
    // Rounds up: an address ending in hex 3 moves on by 13 bytes, one ending in 0 stays. The index
    // words and weights follow the matrices directly and so keep at least 4-byte alignment.
    m = (m + 15) & ~uintptr_t(15);
    s->inverseBind = reinterpret_cast<GxMatrix*>(m);
    s->vertexIndices = reinterpret_cast<uint32_t*>(m + sizeof(GxMatrix) * size_t(bones));
    s->vertexWeights = reinterpret_cast<float*>(m + sizeof(GxMatrix) * size_t(bones) + 4 * size_t(vertices));
    s->boneCount = bones;
    s->vertexCount = vertices;
    // The capacity of usedBones, which DeriveUsed must not pass because the matrices lie behind
    // the list.
    s->usedRoom = usedRoom;
    return true;
}

// Weights of every vertex whose first weight is below 1 sorted descending, index bytes swapped along.
void SortWeights(GpSkinData* s) {
    for (int32_t v = 0; v < s->vertexCount; ++v) {
        float* w = s->vertexWeights + 4 * v;
        // A first weight of 1 or more leaves the vertex as it is.
        if (!(w[0] < 1.0f)) continue;
        uint8_t b[4];
        // Byte k of the word, counted from the lowest, names the bone of weight k, so each swap of
        // weights must swap the bytes as well. Weights 0.2, 0.5, 0.3, 0 with word 0x00030201
        // become 0.5, 0.3, 0.2, 0 with word 0x00010302.
        const uint32_t word = s->vertexIndices[v];
        for (int k = 0; k < 4; ++k) b[k] = uint8_t(word >> (8 * k));
        bool swapped = true;
        while (swapped) {
            swapped = false;
            // The strict comparison leaves equal weights in place; swapping them would keep the
            // outer loop running for ever.
            for (int k = 0; k < 3; ++k)
                if (w[k] < w[k + 1]) {
                    std::swap(w[k], w[k + 1]);
                    std::swap(b[k], b[k + 1]);
                    swapped = true;
                }
        }
        s->vertexIndices[v] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
}

void SortUsed(GpSkinData* s) { std::sort(s->usedBones, s->usedBones + s->usedBoneCount); }

// Brings a record into the order kept for assigned skins: weights descending and used bones
// ascending. Running it again changes nothing, so a skin prepared when created can be prepared
// again when assigned.
void Prepare(GpSkinData* s) {
    SortWeights(s);
    SortUsed(s);
}

// Weights in use found from the data: 1 and up while the next weight of a vertex is not 0.
int32_t DeriveWeightCount(const GpSkinData* s) {
    // The count carries over from vertex to vertex and only grows. Weights (0.6, 0.4, 0, 0) raise
    // it to 2, and a following (0.5, 0.3, 0.2, 0) raises it to 3. With no vertices it stays 1, the
    // lowest count GeomRead accepts.
    int32_t d = 1;
    for (int32_t v = 0; v < s->vertexCount && d < 4; ++v)
        while (d < 4 && s->vertexWeights[4 * v + d] != 0.0f) ++d;
    return d;
}

// The used-bone list over the first d weights of every vertex, in first-appearance order.
void DeriveUsed(GpSkinData* s, int32_t d) {
    // Indexed by a bone byte, so 256 entries cover every possible value even before BonesInRange
    // has checked the indices.
    bool seen[256] = {};
    s->usedBoneCount = 0;
    for (int32_t v = 0; v < s->vertexCount; ++v)
        for (int32_t k = 0; k < d; ++k) {
            // A weight of 0 has no influence, so the bone byte beside it may hold anything and
            // must not enter the list.
            if (s->vertexWeights[4 * v + k] == 0.0f) continue;
            const uint8_t b = uint8_t(s->vertexIndices[v] >> (8 * k));
            if (seen[b] || s->usedBoneCount >= s->usedRoom) continue;
            seen[b] = true;
            s->usedBones[s->usedBoneCount++] = b;
        }
}

// Every bone a non-zero weight names, and every listed used bone, lies below B.
bool BonesInRange(const GpSkinData* s) {
    // Must run before the bone indices are relied on. It checks all four weights of a vertex,
    // whatever weight count the record states.
    for (int32_t i = 0; i < s->usedBoneCount; ++i)
        if (s->usedBones[i] >= s->boneCount) return false;
    for (int32_t v = 0; v < s->vertexCount; ++v)
        for (int32_t k = 0; k < 4; ++k) {
            const float w = s->vertexWeights[4 * v + k];
            if (!(w >= 0.0f) || w > 1e30f) return false;  // negative, NaN or infinite weights
            // The index byte is checked only beside a non-zero weight, so filler bytes in unused
            // places do not make a skin fail.
            if (w != 0.0f && int32_t((s->vertexIndices[v] >> (8 * k)) & 0xFF) >= s->boneCount) return false;
        }
    return true;
}

// Checks a split before it is stored. It reads bones, 2 * meshes and 2 * runs bytes from the three
// arrays without knowing their sizes, so the caller must have made sure they are that long. The
// count tests come first because the loops depend on them.
bool SplitValid(int32_t bones, int32_t limit, int32_t meshes, int32_t runs, const uint8_t* remap,
                const uint8_t* meshRuns, const uint8_t* boneRuns) {
    if (limit < 1 || limit > bones || meshes < 1 || meshes > 0xFFFF || runs < 0 || runs > 0xFFFF) return false;
    // A remap entry is a place below the bone limit, or 0xFF, which is exempt from the limit.
    for (int32_t b = 0; b < bones; ++b)
        if (remap[b] != 0xFF && remap[b] >= limit) return false;
    // The two bytes of a mesh's pair may not add up past the run count: the pair (2, 3) needs at
    // least 5 runs.
    for (int32_t m = 0; m < meshes; ++m)
        if (int32_t(meshRuns[2 * m]) + meshRuns[2 * m + 1] > runs) return false;
    // A bone run is a first bone and a length of at least 1, and must end within the skeleton:
    // (10, 4) covers bones 10 to 13 and needs 14 bones.
    for (int32_t r = 0; r < runs; ++r)
        if (boneRuns[2 * r + 1] < 1 || int32_t(boneRuns[2 * r]) + boneRuns[2 * r + 1] > bones) return false;
    return true;
}

// Copies an already validated split, laid out as remap, mesh pairs, run pairs. With 40 bones, 3
// meshes and 5 runs that is 56 bytes, the mesh pairs at 40 and the run pairs at 46.
bool SplitStore(GpSkinData* s, int32_t limit, int32_t meshes, int32_t runs, const uint8_t* bytes) {
    const size_t n = size_t(s->boneCount) + 2 * size_t(meshes) + 2 * size_t(runs);
    auto* block = static_cast<uint8_t*>(GxEngineCalloc(1, n ? n : 1, kHintArrays));
    if (!block) return false;
    // The old split goes only once the new block exists, so a failed allocation leaves the skin
    // unchanged. The source bytes must not lie in the old split, since they are copied after this.
    SplitFree(s);
    std::memcpy(block, bytes, n);
    s->boneRemap = block;
    s->meshRuns = block + s->boneCount;
    s->boneRuns = block + s->boneCount + 2 * meshes;
    s->boneLimit = limit;
    s->meshCount = meshes;
    s->runCount = runs;
    return true;
}

// ---- little-endian reading over a chunk held in memory ----

struct Reader {
    // The next unread byte and the number of bytes behind it. They move together, and a read that
    // does not fit returns false without moving either.
    const uint8_t* p;
    size_t left;
    bool Take(void* out, size_t n) {
        if (n > left) return false;
        if (n) std::memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
    bool U32(uint32_t* v) {
        uint8_t b[4];
        if (!Take(b, 4)) return false;
        *v = GxGetLE32(b);
        return true;
    }
    // Converts count little-endian words to the machine's order. Floats and matrices pass through
    // as plain 32-bit patterns, so their values are not altered.
    bool Words(void* out, size_t count) {
        if (count * 4 > left) return false;
        auto* o = static_cast<uint32_t*>(out);
        for (size_t i = 0; i < count; ++i) o[i] = GxGetLE32(p + 4 * i);
        p += 4 * count;
        left -= 4 * count;
        return true;
    }
    bool Matrices(GxMatrix* m, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            if (!Words(&m[i], 16)) return false;
        return true;
    }
};

// Takes the whole chunk from the stream before it is parsed, so the parsers can test each step
// against the bytes that are left.
bool ReadWhole(GxStream* stream, int32_t length, std::vector<uint8_t>* bytes) {
    if (length < 0) return false;
    // Tested before the resize, so a length larger than the stream's known remainder does not
    // cause a huge allocation. A negative remainder skips the test, and the read below then
    // detects a short stream.
    if (GxStreamRemaining(stream) >= 0 && GxStreamRemaining(stream) < length) return false;
    bytes->resize(size_t(length));
    return length == 0 || GxStreamReadBytes(stream, bytes->data(), uint32_t(length)) == uint32_t(length);
}

// Meshes the geometry draws: its mesh list's, or the distinct material groups of its triangles.
int32_t MeshesOf(const GpGeom* g) {
    if (g->meshList) return g->meshList->meshCount;
    // The last slot gathers the triangles with no material or with an index beyond the list, which
    // count together as one group. Triangles with materials 0, 0, 2 and none give 3.
    std::vector<bool> seen(size_t(g->materials.count) + 1, false);
    int32_t n = 0;
    for (int32_t i = 0; g->triangles && i < g->triangleCount; ++i) {
        const uint16_t m = g->triangles[i].mtl;
        const size_t slot = m == gpNOMATERIAL || m >= g->materials.count ? size_t(g->materials.count) : m;
        if (!seen[slot]) {
            seen[slot] = true;
            ++n;
        }
    }
    return n;
}

GxStream* NativeRead(GxStream* stream, int32_t length, GpGeom* g) {
    std::vector<uint8_t> bytes;
    if (!ReadWhole(stream, length, &bytes)) return nullptr;
    Reader r{bytes.data(), bytes.size()};
    // Walks nested chunks, each headed by type, length and version stamp, and skips those that are
    // not of type 1. Each round uses up at least the 12 header bytes, so the loop ends with either
    // a match or a short read.
    for (;;) {
        uint32_t type = 0, len = 0, stamp = 0;
        if (!r.U32(&type) || !r.U32(&len) || !r.U32(&stamp)) return nullptr;
        if (type == 1) {
            uint32_t version = 0, build = 0;
            GxStreamStampDecode(stamp, &version, &build);
            if (version < kNativeVersionLow || version > kNativeVersionHigh) {
                GxErrorPostCode(gpSKINPLUGINID, gxERRBADVERSION);
                return nullptr;
            }
            break;
        }
        if (len > r.left) return nullptr;
        r.p += len;
        r.left -= len;
    }
    uint32_t platform = 0, bones = 0;
    if (!r.U32(&platform) || platform != kNativePlatform || !r.U32(&bones)) return nullptr;
    if (bones > uint32_t(gpSKINMAXBONES)) {
        BadData("native skin bone count past 256");
        return nullptr;
    }
    GpSkinData* s = SkinTake();
    if (!s) return nullptr;
    // Only the bone count is kept. The arrays stay null and the vertex and used-bone counts 0, so
    // the Prepare inside GpSkinGeometryAssignSkin has nothing to sort.
    s->boneCount = int32_t(bones);
    GpSkinData* replaced = GpSkinGeometryQuerySkin(g);  // an earlier chunk's skin: the reader made it, so frees it
    // The old skin has to be fetched before this call, which overwrites the slot without freeing
    // what was there.
    GpSkinGeometryAssignSkin(g, s);
    SkinFree(replaced);
    return stream;
}

// ---- geometry extension ----

void* GeomConstruct(void* object, int32_t offset, int32_t) {
    *reinterpret_cast<GpSkinData**>(static_cast<uint8_t*>(object) + offset) = nullptr;
    return object;
}
// The geometry owns the skin in its slot, so the skin is freed with it.
void* GeomDestruct(void* object, int32_t offset, int32_t) {
    auto*& s = *reinterpret_cast<GpSkinData**>(static_cast<uint8_t*>(object) + offset);
    SkinFree(s);
    s = nullptr;
    return object;
}
// Copies no skin: two geometries holding the same pointer would both free it in GeomDestruct.
void* GeomCopy(void* dst, const void*, int32_t, int32_t) { return dst; }

int32_t GeomSize(const void* object, int32_t offset, int32_t) {
    const auto* g = static_cast<const GpGeom*>(object);
    const GpSkinData* s = *reinterpret_cast<GpSkinData* const*>(static_cast<const uint8_t*>(object) + offset);
    if (!s || (g->format & gpGEOMNATIVE)) return 0;
    // Must agree byte for byte with GeomWrite, because GeomRead refuses a chunk with bytes left
    // over. 30 bones, 25 of them used, and 100 vertices without a split give 4 + 25 + 2000 + 1920
    // + 12 = 3961; a split of 2 meshes and 4 runs adds 30 + 4 + 8 = 42.
    int32_t size = 4 + s->usedBoneCount + 20 * s->vertexCount + 64 * s->boneCount + kSplitHead;
    if (s->meshCount != 0) size += s->boneCount + 2 * s->meshCount + 2 * s->runCount;
    return size;
}

GxStream* GeomWrite(GxStream* stream, int32_t, const void* object, int32_t offset, int32_t) {
    const auto* g = static_cast<const GpGeom*>(object);
    const GpSkinData* s = *reinterpret_cast<GpSkinData* const*>(static_cast<const uint8_t*>(object) + offset);
    if (!s || (g->format & gpGEOMNATIVE)) return stream;
    // The vertex count is not part of the chunk; the reader takes it from the geometry.
    const uint8_t head[4] = {uint8_t(s->boneCount), uint8_t(s->usedBoneCount), uint8_t(s->maxWeights), 0};
    if (!GxStreamWriteBytes(stream, head, 4)) return nullptr;
    if (s->usedBoneCount && !GxStreamWriteBytes(stream, s->usedBones, uint32_t(s->usedBoneCount))) return nullptr;
    const uint32_t v = uint32_t(s->vertexCount);
    if (v && !GxStreamWriteConverted(stream, s->vertexIndices, 4 * v)) return nullptr;
    if (v && !GxStreamWriteConverted(stream, s->vertexWeights, 16 * v)) return nullptr;
    for (int32_t b = 0; b < s->boneCount; ++b)
        if (!GxStreamWriteConverted(stream, &s->inverseBind[b], 64)) return nullptr;
    // Without a split three zeros are written, and GeomRead takes a mesh count of 0 as the sign
    // that no split bytes follow.
    const int32_t split[3] = {s->meshCount ? s->boneLimit : 0, s->meshCount, s->meshCount ? s->runCount : 0};
    if (!GxStreamWriteConverted(stream, split, 12)) return nullptr;
    if (s->meshCount) {
        const uint32_t n = uint32_t(s->boneCount + 2 * s->meshCount + 2 * s->runCount);
        // One write covers the remap, mesh pairs and run pairs, which lie back to back from
        // boneRemap.
        if (n && !GxStreamWriteBytes(stream, s->boneRemap, n)) return nullptr;
    }
    return stream;
}

// Builds a complete record off to the side and puts it in the geometry's slot only after every
// check has passed, so a refused chunk leaves an earlier skin in place. The geometry's vertex
// count must already be set, as it fixes the sizes of the arrays.
GxStream* GeomRead(GxStream* stream, int32_t length, void* object, int32_t offset, int32_t) {
    auto* g = static_cast<GpGeom*>(object);
    if (g->format & gpGEOMNATIVE) return NativeRead(stream, length, g);
    std::vector<uint8_t> bytes;
    if (!ReadWhole(stream, length, &bytes)) {
        BadData("skin chunk runs short");
        return nullptr;
    }
    Reader r{bytes.data(), bytes.size()};
    uint8_t head[4];
    if (!r.Take(head, 4)) return nullptr;
    const int32_t bones = head[0], used = head[1], weights = head[2];
    const int32_t vertices = g->vertexCount;
    if (weights < 1 || weights > 4 || used > bones) {
        BadData("skin header out of range");
        return nullptr;
    }
    GpSkinData* s = SkinTake();
    if (!s) return nullptr;
    // For failures that should be reported as bad data. Failed allocations free the record
    // directly instead, so they are not posted as a bad chunk.
    auto fail = [&](const char* why) -> GxStream* {
        BadData(why);
        SkinFree(s);
        return nullptr;
    };
    // A file that lists no used bones gets room for all of them, because the list is then derived
    // from the weights further down.
    if (!ArraysCreate(s, bones, vertices, used ? used : bones)) {
        SkinFree(s);
        return nullptr;
    }
    if (!r.Take(s->usedBones, size_t(used)) || !r.Words(s->vertexIndices, size_t(vertices)) ||
        !r.Words(s->vertexWeights, 4 * size_t(vertices)) || !r.Matrices(s->inverseBind, bones))
        return fail("skin chunk runs short");
    s->usedBoneCount = used;
    uint32_t split[3];
    if (!r.Words(split, 3)) return fail("skin chunk runs short");
    const int32_t limit = int32_t(split[0]), meshes = int32_t(split[1]), runs = int32_t(split[2]);
    if (meshes > 0) {
        if (runs < 0 || runs > 0xFFFF || meshes > 0xFFFF) return fail("skin split counts out of range");
        const size_t n = size_t(bones) + 2 * size_t(meshes) + 2 * size_t(runs);
        // SplitValid reads the block without bounds of its own, so the block's size is tested
        // against the chunk first.
        if (n > r.left) return fail("skin chunk runs short");
        const uint8_t* block = r.p;
        if (!SplitValid(bones, limit, meshes, runs, block, block + bones, block + bones + 2 * meshes))
            return fail("skin split data does not describe the bones");
        // More split meshes than the geometry draws are accepted; fewer would leave a mesh without
        // its pair.
        if (meshes < MeshesOf(g)) return fail("skin split data does not cover the meshes");
        if (!SplitStore(s, limit, meshes, runs, block)) {
            SkinFree(s);
            return nullptr;
        }
        r.p += n;
        r.left -= n;
    }
    if (r.left != 0) return fail("skin chunk longer than its data");
    if (used == 0) DeriveUsed(s, DeriveWeightCount(s));
    if (!BonesInRange(s)) return fail("skin bone index out of range");
    s->maxWeights = weights;
    GpSkinData*& slot = *reinterpret_cast<GpSkinData**>(static_cast<uint8_t*>(object) + offset);
    SkinFree(slot);
    slot = s;
    Prepare(s);
    return stream;
}

// ---- atomic extension ----

void* AtomicConstruct(void* object, int32_t offset, int32_t) {
    *reinterpret_cast<GpHAnimHierarchy**>(static_cast<uint8_t*>(object) + offset) = nullptr;
    return object;
}
// The copy shares the source's hierarchy pointer. The atomic does not own the hierarchy, so
// nothing is duplicated or counted.
void* AtomicCopy(void* dst, const void* src, int32_t offset, int32_t) {
    std::memcpy(static_cast<uint8_t*>(dst) + offset, static_cast<const uint8_t*>(src) + offset,
                sizeof(GpHAnimHierarchy*));
    return dst;
}
// The atomic chunk is read but not written; skins are saved with their geometry.
int32_t AtomicSize(const void*, int32_t, int32_t) { return 0; }
GxStream* AtomicWrite(GxStream* stream, int32_t, const void*, int32_t, int32_t) { return stream; }

// The older per-atomic form.
GxStream* AtomicRead(GxStream* stream, int32_t length, void* object, int32_t, int32_t) {
    auto* a = static_cast<GpAtomic*>(object);
    GpGeom* g = a->geometry;
    // A geometry that already has a skin keeps it, and the chunk is skipped. This also means the
    // slot is empty when it is filled below, so nothing has to be freed there.
    if (!g || GpSkinGeometryQuerySkin(g)) return length >= 0 ? GxStreamSkip(stream, uint32_t(length)) : nullptr;
    std::vector<uint8_t> bytes;
    if (!ReadWhole(stream, length, &bytes)) {
        BadData("skin chunk runs short");
        return nullptr;
    }
    Reader r{bytes.data(), bytes.size()};
    uint32_t bones = 0, skipped = 0;
    if (!r.U32(&bones) || !r.U32(&skipped)) return nullptr;
    if (bones > uint32_t(gpSKINMAXBONES)) {
        BadData("skin bone count past 256");
        return nullptr;
    }
    GpSkinData* s = SkinTake();
    if (!s) return nullptr;
    auto fail = [&](const char* why) -> GxStream* {
        BadData(why);
        SkinFree(s);
        return nullptr;
    };
    if (!ArraysCreate(s, int32_t(bones), g->vertexCount, int32_t(bones))) {
        SkinFree(s);
        return nullptr;
    }
    const size_t v = size_t(g->vertexCount);
    if (!r.Words(s->vertexIndices, v) || !r.Words(s->vertexWeights, 4 * v)) return fail("skin chunk runs short");
    // Each bone has 12 bytes in front of its matrix that are passed over, 76 bytes in total. A
    // chunk for 2 bones and 3 vertices is 8 + 12 + 48 + 152 = 220 bytes long.
    for (uint32_t b = 0; b < bones; ++b) {
        if (r.left < 12) return fail("skin chunk runs short");
        r.p += 12;
        r.left -= 12;
        if (!r.Matrices(&s->inverseBind[b], 1)) return fail("skin chunk runs short");
    }
    if (r.left != 0) return fail("skin chunk longer than its data");
    // This form stores neither a weight count nor a used-bone list, so both are worked out from
    // the weights.
    s->maxWeights = DeriveWeightCount(s);
    DeriveUsed(s, s->maxWeights);
    if (!BonesInRange(s)) return fail("skin bone index out of range");
    GeometrySlot(g) = s;
    Prepare(s);
    return stream;
}

int32_t MatFXType(const GpAtomic* a) {
    const int32_t off = GpAtomicExtensionOffset(kMatFXPluginID);
    if (off < 0) return gpSKINPIPEGENERIC;
    // The first byte of the atomic's extension data selects the pipeline: non-zero means the MatFX
    // one.
    return reinterpret_cast<const uint8_t*>(a)[off] != 0 ? gpSKINPIPEMATFX : gpSKINPIPEGENERIC;
}

// Chooses the pipeline once the atomic is read, when its geometry's skin is known from either form
// of chunk. Atomics without a skin keep the pipeline they have.
GxBool AtomicAfterRead(void* object, int32_t, int32_t) {
    auto* a = static_cast<GpAtomic*>(object);
    if (a->geometry && GpSkinGeometryQuerySkin(a->geometry)) GpSkinAtomicPipelineChoose(a, MatFXType(a));
    return GX_TRUE;
}

GxBool AtomicRights(void* object, int32_t, int32_t, uint32_t value) {
    auto* a = static_cast<GpAtomic*>(object);
    int32_t type = int32_t(value);
    // Without the MatFX extension on atomics, a request for its pipeline falls back to the generic
    // one.
    if (type == gpSKINPIPEMATFX && GpAtomicExtensionOffset(kMatFXPluginID) < 0) type = gpSKINPIPEGENERIC;
    if (a->geometry && GpSkinGeometryQuerySkin(a->geometry)) GpSkinAtomicPipelineChoose(a, type);
    return GX_TRUE;
}

// ---- engine ----

void* EngineOpen(void* instance, int32_t, int32_t) {
    Globals& g = G();
    // Opens are counted and only the first one allocates; later ones share its pool, palette and
    // pipelines.
    if (g.openCount++ > 0) return instance;
    g.skinPool = GxBlockPoolNew(sizeof(GpSkinData), 20, 16, kHintGlobals);
    g.paletteUnaligned = GxEngineCalloc(1, kPaletteBytes + 15, kHintGlobals);
    if (!g.skinPool || !g.paletteUnaligned) {
        if (g.skinPool) GxBlockPoolDispose(g.skinPool);
        GxEngineFreeMemory(g.paletteUnaligned);
        g.skinPool = nullptr;
        g.paletteUnaligned = nullptr;
        // Takes the count back, so the next open tries the allocations again instead of assuming
        // they exist.
        --g.openCount;
        return nullptr;
    }
    // The aligned address lies inside the allocation, which is 15 bytes larger for this purpose.
    // The unaligned pointer is kept because that is the one to free.
    g.palette = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(g.paletteUnaligned) + 15) & ~uintptr_t(15));
    g.cache = {};
    PipelinesCreate();
    return instance;
}

void* EngineClose(void* instance, int32_t, int32_t) {
    Globals& g = G();
    // A close without a matching open does nothing, and the shared resources go with the last one.
    if (g.openCount <= 0 || --g.openCount > 0) return instance;
    PipelinesDestroy();
    if (g.skinPool) GxBlockPoolDispose(g.skinPool);
    g.skinPool = nullptr;
    GxEngineFreeMemory(g.paletteUnaligned);
    g.paletteUnaligned = nullptr;
    g.palette = nullptr;
    g.cache = {};
    return instance;
}

}  // namespace

GxBool GpSkinPluginAttach() {
    Globals& g = G();
    if (GxEngineAddExtension(0, gpSKINPLUGINID, EngineOpen, EngineClose) < 0) return GX_FALSE;
    // AtomicConstruct also serves as the destructor: the hierarchy is borrowed, so clearing the
    // pointer is enough.
    g.atomicOffset =
        GpAtomicAddExtension(int32_t(sizeof(void*)), gpSKINPLUGINID, AtomicConstruct, AtomicConstruct, AtomicCopy);
    g.geometryOffset =
        GpGeomAddExtension(int32_t(sizeof(void*)), gpSKINPLUGINID, GeomConstruct, GeomDestruct, GeomCopy);
    if (g.atomicOffset < 0 || g.geometryOffset < 0) return GX_FALSE;
    GpAtomicAddExtensionStream(gpSKINPLUGINID, AtomicRead, AtomicWrite, AtomicSize);
    GpGeomAddExtensionStream(gpSKINPLUGINID, GeomRead, GeomWrite, GeomSize);
    GpAtomicSetAfterRead(gpSKINPLUGINID, AtomicAfterRead);
    GpAtomicSetRightsHandler(gpSKINPLUGINID, AtomicRights);
    // Set last, so a failed registration of an extension leaves the plug-in reported as not
    // attached.
    g.attached = true;
    return GX_TRUE;
}

GxBool GpSkinPluginAttached() {
    // The flag alone does not suffice: the geometry registry must exist and still list the
    // plug-in.
    return G().attached && GpGeomRegistry() && GxExtensionRegistryOffsetOf(GpGeomRegistry(), gpSKINPLUGINID) >= 0
               ? GX_TRUE
               : GX_FALSE;
}

// Stores the pointer without taking ownership, so the hierarchy must outlive its use by the atomic
// or be unbound with null. Before the plug-in is attached the call has no effect.
GpAtomic* GpSkinAtomicBindHierarchy(GpAtomic* atomic, GpHAnimHierarchy* hierarchy) {
    if (atomic && G().atomicOffset >= 0) AtomicSlot(atomic) = hierarchy;
    return atomic;
}

GpHAnimHierarchy* GpSkinAtomicGetHierarchy(const GpAtomic* atomic) {
    return atomic && G().atomicOffset >= 0 ? AtomicSlot(atomic) : nullptr;
}

GpSkinData* GpSkinGeometryQuerySkin(const GpGeom* geometry) {
    return geometry && G().geometryOffset >= 0 ? GeometrySlot(geometry) : nullptr;
}

GpGeom* GpSkinGeometryAssignSkin(GpGeom* geometry, GpSkinData* skin) {
    if (!geometry || G().geometryOffset < 0) return geometry;
    GpSkinData*& slot = GeometrySlot(geometry);
    // Assigning the skin already held returns early and does not sort it again.
    if (slot == skin) return geometry;
    // From here on the geometry frees the skin when it is destroyed, so one skin must not be given
    // to two geometries. To take it back, assign null first.
    slot = skin;  // a skin replaced here stays with whoever holds it
    if (skin) Prepare(skin);
    return geometry;
}

GxMatrix* GpSkinInverseBindMatrices(GpSkinData* skin) { return skin ? skin->inverseBind : nullptr; }

// Copies the caller's arrays into a new record, which belongs to the caller until it is assigned
// to a geometry. Indices come one word and weights four floats per vertex; both may be null when
// there are no vertices.
GpSkinData* GpSkinDataCreate(int32_t boneCount, int32_t vertexCount, int32_t maxWeights, const uint32_t* indices,
                             const float* weights, const GxMatrix* inverseBind) {
    // The bone count stops at 255 because GeomWrite stores it in a single byte.
    if (boneCount < 1 || boneCount > 255 || vertexCount < 0 || vertexCount > gpMAXVERTICES || maxWeights < 1 ||
        maxWeights > 4 || (vertexCount && (!indices || !weights)) || !inverseBind)
        return nullptr;
    GpSkinData* s = SkinTake();
    if (!s) return nullptr;
    if (!ArraysCreate(s, boneCount, vertexCount, boneCount)) {
        SkinFree(s);
        return nullptr;
    }
    if (vertexCount) {
        std::memcpy(s->vertexIndices, indices, 4 * size_t(vertexCount));
        std::memcpy(s->vertexWeights, weights, 16 * size_t(vertexCount));
    }
    std::memcpy(s->inverseBind, inverseBind, sizeof(GxMatrix) * size_t(boneCount));
    s->maxWeights = maxWeights;
    DeriveUsed(s, maxWeights);
    if (!BonesInRange(s)) {
        SkinFree(s);
        return nullptr;
    }
    Prepare(s);
    return s;
}

// For skins no geometry holds: the slot of a geometry is not cleared here and would keep pointing
// at the freed record.
void GpSkinDataDestroy(GpSkinData* skin) { SkinFree(skin); }

GxBool GpSkinDataSetSplit(GpSkinData* skin, int32_t boneLimit, int32_t meshCount, int32_t runCount,
                          const uint8_t* remap, const uint8_t* meshRuns, const uint8_t* boneRuns) {
    if (!skin || !remap || !meshRuns || (runCount > 0 && !boneRuns)) return GX_FALSE;
    if (!SplitValid(skin->boneCount, boneLimit, meshCount, runCount, remap, meshRuns, boneRuns)) return GX_FALSE;
    // Gathers the three arrays into the single block SplitStore expects. Since this copy is made
    // before the old split is freed, the arguments may point into the skin's present split.
    std::vector<uint8_t> block(size_t(skin->boneCount) + 2 * size_t(meshCount) + 2 * size_t(runCount));
    std::memcpy(block.data(), remap, size_t(skin->boneCount));
    std::memcpy(block.data() + skin->boneCount, meshRuns, 2 * size_t(meshCount));
    if (runCount) std::memcpy(block.data() + skin->boneCount + 2 * meshCount, boneRuns, 2 * size_t(runCount));
    return SplitStore(skin, boneLimit, meshCount, runCount, block.data()) ? GX_TRUE : GX_FALSE;
}

GxRenderPipe* GpSkinPipelineGet(int32_t type) {
    // Types other than MatFX share slot 0, the generic pipeline.
    const int32_t slot = type == gpSKINPIPEMATFX ? 1 : 0;
    return G().pipes[slot];
}

GpAtomic* GpSkinAtomicPipelineChoose(GpAtomic* atomic, int32_t type) {
    if (atomic) atomic->pipeline = GpSkinPipelineGet(type);
    return atomic;
}
