// Vertex element fills, element decoding, texture-coordinate type choice
// and tangent building.
#include "d3d9/gxd3d9fill.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "d3d9/d9modules.h"
#include "graphics/gxmemory.h"

namespace {

// The vertex fills' memory tag.
constexpr uint32_t kFillTag = 0x50D;

// Bytes of one element, indexed by the D3DDECLTYPE value itself, so the order must follow that
// enumeration: FLOAT1 is entry 0 with 4 bytes, SHORT4 entry 7 with 8.
const int32_t kTypeSize[gpD9DECLTYPECOUNT] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};

// Scales of the normalised types.
constexpr float kByteScale = 255.0f;
// 32767 and not 32768, so that 1 and -1 map to 32767 and -32767 and zero stays exact.
constexpr float kShortScale = 32767.0f;
constexpr float kUShortScale = 65535.0f;
// The largest value of a signed ten-bit field; the lowest code, -512, is not produced by the
// fills.
constexpr float kDec3Scale = 511.0f;
// Allocation hint of the tangent accumulator.
constexpr uint32_t kTangentHint = gxHINTSCRATCH | kFillTag;

// 1.5 x 2^23: adding and taking it away again rounds a float of magnitude
// below 2^22 to the nearest integer, ties to even, in the default rounding
// mode, without a library call.
constexpr float kRoundMagic = 12582912.0f;

// Nearest integer (ties to even, as the processor rounds), clamped to [lo, hi].
inline int32_t Quantise(float v, int32_t lo, int32_t hi) {
    // Written as a negated comparison so that NaN lands here too and becomes 0. That lies inside
    // the ranges used in this file, since each of them includes 0. Minus infinity gives lo.
    if (!(v > float(lo))) return std::isnan(v) ? 0 : lo;
    // After this test v lies strictly between lo and hi. The widest range here ends at 65535, far
    // below the 2^22 that the rounding trick allows.
    if (v >= float(hi)) return hi;
    // In this range neighbouring floats are 1 apart, so the addition itself rounds: 2.5 gives 2
    // and 3.5 gives 4. A compiler mode that cancels the pair of operations would turn this into
    // truncation.
    const float shifted = v + kRoundMagic;
    return int32_t(shifted - kRoundMagic);
}

// The narrowing casts below lose nothing because Quantise has clamped first: 300 becomes 255,
// where a bare cast would wrap to 44.
uint8_t Byte(float v) { return uint8_t(Quantise(v, 0, 255)); }
int16_t Short(float v) { return int16_t(Quantise(v, -32768, 32767)); }
// Leaves out -32768, unlike Short, so that a normalised value cannot decode to less than -1.
int16_t ShortN(float v) { return int16_t(Quantise(v, -32767, 32767)); }
uint16_t UShort(float v) { return uint16_t(Quantise(v, 0, 65535)); }

// The Put helpers copy with memcpy because the stride is the caller's choice, and an element may
// not be aligned for its own type.
void PutWord(uint8_t* d, uint32_t w) { std::memcpy(d, &w, 4); }
void PutFloats(uint8_t* d, const float* f, int n) { std::memcpy(d, f, size_t(n) * 4); }
void PutShorts(uint8_t* d, const int16_t* s, int n) { std::memcpy(d, s, size_t(n) * 2); }
void PutUShorts(uint8_t* d, const uint16_t* s, int n) { std::memcpy(d, s, size_t(n) * 2); }

// Alpha is the top byte, so in little-endian memory the order is blue, green, red, alpha. Opaque
// pure red is 0xFFFF0000.
uint32_t Colour(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return a << 24 | r << 16 | g << 8 | b; }
// The masks keep the low ten bits of a two's complement number: -1 becomes 0x3FF and -511 becomes
// 0x201. Without them a negative x would spill ones into the y and z fields. The top two bits stay
// 0.
uint32_t Pack10(int32_t x, int32_t y, int32_t z) {
    return (uint32_t(x) & 0x3FF) | (uint32_t(y) & 0x3FF) << 10 | (uint32_t(z) & 0x3FF) << 20;
}

// Factor from a real value to the stored integer. Types that are not normalised, among them
// UBYTE4, SHORT2 and UDEC3, get 1 and so store the rounded value itself.
float Scale(int32_t type) {
    switch (type) {
        case D3DDECLTYPE_D3DCOLOR:
        case D3DDECLTYPE_UBYTE4N: return kByteScale;
        case D3DDECLTYPE_SHORT2N:
        case D3DDECLTYPE_SHORT4N: return kShortScale;
        case D3DDECLTYPE_USHORT2N:
        case D3DDECLTYPE_USHORT4N: return kUShortScale;
        case D3DDECLTYPE_DEC3N: return kDec3Scale;
        default: return 1.0f;
    }
}

// Writes one element of up to four components. Float types take `f` as it
// is; the others take `q`, already multiplied by the type's scale. A
// missing source component is 0 and w is 1 (the type's full scale).
void PutElement(int32_t type, uint8_t* d, const float f[3], const float q[3]) {
    switch (type) {
        case D3DDECLTYPE_FLOAT1: PutFloats(d, f, 1); break;
        case D3DDECLTYPE_FLOAT2: PutFloats(d, f, 2); break;
        case D3DDECLTYPE_FLOAT3: PutFloats(d, f, 3); break;
        case D3DDECLTYPE_FLOAT4: {
            const float v[4] = {f[0], f[1], f[2], 1.0f};
            PutFloats(d, v, 4);
            break;
        }
        // The unsigned types clamp a negative component to 0: the vector (0, -0.5, 1) scales to
        // (0, -127.5, 255) and is stored as red 0, green 0, blue 255.
        case D3DDECLTYPE_D3DCOLOR: PutWord(d, Colour(Byte(q[0]), Byte(q[1]), Byte(q[2]), 255)); break;
        // Here w is 1 and not 255, because this type is read back as plain integers; the
        // normalised UBYTE4N below needs 255 for the same meaning.
        case D3DDECLTYPE_UBYTE4: {
            const uint8_t b[4] = {Byte(q[0]), Byte(q[1]), Byte(q[2]), 1};
            std::memcpy(d, b, 4);
            break;
        }
        case D3DDECLTYPE_SHORT2: {
            const int16_t s[2] = {Short(q[0]), Short(q[1])};
            PutShorts(d, s, 2);
            break;
        }
        case D3DDECLTYPE_SHORT4: {
            const int16_t s[4] = {Short(q[0]), Short(q[1]), Short(q[2]), 1};
            PutShorts(d, s, 4);
            break;
        }
        case D3DDECLTYPE_UBYTE4N: {
            const uint8_t b[4] = {Byte(q[0]), Byte(q[1]), Byte(q[2]), 255};
            std::memcpy(d, b, 4);
            break;
        }
        case D3DDECLTYPE_SHORT2N: {
            const int16_t s[2] = {ShortN(q[0]), ShortN(q[1])};
            PutShorts(d, s, 2);
            break;
        }
        case D3DDECLTYPE_SHORT4N: {
            const int16_t s[4] = {ShortN(q[0]), ShortN(q[1]), ShortN(q[2]), 32767};
            PutShorts(d, s, 4);
            break;
        }
        case D3DDECLTYPE_USHORT2N: {
            const uint16_t s[2] = {UShort(q[0]), UShort(q[1])};
            PutUShorts(d, s, 2);
            break;
        }
        case D3DDECLTYPE_USHORT4N: {
            const uint16_t s[4] = {UShort(q[0]), UShort(q[1]), UShort(q[2]), 65535};
            PutUShorts(d, s, 4);
            break;
        }
        // Unsigned fields with a scale of 1: values are whole numbers from 0 to 1023, not
        // fractions.
        case D3DDECLTYPE_UDEC3:
            PutWord(d, Pack10(Quantise(q[0], 0, 1023), Quantise(q[1], 0, 1023), Quantise(q[2], 0, 1023)));
            break;
        case D3DDECLTYPE_DEC3N:
            PutWord(d, Pack10(Quantise(q[0], -511, 511), Quantise(q[1], -511, 511), Quantise(q[2], -511, 511)));
            break;
        default: break;
    }
}

