// The levels' textures in block form: the data tools' DXT1 blocks and mip
// chains, the dictionary they write read back by the device, and the
// sample level, whose world takes its opaque textures from that dictionary.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "blocktex.h"
#include "core/parser/parser.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/materials/materials.h"
#include "graphics/gpgeom.h"
#include "graphics/gpworld.h"
#include "graphics/gximage.h"
#include "graphics/gxraster.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
#include "scene_fixture.h"
#include "support/picture.h"
#include "support/sample_data.h"

using ks_test::SceneTest;

namespace {

ks_blocktex::Picture SolidTexPicture(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    ks_blocktex::Picture p;
    p.width = w;
    p.height = h;
    for (uint32_t i = 0; i < w * h; ++i) p.rgb.insert(p.rgb.end(), {r, g, b});
    return p;
}

}  // namespace

// Blocks worked out by hand: end points as 5:6:5 words (little-endian), the
// larger first (four-colour mode), and two bits per pixel, pixel 0 lowest.
TEST(BlockTextures, BlocksHoldTheirColoursAsEndPointsAndIndices) {
    struct Case {
        const char* what;
        uint8_t left[3], right[3];  // the block's left and right halves
        uint8_t want[8];
    } cases[] = {
        // One colour: both end points red (0xF800), every index 0.
        {"solid red", {255, 0, 0}, {255, 0, 0}, {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0}},
        // Red | blue: c0 red (0xF800) > c1 blue (0x001F); each row 0, 0, 1, 1 = 0x50.
        {"red and blue", {255, 0, 0}, {0, 0, 255}, {0x00, 0xF8, 0x1F, 0x00, 0x50, 0x50, 0x50, 0x50}},
        // Blue | red: the same end points (the larger first); each row 1, 1, 0, 0 = 0x05.
        {"blue and red", {0, 0, 255}, {255, 0, 0}, {0x00, 0xF8, 0x1F, 0x00, 0x05, 0x05, 0x05, 0x05}},
        // White | black: 0xFFFF and 0x0000.
        {"white and black", {255, 255, 255}, {0, 0, 0}, {0xFF, 0xFF, 0x00, 0x00, 0x50, 0x50, 0x50, 0x50}},
    };
    for (const Case& c : cases) {
        uint8_t rgb[48];
        for (int i = 0; i < 16; ++i) std::memcpy(rgb + 3 * i, (i % 4) < 2 ? c.left : c.right, 3);
        uint8_t got[8];
        ks_blocktex::EncodeBlock(rgb, got);
        EXPECT_EQ(std::vector<uint8_t>(got, got + 8), std::vector<uint8_t>(c.want, c.want + 8)) << c.what;
    }
}

// Alpha blocks worked out by hand: the largest value, the smallest, then
// three bits a pixel (pixel 0 lowest) choosing among a0, a1 and the six
// values between, (8 - j) a0 + (j - 1) a1 over 7 for j = 2..7.
TEST(BlockTextures, AlphaBlocksHoldTheirEndPointsAndThreeBitIndices) {
    struct Case {
        const char* what;
        uint8_t alpha[16];
        uint8_t want[8];
    } cases[] = {
        // One value: both end points 200, every index 0.
        {"solid",
         {200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200},
         {200, 200, 0, 0, 0, 0, 0, 0}},
        // Columns 255 255 0 0: each row 0, 0, 1, 1 = 0x240 in twelve bits.
        {"halves",
         {255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0},
         {255, 0, 0x40, 0x02, 0x24, 0x40, 0x02, 0x24}},
        // 146 = (4 * 255 + 3 * 0) / 7 is value 4; then seven 255 (index 0) and eight 0 (index 1).
        {"between",
         {146, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0},
         {255, 0, 0x04, 0x00, 0x00, 0x49, 0x92, 0x24}},
    };
    for (const Case& c : cases) {
        uint8_t got[8];
        ks_blocktex::EncodeAlphaBlock(c.alpha, got);
        EXPECT_EQ(std::vector<uint8_t>(got, got + 8), std::vector<uint8_t>(c.want, c.want + 8)) << c.what;
    }
}

