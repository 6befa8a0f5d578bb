// Characters: the abstract base character, NPCs ("npc", 4097) and the
// player ("player", 4098).
//
// A character is an animated entity driven through a command channel
// (core/cmdchan/cmdchannel.h): it never moves itself; its channel's
// character physics moves its two collision spheres through the level and
// writes its transform, and the channel's state controller plays its state
// as animation events and calls on the character (fire, reload, select a
// weapon, use, die). It holds weapons in inventory slots 0 to 7 (the weapon
// keys reach slots 0 to 2), ammunition per ammunition type, health, rage and
// bleeding.
//
// Damage and death. A hit takes health, sprays blood from the hit point
// (the game definitions' "char.spray*" effects) and makes the character
// bleed (a dropper of blood decals whose rate falls with time); a character
// left alive gets a hit reaction, one at no health dies: its channel keeps
// the killing record and plays the death, which makes the body go limp as a
// ragdoll (physical.h). Characters never walk through each other (except in
// the missions with index 4 and 8): their bump cylinders push them apart
// every frame.
//
// The player's channel is the engine's g_pCmdChannel, bound at its first
// frame to g_pPlayer; the player is what the camera follows (it answers the
// camera's ICameraTarget), shoots where the camera aims, picks up what it
// walks over, turns rage into health and keeps the mission's statistics.
// Each NPC owns a channel of its own, run by its frame and driven by its
// brain (npcbrain.h) through the channel's character driver
// (core/cmdchan/chardriver.h); an NPC's health and damage follow the
// mission's difficulty, and one second after its death it drops its
// weapons.
//
// Animation markers. The weapon change, the end of a reload and the taking
// of a picked-up weapon complete when their animation's marker passes
// (FinishWeaponChange, ReloadFinished, FinishTakeWeapon); an action whose
// animation plays nothing completes at once.
//
// Animations. A character binds the animation matrices its definition
// names (`animatrix`) and stands in its animation 0 until its state
// controller plays what it does; its marker handlers (ids 6 to 9) are how
// those animations report back.
#pragma once
#include <cstdint>

#include "core/ai/squads/ai_squad.h"
#include "core/entities/animated.h"
#include "core/entities/items.h"
#include "core/sys/camera/cameramanager.h"

class ICmdChannel;
class CCmdChannel;
class CCharDriver;
class CFXBloodSpray;
class CFXBloodDropper;
class CAttachedPartSys;
class CCvar;
class INpcBrain;

// An entity leaves the game: every NPC's brain stops remembering it as a target.
void ForgetAsTargetEverywhere(CEBase* entity);

class CCmd;
// The handler of "weapon1": the player's OnInputAction with the command's id
// while a player lives (nothing while none is loaded or it is dead).
void CmdWeapon1(CCmd* cmd);

// A character's collision or bump cylinder (offset of its centre, radius, height).
struct TCharCylinder {
    float center[3];
    float radius;
    float height;
};

// Whether two cylinders at two character positions overlap: vertically
// |a + 2 (y1 - y2) - b| < a + b (a, b the heights), horizontally closer than
// the sum of the radii.
bool CylindersOverlap(const TCharCylinder& c1, const float p1[3], const TCharCylinder& c2, const float p2[3]);

class CEBaseCharacter : public CEAnimated, public IAI_SquadMember {
public:
    // Inventory slots a weapon may sit in (its `itm.slot`); the weapon keys,
    // switching and the preselected weapon reach the first three.
    static constexpr int32_t kWeaponSlots = 8;
    static constexpr int32_t kSelectableSlots = 3;
    static constexpr int32_t kAmmoTypes = 16;
    // The most a character bleeds (damage × 0.2 per hit).
    static constexpr float kMaxBleeding = 20.0f;
    // The right hand's bone of the human skeleton: where a held weapon hangs.
    static constexpr int32_t kRightHandBone = 13;

