// The plug-in registry: extension entries, construction and extension streaming.
#include "graphics/gxplugin.h"
#include <cstdlib>
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxstream.h"

namespace {

// Lets outside code attach blocks of data to an object type by growing the object's size: a
// registry is a linked list of entries, and an entry holds an offset, a size and the callbacks
// that work on that block. GxExtensionSystemOpen has to come first, since entries are taken from
// one pool shared by the registries. Registration then appends entries until the engine is opened.
// Construction, copying and streaming walk the list from first to last, destruction from last to
// first. Closing the system gives the entries back and resets the registries to their base size.
GxBlockPool* g_entryPool = nullptr;
// While block pools are off, the registries that received registrations,
// so their entries can be freed one by one at close.
GxExtensionRegistry** g_registries = nullptr;
int32_t g_registryCount = 0;
bool g_poolsOff = false;

// Used for an absent constructor or destructor, so the list walks can call without a null test. It
// returns the object because GxExtensionRegistryConstruct takes null as a failure.
void* NoConstruct(void* object, int32_t, int32_t) { return object; }
void* NoCopy(void* dst, const void*, int32_t, int32_t) { return dst; }

// Ids are unique within a registry, as GxExtensionRegistryAdd refuses a second one, so the first
// match is the only match. The registry itself must not be null.
GxExtensionEntry* Find(const GxExtensionRegistry* reg, int32_t id) {
    for (GxExtensionEntry* e = reg->first; e; e = e->next)
        if (e->pluginID == id) return e;
    return nullptr;
}

// Only unlinks the entries; giving their blocks back is up to the caller.
void ResetRegistry(GxExtensionRegistry* reg) {
    reg->sizeSoFar = reg->baseSize;
    reg->first = reg->last = nullptr;
}

void GiveEntry(void* entry, void*) {
    auto* e = static_cast<GxExtensionEntry*>(entry);
    // The pool walk meets entries in no promised list order. The first one met empties its
    // registry, and later ones of the same owner find first already null and skip the reset.
    if (e->owner && e->owner->first) ResetRegistry(e->owner);
    GxBlockPoolGive(g_entryPool, e);
}

bool NoteRegistry(GxExtensionRegistry* reg) {
    for (int32_t i = 0; i < g_registryCount; ++i)
        if (g_registries[i] == reg) return true;
    // Kept in a separate variable so that a failed growth does not lose the old array.
    void* grown =
        GxEngineRealloc(g_registries, sizeof(*g_registries) * (g_registryCount + 1), gxHINTGLOBAL | gxHINTRESIZE);
    if (!grown) return false;
    g_registries = static_cast<GxExtensionRegistry**>(grown);
    g_registries[g_registryCount++] = reg;
    return true;
}

}  // namespace

GxBool GxExtensionSystemOpen() {
    // Settled once at open, because adding and closing must agree: with pools off the entries are
    // reached through the noted registries, otherwise through the pool's own walk.
    g_poolsOff = GxEngineInstance && GxEngineInstance->poolTake == GxEngineTakeDirect;
    g_entryPool = GxBlockPoolNew(sizeof(GxExtensionEntry), 64, 4, gxHINTGLOBAL);
    g_registries = nullptr;
    g_registryCount = 0;
    return g_entryPool ? GX_TRUE : GX_FALSE;
}

GxBool GxExtensionSystemClose() {
    if (!g_entryPool) return GX_TRUE;
    if (g_poolsOff) {
        for (int32_t i = 0; i < g_registryCount; ++i) {
            GxExtensionEntry* e = g_registries[i]->first;
            while (e) {
                // The link is read before the block is given back, as the entry may not be touched
                // after that.
                GxExtensionEntry* next = e->next;
                GxEngineGive(g_entryPool, e);
                e = next;
            }
            ResetRegistry(g_registries[i]);
        }
        GxEngineFreeMemory(g_registries);
    } else {
        GxBlockPoolForEachUsed(g_entryPool, GiveEntry, nullptr);
    }
    g_registries = nullptr;
    g_registryCount = 0;
    GxBlockPoolDispose(g_entryPool);
    g_entryPool = nullptr;
    return GX_TRUE;
}

