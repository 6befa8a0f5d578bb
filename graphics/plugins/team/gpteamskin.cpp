// The team's skinned pipeline (slot 2): each skinned element geometry is
// instanced once in a compact two-bone vertex and every player is drawn from
// that block with a team vertex shader and the player's bones in constant
// registers. Elements whose used bones do not fit the shaders' registers are
// skinned on the processor by the skin plug-in's node body.
#include <algorithm>
#include <cstring>
#include <vector>

#include "gpteamshadow.h"
#include "d3d9/d9meshdraw.h"
#include "graphics/gpmatfx.h"
#include "plugins/matfx/gpmatfxd9.h"
#include "graphics/gpskin.h"
#include "graphics/gpteam.h"
#include "graphics/gpworld.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxd3d9bind.h"
#include "d3d9/gxd3d9fill.h"
#include "graphics/gxd3d9instance.h"
#include "d3d9/gxd3d9lights.h"
#include "graphics/gxd3d9pipes.h"
#include "graphics/gxd3d9shaderconst.h"
#include "graphics/gxd3d9state.h"
#include "d3d9/gxd3d9vbuffer.h"
#include "graphics/gxengine.h"
#include "graphics/gxpipeline.h"
#include "plugins/team/gpteamrender.h"

namespace {

// State shared by the three team nodes. Body sets the two flags afresh for each atomic, and the
// instancing, constant upload and shadow code read them from here instead of taking them as
// arguments, so none of those may run before Body has decided.
struct SkinState {
    // The current atomic is drawn with a team vertex shader rather than skinned on the processor.
    bool hardware = false;
    // Bones are numbered by their place in the skin's used-bone list and lead to the atomic's
    // space. When clear, they are numbered by hierarchy node and lead straight to world space.
    bool relative = false;
    GpTeamLighting lighting{};
    float viewProj[16] = {};  // transposed: row r = column r of view x projection
    // Render frame in which viewProj was computed; the start value marks the cache as empty.
    uint32_t viewProjFrame = 0xFFFFFFFFu;
    std::vector<float> scratch;  // bone rows, 12 floats a bone
};
SkinState g_skin;

IDirect3DDevice9* TeamDevice() { return GxD9DeviceStateGet()->device; }

// `count` is in registers of four floats, not in floats. Without a device, or with nothing to
// send, the call does nothing.
void Upload(int32_t reg, const float* data, int32_t count) {
    IDirect3DDevice9* device = TeamDevice();
    if (device && count > 0) device->SetVertexShaderConstantF(UINT(reg), data, UINT(count));
}

// Fails when the skin plug-in offers no node or no init, since the processor path could not run
// without its callbacks. The plug-in's init fills the node's private data, which is why each team
// node reserves sizeof(GpSkinNodeCallbacks).
GxBool NodeInit(GxPipeNode* node) {
    // The processor path runs the skin plug-in's node body with its own callbacks.
    GxPipeNodeDef* skin = GpSkinNodeGet();
    return skin && skin->nodeInit ? skin->nodeInit(node) : GX_FALSE;
}

void SkinnedRender(GxArenaEntry* entry, void* object, uint8_t objectType, uint32_t flags);
void MatFXSkinnedRender(GxArenaEntry* entry, void* object, uint8_t objectType, uint32_t flags);

// The lit team nodes: the skin plug-in's block with the team's render and
// lighting switch in its first two slots, which both paths call (the skin
// plug-in's processor path: lighting, then render).
GxBool LitNodeInit(GxPipeNode* node, GpD9RenderFn render) {
    if (!NodeInit(node)) return GX_FALSE;
    auto* cb = static_cast<GpSkinNodeCallbacks*>(node->privateData);
    cb->render = render;
    cb->lighting = GpTeamLightingSwitch;
    return GX_TRUE;
}
GxBool SkinNodeInit(GxPipeNode* node) { return LitNodeInit(node, SkinnedRender); }
GxBool MatFXNodeInit(GxPipeNode* node) {
    if (!LitNodeInit(node, MatFXSkinnedRender)) return GX_FALSE;
    // The skin plug-in's own shader path draws these with the material effects too.
    auto* cb = static_cast<GpSkinNodeCallbacks*>(node->privateData);
    // The two shader callbacks are replaced only where the plug-in has set up `begin`; otherwise
    // both stay as its init left them.
    if (cb->begin) {
        cb->find = GpMatFXShaderFind;
        cb->meshDraw = GpMatFXShaderMeshDraw;
    }
    return GX_TRUE;
}

GxBool NodeBody(GxPipeNode* node, const GxPipeRunParams* params);
GxBool ShadowNodeBody(GxPipeNode* node, const GxPipeRunParams* params);

// Uses the plain NodeInit: the shadow pass returns before the processor path and draws through
// ShadowRender, so it needs no team render or lighting callback.
GxPipeNodeDef g_shadowNode = {"nodeTeamShadowSkinAtomicAllInOne.csl",
                              ShadowNodeBody,
                              nullptr,
                              nullptr,
                              NodeInit,
                              nullptr,
                              nullptr,
                              nullptr,
                              0,
                              nullptr,
                              nullptr,
                              0,
                              nullptr,
                              int32_t(sizeof(GpSkinNodeCallbacks)),
                              0,
                              0};

GxPipeNodeDef g_matfxNode = {"nodeTeamMatFXSkinAtomicAllInOne.csl",
                             NodeBody,
                             nullptr,
                             nullptr,
                             MatFXNodeInit,
                             nullptr,
                             nullptr,
                             nullptr,
                             0,
                             nullptr,
                             nullptr,
                             0,
                             nullptr,
                             int32_t(sizeof(GpSkinNodeCallbacks)),
                             0,
                             0};

GxPipeNodeDef g_node = {"nodeTeamSkinAtomicAllInOne.csl",
                        NodeBody,
                        nullptr,
                        nullptr,
                        SkinNodeInit,
                        nullptr,
                        nullptr,
                        nullptr,
                        0,
                        nullptr,
                        nullptr,
                        0,
                        nullptr,
                        int32_t(sizeof(GpSkinNodeCallbacks)),
                        0,
                        0};

// The shader reads just v1.x and v1.y, so two normalised components are enough, and the 16-bit
// pairs come first for precision. Each candidate takes four bytes, so the choice never changes the
// vertex stride. D3DCOLOR is the fallback because it needs no capability bit.
uint8_t WeightType(uint32_t caps) {
    if (caps & D3DDTCAPS_USHORT2N) return D3DDECLTYPE_USHORT2N;
    if (caps & D3DDTCAPS_SHORT2N) return D3DDECLTYPE_SHORT2N;
    if (caps & D3DDTCAPS_DEC3N) return D3DDECLTYPE_DEC3N;
    if (caps & D3DDTCAPS_UBYTE4N) return D3DDECLTYPE_UBYTE4N;
    return D3DDECLTYPE_D3DCOLOR;
}

// Environment-mapped materials take their second set from c7-c8.
int32_t ShaderFor(const GpGeom* g, const GpMtl* material) {
    // The environment test comes first: such a material gets the environment shader even on a
    // geometry with two texture sets, and its second stored set is then not read.
    if (GpMatFXMaterialEffectType(material) == gpMATFXENV) return gpTEAMSHADERSKINENV;
    return g->texCoordSetCount >= 2 ? gpTEAMSHADERSKIN2 : gpTEAMSHADERSKIN1;
}

// The compact skinned vertex and its fill.
GxBool Instance(void* object, GpD9InstanceHeader* h, GxBool) {
    auto* atomic = static_cast<GpAtomic*>(object);
    GpGeom* g = atomic->geometry;
    GpSkinData* skin = GpSkinGeometryQuerySkin(g);
    const D3DCAPS9* caps = GxD9DeviceCapsGet();
    if (!skin || !caps || !g->poses) return GX_FALSE;
    const uint32_t types = caps->DeclTypes;
    // Four fixed elements, at most eight texture sets and the end marker make 13 entries, within
    // the 16 reserved.
    D3DVERTEXELEMENT9 el[16];
    int32_t n = 0;
    WORD offset = 0;
    // Appends one element at the running offset, so the order of the calls is the layout in memory
    // and the final offset is the stride.
    auto add = [&](uint8_t type, uint8_t usage, uint8_t index) {
        el[n++] = {0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index};
        offset = WORD(offset + GpD9DeclTypeSize(type));
    };
    add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    add(WeightType(types), D3DDECLUSAGE_BLENDWEIGHT, 0);
    add(D3DDECLTYPE_SHORT2, D3DDECLUSAGE_BLENDINDICES, 0);
    add((types & D3DDTCAPS_DEC3N) ? D3DDECLTYPE_DEC3N : D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    const int32_t T = std::min<int32_t>(g->texCoordSetCount, 8);
    // Full float pairs are kept only while the vertex fits in 32 bytes. With a packed normal the
    // fixed part is 12 + 4 + 4 + 4 = 24, so one set fits at 32 but two would need 40 and take the
    // picked type instead. A FLOAT3 normal already fills the 32.
    const bool wide = offset + 8 * T <= 32;
    for (int32_t i = 0; i < T; ++i)
        add(wide ? uint8_t(D3DDECLTYPE_FLOAT2)
                 : uint8_t(GpD9TexCoordTypePick(reinterpret_cast<const GxV2d*>(g->texCoords[i]), g->vertexCount)),
            D3DDECLUSAGE_TEXCOORD, uint8_t(i));
    el[n] = D3DDECL_END();
    const uint32_t stride = offset, vc = uint32_t(g->vertexCount);
    h->totalVertexCount = vc;
    if (!GxD9VertexDeclAcquire(el, &h->declaration) || !h->declaration) return GX_FALSE;
    GpD9VertexStream& s = h->streams[0];
    UINT at = 0;
    s.stride = stride;
    if (!GxD9StaticVertexAlloc(stride, stride * vc, &s.buffer, &at) || !s.buffer) return GX_FALSE;
    s.offset = at;
    s.managed = 1;
    s.elements = uint16_t(2 | 4);
    for (int32_t i = 0; i < T; ++i) s.elements = uint16_t(s.elements | (0x10u << i));
    h->streamOffsets = GX_FALSE;
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        // The block is a slice of a larger buffer, so its byte offset becomes a vertex number;
        // this needs `at` to be a multiple of the stride. For example, at 3200 with stride 32 and
        // a lowest index of 10, the base is 110.
        meshes[i].baseVertexIndex = at / stride + meshes[i].minVertexIndex;
        meshes[i].vertexShader = GpTeamShaderGet(ShaderFor(g, meshes[i].material));
    }
    void* p = nullptr;
    if (FAILED(s.buffer->Lock(at, stride * vc, &p, D3DLOCK_NOSYSLOCK)) || !p) return GX_FALSE;
    auto* dst = static_cast<uint8_t*>(p);
    // The skin may cover fewer vertices than the geometry, so the weight and index fills stop at
    // the smaller count while the other elements run over all vertices.
    const int32_t count = std::min<int32_t>(int32_t(vc), skin->vertexCount);
    // Two weights a vertex: the first clamped to 1, the second its complement.
    for (int32_t v = 0; v < skin->vertexCount; ++v) {
        // The weights are rewritten in the skin data itself, so later readers see two influences
        // as well. A vertex with 0.5, 0.3, 0.2, 0 becomes 0.5, 0.5, 0, 0: the second bone takes
        // over what the dropped ones held, and the sum stays 1.
        float* w = skin->vertexWeights + 4 * v;
        if (w[0] >= 1.0f)
            w[0] = 1.0f, w[1] = 0.0f;
        else
            w[1] = 1.0f - w[0];
        w[2] = w[3] = 0.0f;
    }
    // Maps a bone number to its register offset, three rows a bone. With used bones 4, 9, 12 in
    // relative mode, bone 9 maps to 3 and reads c12-c14; in the other mode it maps to 27 and reads
    // c36-c38. The result is baked into the shared vertices, so every player drawn from the block
    // must get the same value of `relative`.
    uint8_t table[256] = {};
    if (g_skin.relative)
        for (int32_t k = 0; k < skin->usedBoneCount; ++k) table[skin->usedBones[k]] = uint8_t(3 * k);
    else
        for (int32_t b = 0; b < 256; ++b) table[b] = uint8_t(std::min(3 * b, 255));
    const GpGeomPose* pose = g->poses;
    for (int32_t e = 0; e < n; ++e) {
        uint8_t* d = dst + el[e].Offset;
        switch (el[e].Usage) {
            case D3DDECLUSAGE_POSITION:
                GpD9FillVectors(el[e].Type, d, pose->positions, int32_t(vc), int32_t(stride));
                break;
            case D3DDECLUSAGE_BLENDWEIGHT:
                GpD9FillWeights(el[e].Type, d, skin->vertexWeights, count, int32_t(stride));
                break;
            case D3DDECLUSAGE_BLENDINDICES:
                GpD9FillBoneIndices(el[e].Type, d, reinterpret_cast<const uint8_t*>(skin->vertexIndices), table, count,
                                    int32_t(stride));
                break;
            case D3DDECLUSAGE_NORMAL:
                if (pose->normals) GpD9FillVectors(el[e].Type, d, pose->normals, int32_t(vc), int32_t(stride));
                break;
            case D3DDECLUSAGE_TEXCOORD:
                GpD9FillTexCoords(el[e].Type, d, reinterpret_cast<const GxV2d*>(g->texCoords[el[e].UsageIndex]),
                                  int32_t(vc), int32_t(stride));
                break;
            default: break;
        }
    }
    s.buffer->Unlock();
    return GX_TRUE;
}

// The shaders form each output component as a dp4 with one register, so a register must hold a
// column of the row-vector matrix. The x translation m[3][0] thus lands in out[3], the w of the
// first register.
void Transposed(float out[16], const D3DMATRIX& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[4 * r + c] = m.m[c][r];
}

// Row-vector order: `a` is applied first, then `b`. The result is built in a local, so a caller
// may assign it back to one of the arguments.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX o{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a.m[r][k] * b.m[k][c];
            o.m[r][c] = s;
        }
    return o;
}

