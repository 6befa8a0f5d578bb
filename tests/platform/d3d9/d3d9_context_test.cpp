// Devices made one after another on one thread share the headless OpenGL
// context: the first device's context is kept and handed to the next. A
// device on a kept context must not be able to tell: it draws what a device
// on a new context draws, and nothing the previous device made or left set
// reaches it.
#include <epoxy/gl.h>

#include <cstring>

#include "d3d9_raster_fixture.h"
#include "platform/backend.h"
#include "platform/d3dx9.h"

namespace {

const D3DCOLOR kSky = 0xFF102030;
const D3DCOLOR kMagenta = 0xFFFF00FF;

struct Counts {
    unsigned made = 0, handedOn = 0;
};
Counts ContextCounts() {
    Counts c;
    PlatformHeadlessGLContextCounts(&c.made, &c.handedOn);
    return c;
}

// What GL holds of the state a draw depends on, named, read from the
// current context: switches, blending, depth, stencil, clear values,
// rasterization, viewport and scissor, pixel store, the program, the array
// buffer and the textures of units 0..15.
std::vector<std::pair<std::string, double>> GlStart() {
    std::vector<std::pair<std::string, double>> state;
#define KS_ITEM(e) \
    { e, #e }
    const struct {
        GLenum e;
        const char* name;
    } caps[] = {KS_ITEM(GL_BLEND),
                KS_ITEM(GL_DEPTH_TEST),
                KS_ITEM(GL_STENCIL_TEST),
                KS_ITEM(GL_SCISSOR_TEST),
                KS_ITEM(GL_CULL_FACE),
                KS_ITEM(GL_POLYGON_OFFSET_FILL),
                KS_ITEM(GL_POLYGON_OFFSET_LINE),
                KS_ITEM(GL_POLYGON_OFFSET_POINT),
                KS_ITEM(GL_DEPTH_CLAMP),
                KS_ITEM(GL_DITHER),
                KS_ITEM(GL_PROGRAM_POINT_SIZE),
                KS_ITEM(GL_COLOR_LOGIC_OP),
                KS_ITEM(GL_FRAMEBUFFER_SRGB),
                KS_ITEM(GL_RASTERIZER_DISCARD),
                KS_ITEM(GL_PRIMITIVE_RESTART)},
      values[] = {KS_ITEM(GL_BLEND_SRC_RGB),
                  KS_ITEM(GL_BLEND_DST_RGB),
                  KS_ITEM(GL_BLEND_SRC_ALPHA),
                  KS_ITEM(GL_BLEND_DST_ALPHA),
                  KS_ITEM(GL_BLEND_EQUATION_RGB),
                  KS_ITEM(GL_BLEND_EQUATION_ALPHA),
                  KS_ITEM(GL_BLEND_COLOR),
                  KS_ITEM(GL_DEPTH_FUNC),
                  KS_ITEM(GL_DEPTH_WRITEMASK),
                  KS_ITEM(GL_DEPTH_RANGE),
                  KS_ITEM(GL_DEPTH_CLEAR_VALUE),
                  KS_ITEM(GL_STENCIL_FUNC),
                  KS_ITEM(GL_STENCIL_REF),
                  KS_ITEM(GL_STENCIL_VALUE_MASK),
                  KS_ITEM(GL_STENCIL_WRITEMASK),
                  KS_ITEM(GL_STENCIL_FAIL),
                  KS_ITEM(GL_STENCIL_PASS_DEPTH_FAIL),
                  KS_ITEM(GL_STENCIL_PASS_DEPTH_PASS),
                  KS_ITEM(GL_STENCIL_BACK_FUNC),
                  KS_ITEM(GL_STENCIL_BACK_REF),
                  KS_ITEM(GL_STENCIL_BACK_WRITEMASK),
                  KS_ITEM(GL_STENCIL_BACK_PASS_DEPTH_PASS),
                  KS_ITEM(GL_STENCIL_CLEAR_VALUE),
                  KS_ITEM(GL_COLOR_WRITEMASK),
                  KS_ITEM(GL_COLOR_CLEAR_VALUE),
                  KS_ITEM(GL_CULL_FACE_MODE),
                  KS_ITEM(GL_FRONT_FACE),
                  KS_ITEM(GL_POLYGON_MODE),
                  KS_ITEM(GL_POLYGON_OFFSET_FACTOR),
                  KS_ITEM(GL_POLYGON_OFFSET_UNITS),
                  KS_ITEM(GL_VIEWPORT),
                  KS_ITEM(GL_SCISSOR_BOX),
                  KS_ITEM(GL_PACK_ALIGNMENT),
                  KS_ITEM(GL_UNPACK_ALIGNMENT),
                  KS_ITEM(GL_UNPACK_ROW_LENGTH),
                  KS_ITEM(GL_PROVOKING_VERTEX),
                  KS_ITEM(GL_POINT_SPRITE_COORD_ORIGIN),
                  KS_ITEM(GL_CURRENT_PROGRAM),
                  KS_ITEM(GL_ARRAY_BUFFER_BINDING),
                  KS_ITEM(GL_ACTIVE_TEXTURE)};
#undef KS_ITEM
    for (const auto& c : caps) state.emplace_back(c.name, glIsEnabled(c.e));
    for (const auto& v : values) {
        GLfloat f[4] = {-7, -7, -7, -7};  // what a query leaves alone stays -7 in both
        glGetFloatv(v.e, f);
        for (int k = 0; k < 4; ++k) state.emplace_back(std::string(v.name) + "[" + std::to_string(k) + "]", f[k]);
    }
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    for (GLenum u = 0; u < 16; ++u) {
        glActiveTexture(GL_TEXTURE0 + u);
        GLint t2d = -1, cube = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &t2d);
        glGetIntegerv(GL_TEXTURE_BINDING_CUBE_MAP, &cube);
        state.emplace_back("unit " + std::to_string(u) + " 2D", t2d);
        state.emplace_back("unit " + std::to_string(u) + " cube", cube);
    }
    glActiveTexture(GLenum(active));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return state;
}

class D3D9KeptContext : public D3D9RasterTest {
protected:
    // The fixture's device is not used: each test makes its own in turn.
    void SetUp() override { D3D9Test::SetUp(); }

