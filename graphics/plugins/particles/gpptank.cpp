// Particle tanks: layout, creation, attribute locking, render and destruction.
#include "graphics/gpptank.h"
#include "plugins/particles/gpptankd9.h"
#include <cstring>
#include "graphics/gxdevice.h"
#include "graphics/gxengine.h"
#include "graphics/gxmemory.h"

namespace {

// Turns an atomic into a particle tank by hanging a store with the attribute data on it through an
// atomic extension. Building a tank allocates the store and its data, lets a callback table create
// the geometry, and puts the tank's render callback in front of the atomic's own. Writers lock an
// attribute, fill it through the returned pointer and stride, and commit; the next render hands
// the collected change flags to the instance callback. The offset stays -1 until
// GpPTankPluginAttach has run, and until then no tank can be built or found.
int32_t g_tankOffset = -1;

// Per-particle attributes in storage order, with their sizes.
const int32_t kStorageBits[gpPTANKATTRIBUTECOUNT] = {
    gpPTANKDFLAGPOSITION, gpPTANKDFLAGMATRIX,   gpPTANKDFLAGNORMAL,        gpPTANKDFLAGSIZE,         gpPTANKDFLAGCOLOR,
    gpPTANKDFLAGVTXCOLOR, gpPTANKDFLAG2DROTATE, gpPTANKDFLAGVTX2TEXCOORDS, gpPTANKDFLAGVTX4TEXCOORDS};
// Runs parallel to kStorageBits, so both tables must keep the same order. That order also fixes
// where attributes lie within a structure.
const int32_t kStorageSizes[gpPTANKATTRIBUTECOUNT] = {12, 64, 12, 8, 4, 16, 4, 16, 32};
const int32_t kAttributeMask = 0x1ff;

// Returns a reference so that the pointer can be set as well as read. It is usable only once
// g_tankOffset is valid; GpPTankAtomicStore checks this.
GpPTankStore*& Slot(const GpAtomic* atomic) {
    return *reinterpret_cast<GpPTankStore**>(reinterpret_cast<uint8_t*>(const_cast<GpAtomic*>(atomic)) + g_tankOffset);
}

// Expects exactly one attribute flag; a combination of flags matches no entry and gives -1.
int32_t StorageIndex(int32_t bit) {
    for (int i = 0; i < gpPTANKATTRIBUTECOUNT; ++i)
        if (kStorageBits[i] == bit) return i;
    return -1;
}

// A null slot is what marks an atomic that is not a tank.
void* TankConstruct(void* object, int32_t offset, int32_t) {
    *reinterpret_cast<GpPTankStore**>(static_cast<uint8_t*>(object) + offset) = nullptr;
    return object;
}

GpMtl* FirstMaterial(const GpAtomic* atomic) {
    return atomic->geometry ? GpMtlArrayGet(&atomic->geometry->materials, 0) : nullptr;
}

// Also cleans up tanks that were only partly built, since GpPTankAtomicBuild just disposes of the
// atomic when a step fails.
void* TankDestruct(void* object, int32_t offset, int32_t) {
    GpAtomic* atomic = static_cast<GpAtomic*>(object);
    GpPTankStore*& store = *reinterpret_cast<GpPTankStore**>(static_cast<uint8_t*>(object) + offset);
    if (store) {
        // The owner of the texture (an emitter) releases its own reference.
        if (GpMtl* m = FirstMaterial(atomic)) GpMtlSetTexture(m, nullptr);
        // Data from an alloc callback is freed here too, so such a callback must take it from the
        // engine's allocator.
        GxEngineFreeMemory(store->data);
        GxEngineFreeMemory(store);
        store = nullptr;
    }
    return object;
}

// The library's create callback: a geometry without vertices holding the one
// material the tank is drawn with.
int32_t TankCreateGeometry(GpAtomic* atomic, GpPTankDesc*, int32_t, int32_t, int32_t) {
    GpGeom* g = GpGeomNewPlaceholder(1.0f);
    if (!g) return 0;
    GpMtl* m = GpMtlNew();
    // Nothing is attached to the atomic until both objects exist and are joined, so a failure only
    // has to release these two.
    if (!m || GpMtlArrayAppend(&g->materials, m) < 0) {
        if (m) GpMtlDispose(m);
        GpGeomDispose(g);
        return 0;
    }
    GpMtlDispose(m);  // the list holds it
    GpAtomicSetGeom(atomic, g, 0);
    GpGeomDispose(g);  // the atomic holds it
    return 1;
}

const GpPTankCallbacks kLibraryCallbacks = {nullptr, TankCreateGeometry, nullptr, nullptr};

// Asks the device for a render state and uses the fallback when there is no getter or the getter
// fails.
int32_t ReadState(int32_t state, int32_t fallback) {
    GxDeviceRecord& dev = GxEngineInstance->device;
    void* value = nullptr;
    if (dev.renderStateGet && dev.renderStateGet(state, &value)) return static_cast<int32_t>(intptr_t(value));
    return fallback;
}

// Fills the values that are constant for the whole tank: unit size, opaque black, the full texture
// square and an identity matrix. Format and attribute pointers are left alone, so it can run after
// the layout.
void SetDefaults(GpPTankDesc* d) {
    d->centre[0] = d->centre[1] = 0.0f;
    d->constSize[0] = d->constSize[1] = 1.0f;
    d->constRotation = 0.0f;
    d->constColour = {0, 0, 0, 255};
    for (GxRGBA& c : d->constVtxColour) c = {0, 0, 0, 255};
    d->constUV[0] = {0, 0};
    d->constUV[1] = {0, 1};
    d->constUV[2] = {1, 1};
    d->constUV[3] = {1, 0};
    std::memset(&d->constMatrix, 0, sizeof d->constMatrix);
    d->constMatrix.right.x = d->constMatrix.up.y = d->constMatrix.at.z = 1.0f;
    d->constMatrix.flags = 0x20003;
}

// Lays the attribute data out in one allocation; false when it cannot.
bool LayOut(GpPTankStore* s, int32_t maxParticles) {
    GpPTankDesc& d = s->desc;
    int32_t present = d.format.format & kAttributeMask, perParticle = 0, count = 0;
    for (int i = 0; i < gpPTANKATTRIBUTECOUNT; ++i)
        if (present & kStorageBits[i]) {
            perParticle += kStorageSizes[i];
            ++count;
        }
    d.format.format = (d.format.format & ~kAttributeMask) | present;
    d.format.attributeCount = count;
    // Position and colour take 12 + 4 = 16 bytes a particle, so 100 particles need 1600 bytes,
    // plus 16 that leave room to move the start up to a 16-byte boundary.
    const size_t bytes = static_cast<size_t>(maxParticles) * static_cast<size_t>(perParticle) + 16;
    uint8_t* block = static_cast<uint8_t*>(GxEngineMalloc(bytes, gxHINTOBJECT | gpPTANKPLUGINID));
    if (!block) return false;
    // The store keeps the unaligned address, because that is the one to free.
    s->data = block;
    uint8_t* start = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
    const bool structure = (d.format.format & gpPTANKDFLAGSTRUCTURE) != 0;
    d.format.structStride = structure ? perParticle : 0;
    size_t at = 0;
    // With position and colour for 100 particles, a structure puts colour at byte 12 with stride
    // 16, while separate arrays put it at byte 1200 with stride 4. Only the start is sure to be
    // 16-byte aligned: with three particles the colour array begins at byte 36.
    for (int i = 0; i < gpPTANKATTRIBUTECOUNT; ++i) {
        if (!(present & kStorageBits[i])) {
            d.attributes[i] = {nullptr, 0};
            continue;
        }
        d.attributes[i].data = start + at;
        d.attributes[i].stride = structure ? perParticle : kStorageSizes[i];
        at += structure ? kStorageSizes[i] : static_cast<size_t>(kStorageSizes[i]) * maxParticles;
    }
    if (!structure) s->lockFlags = 0;
    return true;
}

}  // namespace