// Gate shared by the strided fills. The two half-float types have a size but no encoder here, so
// they are turned away along with null targets and empty runs.
bool Writable(int32_t type, const void* dst, int32_t count) {
    return dst && count > 0 && type >= 0 && type < D3DDECLTYPE_FLOAT16_2;
}

}  // namespace

// An unknown type gives 0 instead of reading past the table.
int32_t GpD9DeclTypeSize(int32_t type) { return (type >= 0 && type < gpD9DECLTYPECOUNT) ? kTypeSize[type] : 0; }

// Returns the element size whether or not anything was written, so a call with a null dst serves
// as a size query. The stride is in bytes from one element's start to the next.
int32_t GpD9FillVectors(int32_t type, void* dst, const GxV3d* vectors, int32_t count, int32_t stride) {
    if (!Writable(type, dst, count) || !vectors) return GpD9DeclTypeSize(type);
    auto* d = static_cast<uint8_t*>(dst);
    // With tightly packed floats, source and target have the same layout, and one copy does the
    // whole run.
    if (type == D3DDECLTYPE_FLOAT3 && stride == int32_t(sizeof(GxV3d))) {
        std::memcpy(d, vectors, size_t(count) * sizeof(GxV3d));
        return kTypeSize[type];
    }
    if (type == D3DDECLTYPE_FLOAT3) {
        for (int32_t i = 0; i < count; ++i, d += stride) std::memcpy(d, &vectors[i], 12);
        return kTypeSize[type];
    }
    // Same result as the general path without a type switch per vertex. For x = 0.5 the product is
    // 255.5, a tie, which rounds to the even 256.
    if (type == D3DDECLTYPE_DEC3N) {
        for (int32_t i = 0; i < count; ++i, d += stride)
            PutWord(d, Pack10(Quantise(vectors[i].x * kDec3Scale, -511, 511),
                              Quantise(vectors[i].y * kDec3Scale, -511, 511),
                              Quantise(vectors[i].z * kDec3Scale, -511, 511)));
        return kTypeSize[type];
    }
    // For the remaining types both forms are prepared, the raw floats and the scaled values, and
    // PutElement picks the one its type needs.
    const float s = Scale(type);
    for (int32_t i = 0; i < count; ++i, d += stride) {
        const float f[3] = {vectors[i].x, vectors[i].y, vectors[i].z};
        const float q[3] = {f[0] * s, f[1] * s, f[2] * s};
        PutElement(type, d, f, q);
    }
    return kTypeSize[type];
}

namespace {

// The DEC3N field of each signed byte of a packed normal: a table of the 256 answers.
struct Dec3nTable {
    // Indexed by the byte's unsigned pattern, so -1 sits at 255. For 127 the value is 507.008,
    // stored as 507; for -128 it is exactly -511, stored as 0x201.
    uint32_t field[256];
    Dec3nTable() {
        for (int v = -128; v < 128; ++v)
            field[uint8_t(v)] = uint32_t(Quantise(float(v) * (1.0f / 128.0f) * kDec3Scale, -511, 511)) & 0x3FF;
    }
};
// Filled during static initialisation, so a fill called from another file's static initialiser
// could still find it zeroed.
const Dec3nTable g_dec3n;

// The DEC3N word of a packed normal.
inline uint32_t Dec3nOfPacked(const uint8_t* p) {
    // Takes the first three bytes of the four; the fourth is padding. The table entries are
    // already masked to ten bits, so shifting and joining is enough.
    return g_dec3n.field[p[0]] | g_dec3n.field[p[1]] << 10 | g_dec3n.field[p[2]] << 20;
}

// A colour word from red, green, blue, alpha bytes read as one little-endian
// word: red and blue swap.
uint32_t ColourWord(uint32_t rgba) { return (rgba & 0xFF00FF00u) | (rgba & 0xFFu) << 16 | (rgba >> 16 & 0xFFu); }

}  // namespace

// Takes four bytes per normal, of which the fourth is ignored. Dividing by 128 maps -128 to
// exactly -1 and 127 to 0.992, so a packed normal does not quite reach +1.
int32_t GpD9FillPackedNormals(int32_t type, void* dst, const int8_t* packed, int32_t count, int32_t stride) {
    if (!Writable(type, dst, count) || !packed) return GpD9DeclTypeSize(type);
    auto* d = static_cast<uint8_t*>(dst);
    const float unpack = 1.0f / 128.0f;
    if (type == D3DDECLTYPE_DEC3N) {
        for (int32_t i = 0; i < count; ++i, d += stride)
            PutWord(d, Dec3nOfPacked(reinterpret_cast<const uint8_t*>(packed + 4 * i)));
        return kTypeSize[type];
    }
    const float s = Scale(type);
    for (int32_t i = 0; i < count; ++i, d += stride) {
        const int8_t* p = packed + 4 * i;
        const float f[3] = {p[0] * unpack, p[1] * unpack, p[2] * unpack};
        const float q[3] = {f[0] * s, f[1] * s, f[2] * s};
        PutElement(type, d, f, q);
    }
    return kTypeSize[type];
}

