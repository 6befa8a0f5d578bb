// Fuzzes the game-definitions reader: the input is a "gamedefs.c" text read
// into a fresh table, then looked up through every typed getter.
// Preprocessed texts above 64 KB are skipped (see below). The reader passes
// over a definition it cannot take and reads on (so a long enough text of
// any words holds one by chance): an input counts as read once its first
// definition is in the table.
#include "fuzz_target.h"
#include "fuzz_support.h"
#include <cstdint>
#include <string>

#include "core/gamedefs/gamedefs.h"
#include "core/parser/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::Quiet();
    std::string text(reinterpret_cast<const char*>(data), size);
    CGameDefs defs;
    CGameDefs* saved = g_pGameDefs;
    g_pGameDefs = &defs;
    CParser parser;
    parser.LoadFromMemory(text.c_str());
    // Defines can blow a short input up to megabytes of tokens, each with a
    // warning; the preprocessor has a fuzz target of its own, so keep each
    // run here to texts of a size a definitions file has.
    if (parser.GetTextLength() > 64 * 1024) {
        g_pGameDefs = saved;
        return 0;
    }
    ParseGameDefs(&parser);
    const std::string first = ks_fuzz::FirstToken(text).substr(0, kGameDefMaxName);
    if (!first.empty() && defs.Find(first.c_str())) KsFuzzReached();
    const float zero[3] = {0, 0, 0};
    float v[3];
    for (const char* name : {"speed", "char.spray.filename", "char.blooddropper.hook", "x"}) {
        defs.GetInt(name, 0);
        defs.GetFloat(name, 0.0f);
        defs.GetString(name, "");
        defs.GetVec(name, zero, v);
    }
    defs.Clear();
    g_pGameDefs = saved;
    return 0;
}
