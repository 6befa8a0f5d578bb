// The media control interface's command strings, and timeGetTime.
#include "platform/mmsystem.h"
#include "platform/movie_reader.h"
#include "platform/win32_clock.h"
#include "mci/movie_player.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>

namespace {

// Runs text commands against a table of open movies, keyed by alias. mciSendStringA takes the
// lock, splits the command into words, lets Run act on the table, logs the command with its result
// and copies the answer out. A movie must be opened before another command can name it. Playing
// blocks the caller until the movie ends, but gives up the lock meanwhile, so other commands can
// still change the table.
struct Device {
    std::string file;
    std::shared_ptr<PlatformMovieReader> reader;  // at its first picture until a play takes it
    HWND window = nullptr;
    RECT dest = {0, 0, 0, 0};
    int breakKey = 0;
    int id = 0;
    std::string mode = "stopped";
};

// Orders aliases without regard to case, so "Intro" and "INTRO" are one key in the device table.
struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

struct MciState {
    // Guards the devices, the log and nextId. It is not recursive, and Run works with it held, so
    // nothing called from there may lock it again.
    std::mutex lock;
    std::map<std::string, Device, CaseLess> devices;
    std::vector<PlatformMciRecord> log;
    int nextId = 1;
};

MciState& Mci() {
    // Never deleted, so the state stays usable while other static objects are being destroyed at
    // exit.
    static auto* state = new MciState();
    return *state;
}

// Run calls the sink with the lock held, so a sink must not send commands or read the log.
void (*g_MessageSink)(const char*) = nullptr;

// One message about a movie, "movie: <file>: <what>".
void Say(const std::string& file, const std::string& what) {
    const std::string line = "movie: " + file + ": " + what;
    if (g_MessageSink)
        g_MessageSink(line.c_str());
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

// Splits a command into words at runs of blanks; "quoted words" keep their blanks.
std::vector<std::string> Words(const char* command) {
    // For example, open "my film.avi" alias m gives four words: open, my film.avi, alias, m. A
    // quote is special only at the start of a word.
    std::vector<std::string> words;
    const char* p = command;
    while (*p) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) break;
        std::string word;
        if (*p == '"') {
            ++p;
            while (*p && *p != '"') word += *p++;
            // A missing closing quote is accepted; the word then runs to the end of the command.
            if (*p == '"') ++p;
        } else {
            while (*p && *p != ' ' && *p != '\t') word += *p++;
        }
        words.push_back(word);
    }
    return words;
}

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file as given, else with '\' turned into '/'; empty when neither exists.
std::string Locate(const std::string& path) {
    if (IsFile(path)) return path;
    std::string slashed = path;
    for (char& c : slashed)
        if (c == '\\') c = '/';
    return IsFile(slashed) ? slashed : std::string();
}

// A whole decimal number that fits a long; anything else is no integer.
bool ParseInt(const std::string& word, long* out) {
    char* end = nullptr;
    // strtol sets errno only on failure, so an old ERANGE would otherwise reject a good number.
    errno = 0;
    const long v = std::strtol(word.c_str(), &end, 10);
    // An empty word needs its own test, because strtol returns 0 for it with *end at the
    // terminator. "12a" fails on the leftover "a", and *out stays untouched on failure.
    if (word.empty() || *end || errno == ERANGE) return false;
    *out = v;
    return true;
}

