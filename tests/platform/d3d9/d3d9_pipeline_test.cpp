// The fixed-function pipeline and the output merger, pixel by pixel: blending,
// alpha test, depth, stencil, culling, fog, lights, texture-stage operations,
// pre-transformed pixel positions, render to texture, point sprites and the
// palette and block-compressed formats. Expected values are worked out by
// hand from the formulas in the comments.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "d3d9_raster_fixture.h"

namespace {

const D3DCOLOR kBlack = 0xFF000000;

DWORD F(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

class D3D9Pipeline : public D3D9RasterTest {
protected:
    // Stage 0 passes the vertex colour through (no texture).
    void DiffuseOnly() {
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    }
    // An orthographic camera: x -8..8 and y -4..4 fill the 64 x 32 target
    // (4 pixels per unit), depth z 0..10 maps to 0..1.
    void Orthographic() {
        D3DMATRIX p{};
        p._11 = 2.0f / 16.0f;
        p._22 = 2.0f / 8.0f;
        p._33 = 1.0f / 10.0f;
        p._44 = 1.0f;
        device->SetTransform(D3DTS_PROJECTION, &p);
    }
    struct LitVertex {
        float x, y, z, nx, ny, nz;
    };
    struct ColourVertex {
        float x, y, z;
        D3DCOLOR colour;
    };
};

TEST_F(D3D9Pipeline, AlphaBlendAndAlphaTest) {
    DiffuseOnly();
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    device->BeginScene();
    // Half-transparent red over black: 255 * 128/255 = 128; alpha 0.502² + (1 - 0.502) = 0.75.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    DrawRect(-0.5f, -0.5f, 7.5f, 7.5f, 0x80FF0000);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // Alpha test against 0x80: each quad a column of its own.
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHAREF, 0x80);
    struct {
        DWORD func;
        D3DCOLOR colour;
        bool drawn;
    } cases[] = {{D3DCMP_GREATEREQUAL, 0x7F00FF00, false}, {D3DCMP_GREATEREQUAL, 0x8000FF00, true},
                 {D3DCMP_LESS, 0x7F00FF00, true},          {D3DCMP_EQUAL, 0x8100FF00, false},
                 {D3DCMP_NEVER, 0xFF00FF00, false},        {D3DCMP_NOTEQUAL, 0x8100FF00, true}};
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        device->SetRenderState(D3DRS_ALPHAFUNC, cases[i].func);
        float x = 8.0f + 4.0f * float(i);
        DrawRect(x - 0.5f, -0.5f, x + 3.5f, 7.5f, cases[i].colour);
    }
    device->EndScene();
    ksd3d::Image f = Frame("alpha_blend_and_test");
    EXPECT_TRUE(Near(f.At(3, 3), 0xBF800000u)) << std::hex << f.At(3, 3);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        D3DCOLOR c = f.At(UINT(9 + 4 * i), 3);
        EXPECT_EQ((c & 0xFFFFFF) == 0x00FF00, cases[i].drawn) << "case " << i << std::hex << " 0x" << c;
    }
}

TEST_F(D3D9Pipeline, DepthTestWriteAndStencil) {
    DiffuseOnly();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, kBlack, 1.0f, 0);
    device->BeginScene();
    // Depth: green at 0.3 stays in front of red at 0.6; blue at 0.2 without a
    // depth write leaves 0.3, so yellow at 0.25 still passes.
    DrawRect(-0.5f, -0.5f, 15.5f, 15.5f, 0xFF00FF00, 0.3f);
    DrawRect(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFF0000, 0.6f);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    DrawRect(15.5f, -0.5f, 31.5f, 15.5f, 0xFF0000FF, 0.2f);
    device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    DrawRect(15.5f, -0.5f, 31.5f, 15.5f, 0xFF00FF00, 0.3f);
    DrawRect(15.5f, -0.5f, 23.5f, 15.5f, 0xFFFFFF00, 0.25f);
    // Stencil: an invisible quad writes 5 into x 32..39; red drawn where the
    // stencil equals 5 lands only there.
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
    device->SetRenderState(D3DRS_STENCILREF, 5);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    DrawRect(31.5f, -0.5f, 39.5f, 15.5f, 0xFFFFFFFF);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
    device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
    DrawRect(31.5f, -0.5f, 47.5f, 15.5f, 0xFFFF0000);
    device->EndScene();
    ksd3d::Image f = Frame("depth_and_stencil");
    EXPECT_EQ(f.At(8, 8), 0xFF00FF00u);
    EXPECT_EQ(f.At(20, 8), 0xFFFFFF00u);
    EXPECT_EQ(f.At(28, 8), 0xFF00FF00u);
    EXPECT_EQ(f.At(35, 8), 0xFFFF0000u);
    EXPECT_EQ(f.At(43, 8), kBlack);
    IDirect3DSurface9* ds = nullptr;
    ASSERT_EQ(device->GetDepthStencilSurface(&ds), D3D_OK);
    std::vector<float> depth;
    std::vector<uint8_t> stencil;
    ASSERT_TRUE(ksd3d::ReadDepthStencil(ds, &depth, &stencil));
    ds->Release();
    EXPECT_NEAR(depth[8 * 64 + 8], 0.3f, 1e-5f);
    EXPECT_NEAR(depth[8 * 64 + 20], 0.25f, 1e-5f);
    EXPECT_EQ(depth[20 * 64 + 8], 1.0f);
    EXPECT_EQ(stencil[8 * 64 + 35], 5u);
    EXPECT_EQ(stencil[8 * 64 + 43], 0u);
}

TEST_F(D3D9Pipeline, CullingFollowsScreenWinding) {
    DiffuseOnly();
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    device->SetFVF(kScreenFvf);
    // With y down, (0,0) (10,0) (0,10) turns clockwise; reversed it turns
    // counter-clockwise. Each mode draws both in a column of its own.
    struct {
        DWORD mode;
        bool clockwiseDrawn, counterDrawn;
    } cases[] = {{D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true}};
    device->BeginScene();
    for (int i = 0; i < 3; ++i) {
        device->SetRenderState(D3DRS_CULLMODE, cases[i].mode);
        float x = 16.0f * float(i);
        ScreenVertex cw[3] = {{x, 0, 0.5f, 1, 0xFFFF0000, 0, 0},
                              {x + 12, 0, 0.5f, 1, 0xFFFF0000, 0, 0},
                              {x, 12, 0.5f, 1, 0xFFFF0000, 0, 0}};
        ScreenVertex ccw[3] = {{x, 31, 0.5f, 1, 0xFF00FF00, 0, 0},
                               {x + 12, 31, 0.5f, 1, 0xFF00FF00, 0, 0},
                               {x, 19, 0.5f, 1, 0xFF00FF00, 0, 0}};
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(ScreenVertex));
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(ScreenVertex));
    }
    device->EndScene();
    ksd3d::Image f = Frame("culling");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.At(UINT(16 * i + 2), 2) == 0xFFFF0000u, cases[i].clockwiseDrawn) << i;
        EXPECT_EQ(f.At(UINT(16 * i + 2), 29) == 0xFF00FF00u, cases[i].counterDrawn) << i;
    }
}

TEST_F(D3D9Pipeline, PreTransformedRectanglesLandOnExactPixels) {
    DiffuseOnly();
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    device->BeginScene();
    // Pixel centres are integers: (9.5, 4.5)..(19.5, 14.5) covers x 10..19, y 5..14.
    DrawRect(9.5f, 4.5f, 19.5f, 14.5f, 0xFFFFFFFF);
    device->EndScene();
    ksd3d::Image f = Frame("half_pixel");
    for (UINT y = 0; y < 32; ++y)
        for (UINT x = 0; x < 32; ++x) {
            bool inside = x >= 10 && x <= 19 && y >= 5 && y <= 14;
            ASSERT_EQ(f.At(x, y), inside ? 0xFFFFFFFFu : kBlack) << x << "," << y;
        }
}

TEST_F(D3D9Pipeline, TransformedGeometryKeepsTheHalfPixelRule) {
    DiffuseOnly();
    Orthographic();
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    // Screen x = 32 + 4 * world x: world -5.625..-3.125 is screen 9.5..19.5.
    ColourVertex v[4] = {{-5.625f, 2.875f, 5, 0xFFFFFFFF},
                         {-3.125f, 2.875f, 5, 0xFFFFFFFF},
                         {-3.125f, 0.375f, 5, 0xFFFFFFFF},
                         {-5.625f, 0.375f, 5, 0xFFFFFFFF}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(ColourVertex));
    device->EndScene();
    ksd3d::Image f = Frame("half_pixel_transformed");
    // Screen y = 16 - 4 * world y: 2.875..0.375 is 4.5..14.5.
    for (UINT y = 0; y < 32; ++y)
        for (UINT x = 0; x < 32; ++x) {
            bool inside = x >= 10 && x <= 19 && y >= 5 && y <= 14;
            ASSERT_EQ(f.At(x, y), inside ? 0xFFFFFFFFu : kBlack) << x << "," << y;
        }
}

