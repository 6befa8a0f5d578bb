// UV animation: two keyframe schemes, the "UVAnim" dictionary schema and the
// material extension that plays animations into two texture matrices.
#include "graphics/gpuvanim.h"

#include <cmath>
#include <cstring>

#include "graphics/gpmatfx.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxmath.h"
#include "graphics/gxmemory.h"
#include "graphics/gxplugin.h"
#include "graphics/gxstream.h"

namespace {

constexpr float kUvPi = 3.1415927f;
constexpr float kUvTwoPi = 6.2831855f;
constexpr float kDegreesPerRadian = 57.2957763671875f;
// Written for a node's first keyframe, which has no predecessor.
constexpr uint32_t kNoPredecessor = 0xFFFFFFFFu;
constexpr uint32_t kKeyFrameStreamSize = 32;  // time, six values, predecessor index
constexpr uint32_t kInfoStreamSize = 68;      // a zero word, the name, the channel words

int32_t g_materialOffset = -1;

// ---- keyframe schemes ----

const GpUVAnimKeyFrame* Key(const void* k) { return static_cast<const GpUVAnimKeyFrame*>(k); }

// An angle difference brought into [-pi, pi] by one turn.
float Wrap(float d) {
    if (d > kUvPi) return d - kUvTwoPi;
    if (d < -kUvPi) return d + kUvTwoPi;
    return d;
}

float SpanFraction(const GpUVAnimKeyFrame* a, const GpUVAnimKeyFrame* b, float time) {
    const float span = b->head.time - a->head.time;
    // Two keys at the same time: the time has reached the later one.
    return span != 0.0f ? (time - a->head.time) / span : 1.0f;
}

void LinearInterpolate(void* out, const void* start, const void* end, float time, const void*) {
    const GpUVAnimKeyFrame *a = Key(start), *b = Key(end);
    const float u = SpanFraction(a, b, time);
    auto* o = static_cast<GpUVAnimInterpFrame*>(out);
    for (int i = 0; i < 6; ++i) o->value[i] = a->value[i] + u * (b->value[i] - a->value[i]);
}

void ParamInterpolate(void* out, const void* start, const void* end, float time, const void*) {
    const GpUVAnimKeyFrame *a = Key(start), *b = Key(end);
    const float u = SpanFraction(a, b, time);
    auto* o = static_cast<GpUVAnimInterpFrame*>(out);
    o->value[0] = a->value[0] + u * Wrap(b->value[0] - a->value[0]);
    for (int i = 1; i < 6; ++i) o->value[i] = a->value[i] + u * (b->value[i] - a->value[i]);
}

void LinearBlend(void* out, const void* in1, const void* in2, float f) {
    const auto* a = static_cast<const GpUVAnimInterpFrame*>(in1);
    const auto* b = static_cast<const GpUVAnimInterpFrame*>(in2);
    float v[6];
    for (int i = 0; i < 6; ++i) v[i] = a->value[i] + (b->value[i] - a->value[i]) * f;
    std::memcpy(static_cast<GpUVAnimInterpFrame*>(out)->value, v, sizeof v);
}

void ParamBlend(void* out, const void* in1, const void* in2, float f) {
    const auto* a = static_cast<const GpUVAnimInterpFrame*>(in1);
    const auto* b = static_cast<const GpUVAnimInterpFrame*>(in2);
    float v[6];
    v[0] = a->value[0] + Wrap(b->value[0] - a->value[0]) * f;
    for (int i = 1; i < 6; ++i) v[i] = a->value[i] + (b->value[i] - a->value[i]) * f;
    std::memcpy(static_cast<GpUVAnimInterpFrame*>(out)->value, v, sizeof v);
}

// out = in2's 2x2 part times in1's (rows as vectors); offsets added.
void LinearAdd(void* out, const void* in1, const void* in2) {
    const float* a = static_cast<const GpUVAnimInterpFrame*>(in1)->value;
    const float* b = static_cast<const GpUVAnimInterpFrame*>(in2)->value;
    const float v[6] = {b[0] * a[0] + b[1] * a[2],
                        b[0] * a[1] + b[1] * a[3],
                        b[2] * a[0] + b[3] * a[2],
                        b[2] * a[1] + b[3] * a[3],
                        a[4] + b[4],
                        a[5] + b[5]};
    std::memcpy(static_cast<GpUVAnimInterpFrame*>(out)->value, v, sizeof v);
}

// Undoes LinearAdd of `start`: the 2x2 part times start's inverse (when it
// has one); offsets subtracted.
void LinearMulInverse(void* frame, const void* start) {
    float* k = static_cast<GpUVAnimKeyFrame*>(frame)->value;
    const float* s = Key(start)->value;
    const float det = s[0] * s[3] - s[1] * s[2];
    if (det != 0.0f) {
        const float inv[4] = {s[3] / det, -s[1] / det, -s[2] / det, s[0] / det};
        const float m[4] = {k[0] * inv[0] + k[1] * inv[2], k[0] * inv[1] + k[1] * inv[3], k[2] * inv[0] + k[3] * inv[2],
                            k[2] * inv[1] + k[3] * inv[3]};
        std::memcpy(k, m, sizeof m);
    }
    k[4] -= s[4];
    k[5] -= s[5];
}

void Nothing3(void*, const void*, const void*) {}
void Nothing2(void*, const void*) {}

GtAnimAnimation* KeyFramesRead(GxStream* stream, GtAnimAnimation* a) {
    uint8_t info[kInfoStreamSize];
    if (GxStreamReadBytes(stream, info, sizeof info) != sizeof info) return nullptr;
    GpUVAnimInfo* custom = GpUVAnimGetInfo(a);
    std::memcpy(custom->name, info + 4, gpUVANIMNAMELENGTH);
    custom->name[gpUVANIMNAMELENGTH - 1] = '\0';
    for (int i = 0; i < gpUVANIMMAXNODES; ++i)
        custom->channel[i] = static_cast<int32_t>(GxGetLE32(info + 4 + gpUVANIMNAMELENGTH + 4 * i));
    custom->refCount = 1;
    // Keyframes before the first that names keyframe 0 are the nodes' first
    // keyframes: they have no predecessor, and the field stored with them is
    // never followed, so it is not looked at. Every later keyframe must name
    // an earlier one: the design turns the stored index into an address
    // unchecked, and a bad index would make a keyframe's predecessor a wild
    // pointer.
    auto* keys = static_cast<GpUVAnimKeyFrame*>(a->pFrames);
    bool firstKeys = true;
    for (int32_t i = 0; i < a->numFrames; ++i) {
        uint8_t rec[kKeyFrameStreamSize];
        if (GxStreamReadBytes(stream, rec, sizeof rec) != sizeof rec) return nullptr;
        keys[i].head.time = GxGetLEFloat(rec);
        for (int v = 0; v < 6; ++v) keys[i].value[v] = GxGetLEFloat(rec + 4 + 4 * v);
        const uint32_t prev = GxGetLE32(rec + 28);
        if (i > 0 && prev == 0) firstKeys = false;
        if (firstKeys || prev == kNoPredecessor) {
            keys[i].head.prevFrame = nullptr;
            continue;
        }
        // A predecessor is an earlier keyframe of the same animation.
        if (prev >= static_cast<uint32_t>(i)) {
            GxErrorPostCode(gtANIMPLUGINID, gtANIMERRBADKEYFRAMES, "UV keyframe predecessor out of range");
            return nullptr;
        }
        keys[i].head.prevFrame = &keys[prev];
    }
    if (firstKeys && a->numFrames > 0) {
        GxErrorPostCode(gtANIMPLUGINID, gtANIMERRBADKEYFRAMES, "no UV keyframe follows a node's first");
        return nullptr;
    }
    return a;
}

GxBool KeyFramesWrite(const GtAnimAnimation* a, GxStream* stream) {
    const GpUVAnimInfo* custom = GpUVAnimGetInfo(a);
    uint8_t info[kInfoStreamSize] = {};
    std::memcpy(info + 4, custom->name, gpUVANIMNAMELENGTH);
    for (int i = 0; i < gpUVANIMMAXNODES; ++i)
        GxPutLE32(info + 4 + gpUVANIMNAMELENGTH + 4 * i, static_cast<uint32_t>(custom->channel[i]));
    if (!GxStreamWriteBytes(stream, info, sizeof info)) return GX_FALSE;
    const auto* keys = static_cast<const GpUVAnimKeyFrame*>(a->pFrames);
    for (int32_t i = 0; i < a->numFrames; ++i) {
        uint8_t rec[kKeyFrameStreamSize];
        GxPutLEFloat(rec, keys[i].head.time);
        for (int v = 0; v < 6; ++v) GxPutLEFloat(rec + 4 + 4 * v, keys[i].value[v]);
        const auto* prev = static_cast<const GpUVAnimKeyFrame*>(keys[i].head.prevFrame);
        // A first keyframe has no predecessor; the design writes the distance
        // of a null address from the first keyframe there, which means nothing.
        GxPutLE32(rec + 28, prev ? static_cast<uint32_t>(prev - keys) : kNoPredecessor);
        if (!GxStreamWriteBytes(stream, rec, sizeof rec)) return GX_FALSE;
    }
    return GX_TRUE;
}

int32_t KeyFramesSize(const GtAnimAnimation* a) {
    return static_cast<int32_t>(kKeyFrameStreamSize) * a->numFrames + static_cast<int32_t>(kInfoStreamSize);
}

// In the files' 32-bit layout an interpolated keyframe is two pointers of 4
// bytes and the six values.
constexpr int32_t kInterpFrameStoredSize = 8 + 24;

const GtAnimKeyFrameScheme kLinearScheme = {
    gpUVANIMLINEARKEYFRAME,
    static_cast<int32_t>(sizeof(GpUVAnimInterpFrame)),
    static_cast<int32_t>(sizeof(GpUVAnimKeyFrame)),
    GpUVAnimLinearApply,
    LinearBlend,
    LinearInterpolate,
    LinearAdd,
    LinearMulInverse,
    KeyFramesRead,
    KeyFramesWrite,
    KeyFramesSize,
    static_cast<int32_t>(sizeof(GpUVAnimInfo)),
    kInterpFrameStoredSize,
};

const GtAnimKeyFrameScheme kParamScheme = {
    gpUVANIMPARAMKEYFRAME,
    static_cast<int32_t>(sizeof(GpUVAnimInterpFrame)),
    static_cast<int32_t>(sizeof(GpUVAnimKeyFrame)),
    GpUVAnimParamApply,
    ParamBlend,
    ParamInterpolate,
    Nothing3,
    Nothing2,
    KeyFramesRead,
    KeyFramesWrite,
    KeyFramesSize,
    static_cast<int32_t>(sizeof(GpUVAnimInfo)),
    kInterpFrameStoredSize,
};

bool IsUVScheme(const GtAnimAnimation* a) {
    return a && a->interpInfo &&
           (a->interpInfo->typeID == gpUVANIMLINEARKEYFRAME || a->interpInfo->typeID == gpUVANIMPARAMKEYFRAME);
}

// ---- the dictionary schema ----

void* EntryAddRef(void* e) { return GpUVAnimAddRef(static_cast<GtAnimAnimation*>(e)); }
void EntryRelease(void* e) { GpUVAnimRelease(static_cast<GtAnimAnimation*>(e)); }
const char* EntryName(const void* e) {
    const GpUVAnimInfo* info = GpUVAnimGetInfo(static_cast<const GtAnimAnimation*>(e));
    return info ? info->name : nullptr;
}
int32_t EntrySize(const void* e) { return GtAnimAnimationStreamSize(static_cast<const GtAnimAnimation*>(e)); }
void* EntryRead(GxStream* s) {
    GtAnimAnimation* a = GtAnimAnimationStreamRead(s);
    if (a && !IsUVScheme(a)) {  // only UV animations belong in this dictionary
        GtAnimAnimationDelete(a);
        GxErrorPostCode(gpUVANIMPLUGINID, GxErrorCodePass(2, "not a UV animation"));
        return nullptr;
    }
    return a;
}
GxBool EntryWrite(const void* e, GxStream* s) {
    return GtAnimAnimationStreamSave(static_cast<const GtAnimAnimation*>(e), s);
}

GtDictSchema g_schema = {"UVAnim",  gpUVANIMDICTCHUNK, gxID_ANIMANIMATION, 0x36000,   nullptr,
                         nullptr,   EntryAddRef,       EntryRelease,       EntryName, EntrySize,
                         EntryRead, nullptr,           EntryWrite};

// The design's open first makes a free list of 68-byte custom-data records
// (128 a block) for the animations' names and channel words, and fails
// without it; its close disposes of it. The animation toolkit here keeps an
// animation's custom data in the animation's own block (the scheme's
// custom-data size), so there is no list to make: the record comes and goes
// with its animation.
void* UvEngineOpen(void* instance, int32_t, int32_t) {
    if (!GtDictSchemaPrepare(&g_schema)) return nullptr;
    if (!GtAnimAddKeyFrameScheme(&kLinearScheme) || !GtAnimAddKeyFrameScheme(&kParamScheme)) {
        GtDictSchemaRelease(&g_schema);
        return nullptr;
    }
    return instance;
}

void* UvEngineClose(void* instance, int32_t, int32_t) {
    GtDictSchemaRelease(&g_schema);
    return instance;
}

// ---- the material extension ----

GpUVAnimMaterialSlots* Slots(void* material, int32_t offset) {
    return reinterpret_cast<GpUVAnimMaterialSlots*>(static_cast<uint8_t*>(material) + offset);
}

void ClearSlot(GpUVAnimMaterialSlots* s, int i) {
    if (!s->slot[i]) return;
    GpUVAnimRelease(s->slot[i]->currentAnim);
    GtAnimInterpolatorDestroy(s->slot[i]);
    s->slot[i] = nullptr;
}

void* SlotsConstruct(void* material, int32_t offset, int32_t) {
    *Slots(material, offset) = GpUVAnimMaterialSlots{};
    return material;
}

void* SlotsDestruct(void* material, int32_t offset, int32_t) {
    GpUVAnimMaterialSlots* s = Slots(material, offset);
    for (GxMatrix*& m : s->matrix) {
        if (m) GxMatrixDispose(m);
        m = nullptr;
    }
    for (int i = 0; i < gpUVANIMMAXSLOTS; ++i) ClearSlot(s, i);
    return material;
}

// A new interpolator playing `a` (which gains a reference), or null.
GtAnimInterpolator* Player(GtAnimAnimation* a) {
    GtAnimInterpolator* in = GtAnimInterpolatorCreate(GtAnimAnimationGetNumNodes(a), a->interpInfo->interpKeyFrameSize);
    if (!in) return nullptr;
    if (!GtAnimInterpolatorSetCurrentAnim(in, a)) {
        GtAnimInterpolatorDestroy(in);
        return nullptr;
    }
    GpUVAnimAddRef(a);
    return in;
}

void* SlotsCopy(void* dst, const void* src, int32_t offset, int32_t) {
    GpUVAnimMaterialSlots* to = Slots(dst, offset);
    const GpUVAnimMaterialSlots* from = Slots(const_cast<void*>(src), offset);
    for (int i = 0; i < gpUVANIMMAXSLOTS; ++i) {
        ClearSlot(to, i);
        if (!from->slot[i]) continue;
        to->slot[i] = Player(from->slot[i]->currentAnim);
        if (!to->slot[i]) {
            for (int j = 0; j < i; ++j) ClearSlot(to, j);
            return nullptr;
        }
        // A fresh player brought to the source's time holds the same nodes,
        // and its own walk through the keyframes agrees with them. The design
        // copies the nodes alone (GtAnimInterpolatorCopy), which leaves the
        // copy's clock at 0 under the source's pose: its next step would jump.
        GtAnimInterpolatorSetCurrentTime(to->slot[i], from->slot[i]->currentTime);
    }
    // The copy animates too: it gets the matrices its slots drive. The design
    // leaves a copy without matrices and never brings them in line, so a
    // cloned material (every model's clump clone) lost its UV animation.
    GpUVAnimMaterialUpdateMatrices(static_cast<GpMtl*>(dst));
    return dst;
}

uint32_t UsedMask(const GpUVAnimMaterialSlots* s) {
    uint32_t mask = 0;
    for (int i = 0; i < gpUVANIMMAXSLOTS; ++i)
        if (s->slot[i]) mask |= 1u << i;
    return mask;
}

int32_t UsedCount(uint32_t mask) { return __builtin_popcount(mask); }

int32_t SlotsSize(const void* material, int32_t offset, int32_t) {
    const int32_t used = UsedCount(UsedMask(Slots(const_cast<void*>(material), offset)));
    return used ? gxCHUNKHEADERSIZE + 4 + gpUVANIMNAMELENGTH * used : 0;
}

GxStream* SlotsWrite(GxStream* s, int32_t, const void* material, int32_t offset, int32_t) {
    const GpUVAnimMaterialSlots* slots = Slots(const_cast<void*>(material), offset);
    const uint32_t mask = UsedMask(slots);
    if (!mask) return s;
    const uint32_t bytes = 4 + gpUVANIMNAMELENGTH * static_cast<uint32_t>(UsedCount(mask));
    if (!GxStreamPutChunkHead(s, gxID_FIELDS, bytes, gxLIBRARYVERSION, gxLIBRARYBUILD)) return nullptr;
    uint8_t b[4];
    GxPutLE32(b, mask);
    if (!GxStreamWriteBytes(s, b, 4)) return nullptr;
    for (int i = 0; i < gpUVANIMMAXSLOTS; ++i) {
        if (!slots->slot[i]) continue;
        char name[gpUVANIMNAMELENGTH] = {};
        if (const GpUVAnimInfo* info = GpUVAnimGetInfo(slots->slot[i]->currentAnim))
            std::memcpy(name, info->name, gpUVANIMNAMELENGTH);
        if (!GxStreamWriteBytes(s, name, sizeof name)) return nullptr;
    }
    return s;
}

// The identity keyframe pair for a name the current dictionary lacks.
GtAnimAnimation* Placeholder(const char* name) {
    GtAnimAnimation* a = GpUVAnimCreate(gpUVANIMLINEARKEYFRAME, 2, 1.0f, name);
    if (!a) return nullptr;
    auto* keys = static_cast<GpUVAnimKeyFrame*>(a->pFrames);
    for (int k = 0; k < 2; ++k) {
        keys[k].head = {k == 0 ? nullptr : &keys[0], static_cast<float>(k)};
        const float identity[6] = {1, 0, 0, 1, 0, 0};
        std::memcpy(keys[k].value, identity, sizeof identity);
    }
    return a;
}

GxStream* SlotsRead(GxStream* s, int32_t, void* material, int32_t offset, int32_t) {
    GpUVAnimMaterialSlots* slots = Slots(material, offset);
    uint32_t length = 0;
    uint8_t b[4];
    if (!GxStreamFindChunk(s, gxID_FIELDS, &length, nullptr) || length < 4 || GxStreamReadBytes(s, b, 4) != 4)
        return nullptr;
    const uint32_t mask = GxGetLE32(b);
    if ((mask >> gpUVANIMMAXSLOTS) != 0 || length != 4 + gpUVANIMNAMELENGTH * static_cast<uint32_t>(UsedCount(mask))) {
        GxErrorPostCode(gpUVANIMPLUGINID, GxErrorCodePass(2, "UV animation slots do not fit their chunk"));
        return nullptr;
    }
    for (int i = 0; i < gpUVANIMMAXSLOTS; ++i) {
        if (!(mask & (1u << i))) continue;
        char name[gpUVANIMNAMELENGTH + 1] = {};
        if (GxStreamReadBytes(s, name, gpUVANIMNAMELENGTH) != gpUVANIMNAMELENGTH) return nullptr;
        auto* found = static_cast<GtAnimAnimation*>(GtDictionaryFindEntry(g_schema.current, name));
        GtAnimAnimation* a = found ? GpUVAnimAddRef(found) : Placeholder(name);
        if (!a) return nullptr;
        ClearSlot(slots, i);
        slots->slot[i] = Player(a);
        GpUVAnimRelease(a);  // the slot holds its own reference
        if (!slots->slot[i]) return nullptr;
    }
    GpUVAnimMaterialUpdateMatrices(static_cast<GpMtl*>(material));
    return s;
}

}  // namespace

