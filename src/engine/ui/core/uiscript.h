// The interface script "scripts/ui/ui.c": its grammar and its reader.
//
// The file is read with the program's tokenizer (CParser: "#include",
// "#define", comments, quoted strings, the delimiters "(){}[],|"). At the
// top level come `ctl <class> { ... }` blocks, each one top-level control,
// and `texture_paths { ... }` blocks with the HUD's crosshair and weapon-icon
// pictures:
//
//   ctl dialog {
//       id 1  flags 0x2 | 0x20  tex_background "menu_back.png"
//       x 0  y 0  dx 800  dy 600
//       ctl button { id 2101001001  onclick { opendlg 3 } ... }
//   }
//   texture_paths { crosshair 1 "cross_pistol.png"  item_icon 1 "icon_pistol.png" }
//
// Keys compare without regard to letter case; class names compare exactly.
// Every key, its value and its default are in uidesc.h (CUIControlDesc);
// `flags` joins values with "|", `randtime` takes two floats and
// `slidervalues` three integers; keys beginning with "on" take an action
// list `{ keyword operands ... }` (the keywords and their codes are in
// kUIActionKeywords). Integers are decimal or hexadecimal ("0x...").
//
// A damaged script loses only what is damaged. Each problem is reported as a
// warning naming the file, the line (an included file's own line) and the
// reason, and reading goes on:
//   - a value that is no number gives 0 (a word for a whole number, through
//     p_atoi; a word for a decimal number), a brace where a value belongs
//     ends the block as a problem;
//   - a problem inside a top-level `ctl` block (an unknown key, a missing
//     "{", the file ending inside it) makes nothing of that block ("'<class>'
//     (id:<n>) didn't created") and reading goes on after its closing "}";
//   - a nested `ctl` block with a problem is kept with what was read of it,
//     an action list with a problem keeps the records read before it, and
//     reading goes on after their closing "}";
//   - more than 63 actions in a list or 63 children in a block: the extra
//     ones are left out;
//   - a bad `texture_paths` entry is left out, the block read on;
//   - a word at the top level that is neither `ctl` nor `texture_paths`
//     stops the reading: what was read before it stays.
// Skipping to the end of a damaged block (rather than reading its leftover
// words as the next keys, which would end the whole file at its next
// top-level word) is this reader's own choice.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/parser/numrange.h"
#include "ui/core/uidesc.h"

class CParser;

// One keyword of an action list.
struct TUIActionKeyword {
    const char* word;
    int32_t code;
    int32_t operands;
};
extern const TUIActionKeyword kUIActionKeywords[];
extern const int32_t kUIActionKeywordCount;

// Where the script's blocks go.
class IUIScriptSink {
public:
    virtual ~IUIScriptSink() = default;
    // Takes a parsed top-level description and owns it from now on (what
    // it cannot make of it, it reports with the description's place).
    virtual void OnControl(CUIControlDesc* desc) = 0;
    // A `texture_paths` entry: kind 0 crosshair, 1 item icon. False, with a
    // reason, leaves the entry out (the reader reports it).
    virtual bool OnTexturePath(int32_t kind, int32_t id, const char* path, std::string* reason) = 0;
};

class CUIScriptReader {
public:
    CUIScriptReader() = default;
    CUIScriptReader(const CUIScriptReader&) = delete;
    CUIScriptReader& operator=(const CUIScriptReader&) = delete;

    // Reads a script file through the file system. 0 read to its end, 1 a
    // top-level word stopped the reading, 2 the file cannot be opened
    // (reported as a warning).
    int32_t ParseUIScript(const char* path, IUIScriptSink* sink);
    // Reads a script held in memory (named `name` in messages). 0 or 1.
    int32_t ParseUIText(const char* text, const char* name, IUIScriptSink* sink);

    // "file:line: reason" of the first problem; empty after a clean read.
    const std::string& GetError() const { return m_Error; }
    // The line of the first problem (0 when the problem has no line).
    int32_t GetErrorLine() const { return m_ErrorLine; }
    // Problems reported by the last read.
    int32_t GetProblemCount() const { return m_Problems; }

private:
    int32_t ParseUIFile();
    int32_t ParseUIControl(CUIControlDesc* desc, int32_t depth);
    int32_t ParseUIActions(TUIActionList* list, const char* key);
    int32_t ParseTexturePaths();
    // Reports a problem at the current token (a brace it stands on is given
    // back, for SkipOpenBlocks to count); returns 1.
    int32_t Fail(const std::string& reason);
    // Counts a problem at the current token's place (the first is kept as
    // GetError) without reporting it.
    void Note(const std::string& reason);
    // Reports a warning with the current token's place.
    void Warn(const std::string& text);
    // Reads on to the closing "}" of every block opened deeper than `depth`.
    void SkipOpenBlocks(int32_t depth);
    // The next token, or a "token expected after" failure (null); a brace is
    // given back and fails as no value.
    const char* Expect(const char* after);
    // A number of `key` within `range`; one outside it is counted and said
    // with its place and the range, and `out` keeps what it held.
    int32_t ReadInt(const char* key, int32_t* out, const TNumRange& range);
    int32_t ReadFloat(const char* key, float* out, const TNumRange& range);
    void OutOfRange(const char* key, const char* token, const TNumRange& range);
    int32_t ReadText(const char* key, char** out);
    // Reads and drops a child block past the room (counted as one).
    void SkipChild();

    CParser* m_Parser = nullptr;
    IUIScriptSink* m_Sink = nullptr;
    std::string m_Name;
    std::string m_Error;
    int32_t m_ErrorLine = 0;
    int32_t m_Problems = 0;
    int32_t m_Open = 0;  // braces opened and not yet closed
};
