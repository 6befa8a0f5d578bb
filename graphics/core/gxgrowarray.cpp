// Grow arrays.
#include "graphics/gxgrowarray.h"
#include "graphics/gxerror.h"
#include "graphics/gxmemory.h"

namespace {
// Capacity counts entries, not bytes. The array changes only on success, so after a refusal the
// old entries and capacity still hold.
bool Resize(GxGrowArray* a, int32_t capacity, uint32_t hint) {
    void* grown = GxEngineRealloc(a->entries, static_cast<size_t>(capacity) * a->entrySize, hint | gxHINTRESIZE);
    if (!grown) {
        GxErrorPostCore(gxERRNOMEMORY);
        return false;
    }
    a->entries = static_cast<uint8_t*>(grown);
    a->capacity = capacity;
    return true;
}
}  // namespace

GxGrowArray* GxGrowArrayNew(size_t entrySize, uint32_t hint) {
    auto* a = static_cast<GxGrowArray*>(GxEngineMalloc(sizeof(GxGrowArray), gxHINTOBJECT));
    if (!a) {
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    a->entries = static_cast<uint8_t*>(GxEngineMalloc(20 * entrySize, hint | gxHINTRESIZE));
    if (!a->entries) {
        GxEngineFreeMemory(a);
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    a->count = 0;
    a->capacity = 20;
    a->entrySize = entrySize;
    return a;
}

GxGrowArray* GxGrowArrayClear(GxGrowArray* a) {
    a->count = 0;
    return a;
}

// Grows by a quarter, rounded down: 20, 25, 31, 38. The new entry is not initialised, and growth
// can move the storage, so earlier entry pointers must not be kept across a call.
void* GxGrowArrayAppend(GxGrowArray* a, uint32_t hint) {
    if (a->count >= a->capacity && !Resize(a, a->capacity + a->capacity / 4, hint)) return nullptr;
    return a->entries + static_cast<size_t>(a->count++) * a->entrySize;
}

void* GxGrowArrayAppendN(GxGrowArray* a, int32_t n, uint32_t hint) {
    if (n < 0) return nullptr;
    // Grows even when the entries would just fit: 15 in use plus 5 reaches 20, and the capacity
    // becomes 20 + 5 + 5 = 30.
    if (a->count + n >= a->capacity && !Resize(a, a->capacity + a->capacity / 4 + n, hint)) return nullptr;
    void* first = a->entries + static_cast<size_t>(a->count) * a->entrySize;
    a->count += n;
    return first;
}

GxGrowArray* GxGrowArrayDropLast(GxGrowArray* a, int32_t n) {
    // Dropping more than there are empties the array, and a negative n drops nothing. The capacity
    // stays.
    a->count = n >= a->count ? 0 : a->count - (n > 0 ? n : 0);
    return a;
}

void* GxGrowArrayData(const GxGrowArray* a) { return a->count ? a->entries : nullptr; }

void* GxGrowArrayEntry(const GxGrowArray* a, int32_t i) { return a->entries + static_cast<size_t>(i) * a->entrySize; }

void* GxGrowArrayEnd(const GxGrowArray* a) { return a->entries + static_cast<size_t>(a->count) * a->entrySize; }

GxBool GxGrowArrayDispose(GxGrowArray* a) {
    if (!a) return GX_TRUE;
    GxEngineFreeMemory(a->entries);
    GxEngineFreeMemory(a);
    return GX_TRUE;
}

// Destroys the array header and hands the entries to the caller, who must free them. An empty
// array yields null and its storage is freed here.
void* GxGrowArrayRelease(GxGrowArray* a) {
    void* entries = a->entries;
    if (a->count == 0) {
        GxEngineFreeMemory(entries);
        entries = nullptr;
    }
    GxEngineFreeMemory(a);
    return entries;
}
