// Textures, dictionaries, the default loaders and the texture chunk.
#include "graphics/gxtexture.h"
#include <cstddef>
#include <cstring>
#include "core/gxmodules.h"
#include "core/gxobjects.h"
#include "core/gxtexturechunk.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "core/gxpalette.h"
#include "graphics/gxstream.h"
#include "graphics/gxstring.h"

namespace {

// The texture's chunk type, its memory tag.
constexpr uint32_t kTextureTag = 0x6;

// The texture dictionary's chunk type, its memory tag.
constexpr uint32_t kTexDictionaryTag = 0x16;

// The texture module's number, its memory tag.
constexpr uint32_t kTextureModuleTag = 0x408;

// The sizes here grow as extensions are added. GxTextureModuleOpen takes the pools' block sizes
// from them, so extensions have to be added before the module opens.
GxExtensionRegistry g_textureRegistry = GX_EXTENSION_REGISTRY(sizeof(GxTexture));
GxExtensionRegistry g_dictRegistry = GX_EXTENSION_REGISTRY(sizeof(GxTexDictionary));

// The record the module's calls see while it is not open: no pools, the
// default routines and an empty dictionary list.
GxTextureModuleData ClosedRecord() {
    GxTextureModuleData d = {};
    d.read = GxTextureDefaultLoader;
    d.find = GxTextureDefaultFinder;
    d.mipBuild = GxTextureDefaultMipBuilder;
    d.mipName = GxTextureDefaultMipName;
    return d;
}

// The module's data offset in the instance and how often it is open.
int32_t g_textureOffset = -1;
// Above zero, TextureData uses the record in the engine instance; at zero it uses g_texClosed.
int32_t g_textureOpenCount = 0;
GxTextureModuleData g_texClosed = ClosedRecord();

// Getters and setters work in either state because of this fallback. A value set while closed goes
// into g_texClosed only, and GxTextureModuleOpen starts its own record from the defaults, so it
// does not carry over.
GxTextureModuleData* TextureData() {
    if (g_textureOpenCount > 0) return static_cast<GxTextureModuleData*>(GxEngineExtensionData(g_textureOffset));
    // A list never linked into; made a ring here so walks over it end at once.
    if (!g_texClosed.dictionaries.next) GxLinkInit(&g_texClosed.dictionaries);
    return &g_texClosed;
}

// Steps back from the link embedded in a texture to the texture itself. The ring's head sits in
// the dictionary, not in a texture, so loops must stop before converting it.
GxTexture* FromDictLink(GxLink* l) {
    return reinterpret_cast<GxTexture*>(reinterpret_cast<uint8_t*>(l) - offsetof(GxTexture, inDictionary));
}
GxTexDictionary* FromModuleLink(GxLink* l) {
    return reinterpret_cast<GxTexDictionary*>(reinterpret_cast<uint8_t*>(l) - offsetof(GxTexDictionary, inModule));
}

// Copies at most size - 1 characters, posting 0x8000001e when cut.
void CopyName(char* dst, size_t size, const char* src) {
    // A null source counts as an empty name.
    const char* s = src ? src : "";
    size_t len = std::strlen(s);
    if (len >= size) {
        GxErrorPostCore(gxERRNAMETOOLONG, s);
        len = size - 1;
    }
    // Clearing the whole buffer first supplies the terminator and leaves no bytes of an older,
    // longer name behind.
    std::memset(dst, 0, size);
    std::memcpy(dst, s, len);
}

// A null dict means "in no list", so a second call does nothing and the link is not removed twice.
void Unlink(GxTexture* t) {
    if (t->dict) {
        GxLinkRemove(&t->inDictionary);
        t->dict = nullptr;
    }
}

// On success the texture holds the raster; on null the raster still belongs to the caller, who has
// to dispose it.
GxTexture* NewTexture(GxRaster* r, const char* name, const char* mask) {
    GxTexture* t = GxTextureCreate(r);
    if (!t) return nullptr;
    GxTextureRename(t, name);
    GxTextureRenameMask(t, mask ? mask : "");
    return t;
}

// One palette shared by several images (mip levels of one raster).
bool SharePalette(GxImage** images, int count, int bits, GxRGBA* shared, int keep) {
    // 16 entries for 4 bits, 256 for 8.
    const int entries = 1 << bits;
    // Images that all have a palette and agree on these entries are left as they are. Otherwise
    // each one is replaced in the array by a new image mapped to a common palette, so callers must
    // read their pointers back from the array.
    bool same = true;
    for (int i = 0; i < count && same; ++i) {
        if (!images[i]->palette || images[i]->depth > 8)
            same = false;
        else if (i > 0 && std::memcmp(images[i]->palette, images[0]->palette, sizeof(GxRGBA) * entries) != 0)
            same = false;
    }
    if (same) {
        std::memcpy(shared, images[0]->palette, sizeof(GxRGBA) << images[0]->depth);
        return true;
    }
    GxPaletteBuilder* b = new GxPaletteBuilder;
    if (!GxPaletteBuilderInit(b)) {
        delete b;
        return false;
    }
    // All the images are added before the palette is resolved, so the colours of every level have
    // a say in it.
    for (int i = 0; i < count; ++i) GxPaletteBuilderAddImage(b, images[i], 1.0f);
    GxRGBA palette[256];
    GxPaletteBuilderResolve(palette, entries, b);
    // With 4 bits only 16 entries are filled; the other 240 stay zero.
    std::memset(shared, 0, sizeof(GxRGBA) * 256);
    std::memcpy(shared, palette, sizeof(GxRGBA) * entries);
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        GxImage* img = GxImageNewWithPixels(images[i]->width, images[i]->height, bits);
        if (!img) {
            ok = false;
            break;
        }
        GxPaletteBuilderMapImage(img->pixels, img->stride, bits, 0, b, images[i]);
        std::memcpy(img->palette, shared, sizeof(GxRGBA) * entries);
        img->flags |= images[i]->flags & gxIMAGEGAMMACORRECTED;
        // The image at index keep belongs to someone else and is only dropped from the array; -1
        // means that all of them may be freed. If a later image fails, the array holds new images
        // before that point and old ones from there on.
        if (i != keep) GxImageDispose(images[i]);
        images[i] = img;
    }
    GxPaletteBuilderTerm(b);
    delete b;
    return ok;
}

