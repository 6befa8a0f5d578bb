// The shader assembler: text of vs_1_1, vs_2_0, vs_2_x and ps_1_1 into the
// device's token stream.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/shader_tokens.h"
#include "platform/d3dx9.h"

namespace {

using namespace ks_shader;

// Instruction slots of each version (declarations and definitions take none).
constexpr int kSlotsVs11 = 128;
// Instruction picks its limit by major_ alone, so vs_2_0 and vs_2_x share this one.
constexpr int kSlotsVs2 = 256;
// Counts arithmetic instructions: a co-issued pair costs one, while tex and nop lines cost nothing
// here.
constexpr int kSlotsPs11 = 8;
// Used when the rows of a matrix macro are walked. Register tests the first register against its
// own literal 256, so the two must change together.
constexpr uint32_t kConstantCount = 256;
constexpr uint32_t kInputCount = 16;

struct Usage {
    const char* name;
    uint32_t code;
};
// The codes fit in four bits, which lets Declaration pack code and index into one key.
const Usage kUsages[] = {{"position", 0}, {"blendweight", 1}, {"blendindices", 2}, {"normal", 3},     {"psize", 4},
                         {"texcoord", 5}, {"tangent", 6},     {"binormal", 7},     {"tessfactor", 8}, {"positiont", 9},
                         {"color", 10},   {"fog", 11},        {"depth", 12},       {"sample", 13}};

// One parsed operand. The defaults describe a bare register name: full write mask, identity
// swizzle, no modifier. The parsers therefore change only what the text spells out.
struct Operand {
    RegType type = kTemp;
    uint32_t number = 0;
    uint32_t mask = 0xF;      // destinations
    // Two bits per position, the first position lowest: 0xE4 is 11 10 01 00 in binary, so position
    // 0 takes x and position 3 takes w.
    uint32_t swizzle = 0xE4;  // sources: x y z w
    // Needed beside the swizzle value because a written .xyzw gives the same 0xE4 as no swizzle,
    // and scalar instructions accept the second but refuse the first.
    bool swizzled = false;    // a swizzle was written
    bool negate = false;
    bool relative = false;
    uint32_t relativeComponent = 0;  // 0 x, 1 y, 2 z, 3 w of a0
};

// Assembles one text in one pass. Each line is parsed, checked against what earlier lines wrote or
// declared, and appended to tokens_ straight away. That state is not reset, so an object serves
// for a single Run.
class Assembler {
public:
    Assembler(const char* text, size_t length) : text_(text, length) {}

    // The first line left after comments and blanks are removed must be the version; it sets the
    // flags that the later lines are parsed by. Stops at the first error, with the reason in
    // Error(); Tokens() is a complete stream only after true.
    bool Run() {
        size_t pos = 0;
        bool haveVersion = false;
        while (pos <= text_.size()) {
            size_t end = text_.find('\n', pos);
            if (end == std::string::npos) end = text_.size();
            std::string line = text_.substr(pos, end - pos);
            pos = end + 1;
            // Counted before blank and comment lines are skipped, so the number in a message
            // matches the text as the caller sees it.
            ++line_;
            // Cutting at both marks in turn ends the line at whichever comes first.
            for (const char* comment : {"//", ";"}) {
                size_t c = line.find(comment);
                if (c != std::string::npos) line.erase(c);
            }
            Trim(line);
            if (line.empty()) continue;
            if (!haveVersion) {
                if (!Version(line)) return false;
                haveVersion = true;
                continue;
            }
            if (!(pixel_ ? PixelInstruction(line) : Instruction(line))) return false;
        }
        if (!haveVersion) return Fail("no version line");
        // The mask gathers over the whole program: one instruction writing .rgb (0x7) and another
        // writing .a (0x8) together give 0xF.
        if (pixel_ && tempWritten_[0] != 0xF) return Fail("r0, the pixel's colour, is not written in full");
        // The end token that closes a Direct3D shader stream.
        tokens_.push_back(0x0000FFFFu);
        return true;
    }

    const std::vector<DWORD>& Tokens() const { return tokens_; }
    const std::string& Error() const { return error_; }

private:
    // Also removes the carriage return left by CRLF line ends, without which the exact compare in
    // Version would not match. The casts matter because isspace is undefined for negative char
    // values.
    static void Trim(std::string& s) {
        size_t a = 0, b = s.size();
        while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
        while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
        s = s.substr(a, b - a);
    }

    // Returns false so that a check can record its reason and leave in one statement. The checks
    // after the loop in Run report the last line.
    bool Fail(const std::string& why) {
        error_ = "line " + std::to_string(line_) + ": " + why;
        return false;
    }

    // The match is exact and case-sensitive. Sets major_, minor_, extended_ and pixel_, which
    // steer register ranges, operand rules and token layout from here on.
    bool Version(const std::string& line) {
        if (line == "vs_1_1") {
            major_ = 1, minor_ = 1;
        } else if (line == "vs_2_0") {
            major_ = 2, minor_ = 0;
        } else if (line == "vs_2_x") {
            major_ = 2, minor_ = 1;
            extended_ = true;
        } else if (line == "ps_1_1") {
            major_ = 1, minor_ = 1;
            pixel_ = true;
            // The pixel version has a different high word, so it is pushed here and the vertex
            // token below is skipped.
            tokens_.push_back(kPixelVersion | 0x0101u);
            return true;
        } else {
            return Fail("unknown version \"" + line + "\"");
        }
        // Major version in bits 8 and up, minor in the low byte: vs_1_1 gives 0xFFFE0101, vs_2_0
        // gives 0xFFFE0200 and vs_2_x gives 0xFFFE0201.
        tokens_.push_back(0xFFFE0000u | (major_ << 8) | (extended_ ? 1u : minor_));
        return true;
    }

