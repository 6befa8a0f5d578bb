// Replays fuzz targets' corpora without libFuzzer. Every target is linked
// into this one program; the first argument names the one to run:
//
//   fuzz_replay <target> [file or folder]...
//   fuzz_replay --corpora <folder> <target>...
//   fuzz_replay --list
//
// The target is fed the empty input, then every file named on the command
// line or found in a folder named there, once each, then (unless its reader
// takes every byte string, replay_targets.h) 16 inputs of random bytes, the
// same ones in every run, and must show that it works (fuzz_target.h): its
// setup must not fail, every file must reach its reader, and no random input
// may: a target that marks an input read before its reader has taken it in
// (a header accepted, a record read) would let a seed that reads nothing
// pass. Nor may an input make the target write to standard error: a fuzzing
// run would log that for each of millions of inputs (the target drops its
// readers' messages; what it checks aborts). Prints "<target>: N passed, M
// failed", with a line before it for each failure ("<target>: setup failed:
// <step>", "<target>: <file> did not reach the reader", "<target>: random
// input <i> (<n> bytes) reached the reader", "<target>: <file> wrote to
// standard error"); a failed target ends the run with exit code 1. A crash
// or hang in the target fails the run too. An unknown target name is an
// error (exit 2), as is a path that is neither a file nor a folder.
//
// Each target runs in a process of its own forked from this one, its
// standard error caught in a file and passed on when it ends.
//
// With --corpora, each target named runs in turn, with the folder of its own
// name in <folder> (its corpus), which must hold at least one seed. They
// share one start of the program (which costs more than most corpora take),
// each in its own forked process: targets set up what a process can set up
// once (a started graphics engine with its own plug-ins, a sound device),
// and one target's setup must not decide whether the next one's works. A
// target whose process dies is said ("<target>: died on signal N") and
// fails.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "replay_targets.h"

namespace {

// What the running target said about its last input.
std::string g_SetupFailure;
bool g_Reached = false;

// Exit codes.
const int kReplayPassed = 0;
const int kReplayFailed = 1;
const int kReplayUsage = 2;

// The random inputs a target is fed after its corpus: their number, and
// their sizes in turn (from a byte to past what most headers span). Every
// fourth is printable text with line breaks, for the text readers.
const int kNoiseInputs = 16;
const size_t kNoiseSizes[kNoiseInputs] = {1, 2, 4, 8, 12, 16, 24, 40, 64, 100, 256, 512, 1000, 2048, 4096, 8192};
const int kNoiseTextEvery = 4;

// Random input `index` of a target: the same bytes in every run (the
// generator is seeded by the target's name and the index).
std::vector<uint8_t> NoiseInput(const char* name, int index) {
    uint32_t state = 2166136261u;
    for (const char* c = name; *c; ++c) state = (state ^ uint8_t(*c)) * 16777619u;
    state = (state ^ uint32_t(index)) * 16777619u;
    if (state == 0) state = 1;
    std::vector<uint8_t> bytes(kNoiseSizes[index]);
    const bool text = index % kNoiseTextEvery == kNoiseTextEvery - 1;
    for (uint8_t& b : bytes) {
        // xorshift32
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = uint8_t(state >> 24);
        if (text) b = (b & 31) == 0 ? '\n' : uint8_t(' ' + b % 95);
    }
    return bytes;
}

// Runs one input; true when it left standard error as it was.
bool RunInput(const KsFuzzTarget& target, const uint8_t* data, size_t size) {
    g_Reached = false;
    std::fflush(stderr);
    const off_t before = lseek(STDERR_FILENO, 0, SEEK_END);
    target.entry(data, size);
    std::fflush(stderr);
    return lseek(STDERR_FILENO, 0, SEEK_END) == before;
}

const KsFuzzTarget* FindTarget(const char* name) {
    for (size_t i = 0; i < kKsFuzzTargetCount; ++i)
        if (std::strcmp(kKsFuzzTargets[i].name, name) == 0) return &kKsFuzzTargets[i];
    std::fprintf(stderr, "fuzz_replay: no target named %s (--list names them)\n", name);
    return nullptr;
}

// The files of `paths` (folders walked in name order); false, having said
// why, for a path that is neither a file nor a folder.
bool ListFiles(const std::vector<std::filesystem::path>& paths, std::vector<std::filesystem::path>* files) {
    for (const std::filesystem::path& arg : paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            std::vector<std::filesystem::path> found;
            for (const auto& e : std::filesystem::recursive_directory_iterator(arg, ec))
                if (e.is_regular_file()) found.push_back(e.path());
            std::sort(found.begin(), found.end());
            files->insert(files->end(), found.begin(), found.end());
        } else if (std::filesystem::is_regular_file(arg, ec)) {
            files->push_back(arg);
        } else {
            std::fprintf(stderr, "fuzz_replay: %s is neither a file nor a folder\n", arg.string().c_str());
            return false;
        }
    }
    return true;
}

