// Internal raster helpers of the Direct3D 9 driver.
#pragma once
#include "d3d9/gxd3d9raster.h"

// Links a raster at the head of the raster list; unlinks it.
GxBool GxD9RasterListAdd(GxRaster* raster);
void GxD9RasterListRemove(GxRaster* raster);
// Calls fn for every raster of the list (the list may not change meanwhile).
void GxD9RasterListForEach(void (*fn)(GxRaster* raster, void* data), void* data);
// A palette record with a fresh or reused number; null when none can be made.
GxD9Palette* GxD9PaletteTake();
// Gives a palette record back (its number to the free stack).
void GxD9PaletteGive(GxD9Palette* palette);
// TRUE for the depth formats 70-80.
GxBool GxD9IsDepthFormat(D3DFORMAT format);
// The Direct3D format of a raster's format byte (P8 for palettised rasters).
D3DFORMAT GxD9RasterD3DFormat(const GxRaster* raster);
// Posts {1, code} with an optional message.
void GxD9Error(uint32_t code, const char* message = nullptr);