// Loads the image for a texture raster, at (width, height) when given.
GxImage* LoadForRaster(const char* name, const char* mask, int32_t flags, int32_t* width, int32_t* height,
                       int32_t* depth, int32_t* format) {
    // The names are cut to 255 characters, and up to 20 of extension plus a terminator make 276,
    // which fits in 280.
    char nameBuf[256 + 24], maskBuf[256 + 24];
    CopyName(nameBuf, 256, name);
    CopyName(maskBuf, 256, mask);
    if (const char* ext = GxImageFindInSearchPath(nameBuf)) std::strncat(nameBuf, ext, 20);
    if (maskBuf[0])
        if (const char* ext = GxImageFindInSearchPath(maskBuf)) std::strncat(maskBuf, ext, 20);
    GxImage* img = GxImageLoadWithMask(nameBuf, maskBuf[0] ? maskBuf : nullptr);
    if (!img) return nullptr;
    // A zero size means the caller leaves the choice open, as for the top level: size, depth and
    // format are then picked from the image and handed back. Lower levels pass their real size and
    // skip this.
    if (*width == 0 || *height == 0) {
        if (!GxImageBestRasterFormat(img, flags, width, height, depth, format)) {
            GxImageDispose(img);
            GxErrorPostCore(gxERRIMAGE9);
            return nullptr;
        }
    }
    if (img->width == *width && img->height == *height) return img;
    GxImage* scaled = GxImageScaledCopy(img, *width, *height);
    int32_t oldDepth = img->depth;
    GxImage* palettised = nullptr;
    // A scaled copy of a 4 or 8 bit image is brought back to that palette depth. If this fails,
    // the scaled copy is returned as it is.
    if (scaled && (oldDepth == 8 || oldDepth == 4)) {
        GxImage* set[1] = {scaled};
        GxRGBA shared[256];
        if (SharePalette(set, 1, oldDepth, shared, -1)) palettised = set[0];
    }
    GxImageDispose(img);
    // When palettised is set, SharePalette has either freed the scaled copy or returned that same
    // image, so nothing is left over here.
    return palettised ? palettised : scaled;
}

