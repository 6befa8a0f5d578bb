// The sound entity and the sound slots of every entity.
//
// A sound entity ("sound", type 17) is a placed sound: the sound system
// plays it from the definition's sound record. Nested sound definitions of
// an entity become that entity's sound slots: numbered places (the child's
// group id) from which the entity plays its sounds. The slots refer to the
// sound entities, which belong to the game object like every entity.
//
// What is here is the class's place in the family and the slot list; the
// sound system's side (creating and playing the sounds) is added with it.
#pragma once
#include <cstdint>

#include "core/entities/base.h"

class CESound : public CEBase {
public:
    static CEBase* CreateFunc();
    int32_t GetTypeId() override { return kTypeId; }
    const char* GetTypeName() override { return "sound"; }
    TEntityCreateFunc GetCreateFunc() override { return &CESound::CreateFunc; }

    static constexpr int32_t kTypeId = 17;
};

class CSoundSlots {
public:
    struct TSlot {
        int32_t slot;
        CEBase* sound;  // the sound entity (the game object's)
    };

    explicit CSoundSlots(CEBase* owner) : m_Owner(owner) {}
    ~CSoundSlots() { m_Slots.Purge(); }
    CSoundSlots(const CSoundSlots&) = delete;
    CSoundSlots& operator=(const CSoundSlots&) = delete;

    // Adds the sound entity under the slot number.
    void Add(CEBase* sound, int32_t slot) { m_Slots.AddToTail({slot, sound}); }
    // Forgets a sound entity that goes away.
    void Remove(CEBase* sound) {
        for (int32_t i = m_Slots.Count() - 1; i >= 0; --i)
            if (m_Slots[i].sound == sound) m_Slots.Erase(i);
    }
    // The first sound entity of the slot, or null.
    CEBase* Find(int32_t slot) const {
        for (int32_t i = 0; i < m_Slots.Count(); ++i)
            if (m_Slots[i].slot == slot) return m_Slots[i].sound;
        return nullptr;
    }
    int32_t Count() const { return m_Slots.Count(); }
    CEBase* Owner() const { return m_Owner; }

private:
    CEBase* m_Owner;
    CUtlVector<TSlot> m_Slots;
};
