// Atomics and clumps: creation, spheres, rendering, and the clump chunk with
// its frame list, geometry list, atomics, lights and cameras.
#include <algorithm>
#include <unordered_map>
#include "plugins/world/gpinternal.h"

using namespace gpw;

namespace {

// The pools are sized from sizeSoFar when the module opens, so an extension that needs room in an
// atomic or clump has to be added before ClumpModuleOpen runs.
GxExtensionRegistry g_atomicRegistry = GX_EXTENSION_REGISTRY(sizeof(GpAtomic));
GxExtensionRegistry g_clumpRegistry = GX_EXTENSION_REGISTRY(sizeof(GpClump));
constexpr uint32_t kHintAtomicPool = 0x40014, kHintAtomic = 0x30014, kHintClumpPool = 0x40010, kHintClump = 0x30010,
                   kHintGeomList = 0x3000f;
// Byte sizes of the fixed records, which must match what the writers put out: four 4-byte words
// for an atomic, three counts for a clump, twelve floats plus a parent index and a zero word for a
// frame (48 + 4 + 4 = 56), and seven floats plus the projection for a camera (28 + 4 = 32).
constexpr uint32_t kAtomicStruct = 16, kClumpStruct = 12, kFrameListRecord = 56, kCameraStruct = 32;

// Default for a new clump's callback, so the field is not null before one is set.
GpClump* NoCallback(GpClump* c, void*) { return c; }

GpAtomic* AtomicOf(GxLink* l) { return GPW_FROM_LINK(GpAtomic, inClump, l); }

// The link lives in a GpClumpLink that is itself extension data inside the lamp. Two offsets are
// therefore subtracted: the link's place in GpClumpLink, then that block's place in the lamp.
GpLamp* LampOfLink(GxLink* l) {
    return reinterpret_cast<GpLamp*>(reinterpret_cast<uint8_t*>(l) - offsetof(GpClumpLink, link) -
                                     ExtOffsets().lampClumpLink);
}

GxCamera* CameraOfLink(GxLink* l) {
    return reinterpret_cast<GxCamera*>(reinterpret_cast<uint8_t*>(l) - offsetof(GpClumpLink, link) -
                                       ExtOffsets().cameraClumpLink);
}

// Frees an atomic's own parts (the clump and world links are the caller's).
void FreeAtomic(GpAtomic* a) {
    // Extension destructors run first, while the geometry and frame are still attached and can be
    // read by them.
    GxExtensionRegistryDestruct(&g_atomicRegistry, a);
    if (a->resEntry) GxArenaEntryFree(a->resEntry);
    // Gives up only this atomic's reference; other atomics sharing the geometry keep theirs.
    if (a->geometry) GpGeomDispose(a->geometry);
    a->geometry = nullptr;
    GxFramedObjectDropFrame(a);
    GxEngineGive(Clumps()->atomicPool, a);
}

// Adapters that let the pool walk in ClumpModuleClose free whatever is still allocated.
void DestroyAtomicInPool(void* entry, void*) { FreeAtomic(static_cast<GpAtomic*>(entry)); }
void DestroyClumpInPool(void* entry, void*) { GpClumpDestroy(static_cast<GpClump*>(entry)); }

}  // namespace

namespace gpw {

void* ClumpModuleOpen(void* instance, int32_t offset, int32_t) {
    SetModuleOffset(kModClump, offset);
    ClumpModule* m = Clumps();
    m->atomicPool = NewPool(g_atomicRegistry.sizeSoFar, 128, &m->atomicStorage, kHintAtomicPool);
    if (!m->atomicPool) return nullptr;
    m->clumpPool = NewPool(g_clumpRegistry.sizeSoFar, 128, &m->clumpStorage, kHintClumpPool);
    // Undo the first pool when the second fails, so a failed open leaves no pool behind.
    if (!m->clumpPool) {
        GxBlockPoolDispose(m->atomicPool);
        m->atomicPool = nullptr;
        return nullptr;
    }
    return instance;
}

void* ClumpModuleClose(void* instance, int32_t, int32_t) {
    ClumpModule* m = Clumps();
    // Clumps go first because destroying one also frees its atomics and walks links stored inside
    // them. The second walk then finds only atomics that belonged to no clump. Both pools must
    // still exist here, since FreeAtomic and GpClumpDestroy give entries back to them.
    if (m->clumpPool) GxBlockPoolForEachUsed(m->clumpPool, DestroyClumpInPool, nullptr);
    if (m->atomicPool) GxBlockPoolForEachUsed(m->atomicPool, DestroyAtomicInPool, nullptr);
    GxBlockPoolDispose(m->clumpPool);
    GxBlockPoolDispose(m->atomicPool);
    // Null pools make GpAtomicNew and GpClumpNew return null instead of allocating.
    m->clumpPool = m->atomicPool = nullptr;
    SetModuleOffset(kModClump, -1);
    return instance;
}

}  // namespace gpw

// ---- atomics ----

GxExtensionRegistry* GpAtomicRegistry() { return &g_atomicRegistry; }

