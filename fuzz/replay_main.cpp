// Replays fuzz targets' corpora without libFuzzer. Every target is linked
// into this one program; the first argument names the one to run:
//
//   fuzz_replay <target> [file or folder]...
//   fuzz_replay --corpora <folder> <target>...
//   fuzz_replay --list
//
// The target is fed the empty input, then every file named on the command
// line or found in a folder named there, once each. Prints
// "<target>: N passed, 0 failed"; a crash or hang in the target fails the
// run, and an unknown target name is an error (exit 2), as is a path that
// is neither a file nor a folder. With --corpora, each target named runs in
// turn, with the folder of its own name in <folder> (its corpus), in one
// process: a process's start costs more than most corpora take.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "replay_targets.h"

namespace {

int RunFile(const KsFuzzTarget& target, const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    target.entry(bytes.data(), bytes.size());
    return 1;
}

const KsFuzzTarget* FindTarget(const char* name) {
    for (size_t i = 0; i < kKsFuzzTargetCount; ++i)
        if (std::strcmp(kKsFuzzTargets[i].name, name) == 0) return &kKsFuzzTargets[i];
    std::fprintf(stderr, "fuzz_replay: no target named %s (--list names them)\n", name);
    return nullptr;
}

// The empty input, then every file of `paths` (folders walked in name
// order); false, having said why, for a path that is neither.
bool Replay(const KsFuzzTarget& target, const std::vector<std::filesystem::path>& paths) {
    int count = 0;
    // The empty input is always part of the corpus.
    target.entry(nullptr, 0);
    ++count;
    for (const std::filesystem::path& arg : paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto& e : std::filesystem::recursive_directory_iterator(arg, ec))
                if (e.is_regular_file()) files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) count += RunFile(target, f);
        } else if (std::filesystem::is_regular_file(arg, ec)) {
            count += RunFile(target, arg);
        } else {
            std::fprintf(stderr, "fuzz_replay: %s is neither a file nor a folder\n", arg.string().c_str());
            return false;
        }
    }
    std::printf("%s: %d passed, 0 failed\n", target.name, count);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--list") == 0) {
        if (argc < 2)
            std::fprintf(stderr,
                         "usage: fuzz_replay <target> [file or folder]... | --corpora <folder> <target>... "
                         "(--list names them)\n");
        for (size_t i = 0; i < kKsFuzzTargetCount; ++i) std::printf("%s\n", kKsFuzzTargets[i].name);
        return argc < 2 ? 2 : 0;
    }
    if (std::strcmp(argv[1], "--corpora") == 0) {
        if (argc < 4) {
            std::fprintf(stderr, "usage: fuzz_replay --corpora <folder> <target>...\n");
            return 2;
        }
        // Every name is checked before any target runs.
        std::vector<const KsFuzzTarget*> targets;
        for (int i = 3; i < argc; ++i) {
            const KsFuzzTarget* target = FindTarget(argv[i]);
            if (!target) return 2;
            targets.push_back(target);
        }
        for (const KsFuzzTarget* target : targets)
            if (!Replay(*target, {std::filesystem::path(argv[2]) / target->name})) return 2;
        return 0;
    }
    const KsFuzzTarget* target = FindTarget(argv[1]);
    if (!target) return 2;
    return Replay(*target, std::vector<std::filesystem::path>(argv + 2, argv + argc)) ? 0 : 2;
}
