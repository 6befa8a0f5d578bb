#include "core/parser/parser.h"

#include <cstdlib>
#include <cstring>

#include "core/sys/utils.h"

const char* const CParser::kDefaultDelimiters = "(){}[],|";

namespace {

// How much define values may insert into one text in all, whatever the
// nesting (at least kMinExpansionBudget, else kExpansionBudgetFactor times
// the text with its includes): enough for any real script, small enough
// that a define that grows itself ends quickly.
const size_t kMinExpansionBudget = 256u * 1024u;
const size_t kExpansionBudgetFactor = 4;

int AsciiLower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

bool EqualsNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int ca = AsciiLower(static_cast<unsigned char>(*a));
        int cb = AsciiLower(static_cast<unsigned char>(*b));
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

// A preprocessing pass rewrites its text in one buffer laid out as
// [output | gap | text still to read]. Kept text moves down to the output's
// end; an included file or a define value is written into the gap right in
// front of the read position, so it is read next. The buffer grows only when
// the gap is too small; no second copy of the text is made.
class CGapBuffer {
public:
    explicit CGapBuffer(std::string&& text) : m_Buf(std::move(text)) {
        size_t size = m_Buf.size();
        size_t gap = m_Buf.capacity() - size;
        if (gap < 4096) gap = 4096;
        m_Buf.resize(size + gap);
        memmove(&m_Buf[gap], &m_Buf[0], size);
        m_Rest = gap;
        m_OutEnd = 0;
    }
    // The buffer; the text to read starts at Head() and ends with a zero.
    const char* Data() const { return m_Buf.c_str(); }
    size_t Head() const { return m_Rest; }
    void SetHead(size_t head) { m_Rest = head; }
    // Distance of an offset from the end of the buffer; it does not change
    // when text is pushed in front or the buffer grows, so it marks the end
    // of an inserted region.
    size_t FromEnd(size_t offset) const { return m_Buf.size() - offset; }
    // Keeps the read text [from, to) by moving it to the output.
    void Keep(size_t from, size_t to) {
        if (to > from) memmove(&m_Buf[m_OutEnd], &m_Buf[from], to - from);
        m_OutEnd += to - from;
    }
    // Inserts n bytes right at the read position.
    void PushFront(const char* text, size_t n) {
        if (m_Rest - m_OutEnd < n) {
            // The new gap grows with the whole text, so repeated insertions
            // cost amortised constant time per byte.
            size_t rest = m_Buf.size() - m_Rest;
            size_t total = m_OutEnd + rest;
            size_t gap = n + (total / 4 > 4096 ? total / 4 : 4096);
            std::string grown;
            grown.reserve(m_OutEnd + gap + rest);
            grown.append(m_Buf, 0, m_OutEnd);
            grown.append(gap, ' ');
            grown.append(m_Buf, m_Rest, rest);
            m_Buf.swap(grown);
            m_Rest = m_OutEnd + gap;
        }
        m_Rest -= n;
        memcpy(&m_Buf[m_Rest], text, n);
    }
    // The output, once every piece was kept.
    std::string Finish() {
        m_Buf.resize(m_OutEnd);
        return std::move(m_Buf);
    }

private:
    std::string m_Buf;
    size_t m_Rest;
    size_t m_OutEnd;
};

// Ends of inserted regions (as distances from the buffer's end), innermost
// last, with the name of the file each came from (empty for define values);
// a region is left once a token begins at or beyond its end.
class CRegionStack {
public:
    int Depth(const CGapBuffer& buf, size_t tokenStart) {
        size_t d = buf.FromEnd(tokenStart);
        while (!m_Regions.empty() && d <= m_Regions.back().end) m_Regions.pop_back();
        return static_cast<int>(m_Regions.size());
    }
    void Push(size_t endFromEnd, const std::string& name = std::string()) { m_Regions.push_back({endFromEnd, name}); }
    // True when name is one of the files being read (call Depth first).
    bool Encloses(const std::string& name) const {
        for (const TRegion& r : m_Regions)
            if (EqualsNoCase(r.name.c_str(), name.c_str())) return true;
        return false;
    }

private:
    struct TRegion {
        size_t end;
        std::string name;
    };
    std::vector<TRegion> m_Regions;
};

} // namespace

CParser::CParser() {
    m_Text.reserve(8192);
    m_Token[0] = '\0';
    m_DefineNames.reserve(128);
    m_DefineValues.reserve(128);
    ResetDelimiters();
}

CParser::~CParser() {
    FreeString(m_pFileName);
}

