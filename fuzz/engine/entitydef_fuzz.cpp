// Fuzzes the entity blocks of level and mission entity files: the input is
// the file's text, read block by block as a level's entity file is (no game
// object: each definition read is freed again instead of spawned). Every
// definition is freed with its children, so the leak check sees any record
// the reader loses.
#include "fuzz_target.h"
#include "fuzz_support.h"
#include <cstdint>
#include <string>
#include "core/cms/gameenv.h"
#include "core/game/entityfactory.h"
#include "core/parser/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::Quiet();
    // The factory names the entity classes a block's type may take.
    if (!g_pEntityFactory) {
        g_pEntityFactory = new CEntityFactory;
        g_pEntityFactory->Create();
        g_pEntityFactory->Init();
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    CParser parser;
    parser.LoadFromMemory(text.c_str());
    // Defines can blow a short input up to megabytes; the preprocessor has its own target.
    if (parser.GetTextLength() > 64 * 1024) return 0;
    KsFuzzReached();
    PrecacheEntityBlocks(&parser);
    return 0;
}
