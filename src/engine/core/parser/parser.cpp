// CParser: loading, preprocessing and tokenizing the game's script files.
#include "core/parser/parser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/parser/textbuffers.h"
#include "core/parser/tokenscan.h"
#include "core/util/utils.h"

using namespace parser_detail;

const char* const CParser::kDefaultDelimiters = "(){}[],|";

namespace {

// Zero bytes kept after a loaded text, so a short token is copied with one
// fixed-size move that may read past the text's end.
const size_t kTextPadding = 32;
const size_t kShortToken = 16;

// The parser that read the last token on this thread (for WhereOfToken).
thread_local const CParser* t_LastReader = nullptr;

}  // namespace

CParser::CParser() {
    m_Text.reserve(8192);
    m_Token[0] = '\0';
    m_DefineNames.reserve(128);
    m_DefineValues.reserve(128);
    ResetDelimiters();
}

CParser::~CParser() {
    if (t_LastReader == this) t_LastReader = nullptr;
    FreeString(m_pFileName);
}

std::string CParser::WhereOfToken(const char* token) {
    if (!token || !t_LastReader || token != t_LastReader->GetToken() || !token[0]) return std::string();
    return t_LastReader->Where();
}

void CParser::BuildClassTable() {
    bool delim[256] = {};
    for (const char* d = m_Delimiters; *d; ++d) delim[static_cast<unsigned char>(*d)] = true;
    for (int c = 0; c < 256; ++c) {
        uint8_t start;
        if (c == 0)
            start = kEnd;
        else if (c == '\t' || c == '\n' || c == '\r' || c == ' ')
            start = kBlank;
        else if (c == '/')
            start = kSlash;
        else if (c == '"')
            start = kQuote;
        else if (delim[c])
            start = kDelim;
        else
            start = kRun;
        m_Class[c] = start;
        // Whether a run goes on over c: only bytes 0x21..0x7F outside the
        // delimiter set. A slash stops the table's run; the scan goes on
        // over it unless another one follows (or it is a delimiter).
        uint8_t run;
        if (c <= 0x20 || c >= 0x80 || delim[c] || c == '/')
            run = 1;
        else
            run = 0;
        m_Run[c] = run;
    }
    m_SlashIsDelim = delim[static_cast<unsigned char>('/')];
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
    m_TextLength = m_Text.size();
    m_Text.append(kTextPadding, '\0');
    m_Loaded = true;
    m_LastTokenPos = SIZE_MAX;
    m_ReadPos = 0;
    m_PrevPos = 0;
    m_Token[0] = '\0';
}

// A script that stops inside a line: what is read may be cut short (every
// script the data ships ends its last line). A zero byte ends the text as a
// cut would.
std::string CParser::CutTextWarning(const char* name, const std::string& text, bool zero) {
    if (!zero && (text.empty() || text.back() == '\n')) return std::string();
    const long line = 1 + static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    return TempFormat("WARNING: %s, line %ld: %s (a cut file?)", name, line,
                      zero ? "a zero byte ends the text on this line" : "the file ends inside this line");
}

int32_t CParser::LoadFromFile(const char* path) {
    m_Text.clear();
    m_TextLength = 0;
    m_Loaded = false;
    m_ReadPos = m_PrevPos = 0;
    m_Token[0] = '\0';
    m_DefineNames.clear();
    m_DefineValues.clear();
    m_DefineIndex.clear();
    FreeString(m_pFileName);
    m_pFileName = DupString(path ? path : "");
    m_PlaceFiles.assign(1, m_pFileName);
    m_PlacesBuilt = false;
    std::string text;
    if (!path || !ReadScriptFile(path, text)) return 2;
    // The text ends at its first zero byte, as every reader sees it.
    size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    // An empty script reads as no statements, each reader's defaults taking
    // their place: a file emptied by damage would pass unseen.
    if (text.empty())
        ReportMessage(TempFormat("WARNING: %s is empty%s: nothing is read from it", path,
                                 zero != std::string::npos ? " (a zero byte at its start)" : ""));
    else if (const std::string cut = CutTextWarning(path, text, zero != std::string::npos); !cut.empty())
        ReportMessage(cut.c_str());
    m_Source.swap(text);
    m_LinesMoved = m_Source.find("#include") != std::string::npos || m_Source.find("#define") != std::string::npos;
    Preprocess(nullptr);
    return 0;
}

void CParser::LoadFromMemory(const char* text, const char* name) {
    m_Text.clear();
    m_TextLength = 0;
    m_Loaded = false;
    m_Token[0] = '\0';
    m_DefineNames.clear();
    m_DefineValues.clear();
    m_DefineIndex.clear();
    FreeString(m_pFileName);
    m_pFileName = name ? DupString(name) : nullptr;
    m_PlaceFiles.assign(1, name ? name : "");
    m_PlacesBuilt = false;
    if (!text) text = "";
    m_LinesMoved = strstr(text, "#include") != nullptr || strstr(text, "#define") != nullptr;
    size_t n = strlen(text);
    m_Source.reserve(n + n / 8 + 4096);
    m_Source.assign(text, n);
    Preprocess(text);
}