TEST_F(D3D9Pipeline, VertexAndTableFogAtKnownDepths) {
    DiffuseOnly();
    Orthographic();
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGCOLOR, 0x000000);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    struct {
        DWORD vertexMode, tableMode;
        float start, end, density;
        int grey;  // 255 * f
    } cases[] = {
        {D3DFOG_LINEAR, D3DFOG_NONE, 0, 10, 0, 128},  // f = (10 - 5) / 10
        {D3DFOG_EXP2, D3DFOG_NONE, 0, 0, 0.1f, 199},  // f = e^-(5 * 0.1)^2 = 0.7788
        {D3DFOG_EXP, D3DFOG_NONE, 0, 0, 0.1f, 155},   // f = e^-0.5 = 0.6065
        {D3DFOG_NONE, D3DFOG_EXP, 0, 0, 2.0f, 94},    // device z 0.5: e^-1 = 0.3679
        {D3DFOG_NONE, D3DFOG_LINEAR, 0, 1, 0, 128},   // (1 - 0.5) / 1
    };
    device->BeginScene();
    for (int i = 0; i < 5; ++i) {
        device->SetRenderState(D3DRS_FOGVERTEXMODE, cases[i].vertexMode);
        device->SetRenderState(D3DRS_FOGTABLEMODE, cases[i].tableMode);
        device->SetRenderState(D3DRS_FOGSTART, F(cases[i].start));
        device->SetRenderState(D3DRS_FOGEND, F(cases[i].end));
        device->SetRenderState(D3DRS_FOGDENSITY, F(cases[i].density));
        float x0 = -8.0f + 3.0f * float(i);
        ColourVertex v[4] = {
            {x0, 4, 5, 0xFFFFFFFF}, {x0 + 3, 4, 5, 0xFFFFFFFF}, {x0 + 3, -4, 5, 0xFFFFFFFF}, {x0, -4, 5, 0xFFFFFFFF}};
        device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(ColourVertex));
    }
    device->EndScene();
    ksd3d::Image f = Frame("fog");
    for (int i = 0; i < 5; ++i) {
        D3DCOLOR want = 0xFF000000u | D3DCOLOR(cases[i].grey) * 0x010101u;
        EXPECT_TRUE(Near(f.At(UINT(12 * i + 6), 16), want)) << "case " << i;
    }
}

// Linear table fog by eye depth (a perspective projection) with start 5
// and end 15, towards black over white quads: no pixel before the start
// changes, and a draw with any vertex beyond it is fogged where its
// pixels lie beyond it, however the vertex reaches the draw. Each tilted
// quad runs from depth 2 at its left edge (screen x a) to 14 at its right
// (a + 12); 1 / depth is linear across the screen, so at x = a + 10 it is
// 1/2 - (10/12)(1/2 - 1/14) = 1/7: depth 7, f = (15 - 7) / 10 = 0.8, 204.
TEST_F(D3D9Pipeline, TableFogReachesEveryDrawWithAVertexBeyondItsStart) {
    DiffuseOnly();
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGCOLOR, 0x000000);
    device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
    device->SetRenderState(D3DRS_FOGSTART, F(5.0f));
    device->SetRenderState(D3DRS_FOGEND, F(15.0f));
    // Eye x and y appear at x / z and y / z; device depth 1 - 1 / z.
    D3DMATRIX p{};
    p._11 = 1.0f;
    p._22 = 1.0f;
    p._33 = 1.0f;
    p._34 = 1.0f;
    p._43 = -1.0f;
    device->SetTransform(D3DTS_PROJECTION, &p);
    // The eye-space point seen at screen (sx, sy) at depth z.
    auto eye = [](float sx, float sy, float z) {
        return ColourVertex{(sx / 32.0f - 1.0f) * z, (1.0f - sy / 16.0f) * z, z, 0xFFFFFFFF};
    };
    auto tilted = [&](float a) {
        return std::vector<ColourVertex>{eye(a, 0, 2), eye(a + 12, 0, 14), eye(a + 12, 32, 14), eye(a, 32, 2)};
    };
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    device->BeginScene();
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // x 0..12: every vertex at depth 2, before the start.
    const ColourVertex near[4] = {eye(0, 0, 2), eye(12, 0, 2), eye(12, 32, 2), eye(0, 32, 2)};
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, near, sizeof(ColourVertex));
    // x 12..24: the tilted quad from caller memory.
    const std::vector<ColourVertex> callers = tilted(12);
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, callers.data(), sizeof(ColourVertex));
    // x 24..36: the tilted quad indexed from a buffer past two vertices it
    // does not use, its position after its colour, its far vertices last.
    struct ColourFirst {
        D3DCOLOR colour;
        float x, y, z;
    };
    const std::vector<ColourVertex> t = tilted(24);
    const ColourFirst stored[6] = {{0, 0, 0, 100},
                                   {0, 0, 0, 100},
                                   {t[0].colour, t[0].x, t[0].y, t[0].z},
                                   {t[3].colour, t[3].x, t[3].y, t[3].z},
                                   {t[1].colour, t[1].x, t[1].y, t[1].z},
                                   {t[2].colour, t[2].x, t[2].y, t[2].z}};
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(stored), 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    void* bytes = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &bytes, 0), D3D_OK);
    std::memcpy(bytes, stored, sizeof(stored));
    vb->Unlock();
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          {0, 4, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), D3D_OK);
    const uint16_t quad[6] = {0, 2, 3, 0, 3, 1};  // from base vertex 2: near, near, far, far
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(device->CreateIndexBuffer(sizeof(quad), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
    ASSERT_EQ(ib->Lock(0, 0, &bytes, 0), D3D_OK);
    std::memcpy(bytes, quad, sizeof(quad));
    ib->Unlock();
    device->SetVertexDeclaration(decl);
    device->SetStreamSource(0, vb, 0, sizeof(ColourFirst));
    device->SetIndices(ib);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 2, 0, 4, 0, 2), D3D_OK);
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    // x 36..48: the same quad pre-transformed, its depths as 1 / RHW.
    device->SetFVF(kScreenFvf);
    const ScreenVertex screen[4] = {{36, 0, 0.5f, 1.0f / 2, 0xFFFFFFFF, 0, 0},
                                    {48, 0, 0.5f, 1.0f / 14, 0xFFFFFFFF, 0, 0},
                                    {48, 32, 0.5f, 1.0f / 14, 0xFFFFFFFF, 0, 0},
                                    {36, 32, 0.5f, 1.0f / 2, 0xFFFFFFFF, 0, 0}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, screen, sizeof(ScreenVertex));
    // x 48..60: vertices at depth 1 that the world moves to depth 9:
    // f = (15 - 9) / 10 = 0.6, 153.
    D3DMATRIX world{};
    world._11 = world._22 = world._33 = world._44 = 1.0f;
    world._43 = 8.0f;
    device->SetTransform(D3DTS_WORLD, &world);
    ColourVertex moved[4] = {eye(48, 0, 9), eye(60, 0, 9), eye(60, 32, 9), eye(48, 32, 9)};
    for (ColourVertex& v : moved) v.z = 1.0f;
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, moved, sizeof(ColourVertex));
    device->EndScene();
    ksd3d::Image f = Frame("fog_beyond_start");
    EXPECT_EQ(f.At(6, 16), 0xFFFFFFFFu);
    for (UINT a : {12u, 24u, 36u}) {
        EXPECT_EQ(f.At(a + 1, 16), 0xFFFFFFFFu) << "quad at " << a;
        EXPECT_TRUE(Near(f.At(a + 10, 16), 0xFFCCCCCC)) << "quad at " << a;
    }
    EXPECT_TRUE(Near(f.At(54, 16), 0xFF999999));
    decl->Release();
    ib->Release();
    vb->Release();
}

// An alpha test that drops only alpha 0 (greater than 0, not equal to 0,
// at least 1) under source-alpha blending without depth or stencil writes
// drops exactly the pixels the blend would have left as they were. A black
// texel of alpha 1/255 times a vertex alpha of 100/255 gives 0.39/255,
// dropped (0 of 255): the white target stays exactly white. Alpha 2/255
// passes: 255 - 2 = 253. With depth written, a dropped pixel writes no
// depth either: red behind it at depth 0.5 still shows.
TEST_F(D3D9Pipeline, AlphaTestOfAlphaZeroKeepsTargetsAsTheyWere) {
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    const uint32_t texels[2] = {0x01000000, 0x02000000};
    IDirect3DTexture9* faint = MakeTexture(1, 1, D3DFMT_A8R8G8B8, &texels[0], 4);
    IDirect3DTexture9* fainter = MakeTexture(1, 1, D3DFMT_A8R8G8B8, &texels[1], 4);
    ASSERT_TRUE(faint && fainter);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    struct {
        DWORD func, ref;
        IDirect3DTexture9* texture;
        D3DCOLOR vertex;
        bool writeDepth;
        D3DCOLOR want;
    } cases[] = {
        {D3DCMP_GREATER, 0, faint, 0x64FFFFFF, false, 0xFFFFFFFF},
        {D3DCMP_NOTEQUAL, 0, faint, 0x64FFFFFF, false, 0xFFFFFFFF},
        {D3DCMP_GREATEREQUAL, 1, faint, 0x64FFFFFF, false, 0xFFFFFFFF},
        {D3DCMP_GREATER, 0, fainter, 0xFFFFFFFF, false, 0xFDFDFDFD},
        {D3DCMP_GREATER, 0, faint, 0x64FFFFFF, true, 0xFFFF0000},
    };
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
    device->BeginScene();
    const int n = sizeof(cases) / sizeof(cases[0]);
    for (int i = 0; i < n; ++i) {
        device->SetRenderState(D3DRS_ALPHAFUNC, cases[i].func);
        device->SetRenderState(D3DRS_ALPHAREF, cases[i].ref);
        device->SetRenderState(D3DRS_ZENABLE, cases[i].writeDepth ? D3DZB_TRUE : D3DZB_FALSE);
        device->SetRenderState(D3DRS_ZWRITEENABLE, cases[i].writeDepth);
        device->SetTexture(0, cases[i].texture);
        const float x = 8.0f * float(i);
        DrawRect(x - 0.5f, -0.5f, x + 7.5f, 15.5f, cases[i].vertex, 0.2f);
        if (cases[i].writeDepth) {
            device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
            device->SetTexture(0, nullptr);
            DiffuseOnly();
            DrawRect(x - 0.5f, -0.5f, x + 7.5f, 15.5f, 0xFFFF0000, 0.5f);
        }
    }
    device->EndScene();
    ksd3d::Image f = Frame("alpha_test_of_alpha_zero");
    for (int i = 0; i < n; ++i) EXPECT_TRUE(Near(f.At(UINT(8 * i + 4), 8), cases[i].want)) << "case " << i;
    EXPECT_EQ(f.At(4, 8), 0xFFFFFFFFu);  // exactly
    device->SetTexture(0, nullptr);
    faint->Release();
    fainter->Release();
}

