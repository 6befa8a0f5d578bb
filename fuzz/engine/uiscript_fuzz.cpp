// Fuzzes the interface script reader: the input is the text of
// "scripts/ui/ui.c", read from a data root of its own (so its #include lines
// reach only files the input wrote there: the input is split at its zero
// bytes, the first part the script and the next two the files "a.c" and
// "b.c"). Every description the reader hands over is released again; a
// problem must say where and why, and a damaged script is read on.
#include "fuzz_target.h"
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ui/core/uidesc.h"
#include "ui/core/uiscript.h"

namespace {

class CFuzzUISink : public IUIScriptSink {
public:
    ~CFuzzUISink() override {
        for (CUIControlDesc* d : m_Descs) FreeUIControlDesc(d);
    }
    void OnControl(CUIControlDesc* desc) override { m_Descs.push_back(desc); }
    // Refuse every fourth entry, as a sink that finds a clash would.
    bool OnTexturePath(int32_t, int32_t, const char* path, std::string* reason) override {
        if (++m_Paths % 4 != 0) return path != nullptr;
        *reason = "refused by the sink";
        return false;
    }

private:
    std::vector<CUIControlDesc*> m_Descs;
    int m_Paths = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::InstallRoot();
    std::string parts[3];
    ks_fuzz::Split(data, size, parts, 3);
    // Includes can multiply a short input; the preprocessor has its own target.
    if (parts[0].size() + parts[1].size() + parts[2].size() > 64 * 1024) return 0;
    ks_fuzz::WriteRootFile("a.c", reinterpret_cast<const uint8_t*>(parts[1].data()), parts[1].size());
    ks_fuzz::WriteRootFile("b.c", reinterpret_cast<const uint8_t*>(parts[2].data()), parts[2].size());
    CFuzzUISink sink;
    CUIScriptReader reader;
    KsFuzzReached();
    const int32_t r = reader.ParseUIText(parts[0].c_str(), "scripts/ui/ui.c", &sink);
    if (r != 0 && r != 1) abort();
    // A stopped reading is a problem; every problem says where and why.
    if (r == 1 && reader.GetProblemCount() == 0) abort();
    if ((reader.GetProblemCount() > 0) != !reader.GetError().empty()) abort();
    if (!reader.GetError().empty() && reader.GetError().find(".c:") == std::string::npos) abort();
    return 0;
}
