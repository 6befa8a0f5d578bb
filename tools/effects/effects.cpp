#include "effects.h"
#include <cstring>
#include "graphics/gpclump.h"
#include "graphics/gxframe.h"
#include "graphics/gxmemory.h"
#include "graphics/gxtexture.h"
#include "graphics/gxstream.h"

namespace ks_effects {

namespace {

using Sizes = std::vector<std::pair<int32_t, int32_t>>;

// An emitter with the header, main and tank blocks plus `extra`, whose
// particles carry header, position and velocity plus `pextra`, linked to the atomic.
GpPrtStdEmitter* Make(GpAtomic* atomic, int32_t typeID, const Sizes& extra, const Sizes& pextra, int32_t perBatch) {
    std::vector<int32_t> ids = {gpPRTSTDPROPEMITTER, gpPRTSTDPROPEMITTERSTD, gpPRTSTDPROPPTANK}, sizes = {40, 172, 52};
    for (auto& e : extra) ids.push_back(e.first), sizes.push_back(e.second);
    std::vector<int32_t> pids = {gpPRTSTDPPROPPARTICLE, gpPRTSTDPPROPPOSITION, gpPRTSTDPPROPVELOCITY},
                         psizes = {16, 12, 12};
    for (auto& e : pextra) pids.push_back(e.first), psizes.push_back(e.second);
    GpPrtStdPropertyMap* em = GpPrtStdPropertyMapNew(int32_t(ids.size()), ids.data(), sizes.data());
    GpPrtStdPropertyMap* pm = GpPrtStdPropertyMapNew(int32_t(pids.size()), pids.data(), psizes.data());
    if (!em || !pm) {
        GpPrtStdPropertyMapDestroy(em);
        GpPrtStdPropertyMapDestroy(pm);
        return nullptr;
    }
    GpPrtStdEmitterType* et = GpPrtStdEmitterTypeNew();
    GpPrtStdParticleType* pt = GpPrtStdParticleTypeNew();
    GpPrtStdEmitter* e = nullptr;
    if (et && pt) {
        et->id = typeID;
        pt->id = typeID & 0xFFFF;  // the particle type takes the key and sub-emitter bits
        GpPrtStdTypeSetPropertyMap(et, em);
        GpPrtStdTypeSetPropertyMap(pt, pm);
        GpPrtAdvEmitterTypeSetup(et);
        GpPrtAdvParticleTypeSetup(pt);
        e = GpPrtStdEmitterCreate(et, pt, perBatch);
    }
    GpPrtStdEmitterTypeDestroy(et);
    GpPrtStdParticleTypeDestroy(pt);
    GpPrtStdPropertyMapDestroy(em);
    GpPrtStdPropertyMapDestroy(pm);
    if (e) GpPrtStdAtomicLinkEmitter(atomic, e);
    return e;
}

template <typename T>
T* Block(GpPrtStdEmitter* e, int32_t id) {
    return static_cast<T*>(GpPrtStdEmitterBlock(e, id));
}

void Colours(GpPrtStdEmitter* e, const float start[4], const float startVar[4], const float end[4],
             const float endVar[4]) {
    auto* c = Block<GpPrtStdEmitterColourRange>(e, gpPRTSTDPROPCOLOUR);
    std::memcpy(c->start, start, 16);
    std::memcpy(c->startVar, startVar, 16);
    std::memcpy(c->end, end, 16);
    std::memcpy(c->endVar, endVar, 16);
}

void Sizes2(GpPrtStdEmitter* e, float start, float startVar, float end, float endVar) {
    auto* s = Block<GpPrtStdEmitterSizeRange>(e, gpPRTSTDPROPSIZE);
    s->start[0] = s->start[1] = start;
    s->startVar[0] = s->startVar[1] = startVar;
    s->end[0] = s->end[1] = end;
    s->endVar[0] = s->endVar[1] = endVar;
}

}  // namespace

GpPrtStdEmitter* AddSmoke(GpAtomic* atomic) {
    const int32_t type = (gpPRTADVSHAPECIRCLE << 16) | gpPRTADVCOLOURKEYS | gpPRTADVSIZEKEYS;
    GpPrtStdEmitter* e = Make(atomic, type,
                              {{gpPRTSTDPROPCOLOUR, 64},
                               {gpPRTSTDPROPSIZE, 32},
                               {gpPRTADVPROPCIRCLE, gpPRTADVSIZECIRCLE},
                               {gpPRTADVPROPCOLOURKEYS, 20 + 40 * 2},
                               {gpPRTADVPROPSIZEKEYS, 20 + 24 * 1}},
                              {{gpPRTSTDPPROPCOLOUR, 32},
                               {gpPRTSTDPPROPSIZE, 24},
                               {gpPRTADVPROPCOLOURKEYS, 4 + 36 * 2},
                               {gpPRTADVPROPSIZEKEYS, 4 + 20 * 1}},
                              64);
    if (!e) return nullptr;
    auto* m = Block<GpPrtStdEmitterMain>(e, gpPRTSTDPROPEMITTERSTD);
    m->seed = 20261212;
    m->maxParticles = 256;
    m->force = {0.0f, 0.35f, 0.0f};  // warm air lifts the puffs
    m->interval = 0.05f;
    m->count = 2;
    m->countVar = 1;
    m->speed = 0.6f;
    m->speedVar = 0.2f;
    m->life = 2.5f;
    m->lifeVar = 0.5f;
    m->dirBase = {0.0f, 1.0f, 0.0f};
    m->dirVar = {0.25f, 0.0f, 0.25f};
    const float start[4] = {150, 150, 150, 0}, startVar[4] = {10, 10, 10, 0}, end[4] = {60, 60, 60, 0},
                endVar[4] = {0, 0, 0, 0};
    Colours(e, start, startVar, end, endVar);
    Sizes2(e, 0.3f, 0.05f, 1.6f, 0.2f);
    // A small ring about the emitter's z axis spreads the puffs' starting points.
    *Block<GpPrtAdvCircleSpawn>(e, gpPRTADVPROPCIRCLE) = {0.15f, 0.1f, 0.02f, 0, 0.0f};
    // Fade in to a thick grey at a fifth of the life, thin out from half of it.
    auto* ck = Block<GpPrtAdvColourKeys>(e, gpPRTADVPROPCOLOURKEYS);
    const float colourKeys[2][10] = {{0.2f, 0.05f, 140, 140, 140, 170, 10, 10, 10, 20},
                                     {0.5f, 0.05f, 110, 110, 110, 120, 10, 10, 10, 10}};
    std::memcpy(ck->keys, colourKeys, sizeof colourKeys);
    auto* sk = Block<GpPrtAdvSizeKeys>(e, gpPRTADVPROPSIZEKEYS);
    const float sizeKeys[6] = {0.3f, 0.05f, 0.9f, 0.9f, 0.1f, 0.1f};
    std::memcpy(sk->keys, sizeKeys, sizeof sizeKeys);
    auto* tb = Block<GpPrtStdEmitterTankBlock>(e, gpPRTSTDPROPPTANK);
    tb->srcBlend = 5;  // source alpha
    tb->dstBlend = 6;  // inverse source alpha
    tb->vertexAlpha = 1;
    return e;
}

GpPrtStdEmitter* AddSparks(GpAtomic* atomic) {
    const int32_t type = gpPRTADVSHAPECIRCLE << 16;
    GpPrtStdEmitter* e = Make(atomic, type, {{gpPRTSTDPROPCOLOUR, 64}, {gpPRTADVPROPCIRCLE, gpPRTADVSIZECIRCLE}},
                              {{gpPRTSTDPPROPCOLOUR, 32}}, 64);
    if (!e) return nullptr;
    auto* m = Block<GpPrtStdEmitterMain>(e, gpPRTSTDPROPEMITTERSTD);
    m->seed = 777;
    m->maxParticles = 200;
    m->force = {0.0f, -9.8f, 0.0f};
    m->interval = 0.5f;
    m->intervalVar = 0.2f;
    m->count = 24;
    m->countVar = 8;
    m->speed = 5.0f;
    m->speedVar = 1.5f;
    m->life = 0.6f;
    m->lifeVar = 0.2f;
    m->dirVar = {0.2f, 0.2f, 0.2f};
    m->size[0] = m->size[1] = 0.06f;
    const float start[4] = {255, 240, 150, 255}, startVar[4] = {0, 15, 40, 0}, end[4] = {200, 70, 10, 120},
                endVar[4] = {20, 20, 10, 40};
    Colours(e, start, startVar, end, endVar);
    // Thrown along a cone of 40 degrees around the emitter's z axis (the ring's axis).
    *Block<GpPrtAdvCircleSpawn>(e, gpPRTADVPROPCIRCLE) = {0.05f, 0.05f, 0.0f, 1, 0.7f};
    auto* tb = Block<GpPrtStdEmitterTankBlock>(e, gpPRTSTDPROPPTANK);
    tb->srcBlend = 5;
    tb->dstBlend = 2;  // additive glow
    tb->vertexAlpha = 1;
    return e;
}

GpPrtStdEmitter* AddBloodSpray(GpAtomic* atomic) {
    const int32_t type = (gpPRTADVSHAPESPHERE << 16) | gpPRTADVCOLOURKEYS;
    GpPrtStdEmitter* e =
        Make(atomic, type,
             {{gpPRTSTDPROPCOLOUR, 64},
              {gpPRTSTDPROPSIZE, 32},
              {gpPRTADVPROPSPHERE, gpPRTADVSIZESPHERE},
              {gpPRTADVPROPCOLOURKEYS, 20 + 40 * 1}},
             {{gpPRTSTDPPROPCOLOUR, 32}, {gpPRTSTDPPROPSIZE, 24}, {gpPRTADVPROPCOLOURKEYS, 4 + 36}}, 32);
    if (!e) return nullptr;
    auto* m = Block<GpPrtStdEmitterMain>(e, gpPRTSTDPROPEMITTERSTD);
    m->seed = 4242;
    m->maxParticles = 96;
    m->force = {0.0f, -9.8f, 0.0f};
    m->interval = 1.0f;
    m->count = 40;
    m->countVar = 10;
    m->speed = 2.5f;
    m->speedVar = 1.0f;
    m->life = 0.9f;
    m->lifeVar = 0.3f;
    const float start[4] = {170, 10, 12, 255}, startVar[4] = {20, 5, 5, 0}, end[4] = {70, 0, 0, 0},
                endVar[4] = {10, 0, 0, 0};
    Colours(e, start, startVar, end, endVar);
    Sizes2(e, 0.08f, 0.03f, 0.04f, 0.01f);
    *Block<GpPrtAdvSphereSpawn>(e, gpPRTADVPROPSPHERE) = {0.05f, 0.03f, 1};
    // Darkens quickly, holds its alpha until late.
    auto* ck = Block<GpPrtAdvColourKeys>(e, gpPRTADVPROPCOLOURKEYS);
    const float key[10] = {0.3f, 0.05f, 110, 4, 4, 240, 10, 2, 2, 10};
    std::memcpy(ck->keys, key, sizeof key);
    return e;
}

namespace {

// The emitter shared by the impacts: one emission as the visual starts it
// (the gap to the next, four seconds, is longer than the visual plays), particles
// thrown in a cone of `cone` radians about the z axis from a ring of `ring`
// metres. The gap variation (0.06 s) is what the visual reads as the time
// it emits.
GpPrtStdEmitter* Impact(GpAtomic* atomic, uint32_t seed, int32_t count, float speed, float life, float ring, float cone,
                        bool sizes) {
    const int32_t type = (gpPRTADVSHAPECIRCLE << 16) | (sizes ? gpPRTADVSIZEKEYS : 0);
    Sizes extra = {{gpPRTSTDPROPCOLOUR, 64}, {gpPRTADVPROPCIRCLE, gpPRTADVSIZECIRCLE}};
    Sizes pextra = {{gpPRTSTDPPROPCOLOUR, 32}};
    if (sizes) {
        extra.push_back({gpPRTSTDPROPSIZE, 32});
        extra.push_back({gpPRTADVPROPSIZEKEYS, 20 + 24 * 1});
        pextra.push_back({gpPRTSTDPPROPSIZE, 24});
        pextra.push_back({gpPRTADVPROPSIZEKEYS, 4 + 20 * 1});
    }
    GpPrtStdEmitter* e = Make(atomic, type, extra, pextra, 64);
    if (!e) return nullptr;
    auto* m = Block<GpPrtStdEmitterMain>(e, gpPRTSTDPROPEMITTERSTD);
    m->seed = seed;
    m->maxParticles = 3 * count;
    m->interval = 4.0f;
    m->intervalVar = 0.06f;
    m->count = count;
    m->countVar = count / 4;
    m->speed = speed;
    m->speedVar = speed * 0.35f;
    m->life = life;
    m->lifeVar = life * 0.3f;
    *Block<GpPrtAdvCircleSpawn>(e, gpPRTADVPROPCIRCLE) = {ring, ring * 0.5f, 0.0f, 1, cone};
    // Spread about the cone, not only along its surface.
    m->dirVar = {0.3f, 0.3f, 0.3f};
    auto* tb = Block<GpPrtStdEmitterTankBlock>(e, gpPRTSTDPROPPTANK);
    tb->srcBlend = 5;  // source alpha
    tb->dstBlend = 6;  // inverse source alpha
    tb->vertexAlpha = 1;
    return e;
}

// Draws the particles with a picture of textures/ (the whole picture on
// each): the texture of that name in the current dictionary, which keeps it
// (the emitter only borrows it). False when there is none.
bool Picture(GpPrtStdEmitter* e, const char* name) {
    auto* m = Block<GpPrtStdEmitterMain>(e, gpPRTSTDPROPEMITTERSTD);
    GxTexDictionary* dict = GxTextureDictCurrent();
    GxTexture* t = dict ? GxTextureDictLookup(dict, name) : nullptr;
    if (!t) return false;
    m->texture = t;
    const float uv[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    std::memcpy(m->uv, uv, sizeof uv);
    return true;
}

}  // namespace

GpPrtStdEmitter* AddImpactSparks(GpAtomic* atomic) {
    GpPrtStdEmitter* e = Impact(atomic, 9001, 26, 4.5f, 0.35f, 0.01f, 0.6f, false);
    if (!e) return nullptr;
    auto* m = Block<GpPrtStdEmitterMain>(e, gpPRTSTDPROPEMITTERSTD);
    m->force = {0.0f, -9.8f, 0.0f};
    m->size[0] = m->size[1] = 0.035f;
    const float start[4] = {255, 210, 110, 255}, startVar[4] = {0, 20, 30, 0}, end[4] = {210, 70, 10, 40},
                endVar[4] = {20, 20, 10, 30};
    Colours(e, start, startVar, end, endVar);
    auto* tb = Block<GpPrtStdEmitterTankBlock>(e, gpPRTSTDPROPPTANK);
    tb->dstBlend = 2;  // additive glow
    return Picture(e, kImpactDot) ? e : nullptr;
}

GpPrtStdEmitter* AddImpactDust(GpAtomic* atomic) {
    GpPrtStdEmitter* e = Impact(atomic, 9002, 14, 1.4f, 0.9f, 0.03f, 0.5f, true);
    if (!e) return nullptr;
    auto* m = Block<GpPrtStdEmitterMain>(e, gpPRTSTDPROPEMITTERSTD);
    m->force = {0.0f, -0.8f, 0.0f};  // the grit settles, the dust hangs
    // A warm grey that thins out as the puff spreads.
    const float start[4] = {140, 132, 118, 190}, startVar[4] = {0, 0, 0, 30}, end[4] = {160, 154, 142, 0},
                endVar[4] = {0, 0, 0, 0};
    Colours(e, start, startVar, end, endVar);
    Sizes2(e, 0.06f, 0.02f, 0.55f, 0.1f);
    // Grows fast at first, then slowly.
    auto* sk = Block<GpPrtAdvSizeKeys>(e, gpPRTADVPROPSIZEKEYS);
    const float sizeKeys[6] = {0.25f, 0.05f, 0.32f, 0.32f, 0.05f, 0.05f};
    std::memcpy(sk->keys, sizeKeys, sizeof sizeKeys);
    return Picture(e, kImpactPuff) ? e : nullptr;
}

// A spray of small droplets: many, 1.5 cm across, dark red, thrown out of
// the wound and falling, fading out by the end of their lives (seen close, as
// the follow camera sees a hit on the player, bigger or brighter drops read
// as red discs).
GpPrtStdEmitter* AddImpactBlood(GpAtomic* atomic) {
    GpPrtStdEmitter* e = Impact(atomic, 9003, 48, 2.4f, 0.55f, 0.02f, 0.5f, false);
    if (!e) return nullptr;
    auto* m = Block<GpPrtStdEmitterMain>(e, gpPRTSTDPROPEMITTERSTD);
    m->force = {0.0f, -9.8f, 0.0f};
    m->size[0] = m->size[1] = 0.015f;
    const float start[4] = {95, 4, 5, 255}, startVar[4] = {15, 2, 2, 0}, end[4] = {55, 1, 1, 0},
                endVar[4] = {10, 1, 1, 0};
    Colours(e, start, startVar, end, endVar);
    return Picture(e, kImpactDot) ? e : nullptr;
}

GpClump* EffectClump(GpPrtStdEmitter* (*add)(GpAtomic*)) {
    GpGeom* g = GpGeomNew(3, 1, gpGEOMPOSITIONS);
    if (!g) return nullptr;
    for (int i = 0; i < 3; ++i) g->poses[0].positions[i] = {0, 0, 0};
    g->triangles[0] = {{0, 1, 2}, 0};
    GpMtl* mtl = GpMtlNew();
    if (mtl) {
        GpGeomTriangleSetMtl(g, &g->triangles[0], mtl);
        GpMtlDispose(mtl);
    }
    GpGeomComputeSphere(g, 0);
    if (!mtl || !GpGeomUnlock(g)) {
        GpGeomDispose(g);
        return nullptr;
    }
    GpClump* clump = GpClumpNew();
    GxFrame* root = GxFrameCreate();
    GpAtomic* atomic = GpAtomicNew();
    if (!clump || !root || !atomic) {
        if (atomic) GpAtomicDispose(atomic);
        if (root) GxFrameDispose(root);
        if (clump) GpClumpDestroy(clump);
        GpGeomDispose(g);
        return nullptr;
    }
    GpClumpSetFrame(clump, root);
    GpAtomicAttachFrame(atomic, root);
    GpAtomicSetGeom(atomic, g, 0);
    GpGeomDispose(g);
    GpClumpInsertAtomic(clump, atomic);
    if (!add(atomic)) {
        GpClumpDestroy(clump);
        return nullptr;
    }
    return clump;
}

std::vector<uint8_t> EffectBytes(GpPrtStdEmitter* (*add)(GpAtomic*)) {
    GpAtomic* atomic = GpAtomicNew();
    if (!atomic) return {};
    std::vector<uint8_t> bytes;
    if (add(atomic)) {
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
        const bool ok = s && GpPrtStdAtomicStreamWrite(s, 0, atomic, 0, 0) != nullptr;
        GxMemoryBuffer out = {nullptr, 0};
        if (s) GxStreamClose(s, &out);
        if (ok) bytes.assign(out.start, out.start + out.length);
        GxEngineFreeMemory(out.start);
    }
    GpAtomicDispose(atomic);
    return bytes;
}

}  // namespace ks_effects
