// Standard particles: plug-in registration, property maps and types.
#include <cstring>
#include "graphics/gxengine.h"
#include "graphics/gxmemory.h"
#include "graphics/gxstream.h"
#include "gpprtinternal.h"

// Keeps the property maps and the emitter and particle types of the standard particle plug-in, all
// reference counted and linked in rings inside g_prt. A property map lists block IDs and sizes and
// works out where each block lies in a record; a type joins such a map to a copied array of
// callback sets. When streams are read, maps have to come before the types that name them by key,
// and a type already known by its ID is shared instead of built again. GpPrtStdPluginAttach must
// run first, as it resets the shared state, and GpPrtStdClose frees what is left.
GpPrtStdModule g_prt;

namespace {

// Allocation hint passed with the allocations made here.
const uint32_t kHint = gxHINTGLOBAL | gpPRTSTDPLUGINID;

// A ring is a circular list reached through its newest member.
template <typename T>
void RingAppend(T*& ring, T* item) {
    // The ring pointer names the newest member and its next is the oldest. After appending A, B
    // and C the ring points at C, and C->next is A.
    if (!ring) {
        item->next = item;
    } else {
        item->next = ring->next;
        ring->next = item;
    }
    ring = item;
}

template <typename T>
void RingRemove(T*& ring, T* item) {
    if (!ring) return;
    // The list is singly linked, so the search looks for the member before the item, starting from
    // the newest.
    T* prev = ring;
    do {
        if (prev->next == item) break;
        prev = prev->next;
    } while (prev != ring);
    // The loop also ends after a full turn without a match; an item that is not in this ring is
    // then left untouched.
    if (prev->next != item) return;
    // An item that is its own predecessor is the sole member, so the ring becomes empty.
    // Otherwise, when the newest member goes, its predecessor takes over as newest.
    if (prev == item) {
        ring = nullptr;
    } else {
        prev->next = item->next;
        if (ring == item) ring = prev;
    }
    item->next = nullptr;
}

// Grows a scratch buffer to at least the given bytes and never shrinks it. On failure the buffer
// pointer and capacity keep their old values. Growing may move the buffer, so pointers into it
// must be taken afterwards.
bool GrowScratch(int32_t*& buffer, int32_t& capacity, size_t bytes) {
    if (bytes <= static_cast<size_t>(capacity)) return true;
    void* p = GxEngineRealloc(buffer, bytes, kHint | 0x1000000);
    if (!p) return false;
    buffer = static_cast<int32_t*>(p);
    capacity = static_cast<int32_t>(bytes);
    return true;
}

// Rounds up to a multiple of four: 10 becomes 12, and 12 stays 12.
int32_t Round4(int32_t size) { return (size + 3) & ~3; }

// Size and alignment of a block in memory. The blocks that hold pointers
// take this build's size; the others keep their stream size.
void MemoryShape(int32_t id, int32_t requested, bool emitterMap, int32_t* size, int32_t* align) {
    *align = 4;
    *size = Round4(requested);
    // The advanced blocks are tried first, and only for emitter maps, since particle maps use the
    // same small ID numbers for other blocks.
    if (emitterMap && GpPrtAdvMemoryShape(id, *size, size, align)) return;
    if (id == gpPRTSTDPROPEMITTER && requested == gpPRTSTDSIZEEMITTER) {
        *size = sizeof(GpPrtStdEmitter);
        *align = alignof(GpPrtStdEmitter);
    } else if (id == gpPRTSTDPROPEMITTERSTD && (requested == gpPRTSTDSIZEMAIN || requested == gpPRTSTDSIZEMAINV2)) {
        *size = sizeof(GpPrtStdEmitterMain);
        *align = alignof(GpPrtStdEmitterMain);
    } else if (id == gpPRTSTDPROPPTANK && requested == gpPRTSTDSIZETANK) {
        *size = sizeof(GpPrtStdEmitterTankBlock);
        *align = alignof(GpPrtStdEmitterTankBlock);
    }
}

}  // namespace

