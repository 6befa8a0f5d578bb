// The shader assembler: programs in the generator's dialect, the rules of
// each version, ps_1_1 programs, and tokens the stand-in device accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "d3d9_fixture.h"
#include "platform/d3dx9.h"

namespace {

// Checks the shader assembler from text to tokens and from faulty text to error messages. The
// helper runs one program and copies the result code, tokens and message out of the library's
// buffers. Accepted programs are compared with token values written by hand, while refused ones
// must give both the expected code and a fragment of the expected reason. The last test hands
// assembled tokens to a device, linking the assembler's output to what the device reads.
struct Assembled {
    HRESULT result;
    std::vector<DWORD> tokens;
    std::string error;
};

// Both buffers are released before returning, so callers hold plain copies. A buffer that was not
// returned leaves its member empty, which lets this serve accepted and refused programs alike.
Assembled Assemble(const std::string& text) {
    Assembled a;
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    a.result = D3DXAssembleShader(text.c_str(), UINT(text.size()), nullptr, nullptr, D3DXSHADER_SKIPOPTIMIZATION,
                                  &shader, &errors);
    if (shader) {
        const DWORD* t = static_cast<const DWORD*>(shader->GetBufferPointer());
        a.tokens.assign(t, t + shader->GetBufferSize() / 4);
        shader->Release();
    }
    if (errors) {
        a.error = static_cast<const char*>(errors->GetBufferPointer());
        errors->Release();
    }
    return a;
}

TEST(D3DXAssemble, TheSmallestGeneratedProgramBecomesTokens) {
    Assembled a = Assemble("vs_1_1\ndcl_position0 v0\nm4x4 oPos.xyzw, v0, c[0]\nmov oD0, c[4]\n");
    ASSERT_EQ(a.result, D3D_OK) << a.error;
    // Instruction tokens are bare opcodes in vs_1_1. In vs_2_0 they also hold the number of
    // parameter tokens from bit 24 up, which is why the next test searches for 4 | (5u << 24).
    const std::vector<DWORD> want = {
        0xFFFE0101,                                      // vs_1_1
        31,         0x80000000, 0x900F0000,              // dcl_position0 v0
        20,         0xC00F0000, 0x90E40000, 0xA0E40000,  // m4x4 oPos.xyzw, v0, c0
        1,          0xD00F0000, 0xA0E40004,              // mov oD0, c4
        0x0000FFFF,
    };
    EXPECT_EQ(a.tokens, want);
}

TEST(D3DXAssemble, RelativeAddressingSwizzlesMasksAndNegation) {
    Assembled a = Assemble(
        "vs_2_0\n"
        "dcl_blendweight0 v1\n"
        "dcl_blendindices0 v2\n"
        "mova a0.xy, v2\n"
        "mul r8, v1.x, c[a0.x + 17]\n"
        "mad r8, v1.y, c[a0.y + 17], r8  ; second bone\n"
        "add r7.xyz, -c[6].xyz, r8.xyz\n"
        "mul r2.xyz, r7.zxyw, r8.yzxw\n");
    ASSERT_EQ(a.result, D3D_OK) << a.error;
    // mad: opcode 4 with 4 parameter tokens plus one address token.
    auto mad = std::find(a.tokens.begin(), a.tokens.end(), DWORD(4 | (5u << 24)));
    ASSERT_NE(mad, a.tokens.end());
    // Counting from the instruction token, entry 1 is the destination and entry 2 the first
    // source. Its swizzle byte 0x55 selects y four times.
    EXPECT_EQ(mad[2], 0x90550001u) << "v1.y";
    ASSERT_NE(mad, a.tokens.end());
    // 0x2011 is the relative bit, 0x2000, plus register 17 (0x11). The address register follows as
    // a token of its own, which makes the count five.
    EXPECT_EQ(mad[3], 0xA0E42011u) << "c17, relative";
    EXPECT_EQ(mad[4], 0xB0550000u) << "through a0.y";
    auto add = std::find(a.tokens.begin(), a.tokens.end(), DWORD(2 | (3u << 24)));
    ASSERT_NE(add, a.tokens.end());
    // The 7 in the mask field stands for x, y and z; 0xF would be the whole register.
    EXPECT_EQ(add[1], 0x80070007u) << "r7.xyz";
    // The 1 in bits 24 to 27 is the negation. The swizzle byte 0xA4 reads, from its low bits up,
    // x, y, z, z: a short swizzle repeats its last component.
    EXPECT_EQ(add[2], 0xA1A40006u) << "-c6.xyz (z repeated into w)";
}

TEST(D3DXAssemble, VersionRulesAreEnforced) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // Each reason is a fragment of the message and must name the rule meant. Some depend on macros
    // reading several registers: m3x3 with r8 reads r8 to r10, and only r10 is unwritten; m4x4
    // with c[253] needs c253 to c256, one past the last constant.
    const Case cases[] = {
        {"vs_1_1\nadd r0, c1, c2\n", "one constant register"},
        {"vs_1_1\nmov a0.x, c0.x\nmad r0, c1, c1, c[a0.x + 1]\n", "one constant register"},
        {"vs_1_1\nmova a0.x, v2.x\n", "mova"},
        {"vs_1_1\ndcl_blendindices0 v2\nmov a0.xy, v2\n", "a0.x only"},
        {"vs_1_1\nmov r0, c[a0.y + 3]\n", "a0.x only"},
        {"vs_1_1\nmov r0, c[a0.x + 3]\n", "a0.x is read before it is loaded"},
        {"vs_2_0\ndcl_position0 v0\nmova a0.x, v0.x\nmov r0, c[a0.z + 3]\n", "a0.z is read before"},
        {"vs_2_0\nmov r12, c0\n", "out of range"},
        {"vs_1_1\nmov r0, v0\n", "v0 is read but not declared"},
        {"vs_1_1\nmov r0.xy, c0\nmov oD0, r0\n", "r0.zw is read before it is written"},
        {"vs_1_1\nmov r0.xyz, c0\ndp4 oFog, r0, c3\n", "r0.w is read before"},
        {"vs_1_1\nmov r0.xyz, c0\ndp3 r1.x, r0, c1\nrcp oFog, r1.y\n", "r1.y is read before"},
        {"vs_1_1\nmov r8.xyz, c0\nmov r9, c1\nm3x3 r5.xyz, c2, r8\n", "r10.xyz is read before"},
        {"vs_1_1\nm4x4 oPos, c0, c[253]\n", "run past"},
        {"vs_1_1\ndcl_position0 v0\nm4x3 r3, v0, c4\n", "m4x3 writes exactly xyz"},
        {"vs_1_1\nmov r3, c0\nm3x3 r3.xyz, r3, c4\n", "cannot write a register it reads"},
        {"vs_1_1\nmov r0, c0\nrcp r1, r0.xy\n", "one component"},
        {"vs_1_1\nmov r0, c0\nmov oFog.xy, r0\n", "one component"},
        {"vs_1_1\nmov r0, c0\ndcl_position0 v0\n", "before the first instruction"},
        {"vs_1_1\ndcl_position0 v0\ndcl_normal0 v0\n", "declared twice"},
        {"vs_1_1\ndcl_position0 v0\ndcl_position0 v1\n", "declared twice"},
        {"vs_1_1\ndcl_position0 v0.xy\n", "whole register"},
        {"vs_1_1\ndcl_bogus0 v0\n", "unknown declaration"},
        {"vs_1_1\nmov r0, c[a0.x + b]\n", "bad relative address"},
        {"vs_1_1\nmov r0, c0.xq\n", "bad swizzle"},
        {"vs_1_1\nmov r0, q0\n", "unknown register"},
        {"vs_1_1\nmov oD0, oD1\n", "cannot read"},
        {"vs_1_1\nmov a0.x, c0.x\nmov r0, a0\n", "relative addressing"},
        {"vs_1_1\nmov r0, c256\n", "out of range"},
        {"vs_1_1\nmov v0, r0\n", "cannot write"},
        {"vs_1_1\nmov r0.yx, v0\n", "write mask"},
        {"vs_1_1\nfoo r0, v0\n", "unknown instruction"},
        {"vs_1_1\nmad r0, v0, c1\n", "operands"},
        {"ps_9_9\n", "unknown version"},
        {"", "no version"},
    };
    for (const Case& c : cases) {
        Assembled a = Assemble(c.text);
        // The message is checked as well as the code, so a program refused for some other reason
        // still fails the test.
        EXPECT_EQ(a.result, D3DERR_INVALIDCALL) << c.text;
        EXPECT_NE(a.error.find(c.reason), std::string::npos) << c.text << " -> " << a.error;
    }
    // The counterpart of the refusals above. The one-constant rule counts distinct registers, so
    // c1 and c1.x together are allowed, and a0 may be loaded by mov in this version.
    EXPECT_EQ(Assemble("vs_1_1\ndcl_position0 v0\ndcl_blendindices0 v2\nadd r0, c1, c1.x\nmov a0.x, v2.x\n"
                       "m4x3 r3.xyz, v0, c[a0.x + 9]\n")
                  .result,
              D3D_OK)
        << "the same constant twice, and mov to a0 on vs_1_1";
    // vs_2_x accepts r31, while the vs_2_0 case above is refused at r12.
    EXPECT_EQ(Assemble("vs_2_x\ndcl_position0 v0\nmov r31, v0\n").result, D3D_OK);
}

