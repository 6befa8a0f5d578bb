// The menu screens' handlers.
#include "ui/screens/menuhandlers.h"

#include <cmath>
#include <string>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/defaultbinds.h"
#include "core/cmd/keyservice.h"
#include "core/util/utils.h"
#include "ui/core/ui.h"
#include "ui/core/uilinks.h"
#include "ui/hud/uihud.h"
#include "core/host.h"

const TBindButton kBindButtons[] = {
    {2101004201, "forward"}, {2101004202, "back"},          {2101004203, "moveleft"},   {2101004204, "moveright"},
    {2101004205, "mod_run"}, {2101004206, "jump"},          {2101004207, "mod_crouch"}, {2101004208, "action1"},
    {2101004209, "action2"}, {2101004210, "reload_weapon"}, {2101004211, "use"},        {2101004212, "switch_weapon"},
    {2101004213, "weapon2"}, {2101004214, "weapon3"},
};
const int32_t kBindButtonCount = static_cast<int32_t>(sizeof kBindButtons / sizeof kBindButtons[0]);

const char* const kMissionPictures[10] = {"textures/ui/screen_mis_01.bmp", "textures/ui/screen_mis_02.bmp",
                                          "textures/ui/screen_mis_03.bmp", "textures/ui/screen_mis_04.bmp",
                                          "textures/ui/screen_mis_05.bmp", "textures/ui/screen_mis_06.bmp",
                                          "textures/ui/screen_mis_07.bmp", "textures/ui/screen_mis_08.bmp",
                                          "textures/ui/screen_mis_09.bmp", "textures/ui/screen_mis_10.bmp"};
const char* const kMissionScripts[10] = {"scripts/missions/mission01.cms", "scripts/missions/mission02.cms",
                                         "scripts/missions/mission03.cms", "scripts/missions/mission04.cms",
                                         "scripts/missions/mission05.cms", "scripts/missions/mission06.cms",
                                         "scripts/missions/mission07.cms", "scripts/missions/mission08.cms",
                                         "scripts/missions/mission09.cms", "scripts/missions/mission10.cms"};

