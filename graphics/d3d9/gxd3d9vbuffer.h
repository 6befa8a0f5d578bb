// The vertex-buffer manager of the Direct3D 9 driver.
//
// Geometry instanced once shares large managed vertex buffers, one family
// per vertex stride, from which byte ranges are handed out first-fit and
// given back (neighbouring free ranges merge). Geometry rebuilt every frame
// writes into a ring of four dynamic buffers with no-overwrite locks,
// discarding a buffer only when it is taken up again at position 0; the
// ring advances at every present. The dynamic buffers come from a pool of
// their own, so they can be released before and rebuilt after a device
// reset (they live in the default pool with hardware vertex processing and
// in system memory without).
#pragma once
#include "graphics/gxd3d9.h"

GxBool GxD9VertexBuffersOpen();
void GxD9VertexBuffersClose();
GxBool GxD9StaticVertexAlloc(UINT stride, UINT size, IDirect3DVertexBuffer9** buffer, UINT* offset);
void GxD9StaticVertexFree(UINT stride, UINT size, IDirect3DVertexBuffer9* buffer, UINT offset);
// Locks room for count vertices of stride bytes in the dynamic ring.
GxBool GxD9DynamicSpaceLock(UINT stride, UINT count, IDirect3DVertexBuffer9** buffer, void** data, UINT* baseVertex);
GxBool GxD9VertexBufferUnlock(IDirect3DVertexBuffer9* buffer);
void GxD9DynamicBuffersAdvance();
GxBool GxD9DynamicBufferAcquire(UINT size, IDirect3DVertexBuffer9** slot);
void GxD9DynamicBufferRelinquish(IDirect3DVertexBuffer9* buffer);
GxBool GxD9DynamicBuffersCreate();
GxBool GxD9DynamicBuffersRelease();
GxBool GxD9DynamicBuffersRestore();
// Number of free-space records of a stride (for tests), -1 without a stride record.
int32_t GxD9StaticFreeRecordCount(UINT stride);
