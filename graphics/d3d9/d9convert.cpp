// Conversions between images, colours and raster pixels.
#include <cstring>

#include "d3d9/d9modules.h"
#include "d3d9/d9raster.h"
#include "graphics/gxerror.h"
#include "graphics/gximage.h"
#include "core/gxpalette.h"

namespace {

// Converts pixels between GxImage pictures, GxRGBA colours and the packed layouts of Direct3D 9
// rasters. Each layout has small reader and writer functions that work on a 32-bit value, and the
// selector functions map a D3DFORMAT or a format nibble to one of them. The fill functions lock
// the raster where the caller has not, choose a path by depth, nibble and top-level format, copy
// pixel by pixel or row by row, then undo the locks they took. The format pickers scan an image's
// alpha to decide what a raster needs. GxD9RasterToDeviceFormat joins both directions: raster to
// 32-bit image, new format, and back again.
typedef GxRGBA (*Reader)(uint32_t p);
typedef uint32_t (*Writer)(GxRGBA c);

uint8_t B(uint32_t v) { return uint8_t(v & 0xFF); }
// The weights add up to 100, so white stays at 255 and the result fits a byte. Pure red gives 30 *
// 255 / 100 = 76.
uint32_t Lum(GxRGBA c) { return (30u * c.red + 59u * c.green + 11u * c.blue) / 100u; }

GxRGBA ReadA8R8G8B8(uint32_t p) { return {B(p >> 16), B(p >> 8), B(p), B(p >> 24)}; }
GxRGBA ReadX8R8G8B8(uint32_t p) { return {B(p >> 16), B(p >> 8), B(p), 255}; }
// Widened channels have zeros in their low bits instead of repeating the high ones, so 0xFFFF
// reads as 248, 252, 248 and not as pure white. The other narrow colour readers work the same way.
GxRGBA ReadR5G6B5(uint32_t p) { return {B((p >> 8) & 0xF8), B((p >> 3) & 0xFC), B(p << 3), 255}; }
GxRGBA ReadX1R5G5B5(uint32_t p) { return {B((p >> 7) & 0xF8), B((p >> 2) & 0xF8), B(p << 3), 255}; }
GxRGBA ReadA1R5G5B5(uint32_t p) {
    GxRGBA c = ReadX1R5G5B5(p);
    c.alpha = (p & 0x8000) ? 255 : 0;
    return c;
}
// A full alpha nibble becomes 255 so that opaque pixels still pass tests for alpha 255; other
// values are just shifted up, so nibble 7 gives 112. Colour nibbles get no such treatment and
// reach at most 240.
GxRGBA ReadA4R4G4B4(uint32_t p) {
    return {B((p >> 4) & 0xF0), B(p & 0xF0), B(p << 4), B((p & 0xF000) == 0xF000 ? 255 : ((p >> 8) & 0xF0))};
}
// Two blue bits move to the top of the byte, so 0xFF reads as 224, 224, 192.
GxRGBA ReadR3G3B2(uint32_t p) { return {B(p & 0xE0), B((p << 3) & 0xE0), B(p << 6), 255}; }
GxRGBA ReadA8(uint32_t p) { return {255, 255, 255, B(p)}; }
GxRGBA ReadA8R3G3B2(uint32_t p) {
    GxRGBA c = ReadR3G3B2(p & 0xFF);
    c.alpha = B(p >> 8);
    return c;
}
GxRGBA ReadX4R4G4B4(uint32_t p) {
    GxRGBA c = ReadA4R4G4B4(p);
    c.alpha = 255;
    return c;
}
GxRGBA ReadA8B8G8R8(uint32_t p) { return {B(p), B(p >> 8), B(p >> 16), B(p >> 24)}; }
GxRGBA ReadX8B8G8R8(uint32_t p) { return {B(p), B(p >> 8), B(p >> 16), 255}; }
GxRGBA ReadL8(uint32_t p) { return {B(p), B(p), B(p), 255}; }
GxRGBA ReadA8L8(uint32_t p) { return {B(p), B(p), B(p), B(p >> 8)}; }
// The low nibble is the grey level and the high nibble the alpha, with a full alpha nibble raised
// to 255. 0xF8 reads as grey 128, opaque.
GxRGBA ReadA4L4(uint32_t p) { return {B(p << 4), B(p << 4), B(p << 4), B((p & 0xFF) >= 240 ? 255 : (p & 0xF0))}; }
// The two components travel as raw bytes in red and green, with no change of sign or scale, so
// WriteV8U8 restores the same bits.
GxRGBA ReadV8U8(uint32_t p) { return {B(p), B(p >> 8), 0, 255}; }
GxRGBA ReadL6V5U5(uint32_t p) { return {B(p << 3), B((p >> 2) & 0xF8), B((p >> 8) & 0xFC), 255}; }
// Keeps the high byte of the 16-bit level; the low byte is lost.
GxRGBA ReadL16(uint32_t p) { return {B(p >> 8), B(p >> 8), B(p >> 8), 255}; }

// The casts come before the shifts because a byte promotes to signed int, and an alpha of 128 or
// more shifted left by 24 would not fit one.
uint32_t WriteA8R8G8B8(GxRGBA c) {
    return uint32_t(c.alpha) << 24 | uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
}
uint32_t WriteX8R8G8B8(GxRGBA c) { return 0xFF000000u | uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue; }
uint32_t WriteR5G6B5(GxRGBA c) {
    return uint32_t(c.red >> 3) << 11 | uint32_t(c.green & 0xFC) << 3 | uint32_t(c.blue >> 3);
}
uint32_t WriteX1R5G5B5(GxRGBA c) {
    return uint32_t(c.red >> 3) << 10 | uint32_t(c.green & 0xF8) << 2 | uint32_t(c.blue >> 3);
}
// Alpha is cut at 128: the top bit of the byte moves to bit 15, so 128 stores as opaque and 127 as
// clear.
uint32_t WriteA1R5G5B5(GxRGBA c) {
    return uint32_t(c.alpha & 0x80) << 8 | uint32_t(c.red & 0xF8) << 7 | uint32_t(c.green & 0xF8) << 2 |
           uint32_t(c.blue >> 3);
}
uint32_t WriteA4R4G4B4(GxRGBA c) {
    return uint32_t(c.alpha >> 4) << 12 | uint32_t(c.red & 0xF0) << 4 | uint32_t(c.green & 0xF0) |
           uint32_t(c.blue >> 4);
}
uint32_t WriteA8R3G3B2(GxRGBA c) {
    return uint32_t(c.alpha) << 8 | uint32_t(c.red & 0xE0) | uint32_t(c.green & 0xE0) >> 3 | uint32_t(c.blue >> 6);
}
uint32_t WriteX4R4G4B4(GxRGBA c) {
    return 0xF000u | uint32_t(c.red >> 4) << 8 | uint32_t(c.green & 0xF0) | uint32_t(c.blue >> 4);
}
uint32_t WriteA8B8G8R8(GxRGBA c) {
    return uint32_t(c.red) | uint32_t(c.green) << 8 | uint32_t(c.blue) << 16 | uint32_t(c.alpha) << 24;
}
uint32_t WriteX8B8G8R8(GxRGBA c) { return 0xFF000000u | uint32_t(c.blue) << 16 | uint32_t(c.green) << 8 | c.red; }
// The layout has no alpha, so the grey level is darkened by it: level 200 with alpha 128 stores
// 25600 / 255 = 100. WriteA8L8 keeps alpha in its own byte and leaves the level unscaled.
uint32_t WriteL8(GxRGBA c) { return Lum(c) * c.alpha / 255u; }
uint32_t WriteA8L8(GxRGBA c) { return uint32_t(c.alpha) << 8 | Lum(c); }
uint32_t WriteV8U8(GxRGBA c) { return uint32_t(c.green) << 8 | c.red; }
uint32_t WriteL6V5U5(GxRGBA c) {
    return uint32_t(c.blue >> 2) << 10 | uint32_t(c.green & 0xF8) << 2 | uint32_t(c.red >> 3);
}
uint32_t WriteL16(GxRGBA c) { return (30u * c.red + 59u * c.green + 11u * c.blue) * c.alpha / 25500u * 255u; }

// 8-bit writers of non-palettised 8-bit rasters.
uint32_t Write8R3G3B2(GxRGBA c) {
    return uint32_t(c.red & 0xE0) | uint32_t(c.green & 0xE0) >> 3 | uint32_t(c.blue >> 6);
}
// Dividing the weighted sum by 1600 scales straight to a nibble: white is 25500 / 1600 = 15, so
// the level cannot spill into the alpha bits.
uint32_t Write8A4L4(GxRGBA c) {
    return uint32_t(c.alpha & 0xF0) | (30u * c.red + 59u * c.green + 11u * c.blue) / 1600u;
}
uint32_t Write8A8(GxRGBA c) { return c.alpha; }

// Returns null for a format without a reader, so the result must be tested before use. Formats
// that share a case have the same bit layout as far as these conversions go.
Reader ReaderFor(D3DFORMAT f) {
    switch (f) {
        case 21: return ReadA8R8G8B8;
        case 22: return ReadX8R8G8B8;
        case 23: return ReadR5G6B5;
        case 24: return ReadX1R5G5B5;
        case 25: return ReadA1R5G5B5;
        case 26: return ReadA4R4G4B4;
        case 27: return ReadR3G3B2;
        case 28: return ReadA8;
        case 29: return ReadA8R3G3B2;
        case 30: return ReadX4R4G4B4;
        case 32:
        case 63: return ReadA8B8G8R8;
        case 33:
        case 62: return ReadX8B8G8R8;
        case 50: return ReadL8;
        case 51: return ReadA8L8;
        case 52: return ReadA4L4;
        case 60:
        case 117: return ReadV8U8;
        case 61: return ReadL6V5U5;
        case 81: return ReadL16;
        default: return nullptr;
    }
}

// Returns null for a format without a writer. The formats 27, 28 and 52, which ReaderFor knows,
// are absent here because Writer8For handles them.
Writer WriterFor(D3DFORMAT f) {
    switch (f) {
        case 21: return WriteA8R8G8B8;
        case 22: return WriteX8R8G8B8;
        case 23: return WriteR5G6B5;
        case 24: return WriteX1R5G5B5;
        case 25: return WriteA1R5G5B5;
        case 26: return WriteA4R4G4B4;
        case 29: return WriteA8R3G3B2;
        case 30: return WriteX4R4G4B4;
        case 32:
        case 63: return WriteA8B8G8R8;
        case 33:
        case 62: return WriteX8B8G8R8;
        case 50: return WriteL8;
        case 51: return WriteA8L8;
        case 60:
        case 117: return WriteV8U8;
        case 61: return WriteL6V5U5;
        case 81: return WriteL16;
        default: return nullptr;
    }
}

// Never returns null: a format not listed is written as luminance, which is why Raster8FromImage
// calls the result without a test.
Writer Writer8For(D3DFORMAT f) {
    switch (f) {
        case 27: return Write8R3G3B2;
        case 52: return Write8A4L4;
        case 28: return Write8A8;
        default: return WriteL8;
    }
}

// Copies bytes so that the address needs no alignment. The value starts at zero, so on a
// little-endian machine a shorter pixel lands in the low bits with clear bits above it. bytes must
// not exceed 4, the size of v.
uint32_t LoadPixel(const uint8_t* p, int32_t bytes) {
    uint32_t v = 0;
    std::memcpy(&v, p, size_t(bytes));
    return v;
}

// Stores the low-order bytes of v and drops the rest, so a 16-bit writer's result goes out with
// bytes = 2.
void StorePixel(uint8_t* p, int32_t bytes, uint32_t v) { std::memcpy(p, &v, size_t(bytes)); }

// Reads one pixel as a colour without a bounds check, so x and y must lie inside the image. A
// 4-bit image also uses a whole byte per pixel, of which the low nibble counts: 0x1F is index 15.
// Without a palette the index itself becomes an opaque grey.
GxRGBA ImagePixel(const GxImage* img, int32_t x, int32_t y) {
    const uint8_t* row = img->pixels + size_t(y) * size_t(img->stride);
    if (img->depth == 32) return {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    uint8_t index = row[x];
    if (img->depth == 4) index &= 15;
    return img->palette ? img->palette[index] : GxRGBA{index, index, index, 255};
}

// The Direct3D format is looked up on the top-level raster, so a sublevel gives the same answer as
// its parent. D3DFMT_UNKNOWN matches no case in ReaderFor or WriterFor and so ends in their null
// result.
D3DFORMAT TopFormat(GxRaster* r) {
    GxD9RasterExt* ext = GxD9RasterExtGet(GxRasterGetTopLevel(r));
    return ext ? ext->format : D3DFMT_UNKNOWN;
}

// The format byte holds bits 8 to 15 of the raster flags, so 0x60 here stands for 0x6000 in a
// flags value.
bool IsPalettised(const GxRaster* r) { return (r->format & 0x60) != 0; }

// The pixel format the library would choose for an image.
int32_t ImageRasterFormatPick(const GxImage* img) {
    GxD9DeviceState& s = S();
    if (img->depth == 4 || img->depth == 8) {
        int32_t entries = 1 << img->depth;
        int32_t pal = img->depth == 4 ? gxRASTERFORMATPAL4 : gxRASTERFORMATPAL8;
        bool allOpaque = true;
        // Without a palette the loop does not run and the image counts as opaque, which agrees
        // with the alpha of 255 that ImagePixel gives in that case.
        for (int32_t i = 0; i < entries && img->palette; ++i)
            if (img->palette[i].alpha != 255) allOpaque = false;
        if (allOpaque) return pal | gxRASTERFORMAT888;
        // A translucent palette entry matters only if some pixel uses it. If entry 7 is clear but
        // no pixel has index 7, the result is still the opaque format.
        for (int32_t y = 0; y < img->height; ++y)
            for (int32_t x = 0; x < img->width; ++x)
                if (ImagePixel(img, x, y).alpha != 255) return pal | gxRASTERFORMAT8888;
        return pal | gxRASTERFORMAT888;
    }
    // In display modes of 16 bits or less the 32-bit formats are passed over, even where the
    // device supports them.
    bool deep = s.modeDepth > 16;
    // Only a pixel that is neither opaque nor nearly clear asks for real alpha.
    bool graded = false, clear = false;
    // The scan stops at the first graded pixel but not at a clear one, because a later graded
    // pixel outranks it.
    for (int32_t y = 0; y < img->height && !graded; ++y)
        for (int32_t x = 0; x < img->width; ++x) {
            // A 32-bit image's alpha is the fourth byte of its pixel (ImagePixel's answer, read directly).
            uint8_t a = img->depth == 32 ? img->pixels[size_t(y) * size_t(img->stride) + 4 * size_t(x) + 3]
                                         : ImagePixel(img, x, y).alpha;
            if (a == 255) continue;
            // Alphas from 16 to 254 count as graded. Below 16 the 4-bit alpha of WriteA4R4G4B4
            // would be zero anyway: 15 >> 4 is 0, 16 >> 4 is 1.
            if (a >= 16) {
                graded = true;
                break;
            }
            clear = true;
        }
    if (graded) {
        if (deep && GxD9FormatTextureOk(D3DFMT_A8R8G8B8)) return gxRASTERFORMAT8888;
        return GxD9FormatTextureOk(D3DFMT_A4R4G4B4) ? gxRASTERFORMAT4444 : gxRASTERFORMAT1555;
    }
    // Pixels that are either opaque or nearly clear need just one alpha bit, so 1555 is enough
    // when the 32-bit format is not available.
    if (clear) return (deep && GxD9FormatTextureOk(D3DFMT_A8R8G8B8)) ? gxRASTERFORMAT8888 : gxRASTERFORMAT1555;
    return (deep && GxD9FormatTextureOk(D3DFMT_X8R8G8B8)) ? gxRASTERFORMAT888 : gxRASTERFORMAT565;
}

// The reader for a raster of depth 16 by its format nibble.
Reader Reader16(int32_t nibble) {
    switch (nibble) {
        case 1: return ReadA1R5G5B5;
        case 2: return ReadR5G6B5;
        case 3: return ReadA4R4G4B4;
        case 0xA: return ReadX1R5G5B5;
        default: return nullptr;
    }
}

// Converts the locked pixels of `r` into the 32-bit image `img` over the size both share (grey for 4 and 8 bits
// without a palette); GX_FALSE (error posted, `img` untouched) for an unreadable format or 16-bit layout.
GxBool ImageFromRaster32(GxImage* img, GxRaster* r) {
    int32_t nibble = r->format & 0x0F;
    // The copy covers the overlap of the two sizes; image pixels outside it keep their old
    // contents.
    int32_t w = img->width < r->width ? img->width : r->width;
    int32_t h = img->height < r->height ? img->height : r->height;
    auto put = [&](int32_t x, int32_t y, GxRGBA c) {
        uint8_t* o = img->pixels + size_t(y) * size_t(img->stride) + 4 * x;
        o[0] = c.red, o[1] = c.green, o[2] = c.blue, o[3] = c.alpha;
    };
    auto generic = [&](D3DFORMAT f) -> GxBool {
        Reader read = ReaderFor(f);
        // Depths 4 and 8 both use one byte per pixel. Depth 24 gives 3 and is refused below, as
        // are pixels wider than the four bytes LoadPixel can hold.
        int32_t bytes = r->depth <= 8 ? 1 : r->depth / 8;
        if (!read || (bytes != 1 && bytes != 2 && bytes != 4)) {
            GxD9Error(gxERRRASTERFORMAT);
            return GX_FALSE;
        }
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                put(x, y, read(LoadPixel(r->pixels + size_t(y) * size_t(r->stride) + size_t(x) * bytes, bytes)));
        return GX_TRUE;
    };
    // A zero nibble says nothing about the layout, so the Direct3D format decides.
    if (nibble == 0) return generic(TopFormat(r));
    if (r->depth == 4 || r->depth == 8) {
        GxD9RasterExt* ext = GxD9RasterExtGet(GxRasterGetTopLevel(r));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t i = r->pixels[size_t(y) * size_t(r->stride) + x];
                // The palette belongs to the top-level raster's extension, so sublevels use it
                // too.
                put(x, y, (ext && ext->palette && IsPalettised(r)) ? ext->palette->entries[i] : GxRGBA{i, i, i, 255});
            }
        return GX_TRUE;
    }
    if (r->depth == 16) {
        Reader read = Reader16(nibble);
        if (!read) {
            GxD9Error(gxERRRASTERFORMAT);
            return GX_FALSE;
        }
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                put(x, y, read(LoadPixel(r->pixels + size_t(y) * size_t(r->stride) + size_t(x) * 2, 2)));
        return GX_TRUE;
    }
    if (r->depth == 24 || r->depth == 32) {
        D3DFORMAT f = TopFormat(r);
        // This format has no entry in ReaderFor. The shifts keep the upper 8 of each 10 colour
        // bits, and multiplying the 2-bit alpha by 85 spreads it over 0, 85, 170 and 255.
        if (f == D3DFMT_A2R10G10B10) {
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    uint32_t p = LoadPixel(r->pixels + size_t(y) * size_t(r->stride) + size_t(x) * 4, 4);
                    put(x, y, {B(p >> 22), B(p >> 12), B(p >> 2), B((p >> 30) * 85)});
                }
            return GX_TRUE;
        }
        return generic(f);
    }
    GxD9Error(gxERRRASTERFORMAT);
    return GX_FALSE;
}

}  // namespace

