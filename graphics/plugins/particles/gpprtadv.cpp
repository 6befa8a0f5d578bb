// Advanced particles: callback sets chosen by type bits (point lists, rings,
// spheres, sub-emitters, keyed colours, texture coordinates and sizes,
// texture-coordinate frames), their stream data and the old-map fix-up.
#include "graphics/gpprtadv.h"
#include <array>
#include <cmath>
#include <cstring>
#include <vector>
#include "graphics/gxengine.h"
#include "graphics/gxstream.h"
#include "graphics/gxv3dops.h"
#include "gpprtinternal.h"

namespace {

const float kRingPi = 3.1415925f;

// Offsets of the advanced blocks for the maps seen last (-1: absent), and the
// rounded map sizes of the particle blocks.
struct AdvOffsets {
    const GpPrtStdPropertyMap* emitterMap = nullptr;
    const GpPrtStdPropertyMap* particleMap = nullptr;
    int32_t emitter[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t emitterSize[9] = {};
    int32_t particle[6] = {-1, -1, -1, -1, -1, -1};
    int32_t particleSize[6] = {};
};
AdvOffsets g_adv;

// Refreshes the standard and advanced offset caches for the emitter's maps
// and returns a copy of the advanced one: callers keep their own, since a
// nested step (sub-emitters) changes the shared caches.
AdvOffsets GpPrtAdvCacheOffsets(const GpPrtStdEmitter* e) {
    GpPrtStdCacheOffsets(e);
    const GpPrtStdPropertyMap* em = e->type ? e->type->map : nullptr;
    const GpPrtStdPropertyMap* pm = e->particleType ? e->particleType->map : nullptr;
    if (em != g_adv.emitterMap) {
        g_adv.emitterMap = em;
        for (int32_t i = 0; i < 9; ++i) {
            const int32_t k = GpPrtStdPropertyMapFindIndex(em, gpPRTADVPROPEMITTER + i);
            g_adv.emitter[i] = k < 0 ? -1 : em->offsets[k];
            g_adv.emitterSize[i] = k < 0 ? 0 : em->sizes[k];
        }
    }
    if (pm != g_adv.particleMap) {
        g_adv.particleMap = pm;
        for (int32_t i = 0; i < 6; ++i) {
            const int32_t k = GpPrtStdPropertyMapFindIndex(pm, gpPRTADVPROPEMITTER + i);
            g_adv.particle[i] = k < 0 ? -1 : pm->offsets[k];
            g_adv.particleSize[i] = k < 0 ? 0 : pm->sizes[k];
        }
    }
    return g_adv;
}

template <typename T>
T* AdvBlock(const AdvOffsets& o, GpPrtStdEmitter* e, int32_t id) {
    const int32_t at = o.emitter[id - gpPRTADVPROPEMITTER];
    return at < 0 ? nullptr : reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(e) + at);
}

// Layout n of a block from its map size (0 when absent).
int32_t LayoutCount(const AdvOffsets& o, int32_t id) {
    const int32_t i = id - gpPRTADVPROPEMITTER;
    return o.emitter[i] < 0 ? 0 : GpPrtAdvEntryCount(id, o.emitterSize[i]);
}

float Rand(uint32_t* seed) { return GpPrtStdRandom(seed); }
float Signed(uint32_t* seed) { return 2.0f * Rand(seed) - 1.0f; }
float Varied(float base, float variation, uint32_t* seed) { return base + Signed(seed) * variation; }
// A uniform draw in [0, 1): the new seed read as a signed integer, over 2^32, plus one half.
// Computed in double: the design computes it in single precision, where a seed
// near the largest signed value rounds it up to 1 and a point list's index draw
// trunc(u x n) then names the point after the last.
double Uniform(uint32_t* seed) {
    Rand(seed);
    return static_cast<int32_t>(*seed) / 4294967296.0 + 0.5;
}

GpPrtStdEmitterMain* MainOf(GpPrtStdEmitter* e) {
    return EmitterBlockAt<GpPrtStdEmitterMain>(e, gpPRTSTDPROPEMITTERSTD);
}

int32_t TankSlot(int32_t locked, int32_t bit) {
    if (!(locked & bit)) return -1;
    return __builtin_popcount(static_cast<uint32_t>(locked & (bit - 1) & 0x1ff));
}

bool PutWords(GxStream* s, const void* p, uint32_t n) { return n == 0 || GxStreamWriteWords(s, p, n) != nullptr; }
bool GetWords(GxStream* s, void* p, uint32_t n) { return n == 0 || GxStreamReadWords(s, p, n) != nullptr; }

// What the placement of new particles needs: the newest batch's new
// particles, the standard offsets and the tank's position slot rewound to
// the first new particle.
struct NewParticles {
    GpPrtStdBatch* batch = nullptr;
    int32_t first = 0, end = 0;
    int32_t oHead = -1, oPos = -1, oVel = -1;
    uint8_t* tankPos = nullptr;
    int32_t tankStride = 0;
};

NewParticles NewOf(GpPrtStdEmitter* e, bool wantTank) {
    NewParticles n;
    GpPrtStdBatch* b = e->liveRing;
    if (!b || b->firstNew < 0 || b->firstNew >= b->count) return n;
    n.batch = b;
    n.first = b->firstNew;
    n.end = b->count;
    n.oHead = ParticleOffset(gpPRTSTDPPROPPARTICLE);
    n.oPos = ParticleOffset(gpPRTSTDPPROPPOSITION);
    n.oVel = ParticleOffset(gpPRTSTDPPROPVELOCITY);
    auto* tb = EmitterBlockAt<GpPrtStdEmitterTankBlock>(e, gpPRTSTDPROPPTANK);
    // The standard emission advanced the position only when it wrote it. The
    // design writes the tank position whenever the locked attributes and the
    // update mask hold it; without the emission mask too, the write pointer
    // was never advanced over these particles and rewinding it would write
    // before the step's first new particle.
    if (wantTank && tb && tb->tank && tb->writePtrs &&
        (tb->locked & tb->updateMask & tb->emitMask & gpPTANKDFLAGPOSITION)) {
        const int32_t slot = TankSlot(tb->locked, gpPTANKDFLAGPOSITION);
        n.tankStride = tb->strides[slot];
        n.tankPos = tb->writePtrs[slot] - static_cast<ptrdiff_t>(n.tankStride) * (n.end - n.first);
    }
    return n;
}

// Places new particle i at p (world space) with the velocity given, when any.
void Place(NewParticles& n, uint8_t* particle, const GxV3d& p, const GxV3d* velocity) {
    if (n.oPos >= 0) std::memcpy(particle + n.oPos, &p, 12);
    if (velocity && n.oVel >= 0) std::memcpy(particle + n.oVel, velocity, 12);
    if (n.tankPos) {
        std::memcpy(n.tankPos, &p, 12);
        n.tankPos += n.tankStride;
    }
}

GxV3d Unit(GxV3d v) {
    GxV3dUnitize(&v, &v);
    return v;
}

// Velocity along a direction in the emitter's frame: mapped, one draw for the speed.
GxV3d Launch(GxV3d dir, const GpPrtStdEmitterMain* m, uint32_t* seed) {
    dir = Unit(dir);
    if (m->ltm) GxV3dMapVector(&dir, &dir, m->ltm);
    const float speed = m->speed + Signed(seed) * m->speedVar;
    return {dir.x * speed, dir.y * speed, dir.z * speed};
}

// ---- key kinds ----

// One kind of key list: components per key, where each component's base and
// variation lie in a key, and where its start and slope lie in the particle.
struct KeyKind {
    int32_t id;            // the property ID
    int32_t stdId;         // the standard particle block it drives
    int32_t components;    // 4 colour, 4 texture coordinates, 2 size
    int32_t keyFloats;     // floats per key
    int32_t base[4];       // index of each component's base in a key
    int32_t variation[4];  // index of each component's variation
};
const KeyKind kColourKeys = {gpPRTADVPROPCOLOURKEYS, gpPRTSTDPPROPCOLOUR, 4, 10, {2, 3, 4, 5}, {6, 7, 8, 9}};
const KeyKind kUVKeys = {gpPRTADVPROPUVKEYS, gpPRTSTDPPROPUV, 4, 10, {2, 3, 6, 7}, {4, 5, 8, 9}};
const KeyKind kSizeKeys = {gpPRTADVPROPSIZEKEYS, gpPRTSTDPPROPSIZE, 2, 6, {2, 3}, {4, 5}};

// A key block's header seen uniformly: count, keys and the particle-block offsets.
struct KeyView {
    int32_t count = 0;
    float* keys = nullptr;
    int32_t timesAt = 0;
    // Per component c: start and slope arrays, and the stride (floats) between keys.
    int32_t startAt[4] = {}, slopeAt[4] = {}, step = 0;
    int32_t extent = 0;  // bytes of the particle block used
};

bool ViewOf(const KeyKind& kind, const AdvOffsets& o, GpPrtStdEmitter* e, KeyView* v) {
    if (kind.id == gpPRTADVPROPUVKEYS) {
        auto* k = AdvBlock<GpPrtAdvUVKeys>(o, e, kind.id);
        if (!k) return false;
        v->count = k->count;
        v->keys = k->keys;
        v->timesAt = k->timesAt;
        v->step = 2;
        for (int c = 0; c < 4; ++c) {
            v->startAt[c] = (c < 2 ? k->starts1At : k->starts2At) + 4 * (c & 1);
            v->slopeAt[c] = (c < 2 ? k->slopes1At : k->slopes2At) + 4 * (c & 1);
        }
        v->extent = k->slopes2At + 8 * k->count;
        return true;
    }
    int32_t startsAt, slopesAt;
    if (kind.id == gpPRTADVPROPCOLOURKEYS) {
        auto* k = AdvBlock<GpPrtAdvColourKeys>(o, e, kind.id);
        if (!k) return false;
        v->count = k->count;
        v->keys = k->keys;
        v->timesAt = k->timesAt;
        startsAt = k->startsAt;
        slopesAt = k->slopesAt;
    } else {
        auto* k = AdvBlock<GpPrtAdvSizeKeys>(o, e, kind.id);
        if (!k) return false;
        v->count = k->count;
        v->keys = k->keys;
        v->timesAt = k->timesAt;
        startsAt = k->startsAt;
        slopesAt = k->slopesAt;
    }
    v->step = kind.components;
    for (int c = 0; c < kind.components; ++c) {
        v->startAt[c] = startsAt + 4 * c;
        v->slopeAt[c] = slopesAt + 4 * c;
    }
    v->extent = slopesAt + 4 * kind.components * v->count;
    return true;
}

// The particle block of a kind, when it exists and holds what the emitter block's layout asks (the
// design writes wherever the emitter block's offsets point, past the particle when they are too large).
uint8_t* ParticleKeys(const AdvOffsets& o, int32_t id, const KeyView& v, uint8_t* particle) {
    const int32_t i = id - gpPRTADVPROPEMITTER;
    if (o.particle[i] < 0 || v.count <= 0 || !v.keys || v.timesAt < 4 || v.extent > o.particleSize[i]) return nullptr;
    return particle + o.particle[i];
}

float& F(uint8_t* block, int32_t at) { return *reinterpret_cast<float*>(block + at); }
int32_t& I(uint8_t* block, int32_t at) { return *reinterpret_cast<int32_t*>(block + at); }

// The standard block's start and change arrays for a kind.
bool StdStartChange(const KeyKind& kind, uint8_t* particle, float** start, float** change) {
    const int32_t o = ParticleOffset(kind.stdId);
    if (o < 0) return false;
    if (kind.stdId == gpPRTSTDPPROPSIZE) {
        auto* s = reinterpret_cast<GpPrtStdParticleSize*>(particle + o);
        *start = s->start;
        *change = s->change;
    } else {
        auto* c = reinterpret_cast<GpPrtStdParticleColour*>(particle + o);  // UV has the same shape
        *start = c->start;
        *change = c->change;
    }
    return true;
}

// Draws the keys of one new particle and lays out its segments.
void EmitKeys(const KeyKind& kind, const KeyView& v, uint8_t* block, float life, float* start, float* change,
              uint32_t* seed) {
    const int32_t n = v.count, C = kind.components;
    float s[4], end[4];
    for (int c = 0; c < C; ++c) {
        s[c] = start[c];
        end[c] = start[c] + change[c];
    }
    std::vector<float> t(n), val(static_cast<size_t>(n) * C);
    for (int32_t k = 0; k < n; ++k) {
        const float* key = v.keys + static_cast<size_t>(k) * kind.keyFloats;
        t[k] = Varied(key[0], key[1], seed);
        for (int c = 0; c < C; ++c) val[k * C + c] = Varied(key[kind.base[c]], key[kind.variation[c]], seed);
    }
    // The first segment runs from the start to key 0; a key at time 0 is reached
    // at once (the design divides by that time: an infinite slope).
    for (int c = 0; c < C; ++c) {
        if (t[0] > 0.0f) {
            change[c] = (val[c] - s[c]) / t[0];
        } else {
            start[c] = val[c];
            change[c] = 0.0f;
        }
    }
    for (int32_t k = 0; k < n; ++k) {
        const float span = k + 1 < n ? t[k + 1] - t[k] : 1.0f - t[k];
        for (int c = 0; c < C; ++c) {
            const float next = k + 1 < n ? val[(k + 1) * C + c] : end[c];
            const float slope = span > 0.0f ? (next - val[k * C + c]) / span : 0.0f;
            F(block, v.slopeAt[c] + 4 * v.step * k) = slope;
            F(block, v.startAt[c] + 4 * v.step * k) = val[k * C + c] - t[k] * slope;
        }
        F(block, v.timesAt + 4 * k) = t[k] * life;
    }
    I(block, 0) = 0;
}

// ---- stream and copy callbacks of the sets ----

GpPrtStdEmitter* PointListRead(GpAtomic*, GpPrtStdEmitter* e, void* data) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    auto* p = AdvBlock<GpPrtAdvPointList>(o, e, gpPRTADVPROPPOINTLIST);
    if (!p) return e;
    GxStream* s = static_cast<GxStream*>(data);
    int32_t w[4];
    if (!GetWords(s, w, 16)) return nullptr;
    // More points than the block holds would overrun the emitter: the design
    // reads n points whatever the block's size; such a stream is refused.
    const int32_t room = LayoutCount(o, gpPRTADVPROPPOINTLIST);
    if (w[0] < 0 || w[0] > room) return nullptr;
    GxV3d* positions = reinterpret_cast<GxV3d*>(p + 1);
    GxV3d* directions = positions + room;
    p->count = w[0];
    p->next = 0;
    p->useDirections = w[1] == 1 ? 1 : 0;
    p->random = w[2] == 1 ? 1 : 0;
    // An array is present when its flag reads 1 (any other value: absent).
    p->positions = w[3] == 1 ? positions : nullptr;
    if (p->positions && !GetWords(s, positions, 12u * p->count)) return nullptr;
    int32_t present;
    if (!GetWords(s, &present, 4)) return nullptr;
    p->directions = present == 1 ? directions : nullptr;
    if (p->directions && !GetWords(s, directions, 12u * p->count)) return nullptr;
    return e;
}

