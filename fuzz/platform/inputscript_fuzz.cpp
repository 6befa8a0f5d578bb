// Fuzzes the input script's text: a script that reads is written back, and
// the text written reads again to the same script (its header's campaign
// and settings lines included) and writes the same text,
// so a recording replays exactly the input it holds (every key as itself).
// A script that does not read says on which line and why. An input counts as
// read once the reader took its title line.
#include "fuzz_target.h"
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/input_script.h"

namespace {

bool SameInputScript(const PlatformInputScript& a, const PlatformInputScript& b) {
    if (a.version != b.version || a.build != b.build || a.mission != b.mission || a.screenWidth != b.screenWidth ||
        a.screenHeight != b.screenHeight || a.campaign != b.campaign || a.settings.size() != b.settings.size() ||
        a.events.size() != b.events.size())
        return false;
    // The settings lines' words (their lines move: comments are not written).
    for (size_t i = 0; i < a.settings.size(); ++i)
        if (a.settings[i].words != b.settings[i].words) return false;
    for (size_t i = 0; i < a.events.size(); ++i) {
        const PlatformInputEvent& x = a.events[i];
        const PlatformInputEvent& y = b.events[i];
        if (x.frame != y.frame || x.kind != y.kind || x.a != y.a || x.b != y.b) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    PlatformInputScript script;
    std::string error;
    if (!PlatformParseInputScript(text, &script, &error)) {
        if (error.rfind("line ", 0) != 0) abort();
        if (error.find("not an input script") == std::string::npos) KsFuzzReached();
        return 0;
    }
    KsFuzzReached();
    // What reads has an end, and no frame past the last one a script may name.
    if (script.events.empty() || script.events.back().kind != PlatformInputEvent::End) abort();
    if (script.events.back().frame > kInputScriptLastFrame) abort();
    const std::string written = PlatformFormatInputScript(script);
    PlatformInputScript again;
    if (!PlatformParseInputScript(written, &again, &error)) abort();
    if (!SameInputScript(script, again)) abort();
    if (PlatformFormatInputScript(again) != written) abort();
    return 0;
}
