// Planar shadows of team players: the static shadow pipeline (slot 5), the
// shadow states shared with the skinned shadow pipeline (slot 6), and the
// shadows drawn right after a body the processor skinned.
//
// A shadow is the element drawn again, flattened onto the ground plane along
// the shadow direction, multiplying the frame by the texture factor. The
// stencil keeps a pixel from being darkened twice in one frame, so players
// whose shadows overlap darken the overlap once.
#include "gpteamshadow.h"

#include <cstring>

#include "d3d9/d9meshdraw.h"
#include "graphics/gpskin.h"
#include "graphics/gxd3d9bind.h"
#include "graphics/gxd3d9pipes.h"
#include "graphics/gxd3d9shaderconst.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxmath.h"
#include "graphics/gxpipeline.h"
#include "plugins/team/gpteamrender.h"

namespace {

// Slot 5's render callback: the current player's shadows of a rigid part.
void StaticShadowRender(GxArenaEntry* entry, void* object, uint8_t, uint32_t) {
    GpTeamPlayer* player = GpTeamCurrentPlayer();
    if (!entry || !player) return;
    GpTeamShadowsDraw(static_cast<GpAtomic*>(object), GpD9InstanceOf(entry), player);
}

// The driver's atomic node with the static shadow render and no lighting.
int32_t StaticShadowPipeCreate() {
    GxRenderPipe* p = GxRenderPipeNew();
    if (!p) return -1;
    p->pluginID = gpTEAMPLUGINID;
    p->kind = 5;
    GxPipeNode* node = nullptr;
    if (!GxRenderPipeEdit(p) || !GxRenderPipeAppendNodes(p, nullptr, GpD9AtomicNodeGet(), nullptr) ||
        !GxRenderPipeCommit(p) || !(node = GxRenderPipeFindNode(p, GpD9AtomicNodeGet()->name, nullptr, nullptr))) {
        GxRenderPipeDispose(p);
        return -1;
    }
    GpD9AllInOneRenderSet(node, StaticShadowRender);
    GpD9AllInOneLightingSet(node, nullptr);
    const int32_t index = GpTeamPipelineRegister(p, nullptr, nullptr);
    if (index < 0) GxRenderPipeDispose(p);
    return index;
}

void ShadowsDraw(GpAtomic* atomic, GpD9InstanceHeader* h, const GpTeamPlayer* p, IDirect3DVertexShader9* shader) {
    GpTeamShadowStates kept{};
    GpTeamShadowStatesBegin(&kept);
    GxD9InstanceBind(h);
    GxFrame* f = GpAtomicGetFrame(atomic);
    const GxMatrix* ltm = f ? GxFrameGetLTM(f) : nullptr;
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    for (uint32_t k = 0; k < p->numShadows && k < gpTEAMMAXSHADOWS; ++k) {
        GxMatrix shadow, world;
        GpTeamShadowMatrix(&shadow, p, k);
        if (ltm)
            GxMatrixProduct(&world, ltm, &shadow);
        else
            world = shadow;
        world.flags = 0;
        GxD9WorldMatrixLoad(&world);
        if (shader) {
            // A shader block reads its object-to-clip matrix from c0-c3.
            GpD9ShaderWorldSet(&world);
            D3DMATRIX wvp;
            GpD9ShaderWvpGet(&wvp);
            if (IDirect3DDevice9* device = GxD9DeviceStateGet()->device)
                device->SetVertexShaderConstantF(0, &wvp.m[0][0], 4);
        }
        GxD9RenderStatePut(D3DRS_TEXTUREFACTOR, GpTeamShadowFactor(p->shadowStrength[k]));
        GxD9RenderStatePut(D3DRS_CLIPPING, (p->shadowClipBits >> k) & 1u);
        GxD9VertexShaderBind(shader);
        for (uint32_t i = 0; i < h->meshCount; ++i) gp_team::MeshDraw(h, meshes[i]);
    }
    // The shader world must not point at this function's matrix.
    if (shader) GpD9ShaderWorldSet(ltm);
    GpTeamShadowStatesEnd(&kept);
}

// A stencil state of the library's numbering, through the library's setter.
void StencilSet(int32_t state, DWORD value) {
    GxRenderStateSet(state, reinterpret_cast<void*>(static_cast<intptr_t>(value)));
}

}  // namespace

void GpTeamShadowPipelinesCreate(int32_t* skinned, int32_t* statics) {
    *skinned = GpTeamSkinShadowPipelineCreate();
    *statics = StaticShadowPipeCreate();
}

