// The vertex-shader generator and its cache: descriptors into programs the
// assembler accepts at every level, the register layout, the programs'
// results against the fixed-function formulas, and the cache's eviction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "graphics/gxd3d9bind.h"
#include "graphics/gxd3d9shader.h"
#include "graphics/gxengine.h"
#include "platform/d3dx9.h"
#include "support/graphics_fixture.h"
#include "vs_eval.h"

namespace {

// Turns packed descriptors into shader text, assembles that text, and runs some of the resulting
// tokens on a small evaluator whose output is compared with formulas worked out in the test. The
// generator reads a global level, constant limit and W-fog flag, so these must be set before a
// program is made. Tests without a device set them directly, while the cache tests let opening the
// cache derive them from the device's capabilities. The cache tests also steer the engine's frame
// counter, which stamps entries and so decides which one is evicted.
GpD9ShaderDesc Desc(int D, int P, int S, int T, uint8_t vertex, int fog = 0, int effect = 0) {
    // Two counts share each of the first two bytes, four bits apiece, so a count above 15 would
    // spill into its neighbour. The last byte keeps fog in its low two bits and the effect above
    // them. For example, five point lights, one texture set and linear fog give 0x50, 0x10, the
    // vertex flags, 0x01.
    return GpD9ShaderDesc{uint8_t(D | P << 4), uint8_t(S | T << 4), vertex, uint8_t(fog | effect << 2)};
}
uint8_t Weights(int w) { return uint8_t(w << gpD9SHADERWEIGHTSHIFT); }

// What became of one descriptor. When the generator refuses it, ok stays false and error stays
// empty; when the assembler refuses it, error holds the assembler's message.
struct Program {
    std::string text;
    GpD9ShaderSlots slots;
    std::vector<uint32_t> tokens;
    std::string error;
    bool ok = false;
};

// Takes a descriptor through text generation and assembly at the level currently set, so the same
// descriptor can give a different program after the level changes.
Program Make(GpD9ShaderDesc d) {
    Program p;
    if (!GpD9ShaderProgramText(d, &p.slots, &p.text)) return p;
    ID3DXBuffer* tokens = nullptr;
    ID3DXBuffer* errors = nullptr;
    p.ok = SUCCEEDED(D3DXAssembleShader(p.text.c_str(), UINT(p.text.size()), nullptr, nullptr,
                                        D3DXSHADER_SKIPOPTIMIZATION, &tokens, &errors));
    if (tokens) {
        const uint32_t* t = static_cast<const uint32_t*>(tokens->GetBufferPointer());
        // The buffer size is in bytes and a token has four, hence the division. The tokens are
        // copied because the buffer is released straight after.
        p.tokens.assign(t, t + tokens->GetBufferSize() / 4);
        tokens->Release();
    }
    // Checked whether or not assembly succeeded, so that a message buffer is released in both
    // cases.
    if (errors) {
        p.error = static_cast<const char*>(errors->GetBufferPointer());
        errors->Release();
    }
    return p;
}

// Tests that need the generator but no engine. The level is global, so it goes back to "no vertex
// shaders" after each test and cannot leak into the next one.
class ShaderLevel : public ::testing::Test {
protected:
    void TearDown() override { GpD9ShaderLevelSet(gpD9SHADERNONE, 0, GX_FALSE); }
};

// Sweeps light mixes, fog modes, morphing, one to four bone weights and effects 1 to 12 over three
// shader levels, with W fog off and on. It asks only that each program assembles; register numbers
// and results are checked by other tests.
TEST_F(ShaderLevel, EveryKindOfDescriptorAssemblesAtEveryLevel) {
    const uint8_t N = gpD9SHADERNORMALS, L = gpD9SHADERPRELIT, R = gpD9SHADERRENORMALIZE, M = gpD9SHADERMODULATE,
                  MO = gpD9SHADERMORPH;
    struct Case {
        const char* name;
        GpD9ShaderDesc desc;
    } cases[] = {
        {"nothing", Desc(0, 0, 0, 0, 0)},
        {"pre-lit, modulated", Desc(0, 0, 0, 1, L | M)},
        {"lights without normals", Desc(2, 3, 1, 1, 0)},
        {"one directional", Desc(1, 0, 0, 1, N)},
        {"four directional", Desc(4, 0, 0, 1, N | M)},
        {"five point", Desc(0, 5, 0, 1, N | L)},
        {"three spot, renormalised", Desc(0, 0, 3, 1, N | R)},
        {"every kind", Desc(3, 2, 2, 2, N | L | M | R)},
        {"fifteen spot", Desc(0, 0, 15, 1, N | M)},
        {"linear fog", Desc(1, 0, 0, 1, N, 1)},
        {"exp fog", Desc(0, 0, 0, 1, 0, 2)},
        {"exp2 fog, morph", Desc(1, 0, 0, 1, N | MO, 3)},
        {"morph with normals", Desc(0, 2, 0, 1, N | MO)},
        {"skin 1", Desc(1, 0, 0, 1, N | Weights(1))},
        {"skin 2 with normals", Desc(1, 1, 0, 1, N | Weights(2))},
        {"skin 3 without normals", Desc(0, 0, 0, 1, Weights(3))},
        {"skin 4, morph, fog", Desc(2, 0, 0, 1, N | MO | Weights(4), 1)},
        {"effect 1 bump", Desc(1, 0, 0, 1, N, 0, 1)},
        {"effect 2 env", Desc(0, 0, 0, 1, N, 0, 2)},
        {"effect 2 env, no set", Desc(0, 0, 0, 0, N, 0, 2)},
        {"effect 2 env skinned", Desc(1, 0, 0, 1, N | Weights(2), 0, 2)},
        {"effect 3 bump env", Desc(1, 0, 0, 1, N, 0, 3)},
        {"effect 4 second set", Desc(0, 0, 0, 2, 0, 0, 4)},
        {"effect 5 dual", Desc(0, 0, 0, 1, 0, 0, 5)},
        {"effect 6 uv transform", Desc(0, 0, 0, 1, 0, 0, 6)},
        {"effect 7 uv transform 2", Desc(0, 0, 0, 2, 0, 0, 7)},
        {"effect 8 tangent, directional", Desc(1, 0, 0, 1, N, 0, 8)},
        {"effect 8 tangent, point, skinned", Desc(0, 1, 0, 1, N | R | Weights(2), 0, 8)},
        {"effect 9 tangent, spot, pre-lit", Desc(0, 0, 1, 1, N | L, 0, 9)},
        {"effect 9 tangent, no light, skin 1", Desc(0, 0, 0, 1, N | Weights(1) | R, 0, 9)},
        {"effect 10 reflection", Desc(1, 0, 0, 1, N, 0, 10)},
        {"effect 10 reflection, no set", Desc(0, 0, 0, 0, N, 0, 10)},
        {"effect 11 bump reflection, skinned", Desc(1, 0, 0, 1, N | Weights(3), 0, 11)},
        {"effect 12 plain sets", Desc(0, 0, 0, 3, 0, 0, 12)},
    };
    for (int level : {gpD9SHADERVS11, gpD9SHADERVS20, gpD9SHADERVS2X}) {
        for (GxBool wFog : {GX_FALSE, GX_TRUE}) {
            // Must come before the programs are made, because the generator takes the level, the
            // register limit and the fog mode from here and not from the descriptor.
            GpD9ShaderLevelSet(level, 256, wFog);
            for (const Case& c : cases) {
                // vs_1_1 has 128 instruction slots: the largest programs only fit vs_2_0 and up.
                if (level == gpD9SHADERVS11 && std::string(c.name) == "fifteen spot") continue;
                Program p = Make(c.desc);
                EXPECT_TRUE(p.ok) << c.name << " at level " << level << ": " << p.error << "\n" << p.text;
            }
        }
    }
}

TEST_F(ShaderLevel, ProgramsLongerThanTheOldFixedBufferAreWhole) {
    GpD9ShaderLevelSet(gpD9SHADERVS20, 256, GX_FALSE);
    Program p = Make(Desc(0, 8, 15, 0, gpD9SHADERNORMALS | gpD9SHADERMODULATE));
    // Makes sure the program really is long; with a short text the check of its last line would
    // show nothing about truncation.
    EXPECT_GT(p.text.size(), 4096u);
    EXPECT_TRUE(p.ok) << p.error;
    // The material multiply is the last instruction of a modulated program, so finding it at the
    // very end shows that no tail was lost.
    const std::string last = "mul oD0, r11, c[" + std::to_string(p.slots.materialColour) + "]\n";
    EXPECT_EQ(p.text.substr(p.text.size() - last.size()), last);
    // On vs_1_1 the same program exceeds the instruction slots, and fifteen
    // lights of each kind exceed them everywhere: refused whole, never cut.
    GpD9ShaderLevelSet(gpD9SHADERVS11, 256, GX_FALSE);
    Program q = Make(Desc(0, 8, 15, 0, gpD9SHADERNORMALS | gpD9SHADERMODULATE));
    EXPECT_FALSE(q.ok);
    GpD9ShaderLevelSet(gpD9SHADERVS2X, 256, GX_FALSE);
    q = Make(Desc(15, 15, 15, 1, gpD9SHADERNORMALS | gpD9SHADERMODULATE));
    EXPECT_FALSE(q.ok);
    // The message must name the instruction slots, so that a refusal for some other reason, such
    // as a syntax error, does not pass.
    EXPECT_NE(q.error.find("instruction slots"), std::string::npos) << q.error;
}

// The weight field holds up to seven, but a vertex blends at most four
// bones: such descriptors get no program (their callers draw without one).
TEST_F(ShaderLevel, MoreThanFourBoneWeightsHaveNoProgram) {
    GpD9ShaderLevelSet(gpD9SHADERVS20, 256, GX_FALSE);
    for (uint8_t weights : {5, 6, 7}) {
        const GpD9ShaderDesc d = Desc(1, 0, 0, 1, uint8_t(gpD9SHADERNORMALS | Weights(weights)));
        std::string text = "untouched";
        GpD9ShaderSlots slots;
        EXPECT_FALSE(GpD9ShaderProgramText(d, &slots, &text)) << int(weights);
        // The slots are filled in even when the descriptor is refused, so a caller reads "no slot"
        // here and not leftover memory.
        EXPECT_EQ(slots.bones, gpD9SHADERNOSLOT);
        EXPECT_EQ(GpD9ShaderGenerate(d, &slots), nullptr);
    }
    // Four is the largest count that still gets a program, so the limit is checked from both
    // sides.
    const GpD9ShaderDesc four = Desc(1, 0, 0, 1, uint8_t(gpD9SHADERNORMALS | Weights(4)));
    EXPECT_TRUE(Make(four).ok);
}

TEST_F(ShaderLevel, RegisterLayoutAndSmallestPrograms) {
    GpD9ShaderLevelSet(gpD9SHADERVS11, 96, GX_FALSE);
    Program zero = Make(Desc(0, 0, 0, 0, 0));
    // The smallest program fixes the base layout: c0 to c3 hold the transform and c4 the ambient
    // colour, which goes straight to the output when there are no lights.
    EXPECT_EQ(zero.text, "vs_1_1\ndcl_position0 v0\nm4x4 oPos.xyzw, v0, c[0]\nmov oD0, c[4]\n");
    // A slot of 0xFF means that the program has no such register.
    const uint8_t none[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(&zero.slots, none, 8), 0);

    Program one = Make(Desc(1, 0, 0, 0, gpD9SHADERNORMALS));
    // The first directional light takes c5 for its direction and c6 for its colour. The direction
    // points away from the light, so the dot product is negated. The clamp compares it with c5.w,
    // which therefore has to be uploaded as zero.
    EXPECT_NE(one.text.find("dp3 r6.x, c[5], v3\nmax r6.x, c[5].w, -r6.x\nmad oD0, c[6], r6.x, r11\n"),
              std::string::npos)
        << one.text;

    // Five point lights: radii c5, lights c6-c13, radii c14, fifth light c15-c16; then material and fog.
    GpD9ShaderLevelSet(gpD9SHADERVS20, 256, GX_FALSE);
    Program five = Make(Desc(0, 5, 0, 0, gpD9SHADERNORMALS | gpD9SHADERMODULATE, 1));
    EXPECT_NE(five.text.find("add r7.xyz, -c[6].xyz, v0.xyz\n"), std::string::npos);
    // Each light in a group takes two registers, position then colour, so the fourth of the group
    // that starts at c6 has its position at c12.
    EXPECT_NE(five.text.find("add r7.xyz, -c[12].xyz, v0.xyz\n"), std::string::npos);
    EXPECT_NE(five.text.find("max r8.x, c[14].x, r1.x\n"), std::string::npos);
    EXPECT_NE(five.text.find("add r7.xyz, -c[15].xyz, v0.xyz\n"), std::string::npos);
    EXPECT_NE(five.text.find("mad r11.xyz, c[16].xyz, r6.xxx, r11.xyz\n"), std::string::npos);
    EXPECT_EQ(five.slots.materialColour, 17);
    EXPECT_EQ(five.slots.fog, 18);
    // The count is one past the last register used: fog sits in c18, so 19 registers run from c0
    // to c18.
    EXPECT_EQ(GpD9ShaderConstantCount(Desc(0, 5, 0, 0, gpD9SHADERNORMALS | gpD9SHADERMODULATE, 1)), 19);

    // Skinning with an effect: the effect registers sit at the top of the file, still counted.
    GpD9ShaderLevelSet(gpD9SHADERVS20, 96, GX_FALSE);
    GpD9ShaderDesc skinned = Desc(1, 0, 0, 1, gpD9SHADERNORMALS | Weights(2), 0, 3);
    Program s = Make(skinned);
    EXPECT_EQ(s.slots.bones, 7);
    EXPECT_EQ(s.slots.effect, 96 - 4);
    // Seven registers, c0 to c6, come before the bones and four belong to the effect. The bone
    // matrices themselves are not part of the count.
    EXPECT_EQ(GpD9ShaderConstantCount(skinned), 7 + 4);
    EXPECT_TRUE(s.ok) << s.error;

    // W fog: no fog register, though the count still has one; the fog comes from c3 directly.
    GpD9ShaderLevelSet(gpD9SHADERVS20, 256, GX_TRUE);
    Program w = Make(Desc(0, 0, 0, 0, 0, 2));
    EXPECT_EQ(w.slots.fog, 0xFF);
    // Transform and ambient make five, and the reserved fog register makes six.
    EXPECT_EQ(GpD9ShaderConstantCount(Desc(0, 0, 0, 0, 0, 2)), 6);
    // c3 holds the w column of the transform, so this dot product is the vertex's depth w.
    EXPECT_NE(w.text.find("dp4 oFog, v0, c[3]\n"), std::string::npos);

    // No vertex shaders: no text.
    GpD9ShaderLevelSet(gpD9SHADERNONE, 0, GX_FALSE);
    std::string text;
    // With no shader level set, the call is refused even for the simplest descriptor, and it
    // accepts a null slots pointer.
    EXPECT_FALSE(GpD9ShaderProgramText(Desc(0, 0, 0, 0, 0), nullptr, &text));
}

// A row-major matrix and a row vector.
void Transform(const float m[16], const float in[4], float out[4]) {
    // Each output component is the dot product of the input with one column of m, which is why the
    // constants hold the columns.
    for (int c = 0; c < 4; ++c) out[c] = in[0] * m[c] + in[1] * m[4 + c] + in[2] * m[8 + c] + in[3] * m[12 + c];
}
// Columns of m into four constants (the transposed matrix), as c0-c3 hold it.
void LoadTransposed(ks_test::VsMachine& vm, int reg, const float m[16], int rows = 4) {
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 4; ++c) vm.constant[reg + r][c] = m[c * 4 + r];
}
void Set(ks_test::Vec4& v, float x, float y, float z, float w) {
    v[0] = x;
    v[1] = y;
    v[2] = z;
    v[3] = w;
}