// Blends two sets of vectors, with factor 0 giving start and 1 giving end. The result is not
// renormalised, so a blend of two unit normals can be shorter than 1. A factor outside 0 to 1
// extrapolates, and the integer types then clamp.
int32_t GpD9FillMorphedVectors(int32_t type, void* dst, const GxV3d* start, const GxV3d* end, float factor,
                               int32_t count, int32_t stride) {
    if (!Writable(type, dst, count) || !start || !end) return GpD9DeclTypeSize(type);
    auto* d = static_cast<uint8_t*>(dst);
    const float s = Scale(type);
    const float keep = 1.0f - factor;
    for (int32_t i = 0; i < count; ++i, d += stride) {
        const float a[3] = {start[i].x, start[i].y, start[i].z};
        const float b[3] = {end[i].x, end[i].y, end[i].z};
        float f[3], q[3];
        for (int k = 0; k < 3; ++k) {
            f[k] = a[k] + (b[k] - a[k]) * factor;
            // Integer types blend values that are already scaled, and rounding happens once, in
            // PutElement: from 0 to 1 at factor 0.25, SHORT2N gets 8191.75 and stores 8192.
            q[k] = keep * (a[k] * s) + factor * (b[k] * s);
        }
        PutElement(type, d, f, q);
    }
    return kTypeSize[type];
}

// Writes texture coordinates in the chosen type. A type with a third component gets 0 there, and
// one with a fourth gets its usual w of 1; in a colour, u goes to red and v to green.
int32_t GpD9FillTexCoords(int32_t type, void* dst, const GxV2d* coords, int32_t count, int32_t stride) {
    if (!Writable(type, dst, count) || !coords) return GpD9DeclTypeSize(type);
    auto* d = static_cast<uint8_t*>(dst);
    if (type == D3DDECLTYPE_FLOAT2 && stride == int32_t(sizeof(GxV2d))) {
        std::memcpy(d, coords, size_t(count) * sizeof(GxV2d));
        return kTypeSize[type];
    }
    if (type == D3DDECLTYPE_FLOAT2) {
        for (int32_t i = 0; i < count; ++i, d += stride) std::memcpy(d, &coords[i], 8);
        return kTypeSize[type];
    }
    const float s = Scale(type);
    for (int32_t i = 0; i < count; ++i, d += stride) {
        const float f[3] = {coords[i].x, coords[i].y, 0.0f};
        const float q[3] = {f[0] * s, f[1] * s, 0.0f};
        PutElement(type, d, f, q);
    }
    return kTypeSize[type];
}

// Reads four floats per vertex whatever the target type. The normalised types derive one weight
// from the others instead of rounding it by itself, so that the stored weights still add up to
// full scale and a skinned vertex is not scaled by rounding errors.
int32_t GpD9FillWeights(int32_t type, void* dst, const float* weights, int32_t count, int32_t stride) {
    if (!Writable(type, dst, count) || !weights) return GpD9DeclTypeSize(type);
    auto* d = static_cast<uint8_t*>(dst);
    for (int32_t i = 0; i < count; ++i, d += stride) {
        const float* w = weights + 4 * i;
        switch (type) {
            case D3DDECLTYPE_FLOAT1:
            case D3DDECLTYPE_FLOAT2:
            case D3DDECLTYPE_FLOAT3:
            // FLOAT1 to FLOAT4 are the values 0 to 3, so type + 1 is the number of floats to copy.
            case D3DDECLTYPE_FLOAT4: PutFloats(d, w, type + 1); break;
            case D3DDECLTYPE_D3DCOLOR: {
                // A full first weight means one bone alone; whatever stands in the other three is
                // dropped.
                if (w[0] >= 1.0f) {
                    PutWord(d, Colour(255, 0, 0, 0));
                    break;
                }
                int32_t g = Byte(w[1] * kByteScale), b = Byte(w[2] * kByteScale), a = Byte(w[3] * kByteScale);
                // Red is what the others leave of 255. Weights 0.5, 0.25, 0.25, 0 give green 64,
                // blue 64, alpha 0 and so red 127; rounding 0.5 separately would give 128 and a
                // sum of 256. The clamp to 0 catches other weights that add up to more than 1.
                PutWord(d, Colour(uint32_t(std::max(0, 255 - g - b - a)), uint32_t(g), uint32_t(b), uint32_t(a)));
                break;
            }
            case D3DDECLTYPE_UBYTE4: {
                const uint8_t b[4] = {Byte(w[0]), Byte(w[1]), Byte(w[2]), Byte(w[3])};
                std::memcpy(d, b, 4);
                break;
            }
            case D3DDECLTYPE_SHORT2:
            case D3DDECLTYPE_SHORT4: {
                const int16_t s[4] = {Short(w[0]), Short(w[1]), Short(w[2]), Short(w[3])};
                PutShorts(d, s, type == D3DDECLTYPE_SHORT2 ? 2 : 4);
                break;
            }
            case D3DDECLTYPE_UBYTE4N: {
                if (w[0] >= 1.0f) {
                    const uint8_t b[4] = {255, 0, 0, 0};
                    std::memcpy(d, b, 4);
                    break;
                }
                uint8_t b[4] = {0, Byte(w[1] * kByteScale), Byte(w[2] * kByteScale), Byte(w[3] * kByteScale)};
                // The same rule as for the colour, but with the first weight in the first byte of
                // memory.
                b[0] = uint8_t(std::max(0, 255 - b[1] - b[2] - b[3]));
                std::memcpy(d, b, 4);
                break;
            }
            case D3DDECLTYPE_SHORT2N: {
                int16_t a = ShortN(w[0] * kShortScale);
                // The second weight comes from the first, and w[1] is not read. The minimum
                // matters when a is negative: -5 would give 32772, which does not fit 16 bits.
                const int16_t s[2] = {a, int16_t(std::min(32767, 32767 - a))};
                PutShorts(d, s, 2);
                break;
            }
            case D3DDECLTYPE_SHORT4N: {
                int16_t s[4] = {0, ShortN(w[1] * kShortScale), ShortN(w[2] * kShortScale), ShortN(w[3] * kShortScale)};
                // The sum is worked out in int, so three large weights cannot wrap before the
                // lower clamp applies.
                s[0] = int16_t(std::max(-32767, 32767 - s[1] - s[2] - s[3]));
                PutShorts(d, s, 4);
                break;
            }
            case D3DDECLTYPE_USHORT2N: {
                uint16_t a = UShort(w[0] * kUShortScale);
                // Needs no clamp, because a lies between 0 and 65535 and the difference then does
                // too.
                const uint16_t s[2] = {a, uint16_t(65535 - a)};
                PutUShorts(d, s, 2);
                break;
            }
            case D3DDECLTYPE_USHORT4N: {
                uint16_t s[4] = {0, UShort(w[1] * kUShortScale), UShort(w[2] * kUShortScale),
                                 UShort(w[3] * kUShortScale)};
                s[0] = uint16_t(std::max(0, 65535 - s[1] - s[2] - s[3]));
                PutUShorts(d, s, 4);
                break;
            }
            case D3DDECLTYPE_UDEC3:
                PutWord(d, Pack10(Quantise(w[0], 0, 1023), Quantise(w[1], 0, 1023), Quantise(w[2], 0, 1023)));
                break;
            case D3DDECLTYPE_DEC3N: {
                int32_t x, y, z;
                // With a third weight below one step of the field, the vertex counts as having two
                // weights, and y takes the whole remainder of x.
                if (w[2] < 1.0f / kDec3Scale) {
                    x = Quantise(w[0] * kDec3Scale, 0, 511);
                    y = 511 - x;
                    z = 0;
                } else {
                    // Otherwise z is fixed first, y is held to what z leaves, and x takes the
                    // rest, so the three add up to 511. Weights 0.5, 0.3, 0.2 give z 102, y 153
                    // and x 256. There is no field for a fourth weight; its share falls to x.
                    z = Quantise(w[2] * kDec3Scale, 0, 511);
                    y = Quantise(w[1] * kDec3Scale, 0, 511 - z);
                    x = 511 - y - z;
                }
                PutWord(d, Pack10(x, y, z));
                break;
            }
            default: break;
        }
    }
    return kTypeSize[type];
}

