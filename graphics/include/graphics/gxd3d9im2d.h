// Immediate-mode 2D of the Direct3D 9 driver.
//
// Screen-space primitives whose vertices are already transformed (28-byte
// GxIm2DVertex: x, y, z, 1/w, ARGB colour, u, v): lines, triangles and
// whole primitive lists with or without 16-bit indices. Each call copies
// its vertices into dynamic vertex memory (shifted by the offsets of the
// current camera's colour raster, or of the current render target outside a
// camera update), binds the fixed Im2D vertex layout and states and draws at
// once; nothing is batched. Index lists go through a 10000-index dynamic
// index buffer; an index list no longer than its vertex list is expanded
// into plain vertices instead.
#pragma once
#include "graphics/gxd3d9.h"

GxBool GxD9Im2DOpen();
void GxD9Im2DClose();
void GxD9Im2DStatesApply();
GxBool GxD9Im2DLineRender(GxIm2DVertex* vertices, int32_t count, int32_t i1, int32_t i2);
GxBool GxIm2DRenderTriangle(GxIm2DVertex* vertices, int32_t count, int32_t i1, int32_t i2, int32_t i3);
GxBool GxD9Im2DPrimitiveRender(int32_t primType, GxIm2DVertex* vertices, int32_t count);
GxBool GxD9Im2DIndexedRender(int32_t primType, GxIm2DVertex* vertices, int32_t count, uint16_t* indices,
                             int32_t indexCount);
// TRUE when Im2D owns its vertex buffer (software vertex processing).
GxBool GxD9Im2DHasOwnBuffer();
