// Standard particles: emitters on atomics, batches, the step, the tank and the stream.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include "graphics/gxerror.h"
#include "graphics/gxmemory.h"
#include "graphics/gxstream.h"
#include "core/gxcheck.h"
#include "gpprtinternal.h"

namespace {

const uint32_t kHint = gxHINTOBJECT | gpPRTSTDPLUGINID;

// A ring is held by its newest item, and the newest item's next is the oldest. Appending A, B, C
// leaves ring at C with C->next at A, so walks start at ring->next and end on ring. The item's own
// next is overwritten, so a caller moving items between rings must read it first.
template <typename T>
void Append(T*& ring, T* item) {
    if (!ring) {
        item->next = item;
    } else {
        item->next = ring->next;
        ring->next = item;
    }
    ring = item;
}

// Calls slot `slot` of every emitter set; false at the first failure.
bool EmitterSlots(GpPrtStdEmitter* e, int slot, GpAtomic* atomic, void* arg) {
    const GpPrtStdEmitterType* t = e->type;
    // An emitter without a type has no callbacks to fail, so it counts as success.
    if (!t) return true;
    GpPrtStdEmitterCallbackSet* sets = GpPrtStdEmitterTypeSets(t);
    for (int32_t i = 0; i < t->setCount; ++i)
        if (sets[i][slot] && !sets[i][slot](atomic, e, arg)) return false;
    return true;
}

// Follows the same contract as EmitterSlots, for the sets of a particle type. The emitter passed
// on is null when a batch is set up or released with its emitter, so callbacks in slots 2 and 3
// must not rely on it.
bool ParticleSlots(const GpPrtStdParticleType* t, int slot, GpPrtStdEmitter* e, GpPrtStdBatch* b, void* arg) {
    if (!t) return true;
    GpPrtStdParticleCallbackSet* sets = GpPrtStdParticleTypeSets(t);
    for (int32_t i = 0; i < t->setCount; ++i)
        if (sets[i][slot] && !sets[i][slot](e, b, arg)) return false;
    return true;
}

void* FloatArg(float* f) { return f; }

void ReleaseTank(GpPrtStdEmitterTankBlock* tb) {
    if (!tb) return;
    if (tb->tank) {
        // The frame is fetched before the tank is detached, because afterwards the tank no longer
        // leads to it and it could not be disposed of.
        GxFrame* frame = GpAtomicGetFrame(tb->tank);
        GpAtomicAttachFrame(tb->tank, nullptr);
        GpAtomicDispose(tb->tank);
        if (frame) GxFrameDispose(frame);
        tb->tank = nullptr;
    }
    // This one call releases all three arrays, since writePtrs and strides point into the block
    // that starts at readPtrs.
    GxEngineFreeMemory(tb->readPtrs);
    tb->readPtrs = tb->writePtrs = nullptr;
    tb->strides = nullptr;
}

// Carves three arrays of n entries out of one zeroed block: read pointers, write pointers, then
// strides. With 8-byte pointers and a count of 3 the block is 60 bytes, writePtrs starts at byte
// 24 and strides at byte 48. Putting the pointers first keeps them aligned. Earlier arrays are
// freed first, so their contents are lost even when the new allocation fails.
bool AllocTankArrays(GpPrtStdEmitterTankBlock* tb, int32_t count) {
    GxEngineFreeMemory(tb->readPtrs);
    tb->readPtrs = tb->writePtrs = nullptr;
    tb->strides = nullptr;
    // A tank with no attributes still gets one entry, so a non-null readPtrs means that the arrays
    // exist, which the lock tests.
    const size_t n = count > 0 ? static_cast<size_t>(count) : 1;
    uint8_t* block = static_cast<uint8_t*>(GxEngineCalloc(1, n * (2 * sizeof(uint8_t*) + sizeof(int32_t)), kHint));
    if (!block) return false;
    tb->readPtrs = reinterpret_cast<uint8_t**>(block);
    tb->writePtrs = tb->readPtrs + n;
    tb->strides = reinterpret_cast<int32_t*>(tb->writePtrs + n);
    return true;
}

}  // namespace

// ---- atomic extension ----

GpPrtStdEmitter*& GpPrtStdRingOf(const GpAtomic* atomic) {
    // The ring pointer lives inside the atomic at the plugin's registered offset. A reference is
    // returned so that linking can replace the pointer in place, even when the atomic came in as
    // const.
    return *reinterpret_cast<GpPrtStdEmitter**>(reinterpret_cast<uint8_t*>(const_cast<GpAtomic*>(atomic)) +
                                                g_prt.atomicOffset);
}

void* GpPrtStdAtomicConstructCB(void* object, int32_t offset, int32_t) {
    *reinterpret_cast<GpPrtStdEmitter**>(static_cast<uint8_t*>(object) + offset) = nullptr;
    return object;
}

void* GpPrtStdAtomicDestructCB(void* object, int32_t offset, int32_t) {
    GpPrtStdEmitter*& ring = *reinterpret_cast<GpPrtStdEmitter**>(static_cast<uint8_t*>(object) + offset);
    // Takes the oldest emitter out of the ring before freeing it, so the ring never holds a freed
    // emitter while the release callbacks run. When the oldest is also the newest, it was the last
    // one and the ring becomes empty.
    while (ring) {
        GpPrtStdEmitter* e = ring->next;
        if (e == ring)
            ring = nullptr;
        else
            ring->next = e->next;
        GpPrtStdEmitterFree(e);
    }
    return object;
}

