// Direct3D 9 rules the drawing keeps, pixel by pixel: the scissor
// rectangle, table fog under a pixel shader, co-issued ps_1_1 pairs, the
// bump-environment and premodulate stage operations and the specular term's
// gate. Expected values are worked out by hand from the formulas in the
// comments; every test keeps its frame as a PNG artifact.
#include <cmath>

#include "d3d9_raster_fixture.h"
#include "platform/d3dx9.h"

namespace {

class D3D9Rules : public D3D9RasterTest {
protected:
    static constexpr D3DCOLOR kBlack = 0xFF000000;
    // A float render or stage state's bits.
    static DWORD Bits(float f) {
        DWORD d;
        std::memcpy(&d, &f, 4);
        return d;
    }
    // Stage 0 passes the vertex colour through (no texture).
    void DiffuseOnly() {
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    }
    IDirect3DPixelShader9* PixelShader(const char* text) {
        ID3DXBuffer* tokens = nullptr;
        ID3DXBuffer* errors = nullptr;
        HRESULT hr = D3DXAssembleShader(text, UINT(std::strlen(text)), nullptr, nullptr, 0, &tokens, &errors);
        EXPECT_EQ(hr, D3D_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
        if (errors) errors->Release();
        if (!tokens) return nullptr;
        IDirect3DPixelShader9* ps = nullptr;
        EXPECT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(tokens->GetBufferPointer()), &ps), D3D_OK);
        tokens->Release();
        return ps;
    }
};

// The scissor rectangle limits draws while the test is on; the rectangle
// goes back to the whole target when target 0 is set.
TEST_F(D3D9Rules, ScissorRectangleLimitsDrawsWhileTheTestIsOn) {
    DiffuseOnly();
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    RECT r{};
    ASSERT_EQ(device->GetScissorRect(&r), D3D_OK);
    EXPECT_EQ(r.right, 64);
    EXPECT_EQ(r.bottom, 32);
    const RECT bad[] = {{5, 0, 4, 8}, {0, 6, 8, 5}, {-1, 0, 8, 8}};
    for (const RECT& b : bad) EXPECT_EQ(device->SetScissorRect(&b), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->SetScissorRect(nullptr), D3DERR_INVALIDCALL);

    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    device->BeginScene();
    // Left half: red over the whole half with the test on inside x 8..23, y 4..19.
    const RECT box = {8, 4, 24, 20};
    ASSERT_EQ(device->SetScissorRect(&box), D3D_OK);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    DrawRect(-0.5f, -0.5f, 31.5f, 31.5f, 0xFFFF0000);
    // Right half: the same rectangle moved, the test off: green everywhere there.
    const RECT right = {40, 4, 56, 20};
    device->SetScissorRect(&right);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    DrawRect(31.5f, -0.5f, 63.5f, 15.5f, 0xFF00FF00);
    // ... and on again: blue only inside x 40..55 of rows 16..19.
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    DrawRect(31.5f, 15.5f, 63.5f, 31.5f, 0xFF0000FF);
    device->EndScene();
    ksd3d::Image f = Frame("scissor_rectangle");
    EXPECT_EQ(f.At(8, 4), 0xFFFF0000u);
    EXPECT_EQ(f.At(23, 19), 0xFFFF0000u);
    EXPECT_EQ(f.At(7, 10), kBlack);
    EXPECT_EQ(f.At(24, 10), kBlack);
    EXPECT_EQ(f.At(15, 3), kBlack);
    EXPECT_EQ(f.At(15, 20), kBlack);
    EXPECT_EQ(f.At(33, 1), 0xFF00FF00u);
    EXPECT_EQ(f.At(62, 14), 0xFF00FF00u);
    EXPECT_EQ(f.At(40, 16), 0xFF0000FFu);
    EXPECT_EQ(f.At(55, 19), 0xFF0000FFu);
    EXPECT_EQ(f.At(39, 18), kBlack);
    EXPECT_EQ(f.At(56, 18), kBlack);
    EXPECT_EQ(f.At(48, 20), kBlack);

    // A new target 0 takes the whole target as its rectangle.
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &back), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, back), D3D_OK);
    ASSERT_EQ(device->GetScissorRect(&r), D3D_OK);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 64);
    EXPECT_EQ(r.bottom, 32);
    back->Release();
    // The draw record carries the rectangle with the states.
    const auto& draws = ksd3d::Draws(device);
    ASSERT_FALSE(draws.empty());
    EXPECT_EQ(draws.back().scissor.left, 40);
    EXPECT_EQ(draws.back().renderStates[D3DRS_SCISSORTESTENABLE], DWORD(TRUE));
}

