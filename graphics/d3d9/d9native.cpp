// The native texture chunk: size, write and read.
#include "d3d9/gxd3d9native.h"
#include "d3d9/d9modules.h"

#include <cstring>

#include "d3d9/d9raster.h"
#include "graphics/gxerror.h"

namespace {

// Measures, writes and reads textures as native chunks: an 88-byte header, an optional palette,
// then each face's levels as a byte count followed by pixels. Writing first calls the size
// function, because the chunk length precedes the data, and both walk the faces and levels the
// same way, so a layout change must be made in both and in the reader. The raster extension's
// `cube` field selects the face a lock works on; the loops change it and set it back afterwards.
// Reading checks the header, creates a matching raster, fills it and wraps it in a texture last.
const uint32_t kVersion = 0x37002;
const uint32_t kBuild = 14;
const uint32_t kHeadBytes = 72;
const uint32_t kRasterBytes = 16;

// Stores the lowest byte first whatever the machine's byte order; Get32 reads it back the same
// way.
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// These are four-character codes with the digit in the highest byte, so DXT1 to DXT5 rise in
// numeric order and a range test works.
bool Compressed(D3DFORMAT f) { return f >= D3DFMT_DXT1 && f <= D3DFMT_DXT5; }

uint32_t PaletteBytes(uint32_t formatFlags) {
    if (formatFlags & gxRASTERFORMATPAL4) return 128;
    if (formatFlags & gxRASTERFORMATPAL8) return 1024;
    return 0;
}

// A locked level's byte count: rows at the pitch, block rows of four pixel rows
// for compressed formats. The format decides, never a flag from a file.
uint32_t LevelBytes(const GxRaster* r, const GxD9RasterExt* ext) {
    // Rounds up to whole blocks: a height of 10 gives 3 block rows, and heights of 1 or 2 still
    // take one.
    uint32_t rows = Compressed(ext->format) ? uint32_t((r->height + 3) / 4) : uint32_t(r->height);
    return uint32_t(r->stride) * rows;
}

// The low four bits of `cube` say whether the raster is a cube; the high four hold the selected
// face.
int32_t Faces(const GxD9RasterExt* ext) { return (ext->cube & 0x0F) ? 6 : 1; }

int32_t LevelsWritten(GxRaster* r, const GxD9RasterExt* ext) {
    // Bit 0 of `usage` marks mipmaps generated by the device, so only the top level has to be
    // stored.
    if (ext->usage & 1) return 1;
    int32_t n = GxRasterLevelCount(r);
    return n > 0 ? n : 1;
}

// Selects the face for the next lock and keeps the cube mark: a `cube` of 1 with face 3 becomes
// 0x31.
void FaceSet(GxD9RasterExt* ext, int32_t face) { ext->cube = uint8_t((ext->cube & 0x0F) | (face << 4)); }

}  // namespace

// Stores the whole chunk's size, header included, in `*out`. Each level is locked for reading
// because its pitch comes from the lock; if one fails, `*out` is left as it was.
GxBool GxD9TextureChunkSize(void* out, void* textureV, int32_t) {
    auto* texture = static_cast<GxTexture*>(textureV);
    if (!out || !texture) return GX_FALSE;
    uint32_t size = 84;
    GxRaster* r = texture->raster;
    if (r) {
        GxD9RasterExt* ext = GxD9RasterExtGet(r);
        // The raster keeps bits 8 to 15 of the format flags in one byte, hence the shift back.
        size = gxCHUNKHEADERSIZE + kHeadBytes + kRasterBytes + PaletteBytes(uint32_t(r->format) << 8);
        int32_t levels = LevelsWritten(r, ext);
        uint8_t cube = ext->cube;
        for (int32_t face = 0; face < Faces(ext); ++face) {
            FaceSet(ext, face);
            for (int32_t level = 0; level < levels; ++level) {
                uint8_t* pixels = nullptr;
                if (!GxD9RasterOpenPixels(&pixels, r, gxRASTERLOCKREAD | (level << 8))) {
                    ext->cube = cube;
                    return GX_FALSE;
                }
                // The 4 is the byte count written in front of each level.
                size += 4 + LevelBytes(r, ext);
                GxD9RasterClosePixels(nullptr, r, 0);
            }
        }
        ext->cube = cube;
    }
    *static_cast<uint32_t*>(out) = size;
    return GX_TRUE;
}