namespace {

const char* const kDifficultyPictures[3] = {"dec_gameE.tif", "dec_gameN.tif", "dec_gameH.tif"};
// The order in which the controls screen shows the bind buttons' key names.
const char* const kBindShowOrder[] = {"forward",    "back",          "moveleft", "moveright", "jump",
                                      "mod_crouch", "mod_run",       "action1",  "action2",   "reload_weapon",
                                      "use",        "switch_weapon", "weapon2",  "weapon3"};
// The mouse-sensitivity slider's scale: position = (value - 0.05) / 0.003.
const double kSensitivityBase = 0.05;
const double kSensitivityScale = 333.33333333333337;

// ---- console variables

CCvar* Var(const char* name) { return g_pCmdManager ? g_pCmdManager->FindCvar(name) : nullptr; }
float VarValue(const char* name) {
    CCvar* v = Var(name);
    return v ? v->GetFloatVal() : 0.0f;
}
void SetVarInt(const char* name, int32_t value) {
    if (CCvar* v = Var(name)) v->SetInt(value);
}
void SetVarFloat(const char* name, float value) {
    if (CCvar* v = Var(name)) v->SetFloat(value);
}

bool GameLoaded() { return g_pEngine && g_pEngine->IsGameLoaded(); }

CUIControl* Find(CUIControl* control, int32_t id) { return control ? control->GetRoot()->FindChild(id) : nullptr; }

void ShowUnlocked(CUIControl* c, void*) {
    c->SetLocked(0);
    c->Show(1);
}
void HideLocked(CUIControl* c, void*) {
    c->Show(0);
    c->SetLocked(1);
}
void DeactivateControl(CUIControl* c, void*) { c->Deactivate(); }

// Closes a screen (and its callers) and opens the main menu.
int32_t BackToMainMenu(CUIControl* control) {
    control->GetRoot()->Close(1);
    if (CUIControl* menu = g_pUI ? g_pUI->FindDialog(kDialogMainMenu) : nullptr) {
        menu->Open(nullptr);
        menu->Show(1);
    }
    return kUIHandled;
}

// Starts mission n (1..10): the loading picture, then the mission.
void StartMission(CUIControl* control, int32_t n) {
    const char* picture = kMissionPictures[n - 1];
    if (g_pHud) g_pHud->ShowProgressBar(0);
    control->GetRoot()->Close(1);
    if (CUIControl* loading = g_pUI ? g_pUI->FindDialog(kDialogLoading) : nullptr) {
        loading->SetTexture(picture, 1);
        loading->Show(1);
        loading->Open(nullptr);
    }
    if (g_pUI) g_pUI->SetCursorVisible(0);
    if (g_pHud) g_pHud->SetPortrait(1, picture);
    UICampaign()->LoadMission(kMissionScripts[n - 1]);
}

void SetPicture(CUIControl* control, int32_t id, const char* picture) {
    if (CUIControl* c = Find(control, id)) c->SetTexture(picture, 1);
}

// What an option screen showed for each of its controls when it opened
// (updated when a variable is written), so only changed controls are written.
struct TShown {
    int32_t id;
    int32_t value;
};

int32_t ControlValue(CUIControl* c) {
    if (!c) return 0;
    return c->GetTypeId() == kUITypeSlider ? c->GetPosition() : (c->IsChecked() ? 1 : 0);
}

// True when the control's value differs from the shown one (which then takes the new value).
template <size_t N>
bool TakeChange(TShown (&shown)[N], CUIControl* c) {
    if (!c) return false;
    for (TShown& s : shown) {
        if (s.id != c->GetId()) continue;
        const int32_t v = ControlValue(c);
        if (v == s.value) return false;
        s.value = v;
        return true;
    }
    return false;
}

template <size_t N>
void Remember(TShown (&shown)[N], CUIControl* c) {
    if (!c) return;
    for (TShown& s : shown)
        if (s.id == c->GetId()) s.value = ControlValue(c);
}

// Sets a slider from a value and makes it show it at once.
void ShowSlider(CUIControl* slider, int32_t position) {
    if (!slider) return;
    slider->SetPosition(position);
    slider->Reset();
}

// ---- video options

struct TVideoControl {
    int32_t id;
    const char* var;
    int32_t kind;  // 0 slider of the value, 1 check box, 2 slider of value / step - 1
    int32_t step;
};
const TVideoControl kVideoControls[] = {
    {kVideoShadows, "r_shadowmode", 0, 0},     {kVideoBloom, "r_bloomfx", 1, 0},
    {kVideoBlur, "r_damageblur", 1, 0},        {kVideoTrash, "r_drawtrash", 1, 0},
    {kVideoDecals, "r_decal_poolsize", 2, 32}, {kVideoBrass, "r_maxbrasscount", 2, 16},
};
TShown g_VideoShown[6] = {{kVideoShadows, 0}, {kVideoBloom, 0},  {kVideoBlur, 0},
                          {kVideoTrash, 0},   {kVideoDecals, 0}, {kVideoBrass, 0}};

// ---- sound options

bool g_SoundScreenInitialised = false;
bool g_SoundScreenOpening = false;
const struct {
    int32_t id;
    const char* var;
} kSoundSliders[3] = {{kSoundMaster, "cg_soundvol"}, {kSoundEffects, "cg_sfxvol"}, {kSoundMusic, "cg_musicvol"}};
TShown g_SoundShown[4] = {{kSoundMaster, 0}, {kSoundEffects, 0}, {kSoundMusic, 0}, {kSoundTrackA, 0}};

void ApplySound(CUIControl* control) {
    bool changed = false;
    for (const auto& s : kSoundSliders) {
        CUIControl* slider = Find(control, s.id);
        if (!TakeChange(g_SoundShown, slider)) continue;
        const float f = slider->GetPosition01();
        SetVarFloat(s.var, f == 0.0f ? 0.0f : MenuVolumeCurve(f));
        changed = true;
    }
    if (CUIControl* trackA = Find(control, kSoundTrackA)) {
        if (TakeChange(g_SoundShown, trackA)) {
            SetVarInt("cg_tracksel", trackA->IsChecked() ? 11 : 22);
            changed = true;
        }
    }
    if (changed && UIGame()->HasGame()) UIGame()->ResetGame(2);
}

// ---- controls

TShown g_ControlsShown[4] = {
    {kControlsMouseX, 0}, {kControlsMouseY, 0}, {kControlsAlwaysRun, 0}, {kControlsInvertY, 0}};

const TBindButton* BindButtonOf(int32_t id) {
    for (const TBindButton& b : kBindButtons)
        if (b.id == id) return &b;
    return nullptr;
}

const TBindButton* BindButtonOf(const char* command) {
    for (const TBindButton& b : kBindButtons)
        if (std::string(b.command) == command) return &b;
    return nullptr;
}

const char* KeyName(int32_t code) { return g_pKeyService ? g_pKeyService->GetKeyName(code) : nullptr; }

// The first key of a command's bind, or 0 without a bind.
int32_t FirstBoundKey(const char* command) {
    CBind* bind = g_pCmdManager ? g_pCmdManager->FindBind(command) : nullptr;
    if (!bind || bind->combos.Count() == 0) return 0;
    return bind->combos[0].keys[0];
}

void SetFirstBoundKey(const char* command, int32_t key) {
    CBind* bind = g_pCmdManager ? g_pCmdManager->FindBind(command) : nullptr;
    if (!bind || bind->combos.Count() == 0) return;
    bind->combos[0].keys[0] = key;
}

int32_t SensitivityPosition(const char* var) {
    return static_cast<int32_t>((static_cast<double>(VarValue(var)) - kSensitivityBase) * kSensitivityScale);
}

float SensitivityValue(int32_t position) {
    return static_cast<float>(position * 0.3 * static_cast<double>(0.01f) + kSensitivityBase);
}

}  // namespace

