// Memory hooks and block pools.
#include "graphics/gxmemory.h"
#include <cstdlib>
#include <cstring>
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

// A block: links, then the bitmap, then the entries at the alignment.
struct BlockHead {
    GxLink link;
};

uint8_t* Bitmap(BlockHead* b) { return reinterpret_cast<uint8_t*>(b + 1); }

uint8_t* FirstEntry(const GxBlockPool* pool, BlockHead* b) {
    uintptr_t p = reinterpret_cast<uintptr_t>(Bitmap(b) + pool->bitmapBytes);
    uintptr_t a = static_cast<uintptr_t>(pool->alignment);
    p = (p + a - 1) / a * a;
    return reinterpret_cast<uint8_t*>(p);
}

BlockHead* BlockOf(GxLink* l) { return reinterpret_cast<BlockHead*>(l); }

BlockHead* NewBlock(GxBlockPool* pool, uint32_t hint) {
    size_t bytes = sizeof(BlockHead) + pool->bitmapBytes +
                   static_cast<size_t>(pool->entriesPerBlock) * pool->entrySize + pool->alignment - 1;
    auto* b = static_cast<BlockHead*>(GxEngineMalloc(bytes, hint));
    if (!b) return nullptr;
    std::memset(Bitmap(b), 0, pool->bitmapBytes);
    GxLinkInsertAfter(&pool->blocks, &b->link);
    return b;
}

void FreeBlock(BlockHead* b) {
    GxLinkRemove(&b->link);
    GxEngineFreeMemory(b);
}

bool BlockEmpty(const GxBlockPool* pool, BlockHead* b) {
    const uint8_t* bm = Bitmap(b);
    for (int32_t i = 0; i < pool->bitmapBytes; ++i)
        if (bm[i]) return false;
    return true;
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
        while (!GxLinkEmpty(&p->blocks)) FreeBlock(BlockOf(p->blocks.next));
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
                while (!GxLinkEmpty(&pool->blocks)) FreeBlock(BlockOf(pool->blocks.next));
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
    while (!GxLinkEmpty(&pool->blocks)) FreeBlock(BlockOf(pool->blocks.next));
    ReleaseRecord(pool);
    return GX_TRUE;
}

namespace {

// The block a take or give used: its links come back both ways, and no bit is set past its last entry. (A take
// or give changes that block's bitmap alone; the whole ring is walked where blocks join or leave it, so the
// checked builds stay linear in the pool's blocks.)
[[maybe_unused]] const char* BlockPoolBlockCheck(const GxBlockPool* pool, BlockHead* b) {
    const GxLink& l = b->link;
    if (!l.next || !l.prev) return "ring: null link";
    if (l.next->prev != &l || l.prev->next != &l) return "ring: next->prev does not come back";
    const int32_t spare = pool->bitmapBytes * 8 - pool->entriesPerBlock;
    if (spare > 0 && (Bitmap(b)[pool->bitmapBytes - 1] & static_cast<uint8_t>((1u << spare) - 1u)))
        return "block pool: bitmap marks an entry past the block's end";
    return nullptr;
}

}  // namespace

void* GxBlockPoolTake(GxBlockPool* pool, uint32_t hint) {
    for (GxLink* l = pool->blocks.next; l != &pool->blocks; l = l->next) {
        BlockHead* b = BlockOf(l);
        uint8_t* bm = Bitmap(b);
        for (int32_t byte = 0; byte < pool->bitmapBytes; ++byte) {
            if (bm[byte] == 0xff) continue;
            for (int bit = 0; bit < 8; ++bit) {
                int32_t index = byte * 8 + bit;
                if (index >= pool->entriesPerBlock) break;
                uint8_t mask = static_cast<uint8_t>(0x80u >> bit);
                if (!(bm[byte] & mask)) {
                    bm[byte] |= mask;
                    GX_CHECK_STATE(BlockPoolBlockCheck(pool, b));
                    return FirstEntry(pool, b) + static_cast<size_t>(index) * pool->entrySize;
                }
            }
        }
    }
    BlockHead* b = NewBlock(pool, hint);
    if (!b) return nullptr;
    Bitmap(b)[0] |= 0x80;
    GX_CHECK_STATE(GxBlockPoolCheck(pool));
    return FirstEntry(pool, b);
}

GxBlockPool* GxBlockPoolGive(GxBlockPool* pool, void* entry) {
    auto* e = static_cast<uint8_t*>(entry);
    for (GxLink* l = pool->blocks.next; l != &pool->blocks; l = l->next) {
        BlockHead* b = BlockOf(l);
        uint8_t* start = FirstEntry(pool, b);
        uint8_t* end = start + static_cast<size_t>(pool->entriesPerBlock) * pool->entrySize;
        if (e < start || e >= end) continue;
        size_t index = static_cast<size_t>(e - start) / pool->entrySize;
        // An entry given back must be one handed out, at an entry's start.
        GX_ASSERT(static_cast<size_t>(e - start) % pool->entrySize == 0);
        GX_ASSERT(Bitmap(b)[index / 8] & (0x80u >> (index % 8)));
        Bitmap(b)[index / 8] &= static_cast<uint8_t>(~(0x80u >> (index % 8)));
        if ((pool->flags & gxPOOLFREEEMPTY) && BlockEmpty(pool, b)) {
            FreeBlock(b);
            GX_CHECK_STATE(GxBlockPoolCheck(pool));
        } else {
            GX_CHECK_STATE(BlockPoolBlockCheck(pool, b));
        }
        return pool;
    }
    return nullptr;
}

void GxBlockPoolTrim(GxBlockPool* pool) {
    GxLink keep;
    GxLinkInit(&keep);
    while (!GxLinkEmpty(&pool->blocks)) {
        BlockHead* b = BlockOf(pool->blocks.next);
        GxLinkRemove(&b->link);
        if (BlockEmpty(pool, b))
            GxEngineFreeMemory(b);
        else
            GxLinkInsertAfter(keep.prev, &b->link);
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
    const int32_t spare = pool->bitmapBytes * 8 - pool->entriesPerBlock;
    if (spare <= 0) return nullptr;
    const auto lastByteMask = static_cast<uint8_t>((1u << spare) - 1u);
    for (const GxLink* l = pool->blocks.next; l != &pool->blocks; l = l->next) {
        const uint8_t* bm = Bitmap(BlockOf(const_cast<GxLink*>(l)));
        if (bm[pool->bitmapBytes - 1] & lastByteMask) return "block pool: bitmap marks an entry past the block's end";
    }
    return nullptr;
}
