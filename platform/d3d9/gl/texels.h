// Texel conversions between a surface's own format and the 32-bit
// A8R8G8B8 values (B, G, R, A in memory) the GL mirrors hold.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/d3d9_types.h"

namespace ksd3d {
class Surface;
namespace gl {

// Expands a whole surface to A8R8G8B8 values, row after row (top row first).
// P8 reads `palette` (256 entries; peFlags is alpha; null: opaque black);
// DXT1-DXT5 are decoded block by block. False for a format without a colour
// meaning (depth, bump maps, unknown).
bool ExpandToArgb(const Surface& s, const PALETTEENTRY* palette, std::vector<uint32_t>* out);

// Whether a format holds signed bump-map data (du, dv and optionally a
// luminance), which GL keeps as floats.
bool IsSignedFormat(D3DFORMAT format);
// Expands a whole surface of such a format to four floats per texel, rows top
// first: r = du and g = dv (-1..1), b = the luminance (0..1) or w, a = q or
// the format's alpha; a channel the format lacks reads 1. False for any
// other format.
bool ExpandSigned(const Surface& s, std::vector<float>* out);

// Writes A8R8G8B8 values (width x height, top row first) back into the
// surface's memory in its own format. False when the format cannot hold
// colours written by drawing (palettes, compressed blocks).
bool StoreFromArgb(Surface* s, const uint32_t* argb);

// Decodes one 4x4 block of a DXT format into 16 A8R8G8B8 values.
void DecodeDxtBlock(D3DFORMAT format, const uint8_t* block, uint32_t out[16]);

}  // namespace gl
}  // namespace ksd3d