// The sound screen's sliders show the volumes as they are: the slider's
// share is the variable's value (70 % for the shipped music volume of 0.7).
// The sound system's curve (0.65 plus 0.35 times the root of the share) put
// everything below 0.76 on the slider's first step, so the shipped music
// volume showed as an all but empty slider.
float MenuVolumeCurve(float x) { return x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x; }

float MenuInverseVolumeCurve(float y) { return MenuVolumeCurve(y); }

// ---------------------------------------------------------------- main menu

// The main menu. Outside a mission it is the first screen; during one, Esc
// brings it up over the paused mission. Either way the confirmation panel
// ("new campaign? progress will be lost") shows only when new game is
// chosen with progress, and its "start campaign" does what it says. Once,
// the panel showed at once over a mission's menu, and its button there only
// went to the mission select with the progress kept.
// Why: the handler answers every event of the main menu's controls.
int32_t MainMenuHandler(CUIControl* control, int32_t event) {
    if (!control) return 1;
    CUIControl* root = control->GetRoot();
    const bool loaded = GameLoaded();
    // A campaign has progress once its second mission is open.
    const int32_t kSecondMission = 2;
    const bool noProgress = UICampaign()->GetMissionState(kSecondMission) == kMissionLocked;
    CUIControl* resume = root->FindChild(kMenuContinue);
    CUIControl* picture = root->FindChild(kMenuNewGamePicture);
    CUIControl* start = root->FindChild(kMenuNewCampaign);
    const bool asking = start && start->IsVisible();
    switch (event) {
        case kUIEventOpened:
            root->ForEachInGroup(kMenuConfirmGroup, HideLocked, nullptr);
            if (loaded) {
                // Continue goes back to the mission; new game leaves it.
                if (resume) resume->Open(nullptr);
                SetPicture(root, kMenuContinuePicture, "dec_continue.tif");
                SetPicture(root, kMenuNewGamePicture, "dec_abort.tif");
                if (picture) ShowUnlocked(picture, nullptr);
                return 0;
            }
            SetPicture(root, kMenuNewGamePicture, "dec_newgame_att.tif");
            if (noProgress) {
                if (resume) resume->Deactivate();
                SetPicture(root, kMenuContinuePicture, "dec_continue0.tif");
                if (picture) HideLocked(picture, nullptr);
            } else {
                if (resume) resume->Open(nullptr);
                SetPicture(root, kMenuContinuePicture, "dec_continue.tif");
                if (picture) ShowUnlocked(picture, nullptr);
            }
            return 0;
        case kUIEventBack:
            // Esc takes back the question first; then, in a mission, it
            // closes the menu (the mission goes on); at the start it stays.
            if (asking) {
                root->ForEachInGroup(kMenuConfirmGroup, HideLocked, nullptr);
                return kUIHandled;
            }
            return loaded ? 0 : kUIHandled;
        case kUIEventClick: break;
        default: return 0;
    }
    switch (control->GetId()) {
        case kMenuNewGame:
            // With progress, the question; without, a new campaign at once.
            if (!noProgress) {
                root->ForEachInGroup(kMenuConfirmGroup, ShowUnlocked, nullptr);
                return kUIHandled;
            }
            if (start) start->PostAction(kUIPendClick);
            return kUIHandled;
        case kMenuQuit:
            if (g_pApplication) g_pApplication->Quit();
            return kUIHandled;
        case kMenuNewCampaign:
            UICampaign()->ResetCampaign();
            StartMission(control, 1);
            return kUIHandled;
        case kMenuContinue:
            if (loaded) {
                root->Close(1);
                return kUIHandled;
            }
            if (start) start->PostAction(kUIPendClick);
            return kUIHandled;
        default: return 0;
    }
}