// Widens the library's four 3-component rows to 4 x 4 by adding the column 0, 0, 0, 1; the
// library's flags are not carried over.
D3DMATRIX FromLibrary(const GxMatrix& m) {
    D3DMATRIX o{};
    const GxV3d rows[4] = {m.right, m.up, m.at, m.pos};
    for (int r = 0; r < 4; ++r) {
        o.m[r][0] = rows[r].x;
        o.m[r][1] = rows[r].y;
        o.m[r][2] = rows[r].z;
        o.m[r][3] = r == 3 ? 1.0f : 0.0f;
    }
    return o;
}

// Reads the transforms the driver holds at the moment of the call, so the camera must already be
// set up.
D3DMATRIX ViewProjection() {
    D3DMATRIX v, p;
    GxD9TransformFetch(D3DTS_VIEW, &v);
    GxD9TransformFetch(D3DTS_PROJECTION, &p);
    return Multiply(v, p);
}

// Fills the registers that belong to the atomic and the player: c0-c3 clip matrix, c5 light
// direction, bone rows from c9. The material registers are left to MaterialConstantsUpload, which
// runs for each mesh.
void ConstantsUpload(GpAtomic* atomic, GpSkinData* skin, int32_t nodes, const GpTeamPalette& palette) {
    const uint32_t frame = GxEngineInstance ? GxEngineInstance->renderFrame : 0;
    // In world-space mode every atomic uses the same clip matrix, so it is computed once a render
    // frame.
    if (frame != g_skin.viewProjFrame) {
        Transposed(g_skin.viewProj, ViewProjection());
        g_skin.viewProjFrame = frame;
    }
    Upload(5, g_skin.lighting.direction, 1);
    const float* rows = reinterpret_cast<const float*>(palette.matrices);
    const int32_t U = skin->usedBoneCount;
    if (g_skin.relative) {
        GxFrame* f = GpAtomicGetFrame(atomic);
        const GxMatrix* ltm = f ? GxFrameGetLTM(f) : nullptr;
        // Relative bones stop at the atomic's space, so the frame's LTM has to be part of the clip
        // matrix, which therefore differs for each atomic. Without a frame the shared view x
        // projection serves alone.
        float clip[16];
        if (ltm)
            Transposed(clip, Multiply(FromLibrary(*ltm), ViewProjection()));
        else
            std::memcpy(clip, g_skin.viewProj, sizeof clip);
        Upload(0, clip, 4);
        // Zero-filled first, so a used bone the hierarchy lacks keeps empty rows and adds nothing
        // to a vertex. At least one bone's room is kept for an empty list.
        g_skin.scratch.assign(size_t(12) * size_t(std::max(U, 1)), 0.0f);
        for (int32_t k = 0; k < U; ++k) {
            const int32_t b = skin->usedBones[k];
            if (b >= nodes) continue;
            // Palette entries are 16 floats apart even when only the first 12 hold data; the
            // registers are packed at 12.
            const float* m = rows + 16 * b;
            float* o = &g_skin.scratch[size_t(12) * size_t(k)];
            if (GpTeamPalette3x4()) {
                std::memcpy(o, m, 12 * sizeof(float));
            } else {
                // A 4 x 4 library matrix (right, up, at, pos rows) into three rows.
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 4; ++c) o[4 * r + c] = m[4 * c + r];
            }
        }
        Upload(9, g_skin.scratch.data(), 3 * U);
        return;
    }
    Upload(0, g_skin.viewProj, 4);
    g_skin.scratch.assign(size_t(12) * size_t(std::max(nodes, 1)), 0.0f);
    // Copies the first 12 of each 16 floats unchanged, so this mode needs a palette whose entries
    // are already three rows of four.
    for (int32_t b = 0; b < nodes; ++b) std::memcpy(&g_skin.scratch[size_t(12) * size_t(b)], rows + 16 * b, 48);
    // With no more nodes than used bones, picking runs would save nothing, so the whole palette
    // goes up in one call.
    if (nodes <= U) {
        Upload(9, g_skin.scratch.data(), 3 * nodes);
        return;
    }
    // Sends only the used bones, joining consecutive numbers into one call. Used bones 2, 3, 4, 9
    // give nine registers from c15 and three from c36. A run reaching past the last node is cut
    // there.
    for (int32_t k = 0; k < U;) {
        int32_t L = 1;
        while (k + L < U && skin->usedBones[k + L] == skin->usedBones[k] + L) ++L;
        const int32_t b = skin->usedBones[k];
        if (b < nodes) Upload(9 + 3 * b, &g_skin.scratch[size_t(12) * size_t(b)], 3 * std::min(L, nodes - b));
        k += L;
    }
}

}  // namespace

