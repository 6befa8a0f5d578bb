// Shader translation: vertex shader token streams (vs_1_1, vs_2_0, vs_2_x)
// and ps_1_1 pixel shaders to GLSL, once, when the shader is created.
//
// Token layout: a version token, then instructions. An instruction token
// holds the opcode in its low 16 bits (and, from version 2, its length in
// bits 24-27; bit 30 marks a co-issued pixel instruction). A register token
// has bit 31 set, the register number in bits 0-10 and its type in bits
// 28-30 (with bits 11-12 above them). Destinations carry a write mask in
// bits 16-19, a result modifier in 20-23 (1: saturate) and a shift in 24-27
// (1: x2, 2: x4, 15: /2); sources a swizzle in bits 16-23 (two bits per
// component) and a modifier in 24-27, and bit 13 for a0-relative
// addressing (from version 2 an address token follows). 0x0000FFFF ends it.
#include "d3d9/gl/shaders.h"

#include "common/shader_tokens.h"

#include <cstdio>
#include <cstring>

namespace ksd3d {
namespace gl {

namespace {

using namespace ks_shader;

// One decoded register operand. The raw token stays beside the decoded fields because the swizzle,
// source modifier, write mask and shift are read from it later.
struct Reg {
    int type = 0;
    int number = 0;
    uint32_t token = 0;
    bool relative = false;
    // Index into "xyzw" naming the a0 component that supplies the offset; it has meaning when
    // relative is set.
    int relativeComponent = 0;
};

// Joins the split type field: bits 28-30 become the low three bits, and bits 11-12 move down by
// eight to become bits 3 and 4. A token with 2 in bits 28-30 and bit 11 set gives 2 + 8 = 10.
int TypeOf(uint32_t t) { return int(((t >> 28) & 7) | ((t >> 8) & 0x18)); }

std::string Num(int i) { return std::to_string(i); }

// Writes the float as its bit pattern, so the shader gets the exact value with no decimal
// rounding, and infinities can be written too. 1.0 becomes uintBitsToFloat(1065353216u).
std::string FloatText(float f) {
    char b[48];
    std::snprintf(b, sizeof(b), "uintBitsToFloat(%uu)", [&] {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return u;
    }());
    return b;
}

// Holds the state of one translation. Run walks the tokens, and Instruction appends GLSL
// statements to body_ and constants to defs_ while noting which registers and samplers are used.
// Finish then joins the pieces, since the declarations depend on what the walk found. State is not
// reset between runs, so an instance serves one Run.
class Translator {
public:
    Translator(const std::vector<DWORD>& tokens, bool pixel) : t_(tokens), pixel_(pixel) {}

    // Returns false with a message in *error on the first problem. Finish is reached after a
    // complete walk, so *out is untouched on failure.
    bool Run(TranslatedShader* out, std::string* error) {
        if (t_.empty()) return Fail("an empty token stream", error);
        const uint32_t version = t_[0];
        major_ = int((version >> 8) & 0xFF);
        minor_ = int(version & 0xFF);
        // The high half of the version token tells the shader kinds apart: 0xFFFF for pixel,
        // 0xFFFE for vertex. 0xFFFE0101 is thus vertex 1.1. Pixel versions 1.0 to 1.3 pass, as do
        // vertex versions with major 1 or 2, whatever their minor.
        if (pixel_) {
            if ((version & 0xFFFF0000u) != 0xFFFF0000u || major_ != 1 || minor_ > 3)
                return Fail("pixel shader version " + Num(major_) + "." + Num(minor_) + " is not translated", error);
        } else {
            if ((version & 0xFFFF0000u) != 0xFFFE0000u || major_ < 1 || major_ > 2)
                return Fail("vertex shader version " + Num(major_) + "." + Num(minor_) + " is not translated", error);
        }
        size_t i = 1;
        while (i < t_.size()) {
            const uint32_t token = t_[i];
            const int op = int(token & 0xFFFF);
            if (op == kEnd) break;
            if (op == kComment) {
                // A comment's length in tokens sits in bits 16-30. Its contents must be skipped
                // unread, as they could look like instructions.
                i += 1 + ((token >> 16) & 0x7FFF);
                continue;
            }
            size_t next = 0;
            if (!Instruction(i, &next)) return Fail(problem_, error);
            i = next;
        }
        // Also catches a comment whose stated length leads past the end of the stream.
        if (i >= t_.size()) return Fail("the token stream has no end token", error);
        Finish(out);
        return true;
    }

private:
    // Reports to the caller of Run, who may pass a null error. Bad below keeps its text in
    // problem_ instead, for Run to pass on once Instruction has returned false.
    bool Fail(const std::string& text, std::string* error) {
        if (error) *error = text;
        return false;
    }
    bool Bad(const std::string& text) {
        problem_ = text;
        return false;
    }