// ---------------------------------------------------------------- mission select

// A done mission can be played again: its card shows it done and is a
// button of its own. (The campaign once offered done missions again only
// after the tenth was won.)
int32_t MissionSelectHandler(CUIControl* control, int32_t event) {
    if (!control) return 1;
    CUIControl* root = control->GetRoot();
    switch (event) {
        case kUIEventOpened: {
            if (GameLoaded()) g_pEngine->Unload();
            for (int32_t i = 1; i <= 10; ++i) {
                const int32_t s = UICampaign()->GetMissionState(i);
                // A done mission is offered by its done card, an open one by its button.
                const struct {
                    int32_t id;
                    bool offered;
                } cards[2] = {{kMissionButtonFirst + i - 1, s == kMissionAvailable},
                              {kMissionDoneFirst + i - 1, s == kMissionDone}};
                for (const auto& card : cards) {
                    CUIControl* c = root->FindChild(card.id);
                    if (!c) continue;
                    if (card.offered)
                        c->Open(nullptr);
                    else
                        c->Deactivate();
                    c->SetLocked(!card.offered);
                    c->Show(card.offered);
                }
            }
            return 0;
        }
        case kUIEventBack: return BackToMainMenu(control);
        case kUIEventClick: {
            if (control->GetGroupId() != kMissionButtonGroup) return 0;
            int32_t k = control->GetId() - kMissionButtonFirst;
            if (k >= 10) k = control->GetId() - kMissionDoneFirst;
            if (k < 0 || k > 9) return 0;
            StartMission(control, k + 1);
            return kUIHandled;
        }
        default: return 0;
    }
}

// ---------------------------------------------------------------- small screens

int32_t BackOnlyHandler(CUIControl* control, int32_t event) {
    if (!control) return 1;
    return event == kUIEventBack ? BackToMainMenu(control) : 0;
}

int32_t QuitHandler(CUIControl* control, int32_t event) {
    if (!control) return 1;
    if (event == kUIEventClick && control->GetId() == kMenuQuit) {
        if (g_pApplication) g_pApplication->Quit();
        return kUIHandled;
    }
    return 0;
}

int32_t MissionEndHandler(CUIControl* control, int32_t event) {
    if (!control) return 1;
    CUIControl* root = control->GetRoot();
    switch (event) {
        case kUIEventOpened: {
            const int32_t d = static_cast<int32_t>(VarValue("cg_difficulty"));
            if (d >= 0 && d <= 2) SetPicture(root, kDifficultyPicture, kDifficultyPictures[d]);
            TUIPlayerStats stats = {0, 0, 0};
            UIGame()->GetPlayerStats(&stats);
            // The hits line is the hits out of the shots fired. Departure: it
            // was made of the record's count 1 over its sum (count 2 + count
            // 1); as the shots count them, count 1 is the head shots and count
            // 2 the hits, so it read head shots over hits plus head shots (5
            // head shots among 5 hits of 8 shots showed "5/10").
            if (CUIControl* c = root->FindChild(kStatsHits)) c->SetText(TempFormat("%3i/%i", stats.hits, stats.shots));
            if (CUIControl* c = root->FindChild(kStatsShots)) c->SetText(TempFormat("%3i", stats.shots));
            if (CUIControl* c = root->FindChild(kStatsKills)) c->SetText(TempFormat("%3i", stats.kills));
            if (CUIControl* c = root->FindChild(kStatsTime)) c->SetText(UICampaign()->FormatPlayTime());
            return 0;
        }
        case kUIEventClick:
            root->Close(0);
            UICampaign()->ShowMissionSelect();
            return kUIHandled;
        case kUIEventBack: return kUIHandled;
        default: return 0;
    }
}

