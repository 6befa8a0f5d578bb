// CUI: the interface singleton.
#include "ui/core/ui.h"

#include <string>

#include "core/cmd/cmdmanager.h"
#include "core/util/utils.h"
#include "ui/controls/uibutton.h"
#include "ui/controls/uidecal.h"
#include "ui/controls/uidialog.h"
#include "ui/controls/uimouse.h"
#include "ui/controls/uislider.h"
#include "ui/core/sprite2d.h"
#include "ui/core/uilinks.h"
#include "ui/core/uiscript.h"
#include "ui/hud/uihud.h"
#include "ui/screens/menuhandlers.h"
#include "core/host.h"

CUI* g_pUI = nullptr;

const char* const kMenuSoundFiles[kMenuSoundCount] = {"sounds/menu_hover.wav", "sounds/menu_click.wav",
                                                      "sounds/menu_shot.wav", "sounds/menu_hit.wav"};
const char* const kMenuMusicFile = "sounds/music/music_menu.ogg";

namespace {

// The routed keys in the order of the key tables: Enter, Esc, mouse 1, mouse 2, F12.
const int32_t kRouted[CUI::kRoutedKeys] = {kUIKeyEnter, kUIKeyEsc, kUIKeyMouse1, kUIKeyMouse2, kUIKeyF12};
const int32_t kF12Slot = 4;

// Reads the picture a control's sprite names, if it waits for its first draw.
void ReadPicture(CUIControl* control, void*) {
    if (C2dSprite* sprite = control->GetBackgroundSprite()) sprite->GetTexture();
}

// The HUD's pictures but those of the groups a level start leaves hidden.
void ReadHudPicture(CUIControl* control, void* user) {
    const int32_t group = control->GetGroupId();
    if (group != kHudHiddenGroup && group != kHudSpecialGroup) ReadPicture(control, user);
}

// Interface pictures are read when first drawn, except those a game start
// shows at once: the loading screen's and the HUD's are read with the
// script, so the time from a menu click to the level's first frame does not
// include them.
void ReadGameStartPictures(CUIControl* loading, CUIControl* hud) {
    if (loading) {
        ReadPicture(loading, nullptr);
        loading->ForEachInGroup(-2, ReadPicture, nullptr);
    }
    if (hud) {
        ReadPicture(hud, nullptr);
        hud->ForEachInGroup(-2, ReadHudPicture, nullptr);
    }
}

// The dialogs the engine and the menus rely on, with what each is.
struct TRequiredDialog {
    int32_t id;
    const char* what;
};
const TRequiredDialog kRequiredDialogs[] = {
    {kDialogMainMenu, "main menu"},        {kDialogLoading, "loading screen"}, {kDialogMissionSelect, "mission select"},
    {kDialogBackOnly, "back-only screen"}, {kDialogQuit, "quit confirmation"}, {kDialogDifficulty, "difficulty"},
    {kDialogVideo, "video options"},       {kDialogSound, "sound options"},    {kDialogControls, "controls"},
    {kDialogWon, "mission won"},           {kDialogLost, "mission lost"},
};

void ActivateControl(CUIControl* control, void*) { control->Open(nullptr); }

// Reports every description in the tree whose class no registry entry has:
// nothing is made of it (nor of its children).
void ReportUnknownClasses(const CUI& ui, const CUIControlDesc* desc) {
    bool known = false;
    for (int32_t i = 0; i < ui.GetClassCount() && !known; ++i)
        known = desc->className && std::string(desc->className) == ui.GetClassName(i);
    if (!known) {
        ReportMessage(
            TempFormat("WARNING: unknown control class '%s' (class names are written in lower case: "
                       "dialog, button, slider ...); nothing is made of it (%s, line %d)",
                       desc->className ? desc->className : "", desc->file.c_str(), desc->line));
        return;
    }
    for (int32_t i = 0; i < desc->childCount; ++i) ReportUnknownClasses(ui, desc->children[i]);
}

// Turns the script's blocks into the interface's top-level controls.
class CUIScriptBuilder : public IUIScriptSink {
public:
    explicit CUIScriptBuilder(CUI* ui) : m_UI(ui) {}
    void OnControl(CUIControlDesc* desc) override {
        ReportUnknownClasses(*m_UI, desc);
        CUIControl* control = m_UI->CreateControl(desc);
        m_UI->FreeControlDesc(desc);
        if (control) m_UI->AddDialog(control);
    }
    bool OnTexturePath(int32_t kind, int32_t id, const char* path, std::string* reason) override {
        if (!g_pHud) {
            *reason = "texture_paths comes before the hud block it fills";
            return false;
        }
        const int32_t refused =
            kind == 0 ? g_pHud->SetCrosshairTexture(id, path) : g_pHud->SetItemIconTexture(id, path);
        if (refused) *reason = TempFormat("weapon id %i is outside 0..%i", id, kHudWeaponIds - 1);
        return refused == 0;
    }

private:
    CUI* m_UI;
};

// Registers a class through a temporary instance of it.
template <typename T>
void RegisterClass(CUI* ui) {
    T instance;
    ui->RegisterControlClass(instance.GetTypeName(), instance.GetTypeId(), instance.GetCreateFn());
}

}  // namespace

