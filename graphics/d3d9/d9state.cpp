// Render states and state caches.
#include "graphics/gxd3d9state.h"

#include <cstring>

#include "d3d9/d9modules.h"
#include "d3d9/gxd3d9raster.h"

namespace {

// Keeps a shadow of the Direct3D 9 device state so that redundant calls are dropped. Render and
// texture stage states are put into a queue with a dirty list, and GxD9StateQueueSend compares
// them with the last accepted values and sends the differences, so it has to run before a draw
// that depends on them. Sampler states, textures and the material go to the device at once.
// Library-level settings are remembered separately, which lets GxD9RenderStateRead answer without
// the device and GxD9RenderStateRestore rebuild everything after a reset. All of it shares
// g_cache, which GxD9StateModuleStart must fill first.
struct Shadow {
    DWORD value;
    bool valid;
};

// The latest value asked for, which stays here after it is sent. The dirty flag means the state
// already has an entry in the dirty list, so a second put changes the value without adding another
// entry.
struct Queued {
    DWORD value;
    bool dirty;
};

// What one texture stage was last told, in the library's own codes. The filter is a mode that
// FilterOf translates, not a D3DTEXF value, while the address codes are handed to the device
// unchanged.
struct StageRecord {
    GxRaster* raster;
    int32_t addressU, addressV, filter;
    uint32_t border;
    int32_t maxAnisotropy;
};

// Settings as the caller gave them, kept apart from the device shadows because ResetShadows wipes
// those and a restore must still know these values. Several have no single device state behind
// them: vertexAlpha and textureAlpha together decide blending.
struct Library {
    GxBool zWrite, zTest, stencilEnable;
    int32_t stencilFail, stencilZFail, stencilPass, stencilFunction;
    uint32_t stencilRef, stencilMask, stencilWriteMask;
    GxBool vertexAlpha, textureAlpha;
    int32_t cull;
    GxBool fogEnable;
    int32_t fogType;
    float fogDensity;
    uint32_t fogColour;
    int32_t shade, srcBlend, destBlend, alphaFunction;
    GxBool alphaTestNeeded;
};

// Every input that GxD9MaterialApply depends on. It is compared with memcmp, so a new input to the
// material calculation must also be added here, or a stale material would be kept.
struct MaterialKey {
    float ambient, diffuse;
    GxRGBA colour;
    uint32_t flags;
    float worldAmbient[3];
};

// The render, stage and sampler arrays hold what the device last accepted; the queue arrays hold
// what it should have after the next send.
struct Cache {
    Shadow render[KS_D3D_RENDERSTATE_COUNT];
    Queued renderQueue[KS_D3D_RENDERSTATE_COUNT];
    // One slot per state is enough, because the dirty flag lets a state enter the list once
    // between sends.
    DWORD renderDirty[KS_D3D_RENDERSTATE_COUNT];
    int32_t renderDirtyCount;
    Shadow stage[8][KS_D3D_STAGESTATE_COUNT];
    Queued stageQueue[8][KS_D3D_STAGESTATE_COUNT];
    struct {
        DWORD stage, type;
    } stageDirty[8 * KS_D3D_STAGESTATE_COUNT];
    int32_t stageDirtyCount;
    Shadow sampler[8][KS_D3D_SAMPLERSTATE_COUNT];
    Library lib;
    StageRecord stages[8];
    // Inputs of the last material applied; they mean something only while keyValid is true.
    MaterialKey key;
    bool keyValid;
    D3DMATERIAL9 material;
    // Kept through a device restore, and folded into the material by GxD9MaterialApply rather than
    // sent as D3DRS_AMBIENT.
    float worldAmbient[3];
};

Cache g_cache;

// Fetched anew at each use, so a replaced device is picked up. It can be null, which start,
// restore and GxD9StageRasterForget test for; the other callers need a live device.
IDirect3DDevice9* Dev() { return GxD9DeviceStateGet()->device; }
const D3DCAPS9& Caps() { return *GxD9DeviceCapsGet(); }

DWORD FogMode(int32_t type) {
    switch (type) {
        case gxFOGTYPELINEAR: return D3DFOG_LINEAR;
        case gxFOGTYPEEXPONENTIAL: return D3DFOG_EXP;
        case gxFOGTYPEEXPONENTIAL2: return D3DFOG_EXP2;
        default: return D3DFOG_NONE;
    }
}

struct FilterPair {
    DWORD minMag, mip;
};
// The table index is the library's filter mode and the entries are D3DTEXF numbers (0 none, 1
// point, 2 linear, 3 anisotropic). Mode 4, for example, gives {2, 1}: linear within a level and
// point between mip levels. A mode outside 0 to 7 falls back to entry 0.
FilterPair FilterOf(int32_t mode) {
    static const FilterPair table[8] = {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 0}};
    return mode >= 0 && mode < 8 ? table[mode] : table[0];
}

// Table fog is chosen only when the device has both table fog and W-based fog; with just one of
// the two capabilities, fog is computed per vertex.
bool TableFog() { return (Caps().RasterCaps & D3DPRASTERCAPS_FOGTABLE) && (Caps().RasterCaps & D3DPRASTERCAPS_WFOG); }

