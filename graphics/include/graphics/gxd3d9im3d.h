// Immediate-mode 3D on the Direct3D 9 device.
//
// The core's immediate-mode module (gxim3d.h) draws through two nodes the
// driver supplies: "ImmInstance.csl", which only remembers the batch, and
// "nodeD3D9SubmitNoLight.csl", which writes the batch's vertices in a
// compact layout (position, colour, and texture coordinates when textured)
// into the dynamic vertex ring, its indices into one shared dynamic index
// buffer of 65535 entries, and draws. A batch of at most 8 indices is
// expanded into vertices and drawn unindexed; a batch the buffers cannot
// take (a failed lock or draw, more than 65535 indices, no index buffer) is
// drawn straight from the caller's memory with the full 36-byte layout.
//
// The index buffer lives in the default pool: it is released before every
// device reset and made again after it, as long as the module holds the
// buffers (between GxD9Im3DBuffersCreate and GxD9Im3DBuffersRelease).
#pragma once
#include "graphics/gxd3d9.h"
#include "graphics/gxim3d.h"

// The device part the immediate-mode module takes (GxIm3DSetDeviceNodes).
const GxIm3DDeviceNodes* GxD9Im3DDeviceNodes();

GxBool GxD9Im3DBuffersCreate();
void GxD9Im3DBuffersRelease();
GxPipeNodeDef* GxD9Im3DInstanceNodeGet();
GxPipeNodeDef* GxD9Im3DSubmitNodeGet();
GxBool GxD9Im3DInstanceNode(GxPipeNode* node, const GxPipeRunParams* params);
GxBool GxD9Im3DSubmitNode(GxPipeNode* node, const GxPipeRunParams* params);

// Around a device reset: the default-pool buffer goes and comes back.
void GxD9Im3DBuffersLose();
GxBool GxD9Im3DBuffersRestore();
// The index buffer's write position, in indices (for tests).
uint32_t GxD9Im3DIndexPosition();
IDirect3DIndexBuffer9* GxD9Im3DIndexBuffer();