// Packs a colour into the layout named by bits 8 to 11 of flags. Four bytes are written to out
// even for a 16-bit layout, so it must have room for them. For an unknown nibble an error is
// posted and out stays unwritten.
GxBool GxD9ColourToPixel(void* out, void* colourV, int32_t flags) {
    if (!out || !colourV) return GX_FALSE;
    GxRGBA c = *static_cast<const GxRGBA*>(colourV);
    uint32_t p;
    switch ((flags >> 8) & 0x0F) {
        case 0:
        case 5: p = WriteA8R8G8B8(c); break;
        case 1:
            p = uint32_t(c.alpha & 0x80) << 8 | uint32_t(c.red & 0xF8) << 7 | uint32_t(c.green >> 3) << 5 |
                uint32_t(c.blue >> 3);
            break;
        case 2: p = WriteR5G6B5(c); break;
        case 3: p = WriteA4R4G4B4(c); break;
        case 4: p = Lum(c) * c.alpha / 255u; break;
        case 6: p = WriteX8R8G8B8(c); break;
        case 0xA: p = uint32_t(c.red & 0xF8) << 7 | uint32_t(c.green >> 3) << 5 | uint32_t(c.blue >> 3); break;
        default: GxD9Error(gxERRRASTERTYPE); return GX_FALSE;
    }
    *static_cast<uint32_t*>(out) = p;
    return GX_TRUE;
}

