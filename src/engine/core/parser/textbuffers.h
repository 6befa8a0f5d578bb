// The working pieces the script preprocessor shares between its passes: the
// gap buffer a pass rewrites its text in, the stack of inserted regions that
// tells how deep the scan is inside includes and define values, and the
// letter-case helpers. Private to the tokenizer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace parser_detail {

// How much define values may insert into one text in all, whatever the
// nesting (at least kMinExpansionBudget, else kExpansionBudgetFactor times
// the text with its includes): enough for any real script, small enough
// that a define that grows itself ends quickly.
const size_t kMinExpansionBudget = 256u * 1024u;
const size_t kExpansionBudgetFactor = 4;

inline int AsciiLower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

inline bool EqualsNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int ca = AsciiLower(static_cast<unsigned char>(*a));
        int cb = AsciiLower(static_cast<unsigned char>(*b));
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

// Where a byte of a preprocessed text came from: a file (an index into the
// parser's list of file names) and the line of that file.
struct TTextOrigin {
    int32_t file;
    int32_t line;
};

// The origins of a text read from a file: each byte on its line.
inline void OriginsOfFile(const char* text, size_t n, int32_t file, int32_t firstLine, std::vector<TTextOrigin>& out) {
    int32_t line = firstLine;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(TTextOrigin{file, line});
        if (text[i] == '\n') ++line;
    }
}

// A preprocessing pass rewrites its text in one buffer laid out as
// [output | gap | text still to read]. Kept text moves down to the output's
// end; an included file or a define value is written into the gap right in
// front of the read position, so it is read next. The buffer grows only when
// the gap is too small; no second copy of the text is made.
//
// Traced (a map of places being made), the buffer carries every byte's
// origin beside it, moved with the byte wherever the byte moves.
class CGapBuffer {
public:
    // origins: null, or the origin of each byte of text (taken over).
    explicit CGapBuffer(std::string&& text, std::vector<TTextOrigin>* origins = nullptr) : m_Buf(std::move(text)) {
        size_t size = m_Buf.size();
        size_t gap = m_Buf.capacity() - size;
        if (gap < 4096) gap = 4096;
        m_Buf.resize(size + gap);
        memmove(&m_Buf[gap], &m_Buf[0], size);
        m_Rest = gap;
        m_OutEnd = 0;
        if (origins) {
            m_Traced = true;
            m_Org.assign(gap, TTextOrigin{0, 0});
            m_Org.insert(m_Org.end(), origins->begin(), origins->end());
            m_Org.resize(m_Buf.size(), origins->empty() ? TTextOrigin{0, 1} : origins->back());
        }
    }
    // The origin of the byte at an offset (traced buffers only).
    TTextOrigin OriginAt(size_t offset) const { return m_Org[offset]; }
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
        if (to > from) {
            memmove(&m_Buf[m_OutEnd], &m_Buf[from], to - from);
            if (m_Traced) memmove(&m_Org[m_OutEnd], &m_Org[from], (to - from) * sizeof(TTextOrigin));
        }
        m_OutEnd += to - from;
    }
    // Inserts n bytes right at the read position; traced, with their n
    // origins.
    void PushFront(const char* text, size_t n, const TTextOrigin* origins = nullptr) {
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
            if (m_Traced) {
                std::vector<TTextOrigin> org;
                org.reserve(m_Buf.size());
                org.insert(org.end(), m_Org.begin(), m_Org.begin() + static_cast<std::ptrdiff_t>(m_OutEnd));
                org.resize(m_OutEnd + gap, TTextOrigin{0, 0});
                org.insert(org.end(), m_Org.begin() + static_cast<std::ptrdiff_t>(m_Rest), m_Org.end());
                m_Org.swap(org);
            }
            m_Rest = m_OutEnd + gap;
        }
        m_Rest -= n;
        memcpy(&m_Buf[m_Rest], text, n);
        if (m_Traced && n > 0) memcpy(&m_Org[m_Rest], origins, n * sizeof(TTextOrigin));
    }
    // Bytes in the output so far; the output is at the start of Data().
    size_t OutEnd() const { return m_OutEnd; }
    // Takes back output past n (n <= OutEnd()).
    void Truncate(size_t n) { m_OutEnd = n; }
    size_t Size() const { return m_Buf.size(); }
    // The output, once every piece was kept.
    std::string Finish(std::vector<TTextOrigin>* origins = nullptr) {
        m_Buf.resize(m_OutEnd);
        if (origins) {
            m_Org.resize(m_OutEnd);
            origins->swap(m_Org);
        }
        return std::move(m_Buf);
    }

private:
    bool m_Traced = false;
    std::vector<TTextOrigin> m_Org;  // traced: each byte's origin, laid out as m_Buf
    std::string m_Buf;
    size_t m_Rest;
    size_t m_OutEnd;
};

// Ends of inserted regions (as distances from the buffer's end), innermost
// last, with the name of the file each came from; a region is left once a
// token begins at or beyond its end. Define values (no name) never hold an
// include, so once one is on the stack everything above it is a value too.
class CRegionStack {
public:
    // Leaves the regions that end at or before tokenStart; returns how many
    // regions enclose it.
    int Depth(const CGapBuffer& buf, size_t tokenStart) {
        size_t d = buf.FromEnd(tokenStart);
        while (!m_Regions.empty() && d <= m_Regions.back().end) {
            if (!m_Regions.back().include) --m_Values;
            m_Regions.pop_back();
        }
        return static_cast<int>(m_Regions.size());
    }
    void PushValue(size_t endFromEnd) {
        m_Regions.push_back({endFromEnd, std::string(), false});
        ++m_Values;
    }
    void PushInclude(size_t endFromEnd, const std::string& name) { m_Regions.push_back({endFromEnd, name, true}); }
    // Define values on the stack (as of the last Depth).
    int Values() const { return m_Values; }
    // Included files on the stack.
    int Includes() const { return static_cast<int>(m_Regions.size()) - m_Values; }
    // End (from the buffer's end) of the outermost define value on the stack.
    size_t OutermostValueEnd() const { return m_Regions[m_Regions.size() - static_cast<size_t>(m_Values)].end; }
    // True when name is one of the files being read (call Depth first).
    bool Encloses(const std::string& name) const {
        for (const TRegion& r : m_Regions)
            if (r.include && EqualsNoCase(r.name.c_str(), name.c_str())) return true;
        return false;
    }

private:
    struct TRegion {
        size_t end;
        std::string name;
        bool include;
    };
    std::vector<TRegion> m_Regions;
    int m_Values = 0;
};

// Quick test whether a text can hold a directive at all ("#include" or
// "#define", letter case ignored), so plain texts skip a pass.
inline bool MayHold(const std::string& text, const char* directive) {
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

}  // namespace parser_detail
