// Fuzzes the random-animation list reader ("anims/human/idle.anl": a
// "name, weight" entry a line): whatever the text, the list's draw shares
// are sorted bounds inside [0, 1], one for each animation drawn from, and a
// draw gives one of the list's animations. (No animation system runs here:
// every name gives the fallback, which the draws must keep to.) The reader
// leaves out an entry it cannot take and reads on (so a long enough text
// holds one by chance): an input counts as read once its first entry (the
// text up to the end of the line after its first comma) is one the reader
// takes.
#include "fuzz_target.h"
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/entities/animated.h"
#include "core/util/utils.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::Quiet();
    if (size > 64 * 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // A stand-in animation pointer: the list holds it for every entry.
    static int marker = 0;
    GtAnimAnimation* fallback = reinterpret_cast<GtAnimAnimation*>(&marker);
    TAnimEntityEntry entry;
    CEAnimated::LoadRandomAnimList(entry, text.data(), text.size(), "anims/fuzz.anl", fallback);
    const size_t comma = text.find(',');
    if (comma != std::string::npos) {
        const size_t end = text.find_first_of("\r\n", comma);
        const std::string first = text.substr(0, end == std::string::npos ? text.size() : end + 1);
        TAnimEntityEntry alone;
        CEAnimated::LoadRandomAnimList(alone, first.data(), first.size(), "anims/fuzz.anl", fallback);
        if (alone.randomAnims.size() == 1) KsFuzzReached();
    }
    if (entry.thresholds.size() != entry.randomAnims.size()) abort();
    for (size_t i = 0; i < entry.thresholds.size(); ++i) {
        const float t = entry.thresholds[i];
        if (!(t >= 0.0f && t <= 1.0f)) abort();
        if (i > 0 && t < entry.thresholds[i - 1]) abort();
        if (entry.randomAnims[i] != fallback) abort();
    }
    SetRandomState(static_cast<uint32_t>(size));
    for (int i = 0; i < 4; ++i) {
        GtAnimAnimation* drawn = entry.PickAnimation();
        if (drawn != fallback && drawn != nullptr) abort();
    }
    return 0;
}
