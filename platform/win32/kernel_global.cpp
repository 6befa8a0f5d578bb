// Global memory: heap blocks behind a handle table. Movable blocks get a
// handle of their own; fixed blocks are their own handle.
#include "platform/win32_kernel.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Serves global memory from malloc and tracks each block in one mutex-guarded table, keyed by the
// handle given to the caller. GlobalAlloc enters a block, GlobalLock turns its handle into an
// address and counts the lock, GlobalUnlock counts back, and GlobalFree releases the memory and
// the entry. FindBlock's pointer refers into the table, so it is used only while the table is
// locked.
struct GlobalBlock {
    void* data = nullptr;
    SIZE_T size = 0;
    int locks = 0;
};

struct GlobalTable {
    std::mutex lock;
    std::map<HGLOBAL, GlobalBlock> blocks;
    uintptr_t nextHandle = 0x6100;
};

GlobalTable& Table() {
    static GlobalTable* table = new GlobalTable();
    return *table;
}

// The block behind a handle (the table locked by the caller), or null with
// ERROR_INVALID_HANDLE.
GlobalBlock* FindBlock(GlobalTable& t, HGLOBAL memory) {
    auto found = t.blocks.find(memory);
    if (found != t.blocks.end()) return &found->second;
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T size) {
    // At least one byte is requested, so a zero-size block still has an address, while the table
    // records size 0.
    void* data = std::malloc(size ? size : 1);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (flags & GMEM_ZEROINIT) std::memset(data, 0, size ? size : 1);
    GlobalTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    HGLOBAL handle;
    if (flags & GMEM_MOVEABLE) {
        handle = reinterpret_cast<HGLOBAL>(t.nextHandle);
        t.nextHandle += 8;
    } else {
        handle = data;
    }
    GlobalBlock block;
    block.data = data;
    block.size = size;
    t.blocks[handle] = block;
    return handle;
}

LPVOID GlobalLock(HGLOBAL memory) {
    GlobalTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    GlobalBlock* block = FindBlock(t, memory);
    if (!block) return nullptr;
    ++block->locks;
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL memory) {
    GlobalTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    GlobalBlock* block = FindBlock(t, memory);
    if (!block) return FALSE;
    if (block->locks > 0) --block->locks;
    // After two locks, the first unlock leaves 1 and returns TRUE, the second leaves 0 and returns
    // FALSE. ERROR_SUCCESS tells that FALSE from the one for an unknown handle.
    SetLastError(ERROR_SUCCESS);
    return block->locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
    GlobalTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto found = t.blocks.find(memory);
    return found == t.blocks.end() ? 0 : found->second.size;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
    GlobalTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    GlobalBlock* block = FindBlock(t, memory);
    // The handle itself comes back on failure and null on success, whatever the lock count.
    if (!block) return memory;
    std::free(block->data);
    t.blocks.erase(memory);
    return nullptr;
}