// The empty input, then every file, then the random inputs; the report line.
// kReplayFailed when the setup failed, a file did not reach the reader or a
// random input did.
int Replay(const KsFuzzTarget& target, const std::vector<std::filesystem::path>& files) {
    g_SetupFailure.clear();
    int passed = 0, failed = 0;
    // The empty input is always part of the corpus; it need not reach the
    // reader (most targets pass it over), but it runs the setup.
    if (RunInput(target, nullptr, 0)) {
        ++passed;
    } else {
        ++failed;
        std::printf("%s: the empty input wrote to standard error\n", target.name);
    }
    for (const std::filesystem::path& f : files) {
        if (!g_SetupFailure.empty()) break;
        std::ifstream in(f, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const bool quiet = RunInput(target, bytes.data(), bytes.size());
        if (!g_Reached && g_SetupFailure.empty()) {
            ++failed;
            std::printf("%s: %s did not reach the reader\n", target.name, f.string().c_str());
        } else if (!quiet) {
            ++failed;
            std::printf("%s: %s wrote to standard error\n", target.name, f.string().c_str());
        } else {
            ++passed;
        }
    }
    for (int i = 0; i < kNoiseInputs && !target.readsAnyBytes && g_SetupFailure.empty(); ++i) {
        const std::vector<uint8_t> bytes = NoiseInput(target.name, i);
        const bool quiet = RunInput(target, bytes.data(), bytes.size());
        if (g_Reached) {
            ++failed;
            std::printf("%s: random input %d (%zu bytes) reached the reader\n", target.name, i, bytes.size());
        } else if (!quiet) {
            ++failed;
            std::printf("%s: random input %d (%zu bytes) wrote to standard error\n", target.name, i, bytes.size());
        } else {
            ++passed;
        }
    }
    if (!g_SetupFailure.empty()) {
        // Nothing past the setup ran: every input counts as failed.
        std::printf("%s: setup failed: %s\n", target.name, g_SetupFailure.c_str());
        failed = static_cast<int>(files.size()) + 1 + (target.readsAnyBytes ? 0 : kNoiseInputs);
        passed = 0;
    }
    std::printf("%s: %d passed, %d failed\n", target.name, passed, failed);
    std::fflush(stdout);
    return failed ? kReplayFailed : kReplayPassed;
}

// Copies what the target's process wrote to standard error to ours.
void PassOn(FILE* caught) {
    std::rewind(caught);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, caught)) > 0) std::fwrite(buffer, 1, n, stderr);
    std::fflush(stderr);
}

// One target's corpus in a process of its own, its standard error caught.
int ReplayApart(const KsFuzzTarget& target, const std::vector<std::filesystem::path>& files) {
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* caught = std::tmpfile();
    if (!caught) {
        std::perror("fuzz_replay: a file for the target's standard error");
        return kReplayUsage;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fuzz_replay: fork");
        std::fclose(caught);
        return kReplayUsage;
    }
    // The child ends through exit(), so that the targets' exit handlers run
    // and a sanitizer's leak check looks at what the target left.
    if (child == 0) {
        if (dup2(fileno(caught), STDERR_FILENO) < 0) std::_Exit(kReplayUsage);
        std::exit(Replay(target, files));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("fuzz_replay: waitpid");
            std::fclose(caught);
            return kReplayUsage;
        }
    }
    PassOn(caught);
    std::fclose(caught);
    if (WIFSIGNALED(status)) {
        std::printf("%s: died on signal %d\n", target.name, WTERMSIG(status));
        std::fflush(stdout);
        return kReplayFailed;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : kReplayFailed;
}

}  // namespace

void KsFuzzSetupFailed(const char* step) {
    if (g_SetupFailure.empty()) g_SetupFailure = step && *step ? step : "(no step named)";
}

void KsFuzzReached() { g_Reached = true; }

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--list") == 0) {
        if (argc < 2)
            std::fprintf(stderr,
                         "usage: fuzz_replay <target> [file or folder]... | --corpora <folder> <target>... "
                         "(--list names them)\n");
        for (size_t i = 0; i < kKsFuzzTargetCount; ++i) std::printf("%s\n", kKsFuzzTargets[i].name);
        return argc < 2 ? kReplayUsage : kReplayPassed;
    }
    if (std::strcmp(argv[1], "--corpora") == 0) {
        if (argc < 4) {
            std::fprintf(stderr, "usage: fuzz_replay --corpora <folder> <target>...\n");
            return kReplayUsage;
        }
        // Every name and corpus is checked before any target runs.
        std::vector<const KsFuzzTarget*> targets;
        std::vector<std::vector<std::filesystem::path>> corpora;
        for (int i = 3; i < argc; ++i) {
            const KsFuzzTarget* target = FindTarget(argv[i]);
            if (!target) return kReplayUsage;
            const std::filesystem::path folder = std::filesystem::path(argv[2]) / target->name;
            std::vector<std::filesystem::path> files;
            if (!ListFiles({folder}, &files)) return kReplayUsage;
            if (files.empty()) {
                // Nothing would show that the target reads anything.
                std::fprintf(stderr, "fuzz_replay: %s has no seeds in %s\n", target->name, folder.string().c_str());
                return kReplayUsage;
            }
            targets.push_back(target);
            corpora.push_back(files);
        }
        int result = kReplayPassed;
        for (size_t i = 0; i < targets.size(); ++i) {
            const int r = ReplayApart(*targets[i], corpora[i]);
            if (r == kReplayUsage) return r;
            if (r != kReplayPassed) result = kReplayFailed;
        }
        return result;
    }
    const KsFuzzTarget* target = FindTarget(argv[1]);
    if (!target) return kReplayUsage;
    std::vector<std::filesystem::path> files;
    if (!ListFiles(std::vector<std::filesystem::path>(argv + 2, argv + argc), &files)) return kReplayUsage;
    return ReplayApart(*target, files);
}
