// Vertex and pixel shaders drawn through the device: each shader's token
// stream (from the D3DX assembler) is run by a small CPU evaluator here, and
// the colour the device rasterizes must match it.
#include <cmath>
#include <cstring>

#include "d3d9_raster_fixture.h"
#include "platform/d3dx9.h"

namespace {

// Draws small shader programs on a 64 by 32 target and compares the pixels with values computed on
// the CPU. For vertex shaders, the assembled tokens go both to the device and to an evaluator,
// whose Run decodes one instruction at a time: Read fetches and shapes the sources, the switch
// computes a Vec, and Write stores it under the mask. Pixel shaders are given as raw tokens and
// checked against values worked out beside them, with ToColour turning floats into the packed
// colour that Near compares. The fixture owns the vertex declaration and unbinds shaders before
// the base class tears down. Remaining tests cover cube sampling and the refusal of malformed
// streams.
struct Vec {
    float v[4];
};

// A CPU evaluator of vertex-shader tokens: registers r, v, c, a0, oPos and
// oD0; the instructions below, swizzles, negation, write masks and
// a0-relative constants (outside the file: zero).
class CpuVertexShader {
public:
    // Keeps only a pointer to the tokens, so the vector they come from must outlive the evaluator.
    // Constants are copied as count rows of four floats, and count must not exceed 256.
    CpuVertexShader(const DWORD* tokens, const float* constants, int count) : t_(tokens) {
        // Clearing first makes each constant beyond count read as zero: with 11 loaded, c[a0.x +
        // 250] with a0.x at 4 reads c254 and yields zero.
        std::memset(c_, 0, sizeof(c_));
        std::memcpy(c_, constants, sizeof(float) * 4 * size_t(count));
    }

