// The interface's frame with the busiest screen of the sample interface
// script open (the screen that puts the most elements on the 2D list,
// found by opening each in turn), at 800 x 600 on the headless stand-in
// device as the program runs it (no draw records, no copy of a presented
// frame), against SDL2's 2D renderer drawing the same draws on the same
// rasterizer (SdlPeer below says how).
//
// Rows: our renderer's frame alone (clear, the 2D pass, present), the
// interface's frame with it, the peer's frame as SDL's users draw (the
// peer), and a second peer row whose textures carry the mip levels we
// sample (labelled "Mipmapped": SDL's renderer cannot do that by itself).
// Every frame, on all sides, ends with glFinish, so a row times frames
// whose pixels are drawn.
// Most of that work runs in the rasterizer's threads, which the calling
// thread's CPU time leaves out: the rows are timed, and their iterations
// counted, in real time, and their CPU column is the whole process's (all
// threads), the work a frame takes whatever the machine's load. Before
// timing, one frame of each is drawn and each peer's picture must agree
// with ours (MenuSession::Start). Run from the build's bin/ folder (the
// sample data is read from bin/data/); KS_BENCH_PICTURES=<folder> writes
// the three pictures there (ui_ours.ppm, ui_peer.ppm,
// ui_peer_mipmapped.ppm).
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/sys/render/render.h"
#include "core/sys/render/render2d.h"
#include "graphics/gxd3d9.h"
#include "platform/backend.h"
#include "platform/d3d9_standin.h"
#include "platform/win32.h"
#include "ui/core/sprite2d.h"
#include "ui/core/ui.h"
#include "ui/core/uicontrol.h"
#include "ui/core/uilinks.h"
#include "win32/engine.h"
#include "win32/filesystem.h"
#include "win32/input.h"
#include "sample_level_session.h"

namespace {

const float kStep = 0.02f;
const int kWidth = 800, kHeight = 600;
// The two pictures agree when, below the top row, at most this share of
// the pixels differ (a colour channel off by more than 8 of 255) and the
// channels differ by at most this much on average. Sampled alike (see
// SdlPeer::Texture), the peer's picture matches ours to within 4 of 255 at
// every pixel below the top row, to the bit at all but a few hundred. The
// top row is left out: the screen's background quad has its top edge at
// y = 0, through the row's pixel centres, and the top-left fill rule of
// Direct3D 9 draws a pixel whose centre lies on a top edge (ours does),
// while OpenGL on SDL's window, whose rows run bottom up, leaves it (the
// peer's row shows the clear colour). A missing or misplaced element, a
// wrong texture, filter or blend, differs far more.
const double kMostDiffering = 0.0001;
const double kMostMeanDifference = 0.02;
// The peer as its users draw reads every picture from its full-size level
// with a bilinear filter, where Direct3D 9 (and we) read the levels that
// fit a picture drawn smaller than its size: its picture differs from
// ours along the bright edges of such pictures (the background, controls
// and glyphs), by up to a tenth of their brightness. It is held to the
// bounds it kept before the mip-mapped row existed: a few per cent of the
// pixels, a few of 255 on average. The same draws, drawn by the mip-mapped
// row, must pass the tight bounds above, which checks the draws
// themselves; these bounds check that the plain row drew them.
const double kPlainMostDiffering = 0.08;
const double kPlainMostMeanDifference = 3.0;

// No keys down, the pointer resting on the screen's left half.
class RestingPointer : public IUIInput {
public:
    bool IsKeyDown(int32_t) override { return false; }
    void GetCursor(TUIPoint* out) override { *out = {330, 170}; }
    void SetCursor(const TUIPoint&) override {}
};

// How the peer reads its textures.
enum class PeerSampling {
    // As SDL's users draw: a texture made with SDL_CreateTexture and
    // SDL_UpdateTexture, one level, its scale mode (linear or nearest)
    // set with SDL_SetTextureScaleMode from the draw's magnification
    // filter, clamped at its edges.
    AsUsersDraw,
    // Altered beyond what SDL's renderer offers: where the device
    // generates a texture's mip levels, glGenerateMipmap makes them on
    // SDL's texture too, and each draw's filters (the mip filter among
    // them) and wrap modes are set on it through SDL_GL_BindTexture.
    Mipmapped,
};

// The peer: SDL2's own 2D renderer, on its OpenGL back end, on the offscreen
// video driver (an EGL surface on the same llvmpipe rasterizer), drawing
// the draws our frame sent to the device: each draw one SDL_RenderGeometry
// call with the same vertices (positions, colours, texture coordinates),
// the same texture (its pixels read back from the device), the same blend
// factors and filters, in the same order, with SDL's batching on (SDL
// joins runs of geometry that share a texture and blend mode). Its frame
// is a clear, those calls and SDL_RenderPresent. Each device texture is
// two SDL textures, one for each way of sampling (PeerSampling), made
// from the same pixels; a frame draws with one of them.
class SdlPeer {
public:
    ~SdlPeer() { Stop(); }

