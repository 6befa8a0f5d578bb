// Scripted input to the shown modeless dialogs of a headless run
// (KS_HEADLESS_DIALOG_INPUT): what a person would type into or click in a
// tool window, at a chosen frame.
#include "headless_dialog_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "win32/window_internal.h"

namespace ks_win {

namespace {

struct DialogInput {
    long frame;
    int dialog, control;
    bool hasText;
    std::string text;
};

std::vector<DialogInput>& Inputs() {
    static auto* inputs = new std::vector<DialogInput>();
    return *inputs;
}

// The first entry not yet applied (the entries are in frame order).
size_t& NextInput() {
    static size_t next = 0;
    return next;
}

// "<frame>=<dialog>:<control>[:<text>]"; false when malformed.
bool ParseInput(const std::string& entry, DialogInput* out) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    char* stop = nullptr;
    errno = 0;
    out->frame = std::strtol(entry.c_str(), &stop, 10);
    if (stop != entry.c_str() + equals || errno != 0 || out->frame < 1) return false;
    const char* p = entry.c_str() + equals + 1;
    const long dialog = std::strtol(p, &stop, 10);
    if (stop == p || *stop != ':' || dialog < 0 || dialog > 65535) return false;
    p = stop + 1;
    const long control = std::strtol(p, &stop, 10);
    if (stop == p || (*stop != ':' && *stop != '\0') || control < 0 || control > 65535) return false;
    out->dialog = int(dialog);
    out->control = int(control);
    out->hasText = *stop == ':';
    out->text = out->hasText ? std::string(stop + 1) : std::string();
    return true;
}

void Apply(const DialogInput& in) {
    HWND dialog = PlatformFindShownDialog(in.dialog);
    HWND control = dialog ? GetDlgItem(dialog, in.control) : nullptr;
    if (!control) {
        std::fprintf(stderr, "headless: no shown dialog %d with control %d for the scripted input\n", in.dialog,
                     in.control);
        std::fflush(stderr);
        return;
    }
    if (!in.hasText) {
        // A click: the button's notification, as the dialog manager sends it.
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(in.control, BN_CLICKED), reinterpret_cast<LPARAM>(control));
        return;
    }
    const Window* w = Peek(control);
    if (w && w->kind == Kind::ComboBox) {
        if (SendMessageA(control, CB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(in.text.c_str())) < 0) {
            std::fprintf(stderr, "headless: dialog %d's list %d has no \"%s\"\n", in.dialog, in.control,
                         in.text.c_str());
            std::fflush(stderr);
        } else {
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(in.control, CBN_SELCHANGE), reinterpret_cast<LPARAM>(control));
        }
        return;
    }
    SetWindowTextA(control, in.text.c_str());
}

}  // namespace

void ReadDialogInputEnvironment() {
    Inputs().clear();
    NextInput() = 0;
    const char* all = std::getenv("KS_HEADLESS_DIALOG_INPUT");
    if (!all) return;
    const std::string text = all;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        start = end + 1;
        DialogInput in{};
        if (ParseInput(entry, &in)) {
            Inputs().push_back(in);
        } else {
            std::fprintf(stderr,
                         "headless: KS_HEADLESS_DIALOG_INPUT entry \"%s\" refused: <frame>=<dialog>:<control>[:<text>] "
                         "with a frame from 1 on is needed\n",
                         entry.c_str());
            std::fflush(stderr);
        }
    }
    // Frame order; entries of one frame keep the order they were given in.
    std::stable_sort(Inputs().begin(), Inputs().end(),
                     [](const DialogInput& a, const DialogInput& b) { return a.frame < b.frame; });
}

void RunDialogInput(long frame) {
    std::vector<DialogInput>& inputs = Inputs();
    // Applying one may pump messages and come back here: the index moves first.
    while (NextInput() < inputs.size() && inputs[NextInput()].frame <= frame) {
        const DialogInput in = inputs[NextInput()++];
        Apply(in);
    }
}

}  // namespace ks_win
