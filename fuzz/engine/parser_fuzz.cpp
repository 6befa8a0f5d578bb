// Fuzzes the script tokenizer: the input is split at its zero bytes into a
// main script and two files it may include ("a.h", "b.c"); the script is
// loaded from the file system and from memory and read with every reading
// operation. Any text is tokens: an input counts as read once a token was
// read.
#include "fuzz_target.h"
#include <cstdint>
#include <cstring>
#include <string>

#include "core/parser/parser.h"
#include "fuzz_support.h"

namespace {

void ReadEverything(CParser& p) {
    int steps = 0;
    while (const char* t = p.ReadToken()) {
        KsFuzzReached();
        if (++steps > 20000) break;
        switch (t[0]) {
            case '=': {
                p_eval(&p);
                break;
            }
            case '{': {
                p.RewindToken();
                float v[3];
                p_vec3(&p, v);
                break;
            }
            case '@': p.SetDelimiters(t + 1); break;
            case '!': p.ResetDelimiters(); break;
            case '~':
                p.RewindToken();
                p.ReadToken();
                break;
            case '^': p.SkipTo(t + 1); break;
            case '?':
                p.Error(CParser::kErrorTokenExpected);
                p.Error(CParser::kErrorUnknownToken);
                break;
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
            case '-':
            case '+': p_atoi(t); break;
            default: p.TokenIs("#include"); break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!ks_fuzz::InstallRoot()) return 0;
    std::string parts[3];
    ks_fuzz::Split(data, size, parts, 3);
    ks_fuzz::WriteRootFile("main.c", reinterpret_cast<const uint8_t*>(parts[0].data()), parts[0].size());
    ks_fuzz::WriteRootFile("a.h", reinterpret_cast<const uint8_t*>(parts[1].data()), parts[1].size());
    ks_fuzz::WriteRootFile("b.c", reinterpret_cast<const uint8_t*>(parts[2].data()), parts[2].size());

    CParser fromFile;
    if (fromFile.LoadFromFile("main.c") == 0) ReadEverything(fromFile);
    CParser fromMemory;
    fromMemory.LoadFromMemory(parts[0].c_str());
    ReadEverything(fromMemory);
    return 0;
}