void GpUVAnimLinearApply(GxMatrix* m, const void* interpFrame) {
    const float* v = static_cast<const GpUVAnimInterpFrame*>(interpFrame)->value;
    m->right = {v[0], v[1], 0.0f};
    m->up = {v[2], v[3], 0.0f};
    m->at = {0.0f, 0.0f, 0.0f};
    m->pos = {v[4], v[5], 0.0f};
    m->flags = 0;
}

void GpUVAnimParamApply(GxMatrix* m, const void* interpFrame) {
    const float* v = static_cast<const GpUVAnimInterpFrame*>(interpFrame)->value;
    m->right = {v[1], v[3], 0.0f};
    m->up = {0.0f, v[2], 0.0f};
    m->at = {0.0f, 0.0f, 0.0f};
    m->pos = {v[4], v[5], 0.0f};
    m->flags = 0;
    const GxV3d toCentre = {-0.5f, -0.5f, 0.0f}, back = {0.5f, 0.5f, 0.0f}, z = {0.0f, 0.0f, 1.0f};
    GxMatrixApplyTranslation(m, &toCentre, gxCOMBINEOUTER);
    GxMatrixTurn(m, &z, v[0] * kDegreesPerRadian, gxCOMBINEOUTER);
    GxMatrixApplyTranslation(m, &back, gxCOMBINEOUTER);
}

