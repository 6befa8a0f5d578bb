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

// One message, one line: inner line breaks become spaces, trailing ones go.
void WriteLine(const std::string& text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    line.push_back('\n');
    fputs(line.c_str(), stderr);
    fflush(stderr);
}

}  // namespace

void ReportMessage(const char* text) { WriteLine(text ? text : "(null)"); }

void ReportMessage(const char* condition, const char* file, int line) {
    std::string text = file ? file : "?";
    text += "(" + std::to_string(line) + "): failed: ";
    text += condition ? condition : "?";
    WriteLine(text);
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
