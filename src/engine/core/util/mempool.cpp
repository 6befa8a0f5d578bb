// CMemPool: the first-fit arena and the walk of its blocks.
#include "core/util/mempool.h"

#include <cstdlib>

#include "core/util/ks_assert.h"

CMemPool* g_pMemPool = nullptr;

namespace {
const int32_t kHeader = static_cast<int32_t>(sizeof(CMemPool::TBlockHeader));
const int32_t kAlign = static_cast<int32_t>(alignof(CMemPool::TBlockHeader));
}  // namespace

CMemPool::~CMemPool() { Destroy(); }

// With a 24-byte header aligned to 8, a request of 10 needs 34 bytes and takes 40. Returns -1 for
// a negative n or one so large that the sums below would overflow.
int32_t CMemPool::BlockSizeFor(int32_t n) {
    if (n < 0 || n > INT32_MAX - kHeader - kAlign) return -1;
    int32_t need = n + kHeader;
    return (need + kAlign - 1) / kAlign * kAlign;
}

// The old arena goes first, so earlier pointers die even when this call fails.
int32_t CMemPool::Create(int32_t size) {
    Destroy();
    // Rounded down, so that the first block, and each one split from it, has a size that is a
    // multiple of kAlign.
    size = size / kAlign * kAlign;
    if (size < kHeader + kAlign) return 1;
    void* arena = malloc(static_cast<size_t>(size));
    if (!arena) return 1;
    m_pFirst = static_cast<TBlockHeader*>(arena);
    m_pFirst->size = size;
    m_pFirst->free = 1;
    m_pFirst->next = nullptr;
    m_pFirst->data = reinterpret_cast<unsigned char*>(m_pFirst) + kHeader;
    m_Size = size;
    return 0;
}

int32_t CMemPool::Destroy() {
    // Freeing null does nothing, so this also works before Create and when called twice.
    free(m_pFirst);
    m_pFirst = nullptr;
    m_Size = 0;
    return 0;
}

// Before Create the list is empty and the result is null. A request of 0 still takes a block, with
// its own header.
void* CMemPool::Alloc(int32_t n) {
    int32_t need = BlockSizeFor(n);
    if (need < 0) return nullptr;
    TBlockHeader* block = m_pFirst;
    while (block && !(block->free && block->size >= need)) block = block->next;
    if (!block) return nullptr;
    // Split only when the rest can hold a header and at least one byte.
    if (block->size - need >= kHeader + 1) {
        // need is a multiple of kAlign, so the new header is aligned. Taking 40 from a block of
        // 4096 leaves 4056 at offset 40.
        TBlockHeader* rest = reinterpret_cast<TBlockHeader*>(reinterpret_cast<unsigned char*>(block) + need);
        rest->size = block->size - need;
        rest->free = 1;
        // Must be copied before block->next is overwritten below, or the blocks behind would be
        // lost.
        rest->next = block->next;
        rest->data = reinterpret_cast<unsigned char*>(rest) + kHeader;
        block->size = need;
        block->next = rest;
    }
    block->free = 0;
    block->data = reinterpret_cast<unsigned char*>(block) + kHeader;
    KS_CHECK_STATE(CheckBlocks());
    return block->data;
}

// Walks the list from the start, so the cost grows with the number of blocks.
void CMemPool::Free(void* pointer) {
    if (!pointer) return;
    for (TBlockHeader* block = m_pFirst; block; block = block->next) {
        if (block->data == pointer) {
            block->free = 1;
            KS_CHECK_STATE(CheckBlocks());
            return;
        }
    }
}

const char* CMemPool::CheckBlocks() const {
    const unsigned char* arena = reinterpret_cast<const unsigned char*>(m_pFirst);
    // 64 bits wide, so adding a corrupt size cannot overflow before it is compared with the
    // arena's.
    int64_t covered = 0;
    for (const TBlockHeader* block = m_pFirst; block; block = block->next) {
        if (reinterpret_cast<const unsigned char*>(block) != arena + covered)
            return "memory pool: a block does not start where the one before ends";
        if (block->size < kHeader || block->size % kAlign != 0) return "memory pool: a block has an impossible size";
        if (block->data != reinterpret_cast<const unsigned char*>(block) + kHeader)
            return "memory pool: a block's data is not right after its header";
        if (block->free != 0 && block->free != 1) return "memory pool: a block's free flag is neither 0 nor 1";
        covered += block->size;
        if (covered > m_Size) return "memory pool: the blocks run past the arena";
    }
    if (covered != m_Size) return "memory pool: the blocks do not cover the arena";
    return nullptr;
}
