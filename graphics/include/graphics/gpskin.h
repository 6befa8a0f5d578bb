// Skinning (plug-in id 0x116): geometries deformed by the bones of an
// animation hierarchy (gphanim.h).
//
// A geometry carries a skin record (GpSkinData): per vertex four bone
// indices (one byte each) and four weights, one bone-space (inverse bind)
// matrix per bone, the sorted list of bones some weight refers to, and
// optional split data that divides the bones among the geometry's meshes
// for vertex-shader drawing. An atomic carries the hierarchy that drives it
// (GpSkinAtomicBindHierarchy). The skin travels as the geometry's extension
// chunk 0x116; an older per-atomic chunk is read but never written.
//
// Drawing: every skinned atomic gets one of the plug-in's two pipelines
// after it is read (type 1 generic, type 2 when the atomic has material
// effects). Their single node instances the geometry for the Direct3D 9
// device and chooses per atomic between skinning on the processor into a
// vertex buffer (SSE or portable routines) and skinning in a generated
// vertex shader, which needs hardware transform, vs/ps 1.1 and a palette
// that fits the device's constant registers (3 per bone after 12 fixed
// ones). The bone matrices of a hierarchy are built into one palette once
// per atomic frame and render frame.
//
// The material-effects plug-in plugs its drawing into the type-2 pipeline
// with GpSkinMatFXCallbacksSet at attach (before the engine opens); that
// pipeline is only built when it did.
#pragma once
#include "graphics/gpclump.h"
#include "graphics/gphanim.h"
#include "graphics/gxd3d9pipes.h"
#include "graphics/gxd3d9shaderconst.h"

enum { gpSKINPLUGINID = 0x116, gpSKINMAXBONES = 256 };

// Pipeline types (the slot is type - 1).
enum GpSkinPipeType { gpSKINPIPEGENERIC = 1, gpSKINPIPEMATFX = 2 };

// The skin record of one geometry.
struct GpSkinData {
    int32_t boneCount;        // B: bones and bone-space matrices
    int32_t usedBoneCount;    // U: entries of usedBones
    uint8_t* usedBones;       // sorted ascending
    GxMatrix* inverseBind;    // B matrices, 16-byte aligned
    int32_t maxWeights;       // W, 1 to 4: weights of a vertex in use
    uint32_t* vertexIndices;  // per vertex 4 bone bytes, weight k in byte k (least significant first)
    float* vertexWeights;     // per vertex 4 weights
    int32_t paletteCount;     // set at instancing: bone matrices the shader path uploads
    int32_t hardwarePath;     // set at instancing: skinned by a vertex shader
    int32_t boneLimit;        // split data: most bones any mesh needs
    int32_t meshCount;        // split data: meshes described (0: no split data)
    int32_t runCount;         // split data: bone runs
    uint8_t* boneRemap;       // split data: per bone its palette slot, 0xFF none (start of the split block)
    uint8_t* meshRuns;        // split data: per mesh {first run, run count}
    uint8_t* boneRuns;        // split data: per run {first bone, bone count}
    void* arrays;             // the block holding usedBones, inverseBind, vertexIndices, vertexWeights
    int32_t vertexCount;      // V of the arrays (the geometry's vertex count when made)
    int32_t usedRoom;         // room of usedBones
};

// Registers the engine, atomic and geometry extensions and their stream
// callbacks. Must run before the engine opens. TRUE.
GxBool GpSkinPluginAttach();
// TRUE after the attach.
GxBool GpSkinPluginAttached();

// Stores the hierarchy that drives the atomic (null unbinds). Returns the atomic.
GpAtomic* GpSkinAtomicBindHierarchy(GpAtomic* atomic, GpHAnimHierarchy* hierarchy);
GpHAnimHierarchy* GpSkinAtomicGetHierarchy(const GpAtomic* atomic);
// The geometry's skin, or null.
GpSkinData* GpSkinGeometryQuerySkin(const GpGeom* geometry);
// Gives the geometry a skin and sorts its weights and used bones; the skin
// the geometry already holds is left as it is. A skin it replaces is not
// destroyed: whoever holds it keeps it (GpSkinDataDestroy frees it once no
// geometry holds it). Returns the geometry.
GpGeom* GpSkinGeometryAssignSkin(GpGeom* geometry, GpSkinData* skin);
// The skin's B bone-space matrices.
GxMatrix* GpSkinInverseBindMatrices(GpSkinData* skin);

// Makes a skin for a geometry of `vertexCount` vertices from per-vertex
// packed indices and weights (4 each) and B bone-space matrices; the used
// bones are found from the weights. Null on a bad count or no memory.
GpSkinData* GpSkinDataCreate(int32_t boneCount, int32_t vertexCount, int32_t maxWeights, const uint32_t* indices,
                             const float* weights, const GxMatrix* inverseBind);
// Frees a skin that no geometry holds.
void GpSkinDataDestroy(GpSkinData* skin);
// Sets split data (bone limit, M mesh runs, R bone runs, remap of B bytes);
// FALSE when it does not describe the skin's bones or no memory.
GxBool GpSkinDataSetSplit(GpSkinData* skin, int32_t boneLimit, int32_t meshCount, int32_t runCount,
                          const uint8_t* remap, const uint8_t* meshRuns, const uint8_t* boneRuns);

// ---- pipelines ----

