// CParser: the tokenizer behind every brace-structured text file of the game.
//
// A script is loaded whole (from a file through the file system, or from a
// text in memory) and then run through a small preprocessor before anybody
// reads a token:
//   1. "#include name" is replaced by a line break and the named file's text;
//      included text is searched again, so includes nest. A file that cannot
//      be opened, or that is already being read (an include cycle), is
//      reported and left out.
//   2. "#define NAME value" lines are collected from the whole text and
//      removed; then every token that equals a defined name (exactly, letter
//      case counting; the first definition of a name wins) is replaced by the
//      value, and reading goes on at the start of the value, so names inside
//      values are replaced too. A value runs to the end of its line; a
//      backslash continues it on the next line. There are no arguments.
// Most texts take a single pass that does all of it at once: includes are
// expanded, defines collected and tokens replaced as the scan meets them.
// Where that pass cannot be sure to give the same text as the steps above
// (a name used before its definition, a value whose comment or quote runs on
// into the text after it, a directive right behind a replaced token, a
// define line only in included files, a reader with its own delimiter set, a
// text that grows past the bound), it stops and the text is preprocessed
// again step by step. Its warnings are held back until it succeeds, and the
// files it included are not read again, so each warning is reported once.
// Both expansions are bounded: includes nest at most kMaxIncludeDepth deep
// and one load expands at most kMaxIncludes of them; defines inside defines
// expand at most kMaxDefineDepth deep and insert a bounded amount of text;
// past a bound the rest is left as it is and a warning is reported, so a
// cycle can never hang the loader.
//
// Tokens: blanks (tab, line feed, carriage return, space) and "//" comments
// separate tokens. A double-quoted text is one token without its quotes (no
// escapes; an unterminated quote runs to the end of the text). A delimiter
// character is a token of its own (the default set is "(){}[],|"). Anything
// else is a run of bytes 0x21..0x7F that ends before a delimiter, before
// "//" and before any other byte. Tokens are cut at kMaxToken characters.
//
// Callers read a token, compare it with TokenIs (letter case ignored) against
// their keywords, read the values that follow, and report a missing token
// with Error(kErrorTokenExpected) and an unknown keyword with
// Error(kErrorUnknownToken).
//
// Places: every message names the file and the line a token was written on.
// Text an "#include" brought in is the included file's, at its own line; a
// replaced name's value stands where the name was written. A text without
// directives is its own map; for one with directives the map is made the
// first time a place is asked for, by preprocessing the kept text again step
// by step with every byte's origin carried along (messages are rare, loads
// are not).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace parser_detail {
struct TTextOrigin;
}

class CParser {
public:
    static constexpr int kMaxToken = 1024;        // characters of a token
    static constexpr int kMaxDelimiters = 34;     // characters of a delimiter set
    static constexpr int kMaxDefineName = 63;     // characters of a define name
    static constexpr int kMaxDefineValue = 1023;  // characters of a define value
    static constexpr int kMaxIncludeDepth = 16;   // nested "#include" levels
    static constexpr int kMaxIncludes = 4096;     // "#include" expansions of one load
    static constexpr int kMaxDefineDepth = 32;    // defines expanded inside defines
    static const char* const kDefaultDelimiters;  // "(){}[],|"

    CParser();
    ~CParser();
    CParser(const CParser&) = delete;
    CParser& operator=(const CParser&) = delete;

    // Loads and preprocesses a file. 0 loaded, 2 the file cannot be opened
    // (the file name is kept for messages either way).
    int32_t LoadFromFile(const char* path);
    // Loads and preprocesses a copy of a zero-terminated text; `name` (null:
    // none) is the file name its messages give.
    void LoadFromMemory(const char* text, const char* name = nullptr);
    // The next token, or null at the end of the text (or when nothing is loaded).
    char* ReadToken();
    // 1 when the current token equals text ignoring letter case, else 0.
    int32_t TokenIs(const char* text) const;
    // Makes the next ReadToken return the last token again.
    void RewindToken();
    // Replaces the delimiter set (empty: no delimiters); sets longer than
    // kMaxDelimiters are cut with a warning.
    void SetDelimiters(const char* set);
    // Restores the default delimiter set "(){}[],|".
    void ResetDelimiters();
    // 1 when the current token or a later one equals text ignoring case
    // (reading up to it), 0 when the text ends first.
    int32_t SkipTo(const char* text);
    // The kinds of syntax problem Error reports.
    enum TError : int32_t {
        kErrorQuiet = 1,          // nothing is said: the caller has said what failed
        kErrorTokenExpected = 2,  // "token expected after" the current token
        kErrorUnknownToken = 3,   // "unknown token": the current token
    };
    // Reports a syntax problem of the kind (TError); any other type says nothing.
    void Error(int32_t type);
    // Where() of the parser whose current token `token` is, when that parser
    // read the last token on this thread (a value reader handed the token
    // names its place); empty for any other text.
    static std::string WhereOfToken(const char* token);