// Places the blocks in map order, each at the next multiple of its alignment. A particle map with
// blocks of 16, 12 and 32 bytes gets offsets 0, 16 and 28 and a record size of 60. It can run
// again after sizes change, because it derives everything from ids and requested.
void GpPrtStdPropertyMapLayOut(GpPrtStdPropertyMap* m) {
    int32_t at = 0, maxAlign = 4;
    // Particle maps start with the 16-byte particle header; the rest are emitter maps.
    const bool emitterMap = !(m->count > 0 && m->requested[0] == gpPRTSTDSIZEPARTICLE);
    for (int32_t i = 0; i < m->count; ++i) {
        int32_t size, align;
        MemoryShape(m->ids[i], m->requested[i], emitterMap, &size, &align);
        m->aligns[i] = align;
        if (align > maxAlign) maxAlign = align;
        // The mask rounds up correctly only when the alignment is a power of two.
        at = (at + align - 1) & ~(align - 1);
        m->offsets[i] = at;
        at += size;
    }
    // The extra last entry holds the record size, padded to the strictest alignment so that
    // records laid end to end stay aligned.
    m->offsets[m->count] = (at + maxAlign - 1) & ~(maxAlign - 1);
}

namespace {

// Builds a key from the count and the sum of the IDs. Count 2 with IDs 0 and 1 gives 48 | 0 | 1024
// = 1072. Sizes and order play no part, and different IDs with equal sums collide: {0, 3} and {1,
// 2} both give 3120. Equal keys therefore don't prove equal maps.
int32_t MapKey(int32_t count, const int32_t* ids) {
    uint32_t s = 0;
    for (int32_t i = 0; i < count; ++i) s += static_cast<uint32_t>(ids[i]);
    const int32_t si = static_cast<int32_t>(s);
    return static_cast<int32_t>((static_cast<uint32_t>((count + 1) * 16) & 0xFFFFu) | static_cast<uint32_t>(si >> 10) |
                                (s << 10));
}

// Looks for a map with the same count in which each ID is found with the wanted size. Order is not
// compared, so the map returned may lay its blocks out in another order than the caller listed
// them; offsets must be read from the map itself.
GpPrtStdPropertyMap* FindShared(int32_t count, const int32_t* ids, const int32_t* sizes) {
    GpPrtStdPropertyMap* m = g_prt.maps;
    if (!m) return nullptr;
    do {
        if (m->count == count) {
            bool same = true;
            for (int32_t i = 0; i < count && same; ++i) {
                int32_t k = GpPrtStdPropertyMapFindIndex(m, ids[i]);
                same = k >= 0 && m->sizes[k] == sizes[i];
            }
            if (same) return m;
        }
        m = m->next;
    } while (m != g_prt.maps);
    return nullptr;
}

// The header must come first, under ID 0 and with the exact size, and ID 0 may not appear again.
// Sizes are compared as requested, before rounding. IDs missing from the table pass with whatever
// size they have.
bool ShapeValid(const GpPrtStdPropertyMap* m, int32_t headerSize, const int32_t (*known)[2], int knownCount) {
    if (!m || m->count < 1 || m->ids[0] != 0 || m->requested[0] != headerSize) return false;
    for (int32_t i = 1; i < m->count; ++i) {
        if (m->ids[i] == 0) return false;
        for (int k = 0; k < knownCount; ++k)
            if (m->ids[i] == known[k][0] && m->requested[i] != known[k][1]) return false;
    }
    return true;
}

GpPrtStdType* TypeNew(GpPrtStdType*& ring) {
    // Zeroed memory leaves a new type without a map, callback sets or ID; the caller owns the one
    // reference.
    GpPrtStdType* t = static_cast<GpPrtStdType*>(GxEngineCalloc(1, sizeof(GpPrtStdType), kHint));
    if (!t) return nullptr;
    t->refCount = 1;
    RingAppend(ring, t);
    return t;
}

// Drops one reference and frees the type with the last one. The ring is passed in because it must
// be the one the type was appended to. A result of 1 means only that a type was given, not that it
// was freed.
int32_t TypeDestroy(GpPrtStdType*& ring, GpPrtStdType* t) {
    if (!t) return 0;
    if (--t->refCount <= 0) {
        RingRemove(ring, t);
        GxEngineFreeMemory(t->sets);
        // This gives back the type's own reference; the map lives on while others hold it.
        GpPrtStdPropertyMapDestroy(t->map);
        GxEngineFreeMemory(t);
    }
    return 1;
}

GpPrtStdType* TypeSetCallbacks(GpPrtStdType* t, int32_t n, const void* sets, size_t setBytes) {
    if (!t || n < 0) return nullptr;
    void* copy = nullptr;
    if (n > 0) {
        // The copy is made before the old sets are freed, so a failed allocation leaves the type
        // as it was.
        copy = GxEngineMalloc(setBytes * n, kHint);
        if (!copy) return nullptr;
        std::memcpy(copy, sets, setBytes * n);
    }
    GxEngineFreeMemory(t->sets);
    t->sets = copy;
    t->setCount = n;
    return t;
}

// Checks the newest member first and then goes on from the oldest; the first match wins.
GpPrtStdType* FindByID(GpPrtStdType* ring, int32_t id) {
    GpPrtStdType* t = ring;
    if (!t) return nullptr;
    do {
        if (t->id == id) return t;
        t = t->next;
    } while (t != ring);
    return nullptr;
}

// Compares map addresses, not contents, so an equal but separate map doesn't match.
GpPrtStdType* FindByMap(GpPrtStdType* ring, const GpPrtStdPropertyMap* map) {
    GpPrtStdType* t = ring;
    if (!t) return nullptr;
    do {
        if (t->map == map) return t;
        t = t->next;
    } while (t != ring);
    return nullptr;
}

GpPrtStdType* TypeStreamRead(GxStream* s, GpPrtStdType*& ring, GpPrtStdTypeSetupFn setup) {
    int32_t words[2];
    if (!GxStreamReadWords(s, words, 8)) return nullptr;
    // A known ID takes another reference and skips the rest; the map key in the stream is not
    // compared with the known type's map.
    if (GpPrtStdType* known = FindByID(ring, words[0])) {
        ++known->refCount;
        return known;
    }
    // A type whose map was not read before it is refused.
    GpPrtStdPropertyMap* map = GpPrtStdPropertyMapFindByKey(words[1]);
    if (!map) return nullptr;
    GpPrtStdType* t = TypeNew(ring);
    if (!t) return nullptr;
    // The type takes its own reference to the map, as the lookup by key adds none.
    GpPrtStdTypeSetPropertyMap(t, map);
    t->id = words[0];
    // Setup runs last so that it can already see the type's ID and map.
    if (setup) setup(t);
    return t;
}

}  // namespace