GxBool GpUVAnimPluginAttach() {
    if (GxEngineAddExtension(0, gpUVANIMPLUGINID, UvEngineOpen, UvEngineClose) < 0) return GX_FALSE;
    g_materialOffset =
        GpMtlAddExtension(sizeof(GpUVAnimMaterialSlots), gpUVANIMPLUGINID, SlotsConstruct, SlotsDestruct, SlotsCopy);
    if (g_materialOffset < 0) return GX_FALSE;
    return GpMtlAddExtensionStream(gpUVANIMPLUGINID, SlotsRead, SlotsWrite, SlotsSize) < 0 ? GX_FALSE : GX_TRUE;
}

GtDictSchema* GpUVAnimGetDictSchema() { return &g_schema; }

GtAnimAnimation* GpUVAnimCreate(int32_t scheme, int32_t frames, float duration, const char* name) {
    if (scheme != gpUVANIMLINEARKEYFRAME && scheme != gpUVANIMPARAMKEYFRAME) return nullptr;
    GtAnimAnimation* a = GtAnimAnimationNew(scheme, frames, 0, duration);
    if (!a) return nullptr;
    GpUVAnimInfo* info = GpUVAnimGetInfo(a);
    *info = GpUVAnimInfo{};
    if (name) std::strncpy(info->name, name, gpUVANIMNAMELENGTH - 1);
    info->refCount = 1;
    return a;
}