CUI::~CUI() { Destroy(); }

int32_t CUI::Create(void*) {
    m_Classes.Purge();
    m_Classes.Extend(16);
    m_Classes.RemoveAll();
    m_Dialogs.Purge();
    m_Dialogs.Extend(16);
    m_Dialogs.RemoveAll();
    for (IMenuSound*& s : m_Sounds) s = nullptr;
    m_Music = nullptr;
    m_Cursor = nullptr;
    m_CursorShown = 0;
    m_CursorWanted = 1;
    m_MusicStarted = 0;
    for (int32_t i = 0; i < kRoutedKeys; ++i) m_KeyDown[i] = m_KeyDownLast[i] = 0;
    m_KeyWaitControl = nullptr;
    m_KeyWaitCode = -1;
    m_ScriptError[0] = '\0';
    return 0;
}

namespace {

// com_togglemenu: opens or closes the main menu during a mission.
void CmdToggleMenu(CCmd* cmd) {
    if (g_pUI && cmd) g_pUI->ToggleMenu(cmd->GetId());
}

// dev_dumphud: reports the HUD's bars.
void CmdDumpHud(CCmd*) {
    if (g_pHud)
        g_pHud->ReportBars();
    else
        ReportMessage("hud: none");
}

const TCmdHook kUIHooks[] = {{"com_togglemenu", CmdToggleMenu}, {"dev_dumphud", CmdDumpHud}};

}  // namespace

int32_t CUI::Init() {
    if (g_pUI == this) InstallCmdHooks(kUIHooks);
    RegisterClass<CUIControl>(this);
    RegisterClass<CUIMouse>(this);
    RegisterClass<CUIWindow>(this);
    RegisterClass<CUIDialog>(this);
    RegisterClass<CUIButton>(this);
    RegisterClass<CUICheckBox>(this);
    RegisterClass<CUIRadioButton>(this);
    RegisterClass<CUISlider>(this);
    RegisterClass<CUISlideBar>(this);
    RegisterClass<CUIHud>(this);
    RegisterClass<CUIDecal>(this);
    LoadMenuSounds();
    return 0;
}

void CUI::ReleaseControls() {
    for (int32_t i = 0; i < m_Dialogs.Count(); ++i) {
        m_Dialogs[i]->Destroy();
        delete m_Dialogs[i];
    }
    m_Dialogs.RemoveAll();
    if (g_pHud) {
        g_pHud->Destroy();
        delete g_pHud;
        g_pHud = nullptr;
    }
    if (m_Cursor) {
        m_Cursor->Destroy();
        delete m_Cursor;
        m_Cursor = nullptr;
    }
    m_KeyWaitControl = nullptr;
}

int32_t CUI::Destroy() {
    if (g_pUI == this) RemoveCmdHooks(kUIHooks);
    for (int32_t i = 0; i < m_Classes.Count(); ++i) FreeString(m_Classes[i].name);
    m_Classes.Purge();
    ReleaseControls();
    m_Dialogs.Purge();
    ReleaseMenuSounds();
    return 0;
}

