// The world plug-in attach: its modules, object extensions and the device's
// part; the default atomic and sector pipelines and the recording pipelines
// that stand in for a device's.
#include "plugins/world/gpinternal.h"

using namespace gpw;

namespace {

// Sets up the world plug-in in two stages. Attaching registers modules and per-object data; later,
// opening the defaults module creates the default pipelines, each from a device hook or, without
// one, from a recording pipeline that only notes what it was given. Hooks therefore have to be
// installed before attaching, and stay the same until the module closes, because creation and
// destruction each look them up. The pipeline module data holds a device pipe and a current pipe
// for atomics and for sectors, and the current one falls back to the device's.
GpWorldDeviceHooks g_hooks = {};
// Grows by one record per run of a recording pipeline until it is cleared; opening and closing the
// defaults module also empty it.
std::vector<GpWorldRecord> g_pipeRecords;
constexpr uint32_t kHintBlockPool = 0x4000b;

// Serves as both open and close for modules that have nothing to set up or tear down.
void* CountOpen(void* instance, int32_t, int32_t) { return instance; }

// Extension data holding pointers starts on an 8-byte boundary.
void AlignRegistry(GxExtensionRegistry* reg) { reg->sizeSoFar = (reg->sizeSoFar + 7) & ~static_cast<size_t>(7); }

// Rounds the registry's size up before adding, so the returned offset is aligned: a size of 20
// becomes 24, and 24 stays 24. A negative result means failure.
int32_t AddAligned(GxExtensionRegistry* reg, int32_t size, int32_t id, GxExtConstructor c, GxExtDestructor d,
                   GxExtCopier cp) {
    AlignRegistry(reg);
    return GxExtensionRegistryAdd(reg, size, id, c, d, cp);
}

void* ClumpLinkConstruct(void* o, int32_t off, int32_t) {
    auto* link = reinterpret_cast<GpClumpLink*>(static_cast<uint8_t*>(o) + off);
    link->clump = nullptr;
    GxLinkInit(&link->link);
    return o;
}

// ---- recording pipelines ----

void Record(int32_t kind, const void* object, const GpMeshList* list) {
    // Two meshes of 30 and 12 indices are recorded as 2 meshes and 42 indices. An object without a
    // mesh list still gets a record, with zeros.
    int32_t indices = 0;
    if (list)
        for (uint32_t i = 0; i < list->meshCount; ++i)
            indices += static_cast<int32_t>(GpMeshListMeshes(list)[i].indexCount);
    // Only the object's address is stored, so a record does not keep the object alive.
    g_pipeRecords.push_back({kind, object, list ? list->meshCount : 0, indices});
}

GxBool RecordAtomic(GxPipeNode*, const GxPipeRunParams* p) {
    auto* a = static_cast<GpAtomic*>(p->object);
    Record(1, a, a->geometry ? a->geometry->meshList : nullptr);
    return GX_TRUE;
}

GxBool RecordSector(GxPipeNode*, const GxPipeRunParams* p) {
    auto* l = static_cast<GpWorldLeaf*>(p->object);
    Record(2, l, l->meshList);
    return GX_TRUE;
}

GxPipeNodeDef g_atomicNode = GxPipeNodeDefBodyOnly("RecordAtomicAllInOne", RecordAtomic);
GxPipeNodeDef g_sectorNode = GxPipeNodeDefBodyOnly("RecordWorldSectorAllInOne", RecordSector);

// Relies on GpWorldDefaultPipesCreate having checked that the module data exists.
GxBool RecordAtomicCreate() {
    GxPipelineModuleData* d = GxPipelineModuleDataGet();
    d->deviceAtomicPipe = GxRenderPipeOfOneNode(&g_atomicNode, gxPIPEBUILDERWORLD, 0);
    // Null selects the device pipe, so this has to follow the assignment above; earlier it would
    // copy the old value.
    GpAtomicDefaultPipeSet(nullptr);
    return d->deviceAtomicPipe ? GX_TRUE : GX_FALSE;
}

void RecordAtomicDestroy() {
    GpAtomicDefaultPipeSet(nullptr);
    GxPipelineModuleData* d = GxPipelineModuleDataGet();
    GxRenderPipeDispose(d->deviceAtomicPipe);
    // Both fields are cleared because the call above made them name the same pipe, which is now
    // disposed of.
    d->deviceAtomicPipe = d->atomicPipe = nullptr;
}

// Works as RecordAtomicCreate does, for the sector pair of pipes.
GxBool RecordSectorCreate() {
    GxPipelineModuleData* d = GxPipelineModuleDataGet();
    d->deviceSectorPipe = GxRenderPipeOfOneNode(&g_sectorNode, gxPIPEBUILDERWORLD, 0);
    GpWorldLeafDefaultPipeSet(nullptr);
    return d->deviceSectorPipe ? GX_TRUE : GX_FALSE;
}

void RecordSectorDestroy() {
    GpWorldLeafDefaultPipeSet(nullptr);
    GxPipelineModuleData* d = GxPipelineModuleDataGet();
    GxRenderPipeDispose(d->deviceSectorPipe);
    d->deviceSectorPipe = d->sectorPipe = nullptr;
}

}  // namespace

