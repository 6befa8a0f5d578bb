// ksmovies: makes the game's movies (data/video/*.mpg) from code.
//
//   ksmovies <data folder> <output folder> [movie...]
//
// The data folder is the built sample data (bin/data/: the levels, the
// pack) the camera flights are filmed in; the movies named (all when none
// is: the build makes each in a step of its own, so that they are made side
// by side, and the two that film no level beside the rest of the data) are
// written into the output folder:
//   logo.mpg     the game's sting: the kestrel mark and the name, lit by a
//                passing light, over a rushing sound and a struck chord;
//   studio.mpg   the studio's card over a soft chord;
//   intro.mpg    a flight over the depot (the sample yard) as the game draws
//                it, with titles, over a phrase of the sound generator's music;
//   ending.mpg   the last mission's cut: a flight up over the cleared street.
// Every picture and sound is computed here, the same on every build.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flight.h"
#include "moviewriter.h"
#include "platform/d3d9_standin.h"
#include "synth.h"
#include "typeface.h"

namespace {

using ksmovie::MovieSettings;
using ksui::Canvas;
using ksui::RGBA;

const int kWidth = 640, kHeight = 480, kRate = 25;

// A picture layer: straight RGBA in 0..1, as a canvas paints it.
struct Layer {
    std::vector<float> rgba;  // kWidth * kHeight * 4
    static Layer From(const Canvas& canvas) {
        Layer l;
        const std::vector<uint8_t> bytes = canvas.Bytes();
        l.rgba.resize(bytes.size());
        for (size_t i = 0; i < bytes.size(); ++i) l.rgba[i] = float(bytes[i]) / 255.0f;
        return l;
    }
};

float Clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }
// 0 before a, 1 after b, smooth between.
float Ramp(float t, float a, float b) {
    const float x = Clamp01((t - a) / (b - a));
    return x * x * (3 - 2 * x);
}

// Mixes a layer over the picture (floats 0..1, RGB) with an opacity.
void Over(std::vector<float>* rgb, const Layer& layer, float opacity) {
    if (opacity <= 0.0f) return;
    const size_t n = size_t(kWidth) * kHeight;
    for (size_t i = 0; i < n; ++i) {
        const float a = layer.rgba[i * 4 + 3] * opacity;
        if (a <= 0.0f) continue;
        for (int c = 0; c < 3; ++c) (*rgb)[i * 3 + c] += (layer.rgba[i * 4 + c] - (*rgb)[i * 3 + c]) * a;
    }
}

// The picture as 0xAARRGGBB, darkened by `fade` (1 = as is, 0 = black).
void ToArgb(const std::vector<float>& rgb, float fade, std::vector<uint32_t>* argb) {
    const size_t n = size_t(kWidth) * kHeight;
    argb->resize(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = 0xFF000000u;
        // Rounded to the nearest level (the value is not negative: adding a half and cutting rounds it).
        for (int k = 0; k < 3; ++k) c |= uint32_t(Clamp01(rgb[i * 3 + k] * fade) * 255.0f + 0.5f) << (16 - 8 * k);
        (*argb)[i] = c;
    }
}