// The reverse of GxD9ColourToPixel. It reads four bytes from pixelV whatever the layout, so a
// 16-bit pixel must be passed in a 32-bit variable.
GxBool GxD9PixelToColour(void* out, void* pixelV, int32_t flags) {
    if (!out || !pixelV) return GX_FALSE;
    uint32_t p = *static_cast<const uint32_t*>(pixelV);
    GxRGBA* c = static_cast<GxRGBA*>(out);
    // Tested before the nibble, because with this flag the value is taken as a colour already in
    // GxRGBA byte order and copied unchanged.
    if (flags & gxRASTERFORMATPAL8) {
        std::memcpy(c, &p, 4);
        return GX_TRUE;
    }
    switch ((flags >> 8) & 0x0F) {
        case 1: *c = ReadA1R5G5B5(p); return GX_TRUE;
        case 2: *c = ReadR5G6B5(p); return GX_TRUE;
        case 3: *c = ReadA4R4G4B4(p); return GX_TRUE;
        case 4: *c = ReadL8(p); return GX_TRUE;
        case 5: *c = ReadA8R8G8B8(p); return GX_TRUE;
        case 6: *c = ReadX8R8G8B8(p); return GX_TRUE;
        case 0xA: *c = ReadX1R5G5B5(p); return GX_TRUE;
        default: GxD9Error(gxERRRASTERTYPE); return GX_FALSE;
    }
}