    // Executes the stream once and returns oD0. Inputs, temporaries and a0 are reset here, but the
    // outputs and constants written by def are not, so the test builds a new evaluator for each
    // input.
    Vec Run(const Vec inputs[16]) {
        std::memcpy(v_, inputs, sizeof(v_));
        std::memset(r_, 0, sizeof(r_));
        std::memset(a_, 0, sizeof(a_));
        // The major version sits in bits 8 to 15 of the first token: 0xFFFE0101 gives 1,
        // 0xFFFE0200 gives 2. Read needs it because relative addressing is encoded differently
        // from version 2 on.
        const int major = int((t_[0] >> 8) & 0xFF);
        size_t i = 1;
        // No length is kept, so the walk ends only at the end token. It is tested at instruction
        // boundaries alone; parameter tokens are consumed by the code that handles their
        // instruction.
        while ((t_[i] & 0xFFFF) != 0xFFFF) {
            // The low 16 bits are the opcode. Masking drops the parameter count that vs_2_0
            // streams carry in the upper bits.
            const uint32_t op = t_[i] & 0xFFFF;
            ++i;
            if (op == 31) {  // dcl: usage token and register
                i += 2;
                continue;
            }
            if (op == 81) {  // def
                // The destination token gives the register number and the next four tokens are the
                // raw bits of four floats, hence the 16-byte copy and the step of five. The value
                // replaces whatever the constructor loaded there.
                uint32_t n = t_[i] & 0x7FF;
                std::memcpy(c_[n].v, &t_[i + 1], 16);
                i += 5;
                continue;
            }
            const uint32_t dest = t_[i++];
            // Source counts come from the opcode because vs_1_1 tokens carry no length: mad takes
            // three, the single-operand instructions one, and everything else two. A new opcode
            // with another count must be listed here, or the walk loses its place in the stream.
            const int sources = op == 4                                                               ? 3
                                : (op == 1 || op == 6 || op == 7 || op == 19 || op == 46 || op == 78) ? 1
                                                                                                      : 2;
            Vec s[3];
            uint32_t srcTokens[3];
            for (int k = 0; k < sources; ++k) {
                // The raw token is kept as well as the value, since the matrix macros fetch
                // further registers from it.
                srcTokens[k] = t_[i];
                s[k] = Read(&i, major, 0);
            }
            Vec out = {{0, 0, 0, 0}};
            // For componentwise instructions: the function gets the matching components of all
            // three sources and ignores those its instruction does not have.
            auto each = [&](float (*f)(float, float, float)) {
                for (int c = 0; c < 4; ++c) out.v[c] = f(s[0].v[c], s[1].v[c], s[2].v[c]);
            };
            // For instructions with a scalar result, which is replicated to all four components
            // before the write mask applies.
            auto all = [&](float x) {
                for (float& o : out.v) o = x;
            };
            // Matrix macros: component r of the result is the dot product of source 0 with the
            // register r places after the matrix operand. With v1 = (0.2, 0.4, 0.6, 2) and c6 =
            // (0.5, 0.1, 0.2, 0.1), the first component is 0.1 + 0.04 + 0.12 + 0.2 = 0.46.
            // Components past n stay zero, so the three-row programs mask their destination to
            // xyz.
            auto rows = [&](int n, int width) {
                for (int r = 0; r < n; ++r) {
                    size_t j = i - 1;  // re-read the matrix operand one row on
                    (void)j;
                    Vec m = RowOf(srcTokens[1], r);
                    float d = 0;
                    for (int c = 0; c < width; ++c) d += s[0].v[c] * m.v[c];
                    out.v[r] = d;
                }
            };
            switch (op) {
                case 1:
                case 46: out = s[0]; break;
                case 2: each([](float a, float b, float) { return a + b; }); break;
                case 3: each([](float a, float b, float) { return a - b; }); break;
                case 4: each([](float a, float b, float c) { return a * b + c; }); break;
                case 5: each([](float a, float b, float) { return a * b; }); break;
                // Zero is handled apart and gives infinity, which ToColour later clamps to 1.
                case 6: all(s[0].v[0] == 0 ? INFINITY : 1.0f / s[0].v[0]); break;
                // The absolute value lets negative input through the square root. An input of 4
                // gives 0.5; an input of 0.5 gives about 1.41, shown as 1.
                case 7: all(1.0f / std::sqrt(std::fabs(s[0].v[0]))); break;
                case 8: all(s[0].v[0] * s[1].v[0] + s[0].v[1] * s[1].v[1] + s[0].v[2] * s[1].v[2]); break;
                case 9:
                    all(s[0].v[0] * s[1].v[0] + s[0].v[1] * s[1].v[1] + s[0].v[2] * s[1].v[2] + s[0].v[3] * s[1].v[3]);
                    break;
                case 10: each([](float a, float b, float) { return a < b ? a : b; }); break;
                case 11: each([](float a, float b, float) { return a > b ? a : b; }); break;
                case 12: each([](float a, float b, float) { return a < b ? 1.0f : 0.0f; }); break;
                case 13: each([](float a, float b, float) { return a >= b ? 1.0f : 0.0f; }); break;
                case 19: each([](float a, float, float) { return a - std::floor(a); }); break;
                case 20: rows(4, 4); break;
                case 21: rows(3, 4); break;
                case 23: rows(3, 3); break;
                // Four different results from x alone: 2 to the floor of x, the fraction, 2 to the
                // x, and 1. For x = 0.45 that is (1, 0.45, about 1.37, 1).
                case 78: {
                    float x = s[0].v[0], f = std::floor(x);
                    out = {{std::exp2(f), x - f, std::exp2(x), 1.0f}};
                    break;
                }
                // Fails the test but goes on, treating the instruction as one with two sources and
                // a zero result.
                default: ADD_FAILURE() << "the evaluator lacks opcode " << op; break;
            }
            Write(dest, out);
        }
        return d0_;
    }
    Vec position() const { return pos_; }

private:
    // The register type is split across the token: its low three bits are bits 28 to 30 and its
    // upper two are bits 11 and 12. 0x90E40000 therefore decodes to type 1, an input, and
    // 0xA0E40004 to type 2, a constant.
    Vec Fetch(uint32_t tok, int index) {
        const uint32_t type = ((tok >> 28) & 7) | ((tok >> 8) & 0x18);
        switch (type) {
            case 0: return r_[index];
            case 1: return v_[index];
            // The index is signed and checked on both sides because a0 may move it below zero or
            // past the array.
            case 2: return index >= 0 && index < 256 ? c_[index] : Vec{{0, 0, 0, 0}};
            default: ADD_FAILURE() << "source type " << type; return Vec{{0, 0, 0, 0}};
        }
    }
    // Applies the swizzle, two bits per component from bit 16 up, then the modifier in bits 24 to
    // 27. 0xE4 selects x, y, z, w in order and 0xFF selects w four times. The modifier 1 negates;
    // other values leave the operand as it is.
    Vec Shape(uint32_t tok, Vec x) {
        Vec out;
        for (int c = 0; c < 4; ++c) out.v[c] = x.v[(tok >> (16 + 2 * c)) & 3];
        if (((tok >> 24) & 0xF) == 1)
            for (float& f : out.v) f = -f;
        return out;
    }
    // Reads one source operand and moves the caller's position past it, including the extra
    // address token where there is one, so that the next call starts at the next operand.
    Vec Read(size_t* i, int major, int row) {
        const uint32_t tok = t_[(*i)++];
        int index = int(tok & 0x7FF) + row;
        // Bit 13 marks a relative address. From version 2 on, a further token follows whose lowest
        // swizzle bits pick the a0 component: 0xB0550000 picks y. In version 1 there is no such
        // token and a0.x is implied.
        if (tok & (1u << 13)) {
            int comp = 0;
            if (major >= 2) comp = int((t_[(*i)++] >> 16) & 3);
            index += a_[comp];
        }
        return Shape(tok, Fetch(tok, index));
    }
    Vec RowOf(uint32_t tok, int row) {
        int index = int(tok & 0x7FF) + row;
        return Fetch(tok, index);  // macros read their rows unswizzled
    }
    // Stores only the components set in the mask, bits 16 to 19. This lets a program preload r0
    // with ones and then have rcp r0.y change a single component.
    void Write(uint32_t dest, const Vec& x) {
        const uint32_t type = ((dest >> 28) & 7) | ((dest >> 8) & 0x18);
        const uint32_t n = dest & 0x7FF, mask = (dest >> 16) & 0xF;
        for (int c = 0; c < 4; ++c) {
            if (!(mask & (1u << c))) continue;
            switch (type) {
                case 0: r_[n].v[c] = x.v[c]; break;
                // Address registers hold integers, rounded to nearest with halves going up: 2.5
                // becomes 3.
                case 3: a_[c] = int(std::floor(x.v[c] + 0.5f)); break;
                case 4: pos_.v[c] = x.v[c]; break;
                case 5:
                    // Only oD0 is kept; a write to another colour output is dropped.
                    if (n == 0) d0_.v[c] = x.v[c];
                    break;
                default: break;
            }
        }
    }

