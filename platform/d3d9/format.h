// Pixel formats of the stand-in device: bit layout per format and the exact
// conversions between a format's pixels and A8R8G8B8.
#pragma once
#include <cstdint>

#include "platform/d3d9_types.h"

namespace ksd3d {

struct FormatInfo {
    D3DFORMAT format;
    uint8_t bits;        // bits per pixel (per texel for block formats)
    uint8_t blockBytes;  // 4x4 block size for compressed formats, else 0
    // Colour channel masks (luminance in r with the `luminance` flag).
    uint64_t a, r, g, b;
    bool luminance;
    bool palette;
    uint8_t depthBits, stencilBits;  // depth-stencil formats
    bool floatDepth;
};

// The format's description, or null for a format the device does not know.
const FormatInfo* FindFormat(D3DFORMAT format);
bool IsDepthFormat(D3DFORMAT format);
// Bytes per row and number of rows of a level of that size (block rows for
// compressed formats).
UINT FormatPitch(D3DFORMAT format, UINT width);
UINT FormatRows(D3DFORMAT format, UINT height);

// Converts `count` pixels of one row of a colour format to A8R8G8B8, and
// back (exactly as PixelToArgb and ArgbToPixel do, pixel by pixel): a copy
// for A8R8G8B8, the format's channels worked out once per row for the
// others. False for a format without a colour meaning.
bool RowToArgb(D3DFORMAT format, const void* pixels, D3DCOLOR* argb, UINT count);
bool RowFromArgb(D3DFORMAT format, const D3DCOLOR* argb, void* pixels, UINT count);

// Depth and stencil of one depth-format pixel.
void WriteDepthStencil(D3DFORMAT format, void* pixel, bool writeDepth, float z, bool writeStencil, uint32_t stencil);
void ReadDepthStencilPixel(D3DFORMAT format, const void* pixel, float* z, uint32_t* stencil);

}  // namespace ksd3d