// Copies raster pixels into a 32-bit image, or an 8-bit palettised raster into an 8-bit image, locking the
// raster (and palette) for the copy unless already locked; GX_FALSE with an error posted for other combinations.
GxBool GxD9ImageFillFromRaster(void* imageV, void* rasterV, int32_t) {
    auto* img = static_cast<GxImage*>(imageV);
    auto* r = static_cast<GxRaster*>(rasterV);
    if (!img || !r || !img->pixels) return GX_FALSE;
    if (GxD9RasterIsCompressed(GxRasterGetTopLevel(r))) {
        GxD9Error(gxERRDEVICECONVERT, "Conversion from compressed rasters is not supported.");
        return GX_FALSE;
    }
    bool lockedHere = false, paletteHere = false;
    // A lock held by the caller is used as it is. lockedHere makes sure that the end of the
    // function closes just the lock taken here.
    if (!(r->privateFlags & gxRASTERPIXELLOCKEDREAD)) {
        uint8_t* pixels = nullptr;
        if (!GxD9RasterOpenPixels(&pixels, r, gxRASTERLOCKREAD)) return GX_FALSE;
        lockedHere = true;
    }
    if (IsPalettised(r) && !(r->privateFlags & gxRASTERPALETTELOCKED)) {
        uint8_t* palette = nullptr;
        paletteHere = GxD9RasterOpenPalette(&palette, r, gxRASTERLOCKREAD) != 0;
    }
    GxBool ok = GX_FALSE;
    if (img->depth == 32) {
        ok = ImageFromRaster32(img, r);
    } else if (img->depth == 8) {
        // Indices are copied as they stand, so the raster must have one byte per pixel and a
        // nonzero nibble; other layouts go to the error below.
        if (r->depth == 8 && (r->format & 0x0F)) {
            int32_t w = img->width < r->width ? img->width : r->width;
            int32_t h = img->height < r->height ? img->height : r->height;
            // Rows are copied one at a time because the strides of image and raster can differ.
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(img->pixels + size_t(y) * size_t(img->stride), r->pixels + size_t(y) * size_t(r->stride),
                            size_t(w));
            GxD9RasterExt* ext = GxD9RasterExtGet(GxRasterGetTopLevel(r));
            // All 256 entries are filled. Without a raster palette they form a grey ramp, so index
            // 100 shows as grey 100, the same as in ImageFromRaster32.
            if (img->palette) {
                for (int32_t i = 0; i < 256; ++i)
                    img->palette[i] = (ext && ext->palette && IsPalettised(r))
                                          ? ext->palette->entries[i]
                                          : GxRGBA{uint8_t(i), uint8_t(i), uint8_t(i), 255};
            }
            ok = GX_TRUE;
        } else {
            GxD9Error(gxERRDEVICECONVERT, "Conversion from non palettised rasters to 8bit images is not supported");
        }
    } else {
        GxD9Error(gxERRDEVICECONVERT, "Conversion from rasters to 4bit images is not supported");
    }
    // Reached after failed conversions too, since those just leave ok false; an early return above
    // this point would leave the raster locked.
    if (paletteHere) GxRasterClosePalette(r);
    if (lockedHere) GxD9RasterClosePixels(nullptr, r, 0);
    return ok;
}

