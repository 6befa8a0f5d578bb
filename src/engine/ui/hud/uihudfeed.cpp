// The player's side of the HUD.
#include "ui/hud/uihudfeed.h"

#include "core/cmdchan/charstate.h"
#include "core/cmdchan/cmdchannel.h"
#include "core/entities/characters.h"
#include "core/entities/items.h"
#include "core/game/game.h"

namespace {

// Passes the player's health, rage, crosshair, weapon and nearest pickup to the HUD on each call.
// Items are copied into these two objects first, so the pointers the HUD keeps stay valid when the
// item itself is gone.
CHudItemCopy g_HudWeapon;
CHudItemCopy g_HudPickup;

// A limit of 0 or less gives an empty bar instead of a division by zero; 50 of 200 gives 0.25.
float Fraction(float value, float limit) { return limit > 0.0f ? value / limit : 0.0f; }

}  // namespace

void CHudItemCopy::Take(CEBaseItem* item) {
    m_ItemId = item->GetItemId();
    m_TypeId = item->GetTypeId();
    m_Clip = item->GetClip();
    m_Slot = item->GetSlot();
}

void HudFeedFromPlayer(CEPlayer* player) {
    if (!g_pHud || !player) return;
    g_pHud->SetHealth(Fraction(player->GetHealth(), player->GetMaxHealth()));
    g_pHud->SetRage(Fraction(player->GetRage(), player->GetRageLimit()));
    // The crosshair shows while the weapon is raised.
    ICmdChannel* channel = player->GetCmdChannel();
    const TCharCmd* state = channel ? channel->GetCharState() : nullptr;
    g_pHud->SetCrosshairVisible(state && (state->modifier & CC_MD_AGRESSIVE) ? 1 : 0);
    // A dead player's weapon and pickup stay as they were last shown.
    if (player->IsDead()) return;
    if (CEBaseItem* weapon = player->GetCurrentWeapon()) {
        // The copy must be refreshed before SetWeapon, which reads the id from it to decide
        // whether the pictures change.
        g_HudWeapon.Take(weapon);
        g_pHud->SetWeapon(&g_HudWeapon);
        g_pHud->SetSpareAmmo(player->GetAmmo(weapon->GetAmmoType()));
    } else {
        g_pHud->SetWeapon(nullptr);
        g_pHud->SetSpareAmmo(0);
    }
    CEBaseItem* pickup = g_pGame ? g_pGame->FindNearestPickup(player, kHudPickupRadius) : nullptr;
    if (pickup) {
        g_HudPickup.Take(pickup);
        g_pHud->SetPickup(&g_HudPickup);
    } else {
        g_pHud->SetPickup(nullptr);
    }
}
