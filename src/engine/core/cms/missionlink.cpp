// The campaign as the interface sees it (IUICampaign), and the developer's
// ways to start a mission: the "-mission" option and the console's
// "mission" statement.
#include "core/cms/missionlink.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cms/gameenv.h"
#include "core/cms/missionscript.h"
#include "core/util/utils.h"
#include "platform/win32.h"
#include "ui/core/ui.h"
#include "ui/core/uicontrol.h"
#include "ui/core/uilinks.h"
#include "core/host.h"

namespace {

// A mission that could not be started, whatever part of it failed: said,
// the game (if any) released, and the main menu back. A map that fails to
// load shows the developer console, which takes the activation from the
// main window, and an inactive main window runs no frames (a headless run
// would never end, a window would wait for a click): the main window gets
// it back.
void MissionFailed(const char* script, const std::string& why) {
    ReportMessage(TempFormat("ERROR: mission %s could not be started: %s", script ? script : "", why.c_str()));
    if (g_pEngine && g_pEngine->IsGameLoaded()) g_pEngine->Unload();
    if (g_pUI)
        MessageBoxA(nullptr, TempFormat("The mission could not be started.\n%s", why.c_str()), "Error",
                    MB_OK | MB_ICONERROR);
    if (g_pApplication && g_pApplication->GetMainWindow()) SetForegroundWindow(g_pApplication->GetMainWindow());
    if (!g_pUI) return;
    if (CUIControl* loading = g_pUI->FindDialog(kDialogLoading)) loading->Close(0);
    g_pUI->SetCursorVisible(1);
    if (CUIControl* menu = g_pUI->FindDialog(kDialogMainMenu)) {
        menu->Show(1);
        menu->Open(nullptr);
    }
}

class CMissionCampaign : public IUICampaign {
public:
    int32_t GetMissionState(int32_t mission) override {
        return g_pMissionScript ? g_pMissionScript->GetMissionState(mission) : kCmsMissionLocked;
    }
    void ResetCampaign() override {
        if (g_pMissionScript) g_pMissionScript->ResetCampaign();
    }
    int32_t LoadMission(const char* script) override { return StartMissionScript(script); }
    bool IsMissionRunning() override { return g_pMissionScript && g_pMissionScript->IsMissionRunning(); }
    int32_t GetCurrentMissionIndex() override {
        return g_pMissionScript ? g_pMissionScript->GetCurrentMission() : kCmsNoMission;
    }
    int32_t CountNpcsWithPrefix(const char* prefix) override {
        return g_pMissionScript ? g_pMissionScript->CountNpcsWithPrefix(prefix) : 0;
    }
    const char* FormatPlayTime() override { return g_pMissionScript ? g_pMissionScript->FormatPlayTime() : "0:00:00"; }
    void ShowMissionSelect() override { GameEnv()->ShowMissionSelect(); }
};

CMissionCampaign g_MissionCampaign;

}  // namespace

IUICampaign* MissionCampaignLink() { return &g_MissionCampaign; }

std::string MissionScriptName(const char* text) {
    if (!text || !text[0]) return std::string();
    char* end = nullptr;
    const long n = strtol(text, &end, 10);
    if (end != text && *end == '\0') {
        if (n < 1 || n > kCampaignMissions) return std::string();
        return TempFormat("scripts/missions/mission%02ld.cms", n);
    }
    return text;
}

int32_t StartMissionScript(const char* script) {
    if (!g_pMissionScript) return 1;
    const int32_t result = g_pMissionScript->Load(script);
    const bool loaded = g_pEngine ? g_pEngine->IsGameLoaded() != 0 : true;
    if (result == 0 && loaded) return 0;
    std::string why = g_pMissionScript->GetLoadError();
    if (why.empty()) why = "the script loads no map.";
    MissionFailed(script, why);
    return 1;
}

void CmdMission(const char* text) {
    const std::string script = MissionScriptName(text);
    if (script.empty()) {
        ReportMessage(TempFormat("WARNING: mission '%s' refused (a mission 1 to 10 or a script)", text ? text : ""));
        return;
    }
    StartMissionScript(script.c_str());
}
