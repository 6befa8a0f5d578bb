// The graphics library's validation walks: rings of links, block pools and
// the dirty-frame list each report the breakage they are meant to catch.
#include <string>
#include <utility>

#include "core/gxcheck.h"
#include "graphics/gxframe.h"
#include "graphics/gxmemory.h"
#include "gx_core_support.h"

using namespace gx_test;

namespace {

bool Names(const char* fault, const char* part) { return fault && std::string(fault).find(part) != std::string::npos; }

TEST(GxChecks, RingWalkFindsBrokenAndOpenRings) {
    GxLink head, a, b;
    GxLinkInit(&head);
    EXPECT_EQ(GxLinkRingCheck(&head, 4), nullptr);  // empty ring
    GxLinkInsertAfter(&head, &a);
    GxLinkInsertAfter(&a, &b);
    EXPECT_EQ(GxLinkRingCheck(&head, 4), nullptr);

    b.prev = &head;  // a's successor does not point back at a
    EXPECT_TRUE(Names(GxLinkRingCheck(&head, 4), "does not come back"));
    b.prev = &a;

    b.next = &a;  // b loops back to a: the walk would never return to the head
    a.prev = &b;
    EXPECT_TRUE(Names(GxLinkRingCheck(&head, 16), "does not come back"));  // head's successor disowns it
    b.next = &head;
    a.prev = &head;
    EXPECT_EQ(GxLinkRingCheck(&head, 4), nullptr);
    EXPECT_TRUE(Names(GxLinkRingCheck(&head, 1), "longer than its limit"));  // two nodes past a limit of one
}

class Checks : public CoreEngine {};

TEST_F(Checks, BlockPoolWalkFindsBitsPastTheBlock) {
    // Five entries per block: the bitmap byte has three spare bits.
    GxBlockPool* pool = GxBlockPoolNew(16, 5, 8, gxHINTGLOBAL);
    ASSERT_NE(pool, nullptr);
    void* entries[7];
    for (void*& e : entries) e = GxBlockPoolTake(pool, gxHINTGLOBAL);  // spills into a second block
    EXPECT_EQ(GxBlockPoolBlockCount(pool), 2);
    EXPECT_EQ(GxBlockPoolCheck(pool), nullptr);
    // The bitmap sits right after the block's links.
    auto* bitmap = reinterpret_cast<uint8_t*>(pool->blocks.next + 1);
    const uint8_t saved = bitmap[0];
    bitmap[0] |= 0x01;  // entry 7 of a five-entry block
    EXPECT_TRUE(Names(GxBlockPoolCheck(pool), "past the block's end"));
    bitmap[0] = saved;
    for (void* e : entries) GxBlockPoolGive(pool, e);
    EXPECT_EQ(GxBlockPoolCheck(pool), nullptr);
    GxBlockPoolDispose(pool);
}

TEST_F(Checks, BlockPoolWalkFindsABrokenFreeEntryList) {
    GxBlockPool* pool = GxBlockPoolNew(16, 4, 8, gxHINTGLOBAL);
    ASSERT_NE(pool, nullptr);
    void* entries[6];
    for (void*& e : entries) e = GxBlockPoolTake(pool, gxHINTGLOBAL);  // one full block, one with two free
    ASSERT_EQ(GxBlockPoolCheck(pool), nullptr);

    // The block with free entries dropped from the list of such blocks.
    GxLink* open = pool->open.next;
    ASSERT_NE(open, &pool->open);
    GxLinkRemove(open);
    EXPECT_TRUE(Names(GxBlockPoolCheck(pool), "off it with a free entry"));
    GxLinkInsertAfter(&pool->open, open);
    EXPECT_EQ(GxBlockPoolCheck(pool), nullptr);

    // The index of blocks by address out of order.
    ASSERT_EQ(pool->indexCount, 2);
    std::swap(pool->index[0], pool->index[1]);
    EXPECT_TRUE(Names(GxBlockPoolCheck(pool), "address index is out of order"));
    std::swap(pool->index[0], pool->index[1]);
    EXPECT_EQ(GxBlockPoolCheck(pool), nullptr);

    // An entry marked used behind the pool's back.
    auto* bitmap = reinterpret_cast<uint8_t*>(pool->blocks.next + 1);  // the newest block's
    const uint8_t saved = bitmap[0];
    bitmap[0] |= 0x10;  // its fourth entry, never handed out
    EXPECT_TRUE(Names(GxBlockPoolCheck(pool), "count of used entries is not its bitmap's"));
    bitmap[0] = saved;

    for (void* e : entries) GxBlockPoolGive(pool, e);
    EXPECT_EQ(GxBlockPoolCheck(pool), nullptr);
    GxBlockPoolDispose(pool);
}

TEST_F(Checks, DirtyListWalkFindsNonRootsAndUnmarkedRoots) {
    GxFrame* top = GxFrameCreate();
    GxFrame* child = GxFrameCreate();
    GxFrameAddChild(top, child);
    EXPECT_EQ(GxFrameDirtyListCheck(), nullptr);

    // A child frame queued as if it were a root.
    GxLinkInsertAfter(&GxEngineInstance->dirtyFrames, &child->dirtyLink);
    EXPECT_TRUE(Names(GxFrameDirtyListCheck(), "not a hierarchy root"));
    GxLinkRemove(&child->dirtyLink);

    // A queued root that lost its dirty mark.
    const uint8_t flags = top->object.privateFlags;
    top->object.privateFlags = static_cast<uint8_t>(flags & 0xF0);
    EXPECT_TRUE(Names(GxFrameDirtyListCheck(), "without a hierarchy dirty mark"));
    top->object.privateFlags = flags;

    GxFrameSyncAll();
    EXPECT_EQ(GxFrameDirtyListCheck(), nullptr);
    GxFrameDisposeTree(top);
}

}  // namespace
