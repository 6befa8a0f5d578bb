// The mission-script reader: ".cms" text into the records of CMissionScript.
//
// Grammar (keywords ignore letter case, names keep it):
//   trigger NAME { group TEXT | flags INT | if { CONDITIONS } | do { ACTIONS } ... }
//   npc NAME { pos X Y Z | angles X Y Z | starthealth F | team TEAM | ai_brain B |
//              weapon W | appearance A | ai_firethrottle F ... }
//   npcs { NAME TEAM ... }     team { NAME ... }     timer { NAME ... }
//   var { float NAME NUMBER | npc NAME ... }
// A trigger with an error (in its items, its conditions or its actions) is
// dropped whole and reading goes on after its closing brace; a failed
// declaration block, or any other word at the top, fails the whole script.
// A number outside its range (the table below) is no such error: it is said
// with the range and the value kept in its place (the field's default: 0 in
// a trigger's records, an NPC's own default in its block), and reading
// goes on. Every message says where. The tables below give every condition and action
// with its operands.
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "core/cms/cmstrigger.h"
#include "core/cms/missionscript.h"
#include "core/game/entitydef.h"
#include "core/parser/numrange.h"
#include "core/parser/parser.h"
#include "core/util/utils.h"
#include "core/host.h"

namespace {

// The catalog used while no game editor gives one: it knows no brain, weapon
// or appearance, so every `npc` block is refused (and says which name).
class CEmptyNpcCatalog : public IMissionNpcCatalog {
public:
    int32_t FindBrain(const char*) override { return -1; }
    int32_t FindWeapon(const char*) override { return -1; }
    int32_t FindAppearance(const char*) override { return -1; }
    void AddTeamName(const char*) override {}
};

CEmptyNpcCatalog g_EmptyNpcCatalog;
IMissionNpcCatalog* g_pNpcCatalog = nullptr;

struct TCmsConditionWord {
    const char* word;
    int32_t kind;
    // Operands: "n1" NPC into operand 1, "r1"/"r2" region, "m1" team, "T1"
    // timer, "F1" float-variable index, "t" trigger-name text, "c" a
    // comparison, "s2" a trigger state into operand 2, "i2" an int, "V" the
    // comparison value.
    const char* operands;
};

const TCmsConditionWord kConditionWords[] = {
    {"map_init", kCondMapInit, ""},
    {"map_loaded", kCondMapLoaded, ""},
    {"triggerstate", kCondTriggerState, "t c s2"},
    {"trigger_enabled", kCondTriggerEnabled, "t c i2"},
    {"timer_elapsed", kCondTimerElapsed, "T1"},
    {"floatvar", kCondFloatVar, "F1 c V"},
    {"random", kCondRandom, "V"},
    {"npc_in_region", kCondNpcInRegion, "n1 r2"},
    {"npc_dead", kCondNpcDead, "n1"},
    {"npc_health_01", kCondNpcHealth01, "n1 c V"},
    {"npc_enters_region", kCondNpcEntersRegion, "n1 r2"},
    {"npc_quits_region", kCondNpcQuitsRegion, "n1 r2"},
    {"npc_alive", kCondNpcAlive, "n1"},
    {"npc_injured", kCondNpcInjured, "n1"},
    {"npc_state_ended", kCondNpcStateEnded, "n1"},
    {"any_npc_in_region", kCondAnyNpcInRegion, "r1"},
    {"no_npcs_in_region", kCondNoNpcsInRegion, "r1"},
    {"team_wiped", kCondTeamWiped, "m1"},
    {"team_injured", kCondTeamInjured, "m1"},
};

struct TCmsActionWord {
    const char* word;
    int32_t code;
    // Operands in order: "t1"/"t2" text, "i1".."i3" int, "n1".."n3" NPC,
    // "m1"/"m2" team, "r1"/"r2" region, "T1" timer, "f" float into V.x, "g"
    // float into V.y, "v" x y z into V, "w" x y z into W, "V" a value
    // function, "e" one token as text 1 and as int operand 1.
    const char* operands;
};

const TCmsActionWord kActionWords[] = {
    {"victory", kActVictory, ""},
    {"defeat", kActDefeat, ""},
    {"set_hudportrait", kActSetHudPortrait, "t1"},
    {"playmovie", kActPlayMovie, "t1"},
    {"condump", kActCondump, "t1"},
    {"run_trigger", kActRunTrigger, "t1"},
    {"spawn_entity", kActSpawnEntity, "t1"},
    {"destroy_entity", kActDestroyEntity, "t1"},
    {"load_map", kActLoadMap, "t1 t2"},
    {"enable_map", kActEnableMap, "e"},
    {"set_currentmission", kActSetCurrentMission, "i1"},
    {"camera_mode", kActCameraMode, "i1"},
    {"player_selectweapon", kActPlayerSelectWeapon, "i1"},
    {"enable_trigger", kActEnableTrigger, "t1 i2"},
    {"npc_stop_anim", kActNpcStopAnim, "n1"},
    {"npc_lookabout", kActNpcLookAbout, "n1"},
    {"spawn_npc", kActSpawnNpc, "n2"},
    {"npc_play_anim", kActNpcPlayAnim, "n1 i2"},
    {"npc_set_anim", kActNpcSetAnim, "n1 i2"},
    {"npc_killer", kActNpcKiller, "n1 i2"},
    {"npc_invulnerable", kActNpcInvulnerable, "n1 i2"},
    {"npc_enable_ai", kActNpcEnableAI, "n1 i2"},
    {"npc_set_taunt", kActNpcSetTaunt, "n1 i2"},
    {"npc_set_move_mode", kActNpcSetMoveMode, "n1 i2"},
    {"npc_no_rage", kActNpcNoRage, "n1 i2"},
    {"play_sound", kActPlaySound, "n1 i2"},
    {"npc_sethealth", kActNpcSetHealth, "n1 f"},
    {"npc_damage", kActNpcDamage, "n1 f"},
    {"npc_sethealth_01", kActNpcSetHealth01, "n1 f"},
    {"npc_move", kActNpcMove, "n1 v"},
    {"npc_attackmove", kActNpcAttackMove, "n1 v"},
    {"place_npc", kActPlaceNpc, "n1 v w"},
    {"npc_follow", kActNpcFollow, "n1 n2"},
    {"npc_joinfriend", kActNpcJoinFriend, "n1 n2"},
    {"npc_set_enemy", kActNpcSetEnemy, "n1 n2"},
    {"npc_setbehaviour", kActNpcSetBehaviour, "n1 t1"},
    {"npc_movetohint", kActNpcMoveToHint, "n1 t1"},
    {"npc_attackmovetohint", kActNpcAttackMoveToHint, "n1 t1"},
    {"team_clear", kActTeamClear, "m1"},
    {"spawn_team", kActSpawnTeam, "m2"},
    {"team_add", kActTeamAdd, "m1 n2"},
    {"team_del", kActTeamDel, "m1 n2"},
    {"team_follow", kActTeamFollow, "m1 n2"},
    {"team_joinfriend", kActTeamJoinFriend, "m1 n2"},
    {"team_enable_ai", kActTeamEnableAI, "m1 i2"},
    {"team_set_taunt", kActTeamSetTaunt, "m1 i2"},
    {"team_killer", kActTeamKiller, "m1 i2"},
    {"team_invulnerable", kActTeamInvulnerable, "m1 i2"},
    {"team_move", kActTeamMove, "m1 v"},
    {"team_attackmove", kActTeamAttackMove, "m1 v"},
    {"team_setbehaviour", kActTeamSetBehaviour, "m1 t1"},
    {"r_move", kActRegionMove, "r1 v"},
    {"r_attackmove", kActRegionAttackMove, "r1 v"},
    {"r_follow", kActRegionFollow, "r1 n2"},
    {"r_joinfriend", kActRegionJoinFriend, "r1 n2"},
    {"r_setbehaviour", kActRegionSetBehaviour, "r1 t1"},
    {"tr_move", kActTeamRegionMove, "m1 r2 v"},
    {"tr_attackmove", kActTeamRegionAttackMove, "m1 r2 v"},
    {"tr_follow", kActTeamRegionFollow, "m1 r2 n3"},
    {"tr_joinfriend", kActTeamRegionJoinFriend, "m1 r2 n3"},
    {"place_entity", kActPlaceEntity, "t1 v w"},
    {"set_floatvar", kActSetFloatVar, "t1 V"},
    {"floatvar_add", kActFloatVarAdd, "t1 V"},
    {"set_npcvar", kActSetNpcVar, "t1 n1"},
    {"set_npcvar_find1r", kActSetNpcVarFind1r, "t1 r1"},
    {"set_npcvar_find1r_unborn", kActSetNpcVarFind1rUnborn, "t1 r1"},
    {"progressbar_enable", kActProgressEnable, "i2 i3"},
    {"progressbar_to_01", kActProgressTo01, "V"},
    {"progressbar_topos", kActProgressToPos, "V"},
    {"progressbar_show", kActProgressShow, "i2"},
    {"timer_start", kActTimerStart, "T1 f"},
    {"timer_start_rand", kActTimerStartRand, "T1 f g"},
    {"timer_finish", kActTimerStop, "T1"},
    {"timer_abort", kActTimerStop, "T1"},
};

// The ranges of the script's numbers (tunable): what the actions can play.
// A number outside its range is said with the file, the line and the range,
// and its field keeps its default: the trigger or block it stands in is
// kept (dropping it took a mission's guards and its deadline with it).
// Places in metres, as an entity's origin.
const TNumRange kCmsPlaceRange = {-kMaxEntityCoordinate, kMaxEntityCoordinate};
// Angles in degrees: ten turns either way.
const TNumRange kCmsAngleRange = {-3600.0, 3600.0};
// Timer times and spreads in seconds: up to a day.
const TNumRange kCmsSecondsRange = {0.0, 86400.0};
// Health and damage points (a pistol shot takes 25 of a man's 100); damage
// below 0 heals.
const TNumRange kCmsHealthRange = {0.0, 1e6};
const TNumRange kCmsDamageRange = {-1e6, 1e6};
// Health as a share of the start health.
const TNumRange kCmsShareRange = {0.0, 1.0};
// A fire throttle: a multiplier of the pause between shots.
const TNumRange kCmsFactorRange = {0.0, 1000.0};
// Values compared and kept in float variables (counts, health, progress).
const TNumRange kCmsValueRange = {-1e9, 1e9};
// Integers: flags, region ids, modes, animations, weapons.
const TNumRange kCmsIntRange = kInt32Range;

// The range of an action's float operand ('f' V.x, 'g' V.y).
const TNumRange& ActionFloatRange(int32_t code) {
    switch (code) {
        case kActTimerStart:
        case kActTimerStartRand: return kCmsSecondsRange;
        case kActNpcSetHealth: return kCmsHealthRange;
        case kActNpcDamage: return kCmsDamageRange;
        case kActNpcSetHealth01: return kCmsShareRange;
        default: return kCmsValueRange;
    }
}

const char* const kCompareWords[] = {"EQ", "LE", "GE", "NE", "GT", "LT"};
const char* const kStateWords[] = {"waiting", "active", "done"};

// What a script that parses can ask for but this build cannot do: said once
// per keyword and script, with the line of its first use.
const char* const kInertActions[] = {"enable_map", "npc_lookabout"};

// Walks a keyword's operand codes ("n1 r2", see the tables above): each
// code's kind letter and its slot digit (0 when it has none) go to read, in
// order; false as soon as read fails.
template <typename Read>
bool ReadOperands(const char* operands, Read read) {
    for (const char* op = operands; *op;) {
        if (*op == ' ') {
            ++op;
            continue;
        }
        const char kind = op[0];
        const char slot = op[1] && op[1] != ' ' ? op[1] : 0;
        op += slot ? 2 : 1;
        if (!read(kind, slot)) return false;
    }
    return true;
}

}  // namespace

