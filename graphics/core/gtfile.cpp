// The file-system manager: file systems by prefix, file slots and forwarding.
#include "graphics/gtfile.h"
#include <cstring>
#include <mutex>
#include "graphics/gxmemory.h"
#include "graphics/gxstring.h"

namespace {

// The file-system manager's memory tag.
constexpr uint32_t kFileDeviceTag = 0x1BE;

// The single instance below holds all of the manager's state. File systems are linked through
// their next field, and the lock exists only while the registry is open, so opening and closing
// files depends on that.
struct Registry {
    GtFileDevice* list = nullptr;
    // Zero or less means no limit.
    int32_t maximum = 0;
    int32_t count = 0;
    int32_t open = 0;
    // Given an error code only when an open finds no free slot; the other errors go just to the
    // callback.
    int32_t lastError = 0;
    void (*errorCallback)(int32_t) = nullptr;
    GtFileDevice* defaultDevice = nullptr;
    // Guards the slots' state changes; recursive, as the platform's critical
    // sections are (a thread may take it again while it holds it).
    std::recursive_mutex* lock = nullptr;
};

Registry g_reg;

void FileError(int32_t code) {
    if (g_reg.errorCallback) g_reg.errorCallback(code);
}

// Checks without reserving anything, so both init and register ask. With maximum 2 and count 2, 3
// > 2 refuses.
bool HasRoom() {
    if (g_reg.maximum > 0 && g_reg.count + 1 > g_reg.maximum) {
        FileError(gtFILEERRNOROOM);
        return false;
    }
    return true;
}

GtFileDevice* FindByName(const char* name) {
    for (GtFileDevice* d = g_reg.list; d; d = d->next)
        if (std::strcmp(d->name, name) == 0) return d;
    return nullptr;
}

// The file system a path goes to: by prefix up to a ':' in the first 99
// characters, else the default.
GtFileDevice* Route(const char* path) {
    if (!g_reg.list || !path) {
        FileError(gtFILEERRNOTFOUND);
        return nullptr;
    }
    char prefix[100];
    for (int i = 0; i < 99 && path[i]; ++i) {
        if (path[i] != ':') continue;
        std::memcpy(prefix, path, i + 1);
        prefix[i + 1] = 0;
        // The prefix tried includes its ':', so registered prefixes need one too. For "a:b:x" it
        // tries "a:", then "a:b:"; if neither is known, the default takes the path.
        if (GtFileDevice* d = GtFileDeviceFind(prefix)) return d;
    }
    if (g_reg.defaultDevice) return g_reg.defaultDevice;
    FileError(gtFILEERRNOTFOUND);
    return nullptr;
}

// Claims a free slot under the lock, then calls the file system's open with the lock released; the
// reserved state keeps other opens off the slot meanwhile. Any result but 1 frees the slot again.
GtFile* OpenOn(GtFileDevice* d, const char* path, uint32_t access) {
    GtFile* slot = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(*g_reg.lock);
        for (int32_t i = 0; i < d->numSlots; ++i) {
            GtFile* f = d->getSlot(d, i);
            if (f && f->state == gtFILESTATEFREE) {
                f->state = gtFILESTATERESERVED;
                slot = f;
                break;
            }
        }
    }
    if (!slot) {
        g_reg.lastError = gtFILEERRNOSLOT;
        FileError(gtFILEERRNOSLOT);
        return nullptr;
    }
    slot->owner = d;
    if (d->async) access |= gtFILEASYNC;
    if ((access & gtFILEASYNC) || slot->async) slot->pendingOp = 2;
    if (d->open && d->open(d, slot, path, access) == 1) {
        slot->openResult = 2;
        slot->state = gtFILESTATEOPEN;
        return slot;
    }
    std::lock_guard<std::recursive_mutex> guard(*g_reg.lock);
    slot->state = gtFILESTATEFREE;
    return nullptr;
}

}  // namespace

// A registry already open is closed first, which shuts down and frees its file systems. The error
// callback is cleared here, so it has to be set after this call.
int32_t GtFileDeviceRegistryOpen(int32_t maximum) {
    if (g_reg.open) GtFileDeviceRegistryClose();
    g_reg.list = nullptr;
    g_reg.maximum = maximum;
    g_reg.count = 0;
    g_reg.lastError = 0;
    g_reg.errorCallback = nullptr;
    g_reg.defaultDevice = nullptr;
    g_reg.lock = new std::recursive_mutex;
    g_reg.open = 1;
    return 1;
}