// Writes colour words and reports whether the run needs blending: GX_TRUE when at least one alpha
// is below 255. GX_FALSE also comes back when there was nothing to write, so it does not prove
// that colours were stored.
GxBool GpD9FillColours(void* dst, const GxRGBA* colours, int32_t count, int32_t stride) {
    if (!dst || !colours || count <= 0) return GX_FALSE;
    auto* d = static_cast<uint8_t*>(dst);
    const auto* src = reinterpret_cast<const uint8_t*>(colours);
    static_assert(sizeof(GxRGBA) == 4, "colours are four bytes");
    // Red, green, blue, alpha bytes read as one little-endian word; the
    // colour word swaps red and blue. Alpha is 255 everywhere when the AND of
    // all words keeps its byte full.
    uint32_t all = 0xFFFFFFFFu;
    for (int32_t i = 0; i < count; ++i, d += stride) {
        uint32_t w;
        std::memcpy(&w, src + 4 * size_t(i), 4);
        all &= w;
        PutWord(d, ColourWord(w));
    }
    return (all >> 24) != 255u ? GX_TRUE : GX_FALSE;
}

namespace {

// The lit, textured vertices [0, count) one at a time, with what they read.
void LitTexturedPlain(uint8_t* d, const GxV3d* positions, const uint8_t* normal, const uint8_t* colour,
                      const GxV2d* coords, int32_t count, GxV3d* lo, GxV3d* hi, bool* finite, uint32_t* colourAnd) {
    // Each part is stored straight into the vertex: building the vertex in
    // a local first and copying it whole stalls on reading back the stores.
    for (int32_t i = 0; i < count; ++i, d += 28) {
        const GxV3d& p = positions[i];
        // Layout of the 28 bytes: position at 0, DEC3N normal at 12, colour at 16, coordinates at
        // 20. LitTexturedWide must produce the same layout, since one run may be written partly by
        // each function.
        std::memcpy(d, &p, 12);
        PutWord(d + 12, Dec3nOfPacked(normal + 4 * size_t(i)));
        uint32_t rgba;
        std::memcpy(&rgba, colour + 4 * size_t(i), 4);
        PutWord(d + 16, ColourWord(rgba));
        std::memcpy(d + 20, &coords[i], 8);
        *colourAnd &= rgba;
        *finite = *finite && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        *lo = {std::min(lo->x, p.x), std::min(lo->y, p.y), std::min(lo->z, p.z)};
        *hi = {std::max(hi->x, p.x), std::max(hi->y, p.y), std::max(hi->z, p.z)};
    }
}

// Four floats from `low` in the low half, four from `high` in the high half.
__attribute__((target("avx2"))) inline __m256 Pair(const float* low, const float* high) {
    // Both loads are unaligned ones, so the source arrays need no more than float alignment.
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)), _mm_loadu_ps(high), 1);
}

// The DEC3N fields of sixteen packed normal bytes widened to 16 bits.
__attribute__((target("avx2"))) inline __m256i Dec3nFields(__m256i b, __m256i above, __m256i below, __m256i field) {
    // A true comparison is -1 in every bit, so adding the first one takes 1 away and subtracting
    // the second one adds 1. For b = 127 this gives 508 - 1 = 507, for b = -128 it gives -512 + 1
    // = -511.
    const __m256i t = _mm256_add_epi16(_mm256_slli_epi16(b, 2), _mm256_cmpgt_epi16(b, above));
    return _mm256_and_si256(_mm256_sub_epi16(t, _mm256_cmpgt_epi16(below, b)), field);
}