// Table (pixel) fog stays on under a pixel shader; only a vertex shader
// turns it off (its oFog decides, 1 when it writes none).
TEST_F(D3D9Rules, TableFogAppliesUnderPixelShadersNotVertexShaders) {
    // x -8..8, y -4..4 fill the target; z 0..10 is device depth 0..1.
    D3DMATRIX p{};
    p._11 = 2.0f / 16.0f;
    p._22 = 2.0f / 8.0f;
    p._33 = 1.0f / 10.0f;
    p._44 = 1.0f;
    device->SetTransform(D3DTS_PROJECTION, &p);
    DiffuseOnly();
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGCOLOR, 0x000000);
    // EXP table fog at device depth 0.5 with density 2: f = e^-1 = 0.3679, 255 f = 94.
    device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_EXP);
    device->SetRenderState(D3DRS_FOGDENSITY, Bits(2.0f));
    IDirect3DPixelShader9* ps = PixelShader("ps_1_1\nmov r0, v0\n");
    ASSERT_NE(ps, nullptr);
    ID3DXBuffer* tokens = nullptr;
    const char* vsText = "vs_1_1\ndcl_position0 v0\ndcl_color0 v1\nm4x4 oPos, v0, c0\nmov oD0, v1\n";
    ASSERT_EQ(D3DXAssembleShader(vsText, UINT(std::strlen(vsText)), nullptr, nullptr, 0, &tokens, nullptr), D3D_OK);
    IDirect3DVertexShader9* vs = nullptr;
    ASSERT_EQ(device->CreateVertexShader(static_cast<const DWORD*>(tokens->GetBufferPointer()), &vs), D3D_OK);
    tokens->Release();
    // The vertex shader's c0..c3: the projection, transposed.
    float rows[16] = {p._11, 0, 0, 0, 0, p._22, 0, 0, 0, 0, p._33, 0, 0, 0, 0, 1};
    device->SetVertexShaderConstantF(0, rows, 4);
    IDirect3DVertexDeclaration9* decl = nullptr;
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END()};
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);

    struct ColouredVertex {
        float x, y, z;
        D3DCOLOR colour;
    };
    auto quad = [&](float x0) {
        ColouredVertex v[4] = {
            {x0, 4, 5, 0xFFFFFFFF}, {x0 + 4, 4, 5, 0xFFFFFFFF}, {x0 + 4, -4, 5, 0xFFFFFFFF}, {x0, -4, 5, 0xFFFFFFFF}};
        device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(ColouredVertex));
    };
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    device->BeginScene();
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    quad(-8);  // fixed function
    device->SetPixelShader(ps);
    quad(-4);  // pixel shader
    device->SetVertexDeclaration(decl);
    device->SetVertexShader(vs);
    quad(0);  // both shaders
    device->SetPixelShader(nullptr);
    quad(4);  // vertex shader only
    device->EndScene();
    ksd3d::Image f = Frame("table_fog_and_shaders");
    EXPECT_TRUE(Near(f.At(8, 16), 0xFF5E5E5E)) << "fixed function";
    EXPECT_TRUE(Near(f.At(24, 16), 0xFF5E5E5E)) << "a pixel shader keeps table fog";
    EXPECT_EQ(f.At(40, 16), 0xFFFFFFFFu) << "a vertex shader turns it off";
    EXPECT_EQ(f.At(56, 16), 0xFFFFFFFFu) << "a vertex shader turns it off";
    device->SetVertexShader(nullptr);
    device->SetVertexDeclaration(nullptr);
    decl->Release();
    vs->Release();
    ps->Release();
}

