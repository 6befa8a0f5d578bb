// Items ("item", 257), weapons ("weapon", 258) and melee weapons
// ("meleeweapon", 259).
//
// An item lies in the world until a character picks it up; a weapon is an
// item a character holds in an inventory slot and fires. A top-level item
// or weapon that spawns is listed by the game object as a pickup (with its
// highlight effect showing while it lies free); one spawned as a nested
// child of a character is taken by that character.
//
// Shooting. The holder aims the weapon (SetAimPoint) and sets its spread;
// Shoot spends a cartridge and sends one hit-scan trace per pellet from the
// fire point through the shot collision world (mask 0x1f0c: the static world
// and the four trace classes). Each pellet is turned at random by up to the
// spread about the three axes; what it hits shows its material's impact
// effects; a character takes the weapon's damage, multiplied for head and
// limb hits (`cg_headshotmul`, `cg_limbshotmul`) and varied by ±15 %. The
// muzzle flash, a shell case and a tracer show each shot. Hit zones are read
// from the victim's collider id: the sample collision-info table numbers its
// colliders by skeleton bone (neck 4 and head 5 count as the head, pelvis 1,
// spine 2 and chest 3 as the body); the ids 555/666 (head) and 333/444
// (body) of other tables are read as well.
//
// Time: game-total time (g_GameTime). A weapon is ready once its cool-down
// time has passed since the last shot; after the cool-down minimum without a
// shot (UpdateCooldown, at the end of a burst) it is ready at once.
#pragma once
#include <cstdint>

#include "core/entities/physical.h"
#include "ui/hud/uihud.h"

class C3dPartSys;
class CCvar;
class CEPartSys;
class CEFXPSPhys;
class CEBaseCharacter;
struct TEntityDef;

// The item id of health (the player heals from it). An item's id is any
// number (-1 when its definition names none); the HUD shows pictures for
// the ids it knows and none for the others.
const int32_t kHealthItemId = 7;

// A character's brain uses a weapon between its AI minimum and maximum range
// (metres from the enemy): nearer, the enemy is too close for it; farther,
// too far. Every item has the first pair; a melee weapon strikes close.
const float kItemAIMinRange = 1.6f;
const float kItemAIMaxRange = 100.0f;
const float kMeleeAIMinRange = 0.2f;
const float kMeleeAIMaxRange = 1.9f;

class CEBaseItem : public CEPhysical {
public:
    // The most rounds a clip may hold: the HUD shows the clip with two figures.
    static constexpr int32_t kMaxClipSize = 99;
    ~CEBaseItem() override;
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "item"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEBaseItem::CreateFunc; }
    int32_t GetTraceClass() override { return kTraceClassItem; }
    // Fields cleared; the items' AI ranges (kItemAIMinRange, kItemAIMaxRange).
    int32_t OnCreate() override;
    // CEPhysical::Init; no gravity; the item record; a full clip; the
    // highlight effect. 0.
    int32_t Init(TEntityDef* def) override;
    int32_t Destroy() override;
    int32_t Frame() override;

    // The pickup highlight shows (a lying item) or not.
    void SetHighlighted(bool on);
    bool IsHighlighted() const { return m_Highlighted; }
    virtual void HighlightOn();
    virtual void HighlightOff();

    // Last use + cool-down time < now.
    virtual bool IsReady();
    // The end of a burst: last use = 0 once the cool-down minimum has passed.
    virtual void UpdateCooldown();
    virtual void SetAimPoint(const float point[3]);
    virtual void SetTarget(CEBase* target) { m_Target = target; }
    // A plain item does not fire.
    virtual bool Shoot() { return false; }
    // Cartridges offered -> cartridges taken (a plain item takes none).
    virtual int32_t Reload(int32_t) { return 0; }
    virtual void FillClip() {}
    virtual bool HasAmmo() { return m_Clip != 0; }
    // The fire point in the world (weapons); a plain item leaves out alone.
    virtual void GetFirePoint(float out[3]);

    int32_t GetItemId() const { return m_ItemId; }
    int32_t GetSlot() const { return m_Slot; }
    int32_t GetAmmoType() const { return m_AmmoType; }
    int32_t GetAnimatrixType() const { return m_AnimatrixType; }
    int32_t GetClip() const { return m_Clip; }
    void SetClip(int32_t clip) { m_Clip = clip; }
    int32_t GetClipSize() const { return m_ClipSize; }
    int32_t GetMaxAmmo() const { return m_MaxAmmo; }
    int32_t IsDroppable() const { return m_Droppable; }
    int32_t IsNoClip() const { return m_NoClip; }
    float GetLastUse() const { return m_LastUse; }
    float GetCoolDown() const { return m_CoolDown; }
    const float* GetAimPoint() const { return m_AimPoint; }
    CEBase* GetTarget() const { return m_Target; }
    // The reach the brain of the holder uses the item at (metres).
    float GetAIMinRange() const { return m_AIMinRange; }
    float GetAIMaxRange() const { return m_AIMaxRange; }
    // What the HUD reads of the item.
    const IUIHudItem* HudView() const { return &m_HudView; }

    static constexpr int32_t kTypeId = 257;