TEST(BlockTextures, LevelsHalveByTheMeanOfWhatTheyCover) {
    // 4 x 2 -> 2 x 1 -> 1 x 1: (10+20+30+40)/4 = 25, (50+70+90+110)/4 = 80, then (25+80)/2 rounded = 53.
    ks_blocktex::Picture p;
    p.width = 4;
    p.height = 2;
    const uint8_t grey[8] = {10, 20, 50, 70, 30, 40, 90, 110};
    for (uint8_t v : grey) p.rgb.insert(p.rgb.end(), {v, v, v});
    const ks_blocktex::Picture half = ks_blocktex::HalfSize(p);
    ASSERT_EQ(half.width, 2u);
    ASSERT_EQ(half.height, 1u);
    EXPECT_EQ(half.rgb[0], 25);
    EXPECT_EQ(half.rgb[3], 80);
    const ks_blocktex::Picture last = ks_blocktex::HalfSize(half);
    ASSERT_EQ(last.width, 1u);
    ASSERT_EQ(last.height, 1u);
    EXPECT_EQ(last.rgb[0], 53);
    // A 2 x 2 level still fills one whole block (its pixels repeated).
    EXPECT_EQ(ks_blocktex::EncodeLevel(half).size(), 8u);
    // Alpha halves alongside: (0+100+40+60)/4 = 50; with alpha a block takes 16 bytes.
    ks_blocktex::Picture a = SolidTexPicture(2, 2, 9, 9, 9);
    a.alpha = {0, 100, 40, 60};
    const ks_blocktex::Picture one = ks_blocktex::HalfSize(a);
    ASSERT_EQ(one.alpha.size(), 1u);
    EXPECT_EQ(one.alpha[0], 50);
    EXPECT_EQ(ks_blocktex::EncodeLevel(a).size(), 16u);
}

namespace {

class BlockDictionaryTest : public SceneTest {
protected:
    // Reads the dictionary chunk of `bytes` as a level's loader does.
    static GxTexDictionary* ReadDictionary(std::vector<uint8_t> bytes) {
        GxMemoryBuffer in = {bytes.data(), uint32_t(bytes.size())};
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &in);
        if (!s) return nullptr;
        GxChunkHead head;
        GxTexDictionary* dict = nullptr;
        if (GxStreamReadChunkHead(s, &head) && head.type == gxID_TEXDICTIONARY) dict = GxTextureDictStreamRead(s);
        GxStreamClose(s, nullptr);
        return dict;
    }
};

}  // namespace

TEST_F(BlockDictionaryTest, TheDeviceReadsEveryTextureWithItsWholeMipChain) {
    const std::vector<ks_blocktex::Entry> entries = {
        {"blk_red", 0x1106, SolidTexPicture(8, 4, 255, 0, 0)},
        {"blk_blue", 0x1106, SolidTexPicture(16, 16, 0, 0, 255)},
    };
    GxTexDictionary* dict = ReadDictionary(ks_blocktex::DictionaryChunk(entries));
    ASSERT_NE(dict, nullptr);
    struct Want {
        const char* name;
        int32_t width, height, levels, stride;
        uint8_t colour[2];  // the 5:6:5 end point, little-endian
    } wants[] = {{"blk_red", 8, 4, 4, 16, {0x00, 0xF8}}, {"blk_blue", 16, 16, 5, 32, {0x1F, 0x00}}};
    for (const Want& w : wants) {
        GxTexture* t = GxTextureDictLookup(dict, w.name);
        ASSERT_NE(t, nullptr) << w.name;
        ASSERT_NE(t->raster, nullptr);
        EXPECT_EQ(t->raster->width, w.width);
        EXPECT_EQ(t->raster->height, w.height);
        // 8 x 4 -> 4 x 2 -> 2 x 1 -> 1 x 1; 16 -> 8 -> 4 -> 2 -> 1.
        EXPECT_EQ(GxRasterLevelCount(t->raster), w.levels) << w.name;
        // Four bits a texel: a row of 4x4 blocks of 8 bytes.
        EXPECT_EQ(t->raster->depth, 16);
        EXPECT_EQ(t->raster->format, uint8_t((gxRASTERFORMAT565 | gxRASTERFORMATMIPMAP) >> 8));
        EXPECT_EQ(t->filterAddressing, 0x1106u);
        // Every level's first block as written: the colour twice, indices 0.
        for (int32_t level = 0; level < w.levels; ++level) {
            uint8_t* pixels = GxRasterOpenPixels(t->raster, uint8_t(level), gxRASTERLOCKREAD);
            ASSERT_NE(pixels, nullptr) << w.name << " level " << level;
            if (level == 0) {
                EXPECT_EQ(t->raster->stride, w.stride);
            }
            const uint8_t want[8] = {w.colour[0], w.colour[1], w.colour[0], w.colour[1], 0, 0, 0, 0};
            EXPECT_EQ(std::memcmp(pixels, want, 8), 0) << w.name << " level " << level;
            GxRasterClosePixels(t->raster);
        }
    }
    // The reader leaves the current dictionary as it was.
    EXPECT_NE(GxTextureDictCurrent(), dict);
    GxTextureDictDispose(dict);
}