    const DWORD* t_;
    Vec r_[32], v_[16], c_[256];
    int a_[4];
    // Components of oD0 that the program never writes read as 1.
    Vec pos_ = {{0, 0, 0, 1}}, d0_ = {{1, 1, 1, 1}};
};

// Packs (r, g, b, a) as 0xAARRGGBB, clamping each channel to 0..1 before rounding. 0.5 becomes
// 127.5 and so 128; infinity becomes 255, and NaN becomes 0 because fmax returns its other
// argument.
D3DCOLOR ToColour(const Vec& x) {
    auto b = [](float f) { return D3DCOLOR(std::lround(std::fmin(std::fmax(f, 0.0f), 1.0f) * 255.0f)); };
    return b(x.v[3]) << 24 | b(x.v[0]) << 16 | b(x.v[1]) << 8 | b(x.v[2]);
}

class D3D9Shaders : public D3D9RasterTest {
protected:
    void SetUp() override {
        D3D9RasterTest::SetUp();
        // The offsets follow ShaderVertex: three floats of position, then four of value at byte
        // 12. The usages must match the dcl lines of the generated programs.
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                              {0, 12, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                              D3DDECL_END()};
        ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    }
    void TearDown() override {
        // SetUp may have stopped before there was a device or a declaration, so both are tested.
        // Unbinding comes first so that the device does not keep using objects about to be
        // released.
        if (device) {
            device->SetVertexShader(nullptr);
            device->SetPixelShader(nullptr);
            device->SetVertexDeclaration(nullptr);
        }
        if (decl) decl->Release();
        D3D9RasterTest::TearDown();
    }
    // Returns an empty vector after recording a failure with the assembler's message; callers
    // check for that before using the tokens.
    std::vector<DWORD> Assemble(const std::string& text) {
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* errors = nullptr;
        HRESULT hr = D3DXAssembleShader(text.c_str(), UINT(text.size()), nullptr, nullptr, 0, &code, &errors);
        std::vector<DWORD> tokens;
        if (FAILED(hr)) {
            ADD_FAILURE() << "does not assemble: " << text << "\n"
                          << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
        } else {
            const DWORD* p = static_cast<const DWORD*>(code->GetBufferPointer());
            // The buffer size is in bytes, so dividing by 4 gives the token count. The copy
            // outlives the buffer, which is released below.
            tokens.assign(p, p + code->GetBufferSize() / 4);
        }
        if (code) code->Release();
        if (errors) errors->Release();
        return tokens;
    }
    IDirect3DVertexDeclaration9* decl = nullptr;
};

// Uploaded as raw bytes, 28 per vertex, so its layout must stay in step with the elements in
// SetUp.
struct ShaderVertex {
    float x, y, z;
    float value[4];
};

TEST_F(D3D9Shaders, VertexInstructionsMatchTheCpuEvaluation) {
    // Rows 6 to 9 serve as the matrix of the m4x4, m4x3 and m3x3 cases, row 5 supplies ones for
    // components a case leaves alone, and row 10 holds fractional values for frc and for loading
    // a0.
    const float constants[11][4] = {
        {0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.5f, 2.0f, 1.0f},  {0.25f, 0.5f, 0.125f, 0.2f}, {0.3f, 0.6f, 0.2f, 0.9f},
        {4.0f, 0.5f, 0.0f, 8.0f}, {1.0f, 1.0f, 1.0f, 1.0f},  {0.5f, 0.1f, 0.2f, 0.1f},    {0.2f, 0.3f, 0.1f, 0.0f},
        {0.1f, 0.1f, 0.6f, 0.1f}, {0.0f, 0.2f, 0.1f, 0.05f}, {2.4f, 3.6f, 0.0f, 0.0f},
    };
    // The w values exercise both sides of the clamp: rcp of 2, 0.5 and 4 gives 0.5, 2 (shown as 1)
    // and 0.25.
    const Vec values[3] = {{{0.2f, 0.4f, 0.6f, 2.0f}}, {{0.7f, 0.1f, 0.3f, 0.5f}}, {{0.45f, 0.9f, 0.05f, 4.0f}}};
    struct {
        const char* version;
        const char* body;  // leaves the colour in r0
    } cases[] = {
        {"vs_1_1", "add r0, v1, c0"},
        {"vs_1_1", "mul r0, v1, c1"},
        {"vs_1_1", "mov r1, c0\nmad r0, v1, c1, -r1"},
        {"vs_1_1", "dp3 r0, v1, c2"},
        {"vs_1_1", "dp4 r0, v1, c2"},
        {"vs_1_1", "max r0, v1, c3"},
        {"vs_1_1", "min r0, v1, c3"},
        {"vs_1_1", "slt r0, v1, c3"},
        {"vs_1_1", "sge r0, v1, c3"},
        {"vs_1_1", "mov r0, c5\nrcp r0.y, v1.w"},
        {"vs_1_1", "rsq r0, v1.w"},
        {"vs_1_1", "expp r0, v1.x"},
        {"vs_1_1", "frc r0, c10"},
        {"vs_1_1", "m4x4 r0, v1, c6"},
        {"vs_1_1", "mov r0, c5\nm3x3 r0.xyz, v1, c6"},
        {"vs_1_1", "mov r0, c5\nm4x3 r0.xyz, v1, c6"},
        {"vs_1_1", "mov r0, v1.zxyw"},
        {"vs_1_1", "mov r0, v1.wwww\nmul r0, r0, c2"},
        {"vs_1_1", "add r0, -v1, c5"},
        {"vs_1_1", "mov a0.x, c10.x\nmov r0, c[a0.x + 1]"},    // 2.4 rounds to 2: c3
        {"vs_1_1", "mov a0.x, c10.y\nmov r0, c[a0.x + 2]"},    // 3.6 rounds to 4: c6
        {"vs_1_1", "mov a0.x, c10.y\nmov r0, c[a0.x + 250]"},  // past the file: zero
        {"vs_2_0", "mova a0.xy, c10\nmov r0, c[a0.y + 5]"},    // c9
        {"vs_2_x", "mova a0.x, c10.x\nadd r0, v1, c[a0.x + 0]"},
    };
    // The same 11 rows go to the evaluator below; the two sides agree only while data and count
    // match.
    device->SetVertexShaderConstantF(0, &constants[0][0], 11);
    device->SetVertexDeclaration(decl);
    // Only the colour target is cleared for each case, so a depth test could let one case hide the
    // next.
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // With no pixel shader bound, stage 0 decides the pixel. Selecting the diffuse argument for
    // colour and alpha passes oD0 through unchanged.
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    int index = 0;
    for (const auto& c : cases) {
        // Wraps the body so that every case copies its position straight through and shows r0 as
        // the vertex colour.
        std::string text =
            std::string(c.version) + "\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\n" + c.body + "\nmov oD0, r0\n";
        std::vector<DWORD> tokens = Assemble(text);
        ASSERT_FALSE(tokens.empty());
        IDirect3DVertexShader9* shader = nullptr;
        ASSERT_EQ(device->CreateVertexShader(tokens.data(), &shader), D3D_OK) << text;
        device->SetVertexShader(shader);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        for (int j = 0; j < 3; ++j) {
            // An 8 x 8 pixel square in clip space, the value on every vertex.
            float x0 = -1.0f + 0.5f * float(j), x1 = x0 + 0.25f;
            ShaderVertex q[4];
            const float corners[4][2] = {{x0, 1.0f}, {x1, 1.0f}, {x1, 0.5f}, {x0, 0.5f}};
            for (int k = 0; k < 4; ++k) {
                q[k] = {corners[k][0], corners[k][1], 0.5f, {0, 0, 0, 0}};
                std::memcpy(q[k].value, values[j].v, 16);
            }
            // All four corners carry the same value, so interpolation cannot alter the colour and
            // any inner pixel represents the whole square.
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(ShaderVertex)), D3D_OK);
        }
        device->EndScene();
        ksd3d::Image f = Frame("vertex_shader_" + std::to_string(index));
        for (int j = 0; j < 3; ++j) {
            Vec inputs[16] = {};
            // One position stands for all corners because no case body reads v0. The w of 1 is
            // what the device supplies for a three-float element.
            inputs[0] = {{0, 0, 0.5f, 1}};
            inputs[1] = values[j];
            CpuVertexShader cpu(tokens.data(), &constants[0][0], 11);
            D3DCOLOR want = ToColour(cpu.Run(inputs));
            // Square j starts at pixel 16 * j, since half a clip unit is 16 of the 64 columns;
            // adding 4 samples its middle, clear of the edges.
            EXPECT_TRUE(Near(f.At(UINT(16 * j + 4), 4), want)) << c.body << " on input " << j;
        }
        device->SetVertexShader(nullptr);
        shader->Release();
        ++index;
    }
}