// Writes a texture as a native chunk: names, raster header, palette, then every face's levels as counted pixel
// blocks; GX_FALSE for a texture without a raster or a failed lock or write.
GxBool GxD9TextureChunkWrite(void* streamV, void* textureV, int32_t) {
    auto* stream = static_cast<GxStream*>(streamV);
    auto* texture = static_cast<GxTexture*>(textureV);
    // A texture without a raster has nothing the device could read back.
    if (!stream || !texture || !texture->raster) return GX_FALSE;
    GxRaster* r = texture->raster;
    GxD9RasterExt* ext = GxD9RasterExtGet(r);
    uint32_t size = 0;
    if (!GxD9TextureChunkSize(&size, texture, 0)) return GX_FALSE;
    // The chunk's length field leaves out the chunk header that the size function counted.
    if (!GxStreamPutChunkHead(stream, gxID_FIELDS, size - gxCHUNKHEADERSIZE, kVersion, kBuild)) return GX_FALSE;
    uint8_t head[kHeadBytes + kRasterBytes] = {};
    Put32(head, gxD9NATIVEPLATFORM);
    Put32(head + 4, texture->filterAddressing & 0xFFFF);
    // At most 31 bytes go into each zeroed 32-byte field, so the stored name and mask end in a
    // zero.
    std::memcpy(head + 8, texture->name, strnlen(texture->name, 31));
    std::memcpy(head + 40, texture->mask, strnlen(texture->mask, 31));
    uint32_t formatFlags = uint32_t(r->format) << 8;
    Put32(head + 72, formatFlags);
    Put32(head + 76, ext->format);
    Put16(head + 80, uint32_t(r->width));
    Put16(head + 82, uint32_t(r->height));
    head[84] = uint8_t(r->depth);
    int32_t levelCount = GxRasterLevelCount(r);
    // Gives the raster's level count even when the device generates the mipmaps and just one level
    // follows.
    head[85] = uint8_t(levelCount > 0 ? levelCount : 1);
    // Bit 0 is alpha, bit 1 cube, bit 2 generated mipmaps, bit 3 compressed: a compressed cube
    // with alpha gives 0x0B.
    head[86] = r->type;
    head[87] = uint8_t((ext->alpha ? 0x01 : 0) | ((ext->cube & 0x0F) ? 0x02 : 0) | ((ext->usage & 1) ? 0x04 : 0) |
                       ((ext->usage & 0xF0) ? 0x08 : 0));
    if (!GxStreamWriteBytes(stream, head, sizeof(head))) return GX_FALSE;
    uint32_t paletteBytes = PaletteBytes(formatFlags);
    if (paletteBytes) {
        uint8_t* palette = GxRasterOpenPalette(r, gxRASTERLOCKREAD);
        if (!palette) return GX_FALSE;
        GxStream* ok = GxStreamWriteBytes(stream, palette, paletteBytes);
        // Closed before the write result is looked at, so a failed write does not leave the
        // palette locked.
        GxRasterClosePalette(r);
        if (!ok) return GX_FALSE;
    }
    int32_t levels = LevelsWritten(r, ext);
    uint8_t cube = ext->cube;
    GxBool result = GX_TRUE;
    for (int32_t face = 0; face < Faces(ext) && result; ++face) {
        FaceSet(ext, face);
        for (int32_t level = 0; level < levels && result; ++level) {
            uint8_t* pixels = nullptr;
            if (!GxD9RasterOpenPixels(&pixels, r, gxRASTERLOCKREAD | (level << 8))) {
                result = GX_FALSE;
                break;
            }
            uint32_t bytes = LevelBytes(r, ext);
            uint8_t count[4];
            Put32(count, bytes);
            if (!GxStreamWriteBytes(stream, count, 4)) result = GX_FALSE;
            // Goes out in pieces of up to 1024 bytes: a level of 2500 is written as 1024, 1024 and
            // 452. After a failed piece the loop ends and the level is still unlocked below.
            for (uint32_t done = 0; result && done < bytes; done += 1024) {
                uint32_t piece = bytes - done < 1024 ? bytes - done : 1024;
                if (!GxStreamWriteBytes(stream, pixels + done, piece)) result = GX_FALSE;
            }
            GxD9RasterClosePixels(nullptr, r, 0);
        }
    }
    ext->cube = cube;
    return result;
}