void CUI::RegisterControlClass(const char* typeName, int32_t typeId, TUICreateFn create) {
    m_Classes.AddToTail(TClassEntry{DupString(typeName), typeId, create});
}

CUIControl* CUI::CreateControl(const CUIControlDesc* desc) {
    if (!desc || !desc->className) return nullptr;
    for (int32_t i = 0; i < m_Classes.Count(); ++i) {
        if (std::string(m_Classes[i].name) != desc->className) continue;
        CUIControl* control = m_Classes[i].create();
        if (control) control->Create(desc);
        return control;
    }
    return nullptr;
}

void CUI::AddDialog(CUIControl* control) {
    if (!control) return;
    if (control->GetTypeId() == kUITypeMouse) {
        // A later cursor replaces an earlier one.
        if (m_Cursor) {
            m_Cursor->Destroy();
            delete m_Cursor;
        }
        m_Cursor = control;
    } else if (control->GetTypeId() == kUITypeHud) {
        if (g_pHud) {
            g_pHud->Destroy();
            delete g_pHud;
        }
        g_pHud = static_cast<CUIHud*>(control);
    } else {
        m_Dialogs.AddToTail(control);
    }
}

CUIControl* CUI::FindDialog(int32_t id) const {
    for (int32_t i = 0; i < m_Dialogs.Count(); ++i)
        if (m_Dialogs[i]->GetId() == id) return m_Dialogs[i];
    return nullptr;
}

bool CUI::IsAnyDialogOpen() const {
    for (int32_t i = 0; i < m_Dialogs.Count(); ++i)
        if (m_Dialogs[i]->IsOpen()) return true;
    return false;
}

const char* CUI::MissingControls() const {
    std::string missing;
    for (const TRequiredDialog& d : kRequiredDialogs)
        if (!FindDialog(d.id))
            missing +=
                std::string(missing.empty() ? "" : ", ") + "dialog " + std::to_string(d.id) + " (" + d.what + ")";
    if (!m_Cursor) missing += std::string(missing.empty() ? "" : ", ") + "the cursor (a ctl mouse block)";
    if (!g_pHud) missing += std::string(missing.empty() ? "" : ", ") + "the HUD (a ctl hud block)";
    return TempFormat("%s", missing.c_str());
}

int32_t CUI::RefuseScript(const std::string& error) {
    snprintf(m_ScriptError, sizeof m_ScriptError, "%s", error.c_str());
    ReportMessage(TempFormat("ERROR %s", m_ScriptError));
    ReleaseControls();
    return 1;
}

int32_t CUI::LoadScript(const char* path) {
    m_ScriptError[0] = '\0';
    CUIScriptBuilder builder(this);
    CUIScriptReader reader;
    const int32_t read = reader.ParseUIScript(path, &builder);
    if (read == 2) {
        snprintf(m_ScriptError, sizeof m_ScriptError, "%s", reader.GetError().c_str());
        return 2;
    }
    // A damaged script loses what is damaged (each problem was reported);
    // the game runs on what is left. A script's errors alone would never
    // stop the program, but without a screen the menu handlers need the
    // game could neither be played nor left from its menus: such a script
    // is refused.
    const std::string missing = MissingControls();
    if (!missing.empty()) {
        std::string why = std::string(path ? path : "(null)") + ": the script lacks " + missing;
        if (reader.GetProblemCount() > 0)
            why += TempFormat(" (%d problems reported, the first: %s)", reader.GetProblemCount(),
                              reader.GetError().c_str());
        return RefuseScript(why);
    }
    ReadGameStartPictures(FindDialog(kDialogLoading), g_pHud);
    return 0;
}

int32_t CUI::LoadScriptText(const char* text, const char* name) {
    m_ScriptError[0] = '\0';
    CUIScriptBuilder builder(this);
    CUIScriptReader reader;
    reader.ParseUIText(text, name, &builder);
    snprintf(m_ScriptError, sizeof m_ScriptError, "%s", reader.GetError().c_str());
    return reader.GetProblemCount() > 0 ? 1 : 0;
}