// Frees the listed file systems themselves, so each must come from the engine's memory and must
// not be used afterwards.
void GtFileDeviceRegistryClose() {
    if (!g_reg.open) return;
    GtFileDevice* d = g_reg.list;
    while (d) {
        GtFileDevice* next = d->next;
        if (d->shutdown) d->shutdown(d);
        GxEngineFreeMemory(d->prefix);
        d->prefix = nullptr;
        // The hook is handed d->name, so it has to run before d is freed.
        GtFileDeviceRunHook(d, 2);
        GxEngineFreeMemory(d);
        d = next;
    }
    delete g_reg.lock;
    g_reg.lock = nullptr;
    g_reg.open = 0;
    g_reg.count = 0;
    g_reg.list = nullptr;
    g_reg.defaultDevice = nullptr;
}

void GtFileDeviceRegistrySetErrorCallback(void (*callback)(int32_t)) { g_reg.errorCallback = callback; }
int32_t GtFileDeviceRegistryLastError() { return g_reg.lastError; }

// Returns 1 on success, 2 for no room or no memory, 6 for a null or already used name or a null
// prefix, and 7 for a prefix in use. getSlot must be set beforehand, or the slots are not reset.
// Paths reach d by prefix only after GtFileDeviceRegister.
int32_t GtFileDeviceInit(GtFileDevice* d, int32_t numSlots, const char* name, const char* prefix) {
    if (!HasRoom()) return 2;
    if (!name || !prefix) return 6;
    if (FindByName(name)) return 6;
    std::strncpy(d->name, name, sizeof(d->name) - 1);
    d->name[sizeof(d->name) - 1] = 0;
    d->numSlots = numSlots;
    d->async = 0;
    for (int32_t i = 0; i < numSlots; ++i) {
        GtFile* f = d->getSlot ? d->getSlot(d, i) : nullptr;
        if (!f) continue;
        f->state = gtFILESTATEFREE;
        f->async = d->async;
        f->owner = d;
    }
    if (GtFileDeviceFind(prefix)) return 7;
    size_t len = std::strlen(prefix) + 1;
    d->prefix = static_cast<char*>(GxEngineMalloc(len, gxHINTGLOBAL | kFileDeviceTag));
    if (!d->prefix) return 2;
    std::memcpy(d->prefix, prefix, len);
    d->state = 2;
    // Clears both hooks, so they have to be set between init and register.
    d->registerHook = nullptr;
    d->unregisterHook = nullptr;
    return 1;
}

// Adds at the head of the list, so lookups meet the newest file system first. The register hook
// runs before d can be found there.
int32_t GtFileDeviceRegister(GtFileDevice* d) {
    if (!g_reg.open || !HasRoom()) return 0;
    if (FindByName(d->name)) return 0;
    GtFileDeviceRunHook(d, 1);
    d->next = g_reg.list;
    g_reg.list = d;
    ++g_reg.count;
    return 1;
}

GtFileDevice* GtFileDeviceFind(const char* prefix) {
    for (GtFileDevice* d = g_reg.list; d; d = d->next)
        if (d->prefix && GxStricmp(d->prefix, prefix) == 0) return d;
    return nullptr;
}

void GtFileDeviceSetDefault(GtFileDevice* d) { g_reg.defaultDevice = d; }
GtFileDevice* GtFileDeviceGetDefault() { return g_reg.defaultDevice; }

void GtFileDeviceRunHook(GtFileDevice* d, int32_t which) {
    if (which == 1 && d->registerHook) d->registerHook(d->name);
    if (which == 2 && d->unregisterHook) d->unregisterHook(d->name);
}

int32_t GtFileDefaultAtEnd(GtFile* f) {
    if (static_cast<uint64_t>(f->position) == ~0ull) return 1;
    return f->position >= f->size ? 1 : 0;
}

