// The interface's menu sounds and music as sound entities of the sound
// system: made as the game makes a "sound" entity (a definition of its own,
// never listed by the game object), played through g_pSound.
#include "sound/uisoundlink.h"

#include "core/entities/sound.h"
#include "core/game/entitydef.h"
#include "core/game/game.h"
#include "core/util/utils.h"
#include "sound/sound.h"
#include "ui/core/uilinks.h"

namespace {

class CMenuSound : public IMenuSound {
public:
    explicit CMenuSound(CESound* entity) : m_pEntity(entity) {}
    ~CMenuSound() override {
        // Destroy hands the buffer back to the sound system.
        m_pEntity->Destroy();
        delete m_pEntity;
    }
    void Restart() override {
        if (g_pSound) g_pSound->RestartSound(m_pEntity);
    }
    void PlayMusic() override {
        if (g_pSound) g_pSound->PlayMusic(m_pEntity);
    }
    void MuteMusic() override {
        if (g_pSound) g_pSound->MuteMusic(m_pEntity);
    }

private:
    CESound* m_pEntity;
};

class CSoundUILink : public IUISoundLink {
public:
    IMenuSound* CreateMenuSound(const TMenuSoundDesc& desc) override {
        if (!g_pSound || !desc.path) return nullptr;
        TEntityDef* def = CGame::AllocEntityDef();
        def->typeId = CESound::kTypeId;
        def->sound.path = DupString(desc.path);
        def->sound.volume = desc.volume;
        def->sound.minDist = desc.minDist;
        def->sound.maxDist = desc.maxDist;
        def->sound.is3D = desc.threeD;
        def->sound.looped = desc.looped;
        def->sound.stream = desc.stream;
        def->sound.playImm = desc.playImmediately;
        CESound* entity = static_cast<CESound*>(CESound::CreateFunc());
        entity->OnCreate();
        entity->Init(def);
        const int32_t failed = g_pSound->CreateSound(&def->sound, entity);
        CGame::DeleteEntityDef(def);
        if (failed) {
            // The menu keeps an empty slot; nothing of the attempt is kept.
            entity->Destroy();
            delete entity;
            return nullptr;
        }
        return new CMenuSound(entity);
    }
};

CSoundUILink g_SoundUILink;

}  // namespace

void InstallSoundUILink() { UISetSoundLink(&g_SoundUILink); }
