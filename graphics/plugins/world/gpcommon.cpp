// The world plug-in's shared pieces: module data, checked chunk reading,
// chunk writing, pools and render rights.
#include "plugins/world/gpinternal.h"

namespace gpw {

namespace {
// Gives the plug-in's modules access to their data inside the engine instance, and holds the
// helpers its chunk code and pools share. Offsets arrive through SetModuleOffset, and the
// accessors turn them into pointers through At. Render rights travel through the shared g_rights:
// the read callback that AddRights registers fills it, and ReadExtensions applies it once the
// object's extension chunks are read. AddRights must therefore have run on a registry before
// rights in its objects' streams can be handled.
struct ModuleOffsets {
    int32_t material = -1, mesh = -1, clump = -1, lamp = -1, defaults = -1, ties = -1;
};
ModuleOffsets g_mod;
Offsets g_ext;
Rights g_rights = {0, 0};

template <class T>
T* At(int32_t offset) {
    // Null until the module has an offset and the engine has reached the open stage, so results
    // need a test during start-up and shutdown.
    if (offset < 0 || !GxEngineInstance || GxEngineInstance->stage < gxENGINESTAGEOPEN) return nullptr;
    return static_cast<T*>(GxEngineExtensionData(offset));
}
}  // namespace

void SetModuleOffset(int32_t id, int32_t offset) {
    switch (id) {
        case kModMaterial: g_mod.material = offset; break;
        case kModMeshList: g_mod.mesh = offset; break;
        case kModClump: g_mod.clump = offset; break;
        case kModLamp: g_mod.lamp = offset; break;
        case kModDefaults: g_mod.defaults = offset; break;
        case kModTies: g_mod.ties = offset; break;
        default: break;
    }
}

MaterialModule* Materials() { return At<MaterialModule>(g_mod.material); }
MeshModule* Meshes() { return At<MeshModule>(g_mod.mesh); }
ClumpModule* Clumps() { return At<ClumpModule>(g_mod.clump); }
LampModule* Lamps() { return At<LampModule>(g_mod.lamp); }
DefaultsModule* Defaults() { return At<DefaultsModule>(g_mod.defaults); }
TiesModule* Ties() { return At<TiesModule>(g_mod.ties); }
Offsets& ExtOffsets() { return g_ext; }

// Accepts payloads shorter or longer than the record. With size 16, a payload of 8 leaves the last
// 8 bytes of rec zero, and a payload of 20 leaves 4 bytes for rest. A short payload is not an
// error here, so a caller that needs every field must compare the returned length itself.
bool ReadStruct(GxStream* s, uint8_t* rec, uint32_t size, Reader* rest, uint32_t* version, uint32_t* length) {
    uint32_t len = 0, ver = 0;
    if (!GxStreamFindChunk(s, gxID_FIELDS, &len, &ver)) return false;
    std::memset(rec, 0, size);
    uint32_t take = len < size ? len : size;
    if (take && GxStreamReadBytes(s, rec, take) != take) {
        GxErrorPostCore(gxERRSHORTREAD);
        return false;
    }
    // With a reader the caller takes over the unread tail and must consume it; without one the
    // tail is skipped here, so the stream stands at the end of the chunk either way.
    if (rest)
        *rest = Reader{s, len - take};
    else if (len > take && !GxStreamSkip(s, len - take))
        return false;
    if (version) *version = ver;
    if (length) *length = len;
    return true;
}

bool ExpectChunk(GxStream* s, uint32_t type, uint32_t* length, uint32_t* version) {
    uint32_t t = 0, len = 0, ver = 0;
    if (!GxStreamGetChunkHead(s, &t, &len, &ver, nullptr)) return false;
    if (t != type) {
        BadData("a required chunk is missing");
        return false;
    }
    if (ver < gxMINVERSION || ver > gxMAXVERSION) {
        GxErrorPostCore(gxERRBADVERSION);
        return false;
    }
    int64_t left = GxStreamRemaining(s);
    // A negative remainder is taken as an unknown stream length, and the bounds check is left out.
    if (left >= 0 && len > left) {
        GxErrorPostCore(gxERRBADCHUNK, "chunk runs past the end of the stream");
        return false;
    }
    if (length) *length = len;
    if (version) *version = ver;
    return true;
}

bool PutHead(GxStream* s, uint32_t type, uint32_t length) {
    return GxStreamPutChunkHead(s, type, length, gxLIBRARYVERSION, gxLIBRARYBUILD) != nullptr;
}

bool PutStruct(GxStream* s, const Bytes& bytes) {
    return PutHead(s, gxID_FIELDS, bytes.Size()) &&
           (bytes.b.empty() || GxStreamWriteBytes(s, bytes.b.data(), bytes.Size()) != nullptr);
}

GxBlockPool* NewPool(size_t entrySize, int32_t perBlock, GxBlockPool* storage, uint32_t hint) {
    GxBlockPool* pool = GxBlockPoolNewInPlace(entrySize, perBlock, 16, 1, storage, hint);
    if (!pool) GxErrorPostCore(gxERRNOMEMORY);
    return pool;
}

void* TakeCleared(GxBlockPool* pool, size_t size, uint32_t hint) {
    // A null pool, as when a module is not open, ends in the same out-of-memory error as a failed
    // take. Size must not exceed the pool's entry size, because that many bytes are cleared.
    void* e = pool ? GxEngineTake(pool, hint) : nullptr;
    if (!e) {
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    std::memset(e, 0, size);
    return e;
}

// ---- render rights ----

Rights& PendingRights() { return g_rights; }

namespace {
// The pipeline field of a rights-carrying object lives at a fixed place per registry.
struct RightsField {
    GxExtensionRegistry* reg;
    size_t offset;
};
std::vector<RightsField> g_rightsFields;

// The size and write callbacks receive an object and an extension offset but no registry, so the
// offset is compared with the rights offset of the recorded registries to learn where the pipeline
// pointer lies.
const GxRenderPipe* PipelineOf(const void* object, int32_t extOffset) {
    for (const RightsField& f : g_rightsFields)
        if (f.reg && GxExtensionRegistryOffsetOf(f.reg, kExtRights) == extOffset && object) {
            GxRenderPipe* const* slot =
                reinterpret_cast<GxRenderPipe* const*>(static_cast<const uint8_t*>(object) + f.offset);
            return *slot;
        }
    return nullptr;
}

// Only parks the id and value in g_rights; the object is untouched until ReadExtensions grants
// them.
GxStream* RightsRead(GxStream* s, int32_t length, void*, int32_t, int32_t) {
    uint8_t b[8] = {};
    if (length != 4 && length != 8) {
        BadData("render rights chunk of a wrong size");
        return nullptr;
    }
    if (GxStreamReadBytes(s, b, static_cast<uint32_t>(length)) != static_cast<uint32_t>(length)) {
        GxErrorPostCore(gxERRSHORTREAD);
        return nullptr;
    }
    g_rights.id = S32(b);
    // The 4-byte form carries an id alone, so its value becomes 0 rather than keeping an earlier
    // one.
    g_rights.value = length == 8 ? U32(b + 4) : 0;
    return s;
}

int32_t RightsSize(const void* object, int32_t offset, int32_t) {
    const GxRenderPipe* p = PipelineOf(object, offset);
    // A pipeline without a plug-in id has no rights to store. The 8 must match the two words
    // RightsWrite puts out.
    return p && p->pluginID ? 8 : 0;
}

GxStream* RightsWrite(GxStream* s, int32_t, const void* object, int32_t offset, int32_t) {
    const GxRenderPipe* p = PipelineOf(object, offset);
    uint8_t b[8];
    GxPutLE32(b, static_cast<uint32_t>(p ? p->pluginID : 0));
    GxPutLE32(b + 4, static_cast<uint32_t>(p ? p->kind : 0));
    return GxStreamWriteBytes(s, b, 8);
}
}  // namespace

// The extension has size 0 because the rights come from the object's existing pipeline field. A
// second call for the same registry keeps the field offset recorded first. A negative result means
// failure.
int32_t AddRights(GxExtensionRegistry* reg, size_t pipelineFieldOffset) {
    int32_t off = GxExtensionRegistryAdd(reg, 0, kExtRights, nullptr, nullptr, nullptr);
    if (off < 0) return off;
    bool known = false;
    for (RightsField& f : g_rightsFields) known = known || f.reg == reg;
    if (!known) g_rightsFields.push_back({reg, pipelineFieldOffset});
    return GxExtensionRegistryAddStream(reg, kExtRights, RightsRead, RightsWrite, RightsSize);
}

GxExtensionRegistry* ReadExtensions(GxExtensionRegistry* reg, GxStream* s, void* object) {
    // Reading extensions may read another object that has rights of its own, so the outer pending
    // pair is saved and the slot cleared. Without the clearing, an object with no rights chunk
    // would inherit the previous one's.
    Rights saved = g_rights;
    g_rights = {0, 0};
    GxExtensionRegistry* r = GxExtensionRegistryReadChunks(reg, s, object);
    Rights got = g_rights;
    // Restored before the failure test, so that a failed read also leaves the outer object's pair
    // intact.
    g_rights = saved;
    if (!r) return nullptr;
    // A plug-in this program lacks has no handler; the object keeps the default pipeline.
    if (got.id) GxExtensionRegistryGrantRights(reg, got.id, object, got.value);
    return r;
}

}  // namespace gpw
