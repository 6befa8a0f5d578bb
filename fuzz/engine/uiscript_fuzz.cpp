// Fuzzes the interface script reader and the controls made from it: the
// input is the text of "scripts/ui/ui.c", read from a data root of its own
// (so its #include lines reach only files the input wrote there: the input
// is split at its zero bytes, the first part the script and the next two the
// files "a.c" and "b.c"). Every description the reader hands over becomes a
// control, as the game makes it (CUI::CreateControl on a started graphics
// engine: its children, pictures and texts), which is then destroyed; a
// description of a class the interface knows must make one, and an input
// counts as read when it made a control (every seed must). A problem must
// say where and why, and a damaged script is read on.
#include "fuzz_target.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "graphics/gx_fuzz_support.h"
#include "graphics/gxerror.h"
#include "ui/core/ui.h"
#include "ui/core/uicontrol.h"
#include "ui/core/uidesc.h"
#include "ui/core/uiscript.h"

namespace {

// The interface whose classes make the controls; lives until the process
// ends. Null, with the failing step told, when it could not be made.
CUI* TheInterface() {
    static CUI* ui = []() -> CUI* {
        auto* made = new CUI;
        const char* failed = made->Create(nullptr) != 0   ? "CUI::Create"
                             : made->Init() != 0          ? "CUI::Init"
                             : made->GetClassCount() == 0 ? "CUI::Init (it registered no control class)"
                                                          : nullptr;
        if (!failed) return made;
        KsFuzzSetupFailed(failed);
        return nullptr;
    }();
    return ui;
}

// True when the interface registers a class of that name.
bool KnownClass(const char* name) {
    for (int32_t i = 0; i < TheInterface()->GetClassCount(); ++i)
        if (name && std::strcmp(name, TheInterface()->GetClassName(i)) == 0) return true;
    return false;
}

class CFuzzUISink : public IUIScriptSink {
public:
    void OnControl(CUIControlDesc* desc) override {
        CUIControl* control = g_pUI->CreateControl(desc);
        const bool known = KnownClass(desc->className);
        FreeUIControlDesc(desc);
        if (known && !control) abort();
        if (!control) return;
        // An input counts as read once it made a control: a seed that makes none fails the replay.
        KsFuzzReached();
        control->Destroy();
        delete control;
    }
    // Refuse every fourth entry, as a sink that finds a clash would.
    bool OnTexturePath(int32_t, int32_t, const char* path, std::string* reason) override {
        if (++m_Paths % 4 != 0) return path != nullptr;
        *reason = "refused by the sink";
        return false;
    }

private:
    int m_Paths = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::Quiet();
    static bool ready = gx_fuzz::Setup();
    if (!ready) return 0;  // Setup told which step failed
    if (!ks_fuzz::InstallRoot()) return 0;
    g_pUI = TheInterface();
    if (!g_pUI) return 0;
    std::string parts[3];
    ks_fuzz::Split(data, size, parts, 3);
    // Includes can multiply a short input; the preprocessor has its own target.
    if (parts[0].size() + parts[1].size() + parts[2].size() > 64 * 1024) return 0;
    ks_fuzz::WriteRootFile("a.c", reinterpret_cast<const uint8_t*>(parts[1].data()), parts[1].size());
    ks_fuzz::WriteRootFile("b.c", reinterpret_cast<const uint8_t*>(parts[2].data()), parts[2].size());
    CFuzzUISink sink;
    CUIScriptReader reader;
    const int32_t r = reader.ParseUIText(parts[0].c_str(), "scripts/ui/ui.c", &sink);
    if (r != 0 && r != 1) abort();
    // A stopped reading is a problem; every problem says where and why.
    if (r == 1 && reader.GetProblemCount() == 0) abort();
    if ((reader.GetProblemCount() > 0) != !reader.GetError().empty()) abort();
    if (!reader.GetError().empty() && reader.GetError().find(".c:") == std::string::npos) abort();
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