// ---- plug-in ----

void* GpPrtStdClose(void* instance, int32_t, int32_t) {
    // The design goes round each ring releasing one reference per visit until
    // one member is left, and releases that one once: a last member something
    // still holds is never freed then, and forgetting the ring leaks it at
    // every engine close. Nothing may use a type or a map once the plug-in has
    // closed, so each member is freed at its first visit, whatever it still
    // counts (a type freed lets go of its map, so the maps come last as there).
    auto drain = [](GpPrtStdType*& ring) {
        while (ring) {
            GpPrtStdType* t = ring->next;
            bool last = t == ring;
            // Forces the release below to be the final one.
            t->refCount = 1;
            TypeDestroy(ring, t);
            // Releasing the sole member has emptied the ring, so there is no next one to visit.
            if (last) break;
        }
        ring = nullptr;
    };
    drain(g_prt.particleTypes);
    drain(g_prt.emitterTypes);
    while (g_prt.maps) {
        GpPrtStdPropertyMap* m = g_prt.maps->next;
        // Maps still referenced by others are forced out the same way. Destroying the last one
        // sets g_prt.maps to null, which ends the loop.
        m->refCount = 1;
        GpPrtStdPropertyMapDestroy(m);
    }
    GxEngineFreeMemory(g_prt.scratchSizes);
    GxEngineFreeMemory(g_prt.scratchRead);
    g_prt.scratchSizes = g_prt.scratchRead = nullptr;
    g_prt.scratchSizesBytes = g_prt.scratchReadBytes = 0;
    return instance;
}