// Sets both fog modes each time, one to the wanted formula and the other to none, so that a single
// kind of fog is active.
void FogTypeQueue(int32_t type) {
    if (TableFog()) {
        GxD9RenderStatePut(D3DRS_FOGTABLEMODE, FogMode(type));
        GxD9RenderStatePut(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
    } else {
        GxD9RenderStatePut(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
        GxD9RenderStatePut(D3DRS_FOGVERTEXMODE, FogMode(type));
    }
}

// Alpha blending follows vertex alpha or stage-0 texture alpha.
void BlendSwitch(GxBool vertexAlpha, GxBool textureAlpha) {
    // The old result has to be worked out before the two flags are overwritten. Only a change of
    // the combined result touches the device states: with vertex alpha on, gaining or losing
    // texture alpha queues nothing.
    bool before = g_cache.lib.vertexAlpha || g_cache.lib.textureAlpha;
    g_cache.lib.vertexAlpha = vertexAlpha;
    g_cache.lib.textureAlpha = textureAlpha;
    bool after = vertexAlpha || textureAlpha;
    if (before == after) return;
    GxD9RenderStatePut(D3DRS_ALPHABLENDENABLE, after ? TRUE : FALSE);
    // Alpha testing runs only while blending is on, and then only if the alpha function can reject
    // something. A function changed during blending is handled in GxRenderStateSet, since this
    // line is not reached without a switch.
    GxD9RenderStatePut(D3DRS_ALPHATESTENABLE, after ? (g_cache.lib.alphaTestNeeded ? TRUE : FALSE) : FALSE);
}

// Needs lib.zTest and lib.zWrite to be up to date before the call.
void ZStatesQueue() {
    if (g_cache.lib.zTest) {
        GxD9RenderStatePut(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        GxD9RenderStatePut(D3DRS_ZENABLE, TRUE);
    } else {
        GxD9RenderStatePut(D3DRS_ZFUNC, D3DCMP_ALWAYS);
        // Direct3D writes no depth while ZENABLE is off. With testing off but writing on, the
        // depth buffer therefore stays enabled and the ALWAYS comparison lets every pixel through;
        // with both off it is disabled.
        GxD9RenderStatePut(D3DRS_ZENABLE, g_cache.lib.zWrite ? TRUE : FALSE);
    }
}

// Marks everything about the device as unknown, so the next put of any value, even 0, is queued.
// Queued values are zeroed too, so a caller must first save those that live nowhere else, as the
// restore does with the fog range and alpha reference. The library settings and stage records are
// left alone.
void ResetShadows() {
    for (auto& s : g_cache.render) s = {0, false};
    for (int i = 0; i < KS_D3D_RENDERSTATE_COUNT; ++i) g_cache.renderQueue[i] = {0, false};
    g_cache.renderDirtyCount = 0;
    for (auto& st : g_cache.stage)
        for (auto& s : st) s = {0, false};
    for (auto& st : g_cache.stageQueue)
        for (auto& q : st) q = {0, false};
    g_cache.stageDirtyCount = 0;
    for (auto& st : g_cache.sampler)
        for (auto& s : st) s = {0, false};
    std::memset(&g_cache.material, 0, sizeof(g_cache.material));
    // The material and the render states that go with it are no longer known to be on the device,
    // so the next GxD9MaterialApply must do its full work.
    g_cache.keyValid = false;
}

// Queue entries start "unknown": a put of any value goes to the list.
void PutForce(D3DRENDERSTATETYPE state, DWORD value) {
    Queued& q = g_cache.renderQueue[state];
    q.value = value;
    if (!q.dirty) {
        q.dirty = true;
        g_cache.renderDirty[g_cache.renderDirtyCount++] = state;
    }
}

// Unbinds the texture and brings device, sampler shadow and stage record to the same starting
// point. It calls the device directly, so one must exist.
void StageDefaults(DWORD stage) {
    StageRecord& rec = g_cache.stages[stage];
    rec.raster = nullptr;
    Dev()->SetTexture(stage, nullptr);
    DWORD filter = (Caps().TextureFilterCaps & D3DPTFILTERCAPS_MINFLINEAR) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    GxD9SamplerStatePut(stage, D3DSAMP_MINFILTER, filter);
    GxD9SamplerStatePut(stage, D3DSAMP_MAGFILTER, filter);
    GxD9SamplerStatePut(stage, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    GxD9SamplerStatePut(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    GxD9SamplerStatePut(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    GxD9SamplerStatePut(stage, D3DSAMP_BORDERCOLOR, 0xFF000000);
    GxD9SamplerStatePut(stage, D3DSAMP_MAXANISOTROPY, 1);
    // These are library modes matching the filter just set: FilterOf(2) gives linear and
    // FilterOf(1) gives point, both without mip filtering. If they disagreed, a later filter
    // change could be skipped as already done.
    rec.filter = filter == D3DTEXF_LINEAR ? 2 : 1;
    // 1 is D3DTADDRESS_WRAP, the same value as sent above.
    rec.addressU = rec.addressV = 1;
    rec.border = 0xFF000000;
    rec.maxAnisotropy = 1;
}

// The fixed states of the end of start-up (and of a restore).
void FixedStatesQueue() {
    GxD9RenderStatePut(D3DRS_LIGHTING, FALSE);
    // Stage 0 passes the diffuse colour and alpha straight through. SELECTARG2 ignores the first
    // argument, so that one needs no value here.
    GxD9StageStatePut(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    GxD9StageStatePut(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    GxD9StageStatePut(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    GxD9StageStatePut(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    GxD9RenderStatePut(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    GxD9RenderStatePut(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
    GxD9RenderStatePut(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    GxD9RenderStatePut(D3DRS_DITHERENABLE, (Caps().RasterCaps & D3DPRASTERCAPS_DITHER) ? TRUE : FALSE);
    GxD9RenderStatePut(D3DRS_SPECULARENABLE, FALSE);
    GxD9RenderStatePut(D3DRS_LOCALVIEWER, FALSE);
    // Full white leaves the material's ambient colour unscaled, because GxD9MaterialApply has
    // already multiplied the world ambient into it.
    GxD9RenderStatePut(D3DRS_AMBIENT, 0xFFFFFFFF);
    GxD9RenderStatePut(D3DRS_NORMALIZENORMALS, FALSE);
}

// Extension data is taken from the top-level raster, so a sub-raster uses the texture of the
// raster it belongs to.
GxD9RasterExt* TopExt(GxRaster* raster) { return GxD9RasterExtGet(GxRasterGetTopLevel(raster)); }

}  // namespace

// Records the wanted value for the next send; a state out of range is ignored.
void GxD9RenderStatePut(D3DRENDERSTATETYPE state, DWORD value) {
    if (state >= KS_D3D_RENDERSTATE_COUNT) return;
    Queued& q = g_cache.renderQueue[state];
    if (q.dirty && q.value == value) return;
    // A put is dropped only if the device is known to hold the value and nothing is pending. After
    // a reset or a failed send the shadow is invalid, so even an unchanged value is queued.
    if (!q.dirty && g_cache.render[state].valid && g_cache.render[state].value == value && q.value == value) return;
    q.value = value;
    if (!q.dirty) {
        q.dirty = true;
        g_cache.renderDirty[g_cache.renderDirtyCount++] = state;
    }
}

// Gives the queued value, which the device may not have yet, or 0 if nothing was put since the
// last reset. With an invalid state the output keeps what the caller stored in it.
void GxD9RenderStatePeek(D3DRENDERSTATETYPE state, DWORD* value) {
    if (value && state < KS_D3D_RENDERSTATE_COUNT) *value = g_cache.renderQueue[state].value;
}

void GxD9StageOps(DWORD stage, DWORD colourOp, DWORD c1, DWORD c2, DWORD alphaOp, DWORD a1, DWORD a2) {
    GxD9StageStatePut(stage, D3DTSS_COLOROP, colourOp);
    GxD9StageStatePut(stage, D3DTSS_COLORARG1, c1);
    GxD9StageStatePut(stage, D3DTSS_COLORARG2, c2);
    GxD9StageStatePut(stage, D3DTSS_ALPHAOP, alphaOp);
    GxD9StageStatePut(stage, D3DTSS_ALPHAARG1, a1);
    GxD9StageStatePut(stage, D3DTSS_ALPHAARG2, a2);
}

// Uses the same operation and arguments for colour and alpha.
void GxD9StageCombine(DWORD stage, DWORD op, DWORD arg1, DWORD arg2) {
    GxD9StageOps(stage, op, arg1, arg2, op, arg1, arg2);
}

// Textured, stage 0 multiplies texel and diffuse, so 0.5 times 0.8 gives 0.4 in both colour and
// alpha. Untextured, it selects the diffuse argument, and whatever is left in argument 1 has no
// effect.
void GxD9StageTextureTimesDiffuse(bool textured) {
    if (textured) {
        GxD9StageCombine(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
        return;
    }
    GxD9StageStatePut(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    GxD9StageStatePut(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    GxD9StageStatePut(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    GxD9StageStatePut(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
}

// Same queueing rules as GxD9RenderStatePut, with one entry per pair of stage and type.
void GxD9StageStatePut(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    if (stage >= 8 || type >= KS_D3D_STAGESTATE_COUNT) return;
    Queued& q = g_cache.stageQueue[stage][type];
    if (q.dirty && q.value == value) return;
    if (!q.dirty && g_cache.stage[stage][type].valid && g_cache.stage[stage][type].value == value && q.value == value)
        return;
    q.value = value;
    if (!q.dirty) {
        q.dirty = true;
        g_cache.stageDirty[g_cache.stageDirtyCount++] = {stage, type};
    }
}

// Goes to the device at once instead of through the queue. A refused call invalidates the shadow,
// so the next put tries again even with the same value.
void GxD9SamplerStatePut(DWORD stage, D3DSAMPLERSTATETYPE type, DWORD value) {
    if (stage >= 8 || type >= KS_D3D_SAMPLERSTATE_COUNT) return;
    Shadow& s = g_cache.sampler[stage][type];
    if (s.valid && s.value == value) return;
    if (SUCCEEDED(Dev()->SetSamplerState(stage, type, value)))
        s = {value, true};
    else
        s.valid = false;
}

void GxD9StateQueueSend() {
    IDirect3DDevice9* d = Dev();
    for (int32_t i = 0; i < g_cache.renderDirtyCount; ++i) {
        DWORD state = g_cache.renderDirty[i];
        Queued& q = g_cache.renderQueue[state];
        // Cleared before the comparison, so a skipped entry also leaves the queue and can be
        // queued again later.
        q.dirty = false;
        Shadow& s = g_cache.render[state];
        // Catches values that changed and changed back between sends: with 5 on the device, puts
        // of 6 and then 5 leave one entry here and cause no device call.
        if (s.valid && s.value == q.value) continue;
        // A failed call is not repeated by the next send, since the entry is no longer dirty. The
        // invalid shadow makes the next put of any value queue it again.
        if (SUCCEEDED(d->SetRenderState(state, q.value)))
            s = {q.value, true};
        else
            s.valid = false;
    }
    g_cache.renderDirtyCount = 0;
    for (int32_t i = 0; i < g_cache.stageDirtyCount; ++i) {
        DWORD stage = g_cache.stageDirty[i].stage, type = g_cache.stageDirty[i].type;
        Queued& q = g_cache.stageQueue[stage][type];
        q.dirty = false;
        Shadow& s = g_cache.stage[stage][type];
        if (s.valid && s.value == q.value) continue;
        if (SUCCEEDED(d->SetTextureStageState(stage, type, q.value)))
            s = {q.value, true};
        else
            s.valid = false;
    }
    g_cache.stageDirtyCount = 0;
}

// ---- Stages -------------------------------------------------------------------------

GxBool GxD9StageRasterSet(GxRaster* raster, int32_t stage) {
    if (stage < 0 || stage >= 8) return GX_TRUE;
    // Done before the early return below, so blending is worked out again even if the same raster
    // is already bound. A null raster counts as having no alpha.
    if (stage == 0) {
        GxD9RasterExt* ext = raster ? TopExt(raster) : nullptr;
        BlendSwitch(g_cache.lib.vertexAlpha, ext && ext->alpha ? GX_TRUE : GX_FALSE);
    }
    StageRecord& rec = g_cache.stages[stage];
    if (rec.raster == raster) return GX_TRUE;
    // The raster is stored as passed in, not its top level, and GxD9StageRasterForget compares
    // against this same pointer.
    rec.raster = raster;
    if (!raster) {
        Dev()->SetTexture(DWORD(stage), nullptr);
        return GX_TRUE;
    }
    GxD9RasterExt* ext = TopExt(raster);
    Dev()->SetTexture(DWORD(stage), ext ? static_cast<IDirect3DBaseTexture9*>(ext->object) : nullptr);
    // Direct3D 9 has one current palette for the whole device, not one per stage, so the latest
    // raster bound with a palette decides it.
    if (ext && ext->palette) Dev()->SetCurrentTexturePalette(UINT(ext->palette->number));
    return GX_TRUE;
}

GxRaster* GxD9StageRasterGet(int32_t stage) { return stage >= 0 && stage < 8 ? g_cache.stages[stage].raster : nullptr; }

// Removes a raster from every stage that has it. A pointer left behind could later equal that of a
// new raster at the same address, and GxD9StageRasterSet would then skip the bind.
void GxD9StageRasterForget(GxRaster* raster) {
    if (!raster) return;
    for (DWORD i = 0; i < 8; ++i) {
        if (g_cache.stages[i].raster != raster) continue;
        g_cache.stages[i].raster = nullptr;
        // The record is cleared even when there is no device, so the call also works after the
        // device is gone.
        if (Dev()) Dev()->SetTexture(i, nullptr);
        if (i == 0) BlendSwitch(g_cache.lib.vertexAlpha, GX_FALSE);
    }
}

// Applies a texture's addressing and filter to a stage, then binds its raster. Null unbinds the
// raster but keeps the stage's sampler settings, so the next texture is compared with those.
GxBool GxD9StageTextureSet(GxTexture* texture, int32_t stage) {
    if (stage < 0 || stage >= 8) return GX_TRUE;
    StageRecord& rec = g_cache.stages[stage];
    if (!texture) {
        if (stage == 0) BlendSwitch(g_cache.lib.vertexAlpha, GX_FALSE);
        if (rec.raster) {
            rec.raster = nullptr;
            Dev()->SetTexture(DWORD(stage), nullptr);
        }
        return GX_TRUE;
    }
    // The packed word holds the filter in bits 0 to 7, U addressing in bits 8 to 11 and V in bits
    // 12 to 15. For example, 0x1102 means filter mode 2 with wrap (1) in both directions.
    int32_t u = (texture->filterAddressing >> 8) & 0xF, v = (texture->filterAddressing >> 12) & 0xF;
    if (u != rec.addressU) {
        rec.addressU = u;
        GxD9SamplerStatePut(DWORD(stage), D3DSAMP_ADDRESSU, DWORD(u));
    }
    if (v != rec.addressV) {
        rec.addressV = v;
        GxD9SamplerStatePut(DWORD(stage), D3DSAMP_ADDRESSV, DWORD(v));
    }
    int32_t filter = int32_t(texture->filterAddressing & 0xFF);
    if (filter != rec.filter) {
        rec.filter = filter;
        FilterPair f = FilterOf(filter);
        DWORD mag = f.minMag;
        // Anisotropic magnification has its own capability bit, so it drops to linear where the
        // device lacks it; the minification filter is left as asked.
        if (mag == D3DTEXF_ANISOTROPIC && !(Caps().TextureFilterCaps & D3DPTFILTERCAPS_MAGFANISOTROPIC))
            mag = D3DTEXF_LINEAR;
        IDirect3DDevice9* d = Dev();
        d->SetSamplerState(DWORD(stage), D3DSAMP_MINFILTER, f.minMag);
        d->SetSamplerState(DWORD(stage), D3DSAMP_MAGFILTER, mag);
        d->SetSamplerState(DWORD(stage), D3DSAMP_MIPFILTER, f.mip);
        // These calls bypass GxD9SamplerStatePut, so the shadows are updated by hand; otherwise a
        // later put would be compared with an outdated value.
        g_cache.sampler[stage][D3DSAMP_MINFILTER] = {f.minMag, true};
        g_cache.sampler[stage][D3DSAMP_MAGFILTER] = {mag, true};
        g_cache.sampler[stage][D3DSAMP_MIPFILTER] = {f.mip, true};
    }
    return GxD9StageRasterSet(texture->raster, stage);
}

// Keeps the texture's part of the decision, so blending stays on when vertex alpha goes off while
// the stage 0 raster has alpha.
void GxD9VertexAlphaSet(GxBool on) { BlendSwitch(on ? GX_TRUE : GX_FALSE, g_cache.lib.textureAlpha); }
GxBool GxD9VertexAlphaGet() { return g_cache.lib.vertexAlpha; }

void GxD9SrcBlendSet(int32_t blend) {
    g_cache.lib.srcBlend = blend;
    GxD9RenderStatePut(D3DRS_SRCBLEND, DWORD(blend));
}

void GxD9DestBlendSet(int32_t blend) {
    g_cache.lib.destBlend = blend;
    GxD9RenderStatePut(D3DRS_DESTBLEND, DWORD(blend));
}

// Only stores the colour. It reaches the device through the next GxD9MaterialApply, whose key
// includes it and so no longer matches.
void GxD9WorldAmbientSet(float red, float green, float blue) {
    g_cache.worldAmbient[0] = red;
    g_cache.worldAmbient[1] = green;
    g_cache.worldAmbient[2] = blue;
}

// Turns surface properties, colour and world ambient into a device material plus the render states
// that choose the colour sources. The material is set at once, but those states wait for
// GxD9StateQueueSend. The properties must not be null.
GxBool GxD9MaterialApply(const GxD9SurfaceProps* props, GxRGBA colour, uint32_t geometryFlags) {
    MaterialKey key{props->ambient,
                    props->diffuse,
                    colour,
                    geometryFlags & 0x48,
                    {g_cache.worldAmbient[0], g_cache.worldAmbient[1], g_cache.worldAmbient[2]}};
    // A match skips the render states as well, so it relies on the ambient and colour source
    // states still being as the last apply left them.
    if (g_cache.keyValid && std::memcmp(&key, &g_cache.key, sizeof(key)) == 0) return GX_TRUE;
    g_cache.key = key;
    g_cache.keyValid = true;
    // 1/255, which scales byte colours to the range 0 to 1. With red 128 and diffuse 0.5, the red
    // diffuse value becomes about 0.251.
    const float k = 0.003921569f;
    D3DMATERIAL9 m{};
    bool white = colour.red == 255 && colour.green == 255 && colour.blue == 255 && colour.alpha == 255;
    bool prelit = (geometryFlags & 0x08) != 0;
    // A pure white colour would multiply by one, so it takes the simpler branch below, as does
    // geometry without bit 0x40.
    if ((geometryFlags & 0x40) && !white) {
        float d = props->diffuse * k;
        m.Diffuse = {colour.red * d, colour.green * d, colour.blue * d, colour.alpha * k};
        float a = props->ambient * k;
        D3DCOLORVALUE products = {colour.red * g_cache.worldAmbient[0] * a, colour.green * g_cache.worldAmbient[1] * a,
                                  colour.blue * g_cache.worldAmbient[2] * a, 1.0f};
        if (prelit) {
            // Direct3D multiplies the global ambient by the ambient source. With vertex colours as
            // that source, putting the material colour here yields vertex colour times material
            // colour. The world ambient term then has no room there and is added as emissive
            // instead.
            GxD9RenderStatePut(D3DRS_AMBIENT, D3DCOLOR_ARGB(colour.alpha, colour.red, colour.green, colour.blue));
            GxD9RenderStatePut(D3DRS_COLORVERTEX, TRUE);
            GxD9RenderStatePut(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
            GxD9RenderStatePut(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
            m.Ambient = {0, 0, 0, 1};
            m.Emissive = products;
        } else {
            // Restores the white that the prelit case replaces with the material colour; without
            // it the ambient term would be tinted by an earlier material.
            GxD9RenderStatePut(D3DRS_AMBIENT, 0xFFFFFFFF);
            GxD9RenderStatePut(D3DRS_COLORVERTEX, FALSE);
            GxD9RenderStatePut(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
            GxD9RenderStatePut(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
            m.Ambient = products;
            m.Emissive = {0, 0, 0, 1};
        }
    } else {
        float d = props->diffuse;
        m.Diffuse = {d, d, d, 1.0f};
        GxD9RenderStatePut(D3DRS_AMBIENT, 0xFFFFFFFF);
        GxD9RenderStatePut(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
        GxD9RenderStatePut(D3DRS_COLORVERTEX, prelit ? TRUE : FALSE);
        // Prelit vertex colours are added unmodulated as emissive light, which needs COLORVERTEX
        // on. The world ambient keeps its normal place in the material's ambient colour.
        GxD9RenderStatePut(D3DRS_EMISSIVEMATERIALSOURCE, prelit ? D3DMCS_COLOR1 : D3DMCS_MATERIAL);
        m.Emissive = {0, 0, 0, 1};
        if (props->ambient == 1.0f)
            m.Ambient = {g_cache.worldAmbient[0], g_cache.worldAmbient[1], g_cache.worldAmbient[2], 1.0f};
        else
            m.Ambient = {g_cache.worldAmbient[0] * props->ambient, g_cache.worldAmbient[1] * props->ambient,
                         g_cache.worldAmbient[2] * props->ambient, 1.0f};
    }
    m.Specular = {0, 0, 0, 1};
    m.Power = 0.0f;
    g_cache.material = m;
    if (FAILED(Dev()->SetMaterial(&m))) {
        // The key was stored before the call, so a failure must void it, or the next identical
        // request would be taken as already applied.
        g_cache.keyValid = false;
        return GX_FALSE;
    }
    return GX_TRUE;
}

// ---- The library's render states ------------------------------------------------------

GxBool GxRenderStateSet(int32_t state, void* valuePtr) {
    intptr_t value = reinterpret_cast<intptr_t>(valuePtr);
    DWORD v = DWORD(value);
    switch (state) {
        case gxRENDERSTATETEXTURERASTER: return GxD9StageRasterSet(static_cast<GxRaster*>(valuePtr), 0);
        case gxRENDERSTATETEXTUREADDRESS:
            if (int32_t(v) != g_cache.stages[0].addressU) {
                g_cache.stages[0].addressU = int32_t(v);
                GxD9SamplerStatePut(0, D3DSAMP_ADDRESSU, v);
            }
            if (int32_t(v) != g_cache.stages[0].addressV) {
                g_cache.stages[0].addressV = int32_t(v);
                GxD9SamplerStatePut(0, D3DSAMP_ADDRESSV, v);
            }
            return GX_TRUE;
        case gxRENDERSTATETEXTUREADDRESSU:
            g_cache.stages[0].addressU = int32_t(v);
            GxD9SamplerStatePut(0, D3DSAMP_ADDRESSU, v);
            return GX_TRUE;
        case gxRENDERSTATETEXTUREADDRESSV:
            g_cache.stages[0].addressV = int32_t(v);
            GxD9SamplerStatePut(0, D3DSAMP_ADDRESSV, v);
            return GX_TRUE;
        // Nothing is stored or sent: a nonzero value is reported as accepted and zero as refused.
        case gxRENDERSTATETEXTUREPERSPECTIVE: return v ? GX_TRUE : GX_FALSE;
        case gxRENDERSTATEZTESTENABLE:
            g_cache.lib.zTest = v ? GX_TRUE : GX_FALSE;
            ZStatesQueue();
            return GX_TRUE;
        case gxRENDERSTATESHADEMODE:
            g_cache.lib.shade = int32_t(v);
            GxD9RenderStatePut(D3DRS_SHADEMODE, v);
            return GX_TRUE;
        case gxRENDERSTATEZWRITEENABLE:
            g_cache.lib.zWrite = v ? GX_TRUE : GX_FALSE;
            GxD9RenderStatePut(D3DRS_ZWRITEENABLE, g_cache.lib.zWrite);
            // With testing on, ZENABLE is already TRUE and must stay so. With testing off it
            // follows the write flag, the same rule as in ZStatesQueue.
            if (!g_cache.lib.zTest) GxD9RenderStatePut(D3DRS_ZENABLE, g_cache.lib.zWrite);
            return GX_TRUE;
        case gxRENDERSTATETEXTUREFILTER:
            if (int32_t(v) != g_cache.stages[0].filter) {
                g_cache.stages[0].filter = int32_t(v);
                FilterPair f = FilterOf(int32_t(v));
                Dev()->SetSamplerState(0, D3DSAMP_MINFILTER, f.minMag);
                Dev()->SetSamplerState(0, D3DSAMP_MAGFILTER, f.minMag);
                g_cache.sampler[0][D3DSAMP_MINFILTER] = {f.minMag, true};
                g_cache.sampler[0][D3DSAMP_MAGFILTER] = {f.minMag, true};
                GxD9SamplerStatePut(0, D3DSAMP_MIPFILTER, f.mip);
            }
            return GX_TRUE;
        case gxRENDERSTATESRCBLEND: GxD9SrcBlendSet(int32_t(v)); return GX_TRUE;
        case gxRENDERSTATEDESTBLEND: GxD9DestBlendSet(int32_t(v)); return GX_TRUE;
        case gxRENDERSTATEVERTEXALPHAENABLE: GxD9VertexAlphaSet(v ? GX_TRUE : GX_FALSE); return GX_TRUE;
        case gxRENDERSTATEBORDERCOLOR:
            g_cache.stages[0].border = v;
            GxD9SamplerStatePut(0, D3DSAMP_BORDERCOLOR, v);
            return GX_TRUE;
        case gxRENDERSTATEFOGENABLE:
            if (v) {
                // On a device without any fog support the request still returns success, but the
                // remembered flag is unchanged, so a read shows whether fog really came on.
                if (Caps().RasterCaps & (D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE)) {
                    g_cache.lib.fogEnable = GX_TRUE;
                    GxD9RenderStatePut(D3DRS_FOGENABLE, TRUE);
                }
            } else {
                g_cache.lib.fogEnable = GX_FALSE;
                GxD9RenderStatePut(D3DRS_FOGENABLE, FALSE);
            }
            return GX_TRUE;
        case gxRENDERSTATEFOGCOLOR:
            g_cache.lib.fogColour = v;
            GxD9RenderStatePut(D3DRS_FOGCOLOR, v);
            return GX_TRUE;
        case gxRENDERSTATEFOGTYPE:
            g_cache.lib.fogType = int32_t(v);
            FogTypeQueue(int32_t(v));
            return GX_TRUE;
        case gxRENDERSTATEFOGDENSITY: {
            // Here null is an error, because the density is read through the pointer.
            if (!valuePtr) return GX_FALSE;
            float density = *static_cast<const float*>(valuePtr);
            if (density != g_cache.lib.fogDensity) {
                g_cache.lib.fogDensity = density;
                // Direct3D takes this float state as its raw bits in a DWORD.
                GxD9RenderStatePut(D3DRS_FOGDENSITY, GxD9FloatBits(density));
            }
            return GX_TRUE;
        }
        case gxRENDERSTATECULLMODE:
            g_cache.lib.cull = int32_t(v);
            GxD9RenderStatePut(D3DRS_CULLMODE, v);
            return GX_TRUE;
        case gxRENDERSTATESTENCILENABLE:
            g_cache.lib.stencilEnable = v ? GX_TRUE : GX_FALSE;
            GxD9RenderStatePut(D3DRS_STENCILENABLE, g_cache.lib.stencilEnable);
            return GX_TRUE;
        case gxRENDERSTATESTENCILFAIL:
            g_cache.lib.stencilFail = int32_t(v);
            GxD9RenderStatePut(D3DRS_STENCILFAIL, v);
            return GX_TRUE;
        case gxRENDERSTATESTENCILZFAIL:
            g_cache.lib.stencilZFail = int32_t(v);
            GxD9RenderStatePut(D3DRS_STENCILZFAIL, v);
            return GX_TRUE;
        case gxRENDERSTATESTENCILPASS:
            g_cache.lib.stencilPass = int32_t(v);
            GxD9RenderStatePut(D3DRS_STENCILPASS, v);
            return GX_TRUE;
        case gxRENDERSTATESTENCILFUNCTION:
            g_cache.lib.stencilFunction = int32_t(v);
            GxD9RenderStatePut(D3DRS_STENCILFUNC, v);
            return GX_TRUE;
        case gxRENDERSTATESTENCILFUNCTIONREF:
            g_cache.lib.stencilRef = v;
            GxD9RenderStatePut(D3DRS_STENCILREF, v);
            return GX_TRUE;
        case gxRENDERSTATESTENCILFUNCTIONMASK:
            g_cache.lib.stencilMask = v;
            GxD9RenderStatePut(D3DRS_STENCILMASK, v);
            return GX_TRUE;
        case gxRENDERSTATESTENCILFUNCTIONWRITEMASK:
            g_cache.lib.stencilWriteMask = v;
            GxD9RenderStatePut(D3DRS_STENCILWRITEMASK, v);
            return GX_TRUE;
        case gxRENDERSTATEALPHATESTFUNCTION: {
            g_cache.lib.alphaFunction = int32_t(v);
            // ALWAYS rejects no pixel, so the test can stay off for it.
            g_cache.lib.alphaTestNeeded = v != D3DCMP_ALWAYS ? GX_TRUE : GX_FALSE;
            GxD9RenderStatePut(D3DRS_ALPHAFUNC, v);
            DWORD blending = 0;
            GxD9RenderStatePeek(D3DRS_ALPHABLENDENABLE, &blending);
            // BlendSwitch sets the test only when blending turns on or off, so a function changed
            // while blending is on must update it here. The peek sees a blend change that is still
            // queued.
            if (blending) GxD9RenderStatePut(D3DRS_ALPHATESTENABLE, g_cache.lib.alphaTestNeeded);
            return GX_TRUE;
        }
        case gxRENDERSTATEALPHATESTFUNCTIONREF: GxD9RenderStatePut(D3DRS_ALPHAREF, v); return GX_TRUE;
        default: return GX_FALSE;
    }
}

// The library's value of render state `state` in `*out` (stage 0 for texture states); GX_FALSE for an unknown
// state, perspective, or a combined address query when U and V differ.
GxBool GxD9RenderStateRead(int32_t state, void** out) {
    if (!out) return GX_FALSE;
    intptr_t v = 0;
    switch (state) {
        case gxRENDERSTATETEXTURERASTER: *out = g_cache.stages[0].raster; return GX_TRUE;
        case gxRENDERSTATETEXTUREADDRESS:
            if (g_cache.stages[0].addressU != g_cache.stages[0].addressV) {
                *out = nullptr;
                return GX_FALSE;
            }
            v = g_cache.stages[0].addressU;
            break;
        case gxRENDERSTATETEXTUREADDRESSU: v = g_cache.stages[0].addressU; break;
        case gxRENDERSTATETEXTUREADDRESSV: v = g_cache.stages[0].addressV; break;
        case gxRENDERSTATETEXTUREPERSPECTIVE: return GX_FALSE;
        case gxRENDERSTATEZTESTENABLE: v = g_cache.lib.zTest; break;
        case gxRENDERSTATESHADEMODE: v = g_cache.lib.shade; break;
        case gxRENDERSTATEZWRITEENABLE: v = g_cache.lib.zWrite; break;
        case gxRENDERSTATETEXTUREFILTER: v = g_cache.stages[0].filter; break;
        case gxRENDERSTATESRCBLEND: v = g_cache.lib.srcBlend; break;
        case gxRENDERSTATEDESTBLEND: v = g_cache.lib.destBlend; break;
        case gxRENDERSTATEVERTEXALPHAENABLE: v = g_cache.lib.vertexAlpha; break;
        case gxRENDERSTATEBORDERCOLOR: v = intptr_t(g_cache.stages[0].border); break;
        case gxRENDERSTATEFOGENABLE: v = g_cache.lib.fogEnable; break;
        case gxRENDERSTATEFOGCOLOR: v = intptr_t(g_cache.lib.fogColour); break;
        case gxRENDERSTATEFOGTYPE: v = g_cache.lib.fogType; break;
        case gxRENDERSTATEFOGDENSITY:
            // The density travels as the float's bits in the pointer-sized word.
            v = intptr_t(GxD9FloatBits(g_cache.lib.fogDensity));
            break;
        case gxRENDERSTATECULLMODE: v = g_cache.lib.cull; break;
        case gxRENDERSTATESTENCILENABLE: v = g_cache.lib.stencilEnable; break;
        case gxRENDERSTATESTENCILFAIL: v = g_cache.lib.stencilFail; break;
        case gxRENDERSTATESTENCILZFAIL: v = g_cache.lib.stencilZFail; break;
        case gxRENDERSTATESTENCILPASS: v = g_cache.lib.stencilPass; break;
        case gxRENDERSTATESTENCILFUNCTION: v = g_cache.lib.stencilFunction; break;
        case gxRENDERSTATESTENCILFUNCTIONREF: v = intptr_t(g_cache.lib.stencilRef); break;
        case gxRENDERSTATESTENCILFUNCTIONMASK: v = intptr_t(g_cache.lib.stencilMask); break;
        case gxRENDERSTATESTENCILFUNCTIONWRITEMASK: v = intptr_t(g_cache.lib.stencilWriteMask); break;
        case gxRENDERSTATEALPHATESTFUNCTION: v = g_cache.lib.alphaFunction; break;
        // The alpha reference has no library copy; the queue entry is its only record.
        case gxRENDERSTATEALPHATESTFUNCTIONREF: v = intptr_t(g_cache.renderQueue[D3DRS_ALPHAREF].value); break;
        default: return GX_FALSE;
    }
    *out = reinterpret_cast<void*>(v);
    return GX_TRUE;
}

// ---- Start and restore ---------------------------------------------------------------

GxBool GxD9StateModuleStart() {
    if (!Dev()) return GX_FALSE;
    // Must come before the puts, because it empties the queue and makes every later put count as
    // new.
    ResetShadows();
    std::memset(&g_cache.lib, 0, sizeof(g_cache.lib));
    g_cache.worldAmbient[0] = g_cache.worldAmbient[1] = g_cache.worldAmbient[2] = 0.0f;
    g_cache.lib.fogType = gxFOGTYPELINEAR;
    g_cache.lib.fogDensity = 1.0f;
    PutForce(D3DRS_FOGENABLE, FALSE);
    FogTypeQueue(gxFOGTYPELINEAR);
    PutForce(D3DRS_FOGCOLOR, 0);
    // 2 is D3DSHADE_GOURAUD, the value queued on the next line.
    g_cache.lib.shade = 2;
    PutForce(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    g_cache.lib.zTest = g_cache.lib.zWrite = GX_TRUE;
    PutForce(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    PutForce(D3DRS_ZWRITEENABLE, TRUE);
    PutForce(D3DRS_ZENABLE, TRUE);
    PutForce(D3DRS_STENCILENABLE, FALSE);
    PutForce(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
    PutForce(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
    PutForce(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    PutForce(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    PutForce(D3DRS_STENCILREF, 0);
    PutForce(D3DRS_STENCILMASK, 0xFFFFFFFF);
    PutForce(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
    g_cache.lib.stencilFail = g_cache.lib.stencilZFail = g_cache.lib.stencilPass = D3DSTENCILOP_KEEP;
    g_cache.lib.stencilFunction = D3DCMP_ALWAYS;
    g_cache.lib.stencilMask = g_cache.lib.stencilWriteMask = 0xFFFFFFFF;
    for (DWORD s = 0; s < 8; ++s) {
        StageDefaults(s);
        if (s > 0) {
            // Only stage 0 takes part at the start; FixedStatesQueue gives it its operations
            // below.
            GxD9StageStatePut(s, D3DTSS_COLOROP, D3DTOP_DISABLE);
            GxD9StageStatePut(s, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        }
    }
    g_cache.lib.srcBlend = D3DBLEND_SRCALPHA;
    g_cache.lib.destBlend = D3DBLEND_INVSRCALPHA;
    PutForce(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    PutForce(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    g_cache.lib.alphaFunction = D3DCMP_GREATER;
    // GREATER can reject pixels, so the test is needed, yet it is queued as off below because
    // blending starts off. BlendSwitch turns both on together.
    g_cache.lib.alphaTestNeeded = GX_TRUE;
    PutForce(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    PutForce(D3DRS_ALPHAREF, 0);
    PutForce(D3DRS_ALPHABLENDENABLE, FALSE);
    PutForce(D3DRS_ALPHATESTENABLE, FALSE);
    g_cache.lib.cull = D3DCULL_CW;
    PutForce(D3DRS_CULLMODE, D3DCULL_CW);
    FixedStatesQueue();
    GxD9StateQueueSend();
    return GX_TRUE;
}

// After a device reset, sends every remembered library state (fog, depth, stencil, blend, alpha, cull, stage
// samplers) to the device again, with all textures unbound; GX_FALSE without a device.
GxBool GxD9RenderStateRestore() {
    if (!Dev()) return GX_FALSE;
    // These three are held only in the queue, so they are read out before ResetShadows zeroes it.
    DWORD fogStart = g_cache.renderQueue[D3DRS_FOGSTART].value;
    DWORD fogEnd = g_cache.renderQueue[D3DRS_FOGEND].value;
    DWORD alphaRef = g_cache.renderQueue[D3DRS_ALPHAREF].value;
    ResetShadows();
    PutForce(D3DRS_FOGDENSITY, GxD9FloatBits(g_cache.lib.fogDensity));
    PutForce(D3DRS_FOGENABLE, g_cache.lib.fogEnable);
    FogTypeQueue(g_cache.lib.fogType);
    PutForce(D3DRS_FOGSTART, fogStart);
    PutForce(D3DRS_FOGEND, fogEnd);
    PutForce(D3DRS_FOGCOLOR, g_cache.lib.fogColour);
    PutForce(D3DRS_SHADEMODE, DWORD(g_cache.lib.shade));
    if (g_cache.lib.zTest) {
        PutForce(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        PutForce(D3DRS_ZENABLE, TRUE);
    } else {
        PutForce(D3DRS_ZFUNC, D3DCMP_ALWAYS);
        PutForce(D3DRS_ZENABLE, g_cache.lib.zWrite);
    }
    PutForce(D3DRS_ZWRITEENABLE, g_cache.lib.zWrite);
    PutForce(D3DRS_STENCILENABLE, g_cache.lib.stencilEnable);
    PutForce(D3DRS_STENCILFAIL, DWORD(g_cache.lib.stencilFail));
    PutForce(D3DRS_STENCILZFAIL, DWORD(g_cache.lib.stencilZFail));
    PutForce(D3DRS_STENCILPASS, DWORD(g_cache.lib.stencilPass));
    PutForce(D3DRS_STENCILFUNC, DWORD(g_cache.lib.stencilFunction));
    PutForce(D3DRS_STENCILREF, g_cache.lib.stencilRef);
    PutForce(D3DRS_STENCILMASK, g_cache.lib.stencilMask);
    PutForce(D3DRS_STENCILWRITEMASK, g_cache.lib.stencilWriteMask);
    for (DWORD s = 0; s < 8; ++s) {
        StageRecord& rec = g_cache.stages[s];
        // Callers have to bind their rasters again. Clearing the record makes sure that binding
        // the same raster is not skipped as already done.
        rec.raster = nullptr;
        Dev()->SetTexture(s, nullptr);
        // The records keep library codes across the reset, so the filter is translated again. The
        // sampler shadows were invalidated, so each of these puts reaches the device.
        FilterPair f = FilterOf(rec.filter);
        GxD9SamplerStatePut(s, D3DSAMP_MINFILTER, f.minMag);
        GxD9SamplerStatePut(s, D3DSAMP_MAGFILTER, f.minMag);
        GxD9SamplerStatePut(s, D3DSAMP_MIPFILTER, f.mip);
        GxD9SamplerStatePut(s, D3DSAMP_ADDRESSU, DWORD(rec.addressU));
        GxD9SamplerStatePut(s, D3DSAMP_ADDRESSV, DWORD(rec.addressV));
        GxD9SamplerStatePut(s, D3DSAMP_BORDERCOLOR, rec.border);
        GxD9SamplerStatePut(s, D3DSAMP_MAXANISOTROPY, DWORD(rec.maxAnisotropy));
        if (s > 0) {
            GxD9StageStatePut(s, D3DTSS_COLOROP, D3DTOP_DISABLE);
            GxD9StageStatePut(s, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        }
    }
    PutForce(D3DRS_SRCBLEND, DWORD(g_cache.lib.srcBlend));
    PutForce(D3DRS_DESTBLEND, DWORD(g_cache.lib.destBlend));
    PutForce(D3DRS_ALPHAFUNC, DWORD(g_cache.lib.alphaFunction));
    PutForce(D3DRS_ALPHAREF, alphaRef);
    // Stage 0 has no texture now, so blending depends on vertex alpha alone. The two states are
    // queued directly because BlendSwitch acts only on a change and would send nothing if the
    // combined result stayed the same.
    g_cache.lib.textureAlpha = GX_FALSE;
    PutForce(D3DRS_ALPHABLENDENABLE, g_cache.lib.vertexAlpha);
    PutForce(D3DRS_ALPHATESTENABLE, g_cache.lib.vertexAlpha ? g_cache.lib.alphaTestNeeded : FALSE);
    PutForce(D3DRS_CULLMODE, DWORD(g_cache.lib.cull));
    FixedStatesQueue();
    // Sends everything queued above in one pass. The material is not part of it: its key is
    // invalid, so the next GxD9MaterialApply sends it.
    GxD9StateQueueSend();
    return GX_TRUE;
}
