// The interface script reader.
#include "ui/core/uiscript.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/parser/parser.h"
#include "core/sys/utils.h"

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
const int32_t kUIActionKeywordCount = static_cast<int32_t>(sizeof kUIActionKeywords / sizeof kUIActionKeywords[0]);

namespace {

struct TIntKey {
    const char* key;
    int32_t CUIControlDesc::*field;
};
const TIntKey kIntKeys[] = {
    {"id", &CUIControlDesc::id},
    {"groupid", &CUIControlDesc::groupId},
    {"priority", &CUIControlDesc::priority},
    {"offsetx", &CUIControlDesc::offsetX},
    {"offsety", &CUIControlDesc::offsetY},
    {"x", &CUIControlDesc::x},
    {"y", &CUIControlDesc::y},
    {"dx", &CUIControlDesc::width},
    {"dy", &CUIControlDesc::height},
    {"picx", &CUIControlDesc::picX},
    {"picy", &CUIControlDesc::picY},
    {"picdx", &CUIControlDesc::picWidth},
    {"picdy", &CUIControlDesc::picHeight},
    {"textx", &CUIControlDesc::textX},
    {"texty", &CUIControlDesc::textY},
    {"textcolor", &CUIControlDesc::textColor},
    {"textalign", &CUIControlDesc::textAlign},
    {"align", &CUIControlDesc::align},
    {"alpha", &CUIControlDesc::alpha},
    {"sliderpos", &CUIControlDesc::sliderPos},
    {"maxseek", &CUIControlDesc::maxSeek},
    {"maxdecals", &CUIControlDesc::maxDecals},
    {"soundstate", &CUIControlDesc::soundState},
};

struct TFloatKey {
    const char* key;
    float CUIControlDesc::*field;
};
const TFloatKey kFloatKeys[] = {
    {"textsize", &CUIControlDesc::textSize},     {"blendtime", &CUIControlDesc::blendTime},
    {"blendaccel", &CUIControlDesc::blendAccel}, {"blendpause", &CUIControlDesc::blendPause},
    {"randpause", &CUIControlDesc::randPause},   {"timerinterval", &CUIControlDesc::timerInterval},
    {"attraction", &CUIControlDesc::attraction}, {"seekinterval", &CUIControlDesc::seekInterval},
};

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

bool Same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Lines of a script that the tokenizer's preprocessing takes out: "#define"
// lines with their continuation lines.
std::vector<bool> DefineLines(const char* raw) {
    std::vector<bool> out;
    bool continued = false;
    const char* p = raw;
    while (*p) {
        const char* end = std::strchr(p, '\n');
        const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        const char* q = p;
        while (q < p + len && (*q == ' ' || *q == '\t')) ++q;
        const bool define = continued || (static_cast<size_t>(p + len - q) >= 7 && std::strncmp(q, "#define", 7) == 0);
        out.push_back(define && end != nullptr);  // a last line without its line break takes no line away
        size_t trimmed = len;
        while (trimmed > 0 && (p[trimmed - 1] == '\r' || p[trimmed - 1] == ' ' || p[trimmed - 1] == '\t')) --trimmed;
        continued = define && trimmed > 0 && p[trimmed - 1] == '\\';
        if (!end) break;
        p = end + 1;
    }
    return out;
}

}  // namespace

bool UIIsInteger(const char* text) {
    if (!text || !*text) return false;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        if (!*p) return false;
        for (; *p; ++p)
            if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
        return true;
    }
    if (*p == '+' || *p == '-') ++p;
    if (!*p) return false;
    for (; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    return true;
}

void CUIScriptReader::PrepareLines(const char* raw) {
    m_FileLineOf.clear();
    m_HasIncludes = raw && std::strstr(raw, "#include") != nullptr;
    m_CountedTo = 0;
    m_CountedLines = 1;
    if (!raw) return;
    const std::vector<bool> removed = DefineLines(raw);
    for (size_t i = 0; i < removed.size(); ++i)
        if (!removed[i]) m_FileLineOf.push_back(static_cast<int32_t>(i) + 1);
}

int32_t CUIScriptReader::CurrentLine() {
    const char* text = m_Parser->GetText();
    size_t end = m_Parser->GetReadOffset();
    if (end > m_Parser->GetTextLength()) end = m_Parser->GetTextLength();
    // The token just read ends at the read offset: count the line breaks before its last character.
    const size_t upTo = end > 0 ? end - 1 : 0;
    if (upTo < m_CountedTo) {
        m_CountedTo = 0;
        m_CountedLines = 1;
    }
    for (size_t i = m_CountedTo; i < upTo; ++i)
        if (text[i] == '\n') ++m_CountedLines;
    m_CountedTo = upTo;
    const int32_t line = m_CountedLines;
    if (m_HasIncludes) return line;
    if (line >= 1 && static_cast<size_t>(line) <= m_FileLineOf.size()) return m_FileLineOf[line - 1];
    return line;
}

