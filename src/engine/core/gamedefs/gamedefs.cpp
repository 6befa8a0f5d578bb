// CGameDefs: reading, looking up and clearing the game-definitions table.
#include "core/gamedefs/gamedefs.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "core/parser/numrange.h"
#include "core/parser/parser.h"
#include "core/util/utils.h"

CGameDefs* g_pGameDefs = nullptr;

namespace {

// The ranges of the entries the game reads (tunable): what the blood effects
// can play. An integer or float entry of one of these names outside its range
// is refused where it is read, said with the file, the line and the range, and
// not added, so the game's lookup finds it missing and uses its default. A
// vector's three values each lie in its range. Any other number needs only to
// fit its type: an integer the 32 bits, a float a finite float.
struct TGameDefRange {
    const char* name;
    TNumRange range;
};
const TGameDefRange kGameDefRanges[] = {
    // Where a spray's droplets start and end behind the hit, in metres.
    {"char.spray.distmin", {0.0, 100.0}},
    {"char.spray.distmax", {0.0, 100.0}},
    {"char.spray2.distmin", {0.0, 100.0}},
    {"char.spray2.distmax", {0.0, 100.0}},
    // How far the droplets spread, in metres.
    {"char.spray.sizemax.0", {0.0, 100.0}},
    {"char.spray.sizemax.1", {0.0, 100.0}},
    {"char.spray2.sizemax.0", {0.0, 100.0}},
    {"char.spray2.sizemax.1", {0.0, 100.0}},
    // Decals one spray lays: a spray throws this many droplets for every point
    // of the hit's damage (a trace each), so a hundred is already thousands of
    // traces for one hit.
    {"char.spray.numdroplets", {0.0, 100.0}},
    {"char.spray2.numdroplets", {0.0, 100.0}},
    // 1 turns each decal along the spray, any other type turns it at random.
    {"char.spray.type", {0.0, 2.0}},
    {"char.spray2.type", {0.0, 2.0}},
    // The dropper's hook on the character, in metres from its origin.
    {"char.blooddropper.hook", {-100.0, 100.0}},
    // Seconds per droplet: above 0 (the dropper refuses 0), at most a minute.
    {"char.blooddropper.dropletperiod", {1e-3, 60.0}},
    // How far a droplet turns from straight down, 0 to 1.
    {"char.blooddropper.randomization", {0.0, 1.0}},
};

// The range of a name: its own, or what its type holds.
TNumRange RangeOf(const char* name, int32_t type) {
    for (const TGameDefRange& r : kGameDefRanges)
        if (strcmp(r.name, name) == 0) return r.range;
    if (type == GAMEDEF_INT) return kInt32Range;
    const double most = std::numeric_limits<float>::max();
    return {-most, most};
}

// True when every value lies in the name's range; otherwise says so (file,
// line, range) and the entry is not to be added.
bool InRangeOrSaid(CParser* parser, const char* name, int32_t type, const double* values, int count,
                   const char* shown) {
    const TNumRange range = RangeOf(name, type);
    for (int i = 0; i < count; ++i)
        if (!InNumRange(values[i], range)) {
            ReportMessage(
                TempFormat("ParseGameDefs(): WARNING: '%s' %s is out of range (%s) - not added, the "
                           "game's default is used (%s)",
                           name, shown, NumRangeText(range).c_str(), parser->Where().c_str()));
            return false;
        }
    return true;
}

const char* TypeName(int32_t type) {
    switch (type) {
        case GAMEDEF_INT: return "integer";
        case GAMEDEF_FLOAT: return "float";
        case GAMEDEF_STRING: return "string";
        case GAMEDEF_VEC: return "vector";
        default: return "unknown";
    }
}

}  // namespace

CGameDefs::CGameDefs() {
    if (m_Defs.Extend(256) == 0) m_Defs.RemoveAll();
}

CGameDefs::~CGameDefs() { Clear(); }

TGameDef* CGameDefs::Append(int32_t type, const char* name) {
    TGameDef def;
    memset(&def, 0, sizeof(def));
    def.type = type;
    def.name = DupString(name ? name : "");
    int32_t index = m_Defs.AddToTail(def);
    if (index < 0 || !def.name) {
        if (index >= 0) m_Defs.Erase(index);
        FreeString(def.name);
        ReportMessage("ERROR CGameDefs: out of memory");
        return nullptr;
    }
    return &m_Defs[index];
}

void CGameDefs::AddInt(const char* name, int32_t value) {
    if (TGameDef* def = Append(GAMEDEF_INT, name)) def->value.i = value;
}

void CGameDefs::AddFloat(const char* name, float value) {
    if (TGameDef* def = Append(GAMEDEF_FLOAT, name)) def->value.f = value;
}

void CGameDefs::AddString(const char* name, const char* text) {
    if (TGameDef* def = Append(GAMEDEF_STRING, name)) def->value.s = DupString(text ? text : "");
}

void CGameDefs::AddVec(const char* name, const float value[3]) {
    if (TGameDef* def = Append(GAMEDEF_VEC, name)) {
        def->value.v[0] = value[0];
        def->value.v[1] = value[1];
        def->value.v[2] = value[2];
    }
}

