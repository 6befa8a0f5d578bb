// Replays fuzz targets' corpora without libFuzzer. Every target is linked
// into this one program; the first argument names the one to run:
//
//   fuzz_replay <target> [file or folder]...
//   fuzz_replay --list
//
// The target is fed the empty input, then every file named on the command
// line or found in a folder named there, once each. Prints
// "<target>: N passed, 0 failed"; a crash or hang in the target fails the
// run, and an unknown target name is an error (exit 2).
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--list") == 0) {
        if (argc < 2) std::fprintf(stderr, "usage: fuzz_replay <target> [file or folder]... (--list names them)\n");
        for (size_t i = 0; i < kKsFuzzTargetCount; ++i) std::printf("%s\n", kKsFuzzTargets[i].name);
        return argc < 2 ? 2 : 0;
    }
    const KsFuzzTarget* target = nullptr;
    for (size_t i = 0; i < kKsFuzzTargetCount; ++i)
        if (std::strcmp(kKsFuzzTargets[i].name, argv[1]) == 0) target = &kKsFuzzTargets[i];
    if (!target) {
        std::fprintf(stderr, "fuzz_replay: no target named %s (--list names them)\n", argv[1]);
        return 2;
    }
    int count = 0;
    // The empty input is always part of the corpus.
    target->entry(nullptr, 0);
    ++count;
    for (int i = 2; i < argc; ++i) {
        std::filesystem::path arg(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto& e : std::filesystem::recursive_directory_iterator(arg, ec))
                if (e.is_regular_file()) files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) count += RunFile(*target, f);
        } else if (std::filesystem::is_regular_file(arg, ec)) {
            count += RunFile(*target, arg);
        } else {
            std::fprintf(stderr, "fuzz_replay: %s is neither a file nor a folder\n", argv[i]);
            return 2;
        }
    }
    std::printf("%s: %d passed, 0 failed\n", target->name, count);
    return 0;
}