    // No result may exceed 32, the length of tempWritten_, since register numbers below this count
    // index that array.
    uint32_t TempCount() const { return pixel_ ? 2 : extended_ ? 32 : 12; }

    // Splits "a, b, c" into trimmed parts (commas inside brackets stay).
    static std::vector<std::string> Split(const std::string& s) {
        std::vector<std::string> parts;
        std::string cur;
        int depth = 0;
        for (char ch : s) {
            if (ch == '[') ++depth;
            if (ch == ']') --depth;
            if (ch == ',' && depth == 0) {
                Trim(cur);
                parts.push_back(cur);
                cur.clear();
            } else {
                cur += ch;
            }
        }
        Trim(cur);
        // Empty text gives no parts, but a trailing comma gives an empty last part: "r0," yields
        // two, so the operand count sees the comma instead of losing it.
        if (!cur.empty() || !parts.empty()) parts.push_back(cur);
        return parts;
    }

    // Accepts plain digits, with no sign or space, and leaves *out alone on failure.
    static bool Number(const std::string& s, uint32_t* out) {
        if (s.empty()) return false;
        for (char c : s)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        // Four digits at most keeps the value to 9999, so atoi cannot overflow. Callers apply the
        // real register range.
        if (s.size() > 4) return false;
        *out = uint32_t(std::atoi(s.c_str()));
        return true;
    }

    // "n" or "n + m + ...": a constant index written as a sum.
    static bool Sum(const std::string& s, uint32_t* out) {
        // "4+3" gives 7. An empty term, as in "+4", "4++3" or "4+", fails because Number refuses
        // an empty string.
        uint32_t total = 0;
        size_t start = 0;
        while (true) {
            size_t plus = s.find('+', start);
            uint32_t term = 0;
            if (!Number(s.substr(start, plus == std::string::npos ? std::string::npos : plus - start), &term))
                return false;
            total += term;
            // Tested after each term; with terms of at most 9999 the total cannot wrap however
            // many are written.
            if (total >= 0x10000) return false;
            if (plus == std::string::npos) break;
            start = plus + 1;
        }
        *out = total;
        return true;
    }

    // Colour and position letters are the same components, so they may be mixed in one mask or
    // swizzle. Anything else, capitals included, gives -1, which callers must test before using it
    // as a shift.
    static int Component(char c) {
        switch (c) {
            case 'x':
            case 'r': return 0;
            case 'y':
            case 'g': return 1;
            case 'z':
            case 'b': return 2;
            case 'w':
            case 'a': return 3;
            default: return -1;
        }
    }

    // A register name with its type and number.
    bool Register(const std::string& name, Operand* op) {
        // Tries the names in turn; a match fills type and number and returns true through a comma
        // expression. The rest of the operand keeps its defaults except for relative addressing.
        // Masks and swizzles must already be cut off.
        std::string s = name;
        if (pixel_) return PixelRegister(s, op);
        // The three rasterizer outputs share a type and differ by number. Instruction relies on 0
        // being oPos when it limits the other two to one component.
        if (s == "oPos") return op->type = kRastOut, op->number = 0, true;
        if (s == "oFog") return op->type = kRastOut, op->number = 1, true;
        if (s == "oPts") return op->type = kRastOut, op->number = 2, true;
        if (s == "a0") return op->type = kAddr, op->number = 0, true;
        uint32_t n = 0;
        // An index out of range, such as oD2, falls through to the "unknown register" message at
        // the end.
        if (s.size() >= 3 && s.compare(0, 2, "oD") == 0 && Number(s.substr(2), &n) && n < 2)
            return op->type = kAttrOut, op->number = n, true;
        if (s.size() >= 3 && s.compare(0, 2, "oT") == 0 && Number(s.substr(2), &n) && n < 8)
            return op->type = kTexOut, op->number = n, true;
        if (s.size() >= 2 && s[0] == 'r' && Number(s.substr(1), &n)) {
            // Keeps the number inside tempWritten_, which is indexed by it without another test.
            if (n >= TempCount()) return Fail("temporary register " + s + " out of range");
            return op->type = kTemp, op->number = n, true;
        }
        if (s.size() >= 2 && s[0] == 'v' && Number(s.substr(1), &n)) {
            if (n >= 16) return Fail("input register " + s + " out of range");
            return op->type = kInput, op->number = n, true;
        }
        // The test for '[' leaves bracketed constants to the branch below.
        if (s.size() >= 2 && s[0] == 'c' && s[1] != '[' && Number(s.substr(1), &n)) {
            if (n >= 256) return Fail("constant register " + s + " out of range");
            return op->type = kConst, op->number = n, true;
        }
        if (s.size() >= 4 && s[0] == 'c' && s[1] == '[' && s.back() == ']') {
            // Drops the leading "c[" and the closing "]", three characters in all.
            std::string inside = s.substr(2, s.size() - 3);
            std::string compact;
            for (char c : inside)
                if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
            op->type = kConst;
            // An address component must come first in the brackets; without one the contents are
            // taken as a constant sum.
            if (compact.compare(0, 3, "a0.") == 0) {
                if (compact.size() < 4) return Fail("bad relative address");
                int comp = Component(compact[3]);
                if (comp < 0) return Fail("bad relative address");
                op->relative = true;
                op->relativeComponent = uint32_t(comp);
                // What follows the component is nothing or '+' and one number: "a0.x+5" gives a
                // base of 5, while "a0.x+4+1" fails because Number takes digits alone.
                std::string rest = compact.substr(4);
                if (rest.empty()) {
                    n = 0;
                } else if (rest[0] != '+' || !Number(rest.substr(1), &n)) {
                    return Fail("bad relative address \"" + inside + "\"");
                }
            } else if (!Sum(compact, &n)) {
                return Fail("bad constant index \"" + inside + "\"");
            }
            // For a relative operand this tests the base; the value in a0 is not known until the
            // shader runs.
            if (n >= 256) return Fail("constant register out of range");
            op->number = n;
            return true;
        }
        return Fail("unknown register \"" + s + "\"");
    }

