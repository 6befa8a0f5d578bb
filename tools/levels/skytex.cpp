// Drawing a level's sky picture.
#include "skytex.h"

#include <algorithm>
#include <cmath>

#include "bake.h"
#include "noise.h"

namespace ks_level {

namespace {

constexpr float kPi = 3.14159265f;

// t is not clamped here; the callers keep it within 0..1.
V3 Mix(V3 a, V3 b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t}; }

}  // namespace

float BeforeBloom(float shown) {
    // x + x * x = shown.
    const float s = std::max(0.0f, shown);
    return std::min(1.0f, (std::sqrt(1.0f + 4.0f * s) - 1.0f) * 0.5f);
}

// Colours each pixel in layers whose order matters: gradient, glow, clouds, then the sun's disc.
std::vector<uint8_t> DrawSky(const Level& level) {
    const V3 sun = SunDirection(level);
    const V3 haze = level.horizon, top = level.zenith;
    const V3 ground = {haze.x * 0.62f, haze.y * 0.6f, haze.z * 0.56f};
    // The sun's glow takes the sun's hue at full brightness.
    const float peak = std::max(level.sunColour.x, std::max(level.sunColour.y, level.sunColour.z));
    // A black sun has no hue to scale, so its glow falls back to white.
    const V3 glowColour =
        peak > 0 ? V3{level.sunColour.x / peak, level.sunColour.y / peak, level.sunColour.z / peak} : V3{1, 1, 1};
    const float coverage = level.clouds;
    std::vector<uint8_t> px(size_t(kSkyWidth) * kSkyHeight * 3);
    for (uint32_t y = 0; y < kSkyHeight; ++y)
        for (uint32_t x = 0; x < kSkyWidth; ++x) {
            // Directions go through pixel centres, so no row lies exactly on a pole.
            const float lon = (float(x) + 0.5f) / float(kSkyWidth) * 2 * kPi;
            const float lat = kPi / 2 - (float(y) + 0.5f) / float(kSkyHeight) * kPi;
            const V3 d = {std::cos(lat) * std::cos(lon), std::sin(lat), std::cos(lat) * std::sin(lon)};
            const float e = d.y;
            // The power makes the haze give way quickly: at e 0.1 the colour is already about 35%
            // of the way to the zenith. Below the horizon the ground colour is reached at e -0.2.
            V3 c = e >= 0 ? Mix(haze, top, std::pow(e, 0.45f)) : Mix(haze, ground, std::min(1.0f, -e * 5));
            const float cosSun = d.x * sun.x + d.y * sun.y + d.z * sun.z;
            // Rounding can push the cosine just past 1, where acos would return NaN.
            const float angle = std::acos(std::max(-1.0f, std::min(1.0f, cosSun)));
            // Haze brightens toward the sun, most near the horizon.
            const float glow =
                0.45f * std::exp(-angle / 0.06f) + 0.22f * std::exp(-angle / 0.35f) * (1.2f - std::fabs(e));
            c = Mix(c, glowColour, std::min(1.0f, glow));
            if (e > 0 && coverage > 0) {
                // A layer of clouds high above: noise on the plane the view ray meets.
                const float k = 1.0f / std::max(e, 0.035f);
                const float px0 = d.x * k * 0.9f + 17.3f, pz0 = d.z * k * 0.9f + 5.1f;
                const float f = ks_noise::Fbm(px0, pz0, 0, 6, 0.52f, 4441u);
                // More coverage lowers the threshold: 0.59 at 0.5, 0.40 at 1.
                const float threshold = 0.78f - 0.38f * coverage;
                float density = ks_noise::Smooth(threshold, threshold + 0.2f, f) * ks_noise::Smooth(0.0f, 0.2f, e);
                // Samples the same noise a step toward the sun; where f exceeds it by 0.05, the
                // cloud gets 0.1 brighter.
                const float shade = ks_noise::Fbm(px0 + 0.35f * sun.x, pz0 + 0.35f * sun.z, 0, 4, 0.5f, 4441u);
                const float lit = std::min(1.0f, 0.72f + 0.5f * (f - shade) * 4 + 0.15f * std::max(0.0f, cosSun));
                const V3 cloud = Mix(V3{0.62f, 0.64f, 0.68f}, V3{0.97f, 0.96f, 0.94f}, std::max(0.0f, lit));
                c = Mix(c, cloud, density * 0.92f);
            }
            // Set after the clouds, so they do not cover the disc, which is about two pixels wide
            // near the horizon.
            if (angle < 0.012f) c = {1, 1, 0.96f};
            uint8_t* p = px.data() + (size_t(y) * kSkyWidth + x) * 3;
            // The layers are mixed as shown colours, so the bloom correction comes last; its 0..1
            // result fits a byte.
            p[0] = uint8_t(std::lround(BeforeBloom(c.x) * 255.0f));
            p[1] = uint8_t(std::lround(BeforeBloom(c.y) * 255.0f));
            p[2] = uint8_t(std::lround(BeforeBloom(c.z) * 255.0f));
        }
    return px;
}

}  // namespace ks_level