    // Reads a register token (and its address token) at *i.
    bool ReadReg(size_t* i, Reg* r) {
        // The index moves past each token consumed, so after the operands are read the caller's
        // index stands at the next instruction. Reads are bounds-checked because the operand count
        // comes from the opcode, not from the stream's size.
        if (*i >= t_.size()) return Bad("an instruction runs past the end of the tokens");
        uint32_t tok = t_[(*i)++];
        if (!(tok & 0x80000000u)) return Bad("a register token lacks its marker bit");
        r->token = tok;
        r->type = TypeOf(tok);
        r->number = int(tok & 0x7FF);
        r->relative = (tok & (1u << 13)) != 0;
        if (r->relative) {
            // From version 2 the extra address token selects the a0 component in its swizzle's
            // lowest two bits. Version 1 has no such token, so reading one there would swallow the
            // next operand; a0.x is implied.
            if (major_ >= 2) {
                if (*i >= t_.size()) return Bad("a relative address runs past the end");
                uint32_t a = t_[(*i)++];
                r->relativeComponent = int((a >> 16) & 3);
            } else {
                r->relativeComponent = 0;
            }
        }
        return true;
    }

    // Gives the GLSL variable for a register, or an empty string when the register is unknown, out
    // of range or not usable in that direction. Callers must turn the empty string into an error.
    // Naming a temporary also raises temps_, which decides how many Finish declares.
    std::string RegName(const Reg& r, bool dest) {
        switch (r.type) {
            case kTemp:
                if (r.number >= 32) return "";
                temps_ = std::max(temps_, r.number + 1);
                return "r" + Num(r.number);
            case kInput:
                if (r.number >= 16) return "";
                if (pixel_) return r.number == 0 ? "vColour0" : r.number == 1 ? "vColour1" : "";
                return "v" + Num(r.number);
            case kConst:
                if (dest) return "";
                return ConstRef(r, 0);
            // Type 3 means different things by shader kind: texture registers t0 to t3 in a pixel
            // shader, the address register in a vertex shader. There a0 can be written but not
            // named as a plain source; it is read through relative addressing in ConstRef.
            case 3:
                if (pixel_) {
                    if (r.number >= 4) return "";
                    return "t" + Num(r.number);
                }
                return dest ? "a0" : "";
            case kRastOut:
                if (!dest) return "";
                if (r.number == 0) return "oPos";
                if (r.number == 1) return "oFog";
                if (r.number == 2) {
                    writesPointSize_ = true;
                    return "oPts";
                }
                return "";
            case kAttrOut: return dest && r.number < 2 ? "oD" + Num(r.number) : "";
            case kTexOut: return dest && r.number < 8 ? "oT" + Num(r.number) : "";
            default: return "";
        }
    }