// Reads one script into a CMissionScript. Each Parse* answers true on success.
class CmsScriptParser {
public:
    CmsScriptParser(CMissionScript* script, CParser* parser, const char* path)
        : m_Script(script), m_Parser(parser), m_Path(path ? path : "(memory)") {}

    int32_t ParseTopLevel();

private:
    CMissionScript* m_Script;
    CParser* m_Parser;
    std::string m_Path;
    std::set<std::string> m_Said;

    // Braces open at the last token read (a brace inside quotes counts too).
    int32_t m_Depth = 0;

    // The next token (null at the end), following the brace depth.
    const char* Next() {
        const char* token = m_Parser->ReadToken();
        if (token && token[0] && !token[1]) {
            if (token[0] == '{') ++m_Depth;
            if (token[0] == '}') --m_Depth;
        }
        return token;
    }
    // The next token, or null with "token expected" reported.
    const char* Need() {
        const char* token = Next();
        if (!token) m_Parser->Error(CParser::kErrorTokenExpected);
        return token;
    }
    // Reads on until the brace depth is back at depth (or the text ends).
    void SkipTo(int32_t depth) {
        while (m_Depth > depth && Next()) {}
    }
    bool Is(const char* word) const { return m_Parser->TokenIs(word) != 0; }
    std::string Where() const { return m_Parser->Where(); }
    void Say(const std::string& text) { ReportMessage(TempFormat("%s (%s)", text.c_str(), Where().c_str())); }
    // Says once per script that a keyword cannot act in this build.
    void SayOnce(const char* word, const char* why);
    static void PumpMessages() {
        if (g_pApplication) g_pApplication->PumpMessages();
    }