int32_t GpAtomicAddExtension(int32_t size, int32_t id, GxExtConstructor c, GxExtDestructor d, GxExtCopier cp) {
    return GxExtensionRegistryAdd(&g_atomicRegistry, size, id, c, d, cp);
}
int32_t GpAtomicAddExtensionStream(int32_t id, GxExtReadFn r, GxExtWriteFn w, GxExtSizeFn s) {
    return GxExtensionRegistryAddStream(&g_atomicRegistry, id, r, w, s);
}
int32_t GpAtomicSetAfterRead(int32_t id, GxExtAfterReadFn fn) {
    return GxExtensionRegistrySetAfterRead(&g_atomicRegistry, id, fn);
}
int32_t GpAtomicSetRightsHandler(int32_t id, GxExtRightsFn fn) {
    return GxExtensionRegistrySetRightsHandler(&g_atomicRegistry, id, fn);
}
int32_t GpAtomicExtensionOffset(int32_t id) { return GxExtensionRegistryOffsetOf(&g_atomicRegistry, id); }

// Returns null when the module is not open, the pool is exhausted or an extension constructor
// fails. The new atomic has no geometry, frame or clump.
GpAtomic* GpAtomicNew() {
    ClumpModule* m = Clumps();
    if (!m || !m->atomicPool) return nullptr;
    // The entry arrives cleared, extension space included, so fields not set below, such as
    // geometry, pipeline and the pose numbers, start as null or zero.
    auto* a = static_cast<GpAtomic*>(TakeCleared(m->atomicPool, g_atomicRegistry.sizeSoFar, kHintAtomic));
    if (!a) return nullptr;
    a->head.object.type = 1;
    a->head.object.flags = gpATOMICCOLLISIONTEST | gpATOMICRENDER;
    GxLinkInit(&a->head.inFrame);
    a->head.sync = GpAtomicFrameSync;
    GxLinkInit(&a->inClump);
    GxLinkInit(&a->ties);
    a->render = GpAtomicDefaultRender;
    // Both stale bits start set, so the first sync or sphere query derives the bounding sphere
    // from the geometry's poses.
    a->interpFlags = gpINTERPVERTICESSTALE | gpINTERPSPHERESTALE;
    a->interpTime = a->recipTime = 1.0f;
    if (!GxExtensionRegistryConstruct(&g_atomicRegistry, a)) {
        // The entry goes straight back to the pool: no geometry or frame is attached yet, so
        // FreeAtomic has nothing to release.
        GxEngineGive(m->atomicPool, a);
        return nullptr;
    }
    return a;
}

// Accepts null. FreeAtomic leaves inClump alone, so an atomic that sits in a clump must be taken
// out with GpClumpExtractAtomic first, or the clump's list would keep a link into freed memory.
GxBool GpAtomicDispose(GpAtomic* a) {
    if (!a) return GX_TRUE;
    FreeAtomic(a);
    return GX_TRUE;
}

GxFrame* GpAtomicGetFrame(const GpAtomic* a) { return static_cast<GxFrame*>(a->head.object.parent); }

// The world sphere is marked stale because the same local sphere now maps through a different
// matrix.
GpAtomic* GpAtomicAttachFrame(GpAtomic* a, GxFrame* frame) {
    GxFramedObjectSetFrame(a, frame);
    a->head.object.privateFlags |= gpATOMICSPHERESTALE;
    return a;
}

// The atomic takes its own reference, so the caller still holds and must release its own. The new
// geometry is referenced before the old one is released. Setting the geometry already in place
// does nothing, and a null geometry detaches the old one but leaves the bounding sphere as it was.
GpAtomic* GpAtomicSetGeom(GpAtomic* a, GpGeom* g, uint32_t flags) {
    if (a->geometry == g) return a;
    if (g) GpGeomAddRef(g);
    if (a->geometry) GpGeomDispose(a->geometry);
    a->geometry = g;
    // Bit 0 of flags keeps the current bounding sphere; otherwise the sphere of pose 0 is taken.
    if (g && !(flags & 1)) a->boundingSphere = g->poses[0].sphere;
    // Only an atomic with both a frame and a world dirties its frame.
    if (GpAtomicGetFrame(a) && GpAtomicWorld(a)) GxFrameMarkDirty(GpAtomicGetFrame(a));
    return a;
}

// The copy shares the source's geometry through an extra reference. It gets no frame, clump or
// world: the caller attaches those.
GpAtomic* GpAtomicDuplicate(const GpAtomic* src) {
    GpAtomic* a = GpAtomicNew();
    if (!a) return nullptr;
    a->head.object.type = src->head.object.type;
    a->head.object.subType = src->head.object.subType;
    a->head.object.flags = src->head.object.flags;
    // worldSphere is not copied, so the copy must start with it marked stale.
    a->head.object.privateFlags = static_cast<uint8_t>(src->head.object.privateFlags | gpATOMICSPHERESTALE);
    GpAtomicSetGeom(a, src->geometry, 0);
    // Has to follow GpAtomicSetGeom, which has just stored pose 0's sphere; the source may hold an
    // interpolated one.
    a->boundingSphere = src->boundingSphere;
    a->render = src->render;
    a->pipeline = src->pipeline;
    a->interpFlags = src->interpFlags;
    a->startPose = src->startPose;
    a->endPose = src->endPose;
    a->interpTime = src->interpTime;
    a->recipTime = src->recipTime;
    a->interpPos = src->interpPos;
    // Extension copiers run last, when the copy's own fields are already filled in.
    GxExtensionRegistryCopy(&g_atomicRegistry, a, src);
    return a;
}

// Frame callback installed by GpAtomicNew. It refreshes the local sphere if needed but only flags
// the world sphere, leaving the matrix work to GpAtomicWorldSphere when somebody asks. The cast
// relies on the framed object being the first part of GpAtomic.
GxFramedObject* GpAtomicFrameSync(GxFramedObject* o) {
    auto* a = reinterpret_cast<GpAtomic*>(o);
    if (a->interpFlags & gpINTERPSPHERESTALE) GpAtomicMorphSphere(a);
    a->head.object.privateFlags |= gpATOMICSPHERESTALE;
    return o;
}