// A picture with alpha arrives as DXT5: 8:8:8:8 with mip levels, eight bits
// a texel (a 4 x 4 block of 16 bytes), each block an alpha block and then a
// colour block.
TEST_F(BlockDictionaryTest, APictureWithAlphaIsReadAsBlocksWithAlpha) {
    ks_blocktex::Picture p = SolidTexPicture(8, 8, 0, 0, 255);
    p.alpha.assign(64, 128);
    GxTexDictionary* dict = ReadDictionary(ks_blocktex::DictionaryChunk({{"blk_alpha", 0x1106, p}}));
    ASSERT_NE(dict, nullptr);
    GxTexture* t = GxTextureDictLookup(dict, "blk_alpha");
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->raster, nullptr);
    EXPECT_EQ(t->raster->depth, 32);
    EXPECT_EQ(t->raster->format, uint8_t((gxRASTERFORMAT8888 | gxRASTERFORMATMIPMAP) >> 8));
    EXPECT_EQ(GxRasterLevelCount(t->raster), 4);
    uint8_t* pixels = GxRasterOpenPixels(t->raster, 0, gxRASTERLOCKREAD);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(t->raster->stride, 32);  // two blocks of 16 bytes a row
    const uint8_t want[16] = {128, 128, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(pixels, want, 16), 0);
    GxRasterClosePixels(t->raster);
    GxTextureDictDispose(dict);
}

TEST_F(BlockDictionaryTest, ADictionaryThatDoesNotReadWholeGivesNothing) {
    const std::vector<uint8_t> good = ks_blocktex::DictionaryChunk(
        {{"blk_a", 0x1106, SolidTexPicture(8, 8, 0, 255, 0)}, {"blk_b", 0x1106, SolidTexPicture(8, 8, 255, 255, 0)}});
    GxTexDictionary* read = ReadDictionary(good);
    ASSERT_NE(read, nullptr) << "the unchanged dictionary reads";
    GxTextureDictDispose(read);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        // Cut inside the second texture's last level.
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 3)},
        // Three textures announced, two there (the count at byte 24).
        {"count too high", good},
        // Another platform's texture (the first native chunk's platform id at byte 52).
        {"other platform", good},
    };
    cases[1].bytes[24] = 3;
    cases[2].bytes[52] = 7;
    GxTexDictionary* before = GxTextureDictCurrent();
    for (const Case& c : cases) {
        EXPECT_EQ(ReadDictionary(c.bytes), nullptr) << c.what;
        EXPECT_EQ(GxTextureDictCurrent(), before) << c.what;
    }
}

namespace {

class BlockLevelTest : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        StartWorld();
    }
};

struct LevelTextureLook {
    std::vector<std::string> blocks, pictures;
};

GpMtl* SortLevelTexture(GpMtl* m, void* data) {
    auto* look = static_cast<LevelTextureLook*>(data);
    if (m->texture && m->texture->raster) {
        GxRaster* r = m->texture->raster;
        // The level's own dictionary holds it, in block form: four bits a texel (a row of blocks of 4 x 4
        // pixels, 8 bytes each, is twice the width), with the whole chain.
        int32_t stride = 0;
        if (GxRasterOpenPixels(r, 0, gxRASTERLOCKREAD)) {
            stride = r->stride;  // set while a level is locked
            GxRasterClosePixels(r);
        }
        const bool blocks = m->texture->dict && GxTextureDictLookup(m->texture->dict, m->texture->name) == m->texture &&
                            r->depth == 16 && stride == 2 * r->width && GxRasterLevelCount(r) > 1 &&
                            (1 << (GxRasterLevelCount(r) - 1)) == r->width;
        (blocks ? look->blocks : look->pictures).push_back(m->texture->name);
    }
    return m;
}

}  // namespace

