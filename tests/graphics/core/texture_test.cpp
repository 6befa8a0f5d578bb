// Textures and dictionaries: lookup, the read and find callbacks, names, mip
// levels and the texture chunk.
#include <cstring>
#include "gx_core_support.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"

using namespace gx_test;

namespace {

// Runs texture reading, dictionaries, mip building and texture chunks against a substitute device.
// The first tests write small tst images with WriteTst, read them through GxTextureRead and look
// at the read log and the raster's level bytes. The chunk tests start their own engine, because
// they add four bytes of extension data to the texture type between GxEngineInit and GxEngineOpen.
// There Chunk saves a texture to memory, and Load reads it back through SpyLoader, which records
// the mip switches in two globals. Tests that check an error call TakeError first, so that an
// older one cannot be mistaken for it.
class Textures : public CoreEngine {
protected:
    void SetUp() override {
        CoreEngine::SetUp();
        // The log outlives a single test, so it is emptied here; the exact read counts rely on it.
        TstReads() = TstReadLog();
        ASSERT_TRUE(GxImageRegisterImageFormat("tst", ReadTst, nullptr));
    }
    // Blue is fixed at 0 and alpha at 255. Tests tell images apart by red, which is byte 0 of a
    // raster level.
    void WriteTst(const std::string& name, int w, int h, uint8_t r, uint8_t g = 0) {
        const uint8_t rgba[4] = {r, g, 0, 255};
        WriteFile(name, TstBytes(w, h, rgba));
    }
};

TEST_F(Textures, ReadingTwiceLoadsTheFileOnce) {
    WriteTst("bark.tst", 2, 2, 90);
    GxTexture* a = GxTextureRead("bark", nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(TstReads().count, 1);
    GxTexture* b = GxTextureRead("BARK", nullptr);  // names compare without case
    EXPECT_EQ(b, a);
    EXPECT_EQ(TstReads().count, 1);
    EXPECT_EQ(a->refCount, 2);
    EXPECT_EQ(a->dict, GxTextureDictCurrent());
    EXPECT_STREQ(a->name, "bark");
    EXPECT_EQ(a->filterAddressing, 0x1101u);
    // The pixels reached the raster (gamma 1.0 leaves them alone).
    std::vector<uint8_t>* level = RasterLevel(a->raster, 0);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ((*level)[0], 90);
    // Both pointers name one object holding a reference for each read, so this gives up one and
    // the texture stays valid.
    GxTextureDispose(b);
    EXPECT_EQ(a->refCount, 1);
}

TEST_F(Textures, MissingTextureIsError22) {
    TakeError();
    EXPECT_EQ(GxTextureRead("nothing", nullptr), nullptr);
    GxErrorInfo e = TakeError();
    EXPECT_EQ(e.pluginID, 1);
    EXPECT_EQ(e.errorCode, gxERRTEXTURENOTFOUND);
}

TEST_F(Textures, LongNamesAreCut) {
    GxTexture* t = GxTextureCreate(nullptr);
    TakeError();
    // The name has 40 characters. The first 31 are kept, and the error is raised even though the
    // rename takes effect.
    GxTextureRename(t, "a_name_of_exactly_forty_characters_long!");
    EXPECT_EQ(std::strlen(t->name), 31u);
    EXPECT_EQ(std::string(t->name), std::string("a_name_of_exactly_forty_characters_long!").substr(0, 31));
    EXPECT_EQ(static_cast<uint32_t>(TakeError().errorCode), gxERRNAMETOOLONG);
    GxTextureDispose(t);
}

TEST_F(Textures, FinderSearchesTheCurrentDictionaryOrAll) {
    GxTexDictionary* other = GxTextureDictNew();
    GxTexture* t = GxTextureCreate(nullptr);
    GxTextureRename(t, "stone");
    GxTextureDictInsert(other, t);
    EXPECT_EQ(GxTextureDefaultFinder("stone"), nullptr);  // a dictionary is current: only there
    GxTexDictionary* current = GxTextureDictCurrent();
    // With no current dictionary the finder looks through all of them and so reaches the one
    // holding the texture.
    GxTextureDictMakeCurrent(nullptr);
    EXPECT_EQ(GxTextureDefaultFinder("stone"), t);
    GxTextureDictMakeCurrent(current);
    // The dictionary gives up its textures' references as it goes, so the test does not dispose
    // the texture itself.
    GxTextureDictDispose(other);
}

TEST_F(Textures, DestroyingADictionaryKeepsTexturesHeldElsewhere) {
    GxTexDictionary* d = GxTextureDictNew();
    GxTexture* shared = GxTextureCreate(nullptr);
    GxTexture* alone = GxTextureCreate(nullptr);
    GxTextureDictInsert(d, shared);
    GxTextureDictInsert(d, alone);
    // The texture now has two references, and disposing the dictionary takes one. The other
    // texture has just its first and is not touched again.
    GxTextureAddRef(shared);  // held by a material, say
    GxTextureDictMakeCurrent(d);
    GxTextureDictDispose(d);
    EXPECT_EQ(GxTextureDictCurrent(), nullptr);
    EXPECT_EQ(shared->refCount, 1);
    EXPECT_EQ(shared->dict, nullptr);
    GxTextureDispose(shared);
}

TEST_F(Textures, MipNames) {
    char name[256] = "bark", mask[256] = "barkmask";
    GxTextureDefaultMipName(name, mask, 2, 0);
    EXPECT_STREQ(name, "barkm2");
    EXPECT_STREQ(mask, "barkmaskm2");
    char n15[256] = "x", empty[256] = "";
    // Level 15 is written as the hexadecimal digit f, and an empty mask name stays empty instead
    // of becoming a bare suffix.
    GxTextureDefaultMipName(n15, empty, 15, 0);
    EXPECT_STREQ(n15, "xmf");
    EXPECT_STREQ(empty, "");
    // Names change for levels 1 to 15. Level 0 is the base image, and 16 is the first level that
    // no longer fits one hexadecimal digit.
    for (uint8_t level : {0, 16, 200}) {
        char n[256] = "y";
        GxTextureDefaultMipName(n, empty, level, 0);
        EXPECT_STREQ(n, "y");
    }
}

TEST_F(Textures, MipLevelsFromFilesAndGenerated) {
    WriteTst("wall.tst", 4, 4, 100);
    WriteTst("wallm1.tst", 2, 2, 50);
    WriteTst("wallm2.tst", 1, 1, 25);
    // With levels on, a 4 x 4 image needs files for 2 x 2 and 1 x 1 as well, which makes the three
    // levels counted below.
    GxTextureEnableMipLevels(GX_TRUE);
    GxTexture* t = GxTextureRead("wall", nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(GxRasterLevelCount(t->raster), 3);
    EXPECT_EQ((*RasterLevel(t->raster, 1))[0], 50);
    EXPECT_EQ((*RasterLevel(t->raster, 2))[0], 25);
    // rockm1 is missing: the loader fails and leaves no raster behind.
    WriteTst("rock.tst", 4, 4, 200, 40);
    int32_t before = LiveSubstituteRasters();
    EXPECT_EQ(GxTextureRead("rock", nullptr), nullptr);
    EXPECT_EQ(LiveSubstituteRasters(), before);
    GxTextureEnableMipLevels(GX_FALSE);
    // The mip builder rebuilds the lower levels from level 0.
    ASSERT_TRUE(GxTextureBuildMipLevels(t->raster, nullptr));
    // This level held 50 from its own file; 100 is the red of level 0, so the build replaced it.
    EXPECT_EQ((*RasterLevel(t->raster, 1))[0], 100);
}

TEST_F(Textures, MipLevelsComeFromAPalettedImageOfAnotherSize) {
    // An 8 x 8 paletted image for a 4 x 4 raster: left half red, right half blue.
    GxRaster* r = GxRasterCreate(4, 4, 0, 0x8004);
    GxImage* img = GxImageNew(8, 8, 8);
    ASSERT_TRUE(r && img && GxImageReservePixels(img));
    img->palette[1] = {255, 0, 0, 255};
    img->palette[2] = {0, 0, 255, 255};
    // Rows are stepped by stride, which may be larger than the width.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) img->pixels[y * img->stride + x] = x < 4 ? 1 : 2;
    GxTextureBuildMipLevels(r, img);
    // Level 1 (2 x 2) is scaled from the whole image, so both halves survive.
    const std::vector<uint8_t>& level1 = *RasterLevel(r, 1);
    const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
    // At four bytes a pixel, the top row of level 1 has its left pixel at byte 0 and its right one
    // at byte 4. Taking just the image's top left 4 x 4 pixels would make both red.
    EXPECT_EQ(0, std::memcmp(level1.data(), red, 4));
    EXPECT_EQ(0, std::memcmp(level1.data() + 4, blue, 4));
    GxImageDispose(img);
    GxRasterDispose(r);
}

TEST_F(Textures, MoreThanSixteenLevelsAreRefused) {
    // The device limit has to be raised first: a width of 131072 halves 17 times to reach 1, which
    // gives 18 levels.
    Device().maxLevels = 20;
    GxRaster* r = GxRasterCreate(1 << 17, 1, 0, 0x8004);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(GxRasterLevelCount(r), 18);
    TakeError();
    EXPECT_FALSE(GxTextureBuildMipLevels(r, nullptr));
    EXPECT_EQ(static_cast<uint32_t>(TakeError().errorCode), gxERRIMAGE9);
    GxRasterDispose(r);
}

// Texture chunks: the filter word, the mip switches and extension data.
GxStream* ReadExt(GxStream* s, int32_t len, void* o, int32_t off, int32_t) {
    // The offset counts bytes from the start of the texture. Fewer bytes than asked for count as a
    // failure, reported as null.
    return GxStreamReadBytes(s, static_cast<uint8_t*>(o) + off, len) == uint32_t(len) ? s : nullptr;
}
GxStream* WriteExt(GxStream* s, int32_t len, const void* o, int32_t off, int32_t) {
    return GxStreamWriteBytes(s, static_cast<const uint8_t*>(o) + off, len);
}
// Must match the size given to GxTextureAddExtension in SetUp.
int32_t SizeExt(const void*, int32_t, int32_t) { return 4; }

GxBool g_levelsSeen = GX_FALSE, g_generationSeen = GX_FALSE;
// Called in the middle of GxTextureStreamLoad, so it sees the mip switches as the chunk set them.
// The texture it returns has no raster.
GxTexture* SpyLoader(const char* name, const char* mask) {
    g_levelsSeen = GxTextureMipLevelsEnabled();
    g_generationSeen = GxTextureMipGenerationEnabled();
    GxTexture* t = GxTextureCreate(nullptr);
    GxTextureRename(t, name);
    GxTextureRenameMask(t, mask);
    return t;
}

class TextureChunks : public ::testing::Test {
protected:
    void SetUp() override {
        InstallSubstituteDevice();
        ASSERT_TRUE(GxEngineInit(nullptr, 0, 0));
        extOffset = GxTextureAddExtension(4, 0x11f, nullptr, nullptr, nullptr);
        GxTextureAddExtensionStream(0x11f, ReadExt, WriteExt, SizeExt);
        GxEngineOpenArgs args = {nullptr};
        ASSERT_TRUE(GxEngineOpen(&args));
        ASSERT_TRUE(GxEngineStart());
        GxTextureSetLoader(SpyLoader);
    }
    void TearDown() override {
        GxEngineHalt();
        GxEngineShut();
        GxEngineFinish();
        RemoveSubstituteDevice();
        TakeError();
    }
    // The texture carries the low 16 bits of the word; the whole word is written into the saved
    // bytes afterwards, so a test can store bits the texture itself would not hold.
    std::vector<uint8_t> Chunk(uint32_t word, const char* name, uint32_t ext) {
        GxTexture* t = GxTextureCreate(nullptr);
        GxTextureRename(t, name);
        t->filterAddressing = word & 0xffff;
        GxPutLE32(reinterpret_cast<uint8_t*>(t) + extOffset, ext);
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
        EXPECT_NE(GxTextureStreamSave(t, s), nullptr);
        GxMemoryBuffer mb = {nullptr, 0};
        // Closing the output stream hands its memory over through mb, and the caller has to free
        // it.
        GxStreamClose(s, &mb);
        std::vector<uint8_t> bytes(mb.start, mb.start + mb.length);
        GxEngineFreeMemory(mb.start);
        GxTextureDispose(t);
        // The size at byte 4 leaves out the chunk's own 12-byte header.
        EXPECT_EQ(GxGetLE32(&bytes[4]) + 12, bytes.size());
        // Patch the word as stored (bit 16 and V as given).
        GxPutLE32(&bytes[24], word);
        return bytes;
    }
    GxTexture* Load(std::vector<uint8_t>& bytes) {
        GxMemoryBuffer mb = {bytes.data(), uint32_t(bytes.size())};
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
        // Finding the chunk moves the stream past its header, where GxTextureStreamLoad expects to
        // start.
        EXPECT_TRUE(GxStreamFindChunk(s, gxID_TEXTUREDEF, nullptr, nullptr));
        GxTexture* t = GxTextureStreamLoad(s);
        GxStreamClose(s, nullptr);
        return t;
    }
    int32_t extOffset = -1;
};

TEST_F(TextureChunks, FilterWordAndMipSwitches) {
    // A zero top digit is filled from the digit below it, so 0x0104 becomes 0x1104, while 0x3302
    // stays. A low byte of 4 turns levels on and 2 does not; bit 16 turns generation off and is
    // dropped from the word.
    struct Case {
        uint32_t word;
        uint32_t expectedWord;
        GxBool levels, generation;
    } cases[] = {
        {0x0104, 0x1104, GX_TRUE, GX_TRUE},
        {0x10104, 0x1104, GX_TRUE, GX_FALSE},
        {0x3302, 0x3302, GX_FALSE, GX_FALSE},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case needs a new name: a texture already known would be returned without calling
        // SpyLoader, leaving the globals from the case before.
        std::string name = "tex" + std::to_string(n++);
        std::vector<uint8_t> bytes = Chunk(c.word, name.c_str(), 0x600d);
        GxTexture* t = Load(bytes);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->filterAddressing, c.expectedWord);
        EXPECT_EQ(g_levelsSeen, c.levels);
        EXPECT_EQ(g_generationSeen, c.generation);
        EXPECT_EQ(GxGetLE32(reinterpret_cast<uint8_t*>(t) + extOffset), 0x600du);
        EXPECT_FALSE(GxTextureMipLevelsEnabled());  // restored after the read
    }
}

TEST_F(TextureChunks, AKnownTextureSkipsItsExtensionData) {
    std::vector<uint8_t> first = Chunk(0x1101, "same", 0x1111);
    std::vector<uint8_t> second = Chunk(0x1101, "same", 0x2222);
    GxTexture* a = Load(first);
    GxTexture* b = Load(second);
    ASSERT_EQ(a, b);
    EXPECT_EQ(a->refCount, 2);
    // The second chunk's 0x2222 was passed over, so data already in use by the first holder is
    // unchanged.
    EXPECT_EQ(GxGetLE32(reinterpret_cast<uint8_t*>(a) + extOffset), 0x1111u);
}

TEST_F(TextureChunks, ShortChunksAreRefused) {
    std::vector<uint8_t> bytes = Chunk(0x1101, "cut", 0);
    // A length of 20 ends before the filter word at byte 24, 30 ends just after it, and 44 ends
    // further into the chunk.
    for (size_t keep : {size_t(20), size_t(30), size_t(44)}) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + keep);
        GxMemoryBuffer mb = {cut.data(), uint32_t(cut.size())};
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
        GxStreamSkip(s, 12);
        EXPECT_EQ(GxTextureStreamLoad(s), nullptr) << keep;
        GxStreamClose(s, nullptr);
    }
}

}  // namespace
