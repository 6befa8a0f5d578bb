// Checks KsFuzzRunKind (fuzz_run_kind.h) on the command lines libFuzzer and
// tools/fuzz.sh start the targets with: the script's fuzzing run, the three
// drivers and the processes they start, inputs named on the command line.
// Prints each case that is told wrongly; exit code 1 when one is.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_run_kind.h"

namespace {

// Arguments naming these are files; any other is a folder.
bool IsFileByName(const char* path) { return std::strstr(path, "crash-") || std::strstr(path, ".bin"); }

const char* Name(EKsFuzzRun kind) {
    switch (kind) {
        case EKsFuzzRun::kFuzzing: return "fuzzing";
        case EKsFuzzRun::kDriver: return "driver";
        case EKsFuzzRun::kInputs: return "inputs";
        case EKsFuzzRun::kNothing: return "nothing";
    }
    return "?";
}

struct Case {
    const char* line;  // the arguments after the program's name, by blanks
    EKsFuzzRun kind;
};

const Case kCases[] = {
    // tools/fuzz.sh, and a plain run over a corpus folder or none.
    {"-max_total_time=60 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=a/ corpus seeds",
     EKsFuzzRun::kFuzzing},
    {"", EKsFuzzRun::kFuzzing},
    {"-runs=0 corpus", EKsFuzzRun::kFuzzing},
    // The merge: its driver, and the step it starts (without -merge).
    {"-merge=1 merged corpus seeds", EKsFuzzRun::kDriver},
    {"-set_cover_merge=1 merged corpus", EKsFuzzRun::kDriver},
    {"merged corpus -merge_control_file=/tmp/cf -merge_inner=1", EKsFuzzRun::kInputs},
    {"-merge=0 corpus", EKsFuzzRun::kFuzzing},
    // The fork: its driver, and the jobs it starts (fuzzing runs of their own).
    {"-fork=4 -max_total_time=60 corpus", EKsFuzzRun::kDriver},
    {"-max_total_time=1 -reload=0 -stop_file=/tmp/s -features_dir=/tmp/F1 -seed_inputs=@/tmp/1.seeds /tmp/C1",
     EKsFuzzRun::kFuzzing},
    {"-fork=0 corpus", EKsFuzzRun::kFuzzing},
    // Files alone are run one by one, ahead of any fork.
    {"-fork=2 crash-1", EKsFuzzRun::kInputs},
    // Minimising a crash: its driver, the run of the input, the step.
    {"-minimize_crash=1 -runs=1000 crash-1", EKsFuzzRun::kDriver},
    {"-runs=1000 crash-1", EKsFuzzRun::kInputs},
    {"-runs=1000 crash-1 -minimize_crash_internal_step=1 -exact_artifact_path=min", EKsFuzzRun::kInputs},
    {"-cleanse_crash=1 -exact_artifact_path=clean crash-1", EKsFuzzRun::kDriver},
    // Jobs, and their workers.
    {"-jobs=4 corpus", EKsFuzzRun::kDriver},
    {"-workers=2 corpus", EKsFuzzRun::kFuzzing},
    // Inputs named: files alone are run one by one; a folder among them fuzzes.
    {"a.bin b.bin", EKsFuzzRun::kInputs},
    {"a.bin corpus", EKsFuzzRun::kFuzzing},
    // Help, and flags libFuzzer does not take (two dashes, no value).
    {"-help=1", EKsFuzzRun::kNothing},
    {"--merge=1 corpus", EKsFuzzRun::kFuzzing},
    {"-merge corpus", EKsFuzzRun::kFuzzing},
};

}  // namespace

int main() {
    int wrong = 0;
    for (const Case& c : kCases) {
        std::vector<std::string> words = {"fuzz_target"};
        std::string line = c.line;
        for (size_t at = 0; at < line.size();) {
            const size_t end = std::min(line.find(' ', at), line.size());
            if (end > at) words.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(&w[0]);
        const EKsFuzzRun kind = KsFuzzRunKind(static_cast<int>(argv.size()), argv.data(), IsFileByName);
        if (kind != c.kind) {
            ++wrong;
            std::printf("\"%s\": %s, not %s\n", c.line, Name(kind), Name(c.kind));
        }
    }
    std::printf("%d of %zu command lines told rightly\n", int(sizeof kCases / sizeof kCases[0]) - wrong,
                sizeof kCases / sizeof kCases[0]);
    return wrong ? 1 : 0;
}
