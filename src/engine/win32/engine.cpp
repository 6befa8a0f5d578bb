// The engine's life cycle: creation, start-up, shutdown, game load and unload.
//
// Every singleton has its place in each order below.
#include "win32/engine.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/animator/animmanager.h"
#include "core/cmd/cmdexec.h"
#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/cmd/replaysettings.h"
#include "core/cms/missionlink.h"
#include "core/cms/missionscript.h"
#include "core/gamedefs/gamedefs.h"
#include "core/localize/localize.h"
#include "core/cmdchan/cmdchannel.h"
#include "core/entities/characters.h"
#include "core/game/entityfactory.h"
#include "core/game/game.h"
#include "editor/gameeditor.h"
#include "sound/sound.h"
#include "core/sys/camera/camera.h"
#include "core/sys/camera/cameramanager.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/sys/materials/materials.h"
#include "core/util/mempool.h"
#include "core/util/profiler.h"
#include "core/sys/render/render.h"
#include "core/sys/world/mapfile.h"
#include "core/sys/world/world.h"
#include "core/util/timer.h"
#include "core/util/utils.h"
#include "physics/physics.h"
#include "platform/backend.h"
#include "platform/input_script.h"
#include "ui/core/ui.h"
#include "platform/win32.h"
#include "platform/mmsystem.h"
#include "win32/application.h"
#include "win32/cmdline.h"
#include "win32/filesystem.h"
#include "win32/input.h"
#include "win32/launcher.h"
#include "win32/videomodes.h"
#include "win32/winconsole.h"

IEngine* g_pEngine = nullptr;
int32_t g_bEngineStarting = 1;
int32_t g_ProgramExitCode = 0;
uint32_t g_StartTime = 0;
const char* const kCampaignKeptFile = "campaign.sav.kept";

namespace {

// The missions won or lost in this run: bit n - 1 for mission n.
uint32_t g_DecidedMissions = 0;
const char* const kCampaignSaveFile = "campaign.sav";

const char* const kEngineSource = "win32\\CEngine";
const char* const kUIScriptPath = "scripts/ui/ui.c";

// Reports a failed step (non-zero result) with the text of its call.
void Step(int32_t result, const char* text, int line) {
    if (result != 0) ReportMessage(text, kEngineSource, line);
}
#define ENGINE_STEP(call, text) Step((call), text, __LINE__)

// Destroys and deletes a singleton and clears its global; a failing Destroy
// is reported with text.
template <typename T>
void DestroySingleton(T*& global, const char* text, int line) {
    if (!global) return;
    Step(global->Destroy(), text, line);
    delete global;
    global = nullptr;
}
#define ENGINE_DESTROY(global, text) DestroySingleton(global, text, __LINE__)

// The value of a looked-up console variable; 0 while there is none.
float VarValue(const CCvar* var) {
    if (var) return var->GetFloatVal();
    return 0.0f;
}

HWND MainWindow() { return g_pWinApplication ? g_pWinApplication->GetHWnd() : nullptr; }

}  // namespace

void CEngine::Count(EEngineCount what) {
    switch (what) {
        case EEngineCount::EntityCreated: ++m_EntitiesCreated; break;
        case EEngineCount::EntityDestroyed: ++m_EntitiesDestroyed; break;
        case EEngineCount::GesiCreated: ++m_GesiCreated; break;
        case EEngineCount::GesiDestroyed: ++m_GesiDestroyed; break;
    }
}

void NoteMissionDecided(int32_t mission) {
    if (mission >= 1 && mission <= 32) g_DecidedMissions |= 1u << (mission - 1);
}

bool MissionWasDecided(int32_t mission) {
    return mission >= 1 && mission <= 32 && (g_DecidedMissions >> (mission - 1) & 1u) != 0;
}

CEngine::~CEngine() {
    FreeString(m_CommandLine);
    m_CommandLine = nullptr;
}

