// The surface textures, each a function of the texel position built from
// tiling noise (tools/common/noise.h). Colours are linear 0..1 values; what
// the screen shows also depends on the level's baked light.
#include "materials.h"

#include <algorithm>
#include <cmath>

#include "noise.h"

namespace ks_materials {

namespace {

using ks_noise::Cellular;
using ks_noise::Clamp01;
using ks_noise::Smooth;

struct C3 {
    float r, g, b;
};
C3 operator*(C3 c, float k) { return {c.r * k, c.g * k, c.b * k}; }
C3 Mix(C3 a, C3 b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
void Put(C3 c, float* out) {
    out[0] = Clamp01(c.r);
    out[1] = Clamp01(c.g);
    out[2] = Clamp01(c.b);
}

// Noise over the texture with `cells` lattice cells across, tiling.
float Fbm(float u, float v, int cells, int octaves, uint32_t seed, float gain = 0.5f) {
    return ks_noise::Fbm(u * float(cells), v * float(cells), cells, octaves, gain, seed);
}
// Noise stretched along v (streaks running down a wall): `cu` cells across, `cv` down, tiling both ways.
float Streak(float u, float v, int cu, int cv, uint32_t seed) {
    float sum = 0, w = 1, total = 0;
    for (int o = 0; o < 3; ++o) {
        const int pu = cu << o, pv = cv << o;
        sum += w * ks_noise::ValueXY(u * float(pu), v * float(pv), pu, pv, seed + uint32_t(o));
        total += w;
        w *= 0.5f;
    }
    return sum / total;
}
// Fine grain: independent per texel of a 256 lattice.
float Grain(float u, float v, uint32_t seed) { return ks_noise::Unit(int(u * 256.0f), int(v * 256.0f), seed); }

// Distance (0..0.5) of t to the nearest whole number.
float EdgeDistance(float t) {
    const float f = t - std::floor(t);
    return std::min(f, 1.0f - f);
}

// ---- ground ----

void Concrete(float u, float v, float* out) {
    // One cast slab per repeat: joints at the edges, trowel marks, pits and stains.
    const C3 base = {0.56f, 0.55f, 0.52f};
    float k = 0.82f + 0.22f * Fbm(u, v, 4, 5, 11u);
    k += 0.10f * (Grain(u, v, 3u) - 0.5f);
    const float stain = Smooth(0.58f, 0.8f, Fbm(u + 0.3f, v, 2, 5, 29u));
    k *= 1.0f - 0.14f * stain;
    const ks_noise::Cell pit = Cellular(u * 24, v * 24, 24, 41u);
    if (pit.f1 < 0.09f) k *= 0.72f;
    const float joint = std::min(EdgeDistance(u), EdgeDistance(v));
    if (joint < 0.008f)
        k *= 0.45f;
    else if (joint < 0.014f)
        k *= 0.8f;
    Put(Mix(base, C3{0.50f, 0.47f, 0.40f}, 0.3f * stain) * k, out);
}

void ConcreteWall(float u, float v, float* out) {
    // Cast in formwork: panel lines every half repeat, tie holes, streaks.
    float k = 0.86f + 0.12f * Fbm(u, v, 4, 5, 43u) + 0.06f * (Grain(u, v, 47u) - 0.5f);
    const float seam = std::min(EdgeDistance(u * 2), EdgeDistance(v * 2));
    if (seam < 0.006f) k *= 0.7f;
    const float hu = EdgeDistance(u * 2 + 0.5f), hv = EdgeDistance(v * 2 + 0.5f);
    if (hu < 0.03f && hv < 0.03f) k *= 0.45f;
    const float streak = Smooth(0.6f, 0.9f, Streak(u, v, 20, 2, 53u));
    k *= 1.0f - 0.15f * streak;
    Put(C3{0.60f, 0.59f, 0.56f} * k, out);
}

void Asphalt(float u, float v, float* out) {
    const ks_noise::Cell stone = Cellular(u * 48, v * 48, 48, 7u);
    float k = 0.20f + 0.06f * float(stone.id & 255u) / 255.0f;
    k *= 0.85f + 0.3f * Smooth(0.0f, 0.25f, stone.f2 - stone.f1);
    k += 0.03f * (Grain(u, v, 5u) - 0.5f);
    k *= 0.9f + 0.2f * Fbm(u, v, 4, 4, 17u);
    // Cracks: the edges of large cells where a mask allows.
    const ks_noise::Cell big = Cellular(u * 5, v * 5, 5, 23u);
    const float mask = Smooth(0.55f, 0.7f, Fbm(u, v, 3, 3, 31u));
    if (big.f2 - big.f1 < 0.025f && mask > 0.5f) k *= 0.45f;
    const float oil = Smooth(0.6f, 0.85f, Fbm(u + 0.5f, v + 0.2f, 2, 4, 37u));
    Put(Mix(C3{k, k, k * 1.04f}, C3{0.09f, 0.09f, 0.1f}, 0.6f * oil), out);
}

void Paving(float u, float v, float* out) {
    // Square slabs, two per repeat each way, each a little different.
    const int sx = int(u * 2), sy = int(v * 2);
    const float shade = 0.9f + 0.15f * ks_noise::Unit(sx, sy, 61u);
    float k = shade * (0.85f + 0.2f * Fbm(u, v, 8, 4, 67u)) + 0.08f * (Grain(u, v, 71u) - 0.5f);
    const float gap = std::min(EdgeDistance(u * 2), EdgeDistance(v * 2));
    if (gap < 0.02f) k *= 0.42f;
    const float dirt = Smooth(0.5f, 0.8f, Fbm(u, v, 4, 3, 73u));
    Put(Mix(C3{0.66f, 0.63f, 0.58f}, C3{0.45f, 0.42f, 0.36f}, dirt * 0.6f) * k, out);
}

void Grass(float u, float v, float* out) {
    const float patch = Fbm(u, v, 4, 4, 83u);
    C3 c = Mix(C3{0.20f, 0.34f, 0.09f}, C3{0.36f, 0.44f, 0.15f}, patch);
    // Blades: short strokes, each lit a little differently.
    const ks_noise::Cell blade = ks_noise::CellularXY(u * 64, v * 20, 64, 20, 89u);
    const float lit = float(blade.id & 255u) / 255.0f;
    c = c * (0.7f + 0.5f * lit * Smooth(0.0f, 0.35f, blade.f2 - blade.f1));
    const float bare = Smooth(0.72f, 0.82f, Fbm(u + 0.4f, v, 3, 4, 97u));
    Put(Mix(c, C3{0.36f, 0.29f, 0.19f} * (0.8f + 0.3f * Grain(u, v, 99u)), bare), out);
}

void Dirt(float u, float v, float* out) {
    float k = 0.8f + 0.3f * Fbm(u, v, 6, 5, 101u) + 0.08f * (Grain(u, v, 103u) - 0.5f);
    C3 c = C3{0.40f, 0.31f, 0.21f} * k;
    const ks_noise::Cell pebble = Cellular(u * 20, v * 20, 20, 107u);
    if (pebble.f1 < 0.18f) {
        const float g = 0.45f + 0.25f * float(pebble.id & 255u) / 255.0f;
        c = Mix(c, C3{g, g * 0.95f, g * 0.88f} * (1.1f - pebble.f1 * 2), 0.85f);
    }
    Put(c, out);
}

// ---- walls ----

void Brick(float u, float v, float* out) {
    // Four bricks across and twelve courses down per repeat, every other course shifted half a brick.
    const float rows = 12, cols = 4;
    const float y = v * rows;
    const int row = int(y);
    const float x = u * cols + ((row & 1) ? 0.5f : 0.0f);
    const int col = int(std::floor(x));
    const float fx = x - std::floor(x), fy = y - float(row);
    const float mortar = 0.045f;
    const bool inMortarX = fx < mortar * 0.5f || fx > 1 - mortar * 0.5f;
    const bool inMortarY = fy < mortar * 1.5f || fy > 1 - mortar * 1.5f;
    const float grain = Grain(u, v, 113u) - 0.5f;
    if (inMortarX || inMortarY) {
        float k = 0.62f + 0.1f * grain + 0.1f * Fbm(u, v, 16, 2, 127u);
        if (fy < mortar * 1.5f) k *= 0.75f;  // the shadow under the course above
        Put(C3{0.62f, 0.60f, 0.56f} * k, out);
        return;
    }
    const int wrapped = ((col % 4) + 4) % 4;
    const float h = ks_noise::Unit(wrapped, row, 131u), h2 = ks_noise::Unit(wrapped, row, 137u);
    C3 c = Mix(C3{0.55f, 0.22f, 0.14f}, C3{0.66f, 0.34f, 0.22f}, h);
    if (h2 > 0.85f) c = Mix(c, C3{0.30f, 0.15f, 0.11f}, 0.6f);  // a burnt brick
    c = c * (0.85f + 0.2f * Fbm(u, v, 32, 3, 139u) + 0.12f * grain);
    // Worn edges.
    const float edge = std::min(std::min(fx, 1 - fx) * 4, std::min(fy, 1 - fy));
    c = c * (0.85f + 0.15f * Smooth(0.0f, 0.12f, edge));
    const float soot = Smooth(0.55f, 0.85f, Fbm(u, v + 0.1f, 3, 3, 149u));
    Put(Mix(c, C3{0.2f, 0.17f, 0.15f}, 0.45f * soot), out);
}

void Plaster(float u, float v, float* out) {
    C3 c = C3{0.80f, 0.75f, 0.64f} * (0.86f + 0.16f * Fbm(u, v, 4, 5, 151u) + 0.07f * (Grain(u, v, 157u) - 0.5f));
    // Rain streaks running down.
    const float streak = Smooth(0.55f, 0.9f, Streak(u, v, 24, 2, 163u)) * (0.4f + 0.6f * v);
    c = Mix(c, C3{0.48f, 0.45f, 0.40f}, 0.45f * streak);
    // Chips where the plaster fell off and the brick shows.
    const float chip = Fbm(u + 0.2f, v + 0.7f, 5, 4, 167u);
    if (chip > 0.8f) c = Mix(c, C3{0.55f, 0.3f, 0.2f} * (0.8f + 0.4f * Grain(u, v, 173u)), Smooth(0.8f, 0.83f, chip));
    Put(c, out);
}

void Corrugated(float u, float v, float* out) {
    // Ten ridges per repeat; the shading of the ridges is in the colour.
    const float s = std::sin(u * 10 * 6.2831853f);
    float k = 0.78f + 0.22f * s;
    k *= 0.9f + 0.15f * Fbm(u, v, 4, 4, 181u);
    C3 c = C3{0.58f, 0.61f, 0.63f} * k;
    // Rust runs down from the rivet lines and gathers at the bottom.
    const float rust = Smooth(0.55f, 0.85f, Streak(u, v, 16, 2, 191u)) * (0.3f + 0.7f * v * v);
    c = Mix(c, C3{0.45f, 0.23f, 0.10f} * (0.8f + 0.4f * Grain(u, v, 193u)), Clamp01(rust * 1.2f));
    const float rivets = EdgeDistance(v * 2);
    if (rivets < 0.012f && EdgeDistance(u * 10 + 0.25f) < 0.06f) c = c * 0.5f;
    Put(c, out);
}

void PaintedMetal(float u, float v, float* out) {
    // Two panels per repeat with seams and rivets, scratches and rust blooms.
    C3 c = C3{0.27f, 0.38f, 0.33f} * (0.9f + 0.12f * Fbm(u, v, 6, 4, 197u));
    const float seam = std::min(EdgeDistance(u * 2), EdgeDistance(v));
    if (seam < 0.006f)
        c = c * 0.4f;
    else if (seam < 0.012f)
        c = c * 1.15f;
    const float ru = EdgeDistance(u * 2), rv = EdgeDistance(v * 8 + 0.5f);
    if (ru > 0.02f && ru < 0.045f && rv < 0.1f) c = c * 1.3f;
    const ks_noise::Cell scratch = ks_noise::CellularXY(u * 6, v * 40, 6, 40, 211u);
    if (scratch.f2 - scratch.f1 < 0.02f && Fbm(u, v, 5, 3, 223u) > 0.6f) c = Mix(c, C3{0.55f, 0.55f, 0.52f}, 0.6f);
    const float rust = Smooth(0.68f, 0.8f, Fbm(u, v, 6, 5, 227u));
    c = Mix(c, C3{0.42f, 0.22f, 0.1f} * (0.7f + 0.5f * Grain(u, v, 229u)), rust);
    Put(c, out);
}

void TreadPlate(float u, float v, float* out) {
    // Diamond bosses in two directions on steel.
    float k = 0.5f + 0.08f * Fbm(u, v, 8, 4, 233u) + 0.05f * (Grain(u, v, 239u) - 0.5f);
    const float a = u * 16, b = v * 16;
    const int ia = int(std::floor(a)), ib = int(std::floor(b));
    const float fa = a - float(ia) - 0.5f, fb = b - float(ib) - 0.5f;
    const bool other = ((ia + ib) & 1) != 0;
    const float along = other ? (fa + fb) : (fa - fb), across = other ? (fa - fb) : (fa + fb);
    if (std::fabs(along) < 0.55f && std::fabs(across) < 0.12f) k = along > 0 ? k * 1.45f : k * 1.15f;
    const float dirt = Smooth(0.6f, 0.85f, Fbm(u, v, 3, 3, 241u));
    Put(Mix(C3{k, k * 1.01f, k * 1.04f}, C3{0.25f, 0.22f, 0.18f}, dirt * 0.35f), out);
}

void Planks(float u, float v, float* out) {
    // Floor boards along u, eight per repeat, with their ends staggered.
    const float y = v * 8;
    const int board = int(y);
    const float fy = y - float(board);
    const float shift = ks_noise::Unit(board, 0, 251u);
    const float x = u + shift;
    const float fx = x - std::floor(x);
    const float tone = ks_noise::Unit(board, int(std::floor(x)), 257u);
    C3 c = Mix(C3{0.42f, 0.29f, 0.17f}, C3{0.55f, 0.40f, 0.25f}, tone);
    const float grain = std::sin((v * 8 * 40 + 6 * Fbm(u, v, 4, 3, 263u)) * 3.1f);
    c = c * (0.85f + 0.1f * grain + 0.08f * (Grain(u, v, 269u) - 0.5f));
    if (fy < 0.05f || fy > 0.95f || fx < 0.004f || fx > 0.996f) c = c * 0.35f;
    Put(c, out);
}

void GunMetal(float u, float v, float* out) {
    // Blued steel: fine lengthwise brushing, the finish worn to bright metal near the edges of a part.
    float k = 0.16f + 0.04f * Fbm(u, v, 4, 3, 601u) + 0.05f * (Grain(u * 0.1f, v, 607u) - 0.5f);
    C3 c = C3{k, k * 1.04f, k * 1.12f};
    const float edge = std::min(EdgeDistance(u), EdgeDistance(v));
    const float wear = Smooth(0.06f, 0.0f, edge) * Smooth(0.35f, 0.7f, Fbm(u, v, 8, 3, 613u));
    c = Mix(c, C3{0.5f, 0.5f, 0.52f}, wear);
    Put(c, out);
}

void GunWood(float u, float v, float* out) {
    // Oiled walnut along v: dark streaks of grain, darker toward the edges where hands have been.
    const float grain = std::sin((u * 30 + 4 * Fbm(u, v, 3, 4, 617u)) * 3.1f);
    C3 c = C3{0.36f, 0.20f, 0.10f} * (0.85f + 0.12f * grain + 0.06f * (Grain(u, v, 619u) - 0.5f));
    const float edge = std::min(EdgeDistance(u), EdgeDistance(v));
    c = c * (0.8f + 0.2f * Smooth(0.0f, 0.15f, edge));
    Put(c, out);
}

void Roof(float u, float v, float* out) {
    // Tar and gravel.
    const ks_noise::Cell stone = Cellular(u * 64, v * 64, 64, 271u);
    float k = 0.25f + 0.12f * float(stone.id & 255u) / 255.0f;
    k *= 0.8f + 0.3f * Smooth(0.0f, 0.3f, stone.f2 - stone.f1);
    const float puddle = Smooth(0.6f, 0.75f, Fbm(u, v, 3, 4, 277u));
    Put(Mix(C3{k, k * 0.98f, k * 0.95f}, C3{0.12f, 0.12f, 0.13f}, puddle * 0.7f), out);
}

// ---- openings ----

void Window(float u, float v, float* out) {
    // A window of four panes in a painted frame; the glass shows a dim sky.
    const float frame = 0.07f;
    const bool outer = u < frame || u > 1 - frame || v < frame || v > 1 - frame;
    const bool bar = std::fabs(u - 0.5f) < 0.02f || std::fabs(v - 0.45f) < 0.02f;
    if (outer || bar) {
        Put(C3{0.72f, 0.70f, 0.64f} * (0.85f + 0.15f * Fbm(u, v, 8, 3, 281u)), out);
        return;
    }
    const float sky = 1.0f - v;
    C3 glass = Mix(C3{0.14f, 0.18f, 0.22f}, C3{0.36f, 0.45f, 0.55f}, sky * 0.8f);
    // A reflected streak across each pane.
    const float streak = std::fabs(u * 0.8f - v * 0.6f - 0.1f);
    if (streak < 0.05f) glass = Mix(glass, C3{0.55f, 0.62f, 0.68f}, 0.5f * (1 - streak / 0.05f));
    glass = glass * (0.9f + 0.15f * Fbm(u, v, 4, 3, 283u));
    Put(glass, out);
}

void Door(float u, float v, float* out) {
    // A steel door: frame, two recessed panels, a handle.
    C3 c = C3{0.34f, 0.26f, 0.20f} * (0.85f + 0.15f * Fbm(u, v, 6, 4, 293u));
    const float frame = 0.06f;
    if (u < frame || u > 1 - frame || v < 0.03f) c = C3{0.25f, 0.25f, 0.24f};
    const bool panel = u > 0.18f && u < 0.82f && ((v > 0.1f && v < 0.45f) || (v > 0.55f && v < 0.92f));
    if (panel) c = c * 0.8f;
    const float hx = u - 0.78f, hy = v - 0.52f;
    if (hx * hx * 4 + hy * hy * 60 < 0.0025f) c = C3{0.7f, 0.68f, 0.6f};
    const float rust = Smooth(0.7f, 0.82f, Fbm(u, v, 5, 4, 307u)) * v;
    Put(Mix(c, C3{0.4f, 0.2f, 0.1f}, rust), out);
}

// ---- props ----

void WoodGrain(float u, float v, uint32_t seed, C3* c) {
    const float rings = std::sin((u * 30 + 4 * Fbm(u, v, 3, 3, seed)) * 3.14159f);
    *c = *c * (0.82f + 0.1f * rings + 0.1f * Fbm(u * 0.25f, v, 8, 3, seed + 1u) + 0.06f * (Grain(u, v, seed) - 0.5f));
}

void WoodCrate(float u, float v, float* out) {
    // One face: a frame of boards round the edge, a diagonal brace, planks across.
    const float frame = 0.12f;
    C3 c = C3{0.66f, 0.49f, 0.29f};
    const bool onFrame = u < frame || u > 1 - frame || v < frame || v > 1 - frame;
    const bool onBrace = std::fabs(u - v) < frame * 0.75f;
    if (onFrame) {
        const bool vertical = u < frame || u > 1 - frame;
        WoodGrain(vertical ? v : u, vertical ? u : v, 311u, &c);
        c = c * 1.05f;
        const float eu = std::min(u, 1 - u), ev = std::min(v, 1 - v);
        if ((eu < 0.045f && ev < 0.045f && eu > 0.025f && ev > 0.025f)) c = C3{0.2f, 0.2f, 0.2f};  // nails
        if (std::min(eu, ev) < 0.008f) c = c * 0.6f;
    } else if (onBrace) {
        WoodGrain(u + v, u - v, 313u, &c);
        c = c * 0.95f;
        if (std::fabs(u - v) > frame * 0.6f) c = c * 0.7f;
    } else {
        const float y = (v - frame) / (1 - 2 * frame) * 4;
        const int plank = int(y);
        c = Mix(C3{0.60f, 0.43f, 0.25f}, C3{0.70f, 0.54f, 0.33f}, ks_noise::Unit(plank, 0, 317u));
        WoodGrain(u, y * 0.25f, 331u + uint32_t(plank), &c);
        if (y - float(plank) < 0.05f) c = c * 0.45f;
        c = c * 0.82f;  // planks lie back from the frame
    }
    // Grime along the bottom edge.
    c = c * (1.0f - 0.25f * Smooth(0.7f, 1.0f, v) * Fbm(u, v, 6, 3, 337u));
    Put(c, out);
}

void MetalCrate(float u, float v, float* out) {
    // An olive ammunition-style box: ribs, corner bolts, worn edges, a stencil band.
    C3 c = C3{0.30f, 0.33f, 0.20f} * (0.88f + 0.14f * Fbm(u, v, 6, 4, 347u));
    const float rib = EdgeDistance(v * 3 + 0.5f);
    if (rib < 0.06f) c = c * (rib < 0.03f ? 1.25f : 0.75f);
    const float eu = std::min(u, 1 - u), ev = std::min(v, 1 - v);
    if (std::min(eu, ev) < 0.05f) c = c * 0.85f;
    if (eu > 0.06f && eu < 0.1f && ev > 0.06f && ev < 0.1f) c = C3{0.6f, 0.6f, 0.55f};
    // Stencil: a band of blocky marks.
    if (v > 0.42f && v < 0.5f && u > 0.2f && u < 0.8f) {
        const int cell = int((u - 0.2f) / 0.6f * 14);
        if ((ks_noise::Hash(cell, 0, 349u) & 3u) != 0 && EdgeDistance((u - 0.2f) / 0.6f * 14) > 0.12f)
            c = C3{0.78f, 0.74f, 0.55f};
    }
    // Bare metal where the paint wore off.
    const float wear = Smooth(0.7f, 0.78f, Fbm(u, v, 8, 4, 353u)) * (std::min(eu, ev) < 0.12f ? 1.0f : 0.3f);
    Put(Mix(c, C3{0.55f, 0.55f, 0.55f}, wear), out);
}

void BarrelSide(float u, float v, C3 paint, uint32_t seed, float* out) {
    // Around the drum (u) and up it (v): two rolling hoops, rust and dents.
    C3 c = paint * (0.88f + 0.14f * Fbm(u, v, 6, 4, seed));
    const float hoopA = std::fabs(v - 0.33f), hoopB = std::fabs(v - 0.67f);
    const float hoop = std::min(hoopA, hoopB);
    if (hoop < 0.02f)
        c = c * (1.2f - hoop * 10);
    else if (hoop < 0.03f)
        c = c * 0.7f;
    if (v < 0.03f || v > 0.97f) c = c * 0.6f;
    const float rust = Smooth(0.62f, 0.78f, Fbm(u, v, 6, 5, seed + 5u)) * (0.5f + 0.5f * std::fabs(v - 0.5f) * 2);
    c = Mix(c, C3{0.40f, 0.20f, 0.09f} * (0.7f + 0.5f * Grain(u, v, seed + 7u)), rust);
    const float streak = Smooth(0.65f, 0.9f, Streak(u, v, 20, 2, seed + 9u)) * 0.4f;
    Put(Mix(c, C3{0.25f, 0.15f, 0.1f}, streak), out);
}
void BarrelBlue(float u, float v, float* out) { BarrelSide(u, v, C3{0.16f, 0.27f, 0.48f}, 359u, out); }
void BarrelRed(float u, float v, float* out) { BarrelSide(u, v, C3{0.55f, 0.14f, 0.10f}, 367u, out); }
void BarrelYellow(float u, float v, float* out) { BarrelSide(u, v, C3{0.70f, 0.55f, 0.12f}, 373u, out); }

void BarrelTop(float u, float v, float* out) {
    const float x = u - 0.5f, y = v - 0.5f, r = std::sqrt(x * x + y * y);
    C3 c = C3{0.40f, 0.40f, 0.40f} * (0.85f + 0.2f * Fbm(u, v, 6, 4, 379u));
    if (r > 0.45f && r < 0.48f) c = c * 1.3f;
    if (r > 0.42f && r <= 0.45f) c = c * 0.6f;
    const float bx = x - 0.22f, by = y;
    if (bx * bx + by * by < 0.004f) c = c * 0.5f;
    const float cx = x + 0.25f, cy = y + 0.1f;
    if (cx * cx + cy * cy < 0.0015f) c = c * 0.5f;
    const float rust = Smooth(0.6f, 0.8f, Fbm(u, v, 5, 4, 383u));
    Put(Mix(c, C3{0.42f, 0.22f, 0.1f}, rust), out);
}

// Height maps for the bump effect: grey, raised parts light.
void MetalCrateBump(float u, float v, float* out) {
    float h = 0.5f + 0.05f * Fbm(u, v, 16, 3, 389u);
    const float rib = EdgeDistance(v * 3 + 0.5f);
    if (rib < 0.03f)
        h = 0.9f;
    else if (rib < 0.06f)
        h = 0.2f;
    const float eu = std::min(u, 1 - u), ev = std::min(v, 1 - v);
    if (eu > 0.06f && eu < 0.1f && ev > 0.06f && ev < 0.1f) h = 1.0f;
    out[0] = out[1] = out[2] = Clamp01(h);
}

void BarrelBump(float u, float v, float* out) {
    float h = 0.5f + 0.06f * Fbm(u, v, 12, 3, 397u);
    const float hoop = std::min(std::fabs(v - 0.33f), std::fabs(v - 0.67f));
    if (hoop < 0.02f) h = 0.95f;
    const float dent = ks_noise::CellularXY(u * 6, v * 3, 6, 3, 401u).f1;
    if (dent < 0.2f) h -= 0.25f * (1 - dent / 0.2f);
    out[0] = out[1] = out[2] = Clamp01(h);
}

// What a shiny surface reflects: a sky over a far horizon and a dim ground.
void Reflection(float u, float v, float* out) {
    (void)u;
    const float up = 1.0f - 2.0f * v;
    C3 c = up > 0 ? Mix(C3{0.6f, 0.66f, 0.72f}, C3{0.32f, 0.45f, 0.65f}, up)
                  : Mix(C3{0.38f, 0.36f, 0.32f}, C3{0.2f, 0.19f, 0.17f}, -up);
    const float cloud = Smooth(0.5f, 0.75f, Fbm(u, v, 4, 4, 409u)) * (up > 0 ? 1.0f : 0.0f);
    Put(Mix(c, C3{0.85f, 0.85f, 0.85f}, cloud * 0.6f), out);
}

// A lit warning strip: amber chevrons on black, for a sign whose light runs along it.
void Chevrons(float u, float v, float* out) {
    const float x = u * 4 - std::fabs(v - 0.5f) * 1.2f;
    const float f = x - std::floor(x);
    const bool lit = f < 0.45f && v > 0.12f && v < 0.88f;
    const float glow = lit ? 1.0f : 0.08f * (1.0f - std::fabs(v - 0.5f) * 2);
    Put(C3{1.0f, 0.62f, 0.12f} * glow, out);
}

// Debris on the ground: a sheet of scraps (paper, leaves, grit) with alpha.
void Litter(float u, float v, float* out) {
    const ks_noise::Cell bit = Cellular(u * 8, v * 8, 8, 419u);
    const float kind = float(bit.id & 255u) / 255.0f;
    C3 c = kind < 0.4f ? C3{0.45f, 0.33f, 0.15f} : (kind < 0.7f ? C3{0.35f, 0.30f, 0.22f} : C3{0.62f, 0.6f, 0.55f});
    Put(c * (0.8f + 0.3f * Grain(u, v, 421u)), out);
    out[3] = bit.f1 < 0.22f ? 1.0f : 0.0f;
}

}  // namespace

const std::vector<Texture>& Textures() {
    static const std::vector<Texture> all = {
        {"concrete01", 256, 3, Concrete},
        {"concretewall01", 256, 3, ConcreteWall},
        {"asphalt01", 256, 3, Asphalt},
        {"paving01", 256, 3, Paving},
        {"grass01", 256, 3, Grass},
        {"dirt01", 256, 3, Dirt},
        {"brick01", 256, 3, Brick},
        {"plaster01", 256, 3, Plaster},
        {"corrugated01", 256, 3, Corrugated},
        {"metalpaint01", 256, 3, PaintedMetal},
        {"treadplate01", 256, 3, TreadPlate},
        {"planks01", 256, 3, Planks},
        {"roof01", 256, 3, Roof},
        {"window01", 128, 3, Window},
        {"door01", 128, 3, Door},
        {"cratewood01", 256, 3, WoodCrate},
        {"cratemetal01", 256, 3, MetalCrate},
        {"cratemetal01_bump", 128, 3, MetalCrateBump},
        {"barrelblue01", 256, 3, BarrelBlue},
        {"barrelred01", 256, 3, BarrelRed},
        {"barrelyellow01", 256, 3, BarrelYellow},
        {"barreltop01", 128, 3, BarrelTop},
        {"barrel01_bump", 128, 3, BarrelBump},
        {"reflect01", 128, 3, Reflection},
        {"sign01", 128, 3, Chevrons},
        {"litter01", 128, 4, Litter},
        {"gunmetal01", 128, 3, GunMetal},
        {"gunwood01", 128, 3, GunWood},
    };
    return all;
}

std::vector<uint8_t> Draw(const Texture& t) {
    std::vector<uint8_t> px(size_t(t.size) * t.size * size_t(t.channels));
    float c[4] = {0, 0, 0, 1};
    for (uint32_t y = 0; y < t.size; ++y)
        for (uint32_t x = 0; x < t.size; ++x) {
            c[3] = 1;
            t.texel((float(x) + 0.5f) / float(t.size), (float(y) + 0.5f) / float(t.size), c);
            uint8_t* p = px.data() + (size_t(y) * t.size + x) * size_t(t.channels);
            for (int k = 0; k < t.channels; ++k) p[k] = uint8_t(std::lround(Clamp01(c[k]) * 255.0f));
        }
    return px;
}

}  // namespace ks_materials
