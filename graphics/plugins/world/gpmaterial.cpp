// Materials and material lists, with their chunks.
#include "plugins/world/gpinternal.h"

using namespace gpw;

namespace {
// Manages reference-counted materials from a block pool, the growable arrays that share them, and
// the chunks for both. A material starts with one reference, each array slot holds another, and
// the last GpMtlDispose releases its extensions, texture and pool entry. Saving an array writes
// one code per slot and then each distinct material once; loading follows those codes to restore
// the sharing. The size functions repeat the save functions' layout and must change together with
// them.
GxExtensionRegistry g_mtlRegistry = GX_EXTENSION_REGISTRY(sizeof(GpMtl));
constexpr uint32_t kHintMtlPool = 0x40007, kHintMtl = 0x30007, kHintArray = 0x1030008;
constexpr uint32_t kMtlStruct = 28;
constexpr int32_t kGrowth = 20;
}  // namespace

namespace gpw {

void* MaterialModuleOpen(void* instance, int32_t offset, int32_t) {
    SetModuleOffset(kModMaterial, offset);
    MaterialModule* m = Materials();
    // Entries are sized from the registry at this moment, so material extensions have to be
    // registered before the module opens.
    m->pool = NewPool(g_mtlRegistry.sizeSoFar, 256, &m->storage, kHintMtlPool);
    return m->pool ? instance : nullptr;
}

void* MaterialModuleClose(void* instance, int32_t, int32_t) {
    MaterialModule* m = Materials();
    GxBlockPoolDispose(m->pool);
    m->pool = nullptr;
    SetModuleOffset(kModMaterial, -1);
    return instance;
}
}  // namespace gpw

GxExtensionRegistry* GpMtlRegistry() { return &g_mtlRegistry; }

int32_t GpMtlAddExtension(int32_t size, int32_t id, GxExtConstructor c, GxExtDestructor d, GxExtCopier cp) {
    return GxExtensionRegistryAdd(&g_mtlRegistry, size, id, c, d, cp);
}

int32_t GpMtlAddExtensionStream(int32_t id, GxExtReadFn r, GxExtWriteFn w, GxExtSizeFn s) {
    return GxExtensionRegistryAddStream(&g_mtlRegistry, id, r, w, s);
}

// The caller owns the one reference the new material starts with. The entry comes cleared, so it
// has no texture until one is set.
GpMtl* GpMtlNew() {
    MaterialModule* m = Materials();
    if (!m || !m->pool) return nullptr;
    auto* mtl = static_cast<GpMtl*>(TakeCleared(m->pool, g_mtlRegistry.sizeSoFar, kHintMtl));
    if (!mtl) return nullptr;
    mtl->colour = {255, 255, 255, 255};
    mtl->surface = {1.0f, 1.0f, 1.0f};
    mtl->refCount = 1;
    if (!GxExtensionRegistryConstruct(&g_mtlRegistry, mtl)) {
        // A failed construction returns the raw entry directly; GpMtlDispose would run the
        // extension destructors as well.
        GxEngineGive(m->pool, mtl);
        return nullptr;
    }
    return mtl;
}

GpMtl* GpMtlAddRef(GpMtl* mtl) {
    if (mtl) ++mtl->refCount;
    return mtl;
}

GxBool GpMtlDispose(GpMtl* mtl) {
    if (!mtl) return GX_TRUE;
    // Only the holder of the last reference goes on to the teardown; with a count of 3, two calls
    // just lower it to 1 and the third frees the material.
    if (mtl->refCount > 1) {
        --mtl->refCount;
        return GX_TRUE;
    }
    // The extensions go before the texture, so their destructors still find the material complete.
    GxExtensionRegistryDestruct(&g_mtlRegistry, mtl);
    if (mtl->texture) GxTextureDispose(mtl->texture);
    GxEngineGive(Materials()->pool, mtl);
    return GX_TRUE;
}

GpMtl* GpMtlSetTexture(GpMtl* mtl, GxTexture* texture) {
    // The new reference is taken before the old one is dropped. If the same texture is set again
    // and the material holds its only reference, the other order would free it before it is
    // stored.
    if (texture) GxTextureAddRef(texture);
    if (mtl->texture) GxTextureDispose(mtl->texture);
    mtl->texture = texture;
    return mtl;
}