// The skin pipeline of a type (null when not built).
GxRenderPipe* GpSkinPipelineGet(int32_t type);
// Gives a skinned atomic the pipeline of a type (2: material effects, any other: generic).
GpAtomic* GpSkinAtomicPipelineChoose(GpAtomic* atomic, int32_t type);

// Capability words taken from the device when the pipelines are built.
struct GpSkinCaps {
    int32_t hardwareTransform;  // hardware transform and lighting
    int32_t shaderSkinning;     // hardware transform and vs/ps 1.1 or better
    int32_t constantLimit;      // vertex-shader constant registers (0 without shader skinning)
    int32_t boneLimit;          // (constantLimit - 12) / 3 (0 without shader skinning)
    int32_t streamOffset;       // static streams may sit at an offset
    uint32_t declTypes;         // declaration types the device takes
};
const GpSkinCaps* GpSkinCapsGet();
// Re-reads the capability words from the device (tests change the caps).
void GpSkinCapsRefresh();

// TRUE when the atomic is skinned by a vertex shader: hardware transform,
// shader skinning, a skin and a palette within the bone limit.
GxBool GpSkinAtomicShaderSkinned(const GpAtomic* atomic);
// TRUE when processor-skinned vertices go into the static stream (shader
// skinning, no hardware transform, or a bump-mapped material).
GxBool GpSkinAtomicStaticTarget(const GpAtomic* atomic);
// Constant registers the atomic's bone palette takes on the shader path (3 per bone).
int32_t GpSkinAtomicBoneRegisters(const GpAtomic* atomic);

// ---- the skin node and its callbacks ----

// 1: fixed-function render, 2: lighting, 3-7: the shader path.
typedef void (*GpSkinShaderBeginFn)(GpAtomic* atomic, int32_t objectType, GpD9ShaderDesc* desc);
typedef GpD9Float4* (*GpSkinShaderLightsFn)(void* object, int32_t objectType, GpD9Float4* block, GpD9ShaderDesc* desc);
typedef IDirect3DVertexShader9* (*GpSkinShaderFindFn)(GpMtl* material, GpD9ShaderDesc desc, GpD9ShaderSlots* slots);
typedef void (*GpSkinShaderMeshDrawFn)(GpD9InstanceHeader* header, GpD9MeshInstance* mesh, GpD9ShaderDesc desc,
                                       const GpD9ShaderSlots* slots);
typedef void (*GpSkinShaderEndFn)(GpAtomic* atomic);

struct GpSkinNodeCallbacks {
    GpD9RenderFn render;
    GpD9LightingFn lighting;
    GpSkinShaderBeginFn begin;  // 3-7 null without shader skinning
    GpSkinShaderLightsFn lights;
    GpSkinShaderFindFn find;
    GpSkinShaderMeshDrawFn meshDraw;
    GpSkinShaderEndFn end;
};

// A material's effect type (0 none, 1 bump, 3 bump and environment, ...).
typedef int32_t (*GpSkinMaterialEffectTypeFn)(const GpMtl* material);

// The material-effects plug-in's part of the type-2 pipeline: its atomic
// render callback (fixed-function path), its shader find (adds the effect
// code), its shader mesh draw, and the effect type of a material (the
// static-target test keeps bump-mapped skins in static buffers). Set at
// attach, before the engine opens; null arguments leave the generic ones.
void GpSkinMatFXCallbacksSet(GpD9RenderFn render, GpSkinShaderFindFn find, GpSkinShaderMeshDrawFn meshDraw,
                             GpSkinMaterialEffectTypeFn effectType);

// The node "nodeD3D9SkinAtomicAllInOne.csl" and its body (object = the atomic).
GxPipeNodeDef* GpSkinNodeGet();
GxBool GpSkinNodeBody(GxPipeNode* node, const GxPipeRunParams* params);

// A palette a caller already has, which the node body's processor path
// skins with instead of building its own: `count` entries of 64 bytes,
// entry i for node i of `hierarchy`, relative to the atomic's frame, laid
// out for the processor family (`rows3x4`: three rows of four floats, else
// a 4 x 4 matrix whose fourth column is clear), made in render frame
// `stamp`. It is taken for atomics skinned by that hierarchy in that render
// frame when it holds every node the skin reads and its layout is the one
// the family reads; otherwise the palette is built as usual. A null palette
// is no setting.
struct GpSkinPaletteSetting {
    const GxMatrix* palette;
    const GpHAnimHierarchy* hierarchy;
    uint32_t count;
    uint32_t stamp;
    GxBool rows3x4;
};
// Installs the setting for the caller's next node-body calls and answers the
// one it replaces, which the caller puts back afterwards.
GpSkinPaletteSetting GpSkinPaletteSettingSwap(const GpSkinPaletteSetting& setting);
GpSkinNodeCallbacks* GpSkinNodeCallbacksGet(GxPipeNode* node);

// The shader path's descriptor begin (node callback 3 of both pipelines):
// texture sets, pre-lit, normals, modulation, fog and the skin's weights.
void GpSkinShaderDescBegin(GpAtomic* atomic, int32_t objectType, GpD9ShaderDesc* desc);
// The generic mesh draw (GpD9MeshRenderShader).
void GpSkinShaderMeshDraw(GpD9InstanceHeader* header, GpD9MeshInstance* mesh, GpD9ShaderDesc desc,
                          const GpD9ShaderSlots* slots);
