// Memory hooks and block pools.
#include "graphics/gxmemory.h"
#include <cstdlib>
#include <cstring>
#include <functional>
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "core/gxcheck.h"
#include "core/gxobjects.h"

namespace {

void* DefaultAlloc(size_t size, uint32_t) { return std::malloc(size); }
void DefaultFree(void* block) { std::free(block); }
void* DefaultRealloc(void* block, size_t size, uint32_t) { return std::realloc(block, size); }
void* DefaultCalloc(size_t count, size_t size, uint32_t) { return std::calloc(count, size); }
const GxMemoryHooks kDefaultHooks = {DefaultAlloc, DefaultFree, DefaultRealloc, DefaultCalloc};

GxBlockPool g_poolOfPoolsRecord;
GxBlockPool* g_poolOfPools = nullptr;
GxLink g_pools = {&g_pools, &g_pools};
bool g_memoryOpen = false;
bool g_poolsOn = true;

const GxMemoryHooks& Hooks() {
    return GxEngineInstance && GxEngineInstance->memoryHooks.allocate ? GxEngineInstance->memoryHooks : kDefaultHooks;
}

// A block: its book-keeping and links, then the bitmap, then the entries at
// the alignment. The design's block holds only the links before the bitmap;
// the count of used entries, the first bitmap byte that may hold a free bit
// and the link in the pool's list of blocks with a free entry are added so
// that a take never walks the blocks.
struct BlockHead {
    int32_t used;       // entries handed out
    int32_t firstFree;  // every bitmap byte before this one is full
    GxLink open;        // in the pool's list of blocks with a free entry; linking to itself when full
    GxLink link;        // in the pool's block list (the bitmap follows it)
};

uint8_t* Bitmap(BlockHead* b) { return reinterpret_cast<uint8_t*>(b + 1); }

uint8_t* FirstEntry(const GxBlockPool* pool, BlockHead* b) {
    uintptr_t p = reinterpret_cast<uintptr_t>(Bitmap(b) + pool->bitmapBytes);
    uintptr_t a = static_cast<uintptr_t>(pool->alignment);
    p = (p + a - 1) / a * a;
    return reinterpret_cast<uint8_t*>(p);
}

BlockHead* BlockOf(GxLink* l) {
    return reinterpret_cast<BlockHead*>(reinterpret_cast<uint8_t*>(l) - offsetof(BlockHead, link));
}
BlockHead* OpenBlockOf(GxLink* l) {
    return reinterpret_cast<BlockHead*>(reinterpret_cast<uint8_t*>(l) - offsetof(BlockHead, open));
}
bool OnOpenList(const BlockHead* b) { return b->open.next != &b->open; }

// Puts a block that has a free entry first on the pool's open list.
void OpenFirst(GxBlockPool* pool, BlockHead* b) {
    if (pool->open.next == &b->open) return;
    if (OnOpenList(b)) GxLinkRemove(&b->open);
    GxLinkInsertAfter(&pool->open, &b->open);
}

// The place in the pool's address index of the first block that starts after p.
int32_t IndexAfter(const GxBlockPool* pool, const void* p) {
    int32_t lo = 0, hi = pool->indexCount;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (std::less<const void*>()(p, pool->index[mid]))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// Room for one more block in the address index; false when it cannot grow.
bool IndexRoom(GxBlockPool* pool) {
    if (pool->indexCount < pool->indexCapacity) return true;
    const int32_t capacity = pool->indexCapacity ? pool->indexCapacity * 2 : 8;
    void* grown = pool->index ? GxEngineRealloc(pool->index, sizeof(void*) * capacity, pool->hint | gxHINTRESIZE)
                              : GxEngineMalloc(sizeof(void*) * capacity, pool->hint);
    if (!grown) return false;
    pool->index = static_cast<void**>(grown);
    pool->indexCapacity = capacity;
    return true;
}

void IndexInsert(GxBlockPool* pool, BlockHead* b) {
    const int32_t at = IndexAfter(pool, b);
    std::memmove(pool->index + at + 1, pool->index + at, sizeof(void*) * (pool->indexCount - at));
    pool->index[at] = b;
    ++pool->indexCount;
}

void IndexRemove(GxBlockPool* pool, BlockHead* b) {
    const int32_t at = IndexAfter(pool, b) - 1;
    GX_ASSERT(at >= 0 && pool->index[at] == b);
    if (at < 0 || pool->index[at] != b) return;
    std::memmove(pool->index + at, pool->index + at + 1, sizeof(void*) * (pool->indexCount - at - 1));
    --pool->indexCount;
}

void IndexFree(GxBlockPool* pool) {
    GxEngineFreeMemory(pool->index);
    pool->index = nullptr;
    pool->indexCount = pool->indexCapacity = 0;
}

BlockHead* NewBlock(GxBlockPool* pool, uint32_t hint) {
    size_t bytes = sizeof(BlockHead) + pool->bitmapBytes +
                   static_cast<size_t>(pool->entriesPerBlock) * pool->entrySize + pool->alignment - 1;
    if (!IndexRoom(pool)) return nullptr;
    auto* b = static_cast<BlockHead*>(GxEngineMalloc(bytes, hint));
    if (!b) return nullptr;
    IndexInsert(pool, b);
    b->used = 0;
    b->firstFree = 0;
    std::memset(Bitmap(b), 0, pool->bitmapBytes);
    GxLinkInsertAfter(&pool->blocks, &b->link);
    GxLinkInit(&b->open);
    OpenFirst(pool, b);
    return b;
}

void FreeBlock(GxBlockPool* pool, BlockHead* b) {
    IndexRemove(pool, b);
    GxLinkRemove(&b->link);
    GxLinkRemove(&b->open);
    GxEngineFreeMemory(b);
}

void ReleaseRecord(GxBlockPool* pool) {
    if (pool->flags & gxPOOLCALLERSTORAGE) return;
    if (pool->fromPoolOfPools && g_poolOfPools)
        GxBlockPoolGive(g_poolOfPools, pool);
    else
        GxEngineFreeMemory(pool);
}

void PoolInit(GxBlockPool* pool, size_t entrySize, int32_t perBlock, int32_t alignment, uint32_t hint) {
    if (alignment <= 0) alignment = 4;
    // Entries hold pointers on this platform: never align them below a pointer.
    if (alignment < static_cast<int32_t>(alignof(void*))) alignment = static_cast<int32_t>(alignof(void*));
    if (perBlock <= 0) perBlock = 1;
    pool->alignment = alignment;
    pool->entrySize = (entrySize + alignment - 1) / alignment * alignment;
    if (pool->entrySize == 0) pool->entrySize = alignment;
    pool->entriesPerBlock = perBlock;
    pool->bitmapBytes = (perBlock + 7) / 8;
    GxLinkInit(&pool->blocks);
    GxLinkInit(&pool->global);
    GxLinkInit(&pool->open);
    pool->index = nullptr;
    pool->indexCount = pool->indexCapacity = 0;
    pool->hint = hint;
}

}  // namespace

void* GxEngineMalloc(size_t size, uint32_t hint) { return Hooks().allocate(size, hint); }
void* GxEngineCalloc(size_t count, size_t size, uint32_t hint) { return Hooks().allocateCleared(count, size, hint); }
void* GxEngineRealloc(void* block, size_t size, uint32_t hint) { return Hooks().resize(block, size, hint); }
void GxEngineFreeMemory(void* block) {
    if (block) Hooks().release(block);
}

void GxBlockPoolsEnable(GxBool on) { g_poolsOn = on != 0; }

GxBool GxMemoryHooksInstall(const GxMemoryHooks* hooks) {
    if (!GxEngineInstance) return GX_FALSE;
    if (hooks && (!hooks->allocate || !hooks->release || !hooks->resize || !hooks->allocateCleared)) return GX_FALSE;
    GxEngineInstance->memoryHooks = hooks ? *hooks : kDefaultHooks;
    GxLinkInit(&g_pools);
    // The pool of pools: its own record is static and not on the global list.
    PoolInit(&g_poolOfPoolsRecord, sizeof(GxBlockPool), 16, 4, gxHINTGLOBAL);
    g_poolOfPoolsRecord.flags = gxPOOLCALLERSTORAGE | gxPOOLFREEEMPTY;
    g_poolOfPoolsRecord.fromPoolOfPools = 0;
    g_poolOfPools = &g_poolOfPoolsRecord;
    g_memoryOpen = true;
    return GX_TRUE;
}

void GxMemoryShutdown() {
    while (!GxLinkEmpty(&g_pools)) {
        GxLink* l = g_pools.next;
        auto* pool = reinterpret_cast<GxBlockPool*>(reinterpret_cast<uint8_t*>(l) - offsetof(GxBlockPool, global));
        GxBlockPoolDispose(pool);
    }
    if (g_poolOfPools) {
        GxBlockPool* p = g_poolOfPools;
        g_poolOfPools = nullptr;
        while (!GxLinkEmpty(&p->blocks)) FreeBlock(p, BlockOf(p->blocks.next));
        IndexFree(p);
    }
    g_memoryOpen = false;
}

GxBlockPool* GxBlockPoolNewEx(size_t entrySize, int32_t perBlock, int32_t alignment, int32_t blocks,
                              GxBlockPool* storage, uint32_t hint) {
    GxBlockPool* pool = storage;
    bool fromPools = false;
    if (!pool) {
        if (g_poolOfPools) {
            pool = static_cast<GxBlockPool*>(GxBlockPoolTake(g_poolOfPools, hint & 0xff0000));
            fromPools = true;
        } else {
            pool = static_cast<GxBlockPool*>(GxEngineMalloc(sizeof(GxBlockPool), hint & 0xff0000));
        }
        if (!pool) return nullptr;
    }
    PoolInit(pool, entrySize, perBlock, alignment, hint);
    pool->flags = storage ? (gxPOOLCALLERSTORAGE | gxPOOLFREEEMPTY) : gxPOOLFREEEMPTY;
    pool->fromPoolOfPools = fromPools ? 1 : 0;
    if (g_poolsOn) {
        for (int32_t i = 0; i < blocks; ++i) {
            if (!NewBlock(pool, hint)) {
                while (!GxLinkEmpty(&pool->blocks)) FreeBlock(pool, BlockOf(pool->blocks.next));
                IndexFree(pool);
                ReleaseRecord(pool);
                return nullptr;
            }
        }
    }
    GxLinkInsertAfter(&g_pools, &pool->global);
    return pool;
}

GxBlockPool* GxBlockPoolNew(size_t entrySize, int32_t perBlock, int32_t alignment, uint32_t hint) {
    return GxBlockPoolNewEx(entrySize, perBlock, alignment, 1, nullptr, hint);
}

GxBlockPool* GxBlockPoolNewInPlace(size_t entrySize, int32_t perBlock, int32_t alignment, int32_t blocks,
                                   GxBlockPool* storage, uint32_t hint) {
    if (!storage) return nullptr;
    return GxBlockPoolNewEx(entrySize, perBlock, alignment, blocks, storage, hint);
}

GxBool GxBlockPoolDispose(GxBlockPool* pool) {
    if (!pool) return GX_TRUE;
    GxLinkRemove(&pool->global);
    while (!GxLinkEmpty(&pool->blocks)) FreeBlock(pool, BlockOf(pool->blocks.next));
    IndexFree(pool);
    ReleaseRecord(pool);
    return GX_TRUE;
}

namespace {

// Set bits of a bitmap.
int32_t UsedBits(const GxBlockPool* pool, BlockHead* b) {
    int32_t n = 0;
    for (int32_t i = 0; i < pool->bitmapBytes; ++i) n += __builtin_popcount(Bitmap(b)[i]);
    return n;
}

// The block a take or give used: its links come back both ways, no bit is
// set past its last entry, its count of used entries is its bitmap's, no
// bitmap byte before its first free one has a clear bit, and it is on the
// open list exactly when it has a free entry. (A take or give changes that
// block alone; the whole ring is walked where blocks join or leave it, so
// the checked builds stay linear in the pool's blocks.)
[[maybe_unused]] const char* BlockPoolBlockCheck(const GxBlockPool* pool, BlockHead* b) {
    for (const GxLink* l : {&b->link, &b->open}) {
        if (!l->next || !l->prev) return "ring: null link";
        if (l->next->prev != l || l->prev->next != l) return "ring: next->prev does not come back";
    }
    const int32_t spare = pool->bitmapBytes * 8 - pool->entriesPerBlock;
    if (spare > 0 && (Bitmap(b)[pool->bitmapBytes - 1] & static_cast<uint8_t>((1u << spare) - 1u)))
        return "block pool: bitmap marks an entry past the block's end";
    if (b->used != UsedBits(pool, b)) return "block pool: a block's count of used entries is not its bitmap's";
    if (b->firstFree < 0 || b->firstFree > pool->bitmapBytes) return "block pool: first free byte out of the bitmap";
    for (int32_t i = 0; i < b->firstFree; ++i)
        if (Bitmap(b)[i] != 0xff) return "block pool: a free entry lies before the block's first free byte";
    if (OnOpenList(b) != (b->used < pool->entriesPerBlock))
        return "block pool: a block is on the free-entry list when full, or off it with a free entry";
    return nullptr;
}

}  // namespace

void* GxBlockPoolTake(GxBlockPool* pool, uint32_t hint) {
    // The design scans the blocks from the head for the first free entry,
    // which walks every full block in front of it; here the first block of
    // the list of blocks with a free entry is taken from at once. The entry
    // handed out may differ; what a take promises does not.
    BlockHead* b = GxLinkEmpty(&pool->open) ? nullptr : OpenBlockOf(pool->open.next);
    const bool made = !b;
    if (made) {
        b = NewBlock(pool, hint);
        if (!b) return nullptr;
    }
    uint8_t* bm = Bitmap(b);
    int32_t byte = b->firstFree;
    while (byte < pool->bitmapBytes && bm[byte] == 0xff) ++byte;
    GX_ASSERT(byte < pool->bitmapBytes);
    // The highest clear bit is the lowest free entry of the byte.
    const int bit = __builtin_clz(static_cast<unsigned>(static_cast<uint8_t>(~bm[byte]))) - 24;
    const int32_t index = byte * 8 + bit;
    GX_ASSERT(index < pool->entriesPerBlock);
    bm[byte] |= static_cast<uint8_t>(0x80u >> bit);
    b->firstFree = byte;
    if (++b->used == pool->entriesPerBlock) GxLinkRemove(&b->open);
    if (made) {
        GX_CHECK_STATE(GxBlockPoolCheck(pool));  // a new block joined the rings
    } else {
        GX_CHECK_STATE(BlockPoolBlockCheck(pool, b));
    }
    return FirstEntry(pool, b) + static_cast<size_t>(index) * pool->entrySize;
}

GxBlockPool* GxBlockPoolGive(GxBlockPool* pool, void* entry) {
    auto* e = static_cast<uint8_t*>(entry);
    auto owns = [&](BlockHead* b) {
        uint8_t* start = FirstEntry(pool, b);
        return e >= start && e < start + static_cast<size_t>(pool->entriesPerBlock) * pool->entrySize;
    };
    // The design walks the blocks for the one that holds the entry; the
    // blocks never overlap, so the one found through the pool's index of
    // blocks by address, the last that starts at or before the entry, is the
    // same: found in a few steps however many blocks there are.
    const int32_t at = IndexAfter(pool, e) - 1;
    BlockHead* b = at >= 0 ? static_cast<BlockHead*>(pool->index[at]) : nullptr;
    if (!b || !owns(b)) return nullptr;
    const size_t index = static_cast<size_t>(e - FirstEntry(pool, b)) / pool->entrySize;
    // An entry given back must be one handed out, at an entry's start.
    GX_ASSERT(static_cast<size_t>(e - FirstEntry(pool, b)) % pool->entrySize == 0);
    GX_ASSERT(Bitmap(b)[index / 8] & (0x80u >> (index % 8)));
    Bitmap(b)[index / 8] &= static_cast<uint8_t>(~(0x80u >> (index % 8)));
    --b->used;
    if (static_cast<int32_t>(index / 8) < b->firstFree) b->firstFree = static_cast<int32_t>(index / 8);
    if ((pool->flags & gxPOOLFREEEMPTY) && b->used == 0) {
        FreeBlock(pool, b);
        GX_CHECK_STATE(GxBlockPoolCheck(pool));
    } else {
        OpenFirst(pool, b);
        GX_CHECK_STATE(BlockPoolBlockCheck(pool, b));
    }
    return pool;
}

void GxBlockPoolTrim(GxBlockPool* pool) {
    GxLink keep;
    GxLinkInit(&keep);
    while (!GxLinkEmpty(&pool->blocks)) {
        BlockHead* b = BlockOf(pool->blocks.next);
        if (b->used == 0) {
            FreeBlock(pool, b);
        } else {
            GxLinkRemove(&b->link);
            GxLinkInsertAfter(keep.prev, &b->link);
        }
    }
    // Relink the kept blocks in their order.
    while (!GxLinkEmpty(&keep)) {
        GxLink* l = keep.next;
        GxLinkRemove(l);
        GxLinkInsertAfter(pool->blocks.prev, l);
    }
}

void GxBlockPoolTrimAll() {
    for (GxLink* l = g_pools.next; l != &g_pools; l = l->next) {
        auto* pool = reinterpret_cast<GxBlockPool*>(reinterpret_cast<uint8_t*>(l) - offsetof(GxBlockPool, global));
        GxBlockPoolTrim(pool);
    }
}

GxBlockPool* GxBlockPoolForEachUsed(GxBlockPool* pool, void (*fn)(void*, void*), void* data) {
    auto* copy = static_cast<uint8_t*>(GxEngineMalloc(pool->bitmapBytes, gxHINTSCRATCH));
    if (!copy) return nullptr;
    GxLink* l = pool->blocks.next;
    while (l != &pool->blocks) {
        GxLink* next = l->next;  // the callback may free this block
        BlockHead* b = BlockOf(l);
        std::memcpy(copy, Bitmap(b), pool->bitmapBytes);
        uint8_t* first = FirstEntry(pool, b);
        for (int32_t i = 0; i < pool->entriesPerBlock; ++i)
            if (copy[i / 8] & (0x80u >> (i % 8))) fn(first + static_cast<size_t>(i) * pool->entrySize, data);
        l = next;
    }
    GxEngineFreeMemory(copy);
    return pool;
}

int32_t GxBlockPoolBlockCount(const GxBlockPool* pool) {
    int32_t n = 0;
    for (const GxLink* l = pool->blocks.next; l != &pool->blocks; l = l->next) ++n;
    return n;
}

void* GxEngineTakeDirect(GxBlockPool* pool, uint32_t hint) { return GxEngineMalloc(pool->entrySize, hint); }

GxBlockPool* GxEngineGiveDirect(GxBlockPool* pool, void* entry) {
    GxEngineFreeMemory(entry);
    return pool;
}

void* GxEngineTake(GxBlockPool* pool, uint32_t hint) {
    if (GxEngineInstance && GxEngineInstance->poolTake) return GxEngineInstance->poolTake(pool, hint);
    return g_poolsOn ? GxBlockPoolTake(pool, hint) : GxEngineTakeDirect(pool, hint);
}

GxBlockPool* GxEngineGive(GxBlockPool* pool, void* entry) {
    if (GxEngineInstance && GxEngineInstance->poolGive) return GxEngineInstance->poolGive(pool, entry);
    return g_poolsOn ? GxBlockPoolGive(pool, entry) : GxEngineGiveDirect(pool, entry);
}

void* GxPoolTakeCleared(GxBlockPool* pool, size_t size, uint32_t hint) {
    void* entry = GxEngineTake(pool, hint);
    if (!entry) {
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    std::memset(entry, 0, size);
    return entry;
}

GxBlockPool* GxModulePoolNew(size_t entrySize, int32_t entriesPerBlock, GxBlockPool* storage, uint32_t hint) {
    GxBlockPool* pool = GxBlockPoolNewInPlace(entrySize, entriesPerBlock, 4, 1, storage, hint);
    if (!pool) GxErrorPostCore(gxERRNOMEMORY);
    return pool;
}

const char* GxBlockPoolCheck(const GxBlockPool* pool) {
    constexpr int32_t kBlockLimit = 1 << 24;
    if (const char* fault = GxLinkRingCheck(&pool->blocks, kBlockLimit)) return fault;
    if (const char* fault = GxLinkRingCheck(&pool->open, kBlockLimit)) return fault;
    int32_t open = 0;
    for (const GxLink* l = pool->blocks.next; l != &pool->blocks; l = l->next) {
        BlockHead* b = BlockOf(const_cast<GxLink*>(l));
        if (const char* fault = BlockPoolBlockCheck(pool, b)) return fault;
        if (OnOpenList(b)) ++open;
    }
    // Every block on the free-entry list is one of the pool's blocks.
    int32_t listed = 0;
    for (const GxLink* l = pool->open.next; l != &pool->open; l = l->next) ++listed;
    if (listed != open) return "block pool: the free-entry list holds other than the pool's blocks with a free entry";
    // The address index holds each block once, in address order.
    if (pool->indexCount != GxBlockPoolBlockCount(pool) || pool->indexCount > pool->indexCapacity)
        return "block pool: the address index does not hold every block";
    for (int32_t i = 1; i < pool->indexCount; ++i)
        if (!std::less<const void*>()(pool->index[i - 1], pool->index[i]))
            return "block pool: the address index is out of order";
    for (const GxLink* l = pool->blocks.next; l != &pool->blocks; l = l->next) {
        const int32_t at = IndexAfter(pool, BlockOf(const_cast<GxLink*>(l))) - 1;
        if (at < 0 || pool->index[at] != BlockOf(const_cast<GxLink*>(l)))
            return "block pool: the address index does not hold every block";
    }
    return nullptr;
}
