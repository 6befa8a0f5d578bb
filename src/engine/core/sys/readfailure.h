// Messages for files the graphics library could not read: which file, and why.
//
// The library answers a failed read with null and an error record; the code
// that called it knows the expression that failed ("ERROR newWorld =
// GpWorldStreamRead(stream)"), the file system knows whether the file is
// there at all. A read of a file runs inside a CReadFileScope naming it; a
// failure inside it is reported as "ERROR <expression>: <file>: <reason>",
// where the reason says whether the file is missing or how it is damaged
// (from the error record, or the reason a reader posted with it: which of
// the file's numbers it refused, and the limit), and the byte where the
// stream stopped when it is known. Each file is reported once: the other failures the same read
// answers with on its way out, and later reads of the same file (five
// hundred crates of one damaged model), are not repeated until
// ForgetReadFailures (a new level load) starts afresh.
#pragma once
#include <cstdint>
#include <string>

struct GxStream;

// Names the file read from here until the scope ends; scopes nest.
class CReadFileScope {
public:
    // isFileName false: the name is no file of its own (a texture name the
    // image readers complete), so whether a file of that name exists says nothing.
    explicit CReadFileScope(const char* fileName, GxStream* stream = nullptr, bool isFileName = true);
    ~CReadFileScope();
    CReadFileScope(const CReadFileScope&) = delete;
    CReadFileScope& operator=(const CReadFileScope&) = delete;
    // The stream the file is read through, once it is open (for where it stopped).
    void SetStream(GxStream* stream) { m_Stream = stream; }

private:
    friend void ReportReadFailure(const char* text, const char* outcome);
    friend bool ReadingTextureNamed(const char* name);
    friend const char* ReadScopeFile();
    const char* m_File;
    GxStream* m_Stream;
    bool m_IsFileName;
    CReadFileScope* m_Outer;
};

// While one lives, a texture the read names that no file holds is not said:
// a world that is never drawn (the collision world) names the effect
// textures of its drawn twin, which only the drawn level file carries. A
// damaged texture file is still said.
class CUndrawnReadScope {
public:
    CUndrawnReadScope() { ++s_Depth; }
    ~CUndrawnReadScope() { --s_Depth; }
    CUndrawnReadScope(const CUndrawnReadScope&) = delete;
    CUndrawnReadScope& operator=(const CUndrawnReadScope&) = delete;
    // True inside such a read.
    static bool Active() { return s_Depth > 0; }

private:
    static int32_t s_Depth;
};

// Reports text (which starts with "ERROR ") for the file of the innermost
// scope, with the reason, once per file; outside a scope it is reported as it
// is. `outcome`, when given, says what the game does without the file
// ("read on without it"), after the reason.
void ReportReadFailure(const char* text, const char* outcome = nullptr);
// The reason a read of fileName failed: "missing (...)" when no store holds
// it (checked only when isFileName), else from the library's error record,
// which it takes.
std::string ReadFailureReason(const char* fileName, bool isFileName = true);
// Forgets which files were reported.
void ForgetReadFailures();
// The file of the innermost read scope, or null outside any.
const char* ReadScopeFile();
// True when the innermost read names this texture already (its caller says
// a failure of it itself).
bool ReadingTextureNamed(const char* name);
// The file an image name is read from: the name itself where a file of that
// name lies along the image search path, else the name with the first
// format's extension that does; empty when there is none.
std::string ImageFileName(const char* name);

#define KS_READ_ERROR(text) ReportReadFailure("ERROR " text)
#define KS_READ_ERROR_THEN(text, outcome) ReportReadFailure("ERROR " text, outcome)