    bool Start(int width, int height, std::string* error) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return Fail(error, "SDL video did not start");
        m_Video = true;
        m_Window = SDL_CreateWindow("peer", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!m_Window) return Fail(error, "SDL made no window");
        m_Renderer = SDL_CreateRenderer(m_Window, -1, SDL_RENDERER_ACCELERATED);
        if (!m_Renderer) return Fail(error, "SDL made no renderer");
        SDL_RendererInfo info;
        if (SDL_GetRendererInfo(m_Renderer, &info) != 0 || std::string(info.name) != "opengl")
            return Fail(error, "SDL's renderer is not its OpenGL one");
        m_Context = SDL_GL_GetCurrentContext();
        m_Finish = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish"));
        m_TexParameter = reinterpret_cast<void (*)(GLenum, GLenum, GLint)>(SDL_GL_GetProcAddress("glTexParameteri"));
        m_GenerateMipmap = reinterpret_cast<void (*)(GLenum)>(SDL_GL_GetProcAddress("glGenerateMipmap"));
        if (!m_Context || !m_Finish || !m_TexParameter || !m_GenerateMipmap)
            return Fail(error, "SDL's OpenGL context is not there");
        return true;
    }
    void Stop() {
        for (auto& t : m_Textures) {
            SDL_DestroyTexture(t.second.plain);
            SDL_DestroyTexture(t.second.mipped);
        }
        m_Textures.clear();
        if (m_Renderer) SDL_DestroyRenderer(m_Renderer);
        if (m_Window) SDL_DestroyWindow(m_Window);
        if (m_Video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        m_Renderer = nullptr;
        m_Window = nullptr;
        m_Video = false;
        // The stand-in's context is made current again on its next use.
        PlatformForgetCurrentGLContext();
    }

    // The draws of one frame of ours, as SDL calls.
    bool Take(const std::vector<ksd3d::DrawRecord>& draws, std::string* error) {
        MakeCurrent();
        for (const ksd3d::DrawRecord& d : draws) {
            Draw out;
            if (!Vertices(d, &out, error) || !Texture(d, &out, error) || !Blend(d, &out, error)) return false;
            m_Draws.push_back(std::move(out));
        }
        return true;
    }

    // One frame's drawing, its textures sampled as `sampling` says;
    // Present() shows it and returns when its pixels are drawn.
    void Frame(PeerSampling sampling) {
        MakeCurrent();
        SDL_SetRenderDrawColor(m_Renderer, 64, 128, 128, 0);
        SDL_RenderClear(m_Renderer);
        const bool mipped = sampling == PeerSampling::Mipmapped;
        for (const Draw& d : m_Draws) {
            SDL_Texture* texture = nullptr;
            if (d.texture && mipped) {
                texture = d.texture->mipped;
                SDL_SetTextureBlendMode(texture, d.blend);
                Sample(*d.texture, d.sampling);
            } else if (d.texture) {
                texture = d.texture->plain;
                SDL_SetTextureBlendMode(texture, d.blend);
                // Set where it changes, as a program sets a texture's
                // scale mode once (SDL sends it to OpenGL at once).
                SDL_ScaleMode now = SDL_ScaleModeNearest;
                if (SDL_GetTextureScaleMode(texture, &now) != 0 || now != d.scale)
                    SDL_SetTextureScaleMode(texture, d.scale);
            } else {
                SDL_SetRenderDrawBlendMode(m_Renderer, d.blend);
            }
            SDL_RenderGeometry(m_Renderer, texture, d.vertices.data(), int(d.vertices.size()), d.indices.data(),
                               int(d.indices.size()));
        }
    }
    void Present() {
        SDL_RenderPresent(m_Renderer);
        m_Finish();
    }
    // The frame drawn by Frame(), before it is presented, as A8R8G8B8.
    bool Read(int width, int height, std::vector<uint32_t>* argb) {
        argb->assign(size_t(width) * size_t(height), 0);
        return SDL_RenderReadPixels(m_Renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, argb->data(), width * 4) == 0;
    }
    size_t Draws() const { return m_Draws.size(); }
    size_t Triangles() const {
        size_t n = 0;
        for (const Draw& d : m_Draws) n += d.indices.size() / 3;
        return n;
    }
    size_t Textures() const { return m_Textures.size(); }
    // Makes SDL's context current (the stand-in's may be).
    void MakeCurrent() {
        SDL_GL_MakeCurrent(m_Window, nullptr);
        SDL_GL_MakeCurrent(m_Window, m_Context);
    }
    void Finish() { m_Finish(); }

private:
    // How a draw reads its texture: OpenGL's filters and wrap modes.
    struct Sampling {
        GLint minFilter = 0, magFilter = 0, wrapS = 0, wrapT = 0;
        bool operator==(const Sampling& o) const {
            return minFilter == o.minFilter && magFilter == o.magFilter && wrapS == o.wrapS && wrapT == o.wrapT;
        }
    };
    // A device texture as SDL's: as its users make it, and with mip
    // levels (where the device generates them) and the sampling that
    // texture's OpenGL texture has now.
    struct PeerTexture {
        SDL_Texture* plain = nullptr;
        SDL_Texture* mipped = nullptr;
        bool mipmapped = false;
        Sampling sampling;
    };
    struct Draw {
        std::vector<SDL_Vertex> vertices;
        std::vector<int> indices;
        PeerTexture* texture = nullptr;
        SDL_BlendMode blend = SDL_BLENDMODE_NONE;
        SDL_ScaleMode scale = SDL_ScaleModeLinear;  // as users draw
        Sampling sampling;                          // mip-mapped
    };

    static bool Fail(std::string* error, const char* what) {
        *error = std::string(what) + ": " + SDL_GetError();
        return false;
    }
    static bool Cannot(std::string* error, const std::string& what) {
        *error = "a draw the peer cannot make: " + what;
        return false;
    }
    // The device's linear pixel fog of a vertex at clip position `c`
    // (factor 1 without fog; -1 for fog the peer cannot make): by eye
    // distance under a perspective projection, else by depth.
    static float PixelFog(const ksd3d::DrawRecord& d, const float c[4]) {
        if (!d.renderStates[D3DRS_FOGENABLE]) return 1.0f;
        if (d.renderStates[D3DRS_FOGTABLEMODE] != D3DFOG_LINEAR || (d.renderStates[D3DRS_FOGCOLOR] & 0xFFFFFFu) != 0)
            return -1.0f;
        float start, end;
        std::memcpy(&start, &d.renderStates[D3DRS_FOGSTART], sizeof start);
        std::memcpy(&end, &d.renderStates[D3DRS_FOGEND], sizeof end);
        const D3DMATRIX& p = d.projection;
        const bool depth = p._14 == 0.0f && p._24 == 0.0f && p._34 == 0.0f && p._44 == 1.0f;
        const float distance = depth ? c[2] / c[3] : c[3];
        return std::min(1.0f, std::max(0.0f, (end - distance) / (end - start)));
    }
    static void Multiply(const D3DMATRIX& a, const D3DMATRIX& b, const D3DMATRIX& c, float out[4][4]) {
        float ab[4][4];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                ab[i][j] = 0.0f;
                for (int k = 0; k < 4; ++k) ab[i][j] += a.m[i][k] * b.m[k][j];
            }
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                out[i][j] = 0.0f;
                for (int k = 0; k < 4; ++k) out[i][j] += ab[i][k] * c.m[k][j];
            }
    }

    // The draw's vertices (positions, colour, one texture set; by flexible
    // format or by declaration) as SDL vertices: positions taken through
    // the world, view and projection transforms and the viewport unless
    // already transformed. The device puts pixel centres on whole numbers,
    // OpenGL half-way between them.
    static bool Vertices(const ksd3d::DrawRecord& d, Draw* out, std::string* error) {
        int position = -1, colour = -1, uv = -1;
        bool transformed = false;
        if (d.declaration.empty()) {
            const DWORD fvf = d.fvf;
            const DWORD kind = fvf & D3DFVF_POSITION_MASK;
            if (kind != D3DFVF_XYZRHW && kind != D3DFVF_XYZ) return Cannot(error, "a vertex without a position");
            transformed = kind == D3DFVF_XYZRHW;
            int at = transformed ? 16 : 12;
            position = 0;
            if (fvf & D3DFVF_NORMAL) at += 12;
            if (fvf & D3DFVF_PSIZE) at += 4;
            if (fvf & D3DFVF_DIFFUSE) colour = at, at += 4;
            if (fvf & D3DFVF_SPECULAR) at += 4;
            if (((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT) > 0) uv = at;
        } else {
            for (const D3DVERTEXELEMENT9& e : d.declaration) {
                if (e.Stream != 0 || e.UsageIndex != 0) continue;
                if (e.Usage == D3DDECLUSAGE_POSITION && e.Type == D3DDECLTYPE_FLOAT3) position = e.Offset;
                if (e.Usage == D3DDECLUSAGE_POSITIONT && e.Type == D3DDECLTYPE_FLOAT4)
                    position = e.Offset, transformed = true;
                if (e.Usage == D3DDECLUSAGE_COLOR && e.Type == D3DDECLTYPE_D3DCOLOR) colour = e.Offset;
                if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.Type == D3DDECLTYPE_FLOAT2) uv = e.Offset;
            }
            if (position < 0) return Cannot(error, "a vertex without a position");
        }
        if (d.vertexShader || d.pixelShader) return Cannot(error, "a draw with shaders");
        if (d.renderStates[D3DRS_LIGHTING] && !transformed) return Cannot(error, "a lit draw");
        // Row vectors, as the device multiplies them: world, view, projection.
        float m[4][4];
        Multiply(d.world, d.view, d.projection, m);
        const D3DVIEWPORT9& vp = d.viewport;
        const ksd3d::DrawRecord::Stream& s = d.streams[0];
        for (UINT v = 0; v < d.vertexCount; ++v) {
            const uint8_t* b = s.bytes.data() + size_t(v) * s.stride;
            float p[3], tex[2] = {0.0f, 0.0f};
            uint32_t argb = 0xFFFFFFFFu;
            std::memcpy(p, b + position, sizeof p);
            if (colour >= 0) std::memcpy(&argb, b + colour, sizeof argb);
            if (uv >= 0) std::memcpy(tex, b + uv, sizeof tex);
            float x = p[0], y = p[1], fog = 1.0f;
            if (!transformed) {
                float c[4];
                for (int k = 0; k < 4; ++k) c[k] = p[0] * m[0][k] + p[1] * m[1][k] + p[2] * m[2][k] + m[3][k];
                if (c[3] <= 0.0f) return Cannot(error, "a vertex behind the eye");
                x = float(vp.X) + (c[0] / c[3] + 1.0f) * 0.5f * float(vp.Width);
                y = float(vp.Y) + (1.0f - c[1] / c[3]) * 0.5f * float(vp.Height);
                fog = PixelFog(d, c);
            }
            if (fog < 0.0f) return Cannot(error, "fog other than linear pixel fog towards black");
            // Fog towards black scales the colour the texture stage makes:
            // the vertex colour scaled as much gives the same.
            for (int k = 0; k < 3; ++k) {
                const uint32_t shift = 8u * uint32_t(k);
                const float c = float((argb >> shift) & 0xFFu) * fog;
                argb = (argb & ~(0xFFu << shift)) | (uint32_t(c + 0.5f) << shift);
            }
            out->vertices.push_back({{x + 0.5f, y + 0.5f},
                                     {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)},
                                     {tex[0], tex[1]}});
        }
        // Every shape as a triangle list.
        const bool indexed = !d.indices.empty();
        auto vertexOf = [&](UINT k) { return int(indexed ? d.indices[k] : k); };
        for (UINT t = 0; t < d.primitiveCount; ++t) {
            switch (d.type) {
                case D3DPT_TRIANGLELIST:
                    for (UINT k = 0; k < 3; ++k) out->indices.push_back(vertexOf(3 * t + k));
                    break;
                case D3DPT_TRIANGLESTRIP:
                    for (UINT k = 0; k < 3; ++k) out->indices.push_back(vertexOf(t + k));
                    break;
                case D3DPT_TRIANGLEFAN:
                    out->indices.insert(out->indices.end(), {vertexOf(0), vertexOf(t + 1), vertexOf(t + 2)});
                    break;
                default: return Cannot(error, "a draw of other shapes than triangles");
            }
        }
        return true;
    }

    // The draw's texture (stage 0, its colour and alpha the texture's times
    // the vertex colour's, as SDL draws), its pixels read from the device
    // once; or none, the vertex colour alone. As users draw, the texture
    // is read linearly or by nearest texel as the device's magnification
    // filter says (SDL's scale modes), from its one level, clamped. For
    // the mip-mapped row, a texture whose mip levels the device generates
    // (the interface's pictures load so) gets its levels generated by
    // OpenGL on SDL's texture too, and each draw samples as the device's
    // sampler states say: a picture drawn at half its size is read from its
    // half-size level on both sides, as Direct3D 9 reads it, and a wrapping
    // texture wraps.
    bool Texture(const ksd3d::DrawRecord& d, Draw* out, std::string* error) {
        const DWORD op = d.stageStates[0][D3DTSS_COLOROP];
        IDirect3DBaseTexture9* base = d.textures[0];
        const bool vertexColourOnly = op == D3DTOP_DISABLE || !base ||
                                      (op == D3DTOP_SELECTARG2 && d.stageStates[0][D3DTSS_COLORARG2] == D3DTA_DIFFUSE);
        if (vertexColourOnly) return true;
        if (op != D3DTOP_MODULATE || d.stageStates[0][D3DTSS_ALPHAOP] != D3DTOP_MODULATE) {
            return Cannot(error, "texture stage " + std::to_string(op));
        }
        PeerTexture& kept = m_Textures[base];
        if (!kept.plain && !Upload(base, &kept, error)) return false;
        out->texture = &kept;
        const DWORD* s = d.samplerStates[0];
        out->scale = s[D3DSAMP_MAGFILTER] == D3DTEXF_POINT ? SDL_ScaleModeNearest : SDL_ScaleModeLinear;
        const bool minLinear = s[D3DSAMP_MINFILTER] == D3DTEXF_LINEAR || s[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC;
        const DWORD mip = kept.mipmapped ? s[D3DSAMP_MIPFILTER] : DWORD(D3DTEXF_NONE);
        Sampling& to = out->sampling;
        to.magFilter =
            s[D3DSAMP_MAGFILTER] == D3DTEXF_POINT || s[D3DSAMP_MAGFILTER] == D3DTEXF_NONE ? GL_NEAREST : GL_LINEAR;
        to.minFilter = mip == D3DTEXF_NONE    ? (minLinear ? GL_LINEAR : GL_NEAREST)
                       : mip == D3DTEXF_POINT ? (minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST)
                                              : (minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR);
        return Wrap(s[D3DSAMP_ADDRESSU], &to.wrapS, error) && Wrap(s[D3DSAMP_ADDRESSV], &to.wrapT, error);
    }
    static bool Wrap(DWORD address, GLint* out, std::string* error) {
        switch (address) {
            case D3DTADDRESS_WRAP: *out = GL_REPEAT; return true;
            case D3DTADDRESS_MIRROR: *out = GL_MIRRORED_REPEAT; return true;
            case D3DTADDRESS_CLAMP: *out = GL_CLAMP_TO_EDGE; return true;
            default: return Cannot(error, "texture addressing " + std::to_string(address));
        }
    }

    // SDL's two copies of a device texture: its top level read from the
    // device; on the mip-mapped copy, the levels below generated when the
    // device generates them.
    bool Upload(IDirect3DBaseTexture9* base, PeerTexture* out, std::string* error) {
        IDirect3DTexture9* texture = nullptr;
        IDirect3DSurface9* level = nullptr;
        ksd3d::Image pixels;
        D3DSURFACE_DESC desc{};
        bool read = base->QueryInterface(IID_IDirect3DTexture9, reinterpret_cast<void**>(&texture)) == S_OK &&
                    texture->GetLevelDesc(0, &desc) == D3D_OK && texture->GetSurfaceLevel(0, &level) == D3D_OK &&
                    ksd3d::ReadSurface(level, &pixels);
        const DWORD levels = texture ? texture->GetLevelCount() : 0;
        if (level) level->Release();
        if (texture) texture->Release();
        if (!read) {
            *error = "a texture of the screen could not be read";
            return false;
        }
        out->mipmapped = (desc.Usage & D3DUSAGE_AUTOGENMIPMAP) != 0;
        if (levels > 1 && !out->mipmapped) return Cannot(error, "a texture with mip levels of its own");
        for (SDL_Texture** to : {&out->plain, &out->mipped}) {
            *to = SDL_CreateTexture(m_Renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, int(pixels.width),
                                    int(pixels.height));
            if (!*to || SDL_UpdateTexture(*to, nullptr, pixels.argb.data(), int(pixels.width * 4)) != 0)
                return Fail(error, "SDL took no texture");
        }
        if (out->mipmapped) {
            if (SDL_GL_BindTexture(out->mipped, nullptr, nullptr) != 0) return Fail(error, "SDL lent no texture");
            m_GenerateMipmap(GL_TEXTURE_2D);
            SDL_GL_UnbindTexture(out->mipped);
        }
        return true;
    }

    // Gives SDL's texture the draw's sampling, through SDL's own binding,
    // when it does not have it already (a texture drawn one way throughout
    // is set once).
    void Sample(PeerTexture& t, const Sampling& s) {
        if (t.sampling == s) return;
        SDL_GL_BindTexture(t.mipped, nullptr, nullptr);
        m_TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, s.minFilter);
        m_TexParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, s.magFilter);
        m_TexParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, s.wrapS);
        m_TexParameter(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, s.wrapT);
        SDL_GL_UnbindTexture(t.mipped);
        t.sampling = s;
    }

    // The device's blend factors as SDL's blend mode.
    static bool Blend(const ksd3d::DrawRecord& d, Draw* out, std::string* error) {
        if (!d.renderStates[D3DRS_ALPHABLENDENABLE]) {
            out->blend = SDL_BLENDMODE_NONE;
            return true;
        }
        auto factor = [](DWORD f, SDL_BlendFactor* to) {
            switch (f) {
                case D3DBLEND_ZERO: *to = SDL_BLENDFACTOR_ZERO; return true;
                case D3DBLEND_ONE: *to = SDL_BLENDFACTOR_ONE; return true;
                case D3DBLEND_SRCCOLOR: *to = SDL_BLENDFACTOR_SRC_COLOR; return true;
                case D3DBLEND_INVSRCCOLOR: *to = SDL_BLENDFACTOR_ONE_MINUS_SRC_COLOR; return true;
                case D3DBLEND_SRCALPHA: *to = SDL_BLENDFACTOR_SRC_ALPHA; return true;
                case D3DBLEND_INVSRCALPHA: *to = SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA; return true;
                case D3DBLEND_DESTALPHA: *to = SDL_BLENDFACTOR_DST_ALPHA; return true;
                case D3DBLEND_INVDESTALPHA: *to = SDL_BLENDFACTOR_ONE_MINUS_DST_ALPHA; return true;
                case D3DBLEND_DESTCOLOR: *to = SDL_BLENDFACTOR_DST_COLOR; return true;
                case D3DBLEND_INVDESTCOLOR: *to = SDL_BLENDFACTOR_ONE_MINUS_DST_COLOR; return true;
                default: return false;
            }
        };
        const DWORD src = d.renderStates[D3DRS_SRCBLEND], dst = d.renderStates[D3DRS_DESTBLEND];
        if (src == D3DBLEND_SRCALPHA && dst == D3DBLEND_INVSRCALPHA) {
            out->blend = SDL_BLENDMODE_BLEND;
            return true;
        }
        SDL_BlendFactor s, t;
        if (!factor(src, &s) || !factor(dst, &t)) {
            return Cannot(error, "blend factors " + std::to_string(src) + ", " + std::to_string(dst));
        }
        out->blend = SDL_ComposeCustomBlendMode(s, t, SDL_BLENDOPERATION_ADD, s, t, SDL_BLENDOPERATION_ADD);
        return true;
    }

    bool m_Video = false;
    SDL_Window* m_Window = nullptr;
    SDL_Renderer* m_Renderer = nullptr;
    SDL_GLContext m_Context = nullptr;
    void (*m_Finish)() = nullptr;
    void (*m_TexParameter)(GLenum, GLenum, GLint) = nullptr;
    void (*m_GenerateMipmap)(GLenum) = nullptr;
    std::map<IDirect3DBaseTexture9*, PeerTexture> m_Textures;
    std::vector<Draw> m_Draws;
};

