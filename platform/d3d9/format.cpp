// Pixel formats of the stand-in device: each format's bit layout and its conversions to and from colour.
#include "d3d9/format.h"

#include <cstring>

#include "platform/d3d9_standin.h"

namespace ksd3d {

namespace {

// Describes each pixel format by size and bit masks, and uses that table to size rows and to
// convert pixels to and from A8R8G8B8 or depth and stencil values. The public functions look the
// format up with FindFormat, then work on the pixel as one integer gathered byte by byte. Colour
// channels are scaled by their masks, so a new masked format needs only a table row. Formats
// without colour meaning are refused by HasColour, and formats missing from the table give zero,
// false or no write.
const FormatInfo kFormats[] = {
    // format, bits, block, a, r, g, b, lum, pal, depth, stencil, floatDepth
    {D3DFMT_R8G8B8, 24, 0, 0, 0xff0000, 0xff00, 0xff, false, false, 0, 0, false},
    {D3DFMT_A8R8G8B8, 32, 0, 0xff000000, 0xff0000, 0xff00, 0xff, false, false, 0, 0, false},
    {D3DFMT_X8R8G8B8, 32, 0, 0, 0xff0000, 0xff00, 0xff, false, false, 0, 0, false},
    {D3DFMT_R5G6B5, 16, 0, 0, 0xf800, 0x07e0, 0x001f, false, false, 0, 0, false},
    {D3DFMT_X1R5G5B5, 16, 0, 0, 0x7c00, 0x03e0, 0x001f, false, false, 0, 0, false},
    {D3DFMT_A1R5G5B5, 16, 0, 0x8000, 0x7c00, 0x03e0, 0x001f, false, false, 0, 0, false},
    {D3DFMT_A4R4G4B4, 16, 0, 0xf000, 0x0f00, 0x00f0, 0x000f, false, false, 0, 0, false},
    {D3DFMT_R3G3B2, 8, 0, 0, 0xe0, 0x1c, 0x03, false, false, 0, 0, false},
    {D3DFMT_A8, 8, 0, 0xff, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_A8R3G3B2, 16, 0, 0xff00, 0xe0, 0x1c, 0x03, false, false, 0, 0, false},
    {D3DFMT_X4R4G4B4, 16, 0, 0, 0x0f00, 0x00f0, 0x000f, false, false, 0, 0, false},
    {D3DFMT_A2B10G10R10, 32, 0, 0xc0000000, 0x3ff, 0xffc00, 0x3ff00000, false, false, 0, 0, false},
    {D3DFMT_A8B8G8R8, 32, 0, 0xff000000, 0xff, 0xff00, 0xff0000, false, false, 0, 0, false},
    {D3DFMT_X8B8G8R8, 32, 0, 0, 0xff, 0xff00, 0xff0000, false, false, 0, 0, false},
    {D3DFMT_G16R16, 32, 0, 0, 0xffff, 0xffff0000, 0, false, false, 0, 0, false},
    {D3DFMT_A2R10G10B10, 32, 0, 0xc0000000, 0x3ff00000, 0xffc00, 0x3ff, false, false, 0, 0, false},
    {D3DFMT_A16B16G16R16, 64, 0, 0xffff000000000000ull, 0xffff, 0xffff0000ull, 0xffff00000000ull, false, false, 0, 0,
     false},
    {D3DFMT_A8P8, 16, 0, 0xff00, 0, 0, 0, false, true, 0, 0, false},
    {D3DFMT_P8, 8, 0, 0, 0, 0, 0, false, true, 0, 0, false},
    {D3DFMT_L8, 8, 0, 0, 0xff, 0, 0, true, false, 0, 0, false},
    {D3DFMT_A8L8, 16, 0, 0xff00, 0xff, 0, 0, true, false, 0, 0, false},
    {D3DFMT_A4L4, 8, 0, 0xf0, 0x0f, 0, 0, true, false, 0, 0, false},
    {D3DFMT_L16, 16, 0, 0, 0xffff, 0, 0, true, false, 0, 0, false},
    // Bump, signed and float formats: memory only, no colour meaning.
    {D3DFMT_V8U8, 16, 0, 0, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_L6V5U5, 16, 0, 0, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_X8L8V8U8, 32, 0, 0, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_Q8W8V8U8, 32, 0, 0, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_V16U16, 32, 0, 0, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_A2W10V10U10, 32, 0, 0, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_Q16W16V16U16, 64, 0, 0, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_R16F, 16, 0, 0, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_G16R16F, 32, 0, 0, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_A16B16G16R16F, 64, 0, 0, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_R32F, 32, 0, 0, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_G32R32F, 64, 0, 0, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_A32B32G32R32F, 128, 0, 0, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_CxV8U8, 16, 0, 0, 0, 0, 0, false, false, 0, 0, false},
    // Depth-stencil formats (depth in the high bits, stencil in the low ones).
    {D3DFMT_D16_LOCKABLE, 16, 0, 0, 0, 0, 0, false, false, 16, 0, false},
    {D3DFMT_D32, 32, 0, 0, 0, 0, 0, false, false, 32, 0, false},
    {D3DFMT_D15S1, 16, 0, 0, 0, 0, 0, false, false, 15, 1, false},
    {D3DFMT_D24S8, 32, 0, 0, 0, 0, 0, false, false, 24, 8, false},
    {D3DFMT_D24X8, 32, 0, 0, 0, 0, 0, false, false, 24, 0, false},
    {D3DFMT_D24X4S4, 32, 0, 0, 0, 0, 0, false, false, 24, 4, false},
    {D3DFMT_D16, 16, 0, 0, 0, 0, 0, false, false, 16, 0, false},
    {D3DFMT_D32F_LOCKABLE, 32, 0, 0, 0, 0, 0, false, false, 32, 0, true},
    {D3DFMT_D24FS8, 32, 0, 0, 0, 0, 0, false, false, 24, 8, false},
    // Block-compressed formats.
    {D3DFMT_DXT1, 4, 8, 0, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_DXT2, 8, 16, 0, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_DXT3, 8, 16, 0, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_DXT4, 8, 16, 0, 0, 0, 0, false, false, 0, 0, false},
    {D3DFMT_DXT5, 8, 16, 0, 0, 0, 0, false, false, 0, 0, false},
};

int ShiftOf(uint64_t mask) {
    int s = 0;
    // The test for zero ends the loop for an empty mask, which would otherwise never show a set
    // low bit. For 0x07e0 the result is 5.
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

// Channel value of `pixel` under `mask`, scaled to 0..255 with rounding.
uint32_t Expand(uint64_t pixel, uint64_t mask) {
    if (!mask) return 0;
    uint64_t max = mask >> ShiftOf(mask);
    uint64_t v = (pixel & mask) >> ShiftOf(mask);
    // Adding half of max rounds to nearest. A 5-bit channel holding 16 gives (16 * 255 + 15) / 31
    // = 132.
    return uint32_t((v * 255 + max / 2) / max);
}

// 0..255 scaled into the channel under `mask`, with rounding.
uint64_t Compress(uint32_t value, uint64_t mask) {
    if (!mask) return 0;
    uint64_t max = mask >> ShiftOf(mask);
    // Inverse of Expand: 132 in a 5-bit channel gives (132 * 31 + 127) / 255 = 16, the value it
    // came from.
    uint64_t v = (uint64_t(value) * max + 127) / 255;
    // The final mask keeps a value above 255 from spilling into the neighbouring channel.
    return (v << ShiftOf(mask)) & mask;
}

// Gathers bytes with the lowest address in the lowest bits, whatever the alignment of the pixel.
// The bytes 1f f8 load as 0xf81f. At most 8 bytes fit in the result.
uint64_t LoadBits(const void* pixel, unsigned bytes) {
    uint64_t v = 0;
    const uint8_t* p = static_cast<const uint8_t*>(pixel);
    for (unsigned i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// Mirror of LoadBits; touches exactly `bytes` bytes, so the next pixel in the row is left alone.
void StoreBits(void* pixel, unsigned bytes, uint64_t v) {
    uint8_t* p = static_cast<uint8_t*>(pixel);
    for (unsigned i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool HasColour(const FormatInfo* f) {
    // Accepts null, so callers can pass FindFormat's result straight in. The palette test is
    // needed because A8P8 has an alpha mask but its other byte is an index, not a colour. A8
    // passes on its alpha mask alone.
    return f && !f->blockBytes && !f->palette && !f->depthBits && (f->a || f->r || f->g || f->b);
}

}  // namespace

// The pointer leads into the constant table, so it stays valid and is not to be freed.
const FormatInfo* FindFormat(D3DFORMAT format) {
    for (const FormatInfo& f : kFormats)
        if (f.format == format) return &f;
    return nullptr;
}

bool IsDepthFormat(D3DFORMAT format) {
    const FormatInfo* f = FindFormat(format);
    return f && f->depthBits;
}

UINT FormatPitch(D3DFORMAT format, UINT width) {
    const FormatInfo* f = FindFormat(format);
    if (!f) return 0;
    // A partly covered block takes a whole one: a DXT1 row 5 texels wide is 2 blocks, 16 bytes.
    if (f->blockBytes) return ((width + 3) / 4) * f->blockBytes;
    UINT bytes = (width * f->bits + 7) / 8;
    // Rows are padded to a multiple of 4 bytes. Three R8G8B8 pixels take 9 bytes and get a pitch
    // of 12.
    return (bytes + 3) & ~3u;
}

UINT FormatRows(D3DFORMAT format, UINT height) {
    const FormatInfo* f = FindFormat(format);
    if (!f) return 0;
    // Counts the same units that FormatPitch measures, so pitch times rows is the size of a level.
    // A DXT image 6 texels high has 2 rows.
    return f->blockBytes ? (height + 3) / 4 : height;
}

UINT FormatBits(D3DFORMAT format) {
    const FormatInfo* f = FindFormat(format);
    return f ? f->bits : 0;
}

bool FormatHasAlpha(D3DFORMAT format) {
    const FormatInfo* f = FindFormat(format);
    if (!f) return false;
    if (f->a) return true;
    // Block formats have no masks in the table, so those that count as having alpha are named
    // here; DXT1 answers false.
    return format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 || format == D3DFMT_DXT5;
}

bool PixelToArgb(D3DFORMAT format, const void* pixel, D3DCOLOR* argb) {
    const FormatInfo* f = FindFormat(format);
    // On failure the output colour is left as it was.
    if (!HasColour(f)) return false;
    uint64_t v = LoadBits(pixel, f->bits / 8);
    // A format without an alpha channel reads as opaque.
    uint32_t a = f->a ? Expand(v, f->a) : 255;
    uint32_t r = Expand(v, f->r);
    // Luminance is kept under the red mask and repeated in green and blue. The A4L4 pixel 0x8f has
    // alpha 8, which becomes 136, and luminance 15, which becomes 255, so the colour is
    // 0x88ffffff.
    uint32_t g = f->luminance ? r : Expand(v, f->g);
    uint32_t b = f->luminance ? r : Expand(v, f->b);
    *argb = D3DCOLOR_ARGB(a, r, g, b);
    return true;
}

bool ArgbToPixel(D3DFORMAT format, D3DCOLOR argb, void* pixel) {
    const FormatInfo* f = FindFormat(format);
    if (!HasColour(f)) return false;
    uint32_t a = argb >> 24, r = (argb >> 16) & 0xff, g = (argb >> 8) & 0xff, b = argb & 0xff;
    uint64_t v = 0;
    if (f->luminance) {
        // Luminance by the usual weights of the three primaries.
        uint32_t l = (r * 299 + g * 587 + b * 114 + 500) / 1000;
        // The weights add up to 1000, so white stays 255; pure green gives (255 * 587 + 500) /
        // 1000 = 150.
        v = Compress(l, f->r);
    } else {
        // The masks of a format do not overlap, so the channels can simply be combined. A channel
        // the format lacks adds 0.
        v = Compress(r, f->r) | Compress(g, f->g) | Compress(b, f->b);
    }
    // Without an alpha mask this adds nothing, so the unused bits of a format such as X8R8G8B8 are
    // stored as 0.
    v |= Compress(a, f->a);
    StoreBits(pixel, f->bits / 8, v);
    return true;
}

namespace {

// One channel's place in a pixel, worked out once per row.
struct Channel {
    uint64_t mask;
    int shift;
    uint64_t max;
    // An absent channel gets a max of 1, which keeps the divisor from being zero; both conversions
    // return early for it anyway.
    explicit Channel(uint64_t m) : mask(m), shift(m ? ShiftOf(m) : 0), max(m ? m >> ShiftOf(m) : 1) {}
    // Must keep the same arithmetic as the free Expand, or a row converted here would differ from
    // the same pixels passed through PixelToArgb.
    uint32_t Expand(uint64_t pixel) const {
        if (!mask) return 0;
        return uint32_t((((pixel & mask) >> shift) * 255 + max / 2) / max);
    }
    uint64_t Compress(uint32_t value) const {
        if (!mask) return 0;
        return (((uint64_t(value) * max + 127) / 255) << shift) & mask;
    }
};

}  // namespace

bool RowToArgb(D3DFORMAT format, const void* pixels, D3DCOLOR* argb, UINT count) {
    if (format == D3DFMT_A8R8G8B8) {
        // D3DCOLOR has the layout of this format, so the row is copied as it is. The count is
        // widened before multiplying.
        std::memcpy(argb, pixels, size_t(count) * 4);
        return true;
    }
    if (format == D3DFMT_X8R8G8B8) {
        std::memcpy(argb, pixels, size_t(count) * 4);
        // The top byte of the source carries no meaning, so it is forced to opaque, as PixelToArgb
        // does.
        for (UINT i = 0; i < count; ++i) argb[i] |= 0xFF000000u;
        return true;
    }
    const FormatInfo* f = FindFormat(format);
    if (!HasColour(f)) return false;
    const Channel a(f->a), r(f->r), g(f->g), b(f->b);
    const unsigned bytes = f->bits / 8;
    const uint8_t* p = static_cast<const uint8_t*>(pixels);
    // Pixels are taken as tightly packed within the row; the padding that FormatPitch adds is for
    // the caller to step over.
    for (UINT i = 0; i < count; ++i, p += bytes) {
        const uint64_t v = LoadBits(p, bytes);
        const uint32_t red = r.Expand(v);
        const uint32_t green = f->luminance ? red : g.Expand(v);
        const uint32_t blue = f->luminance ? red : b.Expand(v);
        argb[i] = D3DCOLOR_ARGB(f->a ? a.Expand(v) : 255, red, green, blue);
    }
    return true;
}

bool RowFromArgb(D3DFORMAT format, const D3DCOLOR* argb, void* pixels, UINT count) {
    // Only A8R8G8B8 is copied here. X8R8G8B8 takes the loop below, because ArgbToPixel clears its
    // unused byte and a copy would leave the alpha in it.
    if (format == D3DFMT_A8R8G8B8) {
        std::memcpy(pixels, argb, size_t(count) * 4);
        return true;
    }
    const FormatInfo* f = FindFormat(format);
    if (!HasColour(f)) return false;
    const unsigned bytes = f->bits / 8;
    uint8_t* p = static_cast<uint8_t*>(pixels);
    // The result needs no test, since HasColour has already accepted this format.
    for (UINT i = 0; i < count; ++i, p += bytes) ArgbToPixel(format, argb[i], p);
    return true;
}

void WriteDepthStencil(D3DFORMAT format, void* pixel, bool writeDepth, float z, bool writeStencil, uint32_t stencil) {
    const FormatInfo* f = FindFormat(format);
    if (!f || !f->depthBits) return;
    unsigned bytes = f->bits / 8;
    // Clamping keeps the scaled depth within its field, so it cannot overflow into other bits.
    if (z < 0.0f) z = 0.0f;
    if (z > 1.0f) z = 1.0f;
    // Here the depth is the whole pixel, stored as a plain float; a stencil request is ignored.
    if (f->floatDepth) {
        if (writeDepth) std::memcpy(pixel, &z, 4);
        return;
    }
    // The old pixel is read first, so that whichever of depth and stencil is not being written
    // keeps its bits.
    uint64_t v = LoadBits(pixel, bytes);
    // Depth sits at the top of the pixel: the shift is 8 for D24S8, 1 for D15S1 and 0 for D16.
    unsigned depthShift = f->bits - f->depthBits;
    if (writeDepth) {
        uint64_t max = (f->depthBits >= 32) ? 0xffffffffull : ((1ull << f->depthBits) - 1);
        // Worked in double because a float cannot hold a 32-bit depth exactly. In D16 a depth of
        // 0.5 gives 32767.5 + 0.5 = 32768.
        uint64_t d = uint64_t(double(z) * double(max) + 0.5);
        v = (v & ~(max << depthShift)) | (d << depthShift);
    }
    if (writeStencil && f->stencilBits) {
        // Stencil values wider than the field lose their high bits: 0x1f stored in D24X4S4 becomes
        // 0xf, and the four unused bits above it are kept.
        uint64_t smask = (1ull << f->stencilBits) - 1;
        v = (v & ~smask) | (stencil & smask);
    }
    StoreBits(pixel, bytes, v);
}

void ReadDepthStencilPixel(D3DFORMAT format, const void* pixel, float* z, uint32_t* stencil) {
    // Both outputs are set to zero before the format is judged, so an unknown or non-depth format
    // reads as depth 0 and stencil 0.
    const FormatInfo* f = FindFormat(format);
    *z = 0.0f;
    *stencil = 0;
    if (!f || !f->depthBits) return;
    if (f->floatDepth) {
        std::memcpy(z, pixel, 4);
        return;
    }
    uint64_t v = LoadBits(pixel, f->bits / 8);
    unsigned depthShift = f->bits - f->depthBits;
    // Dividing by the largest field value undoes the scaling in WriteDepthStencil, so a field of
    // all ones reads as exactly 1.
    uint64_t max = (f->depthBits >= 32) ? 0xffffffffull : ((1ull << f->depthBits) - 1);
    *z = float(double((v >> depthShift) & max) / double(max));
    // The stencil stays 0 for a format that has no stencil bits.
    if (f->stencilBits) *stencil = uint32_t(v & ((1ull << f->stencilBits) - 1));
}

}  // namespace ksd3d