// ps_1_1 token streams written out by hand (the layout documented in the
// translator), each with its value worked out from the texel t, the diffuse
// colour v and the constants c0, c1.
TEST_F(D3D9Shaders, PixelShaderInstructionsAndModifiers) {
    // Opcodes and register tokens spelled out, so that this test does not depend on the assembler.
    const DWORD kTex = 0x42, kMov = 1, kAdd = 2, kSub = 3, kMul = 5, kDp3 = 8, kLrp = 18, kCnd = 80;
    const DWORD r0 = 0x800F0000, r0rgb = 0x80070000, r0a = 0x80080000, t0d = 0xB00F0000;
    const DWORD t0 = 0xB0E40000, v0 = 0x90E40000, c0 = 0xA0E40000, c1 = 0xA0E40001, r0src = 0x80E40000,
                r0alpha = 0x80FF0000;
    // Source modifiers go in bits 24 to 27, which are zero in the plain register tokens. Used here
    // are 1 for negation, 2 for bias, 4 for bx2 and 6 for one minus the value.
    auto mod = [](DWORD reg, DWORD m) { return reg | m << 24; };
    // Result modifiers sit in the destination token: the shift from bit 24, saturation at bit 20.
    const DWORD x2 = 1u << 24, sat = 1u << 20;
    const float t[4] = {0xCC / 255.0f, 0x66 / 255.0f, 0x33 / 255.0f, 1.0f};  // texel 0xFFCC6633
    const float v[4] = {0x80 / 255.0f, 1.0f, 0x40 / 255.0f, 1.0f};           // diffuse 0xFF80FF40
    const float k0[4] = {0.25f, 0.5f, 0.75f, 0.125f}, k1[4] = {0.0f, 0.0f, 0.0f, 0.75f};
    struct Case {
        const char* what;
        std::vector<DWORD> body;
        float want[4];
    };
    // Limits a result to -1..1, the range assumed for the doubled value in the mov_x2 case.
    auto cl = [](float x) { return x < -1 ? -1.0f : x > 1 ? 1.0f : x; };
    // Expected values may leave 0..1, as ToColour clamps them. In the bias case blue is 0.2 - 0.5
    // + 0.25, slightly negative, and so 0, while alpha is 1.5 and so 1.
    std::vector<Case> cases = {
        {"tex; mul r0, t0, v0", {kTex, t0d, kMul, r0, t0, v0}, {t[0] * v[0], t[1] * v[1], t[2] * v[2], 1}},
        {"mov_x2 r0, v0", {kMov, r0 | x2, v0}, {1, 1, cl(2 * v[2]), 1}},
        {"add r0, t0_bias, v0",
         {kTex, t0d, kAdd, r0, mod(t0, 2), v0},
         {t[0] - 0.5f + v[0], t[1] - 0.5f + v[1], t[2] - 0.5f + v[2], 1}},
        {"lrp r0, c0, t0, v0",
         {kTex, t0d, kLrp, r0, c0, t0, v0},
         {k0[0] * t[0] + (1 - k0[0]) * v[0], k0[1] * t[1] + (1 - k0[1]) * v[1], k0[2] * t[2] + (1 - k0[2]) * v[2],
          k0[3] * t[3] + (1 - k0[3]) * v[3]}},
        {"sub r0, 1-t0, c0",
         {kTex, t0d, kSub, r0, mod(t0, 6), c0},
         {1 - t[0] - k0[0], 1 - t[1] - k0[1], 1 - t[2] - k0[2], 1 - t[3] - k0[3]}},
        {"mov r0, c1; cnd r0, r0.a, t0, v0 (0.75 > 0.5)",
         {kTex, t0d, kMov, r0, c1, kCnd, r0, r0alpha, t0, v0},
         {t[0], t[1], t[2], t[3]}},
        {"mul r0.rgb, t0, v0 + mov r0.a, c0",
         {kTex, t0d, kMul, r0rgb, t0, v0, kMov | 0x40000000, r0a, c0},
         {t[0] * v[0], t[1] * v[1], t[2] * v[2], k0[3]}},
        {"dp3_sat r0, t0_bx2, v0_bx2", {kTex, t0d, kDp3, r0 | sat, mod(t0, 4), mod(v0, 4)}, {0, 0, 0, 0}},
        {"add r0, r0, -c0 after mov r0, v0",
         {kMov, r0, v0, kAdd, r0, r0src, mod(c0, 1)},
         {v[0] - k0[0], v[1] - k0[1], v[2] - k0[2], v[3] - k0[3]}},
    };
    float dot = 0;
    for (int i = 0; i < 3; ++i) dot += 2 * (t[i] - 0.5f) * 2 * (v[i] - 0.5f);
    // Fills in the dp3_sat case, whose zeros above are placeholders. It is found by position, so
    // inserting a case before it means changing this index. The sum is about 0.002 - 0.2 + 0.299 =
    // 0.101, or 26 of 255, replicated into all four channels including alpha.
    for (float& w : cases[7].want) w = dot < 0 ? 0 : dot > 1 ? 1 : dot;

    const uint32_t texel = 0xFFCC6633;
    IDirect3DTexture9* tex = MakeTexture(1, 1, D3DFMT_A8R8G8B8, &texel, 4);
    device->SetTexture(0, tex);
    device->SetPixelShaderConstantF(0, k0, 1);
    device->SetPixelShaderConstantF(1, k1, 1);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    int index = 0;
    for (const Case& c : cases) {
        // Each body is framed by the ps_1_1 version token and the end token.
        std::vector<DWORD> tokens = {0xFFFF0101};
        tokens.insert(tokens.end(), c.body.begin(), c.body.end());
        tokens.push_back(0x0000FFFF);
        IDirect3DPixelShader9* ps = nullptr;
        ASSERT_EQ(device->CreatePixelShader(tokens.data(), &ps), D3D_OK) << c.what;
        device->SetPixelShader(ps);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        // Direct3D 9 puts pixel centres at whole coordinates, so the half-pixel shift makes the
        // rectangle cover exactly pixels 0 to 7 each way. Its diffuse colour must equal v above.
        DrawRect(-0.5f, -0.5f, 7.5f, 7.5f, 0xFF80FF40);
        device->EndScene();
        ksd3d::Image f = Frame("pixel_shader_" + std::to_string(index++));
        Vec want;
        std::memcpy(want.v, c.want, 16);
        EXPECT_TRUE(Near(f.At(3, 3), ToColour(want))) << c.what;
        device->SetPixelShader(nullptr);
        ps->Release();
    }
    device->SetTexture(0, nullptr);
    tex->Release();
}

