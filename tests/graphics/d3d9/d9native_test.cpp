// The native texture chunk: round trips and refused files.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics/gxd3d9.h"
#include "d3d9/gxd3d9native.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxmemory.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
#include "platform/d3d9_standin.h"
#include "support/graphics_fixture.h"

namespace {

// Writes textures to a memory stream as native chunks and reads them back, both intact and with
// chosen bytes altered. Write and Read wrap the stream handling, and Sample builds the palettised
// texture for the round trip and refusal tests. The byte offsets rest on one layout: a 12-byte
// chunk header, a 72-byte head with the names, a 16-byte raster block, a palette where there is
// one, then a byte count and pixels for each level. A refused file must leave the texture pointer
// null.
class D9NativeTest : public ks_test::GraphicsEngineTest {
protected:
    std::vector<uint8_t> Write(GxTexture* texture) {
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in
        // a function that returns one.
        EXPECT_TRUE(GxD9TextureChunkWrite(s, texture, 0));
        GxMemoryBuffer mb = {nullptr, 0};
        GxStreamClose(s, &mb);
        // Closing the stream hands its buffer to the caller, so the contents are copied out before
        // the memory is given back.
        std::vector<uint8_t> bytes(mb.start, mb.start + mb.length);
        GxEngineFreeMemory(mb.start);
        return bytes;
    }
    // Takes the bytes by value, so the memory behind the stream is a private copy that lives until
    // the stream is closed.
    GxTexture* Read(std::vector<uint8_t> bytes) {
        GxMemoryBuffer mb = {bytes.data(), uint32_t(bytes.size())};
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
        GxTexture* texture = nullptr;
        GxBool ok = GxD9TextureChunkRead(s, &texture, 0);
        GxStreamClose(s, nullptr);
        // Success and a texture must go together: a refusal that still returned one would leak it,
        // and a success without one would mislead the caller.
        EXPECT_EQ(ok != 0, texture != nullptr);
        return texture;
    }
    // A mip-mapped palettised texture with known pixels on every level.
    GxTexture* Sample() {
        GxRaster* r = GxRasterCreate(
            16, 8, 0, gxRASTERTYPETEXTURE | gxRASTERFORMATPAL8 | gxRASTERFORMAT888 | gxRASTERFORMATMIPMAP);
        EXPECT_NE(r, nullptr);
        uint8_t* palette = GxRasterOpenPalette(r, gxRASTERLOCKWRITE);
        for (int i = 0; i < 256; ++i) {
            palette[4 * i] = uint8_t(i);
            palette[4 * i + 3] = 255;
        }
        GxRasterClosePalette(r);
        for (int level = 0; level < GxRasterLevelCount(r); ++level) {
            // While a level is open, the raster's width, height and stride are taken as that
            // level's, so the loops have to run between open and close. The level * 40 term gives
            // each level its own first value, 80 for level 2, which exposes swapped levels.
            uint8_t* p = GxRasterOpenPixels(r, uint8_t(level), gxRASTERLOCKWRITE);
            for (int y = 0; y < r->height; ++y)
                for (int x = 0; x < r->width; ++x) p[y * r->stride + x] = uint8_t(level * 40 + y * 4 + x);
            GxRasterClosePixels(r);
        }
        GxTexture* t = GxTextureCreate(r);
        GxTextureRename(t, "bricks");
        GxTextureRenameMask(t, "bricksmask");
        t->filterAddressing = 0x3106;
        return t;
    }
};

TEST_F(D9NativeTest, AWrittenTextureReadsBackIdentical) {
    GxTexture* original = Sample();
    std::vector<uint8_t> bytes = Write(original);
    uint32_t size = 0;
    ASSERT_TRUE(GxD9TextureChunkSize(&size, original, 0));
    // The reported size counts the 12-byte chunk header too, as it has to equal the whole stream.
    EXPECT_EQ(size, bytes.size());
    // Head: platform 9, filter word, names.
    EXPECT_EQ(bytes[12], 9);
    EXPECT_EQ(bytes[16], 0x06);
    EXPECT_EQ(bytes[17], 0x31);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&bytes[20])), "bricks");
    GxTexture* copy = Read(bytes);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->name, "bricks");
    EXPECT_STREQ(copy->mask, "bricksmask");
    EXPECT_EQ(copy->filterAddressing, 0x3106u);
    GxRaster* a = original->raster;
    GxRaster* b = copy->raster;
    EXPECT_EQ(a->format, b->format);
    EXPECT_EQ(GxRasterLevelCount(a), GxRasterLevelCount(b));
    EXPECT_EQ(GxD9RasterExtGet(b)->format, D3DFMT_P8);
    uint8_t* pa = GxRasterOpenPalette(a, gxRASTERLOCKREAD);
    uint8_t* pb = GxRasterOpenPalette(b, gxRASTERLOCKREAD);
    EXPECT_EQ(std::memcmp(pa, pb, 1024), 0);
    GxRasterClosePalette(a);
    GxRasterClosePalette(b);
    for (int level = 0; level < GxRasterLevelCount(a); ++level) {
        uint8_t* la = GxRasterOpenPixels(a, uint8_t(level), gxRASTERLOCKREAD);
        uint8_t* lb = GxRasterOpenPixels(b, uint8_t(level), gxRASTERLOCKREAD);
        // Rows are compared one at a time over the width alone, at one byte per pixel, since the
        // two strides may differ and padding is not part of the image.
        for (int y = 0; y < a->height; ++y)
            EXPECT_EQ(std::memcmp(la + y * a->stride, lb + y * b->stride, size_t(a->width)), 0) << level;
        GxRasterClosePixels(a);
        GxRasterClosePixels(b);
    }
    GxTextureDispose(original);
    GxTextureDispose(copy);
}