std::vector<float> Background(uint32_t top, uint32_t bottom) {
    std::vector<float> rgb(size_t(kWidth) * kHeight * 3);
    const RGBA a = ksui::Rgb(top), b = ksui::Rgb(bottom);
    for (int y = 0; y < kHeight; ++y) {
        const RGBA c = ksui::Mix(a, b, float(y) / float(kHeight - 1));
        for (int x = 0; x < kWidth; ++x) {
            float* p = &rgb[(size_t(y) * kWidth + size_t(x)) * 3];
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    }
    return rgb;
}

// A text on a transparent layer, centred on cx at the baseline, with a soft glow.
Layer TextLayer(const std::string& text, const ksui::TextStyle& style, float cx, float baseline, RGBA colour,
                RGBA glow) {
    Canvas canvas(kWidth, kHeight, float(kWidth), float(kHeight));
    canvas.Clear({0, 0, 0, 0});
    const ksui::TextShape shape = ksui::LayoutTextCentred(text, style, cx, baseline);
    if (glow.a > 0) canvas.Glow(shape.shape, glow, 10.0f, shape.x0 - 16, shape.y0 - 16, shape.x1 + 16, shape.y1 + 16);
    ksui::DrawText(canvas, shape, ksui::Solid(colour), 2.0f);
    return Layer::From(canvas);
}

// The kestrel mark: two swept wings and a tail, as a chevron.
Layer MarkLayer(float cx, float cy, float size, RGBA colour) {
    Canvas canvas(kWidth, kHeight, float(kWidth), float(kHeight));
    canvas.Clear({0, 0, 0, 0});
    const float s = size;
    const ksui::Sdf wings =
        ksui::Polygon({cx - 1.6f * s, cy - 0.35f * s, cx - 0.2f * s, cy + 0.15f * s, cx, cy - 0.2f * s, cx + 0.2f * s,
                       cy + 0.15f * s, cx + 1.6f * s, cy - 0.35f * s, cx + 0.25f * s, cy + 0.45f * s, cx, cy + 0.9f * s,
                       cx - 0.25f * s, cy + 0.45f * s});
    canvas.Glow(wings, ksui::WithAlpha(colour, 0.5f), 14.0f, cx - 2 * s, cy - s, cx + 2 * s, cy + 1.5f * s);
    canvas.Draw(wings, ksui::Solid(colour), cx - 2 * s, cy - s, cx + 2 * s, cy + 1.5f * s);
    return Layer::From(canvas);
}

// Sound helpers: a mono signal placed in a stereo track at `at` seconds, panned (-1 left .. 1 right).
void Place(std::vector<float>* left, std::vector<float>* right, const kssynth::Signal& s, float at, float pan) {
    const size_t start = size_t(at * float(kssynth::kRate));
    if (left->size() < start + s.size()) left->resize(start + s.size()), right->resize(start + s.size());
    const float l = std::sqrt(0.5f * (1 - pan)), r = std::sqrt(0.5f * (1 + pan));
    for (size_t i = 0; i < s.size(); ++i) (*left)[start + i] += s[i] * l, (*right)[start + i] += s[i] * r;
}

std::vector<int16_t> Track(std::vector<float> left, std::vector<float> right, float seconds) {
    const size_t n = size_t(seconds * float(kssynth::kRate));
    left.resize(n), right.resize(n);
    // Peak at -3 dB, faded out over the last tenth of a second.
    float peak = 1e-6f;
    for (size_t i = 0; i < n; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    const float gain = 0.7f / peak, tail = 0.1f * float(kssynth::kRate);
    for (size_t i = 0; i < n; ++i) {
        const float g = gain * std::min(1.0f, float(n - i) / tail);
        left[i] *= g, right[i] *= g;
    }
    return kssynth::Stereo(left, right);
}

// Writes one movie and says so; false on failure.
bool Write(const std::string& path, int pictures, const ksmovie::PictureSource& source,
           const std::vector<int16_t>& sound) {
    const auto begun = std::chrono::steady_clock::now();
    MovieSettings settings;
    settings.width = kWidth, settings.height = kHeight, settings.frameRate = kRate;
    std::string error;
    if (!ksmovie::WriteMovie(path, settings, pictures, source, sound, &error)) {
        std::fprintf(stderr, "ksmovies: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    std::printf("ksmovies: %s (%d pictures, %.1f s) in %.1f s\n", path.c_str(), pictures, double(pictures) / kRate,
                took);
    return true;
}

bool WriteLogo(const std::string& path) {
    const float seconds = 3.0f;
    const std::vector<float> back = Background(0x0b0f16, 0x1d2636);
    const Layer mark = MarkLayer(320, 170, 44, ksui::Rgb(0xd89a2a));
    const ksui::TextStyle style{64, 0.16f, 0.12f, 0.14f};
    const Layer name = TextLayer("KESTRANE", style, 320, 330, ksui::Rgb(0xe2e8ef), ksui::Rgb(0xd89a2a, 0.35f));
    const float textLeft = 320 - ksui::TextWidth("KESTRANE", style) / 2;
    const float textRight = 640 - textLeft;
    auto picture = [&](int i, std::vector<uint32_t>* argb) {
        const float t = float(i) / kRate;
        std::vector<float> rgb = back;
        Over(&rgb, mark, Ramp(t, 0.0f, 0.5f));
        Over(&rgb, name, Ramp(t, 0.3f, 1.0f));
        // A light passes over the name from left to right.
        const float sweep = textLeft - 60 + (textRight - textLeft + 120) * Ramp(t, 1.0f, 1.8f);
        if (t > 1.0f && t < 1.9f) {
            for (int y = 250; y < 340; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const size_t p = size_t(y) * kWidth + size_t(x);
                    const float a = name.rgba[p * 4 + 3];
                    if (a <= 0.0f) continue;
                    const float d = (float(x) - sweep + 0.3f * float(y - 300)) / 28.0f;
                    const float light = a * std::exp(-d * d);
                    for (int c = 0; c < 3; ++c) rgb[p * 3 + c] += light * 0.6f;
                }
        }
        ToArgb(rgb, 1.0f - Ramp(t, 2.4f, 3.0f), argb);
        return true;
    };
    std::vector<float> left, right;
    Place(&left, &right, kssynth::NoiseBurst(11, 2400, 0.9f, 0.5f, {0.6f, 0.25f}), 0.0f, -0.3f);
    Place(&left, &right, kssynth::NoiseBurst(12, 2600, 0.9f, 0.5f, {0.6f, 0.25f}), 0.02f, 0.3f);
    Place(&left, &right, kssynth::Tone(70, 42, 1.6f, 0.9f, {0.005f, 1.2f}), 0.9f, 0.0f);
    const float chord[] = {220.0f, 277.2f, 329.6f, 440.0f};
    for (int k = 0; k < 4; ++k)
        Place(&left, &right, kssynth::Tone(chord[k], chord[k], 2.0f, 0.25f, {0.02f, 1.6f}), 1.0f, -0.4f + 0.27f * k);
    return Write(path, int(seconds * kRate), picture, Track(left, right, seconds));
}

bool WriteStudio(const std::string& path) {
    const float seconds = 3.0f;
    const std::vector<float> back = Background(0x000000, 0x0c0c0c);
    const Layer name =
        TextLayer("KS WORKSHOP", {40, 0.14f, 0.0f, 0.2f}, 320, 250, ksui::Rgb(0xc9d2dc), ksui::Rgb(0x6a8bb0, 0.3f));
    const Layer presents =
        TextLayer("PRESENTS", {14, 0.14f, 0.0f, 0.6f}, 320, 290, ksui::Rgb(0x8c97a3), ksui::Rgb(0, 0.0f));
    auto picture = [&](int i, std::vector<uint32_t>* argb) {
        const float t = float(i) / kRate;
        std::vector<float> rgb = back;
        Over(&rgb, name, Ramp(t, 0.2f, 1.0f));
        Over(&rgb, presents, Ramp(t, 0.9f, 1.5f));
        // A thin rule grows from the middle between the two lines.
        const int half = int(150 * Ramp(t, 0.6f, 1.4f));
        for (int y = 264; y < 266; ++y)
            for (int x = 320 - half; x < 320 + half; ++x)
                for (int c = 0; c < 3; ++c) rgb[(size_t(y) * kWidth + size_t(x)) * 3 + c] = 0.55f;
        ToArgb(rgb, 1.0f - Ramp(t, 2.3f, 3.0f), argb);
        return true;
    };
    std::vector<float> left, right;
    const float pad[] = {196.0f, 246.9f, 293.7f, 392.0f};
    for (int k = 0; k < 4; ++k)
        Place(&left, &right, kssynth::Tone(pad[k], pad[k] * 1.002f, 2.9f, 0.2f, {0.6f, 2.0f}), 0.15f * k,
              -0.5f + 0.33f * k);
    return Write(path, int(seconds * kRate), picture, Track(left, right, seconds));
}

// A camera key: where it is and where it looks, at a time.
struct Key {
    float t;
    float eye[3], target[3];
};

// The camera between its keys: a Catmull-Rom curve through them.
void CameraAt(const std::vector<Key>& keys, float t, float eye[3], float target[3]) {
    size_t k = 0;
    while (k + 2 < keys.size() && t > keys[k + 1].t) ++k;
    const Key& a = keys[k == 0 ? 0 : k - 1];
    const Key& b = keys[k];
    const Key& c = keys[k + 1];
    const Key& d = keys[std::min(k + 2, keys.size() - 1)];
    const float u = Clamp01((t - b.t) / (c.t - b.t));
    auto spline = [u](float p0, float p1, float p2, float p3) {
        return 0.5f * (2 * p1 + (-p0 + p2) * u + (2 * p0 - 5 * p1 + 4 * p2 - p3) * u * u +
                       (-p0 + 3 * p1 - 3 * p2 + p3) * u * u * u);
    };
    for (int i = 0; i < 3; ++i) {
        eye[i] = spline(a.eye[i], b.eye[i], c.eye[i], d.eye[i]);
        target[i] = spline(a.target[i], b.target[i], c.target[i], d.target[i]);
    }
}

struct Title {
    Layer layer;
    float from, to;  // seconds it is shown (fading in and out over 0.5 s)
};

// Films a flight through a level with titles over it.
bool WriteFlight(const std::string& path, const std::string& dataRoot, const char* map, const std::vector<Key>& keys,
                 const std::vector<Title>& titles, const std::vector<int16_t>& sound, float seconds) {
    ksmovie::LevelCamera camera;
    std::string error;
    if (!camera.Start(dataRoot, map, kWidth, kHeight, &error)) {
        std::fprintf(stderr, "ksmovies: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    std::vector<uint32_t> shot;
    auto picture = [&](int i, std::vector<uint32_t>* argb) {
        const float t = float(i) / kRate;
        float eye[3], target[3];
        CameraAt(keys, t, eye, target);
        if (!camera.Draw(eye, target, 1.0f / kRate, &shot) || shot.size() != size_t(kWidth) * kHeight) return false;
        std::vector<float> rgb(shot.size() * 3);
        for (size_t p = 0; p < shot.size(); ++p)
            for (int c = 0; c < 3; ++c) rgb[p * 3 + c] = float((shot[p] >> (16 - 8 * c)) & 255) / 255.0f;
        for (const Title& title : titles)
            Over(&rgb, title.layer,
                 Ramp(t, title.from, title.from + 0.5f) * (1.0f - Ramp(t, title.to - 0.5f, title.to)));
        ToArgb(rgb, Ramp(t, 0.0f, 0.6f) * (1.0f - Ramp(t, seconds - 0.6f, seconds)), argb);
        return true;
    };
    return Write(path, int(seconds * kRate), picture, sound);
}

// The music of a flight: a phrase of the generator's music, faded in and out.
std::vector<int16_t> Phrase(uint32_t seed, float seconds, float tempo, float tension) {
    std::vector<int16_t> music = kssynth::Music(seed, seconds, tempo, tension);
    const size_t frames = music.size() / 2;
    const float fade = 0.8f * float(kssynth::kRate);
    for (size_t i = 0; i < frames; ++i) {
        const float g = std::min({1.0f, float(i) / fade, float(frames - i) / fade});
        for (int c = 0; c < 2; ++c) music[i * 2 + size_t(c)] = int16_t(std::lround(music[i * 2 + size_t(c)] * g));
    }
    return music;
}

bool WriteIntro(const std::string& path, const std::string& dataRoot) {
    const float seconds = 8.0f;
    // From the road before the gate, up over the yard to the dock, then high
    // over the office looking back across the depot.
    const std::vector<Key> keys = {{0.0f, {24, 2.5f, -14}, {22, 1.5f, 8}},
                                   {3.0f, {22, 7, 2}, {19, 0, 16}},
                                   {5.5f, {13, 11, 13}, {25, 1, 19}},
                                   {8.0f, {5, 15, 27}, {20, 0, 11}}};
    const RGBA white = ksui::Rgb(0xf0f3f6), shadow = ksui::Rgb(0x000000, 0.45f);
    std::vector<Title> titles;
    titles.push_back({TextLayer("THE DEPOT", {30, 0.15f, 0.1f, 0.18f}, 180, 420, white, shadow), 0.6f, 3.2f});
    titles.push_back({TextLayer("KESTRANE", {60, 0.16f, 0.12f, 0.14f}, 320, 260, white, shadow), 5.0f, 8.2f});
    return WriteFlight(path, dataRoot, "maps/sample.map", keys, titles, Phrase(7, seconds, 96, 0.6f), seconds);
}

bool WriteEnding(const std::string& path, const std::string& dataRoot) {
    const float seconds = 5.0f;
    // Along the cleared street from its west end, rising over the roadblock.
    const std::vector<Key> keys = {
        {0.0f, {-34, 2, 0}, {0, 1.5f, 0}}, {2.5f, {-14, 6, -3}, {10, 0.5f, 2}}, {5.0f, {4, 14, -12}, {12, 0, 8}}};
    const RGBA white = ksui::Rgb(0xf0f3f6), shadow = ksui::Rgb(0x000000, 0.45f);
    std::vector<Title> titles;
    titles.push_back({TextLayer("THE STREET IS CLEAR", {28, 0.15f, 0.1f, 0.16f}, 320, 420, white, shadow), 0.5f, 5.2f});
    return WriteFlight(path, dataRoot, "maps/street.map", keys, titles, Phrase(5, seconds, 80, 0.2f), seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ksmovies <data folder> <output folder> [movie...]\n");
        return 2;
    }
    std::string dataRoot = argv[1];
    if (dataRoot.empty() || dataRoot.back() != '/') dataRoot += '/';
    const std::string out = std::string(argv[2]) + "/";
    struct Movie {
        const char* name;
        bool (*write)(const std::string& path, const std::string& dataRoot);
    };
    const Movie movies[] = {
        {"logo", [](const std::string& path, const std::string&) { return WriteLogo(path); }},
        {"studio", [](const std::string& path, const std::string&) { return WriteStudio(path); }},
        {"intro", WriteIntro},
        {"ending", WriteEnding},
    };
    std::vector<const Movie*> chosen;
    for (int i = 3; i < argc; ++i) {
        const Movie* found = nullptr;
        for (const Movie& m : movies)
            if (std::strcmp(argv[i], m.name) == 0) found = &m;
        if (!found) {
            std::fprintf(stderr, "ksmovies: no movie is called %s (logo, studio, intro, ending)\n", argv[i]);
            return 2;
        }
        chosen.push_back(found);
    }
    if (chosen.empty())
        for (const Movie& m : movies) chosen.push_back(&m);
    // The renderer's draws are not looked at: the device keeps no records of them.
    ksd3d::SetDrawRecordLimit(0);
    for (const Movie* m : chosen)
        if (!m->write(out + m->name + ".mpg", dataRoot)) return 1;
    return 0;
}