GpUVAnimInfo* GpUVAnimGetInfo(const GtAnimAnimation* a) {
    return IsUVScheme(a) ? static_cast<GpUVAnimInfo*>(a->customData) : nullptr;
}

GtAnimAnimation* GpUVAnimAddRef(GtAnimAnimation* a) {
    if (GpUVAnimInfo* info = GpUVAnimGetInfo(a)) ++info->refCount;
    return a;
}

void GpUVAnimRelease(GtAnimAnimation* a) {
    GpUVAnimInfo* info = GpUVAnimGetInfo(a);
    if (info && --info->refCount <= 0) GtAnimAnimationDelete(a);
}

GpUVAnimMaterialSlots* GpUVAnimMaterialGetSlots(GpMtl* material) {
    return material && g_materialOffset >= 0 ? Slots(material, g_materialOffset) : nullptr;
}

GpMtl* GpUVAnimMaterialSetAnim(GpMtl* material, int32_t slot, GtAnimAnimation* animation) {
    GpUVAnimMaterialSlots* s = GpUVAnimMaterialGetSlots(material);
    if (!s || slot < 0 || slot >= gpUVANIMMAXSLOTS || !IsUVScheme(animation)) return nullptr;
    GtAnimInterpolator* player = Player(animation);
    if (!player) return nullptr;
    ClearSlot(s, slot);
    s->slot[slot] = player;
    return GpUVAnimMaterialUpdateMatrices(material);
}

