// The single-pass preprocessor: one scan over the text expands includes,
// takes the define lines out and replaces defined tokens, instead of a scan
// for each step. It must give exactly the text the steps give, so it gives
// up (and the steps run instead) wherever the two could part:
//   - a name gets its first definition after a token that may equal it was
//     already passed (the steps replace tokens before the definition too);
//   - a scan that starts inside a replaced value runs on over the text after
//     it with anything but blanks (a comment or a quote in the value would
//     swallow text whose directives the steps had already handled), or meets
//     a directive there;
//   - "#define" turns up where the steps would not collect it in their first
//     pass (the loaded text itself holds none);
//   - a define's lines hold "#include" (the steps expand it first, which
//     changes the define's value);
//   - the values inserted in all exceed the expansion bound.
// The steps drop the blanks between the previous token and a replaced one;
// when directives were handled in between, the blanks already kept are taken
// back from the output (markOut).
#include <cstdlib>
#include <cstring>

#include "core/parser/parser.h"
#include "core/parser/textbuffers.h"
#include "core/parser/tokenscan.h"
#include "core/util/utils.h"

using namespace parser_detail;

namespace {

// Names defined after text was already passed are searched for in that text;
// past this many searches the pass gives up rather than search again.
const int kMaxLateDefines = 16;

bool IsBlank(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Whether "#include", in any letter case, stands anywhere in the n bytes at s.
bool SpanMayHoldInclude(const char* s, size_t n) {
    static const char kWord[] = "#include";
    for (size_t i = 0; i + 8 <= n; ++i) {
        size_t k = 0;
        while (k < 8 && (s[i + k] | 0x20) == (kWord[k] | 0x20)) ++k;
        if (k == 8) return true;
    }
    return false;
}

}  // namespace

bool CParser::PreprocessOnePass() {
    SetDelimiters(kDefaultDelimiters);
    const bool defines = MayHold(m_Source, "#define");
    if (!defines && !MayHold(m_Source, "#include")) return true;
    size_t readBytes = m_Source.size();  // main text and included texts
    CGapBuffer buf(std::move(m_Source));
    CRegionStack regions;
    bool firstChar[256] = {};
    bool emptyName = false;
    bool depthWarned = false;
    std::vector<std::string> lateMessages;  // the steps report these after the others
    size_t spent = 0;                       // expansion budget taken, as the steps count it
    size_t dropped = 0;                     // bytes replaced tokens took out (with their blanks)
    size_t valueBytes = 0;                  // bytes values put in
    int lateDefines = 0;
    bool directiveSince = false;  // a directive came after the last token
    size_t markOut = 0;           // output end just past that token
    std::string key;
    size_t copyFrom = buf.Head();
    for (;;) {
        size_t head = buf.Head();
        size_t pos = head;
        size_t start = 0;
        bool found = ScanTokenT<false>(buf.Data(), pos, &start);
        bool crossed = false;
        if (regions.Values() > 0) {
            size_t valueEnd = buf.Size() - regions.OutermostValueEnd();
            if (head < valueEnd && pos > valueEnd) {
                const unsigned char* s = reinterpret_cast<const unsigned char*>(buf.Data());
                for (size_t k = head; k < valueEnd; ++k)
                    if (!IsBlank(s[k])) return false;
                crossed = true;
            }
        }
        if (!found) {
            buf.Keep(copyFrom, pos);
            break;
        }
        regions.Depth(buf, start);
        if (regions.Values() == 0 && (m_ScanLength == 7 || m_ScanLength == 8) && buf.Data()[m_ScanStart] == '#') {
            bool include = ScannedIs(buf.Data(), "#include", 8);
            if (include || ScannedIs(buf.Data(), "#define", 7)) {
                if (crossed || (!include && !defines)) return false;
                if (!directiveSince) {
                    markOut = buf.OutEnd() + (head - copyFrom);
                    directiveSince = true;
                }
                if (!include) {
                    // The blanks before the directive stay.
                    buf.Keep(copyFrom, start);
                    size_t names = m_DefineIndex.size();
                    size_t end = TakeDefine(buf.Data(), pos);
                    // The steps expand every include before they read a
                    // define: one standing in a define's lines changes its
                    // value, so the steps must do it.
                    if (SpanMayHoldInclude(buf.Data() + pos, end - pos)) return false;
                    buf.SetHead(end);
                    copyFrom = end;
                    if (m_DefineIndex.size() == names) continue;
                    const std::string& name = m_DefineNames.back();
                    if (buf.OutEnd() > 0) {
                        // Text before the definition may hold the name.
                        if (++lateDefines > kMaxLateDefines) return false;
                        if (name.empty() || memmem(buf.Data(), buf.OutEnd(), name.data(), name.size())) return false;
                    }
                    if (name.empty())
                        emptyName = true;
                    else
                        firstChar[static_cast<unsigned char>(name[0])] = true;
                    continue;
                }
                buf.Keep(copyFrom, head);
                int depth = regions.Includes();
                // The directive and its file name go, with the blanks before
                // them; the rest of the line stays.
                std::string name;
                const bool named = ScanIncludeName(buf.Data(), pos, name);
                buf.SetHead(pos);
                copyFrom = pos;
                if (!named) continue;
                std::string body;
                if (!TakeInclude(name, regions.Encloses(name), depth, body)) continue;
                readBytes += body.size();
                size_t endFromEnd = buf.FromEnd(buf.Head());
                buf.PushFront(body.data(), body.size());
                regions.PushInclude(endFromEnd, name);
                copyFrom = buf.Head();
                continue;
            }
        }
        // An ordinary token: replaced when it is a defined name.
        size_t len = m_ScanLength;
        unsigned char c0 = len ? static_cast<unsigned char>(buf.Data()[m_ScanStart]) : 0;
        if (!(c0 ? firstChar[c0] : emptyName)) {
            buf.SetHead(pos);
            directiveSince = false;
            continue;
        }
        key.assign(buf.Data() + m_ScanStart, len);
        auto it = m_DefineIndex.find(key);
        if (it == m_DefineIndex.end() || regions.Values() >= kMaxDefineDepth) {
            if (it != m_DefineIndex.end() && !depthWarned) {
                lateMessages.push_back(
                    TempFormat("WARNING: define '%s' expands itself too deeply, left unexpanded", key.c_str()));
                depthWarned = true;
            }
            buf.SetHead(pos);
            directiveSince = false;
            continue;
        }
        const std::string& value = m_DefineValues[it->second];
        spent += value.size() + 1;
        size_t bound = kExpansionBudgetFactor * (readBytes + 2 * static_cast<size_t>(m_IncludeCount));
        if (spent > kMinExpansionBudget && spent > bound) return false;
        // The token and the blanks before it give way to the value; reading
        // goes on at the value's start.
        if (directiveSince) {
            dropped += (buf.OutEnd() - markOut) + (pos - copyFrom);
            buf.Truncate(markOut);
        } else {
            buf.Keep(copyFrom, head);
            dropped += pos - head;
        }
        valueBytes += value.size();
        buf.SetHead(pos);
        size_t endFromEnd = buf.FromEnd(pos);
        buf.PushFront(value.data(), value.size());
        regions.PushValue(endFromEnd);
        copyFrom = buf.Head();
        directiveSince = false;
    }
    m_Source = buf.Finish();
    // The steps bound the values by the text before replacement; that text
    // was as long as the output less what the values changed.
    size_t before = m_Source.size() + dropped - valueBytes;
    size_t budget = before * kExpansionBudgetFactor;
    if (budget < kMinExpansionBudget) budget = kMinExpansionBudget;
    if (spent > budget) return false;
    for (std::string& m : lateMessages) m_pHeldMessages->push_back(std::move(m));
    return true;
}
