// The engine the graphics benchmarks run on: started once, with the world
// plug-in attached, on the stand-in device (so the driver has installed its routines for this processor), with
// a file system over a temporary folder as the default.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "graphics/gpcollision.h"
#include "graphics/gphanim.h"
#include "graphics/gpskin.h"
#include "graphics/gpteam.h"
#include "graphics/gpprtstd.h"
#include "graphics/gpworld.h"
#include "graphics/gtanim.h"
#include "graphics/gtfile.h"
#include "graphics/gxd3d9pipes.h"
#include "graphics/gxengine.h"
#include "graphics/gxmemory.h"
#include "platform/win32.h"

namespace gx_bench {

// Works as a GtFileDevice with its own state behind it: the callbacks get only the device pointer
// and cast it back to FolderFs, so device must stay the first member.
struct FolderFs {
    GtFileDevice device;
    GtFile slots[4];
    // Set by snprintf, which cuts a longer path to 255 characters and a terminator.
    char root[256];
};

// Joins root and path with a slash: root /tmp/x and path cells.met give /tmp/x/cells.met.
inline std::string HostPath(GtFileDevice* d, const char* path) {
    return std::string(reinterpret_cast<FolderFs*>(d)->root) + "/" + path;
}

// Takes its memory from the engine, so the engine must be running before this is called.
inline void InstallFolderFs(const std::string& root) {
    auto* fs = static_cast<FolderFs*>(GxEngineCalloc(1, sizeof(FolderFs), 0));
    std::snprintf(fs->root, sizeof(fs->root), "%s", root.c_str());
    GtFileDevice* d = &fs->device;
    d->getSlot = [](GtFileDevice* dev, int32_t i) -> GtFile* {
        // The bound 4 is the length of slots and the count passed to GtFileDeviceInit; change all
        // three together.
        return i >= 0 && i < 4 ? &reinterpret_cast<FolderFs*>(dev)->slots[i] : nullptr;
    };
    d->open = [](GtFileDevice* dev, GtFile* f, const char* path, uint32_t access) -> int32_t {
        // The write bit alone picks the mode, and wb empties a file that already exists.
        FILE* fp = std::fopen(HostPath(dev, path).c_str(), (access & gtFILEWRITE) ? "wb" : "rb");
        if (!fp) return 0;
        // The size is the offset at the end of the file; the second seek goes back so that reading
        // starts at byte 0.
        std::fseek(fp, 0, SEEK_END);
        f->size = std::ftell(fp);
        std::fseek(fp, 0, SEEK_SET);
        f->position = 0;
        f->handle = fp;
        return 1;
    };
    d->close = [](GtFile* f) { std::fclose(static_cast<FILE*>(f->handle)); };
    d->read = [](GtFile* f, void* b, size_t n) -> size_t {
        size_t got = std::fread(b, 1, n, static_cast<FILE*>(f->handle));
        // Advances by the bytes actually read, which near the end of the file can be fewer than n.
        f->position += int64_t(got);
        return got;
    };
    d->write = [](GtFile* f, const void* b, size_t n) -> size_t {
        return std::fwrite(b, 1, n, static_cast<FILE*>(f->handle));
    };
    d->seek = [](GtFile* f, int64_t off, int32_t mode) -> int32_t {
        int whence = mode == gtFILESEEKSTART ? SEEK_SET : mode == gtFILESEEKCURRENT ? SEEK_CUR : SEEK_END;
        if (std::fseek(static_cast<FILE*>(f->handle), off, whence)) return -1;
        // Asking ftell gives an absolute position whichever mode was used; a failed seek returns
        // before this and leaves position as it was.
        f->position = std::ftell(static_cast<FILE*>(f->handle));
        return 0;
    };
    d->exists = [](GtFileDevice* dev, const char* path) -> int32_t {
        FILE* fp = std::fopen(HostPath(dev, path).c_str(), "rb");
        if (fp) std::fclose(fp);
        // fp is only tested against null here, not used after the close.
        return fp ? 1 : 0;
    };
    GtFileDeviceInit(d, 4, "BENCH", "bench:");
    GtFileDeviceRegister(d);
    GtFileDeviceSetDefault(d);
}

struct Engine {
    HWND window = nullptr;
    bool ok = false;
    std::string folder;
    Engine() {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "KsGraphicsBench";
        RegisterClassExA(&wc);
        window = CreateWindowExA(0, "KsGraphicsBench", "bench", WS_POPUP, 0, 0, 320, 240, nullptr, nullptr, nullptr,
                                 nullptr);
        GxEngineOpenArgs args{window};
        // The world plug-in with the device's pipelines, and the animation,
        // skin, team, collision and particle plug-ins, attached between init and open.
        ok = GxEngineInit(nullptr, 0, gxDEFAULTARENASIZE);
        if (ok) {
            GpWorldSetDeviceHooks(GpD9WorldDeviceHooks());
            // The chain stops at the first step that fails, leaving ok false, so no folder is made
            // and the destructor skips the engine's shutdown calls.
            ok = GpWorldPluginAttach() && GtAnimInitialize() && GpHAnimPluginAttach() && GpSkinPluginAttach() &&
                 GpTeamPluginAttach() && GpCollisionPluginAttach() && GpPTankPluginAttach() && GpPrtStdPluginAttach() &&
                 GxEngineOpen(&args) && GxEngineStart();
        }
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array.
        char tmpl[] = "/tmp/gxbenchXXXXXX";
        if (ok && mkdtemp(tmpl)) {
            folder = tmpl;
            GtFileDeviceRegistryOpen(0);
            InstallFolderFs(folder);
        }
    }
    // Undoes the constructor in reverse: file devices first, while the engine memory holding
    // FolderFs still exists, then the engine, its window and the folder.
    ~Engine() {
        GtFileDeviceRegistryClose();
        if (ok) {
            GxEngineHalt();
            GxEngineShut();
            GxEngineFinish();
        }
        if (window) DestroyWindow(window);
        if (!folder.empty()) std::system(("rm -rf " + folder).c_str());
    }
};

// Built on the first call and shared by later ones until the process exits. A failed start is not
// retried, so callers test ok.
inline Engine& TheEngine() {
    static Engine engine;
    return engine;
}

}  // namespace gx_bench
