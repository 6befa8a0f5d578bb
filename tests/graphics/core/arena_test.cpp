// Resources arena (heap and eviction order), string hooks and grow arrays.
#include <cstring>
#include "gx_core_support.h"
#include "graphics/gxarena.h"
#include "graphics/gxgrowarray.h"
#include "graphics/gxstring.h"

using namespace gx_test;

namespace {

// A heap over a local block, aligned so the numbers are exact.
struct LocalHeap {
    alignas(32) uint8_t block[1024];
};

TEST(ArenaHeap, TooSmallABlockIsRefused) {
    LocalHeap h;
    EXPECT_FALSE(GxArenaHeapInit(h.block, 64));  // header at 32, nothing left for a 32-byte payload
    EXPECT_TRUE(GxArenaHeapInit(h.block, 96));
}

TEST(ArenaHeap, SplitOnlyWhenMoreThan64BytesAreLeft) {
    LocalHeap h;
    // 32 header + 128 payload after the first boundary.
    ASSERT_TRUE(GxArenaHeapInit(h.block, 32 + 32 + 128));
    void* a = GxArenaHeapAlloc(h.block, 1);  // a request of 1 byte takes 32
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GxArenaHeapPayloadSize(a), 32u);
    void* rest = GxArenaHeapAlloc(h.block, 64);  // the split-off 64-byte block
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(GxArenaHeapPayloadSize(rest), 64u);
    EXPECT_EQ(GxArenaHeapAlloc(h.block, 1), nullptr);

    LocalHeap h2;
    ASSERT_TRUE(GxArenaHeapInit(h2.block, 32 + 32 + 96));
    void* b = GxArenaHeapAlloc(h2.block, 32);
    EXPECT_EQ(GxArenaHeapPayloadSize(b), 96u);  // 96 is not more than 32 + 64: no split
}

TEST(ArenaHeap, FreedNeighboursMerge) {
    LocalHeap h;
    ASSERT_TRUE(GxArenaHeapInit(h.block, sizeof(h.block)));
    void* a = GxArenaHeapAlloc(h.block, 96);
    void* b = GxArenaHeapAlloc(h.block, 96);
    void* c = GxArenaHeapAlloc(h.block, 96);
    ASSERT_TRUE(a && b && c);
    GxArenaHeapFree(a);
    GxArenaHeapFree(b);
    // a and b merged: 96 + 32 + 96 bytes fit where they were.
    void* ab = GxArenaHeapAlloc(h.block, 224);
    EXPECT_EQ(ab, a);
}

class Arena : public CoreEngine {};

int g_notified = 0;
void Notify(GxArenaEntry*) { ++g_notified; }

TEST_F(Arena, EvictsTheLeastRecentlyUsedFirst) {
    // The engine's arena is 64 KB: entries of 20 KB fit three at a time.
    const size_t size = 20 * 1024;
    GxArenaEntry* slot[4] = {};
    for (int i = 0; i < 3; ++i) ASSERT_NE(GxArenaEntryAlloc(&slot[i], &slot[i], size, Notify), nullptr);
    EXPECT_EQ(GxArenaBytesInUse(), 3 * size);
    GxArenaAge();              // all three become aging; newest first: 2, 1, 0
    GxArenaEntryUse(slot[0]);  // 0 was used in the new frame
    g_notified = 0;
    ASSERT_NE(GxArenaEntryAlloc(&slot[3], &slot[3], size, Notify), nullptr);
    // The oldest unused entry went: 1 (2 is more recent, 0 was used).
    EXPECT_EQ(g_notified, 1);
    EXPECT_EQ(slot[1], nullptr);
    EXPECT_NE(slot[0], nullptr);
    EXPECT_NE(slot[2], nullptr);
    EXPECT_EQ(GxArenaBytesEvicted(), size);
    // Next the aging list's last entry (2), then the oldest of the current list (0).
    GxArenaEntry* extra = nullptr;
    ASSERT_NE(GxArenaEntryAlloc(&extra, &extra, size, Notify), nullptr);
    EXPECT_EQ(slot[2], nullptr);
    EXPECT_NE(slot[0], nullptr);
    GxArenaEntry* extra2 = nullptr;
    ASSERT_NE(GxArenaEntryAlloc(&extra2, &extra2, size, Notify), nullptr);
    EXPECT_EQ(slot[0], nullptr);
    EXPECT_NE(slot[3], nullptr);
    EXPECT_EQ(g_notified, 3);
    GxArenaAge();
    EXPECT_EQ(GxArenaBytesEvicted(), 0u);
    GxArenaEntryFree(extra);
    GxArenaEntryFree(extra2);
    EXPECT_EQ(extra, nullptr);
    EXPECT_EQ(GxArenaBytesInUse(), size);
    // The last entry's owner slot lives in this test: free it before the engine halts.
    GxArenaEntryFree(slot[3]);
}

