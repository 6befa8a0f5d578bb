// The program entry: one copy at a time, then application and engine.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/backend_desktop.h"
#include "platform/d3d9_standin.h"
#include "platform/input_script.h"
#include "core/parser/numrange.h"
#include "core/util/utils.h"
#include "platform/win32.h"
#include "win32/application.h"
#include "win32/cmdline.h"
#include "win32/engine.h"

namespace {

// The data folder beside the program ("<program's folder>/data/").
std::string DataFolder() {
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder = path;
    const size_t cut = folder.find_last_of("\\/");
    folder = cut == std::string::npos ? std::string(".") : folder.substr(0, cut);
    return folder + "/data/";
}

// One copy per data folder as well: two copies started by different users or
// sessions (whose single-copy mutexes do not meet) would both write the
// campaign and the configuration there, the later save losing the earlier
// one's progress. The lock is the data folder itself, opened for this copy
// alone until the process ends (made first when it is missing, as the
// engine would make it). It was once a file in the folder, and anything
// planted under that file's name (a link, a dangling link, a folder, a
// pipe) left each copy unable to make it, and so playing unguarded; no name
// in the folder can stand in the way of the folder's own lock, and nothing
// in it is made, followed or removed for it. A copy that cannot hold the
// lock does not play there: another copy holding it ends this one with
// kExitAnotherCopyRuns, a folder that cannot be made, opened or locked with
// kExitDataFolderUnusable, each said with the reason. The single-copy mutex
// alone, and an exit code of 0 for a copy turned away, would hide both
// faults from whoever started it.
EProgramExit LockDataFolder() {
    const std::string folder = DataFolder();
    DWORD makeError = ERROR_SUCCESS;
    if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        makeError = GetLastError();
    HANDLE lock =
        CreateFileA(folder.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (lock != INVALID_HANDLE_VALUE) return kExitDone;  // held until the process ends
    DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) {
        fprintf(stderr, "ERROR: another copy of the game uses the data folder %s; this one ends\n", folder.c_str());
        MessageBoxA(nullptr, TempFormat("%s is already running", kProgramName), "Error", MB_ICONERROR | MB_OK);
        return kExitAnotherCopyRuns;
    }
    // A folder that could not be made is missing for that reason.
    if (makeError != ERROR_SUCCESS && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
        error = makeError;
    char reason[256];
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, reason,
                       sizeof reason, nullptr) == 0)
        snprintf(reason, sizeof reason, "error %lu", static_cast<unsigned long>(error));
    fprintf(stderr, "ERROR: the data folder %s cannot be locked against another copy (%s); this one ends\n",
            folder.c_str(), reason);
    MessageBoxA(nullptr, TempFormat("The data folder cannot be used:\n%s\n%s", folder.c_str(), reason), "Error",
                MB_ICONERROR | MB_OK);
    return kExitDataFolderUnusable;
}

}  // namespace

// Runs the game; returns 0, or why the run did not do its work (EProgramExit:
// the map it was started for could not be loaded, another copy runs ...).
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    // 1. One copy at a time: the mutex stays open until the process ends.
    // Its name is the program's own and nobody reads it; the box says the
    // name as everything else does ("Kestrane"; once "[Kes]trane").
    CreateMutexA(nullptr, TRUE, "[Kes]trana");
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        fprintf(stderr, "ERROR: another copy of the game runs for this user; this one ends\n");
        MessageBoxA(nullptr, TempFormat("%s is already running", kProgramName), "Error", MB_ICONERROR | MB_OK);
        return kExitAnotherCopyRuns;
    }
    const EProgramExit folderLock = LockDataFolder();
    if (folderLock != kExitDone) return folderLock;

    // 2. Start time for the start-up report.
    g_StartTime = timeGetTime();

    // 3. The application, reached through both globals.
    g_pWinApplication = new CWinApplication;
    g_pApplication = g_pWinApplication;

    // 4. Create, command line, Init, Run, Destroy.
    g_pApplication->Create(instance);
    if (g_pEngine) g_pEngine->ParseCommandLine(GetCommandLineA());
    g_pApplication->Init();
    g_pApplication->Run();
    g_pApplication->Destroy();
    PlatformFinishRecording();
    // Unattended runs say why they ended once the configuration is written.
    PlatformBackend* backend = PlatformGetBackend();
    if (backend && backend->IsHeadless()) {
        const char* reason = PlatformGetCloseReason();
        fprintf(stderr, "headless: run closed: %s\n", reason ? reason : "quit");
        // A script that ends before its mission is won or lost (a demo that
        // no longer wins, a campaign in another state than it was made in)
        // is no success: said, and a code of its own.
        // The script's reader has held the header's mission to 1 .. 10 or
        // "none" (anything else refused the script, said with its line); the
        // number is still read without overflow and checked here.
        const char* mission = PlatformInputScriptMission();
        const int64_t missionNumber = mission ? IntegerOfText(mission) : 0;
        const int32_t decidable = missionNumber >= 1 && missionNumber <= 10 ? static_cast<int32_t>(missionNumber) : 0;
        if (reason && strncmp(reason, "input script ended", 18) == 0 && mission && strcmp(mission, "none") != 0 &&
            !MissionWasDecided(decidable)) {
            fprintf(stderr, "headless: the input script ended with mission %s undecided (neither won nor lost)\n",
                    mission);
            if (g_ProgramExitCode == 0) g_ProgramExitCode = kExitMissionUndecided;
        }
        // What a watcher counts (scripts/soak.sh), last: the profiler's table
        // that gave the count is not printed on the stepped clock.
        fprintf(stderr, "headless: %d engine frames run\n", static_cast<int>(g_FrameCount));
    }
    delete g_pWinApplication;
    g_pWinApplication = nullptr;
    g_pApplication = nullptr;
    return g_ProgramExitCode;
}