int32_t CEngine::Create(void*) {
    g_pWorld = nullptr;
    m_TimeScale = 1.0f;
    m_GameLoaded = 0;
    m_StartMap[0] = '\0';
    m_LastTicks = 0;
    FreeString(m_CommandLine);
    m_CommandLine = nullptr;

    HWND window = MainWindow();

    // Engine singletons, in creation order; each global is set before its Create.
    g_pTimer = new CTimer;
    ENGINE_STEP(g_pTimer->Create(), "g_pTimer->Create()");
    g_pMemPool = new CMemPool;
    ENGINE_STEP(g_pMemPool->Create(4 * 1024 * 1024), "g_pMemPool->Create(4 * 1024 * 1024)");
    g_pCmdManager = new CCmdManager;
    ENGINE_STEP(g_pCmdManager->Create(nullptr), "g_pCmdManager->Create()");
    g_pWinConsole = new CWinConsole;
    g_pConsole = g_pWinConsole;
    ENGINE_STEP(g_pWinConsole->Create(nullptr), "g_pWinConsole->Create()");
    g_pDbgDraw = new CDbgDraw;
    ENGINE_STEP(g_pDbgDraw->Create(nullptr), "g_pDbgDraw->Create()");
    g_pFileSystem = new CFileSystem;
    ENGINE_STEP(g_pFileSystem->Create(nullptr), "g_pFileSystem->Create()");
    g_pLocalize = new CLocalize;  // no Create call
    g_pInput = new CWinInput;
    ENGINE_STEP(g_pInput->Create(window), "g_pInput->Create(g_pWinApplication->GetHWnd())");
    g_pRender = new CRender;
    ENGINE_STEP(g_pRender->Create(window), "g_pRender->Create(g_pWinApplication->GetHWnd())");
    g_pEntityFactory = new CEntityFactory;
    ENGINE_STEP(g_pEntityFactory->Create(), "g_pEntityFactory->Create()");
    g_pSound = new CSound;
    ENGINE_STEP(g_pSound->Create(window), "g_pSound->Create(g_pWinApplication->GetHWnd())");
    g_pUI = new CUI;
    ENGINE_STEP(g_pUI->Create(nullptr), "g_pUI->Create()");
    g_pGameEditor = new CGameEditor;
    ENGINE_STEP(g_pGameEditor->Create(nullptr), "g_pGameEditor->Create()");

    m_EntitiesCreated = 0;
    m_EntitiesDestroyed = 0;
    m_GesiCreated = 0;
    m_GesiDestroyed = 0;
    return 0;
}

void CEngine::ParseCommandLine(const char* text) {
    std::vector<TCommandToken> tokens = TokenizeCommandLine(text ? text : "");
    if (tokens.empty()) return;

    // The data root: the executable's folder with forward slashes, plus "/data/".
    std::string root = tokens[0].text;
    size_t cut = root.find_last_of("\\/");
    root = cut == std::string::npos ? std::string() : root.substr(0, cut);
    for (char& c : root)
        if (c == '\\') c = '/';
    if (root.empty()) root = ".";
    m_ProgramFolder = root + "/";
    m_DataRoot = m_ProgramFolder + "data/";
    if (g_pFileSystem) {
        g_pFileSystem->MakeDirs(m_DataRoot.c_str());
        g_pFileSystem->SetBasePath(m_DataRoot.c_str());
    }

    // Keep the rest of the line from the second token on, for GetOption.
    FreeString(m_CommandLine);
    m_CommandLine = nullptr;
    if (tokens.size() > 1) m_CommandLine = DupString(text + tokens[1].start);
}

void CEngine::GetOption(const char* option, char* output, size_t size) const {
    if (!output || size == 0) return;
    output[0] = '\0';
    if (!m_CommandLine || !option) return;
    std::vector<TCommandToken> tokens = TokenizeCommandLine(m_CommandLine);
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (strcasecmp(tokens[i].text.c_str(), option) != 0) continue;
        if (i + 1 < tokens.size()) snprintf(output, size, "%s", tokens[i + 1].text.c_str());
        return;
    }
}

int32_t CEngine::GetCountOption(const char* option) const {
    char value[32];
    GetOption(option, value, sizeof value);
    int32_t count = 0;
    return ParseCountText(value, &count) ? count : -1;
}

