// Lights: creation, colour, cone angle and the light chunk.
#include <cmath>
#include "graphics/gxmath.h"
#include "plugins/world/gpinternal.h"

using namespace gpw;

namespace {

// Keeps lights in a block pool whose entries hold a GpLamp followed by its extension data. Opening
// the module makes the pool, GpLampNew takes and fills an entry, and closing the module tears down
// the lights still in use before the pool goes. The stream functions write a light as a fixed
// 24-byte struct plus extension chunks and rebuild it through GpLampNew and GpLampSetColour.
// Lighting stamps come from an engine-wide counter, and the cone is held as a negated cosine that
// ArcCos turns into an angle.
GxExtensionRegistry g_lampRegistry = GX_EXTENSION_REGISTRY(sizeof(GpLamp));
constexpr uint32_t kHintLampPool = 0x40012, kHintLamp = 0x30012;
constexpr uint32_t kStruct = 24;

// Does no work; GpLampNew installs it as the sync callback so that a light can be synced like
// other framed objects.
GxFramedObject* NoSync(GxFramedObject* o) { return o; }

// Arc cosine in single precision after the published fdlibm method, with
// the library's table square root.
float ArcCos(float x) {
    const float pi = 3.1415925026e+00f, pio2_hi = 1.5707962513e+00f, pio2_lo = 7.5497894159e-08f;
    const float pS0 = 1.6666667163e-01f, pS1 = -3.2556581497e-01f, pS2 = 2.0121252537e-01f, pS3 = -4.0055535734e-02f,
                pS4 = 7.9153501429e-04f, pS5 = 3.4793309169e-05f;
    const float qS1 = -2.4033949375e+00f, qS2 = 2.0209457874e+00f, qS3 = -6.8828397989e-01f, qS4 = 7.7038154006e-02f;
    uint32_t hx = GxFloatBits(x), ix = hx & 0x7fffffff;
    bool negative = (hx & 0x80000000u) != 0;
    if (ix >= 0x3f800000) return negative ? pi + 2.0f * pio2_lo : 0.0f;  // |x| >= 1 (and NaN) stays in [0, pi]
    auto P = [&](float z) { return z * (pS0 + z * (pS1 + z * (pS2 + z * (pS3 + z * (pS4 + z * pS5))))); };
    auto Q = [&](float z) { return 1.0f + z * (qS1 + z * (qS2 + z * (qS3 + z * qS4))); };
    // For |x| < 0.5 the result is pi/2 - asin(x), with asin(x) taken as x + x * r. Below about
    // 2^-57 x no longer affects the sum, so pi/2 is returned at once.
    if (ix < 0x3f000000) {
        if (ix <= 0x23000000) return pio2_hi + pio2_lo;
        float z = x * x;
        float r = P(z) / Q(z);
        return pio2_hi - (x - (pio2_lo - x * r));
    }
    // From -0.5 down, acos(x) = pi - 2 asin(sqrt((1 + x) / 2)). For x = -0.5, z is 0.25 and s is
    // 0.5, whose arc sine is pi/6, giving 2 pi/3.
    if (negative) {
        float z = (1.0f + x) * 0.5f;
        float s = GxTableSqrt(z);
        float r = P(z) / Q(z);
        float w = r * s - pio2_lo;
        return pi - 2.0f * (s + w);
    }
    float z = (1.0f - x) * 0.5f;
    float s = GxTableSqrt(z);
    // Clearing the low 12 bits leaves df with at most 12 significant bits, so df * df is exact in
    // a float. c then restores what was cut off, since sqrt(z) - df = (z - df * df) / (sqrt(z) +
    // df).
    float df = GxBitsFloat(GxFloatBits(s) & 0xfffff000u);
    float c = (z - df * df) / (s + df);
    float r = P(z) / Q(z);
    float w = r * s + c;
    return 2.0f * (df + w);
}

void DisposeLive(void* entry, void*) {
    auto* lamp = static_cast<GpLamp*>(entry);
    // A light still in a clump leaves it first: the clump module closes after
    // this one and must not meet the light again.
    if (GpClumpLink* link = GpLampClumpLink(lamp); link && link->clump) {
        GxLinkRemove(&link->link);
        link->clump = nullptr;
    }
    GxLinkRemove(&lamp->inWorld);
    GxExtensionRegistryDestruct(&g_lampRegistry, lamp);
    GxFramedObjectDropFrame(lamp);
    GxEngineGive(Lamps()->pool, lamp);
}

}  // namespace