    // Parses a register with an optional write mask. Input registers pass only when declaration is
    // set, so that dcl lines can share this code while instructions cannot write to them.
    bool Destination(const std::string& text, Operand* op, bool declaration = false) {
        std::string name = text, mask;
        size_t dot = text.rfind('.');
        // A dot with a ']' after it belongs to an address such as c[a0.x], not to a mask.
        if (dot != std::string::npos && text.find(']', dot) == std::string::npos) {
            name = text.substr(0, dot);
            mask = text.substr(dot + 1);
        }
        if (!Register(name, op)) return false;
        if ((op->type == kInput && !declaration) || op->type == kConst) return Fail("cannot write " + name);
        if (!mask.empty()) {
            op->mask = 0;
            int last = -1;
            for (char c : mask) {
                int comp = Component(c);
                // One comparison refuses three things: a letter that is no component (-1), a
                // repeat, and letters out of order. So .xz gives 0x5 and .zx fails.
                if (comp <= last) return Fail("bad write mask \"" + mask + "\"");
                last = comp;
                op->mask |= 1u << comp;
            }
        }
        return true;
    }

    // Parses a source with optional minus and swizzle. Whether the register holds anything yet is
    // left to SourceReadable.
    bool Source(const std::string& textIn, Operand* op) {
        std::string text = textIn;
        if (!text.empty() && text[0] == '-') {
            op->negate = true;
            text = text.substr(1);
            // Lets the minus stand apart from the name, as in "- r0".
            Trim(text);
        }
        std::string name = text, swizzle;
        size_t dot = text.rfind('.');
        if (dot != std::string::npos && text.find(']', dot) == std::string::npos) {
            name = text.substr(0, dot);
            swizzle = text.substr(dot + 1);
        }
        if (!Register(name, op)) return false;
        if (op->type == kRastOut || op->type == kAttrOut || op->type == kTexOut) return Fail("cannot read " + name);
        if (!swizzle.empty()) {
            if (swizzle.size() > 4) return Fail("bad swizzle \"" + swizzle + "\"");
            int comps[4];
            for (size_t i = 0; i < 4; ++i) {
                // A short swizzle repeats its last letter: .xy is read as .xyyy and packs to 0x54,
                // and .w packs to 0xFF.
                int c = Component(swizzle[i < swizzle.size() ? i : swizzle.size() - 1]);
                if (c < 0) return Fail("bad swizzle \"" + swizzle + "\"");
                comps[i] = c;
            }
            op->swizzle = uint32_t(comps[0] | comps[1] << 2 | comps[2] << 4 | comps[3] << 6);
            op->swizzled = true;
        }
        if (op->relative) {
            if (major_ < 2 && op->relativeComponent != 0) return Fail("vs_1_1 addresses through a0.x only");
        }
        return true;
    }

    // The register type is split in the token: its low three bits go to bits 28-30 and the next
    // two to bits 11-12. A type of 9 would give 0x10000800.
    static uint32_t TypeBits(RegType t) { return ((uint32_t(t) & 7) << 28) | (((uint32_t(t) >> 3) & 3) << 11); }

    void EmitDestination(const Operand& op) {
        // Bit 31 marks a parameter token, as opposed to an instruction; the write mask sits in
        // bits 16-19.
        tokens_.push_back(0x80000000u | TypeBits(op.type) | op.number | (op.mask << 16));
    }

    void EmitSource(const Operand& op) {
        // The swizzle fills bits 16-23, and the value 1 in the modifier field from bit 24 means
        // negate.
        uint32_t t = 0x80000000u | TypeBits(op.type) | op.number | (op.swizzle << 16) | (op.negate ? 1u << 24 : 0);
        if (op.relative) t |= 1u << 13;
        tokens_.push_back(t);
        // From version 2 a relative source takes a second token that names a0 and the component.
        // In vs_1_1 the flag in bit 13 is enough, because Source lets through a0.x alone.
        if (op.relative && major_ >= 2) {
            uint32_t comp = op.relativeComponent;
            // Repeats the component in the four swizzle positions: y (1) becomes 0x55.
            uint32_t replicate = comp | comp << 2 | comp << 4 | comp << 6;
            tokens_.push_back(0x80000000u | TypeBits(kAddr) | (replicate << 16));
        }
    }

