// Helpers for the graphics core tests: the substitute device and a started engine.
#include "gx_core_support.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include "graphics/gxmemory.h"
#include "graphics/gxtexture.h"

namespace gx_test {

namespace {

// Provides what the graphics tests run on: a device that lives in memory, a file system over a
// host folder, allocation hooks that refuse on demand, a small image reader and the start and stop
// of the engine. The engine reaches the device through RecordGet and Handler, which consult
// g_device; tests change its switches through Device() to provoke failures and read its log
// afterwards. Much of the state is global because the callbacks get no pointer to a test.
// InstallSubstituteDevice resets the device and must run before the engine is initialised.
SubstituteDevice g_device;
GxDeviceRecord g_record;

GxBool Handler(GxDeviceRecord*, int32_t request, void* out, void* in, int32_t number) {
    SubstituteDevice& d = g_device;
    // Logged before the answer is chosen, so refused and unknown requests show up too.
    d.requests.push_back(request);
    switch (request) {
        case gxDEVICEOPEN:
            if (d.refuseOpen) return GX_FALSE;
            d.openedWindow = in ? static_cast<GxEngineOpenArgs*>(in)->displayID : nullptr;
            return GX_TRUE;
        case gxDEVICECLOSE: return GX_TRUE;
        case gxDEVICESTART: return d.refuseStart ? GX_FALSE : GX_TRUE;
        case gxDEVICESTOP: return GX_TRUE;
        case gxDEVICEREGISTER:
            *static_cast<GxDeviceRecord*>(out) = g_record;
            // Only the pointer is kept, so it is good for as long as the engine's hook table is.
            d.hooksSeen = static_cast<const GxMemoryHooks*>(in);
            return GX_TRUE;
        case gxDEVICEGETNUMMODES:
            if (d.refuseModes) return GX_FALSE;
            *static_cast<int32_t*>(out) = d.modeCount;
            return GX_TRUE;
        case gxDEVICEGETMODEINFO: {
            if (d.refuseModes || number < 0 || number >= d.modeCount) return GX_FALSE;
            auto* info = static_cast<GxDisplayModeInfo*>(out);
            // Sizes grow with the mode number: mode 0 is 640 x 480 and not exclusive, mode 1 is
            // 1280 x 960 and exclusive.
            info->width = 640 * (number + 1);
            info->height = 480 * (number + 1);
            info->depth = 32;
            info->flags = number > 0 ? gxVIDEOMODEEXCLUSIVE : 0;
            info->refreshRate = 60;
            info->format = 0x600;
            return GX_TRUE;
        }
        case gxDEVICEUSEMODE:
            if (number < 0 || number >= d.modeCount) return GX_FALSE;
            d.usedMode = number;
            return GX_TRUE;
        case gxDEVICESTANDARDS:
            gx_memory_rasters::FillStandardFunctions(static_cast<GxStandardFunction*>(out), number);
            return GX_TRUE;
        case gxDEVICEGETNUMSUBSYSTEMS:
            // Refusing here makes the engine fall back on its own answer of one sub system.
            if (!d.answerSubsystems) return GX_FALSE;
            *static_cast<int32_t*>(out) = 2;
            return GX_TRUE;
        case gxDEVICESETSUBSYSTEM: return d.answerSubsystems && number < 2 ? GX_TRUE : GX_FALSE;
        default: return GX_FALSE;
    }
}

// Rebuilds the record on each call, so nothing survives from an earlier engine run. The register
// request later copies it to the caller.
GxDeviceRecord* RecordGet() {
    if (g_device.noRecord) return nullptr;
    std::memset(&g_record, 0, sizeof(g_record));
    g_record.gamma = 1.0f;
    g_record.request = Handler;
    g_record.zBufferFar = 1.0f;
    return &g_record;
}

GxBool Attach() { return g_device.attachFails ? GX_FALSE : GX_TRUE; }

// ---- folder file system ----
struct FolderFs {
    // Must stay the first member, because Fs casts a device pointer straight to the FolderFs
    // around it.
    GtFileDevice device;
    std::string root;
    // Sized once at creation. Open files are pointers into this vector, so resizing it later would
    // leave them dangling.
    std::vector<GtFile> slots;
};

FolderFs* Fs(GtFileDevice* d) { return reinterpret_cast<FolderFs*>(d); }

// Strips the file system's own prefix in any case and turns backslashes round: with the prefix
// "test:", "TEST:dir\a.mdl" becomes root + "/dir/a.mdl". Any other prefix stays part of the file
// name.
std::string HostPath(GtFileDevice* d, const char* path) {
    std::string p = path;
    if (d->prefix && p.size() >= std::strlen(d->prefix) &&
        strncasecmp(p.c_str(), d->prefix, std::strlen(d->prefix)) == 0)
        p = p.substr(std::strlen(d->prefix));
    for (char& c : p)
        if (c == '\\') c = '/';
    return Fs(d)->root + "/" + p;
}

GtFile* GetSlot(GtFileDevice* d, int32_t i) {
    FolderFs* fs = Fs(d);
    return (i >= 0 && i < static_cast<int32_t>(fs->slots.size())) ? &fs->slots[i] : nullptr;
}

int32_t Open(GtFileDevice* d, GtFile* f, const char* path, uint32_t access) {
    // Append is tested first because the access value for "ab" (14) contains all the bits of the
    // one for "wb" (6).
    const char* mode = (access & gtFILEAPPEND) ? "ab" : (access & gtFILEWRITE) ? "wb" : "rb";
    FILE* fp = std::fopen(HostPath(d, path).c_str(), mode);
    if (!fp) return 0;
    // Runs to the end once to learn the size. An append stays there, so on a 5-byte file it starts
    // at position 5; other modes go back to 0.
    std::fseek(fp, 0, SEEK_END);
    f->size = std::ftell(fp);
    if (!(access & gtFILEAPPEND)) std::fseek(fp, 0, SEEK_SET);
    f->position = std::ftell(fp);
    f->handle = fp;
    return 1;
}

void Close(GtFile* f) {
    if (f->handle) std::fclose(static_cast<FILE*>(f->handle));
    // Cleared so that a second close finds nothing to do.
    f->handle = nullptr;
}

size_t Read(GtFile* f, void* b, size_t n) {
    size_t got = std::fread(b, 1, n, static_cast<FILE*>(f->handle));
    f->position += static_cast<int64_t>(got);
    return got;
}

size_t Write(GtFile* f, const void* b, size_t n) {
    size_t put = std::fwrite(b, 1, n, static_cast<FILE*>(f->handle));
    f->position += static_cast<int64_t>(put);
    // Overwriting inside the file leaves the size alone; only writing past the old end raises it.
    if (f->position > f->size) f->size = f->position;
    return put;
}

int32_t Seek(GtFile* f, int64_t offset, int32_t mode) {
    // Whatever is neither start nor current counts as the end, so an unknown origin has to be
    // refused before this hook is reached, as GtFileSeek does.
    int whence = mode == gtFILESEEKSTART ? SEEK_SET : mode == gtFILESEEKCURRENT ? SEEK_CUR : SEEK_END;
    if (std::fseek(static_cast<FILE*>(f->handle), offset, whence) != 0) return -1;
    f->position = std::ftell(static_cast<FILE*>(f->handle));
    return 0;
}

int32_t AtEnd(GtFile* f) { return GtFileDefaultAtEnd(f); }

int32_t Exists(GtFileDevice* d, const char* path) { return std::filesystem::exists(HostPath(d, path)) ? 1 : 0; }

// Ends the C++ members only. The block itself came from GxEngineMalloc and is not released here.
void Shutdown(GtFileDevice* d) { Fs(d)->~FolderFs(); }

}  // namespace

SubstituteDevice& Device() { return g_device; }

// Gives a pointer into the raster store itself, or null if the raster has no entry or fewer
// levels; it must not be kept beyond the raster's life.
std::vector<uint8_t>* RasterLevel(GxRaster* raster, int32_t level) {
    auto& levels = gx_memory_rasters::Levels();
    auto it = levels.find(raster);
    if (it == levels.end() || level >= int32_t(it->second.size())) return nullptr;
    return &it->second[level];
}

int32_t LiveSubstituteRasters() { return static_cast<int32_t>(gx_memory_rasters::Levels().size()); }

void InstallSubstituteDevice() {
    // Puts every switch and log back to its default, so that one test's settings cannot reach the
    // next. The object stays at the same address, which the raster limits hold on to.
    g_device = SubstituteDevice();
    gx_memory_rasters::UseMemoryRasterLimits(&g_device);
    GxEngineSetDriver(RecordGet, Attach);
}

void RemoveSubstituteDevice() { GxEngineSetDriver(nullptr, nullptr); }

GxErrorInfo TakeError() {
    GxErrorInfo e;
    GxErrorTake(&e);
    return e;
}

namespace {
// Decides which allocation fails. The default of -1 never matches, since count starts at 0.
struct Refusals {
    int refuse = -1, count = 0;
    bool refused = false;
    std::vector<uint32_t> hints;
    // Numbers the allocation; false for the one to refuse.
    bool Grant(uint32_t hint) {
        hints.push_back(hint);
        // Compares the number before raising it, so exactly one allocation is refused: with refuse
        // = 2, numbers 0 and 1 pass, 2 fails and 3 passes again.
        if (count++ != refuse) return true;
        refused = true;
        return false;
    }
};
Refusals g_refusals;
void* RefusingAlloc(size_t size, uint32_t hint) { return g_refusals.Grant(hint) ? std::malloc(size) : nullptr; }
// A refused resize leaves the old block untouched and still owned by the caller, as a failing
// realloc does.
void* RefusingRealloc(void* block, size_t size, uint32_t hint) {
    return g_refusals.Grant(hint) ? std::realloc(block, size) : nullptr;
}
void* RefusingCalloc(size_t count, size_t size, uint32_t hint) {
    return g_refusals.Grant(hint) ? std::calloc(count, size) : nullptr;
}
}  // namespace

// The tally is global, so only one of these objects can be in use at a time. It is reset before
// the hooks go in, so the first allocation is number 0.
RefusingHooks::RefusingHooks(int refuse) : saved_(GxEngineInstance->memoryHooks) {
    g_refusals = Refusals{};
    g_refusals.refuse = refuse;
    // The release hook stays: the blocks come from the runtime's allocator as before.
    GxEngineInstance->memoryHooks.allocate = RefusingAlloc;
    GxEngineInstance->memoryHooks.resize = RefusingRealloc;
    GxEngineInstance->memoryHooks.allocateCleared = RefusingCalloc;
}
// Writes to whatever GxEngineInstance points at now, so the object's scope must not span an engine
// open or shut.
RefusingHooks::~RefusingHooks() { GxEngineInstance->memoryHooks = saved_; }
int RefusingHooks::Count() const { return g_refusals.count; }
bool RefusingHooks::Refused() const { return g_refusals.refused; }
const std::vector<uint32_t>& RefusingHooks::Hints() const { return g_refusals.hints; }

// Repeats the call, refusing allocation 0, then 1 and so on, until a run finishes without a
// refusal. That run's number is how many allocations the call makes: with three, runs 0 to 2 are
// refused and 3 is returned. The check also sees that last, undisturbed run.
int RefuseEachAllocation(const std::function<void()>& call,
                         const std::function<void(bool refused, const std::vector<uint32_t>& hints)>& check) {
    for (int n = 0; n < 100; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " refused");
        bool refused = false;
        std::vector<uint32_t> hints;
        {
            // Lives in its own block so that the normal hooks are back before check runs; the
            // results are copied out before it goes.
            RefusingHooks hooks(n);
            call();
            refused = hooks.Refused();
            hints = hooks.Hints();
        }
        check(refused, hints);
        if (!refused) return n;
    }
    ADD_FAILURE() << "still refused after 100 allocations";
    return 100;
}

