// The interface script reader.
#include "ui/core/uiscript.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/parser/parser.h"
#include "core/util/utils.h"

// Turns the words of an interface script into trees of CUIControlDesc and hands each finished
// top-level control to the sink. ParseUIScript and ParseUIText set up a parser for one pass and
// both run ParseUIFile, which calls ParseUIControl for a control block; that one recurses for
// child blocks and calls ParseUIActions for action lists. Tables bind key words to description
// fields. The methods share m_Open, the number of braces now open: a reader that gives up leaves
// it as it stands, and its caller uses SkipOpenBlocks to get back to a known depth. Braces must
// therefore be counted wherever they are read.
const TUIActionKeyword kUIActionKeywords[] = {
    {"showitem", kUIActShowItem, 1},
    {"hideitem", kUIActHideItem, 1},
    {"scaleitem", kUIActScaleItem, 3},
    {"moveitem", kUIActMoveItem, 3},
    {"showgroup", kUIActShowGroup, 1},
    {"hidegroup", kUIActHideGroup, 1},
    {"opendlg", kUIActOpenDialog, 1},
    {"calldlg", kUIActCallDialog, 1},
    {"apply", kUIActApply, 0},
    {"close", kUIActClose, 0},
    {"setalpha", kUIActSetAlpha, 2},
    {"scaleto", kUIActScaleTo, 3},
    {"scalepercent", kUIActScalePercent, 3},
    {"moveto", kUIActMoveTo, 3},
    {"fallback", kUIActFallback, 1},
    {"moverand", kUIActMoveRand, 3},
    {"scalerand", kUIActScaleRand, 3},
    {"movegrp", kUIActMoveGroup, 3},
    {"scalegrp", kUIActScaleGroup, 3},
    {"alpharand", kUIActAlphaRand, 3},
    {"dlgscore", kUIActDialogScore, 1},
    {"rerollrand", kUIActRerollRand, 1},
    {"reset", kUIActReset, 0},
    {"setsoundstate", kUIActSetSoundState, 2},
};
// Taken from the array, so a new action needs only a new row. The last number of a row is how many
// operands ParseUIActions reads after the word; it may not exceed 3, the operands a record has
// room for.
const int32_t kUIActionKeywordCount = static_cast<int32_t>(sizeof kUIActionKeywords / sizeof kUIActionKeywords[0]);

