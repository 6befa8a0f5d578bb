// The material-effects pipelines on the Direct3D 9 driver: the atomic and
// sector pipelines built on the driver's all-in-one nodes, the device
// capability words, the six pixel shaders, and the plain, black, dual and
// environment passes.
//
// Every pass changes device state only through the driver's state cache
// and puts back what it changed (blends, Z write, lighting, fog colour,
// texture transforms, coordinate indices) once its draws are done.
#include <cmath>
#include <cstring>

#include "graphics/gxd3d9bind.h"
#include "graphics/gxd3d9pipes.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "platform/d3dx9.h"
#include "plugins/matfx/gpmatfxd9.h"
#include "plugins/matfx/gpmatfxinternal.h"

namespace {

// Holds the module state behind both effect pipelines. gp_matfx::PipelinesCreate fills it: first
// the capability words and pixel shaders, then one pipe for atomics and one for world sectors,
// each with its node's instance callback swapped for one here and its render callback set to
// GpMatFXRender. At draw time GpMatFXRender walks the meshes of an instance block and sends each
// to the pass its material's effect needs. The passes read caps to choose between one draw and
// two, and clear some of its flags when the device refuses a set-up.
struct Pipes {
    GxRenderPipe* atomic = nullptr;
    GxRenderPipe* sector = nullptr;
    GpD9InstanceFn atomicInstance = nullptr;  // the replaced callbacks
    GpD9InstanceFn sectorInstance = nullptr;
    GpMatFXCaps caps;
};
Pipes g_pipes;

// The six ps_1_1 programs: t0..t2 the stage textures, v0 the diffuse colour,
// c0 the environment coefficient.
const char* const kPixelShaderText[gpMATFXPIXELSHADERCOUNT] = {
    // PS0: t0 (1 - t0.a) v0 + t1 t1.a v0
    "ps_1_1\n"
    "tex t0\n"
    "tex t1\n"
    "mul r0, t1, t1.a\n"
    "mad r0, t0, 1-t0.a, r0\n"
    "mul r0, r0, v0\n",
    // PS1: colour t0 v0 + t1 t1.a c0, alpha t0.a v0.a
    "ps_1_1\n"
    "tex t0\n"
    "tex t1\n"
    "mul r1, t1, t1.a\n"
    "mul r1, r1, c0\n"
    "mad r0.rgb, t0, v0, r1\n"
    "+mul r0.a, t0.a, v0.a\n",
    // PS2: colour t0 t0.a c0 + v0, alpha v0.a
    "ps_1_1\n"
    "tex t0\n"
    "mul r1, t0, t0.a\n"
    "mad r0.rgb, r1, c0, v0\n"
    "+mov r0.a, v0.a\n",
    // PS3: PS0 + t2 t2.a c0
    "ps_1_1\n"
    "tex t0\n"
    "tex t1\n"
    "tex t2\n"
    "mul r0, t1, t1.a\n"
    "mad r0, t0, 1-t0.a, r0\n"
    "mul r0, r0, v0\n"
    "mul r1, t2, t2.a\n"
    "mad r0, r1, c0, r0\n",
    // PS4: r = (t0.rgb (1 - t0.a), t0.a) v0 + (t1.rgb t1.a, t1.a) v0; r + t2 t2.a r.a c0
    "ps_1_1\n"
    "tex t0\n"
    "tex t1\n"
    "tex t2\n"
    "mul r0.rgb, t1, t1.a\n"
    "+mov r0.a, t1.a\n"
    "mad r0.rgb, t0, 1-t0.a, r0\n"
    "+add r0.a, t0.a, r0.a\n"
    "mul r0, r0, v0\n"
    "mul r1, t2, t2.a\n"
    "mul r1, r1, r0.a\n"
    "mad r0, r1, c0, r0\n",
    // PS5: r as in PS4; r + t2 r.a c0
    "ps_1_1\n"
    "tex t0\n"
    "tex t1\n"
    "tex t2\n"
    "mul r0.rgb, t1, t1.a\n"
    "+mov r0.a, t1.a\n"
    "mad r0.rgb, t0, 1-t0.a, r0\n"
    "+add r0.a, t0.a, r0.a\n"
    "mul r0, r0, v0\n"
    "mul r1, t2, r0.a\n"
    "mad r0, r1, c0, r0\n",
};

// The static UV matrix: zero but for (2, 2).
D3DMATRIX g_uvMatrix;

// Fetches the device on each call instead of keeping a copy. The result can be null, so callers
// test it before use.
IDirect3DDevice9* MatFXDevice() { return GxD9DeviceStateGet()->device; }

// Binds what all meshes of the block share, so it runs once before the mesh loop. A block without
// an index buffer leaves the index binding alone, and GpMatFXDrawStep then takes the non-indexed
// draw for it.
void BindBlock(const GpD9InstanceHeader* h) {
    if (h->indexBuffer) GxD9IndexBufferBind(h->indexBuffer);
    GxD9StreamPairBind(h->streams, h->streamOffsets);
    GxD9VertexDeclBind(h->declaration);
}

GpMatFXEffectSet* Effects(const GpMtl* m) { return GpMatFXMaterialEffects(m); }

// ---- instance callbacks ----

bool WantsTangents(const GpD9InstanceHeader* h) {
    // Testing program 0 is enough, because CapsRead keeps either all six programs or none. Without
    // them no tangents are asked for, whatever the materials hold.
    if (!g_pipes.caps.pixelShaders[0]) return false;
    const GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        const int32_t t = GpMatFXMaterialEffectType(meshes[i].material);
        if (t == gpMATFXBUMP || t == gpMATFXBUMPENV) return true;
    }
    return false;
}

// Raises the tangent flag on the geometry before handing over to the callback that NodePipe
// replaced, so that callback runs with the flag already set. The flag is added to those present,
// never cleared here. With no saved callback the instancing reports failure.
GxBool AtomicInstance(void* object, GpD9InstanceHeader* h, GxBool reinstance) {
    auto* atomic = static_cast<GpAtomic*>(object);
    if (!reinstance && atomic->geometry && WantsTangents(h))
        GpD9GeometryFlagsSet(atomic->geometry, GpD9GeometryFlagsGet(atomic->geometry) | gpD9INSTANCETANGENTS);
    return g_pipes.atomicInstance ? g_pipes.atomicInstance(object, h, reinstance) : GX_FALSE;
}