GxBool GpUVAnimMaterialHasAnims(GpMtl* material) {
    GpUVAnimMaterialSlots* s = GpUVAnimMaterialGetSlots(material);
    return s && UsedMask(s) ? GX_TRUE : GX_FALSE;
}

GpMtl* GpUVAnimMaterialSetTime(GpMtl* material, float time) {
    if (GpUVAnimMaterialSlots* s = GpUVAnimMaterialGetSlots(material))
        for (GtAnimInterpolator* in : s->slot)
            if (in) GtAnimInterpolatorSetCurrentTime(in, time);
    return material;
}

GpMtl* GpUVAnimMaterialAdvanceTime(GpMtl* material, float seconds) {
    if (GpUVAnimMaterialSlots* s = GpUVAnimMaterialGetSlots(material))
        for (GtAnimInterpolator* in : s->slot)
            if (in) GtAnimInterpolatorAdvanceTime(in, seconds);
    return material;
}

namespace {
// Hands both matrices to the material's UV-transform effect when the
// material-effects plug-in is attached to this engine.
void StoreInEffect(GpMtl* material, GpUVAnimMaterialSlots* s) {
    if (GxExtensionRegistryOffsetOf(GpMtlRegistry(), gpMATFXPLUGINID) < 0) return;
    GpMatFXMaterialStoreUVTransforms(material, s->matrix[0], s->matrix[1]);
}

// The number of nodes of a slot's animation whose channel words are known.
// The design reads channel word i for every node i, past the eight words the
// record holds when an animation has more nodes; those nodes drive nothing.
int32_t DrivingNodes(const GtAnimInterpolator* in) {
    return in->numNodes < gpUVANIMMAXNODES ? in->numNodes : gpUVANIMMAXNODES;
}
}  // namespace

