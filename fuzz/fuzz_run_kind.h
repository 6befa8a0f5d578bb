// What a libFuzzer process is there to do, told from its command line, so
// that fuzz_report.cpp asks "did any input reach the reader?" only of a
// process that fuzzed. libFuzzer runs the same program in several roles: a
// fuzzing loop; a driver that starts other processes of the program and runs
// no input itself (-merge=1, -fork=N, -jobs=N, -minimize_crash=1,
// -cleanse_crash=1); a process that runs inputs it is given and no loop (the
// files named on its command line, a merge or crash-minimising step its
// driver started); and one that runs nothing (-help=1). A driver's exit
// code is its report of the work its processes did, and a minimising step's
// nonzero exit means "it still crashes": the reach check there would turn a
// working merge into a failure and a harmless input into a crash.
//
// libFuzzer's own rules, which this follows: a flag is "-name=value" (one
// dash; any other form is no flag it takes), a number flag is on when its
// value is not 0, and every other argument is an input, a file or a folder;
// when every input is a file (and there is one), the files are run one by
// one instead of fuzzing.
#pragma once

#include <cstdlib>
#include <cstring>

enum class EKsFuzzRun {
    kFuzzing,  // the fuzzing loop (also a -fork or -jobs worker): inputs must reach the reader
    kDriver,   // starts processes of this program and runs no input itself
    kInputs,   // runs the inputs it is given, no loop
    kNothing,  // prints help and ends
};

namespace ks_fuzz_run {

// The value of "-name=value" in arg, or null when arg is not that flag.
inline const char* FlagValue(const char* arg, const char* name) {
    const size_t n = std::strlen(name);
    if (arg[0] != '-' || arg[1] == '-' || std::strncmp(arg + 1, name, n) != 0 || arg[n + 1] != '=') return nullptr;
    return arg + n + 2;
}

}  // namespace ks_fuzz_run

// The role of a process run with these arguments (argv[0] the program);
// isFile tells an input that is a file from one that is a folder.
inline EKsFuzzRun KsFuzzRunKind(int argc, char** argv, bool (*isFile)(const char*)) {
    auto on = [&](const char* name) {
        for (int i = 1; i < argc; ++i)
            if (const char* v = ks_fuzz_run::FlagValue(argv[i], name)) return std::atoll(v) != 0;
        return false;
    };
    auto given = [&](const char* name) {
        for (int i = 1; i < argc; ++i)
            if (const char* v = ks_fuzz_run::FlagValue(argv[i], name)) return *v != '\0';
        return false;
    };
    int inputs = 0, files = 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        ++inputs;
        if (isFile(argv[i])) ++files;
    }
    if (on("help")) return EKsFuzzRun::kNothing;
    if (on("jobs") || on("minimize_crash") || on("cleanse_crash")) return EKsFuzzRun::kDriver;
    if (on("minimize_crash_internal_step")) return EKsFuzzRun::kInputs;
    if (inputs > 0 && files == inputs) return EKsFuzzRun::kInputs;
    if (on("fork")) return EKsFuzzRun::kDriver;
    if (given("merge_control_file") || on("merge_inner")) return EKsFuzzRun::kInputs;
    if (on("merge") || on("set_cover_merge")) return EKsFuzzRun::kDriver;
    return EKsFuzzRun::kFuzzing;
}
