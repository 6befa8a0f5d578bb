// Memory of the graphics library: hints, hooks and block pools.
//
// Every allocation goes through the engine instance's memory hooks with a
// 32-bit hint: bits 16-23 a duration class (1 scratch, 3 one object, 4 a
// module or the engine), bits 0-15 the asking module's id or the object's
// chunk type, bit 24 set when a block grows. The default hooks ignore it.
//
// Fixed-size objects come from block pools: a pool carves blocks of many
// entries and tracks used entries with a bitmap at the block's head (bit 7
// of byte 0 is entry 0). The blocks that have a free entry are also on a
// list of their own, the block last given an entry back first: take hands
// out the first free entry of that list's first block and makes a new block
// at the head of both lists when none is free, so it costs the same however
// many blocks are full; give finds the entry's block through an index of
// the blocks by address, clears the bit, puts the block first on that list
// and frees a block as soon as its last entry comes back. Every pool is
// on a global list so the memory system can free them all at shut-down.
// With block pools switched off (engine init flag bit 0) take and give are
// plain allocations.
#pragma once
#include "graphics/gxdevice.h"
#include "graphics/gxtypes.h"

typedef uint32_t GxAllocHint;
enum : uint32_t {
    gxHINTSCRATCH = 0x10000,
    gxHINTOBJECT = 0x30000,
    gxHINTGLOBAL = 0x40000,
    gxHINTRESIZE = 0x1000000,
};

struct GxBlockPool {
    size_t entrySize;  // requested size raised to the alignment
    int32_t entriesPerBlock;
    int32_t bitmapBytes;  // (entriesPerBlock + 7) / 8
    int32_t alignment;
    GxLink blocks;   // blocks in scan order
    uint32_t flags;  // 1 caller storage, 2 free empty blocks at once
    GxLink global;   // link in the global list of pools
    uint32_t hint;
    int32_t fromPoolOfPools;
    GxLink open;   // blocks with a free entry, the one last given an entry back first
    void** index;  // the blocks by address, for give
    int32_t indexCount, indexCapacity;
};
enum { gxPOOLCALLERSTORAGE = 1, gxPOOLFREEEMPTY = 2 };

// Installs the memory hooks (null: the runtime allocator) and opens the memory system.
GxBool GxMemoryHooksInstall(const GxMemoryHooks* hooks);
// Disposes of every pool still alive and closes the memory system.
void GxMemoryShutdown();
// Switches block pools on or off (engine init does this).
void GxBlockPoolsEnable(GxBool on);

// A pool with one block made in advance (while pools are on), or null.
GxBlockPool* GxBlockPoolNew(size_t entrySize, int32_t entriesPerBlock, int32_t alignment, uint32_t hint);
// A pool whose record is the caller's storage, with `blocks` made in advance, or null.
GxBlockPool* GxBlockPoolNewInPlace(size_t entrySize, int32_t entriesPerBlock, int32_t alignment, int32_t blocks,
                                   GxBlockPool* storage, uint32_t hint);
// Common constructor of both.
GxBlockPool* GxBlockPoolNewEx(size_t entrySize, int32_t entriesPerBlock, int32_t alignment, int32_t blocks,
                              GxBlockPool* storage, uint32_t hint);
// Frees every block and the record (unless caller storage). TRUE.
GxBool GxBlockPoolDispose(GxBlockPool* pool);
// An entry of the pool, or null when no block can be made. Constant time
// while a block has a free entry.
void* GxBlockPoolTake(GxBlockPool* pool, uint32_t hint);
// Returns an entry; the pool, or null when the entry lies in none of its blocks.
GxBlockPool* GxBlockPoolGive(GxBlockPool* pool, void* entry);
// Frees the blocks that hold no used entry.
void GxBlockPoolTrim(GxBlockPool* pool);
// Trims every pool.
void GxBlockPoolTrimAll();
// Calls fn(entry, data) for every used entry (fn may give entries back). Pool or null.
GxBlockPool* GxBlockPoolForEachUsed(GxBlockPool* pool, void (*fn)(void* entry, void* data), void* data);
// Number of blocks a pool holds now (for diagnostics and tests).
int32_t GxBlockPoolBlockCount(const GxBlockPool* pool);

// Take and give when block pools are off: a plain allocation of the entry size.
void* GxEngineTakeDirect(GxBlockPool* pool, uint32_t hint);
GxBlockPool* GxEngineGiveDirect(GxBlockPool* pool, void* entry);

// Allocation through the engine instance's hooks.
void* GxEngineMalloc(size_t size, uint32_t hint);
void* GxEngineCalloc(size_t count, size_t size, uint32_t hint);
void* GxEngineRealloc(void* block, size_t size, uint32_t hint);
// Frees through the instance's free hook (null accepted).
void GxEngineFreeMemory(void* block);
// Take and give through the instance's installed pair.
void* GxEngineTake(GxBlockPool* pool, uint32_t hint);
GxBlockPool* GxEngineGive(GxBlockPool* pool, void* entry);