void CEngine::SetStartMap(const char* mapName) {
    snprintf(m_StartMap, sizeof m_StartMap, "%s", mapName ? mapName : "");
}

int32_t CEngine::Init() {
    // 1. Commands and variables.
    ENGINE_STEP(g_pCmdManager->Init(), "g_pCmdManager->Init()");
    cvars_init(g_pCmdManager);
    g_pCmdManager->ApplyCvars();
    InstallVideoModeCommands();

    // 2. Console, debug drawing, text conversion, file system, entity factory.
    ENGINE_STEP(g_pConsole->Init(), "g_pConsole->Init()");
    ENGINE_STEP(g_pDbgDraw->Init(), "g_pDbgDraw->Init()");
    ENGINE_STEP(g_pLocalize->Init(), "g_pLocalize->Init()");
    ENGINE_STEP(g_pFileSystem->Init(), "g_pFileSystem->Init()");
    ENGINE_STEP(g_pEntityFactory->Init(), "g_pEntityFactory->Init()");

    // 3. Build stamp.
    ReportMessage(TempFormat("build %i (%s)", kGameBuild, "release"));
    ReportMessage(TempFormat("compiled on %s, %s", __DATE__, __TIME__));

    // 4. Configuration: "-config" (or "default.cfg"), default binds, "dev.cfg", "-map".
    char config[256];
    GetOption("-config", config, sizeof config);
    const char* configName = config[0] ? config : "default.cfg";
    ExecStartupConfig(configName);
    // A replay plays with the settings its recording was made with.
    if (!ApplyScriptSettings()) {
        g_ProgramExitCode = kExitRefusedInput;
        if (g_pApplication) g_pApplication->Quit();
    }
    char startMap[kMaxStartMap + 1];
    GetOption("-map", startMap, sizeof startMap);
    // While the engine starts, the "map" statement only stores the start map.
    if (startMap[0]) SetStartMap(startMap);
    // Options the program does not know and values it cannot take are said once, here.
    for (const std::string& fault : CheckCommandLineOptions(TokenizeCommandLine(m_CommandLine)))
        ReportMessage(fault.c_str());
    // A fixed frame time makes a run replay the same way (the camera path, the physics).
    char frameTime[32];
    GetOption("-frametime", frameTime, sizeof frameTime);
    m_FixedFrameTime = 0.0;
    if (frameTime[0]) {
        char* end = nullptr;
        const double seconds = strtod(frameTime, &end);
        if (end != frameTime && *end == '\0' && InNumRange(seconds, kFixedFrameTimeRange))
            m_FixedFrameTime = seconds;
        else
            ReportMessage(TempFormat("WARNING: -frametime '%s' refused (seconds from %s)", frameTime,
                                     NumRangeText(kFixedFrameTimeRange).c_str()));
    }

    // 5. Developer mode shows the console.
    m_DeveloperVar = g_pCmdManager->FindCvar("com_developer");
    m_FullscreenVar = g_pCmdManager->FindCvar("r_fullscreen");
    if (VarValue(m_DeveloperVar) > 0) g_pWinConsole->Show();

    // 6. Game definitions.
    g_pGameDefs = new CGameDefs;
    LoadGameDefs("gamedefs.c");

    // 7. Input.
    ENGINE_STEP(g_pInput->Init(), "g_pInput->Init()");

    // 8. Launcher and video mode.
    RunLauncher();
    int32_t vmode = m_LauncherAccepted ? static_cast<int32_t>(LauncherVarValue("r_mode")) : 0;
    // A run without a display takes the chosen mode as a desktop does: its
    // screen becomes the mode's size and the window follows it.
    if (VarValue(m_FullscreenVar) > 0) ENGINE_STEP(g_pRender->SetVideoMode(vmode, 0), "g_pRender->SetVideoMode(vmode)");

    // 9. Renderer, viewport, sound, interface, editor.
    ENGINE_STEP(g_pRender->Init(), "g_pRender->Init()");
    if (g_pApplication) g_pApplication->UpdateViewportSize();
    // A failed sound Init (no sound device) is not reported here as the
    // design has it ("g_pSound->Init()"): the sound system says once, in one
    // line, what failed and that the game plays without sound.
    g_pSound->Init();
    ENGINE_STEP(g_pUI->Init(), "g_pUI->Init()");
    ENGINE_STEP(g_pGameEditor->Init(), "g_pGameEditor->Init()");

    // 10. The interface script and the menu handlers. A damaged block is left
    //     out with a warning; a script that lacks a screen the game needs is
    //     refused: the run says why and ends (exit code 3) rather than going
    //     on without menus. Without the file (a data folder without the
    //     interface) the run goes on without screens, except where the pack
    //     that holds it is missing or damaged: a player's start, which has
    //     nothing but the menus to go on with, then says why on the screen
    //     and ends the same way, where it was left a window without screens.
    const int32_t uiScript = g_pUI->LoadScript(kUIScriptPath);
    if (uiScript == 1) {
        ReportMessage("ERROR: the interface cannot start; the run ends");
        MessageBoxA(MainWindow(), TempFormat("The interface script is refused:\n%s", g_pUI->GetScriptError()), "Error",
                    MB_OK | MB_ICONERROR);
        g_ProgramExitCode = kExitInterfaceRefused;
        if (g_pApplication) g_pApplication->Quit();
        return 0;
    }
    // (A run left at the launcher shows no menus: nothing to say there.)
    const char* pack = g_pFileSystem ? g_pFileSystem->GetPackProblem() : "";
    const bool leaving = g_pApplication && g_pApplication->IsQuitting();
    if (uiScript != 0 && pack[0] && VarValue(m_DeveloperVar) <= 0 && !leaving) {
        ReportMessage(
            TempFormat("ERROR: the menus cannot be shown: %s: %s; the run ends", g_pUI->GetScriptError(), pack));
        MessageBoxA(MainWindow(), TempFormat("The menus cannot be shown:\n%s\n%s", g_pUI->GetScriptError(), pack),
                    "Error", MB_OK | MB_ICONERROR);
        g_ProgramExitCode = kExitInterfaceRefused;
        if (g_pApplication) g_pApplication->Quit();
        return 0;
    }
    if (uiScript == 0) g_pUI->RegisterMenuHandlers();

    // A demo played from the main menu plays the campaign it was made on;
    // the progress so far waits aside until the run ends.
    if (!KeepProgressAsideForDemo()) {
        g_ProgramExitCode = kExitRefusedInput;
        if (g_pApplication) g_pApplication->Quit();
    }

    // 11. Animation manager, mission scripts, then the animation matrices
    //     (a matrix file with an error is reported and none is kept: the
    //     characters then only stand).
    g_pAnimManager = new CAnimManager;
    g_pMissionScript = new CMissionScript;
    ENGINE_STEP(g_pMissionScript->Create(nullptr), "g_pMissionScript->Create()");
    ENGINE_STEP(g_pMissionScript->Init(), "g_pMissionScript->Init()");
    // A recording names the campaign it starts on, so that it replays on it.
    PlatformNoteCampaign(g_pMissionScript->CampaignValue());
    g_pAnimManager->ParseAniMatrix(kAniMatrixPath);

    // 12. First screen. An input script that plays a mission this game's
    // data lacks would only wander through the menus: it is refused.
    if (const char* demoMission = PlatformInputScriptMission()) {
        const std::string script = strcmp(demoMission, "none") ? MissionScriptName(demoMission) : std::string();
        if (!script.empty() && !(g_pFileSystem && g_pFileSystem->Exists(script.c_str()))) {
            ReportMessage(
                TempFormat("ERROR: input script refused: it plays mission %s, and %s is not in the data; "
                           "the run ends",
                           demoMission, script.c_str()));
            g_ProgramExitCode = kExitRefusedInput;
            if (g_pApplication) g_pApplication->Quit();
        }
    }
    char startMission[kMaxStartMap + 1];
    GetOption("-mission", startMission, sizeof startMission);
    if (VarValue(m_DeveloperVar) > 0 && startMission[0]) {
        // A mission in place of the start map: its script loads the level.
        const std::string script = MissionScriptName(startMission);
        if (script.empty()) {
            ReportMessage(
                TempFormat("ERROR: -mission %s could not be started: there is no mission %s (the missions "
                           "are 1 to 10, or a mission script's name); the run ends",
                           startMission, startMission));
            g_ProgramExitCode = kExitStartFailed;
            if (g_pApplication) g_pApplication->Quit();
        } else if (StartMissionScript(script.c_str()) != 0) {
            // The mission said why it could not start (its script or its map).
            ReportMessage(TempFormat("ERROR: -mission %s could not be started; the run ends", startMission));
            g_ProgramExitCode = kExitStartFailed;
            if (g_pApplication) g_pApplication->Quit();
        }
        if (m_GameLoaded) g_pWinConsole->Hide();
    } else if (VarValue(m_DeveloperVar) > 0) {
        if (m_StartMap[0] && StartGame(m_StartMap) != 0 && startMap[0] && !strcmp(startMap, m_StartMap)) {
            // A run started for this map (a script's, say) has nothing to do
            // without it: the run ends after the loader's message, and the
            // program's exit code says it failed.
            ReportMessage(TempFormat("ERROR: -map %s could not be loaded; the run ends", m_StartMap));
            g_ProgramExitCode = kExitStartFailed;
            if (g_pApplication) g_pApplication->Quit();
        }
        if (m_GameLoaded) {
            g_pWinConsole->Hide();
        } else {
            ReportMessage("WARNING: no map loaded");
        }
    } else {
        // A player's start opens the main menu: a map or mission asked for
        // is not loaded, and the run says so instead of dropping it without
        // a word.
        for (const char* option : {"-map", "-mission"}) {
            char value[kMaxStartMap + 1];
            GetOption(option, value, sizeof value);
            if (value[0])
                ReportMessage(
                    TempFormat("WARNING: %s %s not loaded: it needs a developer start (com_developer 1: "
                               "-config developer.cfg, which bash scripts/run.sh passes with %s); the "
                               "main menu opens",
                               option, value, option));
        }
        if (g_pApplication) g_pApplication->PumpMessages();
        if (uiScript == 0) g_pUI->OpenMainMenu();
    }

    // The developer options act on a loaded level only. Outside developer
    // mode the menus load the level later, and the options act on it then.
    // A start whose map or mission failed ends the run, and its error says
    // why nothing follows: the options are not named then (bash
    // scripts/run.sh adds -physcrates and -crowd to every developer start,
    // and a warning about them after "-mission 11 could not be started"
    // named options the user never gave).
    const bool ending = g_pApplication && g_pApplication->IsQuitting();
    if (!m_GameLoaded && VarValue(m_DeveloperVar) > 0 && !ending) {
        std::string unused;
        for (const char* option : {"-physcrates", "-crowd", "-campath"}) {
            char value[8];
            GetOption(option, value, sizeof value);
            if (value[0]) unused += std::string(unused.empty() ? "" : ", ") + option;
        }
        if (!unused.empty()) ReportMessage(TempFormat("WARNING: %s not used: no map is loaded", unused.c_str()));
    }

    // 13. Camera modes.
    InitCameraModes();

    // 14. Start-up time. The design reports it whatever the start-up came
    //     to; a start-up that ends the run (the launcher left with Exit, a
    //     start map or mission that could not be loaded) started no game,
    //     and the line would say it did.
    if (!(g_pApplication && g_pApplication->IsQuitting()))
        ReportMessage(
            TempFormat(".... game started in %.3f seconds", static_cast<double>(timeGetTime() - g_StartTime) * 0.001));

    // 15. Running.
    g_bEngineStarting = 0;
    if (g_pApplication) g_pApplication->SetFocus();
    return 0;
}

