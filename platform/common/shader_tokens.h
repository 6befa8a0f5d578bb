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

// Version tokens: vertex 0xFFFE0000 | major << 8 | minor, pixel 0xFFFF0000 | ...
constexpr uint32_t kVertexVersion = 0xFFFE0000u;
constexpr uint32_t kPixelVersion = 0xFFFF0000u;
// Instruction token bit of the second instruction of a co-issued pixel pair.
constexpr uint32_t kCoIssue = 1u << 30;

}  // namespace ks_shader
