// The surface textures of the sample levels and props, drawn from noise:
// concrete, asphalt, paving, brick, plaster, corrugated and painted metal,
// tread plate, wooden and metal crates, barrels, grass, dirt, planks, a flat
// roof, a window, a door, the bump and reflection maps of the metal props
// and the steel and wood of the weapons. Every texture tiles (its noise wraps at the edges).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ks_materials {

struct Texture {
    const char* name;  // file name without ".png"
    uint32_t size;     // width and height
    int channels;      // 3 RGB, 4 RGBA
    // The colour at texel centre (u, v) in [0, 1), top row v = 0; 0..1 per channel.
    void (*texel)(float u, float v, float* out);
};

// Every surface texture, in a fixed order.
const std::vector<Texture>& Textures();

// Draws a texture into 8-bit pixels (top row first).
std::vector<uint8_t> Draw(const Texture& t);

}  // namespace ks_materials
