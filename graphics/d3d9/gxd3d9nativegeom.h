// Native geometry data: a native geometry's or world sector's instance
// block (gxd3d9instance.h) stored in the chunk stream as the world plug-in's
// extension 0x510, and rebuilt from it into new device buffers on reading.
//
// Layout (little-endian, one struct chunk): platform id 9, block size S =
// 64 + 36 x meshes, the block's header and mesh records as 32-bit words
// (handles as 1 when present, materials as indices into the owner's list,
// -1 for none), the declaration's element count and elements, the 16-bit
// indices when the block has any, then per stream its 16-byte record and,
// when it has a buffer, stride x vertices bytes. The reader checks every
// count against the chunk and the owner before it allocates; a malformed
// chunk fails the read and leaves no device object behind.
#pragma once
#include "graphics/gpworld.h"

int32_t GpD9NativeGeometrySize(const GpGeom* geometry);
GxStream* GpD9NativeGeometryWrite(GxStream* stream, const GpGeom* geometry);
GpGeom* GpD9NativeGeometryRead(GxStream* stream, GpGeom* geometry);
int32_t GpD9NativeSectorSize(const GpWorldLeaf* sector);
GxStream* GpD9NativeSectorWrite(GxStream* stream, const GpWorldLeaf* sector);
GpWorldLeaf* GpD9NativeSectorRead(GxStream* stream, GpWorldLeaf* sector);

// The extension forms the world plug-in's hooks take.
GxStream* GpD9NativeGeometryExtRead(GxStream* stream, int32_t length, void* object, int32_t offset, int32_t size);
GxStream* GpD9NativeGeometryExtWrite(GxStream* stream, int32_t length, const void* object, int32_t offset,
                                     int32_t size);
int32_t GpD9NativeGeometryExtSize(const void* object, int32_t offset, int32_t size);
GxStream* GpD9NativeSectorExtRead(GxStream* stream, int32_t length, void* object, int32_t offset, int32_t size);
GxStream* GpD9NativeSectorExtWrite(GxStream* stream, int32_t length, const void* object, int32_t offset, int32_t size);
int32_t GpD9NativeSectorExtSize(const void* object, int32_t offset, int32_t size);