    // A constant register, `offset` rows further (the macros' rows).
    std::string ConstRef(const Reg& r, int offset) {
        const int n = r.number + offset;
        if (pixel_) {
            // Constants outside the uniform array read as zero, so no out-of-range index reaches
            // the GLSL.
            if (r.relative || n >= 8) return "vec4(0.0)";
            // A register set by def reads its local constant instead of the uniform. The def must
            // come earlier in the stream, since the choice is made as the reading instruction is
            // translated.
            for (const auto& d : defined_)
                if (d == n) return "k" + Num(n);
            return "uPC[" + Num(n) + "]";
        }
        if (r.relative) {
            std::string index = "(a0." + std::string(1, "xyzw"[r.relativeComponent]) + " + " + Num(n) + ")";
            // The value of a0 is known when the shader runs, so the range test goes into the GLSL
            // itself. For c[a0.x + 4] with a0.x = -5 the index is -1 and the result is zero.
            return "((" + index + " >= 0 && " + index + " < 256) ? uC[" + index + "] : vec4(0.0))";
        }
        if (n >= 256) return "vec4(0.0)";
        for (const auto& d : defined_)
            if (d == n) return "k" + Num(n);
        return "uC[" + Num(n) + "]";
    }

    // Component selectors are packed lowest first: 0x1B yields .wzyx and 0x00 yields .xxxx. 0xE4
    // is the identity .xyzw and is left out.
    std::string Swizzle(uint32_t tok) {
        uint32_t s = (tok >> 16) & 0xFF;
        if (s == 0xE4) return "";
        std::string out = ".";
        for (int i = 0; i < 4; ++i) out += "xyzw"[(s >> (2 * i)) & 3];
        return out;
    }

    // Builds the full expression for an operand: register, then swizzle, then modifier. The
    // parentheses keep it whole when it is pasted into a larger expression. rowOffset is nonzero
    // for the later rows of a matrix macro.
    bool Source(const Reg& r, std::string* out, int rowOffset = 0) {
        // A macro's later rows read the following registers of the same file (constants or temporaries).
        Reg row = r;
        row.number += rowOffset;
        std::string base = r.type == kConst ? ConstRef(r, rowOffset) : RegName(row, false);
        if (base.empty()) return Bad("a source register of type " + Num(r.type) + " is not known");
        std::string v = "(" + base + ")" + Swizzle(r.token);
        // Modifiers act on the swizzled value. With a component of 0.75, modifier 2 gives 0.25, 4
        // gives 0.5, 5 gives -0.5 and 6 gives 0.25. An unlisted modifier fails the translation.
        switch ((r.token >> 24) & 0xF) {
            case 0: break;
            case 1: v = "(-" + v + ")"; break;
            case 2: v = "(" + v + " - 0.5)"; break;
            case 3: v = "(0.5 - " + v + ")"; break;
            case 4: v = "(2.0 * (" + v + " - 0.5))"; break;
            case 5: v = "(-2.0 * (" + v + " - 0.5))"; break;
            case 6: v = "(1.0 - " + v + ")"; break;
            case 7: v = "(2.0 * " + v + ")"; break;
            case 8: v = "(-2.0 * " + v + ")"; break;
            case 11: v = "abs(" + v + ")"; break;
            default: return Bad("a source modifier " + Num(int((r.token >> 24) & 0xF)) + " is not known");
        }
        *out = v;
        return true;
    }

