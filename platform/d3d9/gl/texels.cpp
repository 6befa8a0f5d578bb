// Texel conversions for the GL mirrors: any colour format to A8R8G8B8 and
// back, palettes, and S3TC block decoding.
#include "d3d9/gl/texels.h"

#include <cstring>

#include "d3d9/objects.h"

namespace ksd3d {
namespace gl {

namespace {

// Converts whole surfaces between their stored formats and tightly packed 32-bit colour values, or
// floats for signed bump data. ExpandToArgb chooses a path by format: a row copy for the 32-bit
// formats, DecodeDxtBlock for compressed blocks, a palette lookup for P8, and RowToArgb for the
// rest. ExpandSigned handles the formats IsSignedFormat accepts, and StoreFromArgb goes the other
// way. No state is kept between calls. Surface rows are stepped by the pitch, while the expanded
// rows are exactly one width apart.
uint32_t Pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return a << 24 | r << 16 | g << 8 | b; }

// A 5:6:5 colour of a DXT block to 8-bit channels.
void Colour565(uint16_t c, uint32_t* r, uint32_t* g, uint32_t* b) {
    // Each channel is widened by repeating its top bits at the bottom, so that full scale stays
    // full: a red of 31 gives 248 | 7 = 255 and one of 16 gives 128 | 4 = 132.
    uint32_t r5 = (c >> 11) & 31, g6 = (c >> 5) & 63, b5 = c & 31;
    *r = (r5 << 3) | (r5 >> 2);
    *g = (g6 << 2) | (g6 >> 4);
    *b = (b5 << 3) | (b5 >> 2);
}

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The colour half of every DXT block: two 5:6:5 end points and 2-bit
// indices. `fourColour` forces the four-colour mode (DXT2-5).
void DecodeColours(const uint8_t* block, bool fourColour, uint32_t out[16]) {
    uint16_t c0 = Le16(block), c1 = Le16(block + 2);
    uint32_t r[4], g[4], b[4], a[4] = {255, 255, 255, 255};
    Colour565(c0, &r[0], &g[0], &b[0]);
    Colour565(c1, &r[1], &g[1], &b[1]);
    // The mode depends on the raw 16-bit end points, so they are compared as stored, not as
    // widened colours.
    if (fourColour || c0 > c1) {
        // Adding 1 before dividing by 3 rounds to nearest: end points 255 and 0 give 170 here and
        // 85 for the other third.
        r[2] = (2 * r[0] + r[1] + 1) / 3;
        g[2] = (2 * g[0] + g[1] + 1) / 3;
        b[2] = (2 * b[0] + b[1] + 1) / 3;
        r[3] = (r[0] + 2 * r[1] + 1) / 3;
        g[3] = (g[0] + 2 * g[1] + 1) / 3;
        b[3] = (b[0] + 2 * b[1] + 1) / 3;
    } else {
        r[2] = (r[0] + r[1]) / 2;
        g[2] = (g[0] + g[1]) / 2;
        b[2] = (b[0] + b[1]) / 2;
        r[3] = g[3] = b[3] = 0;
        a[3] = 0;  // the transparent black of one-bit alpha
    }
    uint32_t bits = Le32(block + 4);
    // Texel i takes bits 2i and 2i + 1, row by row from the top left, so texel 5 (second row,
    // second column) reads bits 10 and 11.
    for (int i = 0; i < 16; ++i) {
        uint32_t k = (bits >> (2 * i)) & 3;
        out[i] = Pack(a[k], r[k], g[k], b[k]);
    }
}

}  // namespace

// A DXT1 block is 8 bytes of colour; the others are 16 bytes, alpha half first. A format other
// than DXT1, DXT2 or DXT3 falls to the interpolated alpha path, so callers must pass only DXT
// formats.
void DecodeDxtBlock(D3DFORMAT format, const uint8_t* block, uint32_t out[16]) {
    if (format == D3DFMT_DXT1) {
        DecodeColours(block, false, out);
        return;
    }
    DecodeColours(block + 8, true, out);
    uint32_t alpha[16];
    if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
        // Explicit 4-bit alpha per texel.
        for (int i = 0; i < 16; ++i) {
            // Two texels share a byte, the even one in the low half. Multiplying by 17 repeats the
            // nibble in both halves of the result: 8 becomes 136 and 15 becomes 255.
            uint32_t nibble = (block[i / 2] >> (4 * (i & 1))) & 15;
            alpha[i] = nibble * 17;
        }
    } else {
        // Two 8-bit end points and 3-bit indices.
        uint32_t a0 = block[0], a1 = block[1], table[8];
        table[0] = a0;
        table[1] = a1;
        if (a0 > a1) {
            // Six steps between the end points, rounded to nearest: a0 = 255 and a1 = 0 put (6 *
            // 255 + 3) / 7 = 219 in table[2].
            for (int i = 1; i < 7; ++i) table[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
        } else {
            // Only four steps here, as the last two entries are fixed at 0 and 255: a0 = 0 and a1
            // = 255 put (255 + 2) / 5 = 51 in table[2].
            for (int i = 1; i < 5; ++i) table[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
            table[6] = 0;
            table[7] = 255;
        }
        // The 3-bit indices straddle bytes (texel 2 takes bits 6 to 8), so all 48 bits are
        // gathered into one integer first.
        uint64_t bits = 0;
        for (int i = 0; i < 6; ++i) bits |= uint64_t(block[2 + i]) << (8 * i);
        for (int i = 0; i < 16; ++i) alpha[i] = table[(bits >> (3 * i)) & 7];
    }
    // DXT2 and DXT4 hold premultiplied colour; sampling returns it as stored.
    for (int i = 0; i < 16; ++i) {
        // DecodeColours left alpha 255 in the top byte; it has to be cleared before the block's
        // own alpha is merged in.
        uint32_t c = out[i] & 0xFFFFFF;
        out[i] = alpha[i] << 24 | c;
    }
}

// The output is resized before the format is looked up, so after a false return it has the full
// size but its contents must not be used.
bool ExpandToArgb(const Surface& s, const PALETTEENTRY* palette, std::vector<uint32_t>* out) {
    const UINT w = s.width, h = s.height;
    out->resize(size_t(w) * h);
    const FormatInfo* f = FindFormat(s.format);
    if (!f) return false;
    if (s.format == D3DFMT_A8R8G8B8 || s.format == D3DFMT_X8R8G8B8) {
        for (UINT y = 0; y < h; ++y)
            std::memcpy(out->data() + size_t(y) * w, s.bits.data() + size_t(y) * s.pitch, size_t(w) * 4);
        // The unused byte of X8R8G8B8 can hold anything, so it is forced opaque: 0x00123456
        // becomes 0xFF123456.
        if (s.format == D3DFMT_X8R8G8B8)
            for (uint32_t& v : *out) v |= 0xFF000000u;
        return true;
    }
    if (f->blockBytes) {
        uint32_t block[16];
        // Block counts round up, so a 5-texel width reads two blocks; the bounds test below drops
        // the decoded texels that lie past the edge.
        for (UINT by = 0; by < (h + 3) / 4; ++by)
            for (UINT bx = 0; bx < (w + 3) / 4; ++bx) {
                DecodeDxtBlock(s.format, s.bits.data() + size_t(by) * s.pitch + size_t(bx) * f->blockBytes, block);
                for (UINT i = 0; i < 16; ++i) {
                    UINT x = bx * 4 + (i & 3), y = by * 4 + i / 4;
                    if (x < w && y < h) (*out)[size_t(y) * w + x] = block[i];
                }
            }
        return true;
    }
    if (s.format == D3DFMT_P8) {
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x) {
                uint8_t index = s.bits[size_t(y) * s.pitch + x];
                uint32_t c = 0xFF000000u;
                if (palette) {
                    const PALETTEENTRY& e = palette[index];
                    c = Pack(e.peFlags, e.peRed, e.peGreen, e.peBlue);
                }
                (*out)[size_t(y) * w + x] = c;
            }
        return true;
    }
    // A format RowToArgb refuses ends the conversion with false.
    for (UINT y = 0; y < h; ++y)
        if (!RowToArgb(s.format, s.bits.data() + size_t(y) * s.pitch, out->data() + size_t(y) * w, w)) return false;
    return true;
}

namespace {

// A two's-complement field of `bits` bits at `shift`, as -1..1 (the most
// negative value clamps to -1).
float SignedField(uint32_t word, int shift, int bits) {
    // With 8 bits max is 127: 0xFF is read as -1 and gives -1/127, while 0x80 is read as -128 and
    // would fall just below -1 without the clamp.
    const int32_t max = (1 << (bits - 1)) - 1;
    int32_t v = int32_t((word >> shift) & ((1u << bits) - 1));
    if (v > max) v -= 1 << bits;
    const float f = float(v) / float(max);
    return f < -1.0f ? -1.0f : f;
}

float UnsignedField(uint32_t word, int shift, int bits) {
    return float((word >> shift) & ((1u << bits) - 1)) / float((1u << bits) - 1);
}

}  // namespace

// Keep this list in step with the switch in ExpandSigned, whose default case decodes whatever
// passes here without a case of its own as A2W10V10U10.
bool IsSignedFormat(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_V8U8:
        case D3DFMT_L6V5U5:
        case D3DFMT_X8L8V8U8:
        case D3DFMT_Q8W8V8U8:
        case D3DFMT_V16U16:
        case D3DFMT_A2W10V10U10: return true;
        default: return false;
    }
}