void CParser::BuildClassTable() {
    bool delim[256] = {};
    for (const char* d = m_Delimiters; *d; ++d) delim[static_cast<unsigned char>(*d)] = true;
    for (int c = 0; c < 256; ++c) {
        uint8_t start;
        if (c == 0) start = kEnd;
        else if (c == '\t' || c == '\n' || c == '\r' || c == ' ') start = kBlank;
        else if (c == '/') start = kSlash;
        else if (c == '"') start = kQuote;
        else if (delim[c]) start = kDelim;
        else start = kRun;
        m_Class[c] = start;
        // Whether a run goes on over c: only bytes 0x21..0x7F outside the
        // delimiter set; a slash goes on unless another one follows.
        uint8_t run;
        if (c <= 0x20 || c >= 0x80 || delim[c]) run = 1;
        else if (c == '/') run = 2;
        else run = 0;
        m_Run[c] = run;
    }
    m_SlashIsDelim = delim[static_cast<unsigned char>('/')];
}

template <bool kCopy>
bool CParser::ScanTokenT(const char* text, size_t& pos, size_t* tokenStart) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = pos;
    uint8_t k;
    for (;;) {
        k = m_Class[s[i]];
        if (k == kBlank) {
            ++i;
        } else if (k == kSlash && s[i + 1] == '/') {
            i += 2;
            while (s[i] != 0 && s[i] != '\n') ++i;
        } else {
            break;
        }
    }
    if (k == kEnd) {
        m_Token[0] = '\0';
        pos = i;
        return false;
    }
    if (tokenStart) *tokenStart = i;
    if (k == kQuote) {
        size_t start = ++i;
        while (s[i] != 0 && s[i] != '"') ++i;
        size_t len = i - start;
        if (len > static_cast<size_t>(kMaxToken)) len = kMaxToken;
        m_ScanStart = start;
        m_ScanLength = len;
        if (kCopy) {
            memcpy(m_Token, s + start, len);
            m_Token[len] = '\0';
        }
        if (s[i] == '"') ++i;
        pos = i;
        return true;
    }
    if (k == kDelim || (k == kSlash && m_SlashIsDelim)) {
        m_ScanStart = i;
        m_ScanLength = 1;
        if (kCopy) {
            m_Token[0] = static_cast<char>(s[i]);
            m_Token[1] = '\0';
        }
        pos = i + 1;
        return true;
    }
    size_t start = i++;
    for (;;) {
        uint8_t r = m_Run[s[i]];
        if (r == 0 || (r == 2 && s[i + 1] != '/')) {
            ++i;
            continue;
        }
        break;
    }
    size_t len = i - start;
    if (len > static_cast<size_t>(kMaxToken)) len = kMaxToken;
    m_ScanStart = start;
    m_ScanLength = len;
    if (kCopy) {
        memcpy(m_Token, s + start, len);
        m_Token[len] = '\0';
    }
    pos = i;
    return true;
}

bool CParser::ScanToken(const char* text, size_t& pos, size_t* tokenStart) {
    return ScanTokenT<true>(text, pos, tokenStart);
}

bool CParser::ScannedIs(const char* text, const char* word, size_t length) const {
    if (m_ScanLength != length) return false;
    const char* t = text + m_ScanStart;
    for (size_t k = 0; k < length; ++k)
        if (AsciiLower(static_cast<unsigned char>(t[k])) != word[k]) return false;
    return true;
}

void CParser::SetLoaded(std::string&& text) {
    m_Text = std::move(text);
    m_Loaded = true;
    m_LastTokenPos = SIZE_MAX;
    m_ReadPos = 0;
    m_PrevPos = 0;
    m_Token[0] = '\0';
}

int32_t CParser::LoadFromFile(const char* path) {
    m_Text.clear();
    m_Loaded = false;
    m_ReadPos = m_PrevPos = 0;
    m_Token[0] = '\0';
    m_DefineNames.clear();
    m_DefineValues.clear();
    m_DefineIndex.clear();
    FreeString(m_pFileName);
    m_pFileName = DupString(path ? path : "");
    std::string text;
    if (!path || !ReadScriptFile(path, text)) return 2;
    // The text ends at its first zero byte, as every reader sees it.
    size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    m_Source.swap(text);
    Preprocess();
    return 0;
}

void CParser::LoadFromMemory(const char* text) {
    m_Text.clear();
    m_Loaded = false;
    m_Token[0] = '\0';
    m_DefineNames.clear();
    m_DefineValues.clear();
    m_DefineIndex.clear();
    FreeString(m_pFileName);
    m_pFileName = nullptr;
    m_Source.assign(text ? text : "");
    Preprocess();
}

