// Internal: what the world plug-in's files share — module ids and hints,
// the modules' data in the engine instance, the extension offsets the
// attach hands out, and the checked readers and little-endian writers its
// chunk code is built from.
#pragma once
#include <cstddef>
#include <cstring>
#include <vector>
#include "graphics/gpworld.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxstream.h"

namespace gpw {

enum : int32_t {
    kModMaterial = 0x501,
    kModMeshList = 0x502,
    kModCount503 = 0x503,
    kModClump = 0x504,
    kModLamp = 0x505,
    kModCount50A = 0x50a,
    kModDefaults = 0x507,
    kModCount50B = 0x50b,
    kModTies = 0x509,
    kExtWorldData = 0x509,
    kExtMeshList = 0x50e,
    kExtNative = 0x510,
    kExtRights = 0x1f,
    kExtClumpLink = 0x10,
};

// Engine data of the modules (each lives in the engine instance at its offset).
struct MaterialModule {
    GxBlockPool* pool;
    GxBlockPool storage;
};
struct ClumpModule {
    GxBlockPool* atomicPool;
    GxBlockPool* clumpPool;
    GxBlockPool atomicStorage;
    GxBlockPool clumpStorage;
};
struct LampModule {
    GxBlockPool* pool;
    GxBlockPool storage;
};
struct MeshModule {
    uint16_t serial;
    void* stripPool;
    uint8_t primTypeOfFlags[32];
    uint8_t flagsOfPrimType[6];
};
struct WorldBlock {
    GpWorld* world;
    size_t size;
    GxLink link;
};
struct DefaultsModule {
    GxBlockPool* blockPool;
    GxBlockPool storage;
    GxLink blocks;  // WorldBlock::link, most recent first
};
struct TiesModule {
    GxBlockPool* atomicTies;
    GxBlockPool* lampTies;
    GxBlockPool atomicStorage;
    GxBlockPool lampStorage;
};

// Remembers a module's data offset (its open does this).
void SetModuleOffset(int32_t id, int32_t offset);
// Frees the world's copy of its split tree made for the visible-sector walk.
void ReleaseVisibleWalk(GpWorld* w);
MaterialModule* Materials();
ClumpModule* Clumps();
LampModule* Lamps();
MeshModule* Meshes();
DefaultsModule* Defaults();
TiesModule* Ties();

// Offsets of the plug-in's object extensions (-1 before attach).
struct Offsets {
    int32_t cameraWorld = -1, atomicWorld = -1, clumpWorld = -1, lampWorld = -1;
    int32_t cameraClumpLink = -1, lampClumpLink = -1;
};
Offsets& ExtOffsets();

// Open and close functions of the modules.
void* MaterialModuleOpen(void* instance, int32_t offset, int32_t size);
void* MaterialModuleClose(void* instance, int32_t offset, int32_t size);
void* MeshModuleOpen(void* instance, int32_t offset, int32_t size);
void* MeshModuleClose(void* instance, int32_t offset, int32_t size);
void* ClumpModuleOpen(void* instance, int32_t offset, int32_t size);
void* ClumpModuleClose(void* instance, int32_t offset, int32_t size);
void* LampModuleOpen(void* instance, int32_t offset, int32_t size);
void* LampModuleClose(void* instance, int32_t offset, int32_t size);
void* DefaultsModuleOpen(void* instance, int32_t offset, int32_t size);
void* DefaultsModuleClose(void* instance, int32_t offset, int32_t size);
void* TiesModuleOpen(void* instance, int32_t offset, int32_t size);
void* TiesModuleClose(void* instance, int32_t offset, int32_t size);

// World-data extension callbacks (membership).
void* CameraWorldConstruct(void* o, int32_t off, int32_t size);
void* CameraWorldDestruct(void* o, int32_t off, int32_t size);
void* CameraWorldCopy(void* d, const void* s, int32_t off, int32_t size);
void* AtomicWorldConstruct(void* o, int32_t off, int32_t size);
void* AtomicWorldDestruct(void* o, int32_t off, int32_t size);
void* ClumpWorldConstruct(void* o, int32_t off, int32_t size);
void* ClumpWorldCopy(void* d, const void* s, int32_t off, int32_t size);
void* LampWorldConstruct(void* o, int32_t off, int32_t size);
void* LampWorldDestruct(void* o, int32_t off, int32_t size);
void* LampWorldCopy(void* d, const void* s, int32_t off, int32_t size);

// Frees every tie of a member list; frees a sector's atomic and light ties.
void FreeMemberTies(GxLink* memberTies, GxBlockPool* pool);
void FreeLeafTies(GpWorldLeaf* sector);
GpWorld* ClumpWorldOf(const GpClump* clump);
// Takes every clump, atomic and light out of the world's lists without touching their ties.
void ReleaseMembers(GpWorld* world);
void SetClumpWorld(GpClump* clump, GpWorld* world);

// Render rights: the pending id and value of the object being read.
struct Rights {
    int32_t id;
    uint32_t value;
};
Rights& PendingRights();
// Reads an object's extension container with render rights handled; reg or null.
GxExtensionRegistry* ReadExtensions(GxExtensionRegistry* reg, GxStream* s, void* object);
// Registers render rights on a registry (reader, writer and size over the object's pipeline field).
int32_t AddRights(GxExtensionRegistry* reg, size_t pipelineFieldOffset);

// Extension callbacks of mesh lists on geometries and sectors.
GxStream* GeomMeshListRead(GxStream* s, int32_t length, void* object, int32_t, int32_t);
GxStream* GeomMeshListWrite(GxStream* s, int32_t length, const void* object, int32_t, int32_t);
int32_t GeomMeshListSize(const void* object, int32_t, int32_t);
GxStream* LeafMeshListRead(GxStream* s, int32_t length, void* object, int32_t, int32_t);
GxStream* LeafMeshListWrite(GxStream* s, int32_t length, const void* object, int32_t, int32_t);
int32_t LeafMeshListSize(const void* object, int32_t, int32_t);

// Builds a mesh list from triangles, with the sort keys of first appearance.
GpMeshList* BuildMeshList(const GpGeomTriangle* tris, int32_t count, const GpMtlArray* materials, int32_t base,
                          bool strips);

// Recording pipelines (used until a device installs its own).
GxBool RecordPipesCreate();
void RecordPipesDestroy();
const GpWorldDeviceHooks& DeviceHooks();

// ---- small shared helpers ----
inline size_t Align8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }
inline size_t Align16(size_t n) { return (n + 15) & ~static_cast<size_t>(15); }
// Texture coordinate sets of a geometry format word: its count byte, else the two flags.
inline int32_t TexSetsOf(uint32_t format) {
    uint32_t bits = (format >> 16) & 0xff;
    if (bits) return static_cast<int32_t>(bits);
    if (format & gpGEOMTEXTURED2) return 2;
    if (format & gpGEOMTEXTURED) return 1;
    return 0;
}
inline bool IsLeaf(const GpWorldNode* n) { return n->type < 0; }
// The coordinate a split of this type cuts: 0 x, 4 y, 8 z.
inline float Axis(const GxV3d& v, int32_t type) { return type == 0 ? v.x : type == 4 ? v.y : v.z; }
inline float& AxisRef(GxV3d& v, int32_t type) { return type == 0 ? v.x : type == 4 ? v.y : v.z; }