    bool ParseTrigger();
    bool ParseTriggerItems(CmsTriggerDef* def);
    bool ParseConditions(CmsTriggerDef* def);
    bool ParseCondition(CmsCondition* c);
    bool ParseActions(CmsTriggerDef* def);
    bool ParseAction(CmsAction* a);
    bool ParseCompare(int32_t* out);
    bool ParseConditionValue(CmsCondition* c);
    bool ParseActionValue(CmsAction* a);
    bool OpenArgs();
    bool CloseArgs();
    bool ParseNpcBlock();
    bool ParseNpcsBlock();
    bool ParseTeamBlock();
    bool ParseTimerBlock();
    bool ParseVarBlock();
    bool Open(const char* block);
    // A number within `range` into *out; one outside it is said with the
    // range and *out keeps its value. False only when no token follows.
    bool ReadFloat(float* out, const TNumRange& range);
    bool ReadInt(int32_t* out, const TNumRange& range = kCmsIntRange);
    void SayOutOfRange(const char* token, const TNumRange& range, double kept);
    bool ReadNpc(int32_t* out);
    bool ReadTeam(int32_t* out);
    bool ReadText(char** out);
};

void CmsScriptParser::SayOnce(const char* word, const char* why) {
    if (!m_Said.insert(word).second) return;
    ReportMessage(TempFormat("WARNING: '%s' %s (%s)", word, why, Where().c_str()));
}