void* GpPrtStdAtomicCopyCB(void* dst, const void* src, int32_t offset, int32_t) {
    GpPrtStdEmitter* ring = *reinterpret_cast<GpPrtStdEmitter* const*>(static_cast<const uint8_t*>(src) + offset);
    if (!ring) return dst;
    // Copying starts at the oldest emitter and each copy is appended, so the clone steps and
    // renders its emitters in the same order as the source.
    GpPrtStdEmitter* e = ring->next;
    while (true) {
        GpPrtStdEmitter* next = e->next;
        bool last = e == ring;
        // A failed clone is skipped.
        if (GpPrtStdEmitter* copy = GpPrtStdEmitterDuplicate(e))
            GpPrtStdAtomicLinkEmitter(static_cast<GpAtomic*>(dst), copy);
        if (last) break;
        e = next;
    }
    return dst;
}

GpPrtStdEmitter* GpPrtStdAtomicFirstEmitter(const GpAtomic* atomic) { return GpPrtStdRingOf(atomic); }
int32_t GpPrtStdAtomicHasEmitters(const GpAtomic* atomic) { return GpPrtStdRingOf(atomic) != nullptr; }

// Visits the emitters from oldest to newest and stops with null as soon as fn returns anything but
// the emitter it was given. An atomic without emitters counts as success.
GpAtomic* GpPrtStdAtomicVisitEmitters(GpAtomic* atomic, GpPrtStdEmitterCB fn, void* data) {
    GpPrtStdEmitter* ring = GpPrtStdRingOf(atomic);
    if (!ring) return atomic;
    GpPrtStdEmitter* e = ring->next;
    while (true) {
        // Both values are taken before fn runs, so the walk does not read the emitter again after
        // the callback.
        GpPrtStdEmitter* next = e->next;
        bool last = e == ring;
        if (fn(atomic, e, data) != e) return nullptr;
        if (last) break;
        e = next;
    }
    return atomic;
}

// The emitter must not be in another atomic's ring, because appending overwrites its next link
// without taking it out of the old ring.
GpAtomic* GpPrtStdAtomicLinkEmitter(GpAtomic* atomic, GpPrtStdEmitter* e) {
    Append(GpPrtStdRingOf(atomic), e);
    e->atomic = atomic;
    return atomic;
}

GpAtomic* GpPrtStdAtomicAdvance(GpAtomic* atomic, float dt) {
    if (!GpPrtStdRingOf(atomic)) return nullptr;
    if (atomic->interpFlags & gpINTERPSPHERESTALE) GpAtomicMorphSphere(atomic);
    // The radius starts at zero because each emitter's step can only raise it. Emitters reaching 3
    // and 5 leave it at 5, whatever their order.
    atomic->boundingSphere.radius = 0.0f;
    GpAtomic* result = GpPrtStdAtomicVisitEmitters(
        atomic,
        [](GpAtomic* a, GpPrtStdEmitter* e, void* d) { return GpPrtStdEmitterStep(a, e, *static_cast<float*>(d)); },
        FloatArg(&dt));
    // The sphere stays with the atomic (a geometry may be shared by clones);
    // only the world sphere is recomputed.
    atomic->head.object.privateFlags |= gpATOMICSPHERESTALE;
    return result;
}

GpAtomic* GpPrtStdAtomicRenderEmitters(GpAtomic* atomic) {
    return GpPrtStdAtomicVisitEmitters(
        atomic,
        [](GpAtomic* a, GpPrtStdEmitter* e, void*) { return GpPrtStdEmitterRender(a, e, nullptr) ? e : nullptr; },
        nullptr);
}

// ---- offset caches ----

void GpPrtStdCacheOffsets(const GpPrtStdEmitter* e) {
    // The global offset tables belong to one emitter map and one particle map at a time,
    // recognised by address. Stepping several emitters with the same maps looks the offsets up
    // once; a different map refills its table. Code that uses the tables must therefore call this
    // for its own emitter first.
    const GpPrtStdPropertyMap* em = e->type ? e->type->map : nullptr;
    const GpPrtStdPropertyMap* pm = e->particleType ? e->particleType->map : nullptr;
    if (em != g_prt.cachedEmitterMap) {
        g_prt.cachedEmitterMap = em;
        for (int32_t id = 0; id < 9; ++id) g_prt.emitterOffsets[id] = GpPrtStdPropertyMapFindOffset(em, id);
    }
    if (pm != g_prt.cachedParticleMap) {
        g_prt.cachedParticleMap = pm;
        for (int32_t id = 0; id < 8; ++id) {
            g_prt.particleIndexes[id] = GpPrtStdPropertyMapFindIndex(pm, id);
            g_prt.particleOffsets[id] = GpPrtStdPropertyMapFindOffset(pm, id);
        }
    }
}

// Must be called for a map that goes away. The cache compares addresses only, so a later map
// allocated at the same address would otherwise be taken for the old one and get its offsets.
void GpPrtStdForgetCachedMap(const GpPrtStdPropertyMap* map) {
    if (map == g_prt.cachedEmitterMap) {
        g_prt.cachedEmitterMap = nullptr;
        for (int32_t& o : g_prt.emitterOffsets) o = -1;
    }
    if (map == g_prt.cachedParticleMap) {
        g_prt.cachedParticleMap = nullptr;
        for (int32_t& o : g_prt.particleOffsets) o = -1;
        for (int32_t& o : g_prt.particleIndexes) o = -1;
    }
}

// Searches the emitter's own map instead of the global cache, so it also works before
// GpPrtStdCacheOffsets has run for this emitter. A negative offset means that the map lacks the
// property and gives null.
void* GpPrtStdEmitterBlock(const GpPrtStdEmitter* e, int32_t id) {
    int32_t o = GpPrtStdPropertyMapFindOffset(e->type ? e->type->map : nullptr, id);
    return o < 0 ? nullptr : reinterpret_cast<uint8_t*>(const_cast<GpPrtStdEmitter*>(e)) + o;
}

// Particles lie back to back after the batch header, so with a dataSize of 48 particle 2 starts 96
// bytes past dataOffset. The index must be from 0 to capacity - 1.
uint8_t* GpPrtStdBatchParticle(const GpPrtStdBatch* b, int32_t i) {
    return reinterpret_cast<uint8_t*>(const_cast<GpPrtStdBatch*>(b)) + b->dataOffset +
           static_cast<size_t>(i) * b->type->dataSize;
}