namespace gpw {

const GpWorldDeviceHooks& DeviceHooks() { return g_hooks; }

void* DefaultsModuleOpen(void* instance, int32_t offset, int32_t) {
    SetModuleOffset(kModDefaults, offset);
    DefaultsModule* d = Defaults();
    std::memset(d, 0, sizeof(*d));
    // Has to follow the memset, which would wipe an initialised list head.
    GxLinkInit(&d->blocks);
    if (!GpWorldDefaultPipesCreate()) return nullptr;
    d->blockPool = NewPool(sizeof(WorldBlock), 8, &d->storage, kHintBlockPool);
    if (!d->blockPool) {
        // The pipelines already exist here, and a failed open has to take them down itself.
        GpWorldDefaultPipesDestroy();
        return nullptr;
    }
    g_pipeRecords.clear();
    return instance;
}

void* DefaultsModuleClose(void* instance, int32_t, int32_t) {
    DefaultsModule* d = Defaults();
    // Worlds the game left alive go now, their members let go of first.
    while (!GxLinkEmpty(&d->blocks)) {
        // The loop takes the first block each time, so it ends only if disposing of the world also
        // removes its block from this list.
        GpWorld* w = GPW_FROM_LINK(WorldBlock, link, d->blocks.next)->world;
        ReleaseMembers(w);
        GpWorldDispose(w);
    }
    // The pool goes after the worlds, whose blocks are still being read in the loop above.
    GxBlockPoolDispose(d->blockPool);
    d->blockPool = nullptr;
    GpWorldDefaultPipesDestroy();
    g_pipeRecords.clear();
    g_pipeRecords.shrink_to_fit();
    SetModuleOffset(kModDefaults, -1);
    return instance;
}

}  // namespace gpw

// Copies the structure, so the caller's need not outlive the call; null goes back to no hooks.
void GpWorldSetDeviceHooks(const GpWorldDeviceHooks* hooks) { g_hooks = hooks ? *hooks : GpWorldDeviceHooks{}; }

// Registers the world plug-in's engine modules, object extensions and the device hooks installed beforehand;
// GX_FALSE when a registration fails, else the hooks' own attach result.
GxBool GpWorldPluginAttach() {
    struct Module {
        int32_t id;
        int32_t size;
        GxEngineExtensionFn open, close;
    };
    const Module modules[] = {
        {kModMaterial, sizeof(MaterialModule), MaterialModuleOpen, MaterialModuleClose},
        {kModMeshList, sizeof(MeshModule), MeshModuleOpen, MeshModuleClose},
        {kModCount503, 4, CountOpen, CountOpen},
        {kModClump, sizeof(ClumpModule), ClumpModuleOpen, ClumpModuleClose},
        {kModLamp, sizeof(LampModule), LampModuleOpen, LampModuleClose},
        {kModCount50A, 0, CountOpen, CountOpen},
        {kModDefaults, sizeof(DefaultsModule), DefaultsModuleOpen, DefaultsModuleClose},
        {kModCount50B, 0, CountOpen, CountOpen},
        {kModTies, sizeof(TiesModule), TiesModuleOpen, TiesModuleClose},
    };
    for (const Module& m : modules) {
        // Repeated for each module because sizes vary: after the 4-byte one, a total of 44 is
        // rounded to 48 before the clump module is placed.
        AlignRegistry(GxEngineRegistry());
        if (GxEngineAddExtension(m.size, m.id, m.open, m.close) < 0) return GX_FALSE;
    }
    // The offsets are kept in shared storage, where the plug-in's other code can find each
    // object's world data.
    Offsets& o = ExtOffsets();
    o.cameraWorld = AddAligned(GxCameraRegistry(), sizeof(GpCameraWorldData), kExtWorldData, CameraWorldConstruct,
                               CameraWorldDestruct, CameraWorldCopy);
    o.atomicWorld = AddAligned(GpAtomicRegistry(), sizeof(GpMemberWorldData), kExtWorldData, AtomicWorldConstruct,
                               AtomicWorldDestruct, nullptr);
    o.clumpWorld = AddAligned(GpClumpRegistry(), sizeof(GpClumpWorldData), kExtWorldData, ClumpWorldConstruct, nullptr,
                              ClumpWorldCopy);
    o.lampWorld = AddAligned(GpLampRegistry(), sizeof(GpMemberWorldData), kExtWorldData, LampWorldConstruct,
                             LampWorldDestruct, LampWorldCopy);
    if (o.cameraWorld < 0 || o.atomicWorld < 0 || o.clumpWorld < 0 || o.lampWorld < 0) return GX_FALSE;
    // These extensions add no bytes to the objects; the id is registered first so that stream
    // callbacks can be attached to it.
    if (GpGeomAddExtension(0, kExtMeshList, nullptr, nullptr, nullptr) < 0 ||
        GpGeomAddExtensionStream(kExtMeshList, GeomMeshListRead, GeomMeshListWrite, GeomMeshListSize) < 0 ||
        GpWorldLeafAddExtension(0, kExtMeshList, nullptr, nullptr, nullptr) < 0 ||
        GpWorldLeafAddExtensionStream(kExtMeshList, LeafMeshListRead, LeafMeshListWrite, LeafMeshListSize) < 0)
        return GX_FALSE;
    if (GpGeomAddExtension(0, kExtNative, nullptr, nullptr, nullptr) < 0 ||
        GpWorldLeafAddExtension(0, kExtNative, nullptr, nullptr, nullptr) < 0)
        return GX_FALSE;
    // Either a reader or a writer is enough to register the set, so the other callbacks may be
    // passed as null.
    if (g_hooks.nativeGeomRead || g_hooks.nativeGeomWrite)
        GpGeomAddExtensionStream(kExtNative, g_hooks.nativeGeomRead, g_hooks.nativeGeomWrite, g_hooks.nativeGeomSize);
    if (g_hooks.nativeSectorRead || g_hooks.nativeSectorWrite)
        GpWorldLeafAddExtensionStream(kExtNative, g_hooks.nativeSectorRead, g_hooks.nativeSectorWrite,
                                      g_hooks.nativeSectorSize);
    // Each object type keeps its pipeline at a different place, so the field's offset is passed
    // along.
    if (AddRights(GpAtomicRegistry(), offsetof(GpAtomic, pipeline)) < 0 ||
        AddRights(GpWorldRegistry(), offsetof(GpWorld, pipeline)) < 0 ||
        AddRights(GpWorldLeafRegistry(), offsetof(GpWorldLeaf, pipeline)) < 0 ||
        AddRights(GpMtlRegistry(), offsetof(GpMtl, pipeline)) < 0)
        return GX_FALSE;
    o.cameraClumpLink =
        AddAligned(GxCameraRegistry(), sizeof(GpClumpLink), kExtClumpLink, ClumpLinkConstruct, nullptr, nullptr);
    o.lampClumpLink =
        AddAligned(GpLampRegistry(), sizeof(GpClumpLink), kExtClumpLink, ClumpLinkConstruct, nullptr, nullptr);
    if (o.cameraClumpLink < 0 || o.lampClumpLink < 0) return GX_FALSE;
    // The device's hook runs last and can count on all the registrations above being in place.
    return g_hooks.attach ? g_hooks.attach() : GX_TRUE;
}