int32_t CUIScriptReader::Fail(const std::string& reason, int32_t line) {
    if (!m_Error.empty()) return 1;
    m_ErrorLine = line > 0 ? line : CurrentLine();
    m_Error = m_Name + ":" + std::to_string(m_ErrorLine) + ": " + reason;
    if (m_HasIncludes) m_Error += " (line counted after #include expansion)";
    return 1;
}

const char* CUIScriptReader::Expect(const char* after) {
    const char* token = m_Parser->ReadToken();
    if (!token) Fail(std::string("the file ends where a value of '") + after + "' is expected");
    return token;
}

int32_t CUIScriptReader::ReadInt(const char* key, int32_t* out) {
    const char* token = Expect(key);
    if (!token) return 1;
    if (!UIIsInteger(token)) return Fail(std::string("'") + token + "' after '" + key + "' is not a whole number");
    *out = p_atoi(token);
    return 0;
}

int32_t CUIScriptReader::ReadFloat(const char* key, float* out) {
    const char* token = Expect(key);
    if (!token) return 1;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(token, &end);
    if (end == token || *end != '\0' || errno == ERANGE || !std::isfinite(v))
        return Fail(std::string("'") + token + "' after '" + key + "' is not a number");
    *out = static_cast<float>(v);
    return 0;
}

int32_t CUIScriptReader::ReadText(const char* key, char** out) {
    const char* token = Expect(key);
    if (!token) return 1;
    FreeString(*out);
    *out = DupString(token);
    return 0;
}

int32_t CUIScriptReader::ParseUIScript(const char* path, IUIScriptSink* sink) {
    m_Error.clear();
    m_ErrorLine = 0;
    m_Name = path ? path : "(null)";
    ReportMessage(TempFormat("parsing %s ....", m_Name.c_str()));
    std::string raw;
    CParser parser;
    if (!path || !ReadScriptFile(path, raw) || parser.LoadFromFile(path) != 0) {
        ReportMessage(TempFormat("WARNING: couldn't open %s", m_Name.c_str()));
        m_Error = m_Name + ": the file cannot be opened";
        return 2;
    }
    PrepareLines(raw.c_str());
    m_Parser = &parser;
    m_Sink = sink;
    const int32_t result = ParseUIFile();
    m_Parser = nullptr;
    m_Sink = nullptr;
    return result;
}

int32_t CUIScriptReader::ParseUIText(const char* text, const char* name, IUIScriptSink* sink) {
    m_Error.clear();
    m_ErrorLine = 0;
    m_Name = name ? name : "(memory)";
    CParser parser;
    parser.LoadFromMemory(text ? text : "");
    PrepareLines(text ? text : "");
    m_Parser = &parser;
    m_Sink = sink;
    const int32_t result = ParseUIFile();
    m_Parser = nullptr;
    m_Sink = nullptr;
    return result;
}

int32_t CUIScriptReader::ParseUIFile() {
    while (const char* token = m_Parser->ReadToken()) {
        if (Same(token, "ctl")) {
            CUIControlDesc* desc = NewUIControlDesc();
            if (ParseUIControl(desc, 0) != 0) {
                FreeUIControlDesc(desc);
                return 1;
            }
            std::string reason;
            int32_t line = 0;
            if (!m_Sink->OnControl(desc, &reason, &line)) return Fail(reason, line);
        } else if (Same(token, "texture_paths")) {
            if (ParseTexturePaths() != 0) return 1;
        } else {
            return Fail(std::string("unknown word '") + token + "' (expected 'ctl' or 'texture_paths')");
        }
    }
    return 0;
}