TstReadLog& TstReads() {
    static TstReadLog log;
    return log;
}

// Reads one byte each for width and height, then four bytes per pixel. The name is logged before
// the file is opened, so failed lookups count as well. A short header or a zero dimension gives
// null.
GxImage* ReadTst(const char* name) {
    ++TstReads().count;
    TstReads().names.push_back(name);
    GtFile* f = GtFileOpen(name, "rb");
    if (!f) return nullptr;
    uint8_t wh[2];
    GxImage* img = nullptr;
    if (GtFileRead(wh, 1, 2, f) == 2 && wh[0] && wh[1]) {
        img = GxImageNew(wh[0], wh[1], 32);
        GxImageReservePixels(img);
        // Read row by row, since a row in memory may be longer than its pixels.
        for (int y = 0; y < wh[1]; ++y) GtFileRead(img->pixels + y * img->stride, 4, wh[0], f);
    }
    GtFileClose(f);
    return img;
}

// Writes the format ReadTst reads, in one colour: 2 x 1 pixels give 2 + 8 = 10 bytes. Each
// dimension has to fit in a byte and must not be 0.
std::string TstBytes(int w, int h, const uint8_t (&rgba)[4]) {
    std::string bytes = {char(w), char(h)};
    for (int i = 0; i < w * h; ++i) bytes.append(reinterpret_cast<const char*>(rgba), 4);
    return bytes;
}