// The last column makes w = z + 6, so depth varies with the vertex and fog has something to
// measure. The point (1, 2, 3) maps to (2.5, 2, 7.03, 9).
const float kWvp[16] = {2, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, 1.01f, 1, 0.5f, -1, 4, 6};

// Runs the assembled tokens with hand-filled registers and compares position, colour and fog with
// values computed here. The input numbers follow the program's own: v0 position, v3 normal, v4
// pre-lit colour.
TEST_F(ShaderLevel, LitProgramsMatchTheFixedFunctionFormulas) {
    for (int level : {gpD9SHADERVS11, gpD9SHADERVS20}) {
        GpD9ShaderLevelSet(level, 256, GX_FALSE);
        // One directional light, pre-lit colour, linear fog.
        Program p = Make(Desc(1, 0, 0, 0, gpD9SHADERNORMALS | gpD9SHADERPRELIT, 1));
        ASSERT_TRUE(p.ok) << p.error;
        ks_test::VsMachine vm;
        Set(vm.input[0], 1, 2, 3, 1);
        Set(vm.input[3], 0, 0.6f, 0.8f, 1);
        Set(vm.input[4], 0.1f, 0.05f, 0, 0.5f);  // pre-lit colour
        LoadTransposed(vm, 0, kWvp);
        // Pre-lit and ambient alpha are added, so an ambient alpha of 0 leaves the vertex's own
        // 0.5 as the result.
        Set(vm.constant[4], 0.1f, 0.2f, 0.3f, 0);     // ambient; alpha 0 with pre-lit colours
        Set(vm.constant[5], 0, -1, 0, 0);             // direction: the light shines down -y
        Set(vm.constant[6], 0.5f, 0.25f, 0.125f, 0);  // colour
        const float start = 2, end = 20;
        // Fog is w times x plus y, the expanded form of (end - w) / (end - start). With w = 9 that
        // is -9/18 + 20/18, about 0.611.
        Set(vm.constant[p.slots.fog], -1 / (end - start), end / (end - start), 0, 1);
        ASSERT_TRUE(vm.Run(p.tokens)) << vm.error;
        float in[4] = {1, 2, 3, 1}, want[4];
        Transform(kWvp, in, want);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(vm.pos[k], want[k], 1e-5f) << level;
        // diffuse = pre-lit + ambient + colour x max(N . L, 0), L = -direction.
        const float nl = 0.6f;
        // The normal (0, 0.6, 0.8) against a light shining down -y gives N . L = 0.6, so red is
        // 0.1 + 0.1 + 0.3 = 0.5.
        EXPECT_NEAR(vm.colour[0][0], 0.1f + 0.1f + 0.5f * nl, 1e-5f);
        EXPECT_NEAR(vm.colour[0][1], 0.05f + 0.2f + 0.25f * nl, 1e-5f);
        EXPECT_NEAR(vm.colour[0][2], 0 + 0.3f + 0.125f * nl, 1e-5f);
        EXPECT_NEAR(vm.colour[0][3], 0.5f, 1e-6f);
        // Linear fog over the depth w.
        EXPECT_NEAR(vm.fog, (end - want[3]) / (end - start), 1e-5f);
    }
}