// ---- emitters ----

GpPrtStdEmitter* GpPrtStdEmitterAlloc(GpPrtStdEmitterType* type) {
    if (!type || !GpPrtStdEmitterMapValid(type->map)) return nullptr;
    // dataSize covers the base record and the property blocks behind it, which the map's offsets
    // address.
    GpPrtStdEmitter* e = static_cast<GpPrtStdEmitter*>(GxEngineCalloc(1, type->dataSize, kHint));
    if (!e) return nullptr;
    // The emitter holds a reference to its type from here on; GpPrtStdEmitterDeinit gives it back.
    ++type->refCount;
    e->type = type;
    return e;
}

GpPrtStdEmitter* GpPrtStdEmitterInit(GpPrtStdEmitter* e, void* arg) {
    GpPrtStdEmitterType* type = e->type;
    // This wipes the whole record, property blocks included. Only the type is carried over,
    // together with the reference that goes with it, so flags, particle type and batch size have
    // to be set after this call.
    std::memset(e, 0, type->dataSize);
    e->type = type;
    e->next = e;
    g_prt.cachedEmitterMap = nullptr;  // a new record: refresh the offsets
    if (GpPrtStdEmitterTankBlock* tb =
            static_cast<GpPrtStdEmitterTankBlock*>(GpPrtStdEmitterBlock(e, gpPRTSTDPROPPTANK))) {
        tb->updateMask = -1;
        tb->emitMask = -1;
        tb->srcBlend = 2;
        tb->dstBlend = 2;
        tb->vertexAlpha = 1;
    }
    // The creation callbacks run after the tank defaults are in place, so they can replace them.
    return EmitterSlots(e, 5, nullptr, arg) ? e : nullptr;
}

GpPrtStdEmitter* GpPrtStdEmitterCreate(GpPrtStdEmitterType* type, GpPrtStdParticleType* ptype, int32_t perBatch) {
    if (!ptype || !GpPrtStdParticleMapValid(ptype->map) || perBatch <= 0 || perBatch > gpPRTSTDMAXBATCH) return nullptr;
    GpPrtStdEmitter* e = GpPrtStdEmitterAlloc(type);
    if (!e) return nullptr;
    if (!GpPrtStdEmitterInit(e, nullptr)) {
        GpPrtStdEmitterFree(e);
        return nullptr;
    }
    // The particle type is counted and stored only after the initialisation, which would have
    // cleared it. A failure before this point therefore has no particle type reference to return.
    ++ptype->refCount;
    e->particleType = ptype;
    e->perBatch = perBatch;
    return e;
}

GpPrtStdEmitter* GpPrtStdEmitterReleaseBatches(GpPrtStdEmitter* e) {
    for (GpPrtStdBatch** ring : {&e->liveRing, &e->freeRing}) {
        GpPrtStdBatch* r = *ring;
        if (!r) continue;
        GpPrtStdBatch* b = r->next;
        while (true) {
            // The link and the end test are read before the batch is freed, since neither can be
            // read from it afterwards.
            GpPrtStdBatch* next = b->next;
            bool last = b == r;
            // Slot 3 runs for live batches only. A batch in the free ring already had it when the
            // step retired it, and gets slot 2 again only if GpPrtStdEmitterNewBatch reuses it.
            if (ring == &e->liveRing) ParticleSlots(b->type, 3, nullptr, b, nullptr);
            GxEngineFreeMemory(b);
            if (last) break;
            b = next;
        }
        *ring = nullptr;
    }
    e->particleCount = 0;
    return e;
}

// The order matters: batch and emitter callbacks still need the types, and the tank is found
// through the emitter type's map, so the type references go last.
GpPrtStdEmitter* GpPrtStdEmitterDeinit(GpPrtStdEmitter* e) {
    GpPrtStdEmitterReleaseBatches(e);
    GpPrtStdCacheOffsets(e);
    if (!EmitterSlots(e, 6, nullptr, nullptr)) return nullptr;
    ReleaseTank(static_cast<GpPrtStdEmitterTankBlock*>(GpPrtStdEmitterBlock(e, gpPRTSTDPROPPTANK)));
    // Both types are saved because the clear below wipes the pointers. It covers only the base
    // record and leaves the property blocks behind it as they are.
    GpPrtStdEmitterType* type = e->type;
    GpPrtStdParticleType* ptype = e->particleType;
    std::memset(e, 0, sizeof(GpPrtStdEmitter));
    GpPrtStdParticleTypeDestroy(ptype);
    GpPrtStdEmitterTypeDestroy(type);
    return e;
}

int32_t GpPrtStdEmitterFree(GpPrtStdEmitter* e) {
    if (!e) return 0;
    const bool ok = GpPrtStdEmitterDeinit(e) != nullptr;
    GxEngineFreeMemory(e);
    return ok ? 1 : 0;
}

// Makes an unlinked copy with the source's flags, particle type and batch size; the property
// blocks are left to the slot 10 callbacks. Batches and particle count are not taken over here, so
// the copy starts with empty rings unless a callback fills them.
GpPrtStdEmitter* GpPrtStdEmitterDuplicate(GpPrtStdEmitter* src) {
    GpPrtStdEmitter* e = GpPrtStdEmitterAlloc(src->type);
    if (!e) return nullptr;
    if (!GpPrtStdEmitterInit(e, nullptr)) {
        GpPrtStdEmitterFree(e);
        return nullptr;
    }
    e->flags = src->flags;
    // The reference is taken before the copy callbacks run, so that freeing the copy after a
    // failed callback gives back exactly what it holds.
    if (src->particleType) ++src->particleType->refCount;
    e->particleType = src->particleType;
    e->perBatch = src->perBatch;
    // The copy callbacks see the source as their emitter and the copy as their argument.
    GpPrtStdEmitterCallbackSet* sets = GpPrtStdEmitterTypeSets(src->type);
    for (int32_t i = 0; i < src->type->setCount; ++i)
        if (sets[i][10] && !sets[i][10](src->atomic, src, e)) {
            GpPrtStdEmitterFree(e);
            return nullptr;
        }
    return e;
}