// The engine pieces the interface needs, the sample script loaded, the
// busiest screen open and the peer's copy of its draws made; kept for both
// rows.
struct MenuSession {
    HWND window = nullptr;
    RestingPointer pointer;
    SdlPeer peer;
    int32_t dialog = 0;
    size_t elements = 0;
    std::string error;  // why the rows cannot run, empty when they can
    // How far a peer's picture is from ours, below the top row: the share
    // of pixels with a colour channel off by more than 8 of 255, and the
    // channels' mean difference.
    struct Difference {
        double share = 0.0, mean = 0.0;
    };
    Difference plain, mipped;  // the peer as users draw, and mip-mapped
    void (*finish)() = nullptr;

    void Frame() {
        g_FrameTime = kStep;
        g_TotalTime += kStep;
        g_pUI->Frame();
    }
    void Run(float seconds) {
        for (float t = 0; t < seconds; t += kStep) Frame();
    }

    void Start() {
        window = StartBenchBasics("KsUIBench", kWidth, kHeight);
        g_pInput = new CWinInput;
        g_pInput->Create(nullptr);
        g_pCmdManager->SetDefaultBinds();
        if (!StartBenchRenderer(window)) {
            error = "the renderer did not start";
            return;
        }
        UISetInput(&pointer);
        g_pUI = new CUI;
        if (g_pUI->Create(nullptr) != 0 || g_pUI->Init() != 0 || g_pUI->LoadScript("scripts/ui/ui.c") != 0) {
            error = "the sample interface script did not load";
            return;
        }
        g_pUI->RegisterMenuHandlers();
        // The busiest screen: the most elements on the 2D list once its animations end.
        for (int32_t i = 0; i < g_pUI->GetDialogCount(); ++i) {
            CUIControl* d = g_pUI->GetDialog(i);
            d->Open(nullptr);
            d->Show(1);
            Run(1.0f);
            if (g_2dRender->Elements().size() > elements) {
                elements = g_2dRender->Elements().size();
                dialog = d->GetId();
            }
            d->Close(0);
            Run(1.0f);
        }
        CUIControl* busiest = g_pUI->FindDialog(dialog);
        if (!busiest) {
            error = "the script has no screen";
            return;
        }
        busiest->Open(nullptr);
        busiest->Show(1);
        Run(1.0f);
        // One frame with the draws recorded and the frame kept: the peer's
        // draws, and our picture.
        IDirect3DDevice9* device = GxD9DeviceStateGet()->device;
        ksd3d::SetDrawRecordLimit(ksd3d::kMaxDrawRecords);
        ksd3d::SetKeepPresentedFrames(true);
        ksd3d::ClearDraws(device);
        Frame();
        ksd3d::Image ours;
        const bool shown = g_pRender->Frame() == 0 && ksd3d::LastPresented(device, &ours);
        const std::vector<ksd3d::DrawRecord> draws = ksd3d::Draws(device);
        ksd3d::ClearDraws(device);
        ksd3d::SetDrawRecordLimit(0);
        ksd3d::SetKeepPresentedFrames(false);
        if (!shown || ours.argb.size() != size_t(kWidth) * kHeight) {
            error = "our frame was not shown";
            return;
        }
        std::vector<uint32_t> theirs, theirsMipped;
        if (!peer.Start(kWidth, kHeight, &error) || !peer.Take(draws, &error)) return;
        peer.Frame(PeerSampling::Mipmapped);
        const bool readMipped = peer.Read(kWidth, kHeight, &theirsMipped);
        peer.Frame(PeerSampling::AsUsersDraw);
        if (!readMipped || !peer.Read(kWidth, kHeight, &theirs)) {
            error = "the peer's frame could not be read";
            return;
        }
        finish = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish"));
        PlatformForgetCurrentGLContext();
        WritePicture("ui_ours.ppm", ours.argb);
        WritePicture("ui_peer.ppm", theirs);
        WritePicture("ui_peer_mipmapped.ppm", theirsMipped);
        plain = Compare(ours.argb, theirs);
        mipped = Compare(ours.argb, theirsMipped);
        if (mipped.share > kMostDiffering || mipped.mean > kMostMeanDifference)
            error = "the mip-mapped peer draws another picture";
        else if (plain.share > kPlainMostDiffering || plain.mean > kPlainMostMeanDifference)
            error = "the peer draws another picture";
    }

