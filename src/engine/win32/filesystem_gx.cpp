// The file system's side of the graphics library's file-system manager: the
// record it registers and the operations the manager calls on its slots.
#include <strings.h>

#include <cstring>

#include "core/util/utils.h"
#include "graphics/gxmemory.h"
#include "win32/filesystem.h"

namespace {

const char kSourcePath[] = "win32\\CFileSystem";
const int kSlotCheckLine = 28;
const int32_t kNumGxSlots = 4;
// Memory hint of the record: engine-lifetime memory of the game.
const uint32_t kRecordHint = 0x40000;

// The file system serving the manager while it is attached.
CFileSystem* g_pAttached = nullptr;

// The path without our own device prefix.
const char* StripPrefix(const char* path) { return path && strncasecmp(path, "ks:", 3) == 0 ? path + 3 : path; }

TFsHandle* Handle(GtFile* file) { return static_cast<TFsHandle*>(file->handle); }

GtFile* GxGetSlot(GtFileDevice*, int32_t index) { return g_pAttached ? g_pAttached->GetGxSlot(index) : nullptr; }

void GxShutdown(GtFileDevice*) {}

int32_t GxOpen(GtFileDevice*, GtFile* file, const char* path, uint32_t access) {
    file->async = 0;
    file->state = gtFILESTATEOPEN;
    const char* mode = (access & gtFILEREAD)                                ? "rb"
                       : (access & gtFILEWRITE) && !(access & gtFILEAPPEND) ? "wb"
                       : (access & (gtFILECREATE | gtFILEAPPEND))           ? "ab"
                                                                            : nullptr;
    if (!mode || !g_pAttached) return 3;
    TFsHandle* h = g_pAttached->Open(StripPrefix(path), mode);
    if (!h) return 3;
    file->handle = h;
    file->name = h->name;
    file->position = 0;
    file->size = static_cast<int64_t>(static_cast<uint32_t>(g_pAttached->GetSize(h)));
    return 1;
}

void GxClose(GtFile* file) {
    if (g_pAttached && file->handle) g_pAttached->Close(Handle(file));
    file->handle = nullptr;
    file->name = nullptr;
    file->state = gtFILESTATEFREE;
}

size_t GxRead(GtFile* file, void* buffer, size_t bytes) {
    if (file->state != gtFILESTATEOPEN || !g_pAttached) return 0;
    file->state = gtFILESTATEBUSY;
    size_t n = g_pAttached->Read(buffer, bytes, Handle(file));
    file->position += static_cast<int64_t>(n);
    file->state = gtFILESTATEOPEN;
    return n;
}

size_t GxWrite(GtFile* file, const void* buffer, size_t bytes) {
    if (file->state != gtFILESTATEOPEN || !g_pAttached) return 0;
    file->state = gtFILESTATEBUSY;
    size_t n = g_pAttached->Write(buffer, bytes, Handle(file));
    file->position += static_cast<int64_t>(n);
    file->state = gtFILESTATEOPEN;
    return n;
}

int32_t GxSeek(GtFile* file, int64_t offset, int32_t mode) {
    if (!g_pAttached || !file->handle) return -1;
    const int32_t origin = mode == gtFILESEEKCURRENT ? 1 : mode == gtFILESEEKEND ? 2 : 0;
    int32_t result = 1;
    if (offset >= INT32_MIN && offset <= INT32_MAX)
        result = g_pAttached->Seek(Handle(file), static_cast<int32_t>(offset), origin);
    file->position = g_pAttached->GetPos(Handle(file));
    if (file->state == gtFILESTATEBUSY) file->state = gtFILESTATEOPEN;
    return result == 0 ? 0 : -1;
}

int32_t GxWait(GtFile* file) {
    file->state = gtFILESTATEOPEN;
    return gtFILESTATEOPEN;
}

void GxCancel(GtFile* file) { GxClose(file); }

int32_t GxStatus(GtFile* file) {
    if (file->state != gtFILESTATEFREE) file->state = gtFILESTATEOPEN;
    return file->state;
}

int32_t GxExists(GtFileDevice*, const char* path) { return g_pAttached ? g_pAttached->Exists(StripPrefix(path)) : 0; }

}  // namespace

GtFile* CFileSystem::GetGxSlot(int32_t index) {
    if (index < 0 || index >= m_FileSlots.Count()) {
        ReportMessage("!(\"max open GX files num exceeded\")", kSourcePath, kSlotCheckLine);
        return nullptr;
    }
    return &m_FileSlots[index];
}

int32_t CFileSystem::RW_Attach() {
    if (m_pGxFileSystem) return 1;  // already attached
    GtFileDevice* record = static_cast<GtFileDevice*>(GxEngineMalloc(sizeof(GtFileDevice), kRecordHint));
    if (!record) return 1;
    memset(record, 0, sizeof(*record));
    record->getSlot = GxGetSlot;
    record->shutdown = GxShutdown;
    record->open = GxOpen;
    record->close = GxClose;
    record->read = GxRead;
    record->write = GxWrite;
    record->seek = GxSeek;
    record->wait = GxWait;
    record->cancel = GxCancel;
    record->atEnd = GtFileDefaultAtEnd;
    record->status = GxStatus;
    record->exists = GxExists;

    m_FileSlots.Purge();
    if (m_FileSlots.Extend(kNumGxSlots) != 0) {
        GxEngineFreeMemory(record);
        return 1;
    }
    memset(static_cast<void*>(m_FileSlots.Base()), 0, kNumGxSlots * sizeof(GtFile));
    for (int32_t i = 0; i < kNumGxSlots; ++i) m_FileSlots[i].owner = record;

    g_pAttached = this;
    GtFileDeviceRegistryOpen(1);
    if (GtFileDeviceInit(record, kNumGxSlots, "KSFS", "ks:") != 1 || GtFileDeviceRegister(record) == 0) {
        GxEngineFreeMemory(record->prefix);
        GxEngineFreeMemory(record);
        GtFileDeviceRegistryClose();
        m_FileSlots.Purge();
        g_pAttached = nullptr;
        return 1;
    }
    m_pGxFileSystem = record;
    GtFileDeviceSetDefault(record);
    return 0;
}

int32_t CFileSystem::RW_Detach() {
    if (m_pGxFileSystem) {
        // Files the library still holds open are closed with the manager.
        for (int32_t i = 0; i < m_FileSlots.Count(); ++i)
            if (m_FileSlots[i].handle) GxClose(&m_FileSlots[i]);
        GtFileDeviceRegistryClose();
        m_pGxFileSystem = nullptr;
    }
    m_FileSlots.Purge();
    if (g_pAttached == this) g_pAttached = nullptr;
    ClosePack();
    return 0;
}

void CFileSystem::DumpGxHandles() {
    ReportMessage("--- CFileSystem: GX handles dump ---");
    for (int32_t i = 0; i < m_FileSlots.Count(); ++i) {
        const GtFile& slot = m_FileSlots[i];
        ReportMessage(TempFormat("%s %s", slot.state == gtFILESTATEFREE || slot.state == 0 ? "closed" : "opened",
                                 slot.name ? slot.name : ""));
    }
    ReportMessage("------------------------------------");
}