// The render states the programs read as values (not as their shape)
// reach the next draw when one of them alone changes between two draws.
TEST_F(D3D9Pipeline, ValueStatesChangedAloneReachTheNextDraw) {
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    auto selectFactor = [&] {
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    };
    // Pre-transformed vertices at z 0.5 under the identity projection:
    // table fog reads device depth 0.5, start 0 and end 1 give f = 0.5.
    auto halfFog = [&] {
        DiffuseOnly();
        device->SetRenderState(D3DRS_FOGENABLE, TRUE);
        device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
        device->SetRenderState(D3DRS_FOGSTART, F(0.0f));
        device->SetRenderState(D3DRS_FOGEND, F(1.0f));
    };
    auto alphaTest = [&] {
        DiffuseOnly();
        device->SetRenderState(D3DRS_FOGENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    };
    struct {
        std::function<void()> setUp;
        D3DRENDERSTATETYPE state;
        DWORD first, second;
        D3DCOLOR vertex, wantFirst, wantSecond;
    } cases[] = {
        {selectFactor, D3DRS_TEXTUREFACTOR, 0xFF102030, 0xFF405060, 0xFFFFFFFF, 0xFF102030, 0xFF405060},
        {halfFog, D3DRS_FOGCOLOR, 0xFF0000, 0x0000FF, 0xFFFFFFFF, 0xFFFF8080, 0xFF8080FF},
        {alphaTest, D3DRS_ALPHAREF, 0x40, 0xC0, 0x8000FF00, 0x8000FF00, kBlack},
    };
    device->BeginScene();
    const int n = sizeof(cases) / sizeof(cases[0]);
    for (int i = 0; i < n; ++i) {
        cases[i].setUp();
        const float x = 16.0f * float(i);
        device->SetRenderState(cases[i].state, cases[i].first);
        DrawRect(x - 0.5f, -0.5f, x + 7.5f, 15.5f, cases[i].vertex);
        device->SetRenderState(cases[i].state, cases[i].second);
        DrawRect(x + 7.5f, -0.5f, x + 15.5f, 15.5f, cases[i].vertex);
    }
    device->EndScene();
    // The scene's ambient light alone, on a lit quad without lights.
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    DiffuseOnly();
    Orthographic();
    D3DMATERIAL9 m{};
    m.Ambient = {1, 1, 1, 1};
    device->SetMaterial(&m);
    device->SetRenderState(D3DRS_LIGHTING, TRUE);
    device->SetFVF(D3DFVF_XYZ);
    device->BeginScene();
    const D3DVECTOR quads[2][4] = {{{4, 0, 5}, {6, 0, 5}, {6, -4, 5}, {4, -4, 5}},
                                   {{6, 0, 5}, {8, 0, 5}, {8, -4, 5}, {6, -4, 5}}};
    const DWORD ambient[2] = {0xFF404040, 0xFF808080};
    for (int q = 0; q < 2; ++q) {
        device->SetRenderState(D3DRS_AMBIENT, ambient[q]);
        device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, quads[q], sizeof(D3DVECTOR));
    }
    device->EndScene();
    ksd3d::Image f = Frame("value_states_alone");
    for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(Near(f.At(UINT(16 * i + 4), 8), cases[i].wantFirst)) << "case " << i;
        EXPECT_TRUE(Near(f.At(UINT(16 * i + 12), 8), cases[i].wantSecond)) << "case " << i;
    }
    // Screen x = 32 + 4 * world x, y = 16 - 4 * world y: x 48..55 and 56..63, y 16..31.
    EXPECT_EQ(f.At(52, 24) & 0xFFFFFF, 0x404040u);
    EXPECT_EQ(f.At(60, 24) & 0xFFFFFF, 0x808080u);
}

TEST_F(D3D9Pipeline, DirectionalAndSpotLightsAtKnownAngles) {
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    Orthographic();
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    D3DMATERIAL9 m{};
    m.Diffuse = {1, 1, 1, 1};
    device->SetMaterial(&m);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    device->BeginScene();
    // Directional at 60 degrees from the normal (0, 0, -1): N.L = 0.5.
    D3DLIGHT9 sun{};
    sun.Type = D3DLIGHT_DIRECTIONAL;
    sun.Diffuse = {1, 1, 1, 1};
    sun.Direction = {0, 0.8660254f, 0.5f};
    device->SetLight(0, &sun);
    device->LightEnable(0, TRUE);
    LitVertex left[4] = {{-8, 4, 5, 0, 0, -1}, {-4, 4, 5, 0, 0, -1}, {-4, -4, 5, 0, 0, -1}, {-8, -4, 5, 0, 0, -1}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, left, sizeof(LitVertex));
    device->LightEnable(0, FALSE);
    // Spot 10 units in front of the plane z = 0, along +z; a diamond of
    // radius 2 around its axis has every vertex 0.197 rad off the axis:
    // rho = 10/sqrt(104), between cos(theta/2) = 10/sqrt(101) and
    // cos(phi/2) = 10/sqrt(109), falloff 1: (rho - 0.9578) / (0.9950 - 0.9578)
    // = 0.6115, times N.L = rho: 0.5996 -> 153.
    D3DLIGHT9 spot{};
    spot.Type = D3DLIGHT_SPOT;
    spot.Diffuse = {1, 1, 1, 1};
    spot.Position = {4, 0, -10};
    spot.Direction = {0, 0, 1};
    spot.Range = 100;
    spot.Attenuation0 = 1;
    spot.Falloff = 1;
    spot.Theta = 2 * std::atan(0.1f);
    spot.Phi = 2 * std::atan(0.3f);
    device->SetLight(1, &spot);
    device->LightEnable(1, TRUE);
    LitVertex diamond[4] = {{4, 2, 0, 0, 0, -1}, {6, 0, 0, 0, 0, -1}, {4, -2, 0, 0, 0, -1}, {2, 0, 0, 0, 0, -1}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, diamond, sizeof(LitVertex));
    device->EndScene();
    ksd3d::Image f = Frame("lights");
    EXPECT_TRUE(Near(f.At(8, 16), 0xFF808080u)) << std::hex << f.At(8, 16);  // 127.5
    EXPECT_TRUE(Near(f.At(48, 16), 0xFF999999u)) << std::hex << f.At(48, 16);
    EXPECT_EQ(f.At(36, 16), kBlack);  // outside the diamond
}

TEST_F(D3D9Pipeline, TextureStageOperations) {
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x4040C0FF);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    // diffuse (0.502, 0.251, 0.125), factor (0.251, 0.753, 1.0) with alpha 0.251.
    struct {
        DWORD op, arg1, arg2;
        D3DCOLOR want;
    } cases[] = {
        {D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0xFF203020},
        {D3DTOP_ADD, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0xFFC0FFFF},
        {D3DTOP_SUBTRACT, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0xFF400000},
        {D3DTOP_MODULATE2X, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0xFF406040},
        {D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_TFACTOR | D3DTA_COMPLEMENT, 0xFF601000},
        {11 /* ADDSMOOTH */, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0xFFA0D0FF},
        {D3DTOP_BLENDFACTORALPHA, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0xFF50A0C7},
        {D3DTOP_SELECTARG1, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE, 0xFF404040},
        // 4 * sum (d - 0.5)^2 = 0.809, in alpha too
        {D3DTOP_DOTPRODUCT3, D3DTA_DIFFUSE, D3DTA_DIFFUSE, 0xCECECECE},
        {D3DTOP_ADDSIGNED, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0xFF4080A0},
    };
    device->BeginScene();
    const int n = sizeof(cases) / sizeof(cases[0]);
    for (int i = 0; i < n; ++i) {
        device->SetTextureStageState(0, D3DTSS_COLOROP, cases[i].op);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, cases[i].arg1);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, cases[i].arg2);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        float x = 6.0f * float(i);
        DrawRect(x - 0.5f, -0.5f, x + 5.5f, 7.5f, 0xFF804020);
    }
    device->EndScene();
    ksd3d::Image f = Frame("stage_operations");
    for (int i = 0; i < n; ++i) {
        // ADDSIGNED lands on .5 for two channels: one step either way.
        EXPECT_TRUE(Near(f.At(UINT(6 * i + 2), 3), cases[i].want, 1)) << "case " << i;
    }
}