int32_t CmsScriptParser::ParseTopLevel() {
    PumpMessages();
    while (const char* token = Next()) {
        bool ok = true;
        if (Is("trigger")) {
            ParseTrigger();
        } else if (Is("npc")) {
            ok = ParseNpcBlock();
            if (!ok) Say("WARNING: NPCs could NOT be created");
        } else if (Is("npcs")) {
            ok = ParseNpcsBlock();
            if (!ok) Say("WARNING: NPCs could NOT be created");
        } else if (Is("team")) {
            ok = ParseTeamBlock();
            if (!ok) Say("WARNING: teams could NOT be created");
        } else if (Is("timer")) {
            ok = ParseTimerBlock();
            if (!ok) Say("WARNING: timers could NOT be created");
        } else if (Is("var")) {
            ok = ParseVarBlock();
            if (!ok) Say("WARNING: vars could NOT be created");
        } else {
            (void)token;
            m_Parser->Error(CParser::kErrorUnknownToken);
            ok = false;
        }
        if (!ok) return 1;
        PumpMessages();
    }
    return 0;
}

bool CmsScriptParser::Open(const char* block) {
    const char* token = Next();
    if (!token) {
        m_Parser->Error(CParser::kErrorTokenExpected);
        return false;
    }
    if (Is("{")) return true;
    Say(TempFormat("WARNING: '{' expected after %s", block));
    return false;
}

bool CmsScriptParser::ReadText(char** out) {
    const char* token = Need();
    if (!token) return false;
    FreeString(*out);
    *out = DupString(token);
    return true;
}

void CmsScriptParser::SayOutOfRange(const char* token, const TNumRange& range, double kept) {
    Say(TempFormat("WARNING: %s is out of range (%s) - %g kept", token, NumRangeText(range).c_str(), kept));
}

bool CmsScriptParser::ReadFloat(float* out, const TNumRange& range) {
    const char* token = Need();
    if (!token) return false;
    const double value = NumberOfText(token);
    if (InNumRange(value, range))
        *out = static_cast<float>(value);
    else
        SayOutOfRange(token, range, static_cast<double>(*out));
    return true;
}