GpPrtStdEmitter* PointListWrite(GpAtomic*, GpPrtStdEmitter* e, void* data) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    auto* p = AdvBlock<GpPrtAdvPointList>(o, e, gpPRTADVPROPPOINTLIST);
    if (!p) return e;
    GxStream* s = static_cast<GxStream*>(data);
    const int32_t w[4] = {p->count, p->useDirections == 1, p->random == 1, p->positions != nullptr};
    const int32_t hasDirections = p->directions != nullptr;
    if (!PutWords(s, w, 16) || (p->positions && !PutWords(s, p->positions, 12u * p->count)) ||
        !PutWords(s, &hasDirections, 4) || (p->directions && !PutWords(s, p->directions, 12u * p->count)))
        return nullptr;
    return e;
}

GpPrtStdEmitter* PointListSize(GpAtomic*, GpPrtStdEmitter* e, void* data) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    auto* p = AdvBlock<GpPrtAdvPointList>(o, e, gpPRTADVPROPPOINTLIST);
    int32_t size = 0;
    if (p) size = 20 + 12 * p->count * ((p->positions ? 1 : 0) + (p->directions ? 1 : 0));
    *static_cast<int32_t*>(data) = size;
    return e;
}

GpPrtStdEmitter* PointListCopy(GpAtomic*, GpPrtStdEmitter* src, void* data) {
    auto* dst = static_cast<GpPrtStdEmitter*>(data);
    auto* a = static_cast<GpPrtAdvPointList*>(GpPrtStdEmitterBlock(src, gpPRTADVPROPPOINTLIST));
    auto* b = static_cast<GpPrtAdvPointList*>(GpPrtStdEmitterBlock(dst, gpPRTADVPROPPOINTLIST));
    if (!a || !b) return dst;
    const int32_t room =
        GpPrtAdvEntryCount(gpPRTADVPROPPOINTLIST,
                           dst->type->map->sizes[GpPrtStdPropertyMapFindIndex(dst->type->map, gpPRTADVPROPPOINTLIST)]);
    GxV3d* positions = reinterpret_cast<GxV3d*>(b + 1);
    // At most what the copy's block holds (both come from one map).
    b->count = a->count < room ? a->count : room;
    b->next = 0;
    b->useDirections = a->useDirections;
    b->random = a->random;
    b->positions = a->positions ? positions : nullptr;
    b->directions = a->directions ? positions + room : nullptr;
    if (a->positions) std::memcpy(b->positions, a->positions, 12u * b->count);
    // The directions go with the copy even when unused, so that it writes what
    // its source writes (the design copies them only with the use-directions
    // flag, and the copy's stream then says "present" over stale directions).
    if (a->directions) std::memcpy(b->directions, a->directions, 12u * b->count);
    return dst;
}

