// A small reader of vertex-shader token streams for tests: runs one vertex
// through the instructions the generator uses and answers the outputs.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ks_test {

// Four floats that start at zero, so any register or output a program never writes reads back as
// 0, 0, 0, 0.
struct Vec4 {
    float v[4] = {0, 0, 0, 0};
    float& operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
};

// The caller fills input and constant, calls Run, then reads the outputs. Run fetches each operand
// through Read, computes one result vector and stores it through Write. It resets no registers or
// outputs, so values from an earlier run on the same machine carry over.
struct VsMachine {
    Vec4 input[16];
    Vec4 constant[256];
    // Outputs.
    Vec4 pos, colour[2], tex[8];
    float fog = 0, pointSize = 0;
    std::string error;  // empty when the program ran

    // Runs the tokens; false (with `error`) for anything it cannot read.
    bool Run(const std::vector<uint32_t>& tokens) {
        if (tokens.empty()) return Fail("no tokens");
        const uint32_t version = tokens[0];
        // The high half marks a vertex shader and the low half holds the version: 0xFFFE0101 gives
        // major 1, 0xFFFE0200 gives major 2. The major version decides how relative operands and
        // opcode 78 are read.
        if ((version & 0xFFFF0000u) != 0xFFFE0000u) return Fail("not a vertex shader");
        major = (version >> 8) & 0xFF;
        size_t i = 1;
        while (i < tokens.size()) {
            const uint32_t t = tokens[i++];
            // The end token is the only successful way out; running off the end of the vector is
            // reported as an error.
            if (t == 0x0000FFFFu) return true;
            const uint32_t op = t & 0xFFFF;
            // The declared usage is not looked at, so the caller must fill input by register
            // number.
            if (op == 31) {  // dcl: usage token, register token
                i += 2;
                continue;
            }
            if (op == 81) {  // def c, four floats
                uint32_t reg = tokens[i] & 0x7FF;
                // The tokens hold raw float bits, so they are copied rather than converted. The
                // value replaces whatever the caller put in that constant.
                for (int k = 0; k < 4; ++k) std::memcpy(&constant[reg][k], &tokens[i + 1 + size_t(k)], 4);
                i += 5;
                continue;
            }
            // The operand count comes from this table, not from the token's upper bits, so a wrong
            // count would make the next operand be taken for an instruction.
            int sources = SourceCount(op);
            if (sources < 0) return Fail("opcode " + std::to_string(op));
            const uint32_t dest = tokens[i++];
            Vec4 src[3];
            uint32_t srcTok[3] = {0, 0, 0};
            for (int s = 0; s < sources; ++s) {
                srcTok[s] = tokens[i++];
                uint32_t addr = 0;
                // From major version 2 a relative operand is followed by its own address token. It
                // has to be consumed here to keep the following tokens aligned.
                if ((srcTok[s] & (1u << 13)) && major >= 2) addr = tokens[i++];
                src[s] = Read(srcTok[s], addr);
            }
            // All sources are already copied, so an instruction may write a register it also
            // reads. Components a case leaves alone, such as the fourth for opcode 21, stay 0.
            Vec4 r;
            switch (op) {
                case 1:
                case 46: r = src[0]; break;  // mov, mova
                case 2: r = Map2(src[0], src[1], [](float a, float b) { return a + b; }); break;
                case 3: r = Map2(src[0], src[1], [](float a, float b) { return a - b; }); break;
                case 4:
                    for (int k = 0; k < 4; ++k) r[k] = src[0][k] * src[1][k] + src[2][k];
                    break;
                case 5: r = Map2(src[0], src[1], [](float a, float b) { return a * b; }); break;
                // The scalar operand is the fourth component after the swizzle, so a source that
                // replicates x supplies x here.
                case 6: r = Splat(src[0][3] == 0 ? INFINITY : 1.0f / src[0][3]); break;
                // The sign is dropped before the root: both 4 and -4 give 0.5.
                case 7: r = Splat(src[0][3] == 0 ? INFINITY : 1.0f / std::sqrt(std::fabs(src[0][3]))); break;
                case 8: r = Splat(Dot(src[0], src[1], 3)); break;
                case 9: r = Splat(Dot(src[0], src[1], 4)); break;
                case 10: r = Map2(src[0], src[1], [](float a, float b) { return std::min(a, b); }); break;
                case 11: r = Map2(src[0], src[1], [](float a, float b) { return std::max(a, b); }); break;
                case 12: r = Map2(src[0], src[1], [](float a, float b) { return a < b ? 1.0f : 0.0f; }); break;
                case 13: r = Map2(src[0], src[1], [](float a, float b) { return a >= b ? 1.0f : 0.0f; }); break;
                case 78: {  // expp
                    float x = src[0][3];
                    if (major >= 2) {
                        r = Splat(std::exp2(x));
                    } else {
                        // Before major version 2 the components differ: x = 2.5 gives 4, 0.5,
                        // about 5.657 and 1.
                        r[0] = std::exp2(std::floor(x));
                        r[1] = x - std::floor(x);
                        r[2] = std::exp2(x);
                        r[3] = 1.0f;
                    }
                    break;
                }
                case 20:
                case 21:
                case 22:
                case 23:
                case 24: {  // m4x4, m4x3, m3x4, m3x3, m3x2: rows of consecutive registers
                    int rows = (op == 20 || op == 22) ? 4 : (op == 24 ? 2 : 3);
                    int cols = (op == 20 || op == 21) ? 4 : 3;
                    for (int row = 0; row < rows; ++row) {
                        // Only the register number changes per row, so swizzle, negation and
                        // relative flag apply to every row. A matrix at register 4 has its third
                        // row at 6.
                        uint32_t rowTok = (srcTok[1] & ~0x7FFu) | ((srcTok[1] & 0x7FF) + uint32_t(row));
                        uint32_t addr = 0;
                        // The matrix is the last source, so its address token is the one just
                        // consumed.
                        if ((srcTok[1] & (1u << 13)) && major >= 2) addr = tokens[i - 1];
                        r[row] = Dot(src[0], Read(rowTok, addr), cols);
                    }
                    break;
                }
                default: return Fail("opcode " + std::to_string(op));
            }
            Write(dest, r);
        }
        return Fail("no end token");
    }