GxBool GpPrtStdPluginAttach() {
    GxEngineAddExtension(0, gpPRTSTDPLUGINID, nullptr, GpPrtStdClose);
    // The offset returned here is where each atomic keeps its emitter ring pointer.
    g_prt.atomicOffset = GpAtomicAddExtension(sizeof(GpPrtStdEmitter*), gpPRTSTDPLUGINID, GpPrtStdAtomicConstructCB,
                                              GpPrtStdAtomicDestructCB, GpPrtStdAtomicCopyCB);
    GpAtomicAddExtensionStream(gpPRTSTDPLUGINID, GpPrtStdAtomicStreamRead, GpPrtStdAtomicStreamWrite,
                               GpPrtStdAtomicStreamGetSize);
    g_prt.emitterTypes = g_prt.particleTypes = nullptr;
    g_prt.maps = nullptr;
    g_prt.emitterSetup = GpPrtStdEmitterTypeSetupDefault;
    g_prt.particleSetup = GpPrtStdParticleTypeSetupDefault;
    g_prt.mapRead = g_prt.mapDestroy = nullptr;
    // The pointers and capacities are cleared before the first growth, which passes them on to the
    // reallocation.
    g_prt.scratchSizes = g_prt.scratchRead = nullptr;
    g_prt.scratchSizesBytes = g_prt.scratchReadBytes = 0;
    // 128 bytes hold the sizes of 32 properties here, but only 16 in the read buffer, which stores
    // an ID and a size for each. Larger maps grow them on demand.
    GrowScratch(g_prt.scratchSizes, g_prt.scratchSizesBytes, 128);
    GrowScratch(g_prt.scratchRead, g_prt.scratchReadBytes, 128);
    g_prt.typesInStream = 1;
    g_prt.streamVersion = 0;
    g_prt.cachedEmitterMap = g_prt.cachedParticleMap = nullptr;
    for (int32_t& o : g_prt.emitterOffsets) o = -1;
    for (int32_t& o : g_prt.particleOffsets) o = -1;
    for (int32_t& o : g_prt.particleIndexes) o = -1;
    return GX_TRUE;
}

// The setup is applied to types newly built from a stream after this call; existing types keep
// their callbacks. Null is accepted and leaves such types without a setup step.
GxBool GpPrtStdInstallEmitterTypeSetup(GpPrtStdTypeSetupFn fn) {
    g_prt.emitterSetup = fn;
    return GX_TRUE;
}
GxBool GpPrtStdInstallParticleTypeSetup(GpPrtStdTypeSetupFn fn) {
    g_prt.particleSetup = fn;
    return GX_TRUE;
}
// The callback runs at the end of each successful map read, and the map it returns is what the
// reader's caller receives.
GxBool GpPrtStdSetPropertyMapReadCallback(GpPrtStdMapFn fn) {
    g_prt.mapRead = fn;
    return GX_TRUE;
}
// The callback runs when a map's last reference goes, while its arrays can still be read. It must
// not free the map, because GpPrtStdPropertyMapDestroy does so right after.
GxBool GpPrtStdSetPropertyMapDestroyCallback(GpPrtStdMapFn fn) {
    g_prt.mapDestroy = fn;
    return GX_TRUE;
}
int32_t GpPrtStdStreamVersion() { return g_prt.streamVersion; }

// ---- property maps ----

GpPrtStdPropertyMap* GpPrtStdPropertyMapNew(int32_t count, const int32_t* ids, const int32_t* sizes) {
    // These limits keep the later sums small: 256 blocks of 1 << 20 bytes come to 1 << 28, well
    // inside an int32_t.
    if (count < 0 || count > gpPRTSTDMAXPROPERTIES) return nullptr;
    for (int32_t i = 0; i < count; ++i)
        if (sizes[i] < 0 || sizes[i] > gpPRTSTDMAXBLOCK) return nullptr;
    if (!GrowScratch(g_prt.scratchSizes, g_prt.scratchSizesBytes, 4 * static_cast<size_t>(count))) return nullptr;
    for (int32_t i = 0; i < count; ++i) g_prt.scratchSizes[i] = Round4(sizes[i]);
    const int32_t key = MapKey(count, ids);
    // A match gains a reference and is returned in place of a new map, so each successful call
    // must be paired with one GpPrtStdPropertyMapDestroy.
    if (GpPrtStdPropertyMap* shared = FindShared(count, ids, sizes)) {
        ++shared->refCount;
        return shared;
    }
    // Each array gets one entry more than the count, because offsets needs a last slot for the
    // record size. The map and its five arrays share one allocation: three properties need 5 * 4 *
    // 4 = 80 bytes after the struct.
    const size_t entries = static_cast<size_t>(count) + 1;
    const size_t bytes = sizeof(GpPrtStdPropertyMap) + 5 * entries * sizeof(int32_t);
    uint8_t* block = static_cast<uint8_t*>(GxEngineCalloc(1, bytes, kHint));
    if (!block) return nullptr;
    GpPrtStdPropertyMap* m = reinterpret_cast<GpPrtStdPropertyMap*>(block);
    int32_t* arrays = reinterpret_cast<int32_t*>(block + sizeof(GpPrtStdPropertyMap));
    m->base = block;
    m->refCount = 1;
    m->count = count;
    m->key = key;
    m->ids = arrays;
    m->offsets = arrays + entries;
    m->sizes = arrays + 2 * entries;
    m->requested = arrays + 3 * entries;
    m->aligns = arrays + 4 * entries;
    for (int32_t i = 0; i < count; ++i) {
        m->ids[i] = ids[i];
        m->sizes[i] = g_prt.scratchSizes[i];
        // The unrounded size is kept as well, since it is what the stream stores and what the size
        // checks compare.
        m->requested[i] = sizes[i];
    }
    GpPrtStdPropertyMapLayOut(m);
    RingAppend(g_prt.maps, m);
    return m;
}

