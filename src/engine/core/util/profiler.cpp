// The frame profiler: named scopes and their timing table.
#include "core/util/profiler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/util/timer.h"
#include "core/util/utils.h"
#include "platform/win32.h"

CProfiler g_Profiler;

CProfiler::~CProfiler() {
    // The last table at exit, where it has figures ("perf_dump" prints it
    // when asked); the platform's debugger output outlives every static
    // destructor. The table of old was printed at every exit, all zeros in
    // a headless run and after the help or a refused second copy too.
    if (HasFigures()) Dump();
    m_Entries.clear();
}

bool CProfiler::HasFigures() const {
    int32_t measured = 0;
    for (const auto& item : m_Entries) measured += item.second.total > 0.0f ? 1 : 0;
    return measured >= 2;
}

void CProfiler::AddSample(const char* label, float seconds) {
    auto found = m_Entries.find(label);
    if (found == m_Entries.end()) {
        m_Entries[label] = TProfileEntry{1, seconds, seconds, seconds};
        return;
    }
    TProfileEntry& e = found->second;
    e.count += 1;
    e.total += seconds;
    if (seconds > e.max) e.max = seconds;
    if (seconds < e.min) e.min = seconds;
}

void CProfiler::Reset() {
    for (auto& item : m_Entries) item.second = TProfileEntry{0, 0.0f, 0.0f, 100000.0f};
}

const TProfileEntry* CProfiler::Find(const char* label) const {
    auto found = m_Entries.find(label);
    return found == m_Entries.end() ? nullptr : &found->second;
}

const TProfileEntry* CProfiler::FindByText(const char* text) const {
    for (const auto& item : m_Entries)
        if (text && strcmp(item.first, text) == 0) return &item.second;
    return nullptr;
}

std::string CProfiler::Format() const {
    float largest = 0.0f;
    std::vector<std::pair<const char*, TProfileEntry>> rows(m_Entries.begin(), m_Entries.end());
    for (const auto& row : rows) largest = std::max(largest, row.second.total);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second.total > b.second.total; });
    std::string text = "\n<---- Begin dumping performance logs ---->\n";
    for (const auto& row : rows) {
        const TProfileEntry& e = row.second;
        // A reset entry has no samples and nothing to compare with: show 0
        // rather than dividing by zero.
        float share = largest > 0.0f ? e.total * 100.0f * (1.0f / largest) : 0.0f;
        float mean = e.count > 0 ? e.total / static_cast<float>(e.count) : 0.0f;
        text += TempFormat("%10d \t%10.6f\t%5.1f%%\t%10.6f \t%10.6f \t%10.6f \t%s\n", e.count,
                           static_cast<double>(e.total), static_cast<double>(share), static_cast<double>(e.max),
                           static_cast<double>(e.min), static_cast<double>(mean), row.first);
    }
    text += "<----  End dumping performance logs  ---->\n\n";
    return text;
}

void CProfiler::Dump() { OutputDebugStringA(Format().c_str()); }

CProfileScope::CProfileScope(const char* label) : m_Label(label), m_Start(g_pTimer ? g_pTimer->GetTicks() : 0) {}

CProfileScope::~CProfileScope() {
    if (g_pTimer) g_Profiler.AddSample(m_Label, static_cast<float>(g_pTimer->GetElapsed(m_Start)));
}
