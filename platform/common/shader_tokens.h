// The shader token stream's numbers, shared by the assembler (d3dx9/) and
// the device's translator (d3d9/gl/): register types and opcodes.
//
// A register token has bit 31 set, the register number in bits 0-10 and its
// type in bits 28-30 with bits 11-12 above them. Pixel shaders 1.x name
// their texture registers with the address type's number (kTexture).
#pragma once
#include <cstdint>

namespace ks_shader {

enum RegType : uint32_t {
    kTemp = 0,
    kInput = 1,
    kConst = 2,
    kAddr = 3,
    kTexture = 3,
    kRastOut = 4,
    kAttrOut = 5,
    kTexOut = 6,
};

enum Opcode : uint32_t {
    kNop = 0,
    kMov = 1,
    kAdd = 2,
    kSub = 3,
    kMad = 4,
    kMul = 5,
    kRcp = 6,
    kRsq = 7,
    kDp3 = 8,
    kDp4 = 9,
    kMin = 10,
    kMax = 11,
    kSlt = 12,
    kSge = 13,
    kExp = 14,
    kLog = 15,
    kLit = 16,
    kDst = 17,
    kLrp = 18,
    kFrc = 19,
    kM4x4 = 20,
    kM4x3 = 21,
    kM3x4 = 22,
    kM3x3 = 23,
    kM3x2 = 24,
    kDcl = 31,
    kMova = 46,
    kTex = 66,
    kExpp = 78,
    kLogp = 79,
    kCnd = 80,
    kDef = 81,
    kComment = 0xFFFE,
    kEnd = 0xFFFF,
};

// How an instruction reads its sources, for the assembler's
// written-before-read rule.
enum ReadKind : uint8_t {
    kPerComponent,  // each written component reads the same component of the swizzle
    kDot3,          // swizzle components x, y, z
    kDot4,          // all four swizzle components
    kScalar,        // one component: the swizzle's last (a replicate swizzle names it)
    kReadLit,       // x, y and w
    kReadDst,       // y, z of the first source; y, w of the second
    kMatrix,        // a macro: the vector by rows of consecutive registers
};

// The instructions both the assembler and the device's translator know:
// mnemonic, opcode, sources, how they are read, and which shaders take them.
struct OpInfo {
    const char* name;
    Opcode op;
    int sources;
    ReadKind kind;
    int rows;     // macros: rows read from the second operand
    int columns;  // macros: components of the vector and of each row
    bool vertex;  // in vs_1_1 .. vs_2_x
    bool pixel;   // in ps_1_1
};

inline constexpr OpInfo kOps[] = {
    {"nop", kNop, 0, kPerComponent, 0, 0, true, true},  {"mov", kMov, 1, kPerComponent, 0, 0, true, true},
    {"add", kAdd, 2, kPerComponent, 0, 0, true, true},  {"sub", kSub, 2, kPerComponent, 0, 0, true, true},
    {"mad", kMad, 3, kPerComponent, 0, 0, true, true},  {"mul", kMul, 2, kPerComponent, 0, 0, true, true},
    {"rcp", kRcp, 1, kScalar, 0, 0, true, false},       {"rsq", kRsq, 1, kScalar, 0, 0, true, false},
    {"dp3", kDp3, 2, kDot3, 0, 0, true, true},          {"dp4", kDp4, 2, kDot4, 0, 0, true, false},
    {"min", kMin, 2, kPerComponent, 0, 0, true, false}, {"max", kMax, 2, kPerComponent, 0, 0, true, false},
    {"slt", kSlt, 2, kPerComponent, 0, 0, true, false}, {"sge", kSge, 2, kPerComponent, 0, 0, true, false},
    {"exp", kExp, 1, kScalar, 0, 0, true, false},       {"log", kLog, 1, kScalar, 0, 0, true, false},
    {"lit", kLit, 1, kReadLit, 0, 0, true, false},      {"dst", kDst, 2, kReadDst, 0, 0, true, false},
    {"lrp", kLrp, 3, kPerComponent, 0, 0, false, true}, {"frc", kFrc, 1, kPerComponent, 0, 0, true, false},
    {"m4x4", kM4x4, 2, kMatrix, 4, 4, true, false},     {"m4x3", kM4x3, 2, kMatrix, 3, 4, true, false},
    {"m3x4", kM3x4, 2, kMatrix, 4, 3, true, false},     {"m3x3", kM3x3, 2, kMatrix, 3, 3, true, false},
    {"m3x2", kM3x2, 2, kMatrix, 2, 3, true, false},     {"mova", kMova, 1, kPerComponent, 0, 0, true, false},
    {"tex", kTex, 0, kPerComponent, 0, 0, false, true}, {"expp", kExpp, 1, kScalar, 0, 0, true, false},
    {"logp", kLogp, 1, kScalar, 0, 0, true, false},     {"cnd", kCnd, 3, kPerComponent, 0, 0, false, true},
};

// The instruction of an opcode, or null.
inline const OpInfo* FindOp(uint32_t op) {
    for (const OpInfo& o : kOps)
        if (uint32_t(o.op) == op) return &o;
    return nullptr;
}

// The instruction of a mnemonic a shader of that kind takes, or null.
inline const OpInfo* FindOp(const char* name, bool pixel) {
    for (const OpInfo& o : kOps) {
        if (!(pixel ? o.pixel : o.vertex)) continue;
        const char* a = o.name;
        const char* b = name;
        while (*a && *a == *b) ++a, ++b;
        if (*a == *b) return &o;
    }
    return nullptr;
}

// Version tokens: vertex 0xFFFE0000 | major << 8 | minor, pixel 0xFFFF0000 | ...
constexpr uint32_t kVertexVersion = 0xFFFE0000u;
constexpr uint32_t kPixelVersion = 0xFFFF0000u;
// Instruction token bit of the second instruction of a co-issued pixel pair.
constexpr uint32_t kCoIssue = 1u << 30;

}  // namespace ks_shader