// Blends one vertex between two bones, then checks the projected position and the fog at that
// blended depth. A fault in the skinning would therefore show in the fog as well.
TEST_F(ShaderLevel, SkinnedAndFoggedProgramsMatchVertexBlendingAndExponentialFog) {
    for (int level : {gpD9SHADERVS11, gpD9SHADERVS20, gpD9SHADERVS2X}) {
        GpD9ShaderLevelSet(level, 256, GX_FALSE);
        for (int fog : {2, 3}) {
            Program p = Make(Desc(0, 0, 0, 0, gpD9SHADERNORMALS | Weights(2), fog));
            ASSERT_TRUE(p.ok) << p.error;
            ks_test::VsMachine vm;
            Set(vm.input[0], 1, 2, 3, 1);
            // Weights of 0.25 and 0.75 differ on purpose: swapped bones or weights would give
            // another position.
            Set(vm.input[1], 0.25f, 0.75f, 0, 0);
            Set(vm.input[2], 3, 6, 0, 0);  // bone indices, pre-multiplied by the three rows of a bone
            Set(vm.input[3], 0, 0, 1, 1);
            LoadTransposed(vm, 0, kWvp);
            // Bone matrices (4x3, as rows of the transposed matrix) from c[bones + 3].
            const float bone1[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1};  // translate x 10
            const float bone2[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1};  // turn about z, z 5
            // Index 3 reaches this matrix and index 6 the next; the three registers at offset 0
            // belong to a bone that this vertex does not use.
            LoadTransposed(vm, p.slots.bones + 3, bone1, 3);
            LoadTransposed(vm, p.slots.bones + 6, bone2, 3);
            // The fog constant: density scaled so that 2^x gives e^-d (exp) or e^-d^2 (exp2).
            const float density = 0.05f;
            // The factors are log2 e for exp and its square root for exp2, where the program
            // squares the product. Both turn a power of two into a power of e.
            Set(vm.constant[p.slots.fog], density * (fog == 2 ? 1.442695f : 1.2011224f), 0, 0, 1);
            ASSERT_TRUE(vm.Run(p.tokens)) << vm.error;
            float in[4] = {1, 2, 3, 1}, a[4], b[4], blended[4], want[4];
            Transform(bone1, in, a);
            Transform(bone2, in, b);
            // The bones move (1, 2, 3) to (11, 2, 3) and (-2, 1, 8), which blend to (1.25, 1.25,
            // 6.75).
            for (int k = 0; k < 4; ++k) blended[k] = 0.25f * a[k] + 0.75f * b[k];
            blended[3] = 1;
            Transform(kWvp, blended, want);
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(vm.pos[k], want[k], 1e-4f) << level;
            // Here w is 6.75 + 6 = 12.75, so d is 0.6375 and the fog is about 0.529 for exp and
            // 0.666 for exp2.
            float d = want[3] * density;
            float f = fog == 2 ? std::exp(-d) : std::exp(-d * d);
            EXPECT_NEAR(vm.fog, f, 1e-4f) << "level " << level << " fog " << fog;
        }
    }
}

