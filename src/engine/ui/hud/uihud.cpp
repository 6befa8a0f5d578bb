// CUIHud: the in-game overlay.
#include "ui/hud/uihud.h"

#include <string>

#include "core/cmd/cmdmanager.h"
#include "core/cmdchan/cmdchannel.h"
#include "core/util/utils.h"
#include "ui/core/sprite2d.h"
#include "ui/core/uilinks.h"
#include "core/host.h"

// Keeps the overlay's child controls, found by fixed ids, in step with the game. Outside calls
// store the weapon, pickup and progress flags and set pictures and bar positions at once; Update
// then reapplies visibility from that stored state, so showing or hiding such a control elsewhere
// does not last. The subtitle lives in file globals, apart from the HUD object. Create empties
// both picture tables, so they must be filled after it; ResetForMission keeps them.
CUIHud* g_pHud = nullptr;

namespace {

CUIControl* CreateHud() { return new CUIHud; }

// The subtitle shared program-wide.
std::string g_SubtitleText;
bool g_SubtitleShown = false;
float g_SubtitleTimer = 0.0f;
// How long a subtitle stays up, in seconds of object frame time.
const float kSubtitleSeconds = 3.0f;
// The mission whose HUD shows the share of living "m" characters.
const int32_t kProgressMission = 8;

void ShowUnlocked(CUIControl* c, void*) {
    c->SetLocked(0);
    c->Show(1);
}

void HideLocked(CUIControl* c, void*) {
    c->Show(0);
    c->SetLocked(1);
}

// Shows (unlocked) or hides (locked) a control.
void ShowLocked(CUIControl* c, bool show) {
    if (!c) return;
    c->SetLocked(show ? 0 : 1);
    c->Show(show ? 1 : 0);
}

}  // namespace

// Replaces the subtitle that is up and restarts its time. Only the shared globals change, so this
// works without a HUD; UpdateSubtitle brings the text to the screen on its next pass. A
// std::string cannot be assigned a null pointer, hence the check.
void HudShowSubtitle(const char* text) {
    g_SubtitleText = text ? text : "";
    g_SubtitleShown = true;
    g_SubtitleTimer = 0.0f;
}

// The text pointer is the shared string's own buffer, so it must not be kept past the next
// HudShowSubtitle.
void HudGetSubtitle(const char** text, bool* shown, float* timer) {
    if (text) *text = g_SubtitleText.c_str();
    if (shown) *shown = g_SubtitleShown;
    if (timer) *timer = g_SubtitleTimer;
}

TUICreateFn CUIHud::GetCreateFn() const { return CreateHud; }

CUIHud::~CUIHud() { Destroy(); }

int32_t CUIHud::Create(const CUIControlDesc* desc) {
    CUIControl::Create(desc);
    m_Weapon = m_Pickup = nullptr;
    m_SpareAmmo = 0;
    m_ShownWeapon = m_ShownPickup = -1;
    // Looked up once here and read on each Update; without a command manager at this point the
    // frame rate stays hidden.
    m_DrawFps = g_pCmdManager ? g_pCmdManager->FindCvar("r_drawfps") : nullptr;
    m_ProgressEnabled = m_ProgressVisible = 0;
    m_CrosshairOn = 0;
    m_ShownCrosshairPercent = -1;
    for (int32_t i = 0; i < kTextureSlots; ++i) {
        FreeString(m_Crosshairs[i]);
        FreeString(m_Icons[i]);
        m_Crosshairs[i] = m_Icons[i] = nullptr;
    }
    if (CUIControl* message = Child(kHudMessage)) message->SetText(" ");
    g_SubtitleTimer = 0.0f;
    return 0;
}

void CUIHud::Destroy() {
    CUIControl::Destroy();
    // Freed entries are set to null because Destroy can run twice, by a direct call and again from
    // the destructor.
    for (int32_t i = 0; i < kTextureSlots; ++i) {
        FreeString(m_Crosshairs[i]);
        FreeString(m_Icons[i]);
        m_Crosshairs[i] = m_Icons[i] = nullptr;
    }
    m_Weapon = m_Pickup = nullptr;
}

