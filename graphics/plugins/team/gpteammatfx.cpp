// What the team's elements wear: the static render (slot 1) and the
// material-effects renders (slots 3 and 4) draw every material with the
// current player's texture and colour, clip by the player's visibility
// class and draw unlit elements as black silhouettes.
#include "d3d9/d9meshdraw.h"
#include "graphics/gpmatfx.h"
#include "plugins/matfx/gpmatfxd9.h"
#include "graphics/gpteam.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9bind.h"
#include "graphics/gxd3d9pipes.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxpipeline.h"
#include "plugins/team/gpteamrender.h"

namespace {

// Sends the colour and surface coefficients of one mesh to the fixed-function material. The colour
// comes separately so that the player's colour can replace the material's own. A mesh without a
// material gets 1 for all three coefficients.
void MaterialLight(const GpMtl* mtl, GxRGBA colour, uint32_t flags) {
    const GxD9SurfaceProps props =
        mtl ? GxD9SurfaceProps{mtl->surface.ambient, mtl->surface.specular, mtl->surface.diffuse}
            : GxD9SurfaceProps{1, 1, 1};
    GxD9MaterialApply(&props, colour, flags);
}

// The unlit silhouette of the static render: opaque black, textures with
// alpha keep their alpha, flat and without dithering.
void StaticSilhouette(GpD9InstanceHeader* h, const GpTeamPlayer* p, bool textured) {
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    DWORD dither = 0, shade = 0;
    // Dithering and shade mode are read before they are changed, because the end of the function
    // puts these two values back.
    GxD9RenderStatePeek(D3DRS_DITHERENABLE, &dither);
    GxD9RenderStatePeek(D3DRS_SHADEMODE, &shade);
    GxD9VertexAlphaSet(GX_FALSE);
    GxD9RenderStatePut(D3DRS_TEXTUREFACTOR, 0xFF000000u);
    GxD9RenderStatePut(D3DRS_DITHERENABLE, FALSE);
    GxD9RenderStatePut(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    // Stage 0 takes both colour and alpha from the texture factor, so a mesh comes out black with
    // alpha 255 until the loop changes the alpha operation. The colour operation stays as it is
    // for every mesh.
    GxD9StageOps(0, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_TFACTOR);
    GxD9StageTextureSet(nullptr, 0);
    bool alphaBound = false;
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        GxTexture* texture = textured ? GpTeamMaterialPlayerTexture(meshes[i].material, p) : nullptr;
        if (texture && GxD9TextureAlphaGet(texture)) {
            GxD9StageTextureSet(texture, 0);
            // Modulating by the factor's alpha of 255 leaves the texture's alpha unchanged: 128 *
            // 255 / 255 = 128. The operation is put just on the change from an opaque mesh to one
            // with alpha, while the texture is set for each such mesh.
            if (!alphaBound) GxD9StageStatePut(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            alphaBound = true;
        } else if (alphaBound) {
            // The first opaque mesh after one with alpha goes back to the factor's alpha and drops
            // the texture; otherwise it would be cut out by its predecessor's texture.
            GxD9StageStatePut(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
            GxD9StageTextureSet(nullptr, 0);
            alphaBound = false;
        }
        GxD9VertexShaderBind(meshes[i].vertexShader);
        gp_team::MeshDraw(h, meshes[i]);
    }
    GxD9RenderStatePut(D3DRS_DITHERENABLE, dither);
    GxD9RenderStatePut(D3DRS_SHADEMODE, shade);
}

// Slot 1: the driver's default render, with the player's clipping, textures and colours.
void StaticRender(GxArenaEntry* entry, void* object, uint8_t objectType, uint32_t flags) {
    GpD9InstanceHeader* h = GpD9InstanceOf(entry);
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    const GpTeamPlayer* p = GpTeamCurrentPlayer();
    GxD9PixelShaderBind(nullptr);
    gp_team::ClippingDecide(object, objectType);
    GxD9InstanceBind(h);
    DWORD lighting = 0;
    GxD9RenderStatePeek(D3DRS_LIGHTING, &lighting);
    const bool textured = flags & (gpGEOMTEXTURED | gpGEOMTEXTURED2);
    // With lighting off and no prelit colours there is nothing to shade the vertices with, so the
    // whole instance goes to the silhouette and the mesh loop below is skipped.
    if (!lighting && !(flags & gpGEOMPRELIT)) {
        StaticSilhouette(h, p, textured);
        return;
    }
    // Stage setup is carried from mesh to mesh through this value, which starts as no mode so that
    // the first mesh sets its stages.
    uint32_t lastMode = kGxD9MeshModeNone;
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        const GpD9MeshInstance& m = meshes[i];
        const GpMtl* mtl = m.material;
        const GxRGBA colour = GpTeamMaterialPlayerColour(mtl, p);
        GxTexture* texture = textured ? GpTeamMaterialPlayerTexture(mtl, p) : nullptr;
        gp_team::VertexAlphaFor(m, colour);
        // Bit 0 of the mode means a texture and bit 1 a colour from the texture factor. An unlit,
        // textured mesh with a non-white colour under the modulate flag gets 2 | 1 = 3; a lit one
        // gets at most 1, since its colour goes through the material.
        uint32_t mode = 0;
        if (lighting) {
            MaterialLight(mtl, colour, flags);
        } else if ((flags & gpGEOMMODULATEMTLCOLOR) &&
                   !(colour.red == 255 && colour.green == 255 && colour.blue == 255 && colour.alpha == 255)) {
            // Packs the colour as alpha, red, green, blue from the top byte down: red 255, green
            // 128, blue 0, alpha 255 gives 0xFFFF8000. It is put per mesh, outside the mode
            // comparison, so neighbours with equal modes still get their own colours. Opaque white
            // skips this because multiplying by it changes nothing.
            GxD9RenderStatePut(D3DRS_TEXTUREFACTOR, D3DCOLOR(uint32_t(colour.alpha) << 24 | uint32_t(colour.red) << 16 |
                                                             uint32_t(colour.green) << 8 | colour.blue));
            mode = 2;
        }
        GxD9StageTextureSet(texture, 0);
        if (texture) mode |= 1;
        if (mode != lastMode) {
            GxD9MeshStagesSet(mode, lastMode);
            lastMode = mode;
        }
        GxD9VertexShaderBind(m.vertexShader);
        gp_team::MeshDraw(h, m);
    }
    GxD9MeshStagesEnd(lastMode);
}

}  // namespace

// ---- pieces the renders share ----

void gp_team::MeshDraw(const GpD9InstanceHeader* h, const GpD9MeshInstance& m) {
    // Queued state has to reach the device before the draw call, or the mesh would be drawn with
    // the state of an earlier one.
    GxD9StateQueueSend();
    GxD9InstanceDraw(h, m);
}

// Builds a one-node pipe and hangs the given callbacks on that node. The caller owns the result;
// on null, nothing is left to free, since a pipe that fails to open, fill or commit is disposed of
// here.
GxRenderPipe* gp_team::AtomicPipeMake(int32_t slot, GpD9RenderFn render, GpD9LightingFn lighting) {
    GxRenderPipe* p = GxRenderPipeNew();
    if (!p) return nullptr;
    p->pluginID = gpTEAMPLUGINID;
    p->kind = slot;
    if (!GxRenderPipeEdit(p) || !GxRenderPipeAppendNodes(p, nullptr, GpD9AtomicNodeGet(), nullptr) ||
        !GxRenderPipeCommit(p)) {
        GxRenderPipeDispose(p);
        return nullptr;
    }
    if (GxPipeNode* node = GxRenderPipeFindNode(p, GpD9AtomicNodeGet()->name, nullptr, nullptr)) {
        GpD9AllInOneRenderSet(node, render);
        GpD9AllInOneLightingSet(node, lighting);
    }
    return p;
}

// Puts the player's colour into the shared material for the lifetime of this object. Both the old
// and the new colour are taken before the body overwrites the material. Without a material,
// nothing is written and white is kept.
gp_team::PlayerColour::PlayerColour(GpMtl* material, const GpTeamPlayer* player)
    : material_(material),
      kept_(material ? material->colour : GxRGBA{255, 255, 255, 255}),
      now_(GpTeamMaterialPlayerColour(material, player)) {
    if (material_) material_->colour = now_;
}

gp_team::PlayerColour::~PlayerColour() {
    if (material_) material_->colour = kept_;
}

// Dresses a whole geometry in the player's colours and textures until destruction. Materials
// without a record for the player's team are left alone, and a null geometry or player leaves
// nothing to restore.
gp_team::PlayerMaterials::PlayerMaterials(GpGeom* g, const GpTeamPlayer* player) {
    if (!g || !player) return;
    for (int32_t i = 0; i < g->materials.count; ++i) {
        GpMtl* m = g->materials.entries[i];
        if (!m || !GpTeamMaterialRecordFind(m, player->team)) continue;
        // The save must come before the two writes below, as it is the sole copy of the original
        // values.
        kept_.push_back({m, m->colour, m->texture});
        m->colour = GpTeamMaterialPlayerColour(m, player);
        m->texture = GpTeamMaterialPlayerTexture(m, player);
    }
}

gp_team::PlayerMaterials::~PlayerMaterials() {
    // Restores backwards because a material may be listed twice. If a red one is turned blue, the
    // saves are red, then blue; undoing them in reverse writes blue, then red, whereas forward
    // order would leave it blue.
    for (auto k = kept_.rbegin(); k != kept_.rend(); ++k) {
        k->material->colour = k->colour;
        k->material->texture = k->texture;
    }
}

void gp_team::ClippingDecide(void* object, uint8_t objectType) {
    if (const GpTeamPlayer* p = GpTeamCurrentPlayer()) {
        // Only a player wholly inside draws unclipped; one drawn for its
        // shadow alone (class 0) is clipped too.
        GxD9RenderStatePut(D3DRS_CLIPPING, p->visibility == 1 ? FALSE : TRUE);
        return;
    }
    // Without a current player there is no visibility class to go by, so the driver's own decision
    // for the object applies.
    GpD9ClippingDecide(object, objectType);
}

bool gp_team::SilhouetteWanted(const GpD9InstanceHeader* h, uint32_t flags) {
    DWORD lighting = 0;
    GxD9RenderStatePeek(D3DRS_LIGHTING, &lighting);
    if (lighting || (flags & gpGEOMPRELIT)) return false;
    // The first mesh answers for the whole instance: if it has a vertex shader, there is no
    // silhouette. An instance with no meshes passes the test, but then the render loop draws
    // nothing.
    return !(h->meshCount > 0 && GpD9InstanceMeshes(h)[0].vertexShader);
}

void gp_team::SilhouetteBegin() {
    GxD9StageTextureSet(nullptr, 0);
    GxD9RenderStatePut(D3DRS_TEXTUREFACTOR, 0xFF000000u);
    // Colour comes from the black factor and alpha from the texture, unlike the static silhouette,
    // which starts with the factor's alpha.
    GxD9StageOps(0, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_TFACTOR);
}

void gp_team::SilhouetteEnd() {
    // Points stage 0 back at the diffuse colour and alpha, so that later draws do not pick up the
    // black factor.
    GxD9StageStatePut(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    GxD9StageStatePut(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    GxD9StageStatePut(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    GxD9StageStatePut(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
}

void gp_team::VertexAlphaFor(const GpD9MeshInstance& m, GxRGBA colour) {
    // Either source of transparency is enough: a colour alpha of 254 turns blending on for opaque
    // vertices, while 255 leaves the choice to the mesh.
    GxD9VertexAlphaSet((m.vertexAlpha || colour.alpha < 255) ? GX_TRUE : GX_FALSE);
}

// Slot 3, and slot 4 for a player in view: every mesh by its material's
// effect type through the material-effects passes, in the player's colour
// and with the player's textures.
void gp_team::MatFXRender(GxArenaEntry* entry, void* object, uint8_t objectType, uint32_t flags) {
    GpD9InstanceHeader* h = GpD9InstanceOf(entry);
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    const GpTeamPlayer* p = GpTeamCurrentPlayer();
    ClippingDecide(object, objectType);
    DWORD lighting = 0;
    GxD9RenderStatePeek(D3DRS_LIGHTING, &lighting);
    const bool silhouette = SilhouetteWanted(h, flags);
    if (silhouette) SilhouetteBegin();
    GxD9PixelShaderBind(nullptr);
    GxD9InstanceBind(h);
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        GpD9MeshInstance* m = &meshes[i];
        // The effect passes take no colour argument, so the material itself carries the player's
        // colour while this mesh is drawn. The object's scope is one iteration, so the colour is
        // also put back on the silhouette's early continue.
        PlayerColour colour(m->material, p);
        VertexAlphaFor(*m, colour.colour());
        if (silhouette) {
            GpMatFXRenderBlack(h, m);
            continue;
        }
        // A mesh with a vertex shader gets its material as shader constants whether or not
        // lighting is on; the others need the fixed-function material just when lit. Both come
        // after the colour swap above.
        if (m->vertexShader)
            MaterialConstantsUpload(m->material);
        else if (lighting)
            MaterialLight(m->material, colour.colour(), flags);
        GxTexture* texture = GpTeamMaterialPlayerTexture(m->material, p);
        const GpMatFXEffectSet* fx = GpMatFXMaterialEffects(m->material);
        // A material without effects counts as no effect and takes the default case, so the cases
        // that read fx are not reached with a null pointer.
        int32_t type = fx ? fx->type : gpMATFXNONE;
        // Bump vertices are made on the processor from the block's own
        // vertices, which the compact skinned vertex is not: those meshes
        // keep their other passes.
        if (m->vertexShader && type == gpMATFXBUMP) type = gpMATFXNONE;
        // The negated value is a private marker for this switch: it selects a plain pass followed
        // by the environment pass, leaving out the bump.
        if (m->vertexShader && type == gpMATFXBUMPENV) type = -gpMATFXBUMPENV;
        switch (type) {
            case gpMATFXBUMP: GpMatFXRenderBumpMap(h, m, flags, texture, fx->slots[0].bump.bumpTexture, nullptr); break;
            case gpMATFXBUMPENV:
                GpMatFXRenderBumpMap(h, m, flags, texture, fx->slots[0].bump.bumpTexture, fx->slots[1].env.texture);
                break;
            case -gpMATFXBUMPENV:
                GpMatFXRenderPlain(h, m, flags, texture);
                // The environment block sits in slot 1 when it is paired with bump, and in slot 0
                // when it is the sole effect; the number passed here follows that.
                GpMatFXRenderEnvMap(h, m, flags, 1, texture, fx->slots[1].env.texture);
                break;
            case gpMATFXENV: GpMatFXRenderEnvMap(h, m, flags, 0, texture, fx->slots[0].env.texture); break;
            case gpMATFXDUAL:
                GpMatFXRenderDual(h, m, flags, texture,
                                  GpTeamMaterialPlayerDualTexture(m->material, p, fx->slots[0].dual.texture));
                break;
            // This type keeps its dual block in slot 1, where the plain dual type uses slot 0.
            case gpMATFXUVDUAL:
                GpMatFXRenderDual(h, m, flags, texture,
                                  GpTeamMaterialPlayerDualTexture(m->material, p, fx->slots[1].dual.texture));
                break;
            default: GpMatFXRenderPlain(h, m, flags, texture); break;
        }
        // A pass may have bound vertices of its own (bump): the next mesh draws from the block again.
        GxD9InstanceBind(h);
    }
    if (silhouette) SilhouetteEnd();
}

// ---- public ----

void GpTeamStaticRender(GxArenaEntry* entry, void* object, uint8_t objectType, uint32_t flags) {
    StaticRender(entry, object, objectType, flags);
}

void GpTeamMatFXPipelinesCreate(int32_t* staticEntry, int32_t* skinnedEntry) {
    *staticEntry = *skinnedEntry = -1;
    if (GxRenderPipe* p = gp_team::AtomicPipeMake(3, gp_team::MatFXRender, GpTeamLightingSwitch)) {
        *staticEntry = GpTeamPipelineRegister(p, nullptr, nullptr);
        // A pipe that the registry refuses still belongs to this function and is disposed of here;
        // the entry stays negative to tell the caller. The skinned pipeline is attempted either
        // way.
        if (*staticEntry < 0) GxRenderPipeDispose(p);
    }
    *skinnedEntry = GpTeamMatFXSkinPipelineCreate();
}

int32_t GpTeamSlotFor(const GpAtomic* atomic, int32_t slot) {
    // Slots 1 and 2 move to their effect counterparts, 1 to 3 and 2 to 4, if the atomic has
    // effects enabled and that pipeline exists. Otherwise, and for other slots, the number comes
    // back unchanged, so the atomic is still drawn without effects.
    if ((slot == 1 || slot == 2) && GpMatFXAtomicEnabled(atomic) && GpTeamPipelineGet(slot + 2)) return slot + 2;
    return slot;
}
