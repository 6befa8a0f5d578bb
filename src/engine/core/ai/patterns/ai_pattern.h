// Behaviour patterns: short scripted action sequences that take an NPC over
// for a while.
//
// What it is for. An event on a brain ("ON_SEE_ENEMY", "ON_DAMAGE", or a
// name a mission script sends) starts a pattern group the NPC lists; the
// group picks one of its member patterns at random, and the pattern's
// events run in time order, each calling one of ten actions (move, act,
// turn, aim, raise an event ...). While a pattern plays the brain runs no
// schedule and its navigator stays stopped ("pattern control").
//
// The file "pattern.c" (data root):
//   pattern <name> { <action>[( <arg> ... )] <time> <spread> ... }
//   group <name> { [event_start { <event> ... }] [event_stop { ... }] [looped]
//                  <member pattern> ... }
// An argument made only of digits and '.' is a number, anything else (a
// minus sign too) is a text. A pattern ends at the first "}" after an
// event; a group ends at a "}" right after a member name, so members come
// last. Words outside blocks are skipped; a file cut short ends its block.
// The file is short: reading it does not stop to pump window messages
// (in a headless run every pump is a frame of the scripted input).
// An event's time is how long it lasts (re-applied every frame meanwhile,
// but a turn, which takes its own time, only once), varied uniformly by
// +- spread when spread is 0.01 or more.
//
// Who owns what. The manager (g_pPatternManager, made with the game
// object) owns the definitions, groups and actions; each brain owns one
// player (CAI_Pattern) per pattern group its NPC names, with deep copies of
// the events of the pattern it plays.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CParser;

// What a pattern does to its brain.
class IAI_PatternBrain {
public:
    virtual ~IAI_PatternBrain() = default;
    // The character driver's move (movestate bits, modifier flags) and queued action.
    virtual void PatternSetMove(uint32_t moveState, uint32_t modifier) = 0;
    virtual void PatternQueueAction(uint32_t action) = 0;
    virtual void AimAtEnemy() = 0;
    virtual void FaceLastKnownPos() = 0;
    // Faces the enemy (or target, or player) at once.
    virtual void FaceEnemy() = 0;
    virtual void Event(const char* name) = 0;
    virtual void TurnBy(float degrees, float time) = 0;
    virtual void EnablePattern(const char* group, int32_t on) = 0;
    virtual void SetPatternControl(int32_t on) = 0;
    // Hears broadcast events: it is active and alive.
    virtual int32_t IsAwake() = 0;
};

// One timed step of a pattern.
struct TPatternEvent {
    float time = 0.0f;
    float spread = 0.0f;
    std::string action;
    std::vector<std::string> strings;
    std::vector<float> numbers;
};

typedef void (*TPatternActionFunc)(const TPatternEvent* event, IAI_PatternBrain* brain);

struct TPatternAction {
    TPatternActionFunc func;
    std::string name;
    int32_t moves;  // 1 for "move" and "act"
    // Arguments it reads (a shorter event does nothing).
    int32_t needStrings;
    int32_t needNumbers;
};

struct TPatternGroup {
    std::vector<std::string> members;
    std::vector<std::string> startEvents;
    std::vector<std::string> stopEvents;
    int32_t looped = 0;
    std::string name;
};

// A pattern: a definition held by the manager, or a brain's player of one group.
class CAI_Pattern {
public:
    // A definition.
    explicit CAI_Pattern(const char* name);
    // A player of the group for the brain.
    CAI_Pattern(IAI_PatternBrain* brain, const char* group);
    virtual ~CAI_Pattern();
    CAI_Pattern(const CAI_Pattern&) = delete;
    CAI_Pattern& operator=(const CAI_Pattern&) = delete;

    // Appends an event (a copy when copy is set, else the pattern takes it).
    virtual void AddEvent(TPatternEvent* event, int32_t copy);

    // A name among the group's stop events stops a playing pattern; among
    // its start events starts one that is not playing. Nothing while
    // disabled or when the group does not exist.
    void Event(const char* name);
    // Picks a member of the group at random and plays it from its start.
    void Start();
    void Stop();
    // On while playing starts again; otherwise the brain's control is released.
    void Enable(int32_t on);
    // Runs the events due after dt seconds.
    void Update(float dt);

    const std::string& GetName() const { return m_Name; }
    const std::string& GetGroupName() const { return m_GroupName; }
    int32_t IsPlaying() const { return m_Playing; }
    int32_t IsEnabled() const { return m_Enabled; }
    int32_t IsLooped() const { return m_Looped; }
    int32_t EventCount() const { return int32_t(m_Events.size()); }
    const TPatternEvent* GetEvent(int32_t i) const { return m_Events[size_t(i)]; }
    int32_t EventIndex() const { return m_EventIndex; }
    float Timer() const { return m_Timer; }

private:
    void FreeEvents();

    std::vector<TPatternEvent*> m_Events;
    int32_t m_EventIndex = 0;
    float m_Timer = -1.0f;
    IAI_PatternBrain* m_pBrain = nullptr;
    std::string m_Name;
    std::string m_GroupName;
    int32_t m_Playing = 0;
    int32_t m_Looped = 0;
    int32_t m_Enabled = 1;
    TPatternActionFunc m_Action = nullptr;
};

class CPatternManager {
public:
    CPatternManager();
    virtual ~CPatternManager();
    CPatternManager(const CPatternManager&) = delete;
    CPatternManager& operator=(const CPatternManager&) = delete;

    // Forgets every definition and group and reads "pattern.c". 0, or 1
    // when the file cannot be opened (warned).
    int32_t Load(const char* path = "pattern.c");
    // The same from a parser holding the text.
    void Parse(CParser* parser);

    CAI_Pattern* FindPattern(const char* name) const;
    TPatternGroup* FindGroup(const char* name) const;
    TPatternAction* FindAction(const char* name) const;
    TPatternGroup* GetGroup(int32_t index) const;
    int32_t GetGroupCount() const { return int32_t(m_Groups.size()); }
    int32_t GetPatternCount() const { return int32_t(m_Patterns.size()); }
    CAI_Pattern* GetPattern(int32_t index) const { return m_Patterns[size_t(index)]; }

    // Brains hear broadcast events while registered (in registration order).
    void RegisterBrain(IAI_PatternBrain* brain);
    void UnregisterBrain(IAI_PatternBrain* brain);
    // Every registered brain that is awake gets the event.
    void BroadcastEvent(const char* name);
    // Walks the registered brains: none null, none listed twice. Null when
    // all holds, else what is broken; debug and sanitizer builds walk after
    // each registration and stop on a fault.
    const char* ValidateBrains() const;

private:
    void Clear();
    // Read one block; false when the text ends before its closing brace.
    bool ParsePattern(CParser* parser);
    bool ParseGroup(CParser* parser);

    std::vector<CAI_Pattern*> m_Patterns;
    std::vector<TPatternGroup*> m_Groups;
    std::vector<TPatternAction*> m_Actions;
    std::vector<IAI_PatternBrain*> m_Brains;
};

extern CPatternManager* g_pPatternManager;