// Writes the rows that turn a skinned normal into a texture coordinate: rows[0..3] give u,
// rows[4..7] give v. The shader puts the vertex's w, 1 for a three-float position, beside the
// normal, and that w brings in the 0.5 offsets.
void gp_team::EnvironmentRows(GxFrame* frame, float rows[8]) {
    // M: the frame's inverse with its right row negated, or the view; the
    // position row is left out (only the normal's direction picks the texel).
    D3DMATRIX M;
    if (frame) {
        GxMatrix inverse;
        GxMatrixInverse(&inverse, GxFrameGetLTM(frame));
        M = FromLibrary(inverse);
        // Row 0 multiplies the incoming normal's x, so negating it mirrors x before the rotation.
        for (int c = 0; c < 3; ++c) M.m[0][c] = -M.m[0][c];
    } else {
        GxD9TransformFetch(D3DTS_VIEW, &M);
    }
    M.m[3][0] = M.m[3][1] = M.m[3][2] = 0.0f;
    M.m[0][3] = M.m[1][3] = M.m[2][3] = 0.0f;
    M.m[3][3] = 1.0f;
    // E maps (x, y, z) to (0.5 x + 0.5, -0.5 y + 0.5).
    D3DMATRIX E{};
    E.m[0][0] = 0.5f;
    E.m[1][1] = -0.5f;
    E.m[2][2] = 1.0f;
    E.m[3][0] = 0.5f;
    E.m[3][1] = 0.5f;
    const D3DMATRIX ME = Multiply(M, E);
    for (int r = 0; r < 4; ++r) {
        rows[r] = ME.m[r][0];
        rows[4 + r] = ME.m[r][1];
    }
}

