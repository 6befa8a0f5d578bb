// The platform-independent texture dictionary stream: both layouts, level
// counts, resizing and files that lie.
#include <cstring>
#include "gx_core_support.h"
#include "graphics/gttexdict.h"
#include "graphics/gxstream.h"

using namespace gx_test;

namespace {

// Builds dictionary payloads with the library's own stream writers.
class Writer {
public:
    // The writer fills one memory stream from construction until Done closes it. Values go out in
    // call order, so the caller must follow the layout of the dictionary itself.
    Writer() { s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr); }
    void U16(uint16_t v) {
        uint8_t b[2];
        GxPutLE16(b, v);
        GxStreamWriteBytes(s, b, 2);
    }
    void U32(uint32_t v) {
        uint8_t b[4];
        GxPutLE32(b, v);
        GxStreamWriteBytes(s, b, 4);
    }
    void Bytes(const void* p, uint32_t n) { GxStreamWriteBytes(s, p, n); }
    // An image chunk of a w x h 32-bit picture filled with `value`.
    void Image(int32_t w, int32_t h, uint8_t value) {
        uint32_t stride = uint32_t(w) * 4;
        // The outer length covers the inner header, the four 32-bit fields and the pixels. A 4 x 4
        // picture has a stride of 16 and 64 pixel bytes, so the inner chunk is 80 long and the
        // outer one 92.
        GxStreamPutChunkHead(s, gxID_IMAGEDEF, 12 + 16 + stride * h, 0x37002, 14);
        GxStreamPutChunkHead(s, gxID_FIELDS, 16 + stride * h, 0x37002, 14);
        U32(uint32_t(w));
        U32(uint32_t(h));
        U32(32);
        U32(stride);
        std::vector<uint8_t> px(stride * h, value);
        Bytes(px.data(), uint32_t(px.size()));
    }
    // Writes the fixed 72-byte record: name at 0, mask at 32, level count at 64, filter and
    // addressing word at 68. Shorter strings are padded with zeros, but one of 32 characters fills
    // its field and has no terminator.
    void Record(const char* name, const char* mask, int32_t levels, uint32_t word) {
        uint8_t rec[72] = {};
        std::memcpy(rec, name, std::min<size_t>(std::strlen(name), 32));
        std::memcpy(rec + 32, mask, std::min<size_t>(std::strlen(mask), 32));
        GxPutLE32(rec + 64, uint32_t(levels));
        GxPutLE32(rec + 68, word);
        Bytes(rec, 72);
    }
    void TextureChunk(const char* name, uint32_t word) {
        uint32_t nameLen = GxStringChunkSize(name), maskLen = GxStringChunkSize("");
        // GxStringChunkSize gives the payload alone, so 12 is added for each header. For "plain"
        // the sum is 12 + 4 + 12 + 8 + 12 + 4 + 12 = 64. It must match what is written below.
        GxStreamPutChunkHead(s, gxID_TEXTUREDEF, 12 + 4 + 12 + nameLen + 12 + maskLen + 12, 0x37002, 14);
        GxStreamPutChunkHead(s, gxID_FIELDS, 4, 0x37002, 14);
        U32(word);
        GxStringChunkWrite(name, s);
        GxStringChunkWrite("", s);
        GxStreamPutChunkHead(s, gxID_PLUGINDATA, 0, 0x37002, 14);
    }
    // Closes the stream and takes over its memory, so nothing may be written to this object
    // afterwards.
    std::vector<uint8_t> Done() {
        GxMemoryBuffer mb = {nullptr, 0};
        GxStreamClose(s, &mb);
        std::vector<uint8_t> out(mb.start, mb.start + mb.length);
        GxEngineFreeMemory(mb.start);
        return out;
    }

private:
    GxStream* s;
};

// Shares the engine setup with the other core tests and adds one reading step, so each dictionary
// read here also checks that the current dictionary is left alone.
class TexDictStream : public CoreEngine {
protected:
    // Reads a dictionary stream; whether it succeeds or not, the current
    // dictionary stays the one it was.
    GxTexDictionary* Read(std::vector<uint8_t>& bytes) {
        GxTexDictionary* current = GxTextureDictCurrent();
        GxMemoryBuffer mb = {bytes.data(), uint32_t(bytes.size())};
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
        GxTexDictionary* d = GtPITexDictionaryStreamRead(s);
        GxStreamClose(s, nullptr);
        EXPECT_EQ(GxTextureDictCurrent(), current) << "reading a dictionary changed the current one";
        return d;
    }
};