bool CEngine::KeepProgressAsideForDemo() {
    m_ProgressKeptAside = false;
    if (m_DataRoot.empty()) return true;
    const std::string save = m_DataRoot + kCampaignSaveFile, kept = m_DataRoot + kCampaignKeptFile;
    // A script plays from the main menu on the campaign it was made on: the
    // one its "campaign" line names (a recording's), or, for a script that
    // names its mission and no campaign (the shipped demos), one without
    // progress. A script of "mission none" without a campaign line (the
    // menus alone) plays on the campaign as it is, and so does every script
    // in a developer start (-mission N), whose mission adds to the progress.
    const char* mission = PlatformInputScriptMission();
    const long long campaign = PlatformInputScriptCampaign();
    const bool player = VarValue(m_DeveloperVar) <= 0;
    const bool demo = mission && player && (campaign >= 0 || strcmp(mission, "none") != 0);
    if (demo && campaign > 0) {
        if (const char* fault = CMissionScript::CampaignValueFault(static_cast<uint32_t>(campaign))) {
            ReportMessage(
                TempFormat("ERROR: input script refused: it plays on campaign %lld, which is no campaign "
                           "this game saves (%s); the run ends",
                           campaign, fault));
            return false;
        }
    }
    struct stat info;
    const bool keptBefore = stat(kept.c_str(), &info) == 0;
    if (keptBefore && !demo) {
        // A demo's run that did not end (killed) left the player's progress aside.
        if (rename(kept.c_str(), save.c_str()) == 0)
            ReportMessage(TempFormat("%s: the progress an earlier demo's run kept aside as %s is put back",
                                     kCampaignSaveFile, kCampaignKeptFile));
        else
            ReportMessage(TempFormat("ERROR: couldn't put %s back as %s: %s", kCampaignKeptFile, kCampaignSaveFile,
                                     strerror(errno)));
        return true;
    }
    if (!demo) return true;
    const bool hadProgress = stat(save.c_str(), &info) == 0;
    if (keptBefore) {
        // The progress is aside already; campaign.sav is the unfinished demo's.
        remove(save.c_str());
        m_ProgressKeptAside = true;
    } else if (hadProgress) {
        if (rename(save.c_str(), kept.c_str()) != 0) {
            ReportMessage(TempFormat("ERROR: couldn't keep %s aside for the demo: %s; the demo plays on that progress",
                                     kCampaignSaveFile, strerror(errno)));
            return true;
        }
        m_ProgressKeptAside = true;
    } else if (campaign > 0) {
        // No progress to keep, and the script's campaign must not become the
        // player's: "no progress" (0) is kept aside to be put back.
        FILE* none = fopen(kept.c_str(), "w");
        bool written = none && fputs("0", none) >= 0;
        if (none && fclose(none) != 0) written = false;
        if (!written) {
            remove(kept.c_str());
            ReportMessage(TempFormat("ERROR: couldn't write %s: %s; the script plays on the campaign as it is",
                                     kCampaignKeptFile, strerror(errno)));
            return true;
        }
        m_ProgressKeptAside = true;
    }
    if (campaign > 0) {
        // The campaign the script was made on, for the mission script to read.
        FILE* file = fopen(save.c_str(), "w");
        const bool written = file && fprintf(file, "%lld", campaign) > 0;
        if (!(file && fclose(file) == 0 && written))
            ReportMessage(TempFormat("ERROR: couldn't write the script's campaign %lld into %s: %s", campaign,
                                     kCampaignSaveFile, strerror(errno)));
        ReportMessage(TempFormat("input script: the script plays on the campaign it was made on (%lld)%s", campaign,
                                 m_ProgressKeptAside ? TempFormat("; the progress of %s is kept as %s and put back "
                                                                  "when the run ends",
                                                                  kCampaignSaveFile, kCampaignKeptFile)
                                                     : ""));
    } else if (m_ProgressKeptAside) {
        ReportMessage(
            TempFormat("input script: the demo plays a campaign without progress; the progress of %s is "
                       "kept as %s and put back when the run ends",
                       kCampaignSaveFile, kCampaignKeptFile));
    }
    return true;
}