bool ExpandSigned(const Surface& s, std::vector<float>* out) {
    if (!IsSignedFormat(s.format)) return false;
    const UINT w = s.width, h = s.height;
    const UINT bytes = FormatBits(s.format) / 8;
    out->resize(size_t(w) * h * 4);
    for (UINT y = 0; y < h; ++y) {
        const uint8_t* row = s.bits.data() + size_t(y) * s.pitch;
        for (UINT x = 0; x < w; ++x) {
            const uint8_t* p = row + size_t(x) * bytes;
            // Two-byte texels are read as two bytes, so the last texel of a surface does not read
            // past its end.
            const uint32_t v = bytes == 2 ? uint32_t(Le16(p)) : Le32(p);
            float* t = out->data() + (size_t(y) * w + x) * 4;
            t[2] = t[3] = 1.0f;
            switch (s.format) {
                case D3DFMT_V8U8:
                    t[0] = SignedField(v, 0, 8);
                    t[1] = SignedField(v, 8, 8);
                    break;
                case D3DFMT_L6V5U5:
                    t[0] = SignedField(v, 0, 5);
                    t[1] = SignedField(v, 5, 5);
                    t[2] = UnsignedField(v, 10, 6);
                    break;
                case D3DFMT_X8L8V8U8:
                    t[0] = SignedField(v, 0, 8);
                    t[1] = SignedField(v, 8, 8);
                    t[2] = UnsignedField(v, 16, 8);
                    break;
                case D3DFMT_Q8W8V8U8:
                    t[0] = SignedField(v, 0, 8);
                    t[1] = SignedField(v, 8, 8);
                    t[2] = SignedField(v, 16, 8);
                    t[3] = SignedField(v, 24, 8);
                    break;
                case D3DFMT_V16U16:
                    t[0] = SignedField(v, 0, 16);
                    t[1] = SignedField(v, 16, 16);
                    break;
                default:  // A2W10V10U10
                    t[0] = SignedField(v, 0, 10);
                    t[1] = SignedField(v, 10, 10);
                    t[2] = SignedField(v, 20, 10);
                    t[3] = UnsignedField(v, 30, 2);
                    break;
            }
        }
    }
    return true;
}

bool StoreFromArgb(Surface* s, const uint32_t* argb) {
    const UINT w = s->width, h = s->height;
    if (s->format == D3DFMT_A8R8G8B8 || s->format == D3DFMT_X8R8G8B8) {
        for (UINT y = 0; y < h; ++y) std::memcpy(s->Row(y), argb + size_t(y) * w, size_t(w) * 4);
        return true;
    }
    // Stops at the first row RowFromArgb refuses.
    for (UINT y = 0; y < h; ++y)
        if (!RowFromArgb(s->format, argb + size_t(y) * w, s->Row(y), w)) return false;
    return true;
}

}  // namespace gl
}  // namespace ksd3d