TEST_F(D9NativeTest, RefusesVersionsPlatformsAndOversizedLevels) {
    GxTexture* original = Sample();
    std::vector<uint8_t> good = Write(original);
    GxTextureDispose(original);
    // Replaces the stamp at bytes 8 to 11 of the chunk header, low byte first, and leaves the rest
    // of the file valid.
    auto stamp = [](std::vector<uint8_t>& b, uint32_t version) {
        uint32_t s = GxStreamStampEncode(version, 14);
        for (int i = 0; i < 4; ++i) b[8 + i] = uint8_t(s >> (8 * i));
    };
    for (uint32_t version : {0x34FFFu, 0x37003u}) {
        std::vector<uint8_t> bad = good;
        stamp(bad, version);
        EXPECT_EQ(Read(bad), nullptr) << std::hex << version;
    }
    std::vector<uint8_t> platform = good;
    platform[12] = 8;
    EXPECT_EQ(Read(platform), nullptr);
    // Level 0's byte count, after head, raster block and palette, made too big.
    std::vector<uint8_t> oversized = good;
    // 12 + 72 + 16 + 1024 = 1124 is where level 0's count starts. The count is little-endian, so
    // its third byte weighs 65536.
    size_t count = 12 + 72 + 16 + 1024;
    oversized[count + 2] = 0x01;  // +65536 bytes
    EXPECT_EQ(Read(oversized), nullptr);
    // The lengths in the file are intact here, but the last level's pixels run out three bytes
    // early.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 3);
    EXPECT_EQ(Read(truncated), nullptr);
    // The unaltered bytes still load, which shows that the refusals above come from the edits.
    GxTexture* fine = Read(good);
    EXPECT_NE(fine, nullptr);
    GxTextureDispose(fine);
}

TEST_F(D9NativeTest, ATextureWithoutARasterIsNotWritten) {
    GxTexture* empty = GxTextureCreate(nullptr);
    ASSERT_NE(empty, nullptr);
    uint32_t size = 0;
    ASSERT_TRUE(GxD9TextureChunkSize(&size, empty, 0));
    // Chunk header and head alone: 12 + 72 = 84, with no raster block. The size query succeeds
    // even though the write is refused.
    EXPECT_EQ(size, 84u);
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
    EXPECT_FALSE(GxD9TextureChunkWrite(s, empty, 0));
    GxMemoryBuffer mb = {nullptr, 0};
    GxStreamClose(s, &mb);
    // The refusal has to come before the first byte goes out, or the stream would be left with a
    // broken chunk.
    EXPECT_EQ(mb.length, 0u);
    GxEngineFreeMemory(mb.start);
    GxTextureDispose(empty);
}