namespace {

// The ranges of the script's numbers (tunable). Places and sizes are in the
// 800 x 600 screen's points: a control may stand and move well off the screen,
// and sums and differences of two of them (a picture's row counted from the
// bottom, a place plus its offset) stay far inside the int. Ids, colours,
// flags and alignments are bit patterns or names: any 32-bit value.
const TNumRange kUIAnyInt = kInt32Range;
// Also bounds priorities, slider values and the second and third operands of actions.
const TNumRange kUIPlaceRange = {-100000.0, 100000.0};
const TNumRange kUIAlphaRange = {0.0, 255.0};
// Counts of things a control makes (its decals, its seek steps).
const TNumRange kUICountRange = {0.0, 1000.0};
// Times in seconds: up to an hour.
const TNumRange kUISecondsRange = {0.0, 3600.0};
// A text's height as a share of the screen's.
const TNumRange kUITextSizeRange = {0.0, 10.0};
// Any other quantity (accelerations, pulls).
const TNumRange kUIAnyValue = {-1e6, 1e6};

// Binds a key word to the description field it fills, through a pointer to member, and to the
// range its value must meet.
struct TIntKey {
    const char* key;
    int32_t CUIControlDesc::*field;
    const TNumRange* range;
};
// Keys that take several values or open a control block (flags, randtime, slidervalues, ctl) are
// not in the tables; ParseUIControl handles them by name.
const TIntKey kIntKeys[] = {
    {"id", &CUIControlDesc::id, &kUIAnyInt},
    {"groupid", &CUIControlDesc::groupId, &kUIAnyInt},
    {"priority", &CUIControlDesc::priority, &kUIPlaceRange},
    {"offsetx", &CUIControlDesc::offsetX, &kUIPlaceRange},
    {"offsety", &CUIControlDesc::offsetY, &kUIPlaceRange},
    {"x", &CUIControlDesc::x, &kUIPlaceRange},
    {"y", &CUIControlDesc::y, &kUIPlaceRange},
    {"dx", &CUIControlDesc::width, &kUIPlaceRange},
    {"dy", &CUIControlDesc::height, &kUIPlaceRange},
    {"picx", &CUIControlDesc::picX, &kUIPlaceRange},
    {"picy", &CUIControlDesc::picY, &kUIPlaceRange},
    {"picdx", &CUIControlDesc::picWidth, &kUIPlaceRange},
    {"picdy", &CUIControlDesc::picHeight, &kUIPlaceRange},
    {"textx", &CUIControlDesc::textX, &kUIPlaceRange},
    {"texty", &CUIControlDesc::textY, &kUIPlaceRange},
    {"textcolor", &CUIControlDesc::textColor, &kUIAnyInt},
    {"textalign", &CUIControlDesc::textAlign, &kUIAnyInt},
    {"align", &CUIControlDesc::align, &kUIAnyInt},
    {"alpha", &CUIControlDesc::alpha, &kUIAlphaRange},
    {"sliderpos", &CUIControlDesc::sliderPos, &kUIPlaceRange},
    {"maxseek", &CUIControlDesc::maxSeek, &kUICountRange},
    {"maxdecals", &CUIControlDesc::maxDecals, &kUICountRange},
    {"soundstate", &CUIControlDesc::soundState, &kUIAnyInt},
};

struct TFloatKey {
    const char* key;
    float CUIControlDesc::*field;
    const TNumRange* range;
};
// The default 1e30 of timerinterval and seekinterval lies outside the range for seconds, so a
// script gets it only by leaving the key out.
const TFloatKey kFloatKeys[] = {
    {"textsize", &CUIControlDesc::textSize, &kUITextSizeRange},
    {"blendtime", &CUIControlDesc::blendTime, &kUISecondsRange},
    {"blendaccel", &CUIControlDesc::blendAccel, &kUIAnyValue},
    {"blendpause", &CUIControlDesc::blendPause, &kUISecondsRange},
    {"randpause", &CUIControlDesc::randPause, &kUISecondsRange},
    {"timerinterval", &CUIControlDesc::timerInterval, &kUISecondsRange},
    {"attraction", &CUIControlDesc::attraction, &kUIAnyValue},
    {"seekinterval", &CUIControlDesc::seekInterval, &kUISecondsRange},
};

// The field owns its string: ReadText replaces it and FreeUIControlDesc releases it.
struct TTextKey {
    const char* key;
    char* CUIControlDesc::*field;
};
const TTextKey kTextKeys[] = {
    {"tex_background", &CUIControlDesc::texBackground}, {"tex_hovered", &CUIControlDesc::texHovered},
    {"tex_pressed", &CUIControlDesc::texPressed},       {"tex_unhovered", &CUIControlDesc::texUnhovered},
    {"tex_checked", &CUIControlDesc::texChecked},       {"text", &CUIControlDesc::text},
};

struct TActionKey {
    const char* key;
    TUIActionList CUIControlDesc::*field;
};
const TActionKey kActionKeys[] = {
    {"onhover", &CUIControlDesc::onHover},     {"onpress", &CUIControlDesc::onPress},
    {"onunhover", &CUIControlDesc::onUnhover}, {"onrelease", &CUIControlDesc::onRelease},
    {"onclick", &CUIControlDesc::onClick},     {"oncheck", &CUIControlDesc::onCheck},
    {"onuncheck", &CUIControlDesc::onUncheck}, {"onopen", &CUIControlDesc::onOpen},
};

// Script words match without regard to case. Neither argument may be null.
bool Same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Null is no brace, so Fail can pass on the parser's current token without a test.
bool IsBrace(const char* token) { return token && (std::strcmp(token, "{") == 0 || std::strcmp(token, "}") == 0); }

}  // namespace

// Only reports; the problem count and the stored error are Note's work. It needs m_Parser, so it
// can be called only during a pass.
void CUIScriptReader::Warn(const std::string& text) {
    ReportMessage(TempFormat("WARNING: %s (%s)", text.c_str(), m_Parser->Where().c_str()));
}

// Counts the problem, but keeps the text and line of the first one only, since later problems
// often follow from it. The text has the form file:line: reason, with m_Name standing in when the
// parser gives no file.
void CUIScriptReader::Note(const std::string& reason) {
    const CParser::TPlace place = m_Parser->Place();
    ++m_Problems;
    if (m_Error.empty()) {
        m_ErrorLine = place.line;
        m_Error =
            std::string(place.file ? place.file : m_Name.c_str()) + ":" + std::to_string(place.line) + ": " + reason;
    }
}