// ---- errors ----
inline void PostWorld(int32_t code, const char* why = nullptr) { GxErrorPostCode(gxPLUGINIDWORLD, code, why); }
inline void BadData(const char* why) { PostWorld(gpERRBADSTREAMDATA, why); }

// ---- reading ----
// Reads a payload of `left` bytes piece by piece; any read past it fails with
// a bad-data error, a short stream with the stream's error.
struct Reader {
    GxStream* s;
    uint32_t left;
    bool Bytes(void* dst, uint32_t n) {
        if (n > left) {
            BadData("record runs past its chunk");
            return false;
        }
        if (n && GxStreamReadBytes(s, dst, n) != n) {
            GxErrorPostCore(gxERRSHORTREAD);
            return false;
        }
        left -= n;
        return true;
    }
    // The next n bytes where they lie, when the stream is a memory block holding them (nothing is copied and
    // the stream moves past them); null otherwise, and nothing is read.
    const uint8_t* InPlace(uint32_t n) {
        if (n > left || !s || s->type != gxSTREAMBUFFER || s->memory.capacity - s->memory.position < n) return nullptr;
        const uint8_t* p = s->memory.buffer + s->memory.position;
        s->memory.position += n;
        left -= n;
        return p;
    }
    bool Fits(uint64_t n) const { return n <= left; }
    // Skips whatever is left of the payload.
    bool Finish() {
        if (left && !GxStreamSkip(s, left)) return false;
        left = 0;
        return true;
    }
};

