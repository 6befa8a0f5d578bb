// The platform-independent texture dictionary stream (chunk type 0x23).
//
// A dictionary stored as device-independent images: for each texture its
// mip-level images (image chunks) and its name, mask name and filter and
// addressing word. Reading turns it into a dictionary of device rasters:
// the device chooses each raster's format, the images are resized when the
// device changes the size, and the levels are written into the raster. Two
// layouts exist: a chunk layout (selector non-zero) whose textures are
// texture chunks with extension data, and a record layout (selector 0) of
// fixed 72-byte records. Errors carry plug-in id 0x1B3.
#pragma once
#include "graphics/gxtexture.h"

enum { gtPITEXDICTPLUGINID = 0x1B3 };

// Reads a dictionary payload (the chunk header already read); the new dictionary or null.
GxTexDictionary* GtPITexDictionaryStreamRead(GxStream* stream);