// Rebuilds the local bounding sphere by blending the spheres of the start and end poses. Without
// geometry it returns early and leaves the stale bit set, so the work is done once geometry is
// present.
GpAtomic* GpAtomicMorphSphere(GpAtomic* a) {
    const GpGeom* g = a->geometry;
    if (!g) return a;
    int32_t s = a->startPose, e = a->endPose;
    // A pose number outside the geometry must not index poses. If either is out of range, the
    // sphere of pose 0 is used; if both are valid and equal, that pose's sphere is copied without
    // blending.
    bool inRange = s >= 0 && e >= 0 && s < g->poseCount && e < g->poseCount;
    if (inRange && s != e) {
        // Fraction of the way from start to end. With interpPos 0.5 and recipTime 0.5, f is 0.25,
        // so radii 2 and 6 blend to 2 + 0.25 * 4 = 3.
        float f = a->interpPos * a->recipTime;
        const GxSphere &p = g->poses[s].sphere, &q = g->poses[e].sphere;
        a->boundingSphere.radius = p.radius + f * (q.radius - p.radius);
        a->boundingSphere.center = {p.center.x + f * (q.center.x - p.center.x),
                                    p.center.y + f * (q.center.y - p.center.y),
                                    p.center.z + f * (q.center.z - p.center.z)};
    } else {
        a->boundingSphere = g->poses[inRange ? s : 0].sphere;
    }
    a->interpFlags &= ~static_cast<uint32_t>(gpINTERPSPHERESTALE);
    // The world sphere is derived from the local one, so it goes stale whenever this one changes.
    a->head.object.privateFlags |= gpATOMICSPHERESTALE;
    return a;
}

// Returns a pointer to the atomic's cached sphere, not a copy, so a later call can change what it
// points to. Without a frame the cached value is returned as it stands.
const GxSphere* GpAtomicWorldSphere(GpAtomic* a) {
    if (a->interpFlags & gpINTERPSPHERESTALE) GpAtomicMorphSphere(a);
    GxFrame* f = GpAtomicGetFrame(a);
    // Recompute if the frame still has a pending change or the local sphere or frame was replaced;
    // otherwise the cached sphere still holds.
    if (f && (GxFrameNeedsSync(f) || (a->head.object.privateFlags & gpATOMICSPHERESTALE))) {
        const GxMatrix* m = GxFrameGetLTM(f);
        GxV3dMapPoint(&a->worldSphere.center, &a->boundingSphere.center, m);
        // An orthonormal matrix keeps lengths, so the radius carries over unchanged.
        if ((m->flags & gxMATRIXORTHONORMAL) == gxMATRIXORTHONORMAL) {
            a->worldSphere.radius = a->boundingSphere.radius;
        } else {
            auto sq = [](const GxV3d& v) { return v.x * v.x + v.y * v.y + v.z * v.z; };
            // Scale by the longest axis so the sphere still encloses the object under uneven
            // scaling. Comparing squared lengths needs only one root: axis lengths 2, 1 and 3 give
            // squares 4, 1 and 9, so a radius of 5 becomes about 15.
            float big = std::max(sq(m->right), std::max(sq(m->up), sq(m->at)));
            a->worldSphere.radius = a->boundingSphere.radius * GxTableSqrt(big);
        }
        a->head.object.privateFlags &= static_cast<uint8_t>(~gpATOMICSPHERESTALE);
    }
    return &a->worldSphere;
}

// An atomic's own pipeline takes precedence over the default one. Null reports that there was no
// pipeline or that it failed to run.
GpAtomic* GpAtomicDefaultRender(GpAtomic* a) {
    GxRenderPipe* p = a->pipeline ? a->pipeline : GpAtomicDefaultPipeGet();
    if (!p || !GxRenderPipeRun(p, a, GX_TRUE)) return nullptr;
    return a;
}

GpAtomic* GpAtomicRender(GpAtomic* a) { return a->render ? a->render(a) : nullptr; }

// Expects the atomic's chunk header to be consumed already. A geomCount of 0 means the geometry is
// not in a shared list and follows inline as its own chunk. On failure everything made here is
// freed, so the caller has nothing to clean up.
GpAtomic* GpAtomicStreamLoad(GxStream* s, const GxFrameList* frames, GpGeom** geoms, int32_t geomCount) {
    uint8_t rec[kAtomicStruct];
    if (!ReadStruct(s, rec, kAtomicStruct, nullptr)) {
        GxErrorPostCore(gxERRSHORTREAD);
        return nullptr;
    }
    // Words 0 and 1 are the indices and word 2 holds the flags; the fourth word is not looked at.
    int32_t frameIndex = S32(rec), geomIndex = S32(rec + 4);
    // Indices must name entries of the clump's lists.
    if ((frames->count > 0 && (frameIndex < 0 || frameIndex >= frames->count)) ||
        (geomCount > 0 && (geomIndex < 0 || geomIndex >= geomCount))) {
        BadData("atomic names a frame or geometry outside its clump");
        return nullptr;
    }
    GpAtomic* a = GpAtomicNew();
    if (!a) return nullptr;
    a->head.object.flags = rec[8];
    // With an empty frame list the stored index is ignored and the atomic stays without a frame.
    if (frames->count > 0) GpAtomicAttachFrame(a, frames->frames[frameIndex]);
    if (geomCount > 0) {
        GpAtomicSetGeom(a, geoms[geomIndex], 0);
    } else {
        GpGeom* g = ExpectChunk(s, gxID_GEOMDEF) ? GpGeomStreamLoad(s) : nullptr;
        if (!g) {
            FreeAtomic(a);
            GxErrorPostCore(gxERRSHORTREAD);
            return nullptr;
        }
        GpAtomicSetGeom(a, g, 0);
        // GpAtomicSetGeom took a reference of its own, so the loader's is dropped and the geometry
        // lives exactly as long as its users.
        GpGeomDispose(g);
    }
    if (!ReadExtensions(&g_atomicRegistry, s, a)) {
        FreeAtomic(a);
        GxErrorPostCore(gxERRSHORTREAD);
        return nullptr;
    }
    return a;
}