// ps_1_1 text against the token streams written out by hand (the layout the
// device's translator reads): texture registers, colour inputs, result and
// source modifiers, replicate swizzles and co-issued pairs.
TEST(D3DXAssemble, PixelShadersBecomeTheirTokens) {
    // The values follow the Direct3D 9 token layout and are written out here, so a mistake in the
    // assembler cannot also alter the expectation.
    const DWORD kTex = 0x42, kMov = 1, kAdd = 2, kSub = 3, kMul = 5, kMad = 4, kDp3 = 8, kLrp = 18, kCnd = 80;
    const DWORD r0 = 0x800F0000, r0rgb = 0x80070000, r0a = 0x80080000, t0d = 0xB00F0000, r1 = 0x800F0001;
    const DWORD t0 = 0xB0E40000, t1 = 0xB0E40001, v0 = 0x90E40000, c0 = 0xA0E40000, c1 = 0xA0E40001, r0src = 0x80E40000,
                r0alpha = 0x80FF0000, t0alpha = 0xB0FF0000, v0alpha = 0x90FF0000;
    // Sets the source modifier in bits 24 to 27, which are clear in the register tokens above.
    auto mod = [](DWORD reg, DWORD m) { return reg | m << 24; };
    // The result shift is a signed four-bit field: 1 doubles the result, and 15, meaning -1,
    // halves it.
    const DWORD x2 = 1u << 24, sat = 1u << 20, d2 = 15u << 24;
    struct Case {
        const char* text;
        std::vector<DWORD> body;
    };
    // The second instruction of a co-issued pair is marked by 0x40000000 added to its opcode. The
    // alpha half writes with mask 8, the colour half with mask 7.
    const Case cases[] = {
        {"tex t0\nmul r0, t0, v0\n", {kTex, t0d, kMul, r0, t0, v0}},
        {"mov_x2 r0, v0\n", {kMov, r0 | x2, v0}},
        {"tex t0\nadd r0, t0_bias, v0\n", {kTex, t0d, kAdd, r0, mod(t0, 2), v0}},
        {"tex t0\nlrp r0, c0, t0, v0\n", {kTex, t0d, kLrp, r0, c0, t0, v0}},
        {"tex t0\nsub r0, 1-t0, c0\n", {kTex, t0d, kSub, r0, mod(t0, 6), c0}},
        {"tex t0\nmov r0, c1\ncnd r0, r0.a, t0, v0\n", {kTex, t0d, kMov, r0, c1, kCnd, r0, r0alpha, t0, v0}},
        {"tex t0\nmul r0.rgb, t0, v0\n+mov r0.a, c0\n", {kTex, t0d, kMul, r0rgb, t0, v0, kMov | 0x40000000, r0a, c0}},
        {"tex t0\ndp3_sat r0, t0_bx2, v0_bx2\n", {kTex, t0d, kDp3, r0 | sat, mod(t0, 4), mod(v0, 4)}},
        {"mov r0, v0\nadd r0, r0, -c0\n", {kMov, r0, v0, kAdd, r0, r0src, mod(c0, 1)}},
        {"tex t0\ntex t1\nmad_d2 r1, t0, 1-t0.a, t1 ; comment\nmul r0.xyz, r1, v0\n+mul r0.w, t0.a, v0.a\n",
         {kTex, t0d, kTex, 0xB00F0001, kMad, r1 | d2, t0, mod(t0alpha, 6), t1, kMul, r0rgb, 0x80E40001, v0,
          kMul | 0x40000000, r0a, t0alpha, v0alpha}},
    };
    for (const Case& c : cases) {
        Assembled a = Assemble(std::string("ps_1_1\n") + c.text);
        ASSERT_EQ(a.result, D3D_OK) << c.text << a.error;
        // The bodies leave out the version and end tokens, which are added here for every case.
        std::vector<DWORD> want = {0xFFFF0101};
        want.insert(want.end(), c.body.begin(), c.body.end());
        want.push_back(0x0000FFFF);
        EXPECT_EQ(a.tokens, want) << c.text;
    }
}