// Returns 1 in every case, so a reader can report and give up in one statement. A brace that
// caused the problem is put back: if a value is missing before "}" in a block at depth 1,
// SkipOpenBlocks(0) must read that "}" to bring m_Open to 0, or it would run on into the next
// block.
int32_t CUIScriptReader::Fail(const std::string& reason) {
    Note(reason);
    Warn(reason);
    // A brace belongs to the block structure the reader skips by.
    if (IsBrace(m_Parser->GetToken())) m_Parser->RewindToken();
    return 1;
}

// Reads on until only depth braces are open, counting nested blocks on the way. With m_Open 3 and
// depth 1 it stops after the second unmatched "}". If m_Open is already at depth, for example
// because the "{" was missing, it reads nothing.
void CUIScriptReader::SkipOpenBlocks(int32_t depth) {
    while (m_Open > depth) {
        const char* token = m_Parser->ReadToken();
        if (!token) {
            // At the end of the file no "}" can follow, so the count is set to what the caller
            // expects.
            m_Open = depth;
            return;
        }
        if (std::strcmp(token, "{") == 0)
            ++m_Open;
        else if (std::strcmp(token, "}") == 0)
            --m_Open;
    }
}

// Reads the word that must follow a key, or reports and returns null. A brace is refused as a
// value, so that a forgotten value does not upset the count in m_Open.
const char* CUIScriptReader::Expect(const char* after) {
    const char* token = m_Parser->ReadToken();
    if (!token) {
        Fail(std::string("the file ends where a value of '") + after + "' is expected");
        return nullptr;
    }
    if (IsBrace(token)) {
        Fail(std::string("'") + token + "' where a value of '" + after + "' is expected");
        return nullptr;
    }
    return token;
}

// Returns 1 only when there is no value to read, which ends the block. A word that is no whole
// number, or a number out of range, is noted and gives 0, so reading goes on.
int32_t CUIScriptReader::ReadInt(const char* key, int32_t* out, const TNumRange& range) {
    const char* token = Expect(key);
    if (!token) return 1;
    // A word that is no whole number gives 0, with p_atoi's warning and its place.
    if (!p_isint(token)) Note(std::string("'") + token + "' after '" + key + "' is not a whole number; 0 is used");
    // The value as written, before it meets its 32 bits.
    const int64_t value = p_atoi64(token);
    // Tested while still 64 bits wide: 4294967297 cut to 32 bits would be 1 and would pass as a
    // valid place.
    if (!InNumRange(static_cast<double>(value), range)) {
        OutOfRange(key, token, range);
        return 0;
    }
    *out = static_cast<int32_t>(value);
    return 0;
}

// The field keeps what it had: alpha 300 leaves the default 255. The value has been read in full,
// so there is nothing to skip and Fail is not needed.
void CUIScriptReader::OutOfRange(const char* key, const char* token, const TNumRange& range) {
    const std::string reason = std::string("'") + token + "' after '" + key + "' is out of range (" +
                               NumRangeText(range) + "); the value is left out";
    Note(reason);
    Warn(reason);
}

// Follows ReadInt's rule for results: 1 only for a missing value. A word that is no number sets
// the field to 0, while a number out of range leaves it alone.
int32_t CUIScriptReader::ReadFloat(const char* key, float* out, const TNumRange& range) {
    const char* token = Expect(key);
    if (!token) return 1;
    char* end = nullptr;
    // strtod sets errno on an error but does not clear it on success, so an old ERANGE would spoil
    // the test below.
    errno = 0;
    const double v = std::strtod(token, &end);
    // The whole word must be used up, so "1.5x" is refused; isfinite refuses "inf" and "nan",
    // which strtod accepts.
    const bool number = end != token && *end == '\0' && errno != ERANGE && std::isfinite(v);
    // A double such as 1e39 is finite but too large for a float, and converting it would be
    // undefined.
    if (!number || std::fabs(v) > std::numeric_limits<float>::max()) {
        const std::string reason = std::string("'") + token + "' after '" + key + "' is not a number; 0 is used";
        Note(reason);
        Warn(reason);
        *out = 0.0f;
        return 0;
    }
    if (!InNumRange(v, range)) {
        OutOfRange(key, token, range);
        return 0;
    }
    *out = static_cast<float>(v);
    return 0;
}

int32_t CUIScriptReader::ReadText(const char* key, char** out) {
    const char* token = Expect(key);
    if (!token) return 1;
    // When a key is repeated the last text counts; the earlier copy is released here or it would
    // leak.
    FreeString(*out);
    *out = DupString(token);
    return 0;
}