// Size of the chunk's contents; the caller adds the chunk's own header. A negative geomIndex means
// the geometry is embedded, so its chunk counts too. With a list index and no extension data, the
// total is 16 bytes plus two headers.
uint32_t GpAtomicStreamSize(const GpAtomic* a, int32_t geomIndex) {
    uint32_t size = gxCHUNKHEADERSIZE + kAtomicStruct;
    if (geomIndex < 0 && a->geometry) size += gxCHUNKHEADERSIZE + GpGeomStreamSize(a->geometry);
    return size + gxCHUNKHEADERSIZE + static_cast<uint32_t>(GxExtensionRegistryChunksSize(&g_atomicRegistry, a));
}

// Writes what GpAtomicStreamLoad reads. The embedding condition must stay the same as in
// GpAtomicStreamSize, or the length in the header will not match the data.
const GpAtomic* GpAtomicStreamSave(const GpAtomic* a, int32_t frameIndex, int32_t geomIndex, GxStream* s) {
    Bytes b;
    b.S32(frameIndex);
    // An embedded geometry has no list index, so 0 is stored in place of the negative marker.
    b.S32(geomIndex < 0 ? 0 : geomIndex);
    b.U32(a->head.object.flags);
    b.U32(0);
    if (!PutHead(s, gxID_ATOMICDEF, GpAtomicStreamSize(a, geomIndex)) || !PutStruct(s, b)) return nullptr;
    if (geomIndex < 0 && a->geometry && !GpGeomStreamSave(a->geometry, s)) return nullptr;
    if (!GxExtensionRegistryWriteChunks(&g_atomicRegistry, s, a)) return nullptr;
    return a;
}

// ---- clumps ----

GxExtensionRegistry* GpClumpRegistry() { return &g_clumpRegistry; }

int32_t GpClumpAddExtension(int32_t size, int32_t id, GxExtConstructor c, GxExtDestructor d, GxExtCopier cp) {
    return GxExtensionRegistryAdd(&g_clumpRegistry, size, id, c, d, cp);
}
int32_t GpClumpAddExtensionStream(int32_t id, GxExtReadFn r, GxExtWriteFn w, GxExtSizeFn s) {
    return GxExtensionRegistryAddStream(&g_clumpRegistry, id, r, w, s);
}

GpClump* GpClumpNew() {
    ClumpModule* m = Clumps();
    if (!m || !m->clumpPool) return nullptr;
    auto* c = static_cast<GpClump*>(TakeCleared(m->clumpPool, g_clumpRegistry.sizeSoFar, kHintClump));
    if (!c) return nullptr;
    c->object.type = 2;
    // Each list is a ring through its head. An initialised head means an empty list, and walks
    // stop on coming back to it.
    GxLinkInit(&c->atomics);
    GxLinkInit(&c->lamps);
    GxLinkInit(&c->cameras);
    GxLinkInit(&c->inWorld);
    c->callback = NoCallback;
    if (!GxExtensionRegistryConstruct(&g_clumpRegistry, c)) {
        GxEngineGive(m->clumpPool, c);
        return nullptr;
    }
    return c;
}

// Frees the clump with its atomics, lamps, cameras and whole frame hierarchy. Null is accepted.
// Anything that should outlive the clump must be extracted first.
GxBool GpClumpDestroy(GpClump* c) {
    if (!c) return GX_TRUE;
    GxExtensionRegistryDestruct(&g_clumpRegistry, c);
    for (GxLink *l = c->atomics.next, *next; l != &c->atomics; l = next) {
        // The next link is read first because freeing the atomic frees the link inside it.
        next = l->next;
        GpAtomic* a = AtomicOf(l);
        if (a->geometry && GpAtomicGetFrame(a) && GpAtomicWorld(a)) GxFrameMarkDirty(GpAtomicGetFrame(a));
        FreeAtomic(a);
    }
    // The atomics were freed without being unlinked one by one, so the head is reset rather than
    // left pointing at released entries.
    GxLinkInit(&c->atomics);
    for (GxLink *l = c->lamps.next, *next; l != &c->lamps; l = next) {
        next = l->next;
        // Unlink before disposing, as the link is stored in the lamp's own memory.
        GxLinkRemove(l);
        GpLampDispose(LampOfLink(l));
    }
    for (GxLink *l = c->cameras.next, *next; l != &c->cameras; l = next) {
        next = l->next;
        GxLinkRemove(l);
        GxCameraDispose(CameraOfLink(l));
    }
    // Frames go after the objects, since those are attached to them and detach while being freed.
    GxFrameDisposeTree(GpClumpGetFrame(c));
    GxEngineGive(Clumps()->clumpPool, c);
    return GX_TRUE;
}