    // Version 2 tokens carry in bits 24 and up the number of tokens that follow. Version 1 tokens,
    // ps_1_1 included, are the bare opcode.
    uint32_t InstructionToken(uint32_t op, uint32_t length) const { return major_ >= 2 ? (op | (length << 24)) : op; }

    bool Declaration(const std::string& mnemonic, const std::string& operands) {
        std::string usageText = mnemonic.substr(4);
        // Splits a trailing index from the usage name: "texcoord3" becomes "texcoord" and 3, and
        // no digits mean index 0.
        size_t digits = usageText.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(usageText[digits - 1]))) --digits;
        uint32_t index = 0;
        if (digits < usageText.size() && !Number(usageText.substr(digits), &index)) return Fail("bad usage index");
        std::string usageName = usageText.substr(0, digits);
        const Usage* usage = nullptr;
        for (const Usage& u : kUsages)
            if (usageName == u.name) usage = &u;
        // Limiting the index to 15 keeps it within the four bits it gets in usageKey.
        if (!usage || index > 15) return Fail("unknown declaration \"" + mnemonic + "\"");
        // def lines do not raise instructions_, so they may stand before or between declarations.
        if (instructions_ > 0) return Fail("declarations come before the first instruction");
        Operand dest;
        if (!Destination(operands, &dest, true)) return false;
        if (dest.type != kInput) return Fail("declarations name input registers");
        if (dest.mask != 0xF) return Fail("declarations take the whole register");
        if (declaredInputs_ & (1u << dest.number)) return Fail("v" + std::to_string(dest.number) + " declared twice");
        // texcoord2 gives 5 << 4 | 2 = 82. Since a missing index is 0, dcl_color and dcl_color0
        // make the same key and clash as duplicates.
        uint32_t usageKey = usage->code << 4 | index;
        for (uint32_t key : declaredUsages_)
            if (key == usageKey) return Fail("\"" + mnemonic + "\" declared twice");
        declaredUsages_.push_back(usageKey);
        declaredInputs_ |= 1u << dest.number;
        // Two tokens follow: the usage and the register.
        tokens_.push_back(InstructionToken(kDcl, 2));
        // The usage code is in the low bits and the index from bit 16: texcoord2 gives 0x80020005.
        tokens_.push_back(0x80000000u | usage->code | (index << 16));
        EmitDestination(dest);
        return true;
    }

    // Shared by vertex and pixel shaders; Register applies the constant range of the current
    // version.
    bool Define(const std::vector<std::string>& parts) {
        if (parts.size() != 5) return Fail("def takes a register and four numbers");
        Operand dest;
        // Destination would refuse a constant, so the name goes straight to Register. As no mask
        // is cut off, "c0.x" fails as unknown.
        if (!Register(parts[0], &dest)) return false;
        if (dest.type != kConst || dest.relative) return Fail("def names a constant register");
        tokens_.push_back(InstructionToken(kDef, 5));
        EmitDestination(dest);
        for (int i = 1; i < 5; ++i) {
            char* end = nullptr;
            float f = std::strtof(parts[size_t(i)].c_str(), &end);
            // Characters left after the number, such as the f in "1.0f", are an error.
            if (!end || *end) return Fail("bad number \"" + parts[size_t(i)] + "\"");
            DWORD bits;
            // The stream holds the float's bit pattern, not a converted integer: 1.0 is stored as
            // 0x3F800000.
            std::memcpy(&bits, &f, 4);
            tokens_.push_back(bits);
        }
        return true;
    }

    // Assembles one instruction line (declarations and def included) into tokens, checking operand count, the
    // registers the shader version may write and read, and the slot limit; false with the reason kept by Fail.
    bool Instruction(const std::string& line) {
        size_t space = line.find_first_of(" \t");
        std::string mnemonic = line.substr(0, space);
        std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        Trim(rest);
        // Handled before Split because a declaration has one register, passed on whole.
        if (mnemonic.compare(0, 4, "dcl_") == 0) return Declaration(mnemonic, rest);
        std::vector<std::string> parts = Split(rest);
        if (mnemonic == "def") return Define(parts);
        const OpInfo* info = FindOp(mnemonic.c_str(), false);
        // A nop is reported as unknown in vertex shaders, unlike in PixelInstruction.
        if (!info || info->op == kNop) return Fail("unknown instruction \"" + mnemonic + "\"");
        if (int(parts.size()) != info->sources + 1)
            return Fail(mnemonic + " takes " + std::to_string(info->sources + 1) + " operands");
        if (info->op == kMova && major_ < 2) return Fail("mova needs vs_2_0 or later");
        Operand dest;
        if (!Destination(parts[0], &dest)) return false;
        // a0 is written by mova from version 2 on and by mov in vs_1_1.
        if (dest.type == kAddr && info->op != kMova && !(info->op == kMov && major_ < 2))
            return Fail("only mova (mov on vs_1_1) writes a0");
        if (info->op == kMova && dest.type != kAddr) return Fail("mova writes a0");
        if (dest.type == kAddr && major_ < 2 && dest.mask != 1) return Fail("vs_1_1 writes a0.x only");
        // oFog and oPts accept .x or no mask at all; oPos, number 0, is exempt.
        if (dest.type == kRastOut && dest.number != 0 && dest.mask != 0xF && dest.mask != 1)
            return Fail("oFog and oPts take one component");
        if (info->kind == kMatrix) {
            // Three rows give (1 << 3) - 1 = 7, so the mask must be .xyz; a bare destination (0xF)
            // fits only four rows.
            uint32_t want = (1u << info->rows) - 1;
            if (dest.mask != want)
                return Fail(mnemonic + " writes exactly " + std::string("xyzw").substr(0, size_t(info->rows)));
        }
        std::vector<Operand> sources(size_t(info->sources));
        for (int i = 0; i < info->sources; ++i)
            if (!Source(parts[size_t(i) + 1], &sources[size_t(i)])) return false;
        // Runs before the destination is marked as written, so "mov r0, r0" fails while r0 is
        // still empty.
        for (int i = 0; i < info->sources; ++i)
            if (!SourceReadable(*info, dest, sources[size_t(i)], i)) return false;
        // A matrix macro works out one destination component per row and needs its vector for
        // each, so overwriting that vector midway would spoil the later rows.
        if (info->kind == kMatrix) {
            for (const Operand& s : sources)
                if (s.type == dest.type && s.number == dest.number && !s.relative)
                    return Fail(mnemonic + " cannot write a register it reads");
        }
        if (major_ < 2) {
            // vs_1_1 reads at most one constant register per instruction.
            int constants = 0;
            const Operand* first = nullptr;
            for (const Operand& s : sources) {
                if (s.type != kConst) continue;
                // The same constant read twice counts once: c1 with c1 is accepted, c1 with c2 is
                // not. c1 and c[a0.x+1] share a number but count as two, since the relative one
                // can land elsewhere.
                if (!first || s.number != first->number || s.relative != first->relative) ++constants;
                if (!first) first = &s;
            }
            if (constants > 1) return Fail("vs_1_1 reads one constant register per instruction");
        }
        // A macro is charged one slot per row, so a four-row one takes four, though it is one line
        // and one instruction token.
        slots_ += info->kind == kMatrix ? info->rows : 1;
        ++instructions_;
        int limit = major_ < 2 ? kSlotsVs11 : kSlotsVs2;
        if (slots_ > limit) return Fail("more than " + std::to_string(limit) + " instruction slots");
        // Marked after the checks, so the write becomes visible to later lines and not to this
        // one.
        if (dest.type == kTemp) tempWritten_[dest.number] |= dest.mask;
        if (dest.type == kAddr) addressWritten_ |= dest.mask;
        // Starts at 1 for the destination. In version 2 a relative source adds two, matching
        // EmitSource: "mov r0, c[a0.x+5]" has length 3.
        uint32_t length = 1;
        for (const Operand& s : sources) length += (s.relative && major_ >= 2) ? 2 : 1;
        tokens_.push_back(InstructionToken(info->op, length));
        EmitDestination(dest);
        for (const Operand& s : sources) EmitSource(s);
        return true;
    }

    // ---- ps_1_1 ----

    // r0-r1, v0-v1, c0-c7 and t0-t3.
    bool PixelRegister(const std::string& s, Operand* op) {
        // The letter picks the file and its range; a failed number falls to the "unknown register"
        // message.
        uint32_t n = 0;
        if (s.size() >= 2 && Number(s.substr(1), &n)) {
            switch (s[0]) {
                case 'r':
                    if (n >= 2) return Fail("temporary register " + s + " out of range");
                    return op->type = kTemp, op->number = n, true;
                case 'v':
                    if (n >= 2) return Fail("colour register " + s + " out of range");
                    return op->type = kInput, op->number = n, true;
                case 'c':
                    if (n >= 8) return Fail("constant register " + s + " out of range");
                    return op->type = kConst, op->number = n, true;
                case 't':
                    if (n >= 4) return Fail("texture register " + s + " out of range");
                    return op->type = RegType(kTexture), op->number = n, true;
                default: break;
            }
        }
        return Fail("unknown register \"" + s + "\"");
    }

    // A source with its modifiers: -x, 1-x, x_bias, x_bx2, -x_bx2, and a swizzle.
    bool PixelSource(const std::string& textIn, Operand* op, uint32_t* modifier) {
        // Peels the text from the outside in: prefix, swizzle at the dot, suffix at the
        // underscore. "-r0_bx2.a" becomes negate, swizzle a, suffix _bx2 and register r0, with
        // modifier 5. The suffix has to come before the swizzle.
        std::string text = textIn;
        *modifier = 0;
        bool negate = false, complement = false;
        if (text.compare(0, 2, "1-") == 0) {
            complement = true;
            text = text.substr(2);
        } else if (!text.empty() && text[0] == '-') {
            negate = true;
            text = text.substr(1);
        }
        Trim(text);
        std::string name = text, swizzle;
        size_t dot = text.find('.');
        if (dot != std::string::npos) {
            name = text.substr(0, dot);
            swizzle = text.substr(dot + 1);
        }
        std::string suffix;
        size_t under = name.find('_');
        if (under != std::string::npos) {
            suffix = name.substr(under);
            name = name.substr(0, under);
        }
        if (!Register(name, op)) return false;
        // The complement has a modifier code of its own with no combined forms, unlike negate,
        // which pairs with _bias and _bx2.
        if (complement && !suffix.empty()) return Fail("1- takes no other modifier");
        if (suffix.empty()) {
            *modifier = complement ? 6 : negate ? 1 : 0;
        } else if (suffix == "_bias") {
            *modifier = negate ? 3 : 2;
        } else if (suffix == "_bx2") {
            *modifier = negate ? 5 : 4;
        } else {
            return Fail("unknown source modifier \"" + suffix + "\"");
        }
        if (!swizzle.empty()) {
            // One letter or four; the shorter forms that Source fills up are refused here.
            if (swizzle.size() != 1 && swizzle.size() != 4) return Fail("bad swizzle \"" + swizzle + "\"");
            int comps[4];
            for (size_t i = 0; i < 4; ++i) {
                int c = Component(swizzle[i < swizzle.size() ? i : 0]);
                if (c < 0) return Fail("bad swizzle \"" + swizzle + "\"");
                comps[i] = c;
            }
            // Components 2 and 3 are b and a. A lone .a packs to 0xFF, the value the cnd check
            // looks for.
            if (swizzle.size() == 1 && comps[0] != 2 && comps[0] != 3) return Fail("ps_1_1 replicates only .b and .a");
            op->swizzle = uint32_t(comps[0] | comps[1] << 2 | comps[2] << 4 | comps[3] << 6);
            op->swizzled = true;
        }
        return true;
    }

    // One ps_1_1 line: def, tex, or an arithmetic instruction with its
    // result modifiers (_sat, _x2, _x4, _d2) and a leading + for the second
    // instruction of a co-issued pair.
    bool PixelInstruction(const std::string& lineIn) {
        // Run skips empty lines, so reading the first character is valid.
        std::string line = lineIn;
        bool coissue = false;
        if (line[0] == '+') {
            coissue = true;
            line = line.substr(1);
            Trim(line);
        }
        size_t space = line.find_first_of(" \t");
        std::string mnemonic = line.substr(0, space);
        std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        Trim(rest);
        std::vector<std::string> parts = Split(rest);
        if (mnemonic == "def") {
            if (coissue) return Fail("def cannot be co-issued");
            // Constants must come before both tex and arithmetic lines, hence the two counters.
            if (instructions_ > 0 || textures_ > 0) return Fail("def comes before the first instruction");
            return Define(parts);
        }
        uint32_t shift = 0, saturate = 0;
        // Strips suffixes from the right until no underscore is left: "mad_x2_sat" loses _sat,
        // then _x2, leaving mad. The !shift tests allow one scale per instruction.
        while (true) {
            size_t under = mnemonic.rfind('_');
            if (under == std::string::npos) break;
            std::string m = mnemonic.substr(under);
            if (m == "_sat") {
                saturate = 1;
            } else if (m == "_x2" && !shift) {
                shift = 1;
            } else if (m == "_x4" && !shift) {
                shift = 2;
            } else if (m == "_d2" && !shift) {
                // The field is a signed four-bit shift: 1 doubles, 2 multiplies by four, and 15
                // stands for -1, which halves.
                shift = 15;
            } else {
                return Fail("unknown instruction modifier \"" + m + "\"");
            }
            mnemonic.erase(under);
        }
        if (mnemonic == "tex") {
            if (coissue || shift || saturate) return Fail("tex takes no modifiers");
            if (instructions_ > 0) return Fail("tex comes before the arithmetic instructions");
            if (parts.size() != 1) return Fail("tex takes one operand");
            Operand dest;
            if (!Register(parts[0], &dest)) return false;
            if (dest.type != RegType(kTexture)) return Fail("tex writes a texture register");
            // With four texture registers and each sampled once, this also caps the tex lines at
            // four.
            if (textureWritten_ & (1u << dest.number))
                return Fail("t" + std::to_string(dest.number) + " sampled twice");
            textureWritten_ |= 1u << dest.number;
            ++textures_;
            tokens_.push_back(kTex);
            EmitDestination(dest);
            return true;
        }
        const OpInfo* info = FindOp(mnemonic.c_str(), true);
        if (!info || info->op == kTex) return Fail("unknown instruction \"" + mnemonic + "\"");
        // Returns before instructions_ is raised, so a nop does not count towards the limit.
        if (info->op == kNop) {
            if (!rest.empty()) return Fail("nop takes no operands");
            tokens_.push_back(kNop);
            return true;
        }
        if (int(parts.size()) != info->sources + 1)
            return Fail(mnemonic + " takes " + std::to_string(info->sources + 1) + " operands");
        Operand dest;
        std::string destText = parts[0];
        std::string mask;
        // Destination is not used here because ps_1_1 accepts whole-colour, alpha or full masks
        // and not free combinations.
        size_t dot = destText.find('.');
        if (dot != std::string::npos) {
            mask = destText.substr(dot + 1);
            destText = destText.substr(0, dot);
        }
        if (!Register(destText, &dest)) return false;
        if (dest.type == kInput || dest.type == kConst) return Fail("cannot write " + destText);
        if (!mask.empty()) {
            if (mask == "rgb" || mask == "xyz")
                dest.mask = 0x7;
            else if (mask == "a" || mask == "w")
                dest.mask = 0x8;
            else if (mask == "rgba" || mask == "xyzw")
                dest.mask = 0xF;
            else
                return Fail("ps_1_1 writes .rgb, .a or the whole register");
        }
        if (coissue) {
            // The previous arithmetic instruction must exist and must not itself be the second
            // half of a pair, so three cannot be chained.
            if (!lastArithmetic_ || lastCoissued_) return Fail("+ must follow a single instruction");
            const uint32_t other = lastMask_;
            if (!((other == 0x7 && dest.mask == 0x8) || (other == 0x8 && dest.mask == 0x7)))
                return Fail("a co-issued pair writes .rgb in one and .a in the other");
        }
        std::vector<Operand> sources(size_t(info->sources));
        std::vector<uint32_t> modifiers(size_t(info->sources));
        int constants = 0;
        int lastConstant = -1;
        for (int i = 0; i < info->sources; ++i) {
            Operand& src = sources[size_t(i)];
            if (!PixelSource(parts[size_t(i) + 1], &src, &modifiers[size_t(i)])) return false;
            // dp3 reads three components whatever it writes; the others read the positions they
            // write. For "mul r1.a, r0.b, c0" position 3 of r0 maps to b, so r0.b must have been
            // written.
            const uint32_t positions = info->op == kDp3 ? 0x7 : dest.mask;
            const uint32_t comps = ComponentsRead(src.swizzle, positions);
            if (src.type == kTemp) {
                // The pair reads what was there before its first instruction.
                const uint32_t written = coissue ? tempBeforePair_[src.number] : tempWritten_[src.number];
                if ((written & comps) != comps)
                    return Fail("r" + std::to_string(src.number) + "." + Letters(comps & ~written) +
                                " is read before it is written");
            }
            if (src.type == RegType(kTexture) && !(textureWritten_ & (1u << src.number)))
                return Fail("t" + std::to_string(src.number) + " is read before tex samples it");
            // Reading the same constant in neighbouring sources counts once.
            if (src.type == kConst && int(src.number) != lastConstant) {
                ++constants;
                lastConstant = int(src.number);
            }
        }
        if (constants > 2) return Fail("ps_1_1 reads two constant registers per instruction");
        if (info->op == kCnd) {
            const Operand& c = sources[0];
            // 0xFF is the swizzle that repeats component 3, so the operand must be written as
            // r0.a.
            if (c.type != kTemp || c.number != 0 || c.swizzle != 0xFF) return Fail("cnd tests r0.a");
        }
        if (!coissue) {
            ++instructions_;
            // Must happen before the mask is added below: a co-issued partner on the next line is
            // checked against this copy and so cannot rely on what the first half wrote. The
            // second half leaves the copy alone.
            std::memcpy(tempBeforePair_, tempWritten_, sizeof tempBeforePair_);
        }
        if (instructions_ > kSlotsPs11) return Fail("more than " + std::to_string(kSlotsPs11) + " instructions");
        if (dest.type == kTemp) tempWritten_[dest.number] |= dest.mask;
        // An arithmetic result in a texture register makes it readable from then on, as if tex had
        // loaded it.
        if (dest.type == RegType(kTexture)) textureWritten_ |= 1u << dest.number;
        // These three fields are what the next line needs if it starts with '+'.
        lastArithmetic_ = true;
        lastCoissued_ = coissue;
        lastMask_ = dest.mask;
        tokens_.push_back(uint32_t(info->op) | (coissue ? kCoIssue : 0));
        // Packed here because EmitDestination has no room for result modifiers. Writing .rgb with
        // _x2_sat sets mask 7, bit 20 and shift 1, which adds up to 0x01170000 besides type and
        // number.
        tokens_.push_back(0x80000000u | TypeBits(dest.type) | dest.number | (dest.mask << 16) | (saturate << 20) |
                          (shift << 24));
        for (int i = 0; i < info->sources; ++i) {
            const Operand& src = sources[size_t(i)];
            tokens_.push_back(0x80000000u | TypeBits(src.type) | src.number | (src.swizzle << 16) |
                              (modifiers[size_t(i)] << 24));
        }
        return true;
    }

    // The swizzle positions (bit i: position i) an instruction reads of source `which`.
    static uint32_t PositionsRead(const OpInfo& info, uint32_t destMask, int which) {
        // Scalar instructions count position 3, so an unswizzled source needs its w; a one-letter
        // swizzle gives the same component at each position. lit reads x, y and w (0xB); dst reads
        // y and z of its first source, y and w of its second.
        switch (info.kind) {
            case kPerComponent: return destMask;
            case kDot3: return 0x7;
            case kDot4: return 0xF;
            case kScalar: return 0x8;
            case kReadLit: return 0xB;
            case kReadDst: return which == 0 ? 0x6 : 0xA;
            case kMatrix: return info.columns == 4 ? 0xF : 0x7;
        }
        // A kind without a case is held to the strictest rule, all four positions.
        return 0xF;
    }

    // Carries positions through the swizzle to real components: .xyyy (0x54) read at all four
    // positions needs x and y, mask 0x3.
    static uint32_t ComponentsRead(uint32_t swizzle, uint32_t positions) {
        uint32_t comps = 0;
        for (uint32_t i = 0; i < 4; ++i)
            if (positions & (1u << i)) comps |= 1u << ((swizzle >> (2 * i)) & 3);
        return comps;
    }

    // Names the missing components in error messages; callers pass the needed bits less the
    // written ones.
    static std::string Letters(uint32_t mask) {
        std::string out;
        for (int i = 0; i < 4; ++i)
            if (mask & (1u << i)) out += "xyzw"[i];
        return out;
    }

    // Checks that a source only reads what the program has: declared
    // inputs, written temporaries, constants inside the file, a loaded
    // address register. Macros read rows of consecutive registers.
    bool SourceReadable(const OpInfo& info, const Operand& dest, const Operand& src, int which) {
        // One written letter passes, since Source has repeated it in the four positions; .xy packs
        // to 0x54 and fails.
        if (info.kind == kScalar && src.swizzled) {
            uint32_t c = src.swizzle & 3;
            if (src.swizzle != (c | c << 2 | c << 4 | c << 6)) return Fail("scalar sources take one component");
        }
        uint32_t positions = PositionsRead(info, dest.mask, which);
        uint32_t comps = ComponentsRead(src.swizzle, positions);
        // The second source of a macro is the matrix, one register per row: four rows from c4 read
        // c4 to c7.
        int rows = (info.kind == kMatrix && which == 1) ? info.rows : 1;
        if (src.relative && !(addressWritten_ & (1u << src.relativeComponent)))
            return Fail("a0." + Letters(1u << src.relativeComponent) + " is read before it is loaded");
        for (int row = 0; row < rows; ++row) {
            uint32_t n = src.number + uint32_t(row);
            switch (src.type) {
                case kTemp:
                    // Comes before tempWritten_ is indexed, because a macro can step past the
                    // register that was named.
                    if (n >= TempCount()) return Fail("macro rows run past the temporary registers");
                    if ((tempWritten_[n] & comps) != comps)
                        return Fail("r" + std::to_string(n) + "." + Letters(comps & ~tempWritten_[n]) +
                                    " is read before it is written");
                    break;
                case kInput:
                    // The range test comes first so that the shift stays within the 32 bits of the
                    // mask.
                    if (n >= kInputCount || !(declaredInputs_ & (1u << n)))
                        return Fail("v" + std::to_string(n) + " is read but not declared");
                    break;
                case kConst:
                    // Register has limited the first row, so this catches the later ones: four
                    // rows from c254 fail at the third, 256.
                    if (n >= kConstantCount)
                        return Fail("constant rows run past c" + std::to_string(kConstantCount - 1));
                    break;
                case kAddr: return Fail("a0 is read only through relative addressing");
                default: break;
            }
        }
        return true;
    }

    // A copy with its own length, so the caller's text needs no terminator.
    std::string text_;
    std::vector<DWORD> tokens_;
    uint32_t tempWritten_[32] = {};         // components written so far, per temporary
    uint32_t addressWritten_ = 0;           // components of a0 loaded so far
    uint32_t declaredInputs_ = 0;           // bit n: vn declared
    std::vector<uint32_t> declaredUsages_;  // usage << 4 | index
    // One per vertex instruction line or ps_1_1 pair. A value above zero closes the part where
    // declarations, or tex and ps_1_1 def lines, may stand.
    int instructions_ = 0;
    // Used for vertex shaders, where macros cost more than one; ps_1_1 is limited through
    // instructions_.
    int slots_ = 0;
    std::string error_;
    int line_ = 0;
    uint32_t major_ = 0, minor_ = 0;
    bool extended_ = false;
    bool pixel_ = false;
    // ps_1_1: textures sampled, tex count, the co-issue bookkeeping.
    uint32_t textureWritten_ = 0;
    int textures_ = 0;
    bool lastArithmetic_ = false;
    bool lastCoissued_ = false;
    uint32_t lastMask_ = 0;
    // Copy of tempWritten_ taken before the first half of a possible pair.
    uint32_t tempBeforePair_[32] = {};
};

}  // namespace

