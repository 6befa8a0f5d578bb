// The palette builder: reduces the colours of images to at most 256 entries.
//
// Colours are gathered in a 16-way tree whose six levels each take one more
// bit of red, green, blue and alpha (the low two bits of each channel are
// kept as moments at the leaf). Resolving cuts the colour space into boxes,
// always splitting the box with the largest weighted squared error at the
// best cut a halving search finds, and gives each box one entry: the mean of
// its colours. Mapping follows the tree to a leaf's entry; a colour that was
// not added falls back to the nearest entry.
#pragma once
#include "graphics/gximage.h"
#include "graphics/gxmemory.h"

struct GxPaletteNode;

struct GxPaletteMoments {
    float w, r, g, b, a, q;
};

struct GxPaletteBuilder {
    uint8_t lo[256][4];
    uint8_t hi[256][4];
    float error[256];
    GxPaletteMoments moments[256];
    GxPaletteNode* root;
    GxBlockPool* nodePool;
    GxRGBA palette[256];  // the resolved entries
    int32_t entries;      // how many were resolved
};

GxBool GxPaletteBuilderInit(GxPaletteBuilder* builder);
void GxPaletteBuilderAddImage(GxPaletteBuilder* builder, const GxImage* image, float weight);
// Builds up to n entries into palette; the number produced.
int32_t GxPaletteBuilderResolve(GxRGBA* palette, int32_t n, GxPaletteBuilder* builder);
// Writes one palette index per source pixel. Returns the source image.
const GxImage* GxPaletteBuilderMapImage(uint8_t* pixels, int32_t stride, int32_t depth, int32_t unused,
                                        GxPaletteBuilder* builder, const GxImage* image);
void GxPaletteBuilderTerm(GxPaletteBuilder* builder);
