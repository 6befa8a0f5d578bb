// The sky of a level as a picture wrapped round its dome: longitude across
// (u 0..1 from +x through +z), latitude down (v 0 straight up, 1 straight
// down), a gradient from the horizon's haze to the zenith, clouds on a
// layer high above, and the sun's disc and glow where the level's light
// comes from.
//
// The colours are stored a little darker than the level asks for: the
// renderer's bloom adds to every pixel its own blurred brightness times
// itself (x becomes x + x*x), and the stored value is the one that comes
// out as asked after that.
#pragma once
#include <cstdint>
#include <vector>

#include "leveldesc.h"

namespace ks_level {

constexpr uint32_t kSkyWidth = 512, kSkyHeight = 256;

// The stored value (0..1) that the bloom turns into `shown` (0..1).
float BeforeBloom(float shown);

// RGB pixels, top row first.
std::vector<uint8_t> DrawSky(const Level& level);

}  // namespace ks_level
