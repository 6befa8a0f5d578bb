// The native texture chunk of the Direct3D 9 driver.
//
// A texture stored in the device's own form: one struct chunk (type 1)
// holding the platform id 9, the filter and addressing word, the names, the
// raster's format flags, Direct3D format, size, depth, level count, type and
// flags (alpha, cube, device-made mips, compressed), the palette (128 or
// 1024 bytes) and, per face and level, a byte count and the level's rows at
// the device pitch. All fields are little-endian. Reading refuses a chunk
// outside the version window, another platform, a raster the device cannot
// make as the file describes, and any level whose byte count does not fit
// the locked level; a refused read leaves nothing behind.
#pragma once
#include "graphics/gxd3d9.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"

enum { gxD9NATIVEPLATFORM = 9 };

// Standard function 25: (out uint32 size, texture).
GxBool GxD9TextureChunkSize(void* out, void* texture, int32_t number);
// Standard function 26: (stream, out texture).
GxBool GxD9TextureChunkRead(void* stream, void* out, int32_t number);
// Standard function 27: (stream, texture).
GxBool GxD9TextureChunkWrite(void* stream, void* texture, int32_t number);