    void Release() {
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d) {
            EXPECT_EQ(d3d->Release(), 0u);
        }
        device = nullptr;
        d3d = nullptr;
    }

    IDirect3DPixelShader9* PixelShader(const char* text) {
        ID3DXBuffer* tokens = nullptr;
        EXPECT_EQ(D3DXAssembleShader(text, UINT(std::strlen(text)), nullptr, nullptr, 0, &tokens, nullptr), D3D_OK);
        if (!tokens) return nullptr;
        IDirect3DPixelShader9* ps = nullptr;
        EXPECT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(tokens->GetBufferPointer()), &ps), D3D_OK);
        tokens->Release();
        return ps;
    }

    // A device that sets, draws and copies with as much as it can away from
    // Direct3D's (and GL's) defaults, and goes away leaving it all set:
    // blending, depth, two-sided stencil, scissor, viewport, colour mask,
    // culling, wireframe, depth bias, clear values, magenta textures on the
    // units a pixel shader samples, vertex and index buffers, a render
    // target texture, a scaled copy (its program and tap textures) and a
    // presented frame. `names`, when given, gets the GL textures alive while
    // it draws.
    void MakeAMessAndLeave(std::vector<GLuint>* names = nullptr) {
        Create(Windowed(64, 32));
        ASSERT_NE(device, nullptr);
        const uint32_t magenta[4] = {kMagenta, kMagenta, kMagenta, kMagenta};
        IDirect3DTexture9* textures[4] = {};
        for (DWORD s = 0; s < 4; ++s) {
            textures[s] = MakeTexture(2, 2, D3DFMT_A8R8G8B8, magenta, 8);
            device->SetTexture(s, textures[s]);
            device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            device->SetSamplerState(s, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
        }
        IDirect3DPixelShader9* ps = PixelShader("ps_1_1\ntex t0\ntex t1\ntex t2\ntex t3\nadd r0, t0, t3\n");
        ASSERT_NE(ps, nullptr);
        device->SetPixelShader(ps);
        const struct {
            D3DRENDERSTATETYPE state;
            DWORD value;
        } states[] = {
            {D3DRS_ALPHABLENDENABLE, TRUE},
            {D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR},
            {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
            {D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT},
            {D3DRS_SEPARATEALPHABLENDENABLE, TRUE},
            {D3DRS_SRCBLENDALPHA, D3DBLEND_BLENDFACTOR},
            {D3DRS_BLENDFACTOR, 0x80402010},
            {D3DRS_ZFUNC, D3DCMP_GREATER},
            {D3DRS_STENCILENABLE, TRUE},
            {D3DRS_STENCILFUNC, D3DCMP_EQUAL},
            {D3DRS_STENCILREF, 3},
            {D3DRS_STENCILMASK, 0x0F},
            {D3DRS_STENCILWRITEMASK, 0xF0},
            {D3DRS_STENCILPASS, D3DSTENCILOP_INCR},
            {D3DRS_TWOSIDEDSTENCILMODE, TRUE},
            {D3DRS_CCW_STENCILFUNC, D3DCMP_NEVER},
            {D3DRS_SCISSORTESTENABLE, TRUE},
            {D3DRS_COLORWRITEENABLE, 0x1},  // red only
            {D3DRS_CULLMODE, D3DCULL_CW},
            {D3DRS_FILLMODE, D3DFILL_WIREFRAME},
            {D3DRS_DEPTHBIAS, 0x3C000000},           // 0.0078125
            {D3DRS_SLOPESCALEDEPTHBIAS, 0x40000000}  // 2.0
        };
        for (const auto& s : states) device->SetRenderState(s.state, s.value);
        const RECT scissor = {3, 5, 30, 21};
        device->SetScissorRect(&scissor);
        D3DVIEWPORT9 viewport = {4, 4, 20, 10, 0.25f, 0.75f};
        device->SetViewport(&viewport);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0x11223344, 0.3f, 7),
                  D3D_OK);

        // Indexed triangles from a vertex and an index buffer.
        const ScreenVertex quad[4] = {{0, 0, 0.6f, 1, 0xFF00FF00, 0, 0},
                                      {40, 0, 0.6f, 1, 0xFF00FF00, 1, 0},
                                      {40, 30, 0.6f, 1, 0xFF00FF00, 1, 1},
                                      {0, 30, 0.6f, 1, 0xFF00FF00, 0, 1}};
        const WORD indices[6] = {0, 1, 2, 0, 2, 3};
        IDirect3DVertexBuffer9* vb = nullptr;
        IDirect3DIndexBuffer9* ib = nullptr;
        ASSERT_EQ(device->CreateVertexBuffer(sizeof(quad), 0, kScreenFvf, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
        ASSERT_EQ(device->CreateIndexBuffer(sizeof(indices), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
        void* p = nullptr;
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, quad, sizeof(quad));
        vb->Unlock();
        ib->Lock(0, 0, &p, 0);
        std::memcpy(p, indices, sizeof(indices));
        ib->Unlock();
        device->BeginScene();
        device->SetFVF(kScreenFvf);
        device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
        device->SetIndices(ib);
        EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);

        // A render target texture drawn into, then copied scaled.
        IDirect3DTexture9* target = nullptr;
        ASSERT_EQ(
            device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
            D3D_OK);
        IDirect3DSurface9* level = nullptr;
        IDirect3DSurface9* back = nullptr;
        IDirect3DSurface9* wide = nullptr;
        target->GetSurfaceLevel(0, &level);
        device->GetRenderTarget(0, &back);
        ASSERT_EQ(device->CreateRenderTarget(24, 12, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &wide, nullptr),
                  D3D_OK);
        device->SetRenderTarget(0, level);
        EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
        EXPECT_EQ(device->StretchRect(level, nullptr, wide, nullptr, D3DTEXF_LINEAR), D3D_OK);
        device->SetRenderTarget(0, back);
        device->SetScissorRect(&scissor);
        device->SetViewport(&viewport);
        EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
        device->EndScene();
        EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

        if (names) {
            // The textures are GL's while the device lives (its context is current).
            for (GLuint n = 1; n < 256; ++n)
                if (glIsTexture(n)) names->push_back(n);
        }
        // Everything goes, with every state still set.
        wide->Release();
        level->Release();
        back->Release();
        target->Release();
        vb->Release();
        ib->Release();
        device->SetPixelShader(nullptr);
        ps->Release();
        for (DWORD s = 0; s < 4; ++s) {
            device->SetTexture(s, nullptr);
            textures[s]->Release();
        }
        Release();
    }

    // A scene in Direct3D's default states: a point-sampled 2 x 2 texture
    // over the left square, an untextured band, and two rectangles where
    // the nearer one (drawn first) hides the farther one. `start` gets the
    // GL state the device starts from (GlStart).
    ksd3d::Image DrawScene(const std::string& name, std::vector<std::pair<std::string, double>>* start) {
        Create(Windowed(64, 32));
        ksd3d::Image frame;
        if (!device) return frame;
        *start = GlStart();
        const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
        IDirect3DTexture9* t = MakeTexture(2, 2, D3DFMT_A8R8G8B8, texels, 8);
        EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, kSky, 1.0f, 0),
                  D3D_OK);
        device->BeginScene();
        device->SetTexture(0, t);
        DrawRect(-0.5f, -0.5f, 31.5f, 31.5f);
        device->SetTexture(0, nullptr);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        DrawRect(31.5f, -0.5f, 63.5f, 7.5f, 0xFFFF8040);
        DrawRect(39.5f, 7.5f, 55.5f, 23.5f, 0xFF00FFFF, 0.7f);
        DrawRect(47.5f, 15.5f, 63.5f, 31.5f, 0xFFFFFF00, 0.8f);
        device->EndScene();
        frame = Frame(name);
        t->Release();
        Release();
        return frame;
    }
};

