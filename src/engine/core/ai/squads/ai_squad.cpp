/*
 * Keeps the two-way link between squads and their members: a squad's list and each member's squad
 * pointer are changed together, and Validate checks that they agree. Adding a member first takes
 * it out of the squad it points at, so one call moves it between squads. The manager creates
 * squads with new and deletes them in its Clear, and a squad's destructor then clears its members'
 * pointers, so members still listed must be alive at that moment.
 */
#include "core/ai/squads/ai_squad.h"

#include <algorithm>

#include "core/util/ks_assert.h"

CAI_SquadManager* g_pSquadManager = nullptr;

CAI_Squad::CAI_Squad(const char* name) : m_Name(name ? name : "") { m_Members.reserve(16); }

CAI_Squad::~CAI_Squad() { Clear(); }

void CAI_Squad::AddMember(IAI_SquadMember* member) {
    // Null and already listed members are ignored before any link is touched, so a repeated call
    // changes nothing.
    if (!member || std::find(m_Members.begin(), m_Members.end(), member) != m_Members.end()) return;
    // A character is in one squad at a time: the one it points at lets it go.
    if (CAI_Squad* old = member->GetSquad()) old->RemoveMember(member);
    m_Members.push_back(member);
    member->SetSquad(this);
    KS_CHECK_STATE(Validate());
}

void CAI_Squad::RemoveMember(IAI_SquadMember* member) {
    if (!member || member->GetSquad() != this) return;
    auto it = std::find(m_Members.begin(), m_Members.end(), member);
    if (it == m_Members.end()) return;
    m_Members.erase(it);
    member->SetSquad(nullptr);
    KS_CHECK_STATE(Validate());
}

void CAI_Squad::Clear() {
    // Only pointers that still name this squad are reset; a member pointing at another squad keeps
    // that link.
    for (IAI_SquadMember* m : m_Members)
        if (m->GetSquad() == this) m->SetSquad(nullptr);
    m_Members.clear();
}

const char* CAI_Squad::Validate() const {
    for (size_t i = 0; i < m_Members.size(); ++i) {
        if (!m_Members[i]) return "a squad lists a null member";
        if (m_Members[i]->GetSquad() != this) return "a squad member does not point back at its squad";
        // Searches only the i entries before this one: finding nothing returns the end of that
        // range, so any other result is an earlier copy.
        if (std::find(m_Members.begin(), m_Members.begin() + static_cast<std::ptrdiff_t>(i), m_Members[i]) !=
            m_Members.begin() + static_cast<std::ptrdiff_t>(i))
            return "a squad lists a member twice";
    }
    return nullptr;
}

const char* CAI_SquadManager::Validate() const {
    for (size_t i = 0; i < m_Squads.size(); ++i) {
        if (!m_Squads[i]) return "a null squad is listed";
        if (std::find(m_Squads.begin(), m_Squads.begin() + static_cast<std::ptrdiff_t>(i), m_Squads[i]) !=
            m_Squads.begin() + static_cast<std::ptrdiff_t>(i))
            return "a squad is listed twice";
        if (const char* fault = m_Squads[i]->Validate()) return fault;
    }
    return nullptr;
}

CAI_Squad* CAI_SquadManager::FindSquad(const char* name) const {
    if (!name) return nullptr;
    for (CAI_Squad* s : m_Squads)
        if (s->GetName() == name) return s;
    return nullptr;
}

CAI_Squad* CAI_SquadManager::NewSquad(const char* name) {
    m_Squads.push_back(new CAI_Squad(name));
    KS_CHECK_STATE(Validate());
    return m_Squads.back();
}

void CAI_SquadManager::Clear() {
    for (CAI_Squad* s : m_Squads) delete s;
    m_Squads.clear();
}