bool Same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Runs one split command string (open, close, window, put, break, play, stop, status) on the device table;
// 0 or the MCIERR_* of the first fault, play giving the backend's result; `*answer` receives status replies.
MCIERROR Run(MciState& s, const std::vector<std::string>& w, std::string* answer) {
    if (w.empty()) return MCIERR_UNRECOGNIZED_COMMAND;
    const std::string& verb = w[0];
    if (w.size() < 2) return MCIERR_MISSING_DEVICE_NAME;
    const std::string& name = w[1];

    if (Same(verb, "open")) {
        // Without an alias the file name as written becomes the device's key.
        std::string alias = name;
        for (size_t i = 2; i < w.size(); ++i) {
            // An alias or type as the last word has no value and falls through to the keyword
            // error. The value of type is skipped unread.
            if (Same(w[i], "alias") && i + 1 < w.size())
                alias = w[++i];
            else if (Same(w[i], "type") && i + 1 < w.size())
                ++i;
            else if (!Same(w[i], "wait") && !Same(w[i], "shareable"))
                return MCIERR_UNRECOGNIZED_KEYWORD;
        }
        // Checked before the file is looked for, so a second open never replaces a device in use.
        if (s.devices.count(alias)) return MCIERR_DEVICE_OPEN;
        const std::string file = Locate(name);
        if (file.empty()) {
            Say(name, "not found");
            return MCIERR_FILE_NOT_FOUND;
        }
        // A file that cannot be played is refused here, with its reason.
        auto reader = std::make_shared<PlatformMovieReader>();
        std::string why;
        if (!reader->Open(file, &why)) {
            Say(name, why);
            return MCIERR_INVALID_FILE;
        }
        Device d;
        d.file = file;
        d.reader = reader;
        d.id = s.nextId++;
        s.devices[alias] = d;
        *answer = std::to_string(d.id);
        return 0;
    }
    // Must come before the lookup, since "all" need not be the name of an open device.
    if (Same(verb, "close") && Same(name, "all")) {
        s.devices.clear();
        return 0;
    }
    auto found = s.devices.find(name);
    if (found == s.devices.end()) return MCIERR_INVALID_DEVICE_NAME;
    Device& d = found->second;

    if (Same(verb, "close")) {
        s.devices.erase(found);
        return 0;
    }
    if (Same(verb, "window")) {
        long handle = 0;
        if (w.size() != 4 || !Same(w[2], "handle")) return MCIERR_MISSING_PARAMETER;
        if (!ParseInt(w[3], &handle)) return MCIERR_BAD_INTEGER;
        d.window = reinterpret_cast<HWND>(static_cast<intptr_t>(handle));
        return 0;
    }
    if (Same(verb, "put")) {
        long v[4];
        if (w.size() != 8 || !Same(w[2], "destination") || !Same(w[3], "at")) return MCIERR_MISSING_PARAMETER;
        for (int i = 0; i < 4; ++i)
            if (!ParseInt(w[static_cast<size_t>(4 + i)], &v[i]) || v[i] < INT32_MIN || v[i] > INT32_MAX)
                return MCIERR_BAD_INTEGER;
        // The rectangle's edges must fit its 32-bit fields too.
        const long right = v[0] + v[2], bottom = v[1] + v[3];
        if (right < INT32_MIN || right > INT32_MAX || bottom < INT32_MIN || bottom > INT32_MAX)
            return MCIERR_BAD_INTEGER;
        d.dest =
            RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]), static_cast<LONG>(right), static_cast<LONG>(bottom)};
        return 0;
    }
    if (Same(verb, "break")) {
        long key = 0;
        if (w.size() != 4 || !Same(w[2], "on")) return MCIERR_MISSING_PARAMETER;
        if (!ParseInt(w[3], &key)) return MCIERR_BAD_INTEGER;
        d.breakKey = static_cast<int>(key);
        return 0;
    }
    if (Same(verb, "play")) {
        for (size_t i = 2; i < w.size(); ++i)
            if (!Same(w[i], "wait")) return MCIERR_UNRECOGNIZED_KEYWORD;
        // A movie played before starts again from its beginning.
        std::string why;
        // The reader is empty once a play has taken it, so the file is opened anew.
        if (!d.reader) {
            d.reader = std::make_shared<PlatformMovieReader>();
            if (!d.reader->Open(d.file, &why)) {
                // Drops the reader that failed to open, so the next play tries again instead of
                // using it.
                d.reader.reset();
                Say(d.file, why);
                return MCIERR_INVALID_FILE;
            }
        }
        d.mode = "playing";
        const std::shared_ptr<PlatformMovieReader> reader = d.reader;
        d.reader.reset();
        // Another command may close the device while the lock is released, which would leave d
        // dangling. The play therefore works from this copy and its own reader.
        const Device copy = d;
        s.lock.unlock();  // the play pumps the window's events
        const ks_mci::PlayResult played = ks_mci::PlayMovie(*reader, copy.file, copy.window, copy.dest, copy.breakKey);
        // Taken again before returning, because mciSendStringA still writes the log and unlocks.
        s.lock.lock();
        // The first outcome that holds picks the message. Once the movie has been opened, play
        // returns 0 however it ended.
        if (!played.fault.empty())
            Say(copy.file, played.fault + "; it stops there");
        else if (played.broken)
            Say(copy.file, "broken by key " + std::to_string(copy.breakKey) + " after " + std::to_string(played.shown) +
                               " pictures shown");
        else if (played.closed)
            Say(copy.file, "stopped after " + std::to_string(played.shown) + " pictures shown: the program is closing");
        else
            Say(copy.file, "played to its end (" + std::to_string(played.shown) + " of " +
                               std::to_string(played.decoded) + " pictures shown)");
        // Looked up afresh, as d may no longer exist; a device closed during the play is simply
        // skipped.
        auto again = s.devices.find(name);
        if (again != s.devices.end()) again->second.mode = "stopped";
        return 0;
    }
    if (Same(verb, "stop")) {
        for (size_t i = 2; i < w.size(); ++i)
            if (!Same(w[i], "wait") && !Same(w[i], "hold")) return MCIERR_UNRECOGNIZED_KEYWORD;
        d.mode = "stopped";
        return 0;
    }
    if (Same(verb, "status")) {
        // Only the mode can be asked for. It reads "playing" only while a play is running with the
        // lock released.
        if (w.size() != 3 || !Same(w[2], "mode")) return MCIERR_UNRECOGNIZED_KEYWORD;
        *answer = d.mode;
        return 0;
    }
    return MCIERR_UNRECOGNIZED_COMMAND;
}

}  // namespace