bool CEngine::ApplyScriptSettings() {
    const std::vector<PlatformInputSetting>& settings = PlatformInputScriptSettings();
    std::vector<std::vector<std::string>> lines;
    for (const PlatformInputSetting& setting : settings) {
        const std::string fault = ReplaySettingFault(setting.words);
        if (!fault.empty()) {
            ReportMessage(
                TempFormat("ERROR: input script refused: line %d: %s; the run ends", setting.line, fault.c_str()));
            return false;
        }
        lines.push_back(setting.words);
    }
    if (!lines.empty()) {
        ApplyReplaySettings(lines);
        ReportMessage(
            TempFormat("input script: the script plays with the settings it names (%zu line%s); your "
                       "configuration is kept as it is",
                       lines.size(), lines.size() == 1 ? "" : "s"));
    }
    // A recording names the settings it starts with, so that it replays with them.
    PlatformNoteSettings(ReplaySettingsLines());
    return true;
}

void CEngine::PutProgressBack() {
    if (!m_ProgressKeptAside) return;
    m_ProgressKeptAside = false;
    const std::string save = m_DataRoot + kCampaignSaveFile, kept = m_DataRoot + kCampaignKeptFile;
    if (rename(kept.c_str(), save.c_str()) == 0)
        ReportMessage(TempFormat("input script: the progress kept aside is back in %s", kCampaignSaveFile));
    else
        ReportMessage(
            TempFormat("ERROR: couldn't put %s back as %s: %s", kCampaignKeptFile, kCampaignSaveFile, strerror(errno)));
}