// Finds a struct chunk and reads up to `size` bytes of it into a zeroed
// record; the rest stays in the reader. FALSE when missing, of a refused
// version or short.
bool ReadStruct(GxStream* s, uint8_t* rec, uint32_t size, Reader* rest, uint32_t* version = nullptr,
                uint32_t* length = nullptr);
// Reads the next chunk header and checks type and version; FALSE (error posted) otherwise.
bool ExpectChunk(GxStream* s, uint32_t type, uint32_t* length = nullptr, uint32_t* version = nullptr);
inline uint32_t U32(const uint8_t* p) { return GxGetLE32(p); }
inline int32_t S32(const uint8_t* p) { return static_cast<int32_t>(GxGetLE32(p)); }
inline float F32(const uint8_t* p) { return GxGetLEFloat(p); }
// Reads `count` little-endian floats straight into their place.
inline bool ReadFloats(Reader& r, float* out, size_t count) {
    if (!r.Bytes(out, static_cast<uint32_t>(count * 4))) return false;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    auto* raw = reinterpret_cast<uint8_t*>(out);
    for (size_t i = 0; i < count; ++i) out[i] = F32(raw + i * 4);
#endif
    return true;
}

// ---- writing ----
// A little-endian byte builder for struct payloads.
struct Bytes {
    std::vector<uint8_t> b;
    // Grows by resize and copies with memcpy: vector::insert of a few bytes
    // trips a false -Wstringop-overflow in GCC 12 at -O3.
    void Raw(const void* p, size_t n) {
        if (n == 0) return;
        const size_t at = b.size();
        b.resize(at + n);
        std::memcpy(b.data() + at, p, n);
    }
    void U32(uint32_t v) {
        uint8_t t[4];
        GxPutLE32(t, v);
        Raw(t, 4);
    }
    void S32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void U16(uint16_t v) {
        uint8_t t[2];
        GxPutLE16(t, v);
        Raw(t, 2);
    }
    void F32(float f) {
        uint8_t t[4];
        GxPutLEFloat(t, f);
        Raw(t, 4);
    }
    uint32_t Size() const { return static_cast<uint32_t>(b.size()); }
};
bool PutHead(GxStream* s, uint32_t type, uint32_t length);
// Writes a struct chunk holding the bytes.
bool PutStruct(GxStream* s, const Bytes& bytes);

// Pool helper: a module pool of entries aligned for pointers and floats.
GxBlockPool* NewPool(size_t entrySize, int32_t perBlock, GxBlockPool* storage, uint32_t hint);
void* TakeCleared(GxBlockPool* pool, size_t size, uint32_t hint);

}  // namespace gpw

// The record holding a list link.
#define GPW_FROM_LINK(T, member, link) reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(link) - offsetof(T, member))
