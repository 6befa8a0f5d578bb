// The material-effects passes on the Direct3D 9 driver.
//
// Each pass draws one mesh of an instance block with its material's effect
// and puts back the device state it changed. The render callback of the
// material-effects pipelines picks the pass by effect type; other plug-ins
// with their own render callbacks call the passes directly.
//
// Capabilities are read once when the pipelines are built (engine start):
// texture blend stages, two simultaneous textures, the multiply-add and
// modulate-2x stage operations, and pixel shaders 1.1, for which six small
// programs are assembled. Two one-pass forms (modulate 2x for a dual
// texture, an added environment map) are checked once with ValidateDevice;
// the answer holds for the rest of the run.
#pragma once
#include "graphics/gpmatfx.h"
#include "graphics/gxd3d9instance.h"
#include "graphics/gxd3d9shader.h"

enum { gpMATFXPIXELSHADERCOUNT = 6 };

struct GpMatFXCaps {
    int32_t blendStages = 0;
    bool multitexture = false;
    bool multiplyAdd = false;
    bool modulate2x = false;
    bool envAddValidated = false;
    bool dualValidatePending = false;  // modulate 2x of a dual texture not yet validated
    bool envValidatePending = false;   // the added environment map not yet validated
    IDirect3DPixelShader9* pixelShaders[gpMATFXPIXELSHADERCOUNT] = {};
};

const GpMatFXCaps* GpMatFXCapsGet();
// The pixel shader PS0..PS5 (null without pixel shaders) and its program text.
IDirect3DPixelShader9* GpMatFXPixelShaderGet(int32_t index);
const char* GpMatFXPixelShaderText(int32_t index);

// The render callback of the material-effects pipelines.
void GpMatFXRender(GxArenaEntry* entry, void* object, uint8_t objectType, uint32_t flags);

// The passes.
void GpMatFXRenderPlain(GpD9InstanceHeader* header, GpD9MeshInstance* mesh, uint32_t flags, GxTexture* texture);
void GpMatFXRenderBlack(GpD9InstanceHeader* header, GpD9MeshInstance* mesh);
void GpMatFXRenderDual(GpD9InstanceHeader* header, GpD9MeshInstance* mesh, uint32_t flags, GxTexture* texture,
                       GxTexture* dual);
void GpMatFXRenderEnvMap(GpD9InstanceHeader* header, GpD9MeshInstance* mesh, uint32_t flags, int32_t slotIndex,
                         GxTexture* texture, GxTexture* env);
void GpMatFXRenderBumpMap(GpD9InstanceHeader* header, GpD9MeshInstance* mesh, uint32_t flags, GxTexture* texture,
                          GxTexture* bumpTexture, GxTexture* env);

// Bump vertices (44 bytes: position, normal, colour, two coordinate sets)
// for the mesh's vertex range, the second set shifted towards the light at
// object-space point or direction `light`; TRUE when written.
struct GpMatFXBumpVertex {
    float x, y, z;
    float nx, ny, nz;
    uint32_t colour;
    float u0, v0;
    float u1, v1;
};
static_assert(sizeof(GpMatFXBumpVertex) == 44, "the bump vertex is 44 bytes");
GxBool GpMatFXBumpVerticesMake(const GpD9InstanceHeader* header, const GpD9MeshInstance* mesh, const GxV3d* light,
                               float shift, GpMatFXBumpVertex* out);
// The object-space light point of a bump slot's frame (null: the camera's).
GxV3d GpMatFXBumpLightPoint(GxFrame* frame);

// Pieces the passes share.
void GpMatFXModulateSetup(DWORD stage);
void GpMatFXDiffuseSetup(DWORD stage);
// Loads a UV transform on a stage; FALSE (nothing loaded) for none or an identity matrix.
GxBool GpMatFXUVTransformLoad(DWORD stage, const GxMatrix* matrix);
// The environment texture on a stage with its coordinate generation and transform.
void GpMatFXEnvTextureOnStage(GxTexture* texture, GxFrame* frame, DWORD stage);
// Draws a mesh: the pixel shader (or none) and the mesh's vertex shader bound, the queued states sent.
void GpMatFXMeshDraw(const GpD9InstanceHeader* header, const GpD9MeshInstance* mesh, IDirect3DPixelShader9* ps);
void GpMatFXDrawStep(const GpD9InstanceHeader* header, const GpD9MeshInstance* mesh, IDirect3DPixelShader9* ps,
                     uint32_t baseVertex, IDirect3DVertexShader9* vs);

// ---- atomics skinned by a vertex shader ----
// The shader-find callback of the skin's material-effects pipeline: the
// descriptor's effect code (bits 2-7 of byte 3, fog bits kept) by the
// material's effect type, then the generator's shader.
IDirect3DVertexShader9* GpMatFXShaderFind(GpMtl* material, GpD9ShaderDesc desc, GpD9ShaderSlots* slots);
// The mesh-draw callback: the vertex-shader forms of the passes (effect
// constants uploaded, shaders found again with the codes of later passes).
void GpMatFXShaderMeshDraw(GpD9InstanceHeader* header, GpD9MeshInstance* mesh, GpD9ShaderDesc desc,
                           const GpD9ShaderSlots* slots);
// Hands the render, shader-find, mesh-draw and effect-type callbacks to the
// skin plug-in (done by GpMatFXPluginAttach).
void GpMatFXSkinCallbacksInstall();