const char* CUIHud::TableEntry(char* const* table, int32_t id) {
    // Callers pass ids unchecked, including the -1 that stands for no item, so this test must
    // precede the index.
    if (id < 0 || id >= kHudWeaponIds) return nullptr;
    return table[id];
}

const char* CUIHud::GetCrosshairTexture(int32_t id) const { return TableEntry(m_Crosshairs, id); }

const char* CUIHud::GetItemIconTexture(int32_t id) const { return TableEntry(m_Icons, id); }

int32_t CUIHud::SetCrosshairTexture(int32_t id, const char* name) {
    if (id < 0 || id >= kHudWeaponIds) {
        ReportMessage(TempFormat("WARNING (HUD init): wrong weapon ID %i", id));
        return 1;
    }
    // The table owns its copies: the old one is freed before it is replaced, so the last entry
    // given for an id wins.
    FreeString(m_Crosshairs[id]);
    m_Crosshairs[id] = DupString(name);
    return 0;
}

int32_t CUIHud::SetItemIconTexture(int32_t id, const char* name) {
    if (id < 0 || id >= kHudWeaponIds) {
        ReportMessage(TempFormat("WARNING (HUD init): wrong weapon ID %i", id));
        return 1;
    }
    FreeString(m_Icons[id]);
    m_Icons[id] = DupString(name);
    return 0;
}

void CUIHud::SetHealth(float fraction) {
    if (CUIControl* bar = Child(kHudHealthBar)) bar->SetPosition01(fraction);
}

void CUIHud::SetRage(float fraction) {
    if (CUIControl* bar = Child(kHudRageBar)) bar->SetPosition01(fraction);
}

void CUIHud::SetWeapon(const IUIHudItem* weapon) {
    // Stored before the early return, because UpdateAmmunition reads the clip and slot through it
    // on each pass even while the id stays the same. The HUD does not own the item, so it must
    // stay alive until another weapon or null is set.
    m_Weapon = weapon;
    const int32_t id = weapon ? weapon->GetItemId() : -1;
    if (id == m_ShownWeapon) return;
    // Ids without pictures (-1 and any outside 0..9) set none.
    if (CUIControl* cross = Child(kHudCrosshair)) cross->SetTexture(TableEntry(m_Crosshairs, id), 0);
    if (CUIControl* icon = Child(kHudWeaponIcon)) icon->SetTexture(TableEntry(m_Icons, id), 1);
    m_ShownWeapon = id;
}

void CUIHud::SetPickup(const IUIHudItem* item) {
    m_Pickup = item;
    const int32_t id = item ? item->GetItemId() : -1;
    if (id == m_ShownPickup) return;
    const char* picture = TableEntry(m_Icons, id);
    // An id without a picture falls back to entry 0. No pickup (-1) ends here too, but Update
    // hides the icon then.
    if (!picture) picture = TableEntry(m_Icons, 0);
    if (CUIControl* icon = Child(kHudPickupIcon)) icon->SetTexture(picture, 1);
    m_ShownPickup = id;
}

void CUIHud::SetCrosshairVisible(int32_t on) {
    m_CrosshairOn = on ? 1 : 0;
    // Works through alpha, while Update shows or hides the same control by weapon id, so the
    // crosshair is seen only when both allow it.
    if (CUIControl* cross = Child(kHudCrosshair)) cross->SetAlpha(on ? 255 : 0);
}

void CUIHud::SetPortraitImage(const char* texture) {
    if (CUIControl* portrait = Child(kHudPortrait)) portrait->SetTexture(texture, 1);
}

void CUIHud::SetPortrait(int32_t show, const char* texture) {
    CUIControl* picture = Child(kHudMissionPicture);
    if (!picture) return;
    if (show) {
        if (texture) picture->SetTexture(texture, 1);
        picture->SetAlpha(255);
        picture->Reset();
    } else {
        picture->SetAlpha(0);
    }
}

void CUIHud::ClearMessage() {
    if (CUIControl* message = Child(kHudMessage)) message->SetText(" ");
}