void CEngine::RunLauncher() {
    INT_PTR result = DialogBoxParamA(g_pWinApplication ? g_pWinApplication->GetInstance() : nullptr,
                                     MAKEINTRESOURCEA(kLauncherDialogId), MainWindow(), LauncherDlgProc, 0);
    m_LauncherAccepted = result == 1 ? 1 : 0;
}

int32_t CEngine::Destroy() {
    // 1. Configuration, only after an accepted launcher.
    if (m_LauncherAccepted) {
        g_pCmdManager->WriteConfig();
    }

    // 2. The game goes first, while the editor it talks to still exists;
    //    then the editor, the animation manager and the mission scripts.
    UnloadGame(false);
    ENGINE_DESTROY(g_pGameEditor, "g_pGameEditor->Destroy()");
    ENGINE_DESTROY(g_pAnimManager, "g_pAnimManager->Destroy()");
    ENGINE_DESTROY(g_pMissionScript, "g_pMissionScript->Destroy()");
    PutProgressBack();

    // 3. Engine singletons in reverse creation order.
    ENGINE_DESTROY(g_pUI, "g_pUI->Destroy()");
    ENGINE_DESTROY(g_pSound, "g_pSound->Destroy()");
    ENGINE_DESTROY(g_pEntityFactory, "g_pEntityFactory->Destroy()");
    ENGINE_DESTROY(g_pRender, "g_pRender->Destroy()");
    if (g_pGameDefs) g_pGameDefs->Clear();
    delete g_pGameDefs;
    g_pGameDefs = nullptr;
    ENGINE_DESTROY(g_pInput, "g_pInput->Destroy()");
    delete g_pLocalize;
    g_pLocalize = nullptr;
    ENGINE_DESTROY(g_pFileSystem, "g_pFileSystem->Destroy()");
    ENGINE_DESTROY(g_pDbgDraw, "g_pDbgDraw->Destroy()");
    ENGINE_DESTROY(g_pWinConsole, "g_pWinConsole->Destroy()");
    g_pConsole = nullptr;
    RemoveVideoModeCommands();
    ENGINE_DESTROY(g_pCmdManager, "g_pCmdManager->Destroy()");
    ENGINE_DESTROY(g_pMemPool, "g_pMemPool->Destroy()");
    if (g_pTimer) {
        ENGINE_STEP(g_pTimer->Destory(), "g_pTimer->Destory()");
        delete g_pTimer;
        g_pTimer = nullptr;
    }

    // 4. The kept command line.
    FreeString(m_CommandLine);
    m_CommandLine = nullptr;
    return 0;
}