char* CParser::ReadToken() {
    m_Token[0] = '\0';
    m_PrevPos = m_ReadPos;
    if (!m_Loaded) return nullptr;
    size_t pos = m_ReadPos;
    const char* text = m_Text.c_str();
    if (!ScanTokenT<false>(text, pos, nullptr)) {
        m_ReadPos = pos;
        return nullptr;
    }
    // The zeros after the text let a short token move in one fixed piece.
    size_t len = m_ScanLength;
    if (len <= kShortToken)
        memcpy(m_Token, text + m_ScanStart, kShortToken);
    else
        memcpy(m_Token, text + m_ScanStart, len);
    m_Token[len] = '\0';
    m_LastTokenPos = m_PrevPos;
    m_ReadPos = pos;
    t_LastReader = this;
    return m_Token;
}

int32_t CParser::TokenIs(const char* text) const { return (text && EqualsNoCase(m_Token, text)) ? 1 : 0; }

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

void CParser::ResetDelimiters() { SetDelimiters(kDefaultDelimiters); }

int32_t CParser::SkipTo(const char* text) {
    if (TokenIs(text)) return 1;
    while (ReadToken())
        if (TokenIs(text)) return 1;
    return 0;
}

CParser::TPlace CParser::PlaceOf(size_t offset) const {
    if (!m_PlacesBuilt) BuildPlaces();
    if (offset > m_TextLength) offset = m_TextLength;
    // Line breaks before the offset.
    auto breaksBefore = [this](size_t at) {
        return static_cast<int32_t>(std::lower_bound(m_LineBreaks.begin(), m_LineBreaks.end(), at) -
                                    m_LineBreaks.begin());
    };
    if (m_PlaceRuns.empty()) return TPlace{m_pFileName, 1 + breaksBefore(offset)};
    auto run = std::upper_bound(m_PlaceRuns.begin(), m_PlaceRuns.end(), offset,
                                [](size_t at, const TPlaceRun& r) { return at < r.offset; });
    if (run != m_PlaceRuns.begin()) --run;
    const std::string& file = m_PlaceFiles[static_cast<size_t>(run->file)];
    const char* name = run->file == 0 ? m_pFileName : file.c_str();
    return TPlace{name, run->line + breaksBefore(offset) - breaksBefore(run->offset)};
}

CParser::TPlace CParser::Place() const {
    if (!m_Loaded || m_LastTokenPos == SIZE_MAX) return TPlace{m_pFileName, 0};
    // The token itself, past the blanks and comments before it.
    size_t start = m_LastTokenPos;
    while (start < m_TextLength) {
        const unsigned char c = static_cast<unsigned char>(m_Text[start]);
        if (c <= ' ') {
            ++start;
        } else if (c == '/' && m_Text[start + 1] == '/') {
            while (start < m_TextLength && m_Text[start] != '\n') ++start;
        } else {
            break;
        }
    }
    return PlaceOf(start);
}

std::string CParser::Where() const {
    const TPlace place = Place();
    std::string where = place.file ? place.file : "(memory)";
    if (place.line > 0) where += TempFormat(", line %d", place.line);
    if (place.line > 0 && m_LinesMoved && m_PlaceRuns.empty()) where += " after includes and defines";
    return where;
}

std::string CParser::LineText() const {
    const TPlace place = Place();
    if (place.line <= 0) return std::string();
    std::string where = TempFormat("line %d", place.line);
    if (place.file != m_pFileName) where += std::string(" of ") + (place.file ? place.file : "(memory)");
    if (m_LinesMoved && m_PlaceRuns.empty()) where += " after includes and defines";
    return where;
}

void CParser::Error(int32_t type) {
    // The message names the file the token was written in, and its line there.
    const TPlace place = Place();
    const char* file = place.file ? place.file : "(memory)";
    std::string where = place.line > 0 ? TempFormat("line %d", place.line) : std::string("no token read");
    if (place.line > 0 && m_LinesMoved && m_PlaceRuns.empty()) where += " after includes and defines";
    if (type == kErrorTokenExpected) {
        // After a read that found nothing the current token is empty; name
        // the last token that was found instead, so the message says where.
        if (m_Token[0] == '\0' && m_Loaded && m_LastTokenPos != SIZE_MAX) {
            size_t pos = m_LastTokenPos;
            ScanToken(m_Text.c_str(), pos, nullptr);
            ReportMessage(TempFormat("ERROR (%s): token expected after '%s' (%s)", file, m_Token, where.c_str()));
            m_Token[0] = '\0';
            return;
        }
        ReportMessage(TempFormat("ERROR (%s): token expected after '%s' (%s)", file, m_Token, where.c_str()));
    } else if (type == kErrorUnknownToken)
        ReportMessage(TempFormat("ERROR (%s): unknown token '%s' (%s)", file, m_Token, where.c_str()));
}
