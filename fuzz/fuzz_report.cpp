// What a target tells a libFuzzer run (fuzz_target.h), linked into every
// fuzz_<name> program. A target that reaches nothing fails the run loudly:
// libFuzzer alone would go on for hours at the handful of edges of the early
// return, and tools/fuzz.sh would call the run fine.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "fuzz_target.h"

namespace {

int64_t g_Reached = 0;

// At the end of the run: a run in which no input reached the reader fuzzed
// nothing. _exit keeps libFuzzer from taking the exit for a finding.
void CheckReachedAtExit() {
    if (g_Reached > 0) return;
    std::fprintf(stderr, "fuzz target: no input reached the reader in this run; nothing was fuzzed\n");
    std::fflush(stderr);
    _exit(1);
}

[[maybe_unused]] const bool g_CheckAtExit = std::atexit(CheckReachedAtExit) == 0;

}  // namespace

void KsFuzzSetupFailed(const char* step) {
    std::fprintf(stderr, "fuzz target setup failed: %s; no input can reach the reader, so the run ends\n",
                 step ? step : "(no step named)");
    std::fflush(stderr);
    // No input is to blame: ending here keeps libFuzzer from saving one.
    _exit(1);
}

void KsFuzzReached() { ++g_Reached; }