void CParser::Preprocess() {
    m_BudgetWarned = false;
    m_IncludeCount = 0;
    ExpandIncludes();
    m_Budget = m_Source.size() * kExpansionBudgetFactor;
    if (m_Budget < kMinExpansionBudget) m_Budget = kMinExpansionBudget;
    CollectDefines();
    SubstituteDefines();
    SetLoaded(std::move(m_Source));
    m_Source.clear();
    ResetDelimiters();
}

bool CParser::TakeBudget(size_t n) {
    if (n <= m_Budget) {
        m_Budget -= n;
        return true;
    }
    if (!m_BudgetWarned) {
        ReportMessage(TempFormat("WARNING: %s: text grows too large while expanding, the rest is left unexpanded",
                                 m_pFileName ? m_pFileName : "(memory)"));
        m_BudgetWarned = true;
    }
    return false;
}

// Quick test whether a text can hold a directive at all ("#include" or
// "#define", letter case ignored), so plain texts skip a pass.
static bool MayHold(const std::string& text, const char* directive) {
    size_t n = strlen(directive);
    const char* s = text.data();
    const char* end = s + text.size();
    while (s < end) {
        const char* hash = static_cast<const char*>(memchr(s, '#', static_cast<size_t>(end - s)));
        if (!hash) return false;
        if (static_cast<size_t>(end - hash) >= n) {
            size_t k = 1;
            while (k < n && AsciiLower(static_cast<unsigned char>(hash[k])) == directive[k]) ++k;
            if (k == n) return true;
        }
        s = hash + 1;
    }
    return false;
}

void CParser::ExpandIncludes() {
    // With the default delimiters in force, the defines are collected in the
    // same pass (they would be read with those delimiters anyway).
    bool defines = strcmp(m_Delimiters, kDefaultDelimiters) == 0 && MayHold(m_Source, "#define");
    m_DefinesCollected = defines;
    if (!defines && !MayHold(m_Source, "#include")) return;
    CGapBuffer buf(std::move(m_Source));
    CRegionStack regions;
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
            if (defines && ScannedIs(buf.Data(), "#define", 7)) {
                // The blanks before the directive stay.
                buf.Keep(copyFrom, start);
                size_t end = TakeDefine(buf.Data(), pos);
                buf.SetHead(end);
                copyFrom = end;
                continue;
            }
            buf.SetHead(pos);
            continue;
        }
        buf.Keep(copyFrom, head);
        int depth = regions.Depth(buf, start);
        // The directive and its file name go, with the blanks before them;
        // the rest of the line stays.
        if (!ScanToken(buf.Data(), pos, nullptr)) {
            ReportMessage(TempFormat("WARNING: %s: file name expected after '#include'",
                                     m_pFileName ? m_pFileName : "(memory)"));
            buf.SetHead(pos);
            copyFrom = pos;
            continue;
        }
        std::string name = m_Token;
        buf.SetHead(pos);
        copyFrom = pos;
        if (regions.Encloses(name) || (m_pFileName && EqualsNoCase(m_pFileName, name.c_str()))) {
            ReportMessage(TempFormat("WARNING: include file '%s' includes itself, left out", name.c_str()));
            continue;
        }
        if (depth >= kMaxIncludeDepth) {
            ReportMessage(TempFormat("WARNING: include file '%s' nested deeper than %d levels, left out",
                                     name.c_str(), kMaxIncludeDepth));
            continue;
        }
        if (++m_IncludeCount > kMaxIncludes) {
            if (m_IncludeCount == kMaxIncludes + 1)
                ReportMessage(TempFormat("WARNING: more than %d includes, '%s' and later ones left out", kMaxIncludes,
                                         name.c_str()));
            continue;
        }
        std::string body;
        if (!ReadScriptFile(name.c_str(), body)) {
            ReportMessage(TempFormat("WARNING: couldn't open include file '%s'", name.c_str()));
            continue;
        }
        size_t zero = body.find('\0');
        if (zero != std::string::npos) body.resize(zero);
        body.insert(0, "\r\n");
        size_t endFromEnd = buf.FromEnd(buf.Head());
        buf.PushFront(body.data(), body.size());
        regions.Push(endFromEnd, name);
        copyFrom = buf.Head();
    }
    m_Source = buf.Finish();
}

size_t CParser::TakeDefine(const char* s, size_t pos) {
    if (!ScanToken(s, pos, nullptr)) return pos;
    std::string name = m_Token;
    if (name.size() > static_cast<size_t>(kMaxDefineName)) {
        ReportMessage(TempFormat("WARNING: define name '%s' longer than %d characters, cut",
                                 name.c_str(), kMaxDefineName));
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
        ReportMessage(TempFormat("WARNING: value of define '%s' longer than %d characters, cut",
                                 name.c_str(), kMaxDefineValue));
        value.resize(kMaxDefineValue);
    }
    m_DefineIndex.emplace(name, m_DefineNames.size());
    m_DefineNames.push_back(name);
    m_DefineValues.push_back(value);
    return i;
}