bool CmsScriptParser::ReadInt(int32_t* out, const TNumRange& range) {
    const char* token = Need();
    if (!token) return false;
    // The value as written, before it meets its 32 bits.
    const int64_t value = p_atoi64(token);
    if (InNumRange(static_cast<double>(value), range))
        *out = static_cast<int32_t>(value);
    else
        SayOutOfRange(token, range, static_cast<double>(*out));
    return true;
}

bool CmsScriptParser::ReadNpc(int32_t* out) {
    const char* token = Need();
    if (!token) return false;
    *out = m_Script->GetNpcIndex(token);
    return true;
}

bool CmsScriptParser::ReadTeam(int32_t* out) {
    const char* token = Need();
    if (!token) return false;
    *out = m_Script->GetTeamIndex(token);
    return true;
}

// ---------------------------------------------------------------- triggers

bool CmsScriptParser::ParseTrigger() {
    CmsTriggerDef* def = static_cast<CmsTriggerDef*>(calloc(1, sizeof(CmsTriggerDef)));
    if (!def) return false;
    bool ok = false;
    const int32_t depth = m_Depth;
    if (const char* name = Need()) {
        def->name = DupString(name);
        ok = ParseTriggerItems(def);
    }
    if (ok) {
        m_Script->AddTrigger(def);
    } else {
        // Only this trigger is dropped: reading goes on after its block.
        Say(TempFormat("WARNING: trigger '%s' could NOT be created", def->name ? def->name : ""));
        SkipTo(depth);
    }
    FreeString(def->name);
    FreeString(def->group);
    for (CmsCondition& c : def->conditions) FreeString(c.name);
    for (CmsAction& a : def->actions) {
        FreeString(a.text1);
        FreeString(a.text2);
    }
    free(def);
    return ok;
}

bool CmsScriptParser::ParseTriggerItems(CmsTriggerDef* def) {
    if (!Next()) {
        m_Parser->Error(CParser::kErrorTokenExpected);
        return false;
    }
    if (!Is("{")) {
        Say("WARNING: '{' expected after trigger name");
        return false;
    }
    for (;;) {
        if (!Need()) return false;
        if (Is("}")) return true;
        if (Is("group")) {
            if (!ReadText(&def->group)) return false;
        } else if (Is("flags")) {
            if (!ReadInt(&def->flags)) return false;
        } else if (Is("if")) {
            // A block that fails fails its trigger: a trigger with half of
            // its conditions or actions would do what the script never said.
            if (!ParseConditions(def)) return false;
        } else if (Is("do")) {
            if (!ParseActions(def)) return false;
        } else {
            m_Parser->Error(CParser::kErrorUnknownToken);
            return false;
        }
    }
}

bool CmsScriptParser::ParseConditions(CmsTriggerDef* def) {
    if (!Need()) return false;
    if (!Is("{")) {
        Say("WARNING: '{' expected after 'if'");
        return false;
    }
    const int32_t inner = m_Depth;
    int32_t count = 0;
    while (count < kCmsMaxConditions && def->conditions[count].kind != 0) ++count;
    for (;;) {
        if (!Need()) return false;
        if (Is("}")) return true;
        if (Is("OR") || Is("(") || Is(")")) {
            // Groups of conditions have no meaning at run time (every
            // condition of a trigger must hold): refused rather than read
            // into a trigger that would then fire on the wrong conditions.
            Say(TempFormat("ERROR: condition groups ('OR', '(', ')') are not supported in trigger '%s'", def->name));
            return false;
        }
        if (count >= kCmsMaxConditions) {
            Say(TempFormat("WARNING: too many conditions for trigger '%s': excess ignored", def->name));
            SkipTo(inner - 1);
            return true;
        }
        CmsCondition* c = &def->conditions[count];
        if (!ParseCondition(c)) {
            FreeString(c->name);
            memset(c, 0, sizeof *c);
            return false;
        }
        ++count;
    }
}