// Null while there is no pipeline module data.
GxRenderPipe* GpAtomicDefaultPipeGet() {
    GxPipelineModuleData* d = GxPipelineModuleDataGet();
    return d ? d->atomicPipe : nullptr;
}

GxRenderPipe* GpWorldLeafDefaultPipeGet() {
    GxPipelineModuleData* d = GxPipelineModuleDataGet();
    return d ? d->sectorPipe : nullptr;
}

// The device pipe has to be set before null is passed, as its value is copied at that moment.
// Without module data nothing happens.
void GpAtomicDefaultPipeSet(GxRenderPipe* p) {
    if (GxPipelineModuleData* d = GxPipelineModuleDataGet()) d->atomicPipe = p ? p : d->deviceAtomicPipe;
}

void GpWorldLeafDefaultPipeSet(GxRenderPipe* p) {
    if (GxPipelineModuleData* d = GxPipelineModuleDataGet()) d->sectorPipe = p ? p : d->deviceSectorPipe;
}

GxBool GpWorldDefaultPipesCreate() {
    GxPipelineModuleData* d = GxPipelineModuleDataGet();
    if (!d) return GX_FALSE;
    // Cleared first so that the clean-up after a failed creation cannot meet pipes left from an
    // earlier opening.
    d->atomicPipe = d->sectorPipe = d->deviceAtomicPipe = d->deviceSectorPipe = nullptr;
    // The two choices are independent: a device may supply the atomic pipeline and leave sectors
    // to the recorder.
    GxBool (*atomic)() = g_hooks.atomicPipeCreate ? g_hooks.atomicPipeCreate : RecordAtomicCreate;
    GxBool (*sector)() = g_hooks.sectorPipeCreate ? g_hooks.sectorPipeCreate : RecordSectorCreate;
    // If the atomic pipeline fails, the sector one is never tried, yet both destroy functions run.
    // A device's destroy hook must therefore cope with a pipeline that was not created.
    if (!atomic() || !sector()) {
        GpWorldDefaultPipesDestroy();
        return GX_FALSE;
    }
    return GX_TRUE;
}

void GpWorldDefaultPipesDestroy() {
    (g_hooks.sectorPipeDestroy ? g_hooks.sectorPipeDestroy : RecordSectorDestroy)();
    (g_hooks.atomicPipeDestroy ? g_hooks.atomicPipeDestroy : RecordAtomicDestroy)();
}

// The pointer holds until the next record is added or the list is cleared. With no records it may
// be null, so go by the count.
const GpWorldRecord* GpWorldRecordGet(int32_t* count) {
    if (count) *count = static_cast<int32_t>(g_pipeRecords.size());
    return g_pipeRecords.data();
}

void GpWorldRecordClear() { g_pipeRecords.clear(); }