// Enabling lets SetProgress through and sets the range before the bar is shown. ShowProgressBar(0)
// alone hides the bar but leaves SetProgress working.
void CUIHud::EnableProgressBar(int32_t enable, int32_t minimum, int32_t maximum) {
    m_ProgressEnabled = enable ? 1 : 0;
    CUIControl* bar = Child(kHudProgressBar);
    if (!bar) return;
    if (enable) bar->SetRange(minimum, maximum);
    ShowProgressBar(enable);
}

void CUIHud::SetProgress(float fraction) {
    if (!m_ProgressEnabled) return;
    if (CUIControl* bar = Child(kHudProgressBar)) bar->SetPosition01(fraction);
}

void CUIHud::ShowProgressBar(int32_t visible) {
    m_ProgressVisible = visible ? 1 : 0;
    if (CUIControl* bar = Child(kHudProgressBar)) {
        bar->Show(visible);
        bar->SetLocked(visible ? 0 : 1);
    }
}

void CUIHud::ResetForMission() {
    m_Weapon = m_Pickup = nullptr;
    m_SpareAmmo = 0;
    m_ShownWeapon = m_ShownPickup = -1;
    m_ProgressEnabled = 0;
    if (Child(kHudProgressBar)) ShowProgressBar(0);
    // The special group is hidden after this call, so that showing the other controls cannot bring
    // it back. The progress bar is settled by the next Update from m_ProgressVisible.
    ShowAllButGroup(kHudHiddenGroup);
    m_ShownCrosshairPercent = -1;
    ForEachInGroup(kHudSpecialGroup, HideLocked, nullptr);
    // m_ShownWeapon is already -1, so SetWeapon(nullptr) returns early and picture 0 stays until a
    // weapon arrives. The pickup icon below follows the same rule.
    if (CUIControl* icon = Child(kHudWeaponIcon)) icon->SetTexture(TableEntry(m_Icons, 0), 1);
    if (CUIControl* rage = Child(kHudRageBar)) {
        rage->SetPosition01(0.0f);
        rage->Reset();
    }
    if (CUIControl* health = Child(kHudHealthBar)) {
        health->SetPosition01(1.0f);
        health->Reset();
    }
    if (CUIControl* icon = Child(kHudPickupIcon)) icon->SetTexture(TableEntry(m_Icons, 0), 1);
    ClearMessage();
}

int32_t CUIHud::GetCrosshairScale() const {
    const int32_t moveClass = UIGame()->GetPlayerMoveClass();
    if (moveClass == -1) return -1;
    // Tested before the movement class, so this weapon keeps 100 even when aiming while standing,
    // where others get 41.
    if (m_Weapon && m_Weapon->GetItemId() == kHudWideWeapon) return 100;
    switch (moveClass) {
        case CC_MOVECLASS_WALK: return 80;
        case CC_MOVECLASS_RUN: return 100;
        case CC_MOVECLASS_STAND: return 60;
        case CC_MOVECLASS_AIM_WALK: return 55;
        case CC_MOVECLASS_AIM_STAND: return 41;
        default: return -1;
    }
}

void CUIHud::UpdateCrosshairScale() {
    const int32_t p = GetCrosshairScale();
    // With no player or an unlisted movement class (-1) the crosshair keeps its size. An unchanged
    // percent is skipped, so steady walking at 80 scales it at most once.
    if (p == -1 || p == m_ShownCrosshairPercent) return;
    if (m_CrosshairOn) {
        if (CUIControl* cross = Child(kHudCrosshair)) {
            cross->Reset();
            cross->ScalePercent(p, p);
        }
    }
    m_ShownCrosshairPercent = p;
}

// Sets the bar directly, without the m_ProgressEnabled test that SetProgress makes. With 3
// characters of prefix "m" and 1 of "o" it stands at 3 / 4 = 0.75.
void CUIHud::UpdateMissionProgress() {
    IUICampaign* campaign = UICampaign();
    const int32_t m = campaign->CountNpcsWithPrefix("m");
    const int32_t o = campaign->CountNpcsWithPrefix("o");
    // With no characters of either kind there is no share to show.
    if (m + o <= 0) return;
    if (CUIControl* bar = Child(kHudProgressBar)) bar->SetPosition01(static_cast<float>(m) / static_cast<float>(o + m));
}

