// Targets that show what the replay program says about a target that works,
// one that passes an input over, one whose setup fails, one that dies, one
// that talks, one that reads only inputs with its header and one that marks
// every input read although it does not take every byte string
// (fuzz_replay_check, run by replay_corpora_test.cmake).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_target.h"
#include "replay_targets.h"

namespace {

// Every input reaches the reader.
int Reads(const uint8_t*, size_t) {
    KsFuzzReached();
    return 0;
}

// Inputs that start with '!' are passed over, as a target's size limit would.
int PassesOver(const uint8_t* data, size_t size) {
    if (size > 0 && data[0] == '!') return 0;
    KsFuzzReached();
    return 0;
}

// The setup fails: nothing reaches the reader.
int Broken(const uint8_t*, size_t) {
    static const bool ready = [] {
        KsFuzzSetupFailed("the check's device");
        return false;
    }();
    if (!ready) return 0;
    KsFuzzReached();
    return 0;
}

// An input "die" ends the process, as a crash in a reader would.
int Dies(const uint8_t* data, size_t size) {
    if (size == 3 && std::memcmp(data, "die", 3) == 0) std::abort();
    KsFuzzReached();
    return 0;
}

// An input "talk" is read with a message on standard error.
int Talks(const uint8_t* data, size_t size) {
    KsFuzzReached();
    if (size == 4 && std::memcmp(data, "talk", 4) == 0) std::fprintf(stderr, "a message for every such input\n");
    return 0;
}

// Reads the inputs that start with "KS", as a reader takes a file with its header.
int Header(const uint8_t* data, size_t size) {
    if (size >= 2 && data[0] == 'K' && data[1] == 'S') KsFuzzReached();
    return 0;
}

}  // namespace

// "reads", "passes_over", "broken", "dies" and "talks" take every byte
// string; "header" and "careless" do not (the second says otherwise).
const KsFuzzTarget kKsFuzzTargets[] = {
    {"reads", Reads, true}, {"passes_over", PassesOver, true}, {"broken", Broken, true},   {"dies", Dies, true},
    {"talks", Talks, true}, {"header", Header, false},         {"careless", Reads, false},
};
const size_t kKsFuzzTargetCount = sizeof(kKsFuzzTargets) / sizeof(kKsFuzzTargets[0]);