// Reads the contents of a material chunk whose header the caller has consumed, as
// GpMtlArrayStreamLoad does with ExpectChunk. In the 28-byte record the colour is at 4, the
// texture flag at 12 and the three surface values from 16. Every failure after GpMtlNew disposes
// the material.
GpMtl* GpMtlStreamLoad(GxStream* s) {
    uint8_t rec[kMtlStruct];
    if (!ReadStruct(s, rec, kMtlStruct, nullptr)) return nullptr;
    GpMtl* mtl = GpMtlNew();
    if (!mtl) return nullptr;
    std::memcpy(&mtl->colour, rec + 4, 4);
    mtl->surface = {F32(rec + 16), F32(rec + 20), F32(rec + 24)};
    if (U32(rec + 12)) {
        uint32_t length = 0;
        if (!ExpectChunk(s, gxID_TEXTUREDEF, &length)) {
            GpMtlDispose(mtl);
            return nullptr;
        }
        // The texture reader may stop early (a texture it cannot find); the
        // stream goes on after the texture chunk either way.
        int64_t before = GxStreamRemaining(s);
        GxTexture* t = GxTextureStreamLoad(s);
        int64_t after = GxStreamRemaining(s);
        // The check and the skip need both positions known; a negative remaining count turns them
        // off. With a length of 100 and 60 bytes used, 40 are skipped.
        if (before >= 0 && after >= 0) {
            int64_t used = before - after;
            if (used > length) {
                if (t) GxTextureDispose(t);
                GpMtlDispose(mtl);
                BadData("texture chunk overruns its length");
                return nullptr;
            }
            if (used < length && !GxStreamSkip(s, static_cast<uint32_t>(length - used))) {
                if (t) GxTextureDispose(t);
                GpMtlDispose(mtl);
                return nullptr;
            }
        }
        // The material takes over the reference the loader returned, so there is no
        // GxTextureAddRef as in GpMtlSetTexture.
        mtl->texture = t;
        GxErrorInfo discard;
        if (!t) GxErrorTake(&discard);  // an untextured material is still read
    }
    if (!ReadExtensions(&g_mtlRegistry, s, mtl)) {
        GpMtlDispose(mtl);
        return nullptr;
    }
    return mtl;
}

// Leaves out the material chunk's own header. The texture part is counted only when there is a
// texture, matching the flag and the chunk that GpMtlStreamSave writes.
uint32_t GpMtlStreamSize(const GpMtl* mtl) {
    uint32_t size = gxCHUNKHEADERSIZE + kMtlStruct;
    if (mtl->texture) size += gxCHUNKHEADERSIZE + GxTextureStreamSize(mtl->texture);
    return size + gxCHUNKHEADERSIZE + static_cast<uint32_t>(GxExtensionRegistryChunksSize(&g_mtlRegistry, mtl));
}

const GpMtl* GpMtlStreamSave(const GpMtl* mtl, GxStream* s) {
    Bytes b;
    b.U32(0);
    b.Raw(&mtl->colour, 4);
    b.U32(0);
    b.U32(mtl->texture ? 1 : 0);
    b.F32(mtl->surface.ambient);
    b.F32(mtl->surface.specular);
    b.F32(mtl->surface.diffuse);
    if (!PutHead(s, gxID_MTLDEF, GpMtlStreamSize(mtl)) || !PutStruct(s, b)) return nullptr;
    if (mtl->texture && !GxTextureStreamSave(mtl->texture, s)) return nullptr;
    if (!GxExtensionRegistryWriteChunks(&g_mtlRegistry, s, mtl)) return nullptr;
    return mtl;
}

// ---- material lists ----

GpMtlArray* GpMtlArrayInit(GpMtlArray* list) {
    *list = {nullptr, 0, 0};
    return list;
}

// Drops one reference per slot, so a material held in two slots is released twice, and leaves the
// list empty and ready for use.
GpMtlArray* GpMtlArrayClear(GpMtlArray* list) {
    for (int32_t i = 0; i < list->count; ++i) GpMtlDispose(list->entries[i]);
    GxEngineFreeMemory(list->entries);
    return GpMtlArrayInit(list);
}

GpMtl* GpMtlArrayGet(const GpMtlArray* list, int32_t index) {
    if (index < 0 || index >= list->count) return nullptr;
    return list->entries[index];
}

// Returns the new entry's index, or -1 when memory runs out, in which case the list's fields are
// unchanged. The list takes its own reference and the caller keeps theirs. Capacity grows by 20
// slots at a time: 0, 20, 40.
int32_t GpMtlArrayAppend(GpMtlArray* list, GpMtl* mtl) {
    if (list->count >= list->capacity) {
        int32_t capacity = list->capacity + kGrowth;
        void* grown = list->entries ? GxEngineRealloc(list->entries, sizeof(GpMtl*) * capacity, kHintArray)
                                    : GxEngineMalloc(sizeof(GpMtl*) * capacity, kHintArray);
        if (!grown) {
            GxErrorPostCore(gxERRNOMEMORY);
            return -1;
        }
        list->entries = static_cast<GpMtl**>(grown);
        list->capacity = capacity;
    }
    GpMtlAddRef(mtl);
    list->entries[list->count] = mtl;
    return list->count++;
}

