// What the player shows on the HUD every game frame.
//
// The player's frame hands the HUD its health and rage as fractions of their
// limits, the weapon in its hand with the spare cartridges of that weapon's
// ammunition, the pickup it stands by and whether its weapon is raised (the
// crosshair). The HUD keeps what it is given until the next frame; so that it
// never reads a weapon or pickup that went away in between, it is given a
// copy of what it reads of them (item id, class, clip, inventory slot) taken
// in this frame, not the entities themselves.
#pragma once
#include <cstdint>

#include "ui/hud/uihud.h"

class CEBaseItem;
class CEPlayer;

// The HUD's copy of a weapon or pickup, refreshed from the entity.
class CHudItemCopy : public IUIHudItem {
public:
    void Take(CEBaseItem* item);
    int32_t GetItemId() const override { return m_ItemId; }
    int32_t GetTypeId() const override { return m_TypeId; }
    int32_t GetClipCount() const override { return m_Clip; }
    int32_t GetInventorySlot() const override { return m_Slot; }

private:
    int32_t m_ItemId = -1;
    int32_t m_TypeId = 0;
    int32_t m_Clip = 0;
    int32_t m_Slot = -1;
};

// The radius within which the player's nearest pickup is highlighted.
const float kHudPickupRadius = 1.5f;

// Feeds g_pHud from the player (nothing without either).
void HudFeedFromPlayer(CEPlayer* player);
