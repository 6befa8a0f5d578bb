// ksimages: writes the sample textures of the game's data set.
//
// The textures are made here, from code, so that no picture file has to be
// kept in the repository: the data target runs this program on every build
// and it lays the PNG files into the folder it is given (bin/data/textures).
// Each texture is a small, fixed pattern that the tests can check pixel by
// pixel:
//   crate01.png  64 x 64 RGBA: an 8 x 8 checker of two wood tones whose
//                alpha falls row by row from 255 at the top to 0 at the
//                bottom, so blending and alpha formats are exercised;
//   panel01.png  32 x 32 RGB: red rising with x, green with y, and blue
//                bands where bit 3 of x ^ y is set;
//   env01.png    32 x 32 RGB: the surroundings a shiny surface reflects, a
//                sky blue top over a brown ground, a bright sun disc at
//                (22, 8);
//   bump01.png   32 x 32 RGB grey: a height map of raised tiles (white)
//                between grooves (black) every 8 texels;
//   decal01.png  32 x 32 RGBA: a yellow disc of radius 12, opaque inside,
//                transparent outside.
// Those five are the test pictures of the graphics library. Then the
// particles' pictures, white with their shape in alpha:
//   fx_puff.png  32 x 32 RGBA: a soft, lumpy cloud of dust or smoke;
//   fx_dot.png   16 x 16 RGBA: a round drop or spark with a soft rim.
// and the blood decal's picture, coloured, its shape in alpha:
//   fx_blood.png 64 x 64 RGBA: a dark red splat, a ragged round pool with
//                droplets thrown around it, transparent in the corners.
// The surface
// textures of the sample levels and props (concrete01.png, brick01.png,
// cratewood01.png, ...) follow them: see materials.h; then the outfits of
// the sample people (char_player.png, char_enemy1.png, char_enemy2.png,
// char_civilian.png): see people.h.
//
// Usage: ksimages <folder>. Exits 0 when every file was written.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "materials.h"
#include "noise.h"
#include "people.h"
#include "pngfile.h"