const TGameDef* CGameDefs::Find(const char* name) const {
    if (!name) return nullptr;
    for (int32_t i = 0; i < m_Defs.Count(); ++i)
        if (strcmp(m_Defs[i].name, name) == 0) return &m_Defs[i];
    return nullptr;
}

void CGameDefs::Clear() {
    for (int32_t i = 0; i < m_Defs.Count(); ++i) {
        FreeString(m_Defs[i].name);
        if (m_Defs[i].type == GAMEDEF_STRING) FreeString(m_Defs[i].value.s);
    }
    m_Defs.Purge();
}

const TGameDef* CGameDefs::FindTyped(const char* name, int32_t type, const std::string& fallback) const {
    const TGameDef* def = Find(name);
    if (!def) {
        ReportMessage(TempFormat("WARNING: game definition '%s' is missing from %s: the default %s is used",
                                 name ? name : "", m_File.c_str(), fallback.c_str()));
        return nullptr;
    }
    if (def->type != type) {
        ReportMessage(TempFormat("WARNING: game definition '%s' of %s is a %s, not a %s: the default %s is used", name,
                                 m_File.c_str(), TypeName(def->type), TypeName(type), fallback.c_str()));
        return nullptr;
    }
    return def;
}

int32_t CGameDefs::GetInt(const char* name, int32_t fallback) const {
    const TGameDef* def = FindTyped(name, GAMEDEF_INT, std::to_string(fallback));
    return def ? def->value.i : fallback;
}

float CGameDefs::GetFloat(const char* name, float fallback) const {
    const TGameDef* def = FindTyped(name, GAMEDEF_FLOAT, TempFormat("%g", static_cast<double>(fallback)));
    return def ? def->value.f : fallback;
}

const char* CGameDefs::GetString(const char* name, const char* fallback) const {
    const TGameDef* def = FindTyped(name, GAMEDEF_STRING, TempFormat("\"%s\"", fallback ? fallback : ""));
    return def ? def->value.s : fallback;
}

void CGameDefs::GetVec(const char* name, const float fallback[3], float out[3]) const {
    const TGameDef* def = FindTyped(name, GAMEDEF_VEC,
                                    TempFormat("{ %g %g %g }", static_cast<double>(fallback[0]),
                                               static_cast<double>(fallback[1]), static_cast<double>(fallback[2])));
    const float* v = def ? def->value.v : fallback;
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
}

void ParseGameDefs(CParser* parser) {
    if (!parser || !g_pGameDefs) return;
    const char* token = parser->ReadToken();
    while (token) {
        char name[kGameDefMaxName + 1];
        if (strlen(token) > static_cast<size_t>(kGameDefMaxName))
            ReportMessage(TempFormat("ParseGameDefs(): WARNING: name '%.40s...' cut to %d characters (%s)", token,
                                     kGameDefMaxName, parser->Where().c_str()));
        snprintf(name, sizeof(name), "%s", token);

        token = parser->ReadToken();
        if (!token) {
            parser->Error(CParser::kErrorTokenExpected);
            return;
        }
        const int32_t type = p_atoi(token);
        switch (type) {
            case GAMEDEF_INT:
            case GAMEDEF_FLOAT:
            case GAMEDEF_STRING:
                token = parser->ReadToken();
                if (!token) {
                    parser->Error(CParser::kErrorTokenExpected);
                    return;
                }
                if (type == GAMEDEF_STRING) {
                    g_pGameDefs->AddString(name, token);
                    break;
                }
                {
                    // The number as written, before it meets its 32 bits.
                    const double value =
                        type == GAMEDEF_INT ? static_cast<double>(p_atoi64(token)) : NumberOfText(token);
                    if (!InRangeOrSaid(parser, name, type, &value, 1, token)) break;
                    if (type == GAMEDEF_INT)
                        g_pGameDefs->AddInt(name, static_cast<int32_t>(value));
                    else
                        g_pGameDefs->AddFloat(name, static_cast<float>(value));
                }
                break;
            case GAMEDEF_VEC: {
                float v[3] = {0.0f, 0.0f, 0.0f};
                // A vector cut short by the end of the text is not added.
                if (p_vec3(parser, v) != 0) return;
                const double values[3] = {v[0], v[1], v[2]};
                const std::string shown = TempFormat("{ %g %g %g }", values[0], values[1], values[2]);
                if (InRangeOrSaid(parser, name, GAMEDEF_VEC, values, 3, shown.c_str())) g_pGameDefs->AddVec(name, v);
                break;
            }
            default:
                ReportMessage(TempFormat("ParseGameDefs(): WARNING: unknown property type for property '%s' (%s)", name,
                                         parser->Where().c_str()));
                break;
        }
        token = parser->ReadToken();
    }
}

int32_t LoadGameDefs(const char* path) {
    ReportMessage(TempFormat("parsing %s ....", path ? path : ""));
    if (!g_pGameDefs) {
        ReportMessage("ERROR LoadGameDefs(): no game-definitions table");
        return 1;
    }
    CParser parser;
    if (!path || parser.LoadFromFile(path) != 0) {
        ReportMessage(TempFormat("WARNING: couldn't open %s", path ? path : ""));
        return 1;
    }
    g_pGameDefs->SetFile(path);
    ParseGameDefs(&parser);
    return 0;
}
