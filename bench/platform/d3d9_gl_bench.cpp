// The Direct3D 9 stand-in against the same work issued as raw OpenGL calls on
// the same context (the device's own, current after any device call), on the
// same 1024 x 768 frame: (a) 10,000 small textured triangles in 100 draws,
// (b) 1,000 draws each changing texture, blend and a light, (c) one textured
// full-screen pass. Each iteration is one frame, cleared, drawn and finished
// (glFinish); after the loop both sides' frames are read back and checked.
// One frame is drawn before the timing starts, on both sides: the
// rasterizer compiles its programs for the first draws of each kind (a few
// hundred milliseconds), which no later frame pays.
// The rasterizer draws in threads of its own, which the calling thread's CPU
// time leaves out: every row is timed, and its iterations counted, in real
// time, and its CPU column is the whole process's (all threads).
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <malloc.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/d3d9.h"
#include "platform/d3d9_standin.h"

namespace {

const UINT kWidth = 1024, kHeight = 768;

// Both sides run as the game runs them. The device keeps no draw records
// (the game's main sets the same). The rasterizer takes its frame's memory
// anew each frame (about 33 KB per state change) and frees it at the end:
// left to its defaults, the C library hands that memory back to the system
// at some frames and not at others, and every page then faults in again on
// the next frame, which made either side's figure swing 5 to 20 times
// between runs. Memory freed stays with the process instead, for both.
struct AsTheGame {
    AsTheGame() {
        ksd3d::SetDrawRecordLimit(0);
        mallopt(M_TRIM_THRESHOLD, 512 << 20);
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
    }
} g_asTheGame;

struct ScreenVertex {
    float x, y, z, rhw, u, v;
};
struct LitVertex {
    float x, y, z, nx, ny, nz, u, v;
};

// A device on a 1024 x 768 back buffer, two textures, and the vertices of the
// three workloads in static buffers.
struct Scene {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DTexture9* textures[2] = {};
    IDirect3DVertexBuffer9* small = nullptr;  // 30,000 screen vertices
    IDirect3DVertexBuffer9* lit = nullptr;    // 1,000 quads of 6 lit vertices
    IDirect3DVertexBuffer9* full = nullptr;   // one full-screen quad (6)
    std::vector<ScreenVertex> smallVerts, fullVerts;
    std::vector<LitVertex> litVerts;
    std::vector<uint32_t> texels[2];

