// The sound entity and the sound slots of every entity.
//
// A sound entity ("sound", type 17) is a placed sound: the sound system
// (sound/sound.h) makes its buffer or stream from the definition's sound
// record when the game spawns it, and plays, moves and stops it. Nested
// sound definitions of an entity become that entity's sound slots: numbered
// places (the child's group id) from which the entity plays its sounds. A
// slot holds up to 16 sound entities; asking a slot to play picks one of
// them at random (the program's seeded generator), stopping the one picked
// before. The slots refer to the sound entities, which belong to the game
// object like every entity.
#pragma once
#include <cstdint>

#include "core/entities/base.h"

class CESound : public CEBase {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "sound"; }
    TEntityCreateFunc GetCreateFunc() override { return &CESound::CreateFunc; }
    // Copies the path, volume, looping, stream flag, replay bounds and
    // distances of the definition's sound record. 0.
    int32_t Init(TEntityDef* def) override;
    // Releases the sound's buffer, then the path copy. 0.
    int32_t Destroy() override;
    int32_t Frame() override { return CEBase::Frame(); }

    const char* GetPath() const { return m_Path; }
    float GetVolume() const { return m_Volume; }
    void SetVolume(float volume) { m_Volume = volume; }
    bool IsLooped() const { return m_Looped != 0; }
    bool IsStream() const { return m_Stream != 0; }
    bool IsPlaying() const { return m_Playing != 0; }
    void SetPlaying(int32_t playing) { m_Playing = playing; }
    int32_t GetPlayMode() const { return m_PlayMode; }
    void SetPlayMode(int32_t mode) { m_PlayMode = mode; }
    float GetMinDistance() const { return m_MinDistance; }
    float GetMaxDistance() const { return m_MaxDistance; }
    // The random replay: true when the drawn interval has passed (game
    // frame time); false while either bound is not positive.
    bool UpdateReplayTimer();
    void SetReplayInterval(float minimum, float maximum) {
        m_ReplayMin = minimum;
        m_ReplayMax = maximum;
    }

    static constexpr int32_t kTypeId = 17;

private:
    char* m_Path = nullptr;
    float m_Volume = 0;
    int32_t m_Looped = 0;
    int32_t m_Stream = 0;
    int32_t m_Playing = 0;
    int32_t m_PlayMode = 0;
    float m_ReplayMax = 0, m_ReplayMin = 0;
    float m_NextReplay = 0;
    float m_ReplayElapsed = 0;
    float m_MinDistance = 0, m_MaxDistance = 0;
};

class CSoundSlots {
public:
    static const int32_t kSlotCount = 32;  // rows it has: slots 0 to 31
    static const int32_t kPerSlot = 16;    // sounds a row holds

    struct TRow {
        CESound* sounds[kPerSlot];
        int32_t count;
        int32_t lastPicked;  // -1: none yet
    };

    explicit CSoundSlots(CEBase* owner);
    ~CSoundSlots() { m_Rows.Purge(); }
    CSoundSlots(const CSoundSlots&) = delete;
    CSoundSlots& operator=(const CSoundSlots&) = delete;

    // Adds the sound entity to the slot and hangs it on the owner, so it
    // follows the owner. A slot outside 0 to kSlotCount - 1, or a full slot,
    // refuses it with a warning.
    void Add(CEBase* sound, int32_t slot);
    // Forgets a sound entity that goes away.
    void Remove(CEBase* sound);
    // Plays a random sound of the slot (see the file comment; the three hurt
    // slots are one group that never plays over itself, the reload and empty
    // slots never restart their own sound, a material's impact slot is
    // placed at its owner first).
    void Play(int32_t slot);
    // Reset3DMode with the mode for every sound of every slot
    // (kSoundSlotsEnabled, kSoundSlotsDisabled).
    void ForAll(int32_t mode);
    // The first sound entity of the slot, or null.
    CEBase* Find(int32_t slot) const;
    int32_t CountIn(int32_t slot) const;
    int32_t RowCount() const { return m_Rows.Count(); }
    const TRow* Row(int32_t slot) const { return slot >= 0 && slot < m_Rows.Count() ? &m_Rows[slot] : nullptr; }
    CEBase* Owner() const { return m_Owner; }

private:
    CUtlVector<TRow> m_Rows;
    CEBase* m_Owner;
};

// The play modes ForAll gives: the player's own sounds and those of the
// weapons it carries are enabled (played at the effects volume, not at their
// definitions' own); a weapon it drops is disabled again.
enum : int32_t { kSoundSlotsDisabled = 0, kSoundSlotsEnabled = 1 };

// The sound slots the game plays from: the group_id of an entity's nested
// sound definitions. A material's slots (impact, footstep) are named beside
// the material (core/sys/materials/materials.h).
enum : int32_t {
    kSoundSlotShot = 2,          // a weapon's shot or melee strike
    kSoundSlotReload = 4,        // a weapon's reload (not restarted while it plays)
    kSoundSlotEmpty = 5,         // a weapon's empty click (not restarted while it plays)
    kSoundSlotWeaponChange = 6,  // a character's weapon change or pickup
    kSoundSlotHurt = 9,          // hurt cries: 9, 18 and 19 never play over each other
    kSoundSlotDeath = 10,        // a character's death cry
    kSoundSlotSpeech = 16,       // the player's taunt after kills, an NPC's bark and taunt
    kSoundSlotHurtHeavy = 18,
    kSoundSlotHurtWorst = 19,
};

// Plays a random sound of the entity's slot (CSoundSlots::Play): the one call
// behind a weapon's reload (kSoundSlotReload), the player's taunt after kills
// and an NPC's bark or taunt (kSoundSlotSpeech). Nothing for a null entity, an
// entity without slots or a slot without sounds.
void PlaySoundSlot(CEBase* entity, int32_t slot);