// The two halves of a co-issued ps_1_1 pair run at once: each reads the
// registers as they were before the pair, whichever half comes first.
TEST_F(D3D9Rules, CoIssuedHalvesReadTheRegistersAsTheyWereBeforeThePair) {
    struct Case {
        const char* text;
        D3DCOLOR want;
    } cases[] = {
        // The alpha half reads r0.b before the colour half writes 0 there: 0.75 -> 191.
        {"ps_1_1\ndef c0, 0.25, 0.5, 0.75, 1.0\ndef c1, 0.0, 1.0, 0.0, 0.5\n"
         "mov r0, c0\nmov r0.rgb, c1\n+ mov r0.a, r0.b\n",
         0xBF00FF00},
        // The colour half reads r0.a before the alpha half writes 0.5 there: 1.0 everywhere.
        {"ps_1_1\ndef c0, 0.25, 0.5, 0.75, 1.0\ndef c1, 0.0, 1.0, 0.0, 0.5\n"
         "mov r0, c0\nmov r0.a, c1\n+ mov r0.rgb, r0.a\n",
         0x80FFFFFF},
        // Both halves read r1 (written by neither): the pair is plain.
        {"ps_1_1\ndef c0, 0.25, 0.5, 0.75, 1.0\nmov r1, c0\nmul r0.rgb, r1, r1\n+ add r0.a, r1.a, -r1.b\n", 0x40104090},
    };
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    device->BeginScene();
    std::vector<IDirect3DPixelShader9*> shaders;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        IDirect3DPixelShader9* ps = PixelShader(cases[i].text);
        ASSERT_NE(ps, nullptr) << "case " << i;
        shaders.push_back(ps);
        device->SetPixelShader(ps);
        const float x = 16.0f * float(i);
        DrawRect(x - 0.5f, -0.5f, x + 15.5f, 31.5f);
    }
    device->SetPixelShader(nullptr);
    device->EndScene();
    ksd3d::Image f = Frame("coissued_pairs");
    for (size_t i = 0; i < shaders.size(); ++i) {
        EXPECT_TRUE(Near(f.At(UINT(16 * i + 8), 16), cases[i].want)) << "case " << i;
        shaders[i]->Release();
    }
}