int32_t GpPTankAttributeSize(int32_t attribute) {
    int32_t i = StorageIndex(attribute);
    return i < 0 ? 0 : kStorageSizes[i];
}

GxBool GpPTankPluginAttach() {
    if (GxEngineAddExtension(0, gpPTANKPLUGINID, GpPTankD9EngineConstruct, GpPTankD9EngineDestruct) < 0)
        return GX_FALSE;
    g_tankOffset = GpAtomicAddExtension(sizeof(GpPTankStore*), gpPTANKPLUGINID, TankConstruct, TankDestruct, nullptr);
    return g_tankOffset >= 0 ? GX_TRUE : GX_FALSE;
}

GpPTankStore* GpPTankAtomicStore(const GpAtomic* atomic) {
    // Null means either that the atomic is not a tank or that the plug-in isn't attached.
    return atomic && g_tankOffset >= 0 ? Slot(atomic) : nullptr;
}

// A matrix replaces position, size and 2D rotation, so those flags are dropped beside it. A format
// of 0 becomes position in separate arrays. If both the array and the structure flag are given,
// both stay and LayOut goes by the structure flag.
int32_t GpPTankNormaliseFormat(int32_t f) {
    if (f & gpPTANKDFLAGMATRIX) f &= ~(gpPTANKDFLAGPOSITION | gpPTANKDFLAGSIZE | gpPTANKDFLAG2DROTATE);
    if (!(f & (gpPTANKDFLAGMATRIX | gpPTANKDFLAGPOSITION))) f |= gpPTANKDFLAGPOSITION;
    if (!(f & (gpPTANKDFLAGARRAY | gpPTANKDFLAGSTRUCTURE))) f |= gpPTANKDFLAGARRAY;
    return f;
}