TEST_F(D3D9Pipeline, RenderToTextureThenDrawItAgain) {
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(
        device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
        D3D_OK);
    IDirect3DSurface9* level = nullptr;
    IDirect3DSurface9* back = nullptr;
    target->GetSurfaceLevel(0, &level);
    device->GetRenderTarget(0, &back);
    DiffuseOnly();
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->BeginScene();
    // Pass 1: green texture with a red left half.
    ASSERT_EQ(device->SetRenderTarget(0, level), D3D_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    DrawRect(-0.5f, -0.5f, 7.5f, 15.5f, 0xFFFF0000);
    // Pass 2: the texture over a 32 x 32 square of the back buffer.
    device->SetRenderTarget(0, back);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    device->SetTexture(0, target);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    DrawRect(-0.5f, -0.5f, 31.5f, 31.5f);
    device->EndScene();
    ksd3d::Image f = Frame("render_to_texture");
    EXPECT_EQ(f.At(4, 4), 0xFFFF0000u);
    EXPECT_EQ(f.At(20, 28), 0xFF00FF00u);  // texture rows keep their top-down order
    EXPECT_EQ(f.At(40, 4), kBlack);
    // The drawn texture also reads back through its level.
    ksd3d::Image texels;
    ASSERT_TRUE(ksd3d::ReadSurface(level, &texels));
    EXPECT_EQ(texels.At(2, 2), 0xFFFF0000u);
    EXPECT_EQ(texels.At(12, 2), 0xFF00FF00u);
    device->SetTexture(0, nullptr);
    level->Release();
    back->Release();
    target->Release();
}

TEST_F(D3D9Pipeline, PointSpritesSpanTheirTexture) {
    const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    IDirect3DTexture9* t = MakeTexture(2, 2, D3DFMT_A8R8G8B8, texels, 8);
    device->SetTexture(0, t);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
    device->SetRenderState(D3DRS_POINTSIZE, F(8.0f));
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    // A sprite of 8 at (15.5, 15.5) covers pixels 12..19; (0, 0) is its top left.
    ScreenVertex p = {15.5f, 15.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0};
    device->SetFVF(kScreenFvf);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof(p));
    device->EndScene();
    ksd3d::Image f = Frame("point_sprite");
    EXPECT_EQ(f.At(13, 13), 0xFFFF0000u);
    EXPECT_EQ(f.At(18, 13), 0xFF00FF00u);
    EXPECT_EQ(f.At(13, 18), 0xFF0000FFu);
    EXPECT_EQ(f.At(18, 18), 0xFFFFFFFFu);
    EXPECT_EQ(f.At(11, 15), kBlack);
    EXPECT_EQ(f.At(20, 15), kBlack);
    device->SetTexture(0, nullptr);
    t->Release();
}

TEST_F(D3D9Pipeline, PalettedAndBlockCompressedTextures) {
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    // P8: indices 0 1 / 2 3 into a palette of four colours.
    PALETTEENTRY palette[256] = {};
    palette[0] = {255, 0, 0, 255};
    palette[1] = {0, 255, 0, 255};
    palette[2] = {0, 0, 255, 255};
    palette[3] = {255, 255, 0, 255};
    device->SetPaletteEntries(3, palette);
    device->SetCurrentTexturePalette(3);
    const uint8_t indices[4] = {0, 1, 2, 3};
    IDirect3DTexture9* p8 = MakeTexture(2, 2, D3DFMT_P8, indices, 2);
    // DXT1: end points red (0xF800) and blue (0x001F), four-colour mode;
    // rows of indices 0, 1, 2, 3: red, blue, 2/3 red + 1/3 blue, 1/3 red + 2/3 blue.
    const uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x55, 0xAA, 0xFF};
    IDirect3DTexture9* dxt = MakeTexture(4, 4, D3DFMT_DXT1, block, 8);
    device->BeginScene();
    device->SetTexture(0, p8);
    DrawRect(-0.5f, -0.5f, 15.5f, 15.5f);
    device->SetTexture(0, dxt);
    DrawRect(31.5f, -0.5f, 47.5f, 15.5f);
    // A new palette for the same texture shows at the next draw.
    palette[0] = {255, 255, 255, 255};
    device->SetPaletteEntries(3, palette);
    device->SetTexture(0, p8);
    DrawRect(-0.5f, 15.5f, 15.5f, 31.5f);
    device->EndScene();
    ksd3d::Image f = Frame("p8_and_dxt1");
    EXPECT_EQ(f.At(3, 3), 0xFFFF0000u);
    EXPECT_EQ(f.At(12, 3), 0xFF00FF00u);
    EXPECT_EQ(f.At(3, 12), 0xFF0000FFu);
    EXPECT_EQ(f.At(12, 12), 0xFFFFFF00u);
    EXPECT_EQ(f.At(3, 19), 0xFFFFFFFFu);
    EXPECT_EQ(f.At(33, 1), 0xFFFF0000u);
    EXPECT_EQ(f.At(33, 5), 0xFF0000FFu);
    EXPECT_TRUE(Near(f.At(33, 9), 0xFFAA0055u));
    EXPECT_TRUE(Near(f.At(33, 13), 0xFF5500AAu));
    device->SetTexture(0, nullptr);
    p8->Release();
    dxt->Release();
}

TEST_F(D3D9Pipeline, ResetKeepsManagedTexturesDrawing) {
    const uint32_t texel = 0xFF336699;
    IDirect3DTexture9* t = MakeTexture(1, 1, D3DFMT_A8R8G8B8, &texel, 4);
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(ScreenVertex), D3DUSAGE_WRITEONLY, kScreenFvf, D3DPOOL_MANAGED, &vb,
                                         nullptr),
              D3D_OK);
    ScreenVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                         {7.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                         {7.5f, 7.5f, 0.5f, 1, 0xFFFFFFFF, 1, 1},
                         {-0.5f, 7.5f, 0.5f, 1, 0xFFFFFFFF, 0, 1}};
    void* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, v, sizeof(v));
    vb->Unlock();
    auto draw = [&] {
        device->SetRenderState(D3DRS_ZENABLE, FALSE);
        device->SetTexture(0, t);
        device->SetFVF(kScreenFvf);
        device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
        device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
        device->BeginScene();
        device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
        device->EndScene();
    };
    draw();
    EXPECT_EQ(Frame("before_reset").At(3, 3), texel);
    // A live default-pool target holds the Reset back; released, Reset works
    // and the managed texture and buffer draw again in a larger frame.
    IDirect3DSurface9* rt = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr), D3D_OK);
    D3DPRESENT_PARAMETERS pp = Windowed(48, 24);
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    rt->Release();
    ASSERT_EQ(device->Reset(&pp), D3D_OK);
    draw();
    ksd3d::Image f = Frame("after_reset");
    EXPECT_EQ(f.width, 48u);
    EXPECT_EQ(f.At(3, 3), texel);
    EXPECT_EQ(f.At(20, 3), kBlack);
    device->SetTexture(0, nullptr);
    device->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
    t->Release();
}

}  // namespace

namespace {

// CPU writes and GL draws into one surface keep their issue order: a clear
// (GL), a colour fill (CPU), a draw (GL), a lock that reads and writes (CPU),
// another draw, a copy (CPU), and what the frame shows at the end.
TEST_F(D3D9Pipeline, CpuAndGpuWritesKeepTheirOrder) {
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr),
              D3D_OK);
    IDirect3DSurface9* back = nullptr;
    device->GetRenderTarget(0, &back);
    DiffuseOnly();
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderTarget(0, target);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);  // all blue
    RECT left = {0, 0, 8, 16};
    ASSERT_EQ(device->ColorFill(target, &left, 0xFFFF0000), D3D_OK);  // left half red
    device->BeginScene();
    DrawRect(-0.5f, -0.5f, 15.5f, 3.5f, 0xFF00FF00);  // top rows green
    device->EndScene();
    D3DLOCKED_RECT lr;
    ASSERT_EQ(target->LockRect(&lr, nullptr, 0), D3D_OK);
    auto at = [&](int x, int y) {
        return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch) + x;
    };
    EXPECT_EQ(*at(2, 1), 0xFF00FF00u);
    EXPECT_EQ(*at(2, 10), 0xFFFF0000u);
    EXPECT_EQ(*at(12, 10), 0xFF0000FFu);
    *at(12, 10) = 0xFFFFFFFFu;  // one white texel written through the lock
    target->UnlockRect();
    device->BeginScene();
    DrawRect(-0.5f, 13.5f, 3.5f, 15.5f, 0xFFFFFF00);  // a yellow corner
    device->EndScene();
    // The whole target copied into the frame's top-left corner.
    device->SetRenderTarget(0, back);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    RECT dest = {0, 0, 16, 16};
    ASSERT_EQ(device->StretchRect(target, nullptr, back, &dest, D3DTEXF_NONE), D3D_OK);
    ksd3d::Image f = Frame("cpu_and_gpu_order");
    EXPECT_EQ(f.At(2, 1), 0xFF00FF00u);
    EXPECT_EQ(f.At(2, 10), 0xFFFF0000u);
    EXPECT_EQ(f.At(12, 10), 0xFFFFFFFFu);
    EXPECT_EQ(f.At(12, 8), 0xFF0000FFu);
    EXPECT_EQ(f.At(1, 14), 0xFFFFFF00u);
    EXPECT_EQ(f.At(20, 8), kBlack);
    back->Release();
    target->Release();
}

