// What a target tells a libFuzzer run (fuzz_target.h), linked into every
// fuzz_<name> program. A target that reaches nothing fails the run loudly:
// libFuzzer alone would go on for hours at the handful of edges of the early
// return, and tools/fuzz.sh would call the run fine.
//
// The reach check belongs to a process that fuzzes (fuzz_run_kind.h): a
// -merge, -fork, -jobs or -minimize_crash driver runs no input of its own,
// and a process that runs the inputs it was given (files named, a merge or
// minimising step) answers for those inputs, not for a search. A driver
// runs the target's setup once before it starts anything, so that a setup
// that fails ends it loudly rather than in the processes it starts (whose
// output a merge throws away).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_run_kind.h"
#include "fuzz_target.h"

namespace {

int64_t g_Reached = 0;
EKsFuzzRun g_Run = EKsFuzzRun::kFuzzing;

// At the end of a fuzzing run: one in which no input reached the reader
// fuzzed nothing. _exit keeps libFuzzer from taking the exit for a finding.
void CheckReachedAtExit() {
    if (g_Run != EKsFuzzRun::kFuzzing || g_Reached > 0) return;
    std::fprintf(stderr, "fuzz target: no input reached the reader in this run; nothing was fuzzed\n");
    std::fflush(stderr);
    _exit(1);
}

[[maybe_unused]] const bool g_CheckAtExit = std::atexit(CheckReachedAtExit) == 0;

bool IsFile(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// libFuzzer calls this first in every process of a run, with its arguments.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    g_Run = KsFuzzRunKind(*argc, *argv, IsFile);
    if (g_Run == EKsFuzzRun::kDriver) {
        // The empty input runs the target's setup (KsFuzzSetupFailed ends here).
        static const uint8_t kNone = 0;
        LLVMFuzzerTestOneInput(&kNone, 0);
    }
    return 0;
}

void KsFuzzSetupFailed(const char* step) {
    std::fprintf(stderr, "fuzz target setup failed: %s; no input can reach the reader, so the run ends\n",
                 step ? step : "(no step named)");
    std::fflush(stderr);
    // No input is to blame: ending here keeps libFuzzer from saving one.
    _exit(1);
}

void KsFuzzReached() { ++g_Reached; }
