// Fixed pools and growable arrays of the physics library.
//
// PhysicsPool<T> is a fixed array of N elements of one kind, allocated in one
// block when the simulation is created. Every element type carries, as its
// last member, `PoolLinks<T> pool` (two list links and the in-use byte), or
// specialises PoolTraits<T> to name links of its own. Free
// elements are chained into the free list in index order at creation; taking
// pops the free head and releasing pushes the element back at the head, so
// the element released last is the next one handed out. Pools whose elements
// the library walks also chain the elements in use into a used list (newest
// first). While an element is in use its links belong to whoever holds it
// (bodies use them for the simulation's active and inactive lists).
//
// A large pool that is mostly never filled (the broad phase's overlap pairs)
// can be made on demand: its elements are constructed when first handed out,
// in index order after the released ones, so it hands out exactly what an
// eager pool would, and its untouched memory is never written.
//
// The lists the library keeps (a pool's free and used lists, bodies in a
// set or a simulation list, members of an island, endpoints on an axis) are
// all doubly linked with a head and a tail; ListPushBack, ListPushFront and
// ListUnlink serve every one of them, reaching an element's links through a
// links class: PoolTraits<T> for the pool links, MemberLinks for a pair of
// next/prev members of the element itself.
//
// PhysicsArray<T> is a growable array of trivially copyable entries. A full
// array grows by its step (or doubles when the step is -1); the old block is
// copied and released. An array with no allocator is a view over memory that
// someone else owns and never grows.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "core/checks.h"
#include "rigidbody/allocator.h"

namespace rigidbody {

template <class T>
struct PoolLinks {
    T* next = nullptr;
    T* prev = nullptr;
    uint8_t inUse = 0;
};

// How a pool reaches an element's links; the default is the `pool` member.
template <class T>
struct PoolTraits {
    static T*& Next(T* e) { return e->pool.next; }
    static T*& Prev(T* e) { return e->pool.prev; }
    static uint8_t& InUse(T* e) { return e->pool.inUse; }
    static uint8_t InUse(const T* e) { return e->pool.inUse; }
};

// Links named by two members of the element: MemberLinks<T, &T::next, &T::prev>.
template <class T, T* T::*NextMember, T* T::*PrevMember>
struct MemberLinks {
    static T*& Next(T* e) { return e->*NextMember; }
    static T*& Prev(T* e) { return e->*PrevMember; }
};

// Links e, whose links are free, after the tail of the list head..tail.
template <class Links, class T>
inline void ListPushBack(T*& head, T*& tail, T* e) {
    Links::Prev(e) = tail;
    Links::Next(e) = nullptr;
    if (tail)
        Links::Next(tail) = e;
    else
        head = e;
    tail = e;
}

// Links e, whose links are free, before the head of the list head..tail.
template <class Links, class T>
inline void ListPushFront(T*& head, T*& tail, T* e) {
    Links::Prev(e) = nullptr;
    Links::Next(e) = head;
    if (head)
        Links::Prev(head) = e;
    else
        tail = e;
    head = e;
}

// Takes e out of the list head..tail and clears its links.
template <class Links, class T>
inline void ListUnlink(T*& head, T*& tail, T* e) {
    if (Links::Prev(e))
        Links::Next(Links::Prev(e)) = Links::Next(e);
    else
        head = Links::Next(e);
    if (Links::Next(e))
        Links::Prev(Links::Next(e)) = Links::Prev(e);
    else
        tail = Links::Prev(e);
    Links::Next(e) = Links::Prev(e) = nullptr;
}

// Walks the list head..tail: every back link matches, the walk ends at tail
// after exactly `count` elements (no cycle). Null when it holds, otherwise
// what is broken.
template <class Links, class T>
const char* CheckList(T* head, T* tail, int32_t count) {
    int32_t n = 0;
    T* previous = nullptr;
    for (T* e = head; e; e = Links::Next(e)) {
        if (Links::Prev(e) != previous) return "list: back link does not match";
        if (++n > count) return "list: longer than its count (or a cycle)";
        previous = e;
    }
    if (previous != tail) return "list: tail is not the last element";
    if (n != count) return "list: shorter than its count";
    return nullptr;
}

template <class T>
struct PhysicsPool {
    using L = PoolTraits<T>;
    T* block = nullptr;
    T* end = nullptr;
    T* freeHead = nullptr;
    T* freeTail = nullptr;
    T* usedHead = nullptr;
    T* usedTail = nullptr;
    // The first element never handed out; end for an eager pool (all of its
    // elements are made at creation).
    T* fresh = nullptr;
    int32_t capacity = 0;
    int32_t freeCount = 0;
    int32_t usedCount = 0;
    bool tracksUsed = false;
    PhysicsAllocator* allocator = nullptr;

    // Allocates and default-constructs n elements, all free (onDemand: each
    // is constructed when first taken). n <= 0 allocates nothing (every take
    // fails). False when the allocator gave no block.
    bool Create(PhysicsAllocator* alloc, int32_t n, bool keepUsedList, bool onDemand = false) {
        allocator = alloc;
        tracksUsed = keepUsedList;
        capacity = n > 0 ? n : 0;
        if (capacity == 0) return true;
        void* mem = alloc->Allocate(sizeof(T) * static_cast<size_t>(capacity), 0);
        if (!mem) {
            capacity = 0;
            return false;
        }
        block = static_cast<T*>(mem);
        end = block + capacity;
        freeCount = capacity;
        if (onDemand) {
            fresh = block;
            return true;
        }
        fresh = end;
        for (int32_t i = 0; i < capacity; ++i) new (block + i) T();
        for (int32_t i = 0; i < capacity; ++i) {
            L::Prev(block + i) = i > 0 ? block + i - 1 : nullptr;
            L::Next(block + i) = i + 1 < capacity ? block + i + 1 : nullptr;
            L::InUse(block + i) = 0;
        }
        freeHead = block;
        freeTail = block + capacity - 1;
        return true;
    }