// Sets up the raster's size and format for holding the image, without copying pixels. Width,
// height and depth are overwritten even if the type is then refused.
GxBool GxD9ImageBestRasterFormat(void* rasterV, void* imageV, int32_t flags) {
    auto* r = static_cast<GxRaster*>(rasterV);
    auto* img = static_cast<const GxImage*>(imageV);
    if (!r || !img) return GX_FALSE;
    r->width = img->width;
    r->height = img->height;
    r->depth = 0;
    int32_t type = flags & gxRASTERTYPEMASK;
    switch (type) {
        case gxRASTERTYPENORMAL:
            // The fitted size may differ from the image's; GxD9RasterFillFromImage later scales
            // the image to match.
            GxD9TextureSizeFit(&r->width, &r->height, flags);
            // The mask drops the 0x9000 bits of the caller's flags, which the texture types below
            // keep.
            return GxD9FormatPickFor(r, ImageRasterFormatPick(img) | (flags & 0x6FFF));
        case gxRASTERTYPEZBUFFER:
        // These types take just the size from the image; its pixels have no say in the format.
        case gxRASTERTYPECAMERA: return GxD9FormatPickFor(r, flags);
        case gxRASTERTYPETEXTURE:
        case gxRASTERTYPECAMERATEXTURE:
            GxD9TextureSizeFit(&r->width, &r->height, flags);
            // The caller's pixel format and palette bits are masked out, so the image's own pick
            // decides them.
            return GxD9FormatPickFor(r, ImageRasterFormatPick(img) | (flags & 0x9000) | (flags & 0xFF));
        default: GxD9Error(gxERRRASTERTYPE); return GX_FALSE;
    }
}

