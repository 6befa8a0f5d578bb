// Reading platform-independent texture dictionaries into device rasters.
#include "graphics/gttexdict.h"
#include <cstring>
#include "core/gxtexturechunk.h"
#include "graphics/gxerror.h"
#include "graphics/gxmemory.h"
#include "graphics/gxstream.h"

namespace {

// Turns a dictionary stream into textures, each with a raster built from its level images. A
// four-byte head picks one of two layouts: fixed records, where a texture that fails is skipped,
// or chunks, where one failure discards the whole dictionary. In both, the images are gathered in
// a Levels, BuildRaster writes them into a raster, and a texture takes that raster.
void DictError(uint32_t code, const char* message = nullptr) { GxErrorPostCode(gtPITEXDICTPLUGINID, code, message); }

// The level images of one texture, destroyed with it unless handed on.
struct Levels {
    GxImage* image[gxTEXTUREMAXLEVELS] = {};
    int32_t count = 0;
    ~Levels() {
        for (GxImage*& i : image) {
            GxImageDispose(i);
            i = nullptr;
        }
    }
};

// Images loaded before a failure stay in levels, whose destructor in the caller releases them.
bool ReadLevels(GxStream* s, int32_t n, Levels& levels) {
    // At least level 0, at most the 16 levels a texture holds.
    if (n <= 0 || n > gxTEXTUREMAXLEVELS) {
        DictError(gxERRIMAGE9, "texture level count out of range");
        return false;
    }
    levels.count = n;
    for (int32_t i = 0; i < n; ++i) {
        if (!GxStreamFindChunk(s, gxID_IMAGEDEF, nullptr, nullptr)) return false;
        levels.image[i] = GxImageStreamLoad(s);
        if (!levels.image[i]) return false;
        if (!(levels.image[i]->flags & gxIMAGEGAMMACORRECTED)) GxImageApplyGamma(levels.image[i]);
    }
    return true;
}

// Makes the raster for the levels and writes them into it; null on failure.
GxRaster* BuildRaster(Levels& levels, uint32_t filter) {
    // The filter matters only for a single level; two or more take the same flags whatever it is.
    int32_t flags;
    if (levels.count >= 2)
        flags = 0x8004;
    else
        flags = (filter == gxFILTERNEAREST || filter == gxFILTERLINEAR) ? 0x0004 : 0x9004;
    int32_t w = 0, h = 0, depth = 0, format = 0;
    if (!GxImageBestRasterFormat(levels.image[0], flags, &w, &h, &depth, &format)) {
        DictError(gxERRIMAGE9, "no raster format for the texture");
        return nullptr;
    }
    GxRaster* r = GxRasterCreate(w, h, depth, flags | format);
    if (!r) return nullptr;
    // When the raster's size differs from level 0, the levels are rescaled to fit it. An 8-bit
    // raster is first exchanged for a 32-bit one, or for a 16-bit one if that cannot be made.
    if (r->width != levels.image[0]->width || r->height != levels.image[0]->height) {
        if (depth == 8) {
            GxRasterDispose(r);
            r = GxRasterCreate(w, h, 32, flags | 0x500);
            if (!r) r = GxRasterCreate(w, h, 16, flags | 0x100);
            if (!r) return nullptr;
        }
        int32_t rasterLevels = GxRasterLevelCount(r);
        int32_t lw = r->width, lh = r->height;
        for (int32_t i = 0; i < levels.count && i < rasterLevels; ++i) {
            GxImage* scaled = GxImageScaledCopy(levels.image[i], lw, lh);
            if (!scaled) {
                GxRasterDispose(r);
                return nullptr;
            }
            // The copy takes over the slot, so the destructor still releases it if a later level
            // fails.
            GxImageDispose(levels.image[i]);
            levels.image[i] = scaled;
            // Each side halves on its own and stops at 1: a 16 x 4 raster takes 16 x 4, 8 x 2, 4 x
            // 1, 2 x 1 and 1 x 1.
            if (lw > 1) lw /= 2;
            if (lh > 1) lh /= 2;
        }
    }
    // The format bit 0x10 is off only while several levels are written; the saved value goes back
    // on success and failure alike.
    const uint8_t saved = r->format;
    if (levels.count > 1) r->format &= static_cast<uint8_t>(~0x10);
    int32_t rasterLevels = GxRasterLevelCount(r);
    bool ok = rasterLevels >= 1;
    // Levels beyond the raster's own count are not written and are left to the destructor.
    for (int32_t i = 0; ok && i < levels.count && i < rasterLevels; ++i) {
        ok = GxRasterOpenPixels(r, static_cast<uint8_t>(i), gxRASTERLOCKWRITE) != nullptr;
        if (ok) {
            ok = GxRasterFillFromImage(r, levels.image[i]) != nullptr;
            GxRasterClosePixels(r);
        }
        GxImageDispose(levels.image[i]);
        // Cleared so that the destructor does not dispose of the image a second time.
        levels.image[i] = nullptr;
    }
    r->format = saved;
    if (!ok) {
        GxRasterDispose(r);
        return nullptr;
    }
    return r;
}

// A name that fills the whole field is reported but still used, cut by one character to leave room
// for the final zero.
void CopyName(char* dst, const char* src) {
    size_t len = strnlen(src, gxTEXTURENAMELENGTH);
    if (len >= gxTEXTURENAMELENGTH) {
        DictError(gxERRNAMETOOLONG);
        len = gxTEXTURENAMELENGTH - 1;
    }
    std::memset(dst, 0, gxTEXTURENAMELENGTH);
    std::memcpy(dst, src, len);
}

// The 72 bytes hold the name at 0, the mask name at 32, the level count at 64 and the filter word
// at 68; the images follow.
GxTexture* ReadRecordTexture(GxStream* s) {
    uint8_t rec[72];
    if (GxStreamReadBytes(s, rec, 72) != 72) return nullptr;
    // Record names are not trusted to be terminated.
    char name[gxTEXTURENAMELENGTH + 1] = {}, mask[gxTEXTURENAMELENGTH + 1] = {};
    std::memcpy(name, rec, gxTEXTURENAMELENGTH);
    std::memcpy(mask, rec + 32, gxTEXTURENAMELENGTH);
    int32_t n = static_cast<int32_t>(GxGetLE32(rec + 64));
    uint32_t word = GxGetLE32(rec + 68);
    Levels levels;
    if (!ReadLevels(s, n, levels)) return nullptr;
    GxRaster* r = BuildRaster(levels, word & 0xff);
    if (!r) return nullptr;
    GxTexture* t = GxTextureCreate(r);
    if (!t) {
        // No texture owns the raster yet, so it is released here.
        GxRasterDispose(r);
        return nullptr;
    }
    CopyName(t->name, name);
    CopyName(t->mask, mask);
    uint32_t u = (word >> 8) & 15, v = (word >> 12) & 15;
    // A zero address mode borrows the other one, and two zeros become 1: a word of 0x3002 is
    // stored as 0x3302, and 0x0002 as 0x1102.
    if (!u) u = v ? v : 1;
    if (!v) v = u;
    t->filterAddressing = (word & 0xff) | (u << 8) | (v << 12);
    return t;
}

// The texture chunk of the chunk layout: header fields and names, no raster yet.
GxTexture* ReadTextureHead(GxStream* s) {
    if (!GxStreamFindChunk(s, gxID_TEXTUREDEF, nullptr, nullptr)) return nullptr;
    uint32_t word = 0;
    if (!GxTextureReadFilterWord(s, gtPITEXDICTPLUGINID, &word)) return nullptr;
    char name[128], mask[128];
    if (!GxStringChunkRead(name, sizeof(name), s) || !GxStringChunkRead(mask, sizeof(mask), s)) return nullptr;
    // Created only after every read has succeeded, so the failures above have nothing to release.
    GxTexture* t = GxTextureCreate(nullptr);
    if (!t) return nullptr;
    GxTextureRename(t, name);
    GxTextureRenameMask(t, mask);
    t->filterAddressing = word & 0xffff;
    return t;
}

}  // namespace