// Only stores the pointer: a hierarchy set earlier is not freed. The one in place when the clump
// is destroyed is disposed with it.
GpClump* GpClumpSetFrame(GpClump* c, GxFrame* frame) {
    c->object.parent = frame;
    return c;
}

GxFrame* GpClumpGetFrame(const GpClump* c) { return static_cast<GxFrame*>(c->object.parent); }

// Adds at the head, so walks see the newest atomic first: inserting A, B, C gives C, B, A.
// GpAtomicNew initialises inClump, which lets the removal run for an atomic in no clump as well as
// for one being moved.
GpClump* GpClumpInsertAtomic(GpClump* c, GpAtomic* a) {
    GxLinkRemove(&a->inClump);
    GxLinkInsertAfter(&c->atomics, &a->inClump);
    a->clump = c;
    return c;
}

// Ownership passes to the caller, who must dispose of the atomic. Which clump it is taken from
// depends on its link, not on c.
GpClump* GpClumpExtractAtomic(GpClump* c, GpAtomic* a) {
    GxLinkRemove(&a->inClump);
    a->clump = nullptr;
    return c;
}

// The link sits in the lamp's extension data, and null is returned if the lamp has none. The clump
// then owns the lamp and disposes of it on destruction.
GpClump* GpClumpInsertLamp(GpClump* c, GpLamp* lamp) {
    GpClumpLink* link = GpLampClumpLink(lamp);
    if (!link) return nullptr;
    // link->clump tells whether the link is in a list, so a lamp moving between clumps leaves the
    // old list first.
    if (link->clump) GxLinkRemove(&link->link);
    GxLinkInsertAfter(&c->lamps, &link->link);
    link->clump = c;
    return c;
}

// Does nothing for a lamp that is in no clump. A lamp taken out belongs to the caller again.
GpClump* GpClumpExtractLamp(GpClump* c, GpLamp* lamp) {
    GpClumpLink* link = GpLampClumpLink(lamp);
    if (link && link->clump) {
        GxLinkRemove(&link->link);
        link->clump = nullptr;
    }
    return c;
}

// Works as GpClumpInsertLamp does, through the camera's own clump link.
GpClump* GpClumpInsertCamera(GpClump* c, GxCamera* camera) {
    GpClumpLink* link = GpCameraClumpLink(camera);
    if (!link) return nullptr;
    if (link->clump) GxLinkRemove(&link->link);
    GxLinkInsertAfter(&c->cameras, &link->link);
    link->clump = c;
    return c;
}

GpClump* GpClumpExtractCamera(GpClump* c, GxCamera* camera) {
    GpClumpLink* link = GpCameraClumpLink(camera);
    if (link && link->clump) {
        GxLinkRemove(&link->link);
        link->clump = nullptr;
    }
    return c;
}

GpClump* GpClumpRender(GpClump* c) {
    GpClump* result = c;
    for (GxLink* l = c->atomics.next; l != &c->atomics; l = l->next) {
        GpAtomic* a = AtomicOf(l);
        // Atomics without the render flag are skipped and do not count as failures.
        if (!(a->head.object.flags & gpATOMICRENDER)) continue;
        // The returned matrix is ignored: the call is there to bring the frame's world matrix up
        // to date before the atomic is drawn.
        if (GxFrame* f = GpAtomicGetFrame(a)) GxFrameGetLTM(f);
        // One failure makes the result null, but the remaining atomics are still drawn.
        if (!a->render(a)) result = nullptr;
    }
    return result;
}

// The next link is saved before each call, so fn may extract or dispose of the atomic it is given.
// A null return from fn ends the walk early, which the result does not show.
GpClump* GpClumpForAllAtomics(GpClump* c, GpAtomicCallback fn, void* data) {
    for (GxLink *l = c->atomics.next, *next; l != &c->atomics; l = next) {
        next = l->next;
        if (!fn(AtomicOf(l), data)) break;
    }
    return c;
}

GpClump* GpClumpVisitLamps(GpClump* c, GpLampCallback fn, void* data) {
    for (GxLink *l = c->lamps.next, *next; l != &c->lamps; l = next) {
        next = l->next;
        if (!fn(LampOfLink(l), data)) break;
    }
    return c;
}

GpClump* GpClumpVisitCameras(GpClump* c, GpCameraCallback fn, void* data) {
    for (GxLink *l = c->cameras.next, *next; l != &c->cameras; l = next) {
        next = l->next;
        if (!fn(CameraOfLink(l), data)) break;
    }
    return c;
}

// Counts by walking the list, so the cost grows with the number of atomics.
int32_t GpClumpAtomicCount(const GpClump* c) {
    int32_t n = 0;
    for (const GxLink* l = c->atomics.next; l != &c->atomics; l = l->next) ++n;
    return n;
}

// ---- the clump chunk ----

