// The step by step preprocessor: every include in one pass, then the
// defines in a second, the substitution in a third, as the steps are
// written. Used when the single pass gives up or other delimiters are set.
#include <cstdlib>
#include <cstring>

#include "core/parser/parser.h"
#include "core/parser/textbuffers.h"
#include "core/parser/tokenscan.h"
#include "core/util/utils.h"

using namespace parser_detail;

void CParser::Preprocess(const char* memText) {
    m_BudgetWarned = false;
    m_IncludeCount = 0;
    m_IncludeCache.clear();
    m_IncludeMisses.clear();
    m_IncludeDamageSaid.clear();
    m_PlacesBuilt = false;
    m_PlaceRuns.clear();
    m_LineBreaks.clear();
    m_RawSource.clear();
    m_KeptIncludes.clear();
    m_KeptMisses.clear();
    // What a map of places is made from, should a message ask for one.
    if (m_LinesMoved) m_RawSource = m_Source;
    if (strcmp(m_Delimiters, kDefaultDelimiters) == 0) {
        std::vector<std::string> held;
        m_pHeldMessages = &held;
        bool done = PreprocessOnePass();
        m_pHeldMessages = nullptr;
        if (done) {
            for (const std::string& m : held) ReportMessage(m.c_str());
            SetLoaded(std::move(m_Source));
            m_Source.clear();
            KeepIncludesForPlaces();
            ResetDelimiters();
            return;
        }
        // Start again from the loaded text, forgetting what the single pass
        // collected (the includes it read are kept).
        m_DefineNames.clear();
        m_DefineValues.clear();
        m_DefineIndex.clear();
        m_IncludeCount = 0;
        m_BudgetWarned = false;
        m_IncludeDamageSaid.clear();
        if (memText) {
            m_Source.assign(memText);
        } else if (!m_pFileName || !ReadScriptFile(m_pFileName, m_Source)) {
            m_Source.clear();
        } else {
            size_t zero = m_Source.find('\0');
            if (zero != std::string::npos) m_Source.resize(zero);
        }
    }
    ExpandIncludes();
    m_Budget = m_Source.size() * kExpansionBudgetFactor;
    if (m_Budget < kMinExpansionBudget) m_Budget = kMinExpansionBudget;
    CollectDefines();
    SubstituteDefines();
    SetLoaded(std::move(m_Source));
    m_Source.clear();
    KeepIncludesForPlaces();
    ResetDelimiters();
}

void CParser::KeepIncludesForPlaces() {
    if (m_LinesMoved) {
        m_KeptIncludes.swap(m_IncludeCache);
        m_KeptMisses.swap(m_IncludeMisses);
    }
    m_IncludeCache.clear();
    m_IncludeMisses.clear();
}

int32_t CParser::PlaceFileIndex(const std::string& name) {
    for (size_t i = 0; i < m_PlaceFiles.size(); ++i)
        if (m_PlaceFiles[i] == name) return static_cast<int32_t>(i);
    m_PlaceFiles.push_back(name);
    return static_cast<int32_t>(m_PlaceFiles.size() - 1);
}

void CParser::TraceInclude(const std::string& name, const std::string& body, TTextOrigin directive,
                           std::vector<TTextOrigin>& out) {
    out.clear();
    out.reserve(body.size());
    // TakeInclude put a line break in front of the file's text.
    const size_t lead = body.size() >= 2 ? 2 : body.size();
    out.assign(lead, directive);
    OriginsOfFile(body.data() + lead, body.size() - lead, PlaceFileIndex(name), 1, out);
}