GxTexDictionary* GtPITexDictionaryStreamRead(GxStream* s) {
    uint8_t head[4];
    if (GxStreamReadBytes(s, head, 4) != 4) return nullptr;
    const uint16_t count = GxGetLE16(head);
    const uint16_t selector = GxGetLE16(head + 2);
    GxTexDictionary* dict = GxTextureDictNew();
    if (!dict) return nullptr;
    if (selector == 0) {
        // The dictionary is returned even when records fail, so it can hold fewer textures than
        // count.
        for (uint16_t i = 0; i < count; ++i)
            if (GxTexture* t = ReadRecordTexture(s)) GxTextureDictInsert(dict, t);
        return dict;
    }
    // The new dictionary is current while the chunks are read. The previous one is restored on
    // both outcomes, before a failed dictionary is disposed of.
    GxTexDictionary* previous = GxTextureDictCurrent();
    GxTextureDictMakeCurrent(dict);
    bool ok = true;
    for (uint16_t i = 0; ok && i < count; ++i) {
        uint8_t nBytes[4];
        Levels levels;
        ok = GxStreamReadBytes(s, nBytes, 4) == 4 && ReadLevels(s, static_cast<int32_t>(GxGetLE32(nBytes)), levels);
        // The images precede the texture chunk in the stream, but the raster needs that chunk's
        // filter, so it is built last.
        GxTexture* t = ok ? ReadTextureHead(s) : nullptr;
        ok = t != nullptr;
        GxRaster* r = ok ? BuildRaster(levels, t->filterAddressing & 0xff) : nullptr;
        if (ok && !r) ok = false;
        if (ok) {
            GxTextureAttachRaster(t, r);
            if (!t->raster) t->raster = r;
            // Inserted before its extensions are read: if those fail, the texture goes with the
            // dictionary, and the branch below handles only textures not yet inserted.
            GxTextureDictInsert(dict, t);
            ok = GxExtensionRegistryReadChunks(GxTextureRegistry(), s, t) != nullptr;
        } else if (t) {
            GxTextureDispose(t);
        }
    }
    GxTextureDictMakeCurrent(previous);
    if (!ok) {
        // Nothing of a failed read stays behind.
        GxTextureDictDispose(dict);
        return nullptr;
    }
    return dict;
}
