#include "core/ai/patterns/ai_pattern.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/parser/numrange.h"
#include "core/parser/parser.h"
#include "core/util/profiler.h"
#include "core/util/utils.h"
#include "core/util/ks_assert.h"
#include "core/host.h"

CPatternManager* g_pPatternManager = nullptr;

namespace {

// Numbers that "move" and "act" take as bits: whole numbers below 2^32
// (the text's digits read as a float); a larger one has no bits to give.
const double kPatBitsLimit = 4294967296.0;

bool PatBitsFit(float v) { return v >= 0.0f && double(v) < kPatBitsLimit; }

// The ranges of an event's other numbers (tunable). An event's time is
// seconds up to an hour: a longer one (or "nan", or "inf") would hold the
// brain under the pattern for good, so such an event is left out
// (departure: the design keeps every event read, whatever its numbers). A spread
// below 0.01 gives the exact time, so a negative one is a spread of none; its
// size is held to an hour as well. A turn ("rot") takes up to ten turns in up
// to an hour; beyond, the event does nothing, as one with bits too large.
const TNumRange kPatSecondsRange = {0.0, 3600.0};
const TNumRange kPatSpreadRange = {-3600.0, 3600.0};
const TNumRange kPatDegreesRange = {0.0, 3600.0};

// The number as bits, truncated (PatArgumentsFit has checked that it fits).
uint32_t PatNumber(const TPatternEvent* e, size_t i) { return uint32_t(double(e->numbers[i])); }

void PatMove(const TPatternEvent* e, IAI_PatternBrain* b) { b->PatternSetMove(PatNumber(e, 0), PatNumber(e, 1)); }
void PatAimEnemy(const TPatternEvent*, IAI_PatternBrain* b) { b->AimAtEnemy(); }
void PatAimEnemyLkp(const TPatternEvent*, IAI_PatternBrain* b) { b->FaceLastKnownPos(); }
void PatAct(const TPatternEvent* e, IAI_PatternBrain* b) { b->PatternQueueAction(PatNumber(e, 0)); }
void PatFaceEnemy(const TPatternEvent*, IAI_PatternBrain* b) { b->FaceEnemy(); }
void PatEvent(const TPatternEvent* e, IAI_PatternBrain* b) { b->Event(e->strings[0].c_str()); }
void PatCon(const TPatternEvent* e, IAI_PatternBrain*) {
    ReportMessage(TempFormat("%f: %s", double(g_TotalTime), e->strings[0].c_str()));
}
void PatRot(const TPatternEvent* e, IAI_PatternBrain* b) { b->TurnBy(e->numbers[0], e->numbers[1]); }
void PatEnable(const TPatternEvent* e, IAI_PatternBrain* b) { b->EnablePattern(e->strings[0].c_str(), 1); }
void PatDisable(const TPatternEvent* e, IAI_PatternBrain* b) { b->EnablePattern(e->strings[0].c_str(), 0); }

// Whether an event holds the arguments its action reads, numbers it takes as
// bits within their range.
bool PatArgumentsFit(const TPatternAction* a, const TPatternEvent* e) {
    if (e->strings.size() < size_t(a->needStrings) || e->numbers.size() < size_t(a->needNumbers)) return false;
    if (a->moves)
        for (size_t i = 0; i < size_t(a->needNumbers); ++i)
            if (!PatBitsFit(e->numbers[i])) return false;
    if (a->func == PatRot)
        return InNumRange(e->numbers[0], kPatDegreesRange) && InNumRange(e->numbers[1], kPatSecondsRange);
    return true;
}

bool PatIsNumber(const char* token) {
    if (!*token) return false;
    for (const char* c = token; *c; ++c)
        if (!((*c >= '0' && *c <= '9') || *c == '.')) return false;
    return true;
}

bool PatContains(const std::vector<std::string>& list, const char* name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// ---- patterns ----

CAI_Pattern::CAI_Pattern(const char* name) : m_Name(name ? name : "") { m_Events.reserve(16); }

CAI_Pattern::CAI_Pattern(IAI_PatternBrain* brain, const char* group)
    : m_pBrain(brain), m_GroupName(group ? group : "") {
    m_Events.reserve(16);
}

CAI_Pattern::~CAI_Pattern() { FreeEvents(); }

void CAI_Pattern::FreeEvents() {
    for (TPatternEvent* e : m_Events) delete e;
    m_Events.clear();
}

void CAI_Pattern::AddEvent(TPatternEvent* event, int32_t copy) {
    m_Events.push_back(copy ? new TPatternEvent(*event) : event);
}

void CAI_Pattern::Event(const char* name) {
    if (!m_Enabled || !name || !g_pPatternManager) return;
    const TPatternGroup* group = g_pPatternManager->FindGroup(m_GroupName.c_str());
    if (!group) return;
    if (m_Playing) {
        if (PatContains(group->stopEvents, name)) Stop();
    } else if (PatContains(group->startEvents, name)) {
        Start();
    }
}

void CAI_Pattern::Start() {
    if (!g_pPatternManager) return;
    const TPatternGroup* group = g_pPatternManager->FindGroup(m_GroupName.c_str());
    if (!group) return;
    m_Looped = group->looped;
    m_EventIndex = 0;
    if (group->members.empty()) return;
    size_t pick = size_t(RandomUnit() * float(group->members.size()));
    if (pick >= group->members.size()) pick = group->members.size() - 1;
    const CAI_Pattern* def = g_pPatternManager->FindPattern(group->members[pick].c_str());
    if (!def) return;
    FreeEvents();
    for (const TPatternEvent* e : def->m_Events) m_Events.push_back(new TPatternEvent(*e));
    m_Playing = 1;
    if (m_pBrain) m_pBrain->SetPatternControl(1);
    m_Timer = -1.0f;
}

void CAI_Pattern::Stop() {
    m_Playing = 0;
    m_Timer = -1.0f;
    if (m_pBrain) m_pBrain->SetPatternControl(0);
}

void CAI_Pattern::Enable(int32_t on) {
    m_Enabled = on;
    if (on && m_Playing)
        Start();
    else if (m_pBrain)
        m_pBrain->SetPatternControl(0);
}

void CAI_Pattern::Update(float dt) {
    if (!m_Playing || !m_Enabled || !g_pPatternManager) return;
    CProfileScope scope("CAI_Pattern::Update");
    if (m_Timer >= 0.0f) {
        m_Timer -= dt;
        // The running event goes on being applied while its time lasts.
        // Departure: a turn ("rot") would be started again every frame as
        // well, each time by its whole angle from where the last one
        // aimed, so that an event of 1.2 s turned the NPC sixty times at
        // 0.02 s frames and twelve times at 0.1 s frames, and a look round
        // ended facing a way that depended on the frame time. A turn is
        // started once, when its event begins, and takes the time it
        // names; the other actions still go on being applied.
        if (m_EventIndex < EventCount() && m_Action && m_Action != PatRot && m_EventIndex > 0) {
            const TPatternEvent* last = m_Events[size_t(m_EventIndex - 1)];
            const TPatternAction* a = g_pPatternManager->FindAction(last->action.c_str());
            if (a && PatArgumentsFit(a, last)) m_Action(last, m_pBrain);
        }
    }
    if (m_Timer >= 0.0f) return;
    if (m_EventIndex < EventCount()) {
        const TPatternEvent* e = m_Events[size_t(m_EventIndex)];
        const TPatternAction* a = g_pPatternManager->FindAction(e->action.c_str());
        if (a) {
            m_Action = a->func;
            m_Timer = e->spread < 0.01f ? e->time : RandomSpread(e->time, e->spread);
            if (PatArgumentsFit(a, e)) m_Action(e, m_pBrain);
            ++m_EventIndex;
            if (m_pBrain) m_pBrain->SetPatternControl(1);
            return;
        }
    }
    if (m_Looped)
        Start();
    else
        Stop();
}

// ---- the manager ----

CPatternManager::CPatternManager() {
    m_Patterns.reserve(16);
    m_Groups.reserve(16);
    m_Actions.reserve(20);
    struct Entry {
        const char* name;
        TPatternActionFunc func;
        int32_t moves, strings, numbers;
    };
    static const Entry kActions[] = {
        {"move", PatMove, 1, 0, 2},
        {"aim_enemy", PatAimEnemy, 0, 0, 0},
        {"aim_enemy_lkp", PatAimEnemyLkp, 0, 0, 0},
        {"act", PatAct, 1, 0, 1},
        {"face_enemy", PatFaceEnemy, 0, 0, 0},
        {"event", PatEvent, 0, 1, 0},
        {"con", PatCon, 0, 1, 0},
        {"rot", PatRot, 0, 0, 2},
        {"enable", PatEnable, 0, 1, 0},
        {"disable", PatDisable, 0, 1, 0},
    };
    for (const Entry& e : kActions)
        m_Actions.push_back(new TPatternAction{e.func, e.name, e.moves, e.strings, e.numbers});
}

CPatternManager::~CPatternManager() {
    Clear();
    for (TPatternAction* a : m_Actions) delete a;
}

void CPatternManager::Clear() {
    for (CAI_Pattern* p : m_Patterns) delete p;
    for (TPatternGroup* g : m_Groups) delete g;
    m_Patterns.clear();
    m_Groups.clear();
}

CAI_Pattern* CPatternManager::FindPattern(const char* name) const {
    for (CAI_Pattern* p : m_Patterns)
        if (name && p->GetName() == name) return p;
    return nullptr;
}

TPatternGroup* CPatternManager::FindGroup(const char* name) const {
    for (TPatternGroup* g : m_Groups)
        if (name && g->name == name) return g;
    return nullptr;
}

TPatternAction* CPatternManager::FindAction(const char* name) const {
    for (TPatternAction* a : m_Actions)
        if (name && a->name == name) return a;
    return nullptr;
}

TPatternGroup* CPatternManager::GetGroup(int32_t index) const {
    return index >= 0 && index < GetGroupCount() ? m_Groups[size_t(index)] : nullptr;
}

void CPatternManager::RegisterBrain(IAI_PatternBrain* brain) {
    if (brain && std::find(m_Brains.begin(), m_Brains.end(), brain) == m_Brains.end()) m_Brains.push_back(brain);
    KS_CHECK_STATE(ValidateBrains());
}

const char* CPatternManager::ValidateBrains() const {
    for (size_t i = 0; i < m_Brains.size(); ++i) {
        if (!m_Brains[i]) return "a null brain is registered";
        if (std::find(m_Brains.begin() + static_cast<std::ptrdiff_t>(i) + 1, m_Brains.end(), m_Brains[i]) !=
            m_Brains.end())
            return "a brain is registered twice";
    }
    return nullptr;
}

void CPatternManager::UnregisterBrain(IAI_PatternBrain* brain) {
    m_Brains.erase(std::remove(m_Brains.begin(), m_Brains.end(), brain), m_Brains.end());
    KS_CHECK_STATE(ValidateBrains());
}

void CPatternManager::BroadcastEvent(const char* name) {
    // A brain may leave the list while it hears the event: walk a copy.
    const std::vector<IAI_PatternBrain*> brains = m_Brains;
    for (IAI_PatternBrain* b : brains)
        if (std::find(m_Brains.begin(), m_Brains.end(), b) != m_Brains.end() && b->IsAwake()) b->Event(name);
}

int32_t CPatternManager::Load(const char* path) {
    // Groups go with the definitions, so a reload leaves no stale group
    // ahead of its new version.
    Clear();
    ReportMessage(TempFormat("parsing %s ....", path));
    CParser parser;
    if (parser.LoadFromFile(path) != 0) {
        ReportMessage(TempFormat("WARNING: couldn't open %s", path));
        return 1;
    }
    Parse(&parser);
    return 0;
}

void CPatternManager::Parse(CParser* parser) {
    // Words outside a block are skipped, as the format has it; the file holds
    // none, so they are damage: the first is said with its line, the rest counted.
    int32_t skipped = 0;
    while (parser->ReadToken()) {
        const bool pattern = parser->TokenIs("pattern");
        if (!pattern && !parser->TokenIs("group")) {
            if (skipped++ == 0)
                ReportMessage(TempFormat("WARNING: %s: '%s' starts no pattern or group block: skipped",
                                         parser->Where().c_str(), parser->GetToken()));
            continue;
        }
        // A block the file's end cuts short keeps what was read of it, and is said.
        const std::string where = parser->Where();
        if (!(pattern ? ParsePattern(parser) : ParseGroup(parser)))
            ReportMessage(TempFormat("WARNING: %s: the file ends inside this %s block (a cut file?)", where.c_str(),
                                     pattern ? "pattern" : "group"));
    }
    if (skipped > 1)
        ReportMessage(TempFormat("WARNING: %s: %d more words outside a pattern or group block skipped",
                                 parser->GetFileName() ? parser->GetFileName() : "(memory)", skipped - 1));
}

// A pattern's events are read as the file holds them, each keyword beside its value.
bool CPatternManager::ParsePattern(CParser* parser) {
    if (!parser->ReadToken()) return false;
    CAI_Pattern* pattern = new CAI_Pattern(parser->GetToken());
    m_Patterns.push_back(pattern);
    if (!parser->ReadToken()) return false;  // the opening brace, whatever it is
    for (;;) {
        if (!parser->ReadToken()) return false;
        TPatternEvent* e = new TPatternEvent;
        e->action = parser->GetToken();
        const std::string where = parser->Where();
        if (!parser->ReadToken()) {
            delete e;
            return false;
        }
        if (parser->TokenIs("(")) {
            for (;;) {
                if (!parser->ReadToken()) {
                    delete e;
                    return false;
                }
                if (parser->TokenIs(")")) break;
                // Digits beyond the float's range give its infinity, which no action's range holds.
                if (PatIsNumber(parser->GetToken()))
                    e->numbers.push_back(FloatOfNumber(NumberOfText(parser->GetToken())));
                else
                    e->strings.push_back(parser->GetToken());
            }
            if (!parser->ReadToken()) {
                delete e;
                return false;
            }
        }
        const std::string timeText = parser->GetToken();
        if (!parser->ReadToken()) {
            delete e;
            return false;
        }
        const std::string spreadText = parser->GetToken();
        const double time = NumberOfText(timeText.c_str()), spread = NumberOfText(spreadText.c_str());
        if (!InNumRange(time, kPatSecondsRange) || !InNumRange(spread, kPatSpreadRange)) {
            ReportMessage(TempFormat(
                "WARNING: %s: pattern %s: action \"%s\" time %s spread %s is out of range (time "
                "%s, spread %s seconds); the event is left out",
                where.c_str(), pattern->GetName().c_str(), e->action.c_str(), timeText.c_str(), spreadText.c_str(),
                NumRangeText(kPatSecondsRange).c_str(), NumRangeText(kPatSpreadRange).c_str()));
            delete e;
            if (!parser->ReadToken()) return false;
            if (parser->TokenIs("}")) return true;
            parser->RewindToken();
            continue;
        }
        e->time = static_cast<float>(time);
        e->spread = static_cast<float>(spread);
        const TPatternAction* a = FindAction(e->action.c_str());
        const bool counted =
            a && e->strings.size() >= size_t(a->needStrings) && e->numbers.size() >= size_t(a->needNumbers);
        if (a && !counted)
            ReportMessage(TempFormat(
                "WARNING: %s: pattern %s: action \"%s\" needs %d text and %d number arguments; "
                "the event does nothing",
                where.c_str(), pattern->GetName().c_str(), e->action.c_str(), a->needStrings, a->needNumbers));
        else if (a && !PatArgumentsFit(a, e) && a->func == PatRot)
            ReportMessage(
                TempFormat("WARNING: %s: pattern %s: action \"rot\" takes degrees and seconds, each %s; "
                           "the event does nothing",
                           where.c_str(), pattern->GetName().c_str(), NumRangeText(kPatDegreesRange).c_str()));
        else if (a && !PatArgumentsFit(a, e))
            ReportMessage(
                TempFormat("WARNING: %s: pattern %s: action \"%s\" takes whole numbers below 4294967296 "
                           "(bits); the event does nothing",
                           where.c_str(), pattern->GetName().c_str(), e->action.c_str()));
        pattern->AddEvent(e, 0);
        if (!parser->ReadToken()) return false;
        if (parser->TokenIs("}")) return true;
        parser->RewindToken();
    }
}

bool CPatternManager::ParseGroup(CParser* parser) {
    if (!parser->ReadToken()) return false;
    TPatternGroup* group = new TPatternGroup;
    group->name = parser->GetToken();
    m_Groups.push_back(group);
    if (!parser->ReadToken()) return false;  // the opening brace
    for (;;) {
        if (!parser->ReadToken()) return false;
        if (parser->TokenIs("event_start") || parser->TokenIs("event_stop")) {
            std::vector<std::string>& list = parser->TokenIs("event_start") ? group->startEvents : group->stopEvents;
            if (!parser->ReadToken()) return false;  // the list's brace
            // At least one name, then names up to the closing brace.
            if (!parser->ReadToken()) return false;
            list.push_back(parser->GetToken());
            for (;;) {
                if (!parser->ReadToken()) return false;
                if (parser->TokenIs("}")) break;
                list.push_back(parser->GetToken());
            }
        } else if (parser->TokenIs("looped")) {
            group->looped = 1;
        } else {
            group->members.push_back(parser->GetToken());
            if (!parser->ReadToken()) return false;
            if (parser->TokenIs("}")) return true;
            parser->RewindToken();
        }
    }
}
