// Program-wide helpers: string copies, formatting, the message reporter and random numbers.
#include "core/sys/utils.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

uint32_t g_RandomState = 1;

char g_TempBuffers[4][kTempFormatBufferSize];
uint32_t g_TempCounter = 0;

// Appends n bytes of text to a line being built, as they may reach a
// terminal: inner line breaks become spaces, other control bytes \xNN.
void AppendEscaped(std::string& line, const char* text, size_t n) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r') {
            line.push_back(' ');
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            const char escaped[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            line.append(escaped, 4);
        } else {
            line.push_back(char(c));
        }
    }
}

// One message, one line, in one write; trailing line breaks go. The line's
// buffer is kept between messages, so a message costs no allocation.
void WriteLine(const char* head, const char* text) {
    static std::string line;
    line.clear();
    if (head) AppendEscaped(line, head, strlen(head));
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
    AppendEscaped(line, text, n);
    line.push_back('\n');
    fwrite(line.data(), 1, line.size(), stderr);  // standard error is unbuffered: one write per line
}

}  // namespace

void ReportMessage(const char* text) { WriteLine(nullptr, text ? text : "(null)"); }

std::string PrintableText(const char* text) {
    std::string out;
    if (!text) return out;
    static const char kHex[] = "0123456789ABCDEF";
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            const char escaped[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            out.append(escaped, 4);
        } else {
            out.push_back(char(c));
        }
    }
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
