// Items ("item", 257), weapons ("weapon", 258) and melee weapons
// ("meleeweapon", 259).
//
// An item lies in the world until a character picks it up; a weapon is an
// item a character holds in an inventory slot and fires. A top-level item
// or weapon that spawns is listed by the game object as a pickup; one
// spawned as a nested child of a character is taken by that character.
//
// What is here is what the game object and the command channel ask of an
// item: the class triples, the trace class, the pickup highlight and the
// weapon's state questions (ammunition in the clip, ready to fire, the
// cool-down after a burst, slot, ammunition and animation-matrix types),
// read from the definition's item record, and the shot with its sounds,
// trace, impact sound and damage. Spread, effects and decals come with the
// weapons' own work.
#pragma once
#include <cstdint>

#include "core/entities/physical.h"

class CEBaseItem : public CEPhysical {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "item"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEBaseItem::CreateFunc; }
    int32_t GetTraceClass() override { return kTraceClassItem; }
    // CEPhysical::Init and the item record. 0.
    int32_t Init(TEntityDef* def) override;

    // The pickup highlight while the item lies free.
    virtual void SetHighlight(bool on) { m_Highlighted = on; }
    bool IsHighlighted() const { return m_Highlighted; }
    // Cartridges in the clip.
    virtual bool HasAmmo() { return m_Clip > 0; }
    // Ready to fire: the cool-down since the last shot has passed.
    virtual bool IsReady();
    // The end of a burst: the next shot may come after the cool-down minimum.
    virtual void UpdateCooldown();
    // Fires at the aim point (weapons; a plain item does not fire): true
    // when a shot went off.
    virtual bool Shoot() { return false; }
    // Where the next shot goes (set by the holder).
    void SetAimPoint(const float point[3]) {
        for (int i = 0; i < 3; ++i) m_AimPoint[i] = point[i];
    }
    int32_t GetItemId() const { return m_ItemId; }
    int32_t GetSlot() const { return m_Slot; }
    int32_t GetAmmoType() const { return m_AmmoType; }
    int32_t GetAnimatrixType() const { return m_AnimatrixType; }
    int32_t GetClip() const { return m_Clip; }
    void SetClip(int32_t clip) { m_Clip = clip; }
    float GetReadyTime() const { return m_ReadyTime; }

    static constexpr int32_t kTypeId = 257;

protected:
    bool m_Highlighted = false;
    int32_t m_ItemId = -1;
    int32_t m_Slot = -1;
    int32_t m_AmmoType = -1;
    int32_t m_AnimatrixType = 0;
    int32_t m_Clip = 0;
    float m_CoolDown = 1.0f;
    float m_CoolDownMinimum = 0.2f;
    float m_ReadyTime = 0.0f;
    float m_AimPoint[3] = {};
    float m_FirePoint[3] = {};  // in the item's own frame
    float m_Damage = 0.0f;
};

class CEBaseWeapon : public CEBaseItem {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "weapon"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEBaseWeapon::CreateFunc; }
    // The shot: not ready, nothing; an empty clip clicks (sound slot 5);
    // otherwise one cartridge goes, the shot sounds (slot 2) and a trace
    // from the fire point towards the aim point finds what it hits: the
    // hit surface's material sounds its impact there, a character takes
    // the weapon's damage. (Spread, effects, decals and the holder's
    // statistics come with the rest of the weapons' work.)
    bool Shoot() override;

    static constexpr int32_t kTypeId = 258;

private:
    void HitScan(const float from[3], const float to[3]);
};

class CEBaseMeleeWeapon : public CEBaseWeapon {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "meleeweapon"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEBaseMeleeWeapon::CreateFunc; }

    static constexpr int32_t kTypeId = 259;
};
