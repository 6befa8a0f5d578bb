// UV animation: dictionaries through the stream, material slots and their
// sub-chunk, texture matrices over time, copies, and malformed input.
#include <cmath>
#include <cstring>

#include "graphics/gpuvanim.h"
#include "graphics/gxstring.h"
#include "world/world_support.h"

using namespace world_test;

namespace {

constexpr float kPi = 3.1415927f;

class UVAnim : public WorldEngine {
protected:
    void Attach() override {
        WorldEngine::Attach();
        ASSERT_TRUE(GtAnimInitialize());
        ASSERT_TRUE(GpUVAnimPluginAttach());
    }
    void TearDown() override {
        GtDictSchemaSetCurrentDict(GpUVAnimGetDictSchema(), nullptr);
        WorldEngine::TearDown();
    }
    // One node scrolling its offset from (0, 0) at time 0 to (1, 0.5) at 2 s.
    static GtAnimAnimation* Scroll(const char* name = "scroll", int32_t channel = 0) {
        GtAnimAnimation* a = GpUVAnimCreate(gpUVANIMLINEARKEYFRAME, 2, 2.0f, name);
        auto* k = static_cast<GpUVAnimKeyFrame*>(a->pFrames);
        k[0] = {{nullptr, 0.0f}, {1, 0, 0, 1, 0, 0}};
        k[1] = {{&k[0], 2.0f}, {1, 0, 0, 1, 1.0f, 0.5f}};
        GpUVAnimGetInfo(a)->channel[0] = channel;
        return a;
    }
    // One node turning from angle 0 to 3 pi / 2 over 1 s, unit scales.
    static GtAnimAnimation* Spin() {
        GtAnimAnimation* a = GpUVAnimCreate(gpUVANIMPARAMKEYFRAME, 2, 1.0f, "spin");
        auto* k = static_cast<GpUVAnimKeyFrame*>(a->pFrames);
        k[0] = {{nullptr, 0.0f}, {0, 1, 1, 0, 0, 0}};
        k[1] = {{&k[0], 1.0f}, {1.5f * kPi, 1, 1, 0, 0, 0}};
        GpUVAnimGetInfo(a)->channel[0] = 1;
        return a;
    }
    static Bytes WriteDict(const GtDictionary* d) {
        return world_test::Written([&](GxStream* s) { return GtDictionaryStreamWrite(d, s) != 0; });
    }
    static GtDictionary* ReadDict(const Bytes& b) {
        return world_test::ReadBack<GtDictionary>(
            b, gpUVANIMDICTCHUNK, [](GxStream* s) { return GtDictSchemaStreamReadDict(GpUVAnimGetDictSchema(), s); });
    }
    static Bytes WriteMtl(const GpMtl* m) {
        return world_test::Written([&](GxStream* s) { return GpMtlStreamSave(m, s) != nullptr; });
    }
    static GpMtl* ReadMtl(const Bytes& b) {
        return world_test::ReadBack<GpMtl>(b, gxID_MTLDEF, [](GxStream* s) { return GpMtlStreamLoad(s); });
    }
    // Where the matrix takes a texture coordinate (rows as vectors).
    static void Map(const GxMatrix* m, float u, float v, float* ou, float* ov) {
        *ou = u * m->right.x + v * m->up.x + m->pos.x;
        *ov = u * m->right.y + v * m->up.y + m->pos.y;
    }
};

TEST_F(UVAnim, ADictionaryOfAnimationsIsWrittenAndReadBackAsItWas) {
    GtDictionary* d = GtDictionaryNew(GpUVAnimGetDictSchema());
    ASSERT_NE(d, nullptr);
    GtAnimAnimation *scroll = Scroll(), *spin = Spin();
    ASSERT_TRUE(GtDictionaryAddEntry(d, scroll));
    ASSERT_TRUE(GtDictionaryAddEntry(d, spin));
    GpUVAnimRelease(scroll);  // the dictionary keeps them
    GpUVAnimRelease(spin);
    const Bytes first = WriteDict(d);
    // Dictionary header, struct (12 + 4), then per animation a header, the
    // toolkit's 20 bytes, 68 bytes of name and channels and 32 per keyframe.
    ASSERT_EQ(first.size(), 12u + 16u + 2 * (12u + 20u + 68u + 2 * 32u));
    GtDictionaryDelete(d);

    GtDictionary* back = ReadDict(first);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(GtDictionaryEntryCount(back), 2);
    EXPECT_EQ(GtDictSchemaGetCurrentDict(GpUVAnimGetDictSchema()), nullptr);  // read, not made current
    auto* s = static_cast<GtAnimAnimation*>(GtDictionaryFindEntry(back, "spin"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->interpInfo->typeID, gpUVANIMPARAMKEYFRAME);
    EXPECT_EQ(GpUVAnimGetInfo(s)->channel[0], 1);
    EXPECT_EQ(GpUVAnimGetInfo(s)->refCount, 1);
    EXPECT_FLOAT_EQ(static_cast<GpUVAnimKeyFrame*>(s->pFrames)[1].value[0], 1.5f * kPi);
    EXPECT_EQ(GtDictionaryFindEntry(back, "Spin"), nullptr);  // case counts
    // Names compare through the engine's compare hook.
    static int compared;
    compared = 0;
    auto* hooks = const_cast<GxStringHooks*>(GxStringHooksGet());
    const auto saved = hooks->vecStrcmp;
    hooks->vecStrcmp = [](const char* a, const char* b) {
        ++compared;
        return std::strcmp(a, b);
    };
    EXPECT_EQ(GtDictionaryFindEntry(back, "spin"), s);
    hooks->vecStrcmp = saved;
    EXPECT_EQ(compared, 2);  // "scroll", then "spin"
    EXPECT_EQ(WriteDict(back), first);

    GtDictSchemaSetCurrentDict(GpUVAnimGetDictSchema(), back);
    GtDictionaryDelete(back);
    EXPECT_EQ(GtDictSchemaGetCurrentDict(GpUVAnimGetDictSchema()), nullptr);
}

TEST_F(UVAnim, MaterialSlotsNameTheirAnimationsAndFindThemInTheCurrentDictionary) {
    GtDictionary* d = GtDictionaryNew(GpUVAnimGetDictSchema());
    GtAnimAnimation *scroll = Scroll(), *spin = Spin();
    GtDictionaryAddEntry(d, scroll);
    GtDictionaryAddEntry(d, spin);
    GpMtl* m = GpMtlNew();
    ASSERT_NE(GpUVAnimMaterialSetAnim(m, 0, scroll), nullptr);
    ASSERT_NE(GpUVAnimMaterialSetAnim(m, 3, spin), nullptr);
    const Bytes bytes = WriteMtl(m);
    const ChunkAt sub = Nth(bytes, gpUVANIMPLUGINID);
    ASSERT_EQ(sub.length, 80u);  // struct header, mask, two names
    EXPECT_EQ(GxGetLE32(&bytes[sub.payload + 12]), 0x9u);
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[sub.payload + 16]), "scroll");
    EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[sub.payload + 48]), "spin");
    GpMtlDispose(m);
    // A material without slots writes no sub-chunk.
    GpMtl* plain = GpMtlNew();
    EXPECT_EQ(Nth(WriteMtl(plain), gpUVANIMPLUGINID).type, 0u);
    GpMtlDispose(plain);

    // With the dictionary current the slots play its animations.
    GtDictSchemaSetCurrentDict(GpUVAnimGetDictSchema(), d);
    GpMtl* found = ReadMtl(bytes);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(GpUVAnimMaterialHasAnims(found));
    EXPECT_EQ(GpUVAnimMaterialGetSlots(found)->slot[3]->currentAnim, spin);
    EXPECT_EQ(GpUVAnimGetInfo(spin)->refCount, 3);  // ours, the dictionary's, the slot's
    EXPECT_NE(GpUVAnimMaterialGetMatrix(found, 0), nullptr);
    EXPECT_NE(GpUVAnimMaterialGetMatrix(found, 1), nullptr);
    EXPECT_EQ(WriteMtl(found), bytes);
    GpMtlDispose(found);
    EXPECT_EQ(GpUVAnimGetInfo(spin)->refCount, 2);

    // Without one, each slot gets a placeholder that holds the identity on matrix 0.
    GtDictSchemaSetCurrentDict(GpUVAnimGetDictSchema(), nullptr);
    GpMtl* alone = ReadMtl(bytes);
    ASSERT_NE(alone, nullptr);
    GpUVAnimMaterialSlots* slots = GpUVAnimMaterialGetSlots(alone);
    ASSERT_NE(slots->slot[3], nullptr);
    EXPECT_NE(slots->slot[3]->currentAnim, spin);
    EXPECT_STREQ(GpUVAnimGetInfo(slots->slot[3]->currentAnim)->name, "spin");
    EXPECT_EQ(GpUVAnimMaterialGetMatrix(alone, 1), nullptr);
    GpUVAnimMaterialAdvanceTime(alone, 0.5f);
    GpUVAnimMaterialRefreshMatrices(alone);
    float u, v;
    Map(GpUVAnimMaterialGetMatrix(alone, 0), 0.3f, 0.7f, &u, &v);
    EXPECT_FLOAT_EQ(u, 0.3f);
    EXPECT_FLOAT_EQ(v, 0.7f);
    GpMtlDispose(alone);

    GpUVAnimRelease(scroll);
    GpUVAnimRelease(spin);
    GtDictionaryDelete(d);
}