    // The current token (empty before the first read).
    const char* GetToken() const { return m_Token; }
    // The loaded file's name, or null for text loaded from memory.
    const char* GetFileName() const { return m_pFileName; }
    // A place in the loaded files: the file (null for a text loaded from
    // memory) and the line in it (1 is the first; 0: no place).
    struct TPlace {
        const char* file;
        int32_t line;
    };
    // The place of the last token read ({file, 0} before the first one).
    TPlace Place() const;
    // The place of an offset of the preprocessed text.
    TPlace PlaceOf(size_t offset) const;
    // Where the last token read lies, for messages: "<file>, line <n>", the
    // included file's name and its own line for text an include brought in;
    // "(memory)" stands for the file of a text loaded from memory.
    std::string Where() const;
    // The same without the file when the token lies in the loaded file
    // itself ("line <n>"), with it when an include brought it in ("line <n>
    // of <file>"); empty before the first token.
    std::string LineText() const;
    // The preprocessed text (without its terminating zero).
    const char* GetText() const { return m_Text.c_str(); }
    size_t GetTextLength() const { return m_TextLength; }
    // Offset of the next read in the text (for callers that step back).
    size_t GetReadOffset() const { return m_ReadPos; }
    // Number of defines collected from the text.
    int32_t GetDefineCount() const { return static_cast<int32_t>(m_DefineNames.size()); }

private:
    // Character classes of the tokenizer, one byte per character.
    enum : uint8_t { kRun = 0, kBlank = 1, kDelim = 2, kStop = 3, kEnd = 4, kQuote = 5, kSlash = 6 };

    void BuildClassTable();
    // The tokenizer proper over any zero-terminated buffer: skips blanks and
    // comments from *pos, copies the token into m_Token and returns the
    // offset just past it; tokenStart receives where the token itself begins.
    // Returns false at the end of the text.
    bool ScanToken(const char* text, size_t& pos, size_t* tokenStart);
    // The same, optionally without copying the token: the scanned token's
    // text is then m_ScanLength bytes at m_ScanStart.
    template <bool kCopy>
    bool ScanTokenT(const char* text, size_t& pos, size_t* tokenStart);
    // True when the last scanned token equals word (lower case) ignoring case.
    bool ScannedIs(const char* text, const char* word, size_t length) const;
    // Preprocesses m_Source; memText is the loaded text when it came from
    // memory (null: it is read again from the file if it must be redone).
    void Preprocess(const char* memText);
    // The single pass; false when the result might differ from the step by
    // step one (m_Source is then spent and nothing was reported).
    bool PreprocessOnePass();
    void ExpandIncludes();
    void CollectDefines();
    // Reads a define's name and value from pos (just past "#define"), adds
    // it and returns the offset just past its last line.
    size_t TakeDefine(const char* text, size_t pos);
    void SubstituteDefines();
    void SetLoaded(std::string&& text);
    // Takes n bytes of the expansion budget; false (reported once) when spent.
    bool TakeBudget(size_t n);
    // Reports a message, or holds it back while the single pass runs.
    void Report(const char* text);
    // Reads an include through the file system, once per name and load.
    bool ReadInclude(const std::string& name, std::string& body);
    // Applies the include rules (no self-inclusion, depth and count bounds),
    // reads the file and prepares its text for splicing; false, with the
    // warning reported, when the include is left out.
    // Makes the map from offsets of the text to places (see Places above).
    void BuildPlaces() const;
    // Index of a file name in m_PlaceFiles, added when new.
    int32_t PlaceFileIndex(const std::string& name);
    // The origins of an include's text as TakeInclude prepares it: its two
    // leading bytes stand where the directive stood, then the file's lines.
    void TraceInclude(const std::string& name, const std::string& body, parser_detail::TTextOrigin directive,
                      std::vector<parser_detail::TTextOrigin>& out);
    // After a load: the includes read stay for the map of places when the
    // text has directives, else they are dropped.
    void KeepIncludesForPlaces();
    // Reads the file name after "#include"; false, with a warning, when none follows.
    bool ScanIncludeName(const char* data, size_t& pos, std::string& name);
    bool TakeInclude(const std::string& name, bool enclosed, int depth, std::string& body);
    // The warning for a script text that stops inside a line (cut, or ended
    // by a zero byte when `zero`), naming `name` and the line; "" for a text
    // whose last line is whole.
    static std::string CutTextWarning(const char* name, const std::string& text, bool zero);