int32_t GpPrtStdPropertyMapDestroy(GpPrtStdPropertyMap* map) {
    if (!map) return 0;
    if (map->refCount-- <= 1) {
        // The map leaves the ring and the offset caches before its memory goes, so no later lookup
        // or cached offset can refer to it.
        RingRemove(g_prt.maps, map);
        GpPrtStdForgetCachedMap(map);
        if (g_prt.mapDestroy) g_prt.mapDestroy(map);
        GxEngineFreeMemory(map->base);
    }
    return 1;
}

// Hands out the map's own arrays, not copies; they last as long as the map. The sizes are the
// rounded ones, not the in-memory sizes, so block positions must come from offsets.
GpPrtStdPropertyMap* GpPrtStdPropertyMapGet(GpPrtStdPropertyMap* map, int32_t* count, int32_t** ids, int32_t** offsets,
                                            int32_t** sizes) {
    if (!map) return nullptr;
    if (count) *count = map->count;
    if (ids) *ids = map->ids;
    if (offsets) *offsets = map->offsets;
    if (sizes) *sizes = map->sizes;
    return map;
}

int32_t GpPrtStdPropertyMapFindIndex(const GpPrtStdPropertyMap* map, int32_t id) {
    if (!map) return -1;
    for (int32_t i = 0; i < map->count; ++i)
        if (map->ids[i] == id) return i;
    return -1;
}

int32_t GpPrtStdPropertyMapFindOffset(const GpPrtStdPropertyMap* map, int32_t id) {
    int32_t i = GpPrtStdPropertyMapFindIndex(map, id);
    return i < 0 ? -1 : map->offsets[i];
}

GpPrtStdPropertyMap* GpPrtStdPropertyMapFindByKey(int32_t key) {
    // The newest map with the key wins.
    GpPrtStdPropertyMap* m = g_prt.maps;
    if (!m) return nullptr;
    GpPrtStdPropertyMap* found = nullptr;
    // Starts at the oldest member and lets each later match replace the earlier one, so the search
    // can't stop at the first hit.
    m = m->next;
    do {
        if (m->key == key) found = m;
        m = m->next;
    } while (m != g_prt.maps->next);
    return found;
}

int32_t GpPrtStdPropertyMapStreamGetSize(const GpPrtStdPropertyMap* map) {
    // Eight bytes for key and count, then four for each ID and four for each size: three
    // properties take 32 bytes.
    return map->count <= 0 ? 8 : 8 + 8 * map->count;
}

GpPrtStdPropertyMap* GpPrtStdPropertyMapStreamWrite(GpPrtStdPropertyMap* map, GxStream* s) {
    const int32_t length = GpPrtStdPropertyMapStreamGetSize(map);
    int32_t head[2] = {map->key, map->count};
    if (!GxStreamPutChunkHead(s, gpPRTSTDCHUNKID, length, 0x37002, 14) || !GxStreamWriteWords(s, head, 8))
        return nullptr;
    // Writes the requested sizes and leaves out the offsets, which the reader works out again for
    // its own block sizes.
    if (map->count > 0 &&
        (!GxStreamWriteWords(s, map->ids, 4 * map->count) || !GxStreamWriteWords(s, map->requested, 4 * map->count)))
        return nullptr;
    return map;
}