GpAtomic* GpPTankAtomicNew(int32_t maxParticles, int32_t format, int32_t arg) {
    // Drawn by the Direct3D 9 table while that device runs; without a device
    // (tools, tests on the substitute device) through the atomic's own render.
    const GpPTankCallbacks* device = GpPTankDeviceCallbacks();
    // The format is normalised here and not in GpPTankAtomicBuild, so code calling that directly
    // must pass a consistent one.
    return GpPTankAtomicBuild(maxParticles, GpPTankNormaliseFormat(format), arg, device ? device : &kLibraryCallbacks);
}

// A tank atomic for 1..gpPTANKMAXPARTICLES particles driven by a copy of `cb`; the atomic owns its store and
// data. Null on bad arguments, a failed allocation, or a create callback that does not return 1.
GpAtomic* GpPTankAtomicBuild(int32_t maxParticles, int32_t format, int32_t arg, const GpPTankCallbacks* cb) {
    // A tank holds at least one particle and no more than the library's limit,
    // so that the size of its data cannot overflow.
    if (g_tankOffset < 0 || !cb || maxParticles <= 0 || maxParticles > gpPTANKMAXPARTICLES) return nullptr;
    GpAtomic* atomic = GpAtomicNew();
    if (!atomic) return nullptr;
    GpPTankStore* s =
        static_cast<GpPTankStore*>(GxEngineCalloc(1, sizeof(GpPTankStore), gxHINTOBJECT | gpPTANKPLUGINID));
    if (!s) {
        GpAtomicDispose(atomic);
        return nullptr;
    }
    // From here on the atomic owns the store, so disposing of the atomic is enough to clean up
    // after a later failure.
    Slot(atomic) = s;
    // The atomic's own render is kept because GpPTankAtomicRenderCB may still pass control on to
    // it.
    s->prevRender = atomic->render;
    atomic->render = GpPTankAtomicRenderCB;
    s->maxParticles = maxParticles;
    s->inUse = 0;
    s->desc.format.format = format;
    s->createArg = arg;
    // The first instance call is told that everything has changed.
    s->changeFlags = gpPTANKIFLAGALL;
    s->lockFlags = 0;
    s->callbacks = *cb;
    // An alloc callback takes the place of LayOut and gets the description, where it has to enter
    // the attribute pointers and strides itself.
    if (cb->alloc) {
        s->data = cb->alloc(&s->desc, maxParticles, format, arg);
        if (!s->data) {
            GpAtomicDispose(atomic);
            return nullptr;
        }
    } else if (!LayOut(s, maxParticles)) {
        GpAtomicDispose(atomic);
        return nullptr;
    }
    if (!cb->create || cb->create(atomic, &s->desc, maxParticles, s->desc.format.format, arg) != 1) {
        GpAtomicDispose(atomic);
        return nullptr;
    }
    if (GpMtl* m = FirstMaterial(atomic)) GpMtlSetTexture(m, nullptr);
    // Runs after the create callback, so constants that callback may have set are overwritten.
    SetDefaults(&s->desc);
    // The blend modes and vertex alpha are taken from the device's state at creation; later state
    // changes don't reach the tank.
    s->desc.srcBlend = ReadState(gxRENDERSTATESRCBLEND, 2);
    s->desc.dstBlend = ReadState(gxRENDERSTATEDESTBLEND, 2);
    s->desc.vertexAlpha = ReadState(gxRENDERSTATEVERTEXALPHAENABLE, 1);
    return atomic;
}