// A new texture named `name`/`mask` from image files: one image, or for a mipmapped raster without automatic
// generation one file per level (names from the mip-name callback); null with every image and the raster freed.
GxTexture* LoadMipmapped(const char* name, const char* mask) {
    GxTextureModuleData* m = TextureData();
    // The high byte holds raster format bits and the low byte the type, as in lf below: 0x8004 is
    // format 0x80 with type 4, and 0x9004 adds the 0x10 bit for automatic generation.
    const int32_t flags = m->mipGeneration ? 0x9004 : 0x8004;
    // The mip-name callback edits its arguments in place, so it works on copies; the texture is
    // later named from the untouched originals.
    char nameBuf[256], maskBuf[256];
    CopyName(nameBuf, sizeof(nameBuf), name);
    CopyName(maskBuf, sizeof(maskBuf), mask);
    m->mipName(nameBuf, maskBuf, 0, flags);
    // Zero width and height let LoadForRaster choose the raster's size and format from the top
    // image.
    int32_t w = 0, h = 0, d = 0, f = flags;
    GxImage* images[gxTEXTUREMAXLEVELS] = {};
    images[0] = LoadForRaster(nameBuf, maskBuf, flags, &w, &h, &d, &f);
    if (!images[0]) return nullptr;
    GxRaster* r = GxRasterCreate(w, h, d, f);
    if (!r) {
        GxImageDispose(images[0]);
        return nullptr;
    }
    // Frees the first count images and the raster. Branches that have already disposed their image
    // pass 0; a failure while loading level i passes i, since images 0 to i - 1 exist by then.
    auto failAll = [&](int count) -> GxTexture* {
        for (int i = 0; i < count; ++i) GxImageDispose(images[i]);
        GxRasterDispose(r);
        return nullptr;
    };
    uint8_t fmt = r->format;
    // The raster may come back without the mipmap bit that was asked for; it is then filled like a
    // plain one.
    if (!(fmt & 0x80)) {
        GxImageApplyGamma(images[0]);
        bool ok = GxRasterFillFromImage(r, images[0]) != nullptr;
        GxImageDispose(images[0]);
        if (!ok) return failAll(0);
    } else if (fmt & 0x10) {
        // Only the top image is loaded in this case, and it is passed on without gamma;
        // GxTextureDefaultMipBuilder applies gamma to the levels it makes.
        bool ok = GxRasterFillFromImage(r, images[0]) != nullptr;
        GxImageDispose(images[0]);
        if (!ok) return failAll(0);
    } else {
        int32_t levels = GxRasterLevelCount(r);
        if (levels < 1) return failAll(1);
        if (levels > gxTEXTUREMAXLEVELS) {  // a texture holds at most 16 levels
            GxErrorPostCore(gxERRIMAGE9, "more than 16 mip levels");
            return failAll(1);
        }
        for (int32_t i = 1; i < levels; ++i) {
            // The names start afresh for each level because the callback appends to them;
            // otherwise level 2 of "wall" would become "wallm1m2" instead of "wallm2".
            CopyName(nameBuf, sizeof(nameBuf), name);
            CopyName(maskBuf, sizeof(maskBuf), mask);
            m->mipName(nameBuf, maskBuf, static_cast<uint8_t>(i), flags);
            // While a level is open, the raster's width and height are that level's, so it is
            // opened just to learn the size its file must be scaled to.
            if (!GxRasterOpenPixels(r, static_cast<uint8_t>(i), 5)) return failAll(i);
            int32_t lw = r->width, lh = r->height, ld = r->depth, lf = (r->format << 8) | r->type;
            GxRasterClosePixels(r);
            images[i] = LoadForRaster(nameBuf, maskBuf, flags, &lw, &lh, &ld, &lf);
            if (!images[i]) return failAll(i);
        }
        // Either bit marks a palettised format: 0x40 means 4 bits, otherwise 8. The levels of one
        // raster have to agree on a single palette.
        if (fmt & 0x60) {
            GxRGBA shared[256];
            if (!SharePalette(images, levels, (fmt & 0x40) ? 4 : 8, shared, -1)) return failAll(levels);
            GxImageApplyGamma(images[0]);
            for (int32_t i = 1; i < levels; ++i) {
                // Gamma is applied once, to the first palette, and the result is copied to the
                // others. The flag records that they are already corrected.
                std::memcpy(images[i]->palette, images[0]->palette, sizeof(GxRGBA) << images[i]->depth);
                images[i]->flags |= gxIMAGEGAMMACORRECTED;
            }
        } else {
            for (int32_t i = 0; i < levels; ++i) GxImageApplyGamma(images[i]);
        }
        for (int32_t i = 0; i < levels; ++i) {
            // With level i open, the fill goes to that level.
            if (GxRasterOpenPixels(r, static_cast<uint8_t>(i), 5)) {
                bool ok = GxRasterFillFromImage(r, images[i]) != nullptr;
                GxRasterClosePixels(r);
                if (!ok) {
                    // Images before i were freed in earlier rounds, so the clean-up starts at i.
                    for (int32_t j = i; j < levels; ++j) GxImageDispose(images[j]);
                    GxRasterDispose(r);
                    return nullptr;
                }
            }
            GxImageDispose(images[i]);
            images[i] = nullptr;
        }
    }
    GxTexture* t = NewTexture(r, name, mask);
    if (!t) GxRasterDispose(r);
    return t;
}

}  // namespace

// Unlike TextureData, gives null while the module is closed, so a caller can tell the two states
// apart.
GxTextureModuleData* GxTextureModuleDataGet() { return g_textureOpenCount > 0 ? TextureData() : nullptr; }