// Bump-environment mapping: a BUMPENVMAP stage's texel (du, dv) moves the
// next stage's coordinates by its matrix, u' = u + M00 du + M10 dv and
// v' = v + M01 du + M11 dv, and passes the current colour on; with
// luminance (BUMPENVMAPLUMINANCE) the next texel's colour is also scaled by
// L * LSCALE + LOFFSET, saturated.
TEST_F(D3D9Rules, BumpEnvironmentStagesMoveAndScaleTheNextStagesTexel) {
    // A machine whose textures may also be X8L8V8U8.
    device->Release();
    d3d->Release();
    device = nullptr;
    d3d = nullptr;
    ksd3d::Config config = ksd3d::DefaultConfig();
    config.adapters[0].textureFormats.push_back(D3DFMT_X8L8V8U8);
    ksd3d::SetConfig(config);
    Create(Windowed(64, 32));
    // The environment: 4 x 4 texels, red 80 per column, green 80 per row.
    uint32_t env[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) env[r * 4 + c] = 0xFF000040u | uint32_t(c * 80) << 16 | uint32_t(r * 80) << 8;
    IDirect3DTexture9* envMap = MakeTexture(4, 4, D3DFMT_A8R8G8B8, env, 16);
    // du = 1 (U 127), dv = -1 (V -127 = 0x81); with L 128 / 255 in the luminance format.
    const uint16_t v8u8 = 0x817F;
    const uint32_t x8l8v8u8 = 0x0080817F;
    IDirect3DTexture9* bump = MakeTexture(1, 1, D3DFMT_V8U8, &v8u8, 2);
    IDirect3DTexture9* bumpL = MakeTexture(1, 1, D3DFMT_X8L8V8U8, &x8l8v8u8, 4);
    ASSERT_TRUE(envMap && bump && bumpL);
    // M00 0.25, M01 0.5, M10 0, M11 0.25: u' = u + 0.25, v' = v + 0.5 - 0.25 = v + 0.25.
    device->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, Bits(0.25f));
    device->SetTextureStageState(0, D3DTSS_BUMPENVMAT01, Bits(0.5f));
    device->SetTextureStageState(0, D3DTSS_BUMPENVMAT10, Bits(0.0f));
    device->SetTextureStageState(0, D3DTSS_BUMPENVMAT11, Bits(0.25f));
    device->SetTextureStageState(0, D3DTSS_BUMPENVLSCALE, Bits(1.0f));
    device->SetTextureStageState(0, D3DTSS_BUMPENVLOFFSET, Bits(0.25f));
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    // Stage 1: the environment at coordinate set 0 times the colour passed on (the diffuse 0x80 grey).
    device->SetTexture(1, envMap);
    device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    device->BeginScene();
    device->SetTexture(0, bump);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
    DrawRect(-0.5f, -0.5f, 15.5f, 15.5f, 0xFF808080);
    device->SetTexture(0, bumpL);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAPLUMINANCE);
    DrawRect(31.5f, -0.5f, 47.5f, 15.5f, 0xFF808080);
    device->EndScene();
    ksd3d::Image f = Frame("bump_environment");
    // The 16 x 16 quad spans the 4 x 4 texels, 4 pixels each; a pixel of
    // texel (c, r) reads texel (c + 1, r + 1), wrapping.
    auto expected = [&](int c, int r, float scale) {
        const uint32_t t = env[((r + 1) & 3) * 4 + ((c + 1) & 3)];
        auto ch = [&](int shift) { return uint32_t(float((t >> shift) & 255) * scale * (128.0f / 255.0f) + 0.5f); };
        return 0xFF000000u | ch(16) << 16 | ch(8) << 8 | ch(0);
    };
    const float luminance = 128.0f / 255.0f + 0.25f;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_TRUE(Near(f.At(UINT(4 * c + 2), UINT(4 * r + 2)), expected(c, r, 1.0f), 2)) << c << ", " << r;
            EXPECT_TRUE(Near(f.At(UINT(32 + 4 * c + 2), UINT(4 * r + 2)), expected(c, r, luminance), 2))
                << "luminance " << c << ", " << r;
        }
    for (int st = 0; st < 2; ++st) device->SetTexture(DWORD(st), nullptr);
    envMap->Release();
    bump->Release();
    bumpL->Release();
}

// PREMODULATE: the stage's result is its first argument, and that result
// also multiplies the next stage's texel before the next stage uses it.
TEST_F(D3D9Rules, PremodulateMultipliesTheNextStagesTexelByItsResult) {
    const uint32_t grey = 0xFF808080;
    IDirect3DTexture9* t = MakeTexture(1, 1, D3DFMT_A8R8G8B8, &grey, 4);
    ASSERT_NE(t, nullptr);
    device->SetTexture(1, t);
    device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_PREMODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    device->BeginScene();
    // Stage 1 shows its texel: grey 0x80 times the diffuse (0x80, 0xC0, 0x40).
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    DrawRect(-0.5f, -0.5f, 15.5f, 15.5f, 0xFF80C040);
    // Stage 1 shows the current colour: stage 0's result, the diffuse itself.
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    DrawRect(15.5f, -0.5f, 31.5f, 15.5f, 0xFF80C040);
    // Stage 1 modulates both: texel (premodulated) times current.
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
    DrawRect(31.5f, -0.5f, 47.5f, 15.5f, 0xFF80C040);
    device->EndScene();
    ksd3d::Image f = Frame("premodulate");
    // 0x80 / 255 = 0.502: 0x80 -> 0x40, 0xC0 -> 0x60, 0x40 -> 0x20.
    EXPECT_TRUE(Near(f.At(8, 8), 0xFF406020)) << "the next texel is premodulated";
    EXPECT_TRUE(Near(f.At(24, 8), 0xFF80C040)) << "the stage's result is its first argument";
    // Texel (0x40, 0x60, 0x20) times current (0x80, 0xC0, 0x40): 0x20, 0x48, 0x08.
    EXPECT_TRUE(Near(f.At(40, 8), 0xFF204808));
    device->SetTexture(1, nullptr);
    t->Release();
}