namespace gpw {

void* LampModuleOpen(void* instance, int32_t offset, int32_t) {
    SetModuleOffset(kModLamp, offset);
    LampModule* m = Lamps();
    // The entry size is fixed here from the registry, so extensions have to be registered before
    // the module opens.
    m->pool = NewPool(g_lampRegistry.sizeSoFar, 32, &m->storage, kHintLampPool);
    return m->pool ? instance : nullptr;
}

void* LampModuleClose(void* instance, int32_t, int32_t) {
    LampModule* m = Lamps();
    // DisposeLive gives each light back through Lamps()->pool, so the pool and the module offset
    // must stay valid until this walk ends.
    if (m->pool) GxBlockPoolForEachUsed(m->pool, DisposeLive, nullptr);
    GxBlockPoolDispose(m->pool);
    m->pool = nullptr;
    SetModuleOffset(kModLamp, -1);
    return instance;
}

}  // namespace gpw

GxExtensionRegistry* GpLampRegistry() { return &g_lampRegistry; }

int32_t GpLampAddExtension(int32_t size, int32_t id, GxExtConstructor c, GxExtDestructor d, GxExtCopier cp) {
    return GxExtensionRegistryAdd(&g_lampRegistry, size, id, c, d, cp);
}

int32_t GpLampAddExtensionStream(int32_t id, GxExtReadFn r, GxExtWriteFn w, GxExtSizeFn s) {
    return GxExtensionRegistryAddStream(&g_lampRegistry, id, r, w, s);
}

// Returns null while the module has no pool, when no entry can be had, or when an extension
// constructor fails. Fields not set here, such as radius and coneValue, start at zero because the
// entry comes cleared. Only the low 8 bits of kind are kept.
GpLamp* GpLampNew(int32_t kind) {
    LampModule* m = Lamps();
    if (!m || !m->pool) return nullptr;
    auto* lamp = static_cast<GpLamp*>(TakeCleared(m->pool, g_lampRegistry.sizeSoFar, kHintLamp));
    if (!lamp) return nullptr;
    lamp->head.object.type = 3;
    lamp->head.object.subType = static_cast<uint8_t>(kind);
    lamp->head.object.flags = gpLAMPLIGHTATOMICS | gpLAMPLIGHTWORLD;
    lamp->head.object.privateFlags = 1;  // white is grey
    GxLinkInit(&lamp->head.inFrame);
    lamp->head.sync = NoSync;
    lamp->colour = {1.0f, 1.0f, 1.0f, 1.0f};
    GxLinkInit(&lamp->ties);
    GxLinkInit(&lamp->inWorld);
    // A stamp already used (0 while none has been given), so the next visit sees the lamp as new.
    lamp->lightingStamp = static_cast<uint16_t>(GxEngineInstance->lightFrame ? GxEngineInstance->lightFrame - 1 : 0);
    if (!GxExtensionRegistryConstruct(&g_lampRegistry, lamp)) {
        GxEngineGive(m->pool, lamp);
        return nullptr;
    }
    return lamp;
}

// Hands out stamps that are never 0. When the 16-bit value wraps, every live light is reset to 0
// first, so that an old stamp cannot match a new one: after 65535 the counter gives 0, the lights
// are cleared and 1 is returned.
uint16_t GpLampNextLightingStamp() {
    uint16_t stamp = ++GxEngineInstance->lightFrame;
    if (stamp == 0) {
        LampModule* m = Lamps();
        if (m && m->pool)
            GxBlockPoolForEachUsed(
                m->pool, [](void* entry, void*) { static_cast<GpLamp*>(entry)->lightingStamp = 0; }, nullptr);
        stamp = ++GxEngineInstance->lightFrame;
    }
    return stamp;
}