template <typename T, int32_t ID>
GpPrtStdEmitter* PlainRead(GpAtomic*, GpPrtStdEmitter* e, void* data) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    T* k = AdvBlock<T>(o, e, ID);
    if (!k) return e;
    if (!GetWords(static_cast<GxStream*>(data), k, sizeof(T))) return nullptr;
    k->useDirection = k->useDirection == 1 ? 1 : 0;
    return e;
}
template <typename T, int32_t ID>
GpPrtStdEmitter* PlainWrite(GpAtomic*, GpPrtStdEmitter* e, void* data) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    T* k = AdvBlock<T>(o, e, ID);
    if (!k) return e;
    T out = *k;
    out.useDirection = k->useDirection == 1 ? 1 : 0;
    return PutWords(static_cast<GxStream*>(data), &out, sizeof(T)) ? e : nullptr;
}
template <typename T, int32_t ID>
GpPrtStdEmitter* PlainSize(GpAtomic*, GpPrtStdEmitter* e, void* data) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    *static_cast<int32_t*>(data) = AdvBlock<T>(o, e, ID) ? static_cast<int32_t>(sizeof(T)) : 0;
    return e;
}
template <typename T, int32_t ID>
GpPrtStdEmitter* PlainCopy(GpAtomic*, GpPrtStdEmitter* src, void* data) {
    auto* dst = static_cast<GpPrtStdEmitter*>(data);
    auto* a = static_cast<T*>(GpPrtStdEmitterBlock(src, ID));
    auto* b = static_cast<T*>(GpPrtStdEmitterBlock(dst, ID));
    if (a && b) *b = *a;
    return dst;
}
static_assert(sizeof(GpPrtAdvCircleSpawn) == gpPRTADVSIZECIRCLE, "the ring block is its stream form");
static_assert(sizeof(GpPrtAdvSphereSpawn) == gpPRTADVSIZESPHERE, "the sphere block is its stream form");

GpPrtStdEmitter* SubRead(GpAtomic*, GpPrtStdEmitter* e, void* data) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    auto* k = AdvBlock<GpPrtAdvSubEmitter>(o, e, gpPRTADVPROPSUBEMITTER);
    if (!k || o.emitter[1] == 0) return e;
    if (!GetWords(static_cast<GxStream*>(data), k, 16)) return nullptr;
    k->emitter = nullptr;
    return e;
}
GpPrtStdEmitter* SubWrite(GpAtomic*, GpPrtStdEmitter* e, void* data) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    auto* k = AdvBlock<GpPrtAdvSubEmitter>(o, e, gpPRTADVPROPSUBEMITTER);
    if (!k || o.emitter[1] == 0) return e;
    return PutWords(static_cast<GxStream*>(data), k, 16) ? e : nullptr;
}
GpPrtStdEmitter* SubSize(GpAtomic*, GpPrtStdEmitter* e, void* data) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    *static_cast<int32_t*>(data) = o.emitter[1] > 0 ? 16 : 0;
    return e;
}
GpPrtStdEmitter* SubCopy(GpAtomic*, GpPrtStdEmitter* src, void* data) {
    auto* dst = static_cast<GpPrtStdEmitter*>(data);
    auto* a = static_cast<GpPrtAdvSubEmitter*>(GpPrtStdEmitterBlock(src, gpPRTADVPROPSUBEMITTER));
    auto* b = static_cast<GpPrtAdvSubEmitter*>(GpPrtStdEmitterBlock(dst, gpPRTADVPROPSUBEMITTER));
    if (a && b) {
        *b = *a;
        b->emitter = nullptr;
    }
    return dst;
}

// Key and frame blocks share one shape in memory: count, pointer, offsets.
struct ListHead {
    int32_t count;
    float* entries;
};
struct ListKind {
    int32_t id;
    int32_t entryBytes;
};
const ListKind kKeyLists[] = {{gpPRTADVPROPCOLOURKEYS, gpPRTADVSIZECOLOURKEY},
                              {gpPRTADVPROPUVKEYS, gpPRTADVSIZEUVKEY},
                              {gpPRTADVPROPSIZEKEYS, gpPRTADVSIZESIZEKEY}};
const ListKind kFrameList[] = {{gpPRTADVPROPUVFRAMES, gpPRTADVSIZEUVFRAME}};