GpPrtStdPropertyMap* GpPrtStdPropertyMapStreamRead(GxStream* s) {
    int32_t head[2];
    if (!GxStreamReadWords(s, head, 8)) return nullptr;
    const int32_t count = head[1];
    // A negative or oversized count is a malformed stream.
    if (count < 0 || count > gpPRTSTDMAXPROPERTIES) return nullptr;
    int32_t* ids = nullptr;
    int32_t* sizes = nullptr;
    if (count > 0) {
        // The IDs and sizes lie one after the other in scratchRead. GpPrtStdPropertyMapNew writes
        // to scratchSizes while it still reads these, so the two buffers must stay separate.
        if (!GrowScratch(g_prt.scratchRead, g_prt.scratchReadBytes, 8 * static_cast<size_t>(count))) return nullptr;
        ids = g_prt.scratchRead;
        sizes = g_prt.scratchRead + count;
        if (!GxStreamReadWords(s, ids, 4 * count) || !GxStreamReadWords(s, sizes, 4 * count)) return nullptr;
    }
    GpPrtStdPropertyMap* m = GpPrtStdPropertyMapNew(count, ids, sizes);
    if (!m) return nullptr;
    // The stream's key replaces the computed one, because the types that follow find their map by
    // the key written there.
    m->key = head[0];
    if (g_prt.streamVersion < 3 && m->count > 0 && m->sizes[0] != gpPRTSTDSIZEPARTICLE) {
        // The main emitter block grew by the rotation speed in version 3.
        for (int32_t i = 1; i < m->count; ++i)
            if (m->ids[i] == gpPRTSTDPROPEMITTERSTD && m->requested[i] == gpPRTSTDSIZEMAINV2) {
                // 168 becomes 172, the size that GpPrtStdEmitterMapValid expects. A block already
                // grown no longer matches the test, so a shared map is not enlarged twice.
                m->requested[i] += 4;
                m->sizes[i] = Round4(m->requested[i]);
            }
        GpPrtStdPropertyMapLayOut(m);
    }
    if (g_prt.mapRead) m = g_prt.mapRead(m);
    return m;
}

bool GpPrtStdEmitterMapValid(const GpPrtStdPropertyMap* m) {
    // Pairs of block ID and stream size. ID 7 is not listed, so an emitter map may give it a size
    // of its own.
    static const int32_t known[][2] = {{1, gpPRTSTDSIZEMAIN}, {2, 64}, {3, 64}, {4, 16}, {5, 32}, {6, 52}, {8, 116}};
    return ShapeValid(m, gpPRTSTDSIZEEMITTER, known, 7);
}

bool GpPrtStdParticleMapValid(const GpPrtStdPropertyMap* m) {
    static const int32_t known[][2] = {{1, 12}, {2, 32}, {3, 32}, {4, 8}, {5, 24}, {6, 12}, {7, 64}};
    return ShapeValid(m, gpPRTSTDSIZEPARTICLE, known, 7);
}

// ---- types ----

GpPrtStdEmitterType* GpPrtStdEmitterTypeNew() { return TypeNew(g_prt.emitterTypes); }
GpPrtStdParticleType* GpPrtStdParticleTypeNew() { return TypeNew(g_prt.particleTypes); }
int32_t GpPrtStdEmitterTypeDestroy(GpPrtStdEmitterType* t) { return TypeDestroy(g_prt.emitterTypes, t); }
int32_t GpPrtStdParticleTypeDestroy(GpPrtStdParticleType* t) { return TypeDestroy(g_prt.particleTypes, t); }

