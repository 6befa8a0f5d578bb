// Fuzzes the entity blocks of level and mission entity files: the input is
// the file's text, read block by block as a level's entity file is (no game
// object: each definition read is freed again instead of spawned). Every
// definition is freed with its children, so the leak check sees any record
// the reader loses. An input counts as read once the reader took its first
// keyword (read on past the text's first token).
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
    static const bool ready = [] {
        g_pEntityFactory = new CEntityFactory;  // lives until the process ends
        const char* failed = g_pEntityFactory->Create() != 0 ? "CEntityFactory::Create"
                             : g_pEntityFactory->Init() != 0 ? "CEntityFactory::Init"
                                                             : nullptr;
        if (failed) KsFuzzSetupFailed(failed);
        return failed == nullptr;
    }();
    if (!ready) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    CParser parser;
    parser.LoadFromMemory(text.c_str());
    // Defines can blow a short input up to megabytes; the preprocessor has its own target.
    if (parser.GetTextLength() > 64 * 1024) return 0;
    const size_t firstEnd = ks_fuzz::FirstTokenEnd(text);
    PrecacheEntityBlocks(&parser);
    if (ks_fuzz::ReadPastFirstToken(parser, firstEnd)) KsFuzzReached();
    return 0;
}
