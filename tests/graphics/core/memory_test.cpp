// Block pools, memory hooks and the error slot.
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <vector>
#include "core/gxcheck.h"
#include "gx_core_support.h"
#include "graphics/gxmemory.h"

using namespace gx_test;

namespace {

class BlockPools : public CoreEngine {};

TEST_F(BlockPools, SeventeenthEntryMakesASecondBlockAndEmptyBlocksAreFreed) {
    GxBlockPool* pool = GxBlockPoolNew(24, 16, 4, gxHINTGLOBAL);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(GxBlockPoolBlockCount(pool), 1);
    std::vector<void*> first;
    for (int i = 0; i < 16; ++i) first.push_back(GxBlockPoolTake(pool, gxHINTOBJECT));
    EXPECT_EQ(GxBlockPoolBlockCount(pool), 1);
    // Entries are consecutive and distinct.
    for (int i = 1; i < 16; ++i) EXPECT_EQ(static_cast<uint8_t*>(first[i]) - static_cast<uint8_t*>(first[i - 1]), 24);
    void* seventeenth = GxBlockPoolTake(pool, gxHINTOBJECT);
    ASSERT_NE(seventeenth, nullptr);
    EXPECT_EQ(GxBlockPoolBlockCount(pool), 2);
    for (void* e : first) EXPECT_EQ(GxBlockPoolGive(pool, e), pool);
    EXPECT_EQ(GxBlockPoolBlockCount(pool), 1);
    // The survivor is still handed out as used: the next take is a different entry.
    void* again = GxBlockPoolTake(pool, gxHINTOBJECT);
    EXPECT_NE(again, seventeenth);
    GxBlockPoolDispose(pool);
}

TEST_F(BlockPools, SpareBitmapBitsAreNeverHandedOut) {
    GxBlockPool* pool = GxBlockPoolNew(8, 5, 4, gxHINTGLOBAL);
    std::set<void*> seen;
    for (int i = 0; i < 5; ++i) seen.insert(GxBlockPoolTake(pool, 0));
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(GxBlockPoolBlockCount(pool), 1);
    GxBlockPoolTake(pool, 0);  // the sixth needs a new block
    EXPECT_EQ(GxBlockPoolBlockCount(pool), 2);
    GxBlockPoolDispose(pool);
}

TEST_F(BlockPools, AlignmentRoundsEntriesAndPlacesThemOnBoundaries) {
    GxBlockPool* pool = GxBlockPoolNew(12, 8, 16, gxHINTGLOBAL);
    EXPECT_EQ(pool->entrySize, 16u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(reinterpret_cast<uintptr_t>(GxBlockPoolTake(pool, 0)) % 16, 0u);
    GxBlockPoolDispose(pool);
}

TEST_F(BlockPools, ForeignGiveChangesNothingAndTrimKeepsUsedBlocks) {
    GxBlockPool* pool = GxBlockPoolNew(8, 4, 4, gxHINTGLOBAL);
    int local = 0;
    EXPECT_EQ(GxBlockPoolGive(pool, &local), nullptr);
    void* a = GxBlockPoolTake(pool, 0);
    for (int i = 0; i < 4; ++i) GxBlockPoolTake(pool, 0);  // spills into a second block
    EXPECT_EQ(GxBlockPoolBlockCount(pool), 2);
    GxBlockPoolTrim(pool);
    EXPECT_EQ(GxBlockPoolBlockCount(pool), 2);
    std::vector<void*> used;
    GxBlockPoolForEachUsed(
        pool, [](void* e, void* d) { static_cast<std::vector<void*>*>(d)->push_back(e); }, &used);
    EXPECT_EQ(used.size(), 5u);
    // For-each may give entries back while it walks.
    GxBlockPoolForEachUsed(
        pool, [](void* e, void* d) { GxBlockPoolGive(static_cast<GxBlockPool*>(d), e); }, pool);
    EXPECT_EQ(GxBlockPoolBlockCount(pool), 0);
    (void)a;
    GxBlockPoolDispose(pool);
}

TEST_F(BlockPools, InPlacePoolKeepsCallerStorage) {
    GxBlockPool storage;
    GxBlockPool* pool = GxBlockPoolNewInPlace(32, 4, 4, 2, &storage, gxHINTGLOBAL);
    ASSERT_EQ(pool, &storage);
    EXPECT_EQ(GxBlockPoolBlockCount(pool), 2);
    EXPECT_EQ(pool->flags & gxPOOLCALLERSTORAGE, static_cast<uint32_t>(gxPOOLCALLERSTORAGE));
    GxBlockPoolDispose(pool);
}

// Takes and gives in a random order against a model of the live entries:
// every take hands out an entry no one holds, sound and aligned, and makes a
// new block only when every block is full; what an entry holds survives the
// others' takes and gives; the validation walk holds after every step; and
// the used entries are exactly the live ones.
TEST_F(BlockPools, FreedEntriesAreTakenAgainBeforeAnyNewBlock) {
    const int32_t perBlock = 7;  // the bitmap byte has a spare bit
    GxBlockPool* pool = GxBlockPoolNew(24, perBlock, 8, gxHINTGLOBAL);
    ASSERT_NE(pool, nullptr);
    std::map<void*, uint64_t> live;  // entry -> the serial written into it
    std::vector<void*> order;        // the live entries, for picking one at random
    std::mt19937 rng(79);
    uint64_t serial = 0;
    for (int step = 0; step < 6000; ++step) {
        // Grow towards about 300 entries, shrink to a few, grow again.
        const size_t target = (step / 1500) % 2 == 0 ? 300 : 5;
        const bool take = order.empty() || (order.size() < target ? rng() % 4 != 0 : rng() % 4 == 0);
        const int32_t blocks = GxBlockPoolBlockCount(pool);
        if (take) {
            void* e = GxBlockPoolTake(pool, gxHINTOBJECT);
            ASSERT_NE(e, nullptr);
            ASSERT_EQ(live.count(e), 0u) << "an entry handed out twice at step " << step;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(e) % 8, 0u);
            const bool allFull = static_cast<int32_t>(live.size()) == blocks * perBlock;
            ASSERT_EQ(GxBlockPoolBlockCount(pool), blocks + (allFull ? 1 : 0))
                << "a block made while another had a free entry, or none when all were full, at step " << step;
            ++serial;
            std::memcpy(e, &serial, sizeof serial);
            std::memcpy(static_cast<uint8_t*>(e) + 16, &serial, sizeof serial);
            live[e] = serial;
            order.push_back(e);
        } else {
            const size_t pick = rng() % order.size();
            void* e = order[pick];
            order[pick] = order.back();
            order.pop_back();
            uint64_t head = 0, tail = 0;
            std::memcpy(&head, e, sizeof head);
            std::memcpy(&tail, static_cast<uint8_t*>(e) + 16, sizeof tail);
            ASSERT_EQ(head, live[e]) << "an entry overwritten while held, at step " << step;
            ASSERT_EQ(tail, live[e]) << "an entry overwritten while held, at step " << step;
            live.erase(e);
            ASSERT_EQ(GxBlockPoolGive(pool, e), pool);
            const int32_t after = GxBlockPoolBlockCount(pool);
            ASSERT_TRUE(after == blocks || after == blocks - 1);
        }
        ASSERT_EQ(GxBlockPoolCheck(pool), nullptr) << "at step " << step;
    }
    std::set<void*> used;
    GxBlockPoolForEachUsed(
        pool, [](void* e, void* d) { static_cast<std::set<void*>*>(d)->insert(e); }, &used);
    std::set<void*> expected;
    for (const auto& entry : live) expected.insert(entry.first);
    EXPECT_EQ(used, expected);
    for (void* e : order) EXPECT_EQ(GxBlockPoolGive(pool, e), pool);
    EXPECT_EQ(GxBlockPoolBlockCount(pool), 0);
    EXPECT_EQ(GxBlockPoolCheck(pool), nullptr);
    GxBlockPoolDispose(pool);
}

// An entry given back twice stops the checked builds at once.
TEST_F(BlockPools, GivingAnEntryBackTwiceStops) {
    if (!GxChecksCompiledIn()) GTEST_SKIP() << "built without the library's checks";
    GxBlockPool* pool = GxBlockPoolNew(16, 4, 4, gxHINTGLOBAL);
    ASSERT_NE(pool, nullptr);
    void* kept = GxBlockPoolTake(pool, 0);
    void* e = GxBlockPoolTake(pool, 0);
    ASSERT_EQ(GxBlockPoolGive(pool, e), pool);
    EXPECT_DEATH(GxBlockPoolGive(pool, e), "graphics check failed: Bitmap");
    EXPECT_EQ(GxBlockPoolGive(pool, kept), pool);
    GxBlockPoolDispose(pool);
}

TEST(BlockPoolsOff, TakeAndGiveArePlainAllocations) {
    InstallSubstituteDevice();
    ASSERT_TRUE(GxEngineInit(nullptr, gxENGINEINITNOPOOLS, 0));
    GxEngineOpenArgs args = {nullptr};
    ASSERT_TRUE(GxEngineOpen(&args));
    ASSERT_TRUE(GxEngineStart());
    GxBlockPool* pool = GxBlockPoolNew(40, 16, 4, gxHINTGLOBAL);
    EXPECT_EQ(GxBlockPoolBlockCount(pool), 0);
    void* e = GxEngineTake(pool, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(GxBlockPoolBlockCount(pool), 0);
    EXPECT_EQ(GxEngineGive(pool, e), pool);
    GxBlockPoolDispose(pool);
    // Matrices come from a pool too: they still work without pools.
    GxMatrix* m = GxMatrixNew();
    ASSERT_NE(m, nullptr);
    GxMatrixDispose(m);
    EXPECT_TRUE(GxEngineHalt());
    EXPECT_TRUE(GxEngineShut());
    EXPECT_TRUE(GxEngineFinish());
    RemoveSubstituteDevice();
}

class ErrorSlot : public CoreEngine {};

TEST_F(ErrorSlot, FirstErrorStaysAndCommonCodesDropThePluginId) {
    GxErrorPostCode(2, 0x80000013u);
    GxErrorPostCode(1, 5);
    GxErrorInfo e = TakeError();
    EXPECT_EQ(e.pluginID, 0);
    EXPECT_EQ(static_cast<uint32_t>(e.errorCode), 0x80000013u);
    e = TakeError();
    EXPECT_EQ(e.pluginID, 0);
    EXPECT_EQ(static_cast<uint32_t>(e.errorCode), gxERRNOERROR);
    GxErrorPostCode(2, 40);
    e = TakeError();
    EXPECT_EQ(e.pluginID, 2);
    EXPECT_EQ(e.errorCode, 40);
}

}  // namespace
