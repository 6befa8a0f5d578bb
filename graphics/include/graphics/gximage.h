// Images: pictures in ordinary memory, and the registry of image file formats.
//
// An image has a depth of 4, 8 or 32 bits. 32-bit pixels and palette
// entries are four bytes red, green, blue, alpha; 4- and 8-bit pixels are
// one byte each holding a palette index (4-bit images use a whole byte per
// pixel too, and a 16-entry palette). Rows run top to bottom and are padded
// to a multiple of 4 bytes. Reserved pixels are one block: the rows, then
// the palette.
//
// Image files are read through readers registered by extension; the reader
// receives a file name found along the search path (";"-separated
// directories, each used exactly as written) and reads it through the
// file-system manager. The module also keeps the gamma tables built from the
// device's gamma at engine start.
#pragma once
#include "graphics/gxmemory.h"
#include "graphics/gxplugin.h"
#include "graphics/gxraster.h"
#include "graphics/gxtypes.h"

enum { gxIMAGEALLOCATED = 0x1, gxIMAGEGAMMACORRECTED = 0x2 };

struct GxImage {
    int32_t flags;
    int32_t width, height;
    int32_t depth;
    int32_t stride;
    uint8_t* pixels;
    GxRGBA* palette;
};

typedef GxImage* (*GxImageReadFn)(const char* fileName);
typedef GxImage* (*GxImageWriteFn)(GxImage* image, const char* fileName);

GxImage* GxImageNew(int32_t width, int32_t height, int32_t depth);
GxBool GxImageDispose(GxImage* image);
GxImage* GxImageReservePixels(GxImage* image);
GxImage* GxImageReleasePixels(GxImage* image);
// Stride of a row of `width` pixels at `depth`.
int32_t GxImageStrideFor(int32_t width, int32_t depth);
GxImage* GxImageAlphaFromBrightness(GxImage* image);
GxImage* GxImageMergeMask(GxImage* image, const GxImage* mask);
GxBool GxImageCopyPixels(GxImage* dst, const GxImage* src);
GxImage* GxImageConvertInto(GxImage* dst, const GxImage* src);
const char* GxImageSetSearchPath(const char* path);
const char* GxImageGetSearchPath();
typedef const char* (*GxImagePathFn)(const char* candidate, void* data);
const char* GxImageWalkSearchPath(const char* fileName, int32_t extra, GxImagePathFn fn, void* data);
GxImage* GxImageLoadFile(const char* fileName);
const char* GxImageFindInSearchPath(const char* fileName);
GxBool GxImageRegisterImageFormat(const char* extension, GxImageReadFn reader, GxImageWriteFn writer);
GxImage* GxImageLoadWithMask(const char* fileName, const char* maskName);
// Reads an image chunk's contents (header found by the caller); image or null.
GxImage* GxImageStreamLoad(GxStream* stream);
GxImage* GxImageApplyGamma(GxImage* image);
GxBool GxImageBuildGammaTables(float gamma);
const uint8_t* GxImageGammaTable();
const uint8_t* GxImageInverseGammaTable();
GxImage* GxImageResampleInto(GxImage* dst, const GxImage* src);
GxImage* GxImageScaledCopy(const GxImage* image, int32_t width, int32_t height);
GxImage* GxImageFillFromRaster(GxImage* image, GxRaster* raster);
GxRaster* GxRasterFillFromImage(GxRaster* raster, GxImage* image);
GxImage* GxImageBestRasterFormat(GxImage* image, int32_t flags, int32_t* width, int32_t* height, int32_t* depth,
                                 int32_t* format);
int32_t GxImageAddExtension(int32_t size, int32_t pluginID, GxExtConstructor construct, GxExtDestructor destruct,
                            GxExtCopier copy);
GxExtensionRegistry* GxImageRegistry();

// One registered image format: its extension in both cases and its routines.
struct GxImageFormatEntry;

// The image module's data in the engine instance (engine extension 0x406).
struct GxImageModuleData {
    GxBlockPool poolStorage;
    GxBlockPool* pool;  // images, 128 per block
    char* searchPath;
    size_t searchPathSize;
    float gamma;
    uint8_t gammaTable[256];
    uint8_t inverseGammaTable[256];
    char* scratch;  // path buffer of the search-path walk
    size_t scratchSize;
    GxBlockPool formatPoolStorage;
    GxBlockPool* formatPool;  // format entries, 128 per block
    GxImageFormatEntry* formats;
};

// The module's data in the started engine, or null while the module is not open.
GxImageModuleData* GxImageModuleDataGet();