// Particle-block offsets of a list of n entries, as the layout gives them.
void SetListOffsets(int32_t id, void* block, int32_t n) {
    switch (id) {
        case gpPRTADVPROPCOLOURKEYS: {
            auto* k = static_cast<GpPrtAdvColourKeys*>(block);
            k->timesAt = 4;
            k->startsAt = 4 + 4 * n;
            k->slopesAt = 4 + 20 * n;
            break;
        }
        case gpPRTADVPROPUVKEYS: {
            auto* k = static_cast<GpPrtAdvUVKeys*>(block);
            k->timesAt = 4;
            k->starts1At = 4 + 4 * n;
            k->slopes1At = 4 + 12 * n;
            k->starts2At = 4 + 20 * n;
            k->slopes2At = 4 + 28 * n;
            break;
        }
        case gpPRTADVPROPUVFRAMES: {
            auto* k = static_cast<GpPrtAdvUVFrames*>(block);
            k->timesAt = 4;
            k->pairs1At = 4 + 4 * n;
            k->unused1 = 0;
            k->pairs2At = 4 + 12 * n;
            k->unused2 = 0;
            break;
        }
        case gpPRTADVPROPSIZEKEYS: {
            auto* k = static_cast<GpPrtAdvSizeKeys*>(block);
            k->timesAt = 4;
            k->startsAt = 4 + 4 * n;
            k->slopesAt = 4 + 12 * n;
            break;
        }
        default: break;
    }
}

size_t HeadBytes(int32_t id) {
    switch (id) {
        case gpPRTADVPROPCOLOURKEYS: return sizeof(GpPrtAdvColourKeys);
        case gpPRTADVPROPUVKEYS: return sizeof(GpPrtAdvUVKeys);
        case gpPRTADVPROPUVFRAMES: return sizeof(GpPrtAdvUVFrames);
        case gpPRTADVPROPSIZEKEYS: return sizeof(GpPrtAdvSizeKeys);
        default: return 0;
    }
}

// Lays out the list blocks the map has: count from the size, entries inline.
void CreateLists(const AdvOffsets& o, GpPrtStdEmitter* e, const ListKind* kinds, int count) {
    for (int i = 0; i < count; ++i) {
        auto* h = AdvBlock<ListHead>(o, e, kinds[i].id);
        if (!h) continue;
        const int32_t n = LayoutCount(o, kinds[i].id);
        h->count = n;
        h->entries = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(h) + HeadBytes(kinds[i].id));
        SetListOffsets(kinds[i].id, h, n);
    }
}

GpPrtStdEmitter* ListsRead(const ListKind* kinds, int count, GpPrtStdEmitter* e, GxStream* s) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    for (int i = 0; i < count; ++i) {
        auto* h = AdvBlock<ListHead>(o, e, kinds[i].id);
        if (!h) continue;
        int32_t n;
        if (!GetWords(s, &n, 4)) return nullptr;
        // A count beyond what the block holds would overrun the emitter: the
        // design reads n entries whatever the block's size; such a stream is
        // refused.
        if (n < 0 || n > LayoutCount(o, kinds[i].id)) return nullptr;
        h->count = n;
        h->entries = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(h) + HeadBytes(kinds[i].id));
        if (!GetWords(s, h->entries, static_cast<uint32_t>(n) * kinds[i].entryBytes)) return nullptr;
        if (GpPrtStdStreamVersion() < 3) SetListOffsets(kinds[i].id, h, n);
    }
    return e;
}

GpPrtStdEmitter* ListsWrite(const ListKind* kinds, int count, GpPrtStdEmitter* e, GxStream* s) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    for (int i = 0; i < count; ++i) {
        auto* h = AdvBlock<ListHead>(o, e, kinds[i].id);
        if (!h) continue;
        if (!PutWords(s, &h->count, 4) ||
            !PutWords(s, h->entries, static_cast<uint32_t>(h->count) * kinds[i].entryBytes))
            return nullptr;
    }
    return e;
}

int32_t ListsSize(const ListKind* kinds, int count, GpPrtStdEmitter* e) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    int32_t size = 0;
    for (int i = 0; i < count; ++i)
        if (auto* h = AdvBlock<ListHead>(o, e, kinds[i].id)) size += 4 + h->count * kinds[i].entryBytes;
    return size;
}

void ListsCopy(const ListKind* kinds, int count, GpPrtStdEmitter* src, GpPrtStdEmitter* dst) {
    for (int i = 0; i < count; ++i) {
        auto* a = static_cast<ListHead*>(GpPrtStdEmitterBlock(src, kinds[i].id));
        auto* b = static_cast<ListHead*>(GpPrtStdEmitterBlock(dst, kinds[i].id));
        if (!a || !b) continue;
        const size_t head = HeadBytes(kinds[i].id);
        const int32_t room = b->count;  // the copy was laid out from the same map
        const int32_t n = a->count < room ? a->count : room;
        std::memcpy(b, a, head);
        b->count = n;
        b->entries = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(b) + head);
        std::memcpy(b->entries, a->entries, static_cast<size_t>(n) * kinds[i].entryBytes);
    }
}

GpPrtStdEmitter* KeysRead(GpAtomic*, GpPrtStdEmitter* e, void* d) {
    return ListsRead(kKeyLists, 3, e, static_cast<GxStream*>(d));
}
GpPrtStdEmitter* KeysWrite(GpAtomic*, GpPrtStdEmitter* e, void* d) {
    return ListsWrite(kKeyLists, 3, e, static_cast<GxStream*>(d));
}
GpPrtStdEmitter* KeysSize(GpAtomic*, GpPrtStdEmitter* e, void* d) {
    *static_cast<int32_t*>(d) = ListsSize(kKeyLists, 3, e);
    return e;
}
GpPrtStdEmitter* KeysCopy(GpAtomic*, GpPrtStdEmitter* src, void* d) {
    ListsCopy(kKeyLists, 3, src, static_cast<GpPrtStdEmitter*>(d));
    return static_cast<GpPrtStdEmitter*>(d);
}
GpPrtStdEmitter* FramesRead(GpAtomic*, GpPrtStdEmitter* e, void* d) {
    return ListsRead(kFrameList, 1, e, static_cast<GxStream*>(d));
}
GpPrtStdEmitter* FramesWrite(GpAtomic*, GpPrtStdEmitter* e, void* d) {
    return ListsWrite(kFrameList, 1, e, static_cast<GxStream*>(d));
}
GpPrtStdEmitter* FramesSize(GpAtomic*, GpPrtStdEmitter* e, void* d) {
    *static_cast<int32_t*>(d) = ListsSize(kFrameList, 1, e);
    return e;
}
GpPrtStdEmitter* FramesCopy(GpAtomic*, GpPrtStdEmitter* src, void* d) {
    ListsCopy(kFrameList, 1, src, static_cast<GpPrtStdEmitter*>(d));
    return static_cast<GpPrtStdEmitter*>(d);
}

// ---- the sets ----

using ESet = GpPrtStdEmitterCallbackSet;
using PSet = GpPrtStdParticleCallbackSet;

const ESet kPointListSet = {
    GpPrtAdvPointListEmitCB, nullptr,        nullptr,       nullptr,      nullptr, GpPrtAdvPointListCreateCB, nullptr,
    PointListRead,           PointListWrite, PointListSize, PointListCopy};
const ESet kCircleSet = {GpPrtAdvCircleEmitCB,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         PlainRead<GpPrtAdvCircleSpawn, gpPRTADVPROPCIRCLE>,
                         PlainWrite<GpPrtAdvCircleSpawn, gpPRTADVPROPCIRCLE>,
                         PlainSize<GpPrtAdvCircleSpawn, gpPRTADVPROPCIRCLE>,
                         PlainCopy<GpPrtAdvCircleSpawn, gpPRTADVPROPCIRCLE>};