// Returns an empty batch at the end of the live ring, recycled from the free ring when possible
// and allocated otherwise. Null means that there is no particle type, the batch size is out of
// range or memory ran out. A recycled batch keeps the type and capacity it was first made with.
GpPrtStdBatch* GpPrtStdEmitterNewBatch(GpPrtStdEmitter* e) {
    GpPrtStdBatch* b = nullptr;
    if (e->freeRing) {
        b = e->freeRing->next;  // the oldest
        if (b == e->freeRing)
            e->freeRing = nullptr;
        else
            e->freeRing->next = b->next;
    } else {
        const GpPrtStdParticleType* t = e->particleType;
        if (!t || e->perBatch <= 0 || e->perBatch > gpPRTSTDMAXBATCH) return nullptr;
        // Header and particles share one block. With 50 particles of 64 bytes, 3200 bytes follow
        // the header; the multiplication is done in size_t.
        const size_t bytes = sizeof(GpPrtStdBatch) + static_cast<size_t>(e->perBatch) * t->dataSize;
        b = static_cast<GpPrtStdBatch*>(GxEngineCalloc(1, bytes, kHint));
        if (!b) return nullptr;
        b->type = e->particleType;
        b->capacity = e->perBatch;
        b->dataOffset = sizeof(GpPrtStdBatch);
    }
    b->count = 0;
    // Zero marks everything put into this batch as new, while -1 means that it holds no new
    // particles.
    b->firstNew = 0;
    ParticleSlots(b->type, 2, nullptr, b, nullptr);
    Append(e->liveRing, b);
    return b;
}

// ---- tank ----

GpPrtStdEmitterTankBlock* GpPrtStdTankBlockLock(GpPrtStdEmitterTankBlock* tb) {
    // Cleared first, so that an early return leaves no attribute marked as locked.
    tb->locked = 0;
    const GpPTankFormat* f = GpPTankAtomicGetFormat(tb->tank);
    if (!f || !tb->readPtrs) return tb;
    int32_t found = 0;
    // Tries the attribute bits in rising order and packs those that lock into the arrays without
    // gaps. An entry's index is therefore its rank among the locked attributes, not its bit
    // number: if only the first and third bits lock, they get entries 0 and 1. Stopping at
    // attributeCount also keeps the writes inside the arrays, which were sized by it.
    for (int32_t bit = 1; found < f->attributeCount && bit <= gpPTANKDFLAGVTX4TEXCOORDS; bit <<= 1) {
        GpPTankLockedAttribute a;
        if (!GpPTankAtomicLockAttribute(tb->tank, &a, bit, gpPTANKLFLAGWRITE)) continue;
        tb->readPtrs[found] = tb->writePtrs[found] = static_cast<uint8_t*>(a.data);
        tb->strides[found] = a.stride;
        tb->locked |= bit;
        ++found;
    }
    return tb;
}

GpPrtStdEmitter* GpPrtStdEmitterAttachTank(GpPrtStdEmitter* e, GpAtomic* tank) {
    GpPrtStdEmitterTankBlock* tb = static_cast<GpPrtStdEmitterTankBlock*>(GpPrtStdEmitterBlock(e, gpPRTSTDPROPPTANK));
    GpPTankStore* s = GpPTankAtomicStore(tank);
    // An emitter takes one tank only. A tank already attached is refused here and not replaced,
    // because replacing it would lose the old one.
    if (!tb || !s || tb->tank) return nullptr;
    tb->tank = tank;
    tb->capacity = s->maxParticles;
    tb->locked = s->desc.format.format;
    tb->createArg = 0;
    tb->written = 0;
    // The tank starts with no particles in use, and the flag marks that count as changed.
    s->changeFlags |= gpPTANKIFLAGACTNUMCHG;
    s->inUse = 0;
    if (!AllocTankArrays(tb, s->desc.format.attributeCount)) return nullptr;
    return e;
}