TEST_F(D9NativeTest, CompressedTexturesKeepTheirFileFlags) {
    GxRaster* r = GxD9RasterFromFormat(8, 8, D3DFMT_DXT3, gxRASTERTYPETEXTURE);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(GxD9RasterIsCompressed(r));
    EXPECT_EQ(r->depth, 16);
    EXPECT_EQ(r->format & 0x0F, 0x03);
    GxTexture* t = GxTextureCreate(r);
    std::vector<uint8_t> bytes = Write(t);
    // A compressed camera texture, or a cube with faces that are not square,
    // describes nothing the device could hold.
    std::vector<uint8_t> target = bytes;
    // Offsets are counted from the end of the 12-byte chunk header: 82 is the height, 85 the level
    // count, 86 the raster type and 87 the flags.
    target[12 + 86] = gxRASTERTYPECAMERATEXTURE;
    EXPECT_EQ(Read(target), nullptr);
    std::vector<uint8_t> tallCube = bytes;
    // A height of 32 against a width of 8 makes the face oblong. Setting 0x02 with an or marks a
    // cube and keeps the other flags as written.
    tallCube[12 + 82] = 0x20;
    tallCube[12 + 87] |= 0x02;
    EXPECT_EQ(Read(tallCube), nullptr);
    GxTexture* copy = Read(bytes);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(GxD9RasterIsCompressed(copy->raster));
    EXPECT_TRUE(GxD9RasterExtGet(copy->raster)->alpha);
    EXPECT_EQ(GxD9RasterExtGet(copy->raster)->format, D3DFMT_DXT3);
    GxTextureDispose(t);
    GxTextureDispose(copy);
}

// A DXT3 cube whose file clears the compressed flag: the level sizes still
// follow the block format (an 8x8 face is 2 block rows of 32 bytes), so a face
// of full pixel rows (8 rows at the block pitch, four times the face) is
// refused instead of written past the face's memory.
TEST_F(D9NativeTest, CubeLevelSizesFollowTheFormatNotTheFlag) {
    GxRaster* r = GxD9RasterFromFormat(8, 8, D3DFMT_DXT3, gxRASTERTYPETEXTURE);
    ASSERT_NE(r, nullptr);
    GxTexture* t = GxTextureCreate(r);
    std::vector<uint8_t> flat = Write(t);
    GxTextureDispose(t);
    // DXT3 has no palette, so the first level's count follows the raster block directly, at byte
    // 100.
    const size_t pixelsAt = 12 + 72 + 16;
    auto cube = [&](uint32_t faceBytes) {
        std::vector<uint8_t> b(flat.begin(), flat.begin() + pixelsAt);
        b[12 + 85] = 1;     // one level
        b[12 + 87] = 0x02;  // cube, compressed flag clear
        for (int face = 0; face < 6; ++face) {
            for (int i = 0; i < 4; ++i) b.push_back(uint8_t(faceBytes >> (8 * i)));
            for (uint32_t i = 0; i < faceBytes; ++i) b.push_back(uint8_t(face * 16 + i));
        }
        // The chunk length at bytes 4 to 7 leaves out the header and must match the new body, 88 +
        // 6 * 68 = 496 for 64-byte faces. With a stale length, a refusal might not be due to the
        // face size.
        uint32_t body = uint32_t(b.size() - 12);
        for (int i = 0; i < 4; ++i) b[4 + i] = uint8_t(body >> (8 * i));
        return b;
    };
    EXPECT_EQ(Read(cube(8 * 32)), nullptr);
    // An 8x8 face is two rows of two 4x4 blocks at 16 bytes each, so 2 * 32 = 64 bytes is the size
    // that must be accepted.
    GxTexture* good = Read(cube(2 * 32));
    ASSERT_NE(good, nullptr);
    // The file's flag was clear, so the compressed state has to come from the DXT3 format.
    EXPECT_TRUE(GxD9RasterIsCompressed(good->raster));
    EXPECT_EQ(GxD9RasterCubeGet(good->raster), 1);
    // Written again, each face is its 64 bytes.
    std::vector<uint8_t> again = Write(good);
    EXPECT_EQ(again.size(), pixelsAt + 6 * (4 + 64));
    GxTextureDispose(good);
}

}  // namespace