    ~CEBaseCharacter() override;
    int32_t GetTraceClass() override { return IsDead() ? kTraceClassDead : kTraceClassAlive; }
    int32_t GetRace() override { return m_Race; }
    // Physical defaults, then the character's members. 0.
    int32_t OnCreate() override;
    // CEAnimated::Init; race, blood effects, cylinders; no pending weapon. 0.
    int32_t Init(TEntityDef* def) override;
    // The physical children, then the nested weapons taken into their slots.
    int32_t SpawnChildren(TEntityDef* def) override;
    int32_t Destroy() override;
    // The animated frame, bleeding, and the push-apart of characters. 0.
    int32_t Frame() override;
    // Health bar, the entity, the current weapon.
    void Show(bool show) override;
    // See the file comment. 0.
    int32_t OnDamage(TDamageInfo* info) override;
    // The death: cry, no bleeding, the dead trace class, the channel's record
    // and its death action.
    virtual void OnDeath(TDamageInfo* info);
    // Back into play (the console's "reviv"): the health (never above the
    // maximum); a limp body stands up where it lies, facing as it did when
    // it died, in the living's collision group; the state matrix's first row;
    // the channel enabled and standing still with a fresh state controller.
    virtual void Revive(float health);

    int32_t IsDead() const { return m_Health <= 0.0f ? 1 : 0; }
    void SetRageLimit(float limit) { m_RageLimit = limit; }
    void SetRage(float rage) { m_Rage = rage > m_RageLimit ? m_RageLimit : rage; }
    virtual void AddRage(float rage) { SetRage(m_Rage + rage); }
    float GetRageLimit() const { return m_RageLimit; }
    float GetRage() const { return m_Rage; }
    void SetCmdChannel(ICmdChannel* channel) { m_CmdChannel = channel; }
    ICmdChannel* GetCmdChannel() const { return m_CmdChannel; }
    float GetBleeding() const { return m_Bleeding; }
    float GetAccuracy() const { return m_Accuracy; }
    void SetAccuracy(float factor) { m_Accuracy = factor; }
    float GetFireThrottle() const { return m_FireThrottle; }
    void SetFireThrottle(float throttle) { m_FireThrottle = throttle; }
    void SetCharCollision(int32_t on) { m_CharCollision = on; }
    int32_t IsCharCollision() const { return m_CharCollision; }
    const TCharCylinder& GetColCylinder() const { return m_ColCylinder; }
    const TCharCylinder& GetBumpCylinder() const { return m_BumpCylinder; }
    CFXBloodSpray* GetBloodSpray() const { return m_pBloodSpray; }
    CFXBloodDropper* GetBloodDropper() const { return m_pBloodDropper; }
    // Eyes 1.6 above the feet.
    void GetEyePoint(float out[3]);
    // Where the character aims (base: the origin).
    virtual void GetAimPoint(float out[3]);
    virtual int32_t GetSniperMode() const { return m_SniperMode; }
    // The body's limp and simulated flags go (on only).
    void EndRagdoll(int32_t on);
    // Shows or hides the health bar (nothing without one).
    void ShowHealthBar(bool show);
    int32_t IsHealthBarShown() const;

    // ---- squad ----
    // The squad the character belongs to (it leaves it when it dies or goes).
    CAI_Squad* GetSquad() const override { return m_pSquad; }
    void SetSquad(CAI_Squad* squad) override { m_pSquad = squad; }