// Sector counterpart of AtomicInstance: the flag goes on the sector itself, again before the
// replaced callback runs.
GxBool SectorInstance(void* object, GpD9InstanceHeader* h, GxBool reinstance) {
    auto* sector = static_cast<GpWorldLeaf*>(object);
    if (WantsTangents(h)) GpD9SectorFlagsSet(sector, GpD9SectorFlagsGet(sector) | gpD9INSTANCETANGENTS);
    return g_pipes.sectorInstance ? g_pipes.sectorInstance(object, h, reinstance) : GX_FALSE;
}

// Builds a pipe from one node definition, finds that node again by its name and swaps its
// callbacks. The former instance callback goes out through replaced, so the new one can chain to
// it. If the node cannot be found the pipe is disposed, null comes back and replaced is left
// untouched.
GxRenderPipe* NodePipe(GxPipeNodeDef* def, GpD9InstanceFn instance, GpD9InstanceFn* replaced) {
    GxRenderPipe* p = GxRenderPipeOfOneNode(def, gxPIPEBUILDERMATFX, 0);
    if (!p) return nullptr;
    GxPipeNode* node = GxRenderPipeFindNode(p, def->name, nullptr, nullptr);
    if (!node) {
        GxRenderPipeDispose(p);
        return nullptr;
    }
    *replaced = GpD9AllInOneInstanceGet(node);
    GpD9AllInOneInstanceSet(node, instance);
    GpD9AllInOneRenderSet(node, GpMatFXRender);
    return p;
}

// Rebuilds the capability words from the device caps. It can be called again: shaders from an
// earlier run are released before the structure is reset, since the reset would otherwise lose
// their pointers. Without device caps everything stays at its default, and the passes fall back to
// the forms that need no special support.
void CapsRead() {
    GpMatFXCaps& c = g_pipes.caps;
    for (IDirect3DPixelShader9*& ps : c.pixelShaders) {
        if (ps) GxD9ComRelease(ps);
        ps = nullptr;
    }
    c = GpMatFXCaps{};
    const D3DCAPS9* caps = GxD9DeviceCapsGet();
    if (!caps) return;
    c.blendStages = int32_t(caps->MaxTextureBlendStages);
    // With fewer than two blend stages the multitexture and operation flags keep their defaults.
    // The two pending flags ask the dual and environment passes to try their first suitable
    // one-pass set-up on the device before relying on it.
    if (c.blendStages >= 2) {
        c.multitexture = caps->MaxSimultaneousTextures >= 2;
        c.multiplyAdd = (caps->TextureOpCaps & D3DTEXOPCAPS_MULTIPLYADD) != 0;
        c.modulate2x = (caps->TextureOpCaps & D3DTEXOPCAPS_MODULATE2X) != 0;
        c.dualValidatePending = c.envValidatePending = true;
    }
    // The low word of the version holds major and minor as two bytes, so 0x101 is pixel shader
    // 1.1, the version the programs are written for. Version 2.0 gives 0x200 and passes too.
    if ((caps->PixelShaderVersion & 0xFFFF) >= 0x101) {
        for (int i = 0; i < gpMATFXPIXELSHADERCOUNT; ++i) {
            ID3DXBuffer* code = nullptr;
            ID3DXBuffer* errors = nullptr;
            const char* text = kPixelShaderText[i];
            if (SUCCEEDED(D3DXAssembleShader(text, UINT(std::strlen(text)), nullptr, nullptr, 0, &code, &errors)) &&
                code) {
                GxD9PixelShaderMake(static_cast<const DWORD*>(code->GetBufferPointer()), &c.pixelShaders[i]);
            }
            // Both buffers are released on every turn, whether or not assembly worked. A program
            // that failed simply leaves its slot null for the check after the loop.
            if (code) code->Release();
            if (errors) errors->Release();
        }
        // The passes take their pixel-shader forms only with every program made.
        bool all = true;
        for (IDirect3DPixelShader9* ps : c.pixelShaders) all = all && ps;
        if (!all)
            for (IDirect3DPixelShader9*& ps : c.pixelShaders) {
                if (ps) GxD9ComRelease(ps);
                ps = nullptr;
            }
    }
}

D3DMATRIX Identity() {
    D3DMATRIX m;
    std::memset(&m, 0, sizeof m);
    m._11 = m._22 = m._33 = m._44 = 1;
    return m;
}

// Lays the engine's four row vectors out as the rows of a Direct3D matrix. The fourth column is
// not copied but written as 0, 0, 0, 1, so the flags and padding of the source never reach the
// device.
D3DMATRIX FromGx(const GxMatrix& g) {
    D3DMATRIX m;
    const GxV3d* rows[4] = {&g.right, &g.up, &g.at, &g.pos};
    float* out = &m._11;
    for (int r = 0; r < 4; ++r) {
        out[r * 4 + 0] = rows[r]->x;
        out[r * 4 + 1] = rows[r]->y;
        out[r * 4 + 2] = rows[r]->z;
        out[r * 4 + 3] = r == 3 ? 1.0f : 0.0f;
    }
    return m;
}

// Computes a times b for row vectors, so a acts first and b second. The product is built in a
// local, which lets a caller assign it back to one of the operands, as GpMatFXEnvTextureOnStage
// does.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX m;
    const float* x = &a._11;
    const float* y = &b._11;
    float* o = &m._11;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += x[r * 4 + k] * y[k * 4 + c];
            o[r * 4 + c] = s;
        }
    return m;
}

// Gives the world matrix of the current camera's frame, or null when the engine, the camera or its
// frame is absent. Callers must cope with null.
const GxMatrix* CameraMatrix() {
    GxCamera* camera = GxEngineInstance ? GxEngineInstance->currentCamera : nullptr;
    GxFrame* frame = camera ? GxCameraGetFrame(camera) : nullptr;
    return frame ? GxFrameGetLTM(frame) : nullptr;
}