TEST(D3DXAssemble, PixelShaderRulesAreEnforced) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // The two halves of a pair read registers as they were before the pair. That is why r0.b in
    // the alpha half counts as unwritten although the colour half beside it writes r0.rgb. A final
    // r0 lacking alpha is refused too, since r0 is the shader's output.
    const Case cases[] = {
        {"mov r0, v0\ntex t0\n", "tex comes before"},
        {"tex t0\ntex t0\nmov r0, t0\n", "sampled twice"},
        {"tex r0\n", "tex writes a texture register"},
        {"mov r0, t1\n", "t1 is read before tex"},
        {"mov r0.rgb, v0\nmov r1, r0\nmov r0, r1\n", "r0.w is read before"},
        {"mov r2, v0\n", "out of range"},
        {"mov r0, c8\n", "out of range"},
        {"mov r0, v2\n", "out of range"},
        {"tex t4\n", "out of range"},
        {"mov r0.xy, v0\n", "writes .rgb, .a"},
        {"mov r0.rgb, v0\n", "not written in full"},
        {"+mov r0.a, v0\n", "+ must follow"},
        {"mov r0, v0\n+mov r0.a, v1\n", "co-issued pair"},
        {"mov r0.rgb, v0\n+mov r0.a, v1\n+mov r0.a, v1\n", "+ must follow"},
        {"mov r0.rgb, v0\n+mov r0.a, r0.r\n", "ps_1_1 replicates only"},
        {"mov r0.rgb, v0\n+mov r0.a, r0.b\n", "r0.z is read before"},
        {"mov r0, v0.g\n", "ps_1_1 replicates only"},
        {"mad r0, c0, c1, c2\n", "two constant registers"},
        {"mov r0, v0\ncnd r0, r0.b, v0, v1\n", "cnd tests r0.a"},
        {"mov_x3 r0, v0\n", "unknown instruction modifier"},
        {"mov r0, v0_foo\n", "unknown source modifier"},
        {"mov r0, 1-v0_bx2\n", "1- takes no other modifier"},
        {"mov v0, c0\n", "cannot write"},
        {"rcp r0, v0\n", "unknown instruction"},
        {"mov r0, v0\nmov r0, v0\nmov r0, v0\nmov r0, v0\nmov r0, v0\nmov r0, v0\nmov r0, v0\nmov r0, v0\nmov r0, v0\n",
         "more than 8 instructions"},
        {"mov r0, v0\ndef c0, 1, 0, 0, 1\n", "def comes before"},
    };
    for (const Case& c : cases) {
        // The version line is added here, so case texts start at their first instruction.
        Assembled a = Assemble(std::string("ps_1_1\n") + c.text);
        EXPECT_EQ(a.result, D3DERR_INVALIDCALL) << c.text;
        EXPECT_NE(a.error.find(c.reason), std::string::npos) << c.text << " -> " << a.error;
    }
    // Eight arithmetic instructions, co-issued pairs counted once, a def before them.
    EXPECT_EQ(Assemble("ps_1_1\ndef c0, 1, 0.5, 0, 1\ntex t0\nmov r1, c0\nmov r1, c0\nmov r1, c0\nmov r1, c0\n"
                       "mov r1, c0\nmov r1, c0\nmov r1, c0\nmul r0.rgb, r1, t0\n+mov r0.a, t0.b\n")
                  .result,
              D3D_OK);
}