    bool Start() {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        if (!d3d) return false;
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = kWidth;
        pp.BackBufferHeight = kHeight;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device)))
            return false;
        for (int t = 0; t < 2; ++t) {
            texels[t].resize(64 * 64);
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    texels[t][size_t(y) * 64 + x] = ((x / 8 + y / 8 + t) & 1) ? 0xFFE0A040u : 0xFF4080E0u;
            device->CreateTexture(64, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[t], nullptr);
            D3DLOCKED_RECT lr;
            textures[t]->LockRect(0, &lr, nullptr, 0);
            for (int y = 0; y < 64; ++y)
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &texels[t][size_t(y) * 64], 256);
            textures[t]->UnlockRect(0);
        }
        // (a) 10,000 triangles of about 20 pixels on a 100 x 100 grid.
        for (int i = 0; i < 10000; ++i) {
            float x = float(i % 100) * 10.0f + 4.0f, y = float(i / 100) * 7.5f + 2.0f;
            smallVerts.push_back({x, y, 0.5f, 1, 0, 0});
            smallVerts.push_back({x + 6, y, 0.5f, 1, 1, 0});
            smallVerts.push_back({x, y + 6, 0.5f, 1, 0, 1});
        }
        // (b) 1,000 quads of 16 x 16 pixels facing the camera.
        for (int i = 0; i < 1000; ++i) {
            float x = -1.0f + float(i % 40) * 0.05f, y = 1.0f - float(i / 40) * 0.066f;
            float x1 = x + 0.03f, y1 = y - 0.04f;
            LitVertex q[6] = {{x, y, 0.5f, 0, 0, -1, 0, 0},   {x1, y, 0.5f, 0, 0, -1, 1, 0},
                              {x, y1, 0.5f, 0, 0, -1, 0, 1},  {x1, y, 0.5f, 0, 0, -1, 1, 0},
                              {x1, y1, 0.5f, 0, 0, -1, 1, 1}, {x, y1, 0.5f, 0, 0, -1, 0, 1}};
            litVerts.insert(litVerts.end(), q, q + 6);
        }
        // (c) the whole frame.
        const float r = kWidth - 0.5f, b = kHeight - 0.5f;
        fullVerts = {{-0.5f, -0.5f, 0.5f, 1, 0, 0}, {r, -0.5f, 0.5f, 1, 16, 0}, {-0.5f, b, 0.5f, 1, 0, 12},
                     {r, -0.5f, 0.5f, 1, 16, 0},    {r, b, 0.5f, 1, 16, 12},    {-0.5f, b, 0.5f, 1, 0, 12}};
        small = Buffer(smallVerts.data(), smallVerts.size() * sizeof(ScreenVertex));
        lit = Buffer(litVerts.data(), litVerts.size() * sizeof(LitVertex));
        full = Buffer(fullVerts.data(), fullVerts.size() * sizeof(ScreenVertex));
        return small && lit && full;
    }
    IDirect3DVertexBuffer9* Buffer(const void* data, size_t bytes) {
        IDirect3DVertexBuffer9* vb = nullptr;
        if (FAILED(device->CreateVertexBuffer(UINT(bytes), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &vb, nullptr)))
            return nullptr;
        void* p = nullptr;
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, data, bytes);
        vb->Unlock();
        return vb;
    }
    void Stop() {
        for (auto* t : textures)
            if (t) t->Release();
        for (auto* b : {small, lit, full})
            if (b) b->Release();
        if (device) device->Release();
        if (d3d) d3d->Release();
    }
    // The stand-in's frame, read back through Present.
    bool FrameHasDrawing(UINT x, UINT y) {
        if (FAILED(device->Present(nullptr, nullptr, nullptr, nullptr))) return false;
        ksd3d::Image image;
        if (!ksd3d::LastPresented(device, &image)) return false;
        return (image.At(x, y) & 0xFFFFFF) != 0;
    }
};

// ---- The stand-in -----------------------------------------------------------------

void StandInScreenState(IDirect3DDevice9* d) {
    d->SetRenderState(D3DRS_ZENABLE, FALSE);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    d->SetStreamSource(0, nullptr, 0, 0);
}

void BM_StandIn_SmallTriangles(benchmark::State& state) {
    Scene s;
    if (!s.Start()) return state.SkipWithError("no device");
    IDirect3DDevice9* d = s.device;
    StandInScreenState(d);
    d->SetTexture(0, s.textures[0]);
    d->SetStreamSource(0, s.small, 0, sizeof(ScreenVertex));
    auto frame = [&] {
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        d->BeginScene();
        for (int i = 0; i < 100; ++i) d->DrawPrimitive(D3DPT_TRIANGLELIST, UINT(300 * i), 100);
        d->EndScene();
        ksd3d::ClearDraws(d);
        glFinish();
    };
    frame();
    for (auto _ : state) frame();
    if (!s.FrameHasDrawing(6, 3)) state.SkipWithError("the triangles were not drawn");
    d->SetTexture(0, nullptr);
    d->SetStreamSource(0, nullptr, 0, 0);
    s.Stop();
}