// Between a device on a new context and one on a kept context another
// device leaves everything set: both start from the same GL state, their
// pictures are the same, pixel for pixel, and show what the scene is by
// hand.
TEST_F(D3D9KeptContext, ADeviceOnAKeptContextDrawsWhatOneOnANewContextDraws) {
    PlatformDropKeptGLContext();
    const Counts start = ContextCounts();
    std::vector<std::pair<std::string, double>> freshStart, keptStart;
    const ksd3d::Image fresh = DrawScene("context_new", &freshStart);
    const Counts afterFresh = ContextCounts();
    EXPECT_EQ(afterFresh.made, start.made + 1);
    EXPECT_EQ(afterFresh.handedOn, start.handedOn);

    MakeAMessAndLeave();
    const ksd3d::Image kept = DrawScene("context_kept", &keptStart);
    const Counts end = ContextCounts();
    EXPECT_EQ(end.made, afterFresh.made) << "the later devices were to get the kept context";
    EXPECT_EQ(end.handedOn, afterFresh.handedOn + 2);

    ASSERT_EQ(keptStart.size(), freshStart.size());
    for (size_t i = 0; i < freshStart.size(); ++i)
        EXPECT_EQ(keptStart[i].second, freshStart[i].second) << keptStart[i].first;
    ASSERT_EQ(fresh.argb.size(), size_t(64 * 32));
    ASSERT_EQ(kept.argb.size(), fresh.argb.size());
    for (UINT y = 0; y < 32; ++y)
        for (UINT x = 0; x < 64; ++x) ASSERT_EQ(kept.At(x, y), fresh.At(x, y)) << "pixel " << x << ", " << y;
    const struct {
        UINT x, y;
        D3DCOLOR want;
    } pixels[] = {
        {4, 4, 0xFFFF0000},   {20, 4, 0xFF00FF00},  {4, 20, 0xFF0000FF}, {20, 20, 0xFFFFFFFF},  // texels
        {35, 4, 0xFFFF8040},  {63, 7, 0xFFFF8040},  {35, 8, kSky},                              // band
        {44, 12, 0xFF00FFFF}, {52, 20, 0xFF00FFFF},                                             // nearer
        {60, 28, 0xFFFFFF00}, {36, 28, kSky},       {60, 10, kSky},                             // farther
    };
    for (const auto& p : pixels) EXPECT_EQ(fresh.At(p.x, p.y), p.want) << p.x << ", " << p.y;
}

