// The command line and the module path. The executable's path comes from
// /proc/self/exe, so the program finds its folder wherever it is started.
#include "platform/win32_kernel.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Builds one quoted command line from the program's arguments and reports the executable's own
// path. PlatformSetCommandLine stores a line made from argv; if GetCommandLineA is called first,
// it builds the line from /proc/self/cmdline and keeps it. g_lock guards the stored line and its
// flag, and ExecutablePath supplies both the line's first item and the answer of
// GetModuleFileNameA.
std::mutex g_lock;
std::string g_commandLine;
bool g_commandLineSet = false;

// An opaque non-null token: GetModuleHandleA hands it out for a null name, and GetModuleFileNameA
// accepts it back.
const HMODULE kInstance = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x400000));

std::string ExecutablePath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    // readlink writes no terminator, so the length has to come from n.
    return std::string(buf, static_cast<size_t>(n));
}

// Quotes an argument that is empty or holds blanks, tabs or quotes; inner
// quotes are escaped with a backslash.
std::string QuoteArgument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string Join(const std::vector<std::string>& args) {
    std::string line = QuoteArgument(ExecutablePath());
    // Starts at 1 because the resolved executable path replaces args[0].
    for (size_t i = 1; i < args.size(); ++i) {
        line += ' ';
        line += QuoteArgument(args[i]);
    }
    return line;
}

std::vector<std::string> ArgumentsFromProc() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        // The bytes a, NUL, -x, NUL give two arguments; two NULs in a row keep an empty one.
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

}  // namespace

void PlatformSetCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(argv[i] ? argv[i] : "");
    if (args.empty()) args.push_back(std::string());
    std::lock_guard<std::mutex> guard(g_lock);
    g_commandLine = Join(args);
    g_commandLineSet = true;
}

LPSTR GetCommandLineA() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_commandLineSet) {
        g_commandLine = Join(ArgumentsFromProc());
        g_commandLineSet = true;
    }
    // Points into g_commandLine, so it holds only until PlatformSetCommandLine assigns a new line.
    return &g_commandLine[0];
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    if (module != nullptr && module != kInstance) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::string path = ExecutablePath();
    // The terminator must fit too: a 10-character path needs size 11 and returns 10, while size 10
    // gets 9 characters and a NUL, and returns 10 with ERROR_INSUFFICIENT_BUFFER.
    if (path.size() < size) {
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(path.size());
    }
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

HMODULE GetModuleHandleA(LPCSTR name) {
    if (name == nullptr) return kInstance;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}