TEST_F(UVAnim, MatricesFollowTheKeyframesOverTime) {
    GpMtl* m = GpMtlNew();
    GtAnimAnimation *scroll = Scroll(), *spin = Spin();
    GpUVAnimMaterialSetAnim(m, 0, scroll);
    GpUVAnimMaterialSetAnim(m, 1, spin);
    const struct {
        float time;
        float scrollU, scrollV;  // matrix 0 takes (0, 0) here
        float angle;             // matrix 1 turns about (0.5, 0.5) by this
    } cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f},
        // 3 pi / 2 the short way round is -pi / 2: half-way is -pi / 4.
        {0.5f, 0.25f, 0.125f, -0.25f * kPi},
        {0.75f, 0.375f, 0.1875f, -0.375f * kPi},
        // Scroll at 1.5 s; spin (1 s long) wraps to 0.5 s.
        {1.5f, 0.75f, 0.375f, -0.25f * kPi},
    };
    for (const auto& c : cases) {
        GpUVAnimMaterialSetTime(m, c.time);
        GpUVAnimMaterialRefreshMatrices(m);
        float u, v;
        Map(GpUVAnimMaterialGetMatrix(m, 0), 0.0f, 0.0f, &u, &v);
        EXPECT_NEAR(u, c.scrollU, 1e-5f) << c.time;
        EXPECT_NEAR(v, c.scrollV, 1e-5f) << c.time;
        // The point (1, 0.5) is half a unit right of the centre.
        Map(GpUVAnimMaterialGetMatrix(m, 1), 1.0f, 0.5f, &u, &v);
        EXPECT_NEAR(u, 0.5f + 0.5f * std::cos(c.angle), 1e-5f) << c.time;
        EXPECT_NEAR(v, 0.5f + 0.5f * std::sin(c.angle), 1e-5f) << c.time;
    }

    // A copy plays the same animations at the same time, with its own matrices.
    GpUVAnimMaterialSetTime(m, 0.5f);
    GpMtl* copy = GpMtlNew();
    ASSERT_NE(GxExtensionRegistryCopy(GpMtlRegistry(), copy, m), nullptr);
    ASSERT_NE(GpUVAnimMaterialGetMatrix(copy, 0), nullptr);
    ASSERT_NE(GpUVAnimMaterialGetMatrix(copy, 1), nullptr);
    EXPECT_NE(GpUVAnimMaterialGetMatrix(copy, 0), GpUVAnimMaterialGetMatrix(m, 0));
    EXPECT_EQ(GpUVAnimGetInfo(scroll)->refCount, 3);
    GpUVAnimMaterialRefreshMatrices(copy);
    float u, v;
    Map(GpUVAnimMaterialGetMatrix(copy, 0), 0.0f, 0.0f, &u, &v);
    EXPECT_NEAR(u, 0.25f, 1e-5f);
    GpMtlDispose(copy);
    GpMtlDispose(m);
    GpUVAnimRelease(scroll);
    GpUVAnimRelease(spin);
}