    // Two pictures compared below the top row: a pixel differs when a
    // colour channel differs by more than 8 of 255.
    static Difference Compare(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& theirs) {
        size_t differ = 0;
        double sum = 0.0;
        const size_t compared = ours.size() - size_t(kWidth);
        for (size_t p = size_t(kWidth); p < ours.size(); ++p) {
            const uint32_t a = ours[p], b = theirs[p];
            int most = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const int off = std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
                most = std::max(most, off);
                sum += off;
            }
            differ += most > 8;
        }
        return {double(differ) / double(compared), sum / (3.0 * double(compared))};
    }

    // With KS_BENCH_PICTURES set to a folder, a picture as a PPM file of
    // that name there, to look at.
    static void WritePicture(const char* name, const std::vector<uint32_t>& argb) {
        const char* folder = std::getenv("KS_BENCH_PICTURES");
        if (!folder) return;
        const std::string path = std::string(folder) + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
        for (uint32_t c : argb) {
            const uint8_t rgb[3] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
            std::fwrite(rgb, 1, 3, f);
        }
        std::fclose(f);
    }

    void Stop() {
        peer.Stop();
        if (g_pUI) {
            g_pUI->Destroy();
            delete g_pUI;
            g_pUI = nullptr;
        }
        UISetInput(nullptr);
        StopBenchRenderer();
        g_pInput->Destroy();
        delete g_pInput;
        g_pInput = nullptr;
        StopBenchBasics(window);
        window = nullptr;
        g_TotalTime = 0.0f;
    }
};