GpMtl* GpUVAnimMaterialUpdateMatrices(GpMtl* material) {
    GpUVAnimMaterialSlots* s = GpUVAnimMaterialGetSlots(material);
    if (!s) return nullptr;
    bool driven[2] = {false, false};
    for (GtAnimInterpolator* in : s->slot) {
        if (!in) continue;
        const GpUVAnimInfo* info = GpUVAnimGetInfo(in->currentAnim);
        for (int32_t i = 0; info && i < DrivingNodes(in); ++i)
            if (info->channel[i] == 0 || info->channel[i] == 1) driven[info->channel[i]] = true;
    }
    for (int c = 0; c < 2; ++c) {
        if (driven[c] && !s->matrix[c]) {
            if (!(s->matrix[c] = GxMatrixNew())) return nullptr;
        } else if (!driven[c] && s->matrix[c]) {
            GxMatrixDispose(s->matrix[c]);
            s->matrix[c] = nullptr;
        }
    }
    // The material's UV-transform effect draws with these matrices: it never
    // keeps one that was just freed (the design hands them over only when the
    // matrices are refreshed, leaving the effect a freed matrix until then).
    StoreInEffect(material, s);
    return material;
}

GpMtl* GpUVAnimMaterialRefreshMatrices(GpMtl* material) {
    GpUVAnimMaterialSlots* s = GpUVAnimMaterialGetSlots(material);
    if (!s) return material;
    for (GxMatrix* m : s->matrix)
        if (m) GxMatrixSetIdentity(m);
    for (GtAnimInterpolator* in : s->slot) {
        if (!in) continue;
        const GpUVAnimInfo* info = GpUVAnimGetInfo(in->currentAnim);
        for (int32_t i = 0; info && i < DrivingNodes(in); ++i) {
            const int32_t c = info->channel[i];
            if ((c != 0 && c != 1) || !s->matrix[c]) continue;
            GxMatrix node;
            in->currentAnim->interpInfo->apply(&node, GtAnimInterpolatorGetNode(in, i));
            GxMatrixCombine(s->matrix[c], &node, gxCOMBINEINNER);
        }
    }
    StoreInEffect(material, s);
    return material;
}

const GxMatrix* GpUVAnimMaterialGetMatrix(GpMtl* material, int32_t index) {
    GpUVAnimMaterialSlots* s = GpUVAnimMaterialGetSlots(material);
    return s && (index == 0 || index == 1) ? s->matrix[index] : nullptr;
}