// Reads the material's colour as it stands, so a caller that wants the player's colour must hold a
// PlayerColour or PlayerMaterials across the call. A null material counts as white with both
// surface factors 1.
void gp_team::MaterialConstantsUpload(const GpMtl* mtl) {
    const GxRGBA c = mtl ? mtl->colour : GxRGBA{255, 255, 255, 255};
    const bool white = c.red == 255 && c.green == 255 && c.blue == 255 && c.alpha == 255;
    const float ka = mtl ? mtl->surface.ambient : 1.0f, kd = mtl ? mtl->surface.diffuse : 1.0f;
    const float tint[3] = {white ? 1.0f : c.red / 255.0f, white ? 1.0f : c.green / 255.0f,
                           white ? 1.0f : c.blue / 255.0f};
    // Five registers in a row: floats 0-3 are c4 (ambient and the material's alpha), 4-7 c5
    // (direction), 8-11 c6 (light colour), 12-19 c7-c8. An ambient of 0.5 with factor 1 and a red
    // of 51 gives 0.5 x 1 x 0.2 = 0.1 in c4.x.
    float regs[20] = {};
    for (int i = 0; i < 3; ++i) {
        regs[i] = g_skin.lighting.ambient[i] * ka * tint[i];
        regs[8 + i] = g_skin.lighting.colour[i] * kd * tint[i];
    }
    regs[3] = white ? 1.0f : c.alpha / 255.0f;
    std::memcpy(regs + 4, g_skin.lighting.direction, sizeof(float) * 4);
    regs[11] = 1.0f;
    // c7 and c8 are sent only when the environment shader will read them; other materials leave
    // their old contents in place.
    if (GpMatFXMaterialEffectType(mtl) == gpMATFXENV) {
        EnvironmentRows(GpMatFXMaterialEnvFrame(mtl), regs + 12);
        Upload(4, regs, 5);
        return;
    }
    Upload(4, regs, 3);
}