int32_t CEngine::StartGame(const char* mapName) {
    // 1. One game at a time.
    if (m_GameLoaded) Unload();

    // 2. Loading screen, outside developer mode.
    const bool developer = static_cast<int32_t>(VarValue(m_DeveloperVar)) != 0;
    CUIControl* loading = g_pUI ? g_pUI->FindDialog(kDialogLoading) : nullptr;
    if (!developer) {
        if (loading) loading->Show(1);
        if (CCamera* camera = dynamic_cast<CCamera*>(g_pCamera)) camera->ResetFOV();
        if (g_pRender) g_pRender->Frame();
    }

    // 3. Game-level singletons.
    g_pCameraManager = new CCameraManager;
    ENGINE_STEP(g_pCameraManager->Create(nullptr), "g_pCameraManager->Create(NULL)");
    ENGINE_STEP(g_pCameraManager->Init(), "g_pCameraManager->Init()");
    g_pWorld = new CWorld;
    ENGINE_STEP(g_pWorld->Create(nullptr), "g_pWorld->Create(NULL)");
    ENGINE_STEP(g_pWorld->Init(), "g_pWorld->Init()");
    g_pCmdChannel = new CCmdChannel;
    ENGINE_STEP(g_pCmdChannel->Create(nullptr), "g_pCmdChannel->Create(NULL)");
    ENGINE_STEP(g_pCmdChannel->Init(), "g_pCmdChannel->Init()");
    g_pGame = new CGame;
    ENGINE_STEP(g_pGame->Create(nullptr), "g_pGame->Create()");
    ENGINE_STEP(g_pGame->Init(), "g_pGame->Init()");
    g_pPhysics = new CPhysics;
    ENGINE_STEP(g_pPhysics->Create(nullptr), "g_pPhysics->Create()");
    ENGINE_STEP(g_pPhysics->Init(), "g_pPhysics->Init()");

    // 4. Figures and the map file.
    LoadFiguresFile("scripts/figures.c");
    int32_t result = LoadMapFile(mapName, g_pGame);
    if (result != 0) {
        // A failed load closes the loading screen and releases what was made.
        if (loading && !developer) loading->Close(0);
        ReleaseGameSingletons();
        return result;
    }

    // 5. Loaded: the loading screen closes.
    m_GameLoaded = 1;
    if (loading && !developer) loading->Close(0);
    return 0;
}