// Returns the new block's offset within the object, or -1 when refused. A duplicate id posts an
// error but still answers the offset of the entry already there, whose size and callbacks stay as
// they were.
int32_t GxExtensionRegistryAdd(GxExtensionRegistry* reg, int32_t size, int32_t id, GxExtConstructor construct,
                               GxExtDestructor destruct, GxExtCopier copy) {
    if (!g_entryPool || !reg || size < 0) return -1;
    // Object pools are sized from sizeSoFar when their module opens, as in GxRasterModuleOpen, so
    // a registry that grew later would hand out offsets beyond the blocks.
    if (GxEngineOpenCount() > 0) {
        GxErrorPostCore(gxERREXTENSIONREFUSED);
        return -1;
    }
    // Noted before an entry is linked, so that no entry can exist that closing would miss.
    if (g_poolsOff && !NoteRegistry(reg)) return -1;
    if (GxExtensionEntry* old = Find(reg, id)) {
        GxErrorPostCore(gxERREXTENSIONREFUSED);
        return old->offset;
    }
    // Blocks of eight bytes or more (pointers on this machine) start on an
    // eight-byte boundary; smaller ones on four.
    const size_t align = size >= 8 ? 8 : 4;
    // With sizeSoFar at 52, a block of 8 bytes starts at (52 + 7) & ~7 = 56, while one of 4 bytes
    // starts at 52.
    const size_t offset = (reg->sizeSoFar + align - 1) & ~(align - 1);
    // The space taken is rounded up to whole words, so 5 bytes at offset 52 move the end to 60.
    // The entry still records the 5 bytes asked for.
    size_t newSize = offset + ((static_cast<size_t>(size) + 3) & ~static_cast<size_t>(3));
    // A maxSize of zero means the registry has no limit.
    if (reg->maxSize && newSize > reg->maxSize) return -1;
    auto* e = static_cast<GxExtensionEntry*>(GxEngineTake(g_entryPool, gxHINTGLOBAL));
    if (!e) return -1;
    e->offset = static_cast<int32_t>(offset);
    e->size = size;
    e->pluginID = id;
    e->read = nullptr;
    e->write = nullptr;
    e->getSize = nullptr;
    e->afterRead = nullptr;
    e->rights = nullptr;
    e->construct = construct ? construct : NoConstruct;
    e->destruct = destruct ? destruct : NoConstruct;
    e->copy = copy ? copy : NoCopy;
    e->next = nullptr;
    e->prev = reg->last;
    e->owner = reg;
    if (reg->last)
        reg->last->next = e;
    else
        reg->first = e;
    reg->last = e;
    reg->sizeSoFar = newSize;
    return e->offset;
}

int32_t GxExtensionRegistryOffsetOf(const GxExtensionRegistry* reg, int32_t id) {
    GxExtensionEntry* e = reg ? Find(reg, id) : nullptr;
    return e ? e->offset : -1;
}

GxExtensionRegistry* GxExtensionRegistryConstruct(GxExtensionRegistry* reg, void* object) {
    for (GxExtensionEntry* e = reg->first; e; e = e->next) {
        // A constructor that fails must clean up after itself: only the entries before it are
        // destructed, newest first. If the third of three fails, the second and then the first are
        // undone.
        if (!e->construct(object, e->offset, e->size)) {
            for (GxExtensionEntry* d = e->prev; d; d = d->prev) d->destruct(object, d->offset, d->size);
            return nullptr;
        }
    }
    return reg;
}

GxExtensionRegistry* GxExtensionRegistryDestruct(GxExtensionRegistry* reg, void* object) {
    for (GxExtensionEntry* e = reg->last; e; e = e->prev) e->destruct(object, e->offset, e->size);
    return reg;
}

GxExtensionRegistry* GxExtensionRegistryCopy(GxExtensionRegistry* reg, void* dst, const void* src) {
    for (GxExtensionEntry* e = reg->first; e; e = e->next) e->copy(dst, src, e->offset, e->size);
    return reg;
}

// The id must already be registered. The three callbacks are replaced together, so a null argument
// clears an earlier one.
int32_t GxExtensionRegistryAddStream(GxExtensionRegistry* reg, int32_t id, GxExtReadFn read, GxExtWriteFn write,
                                     GxExtSizeFn getSize) {
    GxExtensionEntry* e = reg ? Find(reg, id) : nullptr;
    if (!e) return -1;
    e->read = read;
    e->write = write;
    e->getSize = getSize;
    return e->offset;
}

int32_t GxExtensionRegistrySetAfterRead(GxExtensionRegistry* reg, int32_t id, GxExtAfterReadFn fn) {
    GxExtensionEntry* e = reg ? Find(reg, id) : nullptr;
    if (!e) return -1;
    e->afterRead = fn;
    return e->offset;
}

int32_t GxExtensionRegistrySetRightsHandler(GxExtensionRegistry* reg, int32_t id, GxExtRightsFn fn) {
    GxExtensionEntry* e = reg ? Find(reg, id) : nullptr;
    if (!e) return -1;
    e->rights = fn;
    return e->offset;
}