// Eight vertices a step, as two groups of four in the two halves of each
// register: the four vertices' 112 bytes are seven 16-byte words, each put
// together from the positions (x0 y0 z0 x1, y1 z1 x2 y2, z2 x3 y3 z3), the
// normals' and colours' words and the coordinates (u0 v0 u1 v1, u2 v2 u3 v3)
// by shuffles within a half. A packed normal byte b gives the DEC3N field
// nearest to 511 b / 128 = 4b - b / 128 (ties to even; 4b is even): 4b, less
// 1 above 64, plus 1 below -64, exactly what the table of the plain fill
// holds. Returns the vertices written (a multiple of 8); the box is kept
// lane by lane (every lane of each of the three position words holds one
// coordinate) and sorted into x, y and z at the end.
__attribute__((target("avx2"))) int32_t LitTexturedWide(uint8_t* d, const GxV3d* positions, const uint8_t* normal,
                                                        const uint8_t* colour, const GxV2d* coords, int32_t count,
                                                        GxV3d* lo, GxV3d* hi, bool* finite, uint32_t* colourAnd,
                                                        bool stream) {
    // Leaves short runs to the plain fill. The test must stay ahead of the loads below, which read
    // the first four positions.
    if (count < 8) return 0;
    const float* f = &positions[0].x;
    const float* uv = &coords[0].x;
    const __m256i above = _mm256_set1_epi16(64), below = _mm256_set1_epi16(-64), field = _mm256_set1_epi16(0x3FF);
    // x + 1024 y in the first word of a vertex's two, 16 z in the second.
    const __m256i weights = _mm256_setr_epi16(1, 1024, 16, 0, 1, 1024, 16, 0, 1, 1024, 16, 0, 1, 1024, 16, 0);
    // Red and blue change places in each colour word.
    const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                          10, 9, 8, 11, 14, 13, 12, 15);
    // The box starts from the first four vertices, used for both halves. The pattern of x, y and z
    // repeats every twelve floats, so a lane holds the same coordinate in every step and the
    // minima never mix axes.
    __m256 lo0 = Pair(f, f), lo1 = Pair(f + 4, f + 4), lo2 = Pair(f + 8, f + 8);
    __m256 hi0 = lo0, hi1 = lo1, hi2 = lo2;
    // Once a lane has become NaN, adding to it keeps it NaN, so a single test after the loop
    // covers the whole run.
    __m256 nonFinite = _mm256_setzero_ps();
    // All ones is the neutral start for the AND of the colour words.
    __m256i colours = _mm256_set1_epi32(-1);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8, d += 8 * 28) {
        const float* q = f + 3 * size_t(i);
        // The low half takes vertices 0 to 3 of the step and the high half 4 to 7, whose floats
        // begin at q + 12. The last load ends with float 23, the z of vertex 7, so nothing past
        // the step is read.
        const __m256 p0 = Pair(q, q + 12), p1 = Pair(q + 4, q + 16), p2 = Pair(q + 8, q + 20);
        lo0 = _mm256_min_ps(lo0, p0), hi0 = _mm256_max_ps(hi0, p0);
        lo1 = _mm256_min_ps(lo1, p1), hi1 = _mm256_max_ps(hi1, p1);
        lo2 = _mm256_min_ps(lo2, p2), hi2 = _mm256_max_ps(hi2, p2);
        // x - x is 0 for a finite x, NaN otherwise.
        nonFinite = _mm256_add_ps(
            nonFinite,
            _mm256_add_ps(_mm256_sub_ps(p0, p0), _mm256_add_ps(_mm256_sub_ps(p1, p1), _mm256_sub_ps(p2, p2))));
        // Normals: signed bytes to 16 bits, the fields, one word a vertex.
        const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(normal + 4 * size_t(i)));
        // Unpacking against zero puts the byte in the upper half of a 16-bit word, and the
        // arithmetic shift brings it down with its sign. Unpacking works within a half, so this
        // holds normals 0, 1, 4 and 5, and bytesHi the rest.
        const __m256i bytesLo = _mm256_srai_epi16(_mm256_unpacklo_epi8(_mm256_setzero_si256(), packed), 8);
        const __m256i bytesHi = _mm256_srai_epi16(_mm256_unpackhi_epi8(_mm256_setzero_si256(), packed), 8);
        // The multiply-add joins x and y in one step. The z field belongs at bit 20, but 2^20 does
        // not fit a 16-bit weight, so z is multiplied by 16 here and shifted by another 16 when n
        // is put together.
        const __m256 wLo = _mm256_castsi256_ps(_mm256_madd_epi16(Dec3nFields(bytesLo, above, below, field), weights));
        const __m256 wHi = _mm256_castsi256_ps(_mm256_madd_epi16(Dec3nFields(bytesHi, above, below, field), weights));
        // Collects the x and y words of four normals per half, back in vertex order; the next
        // shuffle does the same for the z words.
        const __m256i xy = _mm256_castps_si256(_mm256_shuffle_ps(wLo, wHi, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256i z = _mm256_castps_si256(_mm256_shuffle_ps(wLo, wHi, _MM_SHUFFLE(3, 1, 3, 1)));
        const __m256 n = _mm256_castsi256_ps(_mm256_or_si256(xy, _mm256_slli_epi32(z, 16)));
        const __m256i rgba = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colour + 4 * size_t(i)));
        // Taken before the swap, so the alpha byte is where the summary expects it and the other
        // bytes match what the plain fill collects.
        colours = _mm256_and_si256(colours, rgba);
        const __m256 c = _mm256_castsi256_ps(_mm256_shuffle_epi8(rgba, swap));
        const float* t = uv + 2 * size_t(i);
        // Eight floats make four coordinate pairs, so vertex 4 starts at t + 8 and vertex 6 at t +
        // 12.
        const __m256 t0 = Pair(t, t + 8), t1 = Pair(t + 4, t + 12);
        const __m256 nc0 = _mm256_unpacklo_ps(n, c), nc1 = _mm256_unpackhi_ps(n, c);  // n0 c0 n1 c1, n2 c2 n3 c3
        __m256 o[7];
        o[0] = _mm256_blend_ps(p0, _mm256_permute_ps(n, 0), 0x88);  // x0 y0 z0 n0
        // The rotation moves u0 and v0 to the middle lanes; the two blends then replace the outer
        // lanes with c0 and x1.
        o[1] = _mm256_blend_ps(_mm256_blend_ps(_mm256_permute_ps(t0, _MM_SHUFFLE(2, 1, 0, 3)), c, 0x11), p0,
                               0x88);                               // c0 u0 v0 x1
        o[2] = _mm256_blend_ps(p1, nc0, 0xCC);                      // y1 z1 n1 c1
        o[3] = _mm256_shuffle_ps(t0, p1, _MM_SHUFFLE(3, 2, 3, 2));  // u1 v1 x2 y2
        // The shuffle yields z2 z2 n2 c2. Shifting right by four bytes drops the spare z2 and
        // draws in u2 from t1 at the top.
        o[4] = _mm256_castsi256_ps(_mm256_alignr_epi8(
            _mm256_castps_si256(t1), _mm256_castps_si256(_mm256_shuffle_ps(p2, nc1, _MM_SHUFFLE(1, 0, 0, 0))),
            4));                                                     // z2 n2 c2 u2
        o[5] = _mm256_blend_ps(p2, _mm256_movehdup_ps(t1), 0x11);    // v2 x3 y3 z3
        o[6] = _mm256_shuffle_ps(nc1, t1, _MM_SHUFFLE(3, 2, 3, 2));  // n3 c3 u3 v3
        auto* out = reinterpret_cast<float*>(d);
        for (int k = 0; k < 7; ++k) {
            if (stream) {
                // The streaming store faults unless its address is a multiple of 16. The caller
                // aligns d, and both the 112 bytes between the two groups and the 224 bytes per
                // step keep it so.
                _mm_stream_ps(out + 4 * k, _mm256_castps256_ps128(o[k]));
                // The high half holds vertices 4 to 7, whose bytes begin 28 floats, or 112 bytes,
                // further on.
                _mm_stream_ps(out + 28 + 4 * k, _mm256_extractf128_ps(o[k], 1));
            } else {
                _mm_storeu_ps(out + 4 * k, _mm256_castps256_ps128(o[k]));
                _mm_storeu_ps(out + 28 + 4 * k, _mm256_extractf128_ps(o[k], 1));
            }
        }
    }
    // Streamed stores are weakly ordered; the fence makes them visible before anything stored
    // afterwards.
    if (stream) _mm_sfence();
    alignas(32) float l[24], h[24];
    // The permutes lay the halves out as word 0, 1, 2 of the low group and then of the high group,
    // which gives 24 floats running x, y, z.
    _mm256_store_ps(l, _mm256_permute2f128_ps(lo0, lo1, 0x20));
    _mm256_store_ps(l + 8, _mm256_permute2f128_ps(lo2, lo0, 0x30));
    _mm256_store_ps(l + 16, _mm256_permute2f128_ps(lo1, lo2, 0x31));
    _mm256_store_ps(h, _mm256_permute2f128_ps(hi0, hi1, 0x20));
    _mm256_store_ps(h + 8, _mm256_permute2f128_ps(hi2, hi0, 0x30));
    _mm256_store_ps(h + 16, _mm256_permute2f128_ps(hi1, hi2, 0x31));
    // l and h now hold eight vertices' worth of lanes in x, y, z order.
    for (int v = 0; v < 8; ++v) {
        *lo = {std::min(lo->x, l[3 * v]), std::min(lo->y, l[3 * v + 1]), std::min(lo->z, l[3 * v + 2])};
        *hi = {std::max(hi->x, h[3 * v]), std::max(hi->y, h[3 * v + 1]), std::max(hi->z, h[3 * v + 2])};
    }
    *finite = *finite && _mm256_movemask_ps(_mm256_cmp_ps(nonFinite, _mm256_setzero_ps(), _CMP_NEQ_UQ)) == 0;
    // Folds the eight colour words to four, and the line below folds those to one, which joins the
    // AND from the plain fill.
    const __m128i c4 = _mm_and_si128(_mm256_castsi256_si128(colours), _mm256_extracti128_si256(colours, 1));
    alignas(16) uint32_t w[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(w), c4);
    *colourAnd &= w[0] & w[1] & w[2] & w[3];
    // The caller finishes the rest, at most seven vertices, with the plain fill.
    return i;
}