// A pixel shader's tex on a stage holding a cube texture samples the cube
// along the stage's three coordinates; a 2D texture on another stage in the
// same program still samples in 2D.
TEST_F(D3D9Shaders, PixelShaderTexSamplesCubeTexturesByDirection) {
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    // In the order of the face enumeration: +X, -X, +Y, -Y, +Z, -Z. Opposite faces have
    // complementary colours, so a flipped axis is as visible as a swapped one.
    const D3DCOLOR faces[6] = {0xFFFF0000, 0xFF00FFFF, 0xFF00FF00, 0xFFFF00FF, 0xFF0000FF, 0xFFFFFF00};
    for (int f = 0; f < 6; ++f) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(f), 0, &lr, nullptr, 0), D3D_OK);
        std::memcpy(lr.pBits, &faces[f], 4);
        cube->UnlockRect(D3DCUBEMAP_FACES(f), 0);
    }
    const uint32_t grey = 0xFF808080;
    IDirect3DTexture9* flat = MakeTexture(1, 1, D3DFMT_A8R8G8B8, &grey, 4);
    device->SetTexture(0, cube);
    device->SetTexture(1, flat);
    // tex t0; tex t1; mul r0, t0, t1
    const DWORD tokens[] = {0xFFFF0101, 0x42,       0xB00F0000, 0x42,       0xB00F0001,
                            5,          0x800F0000, 0xB0E40000, 0xB0E40001, 0x0000FFFF};
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device->CreatePixelShader(tokens, &ps), D3D_OK);
    device->SetPixelShader(ps);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    // Must match the vertex format set below: transformed position, three coordinates for stage 0,
    // two for stage 1.
    struct V {
        float x, y, z, rhw;
        float dir[3];
        float uv[2];
    };
    // Entry f points at the middle of face f, so the same index selects the expected colour.
    const float directions[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(0) | D3DFVF_TEXCOORDSIZE2(1));
    for (int f = 0; f < 6; ++f) {
        const float* d = directions[f];
        const V quad[4] = {{-0.5f, -0.5f, 0.5f, 1, {d[0], d[1], d[2]}, {0.5f, 0.5f}},
                           {7.5f, -0.5f, 0.5f, 1, {d[0], d[1], d[2]}, {0.5f, 0.5f}},
                           {7.5f, 7.5f, 0.5f, 1, {d[0], d[1], d[2]}, {0.5f, 0.5f}},
                           {-0.5f, 7.5f, 0.5f, 1, {d[0], d[1], d[2]}, {0.5f, 0.5f}}};
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quad, sizeof(V)), D3D_OK);
        device->EndScene();
        ksd3d::Image shown = Frame("pixel_shader_cube_" + std::to_string(f));
        // The face colour times the 2D texture's grey (128/255).
        const D3DCOLOR want = 0xFF000000u | ((faces[f] >> 16 & 255) * 128 / 255) << 16 |
                              ((faces[f] >> 8 & 255) * 128 / 255) << 8 | (faces[f] & 255) * 128 / 255;
        // A full channel becomes 255 * 128 / 255 = 128 and an empty one stays 0, with a tolerance
        // of 2.
        EXPECT_TRUE(Near(shown.At(3, 3), want, 2)) << "face " << f;
    }
    device->SetPixelShader(nullptr);
    device->SetTexture(0, nullptr);
    device->SetTexture(1, nullptr);
    ps->Release();
    flat->Release();
    cube->Release();
}