// Makes the map of places: the kept text is preprocessed again, step by step, on a parser of its own whose
// buffers carry every byte's origin; its warnings are held back (they were reported when the text loaded) and
// its includes come from the kept ones. A result that differs from the loaded text (which cannot happen
// unless a bound was met differently) leaves the map to the text's own lines.
void CParser::BuildPlaces() const {
    m_PlacesBuilt = true;
    m_PlaceRuns.clear();
    m_LineBreaks.clear();
    for (size_t i = 0; i < m_TextLength; ++i)
        if (m_Text[i] == '\n') m_LineBreaks.push_back(i);
    if (!m_LinesMoved) return;
    CParser tracer;
    std::vector<std::string> held;
    std::vector<TTextOrigin> origins;
    tracer.m_pHeldMessages = &held;
    tracer.m_pTrace = &origins;
    tracer.m_pFileName = m_pFileName ? DupString(m_pFileName) : nullptr;
    tracer.m_PlaceFiles = m_PlaceFiles;
    tracer.m_IncludeCache = m_KeptIncludes;
    tracer.m_IncludeMisses = m_KeptMisses;
    tracer.m_Source = m_RawSource;
    OriginsOfFile(tracer.m_Source.data(), tracer.m_Source.size(), 0, 1, origins);
    tracer.ExpandIncludes();
    tracer.m_Budget = tracer.m_Source.size() * kExpansionBudgetFactor;
    if (tracer.m_Budget < kMinExpansionBudget) tracer.m_Budget = kMinExpansionBudget;
    tracer.CollectDefines();
    tracer.SubstituteDefines();
    if (tracer.m_Source.size() != m_TextLength || origins.size() != m_TextLength ||
        memcmp(tracer.m_Source.data(), m_Text.data(), m_TextLength) != 0)
        return;
    // Runs: a new one wherever a byte does not continue the one before it.
    CParser* self = const_cast<CParser*>(this);
    self->m_PlaceFiles = tracer.m_PlaceFiles;
    for (size_t i = 0; i < origins.size(); ++i) {
        const TTextOrigin o = origins[i];
        if (i > 0) {
            const TTextOrigin p = origins[i - 1];
            const int32_t next = p.line + (m_Text[i - 1] == '\n' ? 1 : 0);
            if (o.file == p.file && o.line == next) continue;
        }
        m_PlaceRuns.push_back(TPlaceRun{i, o.file, o.line});
    }
}

void CParser::Report(const char* text) {
    if (m_pHeldMessages)
        m_pHeldMessages->push_back(text);
    else
        ReportMessage(text);
}

bool CParser::ReadInclude(const std::string& name, std::string& body) {
    auto it = m_IncludeCache.find(name);
    if (it != m_IncludeCache.end()) {
        body = it->second;
        return true;
    }
    if (m_IncludeMisses.count(name)) return false;
    if (!ReadScriptFile(name.c_str(), body)) {
        m_IncludeMisses.insert(name);
        return false;
    }
    m_IncludeCache.emplace(name, body);
    return true;
}

bool CParser::ScanIncludeName(const char* data, size_t& pos, std::string& name) {
    if (!ScanToken(data, pos, nullptr)) {
        Report(TempFormat("WARNING: %s: file name expected after '#include'", m_pFileName ? m_pFileName : "(memory)"));
        return false;
    }
    name = m_Token;
    return true;
}

bool CParser::TakeInclude(const std::string& name, bool enclosed, int depth, std::string& body) {
    if (enclosed || (m_pFileName && EqualsNoCase(m_pFileName, name.c_str()))) {
        Report(TempFormat("WARNING: include file '%s' includes itself, left out", name.c_str()));
        return false;
    }
    if (depth >= kMaxIncludeDepth) {
        Report(TempFormat("WARNING: include file '%s' nested deeper than %d levels, left out", name.c_str(),
                          kMaxIncludeDepth));
        return false;
    }
    if (++m_IncludeCount > kMaxIncludes) {
        if (m_IncludeCount == kMaxIncludes + 1)
            Report(
                TempFormat("WARNING: more than %d includes, '%s' and later ones left out", kMaxIncludes, name.c_str()));
        return false;
    }
    if (!ReadInclude(name, body)) {
        Report(TempFormat("WARNING: couldn't open include file '%s'", name.c_str()));
        return false;
    }
    size_t zero = body.find('\0');
    if (zero != std::string::npos) body.resize(zero);
    // An included file emptied or cut by damage is said once a load, as a loaded file is.
    if (m_IncludeDamageSaid.insert(name).second) {
        if (body.empty())
            Report(TempFormat("WARNING: include file '%s' is empty%s: nothing is read from it", name.c_str(),
                              zero != std::string::npos ? " (a zero byte at its start)" : ""));
        else if (const std::string cut = CutTextWarning(name.c_str(), body, zero != std::string::npos); !cut.empty())
            Report(cut.c_str());
    }
    body.insert(0, "\r\n");
    return true;
}