// Returns 2 when the file cannot be opened, 1 when an unknown word at file level ended the
// reading, and 0 otherwise. A 0 does not mean a script without problems: damaged controls are
// reported and counted in m_Problems, and the reading goes on.
int32_t CUIScriptReader::ParseUIScript(const char* path, IUIScriptSink* sink) {
    // Clears what an earlier pass left, as Note keeps an error that is already set.
    m_Error.clear();
    m_ErrorLine = 0;
    m_Problems = 0;
    m_Name = path ? path : "(null)";
    ReportMessage(TempFormat("parsing %s ....", m_Name.c_str()));
    CParser parser;
    if (!path || parser.LoadFromFile(path) != 0) {
        ReportMessage(TempFormat("WARNING: couldn't open %s", m_Name.c_str()));
        // Written directly, because Note asks m_Parser for the place and that is not set yet.
        m_Error = m_Name + ": the file cannot be opened";
        return 2;
    }
    m_Parser = &parser;
    m_Sink = sink;
    const int32_t result = ParseUIFile();
    // The parser is a local object, so the pointer must not outlive this call.
    m_Parser = nullptr;
    m_Sink = nullptr;
    return result;
}

// A text from memory is read as a file of that name would be (its lines, "#include" from the file system).
int32_t CUIScriptReader::ParseUIText(const char* text, const char* name, IUIScriptSink* sink) {
    m_Error.clear();
    m_ErrorLine = 0;
    m_Problems = 0;
    m_Name = name ? name : "(memory)";
    CParser parser;
    // A null text is read as an empty script.
    parser.LoadFromMemory(text ? text : "", m_Name.c_str());
    m_Parser = &parser;
    m_Sink = sink;
    const int32_t result = ParseUIFile();
    m_Parser = nullptr;
    m_Sink = nullptr;
    return result;
}

// Reads the file level, where only ctl and texture_paths may stand. A damaged top-level control is
// dropped whole, together with its children, whereas a damaged child stays in its parent.
int32_t CUIScriptReader::ParseUIFile() {
    m_Open = 0;
    while (const char* token = m_Parser->ReadToken()) {
        if (Same(token, "ctl")) {
            CUIControlDesc* desc = NewUIControlDesc();
            if (ParseUIControl(desc, 0) != 0) {
                // The class name is still null if the control failed before its name was read.
                ReportMessage(TempFormat("WARNING: '%s' (id:%i) didn't created (%s, line %d)",
                                         desc->className ? desc->className : "", desc->id, desc->file.c_str(),
                                         desc->line));
                FreeUIControlDesc(desc);
                // Leaves the damaged block, so the next word read is at file level again and later
                // controls are still loaded.
                SkipOpenBlocks(0);
                continue;
            }
            // From here on the description is the sink's to free; the reader does not touch it
            // again.
            m_Sink->OnControl(desc);
        } else if (Same(token, "texture_paths")) {
            if (ParseTexturePaths() != 0) {
                Warn("ERROR parsing texture paths");
                SkipOpenBlocks(0);
            }
        } else {
            // A word the file cannot hold: the reading stops, what it read stays.
            Fail(std::string("unknown word '") + token + "' (expected 'ctl' or 'texture_paths'); the rest of " +
                 m_Name + " is not read");
            return 1;
        }
    }
    return 0;
}

