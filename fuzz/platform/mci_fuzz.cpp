// Fuzz target: the media-command parser. Each line of the input is one
// command string; "%m" in it stands for a movie file that exists. The first
// byte picks the size of the answer buffer (0: none). An input counts as
// read once the interpreter took a command of it: any answer but an unknown
// command, a missing device name, or a device name no device has (which is
// answered before the verb is looked at).
#include "fuzz_target.h"
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/win32.h"

namespace {

std::string& Movie() {
    static std::string path;
    return path;
}

void RemoveMovie() {
    if (!Movie().empty()) unlink(Movie().c_str());
}

bool SetupMovieFiles() {
    char name[] = "/tmp/ks-fuzz-movie-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) {
        KsFuzzSetupFailed("the movie file (mkstemp in /tmp)");
        return false;
    }
    const bool written = write(fd, "not really a movie", 18) == 18;
    close(fd);
    if (!written) {
        unlink(name);
        KsFuzzSetupFailed("the movie file (its bytes)");
        return false;
    }
    Movie() = name;
    atexit(RemoveMovie);
    // A line for each movie opened would be a line for most inputs: the
    // fuzzer's log would grow by megabytes a minute.
    PlatformMciSetMessageSink([](const char*) {});
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = SetupMovieFiles();
    if (!ready || size < 1 || size > (64u << 10)) return 0;
    const size_t answerSize = data[0] % 80;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string command = text.substr(start, end - start);
        for (size_t at = command.find("%m"); at != std::string::npos; at = command.find("%m", at + Movie().size()))
            command.replace(at, 2, Movie());
        // Exactly sized, so a write past the end is caught.
        std::vector<char> answer(answerSize);
        const MCIERROR result = mciSendStringA(command.c_str(), answerSize ? answer.data() : nullptr,
                                               static_cast<UINT>(answerSize), nullptr);
        if (result != MCIERR_UNRECOGNIZED_COMMAND && result != MCIERR_MISSING_DEVICE_NAME &&
            result != MCIERR_INVALID_DEVICE_NAME)
            KsFuzzReached();
        if (answerSize && std::string(answer.data(), answerSize).find('\0') == std::string::npos) {
            std::fprintf(stderr, "the answer was left without its terminator\n");
            std::abort();
        }
        start = end + 1;
    }
    mciSendStringA("close all", nullptr, 0, nullptr);
    PlatformMciClearLog();
    return 0;
}