MenuSession* g_Session = nullptr;

void ReleaseSession() {
    if (!g_Session) return;
    g_Session->Stop();
    delete g_Session;
    g_Session = nullptr;
}

// Kept for both rows; whatever starts the engine's singletons next releases it.
MenuSession& Session() {
    if (!g_Session) {
        ReleaseKeptSampleLevel();
        g_Session = new MenuSession;
        g_Session->Start();
        KeepSampleLevelLoaded(ReleaseSession);
    }
    return *g_Session;
}

// The screen, and how far the peer's picture drawn as `sampling` says is
// from ours.
void Describe(benchmark::State& state, const MenuSession& s, PeerSampling sampling) {
    const MenuSession::Difference& d = sampling == PeerSampling::Mipmapped ? s.mipped : s.plain;
    state.counters["dialog"] = s.dialog;
    state.counters["elements"] = double(s.elements);
    state.counters["draws"] = double(s.peer.Draws());
    state.counters["triangles"] = double(s.peer.Triangles());
    state.counters["textures"] = double(s.peer.Textures());
    state.counters["differing"] = d.share;
    state.counters["mean_difference"] = d.mean;
}

// One frame of each side, waiting for its pixels; never inlined, so that an
// instruction count can be cut at each frame (valgrind --tool=callgrind
// --dump-before='*DrawOurFrame*', see docs/performance.md). False when our
// frame failed.
__attribute__((noinline)) bool DrawOurFrame(MenuSession& s) {
    if (g_pRender->Frame() != 0) return false;
    s.finish();
    return true;
}
__attribute__((noinline)) void DrawPeerFrame(MenuSession& s, PeerSampling sampling) {
    s.peer.Frame(sampling);
    s.peer.Present();
}

