// Trigger regions: which script characters stand in which regions, who
// entered and who left one since the previous frame, the AI events that
// says, and the region questions of conditions and actions.
//
// Two pair lists take turns as the current frame's and the previous frame's;
// both are in ascending NPC index (records are visited in order), so the
// entered and quit lists come out of one merge of the two by NPC index.
#include <cstring>

#include "core/cms/gameenv.h"
#include "core/cms/missionai.h"
#include "core/cms/missionscript.h"
#include "core/util/utils.h"

namespace {

// Regions one character is seen in per frame.
const int32_t kMaxRegionsPerNpc = 8;

bool HasRegion(const TRegionPair* pairs, int32_t count, uint16_t region) {
    for (int32_t i = 0; i < count; ++i)
        if (pairs[i].region == region) return true;
    return false;
}

// The pairs of one NPC at `from` in a list: their number.
int32_t RunOf(const CUtlVector<TRegionPair>& list, int32_t from) {
    int32_t end = from;
    while (end < list.Count() && list[end].npc == list[from].npc) ++end;
    return end - from;
}

bool ListHas(const CUtlVector<TRegionPair>& list, int32_t npc, int32_t region) {
    for (int32_t i = 0; i < list.Count(); ++i)
        if (list[i].npc == npc && list[i].region == region) return true;
    return false;
}

void Raise(int32_t& peak, int32_t count) {
    if (count > peak) peak = count;
}

}  // namespace

// This frame's regions are compared with the last frame's in one pass over the mission's people.
void CMissionScript::UpdateRegionEvents() {
    if (!m_MissionRunning) return;
    m_CurrentIsA = m_CurrentIsA ? 0 : 1;
    CUtlVector<TRegionPair>& current = CurrentRegionsRW();
    const CUtlVector<TRegionPair>& previous = PreviousRegions();
    current.RemoveAll();
    CGameEnv* env = GameEnv();
    for (int32_t i = 0; i < m_Npcs.Count(); ++i) {
        const CmsNPC* npc = m_Npcs[i];
        if (!npc->m_Bound || npc->m_Dead) continue;
        uint16_t ids[kMaxRegionsPerNpc];
        int32_t n = env->GetTouchedRegions(npc->m_Entity, ids, kMaxRegionsPerNpc);
        if (n > kMaxRegionsPerNpc) n = kMaxRegionsPerNpc;
        for (int32_t k = 0; k < n; ++k) current.AddToTail(TRegionPair{i, ids[k]});
    }
    m_Entered.RemoveAll();
    m_Quit.RemoveAll();
    int32_t c = 0, p = 0;
    while (c < current.Count() || p < previous.Count()) {
        const int32_t cn = c < current.Count() ? current[c].npc : INT32_MAX;
        const int32_t pn = p < previous.Count() ? previous[p].npc : INT32_MAX;
        if (cn < pn) {
            const int32_t run = RunOf(current, c);
            for (int32_t k = 0; k < run; ++k) m_Entered.AddToTail(current[c + k]);
            c += run;
        } else if (pn < cn) {
            const int32_t run = RunOf(previous, p);
            for (int32_t k = 0; k < run; ++k) m_Quit.AddToTail(previous[p + k]);
            p += run;
        } else {
            const int32_t cr = RunOf(current, c), pr = RunOf(previous, p);
            for (int32_t k = 0; k < cr; ++k)
                if (!HasRegion(&previous[p], pr, current[c + k].region)) m_Entered.AddToTail(current[c + k]);
            for (int32_t k = 0; k < pr; ++k)
                if (!HasRegion(&current[c], cr, previous[p + k].region)) m_Quit.AddToTail(previous[p + k]);
            c += cr;
            p += pr;
        }
    }
    for (int32_t i = 0; i < m_Entered.Count(); ++i)
        if (m_Entered[i].npc == 0) ReportMessage(TempFormat("entered region %d", m_Entered[i].region));
    for (int32_t i = 0; i < m_Quit.Count(); ++i)
        if (m_Quit[i].npc == 0) ReportMessage(TempFormat("quit region %d", m_Quit[i].region));
    Raise(m_PeakPairs, current.Count());
    Raise(m_PeakEntered, m_Entered.Count());
    Raise(m_PeakQuit, m_Quit.Count());
}

void CMissionScript::RaiseRegionEvents() {
    CGameEnv* env = GameEnv();
    IMissionAI* ai = MissionAI();
    for (int32_t pass = 0; pass < 2; ++pass) {
        const CUtlVector<TRegionPair>& list = pass == 0 ? m_Entered : m_Quit;
        const char* what = pass == 0 ? "ENTER" : "QUIT";
        for (int32_t k = 0; k < list.Count(); ++k) {
            const TRegionPair pair = list[k];
            CmsNPC* npc = pair.npc >= 0 && pair.npc < m_Npcs.Count() ? m_Npcs[pair.npc] : nullptr;
            if (!npc || !npc->IsActive()) continue;
            const char* name = env->GetEntityName(npc->m_Entity);
            ai->BroadcastEvent(TempFormat("%s_ON_%s_REGION_%i", name ? name : "", what, pair.region));
            if (pair.npc != 0) ai->Event(npc->m_Entity, TempFormat("ON_%s_REGION_%i", what, pair.region), pair.region);
        }
    }
}

bool CMissionScript::IsNpcInRegion(int32_t npc, int32_t region) const { return ListHas(CurrentRegions(), npc, region); }

bool CMissionScript::IsRegionOccupied(int32_t region) const {
    const CUtlVector<TRegionPair>& list = CurrentRegions();
    for (int32_t i = 0; i < list.Count(); ++i)
        if (list[i].region == region) return true;
    return false;
}

bool CMissionScript::HasEntered(int32_t npc, int32_t region) const { return ListHas(m_Entered, npc, region); }

bool CMissionScript::HasQuit(int32_t npc, int32_t region) const { return ListHas(m_Quit, npc, region); }

int32_t CMissionScript::FindNpcInRegion(int32_t team, int32_t region, bool alive) const {
    CGameEnv* env = GameEnv();
    for (int32_t i = 1; i < m_Npcs.Count(); ++i) {
        const CmsNPC* npc = m_Npcs[i];
        if (!npc) continue;
        if (alive ? !npc->IsActive() : npc->m_Bound != 0) continue;
        if (team != kCmsAny && team != npc->m_Team) continue;
        if (region == kCmsAny) return i;
        if (alive) {
            if (IsNpcInRegion(i, region)) return i;
            continue;
        }
        // Placed in the level but not yet spawned by the script: ask the entity.
        CEBase* entity = env->FindEntityByName(npc->m_Name);
        if (!entity) continue;
        uint16_t ids[kMaxRegionsPerNpc];
        int32_t n = env->GetTouchedRegions(entity, ids, kMaxRegionsPerNpc);
        if (n > kMaxRegionsPerNpc) n = kMaxRegionsPerNpc;
        for (int32_t k = 0; k < n; ++k)
            if (ids[k] == region) return i;
    }
    return -1;
}

void CMissionScript::SelectGroup(int32_t team, int32_t region, const CmsNPC* skip, CUtlVector<CEBase*>* out) const {
    out->RemoveAll();
    for (int32_t i = 1; i < m_Npcs.Count(); ++i) {
        const CmsNPC* npc = m_Npcs[i];
        if (!npc || npc == skip || !npc->IsActive()) continue;
        if (team != kCmsAny && npc->m_Team != team) continue;
        if (region != kCmsAny && !IsNpcInRegion(i, region)) continue;
        out->AddToTail(npc->m_Entity);
    }
}