TEST_F(D3D9Shaders, UnknownTokensAreRefusedAtCreation) {
    // An opcode the translator does not know, and a register type no vertex
    // shader has (a sampler), each refused with INVALIDCALL.
    const DWORD unknownOp[] = {0xFFFE0101, 0x00000060, 0x800F0000, 0x80E40000, 0x0000FFFF};
    const DWORD badRegister[] = {0xFFFE0101, 0x00000001, 0x800F0000, 0x90E40000 | (2u << 11), 0x0000FFFF};
    IDirect3DVertexShader9* shader = nullptr;
    EXPECT_EQ(device->CreateVertexShader(unknownOp, &shader), D3DERR_INVALIDCALL);
    // Nothing was created, so there is nothing to release, and the same pointer serves the next
    // calls.
    EXPECT_EQ(shader, nullptr);
    EXPECT_EQ(device->CreateVertexShader(badRegister, &shader), D3DERR_INVALIDCALL);
    // A stream that ends inside an instruction.
    const DWORD cut[] = {0xFFFE0101, 0x00000001, 0x800F0000, 0x0000FFFF};
    // The end token stands where the source operand of the mov belongs.
    EXPECT_EQ(device->CreateVertexShader(cut, &shader), D3DERR_INVALIDCALL);
    // A pixel shader of a version the translator does not know.
    const DWORD ps20[] = {0xFFFF0200, 0x0000FFFF};
    IDirect3DPixelShader9* ps = nullptr;
    EXPECT_EQ(device->CreatePixelShader(ps20, &ps), D3DERR_INVALIDCALL);
}

}  // namespace
