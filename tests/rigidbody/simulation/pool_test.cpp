// Fixed pools and growable arrays of the physics library.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/pool.h"

using namespace rigidbody;

namespace {

struct Element {
    int value = 0;
    PoolLinks<Element> pool;
};

// Counts blocks so that every test can check nothing leaks.
class CountingAllocator : public PhysicsAllocator {
public:
    void* Allocate(size_t size, uint32_t flags) override {
        ++live;
        return heap.Allocate(size, flags);
    }
    void Release(void* block) override {
        if (block) --live;
        heap.Release(block);
    }
    int live = 0;
    MallocPhysicsAllocator heap;
};

TEST(PhysicsPool, HandsOutInIndexOrderThenLastReleasedFirst) {
    // An on-demand pool hands out exactly what an eager one does.
    for (bool onDemand : {false, true}) {
        SCOPED_TRACE(onDemand ? "on demand" : "eager");
        CountingAllocator alloc;
        PhysicsPool<Element> pool;
        ASSERT_TRUE(pool.Create(&alloc, 4, false, onDemand));
        std::vector<Element*> taken;
        for (int i = 0; i < 4; ++i) taken.push_back(pool.Take());
        for (int i = 0; i < 4; ++i) EXPECT_EQ(taken[i], pool.block + i);
        EXPECT_EQ(pool.Take(), nullptr);
        EXPECT_EQ(pool.usedCount, 4);
        EXPECT_EQ(pool.freeCount, 0);

        pool.Release(taken[1]);
        pool.Release(taken[3]);
        pool.Release(taken[0]);
        // Released last, handed out first.
        EXPECT_EQ(pool.Take(), taken[0]);
        EXPECT_EQ(pool.Take(), taken[3]);
        EXPECT_EQ(pool.Take(), taken[1]);
        EXPECT_EQ(pool.Take(), nullptr);
        pool.Destroy();
        EXPECT_EQ(alloc.live, 0);
    }
}

TEST(PhysicsPool, AnOnDemandPoolMakesElementsAsTakenAndReleasedOnesComeFirst) {
    CountingAllocator alloc;
    PhysicsPool<Element> pool;
    ASSERT_TRUE(pool.Create(&alloc, 5, true, true));
    // Nothing made yet: all five free, none reachable, the lists hold.
    EXPECT_EQ(pool.freeCount, 5);
    EXPECT_EQ(pool.freeHead, nullptr);
    EXPECT_EQ(pool.Check(), nullptr);
    EXPECT_FALSE(pool.Owns(pool.block + 2));
    pool.Release(pool.block + 2);  // never handed out: nothing changes
    EXPECT_EQ(pool.freeCount, 5);

    Element* a = pool.Take();
    Element* b = pool.Take();
    EXPECT_EQ(a, pool.block + 0);
    EXPECT_EQ(b, pool.block + 1);
    EXPECT_EQ(b->value, 0);  // constructed when taken
    b->value = 7;
    pool.Release(a);
    EXPECT_EQ(pool.Check(), nullptr);
    // The released element before the next unmade one (2), then 2, 3, 4.
    EXPECT_EQ(pool.Take(), a);
    EXPECT_EQ(pool.Take(), pool.block + 2);
    EXPECT_EQ(pool.usedHead, pool.block + 2);
    EXPECT_EQ(pool.usedCount, 3);
    EXPECT_EQ(pool.freeCount, 2);
    EXPECT_EQ(pool.Check(), nullptr);
    EXPECT_EQ(pool.Take(), pool.block + 3);
    EXPECT_EQ(pool.Take(), pool.block + 4);
    EXPECT_EQ(pool.Take(), nullptr);
    EXPECT_EQ(b->value, 7);
    EXPECT_EQ(pool.Check(), nullptr);
    pool.Destroy();
    EXPECT_EQ(alloc.live, 0);
}

TEST(PhysicsPool, OwnershipChecksRejectForeignAndFreeElements) {
    CountingAllocator alloc;
    PhysicsPool<Element> pool;
    ASSERT_TRUE(pool.Create(&alloc, 3, false));
    Element outside;
    Element* e = pool.Take();
    EXPECT_TRUE(pool.Owns(e));
    EXPECT_FALSE(pool.Owns(&outside));
    EXPECT_FALSE(pool.Owns(pool.block + 1));  // free
    EXPECT_FALSE(pool.Owns(reinterpret_cast<Element*>(reinterpret_cast<char*>(e) + 1)));
    pool.Release(e);
    pool.Release(e);  // a second release changes nothing
    EXPECT_EQ(pool.freeCount, 3);
    EXPECT_EQ(pool.usedCount, 0);
    pool.Destroy();
}

TEST(PhysicsPool, EmptyPoolAllocatesNothingAndNeverGives) {
    CountingAllocator alloc;
    PhysicsPool<Element> pool;
    ASSERT_TRUE(pool.Create(&alloc, 0, false));
    EXPECT_EQ(alloc.live, 0);
    EXPECT_EQ(pool.Take(), nullptr);
    pool.Destroy();
}

TEST(PhysicsPool, UsedListKeepsNewestFirstAndDropsReleased) {
    CountingAllocator alloc;
    PhysicsPool<Element> pool;
    ASSERT_TRUE(pool.Create(&alloc, 3, true));
    Element* a = pool.Take();
    Element* b = pool.Take();
    Element* c = pool.Take();
    EXPECT_EQ(pool.usedHead, c);
    EXPECT_EQ(pool.usedTail, a);
    pool.Release(b);
    EXPECT_EQ(c->pool.next, a);
    EXPECT_EQ(a->pool.prev, c);
    pool.Release(c);
    EXPECT_EQ(pool.usedHead, a);
    EXPECT_EQ(pool.Take(), c);
    pool.Destroy();
}

// A node linked through members of its own, as set members and island
// members are.
struct Node {
    Node* next = nullptr;
    Node* prev = nullptr;
};
using NodeLinks = MemberLinks<Node, &Node::next, &Node::prev>;

// The list read forwards, checked against the same list read backwards.
std::vector<Node*> Walk(Node* head, Node* tail) {
    std::vector<Node*> forward, backward;
    for (Node* n = head; n; n = n->next) forward.push_back(n);
    for (Node* n = tail; n; n = n->prev) backward.insert(backward.begin(), n);
    EXPECT_EQ(forward, backward);
    return forward;
}

TEST(PhysicsList, PushAndUnlinkKeepHeadTailAndBothDirections) {
    Node n[4];
    Node *head = nullptr, *tail = nullptr;
    for (int i = 0; i < 3; ++i) ListPushBack<NodeLinks>(head, tail, &n[i]);
    EXPECT_EQ(Walk(head, tail), (std::vector<Node*>{&n[0], &n[1], &n[2]}));
    ListPushFront<NodeLinks>(head, tail, &n[3]);
    EXPECT_EQ(Walk(head, tail), (std::vector<Node*>{&n[3], &n[0], &n[1], &n[2]}));
    // Middle, head and tail each leave with their links cleared.
    for (Node* gone : {&n[0], &n[3], &n[2]}) {
        ListUnlink<NodeLinks>(head, tail, gone);
        EXPECT_EQ(gone->next, nullptr);
        EXPECT_EQ(gone->prev, nullptr);
    }
    EXPECT_EQ(Walk(head, tail), std::vector<Node*>{&n[1]});
    ListUnlink<NodeLinks>(head, tail, &n[1]);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(tail, nullptr);
    ListPushFront<NodeLinks>(head, tail, &n[2]);  // into an empty list: head and tail
    EXPECT_EQ(head, &n[2]);
    EXPECT_EQ(tail, &n[2]);
}

// Hands out blocks full of 0xAB, as reused heap memory may be.
class DirtyAllocator : public PhysicsAllocator {
public:
    void* Allocate(size_t size, uint32_t flags) override {
        ++calls;
        void* block = heap.Allocate(size, flags);
        if (block) std::memset(block, 0xAB, size);
        return block;
    }
    void Release(void* block) override { heap.Release(block); }
    int calls = 0;
    MallocPhysicsAllocator heap;
};

bool AllZero(const void* block, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < size; ++i)
        if (p[i] != 0) return false;
    return true;
}