void CEngine::Unload() { UnloadGame(true); }

void CEngine::UnloadGame(bool restartSound) {
    // 1. Nothing loaded, nothing to do.
    if (!m_GameLoaded) return;

    // 2. The editor forgets its placed characters; the world its clump entries.
    if (g_pGameEditor) g_pGameEditor->ClearPlaced();
    m_GameLoaded = 0;
    if (g_pWorld) g_pWorld->DestroyClumpEntries();

    // 3. Game-level singletons.
    ReleaseGameSingletons();

    // 4. The sound system starts afresh after every map, except at exit.
    if (restartSound) {
        if (g_pUI) g_pUI->ReleaseMenuSounds();
        ENGINE_DESTROY(g_pSound, "g_pSound->Destroy()");
        g_pSound = new CSound;
        ENGINE_STEP(g_pSound->Create(MainWindow()), "g_pSound->Create(g_pWinApplication->GetHWnd())");
        g_pSound->Init();  // a failure is said by the sound system, once
        if (g_pUI) g_pUI->LoadMenuSounds();
    }

    // 5. Entity counts.
    ReportMessage(
        TempFormat("--> (unload) Entities: %i created %i destroyed; \n--> (unload) gesi: %i created %i destroyed",
                   m_EntitiesCreated, m_EntitiesDestroyed, m_GesiCreated, m_GesiDestroyed));
}

void CEngine::ReleaseGameSingletons() {
    ENGINE_DESTROY(g_pGame, "g_pGame->Destroy()");
    ENGINE_DESTROY(g_pPhysics, "g_pPhysics->Destroy()");
    ENGINE_DESTROY(g_pWorld, "g_pWorld->Destroy()");
    ENGINE_DESTROY(g_pCmdChannel, "g_pCmdChannel->Destroy()");
    ENGINE_DESTROY(g_pCameraManager, "g_pCameraManager->Destroy()");
    g_pPlayer = nullptr;
}

void CEngine::Activate() {
    // Sound buffers another program took while the window was away come
    // back at the next sound frame.
    if (g_pSound) g_pSound->RequestRestore();
    Resume();
}

void CEngine::Deactivate() {
    if (g_pInput) g_pInput->ClearAll();
    Pause();
}