// Tests that need a device to create shaders on. The cache is closed before the engine shuts down,
// while the device that made its shaders still exists.
class ShaderCacheTest : public ks_test::GraphicsEngineTest {
protected:
    void TearDown() override {
        GpD9ShaderCacheClose();
        ks_test::GraphicsEngineTest::TearDown();
    }
};

TEST_F(ShaderCacheTest, LookupsGenerateOnceAndEvictTheLeastRecentlyUsed) {
    GpD9ShaderCacheOpen();
    ASSERT_EQ(GpD9ShaderLevelGet(), gpD9SHADERVS2X) << "2.0 with dynamic flow control";
    IDirect3DDevice9* device = GxD9DeviceStateGet()->device;
    GpD9ShaderSlots slots;
    IDirect3DVertexShader9* first = GpD9ShaderFind(Desc(0, 0, 0, 0, 0), &slots);
    ASSERT_NE(first, nullptr);
    UINT created = ksd3d::CallCount(device, "CreateVertexShader");
    EXPECT_EQ(GpD9ShaderFind(Desc(0, 0, 0, 0, 0), &slots), first);
    EXPECT_EQ(ksd3d::CallCount(device, "CreateVertexShader"), created) << "a hit creates nothing";

    // Fill the cache near the end of the 16-bit frame counter, use the first
    // entry again after the counter wraps, then bring a 257th descriptor.
    GxEngineInstance->renderFrame = 65500;
    for (uint32_t i = 0; i < 256; ++i) {
        GxEngineInstance->renderFrame = uint16_t(65500 + i / 8);
        GpD9ShaderFind(GpD9ShaderDescFromWord(i), &slots);
    }
    EXPECT_EQ(GpD9ShaderCacheCount(), 256);
    GxEngineInstance->renderFrame = 3;  // wrapped
    IDirect3DVertexShader9* kept = GpD9ShaderFind(GpD9ShaderDescFromWord(0), &slots);
    GpD9ShaderFind(GpD9ShaderDescFromWord(1), &slots);
    // Entries 2 to 7 share the oldest stamp; the first of them (2) goes.
    GxEngineInstance->renderFrame = 5;
    int before = ksd3d::LiveObjectCount();
    GpD9ShaderFind(GpD9ShaderDescFromWord(0x10000), &slots);
    EXPECT_EQ(GpD9ShaderCacheCount(), 256);
    EXPECT_EQ(ksd3d::LiveObjectCount(), before) << "one created, one released";
    // Entries 0 and 1 survived (used after the wrap); entry 2 was generated again.
    created = ksd3d::CallCount(device, "CreateVertexShader");
    EXPECT_EQ(GpD9ShaderFind(GpD9ShaderDescFromWord(0), &slots), kept);
    GpD9ShaderFind(GpD9ShaderDescFromWord(1), &slots);
    EXPECT_EQ(ksd3d::CallCount(device, "CreateVertexShader"), created);
    // Looked up last, because this miss evicts yet another entry and would disturb the checks on 0
    // and 1.
    GpD9ShaderFind(GpD9ShaderDescFromWord(2), &slots);
    EXPECT_EQ(ksd3d::CallCount(device, "CreateVertexShader"), created + 1) << "entry 2 was the victim";
}

