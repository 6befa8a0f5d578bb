// The resources arena: a fixed block for per-object instance data.
//
// The driver and some plug-ins keep instance data (vertex and index
// descriptions) in arena entries. The arena is one block, sized by
// GxEngineInit, managed as a heap of 32-byte-aligned blocks with 32-byte
// headers and a rover at the lowest free block. Entries live on two
// circular lists: the current list (used since the last aging step, most
// recent first) and the aging list (not used since). GxArenaAge, run once per
// presented frame, appends the aging list behind the current one and swaps
// their roles, so the aging list runs from the most recently used to the
// least. When the heap has no room, entries are evicted from the far end of
// the aging list (then of the current list), each with a notification to its
// owner and its owner's slot cleared.
#pragma once
#include "graphics/gxtypes.h"

struct GxArenaEntry;
typedef void (*GxArenaDestroyFn)(GxArenaEntry* entry);

struct GxArenaEntry {
    GxArenaEntry* next;  // null when not in the arena's lists
    GxArenaEntry* prev;
    size_t size;  // payload bytes
    void* owner;
    GxArenaEntry** ownerSlot;
    GxArenaDestroyFn destroyNotify;
};

// The resources arena module's data in the engine instance (engine extension 0x40b).
struct GxArenaModuleData {
    size_t size;            // the arena size the engine was initialised with
    size_t inUse;           // bytes held by live entries
    size_t evicted;         // bytes evicted since the last aging step
    uint8_t* block;         // the heap's block, null when the size is 0
    GxArenaEntry heads[2];  // the two list heads
    GxArenaEntry* aging;
    GxArenaEntry* current;
};

// The module's data in the started engine, or null while the module is not open.
GxArenaModuleData* GxArenaModuleDataGet();

// The payload that follows an entry's header.
inline void* GxArenaEntryPayload(GxArenaEntry* e) { return e + 1; }

// A new entry at the front of the current list, stored in *ownerSlot; null when no room is left.
GxArenaEntry* GxArenaEntryAlloc(void* owner, GxArenaEntry** ownerSlot, size_t size, GxArenaDestroyFn notify);
// Notifies, clears the owner slot and frees the entry. TRUE.
GxBool GxArenaEntryFree(GxArenaEntry* entry);
// Moves an entry to the front of the current list (it was used this frame).
void GxArenaEntryUse(GxArenaEntry* entry);
// The aging step of a presented frame.
void GxArenaAge();
// Frees every entry. TRUE.
GxBool GxArenaEmpty();
// Bytes held by live entries; bytes evicted since the last aging step.
size_t GxArenaBytesInUse();
size_t GxArenaBytesEvicted();

// The heap over a block (exposed for the arena's own tests).
GxBool GxArenaHeapInit(void* block, size_t size);
void* GxArenaHeapAlloc(void* block, size_t size);
// Frees a payload and merges it with free neighbours; its (merged) header.
void* GxArenaHeapFree(void* payload);
// Payload size of the heap block holding a payload.
size_t GxArenaHeapPayloadSize(const void* payload);
