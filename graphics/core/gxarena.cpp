// The resources arena: a first-fit heap over one block and LRU eviction of entries.
#include "graphics/gxarena.h"
#include <cstring>
#include <initializer_list>
#include "core/gxmodules.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"

namespace {

// The resources arena's module number, its memory tag.
constexpr uint32_t kArenaModuleTag = 0x40B;

// ---- the heap ----
// The block starts with two words: the first header and the rover (the
// lowest free header). Headers are 32 bytes on 32-byte boundaries; links
// are byte offsets from the block start (0: none).
struct HeapRoot {
    uint8_t* first;
    // Null when every block is in use; GxArenaHeapAlloc then fails without walking the heap.
    uint8_t* rover;
};

struct HeapHeader {
    // Lets GxArenaHeapFree find the heap from a payload pointer alone.
    uint8_t* block;
    uint32_t next;
    uint32_t prev;
    // Stays a multiple of 32, so a header placed right behind the payload is aligned too.
    uint32_t size;  // payload bytes
    uint32_t used;
};
constexpr size_t kHeader = 32;
static_assert(sizeof(HeapHeader) <= kHeader, "heap header fits 32 bytes");

HeapHeader* H(uint8_t* block, uint32_t offset) {
    return offset ? reinterpret_cast<HeapHeader*>(block + offset) : nullptr;
}
uint32_t Off(uint8_t* block, HeapHeader* h) {
    return h ? static_cast<uint32_t>(reinterpret_cast<uint8_t*>(h) - block) : 0;
}
uint8_t* Payload(HeapHeader* h) { return reinterpret_cast<uint8_t*>(h) + kHeader; }
// Steps back 32 bytes without a test, so the pointer must be one that GxArenaHeapAlloc returned.
HeapHeader* HeaderOf(const void* payload) {
    return reinterpret_cast<HeapHeader*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(payload)) - kHeader);
}
uintptr_t AlignUp(uintptr_t v) { return (v + 31) & ~static_cast<uintptr_t>(31); }

// Merges the free header after h into h.
void MergeNext(uint8_t* block, HeapHeader* h) {
    HeapHeader* n = H(block, h->next);
    if (!n || n->used) return;
    auto* root = reinterpret_cast<HeapRoot*>(block);
    // The absorbed header ceases to exist, so a rover on it moves to the header that swallows it.
    if (root->rover == reinterpret_cast<uint8_t*>(n)) root->rover = reinterpret_cast<uint8_t*>(h);
    // The absorbed header becomes payload as well: 64 bytes merged with a free 96 give 64 + 96 +
    // 32 = 192.
    h->size += n->size + kHeader;
    h->next = n->next;
    if (HeapHeader* nn = H(block, h->next)) nn->prev = Off(block, h);
}

HeapHeader* NextFree(uint8_t* block, HeapHeader* h) {
    for (HeapHeader* p = H(block, h->next); p; p = H(block, p->next))
        if (!p->used) return p;
    return nullptr;
}

// ---- the arena ----
// The module's data offset in the instance and how often it is open; while
// it is not open its calls see an empty record of their own (no block, no lists).
int32_t g_arenaOffset = -1;
int32_t g_arenaOpenCount = 0;
GxArenaModuleData g_arenaClosed = {};

GxArenaModuleData* ArenaData() {
    return g_arenaOpenCount > 0 ? static_cast<GxArenaModuleData*>(GxEngineExtensionData(g_arenaOffset))
                                : &g_arenaClosed;
}

// An empty ring is a head linked to itself, so Unlink and PushFront need no tests at the ends.
void ListInit(GxArenaEntry* head) { head->next = head->prev = head; }
bool ListEmpty(const GxArenaEntry* head) { return head->next == head; }
void Unlink(GxArenaEntry* e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    // Null links mark an entry that is on no list; Release and GxArenaEntryUse test for them.
    e->next = e->prev = nullptr;
}
void PushFront(GxArenaEntry* head, GxArenaEntry* e) {
    e->next = head->next;
    e->prev = head;
    head->next->prev = e;
    head->next = e;
}

// Notification, owner slot, unlink and release: the common end of an entry.
void Release(GxArenaEntry* e) {
    GxArenaModuleData* a = ArenaData();
    // The callback runs while the entry is still linked and its owner slot still points to it.
    if (e->destroyNotify) e->destroyNotify(e);
    if (e->ownerSlot) *e->ownerSlot = nullptr;
    // A linked entry lives in the arena heap; one without links goes back to the engine's
    // allocator.
    if (e->next) {
        Unlink(e);
        a->inUse -= e->size;
        GxArenaHeapFree(e);
    } else {
        GxEngineFreeMemory(e);
    }
}

