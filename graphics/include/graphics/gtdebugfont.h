// The debug character set: a built-in bitmap font that needs no files.
//
// 91 glyphs for the characters 32 (space) to 122 ('z'), each an 8 x 14
// picture in a 9 x 15 cell, are unpacked once into a 128 x 128 texture raster
// (14 cells per row, 7 rows), in a foreground and a background colour. A
// string is drawn as one textured quad per character through the device's
// immediate-mode 2D indexed-primitive call, in screen pixels of the current
// camera's frame buffer; quads are clipped to the screen and the pen moves
// 8 pixels per character. Errors carry plug-in id 0x180.
#pragma once
#include "graphics/gxdevice.h"
#include "graphics/gxraster.h"

enum { gtDEBUGFONTPLUGINID = 0x180 };

struct GtDebugFontInfo {
    int32_t glyphWidth, glyphHeight;  // 8, 14
    int32_t cellWidth, cellHeight;    // 9, 15
    int32_t glyphCount;               // 91
    int32_t cellsPerRow, rows;        // 14, 7
    int32_t side;                     // 128
};

// A 128 x 128 texture raster of the font in these colours, or null.
GxRaster* GtDebugFontNew(const GxRGBA* foreground, const GxRGBA* background);
// Rebuilds the font's pixels in new colours; the raster or null.
GxRaster* GtDebugFontSetColours(GxRaster* raster, const GxRGBA* foreground, const GxRGBA* background);
// Draws a string with its top left at (x, y); the raster, or null when nothing was drawn.
GxRaster* GtDebugFontPrint(GxRaster* raster, const char* text, int32_t x, int32_t y);
// Fills the metrics and the raster side; returns the glyph table (15 bytes per glyph).
const uint8_t* GtDebugFontMetrics(GtDebugFontInfo* info, int32_t* side);
// Builds the visible quads of a string into vertices (4 each) and indices (6 each,
// starting at firstIndex); the number of quads.
int32_t GtDebugFontDrawChars(const char* text, int32_t length, GxRaster* raster, int32_t x, int32_t y,
                             GxIm2DVertex* vertices, uint16_t* indices, int32_t firstIndex);
// Unpacks one glyph into an 8-bit cell (values 0 and 1); the next glyph's bytes.
const uint8_t* GtDebugFontUnpackGlyphs(const uint8_t* glyph, const GtDebugFontInfo* info, uint8_t* cell,
                                       int32_t stride);