const GpPTankFormat* GpPTankAtomicGetFormat(const GpAtomic* atomic) {
    GpPTankStore* s = GpPTankAtomicStore(atomic);
    return s ? &s->desc.format : nullptr;
}

int32_t GpPTankAtomicLockAttribute(GpAtomic* atomic, GpPTankLockedAttribute* out, int32_t attribute,
                                   int32_t lockFlags) {
    GpPTankStore* s = GpPTankAtomicStore(atomic);
    int32_t i = StorageIndex(attribute);
    // A failed lock clears the result, so a caller that skips the return value sees a null pointer
    // instead of stale data.
    if (!s || i < 0 || !(s->desc.format.format & attribute)) {
        *out = {nullptr, 0};
        return 0;
    }
    out->data = s->desc.attributes[i].data;
    out->stride = s->desc.format.structStride ? s->desc.format.structStride : s->desc.attributes[i].stride;
    // Write locks are noted until the commit; read locks leave no trace and cause no update.
    if (out->data && (lockFlags & gpPTANKLFLAGWRITE)) s->lockFlags |= attribute | lockFlags;
    return 1;
}

GpAtomic* GpPTankAtomicCommitLocks(GpAtomic* atomic) {
    GpPTankStore* s = GpPTankAtomicStore(atomic);
    if (!s) return nullptr;
    // Flags are added to those still waiting, so several commits between two renders are all
    // reported. Written data that was never committed isn't announced to the instance callback.
    s->changeFlags |= s->lockFlags;
    s->lockFlags = 0;
    return atomic;
}

GpAtomic* GpPTankAtomicRenderCB(GpAtomic* atomic) {
    GpPTankStore* s = GpPTankAtomicStore(atomic);
    // A new tank has a count of 0 and draws nothing until inUse is set.
    if (!s || s->inUse <= 0) return atomic;
    if (s->callbacks.instance) {
        s->callbacks.instance(atomic, &s->desc, s->inUse, s->changeFlags);
        // Cleared only after an instance callback has received them; without one the flags keep
        // collecting.
        s->changeFlags = 0;
    }
    // The previous render runs when there is no render callback or when that callback returns 1;
    // other results skip it. The library table has neither callback, so its tanks go straight to
    // the previous render.
    if ((!s->callbacks.render || s->callbacks.render(atomic, &s->desc, s->inUse) == 1) && s->prevRender)
        s->prevRender(atomic);
    return atomic;
}
