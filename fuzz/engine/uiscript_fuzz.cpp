// Fuzzes the interface script reader: the input is the text of
// "scripts/ui/ui.c", read from a data root of its own (so its #include lines
// reach only files the input wrote there: the input is split at its zero
// bytes, the first part the script and the next two the files "a.c" and
// "b.c"). Every description the reader hands over is released again; a
// refused script must say where and why.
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
    bool OnControl(CUIControlDesc* desc, std::string* reason, int32_t*) override {
        m_Descs.push_back(desc);
        // Refuse every fourth control, as a sink that finds a clash would.
        if (m_Descs.size() % 4 == 0) {
            *reason = "refused by the sink";
            return false;
        }
        return true;
    }
    bool OnTexturePath(int32_t, int32_t, const char* path, std::string*) override { return path != nullptr; }

private:
    std::vector<CUIControlDesc*> m_Descs;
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
    const int32_t r = reader.ParseUIText(parts[0].c_str(), "scripts/ui/ui.c", &sink);
    if (r != 0 && r != 1) abort();
    if (r == 1 && reader.GetError().empty()) abort();
    if (r == 0 && !reader.GetError().empty()) abort();
    return 0;
}