bool CmsScriptParser::ParseCondition(CmsCondition* c) {
    const TCmsConditionWord* word = nullptr;
    for (const TCmsConditionWord& w : kConditionWords)
        if (Is(w.word)) word = &w;
    if (!word) {
        m_Parser->Error(CParser::kErrorUnknownToken);
        return false;
    }
    memset(c, 0, sizeof *c);
    c->kind = word->kind;
    return ReadOperands(word->operands, [&](char kind, char slot) {
        bool ok = true;
        switch (kind) {
            case 'n': ok = ReadNpc(&c->operand1); break;
            case 'r': ok = ReadInt(slot == '1' ? &c->operand1 : &c->operand2); break;
            case 'm': ok = ReadTeam(&c->operand1); break;
            case 'T':
            case 'F': {
                ok = Need() != nullptr;
                if (ok)
                    c->operand1 = kind == 'T' ? m_Script->GetTimerIndex(m_Parser->GetToken())
                                              : m_Script->GetFloatVarIndex(m_Parser->GetToken());
                break;
            }
            case 't': ok = ReadText(&c->name); break;
            case 'c': ok = ParseCompare(&c->compare); break;
            case 'i': ok = ReadInt(&c->operand2); break;
            case 's': {
                if (!Need()) return false;
                for (int32_t i = 0; i < 3; ++i)
                    if (Is(kStateWords[i])) c->operand2 = i + 1;
                if (c->operand2 == 0) {
                    m_Parser->Error(CParser::kErrorUnknownToken);
                    return false;
                }
                break;
            }
            case 'V': ok = ParseConditionValue(c); break;
            default: ok = false; break;
        }
        return ok;
    });
}

bool CmsScriptParser::ParseCompare(int32_t* out) {
    if (!Need()) return false;
    for (int32_t i = 0; i < 6; ++i) {
        if (Is(kCompareWords[i])) {
            *out = i + 1;
            return true;
        }
    }
    m_Parser->Error(CParser::kErrorUnknownToken);
    return false;
}

bool CmsScriptParser::OpenArgs() {
    if (!Need()) return false;
    if (Is("(")) return true;
    Say("WARNING: '(' expected after function name");
    return false;
}

bool CmsScriptParser::CloseArgs() {
    if (!Need()) return false;
    if (Is(")")) return true;
    Say("WARNING: ')' expected after function args");
    return false;
}

bool CmsScriptParser::ParseConditionValue(CmsCondition* c) {
    if (!Need()) return false;
    if (Is("const")) {
        c->valueFunc = kValConst;
        return OpenArgs() && ReadFloat(&c->constant, kCmsValueRange) && CloseArgs();
    }
    if (Is("floatvar")) {
        c->valueFunc = kValFloatVar;
        return OpenArgs() && ReadText(&c->name) && CloseArgs();
    }
    if (Is("npc_gethealth_01")) {
        c->valueFunc = kValNpcHealth01;
        return OpenArgs() && ReadNpc(&c->operand2) && CloseArgs();
    }
    m_Parser->Error(CParser::kErrorUnknownToken);
    return false;
}

bool CmsScriptParser::ParseActions(CmsTriggerDef* def) {
    if (!Need()) return false;
    if (!Is("{")) {
        Say("WARNING: '{' expected after 'do'");
        return false;
    }
    const int32_t inner = m_Depth;
    int32_t count = 0;
    while (count < kCmsMaxActions && def->actions[count].code != 0) ++count;
    for (;;) {
        if (!Need()) return false;
        if (Is("}")) return true;
        if (count >= kCmsMaxActions) {
            Say(TempFormat("WARNING: too many actions for trigger '%s': excess ignored", def->name));
            SkipTo(inner - 1);
            return true;
        }
        CmsAction* a = &def->actions[count];
        if (!ParseAction(a)) {
            FreeString(a->text1);
            FreeString(a->text2);
            memset(a, 0, sizeof *a);
            return false;
        }
        ++count;
    }
}