// `state.range(0)`: the draw records kept (0 as the game, or as the tests).
void BM_StandIn_StateChanges(benchmark::State& state) {
    struct Records {
        explicit Records(size_t limit) { ksd3d::SetDrawRecordLimit(limit); }
        ~Records() { ksd3d::SetDrawRecordLimit(0); }
    } records(size_t(state.range(0)));
    Scene s;
    if (!s.Start()) return state.SkipWithError("no device");
    IDirect3DDevice9* d = s.device;
    d->SetRenderState(D3DRS_ZENABLE, FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    d->SetStreamSource(0, s.lit, 0, sizeof(LitVertex));
    D3DMATERIAL9 m{};
    m.Diffuse = {1, 1, 1, 1};
    d->SetMaterial(&m);
    d->LightEnable(0, TRUE);
    auto frame = [&] {
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        d->BeginScene();
        for (int i = 0; i < 1000; ++i) {
            D3DLIGHT9 l{};
            l.Type = D3DLIGHT_DIRECTIONAL;
            l.Diffuse = {0.5f + 0.0005f * float(i), 1, 1, 1};
            l.Direction = {0, 0, 1};
            d->SetTexture(0, s.textures[i & 1]);
            d->SetRenderState(D3DRS_ALPHABLENDENABLE, i & 1);
            d->SetLight(0, &l);
            d->DrawPrimitive(D3DPT_TRIANGLELIST, UINT(6 * i), 2);
        }
        d->EndScene();
        ksd3d::ClearDraws(d);
        glFinish();
    };
    frame();
    for (auto _ : state) frame();
    if (!s.FrameHasDrawing(10, 10)) state.SkipWithError("the quads were not drawn");
    d->SetTexture(0, nullptr);
    d->SetStreamSource(0, nullptr, 0, 0);
    s.Stop();
}

void BM_StandIn_FullScreen(benchmark::State& state) {
    Scene s;
    if (!s.Start()) return state.SkipWithError("no device");
    IDirect3DDevice9* d = s.device;
    StandInScreenState(d);
    d->SetTexture(0, s.textures[0]);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetStreamSource(0, s.full, 0, sizeof(ScreenVertex));
    auto frame = [&] {
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        d->BeginScene();
        d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
        d->EndScene();
        ksd3d::ClearDraws(d);
        glFinish();
    };
    frame();
    for (auto _ : state) frame();
    if (!s.FrameHasDrawing(kWidth - 2, kHeight - 2)) state.SkipWithError("the frame was not filled");
    d->SetTexture(0, nullptr);
    d->SetStreamSource(0, nullptr, 0, 0);
    s.Stop();
}

// ---- Raw OpenGL on the device's context ---------------------------------------

GLuint Program(const char* vs, const char* fs) {
    auto compile = [](GLenum kind, const char* text) {
        GLuint s = glCreateShader(kind);
        glShaderSource(s, 1, &text, nullptr);
        glCompileShader(s);
        return s;
    };
    GLuint p = glCreateProgram();
    GLuint v = compile(GL_VERTEX_SHADER, vs), f = compile(GL_FRAGMENT_SHADER, fs);
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    return ok ? p : 0;
}

// The same frame, textures and vertices as GL objects of its own.
struct RawGl {
    GLuint fbo = 0, colour = 0, tex[2] = {}, vao = 0, buffers[3] = {}, screen = 0, lit = 0;
    bool Start(Scene& s) {
        glGenFramebuffers(1, &fbo);
        glGenTextures(1, &colour);
        glBindTexture(GL_TEXTURE_2D, colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        glGenTextures(2, tex);
        for (int t = 0; t < 2; ++t) {
            glBindTexture(GL_TEXTURE_2D, tex[t]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                         s.texels[t].data());
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
        glGenVertexArrays(1, &vao);
        glGenBuffers(3, buffers);
        const void* data[3] = {s.smallVerts.data(), s.litVerts.data(), s.fullVerts.data()};
        size_t bytes[3] = {s.smallVerts.size() * sizeof(ScreenVertex), s.litVerts.size() * sizeof(LitVertex),
                           s.fullVerts.size() * sizeof(ScreenVertex)};
        for (int i = 0; i < 3; ++i) {
            glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes[i]), data[i], GL_STATIC_DRAW);
        }
        screen = Program(
            "#version 330 core\nlayout(location=0) in vec4 p; layout(location=1) in vec2 t; out vec2 uv;\n"
            "void main() { uv = t; gl_Position = vec4((p.x + 0.5) * (2.0 / 1024.0) - 1.0, (p.y + 0.5) * (2.0 / "
            "768.0) - 1.0, 0.0, 1.0); }\n",
            "#version 330 core\nin vec2 uv; uniform sampler2D s; out vec4 o; void main() { o = texture(s, uv); }\n");
        lit = Program(
            "#version 330 core\nlayout(location=0) in vec3 p; layout(location=1) in vec3 n; layout(location=2) in "
            "vec2 t;\nuniform vec4 light; uniform vec3 dir; out vec2 uv; out vec4 c;\n"
            "void main() { uv = t; c = clamp(light * max(dot(n, -dir), 0.0), 0.0, 1.0); gl_Position = vec4(p, 1.0); "
            "}\n",
            "#version 330 core\nin vec2 uv; in vec4 c; uniform sampler2D s; out vec4 o;\n"
            "void main() { o = c * texture(s, uv); }\n");
        return screen && lit && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    void Bind(int buffer, bool litLayout) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, kWidth, kHeight);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[buffer]);
        glActiveTexture(GL_TEXTURE0);
        glBindSampler(0, 0);
        for (GLuint i = 0; i < 16; ++i) glDisableVertexAttribArray(i);
        if (litLayout) {
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(LitVertex), nullptr);
            glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(LitVertex), reinterpret_cast<void*>(12));
            glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(LitVertex), reinterpret_cast<void*>(24));
            for (GLuint i = 0; i < 3; ++i) glEnableVertexAttribArray(i);
            glUseProgram(lit);
        } else {
            glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(ScreenVertex), nullptr);
            glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ScreenVertex), reinterpret_cast<void*>(16));
            glEnableVertexAttribArray(0);
            glEnableVertexAttribArray(1);
            glUseProgram(screen);
        }
    }
    bool FrameHasDrawing(UINT x, UINT y) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        uint32_t pixel = 0;
        glReadPixels(GLint(x), GLint(y), 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
        return (pixel & 0xFFFFFF) != 0;
    }
    void Stop() {
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &colour);
        glDeleteTextures(2, tex);
        glDeleteBuffers(3, buffers);
        glDeleteVertexArrays(1, &vao);
        glDeleteProgram(screen);
        glDeleteProgram(lit);
    }
};