bool CParser::TakeBudget(size_t n) {
    if (n <= m_Budget) {
        m_Budget -= n;
        return true;
    }
    if (!m_BudgetWarned) {
        Report(TempFormat("WARNING: %s: text grows too large while expanding, the rest is left unexpanded",
                          m_pFileName ? m_pFileName : "(memory)"));
        m_BudgetWarned = true;
    }
    return false;
}

void CParser::ExpandIncludes() {
    // Every include is expanded before any define is read: an include inside
    // a define's lines changes what the define holds.
    if (!MayHold(m_Source, "#include")) return;
    CGapBuffer buf(std::move(m_Source), m_pTrace);
    CRegionStack regions;
    std::vector<TTextOrigin> bodyOrigins;
    // Text from copyFrom up to the read position is kept but not yet moved
    // to the output; it moves in one piece before the buffer changes.
    size_t copyFrom = buf.Head();
    for (;;) {
        size_t head = buf.Head();
        size_t pos = head;
        size_t start = 0;
        if (!ScanTokenT<false>(buf.Data(), pos, &start)) {
            buf.Keep(copyFrom, pos);
            break;
        }
        if (!ScannedIs(buf.Data(), "#include", 8)) {
            buf.SetHead(pos);
            continue;
        }
        buf.Keep(copyFrom, head);
        int depth = regions.Depth(buf, start);
        // The directive and its file name go, with the blanks before them;
        // the rest of the line stays.
        std::string name;
        const bool named = ScanIncludeName(buf.Data(), pos, name);
        buf.SetHead(pos);
        copyFrom = pos;
        if (!named) continue;
        std::string body;
        if (!TakeInclude(name, regions.Encloses(name), depth, body)) continue;
        if (m_pTrace) TraceInclude(name, body, buf.OriginAt(start), bodyOrigins);
        size_t endFromEnd = buf.FromEnd(buf.Head());
        buf.PushFront(body.data(), body.size(), m_pTrace ? bodyOrigins.data() : nullptr);
        regions.PushInclude(endFromEnd, name);
        copyFrom = buf.Head();
    }
    m_Source = buf.Finish(m_pTrace);
}

size_t CParser::TakeDefine(const char* s, size_t pos) {
    if (!ScanToken(s, pos, nullptr)) return pos;
    std::string name = m_Token;
    if (name.size() > static_cast<size_t>(kMaxDefineName)) {
        Report(TempFormat("WARNING: define name '%s' longer than %d characters, cut", name.c_str(), kMaxDefineName));
        name.resize(kMaxDefineName);
    }
    // The value: the rest of the line; a backslash ends a piece and the
    // value goes on after the next line break.
    std::string value;
    size_t i = pos;
    size_t pieceStart = pos;
    for (;;) {
        char c = s[i];
        if (c == '\0') {
            value.append(s + pieceStart, i - pieceStart);
            break;
        }
        if (c == '\\') {
            value.append(s + pieceStart, i - pieceStart);
            while (s[i] != '\0' && s[i] != '\n' && s[i] != '\r') ++i;
            if (s[i] == '\r') ++i;
            if (s[i] == '\n') ++i;
            pieceStart = i;
            continue;
        }
        if (c == '\n') {
            value.append(s + pieceStart, i - pieceStart);
            ++i;
            break;
        }
        if (c == '\r') {
            if (s[i + 1] == '\n') {
                value.append(s + pieceStart, i + 1 - pieceStart);
                i += 2;
            } else {
                value.append(s + pieceStart, i - pieceStart);
                ++i;
            }
            break;
        }
        ++i;
    }
    if (value.size() > static_cast<size_t>(kMaxDefineValue)) {
        Report(
            TempFormat("WARNING: value of define '%s' longer than %d characters, cut", name.c_str(), kMaxDefineValue));
        value.resize(kMaxDefineValue);
    }
    m_DefineIndex.emplace(name, m_DefineNames.size());
    m_DefineNames.push_back(name);
    m_DefineValues.push_back(value);
    return i;
}