TEST_F(UVAnim, OnlyEightNodesHaveChannelWords) {
    // Nine nodes of two keyframes each; every channel word drives nothing.
    GtAnimAnimation* a = GpUVAnimCreate(gpUVANIMLINEARKEYFRAME, 18, 1.0f, "nine");
    ASSERT_NE(a, nullptr);
    auto* k = static_cast<GpUVAnimKeyFrame*>(a->pFrames);
    for (int n = 0; n < 9; ++n) {
        k[n] = {{nullptr, 0.0f}, {1, 0, 0, 1, 0, 0}};
        k[9 + n] = {{&k[n], 1.0f}, {1, 0, 0, 1, 0, 0}};
    }
    for (int32_t& c : GpUVAnimGetInfo(a)->channel) c = 7;
    GpMtl* m = GpMtlNew();
    ASSERT_NE(GpUVAnimMaterialSetAnim(m, 0, a), nullptr);
    GpUVAnimRelease(a);  // the slot's reference is the only one: its count is 1
    GpUVAnimMaterialUpdateMatrices(m);
    GpUVAnimMaterialRefreshMatrices(m);
    // A ninth node read past the channel words would find the count 1 there
    // and drive matrix 1.
    EXPECT_EQ(GpUVAnimMaterialGetMatrix(m, 0), nullptr);
    EXPECT_EQ(GpUVAnimMaterialGetMatrix(m, 1), nullptr);
    GpMtlDispose(m);
}