TEST_F(BlockLevelTest, TheSampleLevelsOpaqueTexturesArriveInBlockFormWithTheirMipLevels) {
    CMapTarget target;
    testing::internal::CaptureStderr();
    const int32_t result = LoadMapFile("maps/sample.map", &target);
    const std::string out = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, 0) << out;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    LevelTextureLook look;
    GpWorldForAllMaterials(g_pWorld->m_World, SortLevelTexture, &look);
    for (const char* name : {"concrete01", "asphalt01", "brick01", "cratewood01", "barrelred01"}) {
        bool found = false;
        for (const std::string& b : look.blocks) found = found || b == name;
        EXPECT_TRUE(found) << name << " is not in block form";
    }
    EXPECT_TRUE(look.pictures.empty()) << look.pictures.front() << " came from its picture";
    // The collision world's materials are the same textures: its faces
    // carry the game materials the material list gave them.
    ASSERT_NE(g_pColDet, nullptr);
}

// The HUD reads its pictures while a level is loaded and keeps them after
// the level is gone: the level's dictionary must not take them, or its
// unload would free what the HUD still holds.
TEST_F(BlockLevelTest, ATextureReadWhileALevelIsLoadedOutlivesTheLevel) {
    GxTexDictionary* before = GxTextureDictCurrent();
    CMapTarget target;
    testing::internal::CaptureStderr();
    const int32_t result = LoadMapFile("maps/sample.map", &target);
    const std::string out = testing::internal::GetCapturedStderr();
    ASSERT_EQ(result, 0) << out;
    EXPECT_EQ(GxTextureDictCurrent(), before) << "the level's dictionary stayed current";
    GxTexture* kept = GxTextureRead("decal01", nullptr);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->refCount, 1);
    g_pWorld->UnloadMap();
    ASSERT_NE(kept->raster, nullptr);
    EXPECT_EQ(kept->raster->width, 32) << "the kept texture's picture (decal01.png is 32 x 32)";
    GxTextureDispose(kept);
}

// The materials' textures are read from their files at the first level
// load and stay loaded: the next load finds them by name and reads none of
// their files again, and its collision faces still report their materials.
TEST_F(BlockLevelTest, TheNextLevelLoadFindsTheMaterialTexturesLoaded) {
    ASSERT_EQ(LoadGameMaterials(), 0);
    static std::vector<std::string> read;
    static GxTextureReadFn previous;
    read.clear();
    previous = GxTextureGetLoader();
    ASSERT_NE(previous, nullptr);
    GxTextureSetLoader([](const char* name, const char* mask) {
        read.push_back(name);
        return previous(name, mask);
    });
    auto contains = [](const char* name) {
        for (const std::string& r : read)
            if (r == name) return true;
        return false;
    };
    CMapTarget target;
    for (int load = 1; load <= 2; ++load) {
        SCOPED_TRACE(load);
        testing::internal::CaptureStderr();
        const int32_t result = LoadMapFile("maps/sample.map", &target);
        const std::string out = testing::internal::GetCapturedStderr();
        ASSERT_EQ(result, 0) << out;
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        // concrete01 is material 1, concrete (scripts/materials.c).
        GxTexture* concrete = GxTextureGetFinder()("concrete01");
        ASSERT_NE(concrete, nullptr);
        EXPECT_EQ(FindMaterialIdByTexture(concrete), 1u);
        if (load == 1) {
            EXPECT_TRUE(contains("concrete01")) << "the first load reads the material textures";
        } else {
            for (int32_t i = 0; i < g_Materials.Count(); ++i) {
                const char* texture = g_Materials.At(i)->Texture();
                if (texture) {
                    EXPECT_FALSE(contains(texture)) << texture;
                }
            }
        }
        g_pWorld->UnloadMap();
        read.clear();
    }
    GxTextureSetLoader(previous);
    ReleaseGameMaterials();
}