namespace {

// The skinned render: each mesh in the player's colour, with the player's
// texture; unlit elements without shaders as a black silhouette.
void SkinnedRender(GxArenaEntry* entry, void* object, uint8_t objectType, uint32_t flags) {
    GpD9InstanceHeader* h = GpD9InstanceOf(entry);
    const GpTeamPlayer* p = GpTeamCurrentPlayer();
    gp_team::ClippingDecide(object, objectType);
    DWORD lighting = 0;
    // Read once before the loop; it decides whether meshes without a shader need a fixed-function
    // material.
    GxD9RenderStatePeek(D3DRS_LIGHTING, &lighting);
    const bool silhouette = gp_team::SilhouetteWanted(h, flags);
    if (silhouette) gp_team::SilhouetteBegin();
    GxD9PixelShaderBind(nullptr);
    GxD9InstanceBind(h);
    const bool textured = (flags & (gpGEOMTEXTURED | gpGEOMTEXTURED2)) != 0;
    // Starts at -1 so that the first mesh sets the stages whatever it is; afterwards they change
    // only when textured and untextured meshes alternate. The silhouette keeps its own stage 0 and
    // skips this.
    int32_t modulated = -1;  // stage 0 reads the texture (1) or the diffuse colour only (0)
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        GpD9MeshInstance& m = meshes[i];
        // Lives for one pass of the loop: the material carries the player's colour until the mesh
        // is drawn, then gets its own back before the next mesh, which may share it.
        gp_team::PlayerColour colour(m.material, p);
        GxTexture* texture = textured ? GpTeamMaterialPlayerTexture(m.material, p) : nullptr;
        GxD9StageTextureSet(texture, 0);
        if (!silhouette && int32_t(texture != nullptr) != modulated) {
            // The default render's stage 0, textured or not (the material colour never goes through the factor here).
            const uint32_t mode = texture ? 1u : 0u;
            GxD9MeshStagesSet(mode, modulated < 0 ? kGxD9MeshModeNone : uint32_t(modulated));
            modulated = int32_t(mode);
        }
        gp_team::VertexAlphaFor(m, colour.colour());
        GxD9VertexShaderBind(m.vertexShader);
        // A shader takes material and light from constants. A mesh without one needs the driver's
        // material, but only when lighting is on and no silhouette replaces its colour.
        if (m.vertexShader) {
            gp_team::MaterialConstantsUpload(m.material);
        } else if (lighting && !silhouette) {
            const GpMtl* mtl = m.material;
            const GxD9SurfaceProps props =
                mtl ? GxD9SurfaceProps{mtl->surface.ambient, mtl->surface.specular, mtl->surface.diffuse}
                    : GxD9SurfaceProps{1, 1, 1};
            GxD9MaterialApply(&props, colour.colour(), flags);
        }
        gp_team::MeshDraw(h, m);
    }
    if (silhouette) gp_team::SilhouetteEnd();
}