namespace {

// What a failed clump read made so far.
struct ClumpRead {
    GpClump* clump = nullptr;
    GxFrameList frames = {nullptr, 0};
    // Set only once the frame list has loaded, so Fail leaves a list that never loaded alone.
    bool haveFrames = false;
    // Holds one reference per geometry read, apart from those the atomics take.
    std::vector<GpGeom*> geoms;
    bool Fail() {
        // Drops only the reader's references; atomics already built release theirs when the clump
        // is destroyed.
        for (GpGeom* g : geoms) GpGeomDispose(g);
        geoms.clear();
        // Roots are collected before the list is released, because the array of frames goes with
        // it. Only parentless frames are kept, since disposing of a root takes its children along.
        std::vector<GxFrame*> roots;
        for (int32_t i = 0; haveFrames && i < frames.count; ++i)
            if (!GxFrameGetParent(frames.frames[i])) roots.push_back(frames.frames[i]);
        if (haveFrames) GxFrameListRelease(&frames);
        if (clump) {
            // Atomics, lights and cameras go with the clump, then every hierarchy read.
            clump->object.parent = nullptr;
            // With its parent cleared the clump disposes of no frames. Otherwise its hierarchy,
            // which is also in roots, would be disposed of twice.
            GpClumpDestroy(clump);
        }
        for (GxFrame* root : roots) GxFrameDisposeTree(root);
        GxErrorPostCore(gxERRSHORTREAD);
        return false;
    }
};

// With an empty frame list no index passes, so a lamp or camera needs a real frame, whereas an
// atomic may do without.
bool ReadFrameIndex(GxStream* s, const GxFrameList& frames, int32_t* index) {
    uint8_t rec[4];
    if (!ReadStruct(s, rec, 4, nullptr)) return false;
    *index = S32(rec);
    if (*index < 0 || *index >= frames.count) {
        BadData("object names a frame outside its clump");
        return false;
    }
    return true;
}

}  // namespace

// Reads, in this order, the counts, frame list, geometry list, atomics, lamps, cameras and clump
// extensions; later parts refer to earlier ones by index. The clump's own chunk header must
// already be consumed. The caller owns the result, and null means everything read was released.
GpClump* GpClumpStreamRead(GxStream* s) {
    uint8_t rec[kClumpStruct];
    uint32_t length = 0;
    if (!ReadStruct(s, rec, kClumpStruct, nullptr, nullptr, &length) || length < kClumpStruct) {
        GxErrorPostCore(gxERRSHORTREAD);
        return nullptr;
    }
    int32_t atomics = S32(rec), lamps = S32(rec + 4), cameras = S32(rec + 8);
    // A negative value switches off the size tests. The sums are done in 64 bits: three counts of
    // 2,000,000,000 add up to 6,000,000,000, which would overflow 32.
    int64_t left = GxStreamRemaining(s);
    // Every object takes at least one chunk header.
    if (atomics < 0 || lamps < 0 || cameras < 0 ||
        (left >= 0 && (static_cast<int64_t>(atomics) + lamps + cameras) * gxCHUNKHEADERSIZE > left)) {
        BadData("clump counts do not fit the stream");
        return nullptr;
    }
    ClumpRead r;
    r.clump = GpClumpNew();
    if (!r.clump) return nullptr;
    // The comma runs the cleanup first and then yields null as the function's result.
    if (!ExpectChunk(s, gxID_FRAMESET) || !GxFrameListStreamLoad(s, &r.frames)) return r.Fail(), nullptr;
    r.haveFrames = true;
    // The clump owns one hierarchy: every frame after the first hangs below it.
    for (int32_t i = 1; i < r.frames.count; ++i)
        if (!GxFrameGetParent(r.frames.frames[i])) {
            BadData("a clump's frame list holds a second root");
            return r.Fail(), nullptr;
        }
    if (r.frames.count > 0) GpClumpSetFrame(r.clump, r.frames.frames[0]);
    uint8_t countRec[4];
    if (!ExpectChunk(s, gxID_GEOMSET) || !ReadStruct(s, countRec, 4, nullptr)) return r.Fail(), nullptr;
    int32_t geomCount = S32(countRec);
    // left was measured before the frame list was read, so this is a loose upper bound that stops
    // absurd counts before the loop starts.
    if (geomCount < 0 || (left >= 0 && static_cast<int64_t>(geomCount) * gxCHUNKHEADERSIZE > left)) {
        BadData("geometry count does not fit the stream");
        return r.Fail(), nullptr;
    }
    for (int32_t i = 0; i < geomCount; ++i) {
        GpGeom* g = ExpectChunk(s, gxID_GEOMDEF) ? GpGeomStreamLoad(s) : nullptr;
        if (!g) return r.Fail(), nullptr;
        r.geoms.push_back(g);
    }
    for (int32_t i = 0; i < atomics; ++i) {
        GpAtomic* a = ExpectChunk(s, gxID_ATOMICDEF)
                          ? GpAtomicStreamLoad(s, &r.frames, r.geoms.data(), static_cast<int32_t>(r.geoms.size()))
                          : nullptr;
        if (!a) return r.Fail(), nullptr;
        // Linked as soon as it is read, so that a later failure frees it along with the clump.
        GpClumpInsertAtomic(r.clump, a);
    }
    for (int32_t i = 0; i < lamps; ++i) {
        int32_t index = 0;
        if (!ReadFrameIndex(s, r.frames, &index)) return r.Fail(), nullptr;
        GpLamp* lamp = ExpectChunk(s, gxID_LAMPDEF) ? GpLampStreamLoad(s) : nullptr;
        if (!lamp) return r.Fail(), nullptr;
        GpLampSetFrame(lamp, r.frames.frames[index]);
        if (!GpClumpInsertLamp(r.clump, lamp)) {
            // The clump did not take the lamp, so Fail would not reach it and it has to be
            // disposed of here.
            GpLampDispose(lamp);
            return r.Fail(), nullptr;
        }
    }
    for (int32_t i = 0; i < cameras; ++i) {
        int32_t index = 0;
        if (!ReadFrameIndex(s, r.frames, &index)) return r.Fail(), nullptr;
        GxCamera* camera = ExpectChunk(s, gxID_CAMERADEF) ? GxCameraStreamLoad(s) : nullptr;
        if (!camera) return r.Fail(), nullptr;
        GxCameraSetFrame(camera, r.frames.frames[index]);
        if (!GpClumpInsertCamera(r.clump, camera)) {
            GxCameraDispose(camera);
            return r.Fail(), nullptr;
        }
    }
    // From here the atomics' references alone keep the geometries alive; one that no atomic uses
    // is freed now.
    for (GpGeom* g : r.geoms) GpGeomDispose(g);
    r.geoms.clear();
    GxFrameListRelease(&r.frames);
    if (!ReadExtensions(&g_clumpRegistry, s, r.clump)) {
        // The clump now owns all that was read, so destroying it is enough. Fail must not run at
        // this point: haveFrames is still true, and the frame list has already been released.
        GpClumpDestroy(r.clump);
        GxErrorPostCore(gxERRSHORTREAD);
        return nullptr;
    }
    return r.clump;
}