    // Translates the instruction at token `at` (declarations and constant definitions included) into GLSL lines,
    // setting `*next` to the token after it; false, with the problem kept, for a malformed or unknown instruction.
    bool Instruction(size_t at, size_t* next) {
        const uint32_t token = t_[at];
        const int op = int(token & 0xFFFF);
        size_t i = at + 1;
        if (op == kNop) {
            *next = i;
            return true;
        }
        if (op == kDcl) {
            // Two tokens must follow: the usage and the register.
            if (i + 2 > t_.size()) return Bad("dcl runs past the end");
            uint32_t usage = t_[i++];
            Reg r;
            if (!ReadReg(&i, &r)) return false;
            // Vertex inputs are recorded so that LocationOf can match a vertex declaration element
            // by usage and index. Other declarations are read past and leave no trace in the
            // output.
            if (r.type == kInput && r.number < 16 && !pixel_) {
                inputMask_ |= uint16_t(1u << r.number);
                usage_[r.number] = uint8_t(usage & 0x1F);
                index_[r.number] = uint8_t((usage >> 16) & 0xF);
            }
            *next = i;
            return true;
        }
        if (op == kDef) {
            Reg r;
            if (!ReadReg(&i, &r)) return false;
            if (i + 4 > t_.size()) return Bad("def runs past the end");
            if (r.type != kConst) return Bad("def names a register that is not a constant");
            float v[4];
            // The four values are raw float bits in consecutive tokens; the check above guarantees
            // that 16 bytes are there.
            std::memcpy(v, &t_[i], 16);
            i += 4;
            defs_ += "    const vec4 k" + Num(r.number) + " = vec4(" + FloatText(v[0]) + ", " + FloatText(v[1]) + ", " +
                     FloatText(v[2]) + ", " + FloatText(v[3]) + ");\n";
            defined_.push_back(r.number);
            *next = i;
            return true;
        }
        const OpInfo* info = FindOp(uint32_t(op));
        if (!info) return Bad("instruction " + Num(op) + " is not known");
        if (pixel_ && !info->pixel) return Bad("instruction " + Num(op) + " is not a ps_1_1 instruction");
        if (!pixel_ && !info->vertex) return Bad("instruction " + Num(op) + " is not a vertex instruction");
        const int sources = info->sources;
        Reg dest;
        if (!ReadReg(&i, &dest)) return false;
        std::vector<Reg> src(static_cast<size_t>(sources));
        for (Reg& s : src)
            if (!ReadReg(&i, &s)) return false;
        // From version 2 the token states its own length, which must equal the tokens consumed. An
        // add at index 10 with length 3 must end at 14; a relative source adds one more token to
        // the count.
        if (major_ >= 2) {
            size_t length = (token >> 24) & 0xF;
            if (at + 1 + length != i) return Bad("instruction " + Num(op) + " has the wrong length");
        }
        *next = i;
        std::string destName = RegName(dest, true);
        if (destName.empty()) return Bad("a destination register of type " + Num(dest.type) + " is not known");
        std::vector<std::string> s(static_cast<size_t>(sources));
        for (int k = 0; k < sources; ++k)
            if (!Source(src[size_t(k)], &s[size_t(k)])) return false;
        std::string e;
        auto scalar = [&](const std::string& v) {
            // Scalar instructions read one component (replicated swizzle).
            return v + ".x";
        };
        switch (op) {
            // Each case yields a vec4 expression, because the shared code below applies modifiers
            // and the write mask to all four components.
            case kMov:
            case kMova: e = s[0]; break;
            case kAdd: e = s[0] + " + " + s[1]; break;
            case kSub: e = s[0] + " - " + s[1]; break;
            case kMul: e = s[0] + " * " + s[1]; break;
            case kMad: e = s[0] + " * " + s[1] + " + " + s[2]; break;
            // Rcp, Log2, Expp and Lit are helper functions that Finish writes ahead of main in the
            // vertex shader.
            case kRcp: e = "vec4(Rcp(" + scalar(s[0]) + "))"; break;
            case kRsq: e = "vec4(Rcp(sqrt(abs(" + scalar(s[0]) + "))))"; break;
            case kDp3: e = "vec4(dot((" + s[0] + ").xyz, (" + s[1] + ").xyz))"; break;
            case kDp4: e = "vec4(dot(" + s[0] + ", " + s[1] + "))"; break;
            case kMin: e = "min(" + s[0] + ", " + s[1] + ")"; break;
            case kMax: e = "max(" + s[0] + ", " + s[1] + ")"; break;
            // Converting the bvec4 to vec4 turns true into 1.0 and false into 0.0 per component.
            case kSlt: e = "vec4(lessThan(" + s[0] + ", " + s[1] + "))"; break;
            case kSge: e = "vec4(greaterThanEqual(" + s[0] + ", " + s[1] + "))"; break;
            case kExp: e = "vec4(exp2(" + scalar(s[0]) + "))"; break;
            case kLog: e = "vec4(Log2(" + scalar(s[0]) + "))"; break;
            case kExpp: e = "Expp(" + scalar(s[0]) + ")"; break;
            case kLogp: e = "vec4(Log2(" + scalar(s[0]) + "))"; break;
            case kLit: e = "Lit(" + s[0] + ")"; break;
            case kDst: e = "vec4(1.0, (" + s[0] + ").y * (" + s[1] + ").y, (" + s[0] + ").z, (" + s[1] + ").w)"; break;
            case kFrc: e = "fract(" + s[0] + ")"; break;
            // GLSL's mix takes the weight last and returns its first argument at weight 0, so the
            // sources go in reverse: s0 = 1 selects s1, and s0 = 0 selects s2.
            case kLrp: e = "mix(" + s[2] + ", " + s[1] + ", " + s[0] + ")"; break;
            case kCnd: e = "mix(" + s[2] + ", " + s[1] + ", vec4(greaterThan(" + s[0] + ", vec4(0.5))))"; break;
            case kTex:
                // The destination number picks both the sampler and the coordinates. The mask bit
                // makes PixelShaderGlsl define the matching Sample function, without which this
                // call would not compile.
                samplers_ |= 1u << dest.number;
                e = "Sample" + Num(dest.number) + "(vTex" + Num(dest.number) + ")";
                break;
            default: {
                // Matrix macros: rows of dp4 (m4x*) or dp3 (m3x*) over consecutive registers.
                const int rows = op == kM4x4 || op == kM3x4 ? 4 : op == kM4x3 || op == kM3x3 ? 3 : 2;
                const bool four = op == kM4x4 || op == kM4x3;
                std::string parts[4] = {"0.0", "0.0", "0.0", "0.0"};
                // The matrix operand is built again for each row with the row as register offset,
                // so m4x4 with c4 reads c4 to c7. Components beyond the row count stay 0.0.
                for (int row = 0; row < rows; ++row) {
                    std::string m;
                    if (!Source(src[1], &m, row)) return false;
                    parts[row] = four ? "dot(" + s[0] + ", " + m + ")" : "dot((" + s[0] + ").xyz, (" + m + ").xyz)";
                }
                e = "vec4(" + parts[0] + ", " + parts[1] + ", " + parts[2] + ", " + parts[3] + ")";
                break;
            }
        }
        // Destination modifiers (pixel shaders): shift, then saturate.
        const uint32_t shift = (dest.token >> 24) & 0xF;
        if (shift == 1) e = "2.0 * (" + e + ")";
        if (shift == 2) e = "4.0 * (" + e + ")";
        if (shift == 15) e = "0.5 * (" + e + ")";
        if (shift == 14) e = "0.25 * (" + e + ")";
        if ((dest.token >> 20) & 1) e = "clamp(" + e + ", 0.0, 1.0)";
        // Pixel results are held to -1..1, after shift and saturate. A value of 0.8 with shift 1
        // becomes 1.6 and is stored as 1.0; -0.4 becomes -0.8 and survives unless saturate makes
        // it 0.
        if (pixel_) e = "clamp(" + e + ", -1.0, 1.0)";
        uint32_t mask = (dest.token >> 16) & 0xF;
        // An empty mask is taken as a write to all four components.
        if (mask == 0) mask = 0xF;
        std::string comps;
        for (int c = 0; c < 4; ++c)
            if (mask & (1u << c)) comps += "xyzw"[c];
        // The first half of a co-issued pair keeps its result aside until the
        // second half has read its sources: both read the registers as they
        // were before the pair.
        const bool firstOfPair = pixel_ && *next < t_.size() && (t_[*next] & kCoIssue) && (t_[*next] & 0xFFFF) != kEnd;
        const char* value = firstOfPair ? "held" : "tmp";
        // The whole result goes to a scratch variable before the masked write, so a destination
        // that is also a source is not changed halfway through the calculation.
        body_ += std::string("    ") + value + " = " + e + ";\n";
        std::string write;
        if (destName == "a0") {
            // a0 is an integer vector, so values are rounded to nearest with halves going up: 2.5
            // becomes 3 and -1.5 becomes -1. Using tmp by name is sound since pairs exist in pixel
            // shaders and a0 in vertex shaders.
            for (char c : comps) write += "    a0." + std::string(1, c) + " = int(floor(tmp." + c + " + 0.5));\n";
        } else if (destName == "oFog" || destName == "oPts") {
            // These two are floats in the generated code, so they take the x component and no
            // write mask.
            write = "    " + destName + " = tmp.x;\n";
        } else {
            write = "    " + destName + "." + comps + " = " + value + "." + comps + ";\n";
        }
        if (firstOfPair) {
            heldWrite_ = write;
        } else {
            // The second half's write comes first, then the one held back. For a pair writing
            // r0.xyz and r0.w the body reads: held = ..., tmp = ..., r0.w = tmp.w, r0.xyz =
            // held.xyz. Outside a pair heldWrite_ is empty and adds nothing.
            body_ += write + heldWrite_;
            heldWrite_.clear();
        }
        return true;
    }