// Reads one block's keys into `desc` up to its "}" (1 on a problem, reported; the block's braces stay open in
// m_Open for the caller to skip).
int32_t CUIScriptReader::ParseUIControl(CUIControlDesc* desc, int32_t depth) {
    const char* name = Expect("ctl");
    if (!name) return 1;
    // Stored before the "{" is checked, so the messages about a damaged block can name the
    // control.
    desc->className = DupString(name);
    const CParser::TPlace place = m_Parser->Place();
    desc->line = place.line;
    desc->file = place.file ? place.file : m_Name;
    const char* open = m_Parser->ReadToken();
    if (!open) return Fail(std::string("the file ends after ctl ") + desc->className);
    if (std::strcmp(open, "{") != 0) return Fail(std::string("'{' expected after ctl ") + desc->className);
    // Counted only once the "{" is certain; on the failures above, the caller has no block of this
    // control to skip.
    ++m_Open;
    for (;;) {
        const char* token = m_Parser->ReadToken();
        if (!token) return Fail(std::string("the file ends inside the block of ctl ") + desc->className);
        if (std::strcmp(token, "}") == 0) {
            --m_Open;
            return 0;
        }
        // A copy, because the key is still needed for messages after further words have been read.
        const std::string key = token;
        const char* k = key.c_str();
        // Set once a table has taken the key, so that the remaining rows and tables do not read
        // more values for it.
        bool done = false;
        for (const TIntKey& e : kIntKeys)
            if (!done && Same(k, e.key)) {
                if (ReadInt(k, &(desc->*e.field), *e.range) != 0) return 1;
                done = true;
            }
        for (const TFloatKey& e : kFloatKeys)
            if (!done && Same(k, e.key)) {
                if (ReadFloat(k, &(desc->*e.field), *e.range) != 0) return 1;
                done = true;
            }
        for (const TTextKey& e : kTextKeys)
            if (!done && Same(k, e.key)) {
                if (ReadText(k, &(desc->*e.field)) != 0) return 1;
                done = true;
            }
        for (const TActionKey& e : kActionKeys)
            if (!done && Same(k, e.key)) {
                // A damaged list keeps what it read; the block reads on after it.
                const int32_t before = m_Open;
                // In a control at depth 1 the list opens depth 2, and a failure there skips back
                // to 1, just past the list's "}". If the list had no "{", m_Open is still 1 and
                // nothing is skipped.
                if (ParseUIActions(&(desc->*e.field), k) != 0) SkipOpenBlocks(before);
                done = true;
            }
        if (done) continue;
        if (Same(k, "flags")) {
            // Values joined by "|": 1 | 0x20 | 64.
            for (;;) {
                int32_t v = 0;
                if (ReadInt(k, &v, kUIAnyInt) != 0) return 1;
                // Values are joined into what is already set, so a second flags key adds to the
                // first. 1 | 0x20 | 64 gives 97, which is locked, keep on reset and random
                // visible.
                desc->flags |= v;
                const char* next = m_Parser->ReadToken();
                // The end of the file is not reported here; the next read of the outer loop meets
                // it.
                if (!next) break;
                if (std::strcmp(next, "|") != 0) {
                    // This word is the next key or the closing "}", so the outer loop has to see
                    // it again.
                    m_Parser->RewindToken();
                    break;
                }
            }
        } else if (Same(k, "randtime")) {
            // Two values, the period and then the spread; || keeps them in order and stops at the
            // first one missing.
            if (ReadFloat(k, &desc->randPeriod, kUISecondsRange) != 0 ||
                ReadFloat(k, &desc->randSpread, kUISecondsRange) != 0)
                return 1;
        } else if (Same(k, "slidervalues")) {
            // Three values in a fixed order: minimum, maximum, step.
            if (ReadInt(k, &desc->sliderMin, kUIPlaceRange) != 0 || ReadInt(k, &desc->sliderMax, kUIPlaceRange) != 0 ||
                ReadInt(k, &desc->sliderStep, kUIPlaceRange) != 0)
                return 1;
        } else if (Same(k, "ctl")) {
            if (desc->childCount >= kUIMaxChildren) {
                // Used only to report; the result is dropped because the control itself is still
                // good. The current word is "ctl", no brace, so nothing is put back and SkipChild
                // goes on with the child's name.
                Fail(TempFormat("ctl %s has more than %d child blocks; the rest are left out", desc->className,
                                kUIMaxChildren));
                SkipChild();
                continue;
            }
            // A damaged child is kept with what was read of it.
            CUIControlDesc* child = NewUIControlDesc();
            // Linked before it is read, so that the parent owns it and frees it even when its
            // block is damaged.
            desc->children[desc->childCount++] = child;
            const int32_t before = m_Open;
            if (ParseUIControl(child, depth + 1) != 0) SkipOpenBlocks(before);
        } else {
            // The number of values after an unknown key cannot be known, so the rest of the block
            // is given up.
            return Fail(std::string("unknown key '") + k + "' in ctl " + desc->className);
        }
    }
}

// Reads a surplus child into a description that is thrown away. Parsing it like any other keeps
// the brace count right and still reports the problems inside it.
void CUIScriptReader::SkipChild() {
    CUIControlDesc* extra = NewUIControlDesc();
    const int32_t open = m_Open;
    if (ParseUIControl(extra, 1) != 0) SkipOpenBlocks(open);
    FreeUIControlDesc(extra);
}