int32_t CUIScriptReader::ParseUIControl(CUIControlDesc* desc, int32_t depth) {
    const char* name = Expect("ctl");
    if (!name) return 1;
    desc->className = DupString(name);
    desc->line = CurrentLine();
    const char* open = Expect(name);
    if (!open) return 1;
    if (std::strcmp(open, "{") != 0) return Fail(std::string("'{' expected after ctl ") + desc->className);
    for (;;) {
        const char* token = m_Parser->ReadToken();
        if (!token) return Fail(std::string("the file ends inside the block of ctl ") + desc->className);
        if (std::strcmp(token, "}") == 0) return 0;
        const std::string key = token;
        const char* k = key.c_str();
        bool done = false;
        for (const TIntKey& e : kIntKeys)
            if (!done && Same(k, e.key)) {
                if (ReadInt(k, &(desc->*e.field)) != 0) return 1;
                done = true;
            }
        for (const TFloatKey& e : kFloatKeys)
            if (!done && Same(k, e.key)) {
                if (ReadFloat(k, &(desc->*e.field)) != 0) return 1;
                done = true;
            }
        for (const TTextKey& e : kTextKeys)
            if (!done && Same(k, e.key)) {
                if (ReadText(k, &(desc->*e.field)) != 0) return 1;
                done = true;
            }
        for (const TActionKey& e : kActionKeys)
            if (!done && Same(k, e.key)) {
                if (ParseUIActions(&(desc->*e.field), k) != 0) return 1;
                done = true;
            }
        if (done) continue;
        if (Same(k, "flags")) {
            // Values joined by "|": 1 | 0x20 | 64.
            for (;;) {
                int32_t v = 0;
                if (ReadInt(k, &v) != 0) return 1;
                desc->flags |= v;
                const char* next = m_Parser->ReadToken();
                if (!next) break;
                if (std::strcmp(next, "|") != 0) {
                    m_Parser->RewindToken();
                    break;
                }
            }
        } else if (Same(k, "randtime")) {
            if (ReadFloat(k, &desc->randPeriod) != 0 || ReadFloat(k, &desc->randSpread) != 0) return 1;
        } else if (Same(k, "slidervalues")) {
            if (ReadInt(k, &desc->sliderMin) != 0 || ReadInt(k, &desc->sliderMax) != 0 ||
                ReadInt(k, &desc->sliderStep) != 0)
                return 1;
        } else if (Same(k, "ctl")) {
            if (desc->childCount >= kUIMaxChildren)
                return Fail(TempFormat("ctl %s has more than %d child blocks", desc->className, kUIMaxChildren));
            CUIControlDesc* child = NewUIControlDesc();
            desc->children[desc->childCount++] = child;
            if (ParseUIControl(child, depth + 1) != 0) return 1;
        } else {
            return Fail(std::string("unknown key '") + k + "' in ctl " + desc->className);
        }
    }
}

int32_t CUIScriptReader::ParseUIActions(TUIActionList* list, const char* key) {
    const char* open = Expect(key);
    if (!open) return 1;
    if (std::strcmp(open, "{") != 0) return Fail(std::string("'{' expected after ") + key);
    int32_t used = UIActionCount(list->records);
    for (;;) {
        const char* token = m_Parser->ReadToken();
        if (!token) return Fail(std::string("the file ends inside the action list ") + key);
        if (std::strcmp(token, "}") == 0) return 0;
        const TUIActionKeyword* found = nullptr;
        for (int32_t i = 0; i < kUIActionKeywordCount && !found; ++i)
            if (Same(token, kUIActionKeywords[i].word)) found = &kUIActionKeywords[i];
        if (!found) return Fail(std::string("unknown action '") + token + "' in " + key);
        if (used >= kUIMaxActions)
            return Fail(TempFormat("the action list %s holds more than %d actions", key, kUIMaxActions));
        TUIAction record = {found->code, 0, 0, 0};
        int32_t* operands[3] = {&record.a, &record.b, &record.c};
        for (int32_t i = 0; i < found->operands; ++i)
            if (ReadInt(found->word, operands[i]) != 0) return 1;
        list->records[used++] = record;
        list->records[used] = TUIAction{0, 0, 0, 0};
    }
}

int32_t CUIScriptReader::ParseTexturePaths() {
    const char* open = Expect("texture_paths");
    if (!open) return 1;
    if (std::strcmp(open, "{") != 0) return Fail("'{' expected after 'texture_paths'");
    for (;;) {
        const char* token = m_Parser->ReadToken();
        if (!token) return Fail("the file ends inside texture_paths");
        if (std::strcmp(token, "}") == 0) return 0;
        int32_t kind;
        if (Same(token, "crosshair"))
            kind = 0;
        else if (Same(token, "item_icon"))
            kind = 1;
        else
            return Fail(std::string("unknown key '") + token + "' in texture_paths (expected crosshair or item_icon)");
        const std::string key = token;
        int32_t id = 0;
        if (ReadInt(key.c_str(), &id) != 0) return 1;
        const char* path = Expect(key.c_str());
        if (!path) return 1;
        std::string reason;
        if (!m_Sink->OnTexturePath(kind, id, path, &reason)) return Fail(reason);
    }
}

// ---------------------------------------------------------------- descriptions

int32_t UIActionCount(const TUIAction* list) {
    int32_t n = 0;
    while (n < kUIMaxActions && list[n].code != 0) ++n;
    return n;
}

CUIControlDesc* NewUIControlDesc() { return new CUIControlDesc; }

void FreeUIControlDesc(CUIControlDesc* desc) {
    if (!desc) return;
    for (char* text : {desc->className, desc->texBackground, desc->texHovered, desc->texPressed, desc->texUnhovered,
                       desc->texChecked, desc->text})
        FreeString(text);
    for (int32_t i = 0; i < desc->childCount; ++i) FreeUIControlDesc(desc->children[i]);
    delete desc;
}