// Runs of at least this many vertices (28 KB) are streamed past the caches.
constexpr int32_t kStreamedVertices = 1024;

}  // namespace

// Writes one run in up to three pieces: a plain head up to an aligned address, a wide middle in
// steps of eight, and a plain tail. Box, finite flag and colour AND pass through all three by
// pointer, so the summary covers the run as a whole.
void GpD9FillLitTexturedVertices(void* dst, const GxV3d* positions, const int8_t* packed, const GxRGBA* colours,
                                 const GxV2d* coords, int32_t count, GpD9VertexRunSummary* summary) {
    static_assert(sizeof(GxV3d) == 12 && sizeof(GxV2d) == 8, "positions and coordinates are plain floats");
    static_assert(sizeof(GxRGBA) == 4, "colours are four bytes");
    // The summary is left untouched for an empty run, so a caller must not read it then. The test
    // also guards the read of positions[0] below.
    if (count <= 0) return;
    // The processor is asked once, on the first call, and the answer is kept.
    static const bool wide = __builtin_cpu_supports("avx2");
    auto* d = static_cast<uint8_t*>(dst);
    const auto* normal = reinterpret_cast<const uint8_t*>(packed);
    const auto* colour = reinterpret_cast<const uint8_t*>(colours);
    // The box starts from a real vertex, not from zero, which would pull the origin into it.
    GxV3d lo = positions[0], hi = positions[0];
    bool finite = true;
    uint32_t colourAnd = 0xFFFFFFFFu;
    // A long run is written past the caches (nobody reads it before the
    // device takes it), which needs 16-byte aligned stores: the first up
    // to three vertices are written one at a time until the output is.
    int32_t head = 0;
    bool stream = false;
    // A vertex of 28 bytes moves the address by -4 modulo 16, so from a multiple of 4 the loop
    // ends within three steps: an address ending in 4 needs one vertex (4 + 28 = 32), one ending
    // in 12 needs three (12 + 84 = 96). From an odd address it would never end, hence the last
    // condition.
    if (wide && count >= kStreamedVertices && (reinterpret_cast<uintptr_t>(d) & 3) == 0) {
        while (((reinterpret_cast<uintptr_t>(d) + 28 * size_t(head)) & 15) != 0) ++head;
        stream = true;
    }
    // With a head of 0 this writes nothing and leaves the summary values as they are.
    LitTexturedPlain(d, positions, normal, colour, coords, head, &lo, &hi, &finite, &colourAnd);
    const int32_t done =
        head + (wide ? LitTexturedWide(d + 28 * size_t(head), positions + head, normal + 4 * size_t(head),
                                       colour + 4 * size_t(head), coords + head, count - head, &lo, &hi, &finite,
                                       &colourAnd, stream)
                     : 0);
    // Covers the last few vertices, or the whole run when the processor has no AVX2.
    LitTexturedPlain(d + 28 * size_t(done), positions + done, normal + 4 * size_t(done), colour + 4 * size_t(done),
                     coords + done, count - done, &lo, &hi, &finite, &colourAnd);
    if (!summary) return;
    // Adding +0 turns a -0 into +0, so that the box does not hang on which
    // zero the comparisons met last; every other value stays as it is.
    summary->box.inf = {lo.x + 0.0f, lo.y + 0.0f, lo.z + 0.0f};
    summary->box.sup = {hi.x + 0.0f, hi.y + 0.0f, hi.z + 0.0f};
    // Speaks for the positions alone; texture coordinates are not checked. When it is GX_FALSE the
    // box should not be relied on, because comparisons with NaN can drop or keep a value depending
    // on the order.
    summary->finite = finite ? GX_TRUE : GX_FALSE;
    summary->colourAnd = colourAnd;
}

// Translates four bone numbers per vertex through remap, which must have an entry for the largest
// index in the data, unused slots included. Types other than the four handled below write nothing,
// yet their size is still returned.
int32_t GpD9FillBoneIndices(int32_t type, void* dst, const uint8_t* indices, const uint8_t* remap, int32_t count,
                            int32_t stride) {
    if (!Writable(type, dst, count) || !indices || !remap) return GpD9DeclTypeSize(type);
    auto* d = static_cast<uint8_t*>(dst);
    for (int32_t i = 0; i < count; ++i, d += stride) {
        const uint8_t* b = indices + 4 * i;
        const uint8_t m[4] = {remap[b[0]], remap[b[1]], remap[b[2]], remap[b[3]]};
        switch (type) {
            // The first index goes to red, which a shader reads as the first component; in memory
            // the bytes therefore stand as m[2], m[1], m[0], m[3].
            case D3DDECLTYPE_D3DCOLOR: PutWord(d, Colour(m[0], m[1], m[2], m[3])); break;
            case D3DDECLTYPE_UBYTE4: std::memcpy(d, m, 4); break;
            case D3DDECLTYPE_SHORT2:
            case D3DDECLTYPE_SHORT4: {
                const int16_t s[4] = {m[0], m[1], m[2], m[3]};
                PutShorts(d, s, type == D3DDECLTYPE_SHORT2 ? 2 : 4);
                break;
            }
            default: return kTypeSize[type];
        }
    }
    return kTypeSize[type];
}

