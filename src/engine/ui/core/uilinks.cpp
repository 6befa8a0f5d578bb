// The interface's links to the rest of the game, and their defaults.
#include "ui/core/uilinks.h"

#include <cstdlib>
#include <cstring>

#include "core/cmdchan/cmdchannel.h"
#include "core/entities/characters.h"
#include "core/game/game.h"
#include "core/util/utils.h"
#include "ui/core/ui.h"
#include "ui/hud/uihud.h"
#include "core/host.h"
#include "core/input/inputbase.h"

const char* const kStandInMissionMap = "maps/sample.map";

namespace {

// ---------------------------------------------------------------- input

class CEngineUIInput : public IUIInput {
public:
    // Without an input object no key counts as down.
    bool IsKeyDown(int32_t code) override { return g_pInput && g_pInput->IsKeyDown(code) != 0; }
    void GetCursor(TUIPoint* out) override {
        // The zeros stand when there is no input object, so the caller gets the point 0, 0 and not
        // uninitialised numbers.
        int32_t p[2] = {0, 0};
        if (g_pInput) g_pInput->GetCursorPos(p);
        out->x = p[0];
        out->y = p[1];
    }
    void SetCursor(const TUIPoint& point) override {
        const int32_t p[2] = {point.x, point.y};
        if (g_pInput) g_pInput->SetCursorPos(p);
    }
};

// ---------------------------------------------------------------- sound

class CSilentMenuSound : public IMenuSound {
public:
    void Restart() override {}
    void PlayMusic() override {}
    void MuteMusic() override {}
};

class CSilentSoundLink : public IUISoundLink {
public:
    // A silent object and not null, so the caller has something to call and later to delete.
    IMenuSound* CreateMenuSound(const TMenuSoundDesc&) override { return new CSilentMenuSound; }
};

// ---------------------------------------------------------------- the stand-in campaign

// The weapon the stand-in player holds: a pistol with a clip of twelve
// whose spare ammunition never runs out.
class CStandInWeapon : public IUIHudItem {
public:
    int32_t GetItemId() const override { return 1; }
    int32_t GetTypeId() const override { return 258; }
    int32_t GetClipCount() const override { return 12; }
    int32_t GetInventorySlot() const override { return kHudEndlessSlot; }
};

const int32_t kMissions = 10;
const int32_t kMainMenuDialog = 1;
const int32_t kLoadingDialog = 2;
const int32_t kMissionSelectDialog = 3;

// The mission number in a script name ("scripts/missions/mission07.cms" -> 7), 0 when there is none.
int32_t MissionOfScript(const char* script) {
    // The loop below moves on to the last match, because the folder name matches too: in
    // "scripts/missions/mission07.cms" the first match is followed by "s/" and would give no
    // number.
    const char* p = script ? std::strstr(script, "mission") : nullptr;
    while (p && std::strstr(p + 1, "mission")) p = std::strstr(p + 1, "mission");
    if (!p) return 0;
    // 7 is the length of "mission". Base 10 reads "07" as 7, and strtol stops at the dot.
    const long n = std::strtol(p + 7, nullptr, 10);
    return n >= 1 && n <= kMissions ? static_cast<int32_t>(n) : 0;
}

class CStandInCampaign : public IUICampaign {
public:
    CStandInCampaign() { ResetCampaign(); }