TEST(PhysicsAllocatorTest, ZeroedBlocksComeBackClearedAndCounted) {
    // An allocator of the client's: its own Allocate, then cleared.
    DirtyAllocator dirty;
    const size_t small = 4096 + 3;
    void* a = dirty.AllocateZeroed(small, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(dirty.calls, 1);
    EXPECT_TRUE(AllZero(a, small));
    dirty.Release(a);

    // The heap allocator: zeroed by the system, counted like Allocate.
    MallocPhysicsAllocator heap;
    const size_t large = size_t(1) << 20;  // a block the system maps afresh
    void* b = heap.AllocateZeroed(large, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(AllZero(b, large));
    EXPECT_EQ(heap.BytesAllocated(), large);
    void* c = heap.Allocate(100, 0);
    EXPECT_EQ(heap.BytesAllocated(), large + 100);
    heap.Release(c);
    heap.Release(b);
}

TEST(PhysicsArray, GrowsByStepOrDoublesAndViewsNeverGrow) {
    CountingAllocator alloc;
    struct Case {
        int start, step, appends, capacity;
    } cases[] = {{2, 3, 3, 5}, {2, 3, 6, 8}, {2, -1, 3, 4}, {2, -1, 5, 8}, {0, 100, 1, 100}};
    for (const Case& c : cases) {
        PhysicsArray<int> a;
        ASSERT_TRUE(a.Create(&alloc, c.start, c.step));
        for (int i = 0; i < c.appends; ++i) ASSERT_TRUE(a.Append(i * 10));
        EXPECT_EQ(a.capacity, c.capacity) << c.start << " " << c.step << " " << c.appends;
        for (int i = 0; i < c.appends; ++i) EXPECT_EQ(a.data[i], i * 10);
        a.Destroy();
    }
    EXPECT_EQ(alloc.live, 0);

    int storage[2] = {1, 2};
    PhysicsArray<int> view;
    view.View(storage, 2);
    EXPECT_FALSE(view.Append(3));
    EXPECT_EQ(view.count, 2);
    view.Destroy();
    EXPECT_EQ(storage[1], 2);
}

}  // namespace