void* GxTextureModuleOpen(void* instance, int32_t offset, int32_t) {
    g_textureOffset = offset;
    // The count goes up before TextureData is called; otherwise the set-up below would be written
    // to the closed record.
    ++g_textureOpenCount;
    GxTextureModuleData* m = TextureData();
    *m = ClosedRecord();
    GxLinkInit(&m->dictionaries);
    m->texturePool = GxBlockPoolNewInPlace(g_textureRegistry.sizeSoFar, 128, 4, 1, &m->texturePoolStorage,
                                           gxHINTGLOBAL | kTextureTag);
    m->dictPool =
        GxBlockPoolNewInPlace(g_dictRegistry.sizeSoFar, 5, 4, 1, &m->dictPoolStorage, gxHINTGLOBAL | kTextureModuleTag);
    // GxTextureDictNew takes its memory from dictPool and links into the dictionary list, so both
    // have to be ready by now.
    m->defaultDict = (m->texturePool && m->dictPool) ? GxTextureDictNew() : nullptr;
    if (!m->defaultDict) {
        GxBlockPoolDispose(m->texturePool);
        GxBlockPoolDispose(m->dictPool);
        m->texturePool = m->dictPool = nullptr;
        // Undoes the increment, so later calls fall back to the closed record.
        --g_textureOpenCount;
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    m->current = m->defaultDict;
    return instance;
}

void* GxTextureModuleClose(void* instance, int32_t, int32_t) {
    if (g_textureOpenCount <= 0) return instance;
    GxTextureModuleData* m = TextureData();
    // The default dictionary is disposed only if it is still on the list. Other dictionaries are
    // not disposed here; their owners must do so before closing, as their memory comes from the
    // pools released below.
    for (GxLink* l = m->dictionaries.next; l != &m->dictionaries; l = l->next)
        if (FromModuleLink(l) == m->defaultDict) {
            GxTextureDictDispose(m->defaultDict);
            // Stopping is required: the link just visited went back to the pool with its
            // dictionary.
            break;
        }
    m->defaultDict = nullptr;
    m->current = nullptr;
    GxBlockPoolDispose(m->texturePool);
    GxBlockPoolDispose(m->dictPool);
    m->texturePool = m->dictPool = nullptr;
    // Lowered last, because the disposal above reaches the pools through TextureData.
    --g_textureOpenCount;
    return instance;
}

GxExtensionRegistry* GxTextureRegistry() { return &g_textureRegistry; }
GxExtensionRegistry* GxTextureDictRegistry() { return &g_dictRegistry; }

int32_t GxTextureAddExtension(int32_t size, int32_t id, GxExtConstructor c, GxExtDestructor d, GxExtCopier cp) {
    return GxExtensionRegistryAdd(&g_textureRegistry, size, id, c, d, cp);
}
// The callbacks registered here run when GxTextureStreamSize, GxTextureStreamSave and
// GxTextureStreamLoad handle the extension chunks.
int32_t GxTextureAddExtensionStream(int32_t id, GxExtReadFn r, GxExtWriteFn w, GxExtSizeFn s) {
    return GxExtensionRegistryAddStream(&g_textureRegistry, id, r, w, s);
}
int32_t GxTextureDictAddExtension(int32_t size, int32_t id, GxExtConstructor c, GxExtDestructor d, GxExtCopier cp) {
    return GxExtensionRegistryAdd(&g_dictRegistry, size, id, c, d, cp);
}

GxTexture* GxTextureCreate(GxRaster* r) {
    GxTextureModuleData* m = TextureData();
    // There is no pool while the module is closed, so creation then fails with null.
    if (!m->texturePool) return nullptr;
    auto* t = static_cast<GxTexture*>(
        GxPoolTakeCleared(m->texturePool, g_textureRegistry.sizeSoFar, gxHINTOBJECT | kTextureTag));
    if (!t) return nullptr;
    t->raster = r;
    GxLinkInit(&t->inDictionary);
    // Filter value 1 in the low byte, and 1 in each of the two nibbles above it that
    // GxTextureReadFilterWord deals with.
    t->filterAddressing = 0x1101;
    t->refCount = 1;
    // Extension constructors run last, so they see a texture whose own fields are already set.
    GxExtensionRegistryConstruct(&g_textureRegistry, t);
    return t;
}

// Gives up one reference. While others remain, the texture stays in its dictionary and only the
// count drops; the last one tears it down. Null is accepted.
GxBool GxTextureDispose(GxTexture* t) {
    GxTextureModuleData* m = TextureData();
    if (!t) return GX_TRUE;
    if (t->refCount > 1) {
        --t->refCount;
        return GX_TRUE;
    }
    // Extension destructors go first, while the raster and the dictionary link are still in place.
    GxExtensionRegistryDestruct(&g_textureRegistry, t);
    Unlink(t);
    // The raster goes with its texture. To keep it, detach it first with GxTextureAttachRaster and
    // a null raster.
    if (t->raster) GxRasterDispose(t->raster);
    GxEngineGive(m->texturePool, t);
    return GX_TRUE;
}

// Each added reference needs its own GxTextureDispose. The texture must not be null.
GxTexture* GxTextureAddRef(GxTexture* t) {
    ++t->refCount;
    return t;
}

GxTexture* GxTextureRename(GxTexture* t, const char* name) {
    CopyName(t->name, sizeof(t->name), name);
    return t;
}

GxTexture* GxTextureRenameMask(GxTexture* t, const char* mask) {
    CopyName(t->mask, sizeof(t->mask), mask);
    return t;
}

GxTexture* GxTextureAttachRaster(GxTexture* t, GxRaster* r) {
    if (!r) {
        // Detaching only clears the pointer; the old raster is not disposed and is the caller's to
        // look after.
        t->raster = nullptr;
        return t;
    }
    return GxEngineStdFunc(gxSTDTEXTURESETRASTER, t, r, 0) ? t : nullptr;
}

// Looks for a loaded texture first and reads files only on a miss. The search goes by name alone,
// so a hit is returned even if its mask differs from the one asked for.
GxTexture* GxTextureRead(const char* name, const char* mask) {
    GxTextureModuleData* m = TextureData();
    if (!name) {
        GxErrorPostCore(gxERRNULLARG);
        return nullptr;
    }
    if (m->find)
        if (GxTexture* t = m->find(name)) return GxTextureAddRef(t);
    GxTexture* t = m->read ? m->read(name, mask) : nullptr;
    if (!t) {
        GxErrorPostCore(gxERRTEXTURENOTFOUND, name);
        return nullptr;
    }
    // The new texture keeps its single reference: insertion adds none, so disposing the dictionary
    // frees the texture unless someone has called GxTextureAddRef. With no current dictionary it
    // stays on its own.
    if (m->current) GxTextureDictInsert(m->current, t);
    return t;
}

// Null is allowed, and makes GxTextureRead fail for names the finder does not know.
GxBool GxTextureSetLoader(GxTextureReadFn fn) {
    GxTextureModuleData* m = TextureData();
    m->read = fn;
    return GX_TRUE;
}
GxTextureReadFn GxTextureGetLoader() { return TextureData()->read; }
GxBool GxTextureSetFinder(GxTextureFindFn fn) {
    GxTextureModuleData* m = TextureData();
    // With null, GxTextureRead skips the search and loads on each call.
    m->find = fn;
    return GX_TRUE;
}
GxTextureFindFn GxTextureGetFinder() { return TextureData()->find; }
GxBool GxTextureSetMipBuilder(GxTextureMipBuildFn fn) {
    GxTextureModuleData* m = TextureData();
    m->mipBuild = fn ? fn : GxTextureDefaultMipBuilder;
    return GX_TRUE;
}
GxBool GxTextureSetMipNamer(GxTextureMipNameFn fn) {
    GxTextureModuleData* m = TextureData();
    // Null restores the default, since the loaders call mipName without testing it.
    m->mipName = fn ? fn : GxTextureDefaultMipName;
    return GX_TRUE;
}
GxBool GxTextureEnableMipLevels(GxBool on) {
    GxTextureModuleData* m = TextureData();
    m->mipLevels = on;
    return GX_TRUE;
}
GxBool GxTextureMipLevelsEnabled() { return TextureData()->mipLevels; }
// The default loader looks at this only when mip levels are enabled as well.
GxBool GxTextureEnableMipGeneration(GxBool on) {
    GxTextureModuleData* m = TextureData();
    m->mipGeneration = on;
    return GX_TRUE;
}
GxBool GxTextureMipGenerationEnabled() { return TextureData()->mipGeneration; }

GxBool GxTextureBuildMipLevels(GxRaster* r, GxImage* img) {
    GxTextureModuleData* m = TextureData();
    return m->mipBuild && m->mipBuild(r, img) ? GX_TRUE : GX_FALSE;
}

GxTexture* GxTextureDefaultFinder(const char* name) {
    GxTextureModuleData* m = TextureData();
    // A current dictionary limits the search to itself, even when the name is not in it. Only
    // without one are all dictionaries searched, the newest first.
    if (m->current) return GxTextureDictLookup(m->current, name);
    for (GxLink* l = m->dictionaries.next; l != &m->dictionaries; l = l->next)
        if (GxTexture* t = GxTextureDictLookup(FromModuleLink(l), name)) return t;
    return nullptr;
}

GxTexture* GxTextureDefaultLoader(const char* name, const char* mask) {
    GxTextureModuleData* m = TextureData();
    if (m->mipLevels) return LoadMipmapped(name, mask);
    char nameBuf[256], maskBuf[256];
    CopyName(nameBuf, sizeof(nameBuf), name);
    CopyName(maskBuf, sizeof(maskBuf), mask);
    // Level 0: the default callback leaves both names alone, but one set by the application may
    // change them.
    m->mipName(nameBuf, maskBuf, 0, gxRASTERTYPETEXTURE);
    int32_t w = 0, h = 0, d = 0, f = gxRASTERTYPETEXTURE;
    GxImage* img = LoadForRaster(nameBuf, maskBuf, gxRASTERTYPETEXTURE, &w, &h, &d, &f);
    if (!img) return nullptr;
    GxRaster* r = GxRasterCreate(w, h, d, f);
    if (!r) {
        GxImageDispose(img);
        return nullptr;
    }
    // The image must have the raster's palette depth before the fill, 16 colours for the 0x40 bit
    // and otherwise 256.
    if (r->format & 0x60) {
        GxImage* set[1] = {img};
        GxRGBA shared[256];
        if (!SharePalette(set, 1, (r->format & 0x40) ? 4 : 8, shared, -1)) {
            GxImageDispose(img);
            GxRasterDispose(r);
            return nullptr;
        }
        // SharePalette may have freed the old image and put a new one in the array.
        img = set[0];
    }
    GxImageApplyGamma(img);
    if (!GxRasterFillFromImage(r, img)) {
        GxImageDispose(img);
        GxRasterDispose(r);
        return nullptr;
    }
    GxImageDispose(img);
    GxTexture* t = NewTexture(r, name, mask);
    // No texture took the raster over, so it is freed here.
    if (!t) GxRasterDispose(r);
    return t;
}

GxBool GxTextureDefaultMipName(char* name, char* mask, uint8_t level, int32_t) {
    // Level 0 keeps its plain name, and levels above 15 have no single hex digit.
    if (level == 0 || level > 15) return GX_TRUE;
    static const char kHex[] = "0123456789abcdef";
    char suffix[3] = {'m', kHex[level], 0};
    // Level 10 turns "wall" into "wallma". Both buffers must hold 256 characters: a name of 253
    // grows to 255 plus the terminator, and a longer one is left without a suffix.
    if (std::strlen(name) + 2 < 256) std::strcat(name, suffix);
    // An empty mask stays empty, so no mask file is asked for where the texture has none.
    if (mask && mask[0] && std::strlen(mask) + 2 < 256) std::strcat(mask, suffix);
    return GX_TRUE;
}

// Fills every level of `r` from `given` (the caller keeps it), or from `r`'s own top level when null, each level
// scaled from the one above, palettes shared when the format has one; `r`, or null on failure.
GxRaster* GxTextureDefaultMipBuilder(GxRaster* r, GxImage* given) {
    GxImage* images[gxTEXTUREMAXLEVELS] = {};
    GxImage* first = nullptr;
    int keep = -1;
    if (!given) {
        // With no image given, the raster's own pixels are read back at 32 bits to serve as the
        // top level.
        first = GxImageNewWithPixels(r->width, r->height, 32);
        if (!first || !GxImageFillFromRaster(first, r)) {
            GxImageDispose(first);
            return nullptr;
        }
    } else if (given->depth == 32) {
        first = given;
        // The caller's own image is used directly, and keep stops the failure path from freeing
        // it.
        keep = 0;
    } else {
        first = GxImageNew32From(given);
        if (!first) return nullptr;
    }
    images[0] = first;
    // The 0x10 bit is cleared while the levels are counted and filled by hand. Each way out after
    // this point has to restore the saved format.
    const uint8_t savedFormat = r->format;
    r->format &= static_cast<uint8_t>(~0x10);
    int32_t levels = GxRasterLevelCount(r);
    auto fail = [&](int count) -> GxRaster* {
        for (int i = 0; i < count; ++i)
            if (i != keep) GxImageDispose(images[i]);
        r->format = savedFormat;
        return nullptr;
    };
    if (levels < 1 || levels > gxTEXTUREMAXLEVELS) {  // a texture holds at most 16 levels
        GxErrorPostCore(gxERRIMAGE9, "more than 16 mip levels");
        return fail(1);
    }
    for (int32_t i = 1; i < levels; ++i) {
        if (!GxRasterOpenPixels(r, static_cast<uint8_t>(i), gxRASTERLOCKREAD)) return fail(i);
        // The open level supplies the target size: for a 64 by 64 raster, level 1 is scaled from
        // 64 to 32 and level 2 from that result to 16.
        images[i] = GxImageScaledCopy(images[i - 1], r->width, r->height);
        GxRasterClosePixels(r);
        if (!images[i]) return fail(i);
    }
    if (savedFormat & 0x60) {
        GxRGBA shared[256];
        if (!SharePalette(images, levels, (savedFormat & 0x40) ? 4 : 8, shared, keep)) return fail(levels);
        keep = -1;  // the caller's image was replaced, not destroyed
        GxImageApplyGamma(images[0]);
        for (int32_t i = 1; i < levels; ++i)
            std::memcpy(images[i]->palette, images[0]->palette, sizeof(GxRGBA) << images[i]->depth);
    } else {
        for (int32_t i = 0; i < levels; ++i) GxImageApplyGamma(images[i]);
    }
    for (int32_t i = 0; i < levels; ++i) {
        if (GxRasterOpenPixels(r, static_cast<uint8_t>(i), 5)) {
            GxRasterFillFromImage(r, images[i]);
            GxRasterClosePixels(r);
        }
        if (!(i == 0 && first == given)) GxImageDispose(images[i]);
    }
    r->format = savedFormat;
    return r;
}

GxTexDictionary* GxTextureDictNew() {
    GxTextureModuleData* m = TextureData();
    if (!m->dictPool) return nullptr;
    auto* d = static_cast<GxTexDictionary*>(
        GxPoolTakeCleared(m->dictPool, g_dictRegistry.sizeSoFar, gxHINTOBJECT | kTexDictionaryTag));
    if (!d) return nullptr;
    d->object.type = 6;
    GxLinkInit(&d->texturesInDict);
    // Goes to the front of the list, so walks meet the newest dictionary first.
    GxLinkInsertAfter(&m->dictionaries, &d->inModule);
    GxExtensionRegistryConstruct(&g_dictRegistry, d);
    return d;
}

GxBool GxTextureDictDispose(GxTexDictionary* d) {
    GxTextureModuleData* m = TextureData();
    if (!d) return GX_TRUE;
    // Cleared so that later reads do not search or fill a dictionary that is gone.
    if (m->current == d) m->current = nullptr;
    for (GxLink* l = d->texturesInDict.next; l != &d->texturesInDict;) {
        // Taken now, because the texture holding this link may be freed below.
        GxLink* next = l->next;
        GxTexture* t = FromDictLink(l);
        // A texture still referenced elsewhere leaves the dictionary and lives on.
        bool last = t->refCount <= 1;
        // The count had to be read before this call, since the texture may no longer exist after
        // it. A survivor has lost one reference and must be unlinked separately; a freed one has
        // unlinked itself.
        GxTextureDispose(t);
        if (!last) Unlink(t);
        l = next;
    }
    GxExtensionRegistryDestruct(&g_dictRegistry, d);
    GxLinkRemove(&d->inModule);
    // Keeps GxTextureModuleClose from disposing the default dictionary a second time.
    if (m->defaultDict == d) m->defaultDict = nullptr;
    GxEngineGive(m->dictPool, d);
    return GX_TRUE;
}

// Moves the texture: it leaves its old dictionary first, so it is in one at most. The reference
// count does not change.
GxTexDictionary* GxTextureDictInsert(GxTexDictionary* d, GxTexture* t) {
    Unlink(t);
    GxLinkInsertAfter(&d->texturesInDict, &t->inDictionary);
    t->dict = d;
    return d;
}

// The first match wins. Insertion is at the front, so of two textures with the same name the one
// inserted last is found.
GxTexture* GxTextureDictLookup(const GxTexDictionary* d, const char* name) {
    for (GxLink* l = d->texturesInDict.next; l != &d->texturesInDict; l = l->next) {
        GxTexture* t = FromDictLink(l);
        // Names compare without case, through the engine's compare hook.
        if (GxStringHooksGet()->vecStricmp(t->name, name) == 0) return t;
    }
    return nullptr;
}

// Null is valid: new textures then join no dictionary, and the default finder searches them all.
GxTexDictionary* GxTextureDictMakeCurrent(GxTexDictionary* d) {
    GxTextureModuleData* m = TextureData();
    m->current = d;
    return d;
}

GxTexDictionary* GxTextureDictCurrent() { return TextureData()->current; }

GxTexDictionary* GxTextureDictForAll(GxTexDictionary* d, GxTexture* (*fn)(GxTexture*, void*), void* data) {
    for (GxLink* l = d->texturesInDict.next; l != &d->texturesInDict;) {
        // Read before the callback runs, so that it may dispose or move the texture it is given,
        // though not the following one. A null result ends the walk.
        GxLink* next = l->next;
        if (!fn(FromDictLink(l), data)) break;
        l = next;
    }
    return d;
}

uint32_t GxTextureStreamSize(const GxTexture* t) {
    // Counts the four inner headers, for the struct, name, mask and extensions, but not the
    // texture chunk's own, because the result is written as that chunk's length.
    return gxCHUNKHEADERSIZE + 4 + gxCHUNKHEADERSIZE + GxStringChunkSize(t->name) + gxCHUNKHEADERSIZE +
           GxStringChunkSize(t->mask) + gxCHUNKHEADERSIZE +
           static_cast<uint32_t>(GxExtensionRegistryChunksSize(&g_textureRegistry, t));
}

GxTexture* GxTextureStreamSave(const GxTexture* t, GxStream* s) {
    uint32_t word = t->filterAddressing & 0xffff;
    // Bit 0x10000 records that the raster does not generate its levels: 0x1106 is then stored as
    // 0x11106. GxTextureStreamLoad turns it back into the mipGeneration setting.
    if (t->raster && !(t->raster->format & 0x10)) word |= 0x10000;
    uint8_t payload[4];
    GxPutLE32(payload, word);
    // The order struct, name, mask, extensions is the one GxTextureStreamLoad reads. The first
    // failed write ends the chain with null, leaving a partly written chunk in the stream.
    if (!GxStreamPutChunkHead(s, gxID_TEXTUREDEF, GxTextureStreamSize(t), gxLIBRARYVERSION, gxLIBRARYBUILD) ||
        !GxStreamPutChunkHead(s, gxID_FIELDS, 4, gxLIBRARYVERSION, gxLIBRARYBUILD) ||
        !GxStreamWriteBytes(s, payload, 4) || !GxStringChunkWrite(t->name, s) || !GxStringChunkWrite(t->mask, s) ||
        !GxExtensionRegistryWriteChunks(&g_textureRegistry, s, t))
        return nullptr;
    return const_cast<GxTexture*>(t);
}

GxStream* GxTextureReadFilterWord(GxStream* s, int32_t errorModule, uint32_t* word) {
    uint32_t length = 0;
    if (!GxStreamFindChunk(s, gxID_FIELDS, &length, nullptr)) return nullptr;
    uint8_t payload[4];
    if (length < 4 || GxStreamReadBytes(s, payload, 4) != 4) {
        GxErrorPostCode(errorModule, gxERRSHORTREAD);
        return nullptr;
    }
    // Passes over extra bytes so that the stream stands at the next chunk.
    if (length > 4 && !GxStreamSkip(s, length - 4)) return nullptr;
    *word = GxGetLE32(payload);
    // A word with nothing in the upper addressing nibble takes it from the lower one: 0x0106
    // becomes 0x1106.
    if (!(*word & 0xf000)) *word |= (*word & 0x0f00) << 4;
    return s;
}

GxTexture* GxTextureStreamLoad(GxStream* s) {
    GxTextureModuleData* m = TextureData();
    uint32_t word = 0;
    if (!GxTextureReadFilterWord(s, gxPLUGINIDCORE, &word)) return nullptr;
    // The default loader takes its mip settings from the module, so they are changed for this one
    // read and put back on both the failing and the normal path.
    GxBool savedLevels = m->mipLevels, savedGeneration = m->mipGeneration;
    uint32_t filter = word & 0xff;
    // Filters 3 to 6 ask for mip levels; bit 0x10000 then selects one file per level instead of
    // generated levels.
    if (filter >= 3 && filter <= 6) {
        m->mipLevels = GX_TRUE;
        m->mipGeneration = (word & 0x10000) ? GX_FALSE : GX_TRUE;
    } else {
        m->mipLevels = m->mipGeneration = GX_FALSE;
    }
    char name[128], mask[128];
    if (!GxStringChunkRead(name, sizeof(name), s) || !GxStringChunkRead(mask, sizeof(mask), s)) {
        m->mipLevels = savedLevels;
        m->mipGeneration = savedGeneration;
        return nullptr;
    }
    GxTexture* t = GxTextureRead(name, mask);
    m->mipLevels = savedLevels;
    m->mipGeneration = savedGeneration;
    // A texture found already loaded has just gained a reference and counts at least 2. It keeps
    // its own filter and extension data, so only a fresh one is filled from the stream.
    if (t && t->refCount == 1) {
        t->filterAddressing = word & 0xffff;
        if (!GxExtensionRegistryReadChunks(&g_textureRegistry, s, t)) {
            GxTextureDispose(t);
            return nullptr;
        }
        return t;
    }
    // The extension chunks are passed over even when no texture was obtained, so the stream is
    // ready for whatever follows.
    GxExtensionRegistrySkipChunks(&g_textureRegistry, s, t);
    return t;
}