void CParser::CollectDefines() {
    SetDelimiters(kDefaultDelimiters);
    if (!MayHold(m_Source, "#define")) return;
    // Defines are only removed, so the text is compacted in place: the kept
    // pieces move down to `kept`, which never passes the read position.
    char* s = &m_Source[0];
    size_t kept = 0;
    size_t head = 0;
    size_t copyFrom = 0;  // kept text not yet moved down
    // Traced, the origins move down with their bytes.
    auto keep = [&](size_t from, size_t to) {
        memmove(s + kept, s + from, to - from);
        if (m_pTrace) memmove(m_pTrace->data() + kept, m_pTrace->data() + from, (to - from) * sizeof(TTextOrigin));
        kept += to - from;
    };
    for (;;) {
        size_t pos = head;
        size_t start = 0;
        if (!ScanTokenT<false>(s, pos, &start)) {
            keep(copyFrom, pos);
            break;
        }
        if (!ScannedIs(s, "#define", 7)) {
            head = pos;
            continue;
        }
        // The blanks before the directive stay, so the lines around it
        // keep apart.
        keep(copyFrom, start);
        head = copyFrom = TakeDefine(s, pos);
    }
    m_Source.resize(kept);
    if (m_pTrace) m_pTrace->resize(kept);
}

// Replaces each defined name in the source by its value, rescanning the value; a define nested too deeply or
// past the expansion budget is left as written.
void CParser::SubstituteDefines() {
    if (m_DefineNames.empty()) return;
    SetDelimiters(kDefaultDelimiters);
    bool firstChar[256] = {};
    for (const std::string& n : m_DefineNames) firstChar[static_cast<unsigned char>(n.empty() ? 0 : n[0])] = true;
    bool emptyName = m_DefineIndex.count(std::string()) != 0;
    CGapBuffer buf(std::move(m_Source), m_pTrace);
    CRegionStack regions;
    std::vector<TTextOrigin> valueOrigins;
    bool depthWarned = false;
    std::string key;
    // Text from copyFrom up to the read position is kept but not yet moved.
    size_t copyFrom = buf.Head();
    for (;;) {
        size_t head = buf.Head();
        size_t pos = head;
        size_t start = 0;
        if (!ScanTokenT<false>(buf.Data(), pos, &start)) {
            buf.Keep(copyFrom, pos);
            break;
        }
        unsigned char c0 = m_ScanLength ? static_cast<unsigned char>(buf.Data()[m_ScanStart]) : 0;
        if (!(c0 ? firstChar[c0] : emptyName)) {
            buf.SetHead(pos);
            continue;
        }
        key.assign(buf.Data() + m_ScanStart, m_ScanLength);
        auto it = m_DefineIndex.find(key);
        if (it == m_DefineIndex.end()) {
            buf.SetHead(pos);
            continue;
        }
        int depth = regions.Depth(buf, start);
        const std::string& value = m_DefineValues[it->second];
        if (depth >= kMaxDefineDepth) {
            if (!depthWarned) {
                Report(TempFormat("WARNING: define '%s' expands itself too deeply, left unexpanded", key.c_str()));
                depthWarned = true;
            }
            buf.SetHead(pos);
            continue;
        }
        if (!TakeBudget(value.size() + 1)) {
            buf.SetHead(pos);
            continue;
        }
        // The token and the blanks before it give way to the value; reading
        // goes on at the value's start. The value stands where the name was
        // written.
        if (m_pTrace) valueOrigins.assign(value.size(), buf.OriginAt(start));
        buf.Keep(copyFrom, head);
        buf.SetHead(pos);
        size_t endFromEnd = buf.FromEnd(pos);
        buf.PushFront(value.data(), value.size(), m_pTrace ? valueOrigins.data() : nullptr);
        regions.PushValue(endFromEnd);
        copyFrom = buf.Head();
    }
    m_Source = buf.Finish(m_pTrace);
}