void BM_RawGl_SmallTriangles(benchmark::State& state) {
    Scene s;
    RawGl g;
    if (!s.Start() || !g.Start(s)) return state.SkipWithError("no context");
    auto frame = [&] {
        g.Bind(0, false);
        glBindTexture(GL_TEXTURE_2D, g.tex[0]);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        for (int i = 0; i < 100; ++i) glDrawArrays(GL_TRIANGLES, 300 * i, 300);
        glFinish();
    };
    frame();
    for (auto _ : state) frame();
    if (!g.FrameHasDrawing(6, 3)) state.SkipWithError("the triangles were not drawn");
    g.Stop();
    s.Stop();
}

void BM_RawGl_StateChanges(benchmark::State& state) {
    Scene s;
    RawGl g;
    if (!s.Start() || !g.Start(s)) return state.SkipWithError("no context");
    auto frame = [&] {
        g.Bind(1, true);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        GLint light = glGetUniformLocation(g.lit, "light"), dir = glGetUniformLocation(g.lit, "dir");
        glUniform3f(dir, 0, 0, 1);
        for (int i = 0; i < 1000; ++i) {
            glBindTexture(GL_TEXTURE_2D, g.tex[i & 1]);
            if (i & 1)
                glEnable(GL_BLEND);
            else
                glDisable(GL_BLEND);
            glUniform4f(light, 0.5f + 0.0005f * float(i), 1, 1, 1);
            glDrawArrays(GL_TRIANGLES, 6 * i, 6);
        }
        glFinish();
    };
    frame();
    for (auto _ : state) frame();
    glDisable(GL_BLEND);
    if (!g.FrameHasDrawing(10, kHeight - 10)) state.SkipWithError("the quads were not drawn");
    g.Stop();
    s.Stop();
}