namespace {

// Palettised raster from a 4- or 8-bit image, or a luminance raster.
GxBool Raster8FromImage(GxRaster* r, const GxImage* img, GxD9RasterExt* ext) {
    int32_t w = r->width, h = r->height;
    // Nibble 4 without a palette marks a raster whose bytes are pixel values, not indices. The
    // top-level format selects the writer.
    if ((r->format & 0x0F) == 4 && !IsPalettised(r)) {
        Writer write = Writer8For(TopFormat(r));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                r->pixels[size_t(y) * size_t(r->stride) + x] = uint8_t(write(ImagePixel(img, x, y)));
        return GX_TRUE;
    }
    if (!IsPalettised(r) || !ext->palette) {
        GxD9Error(gxERRRASTERFORMAT);
        return GX_FALSE;
    }
    if (img->depth == 4 || img->depth == 8) {
        // Clears the unused high nibble of a 4-bit image's bytes: 0x3A is stored as index 10.
        uint8_t mask = img->depth == 4 ? 15 : 255;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                r->pixels[size_t(y) * size_t(r->stride) + x] = img->pixels[size_t(y) * size_t(img->stride) + x] & mask;
        // The levels share one palette, so only level 0 may set it; a sublevel writing its own
        // would recolour the levels already stored. A 4-bit image replaces the first 16 entries
        // and leaves the rest.
        if (ext->lockedLevel == 0 && img->palette) {
            int32_t entries = 1 << img->depth;
            for (int32_t i = 0; i < entries; ++i) ext->palette->entries[i] = img->palette[i];
        }
        return GX_TRUE;
    }
    // True colour: quantise through the palette builder.
    GxImage* indexed = GxImageNew(img->width, img->height, 8);
    if (!indexed || !GxImageReservePixels(indexed)) {
        if (indexed) GxImageDispose(indexed);
        return GX_FALSE;
    }
    GxPaletteBuilder builder;
    if (!GxPaletteBuilderInit(&builder)) {
        GxImageDispose(indexed);
        return GX_FALSE;
    }
    // The order matters: the builder must see the image's colours before it can resolve up to 256
    // of them into the palette, and the pixels are mapped against that result.
    GxPaletteBuilderAddImage(&builder, img, 1.0f);
    GxPaletteBuilderResolve(indexed->palette, 256, &builder);
    GxPaletteBuilderMapImage(indexed->pixels, indexed->stride, 8, 0, &builder, img);
    GxPaletteBuilderTerm(&builder);
    // If no pixel of the quantised image uses a translucent entry, the raster is relabelled as
    // opaque. Only the low nibble of the format byte changes, so the palette bits survive.
    if (ext->alpha && (ImageRasterFormatPick(indexed) & gxRASTERFORMATPIXELFORMATMASK) == gxRASTERFORMAT888) {
        r->format = uint8_t((r->format & 0xF0) | (gxRASTERFORMAT888 >> 8));
        ext->alpha = 0;
    }
    // Recurses just once, because the temporary image is 8 bits deep and takes the index branch
    // above.
    GxBool ok = Raster8FromImage(r, indexed, ext);
    GxImageDispose(indexed);
    return ok;
}

// Writes a 32-bit image into a raster of 32-bit A8R8G8B8 (opaque: X8R8G8B8,
// alpha 255) pixels, row by row: what WritePixels writes with WriteA8R8G8B8 or
// WriteX8R8G8B8, without a call per pixel (every texture a level loads from a
// picture file comes this way).
void WriteArgbRows(GxRaster* r, const GxImage* img, bool opaque) {
    for (int32_t y = 0; y < r->height; ++y) {
        const uint8_t* src = img->pixels + size_t(y) * size_t(img->stride);
        uint8_t* dst = r->pixels + size_t(y) * size_t(r->stride);
        for (int32_t x = 0; x < r->width; ++x, src += 4, dst += 4) {
            const uint32_t alpha = opaque ? 0xFFu : src[3];
            // Image bytes run red, green, blue, alpha, while the raster wants blue lowest, so rows
            // cannot be copied whole. Bytes 10 20 30 FF (hex) become 0xFF102030, stored as 30 20
            // 10 FF.
            const uint32_t v = alpha << 24 | uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2];
            std::memcpy(dst, &v, 4);
        }
    }
}

