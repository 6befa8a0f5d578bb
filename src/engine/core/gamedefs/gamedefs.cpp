// CGameDefs: reading, looking up and clearing the game-definitions table.
#include "core/gamedefs/gamedefs.h"

#include <cstdlib>
#include <cstring>

#include "core/parser/parser.h"
#include "core/util/utils.h"

CGameDefs* g_pGameDefs = nullptr;

namespace {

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

const TGameDef* CGameDefs::FindTyped(const char* name, int32_t type) const {
    const TGameDef* def = Find(name);
    if (!def) {
        ReportMessage(TempFormat("WARNING: game definition '%s' is missing, a default is used", name ? name : ""));
        return nullptr;
    }
    if (def->type != type) {
        ReportMessage(TempFormat("WARNING: game definition '%s' is a %s, not a %s; a default is used", name,
                                 TypeName(def->type), TypeName(type)));
        return nullptr;
    }
    return def;
}

int32_t CGameDefs::GetInt(const char* name, int32_t fallback) const {
    const TGameDef* def = FindTyped(name, GAMEDEF_INT);
    return def ? def->value.i : fallback;
}

float CGameDefs::GetFloat(const char* name, float fallback) const {
    const TGameDef* def = FindTyped(name, GAMEDEF_FLOAT);
    return def ? def->value.f : fallback;
}

const char* CGameDefs::GetString(const char* name, const char* fallback) const {
    const TGameDef* def = FindTyped(name, GAMEDEF_STRING);
    return def ? def->value.s : fallback;
}

void CGameDefs::GetVec(const char* name, const float fallback[3], float out[3]) const {
    const TGameDef* def = FindTyped(name, GAMEDEF_VEC);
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
                if (type == GAMEDEF_INT)
                    g_pGameDefs->AddInt(name, p_atoi(token));
                else if (type == GAMEDEF_FLOAT)
                    g_pGameDefs->AddFloat(name, static_cast<float>(atof(token)));
                else
                    g_pGameDefs->AddString(name, token);
                break;
            case GAMEDEF_VEC: {
                float v[3] = {0.0f, 0.0f, 0.0f};
                // A vector cut short by the end of the text is not added.
                if (p_vec3(parser, v) != 0) return;
                g_pGameDefs->AddVec(name, v);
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
    ParseGameDefs(&parser);
    return 0;
}