GxBool GpLampDispose(GpLamp* lamp) {
    if (!lamp) return GX_TRUE;
    // Extension destructors run first, while the frame is still attached and the entry still
    // belongs to the light.
    GxExtensionRegistryDestruct(&g_lampRegistry, lamp);
    GxFramedObjectDropFrame(lamp);
    GxEngineGive(Lamps()->pool, lamp);
    return GX_TRUE;
}

GpLamp* GpLampSetColour(GpLamp* lamp, const GpColourF* c) {
    lamp->colour = *c;
    // Bit 0 records that the three channels are exactly equal, so it has to be recomputed with
    // each colour change. Alpha plays no part.
    lamp->head.object.privateFlags = (c->red == c->green && c->green == c->blue) ? 1 : 0;
    return lamp;
}

// coneValue is the negated cosine of the angle: -1 gives 0 and 0 gives pi/2. ArcCos clamps values
// outside [-1, 1].
float GpLampConeAngle(const GpLamp* lamp) { return ArcCos(-lamp->coneValue); }

GpLamp* GpLampSetFrame(GpLamp* lamp, GxFrame* frame) {
    GxFramedObjectSetFrame(lamp, frame);
    return lamp;
}

GxFrame* GpLampGetFrame(const GpLamp* lamp) { return static_cast<GxFrame*>(lamp->head.object.parent); }

// Expects the light chunk's own header to have been read already. The record holds radius at 0,
// red, green and blue at 4 to 12, cone value at 16, flags at 20 and kind at 22.
GpLamp* GpLampStreamLoad(GxStream* s) {
    uint8_t rec[kStruct];
    if (!ReadStruct(s, rec, kStruct, nullptr)) return nullptr;
    GpLamp* lamp = GpLampNew(GxGetLE16(rec + 22));
    if (!lamp) return nullptr;
    lamp->radius = F32(rec);
    GpColourF c = {F32(rec + 4), F32(rec + 8), F32(rec + 12), 1.0f};
    GpLampSetColour(lamp, &c);
    lamp->coneValue = F32(rec + 16);
    // Replaces the default flags set by GpLampNew; only the low byte of the stored 16-bit field is
    // used.
    lamp->head.object.flags = rec[20];
    if (!ReadExtensions(&g_lampRegistry, s, lamp)) {
        GpLampDispose(lamp);
        return nullptr;
    }
    return lamp;
}

// Counts the struct and the extension with a header for each, but not the light chunk's own
// header, as GpLampStreamSave passes this value as that chunk's length.
uint32_t GpLampStreamSize(const GpLamp* lamp) {
    return gxCHUNKHEADERSIZE + kStruct + gxCHUNKHEADERSIZE +
           static_cast<uint32_t>(GxExtensionRegistryChunksSize(&g_lampRegistry, lamp));
}

const GpLamp* GpLampStreamSave(const GpLamp* lamp, GxStream* s) {
    Bytes b;
    b.F32(lamp->radius);
    b.F32(lamp->colour.red);
    b.F32(lamp->colour.green);
    b.F32(lamp->colour.blue);
    b.F32(lamp->coneValue);
    b.U16(lamp->head.object.flags);
    b.U16(lamp->head.object.subType);
    if (!PutHead(s, gxID_LAMPDEF, GpLampStreamSize(lamp)) || !PutStruct(s, b)) return nullptr;
    if (!GxExtensionRegistryWriteChunks(&g_lampRegistry, s, lamp)) return nullptr;
    return lamp;
}

// Returns a pointer into the light's own extension memory, or null while the link's offset is
// negative. The caller must not free it.
GpClumpLink* GpLampClumpLink(const GpLamp* lamp) {
    int32_t off = ExtOffsets().lampClumpLink;
    if (off < 0) return nullptr;
    return reinterpret_cast<GpClumpLink*>(reinterpret_cast<uint8_t*>(const_cast<GpLamp*>(lamp)) + off);
}

GpClumpLink* GpCameraClumpLink(const GxCamera* camera) {
    int32_t off = ExtOffsets().cameraClumpLink;
    if (off < 0) return nullptr;
    return reinterpret_cast<GpClumpLink*>(reinterpret_cast<uint8_t*>(const_cast<GxCamera*>(camera)) + off);
}