// Writes every pixel of the image into the raster's pixels of `bytes` each.
void WritePixels(GxRaster* r, const GxImage* img, Writer write, int32_t bytes) {
    // Comparing the function pointers picks out the two layouts with a fast path. Either path
    // reads the image over the raster's full size, so the image must be at least that large.
    if (img->depth == 32 && bytes == 4 && (write == WriteA8R8G8B8 || write == WriteX8R8G8B8)) {
        WriteArgbRows(r, img, write == WriteX8R8G8B8);
        return;
    }
    for (int32_t y = 0; y < r->height; ++y)
        for (int32_t x = 0; x < r->width; ++x)
            StorePixel(r->pixels + size_t(y) * size_t(r->stride) + size_t(x) * size_t(bytes), bytes,
                       write(ImagePixel(img, x, y)));
}

// Goes by the top-level Direct3D format rather than the nibble, so it also serves 16-bit layouts
// that have no nibble of their own.
GxBool Raster16FromImage(GxRaster* r, const GxImage* img) {
    Writer write = WriterFor(TopFormat(r));
    if (!write) {
        GxD9Error(gxERRRASTERFORMAT);
        return GX_FALSE;
    }
    WritePixels(r, img, write, 2);
    return GX_TRUE;
}

// For the two common nibbles the writer and alpha flag follow from the nibble, replacing the flag
// the caller set. For other nibbles the Direct3D format gives the writer and the flag stays.
GxBool Raster32FromImage(GxRaster* r, const GxImage* img, GxD9RasterExt* ext, GxD9RasterExt* topExt) {
    int32_t nibble = r->format & 0x0F;
    Writer write = nullptr;
    if (nibble == (gxRASTERFORMAT888 >> 8)) {
        write = WriteX8R8G8B8;
        ext->alpha = 0;
    } else if (nibble == (gxRASTERFORMAT8888 >> 8)) {
        write = WriteA8R8G8B8;
        ext->alpha = 1;
        // For a sublevel the top level's flag is raised but not lowered, so one level with alpha
        // marks the whole raster.
        if (topExt) topExt->alpha = 1;
    } else {
        write = WriterFor(TopFormat(r));
    }
    // Storing four bytes per pixel would run over the neighbours in a 24-bit raster, so that depth
    // ends in an error.
    if (!write || r->depth == 24) {
        GxD9Error(gxERRRASTERFORMAT);
        return GX_FALSE;
    }
    WritePixels(r, img, write, 4);
    return GX_TRUE;
}

}  // namespace

