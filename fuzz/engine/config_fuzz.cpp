// Fuzzes the command interpreter: the input is split at its zero bytes into
// a configuration file, a file it may "exec" ("b.cfg") and a console line.
// After running them, the configuration is written and read back into a
// fresh registry; every saved variable and every bind must come back.
#include "fuzz_target.h"
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/cmd/cmdexec.h"
#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/console/console.h"
#include "fuzz_support.h"

namespace {

void Fresh(CCmdManager& m) {
    m.Destroy();
    m.Create(nullptr);
    cvars_init(&m);
    m.ApplyCvars();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::InstallRoot();
    static ks_fuzz::CFuzzKeys keys;
    g_pKeyService = &keys;
    static CConsole console;
    console.Create(nullptr);
    g_pConsole = &console;

    std::string parts[3];
    ks_fuzz::Split(data, size, parts, 3);
    ks_fuzz::WriteRootFile("a.cfg", reinterpret_cast<const uint8_t*>(parts[0].data()), parts[0].size());
    ks_fuzz::WriteRootFile("b.cfg", reinterpret_cast<const uint8_t*>(parts[1].data()), parts[1].size());

    CCmdManager first;
    Fresh(first);
    g_pCmdManager = &first;
    KsFuzzReached();
    ExecFile("a.cfg");
    console.Submit(parts[2].c_str());
    first.SetDefaultBinds();
    for (int i = 0; i < 3; ++i) first.Frame();
    if (first.WriteConfig() != 0) abort();

    CCmdManager second;
    Fresh(second);
    g_pCmdManager = &second;
    if (ExecFile("default.cfg") != 0) abort();
    for (int32_t i = 0; i < first.GetEntryCount(); ++i) {
        CCmdBase* e = first.GetEntry(i);
        if (e->IsCommand() || !e->HasFlags(kCmdSaved)) continue;
        float a = static_cast<CCvar*>(e)->GetFloatVal();
        float b = second.FindCvar(e->GetName())->GetFloatVal();
        if (std::fabs(a - b) > 1e-5f + 1e-6f * std::fabs(a)) abort();
    }
    if (first.GetBindCount() != second.GetBindCount()) abort();
    for (int32_t i = 0; i < first.GetBindCount(); ++i) {
        CBind* a = first.GetBind(i);
        CBind* b = second.FindBind(a->command->GetName());
        if (!b || a->combos.Count() != b->combos.Count()) abort();
        for (int32_t c = 0; c < a->combos.Count(); ++c)
            for (int k = 0, kb = 0; k < 4; ++k) {
                int32_t code = a->combos[c].keys[k];
                if (code == 0 || code == -1) continue;
                if (b->combos[c].keys[kb++] != code) abort();
            }
    }
    g_pCmdManager = nullptr;
    second.Destroy();
    first.Destroy();
    console.Destroy();
    g_pConsole = nullptr;
    return 0;
}