const ESet kSphereSet = {GpPrtAdvSphereEmitCB,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         PlainRead<GpPrtAdvSphereSpawn, gpPRTADVPROPSPHERE>,
                         PlainWrite<GpPrtAdvSphereSpawn, gpPRTADVPROPSPHERE>,
                         PlainSize<GpPrtAdvSphereSpawn, gpPRTADVPROPSPHERE>,
                         PlainCopy<GpPrtAdvSphereSpawn, gpPRTADVPROPSPHERE>};
const ESet kSubSet = {
    GpPrtAdvSubEmitEmitCB, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, SubRead, SubWrite, SubSize, SubCopy};
const ESet kKeysSet = {GpPrtAdvKeysEmitCB, nullptr,   nullptr,  nullptr, nullptr, GpPrtAdvKeysCreateCB, nullptr,
                       KeysRead,           KeysWrite, KeysSize, KeysCopy};
const ESet kFramesSet = {GpPrtAdvUVFramesEmitCB,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         GpPrtAdvUVFramesCreateCB,
                         nullptr,
                         FramesRead,
                         FramesWrite,
                         FramesSize,
                         FramesCopy};
const PSet kSubParticles = {GpPrtAdvSubEmitParticleCB};
const PSet kKeyParticles = {GpPrtAdvKeysParticleCB};
const PSet kFrameParticles = {GpPrtAdvUVFramesParticleCB};

const int32_t kKeyBits = gpPRTADVCOLOURKEYS | gpPRTADVUVKEYS | gpPRTADVSIZEKEYS;

}  // namespace

// ---- plug-in ----

bool GpPrtAdvMemoryShape(int32_t id, int32_t mapSize, int32_t* size, int32_t* align) {
    auto grown = [&](size_t head, int32_t streamHead) {
        const int32_t rest = mapSize > streamHead ? mapSize - streamHead : 0;
        *size = static_cast<int32_t>(head) + rest;
        *align = 8;
        return true;
    };
    switch (id) {
        case gpPRTADVPROPSUBEMITTER: return grown(sizeof(GpPrtAdvSubEmitter), gpPRTADVSIZESUBEMITTER);
        case gpPRTADVPROPCOLOURKEYS: return grown(sizeof(GpPrtAdvColourKeys), gpPRTADVSIZECOLOURKEYHEAD);
        case gpPRTADVPROPUVKEYS: return grown(sizeof(GpPrtAdvUVKeys), gpPRTADVSIZEUVKEYHEAD);
        case gpPRTADVPROPUVFRAMES: return grown(sizeof(GpPrtAdvUVFrames), gpPRTADVSIZEUVFRAMEHEAD);
        case gpPRTADVPROPSIZEKEYS: return grown(sizeof(GpPrtAdvSizeKeys), gpPRTADVSIZESIZEKEYHEAD);
        case gpPRTADVPROPPOINTLIST: return grown(sizeof(GpPrtAdvPointList), gpPRTADVSIZEPOINTLISTHEAD);
        // Blocks without pointers: at least their record, whatever the map says.
        case gpPRTADVPROPCIRCLE:
        case gpPRTADVPROPSPHERE: {
            const int32_t least = id == gpPRTADVPROPCIRCLE ? gpPRTADVSIZECIRCLE : gpPRTADVSIZESPHERE;
            *size = mapSize > least ? mapSize : least;
            *align = 4;
            return true;
        }
        default: return false;
    }
}

int32_t GpPrtAdvEntryCount(int32_t id, int32_t size) {
    int32_t head, entry;
    switch (id) {
        case gpPRTADVPROPCOLOURKEYS: head = 20, entry = 40; break;
        case gpPRTADVPROPUVKEYS: head = 28, entry = 40; break;
        case gpPRTADVPROPUVFRAMES: head = 28, entry = 40; break;
        case gpPRTADVPROPSIZEKEYS: head = 20, entry = 24; break;
        case gpPRTADVPROPPOINTLIST: head = 24, entry = 24; break;
        default: return 0;
    }
    return size > head ? (size - head) / entry : 0;
}

int32_t GpPrtAdvParticleBlockSize(int32_t id, int32_t n) {
    switch (id) {
        case gpPRTADVPROPSUBEMITTER: return 8;
        case gpPRTADVPROPCOLOURKEYS: return 4 + 36 * n;
        case gpPRTADVPROPUVKEYS: return 4 + 36 * n;
        case gpPRTADVPROPUVFRAMES: return 4 + 20 * n;
        case gpPRTADVPROPSIZEKEYS: return 4 + 20 * n;
        default: return 0;
    }
}

void* GpPrtAdvOpen(void* instance, int32_t, int32_t) {
    GpPrtStdSetPropertyMapReadCallback(GpPrtAdvMapReadFixup);
    GpPrtStdSetPropertyMapDestroyCallback(GpPrtAdvMapForget);
    g_adv = AdvOffsets();
    return instance;
}

GxBool GpPrtAdvPluginAttach() {
    if (GxEngineAddExtension(0, gpPRTADVPLUGINID, GpPrtAdvOpen, [](void* i, int32_t, int32_t) { return i; }) < 0)
        return GX_FALSE;
    GpPrtStdInstallEmitterTypeSetup(GpPrtAdvEmitterTypeSetup);
    GpPrtStdInstallParticleTypeSetup(GpPrtAdvParticleTypeSetup);
    return GX_TRUE;
}

GpPrtStdPropertyMap* GpPrtAdvMapForget(GpPrtStdPropertyMap* map) {
    if (map == g_adv.emitterMap) {
        g_adv.emitterMap = nullptr;
        for (int32_t& o : g_adv.emitter) o = -1;
    }
    if (map == g_adv.particleMap) {
        g_adv.particleMap = nullptr;
        for (int32_t& o : g_adv.particle) o = -1;
    }
    return map;
}

GpPrtStdPropertyMap* GpPrtAdvMapReadFixup(GpPrtStdPropertyMap* m) {
    if (!m || GpPrtStdStreamVersion() >= 3 || m->count < 1) return m;
    const bool particleMap = m->sizes[0] == gpPRTSTDSIZEPARTICLE;
    if (particleMap && m->count <= 1) return m;
    std::vector<int32_t> sizes(m->requested, m->requested + m->count);
    bool changed = false;
    for (int32_t i = 1; i < m->count; ++i) {
        int32_t delta = 0;
        switch (m->ids[i]) {
            case gpPRTADVPROPCOLOURKEYS:
            case gpPRTADVPROPSIZEKEYS: delta = 12; break;
            case gpPRTADVPROPUVKEYS: delta = 20; break;
            case gpPRTADVPROPUVFRAMES: delta = particleMap ? 12 : 20; break;
            default: continue;
        }
        const int32_t before = sizes[i];
        sizes[i] = particleMap ? (sizes[i] > delta ? sizes[i] - delta : 0) : sizes[i] + delta;
        changed |= sizes[i] != before;
    }
    if (!changed) return m;
    // A map of the new sizes (shared with an equal one when there is one), so
    // that a map other emitters use is never resized under them.
    GpPrtStdPropertyMap* fixed = GpPrtStdPropertyMapNew(m->count, m->ids, sizes.data());
    if (fixed && fixed->refCount == 1) fixed->key = m->key;
    GpPrtStdPropertyMapDestroy(m);
    return fixed;
}