    // Assembles the output from what the walk collected. A vertex shader becomes a complete source
    // text, a pixel shader a run of statements that PixelShaderGlsl places inside main. The ok and
    // serial fields are not set here.
    void Finish(TranslatedShader* out) {
        out->pixel = pixel_;
        out->samplerMask = samplers_;
        out->inputMask = inputMask_;
        std::memcpy(out->inputUsage, usage_, 16);
        std::memcpy(out->inputIndex, index_, 16);
        std::string temps;
        // At least r0 is declared, because the pixel body ends by reading it as the shader's
        // colour. Starting at zero gives a defined value to registers read before they are
        // written.
        for (int r = 0; r < std::max(temps_, 1); ++r) temps += "    vec4 r" + Num(r) + " = vec4(0.0);\n";
        if (pixel_) {
            std::string s = defs_ + temps + "    vec4 tmp;\n    vec4 held;\n";
            for (int t = 0; t < 4; ++t) s += "    vec4 t" + Num(t) + " = vec4(0.0);\n";
            out->glsl = s + body_ + "    vec4 cur = r0;\n";
            return;
        }
        std::string s = "#version 330 core\n";
        // The attribute location equals the v register number, which is what LocationOf returns.
        for (int r = 0; r < 16; ++r)
            if (inputMask_ & (1u << r)) s += "layout(location = " + Num(r) + ") in vec4 v" + Num(r) + ";\n";
        s += "uniform vec4 uC[256];\nuniform vec4 uPixel;\nuniform vec4 uPointParams;\n";
        s += "out vec4 vColour0;\nout vec4 vColour1;\n";
        for (int t = 0; t < 8; ++t) s += "out vec4 vTex" + Num(t) + ";\n";
        s += "out float vFog;\n";
        // Division by zero and log of zero are spelled out as plus and minus infinity by bit
        // pattern, rather than left to GLSL, which does not define them.
        s += "float Rcp(float x) { return x == 0.0 ? uintBitsToFloat(0x7F800000u) : 1.0 / x; }\n";
        s += "float Log2(float x) { return x == 0.0 ? uintBitsToFloat(0xFF800000u) : log2(abs(x)); }\n";
        // For x = 2.5 this returns (4, 0.5, about 5.66, 1): the power of the whole part, the
        // fraction and the full power.
        s += "vec4 Expp(float x) { float f = floor(x); return vec4(exp2(f), x - f, exp2(x), 1.0); }\n";
        // For s.x = 0.5, s.y = 0.25 and s.w = 2 this returns (1, 0.5, 0.0625, 1). With s.x at or
        // below zero both the second and third components are 0.
        s += "vec4 Lit(vec4 s) { float d = max(s.x, 0.0); float p = clamp(s.w, -128.0, 128.0);\n"
             "    return vec4(1.0, d, s.x > 0.0 ? pow(max(s.y, 0.0), p) : 0.0, 1.0); }\n";
        s += "void main() {\n" + defs_ + temps;
        s += "    vec4 tmp;\n    ivec4 a0 = ivec4(0);\n";
        // Outputs start with defaults, so a shader that leaves one unwritten still passes on a
        // defined value: opaque white for oD0, zero for oD1.
        s += "    vec4 oPos = vec4(0.0, 0.0, 0.0, 1.0);\n    vec4 oD0 = vec4(1.0);\n    vec4 oD1 = vec4(0.0);\n";
        for (int t = 0; t < 8; ++t) s += "    vec4 oT" + Num(t) + " = vec4(0.0, 0.0, 0.0, 1.0);\n";
        s += "    float oFog = 1.0;\n    float oPts = uPointParams.x;\n";
        s += body_;
        s += "    vColour0 = clamp(oD0, 0.0, 1.0);\n    vColour1 = clamp(oD1, 0.0, 1.0);\n";
        for (int t = 0; t < 8; ++t) s += "    vTex" + Num(t) + " = oT" + Num(t) + ";\n";
        s += "    vFog = oFog;\n";
        // Converts Direct3D clip space to OpenGL's. Depth 0..w maps to -w..w, so z = 0 gives -w
        // and z = w gives w, and y is flipped. The uPixel offset is multiplied by w so that it
        // remains a constant shift after the perspective divide.
        s += "    gl_Position = vec4(oPos.x + uPixel.x * oPos.w, -oPos.y + uPixel.y * oPos.w, 2.0 * oPos.z - oPos.w, "
             "oPos.w);\n";
        s += "    gl_PointSize = clamp(oPts, uPointParams.y, uPointParams.z);\n}\n";
        out->glsl = s;
    }