    // ---- weapons and ammunition ----
    // The weapon of the current slot, or null.
    virtual CEBaseItem* GetCurrentWeapon();
    CEBaseItem* GetWeapon(int32_t slot) const;
    int32_t GetCurrentSlot() const { return m_CurrentSlot; }
    int32_t GetPendingSlot() const { return m_PendingSlot; }
    // Puts a weapon (258, 259) into its inventory slot, hidden and hung on
    // the character at its hook, out of the world's collision queries. 0,
    // or the refused item's type id (1 for no item or a slot outside 0..7).
    virtual int32_t TakeWeapon(CEBaseItem* weapon);
    // Takes the weapon off the character (shown, in the collision queries
    // again, its slot emptied); with a place, it is put there.
    virtual void DropWeapon(CEBaseItem* weapon, const float* place = nullptr);
    // Drops the current weapon in front of the character.
    void DropCurrentWeapon();
    // Cartridges of an ammunition type the character carries beside the clip.
    virtual int32_t GetAmmo(int32_t type) const;
    void SetAmmo(int32_t type, int32_t count);
    // The animation-matrix type of the current weapon (0 without), and raised.
    int32_t GetWeaponMatrixType() const;
    // Picks a weapon up (out of the pickup list) and takes it.
    void PickUp(CEBaseItem* weapon);
    // Starts taking a weapon (the pick-up animation); FinishTakeWeapon completes it.
    void BeginTakeWeapon(CEBaseItem* weapon);
    void FinishTakeWeapon();
    // The weapon change's marker: the pending slot becomes current.
    void FinishWeaponChange();

    // ---- what the state controller asks of the character ----
    // 1 accepted, 0 refused.
    virtual int32_t Reload();
    virtual int32_t Use() { return 0; }
    virtual int32_t SelectWeapon(int32_t slot);
    // The current weapon's shot with the spread of the character's movement.
    virtual int32_t Fire();
    // Refused (0) when already so or without a weapon; the player's camera
    // follows (mode 3 on, 2 off).
    virtual int32_t SetSniperMode(int32_t on);
    // The reload's marker: the channel hears that the reload is done.
    virtual void ReloadFinished();
    virtual int32_t IsAggressive() { return m_NpcStance; }

protected:
    // Handlers 6 climb finished, 7 weapon change, 8 reload finished, 9 weapon taken.
    void CreateMarkerHandlers() override;

    // The blood sprays and dropper from the game definitions (warned when missing).
    void InitBlood();
    // The health bar a definition asks for.
    void InitHealthBar(TEntityDef* def);
    // Moves the other character and this one apart by their collision
    // cylinders' overlap (the standing one does not move).
    void PushApart(CEBaseCharacter* other);
    // Collision and bump against every other live, active character.
    void CharacterCollision();
    void LeaveSquad();

    ICmdChannel* m_CmdChannel = nullptr;
    CEBaseItem* m_Weapons[kWeaponSlots] = {};
    int32_t m_CurrentSlot = 0;
    int32_t m_Ammo[kAmmoTypes] = {};
    int32_t m_NpcStance = 0;
    float m_RageLimit = 100.0f;
    float m_Rage = 0.0f;
    float m_Accuracy = 1.0f;
    float m_FireThrottle = 1.0f;
    CFXBloodSpray* m_pBloodSpray = nullptr;
    CFXBloodSpray* m_pBloodSpray2 = nullptr;
    CFXBloodDropper* m_pBloodDropper = nullptr;
    float m_Bleeding = 0.0f;
    CAttachedPartSys* m_pHealthBar = nullptr;
    int32_t m_CharCollision = 1;
    int32_t m_PendingSlot = -1;
    CEBaseItem* m_pWeaponToTake = nullptr;
    int32_t m_AimFar = 1;
    TCharCylinder m_ColCylinder = {{0, 0, 0}, 0.35f, 1.8f};
    TCharCylinder m_BumpCylinder = {{0, 0, 0}, 0.35f, 1.8f};
    int32_t m_Race = 1;
    int32_t m_SniperMode = 0;
    CAI_Squad* m_pSquad = nullptr;
};