// ---------------------------------------------------------------- difficulty

int32_t DifficultyHandler(CUIControl* control, int32_t event) {
    static TShown shown[1] = {{kDifficultySlider, 0}};
    if (!control) return 1;
    CUIControl* root = control->GetRoot();
    CUIControl* slider = root->FindChild(kDifficultySlider);
    switch (event) {
        case kUIEventOpened:
            ShowSlider(slider, static_cast<int32_t>(VarValue("cg_difficulty")));
            Remember(shown, slider);
            return 0;
        case kUIEventValueChanged: {
            if (control->GetId() != kDifficultySlider) return 0;
            const int32_t p = control->GetPosition();
            if (p >= 0 && p <= 2) SetPicture(root, kDifficultyPicture, kDifficultyPictures[p]);
            return 0;
        }
        case kUIEventClosed:
            if (TakeChange(shown, slider)) SetVarInt("cg_difficulty", slider->GetPosition());
            UIGame()->ResetGame(3);
            return 0;
        case kUIEventBack: return BackToMainMenu(control);
        default: return 0;
    }
}

// ---------------------------------------------------------------- video options

int32_t VideoOptionsHandler(CUIControl* control, int32_t event) {
    if (!control) return 1;
    CUIControl* root = control->GetRoot();
    switch (event) {
        case kUIEventOpened:
            for (const TVideoControl& v : kVideoControls) {
                CUIControl* c = root->FindChild(v.id);
                if (!c) continue;
                const int32_t value = static_cast<int32_t>(VarValue(v.var));
                if (v.kind == 1)
                    c->SetChecked(value != 0);
                else
                    ShowSlider(c, v.kind == 0 ? value : value / v.step - 1);
                Remember(g_VideoShown, c);
            }
            return 0;
        case kUIEventClosed:
            for (const TVideoControl& v : kVideoControls) {
                CUIControl* c = root->FindChild(v.id);
                if (!TakeChange(g_VideoShown, c)) continue;
                const int32_t value = ControlValue(c);
                SetVarInt(v.var, v.kind == 2 ? (value + 1) * v.step : value);
            }
            UIGame()->ResetGame(1);
            return 0;
        case kUIEventBack: return BackToMainMenu(control);
        default: return 0;
    }
}

// ---------------------------------------------------------------- sound options

int32_t SoundOptionsHandler(CUIControl* control, int32_t event) {
    if (!control) return 1;
    CUIControl* root = control->GetRoot();
    switch (event) {
        case kUIEventOpened: {
            // Events raised while the screen sets itself up are not the player's changes.
            g_SoundScreenOpening = true;
            for (const auto& s : kSoundSliders) {
                CUIControl* slider = root->FindChild(s.id);
                if (!slider) continue;
                slider->SetPosition01(MenuInverseVolumeCurve(VarValue(s.var)));
                slider->Reset();
                Remember(g_SoundShown, slider);
            }
            root->UncheckRadioGroup(kSoundTrackGroup);
            const int32_t track = static_cast<int32_t>(VarValue("cg_tracksel"));
            if (CUIControl* radio = root->FindChild(track == 11 ? kSoundTrackA : kSoundTrackB)) {
                radio->SetChecked(1);
                radio->PostAction(kUIPendClick);
                root->RunPending(kUIPendClick);
            }
            Remember(g_SoundShown, root->FindChild(kSoundTrackA));
            g_SoundScreenOpening = false;
            g_SoundScreenInitialised = true;
            return 0;
        }
        case kUIEventValueChanged:
            if (!g_SoundScreenInitialised || g_SoundScreenOpening) return 0;
            ApplySound(control);
            return 0;
        case kUIEventClosed: ApplySound(control); return 0;
        case kUIEventBack: return BackToMainMenu(control);
        default: return 0;
    }
}

