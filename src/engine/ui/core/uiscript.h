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
// The reader is strict: the first error of any kind (an unknown word, a
// missing "{" or value, a value that is no number, an unknown class, more
// than 63 actions in a list or 63 children in a block, a bad texture-path
// entry) refuses the whole script. The error is kept as
// "file:line: reason" with the line of the file where it was found (for a
// file that includes others, the line is counted in the text after the
// includes were expanded, and the message says so).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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
    // Takes a parsed top-level description and owns it from now on; false
    // (with a reason, and the line of the block at fault when it knows it)
    // refuses it, which refuses the script.
    virtual bool OnControl(CUIControlDesc* desc, std::string* reason, int32_t* line) = 0;
    // A `texture_paths` entry: kind 0 crosshair, 1 item icon.
    virtual bool OnTexturePath(int32_t kind, int32_t id, const char* path, std::string* reason) = 0;
};

class CUIScriptReader {
public:
    CUIScriptReader() = default;
    CUIScriptReader(const CUIScriptReader&) = delete;
    CUIScriptReader& operator=(const CUIScriptReader&) = delete;

    // Reads a script file through the file system. 0 read, 1 refused, 2 the
    // file cannot be opened (reported as a warning).
    int32_t ParseUIScript(const char* path, IUIScriptSink* sink);
    // Reads a script held in memory (named `name` in messages). 0 or 1.
    int32_t ParseUIText(const char* text, const char* name, IUIScriptSink* sink);

    // "file:line: reason" of the first error; empty after a good read.
    const std::string& GetError() const { return m_Error; }
    // The line of the first error (0 when the error has no line).
    int32_t GetErrorLine() const { return m_ErrorLine; }

private:
    int32_t ParseUIFile();
    int32_t ParseUIControl(CUIControlDesc* desc, int32_t depth);
    int32_t ParseUIActions(TUIActionList* list, const char* key);
    int32_t ParseTexturePaths();
    // Keeps the first error at the given line (0: the current token's); returns 1.
    int32_t Fail(const std::string& reason, int32_t line = 0);
    // The next token, or a "token expected after" failure (null).
    const char* Expect(const char* after);
    int32_t ReadInt(const char* key, int32_t* out);
    int32_t ReadFloat(const char* key, float* out);
    int32_t ReadText(const char* key, char** out);
    // The line of the file of the token just read.
    int32_t CurrentLine();
    void PrepareLines(const char* raw);

    CParser* m_Parser = nullptr;
    IUIScriptSink* m_Sink = nullptr;
    std::string m_Name;
    std::string m_Error;
    int32_t m_ErrorLine = 0;
    // Line counting: lines of the preprocessed text and, per preprocessed
    // line, the line of the file it came from.
    std::vector<int32_t> m_FileLineOf;
    bool m_HasIncludes = false;
    size_t m_CountedTo = 0;
    int32_t m_CountedLines = 0;
};

// True when the text is a whole decimal or "0x" hexadecimal integer (with an optional sign).
bool UIIsInteger(const char* text);
