// The tokenizer's scan, shared by the reader and the preprocessor passes
// (a template member, defined here so every pass can inline it).
#pragma once
#include <cstring>

#include "core/parser/parser.h"

// Skips blanks and // comments, then takes one quoted, delimiter or plain token from
// zero-terminated text and moves pos past it. The token is left as an offset and length into text,
// so it must be used before the text moves; kCopy also puts it in m_Token. False means the end was
// reached, with tokenStart left unset.
template <bool kCopy>
inline bool CParser::ScanTokenT(const char* text, size_t& pos, size_t* tokenStart) {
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
        // An overlong token is cut, yet pos still passes all of it, so its tail is not read as
        // another token.
        if (len > static_cast<size_t>(kMaxToken)) len = kMaxToken;
        m_ScanStart = start;
        m_ScanLength = len;
        if (kCopy) {
            memcpy(m_Token, s + start, len);
            m_Token[len] = '\0';
        }
        // An unclosed quote stops at the final zero, which is not stepped over.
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
        while (m_Run[s[i]] == 0) ++i;
        // While '/' is no delimiter, a/b is one token, but a//b ends after a and leaves the
        // comment to the next call.
        if (s[i] == '/' && !m_SlashIsDelim && s[i + 1] != '/') {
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
