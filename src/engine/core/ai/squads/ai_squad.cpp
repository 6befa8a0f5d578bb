#include "core/ai/squads/ai_squad.h"

#include <algorithm>

CAI_SquadManager* g_pSquadManager = nullptr;

CAI_Squad::CAI_Squad(const char* name) : m_Name(name ? name : "") { m_Members.reserve(16); }

CAI_Squad::~CAI_Squad() { Clear(); }

void CAI_Squad::AddMember(IAI_SquadMember* member) {
    if (!member || std::find(m_Members.begin(), m_Members.end(), member) != m_Members.end()) return;
    // A character is in one squad at a time: the one it points at lets it go.
    if (CAI_Squad* old = member->GetSquad()) old->RemoveMember(member);
    m_Members.push_back(member);
    member->SetSquad(this);
}

void CAI_Squad::RemoveMember(IAI_SquadMember* member) {
    if (!member || member->GetSquad() != this) return;
    auto it = std::find(m_Members.begin(), m_Members.end(), member);
    if (it == m_Members.end()) return;
    m_Members.erase(it);
    member->SetSquad(nullptr);
}

void CAI_Squad::Clear() {
    for (IAI_SquadMember* m : m_Members)
        if (m->GetSquad() == this) m->SetSquad(nullptr);
    m_Members.clear();
}

CAI_Squad* CAI_SquadManager::FindSquad(const char* name) const {
    if (!name) return nullptr;
    for (CAI_Squad* s : m_Squads)
        if (s->GetName() == name) return s;
    return nullptr;
}

CAI_Squad* CAI_SquadManager::NewSquad(const char* name) {
    m_Squads.push_back(new CAI_Squad(name));
    return m_Squads.back();
}

void CAI_SquadManager::Clear() {
    for (CAI_Squad* s : m_Squads) delete s;
    m_Squads.clear();
}
