// Static vertex space, the dynamic ring and the dynamic-buffer pool.
#include "d3d9/gxd3d9vbuffer.h"
#include "d3d9/d9modules.h"

#include <initializer_list>

#include "graphics/gxmemory.h"

namespace {

// A run of free bytes inside one static buffer, linked both ways so it can be removed without a
// search. Listed runs have a size above 0. The buffer pointer is borrowed; the reference is held
// by a BufferLink.
struct Space {
    UINT offset, size;
    IDirect3DVertexBuffer9* buffer;
    Space* next;
    Space* prev;
};

// Holds the one reference to a static buffer. It is released only in GxD9VertexBuffersClose, so a
// buffer whose space has all been freed stays available for later allocations.
struct BufferLink {
    IDirect3DVertexBuffer9* buffer;
    BufferLink* next;
};

// Vertices of one stride share buffers, so offsets stay multiples of the stride as long as callers
// ask for whole vertices.
struct StrideRecord {
    UINT stride;
    Space* free;
    BufferLink* buffers;
    StrideRecord* next;
};

// A pooled dynamic buffer. While it is in use, slot is the address of the owner's pointer, which a
// device reset clears and refills; that address must stay valid until the buffer is relinquished.
struct DynamicEntry {
    UINT size;
    bool inUse;
    IDirect3DVertexBuffer9* buffer;
    IDirect3DVertexBuffer9** slot;
    DynamicEntry* next;
};

// The used field is the byte just past the last successful lock. The buffer belongs to a
// DynamicEntry, which keeps the address of this field as its slot.
struct RingSlot {
    UINT size, used;
    IDirect3DVertexBuffer9* buffer;
};

const uint32_t kHint = gxHINTGLOBAL | kGxD9MemoryTag;
const UINT kStaticSize = 0x20000;
const UINT kRingSize = 0x40000;

GxBlockPool* g_stridePool = nullptr;
GxBlockPool* g_spacePool = nullptr;
GxBlockPool* g_strideLinkPool = nullptr;
GxBlockPool* g_entryPool = nullptr;
StrideRecord* g_strides = nullptr;
DynamicEntry* g_entries = nullptr;
RingSlot g_ring[4];
int32_t g_current = 0;

bool HardwareTL() { return (S().caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0; }
// Default-pool buffers must be let go before a device Reset, while system-memory ones survive it.
// The release and restore steps test HardwareTL for the same reason.
D3DPOOL DynamicPool() { return HardwareTL() ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM; }

StrideRecord* FindStride(UINT stride) {
    for (StrideRecord* r = g_strides; r; r = r->next)
        if (r->stride == stride) return r;
    return nullptr;
}

// Also gives the record back to its pool, so s must not be read afterwards.
void Unlink(StrideRecord* rec, Space* s) {
    if (s->prev)
        s->prev->next = s->next;
    else
        rec->free = s->next;
    if (s->next) s->next->prev = s->prev;
    GxBlockPoolGive(g_spacePool, s);
}

void PushFront(StrideRecord* rec, Space* s) {
    s->prev = nullptr;
    s->next = rec->free;
    if (rec->free) rec->free->prev = s;
    rec->free = s;
}

DynamicEntry* EntryOf(IDirect3DVertexBuffer9* buffer) {
    for (DynamicEntry* e = g_entries; e; e = e->next)
        if (e->buffer == buffer) return e;
    return nullptr;
}

// Hands the ring's buffers back to the entry pool without releasing them, so it has to run while
// g_entries is still intact.
void RingClear() {
    g_current = 0;
    for (RingSlot& slot : g_ring) {
        if (slot.buffer) GxD9DynamicBufferRelinquish(slot.buffer);
        slot = {0, 0, nullptr};
    }
}

}  // namespace

GxBool GxD9VertexBuffersOpen() {
    // Closing first makes a repeated open start from empty lists; with nothing open it does
    // nothing.
    GxD9VertexBuffersClose();
    g_stridePool = GxBlockPoolNew(sizeof(StrideRecord), 16, alignof(StrideRecord), kHint);
    g_spacePool = GxBlockPoolNew(sizeof(Space), 100, alignof(Space), kHint);
    g_strideLinkPool = GxBlockPoolNew(sizeof(BufferLink), 100, alignof(BufferLink), kHint);
    g_entryPool = GxBlockPoolNew(sizeof(DynamicEntry), 42, alignof(DynamicEntry), kHint);
    if (!g_stridePool || !g_spacePool || !g_strideLinkPool || !g_entryPool) return GX_FALSE;
    return GxD9DynamicBuffersCreate();
}

void GxD9VertexBuffersClose() {
    RingClear();
    while (g_entries) {
        DynamicEntry* next = g_entries->next;
        if (g_entries->buffer) g_entries->buffer->Release();
        // Clears the owner's pointer too, so no owner is left holding a released buffer.
        if (g_entries->slot) *g_entries->slot = nullptr;
        GxBlockPoolGive(g_entryPool, g_entries);
        g_entries = next;
    }
    while (g_strides) {
        StrideRecord* next = g_strides->next;
        while (g_strides->free) Unlink(g_strides, g_strides->free);
        while (g_strides->buffers) {
            BufferLink* link = g_strides->buffers;
            g_strides->buffers = link->next;
            link->buffer->Release();
            GxBlockPoolGive(g_strideLinkPool, link);
        }
        GxBlockPoolGive(g_stridePool, g_strides);
        g_strides = next;
    }
    // The pools go last because the loops above still give records back to them.
    for (GxBlockPool** pool : {&g_entryPool, &g_stridePool, &g_spacePool, &g_strideLinkPool}) {
        if (*pool) GxBlockPoolDispose(*pool);
        *pool = nullptr;
    }
}

// Carves `size` bytes from a shared managed vertex buffer for `stride` (a new buffer when none has room) and
// returns the buffer and byte offset; give them back with GxD9StaticVertexFree. GX_FALSE on bad arguments or no memory.
GxBool GxD9StaticVertexAlloc(UINT stride, UINT size, IDirect3DVertexBuffer9** buffer, UINT* offset) {
    if (!buffer || !offset || stride == 0 || size == 0 || !g_stridePool) return GX_FALSE;
    StrideRecord* rec = FindStride(stride);
    if (!rec) {
        rec = static_cast<StrideRecord*>(GxBlockPoolTake(g_stridePool, kHint));
        if (!rec) return GX_FALSE;
        *rec = {stride, nullptr, nullptr, g_strides};
        g_strides = rec;
    }
    Space* space = nullptr;
    // First fit: the first run that is large enough wins, even if a later one fits more closely.
    for (Space* s = rec->free; s; s = s->next)
        if (s->size >= size) {
            space = s;
            break;
        }
    if (!space) {
        // Both records are taken before the device buffer is made, so a shortage of either leaves
        // no buffer to undo.
        space = static_cast<Space*>(GxBlockPoolTake(g_spacePool, kHint));
        auto* link = static_cast<BufferLink*>(GxBlockPoolTake(g_strideLinkPool, kHint));
        if (!space || !link) {
            if (space) GxBlockPoolGive(g_spacePool, space);
            if (link) GxBlockPoolGive(g_strideLinkPool, link);
            return GX_FALSE;
        }
        // Rounds the standard size up to whole vertices: stride 36 gives 3641 vertices, or 131076
        // bytes. A larger request gets a buffer of exactly its own size.
        UINT total = stride * ((kStaticSize + stride - 1) / stride);
        if (size > total) total = size;
        IDirect3DVertexBuffer9* vb = nullptr;
        if (FAILED(S().device->CreateVertexBuffer(total, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr))) {
            GxBlockPoolGive(g_spacePool, space);
            GxBlockPoolGive(g_strideLinkPool, link);
            return GX_FALSE;
        }
        *space = {0, total, vb, nullptr, nullptr};
        PushFront(rec, space);
        *link = {vb, rec->buffers};
        rec->buffers = link;
    }
    *buffer = space->buffer;
    *offset = space->offset;
    // The allocation comes off the front of the run and the remainder stays listed: a run at 0 of
    // 131076 bytes, asked for 3600, becomes one at 3600 of 127476.
    space->offset += size;
    space->size -= size;
    if (space->size == 0) Unlink(rec, space);
    return GX_TRUE;
}

// The stride and size must be those of the allocation, since nothing else records how long the
// block was. Freed space is joined to neighbouring runs so that larger requests can fit again.
void GxD9StaticVertexFree(UINT stride, UINT size, IDirect3DVertexBuffer9* buffer, UINT offset) {
    StrideRecord* rec = FindStride(stride);
    if (!rec || size == 0) return;
    Space* touching = nullptr;
    for (Space* s = rec->free; s; s = s->next) {
        // Equal offsets in different buffers are not neighbours.
        if (s->buffer != buffer) continue;
        if (s->offset + s->size == offset || offset + size == s->offset) {
            touching = s;
            break;
        }
    }
    if (!touching) {
        auto* s = static_cast<Space*>(GxBlockPoolTake(g_spacePool, kHint));
        if (!s) return;
        *s = {offset, size, buffer, nullptr, nullptr};
        PushFront(rec, s);
        return;
    }
    // Only a block lying before the run moves its start: freeing 100 bytes at 100 beside a run at
    // 200 of size 100 gives a run at 100 of size 200.
    if (touching->offset > offset) touching->offset = offset;
    touching->size += size;
    // Merge with any other record of the same buffer that now touches it.
    for (bool merged = true; merged;) {
        merged = false;
        for (Space* s = rec->free; s; s = s->next) {
            if (s == touching || s->buffer != buffer) continue;
            if (s->offset + s->size == touching->offset || touching->offset + touching->size == s->offset) {
                // The other run absorbs this one. With runs at 0 and 200, each 100 long, freeing
                // the 100 bytes between them first grows one run, then this step leaves a single
                // run at 0 of 300.
                if (touching->offset < s->offset) s->offset = touching->offset;
                s->size += touching->size;
                Unlink(rec, touching);
                touching = s;
                merged = true;
                // The grown run may touch one that was already passed, so the scan starts again
                // from the head.
                break;
            }
        }
    }
}

// Answers -1 for a stride never allocated, and 0 when its buffers have no free space left.
int32_t GxD9StaticFreeRecordCount(UINT stride) {
    StrideRecord* rec = FindStride(stride);
    if (!rec) return -1;
    int32_t n = 0;
    for (Space* s = rec->free; s; s = s->next) ++n;
    return n;
}

// Reuses an idle buffer of exactly this size if there is one. Otherwise the largest idle entry is
// rebuilt at the new size, so the list grows only when every entry is in use.
GxBool GxD9DynamicBufferAcquire(UINT size, IDirect3DVertexBuffer9** slot) {
    if (!slot || !g_entryPool) return GX_FALSE;
    DynamicEntry* largest = nullptr;
    for (DynamicEntry* e = g_entries; e; e = e->next) {
        if (e->inUse) continue;
        if (e->size == size && e->buffer) {
            e->inUse = true;
            e->slot = slot;
            *slot = e->buffer;
            return GX_TRUE;
        }
        if (!largest || e->size > largest->size) largest = e;
    }
    DynamicEntry* entry = largest;
    if (entry) {
        if (entry->buffer) entry->buffer->Release();
        entry->buffer = nullptr;
    } else {
        entry = static_cast<DynamicEntry*>(GxBlockPoolTake(g_entryPool, kHint));
        if (!entry) return GX_FALSE;
        *entry = {0, false, nullptr, nullptr, g_entries};
        g_entries = entry;
    }
    *slot = nullptr;
    entry->size = size;
    // The entry stays idle until creation succeeds, so a failure leaves it without a buffer but
    // open to a later request.
    entry->inUse = false;
    entry->slot = nullptr;
    if (FAILED(S().device->CreateVertexBuffer(size, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, DynamicPool(), slot,
                                              nullptr)))
        return GX_FALSE;
    entry->buffer = *slot;
    entry->inUse = true;
    entry->slot = slot;
    return GX_TRUE;
}

// The device buffer is kept for the next acquire of the same size; only the tie to the owner's
// pointer is cut.
void GxD9DynamicBufferRelinquish(IDirect3DVertexBuffer9* buffer) {
    DynamicEntry* e = EntryOf(buffer);
    if (!e) return;
    e->inUse = false;
    e->slot = nullptr;
}

// Overwrites the ring slots without relinquishing them, so RingClear must have run before. Without
// hardware transform only slot 0 gets a buffer.
GxBool GxD9DynamicBuffersCreate() {
    g_current = 0;
    for (RingSlot& slot : g_ring) slot = {0, 0, nullptr};
    int count = HardwareTL() ? 4 : 1;
    for (int i = 0; i < count; ++i) {
        g_ring[i].size = kRingSize;
        if (!GxD9DynamicBufferAcquire(kRingSize, &g_ring[i].buffer)) return GX_FALSE;
    }
    return GX_TRUE;
}

// Runs before a device Reset. Entries keep their size and slot, from which
// GxD9DynamicBuffersRestore rebuilds the buffers and refills the owners' pointers.
GxBool GxD9DynamicBuffersRelease() {
    RingClear();
    if (HardwareTL()) {
        for (DynamicEntry* e = g_entries; e; e = e->next) {
            if (e->buffer) e->buffer->Release();
            e->buffer = nullptr;
            if (e->slot) *e->slot = nullptr;
        }
    }
    return GX_TRUE;
}

GxBool GxD9DynamicBuffersRestore() {
    if (HardwareTL()) {
        for (DynamicEntry* e = g_entries; e; e = e->next) {
            if (e->buffer) continue;
            if (FAILED(S().device->CreateVertexBuffer(e->size, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                                      D3DPOOL_DEFAULT, &e->buffer, nullptr))) {
                e->buffer = nullptr;
                return GX_FALSE;
            }
            if (e->slot) *e->slot = e->buffer;
        }
    }
    // Runs after the entries are rebuilt, so the ring can pick up idle buffers of its size instead
    // of creating more.
    return GxD9DynamicBuffersCreate();
}

// Rewinds every slot, so the next lock of each begins at 0 and discards the old contents.
void GxD9DynamicBuffersAdvance() {
    for (RingSlot& slot : g_ring) slot.used = 0;
    g_current = (g_current + 1) & 3;
}

// The caller writes count vertices at *data, unlocks the buffer, and draws with *baseVertex as the
// first vertex.
GxBool GxD9DynamicSpaceLock(UINT stride, UINT count, IDirect3DVertexBuffer9** buffer, void** data, UINT* baseVertex) {
    if (!buffer || !data || !baseVertex || stride == 0 || count == 0) return GX_FALSE;
    UINT n = stride * count;
    UINT position = 0;
    // Rounds up to a multiple of the stride so the base vertex is a whole number: 100 bytes used
    // at stride 32 gives position 128, base vertex 4.
    auto raised = [stride](UINT used) { return (used + stride - 1) / stride * stride; };
    if (HardwareTL()) {
        position = raised(g_ring[g_current].used);
        if (g_ring[g_current].size < position + n) {
            bool found = false;
            for (int i = 0; i < 4; ++i) {
                UINT p = raised(g_ring[i].used);
                if (g_ring[i].size >= p + n) {
                    g_current = i;
                    position = p;
                    found = true;
                    break;
                }
            }
            if (!found) {
                // No slot has room, so the next one is started over from 0, where the discard flag
                // applies.
                g_current = (g_current + 1) & 3;
                position = 0;
            }
        }
    } else {
        g_current = 0;
        position = 0;
    }
    RingSlot& slot = g_ring[g_current];
    // Reached when the slot has no buffer or the request exceeds its whole size; the replacement
    // is made exactly n bytes long.
    if (!slot.buffer || slot.size < n) {
        if (slot.buffer) GxD9DynamicBufferRelinquish(slot.buffer);
        slot.buffer = nullptr;
        slot.size = n;
        // A slot left without a buffer cannot be locked: report it.
        if (!GxD9DynamicBufferAcquire(n, &slot.buffer) || !slot.buffer) {
            slot.size = 0;
            return GX_FALSE;
        }
        position = 0;
    }
    // Past 0, the lock promises not to touch vertices already handed out, so the device need not
    // wait. At 0, discarding lets the driver supply fresh memory while earlier draws still read
    // the old.
    DWORD flags = position > 0 ? (D3DLOCK_NOOVERWRITE | D3DLOCK_NOSYSLOCK) : (D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK);
    if (FAILED(slot.buffer->Lock(position, n, data, flags)) || !*data) return GX_FALSE;
    // Moved only after a successful lock, so a failed one uses up no space.
    slot.used = position + n;
    *baseVertex = position / stride;
    *buffer = slot.buffer;
    return GX_TRUE;
}

GxBool GxD9VertexBufferUnlock(IDirect3DVertexBuffer9* buffer) {
    return buffer && SUCCEEDED(buffer->Unlock()) ? GX_TRUE : GX_FALSE;
}