// A node's first keyframe has no predecessor and the field stored with it is
// never followed: whatever a writer left there (0, naming itself, or a large
// index) reads as none, and the dictionary writes out as it was.
TEST_F(UVAnim, FirstKeyframesPredecessorFieldsAreNotRead) {
    GtDictionary* d = GtDictionaryNew(GpUVAnimGetDictSchema());
    GtAnimAnimation* scroll = Scroll();
    GtDictionaryAddEntry(d, scroll);
    GpUVAnimRelease(scroll);
    const Bytes clean = WriteDict(d);
    GtDictionaryDelete(d);
    const size_t firstKey = 12 + 16 + 12 + 20 + 68;
    for (uint32_t value : {0u, 1u, 12345u}) {
        Bytes bytes = clean;
        Put32(bytes, firstKey + 28, value);
        GtDictionary* back = ReadDict(bytes);
        ASSERT_NE(back, nullptr) << value;
        auto* a = static_cast<GtAnimAnimation*>(GtDictionaryFindEntry(back, "scroll"));
        ASSERT_NE(a, nullptr);
        auto* k = static_cast<GpUVAnimKeyFrame*>(a->pFrames);
        EXPECT_EQ(k[0].head.prevFrame, nullptr) << value;
        EXPECT_EQ(k[1].head.prevFrame, &k[0]) << value;
        EXPECT_EQ(WriteDict(back), clean) << value;
        GtDictionaryDelete(back);
    }
}

TEST_F(UVAnim, MalformedStreamsFailCleanly) {
    GtDictionary* d = GtDictionaryNew(GpUVAnimGetDictSchema());
    GtAnimAnimation* scroll = Scroll();
    GtDictionaryAddEntry(d, scroll);
    GpMtl* m = GpMtlNew();
    GpUVAnimMaterialSetAnim(m, 2, scroll);
    GpUVAnimRelease(scroll);
    const Bytes dict = WriteDict(d), mtl = WriteMtl(m);
    GtDictionaryDelete(d);
    GpMtlDispose(m);
    const size_t count = 12 + 12;                    // the dictionary's entry count
    const size_t firstKey = 12 + 16 + 12 + 20 + 68;  // the first keyframe record
    const ChunkAt sub = Nth(mtl, gpUVANIMPLUGINID);
    const struct {
        const char* what;
        bool dictionary;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"more entries than the stream holds", true, count, 1000000},
        {"a negative entry count", true, count, 0x80000000u},
        {"a predecessor after its keyframe", true, firstKey + 32 + 28, 5},
        {"no keyframe naming the first", true, firstKey + 32 + 28, 0xFFFFFFFFu},
        {"a slot mask beyond eight slots", false, sub.payload + 12, 0x104},
        {"a mask naming more slots than the chunk holds", false, sub.payload + 12, 0x6},
    };
    for (const auto& c : cases) {
        Bytes bad = c.dictionary ? dict : mtl;
        Put32(bad, c.at, c.value);
        if (c.dictionary) {
            GtDictionary* r = ReadDict(bad);
            EXPECT_EQ(r, nullptr) << c.what;
            if (r) GtDictionaryDelete(r);
        } else {
            GpMtl* r = ReadMtl(bad);
            EXPECT_EQ(r, nullptr) << c.what;
            if (r) GpMtlDispose(r);
        }
    }
    GtDictionary* ok = ReadDict(dict);
    ASSERT_NE(ok, nullptr);
    GtDictionaryDelete(ok);
}

}  // namespace