namespace {

// Merges the standard set with the added ones slot by slot: each slot's
// callbacks, in order, go into the first, second, ... merged set.
template <typename CB, size_t N>
std::vector<std::array<CB, N>> Merge(const CB* standard, const std::vector<const CB*>& added, bool addedFirst) {
    std::vector<std::array<CB, N>> sets(1 + added.size());
    for (auto& s : sets) s.fill(nullptr);
    for (size_t slot = 0; slot < N; ++slot) {
        std::vector<CB> list;
        if (!addedFirst) list.push_back(standard[slot]);
        for (const CB* a : added)
            if (a[slot]) list.push_back(a[slot]);
        if (addedFirst) list.push_back(standard[slot]);
        for (size_t j = 0; j < list.size(); ++j) sets[j][slot] = list[j];
    }
    return sets;
}

}  // namespace

GpPrtStdEmitterType* GpPrtAdvEmitterTypeSetup(GpPrtStdEmitterType* t) {
    if (!t) return nullptr;
    GpPrtStdEmitterTypeSetupDefault(t);
    ESet standard;
    std::memcpy(standard, GpPrtStdEmitterTypeSets(t)[0], sizeof standard);
    std::vector<const GpPrtStdEmitterCB*> added;
    switch ((t->id >> 16) & 0xFF) {
        case gpPRTADVSHAPEPOINTLIST: added.push_back(kPointListSet); break;
        case gpPRTADVSHAPECIRCLE: added.push_back(kCircleSet); break;
        case gpPRTADVSHAPESPHERE: added.push_back(kSphereSet); break;
        default: break;
    }
    if (t->id & gpPRTADVSUBEMITTER) added.push_back(kSubSet);
    if (t->id & kKeyBits) added.push_back(kKeysSet);
    if (t->id & gpPRTADVUVFRAMES) added.push_back(kFramesSet);
    auto sets = Merge<GpPrtStdEmitterCB, gpPRTSTDEMITTERCALLBACKMAX>(standard, added, false);
    static_assert(sizeof(sets[0]) == sizeof(ESet), "a merged set is a plain array of callbacks");
    return GpPrtStdEmitterTypeSetCallbacks(t, static_cast<int32_t>(sets.size()),
                                           reinterpret_cast<const ESet*>(sets.data()));
}

GpPrtStdParticleType* GpPrtAdvParticleTypeSetup(GpPrtStdParticleType* t) {
    if (!t) return nullptr;
    GpPrtStdParticleTypeSetupDefault(t);
    PSet standard;
    std::memcpy(standard, GpPrtStdParticleTypeSets(t)[0], sizeof standard);
    std::vector<const GpPrtStdParticleCB*> added;
    if (t->id & gpPRTADVSUBEMITTER) added.push_back(kSubParticles);
    if (t->id & kKeyBits) added.push_back(kKeyParticles);
    if (t->id & gpPRTADVUVFRAMES) added.push_back(kFrameParticles);
    auto sets = Merge<GpPrtStdParticleCB, gpPRTSTDPARTICLECALLBACKMAX>(standard, added, true);
    static_assert(sizeof(sets[0]) == sizeof(PSet), "a merged set is a plain array of callbacks");
    return GpPrtStdParticleTypeSetCallbacks(t, static_cast<int32_t>(sets.size()),
                                            reinterpret_cast<const PSet*>(sets.data()));
}

// ---- emission shapes ----

// Places each new particle on the next point of the list (or a random one),
// varied by the main block's position variation, and with the use-directions
// flag launches it along the point's direction.
GpPrtStdEmitter* GpPrtAdvPointListEmitCB(GpAtomic*, GpPrtStdEmitter* e, void*) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    auto* pl = AdvBlock<GpPrtAdvPointList>(o, e, gpPRTADVPROPPOINTLIST);
    GpPrtStdEmitterMain* m = MainOf(e);
    if (!pl || !m || pl->count <= 0 || !pl->positions) return e;
    NewParticles n = NewOf(e, true);
    if (!n.batch) return e;
    uint32_t seed = m->seed;
    for (int32_t i = n.first; i < n.end; ++i) {
        uint8_t* particle = GpPrtStdBatchParticle(n.batch, i);
        int32_t k = static_cast<int32_t>(Uniform(&seed) * pl->count);
        if (k >= pl->count) k = pl->count - 1;
        if (!pl->random) {
            if (pl->next < 0 || pl->next >= pl->count) pl->next = 0;
            k = pl->next;
            pl->next = k + 1 < pl->count ? k + 1 : 0;
        }
        GxV3d p = pl->positions[k];
        p.x += Signed(&seed) * m->posVar.x;
        p.y += Signed(&seed) * m->posVar.y;
        p.z += Signed(&seed) * m->posVar.z;
        if (m->ltm) GxV3dMapPoint(&p, &p, m->ltm);
        GxV3d velocity;
        const bool launch = pl->useDirections && pl->directions;
        if (launch) {
            GxV3d d = pl->directions[k];
            d.x += Signed(&seed) * m->dirVar.x;
            d.y += Signed(&seed) * m->dirVar.y;
            d.z += Signed(&seed) * m->dirVar.z;
            velocity = Launch(d, m, &seed);
        }
        Place(n, particle, p, launch ? &velocity : nullptr);
    }
    m->seed = seed;
    return e;
}

GpPrtStdEmitter* GpPrtAdvPointListCreateCB(GpAtomic*, GpPrtStdEmitter* e, void*) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    auto* pl = AdvBlock<GpPrtAdvPointList>(o, e, gpPRTADVPROPPOINTLIST);
    if (!pl) return e;
    const int32_t n = LayoutCount(o, gpPRTADVPROPPOINTLIST);
    pl->count = n;
    pl->next = pl->useDirections = pl->random = 0;
    pl->positions = reinterpret_cast<GxV3d*>(pl + 1);
    pl->directions = pl->positions + n;
    return e;
}

// Places each new particle on a ring around the emitter's z axis.
GpPrtStdEmitter* GpPrtAdvCircleEmitCB(GpAtomic*, GpPrtStdEmitter* e, void*) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    auto* k = AdvBlock<GpPrtAdvCircleSpawn>(o, e, gpPRTADVPROPCIRCLE);
    GpPrtStdEmitterMain* m = MainOf(e);
    if (!k || !m) return e;
    NewParticles n = NewOf(e, true);
    if (!n.batch) return e;
    uint32_t seed = m->seed;
    const float sa = std::sin(k->angle), ca = std::cos(k->angle);
    for (int32_t i = n.first; i < n.end; ++i) {
        uint8_t* particle = GpPrtStdBatchParticle(n.batch, i);
        const float theta = Signed(&seed) * kRingPi;
        const float r = static_cast<float>(Uniform(&seed)) * k->radiusVar + k->radius;
        const float st = std::sin(theta), ct = std::cos(theta);
        GxV3d p = {r * st, r * ct, Signed(&seed) * k->height};
        if (m->ltm) GxV3dMapPoint(&p, &p, m->ltm);
        GxV3d velocity;
        if (k->useDirection == 1) {
            GxV3d d;
            d.x = Signed(&seed) * m->dirVar.x + sa * st;
            d.y = Signed(&seed) * m->dirVar.y + sa * ct;
            d.z = ca + Signed(&seed) * m->dirVar.z;
            velocity = Launch(d, m, &seed);
        }
        Place(n, particle, p, k->useDirection == 1 ? &velocity : nullptr);
    }
    m->seed = seed;
    return e;
}