// The previous device's textures are gone from a kept context: GL knows
// none of their names, and a pixel shader sampling a stage the new device
// bound nothing to reads what an empty unit gives (black), not the magenta
// the previous device had bound there. The same holds for its programs.
TEST_F(D3D9KeptContext, ADeviceOnAKeptContextCannotSeeThePreviousDevicesTextures) {
    std::vector<GLuint> names;
    MakeAMessAndLeave(&names);
    EXPECT_GE(names.size(), 4u) << "the textures were to be GL's while the device drew";
    const Counts before = ContextCounts();

    Create(Windowed(64, 32));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(ContextCounts().handedOn, before.handedOn + 1);
    for (GLuint n : names) EXPECT_FALSE(glIsTexture(n)) << "texture " << n;
    for (GLuint n = 1; n < 256; ++n) {
        EXPECT_FALSE(glIsProgram(n)) << "program " << n;
        EXPECT_FALSE(glIsShader(n)) << "shader " << n;
    }
    IDirect3DPixelShader9* ps = PixelShader("ps_1_1\ntex t0\ntex t3\nadd r0, t0, t3\n");
    ASSERT_NE(ps, nullptr);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kSky, 1.0f, 0), D3D_OK);
    device->BeginScene();
    device->SetPixelShader(ps);
    DrawRect(-0.5f, -0.5f, 63.5f, 31.5f);
    device->SetPixelShader(nullptr);
    device->EndScene();
    const ksd3d::Image f = Frame("context_kept_unbound_stages");
    for (UINT y = 0; y < 32; y += 5)
        for (UINT x = 0; x < 64; x += 7) ASSERT_EQ(f.At(x, y), 0xFF000000u) << x << ", " << y;
    ps->Release();
}

}  // namespace