// StretchRect from a target GL drew into other render targets: the copy
// gives what the CPU copy gives (the 2 x 1 -> 4 x 1 bilinear row of
// D3D9Test.StretchRectBetween8888SurfacesFiltersLinearlyAndKeepsAlphaRules,
// worked out there by hand), an X8 source is read with alpha 255 whatever GL
// holds in its alpha, and an unscaled copy into part of a target keeps what
// the CPU wrote into the rest of it.
TEST_F(D3D9Pipeline, StretchRectFromADrawnTargetKeepsTheCopyRules) {
    IDirect3DSurface9* back = nullptr;
    device->GetRenderTarget(0, &back);
    IDirect3DSurface9* src = nullptr;
    IDirect3DSurface9* srcX = nullptr;
    IDirect3DSurface9* dst8 = nullptr;
    IDirect3DSurface9* dstX = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(2, 1, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &src, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(2, 1, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &srcX, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(4, 1, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &dst8, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(4, 1, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &dstX, nullptr), D3D_OK);
    const D3DRECT left = {0, 0, 1, 1}, right = {1, 0, 2, 1};
    device->SetRenderTarget(0, src);
    device->Clear(1, &left, D3DCLEAR_TARGET, 0x80FF0000, 1.0f, 0);
    device->Clear(1, &right, D3DCLEAR_TARGET, 0x400000FF, 1.0f, 0);
    // GL keeps the alpha a clear writes, 0 here, also in an X8 target.
    device->SetRenderTarget(0, srcX);
    device->Clear(1, &left, D3DCLEAR_TARGET, 0x00112233, 1.0f, 0);
    device->Clear(1, &right, D3DCLEAR_TARGET, 0x00445566, 1.0f, 0);
    device->SetRenderTarget(0, back);

    ASSERT_NO_FATAL_FAILURE(ExpectTwoPixelRowStretchedBilinearly(device, src, dst8, dstX));
    ksd3d::Image a8;

    // Unscaled into the middle of a target the CPU filled: its ends stay.
    ASSERT_EQ(device->ColorFill(dst8, nullptr, 0xFF808080), D3D_OK);
    const RECT whole = {0, 0, 2, 1}, middle = {1, 0, 3, 1};
    ASSERT_EQ(device->StretchRect(srcX, &whole, dst8, &middle, D3DTEXF_NONE), D3D_OK);
    ASSERT_TRUE(ksd3d::ReadSurface(dst8, &a8));
    EXPECT_EQ(a8.At(0, 0), 0xFF808080u);
    EXPECT_EQ(a8.At(1, 0), 0xFF112233u);
    EXPECT_EQ(a8.At(2, 0), 0xFF445566u);
    EXPECT_EQ(a8.At(3, 0), 0xFF808080u);

    // The copy, copied on into the frame, is what the frame shows.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    const RECT corner = {0, 0, 4, 1};
    ASSERT_EQ(device->StretchRect(dst8, nullptr, back, &corner, D3DTEXF_NONE), D3D_OK);
    ksd3d::Image f = Frame("stretch_rect_in_gl");
    EXPECT_EQ(f.At(0, 0), 0xFF808080u);
    EXPECT_EQ(f.At(1, 0), 0xFF112233u);
    EXPECT_EQ(f.At(2, 0), 0xFF445566u);
    EXPECT_EQ(f.At(4, 0), kBlack);
    src->Release();
    srcX->Release();
    dst8->Release();
    dstX->Release();
    back->Release();
}

// A drawn 5 x 3 target of fifteen colours scaled bilinearly to sizes whose
// ratios are no powers of two (and a part of it): the copy made in GL gives
// the bytes the CPU copy gives from the same pixels read back into a target
// the CPU wrote.
TEST_F(D3D9Pipeline, ScaledStretchRectOfADrawnTargetMatchesTheCpuCopy) {
    IDirect3DSurface9* back = nullptr;
    device->GetRenderTarget(0, &back);
    IDirect3DSurface9 *drawn = nullptr, *written = nullptr, *sys = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(5, 3, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &drawn, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateRenderTarget(5, 3, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &written, nullptr),
              D3D_OK);
    ASSERT_EQ(device->CreateOffscreenPlainSurface(5, 3, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    auto colourAt = [](LONG x, LONG y) {
        return D3DCOLOR(DWORD(0x11 * (5 * y + x + 1)) << 24 | DWORD(37 * x + 50 * y) << 16 | DWORD(200 - 41 * x) << 8 |
                        DWORD(13 * x * y + 7));
    };
    device->SetRenderTarget(0, drawn);
    for (LONG y = 0; y < 3; ++y)
        for (LONG x = 0; x < 5; ++x) {
            const D3DRECT one = {x, y, x + 1, y + 1};
            device->Clear(1, &one, D3DCLEAR_TARGET, colourAt(x, y), 1.0f, 0);
        }
    device->SetRenderTarget(0, back);
    ASSERT_EQ(device->GetRenderTargetData(drawn, sys), D3D_OK);
    ASSERT_EQ(device->UpdateSurface(sys, nullptr, written, nullptr), D3D_OK);
    // GetRenderTargetData read the drawn target back: draw into it again so
    // that GL holds its newest pixels (the same ones).
    device->SetRenderTarget(0, drawn);
    const D3DRECT first = {0, 0, 1, 1};
    device->Clear(1, &first, D3DCLEAR_TARGET, colourAt(0, 0), 1.0f, 0);
    device->SetRenderTarget(0, back);
    struct Case {
        UINT w, h;
        RECT from;
    };
    const Case cases[] = {{3, 2, {0, 0, 5, 3}}, {7, 5, {0, 0, 5, 3}}, {13, 11, {0, 0, 5, 3}}, {6, 4, {1, 1, 4, 3}}};
    for (const Case& c : cases) {
        IDirect3DSurface9 *fromGl = nullptr, *fromCpu = nullptr;
        ASSERT_EQ(
            device->CreateRenderTarget(c.w, c.h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &fromGl, nullptr),
            D3D_OK);
        ASSERT_EQ(
            device->CreateRenderTarget(c.w, c.h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &fromCpu, nullptr),
            D3D_OK);
        ASSERT_EQ(device->StretchRect(drawn, &c.from, fromGl, nullptr, D3DTEXF_LINEAR), D3D_OK);
        ASSERT_EQ(device->StretchRect(written, &c.from, fromCpu, nullptr, D3DTEXF_LINEAR), D3D_OK);
        ksd3d::Image gl, cpu;
        ASSERT_TRUE(ksd3d::ReadSurface(fromGl, &gl));
        ASSERT_TRUE(ksd3d::ReadSurface(fromCpu, &cpu));
        for (UINT y = 0; y < c.h; ++y)
            for (UINT x = 0; x < c.w; ++x)
                EXPECT_EQ(gl.At(x, y), cpu.At(x, y)) << c.w << "x" << c.h << " at " << x << "," << y;
        if (c.w == 13)
            ks_test::WritePng(ks_test::ArtifactPath("stretch_rect_scaled_in_gl.png"), gl.width, gl.height, gl.argb);
        fromGl->Release();
        fromCpu->Release();
    }
    drawn->Release();
    written->Release();
    sys->Release();
    back->Release();
}

// A dynamic vertex buffer refilled with DISCARD and appended to with
// NOOVERWRITE: each draw shows the vertices written before it.
TEST_F(D3D9Pipeline, DynamicBufferDiscardAndNoOverwrite) {
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(8 * sizeof(ScreenVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kScreenFvf,
                                         D3DPOOL_DEFAULT, &vb, nullptr),
              D3D_OK);
    DiffuseOnly();
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetFVF(kScreenFvf);
    device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    auto quad = [](float x, D3DCOLOR c, ScreenVertex* out) {
        ScreenVertex v[4] = {{x - 0.5f, -0.5f, 0.5f, 1, c, 0, 0},
                             {x + 7.5f, -0.5f, 0.5f, 1, c, 0, 0},
                             {x + 7.5f, 7.5f, 0.5f, 1, c, 0, 0},
                             {x - 0.5f, 7.5f, 0.5f, 1, c, 0, 0}};
        std::memcpy(out, v, sizeof(v));
    };
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    device->BeginScene();
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
    quad(0, 0xFFFF0000, static_cast<ScreenVertex*>(p));
    vb->Unlock();
    device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    ASSERT_EQ(vb->Lock(4 * sizeof(ScreenVertex), 4 * sizeof(ScreenVertex), &p, D3DLOCK_NOOVERWRITE), D3D_OK);
    quad(8, 0xFF00FF00, static_cast<ScreenVertex*>(p));
    vb->Unlock();
    device->DrawPrimitive(D3DPT_TRIANGLEFAN, 4, 2);
    ASSERT_EQ(vb->Lock(0, 0, &p, D3DLOCK_DISCARD), D3D_OK);
    quad(16, 0xFF0000FF, static_cast<ScreenVertex*>(p));
    vb->Unlock();
    device->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    device->EndScene();
    ksd3d::Image f = Frame("dynamic_buffer");
    EXPECT_EQ(f.At(3, 3), 0xFFFF0000u);
    EXPECT_EQ(f.At(11, 3), 0xFF00FF00u);
    EXPECT_EQ(f.At(19, 3), 0xFF0000FFu);
    device->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
}

// Draws from caller memory of different strides, one large enough to grow
// the device's streaming copy and later ones that wrap around it, an
// indexed one whose vertices start at index 2: each shows its own vertices.
TEST_F(D3D9Pipeline, DrawsFromCallerMemoryKeepTheirVertices) {
    DiffuseOnly();
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    device->BeginScene();
    // 4,001 triangles (12,003 vertices of 28 bytes, 336,084 bytes): all
    // empty but the last two, a red quad over x 0..15.
    std::vector<ScreenVertex> big(12003, ScreenVertex{70.0f, 40.0f, 0.5f, 1, 0xFFFFFFFF, 0, 0});
    const ScreenVertex red[6] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFF0000, 0, 0}, {15.5f, -0.5f, 0.5f, 1, 0xFFFF0000, 0, 0},
                                 {15.5f, 31.5f, 0.5f, 1, 0xFFFF0000, 0, 0}, {-0.5f, -0.5f, 0.5f, 1, 0xFFFF0000, 0, 0},
                                 {15.5f, 31.5f, 0.5f, 1, 0xFFFF0000, 0, 0}, {-0.5f, 31.5f, 0.5f, 1, 0xFFFF0000, 0, 0}};
    std::copy(std::begin(red), std::end(red), big.end() - 6);
    device->SetFVF(kScreenFvf);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 4001, big.data(), sizeof(ScreenVertex)), D3D_OK);
    // 20-byte vertices (no texture coordinates): a green fan over x 16..31.
    struct Plain {
        float x, y, z, rhw;
        D3DCOLOR colour;
    };
    const Plain green[4] = {{15.5f, -0.5f, 0.5f, 1, 0xFF00FF00},
                            {31.5f, -0.5f, 0.5f, 1, 0xFF00FF00},
                            {31.5f, 31.5f, 0.5f, 1, 0xFF00FF00},
                            {15.5f, 31.5f, 0.5f, 1, 0xFF00FF00}};
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, green, sizeof(Plain)), D3D_OK);
    // Indices 2..5 of six vertices: a blue quad over x 32..47 (vertices 0
    // and 1, white and out of the way, are not read).
    const Plain blue[6] = {{0, 0, 0.5f, 1, 0xFFFFFFFF},         {1, 1, 0.5f, 1, 0xFFFFFFFF},
                           {31.5f, -0.5f, 0.5f, 1, 0xFF0000FF}, {47.5f, -0.5f, 0.5f, 1, 0xFF0000FF},
                           {47.5f, 31.5f, 0.5f, 1, 0xFF0000FF}, {31.5f, 31.5f, 0.5f, 1, 0xFF0000FF}};
    const uint16_t quad[6] = {2, 3, 4, 2, 4, 5};
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 2, 4, 2, quad, D3DFMT_INDEX16, blue, sizeof(Plain)),
              D3D_OK);
    // The large draw twice more (the copies wrap around), then a yellow
    // quad over x 48..63 from 32-bit indices.
    device->SetFVF(kScreenFvf);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 4001, big.data(), sizeof(ScreenVertex)), D3D_OK);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    const Plain yellow[4] = {{47.5f, -0.5f, 0.5f, 1, 0xFFFFFF00},
                             {63.5f, -0.5f, 0.5f, 1, 0xFFFFFF00},
                             {63.5f, 31.5f, 0.5f, 1, 0xFFFFFF00},
                             {47.5f, 31.5f, 0.5f, 1, 0xFFFFFF00}};
    const uint32_t quad32[6] = {0, 1, 2, 0, 2, 3};
    EXPECT_EQ(
        device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, quad32, D3DFMT_INDEX32, yellow, sizeof(Plain)),
        D3D_OK);
    device->EndScene();
    ksd3d::Image f = Frame("caller_memory_draws");
    EXPECT_EQ(f.At(8, 16), 0xFFFF0000u);
    EXPECT_EQ(f.At(24, 16), 0xFF00FF00u);
    EXPECT_EQ(f.At(40, 16), 0xFF0000FFu);
    EXPECT_EQ(f.At(56, 16), 0xFFFFFF00u);
    EXPECT_EQ(f.At(0, 0), 0xFFFF0000u);  // white vertices 0 and 1 drew nothing
}