class CENPC : public CEBaseCharacter {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "npc"; }
    TEntityCreateFunc GetCreateFunc() override { return &CENPC::CreateFunc; }
    float GetDifficultyFactor() override { return m_DifficultyFactor; }
    float GetDamageFactor() override { return m_DamageFactor; }
    // Character defaults; every ammunition count 32000.
    int32_t OnCreate() override;
    // The sphere figure, the character, difficulty scaling, the brain and a
    // command channel of its own (standing). 0, or 1 when the channel cannot
    // be set up.
    int32_t Init(TEntityDef* def) override;
    int32_t Destroy() override;
    // The character frame, the brain, the channel, the weapon drop. 0.
    int32_t Frame() override;
    // The brain hears of it; a player's killing hit counts.
    int32_t OnDamage(TDamageInfo* info) override;
    // The character's death, the brain off, the weapons dropped 1 s later.
    void OnDeath(TDamageInfo* info) override;
    // The character's revive; the brain on again, no weapon drop pending.
    void Revive(float health) override;
    int32_t IsAggressive() override { return m_NpcStance; }

    // The weapons leave the dead NPC (see the Part's mission rules).
    void DropWeapons();
    void SetAggressive(int32_t on);
    // The NPC's driver (its channel's), or null.
    CCharDriver* GetCharDriver() const;
    int32_t CanWalk(const float from[3], const float to[3]);
    // The brain's bump; the player is pushed away 1.8 by the AI.
    void OnBump(CEBaseCharacter* other);
    void PushPlayer();
    // Mission animations through the driver.
    void PlayScriptedAnim(int32_t id, int32_t loop);
    void StopScriptedAnim();
    // Whether the brain lets its shots hurt other NPCs.
    int32_t AllowsFriendlyFire() const;

    CCmdChannel* OwnChannel() const { return m_OwnChannel; }
    INpcBrain* GetBrain() const { return m_pBrain; }
    float GetWeaponDropTimer() const { return m_WeaponDropTimer; }
    const float* GetDropPoint() const { return m_DropPoint; }

    static constexpr int32_t kTypeId = 4097;

private:
    INpcBrain* m_pBrain = nullptr;
    int32_t m_BrainStarted = 0;
    CCmdChannel* m_OwnChannel = nullptr;
    float m_WeaponDropTimer = -1.0f;
    float m_DropPoint[3] = {};
    float m_DamageFactor = 1.0f;
    float m_DifficultyFactor = 1.0f;
};

// The player's mission statistics.
struct TPlayerStats {
    int32_t count0;  // shots
    int32_t count1;  // head shots of living NPCs
    int32_t count2;  // hits on living NPCs
    int32_t kills;
    int32_t sum;
    int32_t percentage;  // hits per shot, in percent
};

