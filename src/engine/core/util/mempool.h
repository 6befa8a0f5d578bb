// CMemPool: a fixed arena with a first-fit block list.
//
// The engine creates one 4 MB pool (`g_pMemPool`) for the names of
// commands. The arena is tiled by blocks that lie one after another in
// address order; each starts with a header {size including the header, free
// flag, next block, data pointer} and its usable bytes follow the header.
// Alloc takes the first free block that is large enough and splits off the
// rest as a new free block, but only when the rest can hold a header and at
// least one byte; otherwise the caller gets the whole block. Freed blocks are
// never merged and serve later requests that fit. The pool never grows.
// Block sizes are rounded up to the header's alignment so every header and
// every data pointer is properly aligned.
#pragma once
#include <cstddef>
#include <cstdint>

class CMemPool {
public:
    struct TBlockHeader {
        int32_t size;         // bytes of the block, header included
        int32_t free;         // 1 when the block is free
        TBlockHeader* next;   // next block in address order, null for the last
        unsigned char* data;  // the usable bytes, right after the header
    };

    CMemPool() = default;
    ~CMemPool();
    CMemPool(const CMemPool&) = delete;
    CMemPool& operator=(const CMemPool&) = delete;

    // Allocates the arena and makes it one free block. Returns 0, or 1 when
    // the size cannot hold a block or the allocation fails.
    int32_t Create(int32_t size);
    // Frees the arena. Returns 0.
    int32_t Destroy();
    // n usable bytes, or null when no free block is large enough.
    void* Alloc(int32_t n);
    // The same as Alloc.
    void* Malloc(int32_t n) { return Alloc(n); }
    // Frees the block whose data pointer is pointer; anything else is ignored.
    void Free(void* pointer);

    const TBlockHeader* FirstBlock() const { return m_pFirst; }
    int32_t ArenaSize() const { return m_Size; }
    // Bytes a request of n takes from the arena, header included.
    static int32_t BlockSizeFor(int32_t n);
    // Walks the blocks: each starts where the one before ends, has a size of
    // at least a header, its data right after the header, a free flag of 0 or
    // 1, and together they tile the arena. Null when it holds, otherwise what
    // is broken. Run after every Alloc and Free when the checks are compiled in.
    const char* CheckBlocks() const;

private:
    TBlockHeader* m_pFirst = nullptr;
    int32_t m_Size = 0;
};

extern CMemPool* g_pMemPool;