// The renderer's frame (clear, the 2D pass, present) with the screen's
// elements as the interface left them; each frame waits for its pixels.
void BM_InterfaceScreen(benchmark::State& state) {
    MenuSession& s = Session();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    PlatformForgetCurrentGLContext();
    for (auto _ : state) {
        g_TotalTime += kStep;
        if (!DrawOurFrame(s)) {
            state.SkipWithError("a frame failed");
            break;
        }
    }
    Describe(state, s, PeerSampling::AsUsersDraw);
}
BENCHMARK(BM_InterfaceScreen)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// The interface's frame too (input routing, the controls' animations, the
// cursor), then the renderer's.
void BM_InterfaceFrame(benchmark::State& state) {
    MenuSession& s = Session();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    PlatformForgetCurrentGLContext();
    for (auto _ : state) {
        s.Frame();
        if (!DrawOurFrame(s)) {
            state.SkipWithError("a frame failed");
            break;
        }
    }
    Describe(state, s, PeerSampling::AsUsersDraw);
}
BENCHMARK(BM_InterfaceFrame)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// The peer's frame of the same draws through SDL2's renderer, its
// textures sampled as `sampling` says, each frame waiting for its pixels.
void PeerFrames(benchmark::State& state, PeerSampling sampling) {
    MenuSession& s = Session();
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) DrawPeerFrame(s, sampling);
    PlatformForgetCurrentGLContext();
    Describe(state, s, sampling);
}

// The peer as SDL's users draw.
void BM_InterfaceScreen_Sdl(benchmark::State& state) { PeerFrames(state, PeerSampling::AsUsersDraw); }
BENCHMARK(BM_InterfaceScreen_Sdl)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// The altered peer: its textures mip-mapped and sampled as ours are.
void BM_InterfaceScreen_SdlMipmapped(benchmark::State& state) { PeerFrames(state, PeerSampling::Mipmapped); }
BENCHMARK(BM_InterfaceScreen_SdlMipmapped)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