int32_t CUIScriptReader::ParseUIActions(TUIActionList* list, const char* key) {
    const char* open = m_Parser->ReadToken();
    if (!open) return Fail(std::string("the file ends after ") + key);
    if (std::strcmp(open, "{") != 0) return Fail(std::string("'{' expected after ") + key);
    ++m_Open;
    // Starts after the records already there, so a repeated key adds to its list: with two actions
    // stored, the next goes to index 2.
    int32_t used = UIActionCount(list->records);
    // Keeps the message about a full list to one per block.
    bool full = false;
    for (;;) {
        const char* token = m_Parser->ReadToken();
        if (!token) return Fail(std::string("the file ends inside the action list ") + key);
        if (std::strcmp(token, "}") == 0) {
            --m_Open;
            return 0;
        }
        const TUIActionKeyword* found = nullptr;
        for (int32_t i = 0; i < kUIActionKeywordCount && !found; ++i)
            if (Same(token, kUIActionKeywords[i].word)) found = &kUIActionKeywords[i];
        if (!found) return Fail(std::string("unknown action '") + token + "' in " + key);
        // Operands the action does not have stay 0, as does one whose number is out of range:
        // "moveitem 5 200000 10" is stored as 19, 5, 0, 10.
        TUIAction record = {found->code, 0, 0, 0};
        int32_t* operands[3] = {&record.a, &record.b, &record.c};
        // The first operand names a control or a group (any id); the others are places, sizes and amounts.
        for (int32_t i = 0; i < found->operands; ++i)
            if (ReadInt(found->word, operands[i], i == 0 ? kUIAnyInt : kUIPlaceRange) != 0) return 1;
        // Tested after the operands are read; otherwise the numbers of a surplus action would be
        // taken for action words.
        if (used >= kUIMaxActions) {
            if (!full)
                Fail(TempFormat("the action list %s holds more than %d actions; the rest are left out", key,
                                kUIMaxActions));
            full = true;
            continue;
        }
        // The zero record is written after each action, so the list is well ended even if the next
        // word is damaged. used is at most 62 here, so the end record reaches index 63 at the
        // furthest, the last of the array.
        list->records[used++] = record;
        list->records[used] = TUIAction{0, 0, 0, 0};
    }
}

// Each entry is a kind, an id and a path, passed to the sink as soon as it is read. Entries before
// a damaged one therefore remain in force.
int32_t CUIScriptReader::ParseTexturePaths() {
    const char* open = m_Parser->ReadToken();
    if (!open) return Fail("the file ends after 'texture_paths'");
    if (std::strcmp(open, "{") != 0) return Fail("'{' expected after 'texture_paths'");
    ++m_Open;
    for (;;) {
        const char* token = m_Parser->ReadToken();
        if (!token) return Fail("the file ends inside texture_paths");
        if (std::strcmp(token, "}") == 0) {
            --m_Open;
            return 0;
        }
        int32_t kind;
        if (Same(token, "crosshair"))
            kind = 0;
        else if (Same(token, "item_icon"))
            kind = 1;
        else
            return Fail(std::string("unknown key '") + token + "' in texture_paths (expected crosshair or item_icon)");
        // Copied for the messages, since reading the id and the path moves the parser on.
        const std::string key = token;
        int32_t id = 0;
        if (ReadInt(key.c_str(), &id, kUIAnyInt) != 0) return 1;
        const char* path = Expect(key.c_str());
        if (!path) return 1;
        std::string reason;
        // An entry the sink refuses has been read in full, so it is only noted and the block goes
        // on.
        if (!m_Sink->OnTexturePath(kind, id, path, &reason)) {
            Note(reason);
            Warn(reason + "; the entry is left out");
        }
    }
}

// ---------------------------------------------------------------- descriptions

int32_t UIActionCount(const TUIAction* list) {
    // The limit is tested before the record is read, so a full list gives 63. The list may not be
    // null.
    int32_t n = 0;
    while (n < kUIMaxActions && list[n].code != 0) ++n;
    return n;
}

CUIControlDesc* NewUIControlDesc() { return new CUIControlDesc; }

// Frees the whole tree by recursion, so a child must not be freed apart from its parent. Null is
// accepted.
void FreeUIControlDesc(CUIControlDesc* desc) {
    if (!desc) return;
    for (char* text : {desc->className, desc->texBackground, desc->texHovered, desc->texPressed, desc->texUnhovered,
                       desc->texChecked, desc->text})
        FreeString(text);
    for (int32_t i = 0; i < desc->childCount; ++i) FreeUIControlDesc(desc->children[i]);
    delete desc;
}
