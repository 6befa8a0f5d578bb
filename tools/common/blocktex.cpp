// Mip chains, DXT1 blocks and the device-form texture dictionary.
#include "blocktex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/gxstream.h"

namespace ks_blocktex {

namespace {

// PutHead packs this pair into the third word of each chunk head, so one stamp covers the
// dictionary, its textures and their struct chunks alike.
constexpr uint32_t kVersion = 0x37002, kBuild = 14;
constexpr uint32_t kChunkFields = 0x01, kChunkNative = 0x15, kChunkDictionary = 0x16;
constexpr uint32_t kPlatform = 9;
// The raster's format flags: 5:6:5 colour with mip levels.
constexpr uint32_t kFormatFlags = 0x0200 | 0x8000;
// Put32 writes the low byte first, so 0x44, 0x58, 0x54, 0x31 reach the output in that order and
// spell the name.
constexpr uint32_t kFourccDxt1 = 0x31545844;  // "DXT1"
// With alpha: 8:8:8:8 with mip levels, "DXT5".
constexpr uint32_t kFormatFlagsAlpha = 0x0500 | 0x8000;
constexpr uint32_t kFourccDxt5 = 0x35545844;
constexpr uint8_t kFlagAlpha = 0x01;
constexpr uint8_t kRasterTexture = 4;
constexpr uint8_t kFlagCompressed = 0x08;

// Keeps the low 16 bits only: a count or side must stay below 65536 to survive.
void Put16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(uint8_t(v >> (8 * i)));
}
// The length counts the bytes after this 12-byte head, not the head itself, so a chunk's body has
// to be finished before its head can be written.
void PutHead(std::vector<uint8_t>* out, uint32_t type, uint32_t length) {
    Put32(out, type);
    Put32(out, length);
    Put32(out, GxStreamStampEncode(kVersion, kBuild));
}

uint16_t To565(const float c[3]) {
    // The clamp matters because end points extended along an axis or solved by least squares can
    // leave 0..255, and a negative value would wrap in the unsigned cast. Rounding is to the
    // nearest step: 128 becomes 16 of 31 in red, 32 of 63 in green.
    auto q = [](float v, int top) { return uint32_t(std::lround(std::clamp(v, 0.0f, 255.0f) * float(top) / 255.0f)); };
    return uint16_t(q(c[0], 31) << 11 | q(c[1], 63) << 5 | q(c[2], 31));
}
// A 5:6:5 colour as the device expands it.
void From565(uint16_t c, int out[3]) {
    const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    // The top bits are repeated in the empty low bits so that the range stays full: 31 gives 248 |
    // 7 = 255, 16 gives 128 | 4 = 132, and 0 stays 0.
    out[0] = (r << 3) | (r >> 2);
    out[1] = (g << 2) | (g >> 4);
    out[2] = (b << 3) | (b >> 2);
}

// Indices of the nearest of the four colours of end points c0 > c1; the
// summed squared error in *error.
uint32_t Indices(const uint8_t* rgb, uint16_t c0, uint16_t c1, long* error) {
    int p[4][3];
    From565(c0, p[0]);
    From565(c1, p[1]);
    for (int k = 0; k < 3; ++k) {
        // Index 2 lies a third of the way from c0 to c1 and index 3 two thirds; the + 1 rounds to
        // nearest. Between 255 and 0 they are 170 and 85.
        p[2][k] = (2 * p[0][k] + p[1][k] + 1) / 3;
        p[3][k] = (p[0][k] + 2 * p[1][k] + 1) / 3;
    }
    uint32_t bits = 0;
    *error = 0;
    for (int i = 0; i < 16; ++i) {
        long best = -1;
        uint32_t index = 0;
        for (uint32_t j = 0; j < 4; ++j) {
            long d = 0;
            for (int k = 0; k < 3; ++k) {
                const long e = long(rgb[3 * i + k]) - p[j][k];
                d += e * e;
            }
            // A negative best means no candidate yet. The strict comparison leaves a tie with the
            // lower index.
            if (best < 0 || d < best) {
                best = d;
                index = j;
            }
        }
        *error += best;
        // Pixel 0 takes the lowest two bits, so after Store writes the word low byte first, each
        // index byte covers one row of four pixels.
        bits |= index << (2 * i);
    }
    return bits;
}

// End points in four-colour order (c0 > c1); false when both are one colour.
bool Order(uint16_t* c0, uint16_t* c1) {
    // A DXT1 decoder picks the four-colour mode from c0 > c1; otherwise index 3 means black.
    // Swapping also changes what every index stands for, so this has to run before Indices, not
    // after it.
    if (*c0 < *c1) std::swap(*c0, *c1);
    return *c0 != *c1;
}

void Store(uint16_t c0, uint16_t c1, uint32_t bits, uint8_t out[8]) {
    out[0] = uint8_t(c0);
    out[1] = uint8_t(c0 >> 8);
    out[2] = uint8_t(c1);
    out[3] = uint8_t(c1 >> 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(bits >> (8 * i));
}

}  // namespace

Picture HalfSize(const Picture& p) {
    Picture h;
    h.width = std::max(1u, p.width / 2);
    h.height = std::max(1u, p.height / 2);
    h.rgb.resize(size_t(h.width) * h.height * 3);
    for (uint32_t y = 0; y < h.height; ++y)
        for (uint32_t x = 0; x < h.width; ++x)
            for (int k = 0; k < 3; ++k) {
                uint32_t sum = 0, n = 0;
                for (uint32_t dy = 0; dy < 2; ++dy)
                    for (uint32_t dx = 0; dx < 2; ++dx) {
                        // Clamping counts the only column or row twice once a side is 1, so n is
                        // still 4 and a 1-pixel side averages just along the other one.
                        const uint32_t sx = std::min(p.width - 1, 2 * x + dx), sy = std::min(p.height - 1, 2 * y + dy);
                        sum += p.rgb[(size_t(sy) * p.width + sx) * 3 + k];
                        ++n;
                    }
                // Adding n / 2 rounds to nearest: 1, 2, 2, 2 sum to 7 and give 9 / 4 = 2, where
                // plain division would darken each level a little.
                h.rgb[(size_t(y) * h.width + x) * 3 + k] = uint8_t((sum + n / 2) / n);
            }
    if (!p.alpha.empty()) {
        h.alpha.resize(size_t(h.width) * h.height);
        for (uint32_t y = 0; y < h.height; ++y)
            for (uint32_t x = 0; x < h.width; ++x) {
                uint32_t sum = 0;
                for (uint32_t dy = 0; dy < 2; ++dy)
                    for (uint32_t dx = 0; dx < 2; ++dx)
                        sum += p.alpha[size_t(std::min(p.height - 1, 2 * y + dy)) * p.width +
                                       std::min(p.width - 1, 2 * x + dx)];
                h.alpha[size_t(y) * h.width + x] = uint8_t((sum + 2) / 4);
            }
    }
    return h;
}

void EncodeAlphaBlock(const uint8_t alpha[16], uint8_t out[8]) {
    // a0 ends as the largest value and a1 as the smallest; a0 > a1 is what selects the eight-value
    // mode in the decoder.
    uint8_t a0 = alpha[0], a1 = alpha[0];
    for (int i = 1; i < 16; ++i) {
        a0 = std::max(a0, alpha[i]);
        a1 = std::min(a1, alpha[i]);
    }
    // Eight values: a0, a1, then six steps from a0 toward a1.
    int value[8] = {a0, a1};
    // For a0 = 240 and a1 = 100, index 2 is 1543 / 7 = 220 and index 7 is 843 / 7 = 120, so rising
    // indices step down toward a1.
    for (int j = 2; j < 8; ++j) value[j] = ((8 - j) * a0 + (j - 1) * a1 + 3) / 7;
    uint64_t bits = 0;
    // A block of one value skips the search and keeps index 0 throughout, which reads as a0 in
    // either decoder mode.
    for (int i = 0; i < 16 && a0 != a1; ++i) {
        int best = 0;
        for (int j = 1; j < 8; ++j)
            if (std::abs(value[j] - alpha[i]) < std::abs(value[best] - alpha[i])) best = j;
        // Sixteen 3-bit indices fill 48 bits, more than a 32-bit word holds; they go out as six
        // bytes, lowest first.
        bits |= uint64_t(best) << (3 * i);
    }
    out[0] = a0;
    out[1] = a1;
    for (int i = 0; i < 6; ++i) out[2 + i] = uint8_t(bits >> (8 * i));
}

void EncodeBlock(const uint8_t rgb[16 * 3], uint8_t out[8]) {
    float mean[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 3; ++k) mean[k] += float(rgb[3 * i + k]) / 16.0f;
    // The sums are not divided by 16, since only the direction of the matrix's main axis is used.
    float cov[3][3] = {};
    for (int i = 0; i < 16; ++i) {
        float d[3];
        for (int k = 0; k < 3; ++k) d[k] = float(rgb[3 * i + k]) - mean[k];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) cov[a][b] += d[a] * d[b];
    }
    // The main axis of the colours, by power iteration from the column of
    // the channel that varies most.
    int widest = 0;
    for (int a = 1; a < 3; ++a)
        if (cov[a][a] > cov[widest][widest]) widest = a;
    // This column is zero only when no channel varies, so the length test below finds flat blocks.
    // A fixed start such as (1, 1, 1) could be perpendicular to the axis, for instance where red
    // rises as green falls, and the iteration would then miss it.
    float axis[3] = {cov[0][widest], cov[1][widest], cov[2][widest]};
    const float start = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    if (start < 1e-6f) {
        float one[3] = {mean[0], mean[1], mean[2]};
        const uint16_t c = To565(one);
        Store(c, c, 0, out);  // one colour: index 0 everywhere
        return;
    }
    for (float& v : axis) v /= start;
    for (int it = 0; it < 8; ++it) {
        float next[3];
        for (int a = 0; a < 3; ++a) next[a] = cov[a][0] * axis[0] + cov[a][1] * axis[1] + cov[a][2] * axis[2];
        const float len = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2]);
        if (len < 1e-6f) break;
        for (int a = 0; a < 3; ++a) axis[a] = next[a] / len;
    }
    // Distances are measured from the mean, so the pixels lie on both sides of 0 and starting
    // there cannot widen the range.
    float lo = 0, hi = 0;
    for (int i = 0; i < 16; ++i) {
        float t = 0;
        for (int k = 0; k < 3; ++k) t += (float(rgb[3 * i + k]) - mean[k]) * axis[k];
        lo = std::min(lo, t);
        hi = std::max(hi, t);
    }
    float e0[3], e1[3];
    for (int k = 0; k < 3; ++k) {
        e0[k] = mean[k] + hi * axis[k];
        e1[k] = mean[k] + lo * axis[k];
    }
    uint16_t c0 = To565(e0), c1 = To565(e1);
    // Colours that differ slightly can still round to the same 5:6:5 value, which leaves nothing
    // to index.
    if (!Order(&c0, &c1)) {
        Store(c0, c1, 0, out);  // one colour: index 0 everywhere
        return;
    }
    long error = 0;
    uint32_t bits = Indices(rgb, c0, c1, &error);
    // One least-squares refit of the end points to the chosen indices.
    const float weight[4] = {1.0f, 0.0f, 2.0f / 3.0f, 1.0f / 3.0f};
    // Each pixel is modelled as a * c0 + b * c1, with a taken from its index in the order Indices
    // uses. These sums form the 2x2 normal equations, solved below once per channel.
    float aa = 0, ab = 0, bb = 0, ax[3] = {0, 0, 0}, bx[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        const float a = weight[(bits >> (2 * i)) & 3], b = 1.0f - a;
        aa += a * a;
        ab += a * b;
        bb += b * b;
        for (int k = 0; k < 3; ++k) {
            ax[k] += a * float(rgb[3 * i + k]);
            bx[k] += b * float(rgb[3 * i + k]);
        }
    }
    const float det = aa * bb - ab * ab;
    // The determinant vanishes when all pixels share one index, as then the two end points cannot
    // be told apart; the first fit stands.
    if (std::fabs(det) > 1e-6f) {
        float f0[3], f1[3];
        for (int k = 0; k < 3; ++k) {
            f0[k] = (ax[k] * bb - bx[k] * ab) / det;
            f1[k] = (bx[k] * aa - ax[k] * ab) / det;
        }
        uint16_t r0 = To565(f0), r1 = To565(f1);
        // Order may swap the pair, which is harmless here because the indices are chosen again for
        // the new end points.
        if (Order(&r0, &r1)) {
            long refitError = 0;
            const uint32_t refitBits = Indices(rgb, r0, r1, &refitError);
            // Rounding to 5:6:5 can make the refit worse than the first fit, so it has to win on
            // measured error.
            if (refitError < error) {
                c0 = r0;
                c1 = r1;
                bits = refitBits;
            }
        }
    }
    Store(c0, c1, bits, out);
}