    uint32_t major = 0;
    Vec4 temp[32];
    float address[4] = {0, 0, 0, 0};

private:
    bool Fail(const std::string& why) {
        error = why;
        return false;
    }
    // Must agree with the switch in Run: an opcode absent here is rejected before its operands are
    // read.
    static int SourceCount(uint32_t op) {
        switch (op) {
            case 1:
            case 6:
            case 7:
            case 46:
            case 78: return 1;
            case 2:
            case 3:
            case 5:
            case 8:
            case 9:
            case 10:
            case 11:
            case 12:
            case 13:
            case 20:
            case 21:
            case 22:
            case 23:
            case 24: return 2;
            case 4: return 3;
            default: return -1;
        }
    }
    // The type is split in the token: bits 28 to 30 are its low three bits, and bits 11 and 12
    // become bits 3 and 4.
    static uint32_t Type(uint32_t tok) { return ((tok >> 28) & 7) | ((tok >> 8) & 0x18); }
    template <class F>
    static Vec4 Map2(const Vec4& a, const Vec4& b, F f) {
        Vec4 r;
        for (int k = 0; k < 4; ++k) r[k] = f(a[k], b[k]);
        return r;
    }
    static Vec4 Splat(float x) {
        Vec4 r;
        for (int k = 0; k < 4; ++k) r[k] = x;
        return r;
    }
    static float Dot(const Vec4& a, const Vec4& b, int n) {
        float s = 0;
        for (int k = 0; k < n; ++k) s += a[k] * b[k];
        return s;
    }
    Vec4 Read(uint32_t tok, uint32_t addrTok) {
        const uint32_t type = Type(tok);
        int32_t n = int32_t(tok & 0x7FF);
        Vec4 v;
        if (type == 2 && (tok & (1u << 13))) {
            uint32_t comp = major >= 2 ? ((addrTok >> 16) & 3) : 0;
            // With 3 in the address register, constant 10 becomes 13. The sum may leave the array,
            // which is why constants are range-checked below and read as zeros outside it.
            n += int32_t(address[comp]);
        }
        switch (type) {
            case 0: v = temp[n]; break;
            case 1: v = input[n]; break;
            case 2:
                if (n >= 0 && n < 256) v = constant[n];
                break;
            default: break;
        }
        const uint32_t swz = (tok >> 16) & 0xFF;
        Vec4 out;
        // Two bits per component pick the source, lowest first: 0xE4 keeps the order, 0x00 copies
        // x to all four.
        for (int k = 0; k < 4; ++k) out[k] = v[(swz >> (2 * k)) & 3];
        if (((tok >> 24) & 0xF) == 1)
            for (int k = 0; k < 4; ++k) out[k] = -out[k];
        return out;
    }
    void Write(uint32_t tok, const Vec4& r) {
        const uint32_t type = Type(tok);
        const uint32_t n = tok & 0x7FF;
        const uint32_t mask = (tok >> 16) & 0xF;
        Vec4* target = nullptr;
        switch (type) {
            case 0: target = &temp[n]; break;
            case 3:  // a0: rounded to the nearest integer
                for (int k = 0; k < 4; ++k)
                    if (mask & (1u << k)) address[k] = std::nearbyint(r[k]);
                return;
            case 4:
                // Position goes through the write mask below; fog and point size are single floats
                // taken from the first component.
                if (n == 0) target = &pos;
                if (n == 1) {
                    fog = r[0];
                    return;
                }
                if (n == 2) {
                    pointSize = r[0];
                    return;
                }
                break;
            case 5: target = &colour[n]; break;
            case 6: target = &tex[n]; break;
            default: break;
        }
        // Destinations without a matching register are dropped without an error.
        if (!target) return;
        // Unmasked components keep their old value. Colours are clamped to 0 to 1, so 1.5 is
        // stored as 1, while other targets take the result unchanged.
        for (int k = 0; k < 4; ++k)
            if (mask & (1u << k)) (*target)[k] = type == 5 ? std::min(1.0f, std::max(0.0f, r[k])) : r[k];
    }
};

}  // namespace ks_test