// An automatic-mipmap texture gets its lower levels: drawn minified to one
// pixel with mip filtering, a 4 x 4 black and white checker reads mid grey;
// a cube texture samples the face its coordinate points at.
TEST_F(D3D9Pipeline, AutomaticMipmapsAndCubeFaces) {
    uint32_t checker[16];
    for (int i = 0; i < 16; ++i) checker[i] = ((i % 4 + i / 4) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              D3D_OK);
    EXPECT_EQ(t->GetLevelCount(), 1u);
    D3DLOCKED_RECT lr;
    t->LockRect(0, &lr, nullptr, 0);
    for (int y = 0; y < 4; ++y) std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, checker + 4 * y, 16);
    t->UnlockRect(0);
    device->SetTexture(0, t);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    device->BeginScene();
    DrawRect(-0.5f, -0.5f, 0.5f, 0.5f);  // 4 texels onto one pixel: the 1 x 1 level
    device->EndScene();
    ksd3d::Image f = Frame("autogen_mipmap");
    EXPECT_TRUE(Near(f.At(0, 0), 0xFF808080u, 2)) << std::hex << f.At(0, 0);
    device->SetTexture(0, nullptr);
    t->Release();

    // A cube with a colour per face; camera-space normals as coordinates.
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    const uint32_t faces[6] = {0xFFFF0000, 0xFF00FFFF, 0xFF00FF00, 0xFFFF00FF, 0xFF0000FF, 0xFFFFFF00};
    for (int face = 0; face < 6; ++face) {
        cube->LockRect(D3DCUBEMAP_FACES(face), 0, &lr, nullptr, 0);
        std::memcpy(lr.pBits, &faces[face], 4);
        cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
    device->SetTexture(0, cube);
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    Orthographic();
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    device->BeginScene();
    // Normals +x (face 0), -y (face 3), -z (face 5) on three quads.
    const float normals[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    for (int i = 0; i < 3; ++i) {
        float x0 = -8.0f + 4.0f * float(i);
        LitVertex q[4] = {{x0, 4, 5, normals[i][0], normals[i][1], normals[i][2]},
                          {x0 + 3, 4, 5, normals[i][0], normals[i][1], normals[i][2]},
                          {x0 + 3, -4, 5, normals[i][0], normals[i][1], normals[i][2]},
                          {x0, -4, 5, normals[i][0], normals[i][1], normals[i][2]}};
        device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(LitVertex));
    }
    device->EndScene();
    f = Frame("cube_faces");
    EXPECT_EQ(f.At(6, 16), faces[0]);
    EXPECT_EQ(f.At(22, 16), faces[3]);
    EXPECT_EQ(f.At(38, 16), faces[5]);
    device->SetTexture(0, nullptr);
    cube->Release();
}

}  // namespace

namespace {

// A texture matrix moves coordinates (COUNT2: (u, v, 1, 0) times the matrix,
// so _31 translates u); flat shading takes the first vertex's colour.
TEST_F(D3D9Pipeline, TextureTransformAndFlatShading) {
    const uint32_t texels[2] = {0xFFFF0000, 0xFF00FF00};  // red | green
    IDirect3DTexture9* t = MakeTexture(2, 1, D3DFMT_A8R8G8B8, texels, 8);
    device->SetTexture(0, t);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    Orthographic();
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    struct TexVertex {
        float x, y, z, u, v;
    };
    // u 0..0.4 reads red; moved by 0.5 it reads green.
    TexVertex q[4] = {{-8, 4, 5, 0, 0}, {-2, 4, 5, 0.4f, 0}, {-2, -4, 5, 0.4f, 1}, {-8, -4, 5, 0, 1}};
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    m._31 = 0.5f;
    device->SetTransform(D3DTS_TEXTURE0, &m);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(TexVertex));
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    TexVertex moved[4] = {{0, 4, 5, 0, 0}, {4, 4, 5, 0.4f, 0}, {4, -4, 5, 0.4f, 1}, {0, -4, 5, 0, 1}};
    std::memcpy(q, moved, sizeof(q));
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, q, sizeof(TexVertex));
    device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    device->SetTexture(0, nullptr);
    // Flat shading: red, green, blue corners, all red.
    DiffuseOnly();
    device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    ColourVertex tri[3] = {{4.5f, 4, 5, 0xFFFF0000}, {8, 4, 5, 0xFF00FF00}, {4.5f, -4, 5, 0xFF0000FF}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(ColourVertex));
    device->EndScene();
    ksd3d::Image f = Frame("texture_transform_flat");
    EXPECT_EQ(f.At(12, 16), 0xFFFF0000u);  // untransformed
    EXPECT_EQ(f.At(40, 16), 0xFF00FF00u);  // moved by the matrix
    EXPECT_EQ(f.At(60, 2), 0xFFFF0000u);   // near the green corner, still the first vertex's red
    EXPECT_EQ(f.At(51, 26), 0xFFFF0000u);  // near the blue one
    t->Release();
}

}  // namespace