GpPrtStdEmitterType* GpPrtStdEmitterTypeSetCallbacks(GpPrtStdEmitterType* t, int32_t n,
                                                     const GpPrtStdEmitterCallbackSet* sets) {
    return TypeSetCallbacks(t, n, sets, sizeof(GpPrtStdEmitterCallbackSet));
}
GpPrtStdParticleType* GpPrtStdParticleTypeSetCallbacks(GpPrtStdParticleType* t, int32_t n,
                                                       const GpPrtStdParticleCallbackSet* sets) {
    return TypeSetCallbacks(t, n, sets, sizeof(GpPrtStdParticleCallbackSet));
}
// The array belongs to the type and is replaced by the next GpPrtStdEmitterTypeSetCallbacks, so
// the pointer shouldn't be kept across that call.
GpPrtStdEmitterCallbackSet* GpPrtStdEmitterTypeSets(const GpPrtStdEmitterType* t) {
    return static_cast<GpPrtStdEmitterCallbackSet*>(t->sets);
}
GpPrtStdParticleCallbackSet* GpPrtStdParticleTypeSets(const GpPrtStdParticleType* t) {
    return static_cast<GpPrtStdParticleCallbackSet*>(t->sets);
}

GpPrtStdType* GpPrtStdTypeSetPropertyMap(GpPrtStdType* t, GpPrtStdPropertyMap* map) {
    if (!t) return nullptr;
    // The new reference is taken before the old one is released; otherwise setting the same map
    // again could free it in between.
    if (map) ++map->refCount;
    GpPrtStdPropertyMapDestroy(t->map);
    t->map = map;
    // The record size is copied here, so a map that is laid out again later doesn't change it
    // until the map is set once more.
    t->dataSize = map ? map->offsets[map->count] : 0;
    return t;
}

GpPrtStdEmitterType* GpPrtStdEmitterTypeFindByID(int32_t id) { return FindByID(g_prt.emitterTypes, id); }
GpPrtStdParticleType* GpPrtStdParticleTypeFindByID(int32_t id) { return FindByID(g_prt.particleTypes, id); }
GpPrtStdEmitterType* GpPrtStdEmitterTypeFindByMap(const GpPrtStdPropertyMap* m) {
    return FindByMap(g_prt.emitterTypes, m);
}
GpPrtStdParticleType* GpPrtStdParticleTypeFindByMap(const GpPrtStdPropertyMap* m) {
    return FindByMap(g_prt.particleTypes, m);
}

GpPrtStdEmitterType* GpPrtStdEmitterTypeStreamRead(GxStream* s) {
    return TypeStreamRead(s, g_prt.emitterTypes, g_prt.emitterSetup);
}
GpPrtStdParticleType* GpPrtStdParticleTypeStreamRead(GxStream* s) {
    return TypeStreamRead(s, g_prt.particleTypes, g_prt.particleSetup);
}

GpPrtStdType* GpPrtStdTypeStreamWrite(GpPrtStdType* t, GxStream* s) {
    // Only the ID and the map key are written; callbacks are not, and the installed setup supplies
    // them on reading.
    int32_t words[2] = {t->id, t->map ? t->map->key : 0};
    if (!GxStreamPutChunkHead(s, gpPRTSTDCHUNKID, 8, 0x37002, 14) || !GxStreamWriteWords(s, words, 8)) return nullptr;
    return t;
}
int32_t GpPrtStdTypeStreamGetSize(const GpPrtStdType*) { return 8; }

GpPrtStdEmitterType* GpPrtStdEmitterTypeSetupDefault(GpPrtStdEmitterType* t) {
    GpPrtStdEmitterCallbackSet set = {GpPrtStdEmitterEmitCB,
                                      GpPrtStdEmitterUpdateCB,
                                      GpPrtStdEmitterTimerCB,
                                      GpPrtStdEmitterRenderCB,
                                      nullptr,
                                      GpPrtStdEmitterCreateCB,
                                      GpPrtStdEmitterDestroyCB,
                                      GpPrtStdEmitterStreamReadCB,
                                      GpPrtStdEmitterStreamWriteCB,
                                      GpPrtStdEmitterStreamGetSizeCB,
                                      GpPrtStdEmitterCloneCB};
    // The set is copied into the type, so the local one may go out of scope.
    GpPrtStdEmitterTypeSetCallbacks(t, 1, &set);
    return t;
}

GpPrtStdParticleType* GpPrtStdParticleTypeSetupDefault(GpPrtStdParticleType* t) {
    GpPrtStdParticleCallbackSet set = {GpPrtStdParticleUpdateCB, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    GpPrtStdParticleTypeSetCallbacks(t, 1, &set);
    return t;
}
