// User data: arrays on a material streamed byte for byte, copied deeply, the
// geometry accessors, and malformed sub-chunks that fail the owner's read.
#include <cstring>
#include <string>

#include "graphics/gpgeom.h"
#include "graphics/gpuserdata.h"
#include "world/world_support.h"

using namespace world_test;

namespace {

// Fixture for the user-data tests: Sample builds a material with known arrays, while Write and
// Read take it through the material stream, so tests can compare raw bytes as well as the arrays
// read back.
class UserData : public WorldEngine {
protected:
    void Attach() override {
        WorldEngine::Attach();
        ASSERT_TRUE(GpUserDataPluginAttach());
    }
    static GpUserDataTable* Of(GpMtl* m) { return GpUserDataTableOf(gpUSERDATAMATERIAL, m); }
    // A material holding: "ids" = {7, -2}; an unnamed empty-format array;
    // "" (empty name) = {1.5f}; "tags" = {"door12", none}.
    GpMtl* Sample() {
        // The caller owns the returned material and must dispose of it.
        GpMtl* m = GpMtlNew();
        GpUserDataTable* t = Of(m);
        // The add returns the new array's index, which the lines below rely on when they go
        // through t->arrays directly.
        EXPECT_EQ(GpUserDataTableAddArray(t, "ids", gpINTUSERDATA, 2), 0);
        static_cast<int32_t*>(t->arrays[0].data)[0] = 7;
        static_cast<int32_t*>(t->arrays[0].data)[1] = -2;
        EXPECT_EQ(GpUserDataTableAddArray(t, nullptr, gpNAUSERDATA, 0), 1);
        EXPECT_EQ(GpUserDataTableAddArray(t, "", gpREALUSERDATA, 1), 2);
        static_cast<float*>(t->arrays[2].data)[0] = 1.5f;
        EXPECT_EQ(GpUserDataTableAddArray(t, "tags", gpSTRINGUSERDATA, 2), 3);
        // Only element 0 is set; element 1 stays null and gives the tests their missing string.
        EXPECT_TRUE(GpUserDataArraySetString(&t->arrays[3], 0, "door12"));
        return m;
    }
    static Bytes Write(const GpMtl* m) {
        return world_test::Written([&](GxStream* s) { return GpMtlStreamSave(m, s) != nullptr; });
    }
    static GpMtl* Read(const Bytes& b) {
        return world_test::ReadBack<GpMtl>(b, gxID_MTLDEF, [](GxStream* s) { return GpMtlStreamLoad(s); });
    }
};

// Appends the low byte first, so 0xFFFFFFFE becomes FE FF FF FF whatever the host's byte order.
void Le(Bytes* b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The length counts the closing zero and nothing is padded: "ids" gives the word 4 and then 4
// bytes.
void Text(Bytes* b, const char* s) {
    Le(b, static_cast<uint32_t>(std::strlen(s) + 1));
    b->insert(b->end(), s, s + std::strlen(s) + 1);
}

TEST_F(UserData, ArraysAreWrittenAsTheirSubChunkSaysAndReadBackTheSame) {
    GpMtl* m = Sample();
    const Bytes first = Write(m);
    const ChunkAt sub = Nth(first, gpUSERDATAPLUGINID);
    ASSERT_NE(sub.type, 0u) << "no user-data sub-chunk";

    // By hand: three arrays written (the empty-format one is left out).
    Bytes want;
    Le(&want, 3);
    Text(&want, "ids");
    // After the name come format, element count and elements; -2 appears as its two's complement
    // word.
    Le(&want, 1), Le(&want, 2), Le(&want, 7), Le(&want, 0xFFFFFFFEu);
    Text(&want, "");  // an empty name: length 1 and its zero
    // 0x3FC00000 is the bit pattern of the float 1.5.
    Le(&want, 2), Le(&want, 1), Le(&want, 0x3FC00000u);
    Text(&want, "tags");
    Le(&want, 3), Le(&want, 2);
    Text(&want, "door12");
    Le(&want, 0);  // a missing string
    ASSERT_EQ(sub.length, want.size());
    EXPECT_EQ(Bytes(first.begin() + sub.payload, first.begin() + sub.payload + sub.length), want);

    GpMtl* back = Read(first);
    ASSERT_NE(back, nullptr);
    GpUserDataTable* t = Of(back);
    // Leaving out the empty-format array shifts the later ones down: "" moves from index 2 to 1
    // and "tags" from 3 to 2.
    ASSERT_EQ(t->count, 3);
    EXPECT_STREQ(t->arrays[0].name, "ids");
    EXPECT_EQ(GpUserDataArrayIntAt(&t->arrays[0], 1), -2);
    EXPECT_STREQ(t->arrays[1].name, "");
    EXPECT_EQ(GpUserDataArrayFloatAt(&t->arrays[1], 0), 1.5f);
    EXPECT_EQ(GpUserDataArrayQueryFormat(&t->arrays[2]), gpSTRINGUSERDATA);
    EXPECT_EQ(GpUserDataArrayQueryCount(&t->arrays[2]), 2);
    EXPECT_STREQ(GpUserDataArrayStringAt(&t->arrays[2], 0), "door12");
    EXPECT_EQ(GpUserDataArrayStringAt(&t->arrays[2], 1), nullptr);
    // Out of range or of another format: nothing, never a stray read.
    EXPECT_EQ(GpUserDataArrayIntAt(&t->arrays[0], 2), 0);
    EXPECT_EQ(GpUserDataArrayIntAt(&t->arrays[1], 0), 0);
    EXPECT_EQ(GpUserDataArrayStringAt(&t->arrays[2], -1), nullptr);
    // The table now holds three arrays instead of four, yet the whole material must still write
    // the same bytes.
    EXPECT_EQ(Write(back), first);

    // A material without arrays writes no sub-chunk at all.
    GpMtl* plain = GpMtlNew();
    // Type 0 is how Nth reports that no such chunk was found.
    EXPECT_EQ(Nth(Write(plain), gpUSERDATAPLUGINID).type, 0u);
    GpMtlDispose(plain);
    GpMtlDispose(back);
    GpMtlDispose(m);
}

TEST_F(UserData, ACopyOwnsItsOwnArraysAndReplacesWhatTheTargetHeld) {
    GpMtl* m = Sample();
    GpMtl* other = GpMtlNew();
    // Gives the target an array of its own, so that a copy which appended would end with five
    // arrays instead of four.
    ASSERT_EQ(GpUserDataTableAddArray(Of(other), "old", gpINTUSERDATA, 3), 0);
    ASSERT_NE(GxExtensionRegistryCopy(GpMtlRegistry(), other, m), nullptr);
    GpUserDataTable* t = Of(other);
    // Unlike the stream, a copy keeps the empty-format array, so "tags" stays at index 3.
    ASSERT_EQ(t->count, 4);
    EXPECT_STREQ(t->arrays[0].name, "ids");
    // This compares addresses, not text: equal names must sit in separate storage.
    EXPECT_NE(t->arrays[0].name, Of(m)->arrays[0].name);
    EXPECT_NE(t->arrays[3].data, Of(m)->arrays[3].data);
    EXPECT_STREQ(GpUserDataArrayStringAt(&t->arrays[3], 0), "door12");
    // Disposing of the source first means the checks below would read freed memory if anything
    // were still shared.
    GpMtlDispose(m);  // the copy lives on alone
    EXPECT_STREQ(GpUserDataArrayStringAt(&t->arrays[3], 0), "door12");
    EXPECT_EQ(GpUserDataArrayIntAt(&t->arrays[0], 0), 7);
    GpMtlDispose(other);
}

TEST_F(UserData, AGeometryCountsTheArraysThatHoldDataButIndexesThemAll) {
    GpGeom* g = GpGeomNew(3, 1, 0);
    ASSERT_NE(g, nullptr);
    GpUserDataTable* t = GpUserDataTableOf(gpUSERDATAGEOMETRY, g);
    ASSERT_NE(t, nullptr);
    GpUserDataTableAddArray(t, "a", gpINTUSERDATA, 1);
    GpUserDataTableAddArray(t, "b", gpINTUSERDATA, 0);  // no data
    GpUserDataTableAddArray(t, "c", gpSTRINGUSERDATA, 1);
    // The count is 2 although valid indexes run from 0 to 2, so a loop bounded by this count would
    // never reach "c".
    EXPECT_EQ(GpUserDataGeometryArrayCount(g), 2);
    ASSERT_NE(GpUserDataGeometryArrayAt(g, 2), nullptr);
    EXPECT_STREQ(GpUserDataGeometryArrayAt(g, 2)->name, "c");
    EXPECT_EQ(GpUserDataGeometryArrayAt(g, 3), nullptr);
    EXPECT_EQ(GpUserDataGeometryArrayAt(g, -1), nullptr);
    GpGeomDispose(g);
}

TEST_F(UserData, AMalformedSubChunkFailsTheOwnersRead) {
    GpMtl* m = Sample();
    const Bytes good = Write(m);
    GpMtlDispose(m);
    const ChunkAt sub = Nth(good, gpUSERDATAPLUGINID);
    const size_t p = sub.payload;
    // Offsets in the payload: 0 n; 4 name length of "ids"; 12 its format;
    // 16 its count; "tags" strings start after the float array.
    const size_t tagsFirstString = p + sub.length - 4 - 11;
    // Each case overwrites one 32-bit word at an absolute offset in the stream, leaving the
    // chunk's own length as it was.
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"more arrays than the sub-chunk holds", p, 1000000},
        {"a negative array count", p, 0x80000000u},
        {"a name longer than the sub-chunk", p + 4, 5000},
        {"an unknown format", p + 12, 9},
        {"format 0 in the stream", p + 12, 0},
        {"more elements than the sub-chunk holds", p + 16, 0x7FFFFFFF},
        {"a negative element count", p + 16, 0xFFFFFFFFu},
        {"a string longer than the sub-chunk", tagsFirstString, 1000},
    };
    for (const auto& c : cases) {
        // Starts from a fresh copy each time, so one case's damage never carries into the next.
        Bytes bad = good;
        Put32(bad, c.at, c.value);
        GpMtl* read = Read(bad);
        EXPECT_EQ(read, nullptr) << c.what;
        // EXPECT_EQ does not stop the test, so a material that was read after all is released
        // before the next case.
        if (read) GpMtlDispose(read);
    }
    // The untouched stream still reads.
    GpMtl* ok = Read(good);
    // Shows that the rejections came from the changed words, and that failed reads do not spoil a
    // later one.
    EXPECT_NE(ok, nullptr);
    if (ok) GpMtlDispose(ok);
}

}  // namespace
