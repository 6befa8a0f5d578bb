// The outfit pictures of the sample people: one layout (the rectangles the
// body's parts wear, tools/worlds/human.cpp), four outfits.
//
// Inside a part's rectangle, across runs round the part with the front in
// the middle (0.5) and the back at both edges; down runs from the part's
// top (0) to its bottom (1).
#include "people.h"

#include <algorithm>
#include <cmath>

#include "noise.h"

namespace ks_people {

namespace {

using ks_noise::Clamp01;
using ks_noise::Smooth;

struct C3 {
    float r, g, b;
};
C3 operator*(C3 c, float k) { return {c.r * k, c.g * k, c.b * k}; }

struct Outfit {
    C3 skin, hair, shirt, sleeve, trousers, shoes, sole;
    bool jacketOpen;  // a jacket open over the shirt (the player)
    bool vest;        // a vest with pouches over the top
    C3 vestColour;
    bool camo;       // blotches on the cloth
    bool beanie;     // a knitted cap over the hair
    bool balaclava;  // the face covered but for the eyes
    bool rolledSleeves;
    bool gloves;
    bool boots;  // boots up the shin
};

const Outfit kLooks[4] = {
    // The player: a dark jacket over a grey shirt, jeans, brown boots, short brown hair.
    {{0.80f, 0.62f, 0.48f},
     {0.24f, 0.15f, 0.09f},
     {0.50f, 0.50f, 0.50f},
     {0.16f, 0.20f, 0.27f},
     {0.20f, 0.27f, 0.42f},
     {0.32f, 0.20f, 0.11f},
     {0.10f, 0.08f, 0.07f},
     true,
     false,
     {},
     false,
     false,
     false,
     false,
     false,
     true},
    // The first enemy: olive fatigues with blotches, a brown vest, a black knitted cap, black boots.
    {{0.72f, 0.55f, 0.42f},
     {0.08f, 0.07f, 0.06f},
     {0.33f, 0.36f, 0.22f},
     {0.33f, 0.36f, 0.22f},
     {0.33f, 0.36f, 0.22f},
     {0.09f, 0.09f, 0.09f},
     {0.05f, 0.05f, 0.05f},
     false,
     true,
     {0.30f, 0.23f, 0.15f},
     true,
     true,
     false,
     false,
     false,
     true},
    // The second enemy: black clothes, a grey vest, a balaclava, gloves, boots.
    {{0.58f, 0.42f, 0.32f},
     {0.07f, 0.07f, 0.07f},
     {0.12f, 0.12f, 0.13f},
     {0.12f, 0.12f, 0.13f},
     {0.14f, 0.14f, 0.15f},
     {0.08f, 0.08f, 0.08f},
     {0.04f, 0.04f, 0.04f},
     false,
     true,
     {0.30f, 0.31f, 0.31f},
     false,
     false,
     true,
     false,
     true,
     true},
    // A civilian: a light blue shirt with rolled sleeves, beige trousers, brown shoes, fair hair.
    {{0.86f, 0.68f, 0.55f},
     {0.62f, 0.48f, 0.26f},
     {0.56f, 0.66f, 0.80f},
     {0.56f, 0.66f, 0.80f},
     {0.62f, 0.55f, 0.42f},
     {0.36f, 0.24f, 0.14f},
     {0.14f, 0.11f, 0.09f},
     false,
     false,
     {},
     false,
     false,
     false,
     true,
     false,
     false},
};

// Woven cloth: fine noise and a little variation, blotches for camouflage.
C3 Cloth(const Outfit& o, C3 base, float u, float v, uint32_t seed) {
    float k = 0.9f + 0.12f * ks_noise::Fbm(u * 16, v * 16, 0, 3, 0.5f, seed) +
              0.06f * (ks_noise::Unit(int(u * 256), int(v * 256), seed) - 0.5f);
    C3 c = base * k;
    if (o.camo) {
        const float b1 = ks_noise::Fbm(u * 6, v * 6, 0, 3, 0.5f, seed + 3u);
        const float b2 = ks_noise::Fbm(u * 6 + 7, v * 6, 0, 3, 0.5f, seed + 5u);
        if (b1 > 0.6f)
            c = C3{0.22f, 0.24f, 0.15f} * k;
        else if (b2 > 0.62f)
            c = C3{0.42f, 0.38f, 0.26f} * k;
    }
    return c;
}

// Distance across a part's rectangle from its front middle (0 at the front, 0.5 at the back).
float FromFront(float u) { return std::fabs(u - 0.5f); }

C3 Skin(const Outfit& o, float u, float v) {
    return o.skin * (0.94f + 0.08f * ks_noise::Fbm(u * 8, v * 8, 0, 3, 0.5f, 601u));
}

C3 Head(const Outfit& o, float u, float v) {
    const float f = FromFront(u);  // 0 front, 0.25 the ears, 0.5 the back
    C3 c = Skin(o, u, v);
    // Shading of the face: darker under the brows, at the nose's sides and under the chin.
    if (f < 0.12f) {
        if (v > 0.40f && v < 0.47f) c = c * 0.9f;
        if (v > 0.50f && v < 0.64f && f > 0.015f && f < 0.03f) c = c * 0.88f;
        if (v > 0.88f) c = c * 0.85f;
    }
    // Eyes: whites and irises either side of the nose; brows above; the nose's
    // shading and tip; the mouth.
    const float ex = std::fabs(f - 0.06f), ey = v - 0.465f;
    if (ex * ex / (0.028f * 0.028f) + ey * ey / (0.024f * 0.024f) < 1) {
        c = C3{0.90f, 0.88f, 0.84f};
        if (ex < 0.012f && std::fabs(ey) < 0.02f) c = C3{0.20f, 0.15f, 0.10f};
    }
    if (f > 0.03f && f < 0.095f && v > 0.40f && v < 0.43f) c = o.hair * 0.75f;
    if (f < 0.012f && v > 0.5f && v < 0.62f) c = c * 1.06f;
    if (f < 0.02f && v > 0.6f && v < 0.64f) c = c * 0.82f;
    if (f < 0.04f && std::fabs(v - 0.75f) < 0.014f) c = C3{0.50f, 0.24f, 0.22f};
    // Ears.
    const float ear = std::fabs(f - 0.25f);
    if (ear < 0.03f && v > 0.42f && v < 0.62f) c = c * 0.86f;
    // Hair: over the crown, down the back to the nape and at the sides to the ears.
    const float hairline = 0.30f + 0.45f * Smooth(0.12f, 0.42f, f);
    const bool hair = v < hairline - 0.02f * std::sin(u * 40);
    if (hair) c = o.hair * (0.8f + 0.3f * ks_noise::Fbm(u * 40, v * 10, 0, 3, 0.5f, 607u));
    if (o.beanie && v < 0.36f + 0.05f * Smooth(0.1f, 0.4f, f)) {
        const float rib = std::fabs(std::sin(u * 120));
        c = C3{0.07f, 0.07f, 0.07f} * (0.8f + 0.35f * rib);
    }
    if (o.balaclava) {
        const bool eyeBand = f < 0.11f && v > 0.40f && v < 0.53f;
        if (!eyeBand) c = Cloth(o, C3{0.06f, 0.06f, 0.065f}, u, v, 613u);
    }
    return c;
}

C3 Neck(const Outfit& o, float u, float v) {
    if (o.balaclava) return Cloth(o, C3{0.06f, 0.06f, 0.065f}, u, v, 613u);
    C3 c = Skin(o, u, v) * (0.92f + 0.08f * v);
    // The collar at the bottom.
    if (v > 0.72f) c = o.jacketOpen ? Cloth(o, o.sleeve, u, v, 617u) : Cloth(o, o.shirt, u, v, 617u) * 0.9f;
    return c;
}

C3 Torso(const Outfit& o, float u, float v) {
    const float f = FromFront(u);
    C3 c = Cloth(o, o.shirt, u, v, 619u);
    if (o.jacketOpen) {
        // The jacket everywhere but a strip down the front, its edges and the zip.
        if (f > 0.045f) c = Cloth(o, o.sleeve, u, v, 631u);
        if (std::fabs(f - 0.045f) < 0.006f) c = c * 0.6f;
        // Pockets low on the front.
        if (f > 0.08f && f < 0.19f && std::fabs(v - 0.78f) < 0.005f) c = c * 0.6f;
        if (v < 0.06f && f > 0.03f) c = c * 1.15f;  // the collar
    } else {
        // Buttons and a placket down the shirt's front.
        if (f < 0.008f) c = c * 0.85f;
        if (f < 0.006f && std::fmod(v * 10, 1.0f) < 0.12f && v > 0.08f) c = C3{0.85f, 0.85f, 0.8f};
        if (v < 0.05f) c = c * 0.85f;
    }
    if (o.vest && v > 0.06f && v < 0.92f && f < 0.36f) {
        c = Cloth(o, o.vestColour, u, v, 641u);
        // Pouches across the front, straps over the shoulders.
        if (f < 0.16f && v > 0.52f && v < 0.74f && std::fmod(f * 25, 1.0f) > 0.12f) c = c * 1.15f;
        if (f < 0.16f && std::fabs(v - 0.52f) < 0.01f) c = c * 0.6f;
        if (std::fabs(f - 0.12f) < 0.012f && v < 0.3f) c = c * 0.7f;
    }
    // Folds at the sides, shade under the arms.
    c = c * (1.0f - 0.12f * Smooth(0.2f, 0.26f, f) * Smooth(0.3f, 0.24f, f));
    return c;
}

C3 Hips(const Outfit& o, float u, float v) {
    const float f = FromFront(u);
    C3 c = Cloth(o, o.trousers, u, v, 643u);
    if (v < 0.2f) {
        c = C3{0.13f, 0.09f, 0.06f} * (0.9f + 0.1f * ks_noise::Unit(int(u * 256), int(v * 64), 647u));
        if (f < 0.03f && v > 0.04f && v < 0.16f) c = C3{0.6f, 0.58f, 0.5f};  // the buckle
    }
    if (f < 0.006f && v > 0.2f) c = c * 0.75f;  // the fly's seam
    return c;
}

C3 UpperArm(const Outfit& o, float u, float v) {
    C3 c = Cloth(o, o.sleeve, u, v, 653u);
    if (o.rolledSleeves && v > 0.82f) c = c * 1.1f;
    return c * (0.95f + 0.05f * std::cos(u * 6.283f));
}

C3 Forearm(const Outfit& o, float u, float v) {
    if (o.rolledSleeves) return v < 0.12f ? Cloth(o, o.sleeve, u, v, 659u) * 1.1f : Skin(o, u, v);
    C3 c = Cloth(o, o.sleeve, u, v, 659u);
    if (v > 0.9f) c = o.gloves ? C3{0.05f, 0.05f, 0.05f} : c * 0.75f;  // the cuff
    return c;
}

C3 Hand(const Outfit& o, float u, float v) {
    if (o.gloves) return C3{0.06f, 0.06f, 0.06f} * (0.9f + 0.2f * v);
    C3 c = Skin(o, u, v);
    // Knuckles and finger lines toward the tips.
    if (v > 0.6f && std::fmod(u * 16, 1.0f) < 0.12f) c = c * 0.9f;
    return c;
}

C3 Thigh(const Outfit& o, float u, float v) {
    C3 c = Cloth(o, o.trousers, u, v, 661u);
    const float f = FromFront(u);
    if (std::fabs(f - 0.25f) < 0.004f) c = c * 0.8f;                               // the outer seam
    if (o.camo && f < 0.2f && v > 0.45f && v < 0.62f && f > 0.06f) c = c * 0.85f;  // a side pocket
    return c * (0.92f + 0.08f * std::sin(v * 3.1f));
}

C3 Shin(const Outfit& o, float u, float v) {
    C3 c = Cloth(o, o.trousers, u, v, 673u);
    if (std::fabs(FromFront(u) - 0.25f) < 0.004f) c = c * 0.8f;
    if (o.boots && v > 0.62f) {
        c = o.shoes * (0.85f + 0.2f * ks_noise::Fbm(u * 20, v * 20, 0, 2, 0.5f, 677u));
        if (std::fabs(v - 0.62f) < 0.015f) c = c * 0.6f;
        if (FromFront(u) < 0.02f && std::fmod(v * 20, 1.0f) < 0.3f) c = C3{0.5f, 0.5f, 0.45f};  // laces
    } else if (v > 0.94f) {
        c = o.shoes;
    }
    return c;
}

C3 Foot(const Outfit& o, float u, float v) {
    const float f = FromFront(u);  // 0 the top of the foot, 0.5 the sole
    C3 c = o.shoes * (0.85f + 0.2f * ks_noise::Fbm(u * 20, v * 20, 0, 2, 0.5f, 683u));
    if (f > 0.38f) c = o.sole;
    if (f < 0.05f && v > 0.15f && v < 0.45f && std::fmod(v * 30, 1.0f) < 0.35f) c = C3{0.55f, 0.53f, 0.48f};
    if (v > 0.8f) c = c * 0.9f;
    return c;
}

// Which part a point of the picture belongs to, and where inside it.
C3 Texel(const Outfit& o, float u, float v) {
    struct Region {
        float u0, v0, u1, v1;
        C3 (*draw)(const Outfit&, float, float);
    };
    static const Region regions[] = {
        {0, 0, 0.5f, 0.25f, Head},
        {0.5f, 0, 1, 0.375f, Torso},
        {0.5f, 0.375f, 1, 0.5f, Hips},
        {0, 0.25f, 0.25f, 0.375f, Neck},
        {0.25f, 0.25f, 0.5f, 0.375f, Hand},
        {0, 0.375f, 0.25f, 0.625f, UpperArm},
        {0.25f, 0.375f, 0.5f, 0.625f, Forearm},
        {0, 0.625f, 0.25f, 1, Thigh},
        {0.25f, 0.625f, 0.5f, 1, Shin},
        {0.5f, 0.625f, 0.75f, 0.875f, Foot},
    };
    for (const Region& r : regions)
        if (u >= r.u0 && u < r.u1 && v >= r.v0 && v < r.v1)
            return r.draw(o, (u - r.u0) / (r.u1 - r.u0), (v - r.v0) / (r.v1 - r.v0));
    return C3{0.5f, 0.5f, 0.5f};
}

}  // namespace

const char* const kOutfitNames[kOutfits] = {"char_player", "char_enemy1", "char_enemy2", "char_civilian"};

std::vector<uint8_t> DrawOutfit(int outfit) {
    const Outfit& o = kLooks[std::max(0, std::min(3, outfit))];
    std::vector<uint8_t> px(size_t(kSize) * kSize * 3);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x) {
            const C3 c = Texel(o, (float(x) + 0.5f) / float(kSize), (float(y) + 0.5f) / float(kSize));
            uint8_t* p = px.data() + (size_t(y) * kSize + x) * 3;
            p[0] = uint8_t(std::lround(Clamp01(c.r) * 255));
            p[1] = uint8_t(std::lround(Clamp01(c.g) * 255));
            p[2] = uint8_t(std::lround(Clamp01(c.b) * 255));
        }
    return px;
}

}  // namespace ks_people
