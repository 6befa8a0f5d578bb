// Start-up and shutdown of the sample level for the frame benchmarks.
#include "sample_level_session.h"

#include <unistd.h>

#include <string>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/sys/render/render.h"
#include "core/sys/world/mapfile.h"
#include "core/sys/world/world.h"
#include "platform/d3d9_standin.h"
#include "win32/engine.h"
#include "win32/filesystem.h"

namespace {
// Holds at most one callback, null when no benchmark keeps the engine loaded. Registering another
// replaces it without calling the earlier one.
void (*g_ReleaseKept)() = nullptr;
}  // namespace

void KeepSampleLevelLoaded(void (*release)()) { g_ReleaseKept = release; }

void ReleaseKeptSampleLevel() {
    void (*release)() = g_ReleaseKept;
    // Cleared before the call, so a callback that ends up back here finds null and is not run a
    // second time.
    g_ReleaseKept = nullptr;
    if (release) release();
}

HWND StartBenchBasics(const char* windowClass, int width, int height) {
    ksd3d::ResetAll();
    // As the program runs: no draw records, no copy of each presented frame.
    ksd3d::SetDrawRecordLimit(0);
    ksd3d::SetKeepPresentedFrames(false);
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = windowClass;
    RegisterClassExA(&wc);
    HWND window =
        CreateWindowExA(0, windowClass, "bench", WS_POPUP, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
    g_pCmdManager = new CCmdManager;
    g_pCmdManager->Create(nullptr);
    cvars_init(g_pCmdManager);
    char cwd[4096];
    // The root follows the working directory, not the program's own folder: started in /a/bin it
    // becomes /a/bin/data/. If getcwd fails, the relative ./data/ is used.
    const std::string root = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/data/";
    g_pFileSystem = new CFileSystem;
    g_pFileSystem->Create(nullptr);
    g_pFileSystem->SetBasePath(root.c_str());
    g_pFileSystem->Init();
    return window;
}

bool StartBenchRenderer(HWND window) {
    g_pDbgDraw = new CDbgDraw;
    g_pDbgDraw->Create(nullptr);
    g_pRender = new CRender;
    g_pRender->Create(window);
    // Init reports success as 0. On failure both objects stay allocated, so StopBenchRenderer is
    // still due.
    return g_pRender->Init() == 0;
}

void StopBenchRenderer() {
    g_pRender->Destroy();
    delete g_pRender;
    g_pRender = nullptr;
    g_pDbgDraw->Destroy();
    delete g_pDbgDraw;
    g_pDbgDraw = nullptr;
}

void StopBenchBasics(HWND window) {
    g_pFileSystem->Destroy();
    delete g_pFileSystem;
    g_pFileSystem = nullptr;
    g_pCmdManager->Destroy();
    delete g_pCmdManager;
    g_pCmdManager = nullptr;
    DestroyWindow(window);
}

SampleLevelSession StartSampleLevel(const char* windowClass, const char* map, int width, int height) {
    ReleaseKeptSampleLevel();
    SampleLevelSession s;
    s.window = StartBenchBasics(windowClass, width, height);
    s.ok = StartBenchRenderer(s.window);
    // Made even when the renderer failed, because StopSampleLevel uses g_pWorld without a null
    // check; a caller can therefore stop a session whose ok is false.
    g_pWorld = new CWorld;
    s.ok = s.ok && g_pWorld->Create(nullptr) == 0 && g_pWorld->Init() == 0;
    CMapTarget target;
    // The && chain skips every step after the first failure. A map that loads but leaves the sky
    // with 0 or 2 layers also gives ok = false.
    s.ok = s.ok && LoadMapFile(map, &target) == 0 && g_pRender->Sky().LayerCount() == 1;
    return s;
}

// Call once per start: g_pWorld is null afterwards. The world goes first, while the renderer and
// file system it was started on still exist.
void StopSampleLevel(SampleLevelSession* s) {
    g_pWorld->Destroy();
    delete g_pWorld;
    g_pWorld = nullptr;
    StopBenchRenderer();
    StopBenchBasics(s->window);
    s->window = nullptr;
}