// Counts the payloads and their headers but not the container's own header. Sizes of 20, 0 and 8
// give 28 plus two headers, since an empty extension gets no chunk.
int32_t GxExtensionRegistryChunksSize(const GxExtensionRegistry* reg, const void* object) {
    int32_t total = 0;
    for (GxExtensionEntry* e = reg->first; e; e = e->next) {
        if (!e->getSize) continue;
        int32_t s = e->getSize(object, e->offset, e->size);
        if (s > 0) total += s + gxCHUNKHEADERSIZE;
    }
    return total;
}

GxExtensionRegistry* GxExtensionRegistryWriteChunks(GxExtensionRegistry* reg, GxStream* stream, const void* object) {
    int32_t total = GxExtensionRegistryChunksSize(reg, object);
    // Written even when the total is zero, because the reading side fails if it finds no
    // container.
    if (!GxStreamPutChunkHead(stream, gxID_PLUGINDATA, static_cast<uint32_t>(total), gxLIBRARYVERSION, gxLIBRARYBUILD))
        return nullptr;
    for (GxExtensionEntry* e = reg->first; e; e = e->next) {
        if (!e->getSize || !e->write) continue;
        // Asked a second time after the sizing pass, so getSize must give the same answer both
        // times for an unchanged object.
        int32_t s = e->getSize(object, e->offset, e->size);
        if (s <= 0) continue;
        if (!GxStreamPutChunkHead(stream, static_cast<uint32_t>(e->pluginID), static_cast<uint32_t>(s),
                                  gxLIBRARYVERSION, gxLIBRARYBUILD))
            return nullptr;
        if (!e->write(stream, s, object, e->offset, e->size)) return nullptr;
    }
    return reg;
}

namespace {

// Finds the extension container and hands each sub-chunk's type and length to
// `each`, which must consume exactly that payload. A sub-chunk may not claim
// more than its container holds. False on any failure.
template <typename Visit>
bool WalkContainer(GxStream* stream, Visit each) {
    uint32_t length = 0;
    if (!GxStreamFindChunk(stream, gxID_PLUGINDATA, &length, nullptr)) return false;
    uint32_t remaining = length;
    while (remaining > 0) {
        uint32_t type = 0, subLength = 0;
        // The room left is tested before the header is read, so the walk does not run into the
        // chunk after the container.
        if (remaining < gxCHUNKHEADERSIZE || !GxStreamGetChunkHead(stream, &type, &subLength, nullptr, nullptr)) {
            GxErrorPostCore(gxERRBADCHUNK, "extension container runs short");
            return false;
        }
        remaining -= gxCHUNKHEADERSIZE;
        // Also keeps the unsigned subtraction below from wrapping round, which would let the loop
        // run on.
        if (subLength > remaining) {
            GxErrorPostCore(gxERRBADCHUNK, "extension chunk runs past its container");
            return false;
        }
        if (!each(type, subLength)) return false;
        remaining -= subLength;
    }
    return true;
}

}  // namespace

GxExtensionRegistry* GxExtensionRegistryReadChunks(GxExtensionRegistry* reg, GxStream* stream, void* object) {
    bool read = WalkContainer(stream, [&](uint32_t type, uint32_t subLength) {
        GxExtensionEntry* e = Find(reg, static_cast<int32_t>(type));
        if (e && e->read)
            return e->read(stream, static_cast<int32_t>(subLength), object, e->offset, e->size) != nullptr;
        // A chunk whose id is not registered, or has no reader, is passed over, so data written
        // with more extensions can still be read.
        return GxStreamSkip(stream, subLength) != nullptr;
    });
    if (!read) return nullptr;
    // Runs once the container is used up, and also for extensions that had no chunk in it, so they
    // can settle defaults.
    for (GxExtensionEntry* e = reg->first; e; e = e->next)
        if (e->afterRead && !e->afterRead(object, e->offset, e->size)) return nullptr;
    return reg;
}

GxExtensionRegistry* GxExtensionRegistrySkipChunks(GxExtensionRegistry* reg, GxStream* stream, void*) {
    bool skipped =
        WalkContainer(stream, [&](uint32_t, uint32_t subLength) { return GxStreamSkip(stream, subLength) != nullptr; });
    return skipped ? reg : nullptr;
}

GxExtensionRegistry* GxExtensionRegistryGrantRights(GxExtensionRegistry* reg, int32_t id, void* object,
                                                    uint32_t value) {
    GxExtensionEntry* e = reg ? Find(reg, id) : nullptr;
    // Null means either that nobody handles the id or that the handler refused.
    if (!e || !e->rights) return nullptr;
    return e->rights(object, e->offset, e->size, value) ? reg : nullptr;
}
