// CUIHud: the in-game overlay ("hud", type 3).
//
// One top-level control of the interface script whose children are ordinary
// controls with fixed ids (below): health, rage and mission-progress bars
// (slide bars), the crosshair, weapon and pickup icons, the ammunition text
// and its frame, a portrait, the full mission picture shown while a mission
// loads, subtitles and a message line; the HUD's own label shows the frame
// rate while `r_drawfps` is above 0. The interface keeps it in g_pHud (not
// in its dialog list), shows and updates it while no dialog is open and
// hides it while one is. The player, the mission actions and the menus
// drive it through the operations below; a child the script lacks is
// skipped by every operation.
//
// The crosshair and weapon-icon pictures come from the script's
// `texture_paths` block, one per weapon id 0..9; any other id is refused.
#pragma once
#include <cstdint>

#include "ui/core/uicontrol.h"

class CCvar;

// Ids of the HUD's children.
enum EHudId : int32_t {
    kHudCrosshair = 2101003001,
    kHudPortrait = 2101003002,
    kHudWeaponIcon = 2101003004,
    kHudAmmoFrame = 2101003005,
    kHudPickupIcon = 2101003006,
    kHudAmmoText = 2101003008,
    kHudHiddenGroup = 2101003009,
    kHudHealthBar = 2101003010,
    kHudRageBar = 2101003011,
    kHudProgressBar = 2101003012,
    kHudSpecialGroup = 2101003013,
    kHudMessage = 2101003014,
    kHudMissionPicture = 2101003015,
    kHudSubtitle = 2101003016,
    kHudSubtitleBack = 2101003017,
};

// Weapon ids with pictures, and the ids the HUD treats apart.
const int32_t kHudWeaponIds = 10;
const int32_t kHudSpecialWeapon = 6;  // hides the crosshair, shows group 2101003013
const int32_t kHudWideWeapon = 4;     // the crosshair at full size
const int32_t kHudMeleeType = 259;    // melee weapons show no ammunition
const int32_t kHudEndlessSlot = 1;    // the inventory slot whose spare ammunition never runs out
// The character the game's text fonts draw as the endless sign (a figure
// eight on its side): the ammunition of the endless slot reads "12/" and it.
const char kHudEndlessSign = '\x7f';

// What the HUD reads of a weapon or a pickup.
class IUIHudItem {
public:
    virtual ~IUIHudItem() = default;
    virtual int32_t GetItemId() const = 0;
    virtual int32_t GetTypeId() const = 0;
    // Cartridges in the clip.
    virtual int32_t GetClipCount() const = 0;
    virtual int32_t GetInventorySlot() const = 0;
};

// The subtitle shared program-wide: a sound that has one stores it here.
void HudShowSubtitle(const char* text);
// The shared subtitle as it stands: its text, whether it is up, and the
// seconds it has been up.
void HudGetSubtitle(const char** text, bool* shown, float* timer);

class CUIHud : public CUIControl {
public:
    static const int32_t kTextureSlots = 11;

    ~CUIHud() override;

    int32_t GetTypeId() const override { return kUITypeHud; }
    const char* GetTypeName() const override { return "hud"; }
    TUICreateFn GetCreateFn() const override;

    int32_t Create(const CUIControlDesc* desc) override;
    void Destroy() override;
    void Update(const TUIPoint* point) override;

    void SetHealth(float fraction);
    void SetRage(float fraction);
    void SetWeapon(const IUIHudItem* weapon);
    void SetPickup(const IUIHudItem* item);
    void SetSpareAmmo(int32_t count) { m_SpareAmmo = count; }
    void SetCrosshairVisible(int32_t on);
    void SetPortraitImage(const char* texture);
    void SetPortrait(int32_t show, const char* texture);
    void ClearMessage();
    void EnableProgressBar(int32_t enable, int32_t minimum, int32_t maximum);
    void SetProgress(float fraction);
    void ShowProgressBar(int32_t visible);
    // Stores the picture name of weapon id 0..9 (copied); other ids are
    // refused with a warning. 0 stored, 1 refused.
    int32_t SetCrosshairTexture(int32_t id, const char* name);
    int32_t SetItemIconTexture(int32_t id, const char* name);
    // Back to the start of a mission (called when a mission loads).
    void ResetForMission();
    // The crosshair size in percent for the player's movement, -1 without a player.
    int32_t GetCrosshairScale() const;
    void UpdateMissionProgress();
    // Reports the three bars as they stand (dev_dumphud): "hud: health H rage
    // R progress P F shown S", each bar's position, the progress bar's also
    // as its share of its range, and whether the progress bar is shown.
    void ReportBars();

    const char* GetCrosshairTexture(int32_t id) const;
    const char* GetItemIconTexture(int32_t id) const;
    int32_t GetShownWeaponId() const { return m_ShownWeapon; }
    int32_t GetShownPickupId() const { return m_ShownPickup; }
    bool IsProgressVisible() const { return m_ProgressVisible != 0; }

private:
    // The picture of weapon id `id` from a table; null outside 0..9 or when none was given.
    static const char* TableEntry(char* const* table, int32_t id);
    void UpdateCrosshairScale();
    void UpdateSubtitle();
    void UpdateAmmunition();
    CUIControl* Child(int32_t id) { return FindChild(id); }

    const IUIHudItem* m_Weapon = nullptr;
    const IUIHudItem* m_Pickup = nullptr;
    int32_t m_SpareAmmo = 0;
    int32_t m_ShownWeapon = -1;
    int32_t m_ShownPickup = -1;
    uint8_t m_ProgressEnabled = 0;
    uint8_t m_ProgressVisible = 0;
    int32_t m_ShownCrosshairPercent = -1;
    uint8_t m_CrosshairOn = 0;
    char* m_Crosshairs[kTextureSlots] = {};
    char* m_Icons[kTextureSlots] = {};
    CCvar* m_DrawFps = nullptr;
};

extern CUIHud* g_pHud;
