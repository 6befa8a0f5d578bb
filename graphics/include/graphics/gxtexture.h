// Textures and texture dictionaries.
//
// A texture is a named, reference-counted handle on a raster with a filter
// mode and two addressing modes (bits 0-7 filter, 8-11 U, 12-15 V; a new
// texture has 0x1101). GxTextureRead finds a texture by name through the
// find callback (by default the current dictionary) before any file is
// touched, and otherwise loads it through the read callback (by default:
// the image files along the search path, a raster of the device's preferred
// format, mip levels from files named name + "m" + level or generated). A
// loaded texture goes into the current dictionary.
#pragma once
#include "graphics/gxframe.h"
#include "graphics/gximage.h"
#include "graphics/gxmemory.h"
#include "graphics/gxplugin.h"
#include "graphics/gxraster.h"

enum { gxTEXTURENAMELENGTH = 32, gxTEXTUREMAXLEVELS = 16 };

enum GxTextureFilterMode {
    gxFILTERNAFILTERMODE = 0,
    gxFILTERNEAREST = 1,
    gxFILTERLINEAR = 2,
    gxFILTERMIPNEAREST = 3,
    gxFILTERMIPLINEAR = 4,
    gxFILTERLINEARMIPNEAREST = 5,
    gxFILTERLINEARMIPLINEAR = 6,
};

enum GxTextureAddressMode {
    gxTEXTUREADDRESSWRAP = 1,
    gxTEXTUREADDRESSMIRROR = 2,
    gxTEXTUREADDRESSCLAMP = 3,
    gxTEXTUREADDRESSBORDER = 4,
};

struct GxTexDictionary;

struct GxTexture {
    GxRaster* raster;
    GxTexDictionary* dict;
    GxLink inDictionary;
    char name[gxTEXTURENAMELENGTH];
    char mask[gxTEXTURENAMELENGTH];
    uint32_t filterAddressing;
    int32_t refCount;
};

struct GxTexDictionary {
    GxObjectHeader object;  // type 6
    GxLink texturesInDict;
    GxLink inModule;
};
// The dictionary type by its other name.
using GxTextureDict = GxTexDictionary;

typedef GxTexture* (*GxTextureReadFn)(const char* name, const char* mask);
typedef GxTexture* (*GxTextureFindFn)(const char* name);
typedef GxRaster* (*GxTextureMipBuildFn)(GxRaster* raster, GxImage* image);
typedef GxBool (*GxTextureMipNameFn)(char* name, char* mask, uint8_t level, int32_t flags);

GxTexture* GxTextureCreate(GxRaster* raster);
GxBool GxTextureDispose(GxTexture* texture);
GxTexture* GxTextureAddRef(GxTexture* texture);
GxTexture* GxTextureRename(GxTexture* texture, const char* name);
GxTexture* GxTextureRenameMask(GxTexture* texture, const char* mask);
GxTexture* GxTextureAttachRaster(GxTexture* texture, GxRaster* raster);
GxTexture* GxTextureRead(const char* name, const char* mask);
GxBool GxTextureSetLoader(GxTextureReadFn fn);
GxTextureReadFn GxTextureGetLoader();
GxBool GxTextureSetFinder(GxTextureFindFn fn);
GxTextureFindFn GxTextureGetFinder();
GxBool GxTextureSetMipBuilder(GxTextureMipBuildFn fn);
GxBool GxTextureSetMipNamer(GxTextureMipNameFn fn);
GxBool GxTextureEnableMipLevels(GxBool on);
GxBool GxTextureMipLevelsEnabled();
GxBool GxTextureEnableMipGeneration(GxBool on);
GxBool GxTextureMipGenerationEnabled();
GxBool GxTextureBuildMipLevels(GxRaster* raster, GxImage* image);
GxTexture* GxTextureDefaultLoader(const char* name, const char* mask);
GxTexture* GxTextureDefaultFinder(const char* name);
GxRaster* GxTextureDefaultMipBuilder(GxRaster* raster, GxImage* image);
GxBool GxTextureDefaultMipName(char* name, char* mask, uint8_t level, int32_t flags);
GxTexDictionary* GxTextureDictNew();
GxBool GxTextureDictDispose(GxTexDictionary* dict);
GxTexDictionary* GxTextureDictInsert(GxTexDictionary* dict, GxTexture* texture);
GxTexture* GxTextureDictLookup(const GxTexDictionary* dict, const char* name);
GxTexDictionary* GxTextureDictMakeCurrent(GxTexDictionary* dict);
GxTexDictionary* GxTextureDictCurrent();
// Calls fn for every texture of the dictionary until it returns null.
GxTexDictionary* GxTextureDictForAll(GxTexDictionary* dict, GxTexture* (*fn)(GxTexture*, void*), void* data);
int32_t GxTextureAddExtension(int32_t size, int32_t pluginID, GxExtConstructor construct, GxExtDestructor destruct,
                              GxExtCopier copy);
int32_t GxTextureAddExtensionStream(int32_t pluginID, GxExtReadFn read, GxExtWriteFn write, GxExtSizeFn size);
int32_t GxTextureDictAddExtension(int32_t size, int32_t pluginID, GxExtConstructor construct, GxExtDestructor destruct,
                                  GxExtCopier copy);
GxExtensionRegistry* GxTextureRegistry();
GxExtensionRegistry* GxTextureDictRegistry();
// Reads a texture dictionary stored in the device's own form (the caller has
// read the chunk header of type 0x16): a struct chunk {uint16 texture count,
// uint16 platform id} and one native texture chunk (type 0x15) per texture,
// which the device reads (standard function 26). The new dictionary holds
// every texture and is not made current; null when any texture cannot be
// read (nothing of it stays behind).
GxTexDictionary* GxTextureDictStreamRead(GxStream* stream);
GxTexture* GxTextureStreamLoad(GxStream* stream);
GxTexture* GxTextureStreamSave(const GxTexture* texture, GxStream* stream);
uint32_t GxTextureStreamSize(const GxTexture* texture);

// The texture module's data in the engine instance (engine extension 0x408).
struct GxTextureModuleData {
    GxLink dictionaries;  // every dictionary
    GxBlockPool texturePoolStorage;
    GxBlockPool* texturePool;  // textures, 128 per block
    GxBlockPool dictPoolStorage;
    GxBlockPool* dictPool;  // dictionaries, 5 per block
    GxTexDictionary* current;
    GxTextureReadFn read;
    GxTextureFindFn find;
    GxBool mipLevels;
    GxBool mipGeneration;
    GxTextureMipBuildFn mipBuild;
    GxTextureMipNameFn mipName;
    GxTexDictionary* defaultDict;  // made at open, disposed at close
};

// The module's data in the started engine, or null while the module is not open.
GxTextureModuleData* GxTextureModuleDataGet();