    // Gives the block back to the allocator that made it.
    void Destroy() {
        if (block && allocator) allocator->Release(block);
        block = end = freeHead = freeTail = usedHead = usedTail = fresh = nullptr;
        capacity = freeCount = usedCount = 0;
    }

    // The free head, flagged in use (and put at the head of the used list when
    // the pool keeps one); null when the pool is empty.
    T* Take() {
        T* e = freeHead;
        if (e) {
            RB_ASSERT(L::InUse(e) == 0);
            ListUnlink<L>(freeHead, freeTail, e);
        } else {
            if (fresh == end) return nullptr;
            e = new (fresh++) T();
            L::Prev(e) = L::Next(e) = nullptr;
        }
        L::InUse(e) = 1;
        --freeCount;
        ++usedCount;
        if (tracksUsed) ListPushFront<L>(usedHead, usedTail, e);
        return e;
    }

    // Returns an element in use to the head of the free list. With a used
    // list the element leaves it first; otherwise the caller must already have
    // unlinked it from whatever list it was in.
    void Release(T* e) {
        if (!Owns(e)) return;
        if (tracksUsed) ListUnlink<L>(usedHead, usedTail, e);
        L::InUse(e) = 0;
        ListPushFront<L>(freeHead, freeTail, e);
        ++freeCount;
        --usedCount;
        RB_ASSERT(usedCount >= 0 && freeCount <= capacity);
    }

    // True when e is an element of this pool's block (of an on-demand pool:
    // one made already).
    bool Contains(const T* e) const {
        if (!e || !block) return false;
        const char* p = reinterpret_cast<const char*>(e);
        const char* b = reinterpret_cast<const char*>(block);
        if (p < b || p >= reinterpret_cast<const char*>(fresh)) return false;
        return (p - b) % static_cast<ptrdiff_t>(sizeof(T)) == 0;
    }
    // True when e is an element of this pool and in use.
    bool Owns(const T* e) const { return Contains(e) && L::InUse(e) != 0; }
    // Position of an element in the block.
    int32_t IndexOf(const T* e) const { return static_cast<int32_t>(e - block); }

    // Walks the free list (and the used list when kept): links, counts, every
    // free element of this block and not in use, every used one in use. Null
    // when it holds, otherwise what is broken.
    const char* Check() const {
        if (freeCount < 0 || usedCount < 0 || freeCount + usedCount != capacity)
            return "pool: free and used counts do not add up to the capacity";
        T* head = freeHead;
        T* tail = freeTail;
        // Elements of an on-demand pool not made yet are free but on no list.
        const int32_t unmade = static_cast<int32_t>(end - fresh);
        if (const char* fault = CheckList<L>(head, tail, freeCount - unmade)) return fault;
        for (T* e = freeHead; e; e = L::Next(e))
            if (!Contains(e) || L::InUse(e) != 0) return "pool: free list holds an element in use or not of the pool";
        if (!tracksUsed) return nullptr;
        head = usedHead;
        tail = usedTail;
        if (const char* fault = CheckList<L>(head, tail, usedCount)) return fault;
        for (T* e = usedHead; e; e = L::Next(e))
            if (!Contains(e) || L::InUse(e) == 0) return "pool: used list holds a free element or one not of the pool";
        return nullptr;
    }
};

template <class T>
struct PhysicsArray {
    T* data = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t step = 100;
    PhysicsAllocator* allocator = nullptr;

    // Allocates room for `start` entries; growth adds `growStep` entries (-1 doubles).
    bool Create(PhysicsAllocator* alloc, int32_t start, int32_t growStep) {
        allocator = alloc;
        step = growStep;
        count = 0;
        capacity = 0;
        if (start <= 0) return true;
        data = static_cast<T*>(alloc->Allocate(sizeof(T) * static_cast<size_t>(start), 0));
        if (!data) return false;
        capacity = start;
        return true;
    }
    // Releases an owned block; a view only forgets its memory.
    void Destroy() {
        if (data && allocator) allocator->Release(data);
        data = nullptr;
        count = capacity = 0;
    }
    // Points the array at memory it does not own (no allocator, never grows).
    void View(T* entries, int32_t n) {
        allocator = nullptr;
        data = entries;
        count = capacity = n;
    }
    // Grows the block to hold at least one more entry; false when it cannot.
    bool Reserve(int32_t needed) {
        if (needed <= capacity) return true;
        if (!allocator) return false;
        int32_t next = step == -1 ? (capacity > 0 ? capacity * 2 : 1) : capacity + (step > 0 ? step : 1);
        if (next < needed) next = needed;
        T* bigger = static_cast<T*>(allocator->Allocate(sizeof(T) * static_cast<size_t>(next), 0));
        if (!bigger) return false;
        if (data) {
            std::memcpy(static_cast<void*>(bigger), data, sizeof(T) * static_cast<size_t>(count));
            allocator->Release(data);
        }
        data = bigger;
        capacity = next;
        return true;
    }
    // Appends a copy; false (nothing appended) when the array could not grow.
    bool Append(const T& entry) {
        if (!Reserve(count + 1)) return false;
        std::memcpy(static_cast<void*>(data + count), &entry, sizeof(T));
        ++count;
        return true;
    }
    // A new zero-filled entry at the end, or null when the array could not grow.
    T* AppendNew() {
        if (!Reserve(count + 1)) return nullptr;
        std::memset(static_cast<void*>(data + count), 0, sizeof(T));
        return data + count++;
    }
    void Clear() { count = 0; }
};

}  // namespace rigidbody