// Reverse of PutElement for one element, without w. The output is zeroed first, so components a
// type lacks, unknown types and a null element come out as 0.
void GpD9DecodeVector(int32_t type, float out[3], const void* element) {
    out[0] = out[1] = out[2] = 0.0f;
    if (!element) return;
    const auto* b = static_cast<const uint8_t*>(element);
    float f[4];
    int16_t s[4];
    uint16_t u[4];
    uint32_t w;
    switch (type) {
        case D3DDECLTYPE_FLOAT1:
        case D3DDECLTYPE_FLOAT2:
        case D3DDECLTYPE_FLOAT3:
        case D3DDECLTYPE_FLOAT4: {
            // Stops at three, so FLOAT4 gives up its w and out is not overrun.
            int n = std::min(3, type + 1);
            std::memcpy(f, b, size_t(n) * 4);
            for (int k = 0; k < n; ++k) out[k] = f[k];
            break;
        }
        case D3DDECLTYPE_D3DCOLOR:
            // Blue is the first byte in memory, so red is read from b[2].
            out[0] = b[2] / kByteScale;
            out[1] = b[1] / kByteScale;
            out[2] = b[0] / kByteScale;
            break;
        case D3DDECLTYPE_UBYTE4N:
            for (int k = 0; k < 3; ++k) out[k] = b[k] / kByteScale;
            break;
        case D3DDECLTYPE_UBYTE4:
            for (int k = 0; k < 3; ++k) out[k] = b[k];
            break;
        case D3DDECLTYPE_SHORT2:
        case D3DDECLTYPE_SHORT4:
        case D3DDECLTYPE_SHORT2N:
        case D3DDECLTYPE_SHORT4N: {
            bool two = type == D3DDECLTYPE_SHORT2 || type == D3DDECLTYPE_SHORT2N;
            bool norm = type == D3DDECLTYPE_SHORT2N || type == D3DDECLTYPE_SHORT4N;
            // Copies no more than the components it returns, two or three shorts, so the w of a
            // four-part type is not read.
            std::memcpy(s, b, two ? 4 : 6);
            for (int k = 0; k < (two ? 2 : 3); ++k) out[k] = norm ? s[k] / kShortScale : float(s[k]);
            break;
        }
        case D3DDECLTYPE_USHORT2N:
        case D3DDECLTYPE_USHORT4N: {
            bool two = type == D3DDECLTYPE_USHORT2N;
            std::memcpy(u, b, two ? 4 : 6);
            for (int k = 0; k < (two ? 2 : 3); ++k) out[k] = u[k] / kUShortScale;
            break;
        }
        case D3DDECLTYPE_UDEC3:
            std::memcpy(&w, b, 4);
            for (int k = 0; k < 3; ++k) out[k] = float((w >> (10 * k)) & 0x3FF);
            break;
        case D3DDECLTYPE_DEC3N:
            std::memcpy(&w, b, 4);
            for (int k = 0; k < 3; ++k) {
                int32_t v = int32_t((w >> (10 * k)) & 0x3FF);
                // Sign extension of a ten-bit field: 0x201 is 513, bit 9 is set, and 513 - 1024
                // gives -511, which decodes to -1.
                if (v & 0x200) v -= 0x400;
                out[k] = float(v) * (1.0f / kDec3Scale);
            }
            break;
        default: break;
    }
}

// The full decode runs and its third component is dropped, so a type with one component gives v =
// 0.
void GpD9DecodeTexCoord(int32_t type, float out[2], const void* element) {
    float v[3];
    GpD9DecodeVector(type, v, element);
    out[0] = v[0];
    out[1] = v[1];
}

// An empty run gives a box of zeros, so both outputs are written in either case and must not be
// null. A NaN in the first coordinate stays in the result, while one further on is passed over by
// the comparisons.
void GpD9TexCoordBounds(const GxV2d* coords, int32_t count, GxV2d* minimum, GxV2d* maximum) {
    if (!coords || count <= 0) {
        *minimum = *maximum = GxV2d{0.0f, 0.0f};
        return;
    }
    *minimum = *maximum = coords[0];
    for (int32_t i = 1; i < count; ++i) {
        minimum->x = std::min(minimum->x, coords[i].x);
        minimum->y = std::min(minimum->y, coords[i].y);
        maximum->x = std::max(maximum->x, coords[i].x);
        maximum->y = std::max(maximum->y, coords[i].y);
    }
}

namespace {
// A separate flag, because 0 is a meaningful value: it stands for a device that offers none of the
// optional types.
bool g_declCapsSet = false;
uint32_t g_declCaps = 0;
}  // namespace

// A value set through GpD9DeclTypeCapsSet takes precedence over the device's caps until
// GpD9DeclTypeCapsForget. Without one, the answer is what the driver state last read from
// Direct3D.
uint32_t GpD9DeclTypeCaps() {
    if (g_declCapsSet) return g_declCaps;
    const D3DCAPS9* caps = GxD9DeviceCapsGet();
    return caps ? caps->DeclTypes : 0;
}

void GpD9DeclTypeCapsSet(uint32_t caps) {
    g_declCaps = caps;
    g_declCapsSet = true;
}

// Drops the flag and leaves the old number behind, which is then no longer looked at.
void GpD9DeclTypeCapsForget() { g_declCapsSet = false; }

// Chooses a four-byte type when the coordinates fit its range and otherwise keeps the eight bytes
// of FLOAT2. An empty run has zero bounds and so ends up with a compact type.
int32_t GpD9TexCoordTypePick(const GxV2d* coords, int32_t count) {
    GxV2d lo, hi;
    GpD9TexCoordBounds(coords, count, &lo, &hi);
    // A NaN anywhere keeps full floats.
    bool finite = true;
    // Scans separately because the bounds can miss a NaN that is not in the first coordinate.
    for (int32_t i = 0; coords && i < count; ++i)
        if (std::isnan(coords[i].x) || std::isnan(coords[i].y)) finite = false;
    // No type considered below can hold more than 1, so a repeating texture with u up to 3 stays
    // in floats.
    if (!finite || !(hi.x <= 1.0f) || !(hi.y <= 1.0f)) return D3DDECLTYPE_FLOAT2;
    const uint32_t caps = GpD9DeclTypeCaps();
    // Without negative values the unsigned type comes first, with its finest step of 1/65535, and
    // DEC3N second with 1/511. The colour type needs no capability bit and is the last resort,
    // with steps of 1/255.
    if (lo.x >= 0.0f && lo.y >= 0.0f) {
        if (caps & D3DDTCAPS_USHORT2N) return D3DDECLTYPE_USHORT2N;
        if (caps & D3DDTCAPS_DEC3N) return D3DDECLTYPE_DEC3N;
        return D3DDECLTYPE_D3DCOLOR;
    }
    // The signed range has no fallback that works without a capability: a minimum of -0.25 gives
    // SHORT2N if offered, then DEC3N, else floats. A minimum of -2 goes straight to floats.
    if (lo.x >= -1.0f && lo.y >= -1.0f) {
        if (caps & D3DDTCAPS_SHORT2N) return D3DDECLTYPE_SHORT2N;
        if (caps & D3DDTCAPS_DEC3N) return D3DDECLTYPE_DEC3N;
    }
    return D3DDECLTYPE_FLOAT2;
}

