// Fuzzes the game editor's two text files: the input's first byte picks the
// file (even: the lists of "cge_ini.c", odd: the walker's "walker.c") and
// the rest is its text. The lists are read as Init reads them and every name
// read must be found again, at its first place; a list never shrinks and a
// second read appends the same lists again. The walker file is read from
// the data folder as the editor reads it: a figure it places has its
// eighteen lines (four of them red), all at finite coordinates, and a
// refused file leaves the previous figure as it was. An input counts as read
// once the lists' reader took the first keyword (read on past the text's
// first token), or the walker file placed a figure.
#include "fuzz_target.h"
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include "core/parser/parser.h"
#include "editor/gameeditor.h"
#include "fuzz_support.h"

namespace {

template <class List, class Name, class Find>
void CheckFound(const List& list, Name name, Find find) {
    for (size_t i = 0; i < list.size(); ++i) {
        const int32_t at = find(name(list[i]).c_str());
        if (at < 0 || static_cast<size_t>(at) > i || name(list[static_cast<size_t>(at)]) != name(list[i])) abort();
    }
}

void Lists(const std::string& text) {
    CGameEditor editor;
    if (editor.Create(nullptr) != 0) abort();
    CParser parser;
    parser.LoadFromMemory(text.c_str());
    // Defines can blow a short input up to megabytes; the preprocessor has its own target.
    if (parser.GetTextLength() > 64 * 1024) return;
    const size_t firstEnd = ks_fuzz::FirstTokenEnd(text);
    editor.ReadLists(&parser);
    if (ks_fuzz::ReadPastFirstToken(parser, firstEnd)) KsFuzzReached();
    CheckFound(
        editor.Appearances(), [](const TGeAppearance& a) { return a.name; },
        [&editor](const char* n) { return editor.FindAppearance(n); });
    CheckFound(
        editor.Appearances(), [](const TGeAppearance& a) { return a.model; },
        [&editor](const char* n) { return editor.FindAppearanceByModel(n); });
    CheckFound(
        editor.Weapons(), [](const TGeWeapon& w) { return w.name; },
        [&editor](const char* n) { return editor.FindWeapon(n); });
    CheckFound(
        editor.Brains(), [](const std::string& b) { return b; },
        [&editor](const char* n) { return editor.FindBrain(n); });
    // The same text again: the lists are what they were, twice over.
    const size_t looks = editor.Appearances().size(), weapons = editor.Weapons().size(),
                 brains = editor.Brains().size();
    CParser again;
    again.LoadFromMemory(text.c_str());
    editor.ReadLists(&again);
    if (editor.Appearances().size() != 2 * looks || editor.Weapons().size() != 2 * weapons ||
        editor.Brains().size() != 2 * brains)
        abort();
    for (size_t i = 0; i < looks; ++i)
        if (editor.Appearances()[i + looks].name != editor.Appearances()[i].name ||
            editor.Appearances()[i + looks].model != editor.Appearances()[i].model)
            abort();
    for (size_t i = 0; i < brains; ++i)
        if (editor.Brains()[i + brains] != editor.Brains()[i]) abort();
    editor.Destroy();
}

void Walker(const uint8_t* data, size_t size) {
    static CGameEditor* editor = []() -> CGameEditor* {
        auto* made = new CGameEditor;  // lives until the process ends
        if (made->Create(nullptr) != 0) {
            KsFuzzSetupFailed("CGameEditor::Create");
            return nullptr;
        }
        // A figure to be replaced or kept: the sample proportions.
        const char sample[] = "a 0.15 b0 0.25 b 0.6 b1 0.3 c 1.45 x 0.25 z 0.12";
        ks_fuzz::WriteRootFile("walker.c", reinterpret_cast<const uint8_t*>(sample), sizeof(sample) - 1);
        const float p[3] = {0.0f, 0.0f, 0.0f};
        if (!made->PlaceWalker(p) || made->WalkerLines().size() != 18) {
            KsFuzzSetupFailed("the walker figure of the sample proportions");
            return nullptr;
        }
        return made;
    }();
    if (!editor) return;
    const std::vector<TGeWalkerLine> before = editor->WalkerLines();
    ks_fuzz::WriteRootFile("walker.c", data, size);
    const float p[3] = {1.0f, 0.1f, 2.0f};
    if (!editor->PlaceWalker(p)) {
        const std::vector<TGeWalkerLine>& after = editor->WalkerLines();
        if (after.size() != before.size()) abort();
        for (size_t i = 0; i < after.size(); ++i)
            for (int k = 0; k < 3; ++k)
                if (after[i].from[k] != before[i].from[k] || after[i].to[k] != before[i].to[k]) abort();
        return;
    }
    KsFuzzReached();
    const std::vector<TGeWalkerLine>& lines = editor->WalkerLines();
    if (lines.size() != 18) abort();
    int red = 0;
    for (const TGeWalkerLine& l : lines) {
        red += l.red;
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(l.from[k]) || !std::isfinite(l.to[k])) abort();
    }
    if (red != 4) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!ks_fuzz::InstallRoot() || size < 1) return 0;
    if (data[0] % 2 == 0)
        Lists(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    else
        Walker(data + 1, size - 1);
    return 0;
}
