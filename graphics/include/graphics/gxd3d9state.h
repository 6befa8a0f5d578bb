// Render states of the Direct3D 9 driver and their caches.
//
// The library speaks of render states in its own numbering (1 texture
// raster, 2-4 addressing, 6 Z test, 8 Z write, 9 filter, 10/11 blend, 12
// vertex alpha, 14-17 fog, 20 cull, 21-28 stencil, 29/30 alpha test); the
// driver's pipelines speak Direct3D render, texture-stage and sampler
// states. Every device state the driver sets passes through a shadow of
// what the device holds, so a state reaches the device only when its value
// really changes. Render and texture-stage states are queued and sent in one
// burst by GxD9StateQueueSend right before each draw; sampler states and
// textures go at once. Every shadow entry has its own valid bit, so any
// value, including 0xFFFFFFFF, can be known to be on the device. The library
// values are kept beside the device values, so the getter answers without
// the device and a reset can rebuild every state from them.
#pragma once
#include "graphics/gxd3d9.h"
#include "graphics/gxraster.h"
#include "graphics/gxtexture.h"

// Surface properties of a material: ambient, specular, diffuse coefficients.
struct GxD9SurfaceProps {
    float ambient, specular, diffuse;
};

// The device record's render-state setter and getter (value: one pointer-sized word).
GxBool GxRenderStateSet(int32_t state, void* value);
GxBool GxD9RenderStateRead(int32_t state, void** value);

// Queues a Direct3D render state / texture-stage state.
void GxD9RenderStatePut(D3DRENDERSTATETYPE state, DWORD value);
void GxD9RenderStatePeek(D3DRENDERSTATETYPE state, DWORD* value);
void GxD9StageStatePut(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
// Queues a stage's colour as colourOp(c1, c2) and its alpha as alphaOp(a1, a2), in that order.
void GxD9StageOps(DWORD stage, DWORD colourOp, DWORD c1, DWORD c2, DWORD alphaOp, DWORD a1, DWORD a2);
// Queues colour and alpha of a stage as op(arg1, arg2), colour first.
void GxD9StageCombine(DWORD stage, DWORD op, DWORD arg1, DWORD arg2);
// Queues stage 0 as texture x diffuse when textured, else diffuse alone.
void GxD9StageTextureTimesDiffuse(bool textured);
// Sets a sampler state now unless the device already holds the value.
void GxD9SamplerStatePut(DWORD stage, D3DSAMPLERSTATETYPE type, DWORD value);
// Sends the queued states whose values differ from the device's.
void GxD9StateQueueSend();

GxBool GxD9StageRasterSet(GxRaster* raster, int32_t stage);
GxRaster* GxD9StageRasterGet(int32_t stage);
GxBool GxD9StageTextureSet(GxTexture* texture, int32_t stage);
// Forgets a raster that is going away on every stage it is bound to.
void GxD9StageRasterForget(GxRaster* raster);
void GxD9VertexAlphaSet(GxBool on);
GxBool GxD9VertexAlphaGet();
void GxD9SrcBlendSet(int32_t blend);
void GxD9DestBlendSet(int32_t blend);
// The fixed-function material for surface properties, colour and geometry flags.
GxBool GxD9MaterialApply(const GxD9SurfaceProps* props, GxRGBA colour, uint32_t geometryFlags);
// The world ambient colour the material uses (red, green, blue).
void GxD9WorldAmbientSet(float red, float green, float blue);

// Defaults at device start; the rebuild after a device reset.
GxBool GxD9StateModuleStart();
GxBool GxD9RenderStateRestore();