namespace {

// What the clump writer lays out: frames in hierarchy order, distinct geometries, objects in file order.
struct ClumpLayout {
    std::vector<const GxFrame*> frames;
    // Reverse lookup from a frame to its position in frames, used for parent and object indices.
    std::unordered_map<const GxFrame*, int32_t> frameIndex;
    std::vector<const GpGeom*> geoms;
    std::vector<const GpAtomic*> atomics;
    std::vector<const GpLamp*> lamps;
    std::vector<const GxCamera*> cameras;

    void AddFrames(const GxFrame* f) {
        // The index is the position the frame is about to take. Parents are numbered before their
        // children, so a parent index is lower than the child's own: a root with children A then B
        // gives root 0, A 1, and B after all of A's descendants.
        frameIndex[f] = static_cast<int32_t>(frames.size());
        frames.push_back(f);
        // Children sit at the head of the child list as they are added, so the
        // list runs newest first: visit it from the tail to keep the file order.
        std::vector<const GxFrame*> kids;
        for (const GxFrame* k = f->child; k; k = k->next) kids.push_back(k);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) AddFrames(*it);
    }
    // A null frame, or one outside the clump's hierarchy, maps to index 0, the root.
    int32_t FrameOf(const void* frame) const {
        auto it = frameIndex.find(static_cast<const GxFrame*>(frame));
        return it == frameIndex.end() ? 0 : it->second;
    }
    int32_t GeomOf(const GpGeom* g) const {
        for (size_t i = 0; i < geoms.size(); ++i)
            if (geoms[i] == g) return static_cast<int32_t>(i);
        // Layout uses -1 to spot a geometry it has not listed yet.
        return -1;
    }
};

// Objects were linked at their list's head as read: write from the tail.
template <class T, class Of>
std::vector<const T*> Reversed(const GxLink* head, Of of) {
    std::vector<const T*> v;
    // In a ring the head's prev is the tail, the first object inserted. A list running C, B, A
    // comes out as A, B, C, so reading the file back recreates the same list order.
    for (GxLink* l = head->prev; l != head; l = l->prev) v.push_back(of(l));
    return v;
}

// Runs before anything is measured or written, so a clump that cannot be saved fails with the
// stream untouched.
bool Layout(const GpClump* c, ClumpLayout& L) {
    if (GpClumpGetFrame(c)) L.AddFrames(GpClumpGetFrame(c));
    L.atomics = Reversed<GpAtomic>(&c->atomics, [](GxLink* l) { return AtomicOf(l); });
    L.lamps = Reversed<GpLamp>(&c->lamps, [](GxLink* l) { return LampOfLink(l); });
    L.cameras = Reversed<GxCamera>(&c->cameras, [](GxLink* l) { return CameraOfLink(l); });
    for (const GpAtomic* a : L.atomics) {
        if (!a->geometry) {
            BadData("an atomic without geometry cannot be written");
            return false;
        }
        // A shared geometry is stored once: three atomics using X, Y, X give the list X, Y and
        // indices 0, 1, 0.
        if (L.GeomOf(a->geometry) < 0) L.geoms.push_back(a->geometry);
    }
    return true;
}

// Contents of the frame list without its own header: one struct holding the count and all records,
// then an extension chunk per frame. Three frames make a struct of 4 + 3 * 56 = 172 bytes.
uint32_t FramesPayload(const ClumpLayout& L) {
    uint32_t size = gxCHUNKHEADERSIZE + 4 + kFrameListRecord * static_cast<uint32_t>(L.frames.size());
    for (const GxFrame* f : L.frames)
        size += gxCHUNKHEADERSIZE + static_cast<uint32_t>(GxExtensionRegistryChunksSize(GxFrameRegistry(), f));
    return size;
}

uint32_t GeomsPayload(const ClumpLayout& L) {
    uint32_t size = gxCHUNKHEADERSIZE + 4;
    for (const GpGeom* g : L.geoms) size += gxCHUNKHEADERSIZE + GpGeomStreamSize(g);
    return size;
}