GtFileDevice* CreateFolderFileSystem(const std::string& root, const char* name, const char* prefix, int32_t slots) {
    void* mem = GxEngineMalloc(sizeof(FolderFs), 0);
    // The parentheses matter: they zero the plain device fields too, so any hook not set below is
    // null.
    auto* fs = new (mem) FolderFs();
    static_assert(offsetof(FolderFs, device) == 0, "device first");
    fs->root = root;
    fs->slots.resize(slots);
    GtFileDevice* d = &fs->device;
    d->getSlot = GetSlot;
    d->shutdown = Shutdown;
    d->open = Open;
    d->close = Close;
    d->read = Read;
    d->write = Write;
    d->seek = Seek;
    d->atEnd = AtEnd;
    d->exists = Exists;
    if (GtFileDeviceInit(d, slots, name, prefix) != 1) {
        // The prefix is read out of the object, so it is freed before the destructor runs, and the
        // block itself goes last.
        GxEngineFreeMemory(d->prefix);
        fs->~FolderFs();
        GxEngineFreeMemory(mem);
        return nullptr;
    }
    return d;
}

// Brings the engine down from whatever stage a test left it in. Each line reads the stage again,
// so a started engine passes through all three steps.
void UnwindEngine() {
    if (GxEngineStageGet() == gxENGINESTAGESTART) GxEngineHalt();
    if (GxEngineStageGet() == gxENGINESTAGEOPEN) GxEngineShut();
    if (GxEngineStageGet() == gxENGINESTAGEINIT) GxEngineFinish();
    RemoveSubstituteDevice();
    TakeError();
}