namespace {

struct Picture {
    const char* name;
    uint32_t width;
    uint32_t height;
    int colourType;  // PNG_COLOR_TYPE_RGB or PNG_COLOR_TYPE_RGB_ALPHA
    void (*pixel)(uint32_t x, uint32_t y, uint8_t* out);
};

void CratePixel(uint32_t x, uint32_t y, uint8_t* out) {
    const bool light = ((x / 8) + (y / 8)) % 2 == 0;
    out[0] = light ? 200 : 110;
    out[1] = light ? 150 : 70;
    out[2] = light ? 90 : 30;
    out[3] = static_cast<uint8_t>(255 - (y * 255) / 63);
}

void PanelPixel(uint32_t x, uint32_t y, uint8_t* out) {
    out[0] = static_cast<uint8_t>(x * 8);
    out[1] = static_cast<uint8_t>(y * 8);
    out[2] = ((x ^ y) & 8) ? 200 : 40;
}

void EnvPixel(uint32_t x, uint32_t y, uint8_t* out) {
    const int dx = int(x) - 22, dy = int(y) - 8;
    if (dx * dx + dy * dy <= 9) {
        out[0] = out[1] = 255;
        out[2] = 230;
        return;
    }
    if (y < 16) {
        out[0] = static_cast<uint8_t>(90 + y * 6);
        out[1] = static_cast<uint8_t>(140 + y * 5);
        out[2] = 230;
    } else {
        out[0] = static_cast<uint8_t>(150 - (y - 16) * 4);
        out[1] = static_cast<uint8_t>(110 - (y - 16) * 3);
        out[2] = static_cast<uint8_t>(70 - (y - 16) * 2);
    }
}

void BumpPixel(uint32_t x, uint32_t y, uint8_t* out) {
    out[0] = out[1] = out[2] = (x % 8 == 0 || y % 8 == 0) ? 0 : 255;
}

void DecalPixel(uint32_t x, uint32_t y, uint8_t* out) {
    const int dx = int(x) - 16, dy = int(y) - 16;
    const bool inside = dx * dx + dy * dy <= 144;
    out[0] = 250;
    out[1] = 210;
    out[2] = 40;
    out[3] = inside ? 255 : 0;
}

// A lumpy cloud: opacity falling smoothly from the middle to nothing at the
// rim, broken up by a few overlapping lobes.
void PuffPixel(uint32_t x, uint32_t y, uint8_t* out) {
    const float fx = (float(x) + 0.5f) / 16.0f - 1.0f, fy = (float(y) + 0.5f) / 16.0f - 1.0f;
    const float lobes[4][3] = {{-0.3f, -0.2f, 0.55f}, {0.3f, -0.25f, 0.5f}, {0.05f, 0.3f, 0.6f}, {0.0f, 0.0f, 0.7f}};
    float a = 0;
    for (const auto& l : lobes) {
        const float dx = (fx - l[0]) / l[2], dy = (fy - l[1]) / l[2];
        const float d = 1.0f - (dx * dx + dy * dy);
        if (d > 0) a += d * d;
    }
    a = a > 1 ? 1 : a;
    out[0] = out[1] = out[2] = 255;
    out[3] = static_cast<uint8_t>(a * 230.0f);
}

// A round dot, full inside, its rim fading over the outer third.
void DotPixel(uint32_t x, uint32_t y, uint8_t* out) {
    const float fx = (float(x) + 0.5f) / 8.0f - 1.0f, fy = (float(y) + 0.5f) / 8.0f - 1.0f;
    const float r = std::sqrt(fx * fx + fy * fy);
    float a = (1.0f - r) * 3.0f;
    a = a < 0 ? 0 : (a > 1 ? 1 : a);
    out[0] = out[1] = out[2] = 255;
    out[3] = static_cast<uint8_t>(a * 255.0f);
}

// A splat of blood: a ragged round pool (its rim wobbles with noise wrapped
// around the circle) and eight droplets thrown around it, opaque with a
// narrow soft edge; darker where the pool is thick. The colour is dark red
// everywhere, so no fringe shows where the filter meets the transparent part.
void BloodPixel(uint32_t x, uint32_t y, uint8_t* out) {
    const float fx = (float(x) + 0.5f) / 32.0f - 1.0f, fy = (float(y) + 0.5f) / 32.0f - 1.0f;
    const float r = std::sqrt(fx * fx + fy * fy);
    const float turn = (std::atan2(fy, fx) + 3.14159265f) / 6.2831853f;  // 0..1 around the centre
    const float rim = 0.5f + 0.22f * (ks_noise::Fbm(turn * 8.0f, 0.5f, 8, 3, 0.55f, 61u) - 0.5f) * 2.0f;
    float cover = ks_noise::Clamp01((rim - r) / 0.05f);
    for (int i = 0; i < 8; ++i) {
        const float a = 6.2831853f * (float(i) + ks_noise::Unit(i, 0, 67u)) / 8.0f;
        const float d = 0.62f + 0.2f * ks_noise::Unit(i, 1, 67u);
        const float size = 0.04f + 0.07f * ks_noise::Unit(i, 2, 67u);
        const float dx = fx - d * std::cos(a), dy = fy - d * std::sin(a);
        cover = std::max(cover, ks_noise::Clamp01((size - std::sqrt(dx * dx + dy * dy)) / 0.03f));
    }
    const float thick =
        ks_noise::Clamp01(1.0f - r / rim) * (0.6f + 0.4f * ks_noise::Fbm(fx + 1, fy + 1, 4, 3, 0.5f, 71u));
    const float k = 1.0f - 0.45f * thick;
    out[0] = static_cast<uint8_t>(std::lround(105.0f * k));
    out[1] = static_cast<uint8_t>(std::lround(8.0f * k));
    out[2] = static_cast<uint8_t>(std::lround(10.0f * k));
    out[3] = static_cast<uint8_t>(std::lround(cover * 240.0f));
}

const Picture kPictures[] = {
    {"crate01.png", 64, 64, PNG_COLOR_TYPE_RGB_ALPHA, CratePixel},
    {"panel01.png", 32, 32, PNG_COLOR_TYPE_RGB, PanelPixel},
    {"env01.png", 32, 32, PNG_COLOR_TYPE_RGB, EnvPixel},
    {"bump01.png", 32, 32, PNG_COLOR_TYPE_RGB, BumpPixel},
    {"decal01.png", 32, 32, PNG_COLOR_TYPE_RGB_ALPHA, DecalPixel},
    {"fx_puff.png", 32, 32, PNG_COLOR_TYPE_RGB_ALPHA, PuffPixel},
    {"fx_dot.png", 16, 16, PNG_COLOR_TYPE_RGB_ALPHA, DotPixel},
    {"fx_blood.png", 64, 64, PNG_COLOR_TYPE_RGB_ALPHA, BloodPixel},
};

// Encodes the rows into the open file; false when the encoder gave up. Kept
// out of line so the encoder's long jump stays inside this function.
[[gnu::noinline]] bool Encode(png_structp png, png_infop info, FILE* f, const Picture& p, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_set_IHDR(png, info, p.width, p.height, 8, p.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

// Writes one picture; false (with a message) when the file cannot be made.
bool WritePicture(const Picture& p, const std::string& path) {
    const uint32_t channels = p.colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    std::vector<uint8_t> pixels(size_t(p.width) * p.height * channels);
    std::vector<png_bytep> rows(p.height);
    for (uint32_t y = 0; y < p.height; ++y) {
        rows[y] = pixels.data() + size_t(y) * p.width * channels;
        for (uint32_t x = 0; x < p.width; ++x) p.pixel(x, y, rows[y] + size_t(x) * channels);
    }

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "ksimages: cannot write %s\n", path.c_str());
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info && Encode(png, info, f, p, rows.data());
    png_destroy_write_struct(&png, &info);
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::fprintf(stderr, "ksimages: writing %s failed\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ksimages <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "ksimages: cannot make %s: %s\n", folder.c_str(), ec.message().c_str());
        return 1;
    }
    bool ok = true;
    for (const Picture& p : kPictures) ok = WritePicture(p, folder + "/" + p.name) && ok;
    for (const ks_materials::Texture& t : ks_materials::Textures())
        ok = ks_png::Write(folder + "/" + t.name + ".png", t.size, t.size, t.channels, ks_materials::Draw(t)) && ok;
    for (int o = 0; o < ks_people::kOutfits; ++o)
        ok = ks_png::Write(folder + "/" + ks_people::kOutfitNames[o] + ".png", ks_people::kSize, ks_people::kSize, 3,
                           ks_people::DrawOutfit(o)) &&
             ok;
    return ok ? 0 : 1;
}