// Searches from the end, so a material held more than once is reported at its highest index,
// whereas CodeOf finds the lowest.
int32_t GpMtlArrayFind(const GpMtlArray* list, const GpMtl* mtl) {
    for (int32_t i = list->count - 1; i >= 0; --i)
        if (list->entries[i] == mtl) return i;
    return -1;
}

// Overwrites the list without releasing anything, so it must not hold entries on the way in. A
// failure returns null and leaves the list empty.
GpMtlArray* GpMtlArrayStreamLoad(GxStream* s, GpMtlArray* list) {
    GpMtlArrayInit(list);
    uint8_t head[4];
    Reader rest{};
    if (!ReadStruct(s, head, 4, &rest)) return nullptr;
    int32_t n = S32(head);
    // Every entry has a 4-byte code in the struct.
    if (n < 0 || !rest.Fits(static_cast<uint64_t>(n) * 4)) {
        BadData("material count does not fit its chunk");
        return nullptr;
    }
    if (n == 0) return rest.Finish() ? list : nullptr;
    std::vector<uint8_t> codes(static_cast<size_t>(n) * 4);
    if (!rest.Bytes(codes.data(), static_cast<uint32_t>(codes.size())) || !rest.Finish()) return nullptr;
    list->entries = static_cast<GpMtl**>(GxEngineMalloc(sizeof(GpMtl*) * n, kHintArray));
    if (!list->entries) {
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    list->capacity = n;
    for (int32_t i = 0; i < n; ++i) {
        int32_t code = S32(&codes[static_cast<size_t>(i) * 4]);
        GpMtl* mtl = nullptr;
        // A negative code means that a material chunk follows in the stream. Codes -1, -1, 0 read
        // two materials and make entry 2 share entry 0.
        if (code >= 0) {
            // A repeat names an entry already read, never itself or a later one.
            if (code >= i) {
                BadData("material list entry names itself or a later entry");
                GpMtlArrayClear(list);
                return nullptr;
            }
            // Capacity is already n, so this does not reallocate; it adds the reference that the
            // repeated slot needs.
            GpMtlArrayAppend(list, list->entries[code]);
            continue;
        }
        if (ExpectChunk(s, gxID_MTLDEF)) mtl = GpMtlStreamLoad(s);
        if (!mtl) {
            GpMtlArrayClear(list);
            return nullptr;
        }
        // The slot keeps the reference from GpMtlStreamLoad. The count rises only once the slot is
        // filled, so GpMtlArrayClear never meets an unset pointer.
        list->entries[list->count++] = mtl;
    }
    return list;
}

namespace {
// The code of entry i: the first earlier entry holding the same material, or -1.
int32_t CodeOf(const GpMtlArray* list, int32_t i) {
    // For a list A, B, A the codes are -1, -1 and 0. The scan makes saving quadratic in the number
    // of entries.
    for (int32_t j = 0; j < i; ++j)
        if (list->entries[j] == list->entries[i]) return j;
    return -1;
}
}  // namespace

uint32_t GpMtlArrayStreamSize(const GpMtlArray* list) {
    uint32_t size = gxCHUNKHEADERSIZE + 4 + 4 * static_cast<uint32_t>(list->count);
    for (int32_t i = 0; i < list->count; ++i)
        if (CodeOf(list, i) < 0) size += gxCHUNKHEADERSIZE + GpMtlStreamSize(list->entries[i]);
    return size;
}

const GpMtlArray* GpMtlArrayStreamSave(const GpMtlArray* list, GxStream* s) {
    Bytes b;
    b.S32(list->count);
    for (int32_t i = 0; i < list->count; ++i) b.S32(CodeOf(list, i));
    if (!PutHead(s, gxID_MTLARRAY, GpMtlArrayStreamSize(list)) || !PutStruct(s, b)) return nullptr;
    // Materials follow in slot order, first occurrences only, which is the order in which the
    // loader meets the negative codes.
    for (int32_t i = 0; i < list->count; ++i)
        if (CodeOf(list, i) < 0 && !GpMtlStreamSave(list->entries[i], s)) return nullptr;
    return list;
}