void CUI::RegisterMenuHandlers() {
    const struct {
        int32_t id;
        TUIEventHandler handler;
    } handlers[] = {
        {kDialogMainMenu, MainMenuHandler},  {kDialogMissionSelect, MissionSelectHandler},
        {kDialogQuit, QuitHandler},          {kDialogWon, MissionEndHandler},
        {kDialogLost, MissionEndHandler},    {kDialogSound, SoundOptionsHandler},
        {kDialogControls, ControlsHandler},  {kDialogDifficulty, DifficultyHandler},
        {kDialogVideo, VideoOptionsHandler}, {kDialogBackOnly, BackOnlyHandler},
    };
    for (const auto& h : handlers) {
        if (CUIControl* dialog = FindDialog(h.id))
            dialog->SetEventHandler(h.handler);
        else
            ReportMessage(
                TempFormat("WARNING: interface dialog %i is missing; its menu handler is not installed", h.id));
    }
}

void CUI::OpenMainMenu() {
    CUIControl* menu = FindDialog(kDialogMainMenu);
    if (!menu) {
        ReportMessage("WARNING: interface dialog 1 (main menu) is missing");
        return;
    }
    menu->Show(1);
    menu->Open(nullptr);
}

// ---------------------------------------------------------------- frame

bool CUI::KeyWaitStep() {
    if (!m_KeyWaitControl) return false;
    const int32_t code = m_KeyWaitCode;
    CUIControl* root = m_KeyWaitControl->GetRoot();
    switch (code) {
        case -1:
        case kUIKeyF12:
        case kUIKeyLeftWin:
        case kUIKeyRightWin:
        case kUIKeyBackQuote: break;  // binding goes on
        case kUIKeyEsc:
            root->UncheckRadioGroup(kBindGroup);
            root->ForEachInGroup(-2, ActivateControl, nullptr);
            m_KeyWaitControl = nullptr;
            break;
        default:
            root->UncheckRadioGroup(kBindGroup);
            ControlsBindKey(m_KeyWaitControl, code);
            root->ForEachInGroup(-2, ActivateControl, nullptr);
            m_KeyWaitControl = nullptr;
            break;
    }
    return true;
}

int32_t CUI::RouteDialog(CUIControl* dialog, const TUIPoint& point) {
    dialog->ClearPending();
    if (m_KeyDown[kF12Slot])
        if (int32_t r = dialog->OnKeyDown(&point, kUIKeyF12)) return r;
    for (int32_t k = 0; k < kF12Slot; ++k) {
        int32_t r = 0;
        if (m_KeyDown[k])
            r = dialog->OnKeyDown(&point, kRouted[k]);
        else if (m_KeyDownLast[k])
            r = dialog->OnKeyUp(&point, kRouted[k]);
        if (r) return r;
    }
    if (dialog->IsOpen()) dialog->Update(&point);
    return 0;
}