// The specular term of a light follows the rule of the lit instruction the
// fixed-function pipeline is built on: max(N.H, 0)^P where the light faces
// the surface (N.L > 0), and nothing where it does not, however N.H falls.
TEST_F(D3D9Rules, SpecularLightNeedsTheLightToFaceTheSurface) {
    D3DMATRIX p{};
    p._11 = 2.0f / 16.0f;
    p._22 = 2.0f / 8.0f;
    p._33 = 1.0f / 10.0f;
    p._44 = 1.0f;
    device->SetTransform(D3DTS_PROJECTION, &p);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
    device->SetRenderState(D3DRS_LOCALVIEWER, TRUE);
    DiffuseOnly();
    D3DMATERIAL9 m{};
    m.Diffuse = {0, 0, 0, 1};  // the alpha
    m.Specular = {1, 1, 1, 1};
    m.Power = 1.0f;
    device->SetMaterial(&m);
    const float s60 = 0.8660254f, c60 = 0.5f;
    struct Case {
        D3DVECTOR direction;  // the light's; L = -direction
        float x0;             // the quad spans x0..x0+2, y -1..1, at z 5, facing the eye
    } cases[] = {
        {{0, -s60, c60}, -5.0f},  // L = (0, 0.87, -0.5): N.L = 0.5, lit
        {{0, -s60, -c60}, 3.0f},  // L = (0, 0.87, 0.5): N.L = -0.5, behind; N.H is still above 0
    };
    struct LitVertex {
        float x, y, z, nx, ny, nz;
    };
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    device->BeginScene();
    for (const Case& c : cases) {
        D3DLIGHT9 light{};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Specular = {1, 1, 1, 1};
        light.Direction = c.direction;
        device->SetLight(0, &light);
        device->LightEnable(0, TRUE);
        LitVertex v[4] = {
            {c.x0, 1, 5, 0, 0, -1}, {c.x0 + 2, 1, 5, 0, 0, -1}, {c.x0 + 2, -1, 5, 0, 0, -1}, {c.x0, -1, 5, 0, 0, -1}};
        device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(LitVertex));
    }
    device->EndScene();
    ksd3d::Image f = Frame("specular_gate");
    // The quads' centres (pixels 16 and 48 of row 16) lie on the fan's
    // diagonal, halfway between vertices 0 and 2: the mean of their terms.
    auto term = [](const D3DVECTOR& dir, float x, float y) {
        const float L[3] = {-dir.x, -dir.y, -dir.z};
        const float len = std::sqrt(x * x + y * y + 25.0f);
        const float V[3] = {-x / len, -y / len, -5.0f / len};  // towards the eye
        float H[3] = {L[0] + V[0], L[1] + V[1], L[2] + V[2]};
        const float h = std::sqrt(H[0] * H[0] + H[1] * H[1] + H[2] * H[2]);
        const float NdotL = -L[2], NdotH = -H[2] / h;
        return NdotL > 0 ? std::max(NdotH, 0.0f) : 0.0f;
    };
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        const float want = 0.5f * (term(c.direction, c.x0, 1) + term(c.direction, c.x0 + 2, -1));
        const int grey = int(want * 255.0f + 0.5f);
        EXPECT_TRUE(Near(f.At(UINT(16 + 32 * i), 16), 0xFF000000u | uint32_t(grey) * 0x010101u, 2)) << "case " << i;
    }
    EXPECT_GT(f.At(16, 16) & 0xFF, 150u) << "the lit quad shines";
}

}  // namespace