void CParser::CollectDefines() {
    SetDelimiters(kDefaultDelimiters);
    if (m_DefinesCollected || !MayHold(m_Source, "#define")) return;
    // Defines are only removed, so the text is compacted in place: the kept
    // pieces move down to `kept`, which never passes the read position.
    char* s = &m_Source[0];
    size_t kept = 0;
    size_t head = 0;
    size_t copyFrom = 0;  // kept text not yet moved down
    for (;;) {
        size_t pos = head;
        size_t start = 0;
        if (!ScanTokenT<false>(s, pos, &start)) {
            memmove(s + kept, s + copyFrom, pos - copyFrom);
            kept += pos - copyFrom;
            break;
        }
        if (!ScannedIs(s, "#define", 7)) {
            head = pos;
            continue;
        }
        // The blanks before the directive stay, so the lines around it
        // keep apart.
        memmove(s + kept, s + copyFrom, start - copyFrom);
        kept += start - copyFrom;
        head = copyFrom = TakeDefine(s, pos);
    }
    m_Source.resize(kept);
}

void CParser::SubstituteDefines() {
    if (m_DefineNames.empty()) return;
    SetDelimiters(kDefaultDelimiters);
    bool firstChar[256] = {};
    for (const std::string& n : m_DefineNames)
        firstChar[static_cast<unsigned char>(n.empty() ? 0 : n[0])] = true;
    bool emptyName = m_DefineIndex.count(std::string()) != 0;
    CGapBuffer buf(std::move(m_Source));
    CRegionStack regions;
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
                ReportMessage(TempFormat("WARNING: define '%s' expands itself too deeply, left unexpanded",
                                         key.c_str()));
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
        // goes on at the value's start.
        buf.Keep(copyFrom, head);
        buf.SetHead(pos);
        size_t endFromEnd = buf.FromEnd(pos);
        buf.PushFront(value.data(), value.size());
        regions.Push(endFromEnd);
        copyFrom = buf.Head();
    }
    m_Source = buf.Finish();
}

char* CParser::ReadToken() {
    m_Token[0] = '\0';
    m_PrevPos = m_ReadPos;
    if (!m_Loaded) return nullptr;
    size_t pos = m_ReadPos;
    bool found = ScanToken(m_Text.c_str(), pos, nullptr);
    if (found) m_LastTokenPos = m_PrevPos;
    m_ReadPos = pos;
    return found ? m_Token : nullptr;
}

int32_t CParser::TokenIs(const char* text) const {
    return (text && EqualsNoCase(m_Token, text)) ? 1 : 0;
}

void CParser::RewindToken() {
    size_t t = m_ReadPos;
    m_ReadPos = m_PrevPos;
    m_PrevPos = t;
}

void CParser::SetDelimiters(const char* set) {
    if (!set) set = "";
    size_t n = strlen(set);
    if (n > static_cast<size_t>(kMaxDelimiters)) {
        ReportMessage(TempFormat("WARNING: delimiter set '%s' longer than %d characters, cut", set, kMaxDelimiters));
        n = kMaxDelimiters;
    }
    memcpy(m_Delimiters, set, n);
    m_Delimiters[n] = '\0';
    BuildClassTable();
}

void CParser::ResetDelimiters() {
    SetDelimiters(kDefaultDelimiters);
}

int32_t CParser::SkipTo(const char* text) {
    if (TokenIs(text)) return 1;
    while (ReadToken())
        if (TokenIs(text)) return 1;
    return 0;
}

void CParser::Error(int32_t type) {
    const char* file = m_pFileName ? m_pFileName : "(memory)";
    if (type == 2) {
        // After a read that found nothing the current token is empty; name
        // the last token that was found instead, so the message says where.
        if (m_Token[0] == '\0' && m_Loaded && m_LastTokenPos != SIZE_MAX) {
            size_t pos = m_LastTokenPos;
            ScanToken(m_Text.c_str(), pos, nullptr);
            ReportMessage(TempFormat("ERROR (%s): token expected after '%s'", file, m_Token));
            m_Token[0] = '\0';
            return;
        }
        ReportMessage(TempFormat("ERROR (%s): token expected after '%s'", file, m_Token));
    }
    else if (type == 3)
        ReportMessage(TempFormat("ERROR (%s): unknown token '%s'", file, m_Token));
}