// Places each new particle on a sphere shell around the emitter.
GpPrtStdEmitter* GpPrtAdvSphereEmitCB(GpAtomic*, GpPrtStdEmitter* e, void*) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    auto* k = AdvBlock<GpPrtAdvSphereSpawn>(o, e, gpPRTADVPROPSPHERE);
    GpPrtStdEmitterMain* m = MainOf(e);
    if (!k || !m) return e;
    NewParticles n = NewOf(e, true);
    if (!n.batch) return e;
    uint32_t seed = m->seed;
    for (int32_t i = n.first; i < n.end; ++i) {
        uint8_t* particle = GpPrtStdBatchParticle(n.batch, i);
        const float theta = Signed(&seed) * kRingPi;
        const float z = Signed(&seed);
        const float q = 1.0f - z * z;
        const float mm = q > 0.0f ? GxTableSqrt(q) : 0.0f;
        const float r = static_cast<float>(Uniform(&seed)) * k->radiusVar + k->radius;
        const GxV3d local = {mm * std::cos(theta) * r, mm * std::sin(theta) * r, z * r};
        GxV3d p = local;
        if (m->ltm) GxV3dMapPoint(&p, &p, m->ltm);
        GxV3d velocity;
        if (k->useDirection == 1) velocity = Launch(local, m, &seed);
        Place(n, particle, p, k->useDirection == 1 ? &velocity : nullptr);
    }
    m->seed = seed;
    return e;
}

// ---- sub-emitters ----

GpPrtStdEmitter* GpPrtAdvSubEmitEmitCB(GpAtomic*, GpPrtStdEmitter* e, void*) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    auto* k = AdvBlock<GpPrtAdvSubEmitter>(o, e, gpPRTADVPROPSUBEMITTER);
    GpPrtStdEmitterMain* m = MainOf(e);
    const int32_t po = o.particle[1];
    if (!k || !m || po < 0 || o.particleSize[1] < 8) return e;
    NewParticles n = NewOf(e, false);
    if (!n.batch || n.oHead < 0) return e;
    uint32_t seed = m->seed;
    for (int32_t i = n.first; i < n.end; ++i) {
        uint8_t* particle = GpPrtStdBatchParticle(n.batch, i);
        auto* h = reinterpret_cast<GpPrtStdParticleHeader*>(particle + n.oHead);
        auto* s = reinterpret_cast<GpPrtAdvParticleSubEmit*>(particle + po);
        s->next = h->age + Varied(k->firstBase, k->firstVar, &seed);
        s->interval = Varied(k->intervalBase, k->intervalVar, &seed);
    }
    m->seed = seed;
    return e;
}

// Fires the sub-emitter at every particle whose next sub-emission time has
// passed: the emitter's frame is moved onto the particle, facing along its
// velocity, for one emission step of the sub-emitter.
GpPrtStdBatch* GpPrtAdvSubEmitParticleCB(GpPrtStdEmitter* e, GpPrtStdBatch* b, void* data) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    auto* k = AdvBlock<GpPrtAdvSubEmitter>(o, e, gpPRTADVPROPSUBEMITTER);
    const int32_t po = o.particle[1];
    if (!k || po < 0 || o.particleSize[1] < 8) return b;
    if (!k->emitter) k->emitter = e->next;
    GpPrtStdEmitter* sub = k->emitter;
    // An emitter alone on its atomic would be its own sub-emitter and step
    // itself inside its own update (the design fires it all the same, with its
    // live batches detached: recursion and a corrupted ring): nothing is fired
    // then, nor without any sub-emitter.
    if (!sub || sub == e) return b;
    GxFrame* frame = e->atomic ? GpAtomicGetFrame(e->atomic) : nullptr;
    if (!frame) return b;
    const float dt = *static_cast<float*>(data);
    // The offsets this loop needs, taken before the nested steps change the
    // caches (the design reads the shared caches in the loop, which the
    // sub-emitter's step has just filled with its own maps' offsets).
    const int32_t oHead = ParticleOffset(gpPRTSTDPPROPPARTICLE), oVel = ParticleOffset(gpPRTSTDPPROPVELOCITY),
                  oPos = ParticleOffset(gpPRTSTDPPROPPOSITION);
    if (oHead < 0) return b;
    const uint8_t* tankPos = nullptr;
    int32_t tankStride = 0;
    auto* tb = EmitterBlockAt<GpPrtStdEmitterTankBlock>(e, gpPRTSTDPROPPTANK);
    if (tb && tb->tank && tb->readPtrs && (tb->locked & tb->updateMask & gpPTANKDFLAGPOSITION)) {
        const int32_t slot = TankSlot(tb->locked, gpPTANKDFLAGPOSITION);
        tankPos = tb->readPtrs[slot];
        tankStride = tb->strides[slot];
    }
    const GxMatrix saved = *GxFrameGetMatrix(frame);
    bool moved = false;
    for (int32_t i = 0; i < b->count; ++i) {
        uint8_t* particle = GpPrtStdBatchParticle(b, i);
        auto* h = reinterpret_cast<GpPrtStdParticleHeader*>(particle + oHead);
        auto* s = reinterpret_cast<GpPrtAdvParticleSubEmit*>(particle + po);
        if (!(h->age < h->life) || !(h->age > s->next)) continue;
        // The design normalises the velocity as it is and takes the right row
        // as h x at unnormalised: its length is between 0.82 and 1 by the
        // direction, so the sub-emitter's frame would shrink what it emits
        // across the velocity by up to a fifth, and a resting particle would
        // give a frame of zero rows. The frame here is orthonormal: the right
        // row is normalised, and a particle without a velocity faces +z.
        GxV3d at = oVel >= 0 ? *reinterpret_cast<GxV3d*>(particle + oVel) : GxV3d{0, 0, 1};
        if (GxV3dUnitize(&at, &at) <= 0.0f) at = {0, 0, 1};
        const float ax = std::fabs(at.x), ay = std::fabs(at.y), az = std::fabs(at.z);
        const GxV3d h3 = ax <= ay && ax <= az ? GxV3d{1, 0, 0} : (ay <= az ? GxV3d{0, 1, 0} : GxV3d{0, 0, 1});
        GxMatrix mat;
        std::memset(&mat, 0, sizeof mat);
        mat.at = at;
        mat.right = GxV3dCross(h3, at);
        GxV3dUnitize(&mat.right, &mat.right);
        mat.up = {at.y * mat.right.z - at.z * mat.right.y, at.z * mat.right.x - at.x * mat.right.z,
                  at.x * mat.right.y - at.y * mat.right.x};
        if (tankPos)
            std::memcpy(&mat.pos, tankPos + static_cast<ptrdiff_t>(tankStride) * i, 12);
        else if (oPos >= 0)
            mat.pos = *reinterpret_cast<GxV3d*>(particle + oPos);
        GxFrameApplyMatrix(frame, &mat, gxCOMBINEREPLACE);
        moved = true;
        GpPrtStdCacheOffsets(sub);
        GpPrtStdEmitterMain* sm = EmitterBlockAt<GpPrtStdEmitterMain>(sub, gpPRTSTDPROPEMITTERSTD);
        if (sm) {
            sm->ltm = GxFrameGetLTM(frame);
            const float time = sm->time, nextEmit = sm->nextEmit;
            sm->time = sm->nextEmit = h->age;
            sub->flags = (sub->flags | gpPRTSTDEMITTEREMIT) & ~gpPRTSTDEMITTERUPDATEPARTICLE;
            GpPrtStdEmitterStep(sub->atomic ? sub->atomic : e->atomic, sub, dt);
            sub->flags = (sub->flags & ~gpPRTSTDEMITTEREMIT) | gpPRTSTDEMITTERUPDATEPARTICLE;
            GpPrtStdCacheOffsets(sub);
            sm->time = time;
            sm->nextEmit = nextEmit;
        }
        s->next += s->interval;
    }
    if (moved) {
        GxFrameApplyMatrix(frame, &saved, gxCOMBINEREPLACE);
        GxFrameMarkDirty(frame);
        GxFrameGetLTM(frame);
    }
    GpPrtAdvCacheOffsets(e);
    return b;
}