    int32_t GetMissionState(int32_t mission) override {
        // Missions count from 1 and the array from 0; a number outside 1 to 10 reads as locked.
        if (mission < 1 || mission > kMissions) return kMissionLocked;
        return m_States[mission - 1];
    }
    void ResetCampaign() override {
        for (int32_t i = 0; i < kMissions; ++i) m_States[i] = i == 0 ? kMissionAvailable : kMissionLocked;
    }
    int32_t LoadMission(const char* script) override {
        if (g_pUI) g_pUI->StopMenuMusic();
        if (g_pHud) g_pHud->ResetForMission();
        // A missing engine counts as a failed load.
        const int32_t result = g_pEngine ? g_pEngine->StartGame(kStandInMissionMap) : 1;
        if (result != 0) {
            ReportMessage(TempFormat("ERROR: mission %s: the level %s could not be loaded", script ? script : "(none)",
                                     kStandInMissionMap));
            BackToMainMenu();
            return result;
        }
        // A script name without a number from 1 to 10 gives 0 and so -1 here, which
        // GetCurrentMissionIndex reports as kNoMissionIndex; mission07 gives index 6.
        m_Current = MissionOfScript(script) - 1;
        if (g_pHud) {
            g_pHud->SetWeapon(&m_Weapon);
            g_pHud->SetCrosshairVisible(1);
            g_pHud->SetPortrait(0, nullptr);
        }
        return 0;
    }
    bool IsMissionRunning() override { return g_pEngine && g_pEngine->IsGameLoaded(); }
    int32_t GetCurrentMissionIndex() override {
        // Unloading the game does not clear m_Current, so the index is valid only together with
        // the running test.
        return IsMissionRunning() && m_Current >= 0 ? m_Current : kNoMissionIndex;
    }
    int32_t CountNpcsWithPrefix(const char*) override { return 0; }
    const char* FormatPlayTime() override {
        // Fractions of a second are cut off: 3725.9 becomes 3725 and is shown as 1:02:05.
        const int32_t s = static_cast<int32_t>(g_GameTime);
        return TempFormat("%1i:%02i:%02i", s / 3600, (s / 60) % 60, s % 60);
    }
    void ShowMissionSelect() override {
        if (g_pHud) g_pHud->SetWeapon(nullptr);
        if (g_pEngine) g_pEngine->Unload();
        if (!g_pUI) return;
        g_pUI->SetCursorVisible(1);
        if (CUIControl* select = g_pUI->FindDialog(kMissionSelectDialog)) {
            select->Show(1);
            select->Open(nullptr);
        }
    }

private:
    // A failed load: the loading screen goes and the main menu comes back.
    static void BackToMainMenu() {
        if (!g_pUI) return;
        if (CUIControl* loading = g_pUI->FindDialog(kLoadingDialog)) loading->Close(0);
        g_pUI->SetCursorVisible(1);
        if (CUIControl* menu = g_pUI->FindDialog(kMainMenuDialog)) {
            menu->Open(nullptr);
            menu->Show(1);
        }
    }

    int32_t m_States[kMissions];
    int32_t m_Current = -1;
    CStandInWeapon m_Weapon;
};

// ---------------------------------------------------------------- the game

// The game object and its player, whose mission statistics the
// mission-end screens show.
class CPlayerGame : public IUIGame {
public:
    bool GetPlayerStats(TUIPlayerStats* out) override {
        // When this returns false, out is left as it was.
        if (!g_pPlayer || !out) return false;
        const TPlayerStats& stats = g_pPlayer->GetStats();
        out->shots = stats.count0;
        out->hits = stats.count2;
        out->kills = stats.kills;
        return true;
    }
    int32_t GetPlayerMoveClass() override {
        ICmdChannel* channel = g_pPlayer ? g_pPlayer->GetCmdChannel() : nullptr;
        // A player without a command channel gives -1 as well.
        return channel ? channel->GetMoveClass() : -1;
    }
    void ResetGame(int32_t what) override {
        if (g_pGame) g_pGame->Reset(what);
    }
    bool HasGame() override { return g_pGame != nullptr; }
};

// Static objects, so what the getters hand out by default must not be deleted.
CEngineUIInput g_DefaultInput;
CSilentSoundLink g_DefaultSound;
CStandInCampaign g_DefaultCampaign;
CPlayerGame g_DefaultGame;

IUIInput* g_Input = nullptr;
IUISoundLink* g_Sound = nullptr;
IUICampaign* g_Campaign = nullptr;
IUIGame* g_Game = nullptr;

}  // namespace

void UISetInput(IUIInput* input) { g_Input = input; }
void UISetSoundLink(IUISoundLink* link) { g_Sound = link; }
void UISetCampaign(IUICampaign* campaign) { g_Campaign = campaign; }
void UISetGame(IUIGame* game) { g_Game = game; }
// The choice is made at each call, so an implementation installed later is seen by the next call,
// but not by a caller that kept the earlier pointer.
IUIInput* UIInput() { return g_Input ? g_Input : &g_DefaultInput; }
IUISoundLink* UISoundLink() { return g_Sound ? g_Sound : &g_DefaultSound; }
IUICampaign* UICampaign() { return g_Campaign ? g_Campaign : &g_DefaultCampaign; }
IUIGame* UIGame() { return g_Game ? g_Game : &g_DefaultGame; }