// Gives `e` a tank sized and flagged from its emitter and particle properties (or sizes the arrays for the tank
// it already has); the emitter owns the new tank. Null without a main or tank block or when creation fails.
GpPrtStdEmitter* GpPrtStdEmitterSetupTank(GpPrtStdEmitter* e) {
    GpPrtStdEmitterTankBlock* tb = static_cast<GpPrtStdEmitterTankBlock*>(GpPrtStdEmitterBlock(e, gpPRTSTDPROPPTANK));
    GpPrtStdEmitterMain* m = static_cast<GpPrtStdEmitterMain*>(GpPrtStdEmitterBlock(e, gpPRTSTDPROPEMITTERSTD));
    if (!tb || !m) return nullptr;
    if (tb->tank) {
        const GpPTankFormat* f = GpPTankAtomicGetFormat(tb->tank);
        return f && AllocTankArrays(tb, f->attributeCount) ? e : nullptr;
    }
    const GpPrtStdPropertyMap* pm = e->particleType ? e->particleType->map : nullptr;
    auto hasP = [pm](int32_t id) { return GpPrtStdPropertyMapFindIndex(pm, id) >= 0; };
    // Particles with a matrix get the matrix attribute in place of a position. Per-particle size
    // and both kinds of 2D rotation are added only to the position form below.
    int32_t flags = GpPrtStdEmitterBlock(e, gpPRTSTDPROPMATRIX) ? gpPTANKDFLAGMATRIX : gpPTANKDFLAGPOSITION;
    if (hasP(gpPRTSTDPPROPCOLOUR)) flags |= gpPTANKDFLAGCOLOR;
    // Texture coordinates are needed only with a texture. They are stored per particle if the
    // particles carry them, and otherwise once for the whole tank.
    if (m->texture) flags |= hasP(gpPRTSTDPPROPUV) ? gpPTANKDFLAGVTX2TEXCOORDS : gpPTANKDFLAGCNSVTX2TEXCOORDS;
    if (hasP(gpPRTSTDPPROPSIZE) && (flags & gpPTANKDFLAGPOSITION)) flags |= gpPTANKDFLAGSIZE;
    // The mask starts with all bits set, so the constant rotation bit is cleared here and set
    // again only if the emitter really turns its particles at a constant speed. A rotationSpeed of
    // 0.5 without a per-particle rotation sets it; a speed of 0 leaves it clear.
    tb->updateMask &= ~gpPTANKDFLAGCNS2DROTATE;
    if (flags & gpPTANKDFLAGPOSITION) {
        if (hasP(gpPRTSTDPPROPROTATE)) {
            flags |= gpPTANKDFLAG2DROTATE;
        } else if (std::fabs(m->rotationSpeed) > 0.00001f) {
            flags |= gpPTANKDFLAGCNS2DROTATE;
            tb->updateMask |= gpPTANKDFLAGCNS2DROTATE;
        }
    }
    GpAtomic* tank = GpPTankAtomicNew(m->maxParticles, flags, tb->createArg);
    if (!tank) return nullptr;
    GxFrame* frame = GxFrameCreate();
    if (!frame) {
        GpAtomicDispose(tank);
        return nullptr;
    }
    GpAtomicAttachFrame(tank, frame);
    GpPTankStore* s = GpPTankAtomicStore(tank);
    GpMtl* mtl = tank->geometry ? GpMtlArrayGet(&tank->geometry->materials, 0) : nullptr;
    // The choices below follow the format the tank really has, not the flags that were asked for.
    // Whatever it does not store per particle is filled in once from the emitter's main block,
    // with the matching change flag.
    const int32_t f = s->desc.format.format;
    s->desc.centre[0] = s->desc.centre[1] = 0.0f;
    s->changeFlags |= gpPTANKIFLAGCENTER;
    if (!(f & gpPTANKDFLAGCOLOR)) {
        s->desc.constColour = m->colour;
        if (mtl) mtl->colour = m->colour;
        s->changeFlags |= gpPTANKIFLAGCNSCOLOR;
    }
    if (f & gpPTANKDFLAGCNSVTX2TEXCOORDS) {
        s->desc.constUV[0] = {m->uv[0], m->uv[1]};
        s->desc.constUV[1] = {m->uv[2], m->uv[3]};
        s->changeFlags |= gpPTANKIFLAGCNSTEXCOORDS;
    }
    if (!(f & gpPTANKDFLAGSIZE)) {
        s->desc.constSize[0] = m->size[0];
        s->desc.constSize[1] = m->size[1];
        s->changeFlags |= gpPTANKIFLAGCNSSIZE;
    }
    if (m->texture && mtl) GpMtlSetTexture(mtl, m->texture);
    // Attaching a tank resets createArg to zero, so the value is kept here and put back
    // afterwards.
    const int32_t arg = tb->createArg;
    if (!GpPrtStdEmitterAttachTank(e, tank)) {
        GpAtomicAttachFrame(tank, nullptr);
        GpAtomicDispose(tank);
        GxFrameDispose(frame);
        return nullptr;
    }
    tb->createArg = arg;
    s->desc.srcBlend = tb->srcBlend;
    s->desc.dstBlend = tb->dstBlend;
    s->desc.vertexAlpha = tb->vertexAlpha;
    s->changeFlags |= gpPTANKIFLAGALPHABLENDING;
    return e;
}

// ---- checks ----

const char* GpPrtStdEmitterBatchesCheck(const GpPrtStdEmitter* e) {
    if (!e) return "particle batches: null emitter";
    // Gives null when both rings are sound, or else a message for the first broken rule. The limit
    // bounds every walk, so a damaged ring whose links never lead back to its head still ends the
    // check.
    const int32_t limit = gpPRTSTDMAXBATCH;
    for (const GpPrtStdBatch* head : {e->liveRing, e->freeRing}) {
        if (!head) continue;
        const GpPrtStdBatch* b = head;
        for (int32_t n = 0;; ++n) {
            if (n > limit) return "particle batches: a ring longer than its limit (or not closed at its head)";
            b = b->next;
            if (!b) return "particle batches: a ring with a null link";
            if (b->capacity <= 0 || b->count < 0 || b->count > b->capacity)
                return "particle batches: a batch holds more particles than its room";
            // A firstNew equal to count is allowed: a batch just made has both at 0, before any
            // particle is added.
            if (b->firstNew < -1 || b->firstNew > b->count)
                return "particle batches: a batch's first new particle is past its particles";
            // Each live batch is looked for in the whole free ring, so the cost grows with the
            // product of the two lengths. A null link met here only ends the search; the free
            // ring's own pass reports it.
            if (head == e->liveRing && e->freeRing) {
                const GpPrtStdBatch* f = e->freeRing;
                for (int32_t m = 0; m <= limit; ++m) {
                    if (f == b) return "particle batches: a batch sits in both rings";
                    f = f->next;
                    if (!f || f == e->freeRing) break;
                }
            }
            if (b == head) break;
        }
    }
    return nullptr;
}

// ---- step and render ----