    // A reference, not a copy: the token vector must outlive the Translator. Both entry points
    // below use a temporary within one expression, which satisfies this.
    const std::vector<DWORD>& t_;
    bool pixel_;
    int major_ = 0, minor_ = 0;
    int temps_ = 0;
    bool writesPointSize_ = false;
    uint16_t inputMask_ = 0;
    uint8_t usage_[16] = {}, index_[16] = {};
    uint32_t samplers_ = 0;
    // Registers set by def so far, searched by ConstRef.
    std::vector<int> defined_;
    std::string defs_, body_, problem_;
    std::string heldWrite_;  // the write of a co-issued pair's first half, done after the second
};

}  // namespace

bool TranslateVertexShader(const std::vector<DWORD>& tokens, TranslatedShader* out, std::string* error) {
    return Translator(tokens, false).Run(out, error);
}

bool TranslatePixelShader(const std::vector<DWORD>& tokens, TranslatedShader* out, std::string* error) {
    return Translator(tokens, true).Run(out, error);
}

// The text depends on the key as well as on the shader, so one translated pixel shader can need
// several programs. The declarations here must match the names the translated body uses: uPC,
// vColour0, vColour1, vTex and Sample.
std::string PixelShaderGlsl(const TranslatedShader& ps, const FixedKey& key) {
    std::string s = "#version 330 core\n";
    s += "in vec4 vColour0;\nin vec4 vColour1;\n";
    for (int t = 0; t < 8; ++t) s += "in vec4 vTex" + std::to_string(t) + ";\n";
    s += "in float vFog;\n";
    s += "uniform vec4 uPC[8];\nuniform vec4 uFogColour;\nuniform vec4 uFogParams;\nuniform float uAlphaRef;\n";
    s += "out vec4 oColour;\n";
    // Each sampled stage as its texture's kind: a cube map by the coordinates' direction.
    for (int t = 0; t < 4; ++t) {
        if (!(ps.samplerMask & (1u << t))) continue;
        const std::string n = std::to_string(t);
        // The sampler type has to be fixed in the source, so the key's cube mask chooses it. A
        // cube map is looked up with three coordinates, a 2D texture with two.
        const bool cube = key.psCubeMask & (1u << t);
        s += std::string("uniform ") + (cube ? "samplerCube" : "sampler2D") + " uSampler" + n + ";\n";
        s += "vec4 Sample" + n + "(vec4 c) { return texture(uSampler" + n + (cube ? ", c.xyz); }\n" : ", c.xy); }\n");
    }
    // The body declares cur as its last statement, so the tail has to follow it inside the same
    // main.
    s += "void main() {\n" + ps.glsl;
    s += FragmentTail(key, false);
    s += "}\n";
    return s;
}

}  // namespace gl
}  // namespace ksd3d
