// Textures as the game ships them: mipmapped and block-compressed (DXT1, or
// DXT5 for a picture with alpha), written as a texture dictionary in the
// Direct3D 9 device's own form, which the device reads without converting a
// texel.
//
// The dictionary chunk (type 0x16, version 0x37002, build 14) holds a struct
// chunk {uint16 texture count, uint16 platform 9} and one native texture
// chunk (type 0x15) per texture: a struct chunk with the platform id, the
// filter and addressing word, the 32-byte name and mask, the raster's format
// flags (5:6:5 with mip levels), the FOURCC "DXT1", width, height, depth 16,
// the level count, the raster type (texture) and the flags (compressed),
// then per level a byte count and the level's 8-byte blocks, row by row.
// A picture with alpha is stored as "DXT5" instead: format flags 8:8:8:8
// with mip levels, depth 32, flags compressed | alpha, and 16-byte blocks
// (an alpha block, then a four-colour block).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ks_blocktex {

// An RGB picture, top row first, 3 bytes a pixel, and its alpha (a byte a
// pixel), or no alpha (empty).
struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::vector<uint8_t> alpha;
};

// The next smaller mip level: each pixel the mean of the 2x2 it covers
// (one side stays 1 once it is 1), alpha too.
Picture HalfSize(const Picture& p);

// One 4x4 block of RGB pixels (row by row) as an 8-byte DXT1 block in
// four-colour mode: two 5:6:5 end points on the block's main colour axis
// and 2-bit indices to the nearest of the four colours.
void EncodeBlock(const uint8_t rgb[16 * 3], uint8_t out[8]);

// One 4x4 block of alpha values as an 8-byte DXT5 alpha block: the
// largest and smallest value as end points (eight-value mode) and 3-bit
// indices to the nearest of the eight.
void EncodeAlphaBlock(const uint8_t alpha[16], uint8_t out[8]);

// A whole level as rows of DXT1 blocks, or of DXT5 blocks when the picture
// has alpha (edges repeat their last pixels).
std::vector<uint8_t> EncodeLevel(const Picture& p);

// One texture of a dictionary: its name, its filter and addressing word and
// its level 0 (width and height powers of two).
struct Entry {
    std::string name;
    uint32_t filterAddressing;
    Picture picture;
};

// The dictionary chunk holding every entry with its full mip chain.
std::vector<uint8_t> DictionaryChunk(const std::vector<Entry>& entries);

}  // namespace ks_blocktex