TEST_F(TexDictStream, RecordLayoutAddressingAndNames) {
    Writer w;
    // The head is two 16-bit values: the number of textures, then the layout, 0 for fixed records
    // and 1 for chunks.
    w.U16(3);
    w.U16(0);
    w.Record("first", "", 1, 0x3002);  // U 0, V 3
    w.Image(4, 4, 11);
    w.Record("second", "m", 1, 0x0001);  // both 0
    w.Image(2, 2, 22);
    w.Record("a_name_of_thirty_two_characters!", "", 1, 0x2101);  // no terminator in the record
    w.Image(1, 1, 33);
    std::vector<uint8_t> bytes = w.Done();
    GxTexDictionary* d = Read(bytes);
    ASSERT_NE(d, nullptr);
    GxTexture* a = GxTextureDictLookup(d, "first");
    GxTexture* b = GxTextureDictLookup(d, "second");
    ASSERT_TRUE(a && b);
    // Bits 8 to 11 hold U and bits 12 to 15 hold V. A zero U takes over V, so 0x3002 becomes
    // 0x3302; when both are zero they become 1, so 0x0001 becomes 0x1101.
    EXPECT_EQ(a->filterAddressing, 0x3302u);
    EXPECT_EQ(b->filterAddressing, 0x1101u);
    EXPECT_STREQ(b->mask, "m");
    EXPECT_EQ((*RasterLevel(a->raster, 0))[0], 11);
    // The name fills all 32 bytes of its field, and the reader keeps 31 characters plus a
    // terminator, so the lookup leaves out the final '!'.
    GxTexture* c = GxTextureDictLookup(d, "a_name_of_thirty_two_characters");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::strlen(c->name), 31u);
    GxTextureDictDispose(d);
    // An empty dictionary.
    Writer e;
    e.U16(0);
    e.U16(0);
    std::vector<uint8_t> empty = e.Done();
    d = Read(empty);
    ASSERT_NE(d, nullptr);
    GxTextureDictDispose(d);
}

TEST_F(TexDictStream, ChunkLayoutMipChoicesAndResizing) {
    // Must be set before the read, because it makes the device answer the 8 x 8 request below with
    // a smaller raster.
    Device().maxTextureSide = 4;
    Writer w;
    w.U16(3);
    w.U16(1);
    w.U32(1);
    w.Image(4, 4, 1);
    w.TextureChunk("plain", 0x1102);  // filter 2: no mip levels
    w.U32(1);
    w.Image(4, 4, 2);
    w.TextureChunk("generated", 0x1104);  // filter 4 with one level: the device generates
    w.U32(2);
    w.Image(8, 8, 3);  // the device answers 4 x 4: both levels are resampled
    w.Image(4, 4, 4);
    w.TextureChunk("resized", 0x1106);
    std::vector<uint8_t> bytes = w.Done();
    GxTexDictionary* d = Read(bytes);
    ASSERT_NE(d, nullptr);
    GxTexture* plain = GxTextureDictLookup(d, "plain");
    GxTexture* gen = GxTextureDictLookup(d, "generated");
    GxTexture* resized = GxTextureDictLookup(d, "resized");
    ASSERT_TRUE(plain && gen && resized);
    EXPECT_EQ(plain->raster->format & 0x80, 0);
    // Both bits, 0x80 for mip levels and 0x10 for having them generated, must be set; "plain"
    // above must lack the first.
    EXPECT_EQ(gen->raster->format & 0x90, 0x90);
    EXPECT_EQ(resized->raster->width, 4);
    // The pictures are of one solid value, so resampling cannot change it and the first byte tells
    // which source image reached which level.
    EXPECT_EQ((*RasterLevel(resized->raster, 0))[0], 3);
    EXPECT_EQ((*RasterLevel(resized->raster, 1))[0], 4);
    EXPECT_EQ(resized->filterAddressing, 0x1106u);
    GxTextureDictDispose(d);
}

TEST_F(TexDictStream, DictionariesThatLieAreRefusedAndReleased) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Zero, negative and too many levels. The count is stored as 32 unsigned bits, so -3 goes out
    // as 0xFFFFFFFD.
    for (int32_t levels : {0, -3, 17}) {
        Writer w;
        w.U16(1);
        w.U16(1);
        w.U32(uint32_t(levels));
        w.Image(2, 2, 1);
        w.TextureChunk("x", 0x1101);
        cases.push_back({"level count out of range", w.Done()});
    }
    Writer cut;
    cut.U16(2);
    cut.U16(1);
    cut.U32(1);
    cut.Image(2, 2, 1);
    cut.TextureChunk("x", 0x1101);
    cut.U32(1);
    cut.Image(64, 64, 1);
    std::vector<uint8_t> c = cut.Done();
    // Takes the last 100 bytes off the 16,384 pixel bytes of the 64 x 64 image. By then the first
    // texture has been read completely, so the failure must release it as well.
    c.resize(c.size() - 100);  // the second texture runs short
    cases.push_back({"second texture cut", c});
    Writer head;
    // Only the count is present; the 16-bit layout value is missing.
    head.U16(1);
    cases.push_back({"head cut", head.Done()});
    // Taken before any failing read, so a raster left behind by one case would raise the count and
    // fail the comparison.
    const int32_t rasters = LiveSubstituteRasters();
    for (Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(Read(k.bytes), nullptr);
        EXPECT_EQ(LiveSubstituteRasters(), rasters);  // nothing of the failed read stays
    }
    // In the record layout a bad texture is skipped and the rest read.
    Writer rec;
    rec.U16(2);
    rec.U16(0);
    // Zero levels means that no image follows, so the next record starts directly behind these 72
    // bytes and the reader can carry on from there.
    rec.Record("bad", "", 0, 0x1101);
    rec.Record("good", "", 1, 0x1101);
    rec.Image(1, 1, 5);
    std::vector<uint8_t> r = rec.Done();
    GxTexDictionary* d = Read(r);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(GxTextureDictLookup(d, "good"), nullptr);
    GxTextureDictDispose(d);
}

}  // namespace
