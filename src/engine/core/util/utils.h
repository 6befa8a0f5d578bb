// Program-wide helpers shared by every game-side module.
//
// The game reports rather than throws. An operation that can fail returns 0
// on success and 1 on failure (or an object, null on failure) and, at the
// point of failure, hands `ReportMessage` the text "ERROR " followed by the
// expression that failed, e.g. "ERROR SetVideoMode()". Warnings start with
// "WARNING: ". Failed internal checks pass the condition's text, the source
// path and the line instead. The reporter writes each message as one line to
// standard error, in one write, with control bytes shown as \xNN; it never
// stops the program and nobody relies on a result.
//
// `TempFormat` formats printf-style into one of four rotating 8 KB buffers,
// so a result stays valid until four more texts have been formatted. Texts
// that do not fit are cut at 8191 characters.
//
// The random operations use the program's own generator so that every run,
// on every host, draws the same sequence: state = state * 214013 + 2531011
// (32-bit wrap-around), value = (state >> 16) & 0x7FFF, starting from state 1.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Writes one message as one line to standard error; line breaks inside become
// spaces, and control bytes and bytes that are no printable UTF-8 character
// (0x80 and above from a damaged file or 8-bit text, the C1 controls) \xNN,
// so no file's bytes reach the terminal raw.
void ReportMessage(const char* text);
// The text as it may be shown on a terminal, escaped as ReportMessage does
// (tab and line feed stay). Used for what is echoed beside the reporter.
std::string PrintableText(const char* text);
// Reports a failed check: the condition's text, the source path and the line.
void ReportMessage(const char* condition, const char* file, int line);
// Where the messages go: standard error, one line each, unless a sink is set
// (a program that runs the readers over many inputs, as the fuzz targets do,
// sets one that drops them). The sink gets each finished line, without its
// line break; null restores standard error.
using TReportSink = void (*)(const char* line);
void SetReportSink(TReportSink sink);

// Size of each of the four rotating buffers of TempFormat.
const int kTempFormatBufferSize = 8192;
// printf-style formatting into the next of four rotating 8 KB buffers;
// output longer than 8191 characters is truncated. Returns the buffer.
char* TempFormat(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Creates a file the game writes beside the one it will replace (a
// temporary file renamed into place when complete) as a new plain file,
// open for writing in text mode; *made is the name it has, which the caller
// renames (or removes). The name is the game's own: what stands under it is
// never followed, and never keeps the file from being made. A plain file
// (what a run cut short left) is removed; so is anything else but a folder
// (a link planted to have the game write elsewhere, a dangling one, a
// pipe), said with what it was. Where the name cannot be had (a folder
// stands there) the file is made beside it under a new name of the form
// "<path>.XXXXXX", said as well. Null, with the system's reason in *why,
// when no file can be made (a read-only or full folder).
FILE* CreateNewFile(const std::string& path, std::string* made, std::string* why);

// malloc'd copy of text with its terminator (null for a null text).
char* DupString(const char* text);
// Frees a DupString copy or any other malloc'd block; null is ignored.
void FreeString(void* pointer);

// Next value of the program's generator, 0..32767.
int32_t RandomInt();
// A float in [0, 1): RandomInt() / 32768.
float RandomUnit();
// A float in [center - spread, center + spread).
float RandomSpread(float center, float spread);
// The generator's state, for tests that need a known starting point.
uint32_t GetRandomState();
void SetRandomState(uint32_t state);

// Reports "ERROR <text>" where text is a literal.
#define KS_ERROR(text) ReportMessage("ERROR " text)
// Runs a call that answers 0 on success; on failure reports "ERROR <call>"
// and returns 1 from the calling function.
#define KS_FAIL_RETURN(call)               \
    do {                                   \
        if ((call) != 0) {                 \
            ReportMessage("ERROR " #call); \
            return 1;                      \
        }                                  \
    } while (0)
// Reports "ERROR <call>" when a call that answers 0 on success fails, and
// goes on.
#define KS_FAIL_REPORT(call)                            \
    do {                                                \
        if ((call) != 0) ReportMessage("ERROR " #call); \
    } while (0)
// Reports a failed condition with its text, source path and line.
#define KS_CHECK(cond)                                         \
    do {                                                       \
        if (!(cond)) ReportMessage(#cond, __FILE__, __LINE__); \
    } while (0)

// Game objects are allocated with a block type and their allocation site:
// `new (kObjectBlock, __FILE__, __LINE__) T(...)`, written `KS_NEW T(...)`.
// The tag is for tracking allocators; this one ignores it and hands out a
// plain block, so such objects are released with a plain delete.
const int kObjectBlock = 1;
void* operator new(size_t size, int blockType, const char* file, int line);
// The tracking release: frees a block from the tagged new; the rest is ignored.
void DebugDelete(void* block, int blockType, const char* file, int line);
// Called by the language when the constructor of a tagged allocation throws.
void operator delete(void* block, int blockType, const char* file, int line) noexcept;
#define KS_NEW new (kObjectBlock, __FILE__, __LINE__)