// Descriptor 7 is stamped one frame before the 255 that fill the rest of the cache, which makes it
// the single oldest entry when one more arrives.
TEST_F(ShaderCacheTest, EvictingABoundShaderUnbindsIt) {
    GpD9ShaderCacheOpen();
    GpD9ShaderSlots slots;
    GxEngineInstance->renderFrame = 1;
    IDirect3DVertexShader9* bound = GpD9ShaderFind(GpD9ShaderDescFromWord(7), &slots);
    ASSERT_NE(bound, nullptr);
    GxD9VertexShaderBind(bound);
    ASSERT_EQ(GxD9BindCacheGet()->vertexShader, bound);
    GxEngineInstance->renderFrame = 2;
    for (uint32_t i = 100; i < 355; ++i) GpD9ShaderFind(GpD9ShaderDescFromWord(i), &slots);
    ASSERT_EQ(GpD9ShaderCacheCount(), 256);
    GpD9ShaderFind(GpD9ShaderDescFromWord(1000), &slots);  // evicts descriptor 7
    // The bind cache must not keep the released pointer: a new shader could get the same address
    // and be taken for one already bound.
    EXPECT_EQ(GxD9BindCacheGet()->vertexShader, kGxD9Unknown);
    // Starts as a non-null dummy, so that a null afterwards must have been written by the device.
    IDirect3DVertexShader9* onDevice = reinterpret_cast<IDirect3DVertexShader9*>(1);
    GxD9DeviceStateGet()->device->GetVertexShader(&onDevice);
    EXPECT_EQ(onDevice, nullptr);
}