void GpTeamShadowStatesBegin(GpTeamShadowStates* kept) {
    GxD9RenderStatePeek(D3DRS_SHADEMODE, &kept->shadeMode);
    GxD9RenderStatePeek(D3DRS_ZFUNC, &kept->zFunc);
    GxD9RenderStatePeek(D3DRS_SRCBLEND, &kept->srcBlend);
    GxD9RenderStatePeek(D3DRS_DESTBLEND, &kept->destBlend);
    GxD9RenderStatePeek(D3DRS_ALPHABLENDENABLE, &kept->alphaBlend);
    GxD9RenderStatePeek(D3DRS_ALPHATESTENABLE, &kept->alphaTest);
    GxD9RenderStatePeek(D3DRS_FOGCOLOR, &kept->fogColour);
    GxD9RenderStatePeek(D3DRS_FOGENABLE, &kept->fog);
    GxD9StageTextureSet(nullptr, 0);
    GxD9RenderStatePut(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    GxD9RenderStatePut(D3DRS_ZFUNC, D3DCMP_LESS);
    GxD9RenderStatePut(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
    GxD9RenderStatePut(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    GxD9RenderStatePut(D3DRS_ALPHABLENDENABLE, TRUE);
    GxD9RenderStatePut(D3DRS_ALPHATESTENABLE, FALSE);
    if (kept->fog) GxD9RenderStatePut(D3DRS_FOGCOLOR, 0xFFFFFFFF);
    GxD9RenderStatePut(D3DRS_LIGHTING, FALSE);
    GxD9RenderStatePut(D3DRS_NORMALIZENORMALS, FALSE);
    GxD9StageStatePut(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    GxD9StageStatePut(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    GxD9StageStatePut(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    GxD9StageStatePut(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    GxD9PixelShaderBind(nullptr);
    // The stencil goes through the library's own state call, which keeps the
    // values it reads back and rebuilds after a device reset.
    StencilSet(gxRENDERSTATESTENCILENABLE, TRUE);
    StencilSet(gxRENDERSTATESTENCILPASS, D3DSTENCILOP_REPLACE);
    StencilSet(gxRENDERSTATESTENCILFUNCTION, D3DCMP_NOTEQUAL);
    StencilSet(gxRENDERSTATESTENCILFUNCTIONREF, 1);
}

void GpTeamShadowStatesEnd(const GpTeamShadowStates* kept) {
    StencilSet(gxRENDERSTATESTENCILENABLE, FALSE);
    GxD9StageStatePut(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    GxD9StageStatePut(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    GxD9StageStatePut(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    GxD9StageStatePut(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    if (kept->fog) GxD9RenderStatePut(D3DRS_FOGCOLOR, kept->fogColour);
    GxD9RenderStatePut(D3DRS_ALPHABLENDENABLE, kept->alphaBlend);
    GxD9RenderStatePut(D3DRS_ALPHATESTENABLE, kept->alphaTest);
    GxD9RenderStatePut(D3DRS_SHADEMODE, kept->shadeMode);
    GxD9RenderStatePut(D3DRS_ZFUNC, kept->zFunc);
    GxD9RenderStatePut(D3DRS_SRCBLEND, kept->srcBlend);
    GxD9RenderStatePut(D3DRS_DESTBLEND, kept->destBlend);
}

void GpTeamShadowMatrix(GxMatrix* out, const GpTeamPlayer* p, uint32_t k) {
    const GxV3d& n = p->planeNormal;
    const GxV3d& P = p->planePoint;
    const GxV3d& L = p->shadowDirs[k];
    const float d = n.x * P.x + n.y * P.y + n.z * P.z;
    std::memset(out, 0, sizeof *out);
    out->right = {1.0f - L.x * n.x, -L.y * n.x, -L.z * n.x};
    out->up = {-L.x * n.y, 1.0f - L.y * n.y, -L.z * n.y};
    out->at = {-L.x * n.z, -L.y * n.z, 1.0f - L.z * n.z};
    out->pos = {d * L.x, d * L.y, d * L.z};
    out->flags = 0;
}

DWORD GpTeamShadowFactor(float strength) {
    strength = strength < 0.0f ? 0.0f : (strength > 1.0f ? 1.0f : strength);
    const DWORD g = DWORD((1.0f - strength) * 255.0f + 0.5f);
    return 0xFF000000u | g * 0x00010101u;
}

void GpTeamShadowsDraw(GpAtomic* atomic, GpD9InstanceHeader* h, const GpTeamPlayer* p) {
    if (!atomic || !h || !p || p->numShadows == 0 || h->meshCount == 0) return;
    ShadowsDraw(atomic, h, p, GpD9InstanceMeshes(h)[0].vertexShader);
}

void GpTeamShadowsAfterProcessorSkin(GpAtomic* atomic, const GpTeamPlayer* p) {
    if (!atomic || !atomic->geometry || !p || !(p->flags & gpTEAMPLAYERSHADOWS) || p->numShadows == 0) return;
    const GpGeom* g = atomic->geometry;
    GxArenaEntry* entry = g->poseCount == 1 ? g->resEntry : atomic->resEntry;
    if (!entry || GpD9InstanceOf(entry)->meshCount == 0) return;
    // When the skin plug-in skinned the body with a shader of its own, its
    // vertices are not skinned: the shadows take the shader the body ended
    // with, whose bones are still in the constants.
    IDirect3DVertexShader9* shader = GpD9InstanceMeshes(GpD9InstanceOf(entry))[0].vertexShader;
    const GpSkinData* skin = GpSkinGeometryQuerySkin(g);
    if (skin && skin->hardwarePath) {
        void* bound = GxD9BindCacheGet()->vertexShader;
        shader = bound == kGxD9Unknown ? nullptr : static_cast<IDirect3DVertexShader9*>(bound);
        if (!shader) return;
    }
    ShadowsDraw(atomic, GpD9InstanceOf(entry), p, shader);
}