bool CmsScriptParser::ParseAction(CmsAction* a) {
    const TCmsActionWord* word = nullptr;
    for (const TCmsActionWord& w : kActionWords)
        if (Is(w.word)) word = &w;
    if (!word) {
        m_Parser->Error(CParser::kErrorUnknownToken);
        return false;
    }
    for (const char* inert : kInertActions)
        if (!strcmp(inert, word->word)) SayOnce(word->word, "has no effect");
    memset(a, 0, sizeof *a);
    a->code = word->code;
    if (a->code == kActTimerStop) a->operand2 = Is("timer_finish") ? 1 : 0;
    return ReadOperands(word->operands, [&](char kind, char slot) {
        int32_t* operand = slot == '1' ? &a->operand1 : slot == '2' ? &a->operand2 : &a->operand3;
        bool ok = true;
        switch (kind) {
            case 't': ok = ReadText(slot == '1' ? &a->text1 : &a->text2); break;
            case 'i':
            case 'r': ok = ReadInt(operand); break;
            case 'n': ok = ReadNpc(operand); break;
            case 'm': ok = ReadTeam(operand); break;
            case 'T':
                ok = Need() != nullptr;
                if (ok) a->operand1 = m_Script->GetTimerIndex(m_Parser->GetToken());
                break;
            case 'f': ok = ReadFloat(&a->vector[0], ActionFloatRange(a->code)); break;
            case 'g': ok = ReadFloat(&a->vector[1], ActionFloatRange(a->code)); break;
            case 'v':
                ok = ReadFloat(&a->vector[0], kCmsPlaceRange) && ReadFloat(&a->vector[1], kCmsPlaceRange) &&
                     ReadFloat(&a->vector[2], kCmsPlaceRange);
                break;
            case 'w':
                ok = ReadFloat(&a->angles[0], kCmsAngleRange) && ReadFloat(&a->angles[1], kCmsAngleRange) &&
                     ReadFloat(&a->angles[2], kCmsAngleRange);
                break;
            case 'V': ok = ParseActionValue(a); break;
            case 'e':
                ok = Need() != nullptr;
                if (ok) {
                    a->text1 = DupString(m_Parser->GetToken());
                    a->operand1 = p_atoi(m_Parser->GetToken());
                }
                break;
            default: ok = false; break;
        }
        return ok;
    });
}

bool CmsScriptParser::ParseActionValue(CmsAction* a) {
    if (!Need()) return false;
    struct TFunc {
        const char* word;
        int32_t code;
        char arg;  // 'c' constant, 'f' variable name, 'n' NPC, ' ' none
    };
    static const TFunc kFuncs[] = {
        {"const", kValConst, 'c'},
        {"floatvar", kValFloatVar, 'f'},
        {"npc_gethealth", kValNpcHealth, 'n'},
        {"npc_gethealth_01", kValNpcHealth01, 'n'},
        {"count_npcs_total", kValCountTotal, ' '},
        {"count_npcs_alive", kValCountAlive, ' '},
        {"count_npcs_dead", kValCountDead, ' '},
    };
    const TFunc* f = nullptr;
    for (const TFunc& candidate : kFuncs)
        if (Is(candidate.word)) f = &candidate;
    if (!f) {
        m_Parser->Error(CParser::kErrorUnknownToken);
        return false;
    }
    a->operand1 = f->code;
    if (!OpenArgs()) return false;
    bool ok = true;
    switch (f->arg) {
        case 'c': ok = ReadFloat(&a->vector[0], kCmsValueRange); break;
        case 'f': ok = ReadText(&a->text2); break;
        case 'n': ok = ReadNpc(&a->operand2); break;
        default: break;
    }
    return ok && CloseArgs();
}

// ---------------------------------------------------------------- declarations

bool CmsScriptParser::ParseNpcBlock() {
    const char* name = Need();
    if (!name) return false;
    CmsNPC* npc = new CmsNPC(name);
    int32_t team = kCmsNoTeam;
    bool teamGiven = false;
    bool ok = false;
    if (!Next()) {
        m_Parser->Error(CParser::kErrorTokenExpected);
    } else if (!Is("{")) {
        Say("WARNING: '{' expected after NPC name");
    } else {
        IMissionNpcCatalog* catalog = CMissionScript::NpcCatalog();
        for (;;) {
            if (!Need()) break;
            if (Is("}")) {
                ok = true;
                break;
            }
            CmsSpawnDesc& d = npc->m_Spawn;
            bool read = true;
            if (Is("pos")) {
                read = ReadFloat(&d.position[0], kCmsPlaceRange) && ReadFloat(&d.position[1], kCmsPlaceRange) &&
                       ReadFloat(&d.position[2], kCmsPlaceRange);
            } else if (Is("angles")) {
                read = ReadFloat(&d.angles[0], kCmsAngleRange) && ReadFloat(&d.angles[1], kCmsAngleRange) &&
                       ReadFloat(&d.angles[2], kCmsAngleRange);
            } else if (Is("starthealth")) {
                read = ReadFloat(&d.startHealth, kCmsHealthRange);
            } else if (Is("ai_firethrottle")) {
                read = ReadFloat(&d.fireThrottle, kCmsFactorRange);
            } else if (Is("team")) {
                read = ReadTeam(&team);
                teamGiven = true;
            } else if (Is("ai_brain") || Is("weapon") || Is("appearance")) {
                const bool brain = Is("ai_brain"), weapon = Is("weapon");
                const char* kind = brain ? "ai_brain" : weapon ? "weapon" : "appearance";
                const char* value = Need();
                read = value != nullptr;
                if (read) {
                    int32_t& index = brain ? d.brain : weapon ? d.weapon : d.appearance;
                    index = brain    ? catalog->FindBrain(value)
                            : weapon ? catalog->FindWeapon(value)
                                     : catalog->FindAppearance(value);
                    if (index < 0 && !weapon)
                        Say(TempFormat("WARNING: npc '%s': %s '%s' is not in the editor's list", npc->m_Name, kind,
                                       value));
                }
            } else {
                m_Parser->Error(CParser::kErrorUnknownToken);
                read = false;
            }
            if (!read) break;
        }
    }
    if (ok && (!npc->m_Name || !npc->m_Name[0] || npc->m_Spawn.brain < 0 || npc->m_Spawn.appearance < 0)) {
        if (npc->m_Spawn.brain == -2 || npc->m_Spawn.appearance == -2)
            Say(TempFormat("WARNING: npc '%s' needs an 'ai_brain' and an 'appearance'", npc->m_Name));
        ok = false;
    }
    if (!ok) {
        delete npc;
        return false;
    }
    m_Script->m_Npcs.AddToTail(npc);
    if (teamGiven) npc->SetTeam(m_Script, team);
    return true;
}

