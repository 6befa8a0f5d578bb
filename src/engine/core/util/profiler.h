// The frame profiler: named scopes and their timing table.
//
// A `CProfileScope` is a stack object opened with a fixed label; when it
// goes out of scope it hands the time it lived to `g_Profiler`, which keeps
// per label a count, total, maximum and minimum. Entries are keyed by the
// label text object itself, so two scopes that happen to use equal texts in
// different places are two entries. "perf_dump" and the end of the program
// print the table through the debugger output, largest total first, with
// each entry's share of the largest total; "perf_reset" clears the counts but
// keeps the entries. Scopes measure with `g_pTimer` and record nothing while
// there is no timer.
#pragma once
#include <cstdint>
#include <map>
#include <string>

struct TProfileEntry {
    int32_t count;
    float total;
    float max;
    float min;
};

class CProfiler {
public:
    CProfiler() = default;
    // Prints the table once more (to standard error), then frees it.
    ~CProfiler();
    CProfiler(const CProfiler&) = delete;
    CProfiler& operator=(const CProfiler&) = delete;

    // Adds one sample of seconds under label.
    void AddSample(const char* label, float seconds);
    // Every entry back to count 0, total 0, max 0, min 100000.
    void Reset();
    // Prints the table to the debugger output.
    void Dump();
    // True when the table holds measured times: scopes besides the frame's
    // own took time. A stepped clock (a headless run's) moves only between
    // frames, so its table reads zero everywhere inside the frame; a run
    // that ran no frame (the help, a refused second copy) has no table.
    bool HasFigures() const;
    // The table as Dump prints it.
    std::string Format() const;
    // The entry of label (the same text object), or null.
    const TProfileEntry* Find(const char* label) const;
    // The first entry whose label reads text, or null.
    const TProfileEntry* FindByText(const char* text) const;
    // Removes every entry.
    void Clear() { m_Entries.clear(); }

private:
    std::map<const char*, TProfileEntry> m_Entries;
};

extern CProfiler g_Profiler;

class CProfileScope {
public:
    // label must be a text that outlives the profiler (a literal).
    explicit CProfileScope(const char* label);
    ~CProfileScope();
    CProfileScope(const CProfileScope&) = delete;
    CProfileScope& operator=(const CProfileScope&) = delete;

private:
    const char* m_Label;
    int64_t m_Start;
};