// The material-effects render of a skinned element, for a player in view.
void MatFXSkinnedRender(GxArenaEntry* entry, void* object, uint8_t objectType, uint32_t flags) {
    const GpTeamPlayer* p = GpTeamCurrentPlayer();
    // Body tests visibility only on the shader path. The processor path gets here through the skin
    // plug-in's node body, so the test is needed again.
    if (p && p->visibility != 0) gp_team::MatFXRender(entry, object, objectType, flags);
}

// Every shadow of the player multiplies the scene once by the texture
// factor, guarded by the stencil so that overlapping shadows darken once.
void ShadowRender(GpAtomic* atomic, GpD9InstanceHeader* h, const GpTeamPlayer* p) {
    if (!p || p->numShadows == 0) return;
    GpTeamShadowStates kept{};
    // Must come before the shader is chosen, because it records whether fog is on, and only the
    // fog variant writes oFog.
    GpTeamShadowStatesBegin(&kept);
    GxD9InstanceBind(h);
    GxFrame* f = GpAtomicGetFrame(atomic);
    const GxMatrix* ltm = f ? GxFrameGetLTM(f) : nullptr;
    const D3DMATRIX vp = ViewProjection();
    IDirect3DVertexShader9* shader = GpTeamShaderGet(kept.fog ? gpTEAMSHADERSHADOWFOG : gpTEAMSHADERSHADOW);
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    for (uint32_t k = 0; k < p->numShadows && k < gpTEAMMAXSHADOWS; ++k) {
        GxMatrix shadow;
        GpTeamShadowMatrix(&shadow, p, k);
        D3DMATRIX m = FromLibrary(shadow);
        // The shadow projection works in world space. Relative bones leave the vertex in the
        // atomic's space, so the LTM goes in front; otherwise the bones have already brought it to
        // the world.
        if (g_skin.relative && ltm) m = Multiply(FromLibrary(*ltm), m);
        float clip[16];
        Transposed(clip, Multiply(m, vp));
        // Only c0-c3 change from one shadow to the next; the bones sent by ConstantsUpload stay in
        // place and pose each shadow like the body.
        Upload(0, clip, 4);
        GxD9RenderStatePut(D3DRS_TEXTUREFACTOR, GpTeamShadowFactor(p->shadowStrength[k]));
        GxD9RenderStatePut(D3DRS_CLIPPING, (p->shadowClipBits >> k) & 1u);
        GxD9VertexShaderBind(shader);
        for (uint32_t i = 0; i < h->meshCount; ++i) gp_team::MeshDraw(h, meshes[i]);
    }
    GpTeamShadowStatesEnd(&kept);
}

