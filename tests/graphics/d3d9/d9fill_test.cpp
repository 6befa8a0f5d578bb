// Vertex element fills: every declaration type from vectors, texture
// coordinates, weights, colours and bone indices, with rounding, clamping,
// strides, decoding, the compact type choice and tangents.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/gxd3d9bind.h"
#include "d3d9/gxd3d9fill.h"
#include "support/graphics_fixture.h"

namespace {

// Checks the Direct3D 9 vertex fill, decode and tangent functions against literal expected values.
// A table of cases goes through FillOne, which picks the fill by source kind, and the resulting
// bytes are compared with the wanted ones as hex text. Further tests cover strides, index
// remapping, decoding and the choice of a texture coordinate type, which depends on caps that must
// be set before the pick. The tangent tests wrap one mesh in an instance block and run on the
// engine fixture, because an index buffer needs a device.
typedef std::vector<uint8_t> Bytes;

// Turns bytes into text so that a failed comparison prints both sequences readably. Each byte
// takes two digits and a space, which together with the terminator fill the four bytes of buf
// exactly; a longer format would be cut off.
std::string Hex(const Bytes& b) {
    std::string s;
    char buf[4];
    for (uint8_t v : b) {
        std::snprintf(buf, sizeof buf, "%02X ", v);
        s += buf;
    }
    return s;
}

enum Source { kVector, kPacked, kTexCoord, kWeights, kMorph };

struct FillCase {
    const char* name;
    Source source;
    int32_t type;
    // Read according to source: kVector and kPacked take three values, kTexCoord two, kWeights
    // four, and kMorph a start, an end and a factor. Entries a case leaves out are zero.
    float in[4];
    // Has to be as long as the type's size, since FillOne trims its output to the size the fill
    // returns.
    Bytes want;
};

// Fills one item into a zeroed element of the type's size and returns the bytes.
Bytes FillOne(const FillCase& c, int32_t* size) {
    // The filler is 0xCD, not zero, so a byte the fill leaves alone stays visible. The FLOAT16_4
    // case relies on this: its wanted result is eight filler bytes. Sixteen bytes hold the largest
    // type, FLOAT4.
    Bytes out(16, 0xCD);
    switch (c.source) {
        case kVector: {
            GxV3d v{c.in[0], c.in[1], c.in[2]};
            *size = GpD9FillVectors(c.type, out.data(), &v, 1, 16);
            break;
        }
        case kPacked: {
            // Inputs for this source must be whole numbers from -128 to 127 to fit a signed byte.
            // The fourth byte is 0, yet the SHORT4N case expects full scale in w (0xFF, 0x7F), so
            // w does not come from the source.
            int8_t p[4] = {int8_t(c.in[0]), int8_t(c.in[1]), int8_t(c.in[2]), 0};
            *size = GpD9FillPackedNormals(c.type, out.data(), p, 1, 16);
            break;
        }
        case kTexCoord: {
            GxV2d t{c.in[0], c.in[1]};
            *size = GpD9FillTexCoords(c.type, out.data(), &t, 1, 16);
            break;
        }
        case kWeights: *size = GpD9FillWeights(c.type, out.data(), c.in, 1, 16); break;
        case kMorph: {
            // in = {start (all three components), end (all three), factor}
            GxV3d a{c.in[0], c.in[0], c.in[0]}, b{c.in[1], c.in[1], c.in[1]};
            *size = GpD9FillMorphedVectors(c.type, out.data(), &a, &b, c.in[2], 1, 16);
            break;
        }
    }
    // Trimming to the returned size makes a wrong size show up in the byte comparison as well as
    // in the size check.
    out.resize(size_t(*size));
    return out;
}

// Copies the floats in the machine's own byte order, which is also how the fills are expected to
// write them. memcpy avoids reading a float through a pointer of another type.
Bytes F(std::initializer_list<float> fs) {
    Bytes b;
    for (float f : fs) {
        uint8_t w[4];
        std::memcpy(w, &f, 4);
        b.insert(b.end(), w, w + 4);
    }
    return b;
}

TEST(D9Fill, EveryTypeWritesTheExpectedBytes) {
    // D3DCOLOR lies in memory as blue, green, red, alpha, so x lands in the third byte: {1, 0.5,
    // 0} gives 00 80 FF FF, with 0.5 * 255 = 127.5 rounded to 128. Weights need a correction after
    // rounding: 0.5, 0.25, 0.25 round to 128, 64, 64, which is 256, so the first becomes 127
    // (0x7F) and the sum is 255. DEC3N packs ten bits per component from the bottom up: 1 and -1
    // become 0x1FF and 0x201, together 0x000805FF.
    const FillCase cases[] = {
        // Vectors.
        {"float1", kVector, D3DDECLTYPE_FLOAT1, {1, 2, 3}, F({1})},
        {"float3", kVector, D3DDECLTYPE_FLOAT3, {1, 2, 3}, F({1, 2, 3})},
        {"float4 w=1", kVector, D3DDECLTYPE_FLOAT4, {1, 2, 3}, F({1, 2, 3, 1})},
        {"colour", kVector, D3DDECLTYPE_D3DCOLOR, {1, 0.5f, 0}, {0x00, 0x80, 0xFF, 0xFF}},
        {"colour clamps", kVector, D3DDECLTYPE_D3DCOLOR, {2, -1, 0.5f}, {0x80, 0x00, 0xFF, 0xFF}},
        {"ubyte4", kVector, D3DDECLTYPE_UBYTE4, {3.4f, 200.6f, 300}, {3, 201, 255, 1}},
        {"short2 ties to even, clamps", kVector, D3DDECLTYPE_SHORT2, {-5.5f, 40000, 0}, {0xFA, 0xFF, 0xFF, 0x7F}},
        {"short4", kVector, D3DDECLTYPE_SHORT4, {1, -2, 3}, {1, 0, 0xFE, 0xFF, 3, 0, 1, 0}},
        {"ubyte4n", kVector, D3DDECLTYPE_UBYTE4N, {0.5f, 0, 1}, {0x80, 0x00, 0xFF, 0xFF}},
        {"short2n", kVector, D3DDECLTYPE_SHORT2N, {1, -1, 0}, {0xFF, 0x7F, 0x01, 0x80}},
        {"short4n clamps",
         kVector,
         D3DDECLTYPE_SHORT4N,
         {0.5f, -1, 2},
         {0x00, 0x40, 0x01, 0x80, 0xFF, 0x7F, 0xFF, 0x7F}},
        {"ushort2n", kVector, D3DDECLTYPE_USHORT2N, {0.75f, 1.5f, 0}, {0xFF, 0xBF, 0xFF, 0xFF}},
        {"ushort4n", kVector, D3DDECLTYPE_USHORT4N, {0, 1, -1}, {0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF}},
        {"udec3", kVector, D3DDECLTYPE_UDEC3, {1, 2, 1023}, {0x01, 0x08, 0xF0, 0x3F}},
        {"udec3 clamps", kVector, D3DDECLTYPE_UDEC3, {-4, 2000, 0}, {0x00, 0xFC, 0x0F, 0x00}},
        {"dec3n", kVector, D3DDECLTYPE_DEC3N, {1, -1, 0}, {0xFF, 0x05, 0x08, 0x00}},
        {"dec3n clamps", kVector, D3DDECLTYPE_DEC3N, {2, 0, 0}, {0xFF, 0x01, 0x00, 0x00}},
        {"float16 size only", kVector, D3DDECLTYPE_FLOAT16_4, {1, 2, 3}, Bytes(8, 0xCD)},
        // Packed normals: each byte / 128.
        {"packed short4n", kPacked, D3DDECLTYPE_SHORT4N, {64, -128, 0}, {0x00, 0x40, 0x01, 0x80, 0, 0, 0xFF, 0x7F}},
        {"packed float3", kPacked, D3DDECLTYPE_FLOAT3, {64, -128, 32}, F({0.5f, -1, 0.25f})},
        // Texture coordinates.
        {"tc float1", kTexCoord, D3DDECLTYPE_FLOAT1, {0.25f, 0.75f}, F({0.25f})},
        {"tc float3", kTexCoord, D3DDECLTYPE_FLOAT3, {0.25f, 0.75f}, F({0.25f, 0.75f, 0})},
        {"tc float4", kTexCoord, D3DDECLTYPE_FLOAT4, {0.25f, 0.75f}, F({0.25f, 0.75f, 0, 1})},
        {"tc colour", kTexCoord, D3DDECLTYPE_D3DCOLOR, {1, 0}, {0x00, 0x00, 0xFF, 0xFF}},
        {"tc ubyte4", kTexCoord, D3DDECLTYPE_UBYTE4, {7, 9}, {7, 9, 0, 1}},
        {"tc short2n", kTexCoord, D3DDECLTYPE_SHORT2N, {0.5f, -0.5f}, {0x00, 0x40, 0x00, 0xC0}},
        {"tc ushort4n", kTexCoord, D3DDECLTYPE_USHORT4N, {1, 0.5f}, {0xFF, 0xFF, 0x00, 0x80, 0, 0, 0xFF, 0xFF}},
        {"tc dec3n", kTexCoord, D3DDECLTYPE_DEC3N, {1, 1}, {0xFF, 0xFD, 0x07, 0x00}},
        // Blend weights: quantised weights always add up to the full scale.
        {"w float2", kWeights, D3DDECLTYPE_FLOAT2, {0.5f, 0.25f, 0.25f, 0}, F({0.5f, 0.25f})},
        {"w float4", kWeights, D3DDECLTYPE_FLOAT4, {0.5f, 0.25f, 0.125f, 0.125f}, F({0.5f, 0.25f, 0.125f, 0.125f})},
        {"w ubyte4n single", kWeights, D3DDECLTYPE_UBYTE4N, {1, 0, 0, 0}, {0xFF, 0, 0, 0}},
        {"w ubyte4n sums", kWeights, D3DDECLTYPE_UBYTE4N, {0.5f, 0.25f, 0.25f, 0}, {0x7F, 0x40, 0x40, 0x00}},
        {"w colour single", kWeights, D3DDECLTYPE_D3DCOLOR, {1, 0, 0, 0}, {0x00, 0x00, 0xFF, 0x00}},
        {"w colour sums", kWeights, D3DDECLTYPE_D3DCOLOR, {0.5f, 0.25f, 0.25f, 0}, {0x40, 0x40, 0x7F, 0x00}},
        {"w ubyte4", kWeights, D3DDECLTYPE_UBYTE4, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"w short2", kWeights, D3DDECLTYPE_SHORT2, {1, 2, 3, 4}, {1, 0, 2, 0}},
        {"w short2n", kWeights, D3DDECLTYPE_SHORT2N, {0.25f, 0.75f, 0, 0}, {0x00, 0x20, 0xFF, 0x5F}},
        {"w short4n", kWeights, D3DDECLTYPE_SHORT4N, {0.5f, 0.5f, 0, 0}, {0xFF, 0x3F, 0x00, 0x40, 0, 0, 0, 0}},
        {"w ushort2n", kWeights, D3DDECLTYPE_USHORT2N, {0.5f, 0.5f, 0, 0}, {0x00, 0x80, 0xFF, 0x7F}},
        {"w ushort4n",
         kWeights,
         D3DDECLTYPE_USHORT4N,
         {0.25f, 0.125f, 0.375f, 0.25f},
         {0xFF, 0x3F, 0x00, 0x20, 0x00, 0x60, 0x00, 0x40}},
        {"w udec3", kWeights, D3DDECLTYPE_UDEC3, {1, 2, 3, 0}, {0x01, 0x08, 0x30, 0x00}},
        {"w dec3n two bones", kWeights, D3DDECLTYPE_DEC3N, {0.75f, 0.25f, 0, 0}, {0x7F, 0x01, 0x02, 0x00}},
        {"w dec3n three bones", kWeights, D3DDECLTYPE_DEC3N, {0.5f, 0.25f, 0.25f, 0}, {0xFF, 0x00, 0x02, 0x08}},
        // Morph targets: the start, the end, or a blend of both.
        {"morph float3", kMorph, D3DDECLTYPE_FLOAT3, {0, 2, 0.25f}, F({0.5f, 0.5f, 0.5f})},
        {"morph ubyte4n", kMorph, D3DDECLTYPE_UBYTE4N, {0, 1, 0.5f}, {0x80, 0x80, 0x80, 0xFF}},
        {"morph short2n", kMorph, D3DDECLTYPE_SHORT2N, {-1, 1, 1}, {0xFF, 0x7F, 0xFF, 0x7F}},
    };
    for (const FillCase& c : cases) {
        int32_t size = 0;
        Bytes got = FillOne(c, &size);
        // The fill must report the same size as the lookup, even in the FLOAT16_4 case, where it
        // writes nothing.
        EXPECT_EQ(size, GpD9DeclTypeSize(c.type)) << c.name;
        EXPECT_EQ(Hex(got), Hex(c.want)) << c.name;
    }
}

TEST(D9Fill, SizesStridesAndEmptyCounts) {
    // Indexed by the D3DDECLTYPE value, from FLOAT1 at 0 to FLOAT16_4 at 16, so the order of the
    // entries matters. The value 17 is D3DDECLTYPE_UNUSED and has no size.
    const int32_t sizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
    for (int32_t t = 0; t < 17; ++t) EXPECT_EQ(GpD9DeclTypeSize(t), sizes[t]) << t;
    EXPECT_EQ(GpD9DeclTypeSize(17), 0);

    // Three vectors 20 bytes apart: the gaps stay as they were.
    const GxV3d v[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // With an offset of 8 and a stride of 20 the four-byte elements start at 8, 28 and 48. The
    // last one ends at 52, inside the 60 bytes.
    Bytes out(60, 0xCD);
    EXPECT_EQ(GpD9FillVectors(D3DDECLTYPE_D3DCOLOR, out.data() + 8, v, 3, 20), 4);
    EXPECT_EQ(Hex(Bytes(out.begin() + 8, out.begin() + 12)), Hex({0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(Hex(Bytes(out.begin() + 28, out.begin() + 32)), Hex({0x00, 0xFF, 0x00, 0xFF}));
    EXPECT_EQ(Hex(Bytes(out.begin() + 48, out.begin() + 52)), Hex({0xFF, 0x00, 0x00, 0xFF}));
    // Samples bytes that border the elements: 7 and 12 around the first, 27 and 32 around the
    // second, 52 after the third. A fill that wrote too wide an element would change one of them.
    for (size_t i : {size_t(0), size_t(7), size_t(12), size_t(27), size_t(32), size_t(52), size_t(59)})
        EXPECT_EQ(out[i], 0xCD) << i;

    // Whole-block copies at the natural stride.
    Bytes block(36, 0);
    // Stride 12 equals the size of both FLOAT3 and the source vector, so the output must match the
    // source array without gaps.
    GpD9FillVectors(D3DDECLTYPE_FLOAT3, block.data(), v, 3, 12);
    EXPECT_EQ(std::memcmp(block.data(), v, 36), 0);

    // Nothing for a count of 0 or less; the size is still answered.
    Bytes untouched(16, 0xCD);
    EXPECT_EQ(GpD9FillVectors(D3DDECLTYPE_FLOAT3, untouched.data(), v, 0, 12), 12);
    // The vector array merely supplies a valid float pointer; with a count of -1 there are no
    // weights to read from it.
    EXPECT_EQ(GpD9FillWeights(D3DDECLTYPE_UBYTE4N, untouched.data(), &v[0].x, -1, 4), 4);
    EXPECT_EQ(untouched, Bytes(16, 0xCD));
}

TEST(D9Fill, ColoursReportTranslucencyAndBoneIndicesGoThroughTheRemap) {
    const GxRGBA opaque[2] = {{1, 2, 3, 255}, {4, 5, 6, 255}};
    const GxRGBA mixed[2] = {{1, 2, 3, 255}, {4, 5, 6, 128}};
    Bytes out(8, 0);
    // The result tells whether a translucent alpha was met: the opaque pair gives false, and a
    // single 128 in the second colour gives true. Red and blue change places on the way, so {1, 2,
    // 3, 255} becomes 3, 2, 1, 0xFF.
    EXPECT_FALSE(GpD9FillColours(out.data(), opaque, 2, 4));
    EXPECT_EQ(Hex(out), Hex({3, 2, 1, 0xFF, 6, 5, 4, 0xFF}));
    EXPECT_TRUE(GpD9FillColours(out.data(), mixed, 2, 4));
    EXPECT_EQ(out[7], 128);

    const uint8_t indices[4] = {0, 1, 2, 3};
    // Source index i becomes 10 + i, so an index written without the remap stands out at once.
    const uint8_t remap[4] = {10, 11, 12, 13};
    // D3DCOLOR swaps the first and third entries, which the device undoes when it reads the
    // element as red, green, blue, alpha. SHORT2 has room for the first two bones only. FLOAT4 is
    // not filled with bone indices, so its filler stays, while its size of 16 is still returned.
    struct {
        int32_t type;
        Bytes want;
    } cases[] = {
        {D3DDECLTYPE_D3DCOLOR, {12, 11, 10, 13}}, {D3DDECLTYPE_UBYTE4, {10, 11, 12, 13}},
        {D3DDECLTYPE_SHORT2, {10, 0, 11, 0}},     {D3DDECLTYPE_SHORT4, {10, 0, 11, 0, 12, 0, 13, 0}},
        {D3DDECLTYPE_FLOAT4, Bytes(16, 0xCD)},
    };
    for (const auto& c : cases) {
        Bytes b(size_t(GpD9DeclTypeSize(c.type)), 0xCD);
        EXPECT_EQ(GpD9FillBoneIndices(c.type, b.data(), indices, remap, 1, 16), GpD9DeclTypeSize(c.type));
        EXPECT_EQ(Hex(b), Hex(c.want)) << c.type;
    }
}

TEST(D9Fill, DecodingInvertsTheFills) {
    // A unit vector, so each component lies within -1 to 1 and goes through the normalised types
    // without clamping.
    const GxV3d n{0.6f, -0.8f, 0.0f};
    for (int32_t type : {D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4, D3DDECLTYPE_SHORT4N, D3DDECLTYPE_DEC3N}) {
        uint8_t e[16];
        GpD9FillVectors(type, e, &n, 1, 16);
        float out[3];
        GpD9DecodeVector(type, out, e);
        // Allows one quantisation step, twice the error that rounding can cause. In DEC3N 0.6 *
        // 511 = 306.6 is stored as 307 and decodes to about 0.6008, off by 0.0008 against a limit
        // of about 0.002.
        float tolerance = type == D3DDECLTYPE_DEC3N ? 1.0f / 511 : 1.0f / 32767;
        EXPECT_NEAR(out[0], 0.6f, tolerance) << type;
        EXPECT_NEAR(out[1], -0.8f, tolerance) << type;
        EXPECT_NEAR(out[2], 0.0f, tolerance) << type;
    }
    // Both coordinates lie in 0 to 1 because USHORT2N, D3DCOLOR and UBYTE4N cannot hold negative
    // values.
    const GxV2d t{0.75f, 0.125f};
    for (int32_t type : {D3DDECLTYPE_USHORT2N, D3DDECLTYPE_SHORT2N, D3DDECLTYPE_D3DCOLOR, D3DDECLTYPE_UBYTE4N}) {
        uint8_t e[16];
        GpD9FillTexCoords(type, e, &t, 1, 16);
        float out[2];
        GpD9DecodeTexCoord(type, out, e);
        float tolerance = (type == D3DDECLTYPE_USHORT2N) ? 1.0f / 65535
                          : type == D3DDECLTYPE_SHORT2N  ? 1.0f / 32767
                                                         : 1.0f / 255;
        EXPECT_NEAR(out[0], 0.75f, tolerance) << type;
        EXPECT_NEAR(out[1], 0.125f, tolerance) << type;
    }
    // Integer types decode to their integers; unknown types to zeros.
    const uint8_t ubyte[4] = {7, 8, 9, 1};
    float out[3];
    GpD9DecodeVector(D3DDECLTYPE_UBYTE4, out, ubyte);
    EXPECT_EQ(out[2], 9.0f);
    // out still holds the UBYTE4 result, so a zero here was written by this decode and is not left
    // over.
    GpD9DecodeVector(D3DDECLTYPE_FLOAT16_2, out, ubyte);
    EXPECT_EQ(out[0], 0.0f);
}

TEST(D9Fill, CompactTexCoordTypeFollowsTheRangeAndTheDevice) {
    const GxV2d unit[2] = {{0, 0.5f}, {1, 0.25f}};
    const GxV2d signedUnit[2] = {{-1, 0.5f}, {0.5f, 1}};
    const GxV2d wide[2] = {{0, 0}, {1.5f, 0.5f}};
    // A NaN fails any range comparison, so coordinates that contain one must end up as FLOAT2 and
    // not as a normalised type.
    const GxV2d nan[2] = {{0, std::nanf("")}, {0.5f, 0.5f}};
    const uint32_t all = D3DDTCAPS_UBYTE4 | D3DDTCAPS_SHORT2N | D3DDTCAPS_USHORT2N | D3DDTCAPS_DEC3N;
    const uint32_t dec3nOnly = D3DDTCAPS_DEC3N;
    // The mask keeps the bits for UBYTE4 and DEC3N (0x95 & 0xC1 = 0x81) and drops both 16-bit
    // normalised types, which leaves DEC3N as the pick for unit coordinates.
    const uint32_t vs11 = all & 0xC1;
    // For coordinates in 0 to 1 the preference runs USHORT2N, DEC3N, then D3DCOLOR, which is
    // chosen even with no caps at all. With negative values it runs SHORT2N, DEC3N, then FLOAT2,
    // since a colour cannot hold a sign. A value such as 1.5 fits none of the normalised types,
    // whatever the device offers.
    struct {
        const GxV2d* coords;
        uint32_t caps;
        int32_t want;
    } cases[] = {
        {unit, all, D3DDECLTYPE_USHORT2N},      {unit, dec3nOnly, D3DDECLTYPE_DEC3N},
        {unit, 0, D3DDECLTYPE_D3DCOLOR},        {unit, vs11, D3DDECLTYPE_DEC3N},
        {signedUnit, all, D3DDECLTYPE_SHORT2N}, {signedUnit, dec3nOnly, D3DDECLTYPE_DEC3N},
        {signedUnit, 0, D3DDECLTYPE_FLOAT2},    {wide, all, D3DDECLTYPE_FLOAT2},
        {nan, all, D3DDECLTYPE_FLOAT2},
    };
    for (const auto& c : cases) {
        // The pick takes no caps argument and works from the ones last set, so they have to be set
        // before each case.
        GpD9DeclTypeCapsSet(c.caps);
        EXPECT_EQ(GpD9TexCoordTypePick(c.coords, 2), c.want) << c.caps;
    }
    // Drops the caps left by the last case so that they do not carry over into later tests.
    GpD9DeclTypeCapsForget();
    GxV2d lo, hi;
    GpD9TexCoordBounds(signedUnit, 2, &lo, &hi);
    EXPECT_EQ(lo.x, -1.0f);
    EXPECT_EQ(lo.y, 0.5f);
    EXPECT_EQ(hi.x, 0.5f);
    EXPECT_EQ(hi.y, 1.0f);
}

// A block of one mesh over the given primitive type, vertex count and index buffer.
struct Block {
    // The mesh has to stay directly behind the header: GpD9TangentsBuild is given only the
    // header's address and must find the mesh from there.
    GpD9InstanceHeader header;
    GpD9MeshInstance mesh;
};

Block OneMesh(D3DPRIMITIVETYPE type, uint32_t vertices, uint32_t indexCount, IDirect3DIndexBuffer9* ib) {
    Block b{};
    b.header.meshCount = 1;
    b.header.primitiveType = type;
    b.header.indexBuffer = ib;
    b.header.totalIndexCount = indexCount;
    b.header.totalVertexCount = vertices;
    // Without an index buffer the mesh has no indices, and vertexCount takes the number of
    // vertices to walk in order, which the caller passes as indexCount.
    b.mesh.indexCount = ib ? indexCount : 0;
    b.mesh.vertexCount = ib ? vertices : indexCount;
    return b;
}

class D9TangentTest : public ks_test::GraphicsEngineTest {};

TEST_F(D9TangentTest, TangentsFollowTheTextureUAxisOverStripsAndLists) {
    // A unit quad in the x-y plane with u along x and v along y, plus one
    // vertex that only a degenerate (zero texture area) triangle reaches.
    const GxV3d p[5] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 5}};
    const GxV2d t[5] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 0}};
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_TRUE(GxD9IndexBuffer16Make(9, &ib));
    void* locked = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, &locked, 0), D3D_OK);
    // Two quad triangles, then (4, 0, 1): vertex 4 maps to the same texel as
    // vertex 0, so the triangle has no texture area and adds nothing.
    const uint16_t list[9] = {0, 1, 2, 2, 1, 3, 4, 0, 1};
    std::memcpy(locked, list, sizeof list);
    ib->Unlock();
    Block b = OneMesh(D3DPT_TRIANGLELIST, 5, 9, ib);
    float out[5][3];
    // The filler shows that the build clears its output: vertex 4 gains no tangent, yet it must
    // read as zero and not as 0xCD bytes.
    std::memset(out, 0xCD, sizeof out);
    ASSERT_EQ(GpD9TangentsBuild(D3DDECLTYPE_FLOAT3, out, p, t, &b.header, 12), 12);
    for (int v = 0; v < 4; ++v) {
        // The length may be off by 0.002, while the sideways part must be almost exactly zero.
        EXPECT_NEAR(out[v][0], 1.0f, 2e-3f) << v;
        EXPECT_NEAR(out[v][1], 0.0f, 1e-6f) << v;
    }
    EXPECT_EQ(out[4][0], 0.0f) << "only a degenerate triangle reaches vertex 4";
    EXPECT_EQ(out[4][2], 0.0f);

    // The same quad as a strip (0, 1, 2, 3): the odd triangle is reversed and still agrees.
    const uint16_t strip[4] = {0, 1, 2, 3};
    ASSERT_EQ(ib->Lock(0, 0, &locked, 0), D3D_OK);
    std::memcpy(locked, strip, sizeof strip);
    ib->Unlock();
    // An index count of 4 limits the build to the strip; the rest of the nine-entry buffer still
    // holds the list.
    Block s = OneMesh(D3DPT_TRIANGLESTRIP, 4, 4, ib);
    std::memset(out, 0, sizeof out);
    ASSERT_EQ(GpD9TangentsBuild(D3DDECLTYPE_FLOAT3, out, p, t, &s.header, 12), 12);
    for (int v = 0; v < 4; ++v) EXPECT_NEAR(out[v][0], 1.0f, 2e-3f) << v;

    // A failed index lock builds nothing and says so.
    ksd3d::FailNext(ksd3d::Fault::Lock, D3DERR_INVALIDCALL);
    // The forced fault hits the next lock, which is the one inside the build. The return value is
    // then 0 in place of the element size 12, which is how a caller tells failure from success.
    EXPECT_EQ(GpD9TangentsBuild(D3DDECLTYPE_FLOAT3, out, p, t, &b.header, 12), 0);
    ib->Release();
}

TEST_F(D9TangentTest, UnindexedBlocksUseVertexOrder) {
    const GxV3d p[3] = {{0, 0, 0}, {0, 2, 0}, {0, 0, 2}};
    const GxV2d t[3] = {{0, 0}, {0, 1}, {1, 0}};  // u runs along z
    Block b = OneMesh(D3DPT_TRIANGLELIST, 3, 3, nullptr);
    float out[3][3] = {};
    ASSERT_EQ(GpD9TangentsBuild(D3DDECLTYPE_FLOAT3, out, p, t, &b.header, 12), 12);
    // u grows by 1 along a z edge that is 2 units long, yet the expected length is 1, so the
    // tangent is normalised. v runs along y and must contribute nothing.
    EXPECT_NEAR(out[1][2], 1.0f, 2e-3f);
    EXPECT_NEAR(out[1][1], 0.0f, 1e-6f);
}

}  // namespace