// A disabled colour operation ends the fixed-function cascade at that stage, so later stages take
// no part. Alpha is switched off along with it to keep the two in step.
void StageDisable(DWORD stage) {
    GxD9StageStatePut(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    GxD9StageStatePut(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
}

void TransformOff(DWORD stage) { GxD9StageStatePut(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE); }

// Tells an 8-bit palette raster. The raster keeps its format bits eight places lower than the
// gxRASTERFORMAT flags, hence the shift before the test. A missing texture or raster counts as not
// palettised.
bool Palettised(const GxTexture* t) {
    return t && t->raster && t->raster->depth == 8 && ((uint32_t(t->raster->format) << 8) & gxRASTERFORMATPAL8);
}

// Turns a coefficient from 0 to 1 into a byte, rounding to nearest: 0.5 gives 127.5 and so 128, 1
// gives 255. A coefficient below about 0.002 rounds to 0, which the environment pass treats as no
// reflection.
uint32_t Shininess(float coefficient) { return uint32_t(int32_t(std::lround(coefficient * 255.0f))) & 0xFF; }

// Repeats one byte in all four channels of a colour word, so 128 becomes 0x80808080. The argument
// must fit in a byte, which Shininess guarantees.
DWORD FourBytes(uint32_t s) { return DWORD(s | s << 8 | s << 16 | s << 24); }

// Remembers the source and destination blend from the moment it is constructed, so it must be
// declared before the pass sets its own. There is no destructor that restores: Restore has to be
// called on the way out.
struct SavedBlends {
    void* src = nullptr;
    void* dest = nullptr;
    SavedBlends() {
        GxD9RenderStateRead(gxRENDERSTATESRCBLEND, &src);
        GxD9RenderStateRead(gxRENDERSTATEDESTBLEND, &dest);
    }
    void Restore() const {
        GxD9SrcBlendSet(int32_t(reinterpret_cast<intptr_t>(src)));
        GxD9DestBlendSet(int32_t(reinterpret_cast<intptr_t>(dest)));
    }
};

DWORD Peek(D3DRENDERSTATETYPE state) {
    DWORD v = 0;
    GxD9RenderStatePeek(state, &v);
    return v;
}

// One pass of ValidateDevice: TRUE when the queued states draw in one pass.
bool ValidatesInOnePass() {
    // ValidateDevice judges what the device itself holds, so the queued states must be sent first.
    // A missing device or a failed call counts as not drawable in one pass.
    GxD9StateQueueSend();
    IDirect3DDevice9* d = MatFXDevice();
    DWORD passes = 0;
    return d && SUCCEEDED(d->ValidateDevice(&passes)) && passes == 1;
}

}  // namespace

// ---- shared pieces ----

const GpMatFXCaps* GpMatFXCapsGet() { return &g_pipes.caps; }

IDirect3DPixelShader9* GpMatFXPixelShaderGet(int32_t index) {
    return index >= 0 && index < gpMATFXPIXELSHADERCOUNT ? g_pipes.caps.pixelShaders[index] : nullptr;
}

const char* GpMatFXPixelShaderText(int32_t index) {
    return index >= 0 && index < gpMATFXPIXELSHADERCOUNT ? kPixelShaderText[index] : nullptr;
}

void GpMatFXModulateSetup(DWORD stage) {
    GxD9StageOps(stage, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
}

// Passes the diffuse colour and alpha through. Only the second arguments are set, because
// SELECTARG2 ignores the first, so the stage needs no texture.
void GpMatFXDiffuseSetup(DWORD stage) {
    GxD9StageStatePut(stage, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    GxD9StageStatePut(stage, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    GxD9StageStatePut(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    GxD9StageStatePut(stage, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
}

// Loads a 2D texture transform and turns it on for the stage. A null matrix, or one flagged as
// identity, changes nothing and returns false; a transform left on the stage by an earlier load
// then stays active, so callers switch it off themselves.
GxBool GpMatFXUVTransformLoad(DWORD stage, const GxMatrix* m) {
    if (!m || (m->flags & gxMATRIXIDENTITY)) return GX_FALSE;
    std::memset(&g_uvMatrix, 0, sizeof g_uvMatrix);
    g_uvMatrix._33 = 1;
    g_uvMatrix._11 = m->right.x;
    g_uvMatrix._12 = m->right.y;
    g_uvMatrix._21 = m->up.x;
    g_uvMatrix._22 = m->up.y;
    // Two-component coordinates reach the matrix as (u, v, 1), so the translation belongs in the
    // third row, not the fourth. With pos (0.25, 0) and unit axes, u = 0.5 becomes 0.75.
    g_uvMatrix._31 = m->pos.x;
    g_uvMatrix._32 = m->pos.y;
    GxD9TransformLoad(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + stage), &g_uvMatrix);
    GxD9StageStatePut(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    return GX_TRUE;
}

// The single place where the passes issue a draw. Shaders are bound and the queued states sent
// before the early return, so a mesh that is empty or out of view still leaves the device in step
// with the cache. A null pixel shader selects the fixed-function stages the caller has set up.
void GpMatFXDrawStep(const GpD9InstanceHeader* h, const GpD9MeshInstance* m, IDirect3DPixelShader9* ps,
                     uint32_t baseVertex, IDirect3DVertexShader9* vs) {
    GxD9PixelShaderBind(ps);
    GxD9VertexShaderBind(vs);
    GxD9StateQueueSend();
    IDirect3DDevice9* d = MatFXDevice();
    if (!d || m->primitiveCount == 0 || GpD9MeshOutsideView(h, m)) return;
    if (h->indexBuffer)
        d->DrawIndexedPrimitive(h->primitiveType, INT(baseVertex), 0, m->vertexCount, m->startIndex, m->primitiveCount);
    else
        d->DrawPrimitive(h->primitiveType, baseVertex, m->primitiveCount);
}

void GpMatFXMeshDraw(const GpD9InstanceHeader* h, const GpD9MeshInstance* m, IDirect3DPixelShader9* ps) {
    GpMatFXDrawStep(h, m, ps, m->baseVertexIndex, m->vertexShader);
}

// Binds an environment texture and makes the stage generate its own coordinates, so the mesh needs
// no UV set for it. Cube rasters are looked up by reflection vector, others by normal. It leaves a
// texture transform and a generated coordinate index on the stage, and the caller must undo both
// after drawing.
void GpMatFXEnvTextureOnStage(GxTexture* texture, GxFrame* frame, DWORD stage) {
    GxD9StageTextureSet(texture, int32_t(stage));
    const GxMatrix* camera = CameraMatrix();
    const D3DTRANSFORMSTATETYPE slot = D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + stage);
    if (texture && texture->raster && GxD9RasterCubeGet(texture->raster)) {
        GxD9StageStatePut(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
        GxD9StageStatePut(stage, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
        D3DMATRIX m = Identity();
        // The generated vector is in camera space, and the camera's world matrix turns it into
        // world space for the cube lookup. Negating the first row flips the vector's x before the
        // rotation. Clearing the translation keeps the result a pure direction. Without a camera
        // the vector is used unrotated.
        if (camera) {
            m = FromGx(*camera);
            m._11 = -m._11, m._12 = -m._12, m._13 = -m._13;
            m._41 = m._42 = m._43 = 0;
        }
        GxD9TransformLoad(slot, &m);
        return;
    }
    GxD9StageStatePut(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    GxD9StageStatePut(stage, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
    D3DMATRIX fixed;
    std::memset(&fixed, 0, sizeof fixed);
    // Maps normal components from -1..1 to texture space: u = 0.5x + 0.5 and v = 0.5 - 0.5y. A
    // normal facing straight along the view axis lands at (0.5, 0.5), one pointing straight up at
    // v = 0.
    fixed._11 = 0.5f;
    fixed._22 = -0.5f;
    fixed._33 = 1.0f;
    fixed._41 = 0.5f;
    fixed._42 = 0.5f;
    // Without a frame to orient the map, or without a camera, the camera-space normal is mapped
    // directly, so the reflection stays fixed to the view.
    if (!frame || !camera) {
        GxD9TransformLoad(slot, &fixed);
        return;
    }
    GxMatrix inverse, product;
    GxMatrixInverse(&inverse, GxFrameGetLTM(frame));
    // Takes the normal from camera space to world space and on into the space of the environment
    // frame, so turning that frame turns the reflection. The rows are then treated as in the cube
    // case, and the map to texture space comes last.
    GxMatrixProduct(&product, camera, &inverse);
    D3DMATRIX m = FromGx(product);
    m._11 = -m._11, m._12 = -m._12, m._13 = -m._13;
    m._41 = m._42 = m._43 = 0;
    m = Multiply(m, fixed);
    GxD9TransformLoad(slot, &m);
}

// ---- passes ----

void GpMatFXRenderBlack(GpD9InstanceHeader* h, GpD9MeshInstance* m) { GpMatFXMeshDraw(h, m, nullptr); }

// Draws the mesh once with its base texture times diffuse, or with diffuse alone when the geometry
// has no texture coordinates or the material no texture. It is also the fallback of the dual and
// environment passes when their second texture is unusable.
void GpMatFXRenderPlain(GpD9InstanceHeader* h, GpD9MeshInstance* m, uint32_t flags, GxTexture* texture) {
    bool uv = false;
    if ((flags & (gpGEOMTEXTURED | gpGEOMTEXTURED2)) && texture) {
        GxD9StageTextureSet(texture, 0);
        GpMatFXModulateSetup(0);
        if (GpMatFXMaterialEffectType(m->material) == gpMATFXUVTRANSFORM) {
            GxMatrix* base = nullptr;
            GpMatFXMaterialFetchUVTransforms(m->material, &base, nullptr);
            // The result records whether a transform was really loaded, so it is switched off
            // after the draw only in that case.
            uv = GpMatFXUVTransformLoad(0, base);
        }
    } else {
        GxD9StageTextureSet(nullptr, 0);
        GpMatFXDiffuseSetup(0);
    }
    GpMatFXMeshDraw(h, m, nullptr);
    if (uv) TransformOff(0);
}

// Combines the base with a second texture under the material's blend pair. For pairs whose
// frame-buffer blend can be expressed in texture stages, it sets up one draw; for the rest, or
// when the device lacks the operation, it draws the base and then blends the dual texture over it.
// Both routes begin from the same stage 0 set-up.
void GpMatFXRenderDual(GpD9InstanceHeader* h, GpD9MeshInstance* m, uint32_t flags, GxTexture* base, GxTexture* dual) {
    if (!dual || !dual->raster) {
        GpMatFXRenderPlain(h, m, flags, base);
        return;
    }
    GpMatFXCaps& caps = g_pipes.caps;
    const int32_t type = GpMatFXMaterialEffectType(m->material);
    const GpMatFXSlot* slot = GpMatFXMaterialSlot(m->material, gpMATFXSLOTDUAL);
    // A material without a dual slot gets ordinary alpha blending.
    const int32_t src = slot ? slot->dual.srcBlend : gpBLENDSRCALPHA;
    const int32_t dst = slot ? slot->dual.destBlend : gpBLENDINVSRCALPHA;
    GxMatrix *baseMatrix = nullptr, *dualMatrix = nullptr;
    if (type == gpMATFXUVDUAL) GpMatFXMaterialFetchUVTransforms(m->material, &baseMatrix, &dualMatrix);
    const bool textured = (flags & (gpGEOMTEXTURED | gpGEOMTEXTURED2)) && base;
    // 1. Stage 0 as in the plain pass.
    if (textured) {
        GxD9StageTextureSet(base, 0);
        GpMatFXModulateSetup(0);
    } else {
        GxD9StageTextureSet(nullptr, 0);
        GpMatFXDiffuseSetup(0);
    }
    if (type == gpMATFXUVDUAL) GpMatFXUVTransformLoad(0, baseMatrix);
    // Direct3D 9 has one current palette for the whole device, so two different palettised
    // textures cannot be sampled in one draw. Converting the dual raster removes the conflict.
    // When both are the same texture they share the palette and nothing needs converting.
    if (Palettised(base) && Palettised(dual) && base != dual) GxD9RasterToDeviceFormat(dual->raster);
    // 2. The one-pass set-up of the blend pair, when there is one.
    const bool three = caps.blendStages == 3;
    bool onePass = false;
    const bool B = textured;
    auto pair = [&](int32_t a, int32_t b) { return src == a && dst == b; };
    if (caps.multitexture) {
        // Both pairs mean source times destination, so they share one set-up: a base of 0.5 under
        // a dual of 0.8 gives 0.4 either way.
        if (pair(gpBLENDDESTCOLOR, gpBLENDZERO) || pair(gpBLENDZERO, gpBLENDSRCCOLOR)) {
            onePass = true;
            if (B) {
                GxD9StageTextureSet(dual, 1);
                // With three stages the two textures are multiplied first and the diffuse colour
                // last. With two stages, stage 0 has already applied diffuse to the base, so stage
                // 1 only multiplies in the dual texture. Alpha stays that of the base times
                // diffuse in both forms.
                if (three) {
                    GxD9StageOps(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
                                 D3DTA_DIFFUSE);
                    GxD9StageOps(1, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG2, D3DTA_TEXTURE,
                                 D3DTA_CURRENT);
                    GxD9StageOps(2, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_DIFFUSE,
                                 D3DTA_CURRENT);
                } else {
                    GxD9StageOps(1, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG2, D3DTA_TEXTURE,
                                 D3DTA_CURRENT);
                }
            } else {
                GxD9StageTextureSet(dual, 0);
                GpMatFXModulateSetup(0);
            }
        } else if (pair(gpBLENDSRCALPHA, gpBLENDINVSRCALPHA)) {
            if (B) {
                // Blending by the dual texture's alpha and then applying diffuse takes three
                // stages. With only two, onePass stays false and the mesh is drawn twice.
                if (caps.blendStages >= 3) {
                    onePass = true;
                    gp_matfx::DualAlphaStages(dual);
                }
            } else {
                onePass = true;
                // With no base texture, white stands in for it: stage 0 blends the dual texture
                // over the white factor and stage 1 applies diffuse. A dual texel of 0.2 with
                // alpha 0.5 gives 0.2 * 0.5 + 1 * 0.5 = 0.6, then times diffuse.
                GxD9RenderStatePut(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
                GxD9StageTextureSet(dual, 0);
                GxD9StageOps(0, D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG2,
                             D3DTA_TEXTURE, D3DTA_TFACTOR);
                GxD9StageOps(1, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_DIFFUSE,
                             D3DTA_CURRENT);
            }
        } else if (pair(gpBLENDDESTCOLOR, gpBLENDSRCCOLOR)) {
            // This pair sums source times destination twice, which is 2 * source * destination and
            // matches MODULATE2X: 0.5 and 0.5 give 0.5. Without that operation the blend needs two
            // passes.
            if (caps.modulate2x) {
                onePass = true;
                if (B) {
                    GxD9StageTextureSet(dual, 1);
                    GxD9StageStatePut(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
                    GxD9StageStatePut(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                    GxD9StageStatePut(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
                    GxD9StageStatePut(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
                    GxD9StageStatePut(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
                    if (three) {
                        GxD9StageOps(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1,
                                     D3DTA_TEXTURE, D3DTA_DIFFUSE);
                        GxD9StageOps(2, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_DIFFUSE,
                                     D3DTA_CURRENT);
                    }
                } else {
                    GxD9StageTextureSet(dual, 0);
                    GxD9StageOps(0, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TEXTURE,
                                 D3DTA_DIFFUSE);
                }
                // 3. The first one-pass use is validated on the device.
                if (caps.dualValidatePending) {
                    // On refusal modulate2x is cleared, so later meshes do not try this form
                    // again. Stage 0 returns to its plain set-up and stages 1 and 2 are switched
                    // off, because the two-pass branch below draws the base with whatever the
                    // stages hold.
                    if (!ValidatesInOnePass()) {
                        caps.modulate2x = false;
                        onePass = false;
                        if (B) {
                            GxD9StageTextureSet(base, 0);
                            GpMatFXModulateSetup(0);
                        } else {
                            GxD9StageTextureSet(nullptr, 0);
                            GpMatFXDiffuseSetup(0);
                        }
                        StageDisable(1);
                        StageDisable(2);
                        GxD9StageTextureSet(nullptr, 1);
                    }
                    caps.dualValidatePending = false;
                }
            }
        } else if (pair(gpBLENDONE, gpBLENDONE)) {
            if (caps.multiplyAdd) {
                onePass = true;
                if (B) {
                    GxD9StageTextureSet(dual, 1);
                    // MULTIPLYADD computes argument 0 plus argument 1 times argument 2, here the
                    // lit base plus dual times diffuse: 0.3 + 0.5 * 0.8 = 0.7. Alpha passes
                    // through from stage 0.
                    GxD9StageStatePut(1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
                    GxD9StageStatePut(1, D3DTSS_COLORARG0, D3DTA_CURRENT);
                    GxD9StageStatePut(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                    GxD9StageStatePut(1, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
                    GxD9StageStatePut(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
                    GxD9StageStatePut(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
                } else {
                    GxD9StageTextureSet(dual, 0);
                    GxD9StageStatePut(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
                    GxD9StageStatePut(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
                    GxD9StageStatePut(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
                    GxD9StageStatePut(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
                    GxD9StageStatePut(1, D3DTSS_COLOROP, D3DTOP_ADD);
                    GxD9StageStatePut(1, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
                    GxD9StageStatePut(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
                    GxD9StageStatePut(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
                    GxD9StageStatePut(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
                }
            }
        } else if (pair(gpBLENDZERO, gpBLENDSRCALPHA)) {
            onePass = true;
            if (B) {
                GxD9StageTextureSet(dual, 1);
                if (three) {
                    GxD9StageOps(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
                                 D3DTA_DIFFUSE);
                    GxD9StageOps(2, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_DIFFUSE,
                                 D3DTA_CURRENT);
                }
                GxD9StageOps(1, D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_CURRENT, D3DTOP_SELECTARG2,
                             D3DTA_TEXTURE, D3DTA_CURRENT);
            } else {
                GxD9StageTextureSet(dual, 0);
                GxD9StageOps(0, D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DTOP_SELECTARG2,
                             D3DTA_TEXTURE, D3DTA_DIFFUSE);
            }
        }
    }
    if (onePass) {
        // 4. One pass.
        const bool coords = flags & gpGEOMTEXTURED2;
        // Geometry with a single UV set has no second one to read, so stage 1 is pointed at set 0
        // for this draw and back at set 1 afterwards.
        if (!coords) GxD9StageStatePut(1, D3DTSS_TEXCOORDINDEX, 0);
        if (type == gpMATFXUVDUAL) GpMatFXUVTransformLoad(1, dualMatrix);
        GpMatFXMeshDraw(h, m, nullptr);
        GxD9StageTextureSet(nullptr, 1);
        // Some set-ups above changed stage 0, for example by moving diffuse to a later stage, so
        // its plain form is written again for whatever draws next.
        if (B) {
            GxD9StageTextureSet(base, 0);
            GpMatFXModulateSetup(0);
        } else {
            GxD9StageTextureSet(nullptr, 0);
            GpMatFXDiffuseSetup(0);
        }
        StageDisable(1);
        StageDisable(2);
        if (!coords) GxD9StageStatePut(1, D3DTSS_TEXCOORDINDEX, 1);
    } else {
        // 5. Two passes: the base, then the dual texture blended over it.
        GpMatFXMeshDraw(h, m, nullptr);
        GxD9StageTextureSet(dual, 0);
        GpMatFXModulateSetup(0);
        // The base transform is still on stage 0. Loading an identity dual matrix would change
        // nothing and leave the base's in force, so it is switched off first.
        if (type == gpMATFXUVDUAL) {
            TransformOff(0);
            GpMatFXUVTransformLoad(0, dualMatrix);
        }
        GxD9VertexAlphaSet(GX_TRUE);
        if (pair(gpBLENDDESTCOLOR, gpBLENDZERO) || pair(gpBLENDZERO, gpBLENDSRCCOLOR) ||
            pair(gpBLENDDESTCOLOR, gpBLENDSRCCOLOR))
            GxD9RenderStatePut(D3DRS_ALPHATESTENABLE, FALSE);
        // The current blends are captured here, just before the material's own pair replaces them.
        SavedBlends blends;
        GxD9SrcBlendSet(src);
        GxD9DestBlendSet(dst);
        const DWORD zwrite = Peek(D3DRS_ZWRITEENABLE);
        // The first draw has already written the depth of these triangles, so the blended layer
        // leaves the depth buffer alone.
        GxD9RenderStatePut(D3DRS_ZWRITEENABLE, FALSE);
        const DWORD fog = Peek(D3DRS_FOGENABLE);
        const DWORD fogColour = Peek(D3DRS_FOGCOLOR);
        // The base was fogged by the first draw, so fog must not be added again by the second. For
        // an additive destination black fog contributes nothing. When the source is multiplied by
        // the frame buffer, as with DESTCOLOR and ZERO, white is the neutral colour and a fully
        // fogged pixel keeps its first-pass value.
        if (fog) {
            if (dst == gpBLENDONE)
                GxD9RenderStatePut(D3DRS_FOGCOLOR, 0);
            else if (src == gpBLENDDESTCOLOR || dst == gpBLENDSRCCOLOR)
                GxD9RenderStatePut(D3DRS_FOGCOLOR, 0xFFFFFFFFu);
        }
        const bool coords = flags & gpGEOMTEXTURED2;
        // In this pass the dual texture sits on stage 0, so that stage must read the second UV set
        // for the draw, then return to the first.
        if (coords) GxD9StageStatePut(0, D3DTSS_TEXCOORDINDEX, 1);
        GpMatFXMeshDraw(h, m, nullptr);
        GxD9RenderStatePut(D3DRS_ZWRITEENABLE, zwrite);
        if (fog) GxD9RenderStatePut(D3DRS_FOGCOLOR, fogColour);
        if (coords) GxD9StageStatePut(0, D3DTSS_TEXCOORDINDEX, 0);
        GxD9VertexAlphaSet(GX_FALSE);
        blends.Restore();
    }
    if (type == gpMATFXUVDUAL) {
        TransformOff(0);
        TransformOff(1);
    }
}

// Adds a reflection to the mesh. Slot 0 owns the whole mesh: it draws the base as well, and falls
// back to the plain pass when the effect data or texture is unusable. Slot 1 only lays the
// reflection over what the frame buffer already holds, so in those cases it draws nothing.
void GpMatFXRenderEnvMap(GpD9InstanceHeader* h, GpD9MeshInstance* m, uint32_t flags, int32_t slotIndex, GxTexture* base,
                         GxTexture* env) {
    GpMatFXCaps& caps = g_pipes.caps;
    const GpMatFXEffectSet* fx = Effects(m->material);
    if (!fx || slotIndex < 0 || slotIndex > 1 || fx->slots[slotIndex].kind != gpMATFXSLOTENV) {
        if (slotIndex == 0) GpMatFXRenderPlain(h, m, flags, base);
        return;
    }
    const GpMatFXEnvData& e = fx->slots[slotIndex].env;
    const uint32_t S = Shininess(e.coefficient);
    if (S == 0 || !env || !env->raster) {
        if (slotIndex == 0) GpMatFXRenderPlain(h, m, flags, base);
        return;
    }
    // The one-pass validation below runs before the draw binds anything, so the mesh's vertex
    // shader is bound now for the device to judge the right combination.
    GxD9VertexShaderBind(m->vertexShader);
    const bool textured = (flags & (gpGEOMTEXTURED | gpGEOMTEXTURED2)) && base;
    bool twoPass = false;
    bool pixelShader = false;
    if (slotIndex == 1) {
        twoPass = true;
    } else {
        GxD9StageTextureSet(textured ? base : nullptr, 0);
        if (Palettised(base) && Palettised(env) && base != env) GxD9RasterToDeviceFormat(env->raster);
        const GxRGBA colour = m->material ? m->material->colour : GxRGBA{255, 255, 255, 255};
        // Chooses the route for slot 0. A translucent mesh goes two-pass unless the effect asks
        // for frame-buffer alpha, since one draw would also scale the reflection by the mesh's
        // alpha. An environment texture with alpha needs its colour multiplied by that alpha,
        // which a pixel shader does in one draw and the SRCALPHA blend in two. Otherwise
        // MULTIPLYADD handles any strength, while a plain add will do only at the full 255.
        if (!e.frameBufferAlpha && (m->vertexAlpha || colour.alpha < 255 || (textured && GxD9TextureAlphaGet(base))))
            twoPass = true;
        else if (GxD9TextureAlphaGet(env))
            pixelShader = caps.pixelShaders[1] != nullptr, twoPass = !pixelShader;
        else if (caps.multiplyAdd || (S == 255 && (!textured || caps.envAddValidated || caps.envValidatePending)))
            twoPass = false;
        else
            twoPass = true;
    }
    if (pixelShader) {
        // The programs scale the reflection by register c0, so the coefficient fills all four
        // channels. It is used here as the original float, not as the rounded byte of the
        // fixed-function routes.
        const float c0[4] = {e.coefficient, e.coefficient, e.coefficient, e.coefficient};
        if (IDirect3DDevice9* d = MatFXDevice()) d->SetPixelShaderConstantF(0, c0, 1);
        // Program 1 expects the base on stage 0 and the environment on stage 1. Without a base,
        // program 2 takes the environment on stage 0 and adds it to the diffuse colour. Each
        // branch then clears the stage it used and restores its coordinate index.
        if (textured) {
            GpMatFXEnvTextureOnStage(env, e.frame, 1);
            GpMatFXMeshDraw(h, m, caps.pixelShaders[1]);
            GxD9StageTextureSet(nullptr, 1);
            TransformOff(1);
            GxD9StageStatePut(1, D3DTSS_TEXCOORDINDEX, 1);
        } else {
            GpMatFXEnvTextureOnStage(env, e.frame, 0);
            GpMatFXMeshDraw(h, m, caps.pixelShaders[2]);
            GxD9StageTextureSet(nullptr, 0);
            TransformOff(0);
            GxD9StageStatePut(0, D3DTSS_TEXCOORDINDEX, 0);
        }
        return;
    }
    if (slotIndex == 0) {
        if (textured)
            GpMatFXModulateSetup(0);
        else
            GpMatFXDiffuseSetup(0);
    }
    if (!twoPass) {
        // Full strength and no base texture needs just one stage: texture plus diffuse. The alpha
        // operation is left as GpMatFXDiffuseSetup wrote it, so alpha still comes from the
        // vertices.
        if (S == 255 && !textured) {
            GpMatFXEnvTextureOnStage(env, e.frame, 0);
            GxD9StageStatePut(0, D3DTSS_COLOROP, D3DTOP_ADD);
            GxD9StageStatePut(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            GxD9StageStatePut(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            GpMatFXMeshDraw(h, m, nullptr);
            GxD9StageTextureSet(nullptr, 0);
            TransformOff(0);
            GxD9StageStatePut(0, D3DTSS_TEXCOORDINDEX, 0);
            GpMatFXDiffuseSetup(0);
            return;
        }
        GpMatFXEnvTextureOnStage(env, e.frame, 1);
        // Below full strength the reflection is scaled by the texture factor and added to stage 0.
        // With a coefficient of 0.5 the byte is 128, and a base of 0.4 with a reflection of 0.5
        // gives about 0.4 + 0.5 * 0.502 = 0.65. At 255 the scale would be 1, so a plain add does
        // the same.
        if (S < 255) {
            GxD9RenderStatePut(D3DRS_TEXTUREFACTOR, FourBytes(S));
            GxD9StageStatePut(1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
            GxD9StageStatePut(1, D3DTSS_COLORARG0, D3DTA_CURRENT);
            GxD9StageStatePut(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            GxD9StageStatePut(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        } else {
            GxD9StageStatePut(1, D3DTSS_COLOROP, D3DTOP_ADD);
            GxD9StageStatePut(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            GxD9StageStatePut(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        }
        GxD9StageStatePut(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        GxD9StageStatePut(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        bool draw = true;
        if (S == 255 && caps.envValidatePending) {
            // The answer is kept in envAddValidated and the pending flag drops, so the device is
            // asked once and later meshes use the stored result when choosing their route.
            caps.envAddValidated = ValidatesInOnePass();
            caps.envValidatePending = false;
            if (!caps.envAddValidated && !caps.multiplyAdd) draw = false;
        }
        if (draw) GpMatFXMeshDraw(h, m, nullptr);
        // Stage 1 is cleared even when nothing was drawn, because the two-pass route must start
        // with stage 0 alone.
        GxD9StageTextureSet(nullptr, 1);
        StageDisable(1);
        TransformOff(1);
        GxD9StageStatePut(1, D3DTSS_TEXCOORDINDEX, 1);
        if (draw) return;
        // The add did not validate: the mesh goes two-pass this time.
        twoPass = true;
        if (textured)
            GpMatFXModulateSetup(0);
        else
            GpMatFXDiffuseSetup(0);
    }
    // 7. Two passes.
    if (slotIndex == 0) GpMatFXMeshDraw(h, m, nullptr);
    // The second draw reuses stage 0 for the environment texture. For slot 0 the base has been
    // drawn just before; for slot 1 this is the only draw.
    GpMatFXEnvTextureOnStage(env, e.frame, 0);
    GxD9VertexAlphaSet(GX_TRUE);
    SavedBlends blends;
    // Adds the reflection weighted by its own alpha to the frame buffer: a texel of 0.6 with alpha
    // 0.5 adds 0.3. Both set-ups below therefore take alpha straight from the texture, and the
    // strength scales only the colour.
    GxD9SrcBlendSet(gpBLENDSRCALPHA);
    GxD9DestBlendSet(gpBLENDONE);
    const bool factor = S < 255;
    if (factor) {
        GxD9RenderStatePut(D3DRS_TEXTUREFACTOR, FourBytes(S));
        GxD9StageOps(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_TFACTOR);
    } else {
        GxD9StageStatePut(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        GxD9StageStatePut(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        GxD9StageStatePut(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        GxD9StageStatePut(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    }
    const DWORD lighting = Peek(D3DRS_LIGHTING);
    const DWORD zwrite = Peek(D3DRS_ZWRITEENABLE);
    // The stages use the texture and the constant factor but no diffuse, so lighting would be
    // wasted work. Depth was written by the earlier draw of the same triangles.
    GxD9RenderStatePut(D3DRS_LIGHTING, FALSE);
    GxD9RenderStatePut(D3DRS_ZWRITEENABLE, FALSE);
    const DWORD fog = Peek(D3DRS_FOGENABLE);
    const DWORD fogColour = Peek(D3DRS_FOGCOLOR);
    // Black fog adds nothing under an additive blend, so the reflection fades out with distance
    // while the base keeps the fog it already has.
    if (fog) GxD9RenderStatePut(D3DRS_FOGCOLOR, 0);
    GpMatFXMeshDraw(h, m, nullptr);
    if (fog) GxD9RenderStatePut(D3DRS_FOGCOLOR, fogColour);
    GxD9RenderStatePut(D3DRS_ZWRITEENABLE, zwrite);
    GxD9RenderStatePut(D3DRS_LIGHTING, lighting);
    // Stage 0 leaves here modulating texture by diffuse, with no transform and with coordinate
    // index 0, which undoes the generated coordinates of the environment set-up.
    GpMatFXModulateSetup(0);
    GxD9VertexAlphaSet(GX_FALSE);
    blends.Restore();
    TransformOff(0);
    GxD9StageStatePut(0, D3DTSS_TEXCOORDINDEX, 0);
}

// Render callback of both pipelines. Clipping and the bindings common to the block are settled
// once, then each mesh gets its blending, its material colours and the pass of its effect. The
// object type matters only to the clipping decision.
void GpMatFXRender(GxArenaEntry* entry, void* object, uint8_t objectType, uint32_t flags) {
    GpD9InstanceHeader* h = GpD9InstanceOf(entry);
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    GpD9ClippingDecide(object, objectType);
    const DWORD lighting = Peek(D3DRS_LIGHTING);
    // With lighting off and no prelit colours there is no source of vertex colour, so the object
    // is drawn in opaque black taken from the texture factor. The stage set-up is done once here,
    // since every mesh of the block then uses it unchanged.
    const bool black = !lighting && !(flags & gpGEOMPRELIT);
    if (black) {
        GxD9StageTextureSet(nullptr, 0);
        GxD9RenderStatePut(D3DRS_TEXTUREFACTOR, 0xFF000000u);
        GxD9StageStatePut(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        GxD9StageStatePut(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        GxD9StageStatePut(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        GxD9StageStatePut(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
    }
    BindBlock(h);
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        GpD9MeshInstance* m = &meshes[i];
        const GpMtl* mtl = m->material;
        const GxRGBA colour = mtl ? mtl->colour : GxRGBA{255, 255, 255, 255};
        // Blending is decided anew for each mesh, from its vertex alpha or a material alpha other
        // than 255. A mesh without a material counts as opaque white.
        GxD9VertexAlphaSet((m->vertexAlpha || colour.alpha != 255) ? GX_TRUE : GX_FALSE);
        if (black) {
            GpMatFXRenderBlack(h, m);
            continue;
        }
        // Surface properties matter only to the lighting calculation, so they are skipped when it
        // is off. A mesh without a material gets full ambient, specular and diffuse.
        if (lighting) {
            const GxD9SurfaceProps props =
                mtl ? GxD9SurfaceProps{mtl->surface.ambient, mtl->surface.specular, mtl->surface.diffuse}
                    : GxD9SurfaceProps{1, 1, 1};
            GxD9MaterialApply(&props, colour, flags);
        }
        GxTexture* texture = mtl ? mtl->texture : nullptr;
        const GpMatFXEffectSet* fx = Effects(mtl);
        // A material without effect data takes the default branch. So does a plain UV transform,
        // which GpMatFXRenderPlain recognises and applies itself. The combined UV and dual effect
        // keeps its second texture in slot 1, unlike the simple dual effect, which uses slot 0.
        switch (fx ? fx->type : gpMATFXNONE) {
            case gpMATFXBUMP: GpMatFXRenderBumpMap(h, m, flags, texture, fx->slots[0].bump.bumpTexture, nullptr); break;
            case gpMATFXBUMPENV:
                GpMatFXRenderBumpMap(h, m, flags, texture, fx->slots[0].bump.bumpTexture, fx->slots[1].env.texture);
                break;
            case gpMATFXENV: GpMatFXRenderEnvMap(h, m, flags, 0, texture, fx->slots[0].env.texture); break;
            case gpMATFXDUAL: GpMatFXRenderDual(h, m, flags, texture, fx->slots[0].dual.texture); break;
            case gpMATFXUVDUAL: GpMatFXRenderDual(h, m, flags, texture, fx->slots[1].dual.texture); break;
            default: GpMatFXRenderPlain(h, m, flags, texture); break;
        }
    }
}

// ---- building ----

GxBool gp_matfx::PipelinesCreate() {
    CapsRead();
    g_pipes.atomic = NodePipe(GpD9AtomicNodeGet(), AtomicInstance, &g_pipes.atomicInstance);
    g_pipes.sector = NodePipe(GpD9SectorNodeGet(), SectorInstance, &g_pipes.sectorInstance);
    return g_pipes.atomic && g_pipes.sector ? GX_TRUE : GX_FALSE;
}

// Disposes of whichever pipes and shaders exist and nulls each pointer, so it also cleans up after
// a partly failed creation, and a repeated call finds nothing to release.
void gp_matfx::PipelinesDestroy() {
    if (g_pipes.atomic) GxRenderPipeDispose(g_pipes.atomic);
    if (g_pipes.sector) GxRenderPipeDispose(g_pipes.sector);
    g_pipes.atomic = g_pipes.sector = nullptr;
    for (IDirect3DPixelShader9*& ps : g_pipes.caps.pixelShaders) {
        if (ps) GxD9ComRelease(ps);
        ps = nullptr;
    }
}

GxRenderPipe* GpMatFXAtomicPipe() { return g_pipes.atomic; }
GxRenderPipe* GpMatFXSectorPipe() { return g_pipes.sector; }

namespace gp_matfx {

void DualAlphaStages(GxTexture* dual) {
    GxD9StageTextureSet(dual, 1);
    GxD9StageOps(0, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
    GxD9StageOps(1, D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE,
                 D3DTA_CURRENT);
    GxD9StageOps(2, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_CURRENT);
}

}  // namespace gp_matfx