namespace {
// Memory the game frees stays with it for reuse: every frame the renderer
// (the software rasterizer in a headless run above all) takes its working
// memory anew and frees it at the end; handed back to the system, each
// page of it faulted in again the next frame (a sixth of a headless
// frame's CPU). The process keeps its peak instead, as games do.
void KeepFreedMemory() {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);  // blocks below 256 MiB come from the reused heap
    mallopt(M_TRIM_THRESHOLD, 1 << 30);    // the heap's free top is kept up to 1 GiB
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The same under AddressSanitizer, whose allocator ignores mallopt: its free
// memory is not handed back to the system, and the shadow of a large block
// is cleared in place instead of being unmapped (each unmapping stopped
// every thread of the rasterizer, and the pages faulted in again the next
// frame: a third of a sanitized frame's CPU). Error reports are the same;
// ASAN_OPTIONS can still set either.
extern "C" const char* __asan_default_options();  // read by the sanitizer at start-up
extern "C" const char* __asan_default_options() {
    return "allocator_release_to_os_interval_ms=-1:clear_shadow_mmap_threshold=1073741824";
}
#endif

int main(int argc, char** argv) {
    KeepFreedMemory();
    // The options, and nothing started.
    if (CommandLineAsksForHelp(argc, argv)) {
        fputs(CommandLineHelp().c_str(), stdout);
        return 0;
    }
    PlatformSetCommandLine(argc, argv);
    // Ctrl-C or a stop request ends the run as closing the window would:
    // the configuration is written and the single-copy lock released.
    PlatformCloseOnSignals();
    // A desktop gets a real window; without one (or with KS_BACKEND=headless) the run is headless.
    PlatformChooseBackend();
    // The device's draw records are for tests that look at the draws; the
    // program keeps none, so a draw copies nothing.
    ksd3d::SetDrawRecordLimit(0);
    // Nor does it read presented frames back (a screenshot reads the back
    // buffer): a headless present copies nothing.
    ksd3d::SetKeepPresentedFrames(false);
    // An unattended run whose limit was refused would never end: it does not start.
    PlatformBackend* backend = PlatformGetBackend();
    if (backend && backend->IsHeadless() && PlatformHeadlessLimitRefused()) {
        fprintf(stderr, "headless: run not started: a limit was refused\n");
        return kExitRefusedInput;
    }
    // An input script plays headless; a desktop run can record one.
    std::string demo = CommandLineOptionValue(argc, argv, "-demo");
    if (demo.empty() && getenv("KS_INPUT_SCRIPT")) demo = getenv("KS_INPUT_SCRIPT");
    if (!demo.empty()) {
        std::string error;
        if (!backend || !backend->IsHeadless()) {
            fprintf(stderr, "WARNING: input script %s not played: input scripts play in headless runs\n", demo.c_str());
        } else if (!PlatformPlayInputScript(demo.c_str(), kGameBuild, &error)) {
            fprintf(stderr, "headless: input script %s refused: %s\n", demo.c_str(), error.c_str());
            fprintf(stderr, "headless: run not started: the input script was refused\n");
            return kExitRefusedInput;
        }
    }
    const std::string record = CommandLineOptionValue(argc, argv, "-record");
    if (!record.empty()) {
        if (backend && !backend->IsHeadless())
            PlatformRecordInput(record.c_str(), kGameBuild);
        else
            fprintf(stderr, "WARNING: -record %s not used: a headless run receives no input to record\n",
                    record.c_str());
    }
    return WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), 1);
}