// Advances an active emitter by `dt`: update callbacks, particle updates (empty batches go to the free ring),
// emission, then the tank commit and bounding radius; null when a callback or the tank setup fails.
GpPrtStdEmitter* GpPrtStdEmitterStep(GpAtomic* atomic, GpPrtStdEmitter* e, float dt) {
    // An inactive emitter is not an error. Returning it lets the walk go on to the atomic's other
    // emitters.
    if (!(e->flags & gpPRTSTDEMITTERACTIVE)) return e;
    GpPrtStdCacheOffsets(e);
    GpPrtStdEmitterTankBlock* tb = EmitterBlockAt<GpPrtStdEmitterTankBlock>(e, gpPRTSTDPROPPTANK);
    if (e->flags & gpPRTSTDEMITTERPTANK) {
        if (!tb) return nullptr;
        if (!tb->tank && !GpPrtStdEmitterSetupTank(e)) return nullptr;
        GpPrtStdCacheOffsets(e);
        if (!tb->tank) return nullptr;
    }
    if ((e->flags & gpPRTSTDEMITTERUPDATE) && !EmitterSlots(e, 1, atomic, &dt)) return nullptr;
    if (atomic && (atomic->interpFlags & gpINTERPSPHERESTALE)) GpAtomicMorphSphere(atomic);
    // During the step this field collects a squared distance. The root is taken once near the end,
    // so a collected 25 becomes a radius of 5.
    e->radius = 0.0f;
    bool locked = false;
    // Without a particle update no batch is counted again, so the previous total stands.
    int32_t total = e->particleCount;
    if ((e->flags & gpPRTSTDEMITTERUPDATEPARTICLE) && e->liveRing) {
        if (tb && tb->tank) {
            GpPrtStdTankBlockLock(tb);
            locked = true;
            // The update starts the tank's count again from zero, in contrast to the case below
            // where the particles already written are kept.
            tb->written = 0;
        }
        total = 0;
        // The live ring is detached and rebuilt batch by batch, each going to the live or the free
        // ring. As Append overwrites next, the link is read before the batch is moved.
        GpPrtStdBatch* ring = e->liveRing;
        e->liveRing = nullptr;
        GpPrtStdBatch* b = ring->next;
        while (true) {
            GpPrtStdBatch* next = b->next;
            bool last = b == ring;
            b->firstNew = -1;
            // The count is tested before the update, so a batch whose last particle dies in this
            // step stays live with a count of 0 and moves to the free ring in the next updating
            // step.
            if (b->count > 0) {
                if (!ParticleSlots(b->type, 0, e, b, &dt)) return nullptr;
                Append(e->liveRing, b);
                // Added after the callbacks have run, so particles they removed are not counted.
                total += b->count;
            } else {
                if (!ParticleSlots(b->type, 3, e, b, &dt)) return nullptr;
                Append(e->freeRing, b);
            }
            if (last) break;
            b = next;
        }
    }
    e->particleCount = total;
    // Reached when the particle update was off or there were no live batches. The particles
    // already in the tank are kept, and the pointers are moved past them so that emission appends:
    // with 10 written and a stride of 16, they advance by 160 bytes.
    if (tb && tb->tank && !locked) {
        GpPrtStdTankBlockLock(tb);
        locked = true;
        const GpPTankFormat* f = GpPTankAtomicGetFormat(tb->tank);
        for (int32_t i = 0; i < f->attributeCount; ++i) {
            tb->readPtrs[i] += static_cast<size_t>(tb->strides[i]) * tb->written;
            tb->writePtrs[i] += static_cast<size_t>(tb->strides[i]) * tb->written;
        }
    }
    // Only what this step emits counts as new (the emission marks it), so that
    // the callbacks working on new particles never see last step's again.
    if (e->liveRing) e->liveRing->firstNew = -1;
    if ((e->flags & gpPRTSTDEMITTEREMIT) && !EmitterSlots(e, 0, atomic, &dt)) return nullptr;
    if (locked) {
        // Runs after emission, so that written covers both the updated and the new particles, and
        // before the slot 2 callbacks, which therefore see the tank already committed.
        GpPTankStore* s = GpPTankAtomicStore(tb->tank);
        s->changeFlags |= gpPTANKIFLAGACTNUMCHG;
        s->inUse = tb->written;
        GpPTankAtomicCommitLocks(tb->tank);
    }
    if ((e->flags & gpPRTSTDEMITTERUPDATE) && !EmitterSlots(e, 2, atomic, &dt)) return nullptr;
    if (e->radius > 0.0f) e->radius = std::sqrt(e->radius);
    // Only ever raises the atomic's radius, because several emitters share it within one pass;
    // GpPrtStdAtomicAdvance resets it before the first.
    if (atomic && e->radius > atomic->boundingSphere.radius) atomic->boundingSphere.radius = e->radius;
    GX_CHECK_STATE(GpPrtStdEmitterBatchesCheck(e));
    return e;
}

GpPrtStdEmitter* GpPrtStdEmitterRender(GpAtomic* atomic, GpPrtStdEmitter* e, void* arg) {
    if (!(e->flags & gpPRTSTDEMITTERACTIVE)) return e;
    GpPrtStdCacheOffsets(e);
    // Slots 3 and 4 bracket the batches: slot 3 runs first, then slot 1 for each live batch from
    // oldest to newest, then slot 4. The bracket and the batches have separate flags, so either
    // can run without the other.
    if ((e->flags & gpPRTSTDEMITTERRENDER) && !EmitterSlots(e, 3, atomic, arg)) return nullptr;
    if ((e->flags & gpPRTSTDEMITTERRENDERPARTICLE) && e->liveRing) {
        GpPrtStdBatch* b = e->liveRing->next;
        while (true) {
            if (!ParticleSlots(b->type, 1, e, b, arg)) return nullptr;
            if (b == e->liveRing) break;
            b = b->next;
        }
    }
    if ((e->flags & gpPRTSTDEMITTERRENDER) && !EmitterSlots(e, 4, atomic, arg)) return nullptr;
    return e;
}

// ---- stream ----