TEST_F(Arena, TooLargeAnEntryFailsAfterEvictingEverything) {
    GxArenaEntry* a = nullptr;
    GxArenaEntry* big = reinterpret_cast<GxArenaEntry*>(1);
    ASSERT_NE(GxArenaEntryAlloc(nullptr, &a, 100, nullptr), nullptr);
    TakeError();
    EXPECT_EQ(GxArenaEntryAlloc(nullptr, &big, 1 << 20, nullptr), nullptr);
    EXPECT_EQ(big, nullptr);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(TakeError().errorCode, gxERRARENA);
}

TEST(ArenaOpen, ArenaTooSmallFailsStart) {
    InstallSubstituteDevice();
    ASSERT_TRUE(GxEngineInit(nullptr, 0, 40));
    GxEngineOpenArgs args = {nullptr};
    ASSERT_TRUE(GxEngineOpen(&args));
    TakeError();
    EXPECT_FALSE(GxEngineStart());
    EXPECT_EQ(TakeError().errorCode, gxERRARENA);
    EXPECT_TRUE(GxEngineShut());
    EXPECT_TRUE(GxEngineFinish());
    RemoveSubstituteDevice();
}

TEST(StringHooks, CaseBlindComparisonAndCaseChanges) {
    EXPECT_EQ(GxStricmp("Texture01", "tEXTURE01"), 0);
    EXPECT_LT(GxStricmp("abc", "abd"), 0);
    EXPECT_GT(GxStricmp("abcd", "ABC"), 0);
    // A missing string never equals a present one.
    EXPECT_NE(GxStricmp(nullptr, "a"), 0);
    EXPECT_NE(GxStricmp("a", nullptr), 0);
    EXPECT_NE(GxStricmp(nullptr, ""), 0);
    char s[] = "MiXeD 12!";
    EXPECT_STREQ(GxStrupr(s), "MIXED 12!");
    EXPECT_STREQ(GxStrlwr(s), "mixed 12!");
    EXPECT_EQ(GxStrupr(nullptr), nullptr);
    const char* p = "a/b/c";
    EXPECT_EQ(GxStrchr(p, '/'), p + 1);
    EXPECT_EQ(GxStrrchr(p, '/'), p + 3);
    EXPECT_EQ(GxStrchr(p, 0), p + 5);
    EXPECT_EQ(GxStrchr(p, 'z'), nullptr);
    EXPECT_TRUE(GxPathIsAbsolute("c:\\x.bmp"));
    EXPECT_TRUE(GxPathIsAbsolute("\\x"));
    EXPECT_FALSE(GxPathIsAbsolute("textures/x.png"));
    EXPECT_FALSE(GxPathIsAbsolute("1:x"));
}

TEST_F(Arena, StringHooksInTheInstance) {
    const GxStringHooks* h = GxStringHooksGet();
    EXPECT_EQ(h->vecStricmp, GxStricmp);
    char buf[32];
    h->vecSprintf(buf, "%s-%d", "ks", 7);
    EXPECT_STREQ(buf, "ks-7");
}

TEST_F(Arena, GrowArrays) {
    GxGrowArray* a = GxGrowArrayNew(sizeof(int32_t), 0x30000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GxGrowArrayData(a), nullptr);
    for (int i = 0; i < 21; ++i) *static_cast<int32_t*>(GxGrowArrayAppend(a, 0x30000)) = i;
    EXPECT_EQ(a->capacity, 25);
    EXPECT_EQ(*static_cast<int32_t*>(GxGrowArrayEntry(a, 20)), 20);
    auto* first = static_cast<int32_t*>(GxGrowArrayAppendN(a, 10, 0x30000));
    EXPECT_EQ(a->count, 31);
    EXPECT_EQ(a->capacity, 25 + 6 + 10);
    EXPECT_EQ(first, static_cast<int32_t*>(GxGrowArrayEntry(a, 21)));
    GxGrowArrayDropLast(a, 30);
    EXPECT_EQ(a->count, 1);
    EXPECT_EQ(GxGrowArrayEnd(a), GxGrowArrayEntry(a, 1));
    void* entries = GxGrowArrayRelease(a);
    ASSERT_NE(entries, nullptr);
    GxEngineFreeMemory(entries);
    GxGrowArray* empty = GxGrowArrayNew(8, 0);
    EXPECT_EQ(GxGrowArrayRelease(empty), nullptr);
}

}  // namespace