// ---------------------------------------------------------------- controls

// The controls screen's events are one table of cases.
int32_t ControlsHandler(CUIControl* control, int32_t event) {
    if (!control) return 1;
    CUIControl* root = control->GetRoot();
    switch (event) {
        case kUIEventOpened: {
            CUIControl* mx = root->FindChild(kControlsMouseX);
            CUIControl* my = root->FindChild(kControlsMouseY);
            ShowSlider(mx, SensitivityPosition("mouse_sensitivity_x"));
            ShowSlider(my, SensitivityPosition("mouse_sensitivity_y"));
            for (int32_t id : {kControlsAlwaysRun, kControlsInvertY}) {
                if (CUIControl* box = root->FindChild(id)) {
                    box->SetChecked(VarValue(id == kControlsAlwaysRun ? "r_always_run" : "r_inverse_y") != 0.0f);
                    box->Reset();
                }
            }
            for (int32_t id : {kControlsMouseX, kControlsMouseY, kControlsAlwaysRun, kControlsInvertY})
                Remember(g_ControlsShown, root->FindChild(id));
            for (const char* command : kBindShowOrder) {
                const TBindButton* b = BindButtonOf(command);
                CUIControl* button = b ? root->FindChild(b->id) : nullptr;
                const char* name = KeyName(FirstBoundKey(command));
                if (button && name) button->SetText(name);
            }
            return 0;
        }
        case kUIEventClick:
            if (control->GetGroupId() == kBindGroup) {
                root->ForEachInGroup(-2, DeactivateControl, nullptr);
                control->Open(nullptr);
                if (g_pUI) g_pUI->SetKeyWaitControl(control);
                return 0;
            }
            if (control->GetId() == kControlsDefaults) {
                // The keys the engine binds by default, from its one table:
                // run and crouch on the shift and control keys of either side
                // (the screen's own defaults were the left ones alone, which
                // left the right keys without a bind after one click).
                for (const TBindButton& b : kBindButtons) {
                    const char* name = DefaultKeyName(b.command);
                    const int32_t key = name && g_pKeyService ? g_pKeyService->GetKeyCode(name) : -1;
                    if (key <= 0) continue;
                    if (CUIControl* button = root->FindChild(b.id)) button->SetText(name);
                    // A command that lost its bind (a file edited by hand) is
                    // bound again: "Defaults" leaves every button working.
                    if (!FirstBoundKey(b.command) && g_pCmdManager) {
                        const int32_t keys[4] = {key, 0, 0, 0};
                        g_pCmdManager->AddBind(keys, b.command);
                    }
                    SetFirstBoundKey(b.command, key);
                }
            }
            return 0;
        case kUIEventClosed: {
            CUIControl* mx = root->FindChild(kControlsMouseX);
            CUIControl* my = root->FindChild(kControlsMouseY);
            if (TakeChange(g_ControlsShown, mx))
                SetVarFloat("mouse_sensitivity_x", SensitivityValue(mx->GetPosition()));
            if (TakeChange(g_ControlsShown, my))
                SetVarFloat("mouse_sensitivity_y", SensitivityValue(my->GetPosition()));
            CUIControl* run = root->FindChild(kControlsAlwaysRun);
            CUIControl* invert = root->FindChild(kControlsInvertY);
            if (TakeChange(g_ControlsShown, run)) SetVarInt("r_always_run", run->IsChecked() ? 1 : 0);
            if (TakeChange(g_ControlsShown, invert)) SetVarInt("r_inverse_y", invert->IsChecked() ? 1 : 0);
            UIGame()->ResetGame(4);
            return 0;
        }
        case kUIEventBack: return BackToMainMenu(control);
        default: return 0;
    }
}

void ControlsBindKey(CUIControl* control, int32_t key) {
    if (!control) return;
    const char* name = KeyName(key);
    if (!name) return;  // a key without a name changes nothing
    control->SetText(name);
    if (const TBindButton* b = BindButtonOf(control->GetId())) SetFirstBoundKey(b->command, key);
}
