// Rasters of the Direct3D 9 driver: the raster extension, the format
// tables, format choice, creation and destruction, locking, drawing,
// clearing and the conversions between images and rasters.
//
// Every library raster carries a GxD9RasterExt that ties it to its device
// object: a managed texture (or cube texture) for textures, a default-pool
// render-target texture for camera textures, a depth-stencil surface for Z
// rasters; a camera raster stands for the device's back buffer (or the back
// buffer of its own swap chain when shown in another window). Rasters whose
// objects live in the default pool (Z rasters, cameras, camera textures,
// depth-format textures) and palettised textures (for their palettes) are
// kept in the raster list, so that a device reset can release and rebuild
// them. A sub-raster is a view of its top-level raster: its locks and draws
// go to the top-level device object at the sub-raster's offsets.
//
// Formats: the library names a raster format by the nibble of its format
// byte (1555, 565, 4444, luminance, 8888, 888, three depth sizes, 555) plus
// flags (automatic mips, 8- and 4-bit palettes, mip levels). Two tables map
// between those and Direct3D formats; GxD9FormatPick chooses the format the
// device supports for a requested type and format.
#pragma once
#include "graphics/gxd3d9.h"
#include "graphics/gximage.h"
#include "graphics/gxraster.h"
#include "graphics/gxtexture.h"

enum { gxD9RASTERPLUGINID = 0x40C };

// A palette of a palettised texture and its device palette number.
struct GxD9Palette {
    GxRGBA entries[256];
    int32_t number;
};

// The driver's extension of every raster.
struct GxD9RasterExt {
    void* object;  // IDirect3DTexture9/CubeTexture9, or IDirect3DSurface9
    GxD9Palette* palette;
    uint8_t alpha;        // the pixels carry alpha
    uint8_t cube;         // low nibble: cube texture; high nibble: the face locks and binds use
    uint8_t usage;        // low nibble bit 0: device-made mips; high nibble: block-compressed
    uint8_t lockedLevel;  // 255 when not locked
    IDirect3DSurface9* lockedSurface;
    D3DLOCKED_RECT locked;
    D3DFORMAT format;
    IDirect3DSwapChain9* swapChain;  // a camera shown in another window
    HWND window;
};

// One entry of the format-nibble table.
struct GxD9RasterFormatEntry {
    D3DFORMAT format;
    uint8_t bits;
    uint8_t alpha;
};

// One entry of the Direct3D format table (formats 0-127).
struct GxD9FormatInfo {
    uint8_t alpha;
    uint8_t bits;
    uint16_t rasterFormat;
};

// The driver's extension of a raster (null before registration).
GxD9RasterExt* GxD9RasterExtGet(const GxRaster* raster);
// The format-nibble table entry (nibble 0-10; null beyond).
const GxD9RasterFormatEntry* GxD9RasterFormatEntryGet(int32_t nibble);
// The Direct3D format table entry (null for formats outside 0-127).
const GxD9FormatInfo* GxD9FormatInfoGet(D3DFORMAT format);

GxBool GxD9RasterExtensionRegister();
GxBool GxD9RasterListOpen();
void GxD9RasterListClose();
// Number of rasters in the raster list.
int32_t GxD9RasterListCount();

GxBool GxD9TextureAlphaGet(const GxTexture* texture);
int32_t GxD9RasterCubeGet(const GxRaster* raster);
GxBool GxD9RasterIsCompressed(const GxRaster* raster);

// Support checks against the open adapter and the current display format.
GxBool GxD9FormatTextureOk(D3DFORMAT format);
GxBool GxD9FormatTargetOk(D3DFORMAT format);
GxBool GxD9FormatDepthTextureOk(D3DFORMAT format);
GxBool GxD9FormatTargetCubeOk(D3DFORMAT format);
GxBool GxD9FormatAutoMipOk(D3DFORMAT format);
GxBool GxD9FormatTargetAutoMipOk(D3DFORMAT format);
GxBool GxD9FormatCubeAutoMipOk(D3DFORMAT format);

// Creation flags with the format the device can give for that type and request.
int32_t GxD9FormatPick(int32_t type, int32_t flags);
// Sets a raster's type, flags byte, format byte and depth without creating anything.
GxBool GxD9FormatPickFor(GxRaster* raster, int32_t flags);

// Standard functions.
GxBool GxD9RasterCreate(void* out, void* raster, int32_t flags);
GxBool GxD9RasterDispose(void* out, void* raster, int32_t number);
GxBool GxD9TextureAttachRaster(void* texture, void* raster, int32_t number);
GxBool GxD9SubRasterSet(void* raster, void* parent, int32_t number);
GxBool GxD9RasterLevelCount(void* out, void* raster, int32_t number);
GxBool GxD9RasterTargetSet(void* out, void* raster, int32_t number);
GxBool GxD9RasterClearRect(void* out, void* rect, int32_t pixel);
GxBool GxD9RasterClearAll(void* out, void* in, int32_t pixel);
GxBool GxD9RasterOpenPixels(void* out, void* raster, int32_t flags);
GxBool GxD9RasterClosePixels(void* out, void* raster, int32_t number);
GxBool GxD9RasterBlitUnscaled(void* raster, void* rect, int32_t number);
GxBool GxD9RasterBlit(void* raster, void* rect, int32_t number);
GxBool GxD9RasterBlitOpaque(void* raster, void* rect, int32_t number);
GxBool GxD9RasterOpenPalette(void* out, void* raster, int32_t flags);
GxBool GxD9RasterClosePalette(void* out, void* raster, int32_t number);
GxBool GxD9ColourToPixel(void* out, void* colour, int32_t flags);
GxBool GxD9PixelToColour(void* out, void* pixel, int32_t flags);
GxBool GxD9ImageFillFromRaster(void* image, void* raster, int32_t number);
GxBool GxD9RasterFillFromImage(void* raster, void* image, int32_t number);
GxBool GxD9ImageBestRasterFormat(void* raster, void* image, int32_t flags);

// Fits a texture size to the device's limits for the creation flags.
void GxD9TextureSizeFit(int32_t* width, int32_t* height, int32_t flags);
// A raster made straight from a Direct3D format (native texture reader).
GxRaster* GxD9RasterFromFormat(int32_t width, int32_t height, D3DFORMAT format, int32_t flags);
// Re-creates a raster in a format the device supports, keeping its pixels.
GxBool GxD9RasterToDeviceFormat(GxRaster* raster);
// Around a device reset.
GxBool GxD9RasterListRelease();
GxBool GxD9RasterListRestore();
// The surface of a raster's top-level device object at a level (the cube
// face of its extension for cube textures); a new reference, or null.
IDirect3DSurface9* GxD9RasterSurfaceGet(GxRaster* raster, uint32_t level);
// The raster that draws and clears go to (standard function 11).
GxRaster* GxD9RasterTargetGet();