// Chooses the path, makes sure the shared block is current, sends the constants and draws either
// body or shadows. An atomic without geometry, or a player out of view on the shader path, counts
// as success, not failure.
GxBool Body(GxPipeNode* node, const GxPipeRunParams* params, bool shadow) {
    auto* atomic = static_cast<GpAtomic*>(params->object);
    GpTeamPlayer* player = GpTeamCurrentPlayer();
    GpGeom* g = atomic ? atomic->geometry : nullptr;
    if (!g) return GX_TRUE;
    GpHAnimHierarchy* H =
        player && player->hierarchyFrame ? GpHAnimFrameQueryHierarchy(player->hierarchyFrame) : nullptr;
    GpSkinAtomicBindHierarchy(atomic, H);
    GpSkinData* skin = GpSkinGeometryQuerySkin(g);
    const int32_t S = GpTeamHardwareBoneLimit();
    // The shader path is limited by the bones this geometry uses, the numbering by the whole
    // hierarchy. With a limit of, say, 29: 25 nodes give world-space bones; 40 nodes with 20 used
    // give relative ones; 35 used bones go to the processor.
    g_skin.hardware = H && skin && GpTeamShaderGet(gpTEAMSHADERSKIN1) && skin->usedBoneCount <= S;
    g_skin.relative = !H || S < H->numNodes;
    if (!g_skin.hardware) {
        // The shadow pass has nothing to do here, because the lit pass draws these shadows itself
        // while the skinned vertices still belong to this player.
        if (shadow) return GX_TRUE;
        // Processor-skinned vertices exist for this player only: its shadows follow the body at once.
        // The skin plug-in skins with the palette the player already has.
        GpSkinPaletteSetting mine = {};
        const uint16_t frame = GxEngineInstance ? GxEngineInstance->renderFrame : 0;
        // The player's palette is lent only if it is valid, relative and of this very frame; a
        // stale one would pose the body as in an earlier frame. Otherwise an empty setting is
        // swapped in.
        if (player && H && player->palette.valid && player->palette.relative && player->palette.frame == frame)
            mine = {player->palette.matrices, H, player->palette.count, frame,
                    player->palette.rows3x4 ? GX_TRUE : GX_FALSE};
        const GpSkinPaletteSetting before = GpSkinPaletteSettingSwap(mine);
        GxBool drawn;
        {
            // The inner scope puts the materials back before the shadows are drawn.
            gp_team::PlayerMaterials wear(g, player);
            drawn = GpSkinNodeBody(node, params);
        }
        // The earlier setting returns whether or not the draw succeeded, so the lent palette does
        // not reach the next atomic.
        GpSkinPaletteSettingSwap(before);
        if (drawn) GpTeamShadowsAfterProcessorSkin(atomic, player);
        return drawn;
    }
    if (!player || player->visibility == 0) return GX_TRUE;
    if (g->vertexCount <= 0 || !g->meshList || g->meshList->meshCount == 0 || !g->poses) return GX_TRUE;
    GxArenaEntry* entry = g->resEntry;
    // A different serial means the mesh list has changed since the block was built, so the block
    // is dropped and built anew below.
    if (entry && GpD9InstanceOf(entry)->serial != g->meshList->serial) {
        GxArenaEntryFree(entry);
        entry = nullptr;
    }
    if (!entry) {
        // The block hangs on the geometry, not the atomic, so other atomics with the same geometry
        // find it ready.
        if (!GpD9MeshesInstance(atomic, g, gpD9OBJECTATOMIC, &g->resEntry, g->meshList, Instance, GX_FALSE))
            return GX_FALSE;
        g->lockFlags = 0;
        entry = g->resEntry;
        if (!entry) return GX_FALSE;
    } else {
        // A material's effect can change while the block lives on, and the shaders may have been
        // created again, so the pointers are looked up for every draw.
        GpD9MeshInstance* meshes = GpD9InstanceMeshes(GpD9InstanceOf(entry));
        for (uint32_t i = 0; i < GpD9InstanceOf(entry)->meshCount; ++i)
            meshes[i].vertexShader = GpTeamShaderGet(ShaderFor(g, meshes[i].material));
        GxArenaEntryUse(entry);
    }
    ConstantsUpload(atomic, skin, H->numNodes, player->palette);
    if (shadow) {
        ShadowRender(atomic, GpD9InstanceOf(entry), player);
        return GX_TRUE;
    }
    const auto* cb = static_cast<const GpSkinNodeCallbacks*>(node->privateData);
    if (cb && cb->render) cb->render(entry, atomic, gpD9OBJECTATOMIC, g->format);
    return GX_TRUE;
}

GxBool NodeBody(GxPipeNode* node, const GxPipeRunParams* params) { return Body(node, params, false); }
GxBool ShadowNodeBody(GxPipeNode* node, const GxPipeRunParams* params) { return Body(node, params, true); }

// Once registration succeeds the pipe is left to the registry; if it fails, the pipe is disposed
// of here and the negative result is passed on.
int32_t PipeRegister(GxPipeNodeDef* def, int32_t slot) {
    GxRenderPipe* p = GxRenderPipeOfOneNode(def, gpTEAMPLUGINID, slot);
    if (!p) return -1;
    const int32_t entry = GpTeamPipelineRegister(p, nullptr, nullptr);
    if (entry < 0) GxRenderPipeDispose(p);
    return entry;
}

}  // namespace

