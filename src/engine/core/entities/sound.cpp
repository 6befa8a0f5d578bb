// The sound entity and the sound slots (see sound.h).
#include "core/entities/sound.h"

#include "core/game/entitydef.h"
#include "core/sys/materials/materials.h"
#include "core/util/utils.h"
#include "sound/sound.h"
#include "ui/hud/uihud.h"
#include "core/host.h"

// Holds the settings of a sound entity and groups an entity's sounds into numbered slots, from
// which one is picked at random to play. Init copies the definition's values, and Destroy takes
// the entity out of the sound system before freeing its path. CSoundSlots starts with a fixed set
// of rows that Add fills and Remove closes up. Play stores its pick in lastPicked, which later
// calls use to stop that sound or to stay silent while it is still playing.
CEBase* CESound::CreateFunc() { return new CESound; }

int32_t CESound::Init(TEntityDef* def) {
    const int32_t result = CEBase::Init(def);
    const TSoundDef& s = def->sound;
    FreeString(m_Path);
    // The old path is freed first so that Init can run again, and a null path is replaced so that
    // DupString is not handed null.
    m_Path = DupString(s.path ? s.path : "");
    m_Volume = s.volume;
    m_Looped = s.looped;
    m_Stream = s.stream;
    m_ReplayMax = s.replayMax;
    m_ReplayMin = s.replayMin;
    m_MinDistance = s.minDist;
    m_MaxDistance = s.maxDist;
    m_Playing = 0;
    // 0 means no wait has been drawn; UpdateReplayTimer clears m_ReplayElapsed itself when it
    // draws one.
    m_NextReplay = 0;
    return result;
}

int32_t CESound::Destroy() {
    CEBase::Destroy();
    if (g_pSound) g_pSound->RemoveSound(this);
    FreeString(m_Path);
    // Cleared so that a later Init does not free the same string again.
    m_Path = nullptr;
    return 0;
}

bool CESound::UpdateReplayTimer() {
    if (!(m_ReplayMax > 0) || !(m_ReplayMin > 0)) return false;
    if (m_NextReplay == 0) {
        // The wait lies between the two bounds: 2 and 6 with a random 0.25 give 3 seconds. The
        // call that draws it adds no frame time.
        m_NextReplay = m_ReplayMin + RandomUnit() * (m_ReplayMax - m_ReplayMin);
        m_ReplayElapsed = 0;
        return false;
    }
    m_ReplayElapsed += g_FrameTime;
    if (m_ReplayElapsed >= m_NextReplay) {
        // Back to 0, so true is returned once per wait and the next call draws a new one.
        m_NextReplay = 0;
        return true;
    }
    return false;
}

CSoundSlots::CSoundSlots(CEBase* owner) : m_Owner(owner) {
    for (int32_t i = 0; i < kSlotCount; ++i) m_Rows.AddToTail(TRow{{}, 0, -1});
}

void CSoundSlots::Add(CEBase* sound, int32_t slot) {
    // The type check is what makes the casts to CESound below valid.
    if (!sound || sound->GetTypeId() != CESound::kTypeId) return;
    // The design adds rows up to any slot asked for; the table keeps the rows
    // it starts with, which every slot the game plays from lies in, so a slot
    // read from a file can never grow it.
    if (slot < 0 || slot >= m_Rows.Count()) {
        ReportMessage(TempFormat("WARNING: sound '%s' has slot %d, outside 0 to %d: not added",
                                 sound->GetName() ? sound->GetName() : "", slot, m_Rows.Count() - 1));
        return;
    }
    TRow& row = m_Rows[slot];
    if (row.count >= kPerSlot) {
        ReportMessage(TempFormat("WARNING: sound slot %d is full (%d sounds): '%s' not added", slot, kPerSlot,
                                 static_cast<CESound*>(sound)->GetPath()));
        return;
    }
    row.sounds[row.count++] = static_cast<CESound*>(sound);
    sound->m_Hook.boneId = -1;
    if (m_Owner) m_Owner->AttachChild(sound, &sound->GetHook());
}