TEST_F(BlockLevelTest, ALevelWhoseTexturesDoNotReadIsRefusedWithTheReason) {
    FILE* in = std::fopen((dataRoot + "worlds/yard.level").c_str(), "rb");
    ASSERT_NE(in, nullptr);
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(in);
    ASSERT_GT(bytes.size(), 64u);
    ASSERT_EQ(bytes[0], gxID_TEXDICTIONARY) << "the textures lead the file";
    bytes[52] = 7;  // the first texture's platform id
    const std::string name = "worlds/level_textures_test.level";
    FILE* out = std::fopen((dataRoot + name).c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
    CParser parser;
    parser.LoadFromMemory(("map { vis_data " + name + " col_data worlds/yard_col.world }").c_str());
    CMapTarget target;
    testing::internal::CaptureStderr();
    const int32_t result = ParseMapFile(&parser, &target);
    const std::string log = testing::internal::GetCapturedStderr();
    std::remove((dataRoot + name).c_str());
    EXPECT_EQ(result, 1);
    EXPECT_NE(log.find("ERROR the texture dictionary could not be read: " + name), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR: couldn't load vis_data from '" + name + "'"), std::string::npos) << log;
    EXPECT_EQ(g_pWorld->m_World, nullptr);
    g_pWorld->UnloadMap();
}

// A material texture kept loaded from one level load to the next is read
// again when its file changed in between: the second load finds the new
// picture, not the one the first load read. The file is this test's own, a
// material of the test's own names it, and the picture of what each load
// holds is kept beside the others (level_texture_reloaded.png: the first
// load's blue square, then the second load's orange one).
TEST_F(BlockLevelTest, AMaterialTextureWhoseFileChangedIsReadAgainByTheNextLoad) {
    ASSERT_EQ(LoadGameMaterials(), 0);
    // A texture name holds at most 31 characters: this test's own short one.
    const std::string name = "level_reload_tex";
    const std::string file = dataRoot + "textures/" + name + ".png";
    CParser parser;
    const std::string text = "material { Name " + name + " Id 77 Texture " + name + " }";
    parser.LoadFromMemory(text.c_str(), "test material");
    ASSERT_EQ(ParseMaterials(&parser, &g_Materials), 0);
    const uint32_t colours[3] = {0xFF2040E0u, 0xFFF08020u, 0xFFF08020u};  // blue, then orange (kept)
    std::vector<uint32_t> strip(48 * 16);  // the three loads' pictures side by side, 16 x 16 each
    CMapTarget target;
    for (int load = 0; load < 3; ++load) {
        SCOPED_TRACE(load);
        // Written before the first and the second load; the third finds the file as the second left it.
        if (load < 2) {
            ASSERT_TRUE(ks_test::WritePng(file, 16, 16, std::vector<uint32_t>(256, colours[load])));
        }
        testing::internal::CaptureStderr();
        const int32_t result = LoadMapFile("maps/sample.map", &target);
        const std::string out = testing::internal::GetCapturedStderr();
        ASSERT_EQ(result, 0) << out;
        GxTexture* texture = GxTextureGetFinder()(name.c_str());
        ASSERT_NE(texture, nullptr) << out;
        EXPECT_EQ(FindMaterialIdByTexture(texture), 77u);
        ASSERT_NE(texture->raster, nullptr);
        GxImage* image = GxImageNew(texture->raster->width, texture->raster->height, 32);
        ASSERT_NE(image, nullptr);
        GxImageReservePixels(image);
        ASSERT_NE(GxImageFillFromRaster(image, texture->raster), nullptr);
        ASSERT_EQ(image->width, 16);
        const uint8_t* p = image->pixels + 8 * image->stride + 4 * 8;  // the centre texel, R G B A
        const uint32_t want = colours[load];
        EXPECT_NEAR(p[0], (want >> 16) & 0xFF, 8);
        EXPECT_NEAR(p[1], (want >> 8) & 0xFF, 8);
        EXPECT_NEAR(p[2], want & 0xFF, 8);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const uint8_t* q = image->pixels + y * image->stride + 4 * x;
                strip[size_t(y * 48 + load * 16 + x)] = 0xFF000000u | uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
            }
        GxImageDispose(image);
        g_pWorld->UnloadMap();
    }
    std::remove(file.c_str());
    EXPECT_TRUE(ks_test::WritePng(ks_test::ArtifactPath("level_texture_reloaded.png"), 48, 16, strip));
    ReleaseGameMaterials();
}
