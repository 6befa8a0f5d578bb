// First-fit arena of the command names.
#include <gtest/gtest.h>

#include <cstring>

#include "core/util/mempool.h"

namespace {
const int32_t kHeader = static_cast<int32_t>(sizeof(CMemPool::TBlockHeader));

class MemPool : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_Pool.Create(4 * 1024 * 1024), 0); }
    // Checks that the blocks tile the arena in address order.
    void ExpectTiled() {
        const unsigned char* at = reinterpret_cast<const unsigned char*>(m_Pool.FirstBlock());
        int32_t total = 0;
        for (const CMemPool::TBlockHeader* b = m_Pool.FirstBlock(); b; b = b->next) {
            EXPECT_EQ(reinterpret_cast<const unsigned char*>(b), at);
            EXPECT_GE(b->size, kHeader);
            at += b->size;
            total += b->size;
        }
        EXPECT_EQ(total, m_Pool.ArenaSize());
    }
    CMemPool m_Pool;
};
}  // namespace

TEST_F(MemPool, AllocationsFollowEachOtherAndAFreedBlockIsReused) {
    char* a = static_cast<char*>(m_Pool.Alloc(10));
    char* b = static_cast<char*>(m_Pool.Alloc(10));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b - a, CMemPool::BlockSizeFor(10));
    EXPECT_GE(CMemPool::BlockSizeFor(10), 10 + kHeader);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % alignof(CMemPool::TBlockHeader), 0u);
    strcpy(a, "123456789");
    strcpy(b, "abcdefghi");

    m_Pool.Free(a);
    EXPECT_EQ(m_Pool.Alloc(10), a);
    m_Pool.Free(a);
    // A request whose block is larger than the freed one takes the next free block.
    int32_t bigger = 10;
    while (CMemPool::BlockSizeFor(bigger) == CMemPool::BlockSizeFor(10)) ++bigger;
    char* c = static_cast<char*>(m_Pool.Alloc(bigger));
    EXPECT_NE(c, a);
    EXPECT_GT(c, b);
    EXPECT_STREQ(b, "abcdefghi");
    ExpectTiled();
}

TEST_F(MemPool, RequestsLargerThanTheArenaFail) {
    EXPECT_EQ(m_Pool.Alloc(m_Pool.ArenaSize() - kHeader + 1), nullptr);
    EXPECT_EQ(m_Pool.Alloc(-1), nullptr);
    EXPECT_EQ(m_Pool.Alloc(INT32_MAX), nullptr);
    void* whole = m_Pool.Alloc(m_Pool.ArenaSize() - kHeader);
    EXPECT_NE(whole, nullptr);
    EXPECT_EQ(m_Pool.Alloc(1), nullptr);
    ExpectTiled();
}

TEST_F(MemPool, NeverSplitsOffARestTooSmallForAHeader) {
    // Leave a last block whose size is the request plus less than a header.
    int32_t first = m_Pool.ArenaSize() - (CMemPool::BlockSizeFor(8) + kHeader);
    ASSERT_NE(m_Pool.Alloc(first - kHeader), nullptr);
    const CMemPool::TBlockHeader* last = m_Pool.FirstBlock()->next;
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->size, CMemPool::BlockSizeFor(8) + kHeader);
    // A request of 8 would leave exactly one header's room and no byte: the
    // whole block is handed out instead of writing a header at the arena end.
    void* p = m_Pool.Alloc(8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(last->next, nullptr);
    EXPECT_EQ(last->size, CMemPool::BlockSizeFor(8) + kHeader);
    EXPECT_EQ(m_Pool.Alloc(1), nullptr);
    ExpectTiled();
}

TEST_F(MemPool, ForeignPointersAreIgnoredByFree) {
    void* a = m_Pool.Alloc(32);
    int local = 0;
    m_Pool.Free(&local);
    m_Pool.Free(static_cast<char*>(a) + 1);
    m_Pool.Free(nullptr);
    EXPECT_NE(m_Pool.Alloc(32), a);  // a is still in use
    ExpectTiled();
}

TEST(MemPoolCreate, RejectsAnArenaThatCannotHoldABlock) {
    CMemPool pool;
    EXPECT_EQ(pool.Create(4), 1);
    EXPECT_EQ(pool.Alloc(1), nullptr);
    EXPECT_EQ(pool.Create(1024), 0);
    EXPECT_NE(pool.Alloc(1), nullptr);
    EXPECT_EQ(pool.Destroy(), 0);
    EXPECT_EQ(pool.Alloc(1), nullptr);
}

// The block walk the engine's checks run after every Alloc and Free finds
// each kind of damage to the block chain.
TEST_F(MemPool, BlockWalkFindsEachKindOfDamage) {
    void* a = m_Pool.Alloc(10);
    void* b = m_Pool.Alloc(20);
    ASSERT_TRUE(a && b);
    m_Pool.Free(a);
    ASSERT_EQ(m_Pool.CheckBlocks(), nullptr);
    auto* first = const_cast<CMemPool::TBlockHeader*>(m_Pool.FirstBlock());
    auto* second = first->next;
    struct Case {
        const char* expected;
        int32_t* field;
        int32_t value;
    };
    const Case cases[] = {
        {"does not start where", &first->size, first->size + 8},  // the next block no longer follows
        {"impossible size", &second->size, kHeader - 1},
        {"free flag", &second->free, 7},
    };
    for (const Case& c : cases) {
        const int32_t saved = *c.field;
        *c.field = c.value;
        const char* fault = m_Pool.CheckBlocks();
        ASSERT_NE(fault, nullptr) << c.expected;
        EXPECT_NE(std::strstr(fault, c.expected), nullptr) << fault;
        *c.field = saved;
    }
    unsigned char* data = second->data;
    second->data = data + 1;
    EXPECT_NE(m_Pool.CheckBlocks(), nullptr);
    second->data = data;
    CMemPool::TBlockHeader* next = second->next;
    second->next = nullptr;  // the chain stops short of the arena's end
    EXPECT_NE(std::strstr(m_Pool.CheckBlocks(), "do not cover"), nullptr);
    second->next = next;
    EXPECT_EQ(m_Pool.CheckBlocks(), nullptr);
}