class CEPlayer : public CEBaseCharacter, public ICameraTarget {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "player"; }
    TEntityCreateFunc GetCreateFunc() override { return &CEPlayer::CreateFunc; }

    // ---- ICameraTarget ----
    void GetWorldTransform(float position[3], float rotation[9]) override {
        CEBase::GetWorldTransform(position, rotation);
    }
    int32_t TestCmdFlag(int32_t mask) override;
    // The camera's aim (degrees, pitch positive downwards) for the bone
    // controller: the spine turns toward it at a rate that reaches it in
    // `rate` seconds, the arms and the held weapon with it.
    void SetAimAngles(float x, float y, float rate) override;
    int32_t IsDead() override { return CEBaseCharacter::IsDead(); }

    int32_t OnCreate() override;
    // The character's children, then its sound slots enabled.
    int32_t SpawnChildren(TEntityDef* def) override;
    // The character's take and drop, the weapon held in the player's right
    // hand (see HandHook) while he carries it and hung at its own hook again
    // when he drops it; its sound slots are enabled while he carries it,
    // disabled when he drops it.
    int32_t TakeWeapon(CEBaseItem* weapon) override;
    void DropWeapon(CEBaseItem* weapon, const float* place = nullptr) override;
    // The sphere figure "TwoSphere", the character, speech kills, HUD health. 0.
    int32_t Init(TEntityDef* def) override;
    // The character frame, blur, rage, pickups and HUD. 0.
    int32_t Frame() override;
    // The character's damage; HUD health and the damage blur.
    int32_t OnDamage(TDamageInfo* info) override;
    void OnDeath(TDamageInfo* info) override;
    // The character's revive; the HUD's health follows.
    void Revive(float health) override;
    // Where the camera's aim line meets the shot world (300 times the aim
    // line from its start, the player's own body left out), or its far end.
    void GetAimPoint(float out[3]) override;
    // Unit vector from the player to the aim point.
    void GetLookDirection(float out[3]);
    // Unit vector from the current weapon (or 1 above the feet) to the aim
    // point; whether the aim point lies 1.2 or more away is kept.
    void GetAimDirection(float out[3]) override;
    int32_t IsAimFar() const { return m_AimFar; }
    int32_t IsAggressive() override;
    // Fires when the current weapon is ready: at the aim point, or, with an
    // empty clip, the empty click and a reload asked of the channel.
    int32_t Fire() override;
    int32_t Reload() override;
    // Takes the highlighted pickup (the pick-up animation) when upright.
    int32_t Use() override;
    int32_t SelectWeapon(int32_t slot) override;
    // Sniper mode on when off and a weapon is held.
    void StartAim();
    // Rage gain; a full meter turns into health over 2.01 s.
    void AddRage(float amount) override;

    // The player's reaction to an input command (weapon1 and the view
    // commands); in the sniper camera only action 21 is taken.
    void OnInputAction(int32_t id);
    // Set by the camera modes that aim (1, 4, 5, 7 to 12).
    int32_t m_InputLock = 0;
    const float* AimAngles() const { return m_AimAngles; }

    // Statistics: shots, hits on living NPCs, head shots.
    void AddStats(int32_t shots, int32_t hits, int32_t heads);
    const TPlayerStats& GetStats();
    void CountKill();
    CEBaseItem* GetHighlightedPickup() const { return m_pPickup; }
    float GetDamageBlur() const { return m_DamageBlur; }
    // A footstep every 0.365 s running, 0.5 s walking (the first one 0.1825
    // or 0.25 s after starting to move): the material under the player
    // plays its footstep slot (20) where the ground is.
    void PlayFootsteps();

    static constexpr int32_t kTypeId = 4098;

private:
    // Walking over items: health, ammunition and weapons.
    void TakePickups();
    // Where the player holds what he carries: on his right hand's bone (13 of
    // the human skeleton), the grip in the fist and the barrel along the
    // hand, so the weapon points where his arm does. False for a body
    // without that bone (the weapon then hangs at its own hook).
    bool HandHook(THook* hook) const;

    CEBaseItem* m_pPickup = nullptr;
    int32_t m_RunPressed = 0, m_MovePressed = 0, m_JumpPressed = 0, m_FirePressed = 0, m_AimPressed = 0;
    int32_t m_FireReleased = 1, m_AimReleased = 1;
    float m_DamageBlur = 0.0f;
    CCvar* m_DamageBlurMul = nullptr;
    int32_t m_KillCounter = 0;
    int32_t m_SpeechKills = 5;
    float m_RageDecayStart = 1e30f;
    float m_RageConversionEnd = -1.0f;
    TPlayerStats m_Stats = {0, 0, 0, 0, 0, 0};
    int32_t m_SwitchToSlot1 = 0;
    float m_AimAngles[3] = {};
    // The hooks the carried weapons' definitions give them, by slot, while
    // they are held in the hand.
    THook m_OwnHooks[kWeaponSlots] = {};
    CEBaseItem* m_HookedWeapons[kWeaponSlots] = {};
    float m_FootstepTimer = -1.0f;
    uint32_t m_FootstepKind = kStillFeet;
    // The footstep kinds: the channel's standing, running and walking.
    static constexpr uint32_t kStillFeet = 0x20000, kRunning = 0x8000, kWalking = 0x10000;
};