namespace {

// Makes a compressed or cube raster and its managed texture by hand.
GxRaster* HandMadeRaster(uint32_t width, uint32_t height, uint32_t depth, uint32_t type, uint32_t formatFlags,
                         D3DFORMAT format, uint32_t levels, uint8_t flags) {
    GxD9DeviceState& s = S();
    if (!GxD9FormatTextureOk(format)) return nullptr;
    bool cube = (flags & 0x02) != 0;
    // A cube with several levels is refused when the device cannot filter between cube mipmaps.
    if (cube && levels > 1 &&
        !(s.caps.CubeTextureFilterCaps & (D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR)))
        return nullptr;
    // The flag makes the engine create the raster without a texture of its own; the one created
    // below is attached through `ext->object`, and the flag is cleared once that has worked.
    GxRaster* r = GxRasterCreate(int32_t(width), int32_t(height), int32_t(depth),
                                 int32_t(type | gxRASTERDONTALLOCATE | formatFlags));
    if (!r) return nullptr;
    GxD9RasterExt* ext = GxD9RasterExtGet(r);
    // Generated mipmaps are requested only when both flags are set and the device can generate
    // them for this format.
    bool bothMips = (formatFlags & gxRASTERFORMATMIPMAP) && (formatFlags & gxRASTERFORMATAUTOMIPMAP);
    DWORD usage = 0;
    HRESULT hr;
    if (cube) {
        ext->cube = 1;
        if (bothMips && GxD9FormatCubeAutoMipOk(format)) {
            ext->usage |= 1;
            usage = D3DUSAGE_AUTOGENMIPMAP;
        }
        IDirect3DCubeTexture9* t = nullptr;
        hr = s.device->CreateCubeTexture(width, levels, usage, format, D3DPOOL_MANAGED, &t, nullptr);
        ext->object = t;
    } else {
        if (bothMips && GxD9FormatAutoMipOk(format)) {
            ext->usage |= 1;
            usage = D3DUSAGE_AUTOGENMIPMAP;
        }
        IDirect3DTexture9* t = nullptr;
        hr = s.device->CreateTexture(width, height, levels, usage, format, D3DPOOL_MANAGED, &t, nullptr);
        ext->object = t;
    }
    if (FAILED(hr)) {
        // Cleared before the raster is disposed of, so that disposal finds no texture to release.
        ext->object = nullptr;
        GxRasterDispose(r);
        return nullptr;
    }
    r->flags &= uint8_t(~gxRASTERDONTALLOCATE);
    r->format = uint8_t(formatFlags >> 8);
    r->depth = int32_t(depth);
    ext->format = format;
    ext->alpha = (flags & 0x01) ? 1 : 0;
    if (Compressed(format)) ext->usage |= 0x10;  // whatever the file's flag says
    return r;
}

}  // namespace