    std::string m_Text;         // the text, zero bytes follow it
    size_t m_TextLength = 0;    // bytes of the text itself
    bool m_Loaded = false;      // positions are valid
    bool m_LinesMoved = false;  // "#include" or "#define" in the source: lines differ from the file's
    size_t m_ReadPos = 0;       // where the next token read begins
    size_t m_PrevPos = 0;       // where the last token read began
    char m_Token[kMaxToken + 1];
    char m_Delimiters[kMaxDelimiters + 1];
    uint8_t m_Class[256];  // how a token starting with the byte begins
    uint8_t m_Run[256];    // 0 a run goes on, 1 it stops, 2 a slash
    bool m_SlashIsDelim = false;
    size_t m_ScanStart = 0;  // the last scanned token's text
    size_t m_ScanLength = 0;
    std::string m_Source;  // the text while it is preprocessed
    size_t m_Budget = 0;   // bytes the preprocessor may still insert
    bool m_BudgetWarned = false;
    int m_IncludeCount = 0;            // includes expanded by this load
    size_t m_LastTokenPos = SIZE_MAX;  // where the last token found was read from
    std::vector<std::string> m_DefineNames;
    std::vector<std::string> m_DefineValues;
    std::unordered_map<std::string, size_t> m_DefineIndex;  // first definition of each name
    char* m_pFileName = nullptr;
    std::vector<std::string>* m_pHeldMessages = nullptr;  // the single pass's messages
    // Includes read by this load (name, text; failed reads are not kept).
    std::unordered_map<std::string, std::string> m_IncludeCache;
    std::unordered_set<std::string> m_IncludeMisses;
    std::unordered_set<std::string> m_IncludeDamageSaid;  // includes said empty or cut in this load

    // Places. A text with directives keeps what its map is made from: the
    // loaded text and the includes it read (the files are not read again).
    std::string m_RawSource;
    std::unordered_map<std::string, std::string> m_KeptIncludes;
    std::unordered_set<std::string> m_KeptMisses;
    std::vector<std::string> m_PlaceFiles;  // [0] the loaded file ("" from memory)
    // Runs of text from one origin: from `offset` on, the text continues
    // file `file` from line `line`, a line further at each line break.
    struct TPlaceRun {
        size_t offset;
        int32_t file;
        int32_t line;
    };
    mutable std::vector<TPlaceRun> m_PlaceRuns;
    mutable std::vector<size_t> m_LineBreaks;  // offsets of the text's line breaks
    mutable bool m_PlacesBuilt = false;
    // While a map is made (on a parser of its own): every byte's origin,
    // beside m_Source.
    std::vector<parser_detail::TTextOrigin>* m_pTrace = nullptr;
};

// Integer of a token: decimal (digits and signs) or hexadecimal "0x...".
// Anything else is reported (with the token's place, see WhereOfToken) and
// gives 0.
int32_t p_atoi(const char* text);
// The same before it meets a 32-bit field: a decimal value beyond the 32-bit
// range stays what it is (up to the 64-bit ends), so that a reader can refuse
// it instead of taking the saturated value.
int64_t p_atoi64(const char* text);
// True when p_atoi reads the text without a warning.
bool p_isint(const char* text);
// Three floats, optionally in braces: "{ x y z }" or "x y z". 0 success,
// 1 when a token is missing (reported through CParser::Error(kErrorTokenExpected)).
// The values are what was written: "nan", "inf" or a number beyond the
// float's range give NaN or an infinity, which the caller's range refuses.
int32_t p_vec3(CParser* parser, float out[3]);
// A small arithmetic expression: numbers, "PI", + - * / with the usual
// precedence, unary minus and parentheses. The expression ends before the
// first token that is no operator (a closing ")" that opens no group is
// taken as its end). Division by zero is reported and gives 0. As p_vec3,
// it gives what was written ("nan", or an infinity for an operand or a
// result beyond the float's range) for the caller's range to refuse.
float p_eval(CParser* parser);

// Reads a whole file through the game's file system. False when it cannot be
// opened or read.
bool ReadScriptFile(const char* path, std::string& out);