namespace {

// Adds one triangle's tangent, the direction in which u grows, to its three corners. It solves e1
// = du1 T + dv1 B and e2 = du2 T + dv2 B for T. Edges (2,0,0) and (0,2,0) with coordinate steps
// (1,0) and (0,1) give det 1 and T = (2,0,0).
void Accumulate(GxV3d* acc, const GxV3d* p, const GxV2d* t, uint32_t a, uint32_t b, uint32_t c, uint32_t vertexCount) {
    // Indices come from the mesh data and are used on three arrays of vertexCount entries, so a
    // triangle that reaches outside is dropped.
    if (a >= vertexCount || b >= vertexCount || c >= vertexCount) return;
    // Strips repeat vertices to join their parts; such triangles have no area and no tangent.
    if (a == b || b == c || a == c) return;
    const GxV3d e1{p[b].x - p[a].x, p[b].y - p[a].y, p[b].z - p[a].z};
    const GxV3d e2{p[c].x - p[a].x, p[c].y - p[a].y, p[c].z - p[a].z};
    const float du1 = t[b].x - t[a].x, dv1 = t[b].y - t[a].y;
    const float du2 = t[c].x - t[a].x, dv2 = t[c].y - t[a].y;
    const float det = du1 * dv2 - dv1 * du2;
    // Coordinates that collapse to a line or point would divide by almost 0. The negated form also
    // turns away a NaN, which would spoil the sums of all three vertices.
    if (!(std::fabs(det) > 1e-12f)) return;
    const float r = 1.0f / det;
    const GxV3d tangent{(e1.x * dv2 - e2.x * dv1) * r, (e1.y * dv2 - e2.y * dv1) * r, (e1.z * dv2 - e2.z * dv1) * r};
    for (uint32_t v : {a, b, c}) {
        // The sum is not normalised per triangle, so a shared vertex leans towards the triangles
        // with the longer tangents.
        acc[v].x += tangent.x;
        acc[v].y += tangent.y;
        acc[v].z += tangent.z;
    }
}

}  // namespace

// Sums triangle tangents per vertex in a scratch array, scales the sums and writes them through
// GpD9FillVectors. Returns 0 for missing input, a failed allocation or a failed lock, and the
// element size otherwise. Positions and coordinates must hold totalVertexCount entries.
int32_t GpD9TangentsBuild(int32_t type, void* dst, const GxV3d* positions, const GxV2d* coords,
                          const GpD9InstanceHeader* header, int32_t stride) {
    if (!header || !positions || !coords || !dst) return 0;
    const uint32_t vertexCount = header->totalVertexCount;
    if (vertexCount == 0) return GpD9DeclTypeSize(type);
    auto* acc = static_cast<GxV3d*>(GxD9Alloc(sizeof(GxV3d) * vertexCount, kTangentHint));
    if (!acc) return 0;
    // Accumulate adds to what it finds, so the array has to start at zero.
    std::memset(acc, 0, sizeof(GxV3d) * vertexCount);
    const uint16_t* indices = nullptr;
    // Without an index buffer the vertices are taken in the order in which they are stored.
    if (header->indexBuffer) {
        void* locked = nullptr;
        if (FAILED(header->indexBuffer->Lock(0, 0, &locked, 0)) || !locked) {
            // Leaving here without the free would leak the scratch array; the lock has failed, so
            // there is nothing to unlock.
            GxD9Free(acc);
            return 0;
        }
        indices = static_cast<const uint16_t*>(locked);
    }
    // Whatever is not a triangle list is walked as a strip.
    const bool list = header->primitiveType == D3DPT_TRIANGLELIST;
    const GpD9MeshInstance* meshes = GpD9InstanceMeshes(header);
    for (uint32_t m = 0; m < header->meshCount; ++m) {
        const GpD9MeshInstance& mesh = meshes[m];
        // Vertex number of position p of the mesh.
        uint32_t count = indices ? mesh.indexCount : mesh.vertexCount;
        // Added in 64 bits, so a large start index cannot wrap round and pass the test. A mesh
        // that reaches past the index buffer is skipped, and the others still count.
        if (indices && mesh.startIndex + uint64_t(count) > header->totalIndexCount) continue;
        auto vertex = [&](uint32_t p) -> uint32_t {
            // Adds the mesh's vertex base in both cases; the sum is checked later, in Accumulate.
            return mesh.minVertexIndex + (indices ? indices[mesh.startIndex + p] : p);
        };
        if (list) {
            // The bound leaves out an incomplete triangle at the end: with 8 indices, p takes 0
            // and 3.
            for (uint32_t p = 0; p + 3 <= count; p += 3)
                Accumulate(acc, positions, coords, vertex(p), vertex(p + 1), vertex(p + 2), vertexCount);
        } else {
            // A strip of n vertices holds n - 2 triangles; p + 2 < count also copes with a count
            // below 3, where count - 2 would wrap.
            for (uint32_t p = 0; p + 2 < count; ++p) {
                // Every second strip triangle runs the other way round, so its corners are passed
                // in reverse. The tangent does not depend on this, since det and the numerators
                // change sign together.
                if (p & 1)
                    Accumulate(acc, positions, coords, vertex(p + 2), vertex(p + 1), vertex(p), vertexCount);
                else
                    Accumulate(acc, positions, coords, vertex(p), vertex(p + 1), vertex(p + 2), vertexCount);
            }
        }
    }
    // The indices are not needed any more, so the buffer is released before the scaling and
    // writing.
    if (indices) header->indexBuffer->Unlock();
    for (uint32_t v = 0; v < vertexCount; ++v) {
        // One factor for the three components turns the sum into a direction of roughly unit
        // length, as the normalised types need: their fills clamp anything beyond 1.
        float k = GxTableInvSqrt(acc[v].x * acc[v].x + acc[v].y * acc[v].y + acc[v].z * acc[v].z);
        acc[v].x *= k;
        acc[v].y *= k;
        acc[v].z *= k;
    }
    // Must come before the free, as the scratch array is the source of this fill.
    int32_t size = GpD9FillVectors(type, dst, acc, int32_t(vertexCount), stride);
    GxD9Free(acc);
    return size;
}
