// The value readers every script parser shares: p_atoi, p_vec3 and p_eval.
#include <cstdlib>
#include <cstring>

#include "core/parser/numrange.h"
#include "core/parser/parser.h"
#include "core/util/utils.h"
#include "core/util/mathconst.h"

namespace {

// Each open parenthesis and each leading sign adds one level, so this bounds the recursion, and
// with it the stack, on input such as a long run of "(" or "-".
const int kMaxEvalNesting = 64;

// Knows lower-case digits only, so callers fold the letter case first.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

void WarnNonNumeric(const char* text) {
    // A token straight from a script names its file and line.
    const std::string where = CParser::WhereOfToken(text);
    // The temporary string built for the place lives until the whole statement ends, so its
    // c_str() stays valid during the call.
    ReportMessage(
        TempFormat("WARNING: p_atoi: '%s' - non numeric chars detected. non existent define ? ('0' assumed)%s", text,
                   where.empty() ? "" : (" (" + where + ")").c_str()));
}

// Recursive descent over the parser's tokens with the delimiters "*/+-()".
// Each step returns false when the text ended where an operand was due.
class CEvaluator {
public:
    explicit CEvaluator(CParser* p) : m_P(p) {}

    // Adds and subtracts whole terms from left to right, so "8-3-2" is (8-3)-2 = 3 and products
    // bind tighter. Text ending after a complete term is success; ending after an operator is
    // failure. A token that is no operator is put back for whoever called.
    bool Expression(float& v, int nesting) {
        if (!Term(v, nesting)) return false;
        for (;;) {
            if (!m_P->ReadToken()) return true;
            bool add = m_P->TokenIs("+");
            if (!add && !m_P->TokenIs("-")) {
                m_P->RewindToken();
                return true;
            }
            float rhs;
            if (!Term(rhs, nesting)) return false;
            v = add ? v + rhs : v - rhs;
        }
    }

private:
    bool Term(float& v, int nesting) {
        if (!Operand(v, nesting)) return false;
        for (;;) {
            if (!m_P->ReadToken()) return true;
            bool mul = m_P->TokenIs("*");
            if (!mul && !m_P->TokenIs("/")) {
                m_P->RewindToken();
                return true;
            }
            float rhs;
            if (!Operand(rhs, nesting)) return false;
            if (mul) {
                v *= rhs;
            } else if (rhs == 0.0f) {
                // The quotient becomes 0 and the loop goes on, so "6/0*2+1" gives 1.
                ReportMessage("WARNING: p_eval: division by zero ('0' assumed)");
                v = 0.0f;
            } else {
                v /= rhs;
            }
        }
    }

    bool Operand(float& v, int nesting) {
        // Nothing is read at this point: the 0 stands for the operand, and the unread token ends
        // the enclosing levels as a non-operator would.
        if (nesting > kMaxEvalNesting) {
            ReportMessage("WARNING: p_eval: expression nested too deeply ('0' assumed)");
            v = 0.0f;
            return true;
        }
        if (!m_P->ReadToken()) return false;
        if (m_P->TokenIs("(")) {
            if (!Expression(v, nesting + 1)) return false;
            // A missing close is tolerated: "(1+2" gives 3, and a different token found here is
            // put back.
            if (m_P->ReadToken() && !m_P->TokenIs(")")) m_P->RewindToken();
            return true;
        }
        // "-" is a delimiter here, so "-5" arrives as two tokens and the sign is applied to the
        // single operand after it: "-2*3" is (-2)*3.
        if (m_P->TokenIs("-")) {
            if (!Operand(v, nesting + 1)) return false;
            v = -v;
            return true;
        }
        if (m_P->TokenIs("+")) return Operand(v, nesting + 1);
        if (m_P->TokenIs(")")) {
            // An empty group or a stray close: no value; the caller's
            // expression ends here.
            m_P->RewindToken();
            v = 0.0f;
            return true;
        }
        if (m_P->TokenIs("PI")) {
            v = kPi;
            return true;
        }
        v = FloatOfNumber(NumberOfText(m_P->GetToken()));
        return true;
    }