// The interface's frame decides between the HUD and the dialogs first; the rest follows from it.
int32_t CUI::Frame() {
    IUIInput* input = UIInput();
    // 1. No dialog: the HUD.
    if (!IsAnyDialogOpen()) {
        if (m_Cursor) m_Cursor->Show(0);
        m_CursorShown = 0;
        if (g_pHud) {
            if (!g_pHud->IsVisible()) g_pHud->Show(1);
            g_pHud->Update(nullptr);
        }
        m_KeyWaitCode = -1;
        return 0;
    }
    // 2-3. A key to bind, or the five keys.
    const bool binding = KeyWaitStep();
    if (!binding)
        for (int32_t k = 0; k < kRoutedKeys; ++k) m_KeyDown[k] = input->IsKeyDown(kRouted[k]) ? 1 : 0;
    // 4. The menu music, once per stay in the menus.
    if (!m_MusicStarted && !(g_pEngine && g_pEngine->IsGameLoaded())) {
        if (m_Music) m_Music->PlayMusic();
        m_MusicStarted = 1;
    }
    // 5-7. The pointer and the cursor (shown on the first frame of each stay).
    TUIPoint point = {0, 0};
    input->GetCursor(&point);
    if (!m_CursorShown) {
        if (m_Cursor) m_Cursor->Show(m_CursorWanted);
        m_CursorShown = 1;
        if (g_pHud) g_pHud->Show(0);
    }
    if (m_Cursor) m_Cursor->Update(&point);
    // F12 takes a screenshot of the menus once per press, as its bind does
    // in play (the command manager does not run while a screen is open).
    if (m_KeyDown[kF12Slot] && !m_KeyDownLast[kF12Slot] && g_pCmdManager)
        if (CCmdBase* shot = g_pCmdManager->FindCmd("screenshot"))
            if (shot->IsCommand()) static_cast<CCmd*>(shot)->Execute();
    // 8. The open dialogs in list order.
    int32_t result = 0;
    for (int32_t i = 0; i < m_Dialogs.Count() && result == 0; ++i)
        if (m_Dialogs[i]->IsOpen()) result = RouteDialog(m_Dialogs[i], point);
    // 9. The frame's key state becomes the last frame's.
    m_KeyWaitCode = -1;
    const bool unfinished = binding && m_KeyWaitControl != nullptr;
    for (int32_t k = 0; k < kRoutedKeys; ++k) m_KeyDownLast[k] = unfinished ? 0 : m_KeyDown[k];
    return result;
}

void CUI::ToggleMenu(int32_t commandId) {
    if (commandId != 1 || !UICampaign()->IsMissionRunning()) return;
    CUIControl* menu = FindDialog(kDialogMainMenu);
    if (!menu) return;
    if (menu->IsOpen()) {
        menu->Close(0);
        return;
    }
    if (CUIControl* resume = menu->FindChild(kMainMenuContinueId)) {
        TUIPoint centre;
        resume->GetCenter(&centre);
        UIInput()->SetCursor(centre);
    }
    SetCursorVisible(1);
    menu->Open(nullptr);
    menu->Show(1);
}

// ---------------------------------------------------------------- sounds and cursor

IMenuSound* CUI::GetMenuSound(int32_t index) const {
    return index >= 0 && index < kMenuSoundCount ? m_Sounds[index] : nullptr;
}

void CUI::PlayMenuSound(int32_t index) {
    if (index < 0 || index >= kMenuSoundCount || !m_Sounds[index]) return;
    m_Sounds[index]->Restart();
}

void CUI::StopMenuMusic() {
    if (m_Music) m_Music->MuteMusic();
    m_MusicStarted = 0;
}

void CUI::SetCursorVisible(int32_t visible) {
    m_CursorWanted = visible ? 1 : 0;
    if (m_Cursor) m_Cursor->Show(visible);
}

CUIControl* CUI::FindCursorChild(int32_t id) { return m_Cursor ? m_Cursor->FindChild(id) : nullptr; }

void CUI::CreateMenuSound(int32_t index, const char* file) {
    if (index < 0 || index >= kMenuSoundCount) return;
    const TMenuSoundDesc desc = {file, 1.0f, 100.0f, 100.0f, 0, 0, 0, 0};
    m_Sounds[index] = UISoundLink()->CreateMenuSound(desc);
}

void CUI::CreateMenuMusic(const char* file) {
    const TMenuSoundDesc desc = {file, 1.0f, 0.0f, 0.0f, 0, 1, 1, 1};
    m_Music = UISoundLink()->CreateMenuSound(desc);
}

void CUI::LoadMenuSounds() {
    ReleaseMenuSounds();
    for (int32_t index : {kMenuSoundClick, kMenuSoundHover, kMenuSoundShot, kMenuSoundHit})
        CreateMenuSound(index, kMenuSoundFiles[index]);
    CreateMenuMusic(kMenuMusicFile);
}

void CUI::ReleaseMenuSounds() {
    for (IMenuSound*& s : m_Sounds) {
        delete s;
        s = nullptr;
    }
    delete m_Music;
    m_Music = nullptr;
    m_MusicStarted = 0;
}

CUIControlDesc* CUI::NewControlDesc() { return NewUIControlDesc(); }

void CUI::FreeControlDesc(CUIControlDesc* desc) { FreeUIControlDesc(desc); }