protected:
    // The character holding the item, or null.
    CEBaseCharacter* Holder();

    class CHudView : public IUIHudItem {
    public:
        explicit CHudView(CEBaseItem* item) : m_Item(item) {}
        int32_t GetItemId() const override { return m_Item->m_ItemId; }
        int32_t GetTypeId() const override { return m_Item->GetTypeId(); }
        int32_t GetClipCount() const override { return m_Item->m_Clip; }
        int32_t GetInventorySlot() const override { return m_Item->m_Slot; }

    private:
        CEBaseItem* m_Item;
    };

    bool m_Highlighted = false;
    int32_t m_ItemId = -1;
    int32_t m_Slot = -1;
    float m_FirePoint[3] = {};
    float m_CoolDown = 1.0f;
    float m_CoolDownMinimum = 0.2f;
    int32_t m_AmmoType = -1;
    int32_t m_ClipSize = 0;
    float m_FlashLasting = 0.0f;
    int32_t m_AnimatrixType = 0;
    int32_t m_MaxAmmo = 0;
    int32_t m_NoClip = 0;
    int32_t m_Droppable = 0;
    float m_AIMinRange = kItemAIMinRange;
    float m_AIMaxRange = kItemAIMaxRange;
    float m_AimPoint[3] = {};
    CEBase* m_Target = nullptr;
    float m_LastUse = 0.0f;
    int32_t m_Clip = 0;
    float m_LastFlash = 0.0f;
    C3dPartSys* m_pHighlight = nullptr;
    CHudView m_HudView{this};
};

class CEBaseWeapon : public CEBaseItem {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "weapon"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEBaseWeapon::CreateFunc; }
    // Item defaults, no effect children, spread 1, rage factor 0.
    int32_t OnCreate() override;
    // CEBaseItem::Init; the multipliers' variables; the rage factor of the
    // difficulty table; the weapon record. 0.
    int32_t Init(TEntityDef* def) override;
    // Sounds and fragments, then the effect children: tracer definition (34,
    // group 32), muzzle flash (35, group 31), shell emitter (36, group 34),
    // clip effect (37, group 35).
    int32_t SpawnChildren(TEntityDef* def) override;
    int32_t Destroy() override;
    // The muzzle flash goes out once it has lasted; then the item's frame.
    int32_t Frame() override;

    // One shot (see the file comment): true when it went off.
    bool Shoot() override;
    // Reload with the cartridges offered: the number taken.
    int32_t Reload(int32_t offered) override;
    void FillClip() override { m_Clip = m_ClipSize; }
    void GetFirePoint(float out[3]) override;
    // Degrees of the next shots' spread.
    void SetSpread(float spread) { m_Spread = spread; }
    float GetSpread() const { return m_Spread; }
    // Starts the camera's recoil ramps of this weapon.
    void Recoil();
    // One pellet from `from` towards `aim` (the spread applied).
    void HitScan(const float from[3], const float aim[3]);

    float GetBaseSpread() const { return m_SpreadBase; }
    float GetWalkSpreadMul() const { return m_SpreadWalkMul; }
    float GetRunSpreadMul() const { return m_SpreadRunMul; }
    float GetSnipeSpreadMul() const { return m_SpreadSnipeMul; }
    float GetDamage() const { return m_Damage; }
    int32_t GetPelletsPerShot() const { return m_PelletsPerShot; }
    float GetRageFactor() const { return m_RageFactor; }
    TEntityDef* GetTracerDef() const { return m_pTracerDef; }
    CEPartSys* GetMuzzleFlash() const { return m_pMuzzleFlash; }
    CEPartSys* GetShellEmitter() const { return m_pShellEmitter; }
    CEFXPSPhys* GetClipEffect() const { return m_pClipEffect; }
    // Traces sent by HitScan since the weapon was made (for checks).
    int32_t TraceCount() const { return m_TraceCount; }
    // The last pellet's ends.
    const float* LastTraceEnd() const { return m_LastEnd; }

    static constexpr int32_t kTypeId = 258;

protected:
    int32_t m_AmmoPerShot = 1;
    int32_t m_PelletsPerShot = 1;
    float m_Damage = 0.0f;
    float m_SpreadBase = 0.0f;
    float m_SpreadWalkMul = 1.0f;
    float m_SpreadRunMul = 1.0f;
    float m_SpreadSnipeMul = 1.0f;
    float m_Spread = 1.0f;
    TEntityDef* m_pTracerDef = nullptr;
    CEPartSys* m_pMuzzleFlash = nullptr;
    CEPartSys* m_pShellEmitter = nullptr;
    CEFXPSPhys* m_pClipEffect = nullptr;
    float m_RecoilX = 0.0f, m_RecoilY = 0.0f, m_RecoilTimeIn = 0.0f, m_RecoilTimeBack = 0.0f, m_RecoilMaxMult = 1.0f;
    float m_RageFactor = 0.0f;
    CCvar* m_HeadShotMul = nullptr;
    CCvar* m_LimbShotMul = nullptr;
    int32_t m_TraceCount = 0;
    float m_LastEnd[3] = {};
};

class CEBaseMeleeWeapon : public CEBaseWeapon {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "meleeweapon"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEBaseMeleeWeapon::CreateFunc; }
    // Weapon defaults; the melee AI ranges (kMeleeAIMinRange, kMeleeAIMaxRange).
    int32_t OnCreate() override;
    // A strike on the target: true when one was made (a miss included).
    bool Shoot() override { return Strike(); }
    bool Strike();

    static constexpr int32_t kTypeId = 259;
};

// The damage multiplier of a hit zone read from a collider id: head,
// body (1) or limb, for the head and limb multipliers given.
float HitZoneMultiplier(int32_t hitPart, float headMul, float limbMul);
// Whether a collider id is a head.
bool IsHeadPart(int32_t hitPart);
