// Fuzzes the command interpreter: the input is split at its zero bytes into
// a configuration file, a file it may "exec" ("b.cfg") and a console line.
// After running them, the configuration is written and read back into a
// fresh registry; every saved variable and every bind must come back. The
// interpreter passes over what it does not know and reads on, so an input
// counts as read once it took a statement of the file: its first token (a
// variable, command or statement the interpreter knows), or one that took
// effect: the configuration written differs from the one a run without
// input writes (a variable set, a bind made), or the file ran another
// ("exec").
#include "fuzz_target.h"
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/cmd/cmdexec.h"
#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/console/console.h"
#include "fuzz_support.h"

namespace {

// A registry with the game's vocabulary; false, with the step told, when it
// cannot be made.
bool Fresh(CCmdManager& m) {
    m.Destroy();
    if (m.Create(nullptr) != 0) {
        KsFuzzSetupFailed("CCmdManager::Create");
        return false;
    }
    cvars_init(&m);
    m.ApplyCvars();
    return true;
}

// Ends a configuration after its input as every run does, and writes it;
// the text written.
std::string Finish(CCmdManager& m) {
    m.SetDefaultBinds();
    for (int i = 0; i < 3; ++i) m.Frame();
    if (m.WriteConfig() != 0) abort();
    std::ifstream in(ks_fuzz::RootPath() + "default.cfg", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a run without input writes.
const std::string& Untouched() {
    static const std::string text = [] {
        CCmdManager m;
        if (!Fresh(m)) return std::string();
        CCmdManager* saved = g_pCmdManager;
        g_pCmdManager = &m;
        std::string written = Finish(m);
        g_pCmdManager = saved;
        m.Destroy();
        return written;
    }();
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!ks_fuzz::InstallRoot()) return 0;
    static ks_fuzz::CFuzzKeys keys;
    g_pKeyService = &keys;
    static CConsole console;
    if (console.Create(nullptr) != 0) {
        KsFuzzSetupFailed("CConsole::Create");
        return 0;
    }
    g_pConsole = &console;

    std::string parts[3];
    ks_fuzz::Split(data, size, parts, 3);
    ks_fuzz::WriteRootFile("a.cfg", reinterpret_cast<const uint8_t*>(parts[0].data()), parts[0].size());
    ks_fuzz::WriteRootFile("b.cfg", reinterpret_cast<const uint8_t*>(parts[1].data()), parts[1].size());

    const std::string& untouched = Untouched();
    CCmdManager first;
    if (!Fresh(first)) return 0;
    g_pCmdManager = &first;
    bool ranAnother = false, firstTaken = false;
    {
        const std::string firstToken = ks_fuzz::FirstToken(parts[0]);
        ks_fuzz::CMessageCapture said;
        ExecFile("a.cfg");
        ranAnother = said.Count("parsing ") > 1;  // the file's own line, then another's
        // The message shows the token escaped, and a long one cut.
        const std::string shown = "unknown token '" + PrintableText(firstToken.c_str()).substr(0, 64);
        firstTaken = !firstToken.empty() && !said.Said(shown.c_str());
    }
    console.Submit(parts[2].c_str());
    if (Finish(first) != untouched || ranAnother || firstTaken) KsFuzzReached();

    CCmdManager second;
    if (!Fresh(second)) return 0;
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