// Frees the least recently used entry. New and used entries go to the front of a list, so the tail
// is the oldest, and the aging list is used up before the current one is touched. False when
// neither list has an entry.
bool EvictOne() {
    GxArenaModuleData* a = ArenaData();
    GxArenaEntry* victim = nullptr;
    if (a->aging && !ListEmpty(a->aging))
        victim = a->aging->prev;
    else if (a->current && !ListEmpty(a->current))
        victim = a->current->prev;
    if (!victim) return false;
    a->evicted += victim->size;
    Release(victim);
    return true;
}

}  // namespace

// Lays one free header over the whole block. With a block at address 4096, a size of 1024 and a
// 16-byte root, the header goes to 4128, the end is 5120 and the payload is 5120 - 4128 - 32 = 960
// bytes. False when fewer than 64 bytes remain after aligning.
GxBool GxArenaHeapInit(void* blockPtr, size_t size) {
    auto* block = static_cast<uint8_t*>(blockPtr);
    uintptr_t start = AlignUp(reinterpret_cast<uintptr_t>(block) + sizeof(HeapRoot));
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~static_cast<uintptr_t>(31);
    if (end <= start || end - start < 2 * kHeader) return GX_FALSE;
    auto* h = reinterpret_cast<HeapHeader*>(start);
    h->block = block;
    h->next = h->prev = 0;
    h->size = static_cast<uint32_t>(end - start - kHeader);
    h->used = 0;
    auto* root = reinterpret_cast<HeapRoot*>(block);
    root->first = root->rover = reinterpret_cast<uint8_t*>(h);
    return GX_TRUE;
}

void* GxArenaHeapAlloc(void* blockPtr, size_t size) {
    auto* block = static_cast<uint8_t*>(blockPtr);
    auto* root = reinterpret_cast<HeapRoot*>(block);
    // Rounds up to 32 bytes: 100 becomes 128. A request for 0 is raised to 32 below.
    size_t want = (size + 31) & ~static_cast<size_t>(31);
    if (want == 0) want = 32;
    for (auto* h = reinterpret_cast<HeapHeader*>(root->rover); h; h = H(block, h->next)) {
        if (h->used || h->size < want) continue;
        // Splits when the rest can hold its own header and at least 64 bytes. For a want of 96, a
        // block of 192 is split and leaves 64; a block of 160 is handed out whole and keeps its
        // size of 160.
        if (h->size > want + 64) {
            auto* rest = reinterpret_cast<HeapHeader*>(Payload(h) + want);
            rest->block = block;
            rest->size = static_cast<uint32_t>(h->size - want - kHeader);
            rest->used = 0;
            rest->prev = Off(block, h);
            rest->next = h->next;
            if (HeapHeader* n = H(block, h->next)) n->prev = Off(block, rest);
            h->next = Off(block, rest);
            h->size = static_cast<uint32_t>(want);
            MergeNext(block, rest);
        }
        h->used = 1;
        // If h was not the rover, a lower block is still free and the rover stays. After a split
        // the next free block is the rest.
        if (root->rover == reinterpret_cast<uint8_t*>(h)) root->rover = reinterpret_cast<uint8_t*>(NextFree(block, h));
        return Payload(h);
    }
    return nullptr;
}

// The payload must not be null. Merging with both neighbours keeps free blocks from standing side
// by side. The result is the header of the merged block, which may be that of the block before.
void* GxArenaHeapFree(void* payload) {
    HeapHeader* h = HeaderOf(payload);
    uint8_t* block = h->block;
    auto* root = reinterpret_cast<HeapRoot*>(block);
    h->used = 0;
    if (!root->rover || reinterpret_cast<uint8_t*>(h) < root->rover) root->rover = reinterpret_cast<uint8_t*>(h);
    HeapHeader* p = H(block, h->prev);
    if (p && !p->used) {
        MergeNext(block, p);
        h = p;
    }
    MergeNext(block, h);
    return h;
}

// Can exceed the size asked for, through rounding and blocks handed out unsplit.
size_t GxArenaHeapPayloadSize(const void* payload) { return HeaderOf(payload)->size; }

GxArenaModuleData* GxArenaModuleDataGet() { return g_arenaOpenCount > 0 ? ArenaData() : nullptr; }

