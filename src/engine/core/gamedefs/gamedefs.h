// CGameDefs: the game-definitions table, named and typed values that the
// data file "gamedefs.c" sets and game code looks up by name.
//
// "gamedefs.c" is a script (comments, "#include" and "#define" work as in
// every script) holding a sequence of triples: name, type, value. The type
// is an integer (a defined word may stand for it): 1 integer, 2 float,
// 3 string (one token; quote it to keep blanks), 4 vector (three floats,
// optionally in braces). Entries keep the order of the file; names compare
// exactly, letter case counting, and when a name is given twice the first
// entry wins. Numbers are checked where they are read: an entry the game
// reads has its range (the table beside the reader), any other number must
// fit its type; one outside is said with the file, the line and the range
// and not added.
//
// Game code either takes the entry from Find and reads the value field of
// the type it expects, or uses the typed getters, which check that the entry
// exists and has that type and otherwise warn and hand back the caller's
// default. The table is filled once at start-up and cleared at exit;
// `g_pGameDefs` reaches it.
#pragma once
#include <cstdint>
#include <string>

#include "core/util/utlvector.h"

class CParser;

// Entry types.
enum EGameDefType : int32_t {
    GAMEDEF_INT = 1,
    GAMEDEF_FLOAT = 2,
    GAMEDEF_STRING = 3,
    GAMEDEF_VEC = 4,
};

// Longest name kept.
const int kGameDefMaxName = 255;

struct TGameDef {
    int32_t type;  // EGameDefType
    char* name;    // DupString copy owned by the entry
    union {
        int32_t i;
        float f;
        char* s;  // DupString copy owned by the entry
        float v[3];
    } value;
};

class CGameDefs {
public:
    // Empty table with room for 256 entries.
    CGameDefs();
    ~CGameDefs();
    CGameDefs(const CGameDefs&) = delete;
    CGameDefs& operator=(const CGameDefs&) = delete;

    // Append one entry, copying the name (and the text).
    void AddInt(const char* name, int32_t value);
    void AddFloat(const char* name, float value);
    void AddString(const char* name, const char* text);
    void AddVec(const char* name, const float value[3]);
    // The first entry with exactly that name, or null.
    const TGameDef* Find(const char* name) const;
    // Frees every name and string value, then the entries.
    void Clear();
    int32_t Count() const { return m_Defs.Count(); }

    // Typed lookups: the value of the first entry of that name when it has
    // the type asked for; otherwise a warning naming the file and the
    // default, and the default.
    int32_t GetInt(const char* name, int32_t fallback) const;
    float GetFloat(const char* name, float fallback) const;
    const char* GetString(const char* name, const char* fallback) const;
    void GetVec(const char* name, const float fallback[3], float out[3]) const;

    // The file the entries were read from, for the lookups' warnings.
    void SetFile(const char* path) { m_File = path ? path : ""; }

private:
    TGameDef* Append(int32_t type, const char* name);
    // fallback: the caller's default as the warning shows it.
    const TGameDef* FindTyped(const char* name, int32_t type, const std::string& fallback) const;

    CUtlVector<TGameDef> m_Defs;
    std::string m_File = "gamedefs.c";
};

extern CGameDefs* g_pGameDefs;

// Reports "parsing <path> ....", loads the file and reads its entries into
// g_pGameDefs. Returns 0, or 1 when the file cannot be opened (reported;
// the table is unchanged).
int32_t LoadGameDefs(const char* path);
// Reads triples from a loaded parser into g_pGameDefs until the text ends.
void ParseGameDefs(CParser* parser);