// ---- keys and frames ----

GpPrtStdEmitter* GpPrtAdvKeysCreateCB(GpAtomic*, GpPrtStdEmitter* e, void*) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    CreateLists(o, e, kKeyLists, 3);
    return e;
}

GpPrtStdEmitter* GpPrtAdvUVFramesCreateCB(GpAtomic*, GpPrtStdEmitter* e, void*) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    CreateLists(o, e, kFrameList, 1);
    return e;
}

GpPrtStdEmitter* GpPrtAdvKeysEmitCB(GpAtomic*, GpPrtStdEmitter* e, void*) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    GpPrtStdEmitterMain* m = MainOf(e);
    if (!m) return e;
    NewParticles n = NewOf(e, false);
    if (!n.batch || n.oHead < 0) return e;
    const KeyKind* kinds[3] = {&kColourKeys, &kUVKeys, &kSizeKeys};
    KeyView views[3];
    bool has[3];
    for (int j = 0; j < 3; ++j) has[j] = ViewOf(*kinds[j], o, e, &views[j]);
    uint32_t seed = m->seed;
    for (int32_t i = n.first; i < n.end; ++i) {
        uint8_t* particle = GpPrtStdBatchParticle(n.batch, i);
        auto* h = reinterpret_cast<GpPrtStdParticleHeader*>(particle + n.oHead);
        if (h->age != 0.0f) continue;
        for (int j = 0; j < 3; ++j) {
            if (!has[j]) continue;
            uint8_t* block = ParticleKeys(o, kinds[j]->id, views[j], particle);
            float *start, *change;
            if (!block || !StdStartChange(*kinds[j], particle, &start, &change)) continue;
            EmitKeys(*kinds[j], views[j], block, h->life, start, change, &seed);
        }
    }
    m->seed = seed;
    return e;
}

GpPrtStdBatch* GpPrtAdvKeysParticleCB(GpPrtStdEmitter* e, GpPrtStdBatch* b, void* data) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    const float dt = *static_cast<float*>(data);
    const int32_t oHead = ParticleOffset(gpPRTSTDPPROPPARTICLE);
    if (oHead < 0) return b;
    const KeyKind* kinds[3] = {&kColourKeys, &kUVKeys, &kSizeKeys};
    KeyView views[3];
    bool has[3];
    for (int j = 0; j < 3; ++j) has[j] = ViewOf(*kinds[j], o, e, &views[j]);
    for (int32_t i = 0; i < b->count; ++i) {
        uint8_t* particle = GpPrtStdBatchParticle(b, i);
        auto* h = reinterpret_cast<GpPrtStdParticleHeader*>(particle + oHead);
        if (!(h->age < h->life)) continue;
        for (int j = 0; j < 3; ++j) {
            if (!has[j]) continue;
            const KeyView& v = views[j];
            uint8_t* block = ParticleKeys(o, kinds[j]->id, v, particle);
            float *start, *change;
            if (!block || !StdStartChange(*kinds[j], particle, &start, &change)) continue;
            const int32_t k = I(block, 0);
            if (k < 0 || k >= v.count || h->age + dt < F(block, v.timesAt + 4 * k)) continue;
            for (int c = 0; c < kinds[j]->components; ++c) {
                start[c] = F(block, v.startAt[c] + 4 * v.step * k);
                change[c] = F(block, v.slopeAt[c] + 4 * v.step * k);
            }
            I(block, 0) = k + 1;
        }
    }
    return b;
}

GpPrtStdEmitter* GpPrtAdvUVFramesEmitCB(GpAtomic*, GpPrtStdEmitter* e, void*) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    GpPrtStdEmitterMain* m = MainOf(e);
    auto* f = AdvBlock<GpPrtAdvUVFrames>(o, e, gpPRTADVPROPUVFRAMES);
    const int32_t po = o.particle[4], oUV = ParticleOffset(gpPRTSTDPPROPUV);
    if (!m || !f || po < 0 || oUV < 0 || f->count <= 0 || !f->frames) return e;
    if (f->timesAt < 4 || f->pairs2At + 8 * f->count > o.particleSize[4]) return e;
    NewParticles n = NewOf(e, false);
    if (!n.batch || n.oHead < 0) return e;
    uint32_t seed = m->seed;
    for (int32_t i = n.first; i < n.end; ++i) {
        uint8_t* particle = GpPrtStdBatchParticle(n.batch, i);
        auto* h = reinterpret_cast<GpPrtStdParticleHeader*>(particle + n.oHead);
        if (h->age != 0.0f) continue;
        uint8_t* block = particle + po;
        for (int32_t k = 0; k < f->count; ++k) {
            const float* q = f->frames + static_cast<size_t>(k) * 10;
            F(block, f->timesAt + 4 * k) = Varied(q[0], q[1], &seed) * h->life;
            F(block, f->pairs1At + 8 * k) = Varied(q[2], q[4], &seed);
            F(block, f->pairs1At + 8 * k + 4) = Varied(q[3], q[5], &seed);
            F(block, f->pairs2At + 8 * k) = Varied(q[6], q[8], &seed);
            F(block, f->pairs2At + 8 * k + 4) = Varied(q[7], q[9], &seed);
        }
        I(block, 0) = 0;
        auto* uv = reinterpret_cast<GpPrtStdParticleUV*>(particle + oUV);
        for (float& c : uv->change) c = 0.0f;
    }
    m->seed = seed;
    return e;
}

GpPrtStdBatch* GpPrtAdvUVFramesParticleCB(GpPrtStdEmitter* e, GpPrtStdBatch* b, void* data) {
    const AdvOffsets o = GpPrtAdvCacheOffsets(e);
    const float dt = *static_cast<float*>(data);
    auto* f = AdvBlock<GpPrtAdvUVFrames>(o, e, gpPRTADVPROPUVFRAMES);
    const int32_t po = o.particle[4], oUV = ParticleOffset(gpPRTSTDPPROPUV),
                  oHead = ParticleOffset(gpPRTSTDPPROPPARTICLE);
    if (!f || po < 0 || oUV < 0 || oHead < 0 || f->count <= 0) return b;
    if (f->timesAt < 4 || f->pairs2At + 8 * f->count > o.particleSize[4]) return b;
    for (int32_t i = 0; i < b->count; ++i) {
        uint8_t* particle = GpPrtStdBatchParticle(b, i);
        auto* h = reinterpret_cast<GpPrtStdParticleHeader*>(particle + oHead);
        if (!(h->age < h->life)) continue;
        uint8_t* block = particle + po;
        const int32_t k = I(block, 0);
        if (k < 0 || k >= f->count || h->age + dt < F(block, f->timesAt + 4 * k)) continue;
        auto* uv = reinterpret_cast<GpPrtStdParticleUV*>(particle + oUV);
        uv->start[0] = F(block, f->pairs1At + 8 * k);
        uv->start[1] = F(block, f->pairs1At + 8 * k + 4);
        uv->start[2] = F(block, f->pairs2At + 8 * k);
        uv->start[3] = F(block, f->pairs2At + 8 * k + 4);
        I(block, 0) = k + 1;
    }
    return b;
}