// The driver has to be in place before init, and the engine has to be up before the folder file
// system takes memory from it. The last step drops leftover errors so that a test starts with
// none.
void CoreEngine::SetUp() {
    InstallSubstituteDevice();
    ASSERT_TRUE(GxEngineInit(nullptr, 0, 64 * 1024));
    Attach();
    GxEngineOpenArgs args = {nullptr};
    ASSERT_TRUE(GxEngineOpen(&args));
    ASSERT_TRUE(GxEngineStart());
    GtFileDeviceRegistryOpen(0);
    GtFileDevice* fs = CreateFolderFileSystem(folderRoot, "TEST", "test:");
    ASSERT_NE(fs, nullptr);
    ASSERT_EQ(GtFileDeviceRegister(fs), 1);
    GtFileDeviceSetDefault(fs);
    TakeError();
}

void CoreEngine::TearDown() {
    // Closed first, while the engine whose allocator supplied the file system is still running.
    GtFileDeviceRegistryClose();
    EXPECT_TRUE(GxEngineHalt());
    EXPECT_TRUE(GxEngineShut());
    EXPECT_TRUE(GxEngineFinish());
    // Checked after finish, so rasters the engine releases on its way down are not mistaken for
    // leaks.
    EXPECT_EQ(LiveSubstituteRasters(), 0) << "rasters outlived the engine";
    RemoveSubstituteDevice();
}

}  // namespace gx_test