namespace {

// A long run that never clears its draw records keeps only the latest ones.
TEST_F(D3D9Pipeline, DrawRecordsStayBounded) {
    DiffuseOnly();
    device->BeginScene();
    const size_t total = ksd3d::kMaxDrawRecords + 10;
    for (size_t i = 0; i < total; ++i) {
        ScreenVertex v = {float(i % 64), 0.5f, 0.5f, 1, D3DCOLOR(i), 0, 0};
        device->SetFVF(kScreenFvf);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof(v)), D3D_OK);
    }
    device->EndScene();
    const auto& draws = ksd3d::Draws(device);
    EXPECT_EQ(draws.size(), ksd3d::kMaxDrawRecords / 2 + 10);
    // The newest record is the last draw's.
    ScreenVertex last;
    std::memcpy(&last, draws.back().streams[0].bytes.data(), sizeof(last));
    EXPECT_EQ(last.colour, D3DCOLOR(total - 1));

    // A lower limit: past it the records go down to half of it; a limit of
    // one keeps the last draw alone, a limit of none keeps nothing.
    const struct {
        size_t limit, draws, kept;
    } cases[] = {{8, 8, 8}, {8, 9, 5}, {8, 13, 5}, {8, 14, 6}, {1, 3, 1}, {0, 2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.draws));
        ksd3d::SetDrawRecordLimit(c.limit);
        ksd3d::ClearDraws(device);
        device->BeginScene();
        for (size_t i = 0; i < c.draws; ++i) {
            ScreenVertex v = {float(i % 64), 0.5f, 0.5f, 1, D3DCOLOR(i), 0, 0};
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof(v)), D3D_OK);
        }
        device->EndScene();
        ksd3d::SetDrawRecordLimit(ksd3d::kMaxDrawRecords);
        ASSERT_EQ(ksd3d::Draws(device).size(), c.kept);
        for (size_t k = 0; k < c.kept; ++k) {
            std::memcpy(&last, ksd3d::Draws(device)[k].streams[0].bytes.data(), sizeof(last));
            EXPECT_EQ(last.colour, D3DCOLOR(c.draws - c.kept + k)) << k;
        }
    }
}

// A program that keeps no records (as the game does) still has every draw
// checked and drawn: bad draws answer INVALIDCALL and draw nothing.
TEST_F(D3D9Pipeline, WithoutRecordsDrawsAreStillCheckedAndDrawn) {
    struct RecordsBack {
        ~RecordsBack() { ksd3d::SetDrawRecordLimit(ksd3d::kMaxDrawRecords); }
    } restore;
    ksd3d::SetDrawRecordLimit(0);
    DiffuseOnly();
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    device->BeginScene();
    DrawRect(-0.5f, -0.5f, 15.5f, 31.5f, 0xFF00FF00);
    // Two triangles over x 16..31 whose second reaches vertex 4 of 4.
    ScreenVertex v[4] = {{15.5f, -0.5f, 0.5f, 1, 0xFFFF0000, 0, 0},
                         {31.5f, -0.5f, 0.5f, 1, 0xFFFF0000, 0, 0},
                         {31.5f, 31.5f, 0.5f, 1, 0xFFFF0000, 0, 0},
                         {15.5f, 31.5f, 0.5f, 1, 0xFFFF0000, 0, 0}};
    const uint16_t outOfRange[6] = {0, 1, 2, 0, 2, 4};
    EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, outOfRange, D3DFMT_INDEX16, v,
                                             sizeof(ScreenVertex)),
              D3DERR_INVALIDCALL);
    // Six vertices asked of a vertex buffer holding four.
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(v), 0, kScreenFvf, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
    void* p = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    std::memcpy(p, v, sizeof(v));
    vb->Unlock();
    device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3DERR_INVALIDCALL);
    // The same indices within range draw blue over x 32..47.
    for (ScreenVertex& each : v) {
        each.x += 16.0f;
        each.colour = 0xFF0000FF;
    }
    const uint16_t inRange[6] = {0, 1, 2, 0, 2, 3};
    EXPECT_EQ(
        device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, inRange, D3DFMT_INDEX16, v, sizeof(ScreenVertex)),
        D3D_OK);
    device->EndScene();
    device->SetStreamSource(0, nullptr, 0, 0);
    vb->Release();
    EXPECT_TRUE(ksd3d::Draws(device).empty());
    ksd3d::Image f = Frame("draws_without_records");
    EXPECT_EQ(f.At(8, 16), 0xFF00FF00u);
    EXPECT_EQ(f.At(24, 16), kBlack);
    EXPECT_EQ(f.At(40, 16), 0xFF0000FFu);
    EXPECT_EQ(f.At(56, 16), kBlack);
}

}  // namespace

namespace {

// Block-compressed textures with four levels, once uploaded as the GL's
// compressed formats and once decoded at upload (KS_D3D9_S3TC=off): both
// must show the same texels.
class D3D9BlockTextures : public D3D9Pipeline, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        if (GetParam())
            unsetenv("KS_D3D9_S3TC");
        else
            setenv("KS_D3D9_S3TC", "off", 1);
        D3D9Pipeline::SetUp();
    }
    void TearDown() override {
        D3D9Pipeline::TearDown();
        unsetenv("KS_D3D9_S3TC");
    }
};

// One solid block per 4x4 of the level: colour end points both `colour`
// (index 0 everywhere), alpha `alpha` (DXT3: its top nibble; DXT5: both
// end points, index 0).
void SolidBlock(D3DFORMAT format, uint16_t colour, uint8_t alpha, uint8_t* out) {
    uint8_t* c = out;
    if (format != D3DFMT_DXT1) {
        std::memset(out, 0, 8);
        if (format == D3DFMT_DXT3)
            std::memset(out, (alpha >> 4) * 0x11, 8);
        else
            out[0] = out[1] = alpha;
        c = out + 8;
    }
    c[0] = c[2] = uint8_t(colour);
    c[1] = c[3] = uint8_t(colour >> 8);
    c[4] = c[5] = c[6] = c[7] = 0;
}

TEST_P(D3D9BlockTextures, EveryLevelShowsItsOwnColourAndAlpha) {
    // Levels 8x8, 4x4, 2x2, 1x1: red, green, blue, white (5:6:5).
    const uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    const uint8_t alphas[4] = {0xFF, 0x80, 0x40, 0x20};
    const D3DFORMAT formats[3] = {D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5};
    // Over black with SRCALPHA / INVSRCALPHA: colour x alpha. DXT1 has no
    // alpha here (read as 1); DXT3 keeps the top nibble (0x80 -> 8 * 17 = 136).
    const D3DCOLOR want[3][4] = {{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF},
                                 {0xFF0000, 0x008800, 0x000044, 0x222222},
                                 {0xFF0000, 0x008000, 0x000040, 0x202020}};
    IDirect3DTexture9* textures[3] = {};
    for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(device->CreateTexture(8, 8, 4, 0, formats[f], D3DPOOL_MANAGED, &textures[f], nullptr), D3D_OK);
        for (UINT level = 0; level < 4; ++level) {
            D3DLOCKED_RECT lr;
            ASSERT_EQ(textures[f]->LockRect(level, &lr, nullptr, 0), D3D_OK);
            const UINT blocks = level == 0 ? 2 : 1, bytes = formats[f] == D3DFMT_DXT1 ? 8 : 16;
            for (UINT by = 0; by < blocks; ++by)
                for (UINT bx = 0; bx < blocks; ++bx)
                    SolidBlock(formats[f], colours[level], alphas[level],
                               static_cast<uint8_t*>(lr.pBits) + size_t(by) * lr.Pitch + bx * bytes);
            textures[f]->UnlockRect(level);
        }
    }
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    device->BeginScene();
    // Row f, column level: an 8x8 square sampling only that level.
    for (int f = 0; f < 3; ++f) {
        device->SetTexture(0, textures[f]);
        for (DWORD level = 0; level < 4; ++level) {
            device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, level);
            const float x = 8.0f * float(level), y = 8.0f * float(f);
            DrawRect(x - 0.5f, y - 0.5f, x + 7.5f, y + 7.5f);
        }
    }
    device->EndScene();
    ksd3d::Image frame = Frame(GetParam() ? "dxt_levels_blocks" : "dxt_levels_decoded");
    for (int f = 0; f < 3; ++f)
        for (int level = 0; level < 4; ++level) {
            const D3DCOLOR got = frame.At(UINT(8 * level + 3), UINT(8 * f + 3)) & 0xFFFFFF;
            EXPECT_TRUE(Near(got, want[f][level], 2)) << "format row " << f << " level " << level;
        }
    device->SetTexture(0, nullptr);
    for (IDirect3DTexture9* t : textures) t->Release();
}

INSTANTIATE_TEST_SUITE_P(UploadWays, D3D9BlockTextures, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? std::string("GLBlocks") : std::string("Decoded");
                         });

}  // namespace