bool CmsScriptParser::ParseNpcsBlock() {
    if (!Open("'npc'")) return false;
    for (;;) {
        const char* name = Need();
        if (!name) return false;
        if (Is("}")) return true;
        std::string kept(name);
        int32_t team = kCmsNoTeam;
        if (!ReadTeam(&team)) return false;
        CmsNPC* npc = new CmsNPC(kept.c_str());
        npc->SetTeam(m_Script, team);
        m_Script->m_Npcs.AddToTail(npc);
    }
}

bool CmsScriptParser::ParseTeamBlock() {
    if (!Open("'team'")) return false;
    for (;;) {
        const char* name = Need();
        if (!name) return false;
        if (Is("}")) return true;
        m_Script->m_Teams.AddToTail(new CmsTeam(name));
        CMissionScript::NpcCatalog()->AddTeamName(name);
    }
}

bool CmsScriptParser::ParseTimerBlock() {
    if (!Open("'timer'")) return false;
    for (;;) {
        const char* name = Need();
        if (!name) return false;
        if (Is("}")) return true;
        m_Script->m_Timers.AddToTail(new CmsTimer{DupString(name), -1.0f});
    }
}

bool CmsScriptParser::ParseVarBlock() {
    if (!Open("'var'")) return false;
    for (;;) {
        if (!Need()) return false;
        if (Is("}")) return true;
        if (Is("float")) {
            const char* name = Need();
            if (!name) return false;
            std::string kept(name);
            float value = 0.0f;
            if (!ReadFloat(&value, kCmsValueRange)) return false;
            m_Script->m_FloatVars.AddToTail(new CmsFloatVar{DupString(kept.c_str()), value});
        } else if (Is("npc")) {
            const char* name = Need();
            if (!name) return false;
            m_Script->m_NpcVars.AddToTail(new CmsNpcVar{DupString(name), nullptr, -1});
        } else {
            m_Parser->Error(CParser::kErrorUnknownToken);
            return false;
        }
    }
}

// ---------------------------------------------------------------- entry points

int32_t CMissionScript::ParseMissionScript(const char* path) {
    ReportMessage(TempFormat("parsing %s ....", path ? path : ""));
    CParser parser;
    if (!path || parser.LoadFromFile(path) != 0) {
        ReportMessage(TempFormat("WARNING: couldn't open %s", path ? path : ""));
        return 1;
    }
    return ParseMissionText(&parser, path);
}

int32_t CMissionScript::ParseMissionText(CParser* parser, const char* path) {
    CmsScriptParser reader(this, parser, path);
    const int32_t result = reader.ParseTopLevel();
    if (result == 0) m_ScriptRead = true;
    return result;
}

void CMissionScript::SetNpcCatalog(IMissionNpcCatalog* catalog) { g_pNpcCatalog = catalog; }

IMissionNpcCatalog* CMissionScript::NpcCatalog() { return g_pNpcCatalog ? g_pNpcCatalog : &g_EmptyNpcCatalog; }
