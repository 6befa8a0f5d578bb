// Squads: named groups of characters that look after each other.
//
// What it is for. A brain's sense pass asks its character's squad how many
// members it has (a member that died has left it) and whether another
// member was hurt, and raises its squad-alert condition from that. The
// squad manager lives with the AI of a level; the mission runtime fills it
// from the mission's teams, and a character leaves its squad when it dies.
//
// Who owns what. The manager owns its squads and their names; a squad only
// points at its members, and each member points back at its squad (at most
// one squad per character through that pointer).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CAI_Squad;

// What a squad needs of a character: its squad pointer.
class IAI_SquadMember {
public:
    virtual ~IAI_SquadMember() = default;
    virtual CAI_Squad* GetSquad() const = 0;
    virtual void SetSquad(CAI_Squad* squad) = 0;
};

class CAI_Squad {
public:
    explicit CAI_Squad(const char* name);
    ~CAI_Squad();
    CAI_Squad(const CAI_Squad&) = delete;
    CAI_Squad& operator=(const CAI_Squad&) = delete;

    // Appends the character unless listed; it then points at this squad.
    void AddMember(IAI_SquadMember* member);
    // Takes the character out when it points at this squad and is listed,
    // keeping the others in order; its pointer is cleared.
    void RemoveMember(IAI_SquadMember* member);
    // Clears every member's pointer and empties the list.
    void Clear();

    // Walks the members: none null, none listed twice, each pointing back at
    // this squad. Null when all holds, else what is broken; debug and
    // sanitizer builds walk after each change and stop on a fault.
    const char* Validate() const;

    const std::string& GetName() const { return m_Name; }
    int32_t MemberCount() const { return int32_t(m_Members.size()); }
    IAI_SquadMember* GetMember(int32_t i) const { return m_Members[size_t(i)]; }

private:
    std::string m_Name;
    std::vector<IAI_SquadMember*> m_Members;
};

class CAI_SquadManager {
public:
    CAI_SquadManager() { m_Squads.reserve(32); }
    ~CAI_SquadManager() { Clear(); }
    CAI_SquadManager(const CAI_SquadManager&) = delete;
    CAI_SquadManager& operator=(const CAI_SquadManager&) = delete;

    // The first squad of exactly that name (letter case counts), or null.
    CAI_Squad* FindSquad(const char* name) const;
    // Appends a new empty squad; names need not be unique.
    CAI_Squad* NewSquad(const char* name);
    // Clears and frees every squad: no former member keeps a squad.
    void Clear();

    // Walks every squad (none null or listed twice, each valid).
    const char* Validate() const;

    int32_t SquadCount() const { return int32_t(m_Squads.size()); }
    CAI_Squad* GetSquad(int32_t i) const { return m_Squads[size_t(i)]; }

private:
    std::vector<CAI_Squad*> m_Squads;
};

// The level's squads (made and deleted with the AI of the level), or null.
extern CAI_SquadManager* g_pSquadManager;