// Reads a native texture chunk into a new texture at `*(GxTexture**)out` (the caller owns it); GX_FALSE, with
// nothing kept, for another platform or version, a format the device lacks, or a level count past its memory.
GxBool GxD9TextureChunkRead(void* streamV, void* out, int32_t) {
    // Without a device no raster can be made, so nothing is read from the stream.
    auto* stream = static_cast<GxStream*>(streamV);
    if (!stream || !out || !S().device) return GX_FALSE;
    *static_cast<GxTexture**>(out) = nullptr;
    uint32_t length = 0, version = 0;
    if (!GxStreamFindChunk(stream, gxID_FIELDS, &length, &version)) return GX_FALSE;
    if (version < gxMINVERSION || version > gxMAXVERSION) return GX_FALSE;
    uint8_t head[kHeadBytes + kRasterBytes];
    if (GxStreamReadBytes(stream, head, sizeof(head)) != sizeof(head)) return GX_FALSE;
    if (Get32(head) != gxD9NATIVEPLATFORM) return GX_FALSE;
    uint32_t filterAddressing = Get32(head + 4);
    char name[gxTEXTURENAMELENGTH] = {}, mask[gxTEXTURENAMELENGTH] = {};
    std::memcpy(name, head + 8, 31);
    std::memcpy(mask, head + 40, 31);
    uint32_t formatFlags = Get32(head + 72);
    D3DFORMAT format = Get32(head + 76);
    uint32_t width = Get16(head + 80), height = Get16(head + 82);
    uint32_t depth = head[84], fileLevels = head[85], type = head[86];
    uint8_t flags = head[87];
    // Flags outside bits 8 to 15 are refused because the raster's one-byte format could not hold
    // them. Zero sizes, level counts out of range and other raster types stop here too, before
    // anything is created.
    if (width == 0 || height == 0 || fileLevels == 0 || fileLevels > gxTEXTUREMAXLEVELS || (formatFlags & ~0xFF00u) ||
        (type != gxRASTERTYPENORMAL && type != gxRASTERTYPETEXTURE && type != gxRASTERTYPECAMERATEXTURE))
        return GX_FALSE;
    // Without the mipmap flag one level is read, whatever count the header gives.
    uint32_t levels = (formatFlags & gxRASTERFORMATMIPMAP) ? fileLevels : 1;
    const uint32_t mipFlags = gxRASTERFORMATMIPMAP | gxRASTERFORMATAUTOMIPMAP;
    GxRaster* r = nullptr;
    if ((flags & 0x08) || (flags & 0x02)) {
        // Hand-made rasters are managed textures: no render targets, and a
        // cube has square faces.
        if ((flags & 0x08) && !Compressed(format)) return GX_FALSE;
        if (type == gxRASTERTYPECAMERATEXTURE || ((flags & 0x02) && width != height)) return GX_FALSE;
        r = HandMadeRaster(width, height, depth, type, formatFlags, format, levels, flags);
    } else if (formatFlags & ~mipFlags) {
        r = GxRasterCreate(int32_t(width), int32_t(height), int32_t(depth), int32_t(type | formatFlags));
    } else {
        r = GxD9RasterFromFormat(int32_t(width), int32_t(height), format, int32_t(type | (formatFlags & mipFlags)));
    }
    if (!r) return GX_FALSE;
    GxD9RasterExt* ext = GxD9RasterExtGet(r);
    // From here on a failure has to dispose of the raster, since no texture owns it yet.
    auto fail = [&]() {
        GxRasterDispose(r);
        return GX_FALSE;
    };
    // Such a chunk carries just the top level, so a raster that cannot generate the rest would
    // have levels that were never filled.
    if ((flags & 0x04) && !(ext->usage & 1)) return fail();
    // Creation may settle on another format or size than asked for, and the stored pixels would
    // not fit that layout.
    if ((uint32_t(r->format) << 8) != formatFlags || ext->format != format || uint32_t(r->width) != width ||
        uint32_t(r->height) != height)
        return fail();
    uint32_t paletteBytes = PaletteBytes(formatFlags);
    if (paletteBytes) {
        uint8_t* palette = GxRasterOpenPalette(r, gxRASTERLOCKWRITE);
        if (!palette) return fail();
        uint32_t got = GxStreamReadBytes(stream, palette, paletteBytes);
        GxRasterClosePalette(r);
        if (got != paletteBytes) return fail();
    }
    uint32_t readLevels = (ext->usage & 1) ? 1 : levels;
    // Writing level 0 must not regenerate the levels the file carries.
    uint8_t autoMip = r->format & uint8_t(gxRASTERFORMATAUTOMIPMAP >> 8);
    r->format &= uint8_t(~autoMip);
    GxBool ok = GX_TRUE;
    for (int32_t face = 0; face < Faces(ext) && ok; ++face) {
        FaceSet(ext, face);
        for (uint32_t level = 0; level < readLevels && ok; ++level) {
            uint8_t* pixels = nullptr;
            if (!GxD9RasterOpenPixels(&pixels, r, gxRASTERLOCKWRITE | int32_t(level << 8))) {
                ok = GX_FALSE;
                break;
            }
            uint8_t count[4];
            // Taken while the level is locked, since it depends on that level's pitch and height.
            // A smaller stored count is accepted and fills just the start of the level.
            uint32_t capacity = LevelBytes(r, ext);
            if (GxStreamReadBytes(stream, count, 4) != 4) {
                ok = GX_FALSE;
            } else {
                uint32_t bytes = Get32(count);
                // A count beyond the locked level would write past its memory.
                if (bytes > capacity || GxStreamReadBytes(stream, pixels, bytes) != bytes) ok = GX_FALSE;
            }
            // Reached after a short read as well, so the level is unlocked before the raster can
            // be disposed of.
            GxD9RasterClosePixels(nullptr, r, 0);
        }
    }
    FaceSet(ext, 0);
    // Put back before the result is checked, so the raster has its full format again in either
    // case.
    r->format |= autoMip;
    if (!ok) return fail();
    // Created last, so `*out` stays null until the pixels have been read completely.
    GxTexture* texture = GxTextureCreate(r);
    if (!texture) return fail();
    texture->filterAddressing = filterAddressing & 0xFFFF;
    GxTextureRename(texture, name);
    GxTextureRenameMask(texture, mask);
    *static_cast<GxTexture**>(out) = texture;
    return GX_TRUE;
}