void BM_RawGl_FullScreen(benchmark::State& state) {
    Scene s;
    RawGl g;
    if (!s.Start() || !g.Start(s)) return state.SkipWithError("no context");
    auto frame = [&] {
        g.Bind(2, false);
        glBindTexture(GL_TEXTURE_2D, g.tex[0]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glFinish();
    };
    frame();
    for (auto _ : state) frame();
    if (!g.FrameHasDrawing(kWidth - 2, kHeight - 2)) state.SkipWithError("the frame was not filled");
    g.Stop();
    s.Stop();
}

// The graphics library's scene test as the device sees it, one frame after
// another: a 320 x 240 frame cleared, a textured blended triangle and quad
// drawn from caller memory, presented and read back. Frames per second are
// 1 / the time per iteration.
void BM_StandIn_SceneFrame(benchmark::State& state) {
    Scene s;
    if (!s.Start()) return state.SkipWithError("no device");
    IDirect3DDevice9* d = s.device;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 320;
    pp.BackBufferHeight = 240;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    IDirect3DTexture9* crate = s.textures[0];
    for (auto* b : {s.small, s.lit, s.full}) b->Release();
    s.small = s.lit = s.full = nullptr;
    if (FAILED(d->Reset(&pp))) return state.SkipWithError("no 320 x 240 frame");
    struct V {
        float x, y, z, rhw;
        D3DCOLOR c;
        float u, v;
    };
    const V tri[3] = {{10, 10, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                      {100, 10, 0.5f, 1, 0x80FFFFFF, 1, 0},
                      {10, 100, 0.5f, 1, 0xFFFFFFFF, 0, 1}};
    const V quad[4] = {{200, 10, 0.5f, 1, 0xFFFFFFFF, 0, 0},
                       {260, 10, 0.5f, 1, 0xFFFFFFFF, 1, 0},
                       {260, 70, 0.5f, 1, 0xFFFFFFFF, 1, 1},
                       {200, 70, 0.5f, 1, 0xFFFFFFFF, 0, 1}};
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    d->SetRenderState(D3DRS_ZENABLE, FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetTexture(0, crate);
    ksd3d::Image frame;
    auto draw = [&] {
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0A141E, 1.0f, 0);
        d->BeginScene();
        d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V));
        d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, quad, sizeof(V));
        d->EndScene();
        d->Present(nullptr, nullptr, nullptr, nullptr);
        ksd3d::ClearDraws(d);
    };
    draw();
    for (auto _ : state) draw();
    if (!ksd3d::LastPresented(d, &frame) || frame.At(230, 20) == 0xFF0A141Eu)
        state.SkipWithError("the scene was not drawn");
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    d->SetTexture(0, nullptr);
    s.Stop();
}

}  // namespace

// No peer: frames per second of the scene test, reported, no goal.
BENCHMARK(BM_StandIn_SceneFrame)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
// Goal: at most 1.2 x BM_RawGl_SmallTriangles.
BENCHMARK(BM_StandIn_SmallTriangles)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
// The peer of BM_StandIn_SmallTriangles.
BENCHMARK(BM_RawGl_SmallTriangles)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
// Goal: at most 1.5 x BM_RawGl_StateChanges (/0: no draw records, as the
// game). /16384: the tests' draw records kept, reported, no goal.
BENCHMARK(BM_StandIn_StateChanges)
    ->Arg(0)
    ->Arg(ksd3d::kMaxDrawRecords)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
// The peer of BM_StandIn_StateChanges.
BENCHMARK(BM_RawGl_StateChanges)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
// Goal: at most 1.2 x BM_RawGl_FullScreen.
BENCHMARK(BM_StandIn_FullScreen)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
// The peer of BM_StandIn_FullScreen.
BENCHMARK(BM_RawGl_FullScreen)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