void CSoundSlots::Remove(CEBase* sound) {
    for (int32_t r = 0; r < m_Rows.Count(); ++r) {
        TRow& row = m_Rows[r];
        // Going backwards keeps the indexes still to be visited unchanged when later sounds move
        // down.
        for (int32_t i = row.count - 1; i >= 0; --i) {
            if (row.sounds[i] != sound) continue;
            for (int32_t k = i; k + 1 < row.count; ++k) row.sounds[k] = row.sounds[k + 1];
            --row.count;
            // lastPicked must keep naming the same sound: with A, B, C and lastPicked 2, removing
            // A makes it 1, still C.
            if (row.lastPicked == i)
                row.lastPicked = -1;
            else if (row.lastPicked > i)
                --row.lastPicked;
        }
    }
}

CEBase* CSoundSlots::Find(int32_t slot) const {
    const TRow* row = Row(slot);
    return row && row->count > 0 ? row->sounds[0] : nullptr;
}

int32_t CSoundSlots::CountIn(int32_t slot) const {
    const TRow* row = Row(slot);
    return row ? row->count : 0;
}

namespace {

// The last-picked sound of a row, or null.
CESound* LastPicked(const CSoundSlots::TRow* row) {
    return row && row->lastPicked >= 0 && row->lastPicked < row->count ? row->sounds[row->lastPicked] : nullptr;
}

bool StillPlaying(CESound* sound) { return sound && g_pSound && g_pSound->IsPlaying(sound); }

}  // namespace

void CSoundSlots::Play(int32_t slot) {
    if (slot < 0 || slot >= m_Rows.Count() || m_Rows[slot].count == 0) return;
    TRow& row = m_Rows[slot];
    // The three hurt slots act as one group: while the last pick of any of them plays, a new one
    // is dropped, even a heavier one.
    if (slot == kSoundSlotHurt || slot == kSoundSlotHurtHeavy || slot == kSoundSlotHurtWorst) {
        for (int32_t other : {kSoundSlotHurt, kSoundSlotHurtHeavy, kSoundSlotHurtWorst})
            if (StillPlaying(LastPicked(Row(other)))) return;
    }
    // These two slots wait only for their own last pick, not for each other's.
    if ((slot == kSoundSlotReload || slot == kSoundSlotEmpty) && StillPlaying(LastPicked(&row))) return;
    if (slot == kMaterialSoundImpact && g_pSound)
        for (int32_t i = 0; i < row.count; ++i) g_pSound->UpdateSoundPos(row.sounds[i], 1);
    // Stopped before the new pick, which may be the same sound, so it starts afresh.
    if (CESound* previous = LastPicked(&row))
        if (g_pSound) g_pSound->StopSound(previous);
    // The min guards a RandomUnit of exactly 1: with three sounds 0.5 picks index 1, while 1.0
    // would give 3 and is held to 2.
    const int32_t pick = std::min(row.count - 1, int32_t(RandomUnit() * float(row.count)));
    row.lastPicked = pick;
    CESound* sound = row.sounds[pick];
    // The HUD shows the picked sound's subtitle; one without leaves the shown one.
    if (sound->GetSubtitle()) HudShowSubtitle(sound->GetSubtitle());
    if (g_pSound) {
        // The position is refreshed first so that the sound starts from where it is now.
        g_pSound->UpdateSoundPos(sound, 1);
        g_pSound->PlaySound(sound);
    }
}

void CSoundSlots::ForAll(int32_t mode) {
    if (!g_pSound) return;
    for (int32_t r = 0; r < m_Rows.Count(); ++r)
        for (int32_t i = 0; i < m_Rows[r].count; ++i) g_pSound->Reset3DMode(m_Rows[r].sounds[i], mode);
}

void PlaySoundSlot(CEBase* entity, int32_t slot) {
    // A null entity, or one without slots, is ignored.
    if (CSoundSlots* slots = entity ? entity->GetSoundSlots() : nullptr) slots->Play(slot);
}
