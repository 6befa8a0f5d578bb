// Characters: the abstract base character, NPCs ("npc", 4097) and the
// player ("player", 4098).
//
// A character is an animated entity driven through a command channel
// (core/cmdchan/cmdchannel.h): it never moves itself; its channel's
// character physics moves its two collision spheres through the level and
// writes its transform, and the channel's state controller plays its state
// as animation events and calls on the character (fire, reload, select a
// weapon, use). It holds up to three weapons in inventory slots 0 to 2,
// ammunition per ammunition type, health and rage.
//
// The player's channel is the engine's g_pCmdChannel, bound at its first
// frame to g_pPlayer; the player is what the camera follows (it answers the
// camera's ICameraTarget). Each NPC owns a channel of its own, run by its
// frame and externally driven (its brain and character driver will tell it
// what to do; until they are built an NPC stands where it was placed).
//
// What is here is what the game object, the command channel, the character
// physics and the camera rely on; blood, ragdolls, animation layers,
// shooting and the AI come with their own work. Characters stand in the
// bind pose of their model until the animated entity is built.
#pragma once
#include <cstdint>

#include "core/entities/items.h"
#include "core/entities/physical.h"
#include "core/sys/camera/cameramanager.h"

class ICmdChannel;
class CCmdChannel;

class CEBaseCharacter : public CEAnimated {
public:
    static constexpr int32_t kWeaponSlots = 3;
    static constexpr int32_t kAmmoTypes = 16;

    int32_t GetTraceClass() override { return IsDead() ? kTraceClassDead : kTraceClassAlive; }
    int32_t GetRace() override { return m_Race; }
    // CEAnimated::Init; race and health from the definition. 0.
    int32_t Init(TEntityDef* def) override;
    // The physical children, then the nested weapons taken into their slots.
    int32_t SpawnChildren(TEntityDef* def) override;
    // The damage, a hit reaction for the channel, death at no health. 0.
    int32_t OnDamage(TDamageInfo* info) override;

    int32_t IsDead() const { return m_Health <= 0.0f ? 1 : 0; }
    void SetRageLimit(float limit) { m_RageLimit = limit; }
    void SetRage(float rage) { m_Rage = rage > m_RageLimit ? m_RageLimit : rage; }
    void AddRage(float rage) { SetRage(m_Rage + rage); }
    float GetRageLimit() const { return m_RageLimit; }
    float GetRage() const { return m_Rage; }
    void SetCmdChannel(ICmdChannel* channel) { m_CmdChannel = channel; }
    ICmdChannel* GetCmdChannel() const { return m_CmdChannel; }

    // ---- weapons and ammunition ----
    // The weapon of the current slot, or null.
    virtual CEBaseItem* GetCurrentWeapon();
    CEBaseItem* GetWeapon(int32_t slot) const;
    int32_t GetCurrentSlot() const { return m_CurrentSlot; }
    // Puts a weapon (258, 259) into its inventory slot, hidden and hung on
    // the character at its hook. 0, 1 refused.
    virtual int32_t TakeWeapon(CEBaseItem* weapon);
    // Cartridges of an ammunition type the character carries beside the clip.
    virtual int32_t GetAmmo(int32_t type) const;
    void SetAmmo(int32_t type, int32_t count);

    // ---- what the state controller asks of the character ----
    // 1 accepted, 0 refused.
    virtual int32_t Reload() { return 0; }
    virtual int32_t Use() { return 0; }
    virtual int32_t SelectWeapon(int32_t slot);
    // The current weapon's shot: 1 when it went off.
    virtual int32_t Fire();
    virtual int32_t SetSniperMode(int32_t on) { return on ? 0 : 1; }

protected:
    ICmdChannel* m_CmdChannel = nullptr;
    float m_Rage = 0.0f;
    float m_RageLimit = 0.0f;
    int32_t m_Race = 1;
    CEBaseItem* m_Weapons[kWeaponSlots] = {};
    int32_t m_CurrentSlot = 0;
    int32_t m_Ammo[kAmmoTypes] = {};
};

class CENPC : public CEBaseCharacter {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "npc"; }
    TEntityCreateFunc GetCreateFunc() override { return &CENPC::CreateFunc; }
    // CEBaseCharacter::Init, then a command channel of its own, standing. 0,
    // or 1 when the channel cannot be set up.
    int32_t Init(TEntityDef* def) override;
    int32_t Destroy() override;
    // Its channel's frame, then the entity's. 0.
    int32_t Frame() override;
    CCmdChannel* OwnChannel() const { return m_OwnChannel; }
    // The mission difficulty's factors (kinds 3 and 2) taken at Init.
    float GetDifficultyFactor() override { return m_DifficultyFactor; }
    float GetDamageFactor() override { return m_DamageFactor; }

    static constexpr int32_t kTypeId = 4097;

private:
    CCmdChannel* m_OwnChannel = nullptr;
    float m_DamageFactor = 1.0f;
    float m_DifficultyFactor = 1.0f;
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
    void SetAimAngles(float x, float y, float rate) override;
    int32_t IsDead() override { return CEBaseCharacter::IsDead(); }

    // The character's frame, then (while alive) the footsteps. 0.
    int32_t Frame() override;
    // A footstep every 0.365 s running, 0.5 s walking (the first one 0.1825
    // or 0.25 s after starting to move): the material under the player
    // plays its footstep slot (20) where the ground is.
    void PlayFootsteps();

    // The player's reaction to an input command (weapon1 and the view
    // commands); while the input is locked only action 21 is taken.
    void OnInputAction(int32_t id);
    // Fires when the current weapon is ready: at the aim point, or, with an
    // empty clip, the empty click and a reload asked of the channel.
    int32_t Fire() override;
    // Where the camera's aim line meets the shot world (300 times the aim
    // line from its start, the player's own body left out), or its far end.
    void GetAimPoint(float out[3]);
    int32_t GetSniperMode() const { return m_SniperMode; }
    int32_t SetSniperMode(int32_t on) override;
    // Set by the camera modes that aim (1, 4, 5, 7 to 12).
    int32_t m_InputLock = 0;
    const float* AimAngles() const { return m_AimAngles; }

    static constexpr int32_t kTypeId = 4098;

private:
    int32_t m_SniperMode = 0;
    float m_AimAngles[3] = {};
    float m_FootstepTimer = -1.0f;
    uint32_t m_FootstepKind = kStillFeet;
    // The footstep kinds: the channel's standing, running and walking.
    static constexpr uint32_t kStillFeet = 0x20000, kRunning = 0x8000, kWalking = 0x10000;
};