namespace {

// Must add up to exactly what GpPrtStdEmitterWrite puts out. The first 20 bytes are its five
// 32-bit words. With types in the stream, each map adds 12 bytes plus its own size, and the two
// types add 2 * (12 + 8) = 40.
int32_t EmitterStreamSize(GpPrtStdEmitter* e) {
    int32_t size = 20;
    if (g_prt.typesInStream) {
        size += 12 + GpPrtStdPropertyMapStreamGetSize(e->particleType->map);
        size += 12 + GpPrtStdPropertyMapStreamGetSize(e->type->map);
        size += 2 * (12 + 8);
    }
    GpPrtStdEmitterCallbackSet* sets = GpPrtStdEmitterTypeSets(e->type);
    for (int32_t i = 0; i < e->type->setCount; ++i) {
        // Set to zero for each callback set, so that a set without slot 9 adds nothing.
        int32_t part = 0;
        if (sets[i][9]) sets[i][9](e->atomic, e, &part);
        size += part;
    }
    return size;
}

// The type to keep for a map read with the stream: one that already uses the
// map, else a new one with the ID read, set up like every type read.
GpPrtStdType* TypeForMap(GpPrtStdPropertyMap* map, int32_t id, bool emitter) {
    GpPrtStdType* t = emitter ? GpPrtStdEmitterTypeFindByMap(map) : GpPrtStdParticleTypeFindByMap(map);
    if (t) {
        // The caller gets a reference of its own and has to give it back, as GpPrtStdEmitterRead
        // does at its end.
        ++t->refCount;
        return t;
    }
    t = emitter ? GpPrtStdEmitterTypeNew() : GpPrtStdParticleTypeNew();
    if (!t) return nullptr;
    GpPrtStdTypeSetPropertyMap(t, map);
    t->id = id;
    GpPrtStdTypeSetupFn setup = emitter ? g_prt.emitterSetup : g_prt.particleSetup;
    if (setup) setup(t);
    return t;
}

// Refuses an emitter that asks for more than the limit (posting why); true when it fits.
bool FitsTheLimit(const GpPrtStdType* etype, const GpPrtStdType* ptype, int32_t perBatch, int32_t maxParticles) {
    const int64_t bytes = GpPrtStdEmitterBytes(etype, ptype, perBatch, maxParticles);
    // A negative size means that a type is missing, and is refused in the same way as one that is
    // too large.
    if (bytes >= 0 && bytes <= gpPRTSTDMAXEMITTERBYTES) return true;
    GxErrorPostCode(gpPRTSTDPLUGINID, gpPRTSTDERREMITTERTOOLARGE);
    return false;
}

}  // namespace

int64_t GpPrtStdEmitterBytes(const GpPrtStdEmitterType* type, const GpPrtStdParticleType* particleType,
                             int32_t perBatch, int32_t maxParticles) {
    if (!type || !particleType) return -1;
    int64_t tankEntry = 0;
    // Adds up every tank attribute, whether the emitter would use it or not, so the result is an
    // upper estimate of the tank's share.
    for (int32_t bit = 1; bit <= gpPTANKDFLAGVTX4TEXCOORDS; bit <<= 1) tankEntry += GpPTankAttributeSize(bit);
    const int64_t particle = particleType->dataSize;
    // Computed in 64 bits because the counts can come from a stream: 100 bytes times 50,000,000
    // particles is already past the 32-bit range. Negative counts are taken as zero. An emitter of
    // 400 bytes with 64-byte particles, 50 per batch, 1000 at most and 200 bytes per tank entry
    // gives 400 + 3200 + 264000 = 267600.
    return int64_t(type->dataSize) + particle * std::max(perBatch, 0) +
           (particle + tankEntry) * std::max(maxParticles, 0);
}

GpPrtStdEmitter* GpPrtStdEmitterWrite(GpPrtStdEmitter* e, GxStream* s) {
    GpPrtStdCacheOffsets(e);
    // The reader takes these words by position, as w[0] to w[4]. The last one tells it whether
    // maps and types follow.
    int32_t words[5] = {e->type->id, e->flags, e->particleType->id, e->perBatch, g_prt.typesInStream ? 1 : 0};
    if (!GxStreamWriteWords(s, words, sizeof words)) return nullptr;
    // Particle map, emitter map, particle type, emitter type: the reader expects this order, so
    // both sides must change together.
    if (g_prt.typesInStream &&
        (!GpPrtStdPropertyMapStreamWrite(e->particleType->map, s) || !GpPrtStdPropertyMapStreamWrite(e->type->map, s) ||
         !GpPrtStdTypeStreamWrite(e->particleType, s) || !GpPrtStdTypeStreamWrite(e->type, s)))
        return nullptr;
    return EmitterSlots(e, 8, e->atomic, s) ? e : nullptr;
}