    // Borrowed from the caller; its delimiters must already be the operator set, which p_eval sees
    // to.
    CParser* m_P;
};

}  // namespace

// Must accept the same texts as p_atoi64, including null, the empty text and a bare "0x", which
// all give 0 there without a warning. The 127 matches the characters that fit its buffer.
bool p_isint(const char* text) {
    if (!text) return true;
    const size_t n = strnlen(text, 127);
    if (n >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        for (size_t i = 2; i < n; ++i)
            if (!IsHexDigit(static_cast<char>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] + ('a' - 'A') : text[i])))
                return false;
        return true;
    }
    for (size_t i = 0; i < n; ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || text[i] == '+' || text[i] == '-')) return false;
    return true;
}

int64_t p_atoi64(const char* text) {
    if (!text) return 0;
    char lower[128];
    size_t n = strlen(text);
    if (n > sizeof(lower) - 1) n = sizeof(lower) - 1;
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    lower[n] = '\0';
    if (n == 0) return 0;
    if (n >= 2 && lower[0] == '0' && lower[1] == 'x') {
        uint32_t value = 0;
        for (size_t i = 2; i < n; ++i) {
            char c = lower[i];
            if (!IsHexDigit(c)) {
                // The original text is passed, not the folded copy, so the message shows the
                // script's own spelling.
                WarnNonNumeric(text);
                return 0;
            }
            // Unsigned arithmetic wraps, so only the low 32 bits survive: "0x1F" is 1*16+15 = 31,
            // and "0x1FFFFFFFF" ends as 0xFFFFFFFF, or -1.
            value = value * 16u + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        return static_cast<int32_t>(value);  // the bit pattern: "0xFFFFFFFF" is -1
    }
    // Checks characters, not their order: "12-3" passes without a warning and strtoll stops at the
    // second sign, giving 12.
    for (size_t i = 0; i < n; ++i) {
        char c = lower[i];
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-')) {
            WarnNonNumeric(text);
            return 0;
        }
    }
    // strtoll saturates at the 64-bit ends instead of overflowing.
    return static_cast<int64_t>(strtoll(lower, nullptr, 10));
}

int32_t p_atoi(const char* text) {
    // Saturate instead of overflowing on absurdly long digit strings.
    int64_t v = p_atoi64(text);
    // "3000000000" becomes 2147483647 here, while p_atoi64 still returns the written value.
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<int32_t>(v);
}

int32_t p_vec3(CParser* parser, float out[3]) {
    if (!parser->ReadToken()) {
        parser->Error(CParser::kErrorTokenExpected);
        return 1;
    }
    bool brace = parser->TokenIs("{") != 0;
    if (brace && !parser->ReadToken()) {
        parser->Error(CParser::kErrorTokenExpected);
        return 1;
    }
    // The first number's token has already been read while looking for the brace, so only the
    // second and third passes read one. A failure midway leaves the earlier elements of out
    // written.
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && !parser->ReadToken()) {
            parser->Error(CParser::kErrorTokenExpected);
            return 1;
        }
        out[i] = FloatOfNumber(NumberOfText(parser->GetToken()));
    }
    if (brace && !parser->ReadToken()) {
        parser->Error(CParser::kErrorTokenExpected);
        return 1;
    }
    return 0;
}

float p_eval(CParser* parser) {
    parser->SetDelimiters("*/+-()");
    CEvaluator eval(parser);
    float v = 0.0f;
    bool ok = eval.Expression(v, 0);
    if (ok) {
        // A close that belongs to no group ends the expression and is taken.
        if (parser->ReadToken() && !parser->TokenIs(")")) parser->RewindToken();
    }
    // Done before the error branch so that both outcomes leave the default set, not whatever set
    // the caller had before.
    parser->ResetDelimiters();
    if (!ok) {
        parser->Error(CParser::kErrorTokenExpected);
        return 0.0f;
    }
    return v;
}