// Picks one directional and one ambient lamp for the shaders and the fixed pipeline alike. The
// team's own lamps come first and the world's global lamps fill only what is missing: a team with
// just an ambient lamp keeps it and takes the first usable directional lamp of the world.
void GpTeamLightingSetup(GpTeam* team) {
    GpTeamLighting& l = g_skin.lighting;
    l = {};
    l.ambient[3] = 1.0f;
    l.colour[3] = 1.0f;
    bool haveDir = false, haveAmb = false;
    auto takeDir = [&](GpLamp* lamp) {
        GxFrame* f = GpLampGetFrame(lamp);
        const GxMatrix* m = f ? GxFrameGetLTM(f) : nullptr;
        // A lamp without a frame has no direction and counts as not found, so the search goes on.
        if (!m) return;
        // The w of 0 is used by the skin shaders as the floor in max(c5.w, -(N . L)), which keeps
        // surfaces turned away from the light at zero.
        l.direction[0] = m->at.x, l.direction[1] = m->at.y, l.direction[2] = m->at.z, l.direction[3] = 0.0f;
        l.colour[0] = lamp->colour.red, l.colour[1] = lamp->colour.green, l.colour[2] = lamp->colour.blue;
        GpD9DirectionalLightAdd(lamp);
        haveDir = true;
    };
    auto takeAmb = [&](GpLamp* lamp) {
        l.ambient[0] += lamp->colour.red, l.ambient[1] += lamp->colour.green, l.ambient[2] += lamp->colour.blue;
        haveAmb = true;
    };
    auto finish = [&](GxBool enable) {
        // Bit 1 stands for a direction, bit 2 for ambient; GpTeamLightingSwitch reads them later.
        l.found = (haveDir ? 1u : 0u) | (haveAmb ? 2u : 0u);
        GxD9WorldAmbientSet(l.ambient[0], l.ambient[1], l.ambient[2]);
        GpD9HardwareLightsCommit(enable);
    };
    if (team && team->directional) takeDir(team->directional);
    if (team && team->ambient) takeAmb(team->ambient);
    if (haveDir && haveAmb) return finish(GX_TRUE);
    GpWorld* world = GxEngineInstance ? static_cast<GpWorld*>(GxEngineInstance->currentWorld) : nullptr;
    if (world)
        for (GxLink* k = world->globalLamps.next; k != &world->globalLamps; k = k->next) {
            // The list link sits inside the lamp, so the lamp's address is the link's minus the
            // offset of inWorld.
            GpLamp* lamp = reinterpret_cast<GpLamp*>(reinterpret_cast<uint8_t*>(k) - offsetof(GpLamp, inWorld));
            if (!(lamp->head.object.flags & gpLAMPLIGHTATOMICS)) continue;
            // Any global lamp that is not directional is taken as ambient.
            if (lamp->head.object.subType == gpLAMPDIRECTIONAL) {
                if (!haveDir) takeDir(lamp);
            } else if (!haveAmb) {
                takeAmb(lamp);
            }
            if (haveDir && haveAmb) return finish(GX_TRUE);
        }
    if (!haveDir) {
        for (float& v : l.direction) v = 0.0f;
        l.colour[0] = l.colour[1] = l.colour[2] = 0.0f;
    }
    finish(GX_FALSE);
}

// Ambient alone is enough to turn lighting on, with the ambient colour left as the setup made it.
// Without ambient that colour is cleared, and lighting stays on only for a directional lamp: found
// = 1 gives on, 0 gives off.
void GpTeamLightingSwitch(void*) {
    const uint32_t found = g_skin.lighting.found;
    if (found & 2) {
        GxD9RenderStatePut(D3DRS_LIGHTING, TRUE);
        return;
    }
    GxD9RenderStatePut(D3DRS_AMBIENT, 0);
    GxD9RenderStatePut(D3DRS_LIGHTING, (found & 1) ? TRUE : FALSE);
}

// Points at the live state, so the contents change with the next GpTeamLightingSetup.
const GpTeamLighting* GpTeamLightingGet() { return &g_skin.lighting; }
// Answers for the last atomic with a geometry that went through Body, not for a player or the
// team.
GxBool GpTeamSkinHardware() { return g_skin.hardware ? GX_TRUE : GX_FALSE; }

int32_t GpTeamSkinPipelineCreate() { return PipeRegister(&g_node, 2); }
int32_t GpTeamSkinShadowPipelineCreate() { return PipeRegister(&g_shadowNode, 6); }
int32_t GpTeamMatFXSkinPipelineCreate() { return PipeRegister(&g_matfxNode, 4); }

// Gives back the scratch memory and marks the cached view x projection as empty, so the next
// upload computes it afresh.
void GpTeamSkinPipelineRelease() {
    g_skin.scratch.clear();
    g_skin.scratch.shrink_to_fit();
    g_skin.viewProjFrame = 0xFFFFFFFFu;
}
