// Inside the skin plug-in: its globals, the palette builders and the
// processor skinning routines.
#pragma once
#include "graphics/gpskin.h"

namespace gpskin {

constexpr uint32_t kHintArrays = 0x30116;
constexpr uint32_t kHintGlobals = 0x40116;
constexpr int32_t kPaletteBytes = 16384;
constexpr int32_t kPaletteEntries = 256;
constexpr int32_t kMatFXPluginID = 0x120;

// Which builder filled the palette last (with the frame stamps that let a build be skipped).
struct PaletteCache {
    const GpHAnimHierarchy* hierarchy = nullptr;
    uint32_t renderFrame = 0;  // the hardware builder stores the complement of the 16-bit counter
    const void* atomicFrame = nullptr;
};

struct Globals {
    GxRenderPipe* pipes[2] = {nullptr, nullptr};
    GxBlockPool* skinPool = nullptr;
    int32_t openCount = 0;
    void* paletteUnaligned = nullptr;
    float* palette = nullptr;  // 16,384 bytes, 16-byte aligned
    PaletteCache cache;
    GpSkinPaletteSetting given{};  // a caller's palette for the processor path
    int32_t atomicOffset = -1;
    int32_t geometryOffset = -1;
    bool attached = false;
    GpSkinCaps caps{};
    GpD9RenderFn matfxRender = nullptr;
    GpSkinShaderFindFn matfxFind = nullptr;
    GpSkinShaderMeshDrawFn matfxMeshDraw = nullptr;
    GpSkinMaterialEffectTypeFn matfxEffectType = nullptr;
    int32_t forceFamily = -1;  // tests: 0 portable, 1 SSE, -1 by the processor
    bool noWide = false;       // tests: the SSE family without its 256-bit form
};
Globals& G();

// Drops spot, point and directional lights, then fog, from the descriptor
// while its constants and 3 registers per palette bone exceed the limit; the
// staged light block (from c4, optional) is laid out again for what is left.
// TRUE when anything was dropped.
bool DescriptorFit(GpD9ShaderDesc* desc, int32_t paletteCount, int32_t limit, GpD9Float4* lightBlock);

// Pipelines (gpskind3d9.cpp).
GxBool PipelinesCreate();
void PipelinesDestroy();
void CapsRead();

// ---- palettes (gpskinpalette.cpp) ----

// Bone matrix of node i: B_i x hierarchy/frame matrix (x inverse atomic world).
void BoneMatrix(GxMatrix* out, const GxMatrix* inverseBind, const GpHAnimHierarchy* h, int32_t i,
                const GxMatrix* inverseWorld);
// The product a x b as three rows of four: row r = (right r, up r, at r, pos r).
void PaletteMatrixProduct(float* out, const GxMatrix* a, const GxMatrix* b);
// Entries written: min(node count, bone count, 256).
int32_t PaletteEntryCount(const GpSkinData* skin, const GpHAnimHierarchy* h);
// Three layouts. inverseWorld is the atomic's inverse world (null: identity).
float* PaletteBuildHardware(float* palette, const GpSkinData* skin, const GpHAnimHierarchy* h,
                            const GxMatrix* inverseWorld);
float* PaletteBuildX87(float* palette, const GpSkinData* skin, const GpHAnimHierarchy* h, const GxMatrix* inverseWorld);
float* PaletteBuildSSE(float* palette, const GpSkinData* skin, const GpHAnimHierarchy* h, const GxMatrix* inverseWorld);

// ---- processor skinning (gpskinroutines.cpp) ----

// One routine: vertex count, weights (4 per vertex), packed indices, palette,
// positions out, positions in, normals out, normals in (both null without
// normals), output stride in bytes.
typedef void (*SkinFn)(int32_t count, const float* weights, const uint32_t* indices, const float* palette,
                       void* positionsOut, const GxV3d* positionsIn, void* normalsOut, const GxV3d* normalsIn,
                       int32_t stride, uint8_t usedBone0);

// Variants: 0 single matrix, 1 single bone, 2 two weights, 3 four weights.
int32_t SkinVariant(const GpSkinData* skin);
// Portable forms of the x87 family (64-byte transposed entries; transform the point per bone, blend the points).
extern const SkinFn kX87Routines[4];
// The SSE family (64-byte row-order entries, 16-byte aligned; blend the matrices, transform once).
// The weighted variants take a 256-bit fused multiply-add form on processors that have it.
extern const SkinFn kSSERoutines[4];
// TRUE when the processor routines run in the SSE family.
bool UseSSE();

}  // namespace gpskin