GpPrtStdEmitter* GpPrtStdEmitterRead(GpAtomic* atomic, GxStream* s) {
    int32_t w[5];
    if (!GxStreamReadWords(s, w, sizeof w)) return nullptr;
    // A batch must hold at least one particle and stay within the limit.
    if (w[3] <= 0 || w[3] > gpPRTSTDMAXBATCH || (w[4] != 0 && w[4] != 1)) return nullptr;
    GpPrtStdPropertyMap* pmap = nullptr;
    GpPrtStdPropertyMap* emap = nullptr;
    GpPrtStdType* ptRead = nullptr;
    GpPrtStdType* etRead = nullptr;
    GpPrtStdType* ptype = nullptr;
    GpPrtStdType* etype = nullptr;
    GpPrtStdEmitter* e = nullptr;
    bool ok = false;
    if (w[4]) {
        // Each part is read only if the one before it succeeded, so after a failure the later
        // pointers stay null and no types are chosen.
        if (GxStreamFindChunk(s, gpPRTSTDCHUNKID, nullptr, nullptr)) pmap = GpPrtStdPropertyMapStreamRead(s);
        if (pmap && GxStreamFindChunk(s, gpPRTSTDCHUNKID, nullptr, nullptr)) emap = GpPrtStdPropertyMapStreamRead(s);
        if (emap && GxStreamFindChunk(s, gpPRTSTDCHUNKID, nullptr, nullptr)) ptRead = GpPrtStdParticleTypeStreamRead(s);
        if (ptRead && GxStreamFindChunk(s, gpPRTSTDCHUNKID, nullptr, nullptr))
            etRead = GpPrtStdEmitterTypeStreamRead(s);
        // Maps that do not fit their role would put blocks over each other.
        if (etRead && GpPrtStdEmitterMapValid(emap) && GpPrtStdParticleMapValid(pmap)) {
            etype = TypeForMap(emap, w[0], true);
            ptype = TypeForMap(pmap, w[2], false);
        }
    } else {
        // Types named by ID must exist already.
        etype = GpPrtStdEmitterTypeFindByID(w[0]);
        ptype = GpPrtStdParticleTypeFindByID(w[2]);
        // Counted here so that both branches leave with a reference of their own to each type,
        // which the common cleanup at the end can give back.
        if (etype) ++etype->refCount;
        if (ptype) ++ptype->refCount;
    }
    // The design makes whatever the maps and counts ask for; we refuse an
    // emitter that asks for more than gpPRTSTDMAXEMITTERBYTES. The record
    // and a batch are checked before the record is made, the particles its
    // tank holds once its main block gave their count.
    if (etype && ptype && GpPrtStdParticleMapValid(ptype->map) && FitsTheLimit(etype, ptype, w[3], 0) &&
        (e = GpPrtStdEmitterAlloc(etype)) != nullptr) {
        if (GpPrtStdEmitterInit(e, nullptr)) {
            e->flags = w[1] | gpPRTSTDEMITTERREAD;
            e->perBatch = w[3];
            // The emitter's own reference, separate from the local one dropped below. The emitter
            // type needs none here, as GpPrtStdEmitterAlloc took it.
            ++ptype->refCount;
            e->particleType = ptype;
            e->atomic = atomic;
            GpPrtStdCacheOffsets(e);
            ok = EmitterSlots(e, 7, atomic, s);
            if (ok) {
                const auto* m =
                    static_cast<const GpPrtStdEmitterMain*>(GpPrtStdEmitterBlock(e, gpPRTSTDPROPEMITTERSTD));
                ok = FitsTheLimit(etype, ptype, w[3], m ? m->maxParticles : 0);
            }
        }
        if (ok) {
            // Linked only once everything has been read and checked, so a half-read emitter never
            // shows up on the atomic.
            GpPrtStdAtomicLinkEmitter(atomic, e);
        } else {
            GpPrtStdEmitterFree(e);
            e = nullptr;
        }
    }
    // The local references are dropped on success and on failure alike. A finished emitter keeps
    // its types alive through the references it took itself.
    GpPrtStdEmitterTypeDestroy(etype);
    GpPrtStdParticleTypeDestroy(ptype);
    if (etRead) GpPrtStdEmitterTypeDestroy(etRead);
    if (ptRead) GpPrtStdParticleTypeDestroy(ptRead);
    GpPrtStdPropertyMapDestroy(emap);
    GpPrtStdPropertyMapDestroy(pmap);
    return ok ? e : nullptr;
}

GxStream* GpPrtStdAtomicStreamRead(GxStream* s, int32_t, void* object, int32_t, int32_t) {
    GpAtomic* atomic = static_cast<GpAtomic*>(object);
    uint32_t word;
    if (!GxStreamReadWords(s, &word, 4)) return nullptr;
    // The top byte is the version and the low 24 bits are the number of emitters, so 0x03000002
    // means version 3 with two emitters.
    const int32_t version = static_cast<int32_t>(word >> 24), count = static_cast<int32_t>(word & 0xFFFFFF);
    // Versions after the one this build writes have a layout it does not know.
    if (version > 3) return nullptr;
    // Published for the duration of the read, so that reading callbacks can adapt to older
    // layouts, and set back to zero whether the read succeeds or not.
    g_prt.streamVersion = version;
    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i) ok = GpPrtStdEmitterRead(atomic, s) != nullptr;
    // An atomic that received emitters has to draw them, so its render function is replaced. With
    // a count of zero it keeps the one it had.
    if (ok && count > 0) atomic->render = GpPrtStdAtomicRenderEmitters;
    g_prt.streamVersion = 0;
    return ok ? s : nullptr;
}

int32_t GpPrtStdAtomicStreamGetSize(const void* object, int32_t, int32_t) {
    GpPrtStdEmitter* ring = GpPrtStdRingOf(static_cast<const GpAtomic*>(object));
    // No emitters means no data at all, not even the leading word, which matches the writer
    // returning early in that case.
    if (!ring) return 0;
    int32_t size = 4;
    GpPrtStdEmitter* e = ring->next;
    while (true) {
        size += EmitterStreamSize(e);
        if (e == ring) break;
        e = e->next;
    }
    return size;
}

GxStream* GpPrtStdAtomicStreamWrite(GxStream* s, int32_t, const void* object, int32_t, int32_t) {
    GpPrtStdEmitter* ring = GpPrtStdRingOf(static_cast<const GpAtomic*>(object));
    if (!ring) return s;
    // The emitters are counted in a first walk because the count goes into the word ahead of them.
    // It must fit in 24 bits, or it would run into the version byte.
    int32_t count = 0;
    GpPrtStdEmitter* e = ring->next;
    while (true) {
        ++count;
        if (e == ring) break;
        e = e->next;
    }
    uint32_t word = (3u << 24) | static_cast<uint32_t>(count);
    if (!GxStreamWriteWords(s, &word, 4)) return nullptr;
    e = ring->next;
    while (true) {
        if (!GpPrtStdEmitterWrite(e, s)) return nullptr;
        if (e == ring) break;
        e = e->next;
    }
    return s;
}