void CUIHud::ReportBars() {
    CUIControl* health = Child(kHudHealthBar);
    CUIControl* rage = Child(kHudRageBar);
    CUIControl* progress = Child(kHudProgressBar);
    // A missing bar reads -1.
    ReportMessage(TempFormat("hud: health %d rage %d progress %d %.3f shown %d", health ? health->GetPosition() : -1,
                             rage ? rage->GetPosition() : -1, progress ? progress->GetPosition() : -1,
                             progress ? progress->GetPosition01() : 0.0f, m_ProgressVisible ? 1 : 0));
}

void CUIHud::UpdateSubtitle() {
    CUIControl* text = Child(kHudSubtitle);
    CUIControl* back = Child(kHudSubtitleBack);
    if (g_SubtitleShown) {
        if (text) text->SetText(g_SubtitleText.c_str());
        ShowLocked(text, true);
        ShowLocked(back, true);
    } else {
        ShowLocked(text, false);
        ShowLocked(back, false);
    }
    g_SubtitleTimer += g_FrameTime;
    // The flag drops after the controls were set, so they hide one pass later. With passes of 0.5
    // s, the sixth reaches 3.0, which is not above the limit; the seventh reaches 3.5 and clears
    // the flag, and the eighth hides the text.
    if (g_SubtitleTimer > kSubtitleSeconds) g_SubtitleShown = false;
}

void CUIHud::UpdateAmmunition() {
    CUIControl* text = Child(kHudAmmoText);
    CUIControl* frame = Child(kHudAmmoFrame);
    const bool shown = m_Weapon && m_Weapon->GetTypeId() != kHudMeleeType;
    if (shown && text) {
        // A clip of 7 with 24 spare rounds reads " 7/24": the width of 2 pads a single digit with
        // a space.
        const int32_t clip = m_Weapon->GetClipCount();
        text->Show(1);
        // Endless spare rounds: the endless sign, where a percent sign once
        // stood in for it ("12/%").
        if (m_Weapon->GetInventorySlot() == kHudEndlessSlot)
            text->SetText(TempFormat("%2d/%c", clip, kHudEndlessSign));
        else
            text->SetText(TempFormat("%2d/%d", clip, m_SpareAmmo));
    } else if (text) {
        text->Show(0);
    }
    if (frame) frame->Show(shown ? 1 : 0);
}

void CUIHud::Update(const TUIPoint* point) {
    // 1. The frame rate.
    if (m_Label) {
        if (m_DrawFps && m_DrawFps->GetFloatVal() > 0.0f) {
            // A frame time of 0 reads as 0 fps instead of dividing by it; 0.02 s gives 50.00.
            const double dt = g_FrameTime;
            m_Label->Show(1);
            m_Label->SetText(TempFormat("fps: %6.2f (%.4f)", dt > 0.0 ? 1.0 / dt : 0.0, dt), m_TextAlign);
        } else {
            m_Label->Show(0);
        }
    }
    // 2-3. The crosshair's size and the current weapon.
    UpdateCrosshairScale();
    // With no weapon this is -1, which the tests below treat like id 0: no crosshair, and the
    // special group hidden.
    const int32_t w = m_Weapon ? m_Weapon->GetItemId() : -1;
    // 4. Subtitles.
    UpdateSubtitle();
    // 5-6. The crosshair, and the group of the special weapon.
    ShowLocked(Child(kHudCrosshair), !(w == -1 || w == 0 || w == kHudSpecialWeapon));
    ForEachInGroup(kHudSpecialGroup, w == kHudSpecialWeapon ? ShowUnlocked : HideLocked, nullptr);
    // 7. Ammunition; the pickup icon only while a pickup is highlighted (the
    // fist, the picture of "nothing", once sat over the subtitle bar all the
    // time).
    UpdateAmmunition();
    ShowLocked(Child(kHudPickupIcon), m_Pickup != nullptr);
    // 8-9. The progress bar and the group kept hidden.
    ShowLocked(Child(kHudProgressBar), m_ProgressVisible != 0);
    ForEachInGroup(kHudHiddenGroup, HideLocked, nullptr);
    // 10. The ninth mission's share of characters.
    if (UICampaign()->GetCurrentMissionIndex() == kProgressMission) UpdateMissionProgress();
    // 11. The children.
    UpdateChildren(point);
}