// Writes an image into the raster's current level (scaled to its size), locking it and its palette unless locked
// and updating the alpha flag; GX_FALSE for compressed rasters, formats without a writer or a failed lock.
GxBool GxD9RasterFillFromImage(void* rasterV, void* imageV, int32_t) {
    auto* r = static_cast<GxRaster*>(rasterV);
    auto* original = static_cast<GxImage*>(imageV);
    if (!r || !original || !original->pixels) return GX_FALSE;
    GxRaster* top = GxRasterGetTopLevel(r);
    GxD9RasterExt* ext = GxD9RasterExtGet(r);
    GxD9RasterExt* topExt = GxD9RasterExtGet(top);
    if (!ext || GxD9RasterIsCompressed(top)) {
        GxD9Error(gxERRDEVICECONVERT, "Conversion to compressed rasters is not supported.");
        return GX_FALSE;
    }
    // For a normal raster the alpha flag comes from the image's contents, not from the raster's
    // format.
    if (r->type == gxRASTERTYPENORMAL) {
        const GxD9RasterFormatEntry* e =
            GxD9RasterFormatEntryGet((ImageRasterFormatPick(original) & gxRASTERFORMATPIXELFORMATMASK) >> 8);
        ext->alpha = e ? e->alpha : 0;
    } else if (IsPalettised(r)) {
        // In a palettised raster the nibble describes the palette's colours, so it tells whether
        // they carry alpha.
        ext->alpha = (r->format & 0x0F) == (gxRASTERFORMAT8888 >> 8);
    } else {
        const GxD9FormatInfo* info = GxD9FormatInfoGet(TopFormat(r));
        ext->alpha = info ? info->alpha : 0;
    }
    if (ext->alpha && r != top && topExt) topExt->alpha = 1;

    bool lockedHere = false, paletteHere = false;
    if (!(r->privateFlags & gxRASTERPIXELLOCKEDWRITE)) {
        uint8_t* pixels = nullptr;
        // The old contents need not be fetched, because the image is scaled to the level's size
        // and the whole level is overwritten.
        if (!GxD9RasterOpenPixels(&pixels, r, gxRASTERLOCKWRITE | gxRASTERLOCKNOFETCH)) return GX_FALSE;
        lockedHere = true;
    }
    // Writing to the locked level: the image takes that level's size.
    GxImage* scaled = nullptr;
    const GxImage* img = original;
    if (original->width != r->width || original->height != r->height) {
        scaled = GxImageScaledCopy(original, r->width, r->height);
        // Nothing but the pixel lock is held at this point, so that is all there is to undo.
        if (!scaled) {
            if (lockedHere) GxD9RasterClosePixels(nullptr, r, 0);
            return GX_FALSE;
        }
        img = scaled;
    }
    if (IsPalettised(r) && !(r->privateFlags & gxRASTERPALETTELOCKEDWRITE)) {
        uint8_t* palette = nullptr;
        paletteHere = GxD9RasterOpenPalette(&palette, r, gxRASTERLOCKWRITE) != 0;
    }
    GxBool ok;
    switch (r->depth) {
        case 4:
        // Gets the top level's extension, where the shared palette and the locked level are kept.
        case 8: ok = Raster8FromImage(r, img, topExt); break;
        case 16: ok = Raster16FromImage(r, img); break;
        case 24:
        case 32: ok = Raster32FromImage(r, img, ext, topExt); break;
        default:
            // Wider formats have no writer: say so instead of claiming success.
            GxD9Error(gxERRRASTERFORMAT);
            ok = GX_FALSE;
            break;
    }
    if (paletteHere) GxRasterClosePalette(r);
    if (lockedHere) GxD9RasterClosePixels(nullptr, r, 0);
    if (scaled) GxImageDispose(scaled);
    return ok;
}

// Rebuilds a top-level raster in a format the device supports, keeping its size, type and picture.
// Sublevels are refused by the parent test. The pixels pass through a temporary 32-bit image, so
// any layout ImageFromRaster32 can read will do.
GxBool GxD9RasterToDeviceFormat(GxRaster* r) {
    GxD9RasterExt* ext = GxD9RasterExtGet(r);
    if (!r || !ext || r->parent != r) return GX_FALSE;
    GxImage* img = GxImageNew(r->width, r->height, 32);
    if (!img || !GxImageReservePixels(img)) {
        if (img) GxImageDispose(img);
        return GX_FALSE;
    }
    // The pixels must be saved before the raster is disposed of; if this fails, the raster has not
    // been rebuilt and keeps its format.
    if (!GxD9ImageFillFromRaster(img, r, 0)) {
        GxImageDispose(img);
        return GX_FALSE;
    }
    bool cube = (ext->cube & 0x0F) != 0;
    bool target = r->type == gxRASTERTYPECAMERATEXTURE;
    // Support depends on use: a camera texture must work as a render target, flat or cube, and
    // other types as a plain texture.
    auto ok = [&](D3DFORMAT f) -> bool {
        if (target) return cube ? GxD9FormatTargetCubeOk(f) : GxD9FormatTargetOk(f);
        return GxD9FormatTextureOk(f) != 0;
    };
    bool deep = S().modeDepth > 16;
    int32_t pixel;
    if (ext->alpha) {
        // 1555 is the last resort and is not tested itself, like 565 for opaque rasters below.
        int32_t fallback = ok(D3DFMT_A4R4G4B4) ? gxRASTERFORMAT4444 : gxRASTERFORMAT1555;
        pixel = (deep && ok(D3DFMT_A8R8G8B8)) ? gxRASTERFORMAT8888 : fallback;
    } else {
        pixel = (deep && ok(D3DFMT_X8R8G8B8)) ? gxRASTERFORMAT888 : gxRASTERFORMAT565;
    }
    // The shift binds before the mask, so a format byte of 0x95 gives 0x9500 & 0x9000 = 0x9000.
    // The palette bits and old nibble drop out, and the new pixel format takes their place.
    int32_t flags = r->type | (int32_t(r->format) << 8 & 0x9000) | pixel;
    // The flags are worked out first because they read the old raster. From here on a failure
    // returns false with the old pixels gone; success reuses the same GxRaster, so pointers to it
    // stay valid.
    GxD9RasterDispose(nullptr, r, 0);
    GxBool made = GxD9RasterCreate(nullptr, r, flags);
    if (made) made = GxD9RasterFillFromImage(r, img, 0);
    GxImageDispose(img);
    return made;
}