// The letters may stand anywhere, so "rb+" and "r+b" give the same flags; a mode without r, w or a
// gives 0. "w+" gives write, create and read.
uint32_t GtFileAccessFromMode(const char* mode) {
    uint32_t access = 0;
    bool plus = std::strchr(mode, '+') != nullptr;
    if (std::strchr(mode, 'r')) access |= plus ? (gtFILEREAD | gtFILEWRITE | gtFILEAPPEND) : gtFILEREAD;
    if (std::strchr(mode, 'w')) access |= gtFILEWRITE | gtFILECREATE | (plus ? gtFILEREAD : 0);
    if (std::strchr(mode, 'a')) {
        access |= gtFILEWRITE | gtFILEAPPEND;
        if (plus) access |= gtFILEREAD;
        if (std::strchr(mode, 'b')) access |= gtFILECREATE;
    }
    return access;
}

// The file system receives the whole path, prefix included.
GtFile* GtFileOpen(const char* path, const char* mode) {
    if (!g_reg.open || !mode) return nullptr;
    GtFileDevice* d = Route(path);
    if (!d) return nullptr;
    return OpenOn(d, path, GtFileAccessFromMode(mode));
}

int32_t GtFileClose(GtFile* f) {
    if (!f) return 0;
    {
        std::lock_guard<std::recursive_mutex> guard(*g_reg.lock);
        f->state = gtFILESTATEFREE;
    }
    if (f->owner && f->owner->close) f->owner->close(f);
    return 0;
}

// Counts whole items: 10 bytes read with itemSize 4 return 2. The zero check also protects the
// division.
size_t GtFileRead(void* buffer, size_t itemSize, size_t count, GtFile* f) {
    if (!f || !f->owner || !f->owner->read || itemSize == 0) return 0;
    return f->owner->read(f, buffer, itemSize * count) / itemSize;
}

size_t GtFileWrite(const void* buffer, size_t itemSize, size_t count, GtFile* f) {
    if (!f || !f->owner || !f->owner->write || itemSize == 0) return 0;
    return f->owner->write(f, buffer, itemSize * count) / itemSize;
}

// Callers pass origin 0 to 2 and the file system receives 1 to 3; anything else returns -1.
int32_t GtFileSeek(GtFile* f, int64_t offset, int32_t origin) {
    if (!f || !f->owner || !f->owner->seek || origin < 0 || origin > 2) return -1;
    if (f->async) {
        f->pendingOp = 4;
        f->state = gtFILESTATEBUSY;
    }
    return f->owner->seek(f, offset, origin + 1);
}

// Reads a block of up to size - 1 bytes, cuts it after the first line end and seeks back over the
// rest, so the file system needs a working relative seek. The newline is kept, and "\r\n" within
// the block becomes "\n".
char* GtFileGetLine(char* buffer, int32_t size, GtFile* f) {
    if (!buffer || size < 2) return nullptr;
    size_t n = GtFileRead(buffer, 1, static_cast<size_t>(size - 1), f);
    if (n == 0) return nullptr;
    for (size_t i = 0; i < n; ++i) {
        if (buffer[i] == '\r' && i + 1 < n && buffer[i + 1] == '\n') {
            // For the 6 bytes "ab\r\ncd", the move leaves "ab\ncd" and n = 5; beyond is 5 - 3 = 2,
            // and the seek goes back to 'c'.
            std::memmove(buffer + i, buffer + i + 1, n - i - 1);
            --n;
            size_t beyond = n - (i + 1);
            buffer[i + 1] = 0;
            if (beyond) GtFileSeek(f, -static_cast<int64_t>(beyond), 1);
            return buffer;
        }
        if (buffer[i] == '\n') {
            size_t beyond = n - (i + 1);
            buffer[i + 1] = 0;
            if (beyond) GtFileSeek(f, -static_cast<int64_t>(beyond), 1);
            return buffer;
        }
    }
    // No newline in the block: the last line of a file, or a line longer than the buffer, whose
    // remainder the next call returns. As n is at most size - 1, the terminator fits.
    buffer[n] = 0;
    return buffer;
}

// A null or ownerless file counts as at its end, so a loop that reads until the end stops.
int32_t GtFileAtEnd(GtFile* f) {
    if (!f || !f->owner) return 1;
    return f->owner->atEnd ? f->owner->atEnd(f) : GtFileDefaultAtEnd(f);
}

// Also returns 0 when no file system takes the path, which Route reports to the error callback.
int32_t GtFileExists(const char* path) {
    GtFileDevice* d = Route(path);
    if (!d || !d->exists) return 0;
    return d->exists(d, path);
}
