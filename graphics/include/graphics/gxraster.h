// Rasters: device-owned images (textures, camera colour and depth buffers,
// render targets).
//
// The core keeps a small record per raster and leaves storage, format
// choice, locking and drawing to the device through the standard functions
// (gxdevice.h). Creation flags: bits 0-2 the type (0 normal, 1 Z buffer, 2
// camera, 4 texture, 5 camera texture), 0x80 no pixel storage, bits 8-11 the
// pixel layout (0: the device chooses), 0x1000 automatic mip levels, 0x2000
// 8-bit palette, 0x4000 4-bit palette, 0x8000 mip levels; in the format byte
// the last four appear as 0x10, 0x20, 0x40, 0x80.
//
// The core also keeps the render-target stack: ten entries, entry 0 an
// empty raster so the stack is never empty. Push asks the device first and
// moves only when it accepts; pop moves first and re-selects the raster
// below. A push beyond the tenth entry and a pop of the empty raster are
// refused.
//
// Rasters are extensible (GxRasterAddExtension); the driver keeps its
// per-raster data there.
#pragma once
#include "graphics/gxmemory.h"
#include "graphics/gxplugin.h"
#include "graphics/gxtypes.h"

enum GxRasterType {
    gxRASTERTYPENORMAL = 0,
    gxRASTERTYPEZBUFFER = 1,
    gxRASTERTYPECAMERA = 2,
    gxRASTERTYPETEXTURE = 4,
    gxRASTERTYPECAMERATEXTURE = 5,
    gxRASTERTYPEMASK = 7,
    gxRASTERDONTALLOCATE = 0x80,
};

enum GxRasterFormat {
    gxRASTERFORMATDEFAULT = 0x0000,
    gxRASTERFORMAT1555 = 0x0100,
    gxRASTERFORMAT565 = 0x0200,
    gxRASTERFORMAT4444 = 0x0300,
    gxRASTERFORMATLUM8 = 0x0400,
    gxRASTERFORMAT8888 = 0x0500,
    gxRASTERFORMAT888 = 0x0600,
    gxRASTERFORMAT16 = 0x0700,
    gxRASTERFORMAT24 = 0x0800,
    gxRASTERFORMAT32 = 0x0900,
    gxRASTERFORMAT555 = 0x0a00,
    gxRASTERFORMATPIXELFORMATMASK = 0x0f00,
    gxRASTERFORMATAUTOMIPMAP = 0x1000,
    gxRASTERFORMATPAL8 = 0x2000,
    gxRASTERFORMATPAL4 = 0x4000,
    gxRASTERFORMATMIPMAP = 0x8000,
    gxRASTERFORMATMASK = 0xff00,
};

// Lock modes (the device receives them unchanged, the level in bits 8-15).
enum GxRasterLockMode {
    gxRASTERLOCKWRITE = 0x01,
    gxRASTERLOCKREAD = 0x02,
    gxRASTERLOCKNOFETCH = 0x04,
    gxRASTERLOCKREADWRITE = 0x03,
};

// Private flags.
enum {
    gxRASTERGAMMACORRECTED = 0x01,
    gxRASTERPIXELLOCKEDREAD = 0x02,
    gxRASTERPIXELLOCKEDWRITE = 0x04,
    gxRASTERPALETTELOCKED = 0x08,
    gxRASTERPALETTELOCKEDWRITE = 0x10,
};

struct GxRaster {
    GxRaster* parent;  // itself for a top-level raster
    uint8_t* pixels;   // valid while a level is locked
    uint8_t* palette;  // valid while the palette is locked
    int32_t width, height;
    int32_t depth;   // bits per pixel
    int32_t stride;  // bytes per row, set by the device
    int16_t nOffsetX, nOffsetY;
    uint8_t type;   // creation flags & 7
    uint8_t flags;  // creation flags & 0xF8
    uint8_t privateFlags;
    uint8_t format;  // creation flags bits 8-15 as the device resolves them
    uint8_t* savedPixels;
    int32_t savedWidth, savedHeight, savedStride;
};

enum { gxRASTERSTACKSIZE = 10 };

// A raster of the device's making; null when the device refuses.
GxRaster* GxRasterCreate(int32_t width, int32_t height, int32_t depth, int32_t flags);
// Destroys a raster and its device object. TRUE.
GxBool GxRasterDispose(GxRaster* raster);
// Locks one level; its pixels, or null.
uint8_t* GxRasterOpenPixels(GxRaster* raster, uint8_t level, int32_t lockMode);
// Unlocks the locked level; the raster, or null.
GxRaster* GxRasterClosePixels(GxRaster* raster);
// Locks the palette; its entries, or null.
uint8_t* GxRasterOpenPalette(GxRaster* raster, int32_t lockMode);
// Unlocks the palette; the raster.
GxRaster* GxRasterClosePalette(GxRaster* raster);
// Number of mip levels (1 without mip levels), -1 on failure.
int32_t GxRasterLevelCount(GxRaster* raster);
// Makes a raster the render target and pushes it; the raster or null.
GxRaster* GxRasterPushTarget(GxRaster* raster);
// Pops the top target and re-selects the one below; the popped raster, or null.
GxRaster* GxRasterPopTarget();
// The current target (the empty raster when nothing is pushed).
GxRaster* GxRasterCurrentTarget();
// Draws a raster into the current target at rect. Returns raster.
GxRaster* GxRasterBlit(GxRaster* raster, const GxRect* rect);
// Ages the resources arena, then presents the raster in the window. raster or null.
GxRaster* GxRasterPresent(GxRaster* raster, void* window, int32_t flags);
// Registers raster extension data; its offset or -1.
int32_t GxRasterAddExtension(int32_t size, int32_t pluginID, GxExtConstructor construct, GxExtDestructor destruct,
                             GxExtCopier copy);
// Offset of a raster extension, -1 when absent.
int32_t GxRasterExtensionOffset(int32_t pluginID);
// The raster registry (size of a raster with every extension).
GxExtensionRegistry* GxRasterRegistry();
// The top-level raster (following parents).
GxRaster* GxRasterGetTopLevel(GxRaster* raster);

// The raster module's data in the engine instance (engine extension 0x407).
struct GxRasterModuleData {
    GxBlockPool* pool;  // rasters, 128 per block
    GxBlockPool poolStorage;
    GxRaster empty;                      // the bottom of the render-target stack
    GxRaster* stack[gxRASTERSTACKSIZE];  // render targets; stack[0] is the empty raster
    int32_t top;
};

// The module's data in the started engine, or null while the module is not open.
GxRasterModuleData* GxRasterModuleDataGet();