void* GxArenaModuleOpen(void* instance, int32_t offset, int32_t) {
    g_arenaOffset = offset;
    // Counted before ArenaData is called, which would otherwise return the closed record. The
    // failure paths take the count back.
    ++g_arenaOpenCount;
    GxArenaModuleData* a = ArenaData();
    std::memset(a, 0, sizeof(*a));
    size_t size = GxEngineInstance ? GxEngineInstance->arenaSize : 0;
    a->size = size;
    a->block = nullptr;
    // With an arena size of 0 the module opens without a block, and GxArenaEntryAlloc fails with
    // the arena error.
    if (size > 0) {
        a->block = static_cast<uint8_t*>(GxEngineMalloc(size, gxHINTGLOBAL | kArenaModuleTag));
        if (!a->block) {
            --g_arenaOpenCount;
            GxErrorPostCore(gxERRNOMEMORY);
            return nullptr;
        }
        if (!GxArenaHeapInit(a->block, size)) {
            GxEngineFreeMemory(a->block);
            a->block = nullptr;
            --g_arenaOpenCount;
            GxErrorPostCore(gxERRARENA);
            return nullptr;
        }
    }
    ListInit(&a->heads[0]);
    ListInit(&a->heads[1]);
    a->current = &a->heads[0];
    a->aging = &a->heads[1];
    a->inUse = a->evicted = 0;
    return instance;
}

void* GxArenaModuleClose(void* instance, int32_t, int32_t) {
    if (g_arenaOpenCount <= 0) return instance;
    // Entries go first, while the lists and the block exist, so their callbacks run and their
    // owner slots are cleared.
    GxArenaEmpty();
    GxArenaModuleData* a = ArenaData();
    GxEngineFreeMemory(a->block);
    a->block = nullptr;
    a->current = a->aging = nullptr;
    --g_arenaOpenCount;
    return instance;
}

GxArenaEntry* GxArenaEntryAlloc(void* owner, GxArenaEntry** slot, size_t size, GxArenaDestroyFn notify) {
    GxArenaModuleData* a = ArenaData();
    void* mem = nullptr;
    if (a->block) {
        // After a failed search one entry is evicted and the search repeated, since the freed
        // space may have merged into a block that is large enough. It gives up once both lists are
        // empty.
        while (!(mem = GxArenaHeapAlloc(a->block, size + sizeof(GxArenaEntry))))
            if (!EvictOne()) break;
    }
    if (!mem) {
        if (slot) *slot = nullptr;
        GxErrorPostCore(gxERRARENA);
        return nullptr;
    }
    auto* e = static_cast<GxArenaEntry*>(mem);
    PushFront(a->current, e);
    e->size = size;
    e->owner = owner;
    e->ownerSlot = slot;
    e->destroyNotify = notify;
    // Counts the caller's size, without the entry header or rounding; Release subtracts the same
    // number.
    a->inUse += size;
    if (slot) *slot = e;
    return e;
}

GxBool GxArenaEntryFree(GxArenaEntry* e) {
    if (e) Release(e);
    return GX_TRUE;
}

// Moves the entry to the front of the current list, which also takes it off the aging list if it
// was there.
void GxArenaEntryUse(GxArenaEntry* e) {
    GxArenaModuleData* a = ArenaData();
    if (!e || !e->next || !a->current) return;
    Unlink(e);
    PushFront(a->current, e);
}

void GxArenaAge() {
    GxArenaModuleData* a = ArenaData();
    if (!a->current) return;
    GxArenaEntry* cur = a->current;
    GxArenaEntry* old = a->aging;
    // Append the aging entries behind the current ones.
    if (!ListEmpty(old)) {
        // With A, B current and C, D aging, newest first, the joined ring is A, B, C, D, so D is
        // still the first to be evicted.
        GxArenaEntry* first = old->next;
        GxArenaEntry* last = old->prev;
        first->prev = cur->prev;
        cur->prev->next = first;
        last->next = cur;
        cur->prev = last;
        ListInit(old);
    }
    // The joined list becomes the aging one, and the emptied head collects the entries allocated
    // or used from now on.
    a->aging = cur;
    a->current = old;
    a->evicted = 0;
}

GxBool GxArenaEmpty() {
    GxArenaModuleData* a = ArenaData();
    for (GxArenaEntry* head : {a->current, a->aging}) {
        if (!head) continue;
        while (!ListEmpty(head)) Release(head->next);
    }
    a->evicted = 0;
    return GX_TRUE;
}

size_t GxArenaBytesInUse() { return ArenaData()->inUse; }
size_t GxArenaBytesEvicted() { return ArenaData()->evicted; }