// Assembles text into a new buffer in *shader. On a syntax or rule error *errors, if asked for,
// receives the message. The DWORD of flags is ignored.
HRESULT D3DXAssembleShader(LPCSTR text, UINT length, const D3DXMACRO* defines, ID3DXInclude* include, DWORD,
                           ID3DXBuffer** shader, ID3DXBuffer** errors) {
    // Cleared before any test, so a failed call does not leave a stale pointer with the caller.
    if (shader) *shader = nullptr;
    if (errors) *errors = nullptr;
    if (!text || !shader) return D3DERR_INVALIDCALL;
    // Macros and includes are refused, as nothing here expands them. A list whose first entry has
    // no name is empty and passes.
    if ((defines && defines[0].Name) || include) return D3DERR_INVALIDCALL;
    Assembler assembler(text, length);
    if (!assembler.Run()) {
        if (errors) {
            const std::string& message = assembler.Error();
            // The extra byte carries the terminator, so the buffer can be read as a C string. If
            // it cannot be created, the call still fails with D3DERR_INVALIDCALL.
            if (SUCCEEDED(D3DXCreateBuffer(DWORD(message.size() + 1), errors)))
                std::memcpy((*errors)->GetBufferPointer(), message.c_str(), message.size() + 1);
        }
        return D3DERR_INVALIDCALL;
    }
    const std::vector<DWORD>& tokens = assembler.Tokens();
    // The size is in bytes, four for each token.
    if (FAILED(D3DXCreateBuffer(DWORD(tokens.size() * sizeof(DWORD)), shader))) return E_OUTOFMEMORY;
    std::memcpy((*shader)->GetBufferPointer(), tokens.data(), tokens.size() * sizeof(DWORD));
    return D3D_OK;
}
