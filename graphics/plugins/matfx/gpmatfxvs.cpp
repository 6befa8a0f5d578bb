// Material effects on atomics skinned by a vertex shader: the shader-find
// callback that adds the effect code to the descriptor, and the mesh draw
// that runs the vertex-shader forms of the environment, dual-texture and
// bump passes. Their texture coordinates come out of the generated shader,
// so no stage here gets a texture matrix or coordinate generation.
#include <cmath>
#include <cstring>

#include "plugins/matfx/gpmatfxd9.h"
#include "graphics/gpskin.h"
#include "graphics/gxd3d9bind.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxd3d9shader.h"
#include "graphics/gxd3d9shaderconst.h"
#include "graphics/gxd3d9state.h"
#include "plugins/matfx/gpmatfxinternal.h"

namespace {

// The number of texture-coordinate sets is the high four bits, so 0x21 gives 2 sets and 0x01 gives
// none.
int32_t Sets(GpD9ShaderDesc d) { return d.spotsTex >> 4; }

// Replaces whatever effect code the descriptor had and keeps the two fog bits: fog 1 with code 5
// gives 1 | 20 = 21. The descriptor is taken by value, so the caller's copy keeps its own code for
// later finds.
GpD9ShaderDesc WithCode(GpD9ShaderDesc d, int32_t code) {
    d.fogEffect = uint8_t((d.fogEffect & 3) | (code << 2));
    return d;
}

GpD9ShaderDesc WithoutSets(GpD9ShaderDesc d) {
    d.spotsTex &= 0x0F;
    return d;
}

// Maps a coefficient of 0 to 1 onto 0 to 255 with rounding: 0.5 gives 127.5 and so 128. Callers
// compare the result with 255 to skip the texture factor and with 0 to skip the environment.
uint32_t VsShininess(float coefficient) { return uint32_t(int32_t(std::lround(coefficient * 255.0f))) & 0xFF; }
// Repeats one byte in all four channels, 128 becoming 0x80808080, so the texture factor scales
// red, green and blue alike.
DWORD VsFourBytes(uint32_t s) { return DWORD(s | s << 8 | s << 16 | s << 24); }

void VsStageDisable(DWORD stage) {
    GxD9StageStatePut(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    GxD9StageStatePut(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

DWORD VsPeek(D3DRENDERSTATETYPE state) {
    DWORD v = 0;
    GxD9RenderStatePeek(state, &v);
    return v;
}

// Reads both blend factors when constructed, so it must be declared before the pass sets its own.
// Nothing is put back on destruction: the pass has to call Restore after its draw.
struct VsSavedBlends {
    void* src = nullptr;
    void* dest = nullptr;
    VsSavedBlends() {
        GxD9RenderStateRead(gxRENDERSTATESRCBLEND, &src);
        GxD9RenderStateRead(gxRENDERSTATEDESTBLEND, &dest);
    }
    void Restore() const {
        GxD9SrcBlendSet(int32_t(reinterpret_cast<intptr_t>(src)));
        GxD9DestBlendSet(int32_t(reinterpret_cast<intptr_t>(dest)));
    }
};

void Draw(GpD9InstanceHeader* h, GpD9MeshInstance* m, IDirect3DPixelShader9* ps, IDirect3DVertexShader9* vs) {
    GpMatFXDrawStep(h, m, ps, m->baseVertexIndex, vs);
}

// Fills constant register 0 with the coefficient in all four components, so a pixel shader can
// read it from any channel. Without a device nothing is sent.
void PixelConstant(float coefficient) {
    const float c0[4] = {coefficient, coefficient, coefficient, coefficient};
    if (IDirect3DDevice9* d = GxD9DeviceStateGet()->device) d->SetPixelShaderConstantF(0, c0, 1);
}

// The environment's second pass: added over what is drawn, by source alpha.
void EnvSecondPass(GpD9InstanceHeader* h, GpD9MeshInstance* m, GxTexture* env, uint32_t S, IDirect3DVertexShader9* vs) {
    GxD9StageTextureSet(env, 0);
    GxD9VertexAlphaSet(GX_TRUE);
    VsSavedBlends blends;
    GxD9SrcBlendSet(gpBLENDSRCALPHA);
    GxD9DestBlendSet(gpBLENDONE);
    // At 255 the coefficient is a multiplication by one, so the texture is taken as it is and the
    // texture factor stays untouched.
    const bool factor = S < 255;
    if (factor) {
        GxD9RenderStatePut(D3DRS_TEXTUREFACTOR, VsFourBytes(S));
        // Only the colour is scaled by the factor. The alpha stays the texture's own, because the
        // source blend multiplies by it afterwards: scaling both would apply the coefficient
        // twice.
        GxD9StageOps(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_TFACTOR);
    } else {
        GxD9StageStatePut(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        GxD9StageStatePut(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        GxD9StageStatePut(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        GxD9StageStatePut(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    }
    const DWORD lighting = VsPeek(D3DRS_LIGHTING), zwrite = VsPeek(D3DRS_ZWRITEENABLE);
    GxD9RenderStatePut(D3DRS_LIGHTING, FALSE);
    // The base draw has already written the depth of these same triangles; this layer only adds
    // colour to it.
    GxD9RenderStatePut(D3DRS_ZWRITEENABLE, FALSE);
    const DWORD fog = VsPeek(D3DRS_FOGENABLE), fogColour = VsPeek(D3DRS_FOGCOLOR);
    // This layer is added to pixels that were fogged in the first pass. With black fog a fully
    // fogged pixel adds nothing, while the scene's fog colour would be added a second time.
    if (fog) GxD9RenderStatePut(D3DRS_FOGCOLOR, 0);
    Draw(h, m, nullptr, vs);
    if (fog) GxD9RenderStatePut(D3DRS_FOGCOLOR, fogColour);
    GxD9RenderStatePut(D3DRS_ZWRITEENABLE, zwrite);
    GxD9RenderStatePut(D3DRS_LIGHTING, lighting);
    GpMatFXModulateSetup(0);
    GxD9VertexAlphaSet(GX_FALSE);
    blends.Restore();
    GxD9StageStatePut(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    GxD9StageStatePut(0, D3DTSS_TEXCOORDINDEX, 0);
}

// Chooses between three forms: one draw with pixel shader 1, one draw with texture stages, or a
// base draw followed by EnvSecondPass. The caller has already checked the texture, its raster and
// a coefficient above zero, and has uploaded the effect constants for the mesh's own shader.
void ShaderEnvPass(GpD9InstanceHeader* h, GpD9MeshInstance* m, GpD9ShaderDesc desc, const GpMatFXEnvData& e) {
    const GpMatFXCaps* caps = GpMatFXCapsGet();
    GxTexture* env = e.texture;
    const uint32_t S = VsShininess(e.coefficient);
    GxTexture* base = m->material ? m->material->texture : nullptr;
    // A base texture counts only when the mesh also has coordinates for it. Later tests rely on
    // this to keep a null base away from the alpha query.
    const bool textured = Sets(desc) != 0 && base;
    if (textured) {
        GxD9StageTextureSet(base, 0);
        GpMatFXModulateSetup(0);
    } else {
        GxD9StageTextureSet(nullptr, 0);
        GpMatFXDiffuseSetup(0);
    }
    const GxRGBA colour = m->material ? m->material->colour : GxRGBA{255, 255, 255, 255};
    bool twoPass = false, pixelShader = false;
    // A mesh that may be translucent needs two draws unless the effect uses frame-buffer alpha: in
    // a single draw the reflection would be blended by the base's alpha and fade with it. An
    // opaque base under an environment texture with alpha takes the pixel shader, or two draws
    // when that shader is missing.
    if (!e.frameBufferAlpha && (m->vertexAlpha || colour.alpha < 255 || (textured && GxD9TextureAlphaGet(base))))
        twoPass = true;
    else if (GxD9TextureAlphaGet(env))
        pixelShader = caps->pixelShaders[1] != nullptr, twoPass = !pixelShader;
    if (pixelShader) {
        PixelConstant(e.coefficient);
        GxD9StageTextureSet(env, 1);
        Draw(h, m, caps->pixelShaders[1], m->vertexShader);
        GxD9StageTextureSet(nullptr, 1);
        return;
    }
    if (!twoPass) {
        // With a base texture the environment goes on stage 1 and adds to the result of stage 0.
        // Without one it takes stage 0 itself and adds to the vertex colour.
        const DWORD stage = textured ? 1 : 0;
        const DWORD other = textured ? D3DTA_CURRENT : D3DTA_DIFFUSE;
        GxD9StageTextureSet(env, int32_t(stage));
        if (S < 255) {
            GxD9RenderStatePut(D3DRS_TEXTUREFACTOR, VsFourBytes(S));
            // Multiply-add computes argument 0 + argument 1 x argument 2, here the lit base plus
            // environment x coefficient. With a factor of 128 about half of the environment's
            // colour is added.
            GxD9StageStatePut(stage, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
            GxD9StageStatePut(stage, D3DTSS_COLORARG0, other);
            GxD9StageStatePut(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            GxD9StageStatePut(stage, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        } else {
            GxD9StageStatePut(stage, D3DTSS_COLOROP, D3DTOP_ADD);
            GxD9StageStatePut(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            GxD9StageStatePut(stage, D3DTSS_COLORARG2, other);
        }
        // Stage 1 passes on the alpha of stage 0, so the environment changes the colour but not
        // the opacity.
        if (textured) {
            GxD9StageStatePut(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
            GxD9StageStatePut(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        }
        Draw(h, m, nullptr, m->vertexShader);
        if (textured) {
            GxD9StageTextureSet(nullptr, 1);
            VsStageDisable(1);
        }
        return;
    }
    Draw(h, m, nullptr, m->vertexShader);
    GpD9ShaderSlots slots;
    // The second draw has the environment on stage 0 and no base texture, so its shader is found
    // without coordinate sets and with code 2, the one GpMatFXShaderFind gives a flat environment.
    // If none is found, the mesh's own shader draws again.
    IDirect3DVertexShader9* second = GpD9ShaderFind(WithCode(WithoutSets(desc), 2), &slots);
    EnvSecondPass(h, m, env, S, second ? second : m->vertexShader);
}

// Draws the base with a second texture over it. A plain dual material with a known blend pair is
// done in one draw, the frame-buffer blend being rebuilt in the texture stages; other pairs, and
// every UV-dual material, draw the mesh twice.
void ShaderDualPass(GpD9InstanceHeader* h, GpD9MeshInstance* m, GpD9ShaderDesc desc, const GpD9ShaderSlots* slots,
                    GxTexture* dual) {
    const int32_t type = GpMatFXMaterialEffectType(m->material);
    const GpMatFXSlot* slot = GpMatFXMaterialSlot(m->material, gpMATFXSLOTDUAL);
    const int32_t src = slot ? slot->dual.srcBlend : gpBLENDSRCALPHA;
    const int32_t dst = slot ? slot->dual.destBlend : gpBLENDINVSRCALPHA;
    GxMatrix *baseMatrix = nullptr, *dualMatrix = nullptr;
    GpMatFXMaterialFetchUVTransforms(m->material, &baseMatrix, &dualMatrix);
    // The base matrix must be in the constants before the first draw; the dual one is uploaded
    // only after it.
    if (type == gpMATFXUVDUAL && baseMatrix) GpD9ShaderUVMatrixUpload(baseMatrix, slots);
    GxTexture* base = m->material ? m->material->texture : nullptr;
    const int32_t sets = Sets(desc);
    if (sets) {
        GxD9StageTextureSet(base, 0);
        GpMatFXModulateSetup(0);
    } else {
        GxD9StageTextureSet(nullptr, 0);
        GpMatFXDiffuseSetup(0);
    }
    // True when the base texture really contributes. Otherwise the one-pass branches move the
    // second texture down to stage 0 and combine it with the vertex colour.
    const bool B = sets && base;
    auto pair = [&](int32_t a, int32_t b) { return src == a && dst == b; };
    bool onePass = type == gpMATFXDUAL;
    if (onePass) {
        // Both pairs give source x destination: 0.5 over 0.5 leaves 0.25. One modulate stage
        // therefore gives the same colour in a single draw.
        if (pair(gpBLENDDESTCOLOR, gpBLENDZERO) || pair(gpBLENDZERO, gpBLENDSRCCOLOR)) {
            if (B) {
                GxD9StageTextureSet(dual, 1);
                GxD9StageOps(1, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG2, D3DTA_TEXTURE,
                             D3DTA_CURRENT);
            } else {
                GxD9StageTextureSet(dual, 0);
                GpMatFXModulateSetup(0);
            }
        } else if (pair(gpBLENDSRCALPHA, gpBLENDINVSRCALPHA)) {
            if (B) {
                gp_matfx::DualAlphaStages(dual);
            } else {
                // Without a base the second texture is blended over white by its own alpha, then
                // stage 1 multiplies by the vertex colour. Where that alpha is 0 the plain vertex
                // colour remains; where it is 1 the lit texture shows.
                GxD9RenderStatePut(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
                GxD9StageTextureSet(dual, 0);
                GxD9StageStatePut(0, D3DTSS_COLOROP, D3DTOP_BLENDTEXTUREALPHA);
                GxD9StageStatePut(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                GxD9StageStatePut(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
                GxD9StageOps(1, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_DIFFUSE,
                             D3DTA_CURRENT);
            }
        } else if (pair(gpBLENDDESTCOLOR, gpBLENDSRCCOLOR)) {
            // This pair sums source x destination and destination x source, twice the product,
            // hence modulate 2x: 0.5 and 0.5 give 0.5, so mid-grey leaves the base unchanged.
            if (B) {
                GxD9StageTextureSet(dual, 1);
                GxD9StageStatePut(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
                GxD9StageStatePut(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                GxD9StageStatePut(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
                GxD9StageStatePut(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
                GxD9StageStatePut(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
            } else {
                GxD9StageTextureSet(dual, 0);
                GxD9StageOps(0, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TEXTURE,
                             D3DTA_DIFFUSE);
            }
        } else if (pair(gpBLENDONE, gpBLENDONE)) {
            if (B) {
                GxD9StageTextureSet(dual, 1);
                GxD9StageStatePut(1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
                // Current + texture x vertex colour: the second texture is lit before it is added,
                // as it would be in a draw of its own.
                GxD9StageStatePut(1, D3DTSS_COLORARG0, D3DTA_CURRENT);
                GxD9StageStatePut(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                GxD9StageStatePut(1, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
                GxD9StageStatePut(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
                GxD9StageStatePut(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
            } else {
                GxD9StageTextureSet(dual, 0);
                GpMatFXDiffuseSetup(0);
                GxD9StageStatePut(1, D3DTSS_COLOROP, D3DTOP_ADD);
                GxD9StageStatePut(1, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
                GxD9StageStatePut(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
                GxD9StageStatePut(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
                GxD9StageStatePut(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
            }
        } else if (pair(gpBLENDZERO, gpBLENDSRCALPHA)) {
            if (B) {
                GxD9StageTextureSet(dual, 1);
                GxD9StageOps(1, D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_CURRENT, D3DTOP_SELECTARG2,
                             D3DTA_TEXTURE, D3DTA_CURRENT);
            } else {
                GxD9StageTextureSet(dual, 0);
                GxD9StageOps(0, D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DTOP_SELECTARG2,
                             D3DTA_TEXTURE, D3DTA_DIFFUSE);
            }
        } else {
            // No stage form for this pair, so the two-draw path below uses the real blend factors.
            onePass = false;
        }
    }
    if (onePass) {
        IDirect3DVertexShader9* vs = m->vertexShader;
        // With a single coordinate set the shader is found again with code 5 for the two-texture
        // draw. The mesh's own shader stays when the find fails or the set count differs.
        if (sets == 1) {
            GpD9ShaderSlots one;
            if (IDirect3DVertexShader9* found = GpD9ShaderFind(WithCode(desc, 5), &one)) vs = found;
        }
        Draw(h, m, nullptr, vs);
        GxD9StageTextureSet(nullptr, 1);
        VsStageDisable(1);
        // Stage 2 is closed as well, because the alpha-blend form made by DualAlphaStages runs
        // over three stages.
        VsStageDisable(2);
        return;
    }
    Draw(h, m, nullptr, m->vertexShader);
    GxD9StageTextureSet(dual, 0);
    GpMatFXModulateSetup(0);
    // Codes of the second draw: 7 or 6 for UV dual and 4 or 0 for plain dual, the first of each
    // when the mesh has more than one coordinate set.
    const int32_t code = type == gpMATFXUVDUAL ? (sets > 1 ? 7 : 6) : (sets > 1 ? 4 : 0);
    GpD9ShaderSlots second;
    IDirect3DVertexShader9* vs = GpD9ShaderFind(WithCode(desc, code), &second);
    // The slots must belong to the shader that is bound, since the matrix upload below uses them.
    // Falling back to the mesh's shader therefore also takes back the caller's slots.
    if (!vs) vs = m->vertexShader, second = *slots;
    if (type == gpMATFXUVDUAL && dualMatrix) GpD9ShaderUVMatrixUpload(dualMatrix, &second);
    GxD9VertexAlphaSet(GX_TRUE);
    // These pairs multiply by colour and do not use the source alpha, so an alpha test would drop
    // texels that should still darken or tint the base.
    if (pair(gpBLENDDESTCOLOR, gpBLENDZERO) || pair(gpBLENDZERO, gpBLENDSRCCOLOR) ||
        pair(gpBLENDDESTCOLOR, gpBLENDSRCCOLOR))
        GxD9RenderStatePut(D3DRS_ALPHATESTENABLE, FALSE);
    VsSavedBlends blends;
    GxD9SrcBlendSet(src);
    GxD9DestBlendSet(dst);
    const DWORD zwrite = VsPeek(D3DRS_ZWRITEENABLE);
    GxD9RenderStatePut(D3DRS_ZWRITEENABLE, FALSE);
    const bool fog = (desc.fogEffect & 3) != 0;
    const DWORD fogColour = VsPeek(D3DRS_FOGCOLOR);
    // The pixels below are already fogged, so the fog colour is chosen to suit the blend. Black
    // adds nothing when the destination is kept whole; white is the factor one when source and
    // destination are multiplied. Other pairs keep the scene's colour.
    if (fog) {
        if (dst == gpBLENDONE)
            GxD9RenderStatePut(D3DRS_FOGCOLOR, 0);
        else if (src == gpBLENDDESTCOLOR || dst == gpBLENDSRCCOLOR)
            GxD9RenderStatePut(D3DRS_FOGCOLOR, 0xFFFFFFFFu);
    }
    Draw(h, m, nullptr, vs);
    GxD9RenderStatePut(D3DRS_ZWRITEENABLE, zwrite);
    if (fog) GxD9RenderStatePut(D3DRS_FOGCOLOR, fogColour);
    GxD9VertexAlphaSet(GX_FALSE);
    blends.Restore();
}

// Draws the bumped mesh in one pass, with the environment when the caller gives one. The bump
// texture sits on stages 0 and 1 together so the pixel shader can sample it at two coordinate
// sets. The caller uploads the bump matrix first.
void ShaderBumpPass(GpD9InstanceHeader* h, GpD9MeshInstance* m, GxTexture* bump, GxTexture* env) {
    const GpMatFXCaps* caps = GpMatFXCapsGet();
    GxD9StageTextureSet(bump, 0);
    GxD9StageTextureSet(bump, 1);
    GxD9VertexAlphaSet(GX_FALSE);
    // Read after the vertex-alpha call, so the values put back are the ones that call left. Both
    // states go off so that the alpha coming out of the bump shading neither blends the mesh nor
    // cuts holes in it.
    const DWORD blend = VsPeek(D3DRS_ALPHABLENDENABLE), test = VsPeek(D3DRS_ALPHATESTENABLE);
    GxD9RenderStatePut(D3DRS_ALPHABLENDENABLE, FALSE);
    GxD9RenderStatePut(D3DRS_ALPHATESTENABLE, FALSE);
    const GpMatFXSlot* envSlot = GpMatFXMaterialSlot(m->material, gpMATFXSLOTENV);
    const GpMatFXEnvData* e = env && envSlot ? &envSlot->env : nullptr;
    IDirect3DPixelShader9* ps = caps->pixelShaders[0];
    // A coefficient that rounds to 0, such as 0.001 (0.255 of 255), leaves the environment out and
    // keeps the plain bump shader.
    if (e && caps->pixelShaders[3] && VsShininess(e->coefficient) != 0) {
        GxD9StageTextureSet(env, 2);
        PixelConstant(e->coefficient);
        // Shader 3 serves effects without frame-buffer alpha. With it, shader 4 is for an
        // environment texture that has alpha and shader 5 for one that has none.
        ps = !e->frameBufferAlpha       ? caps->pixelShaders[3]
             : GxD9TextureAlphaGet(env) ? caps->pixelShaders[4]
                                        : caps->pixelShaders[5];
    }
    Draw(h, m, ps, m->vertexShader);
    GxD9RenderStatePut(D3DRS_ALPHABLENDENABLE, blend);
    GxD9RenderStatePut(D3DRS_ALPHATESTENABLE, test);
    GxD9StageTextureSet(nullptr, 1);
    GxD9StageTextureSet(nullptr, 2);
}

// The slot's own bump texture comes first, then the material's base texture if it has alpha. Null
// means no bump can be drawn, and GpMatFXShaderMeshDraw takes another path.
GxTexture* BumpTextureOf(const GpMtl* material) {
    const GpMatFXSlot* s = GpMatFXMaterialSlot(material, gpMATFXSLOTBUMP);
    GxTexture* bump = s ? s->bump.bumpTexture : nullptr;
    if (!bump && material && material->texture && GxD9TextureAlphaGet(material->texture)) bump = material->texture;
    return bump;
}

}  // namespace

// The code chosen here decides which constants and coordinates the mesh's shader has, so the cases
// must stay in step with those of GpMatFXShaderMeshDraw. A material without effects gets code 0.
IDirect3DVertexShader9* GpMatFXShaderFind(GpMtl* material, GpD9ShaderDesc desc, GpD9ShaderSlots* slots) {
    const GpMatFXEffectSet* fx = GpMatFXMaterialEffects(material);
    const int32_t type = fx ? fx->type : gpMATFXNONE;
    const bool coords = Sets(desc) != 0;
    int32_t code = 0;
    // A cube environment uses the flat code plus 8: 2 becomes 10 and 3 becomes 11. A texture
    // without a raster counts as flat.
    auto envCode = [](const GxTexture* t, int32_t flat, int32_t cube) {
        return t && t->raster && GxD9RasterCubeGet(t->raster) ? cube : flat;
    };
    switch (type) {
        case gpMATFXBUMP: code = coords ? 1 : 0; break;
        case gpMATFXENV: code = fx->slots[0].env.texture ? envCode(fx->slots[0].env.texture, 2, 10) : 0; break;
        // The environment is in slot 1 here, slot 0 holding the bump. Without coordinates there is
        // nothing to sample the bump with, so the codes are those of a plain environment, matching
        // the fall-back to ShaderEnvPass when drawing.
        case gpMATFXBUMPENV: {
            const GxTexture* env = fx->slots[1].env.texture;
            if (!env)
                code = coords ? 1 : 0;
            else
                code = coords ? envCode(env, 3, 11) : envCode(env, 2, 10);
            break;
        }
        case gpMATFXUVTRANSFORM:
        // Code 6 covers only the first draw of a UV-dual material; ShaderDualPass finds the shader
        // of the second draw itself.
        case gpMATFXUVDUAL: code = 6; break;
        default: code = 0; break;
    }
    return GpD9ShaderFind(WithCode(desc, code), slots);
}

// Uploads the effect's constants through the slots of the mesh's shader, then runs the pass.
// Whenever an effect lacks a usable texture or coordinates, the mesh is still drawn by
// GpD9MeshRenderShader, so it never disappears. The effect set is not null in the cases that read
// its slots, since their type came from it.
void GpMatFXShaderMeshDraw(GpD9InstanceHeader* h, GpD9MeshInstance* m, GpD9ShaderDesc desc,
                           const GpD9ShaderSlots* slots) {
    const GpMatFXEffectSet* fx = GpMatFXMaterialEffects(m->material);
    const int32_t type = fx ? fx->type : gpMATFXNONE;
    const bool coords = Sets(desc) != 0;
    switch (type) {
        case gpMATFXBUMP: {
            GxTexture* bump = BumpTextureOf(m->material);
            if (bump && coords) {
                const GpMatFXBumpData& b = fx->slots[0].bump;
                // The offset between the two bump samples is the size of a texel times the
                // bumpiness, so bumpiness 2 shifts by two texel scales.
                GpD9ShaderEnvMatrixUpload(b.frame, b.texelScale * b.bumpiness, slots);
                ShaderBumpPass(h, m, bump, nullptr);
            } else {
                GpD9MeshRenderShader(h, m, 0);
            }
            break;
        }
        case gpMATFXENV: {
            const GpMatFXEnvData& e = fx->slots[0].env;
            if (e.texture && e.texture->raster && e.coefficient > 0) {
                GpD9ShaderEffectUpload(e.frame, desc, slots);
                ShaderEnvPass(h, m, desc, e);
            } else {
                GpD9MeshRenderShader(h, m, 0);
            }
            break;
        }
        case gpMATFXBUMPENV: {
            const GpMatFXEnvData& e = fx->slots[1].env;
            // Uploaded before the branch because both the bump pass and the environment pass may
            // use these constants.
            GpD9ShaderEffectUpload(e.frame, desc, slots);
            GxTexture* bump = BumpTextureOf(m->material);
            if (bump && coords) {
                const GpMatFXBumpData& b = fx->slots[0].bump;
                GpD9ShaderEnvMatrixUpload(b.frame, b.texelScale * b.bumpiness, slots);
                // The environment may be null here; ShaderBumpPass then draws the bump alone.
                ShaderBumpPass(h, m, bump, e.texture);
            } else if (e.texture && e.texture->raster && e.coefficient > 0) {
                ShaderEnvPass(h, m, desc, e);
            } else {
                GpD9MeshRenderShader(h, m, 0);
            }
            break;
        }
        case gpMATFXDUAL:
        case gpMATFXUVDUAL: {
            // A plain dual material keeps its second texture in slot 0, a UV-dual one in slot 1.
            const GxTexture* dual = fx->slots[type == gpMATFXDUAL ? 0 : 1].dual.texture;
            if (dual && dual->raster)
                ShaderDualPass(h, m, desc, slots, const_cast<GxTexture*>(dual));
            else
                GpD9MeshRenderShader(h, m, 0);
            break;
        }
        case gpMATFXUVTRANSFORM: {
            GxMatrix* base = nullptr;
            GpMatFXMaterialFetchUVTransforms(m->material, &base, nullptr);
            // Without a base matrix nothing is uploaded, and the mesh is drawn all the same.
            if (base) GpD9ShaderUVMatrixUpload(base, slots);
            GpD9MeshRenderShader(h, m, 0);
            break;
        }
        default: GpD9MeshRenderShader(h, m, 0); break;
    }
}

// The find and mesh-draw callbacks belong together: the draw relies on the shader having been
// found with the effect code of the same material type.
void GpMatFXSkinCallbacksInstall() {
    GpSkinMatFXCallbacksSet(GpMatFXRender, GpMatFXShaderFind, GpMatFXShaderMeshDraw, GpMatFXMaterialEffectType);
}