std::vector<uint8_t> EncodeLevel(const Picture& p) {
    // Partial blocks count as whole ones: a width of 5 needs (5 + 3) / 4 = 2 blocks, and a 1x1
    // level still takes one.
    const uint32_t bw = std::max(1u, (p.width + 3) / 4), bh = std::max(1u, (p.height + 3) / 4);
    const bool alpha = !p.alpha.empty();
    const size_t blockBytes = alpha ? 16 : 8;
    std::vector<uint8_t> out(size_t(bw) * bh * blockBytes);
    uint8_t block[16 * 3], alphas[16];
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t x = std::min(p.width - 1, bx * 4 + i % 4), y = std::min(p.height - 1, by * 4 + i / 4);
                std::memcpy(block + 3 * i, p.rgb.data() + (size_t(y) * p.width + x) * 3, 3);
                if (alpha) alphas[i] = p.alpha[size_t(y) * p.width + x];
            }
            uint8_t* at = out.data() + (size_t(by) * bw + bx) * blockBytes;
            // The alpha half comes first, and the colour half then starts 8 bytes in.
            if (alpha) {
                EncodeAlphaBlock(alphas, at);
                at += 8;
            }
            EncodeBlock(block, at);
        }
    return out;
}

std::vector<uint8_t> DictionaryChunk(const std::vector<Entry>& entries) {
    std::vector<uint8_t> body;
    PutHead(&body, kChunkFields, 4);
    Put16(&body, uint32_t(entries.size()));
    Put16(&body, kPlatform);
    for (const Entry& e : entries) {
        std::vector<std::vector<uint8_t>> levels;
        Picture level = e.picture;
        // Each level is halved from the unpacked pixels of the one before, so compression errors
        // do not build up. An 8x2 picture yields 8x2, 4x1, 2x1 and 1x1.
        for (;;) {
            levels.push_back(EncodeLevel(level));
            if (level.width == 1 && level.height == 1) break;
            level = HalfSize(level);
        }
        std::vector<uint8_t> fields;
        Put32(&fields, kPlatform);
        Put32(&fields, e.filterAddressing & 0xFFFF);
        char names[64] = {};
        // Copying at most 31 bytes keeps the 32nd zero as the terminator; longer names are cut, so
        // names must differ within their first 31 bytes to stay distinct.
        std::memcpy(names, e.name.c_str(), std::min<size_t>(e.name.size(), 31));
        fields.insert(fields.end(), names, names + 64);  // the name, then an empty mask name
        const bool alpha = !e.picture.alpha.empty();
        Put32(&fields, alpha ? kFormatFlagsAlpha : kFormatFlags);
        Put32(&fields, alpha ? kFourccDxt5 : kFourccDxt1);
        Put16(&fields, e.picture.width);
        Put16(&fields, e.picture.height);
        fields.push_back(alpha ? 32 : 16);
        fields.push_back(uint8_t(levels.size()));
        fields.push_back(kRasterTexture);
        fields.push_back(uint8_t(kFlagCompressed | (alpha ? kFlagAlpha : 0)));
        for (const std::vector<uint8_t>& l : levels) {
            Put32(&fields, uint32_t(l.size()));
            fields.insert(fields.end(), l.begin(), l.end());
        }
        // The native chunk wraps one struct chunk, so its length adds that inner head's 12 bytes:
        // 100 bytes of fields give 112.
        PutHead(&body, kChunkNative, uint32_t(fields.size()) + 12);
        PutHead(&body, kChunkFields, uint32_t(fields.size()));
        body.insert(body.end(), fields.begin(), fields.end());
    }
    std::vector<uint8_t> out;
    PutHead(&out, kChunkDictionary, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace ks_blocktex