// Must add up exactly what GpClumpStreamSave writes after the clump header; a change to either
// needs the same change in the other.
uint32_t ClumpPayload(const GpClump* c, const ClumpLayout& L) {
    uint32_t size = gxCHUNKHEADERSIZE + kClumpStruct;
    size += gxCHUNKHEADERSIZE + FramesPayload(L);
    size += gxCHUNKHEADERSIZE + GeomsPayload(L);
    // Layout has listed each atomic's geometry, so GeomOf is not negative here and no geometry is
    // counted as embedded.
    for (const GpAtomic* a : L.atomics) size += gxCHUNKHEADERSIZE + GpAtomicStreamSize(a, L.GeomOf(a->geometry));
    // Two headers for each lamp: one for the struct holding its 4-byte frame index, one for the
    // lamp chunk itself. Cameras follow the same pattern.
    for (const GpLamp* l : L.lamps) size += 2 * gxCHUNKHEADERSIZE + 4 + GpLampStreamSize(l);
    for (const GxCamera* cam : L.cameras) size += 2 * gxCHUNKHEADERSIZE + 4 + GxCameraStreamSize(cam);
    return size + gxCHUNKHEADERSIZE + static_cast<uint32_t>(GxExtensionRegistryChunksSize(&g_clumpRegistry, c));
}

// Counterpart of ReadFrameIndex: a struct with a single index, placed before each lamp or camera.
bool PutIndex(GxStream* s, int32_t index) {
    Bytes b;
    b.S32(index);
    return PutStruct(s, b);
}

}  // namespace

// Leaves out the clump chunk's own header. Returns 0 when an atomic without geometry makes the
// clump unwritable.
uint32_t GpClumpStreamSize(const GpClump* c) {
    ClumpLayout L;
    if (!Layout(c, L)) return 0;
    return ClumpPayload(c, L);
}

// Writes the parts in the order GpClumpStreamRead expects. Lengths go out ahead of the data, so
// the clump must not change during the call. A null return after the first write leaves a partial
// chunk in the stream.
const GpClump* GpClumpStreamSave(const GpClump* c, GxStream* s) {
    ClumpLayout L;
    if (!Layout(c, L)) return nullptr;
    Bytes b;
    b.S32(static_cast<int32_t>(L.atomics.size()));
    b.S32(static_cast<int32_t>(L.lamps.size()));
    b.S32(static_cast<int32_t>(L.cameras.size()));
    if (!PutHead(s, gxID_CLUMP, ClumpPayload(c, L)) || !PutStruct(s, b)) return nullptr;
    // Frame list.
    Bytes fb;
    fb.S32(static_cast<int32_t>(L.frames.size()));
    for (const GxFrame* f : L.frames) {
        const GxMatrix& m = f->modelling;
        for (const GxV3d* row : {&m.right, &m.up, &m.at, &m.pos}) {
            fb.F32(row->x);
            fb.F32(row->y);
            fb.F32(row->z);
        }
        const GxFrame* parent = GxFrameGetParent(f);
        // A parent that is not in the layout is written as -1. This matters when the clump's top
        // frame hangs below some outside frame: in the file it becomes a root.
        fb.S32(parent && L.frameIndex.count(parent) ? L.frameIndex.at(parent) : -1);
        fb.U32(0);
    }
    if (!PutHead(s, gxID_FRAMESET, FramesPayload(L)) || !PutStruct(s, fb)) return nullptr;
    for (const GxFrame* f : L.frames)
        if (!GxExtensionRegistryWriteChunks(GxFrameRegistry(), s, f)) return nullptr;
    // Geometry list.
    Bytes gb;
    gb.S32(static_cast<int32_t>(L.geoms.size()));
    if (!PutHead(s, gxID_GEOMSET, GeomsPayload(L)) || !PutStruct(s, gb)) return nullptr;
    for (const GpGeom* g : L.geoms)
        if (!GpGeomStreamSave(g, s)) return nullptr;
    for (const GpAtomic* a : L.atomics)
        if (!GpAtomicStreamSave(a, L.FrameOf(a->head.object.parent), L.GeomOf(a->geometry), s)) return nullptr;
    for (const GpLamp* l : L.lamps)
        if (!PutIndex(s, L.FrameOf(l->head.object.parent)) || !GpLampStreamSave(l, s)) return nullptr;
    for (const GxCamera* cam : L.cameras)
        if (!PutIndex(s, L.FrameOf(cam->head.object.parent)) || !GxCameraStreamSave(cam, s)) return nullptr;
    if (!GxExtensionRegistryWriteChunks(&g_clumpRegistry, s, c)) return nullptr;
    return c;
}

// ---- cameras in clumps ----

uint32_t GxCameraStreamSize(const GxCamera* c) {
    return gxCHUNKHEADERSIZE + kCameraStruct + gxCHUNKHEADERSIZE +
           static_cast<uint32_t>(GxExtensionRegistryChunksSize(GxCameraRegistry(), c));
}

// Field order and count make up the 32-byte camera struct, so changing them means changing
// kCameraStruct too. The camera's frame is not stored here; the clump writer puts its index in
// front.
const GxCamera* GxCameraStreamSave(const GxCamera* c, GxStream* s) {
    Bytes b;
    b.F32(c->viewWindow.x);
    b.F32(c->viewWindow.y);
    b.F32(c->viewOffset.x);
    b.F32(c->viewOffset.y);
    b.F32(c->nearPlane);
    b.F32(c->farPlane);
    b.F32(c->fogPlane);
    b.S32(c->projection);
    if (!PutHead(s, gxID_CAMERADEF, GxCameraStreamSize(c)) || !PutStruct(s, b)) return nullptr;
    if (!GxExtensionRegistryWriteChunks(GxCameraRegistry(), s, c)) return nullptr;
    return c;
}