// An m4x4 takes four slots, one per row, and the dcl line takes none: 124 movs and one macro make
// exactly 128.
TEST(D3DXAssemble, InstructionSlotsAreCountedPerVersionWithMacrosAsTheirRows) {
    // Builds a program of any size from instructions of known cost, so the limit can be met
    // exactly and then passed by one.
    auto program = [](const char* version, int movs, int macros) {
        std::string text = std::string(version) + "\ndcl_position0 v0\n";
        for (int i = 0; i < movs; ++i) text += "mov r0, v0\n";
        for (int i = 0; i < macros; ++i) text += "m4x4 oPos, v0, c0\n";
        return text;
    };
    EXPECT_EQ(Assemble(program("vs_1_1", 124, 1)).result, D3D_OK);
    // One more mov makes 129 slots.
    Assembled over = Assemble(program("vs_1_1", 125, 1));
    EXPECT_EQ(over.result, D3DERR_INVALIDCALL);
    EXPECT_NE(over.error.find("128 instruction slots"), std::string::npos) << over.error;
    // 252 + 4 = 256 slots still fit in vs_2_0.
    EXPECT_EQ(Assemble(program("vs_2_0", 252, 1)).result, D3D_OK);
    // 253 + 4 = 257 slots are one too many for vs_2_x.
    EXPECT_EQ(Assemble(program("vs_2_x", 253, 1)).result, D3DERR_INVALIDCALL);
}

TEST_F(D3D9Test, AssembledShadersAreAcceptedByTheDevice) {
    Create(Windowed());
    // Includes a def, whose float tokens the device has to step over to find the instructions
    // after it.
    Assembled a = Assemble("vs_2_0\ndcl_position0 v0\ndef c5, 1, 0.5, -2, 0\nm4x4 oPos, v0, c[0]\nmov oD0, c5\n");
    ASSERT_EQ(a.result, D3D_OK) << a.error;
    IDirect3DVertexShader9* shader = nullptr;
    ASSERT_EQ(device->CreateVertexShader(a.tokens.data(), &shader), D3D_OK);
    UINT size = 0;
    // A null buffer asks for the size alone. Creation was given no length, so a matching size
    // shows that the device found the end of the stream by itself.
    shader->GetFunction(nullptr, &size);
    EXPECT_EQ(size, a.tokens.size() * sizeof(DWORD));
    shader->Release();
}

}  // namespace