// Edits the live capabilities in place and opens the cache again for each case, since opening is
// what derives the level. Version 3.0 reaches the top level without any flow-control depth, while
// 2.0 needs a depth above zero.
TEST_F(ShaderCacheTest, LevelAndDeclarationTypesFollowTheDevice) {
    struct {
        DWORD version;
        int dynamicFlow;
        int want;
    } cases[] = {
        {D3DVS_VERSION(3, 0), 0, gpD9SHADERVS2X}, {D3DVS_VERSION(2, 0), 24, gpD9SHADERVS2X},
        {D3DVS_VERSION(2, 0), 0, gpD9SHADERVS20}, {D3DVS_VERSION(1, 1), 0, gpD9SHADERVS11},
        {D3DVS_VERSION(0, 0), 0, gpD9SHADERNONE},
    };
    D3DCAPS9* caps = GxD9DeviceCapsGet();
    const D3DCAPS9 saved = *caps;
    for (const auto& c : cases) {
        caps->VertexShaderVersion = c.version;
        caps->VS20Caps.DynamicFlowControlDepth = c.dynamicFlow;
        // More registers than the generator will use, so the limit read back must be capped at
        // 256.
        caps->MaxVertexShaderConst = 300;
        GpD9ShaderCacheOpen();
        EXPECT_EQ(GpD9ShaderLevelGet(), c.want) << std::hex << c.version;
        EXPECT_EQ(GpD9ShaderConstantLimitGet(), 256);
        if (c.want == gpD9SHADERNONE) {
            GpD9ShaderSlots slots;
            EXPECT_EQ(GpD9ShaderFind(Desc(0, 0, 0, 0, 0), &slots), nullptr);
            // Even without shader support, the lookup marks the slots as unused.
            EXPECT_EQ(slots.materialColour, 0xFF);
        }
    }
    *caps = saved;
}

}  // namespace