MCIERROR mciSendStringA(LPCSTR command, LPSTR returnString, UINT returnLength, HWND) {
    MciState& s = Mci();
    std::string answer;
    MCIERROR result;
    s.lock.lock();
    result = command ? Run(s, Words(command), &answer) : MCIERR_UNRECOGNIZED_COMMAND;
    // Logged after the command has run, so commands sent during a play stand before that play in
    // the log. A null command is logged as an empty string.
    s.log.push_back(PlatformMciRecord{command ? command : "", result});
    s.lock.unlock();
    if (returnString && returnLength > 0) {
        // The length is unsigned, so the test for 0 above keeps the subtraction from wrapping.
        // Long answers are cut: "playing" in a 5-byte buffer becomes "play". A command without an
        // answer leaves an empty string.
        size_t n = answer.size() < returnLength - 1 ? answer.size() : returnLength - 1;
        std::memcpy(returnString, answer.data(), n);
        returnString[n] = '\0';
    }
    return result;
}

std::vector<PlatformMciRecord> PlatformMciLog() {
    MciState& s = Mci();
    std::lock_guard<std::mutex> guard(s.lock);
    // Returns a copy made under the lock, so the caller can read it while further commands are
    // logged.
    return s.log;
}

void PlatformMciClearLog() {
    MciState& s = Mci();
    std::lock_guard<std::mutex> guard(s.lock);
    // A play still running at this point adds its record afterwards, when it ends.
    s.log.clear();
}

DWORD timeGetTime() {
    PlatformClock* clock = PlatformGetClock();
    const int64_t frequency = clock->Frequency();
    if (frequency <= 0) return 0;
    const int64_t counter = clock->Counter();
    // Whole seconds and the remainder apart, so the product cannot overflow.
    const int64_t ms = (counter / frequency) * 1000 + (counter % frequency) * 1000 / frequency;
    // Keeps the low 32 bits, so the time wraps to 0 after about 49.7 days; unsigned differences
    // stay right across one wrap.
    return static_cast<DWORD>(ms);
}

// Null sends the messages back to standard error. The line is valid only during the call, so a
// sink that keeps it must copy it.
void PlatformMciSetMessageSink(void (*sink)(const char* line)) { g_MessageSink = sink; }
