// Program-wide helpers: string copies, formatting, the message reporter and random numbers.
#include "core/util/utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

uint32_t g_RandomState = 1;

char g_TempBuffers[4][kTempFormatBufferSize];
uint32_t g_TempCounter = 0;

const char kHex[] = "0123456789ABCDEF";

// The length of the well-formed UTF-8 sequence of a printable character at
// p (at most n bytes there), or 0: a lone byte of 0x80 and above (from a
// damaged file, or 8-bit text), an overlong or cut sequence, a surrogate
// and the C1 controls U+0080..U+009F (0x85 is a line break to some
// terminals) are not printable.
size_t PrintableUtf8Length(const unsigned char* p, size_t n) {
    size_t length = 0;
    uint32_t code = 0;
    if (p[0] >= 0xC2 && p[0] <= 0xDF) {
        length = 2, code = p[0] & 0x1Fu;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
        length = 3, code = p[0] & 0x0Fu;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
        length = 4, code = p[0] & 0x07u;
    } else {
        return 0;
    }
    if (length > n) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3Fu);
    }
    const uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code <= 0x9F) return 0;
    return length;
}

// Appends n bytes of text, as they may reach a terminal: control bytes and
// bytes that are no printable UTF-8 character become \xNN. Tabs stay; with
// lineBreaks ' ' line feeds and carriage returns become spaces, with '\n'
// line feeds stay (and carriage returns are escaped).
void AppendPrintable(std::string& out, const char* text, size_t n, char lineBreaks) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if ((c == '\n' && lineBreaks) || (c == '\r' && lineBreaks == ' ')) {
            out.push_back(lineBreaks);
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            out.push_back(char(c));
            ++i;
        } else if (c == '\t') {
            out.push_back('\t');
            ++i;
        } else if (size_t length = c >= 0x80 ? PrintableUtf8Length(p + i, n - i) : 0) {
            out.append(text + i, length);
            i += length;
        } else {
            const char escaped[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            out.append(escaped, 4);
            ++i;
        }
    }
}

// Appends n bytes of text to a line being built: inner line breaks become spaces.
void AppendEscaped(std::string& line, const char* text, size_t n) { AppendPrintable(line, text, n, ' '); }

TReportSink g_ReportSink = nullptr;

// One message, one line, in one write; trailing line breaks go. The line's
// buffer is kept between messages, so a message costs no allocation.
void WriteLine(const char* head, const char* text) {
    static std::string line;
    line.clear();
    if (head) AppendEscaped(line, head, strlen(head));
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    AppendEscaped(line, text, n);
    if (g_ReportSink) {
        g_ReportSink(line.c_str());
        return;
    }
    line.push_back('\n');
    fwrite(line.data(), 1, line.size(), stderr);  // standard error is unbuffered: one write per line
}

}  // namespace

void ReportMessage(const char* text) { WriteLine(nullptr, text ? text : "(null)"); }

void SetReportSink(TReportSink sink) { g_ReportSink = sink; }

std::string PrintableText(const char* text) {
    std::string out;
    if (!text) return out;
    AppendPrintable(out, text, strlen(text), '\n');
    return out;
}

void ReportMessage(const char* condition, const char* file, int line) {
    char head[512];
    snprintf(head, sizeof(head), "%s(%d): failed: ", file ? file : "?", line);
    WriteLine(head, condition ? condition : "?");
}

char* TempFormat(const char* format, ...) {
    char* buffer = g_TempBuffers[g_TempCounter & 3];
    ++g_TempCounter;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, kTempFormatBufferSize, format ? format : "", args);
    va_end(args);
    if (n < 0) buffer[0] = '\0';
    return buffer;
}

char* DupString(const char* text) {
    if (!text) return nullptr;
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (copy) memcpy(copy, text, n);
    return copy;
}

void FreeString(void* pointer) { free(pointer); }

int32_t RandomInt() {
    g_RandomState = g_RandomState * 214013u + 2531011u;
    return static_cast<int32_t>((g_RandomState >> 16) & 0x7FFF);
}

float RandomUnit() { return static_cast<float>(RandomInt()) * (1.0f / 32768.0f); }

float RandomSpread(float center, float spread) { return (RandomUnit() - 0.5f) * spread * 2.0f + center; }

uint32_t GetRandomState() { return g_RandomState; }
void SetRandomState(uint32_t state) { g_RandomState = state; }

void* operator new(size_t size, int, const char*, int) { return ::operator new(size); }

void DebugDelete(void* block, int, const char*, int) { ::operator delete(block); }

void operator delete(void* block, int blockType, const char* file, int line) noexcept {
    DebugDelete(block, blockType, file, line);
}

namespace {

// What stands under a name, as a person reads it.
std::string EntryKind(const std::string& path, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
        char target[256] = {};
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        return std::string("a symbolic link") + (n > 0 ? std::string(" to ") + target : std::string());
    }
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISFIFO(st.st_mode)) return "a pipe";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    return "not a plain file";
}

FILE* OpenForText(int fd, std::string* why) {
    FILE* f = fdopen(fd, "w");
    if (!f) {
        *why = strerror(errno);
        close(fd);
    }
    return f;
}

}  // namespace

FILE* CreateNewFile(const std::string& path, std::string* made, std::string* why) {
    // O_EXCL makes the file anew and fails on any name that exists, a link
    // included (it follows none); O_NOFOLLOW says the same of the last part.
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    *made = path;
    int fd = open(path.c_str(), flags, 0644);
    int error = fd < 0 ? errno : 0;
    struct stat st;
    if (error == EEXIST && lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        // The name goes, never what it may point to (unlink follows no link).
        const std::string kind = S_ISREG(st.st_mode) ? std::string() : EntryKind(path, st);
        if (unlink(path.c_str()) == 0) {
            if (!kind.empty())
                ReportMessage(TempFormat("WARNING: %s was %s, which the game does not write through: removed",
                                         path.c_str(), kind.c_str()));
            fd = open(path.c_str(), flags, 0644);
            error = fd < 0 ? errno : 0;
        } else {
            error = errno == ENOENT ? EEXIST : errno;  // gone meanwhile: taken again, or free
        }
    }
    if (error == EEXIST) {
        // Still taken (a folder, or something put back at once): a name of
        // the file's own beside it, made anew in the same way (private to
        // this user, as mkostemp makes it).
        std::string unique = path + ".XXXXXX";
        const int uniqueFd = mkostemp(&unique[0], O_CLOEXEC);
        if (uniqueFd < 0) {
            *why = strerror(errno);
            return nullptr;
        }
        const std::string kind = lstat(path.c_str(), &st) == 0 ? EntryKind(path, st) : std::string("taken");
        ReportMessage(TempFormat("WARNING: %s is %s, not the game's file: written as %s instead", path.c_str(),
                                 kind.c_str(), unique.c_str()));
        *made = unique;
        return OpenForText(uniqueFd, why);
    }
    if (fd < 0) {
        *why = strerror(error);
        return nullptr;
    }
    return OpenForText(fd, why);
}