namespace {

// A 4 x 4 texture of three levels, each one colour: red, green, blue. A
// linear mip filter reads level log2(rho) (rho: texels per pixel step,
// the larger axis), blending the two levels around it by its fraction; at
// a whole level or when magnified it reads that one level alone. The
// frame's pixels show which levels each quad read: whole-level scales
// exactly one colour, others a blend worked out by hand.
TEST_F(D3D9Pipeline, LinearMipFilterReadsWholeLevelsAloneAndBlendsBetweenThem) {
    const D3DCOLOR levels[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    for (UINT l = 0; l < 3; ++l) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(t->LockRect(l, &lr, nullptr, 0), D3D_OK);
        const UINT side = 4u >> l;
        for (UINT y = 0; y < side; ++y)
            for (UINT x = 0; x < side; ++x)
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + 4 * x, &levels[l], 4);
        t->UnlockRect(l);
    }
    device->SetTexture(0, t);
    for (DWORD f : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER})
        device->SetSamplerState(0, D3DSAMPLERSTATETYPE(f), D3DTEXF_LINEAR);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, kBlack, 1.0f, 0);
    struct Case {
        float x0, y0, x1, y1;  // pre-transformed rectangle
        float bias;            // D3DSAMP_MIPMAPLODBIAS
        UINT px, py;           // a pixel inside it
        D3DCOLOR want;
        int tolerance;
    };
    const Case cases[] = {
        {-0.5f, -0.5f, 3.5f, 3.5f, 0.0f, 1, 1, levels[0], 0},    // 4 texels on 4 pixels: level 0
        {7.5f, -0.5f, 9.5f, 1.5f, 0.0f, 8, 0, levels[1], 0},     // on 2: level 1
        {11.5f, -0.5f, 12.5f, 0.5f, 0.0f, 12, 0, levels[2], 0},  // on 1: level 2
        {15.5f, -0.5f, 23.5f, 7.5f, 0.0f, 19, 3, levels[0], 0},  // on 8: magnified, level 0
        {31.5f, -0.5f, 35.5f, 1.5f, 0.0f, 33, 0, levels[1], 0},  // 4 x 2 pixels: rho 2, level 1
        {39.5f, -0.5f, 43.5f, 3.5f, 1.0f, 41, 1, levels[1], 0},  // level 0 biased by one: level 1
        // On 3 pixels: log2(4/3) = 0.415 of the way to level 1: red
        // 255 * 0.585 = 149, green 255 * 0.415 = 106. The rasterizer works
        // the level out approximately (as OpenGL allows), here 0.39 of the
        // way; a quad read at one level alone would be 106 off.
        {25.5f, -0.5f, 28.5f, 2.5f, 0.0f, 27, 1, 0xFF956A00, 10},
        // 4 on 4 biased by a half: red and green by halves.
        {47.5f, -0.5f, 51.5f, 3.5f, 0.5f, 49, 1, 0xFF808000, 3},
        // Magnified, 4 on 6, but biased by one: log2(4/6) + 1 = 0.415, the
        // same blend as 4 on 3.
        {55.5f, -0.5f, 61.5f, 5.5f, 1.0f, 58, 2, 0xFF956A00, 10},
    };
    device->BeginScene();
    for (const Case& c : cases) {
        device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, F(c.bias));
        DrawRect(c.x0, c.y0, c.x1, c.y1);
    }
    device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, F(0.0f));
    // 4 on 4 read through a bump stage whose 4 x 1 texels (du 0, 32, 64,
    // 96 of 127, point-sampled, one a pixel) move u by half of du: half a
    // texel more each pixel, rho 1 + 0.5 * 4 * 32 / 127 = 1.504, level
    // 0.589: red 255 * 0.411 = 105, green 150. The vertices alone would
    // say level 0.
    const uint16_t bumps[4] = {0, 32, 64, 96};
    IDirect3DTexture9* bump = MakeTexture(4, 1, D3DFMT_V8U8, bumps, 8);
    ASSERT_NE(bump, nullptr);
    device->SetTexture(0, bump);
    device->SetTexture(1, t);
    for (DWORD f : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER}) {
        device->SetSamplerState(0, D3DSAMPLERSTATETYPE(f), D3DTEXF_POINT);
        device->SetSamplerState(1, D3DSAMPLERSTATETYPE(f), D3DTEXF_LINEAR);
    }
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP);
    device->SetTextureStageState(0, D3DTSS_BUMPENVMAT00, F(0.5f));
    device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    DrawRect(-0.5f, 7.5f, 3.5f, 11.5f);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTexture(1, nullptr);
    device->SetTexture(0, t);
    for (DWORD f : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER})
        device->SetSamplerState(0, D3DSAMPLERSTATETYPE(f), D3DTEXF_LINEAR);
    bump->Release();
    // Transformed quads (x -8..8, y 4..-4 on the 64 x 32 target, 4 pixels
    // a unit): 1 unit square reads level 0, half a unit level 1; the
    // second drawn through 16-bit indices.
    Orthographic();
    struct TexVertex {
        float x, y, z;
        D3DCOLOR colour;
        float u, v;
    };
    const TexVertex whole[4] = {{-8, 0, 5, 0xFFFFFFFF, 0, 0},
                                {-7, 0, 5, 0xFFFFFFFF, 1, 0},
                                {-7, -1, 5, 0xFFFFFFFF, 1, 1},
                                {-8, -1, 5, 0xFFFFFFFF, 0, 1}};
    const TexVertex half[4] = {{-6, 0, 5, 0xFFFFFFFF, 0, 0},
                               {-5.5f, 0, 5, 0xFFFFFFFF, 1, 0},
                               {-5.5f, -0.5f, 5, 0xFFFFFFFF, 1, 1},
                               {-6, -0.5f, 5, 0xFFFFFFFF, 0, 1}};
    const uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, whole, sizeof(TexVertex));
    device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, quad, D3DFMT_INDEX16, half, sizeof(TexVertex));
    device->EndScene();
    ksd3d::Image f = Frame("mip_levels_whole_and_between");
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        EXPECT_TRUE(Near(f.At(cases[i].px, cases[i].py), cases[i].want, cases[i].tolerance)) << "case " << i;
    EXPECT_EQ(f.At(1, 17), levels[0]);
    EXPECT_EQ(f.At(8, 16), levels[1]);
    EXPECT_TRUE(Near(f.At(1, 9), 0xFF699600, 10)) << "through a bump stage";
    device->SetTexture(0, nullptr);
    t->Release();
}

// Blending by source alpha and its complement over a blue target: a pixel
// of alpha 1 (a texture format without alpha, or selected away from a
// translucent vertex colour) shows its source exactly, target alpha 255;
// any alpha below 1 (vertex, texture, texture factor, a complemented 1)
// blends by hand: src * a + dst * (1 - a).
TEST_F(D3D9Pipeline, SourceOverBlendOfOpaqueAndTranslucentSources) {
    const uint32_t yellowX = 0x00FFFF00;  // X8R8G8B8: the top byte is not alpha
    const uint32_t yellowHalf = 0x80FFFF00;
    IDirect3DTexture9* opaque = MakeTexture(1, 1, D3DFMT_X8R8G8B8, &yellowX, 4);
    IDirect3DTexture9* translucent = MakeTexture(1, 1, D3DFMT_A8R8G8B8, &yellowHalf, 4);
    ASSERT_TRUE(opaque && translucent);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80FFFFFF);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    struct Case {
        IDirect3DTexture9* texture;
        D3DCOLOR vertex;
        DWORD alphaOp, alphaArg1, alphaArg2;
        D3DCOLOR want;
    };
    // Half of 255 is 0x80 / 255 = 0.502: yellow over blue gives red and
    // green 128, blue 127; alpha 0.502 * 0.502 + 0.498 = 0.75 (191).
    const D3DCOLOR halfway = 0xBF80807F;
    const Case cases[] = {
        {opaque, 0xFFFFFFFF, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFFFFFF00},
        {opaque, 0x80FFFFFF, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, halfway},
        {opaque, 0x80FFFFFF, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0xFFFFFF00},
        {translucent, 0xFFFFFFFF, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, halfway},
        {opaque, 0xFFFFFFFF, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TFACTOR, halfway},
        {opaque, 0xFFFFFFFF, D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, 0xFF0000FF},
    };
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    device->BeginScene();
    const int n = int(sizeof(cases) / sizeof(cases[0]));
    for (int i = 0; i < n; ++i) {
        device->SetTexture(0, cases[i].texture);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, cases[i].alphaOp);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, cases[i].alphaArg1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, cases[i].alphaArg2);
        const float x = 8.0f * float(i);
        DrawRect(x - 0.5f, -0.5f, x + 7.5f, 7.5f, cases[i].vertex);
    }
    device->EndScene();
    ksd3d::Image f = Frame("source_over_opaque_and_translucent");
    for (int i = 0; i < n; ++i) EXPECT_TRUE(Near(f.At(UINT(8 * i + 4), 4), cases[i].want)) << "case " << i;
    EXPECT_EQ(f.At(4, 4), 0xFFFFFF00u);  // exactly
    EXPECT_EQ(f.At(20, 4), 0xFFFFFF00u);
    device->SetTexture(0, nullptr);
    opaque->Release();
    translucent->Release();
}

}  // namespace
