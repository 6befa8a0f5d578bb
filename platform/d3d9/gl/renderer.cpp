// The device's OpenGL renderer (see renderer.h and renderer_impl.h): the
// draw itself, clears, presenting, and the Renderer's own calls.
#include "d3d9/gl/renderer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "d3d9/gl/renderer_impl.h"
#include "d3d9/gl/texels.h"

namespace ksd3d {
namespace gl {

namespace {

GLenum PrimitiveMode(D3DPRIMITIVETYPE t) {
    switch (t) {
        case D3DPT_POINTLIST: return GL_POINTS;
        case D3DPT_LINELIST: return GL_LINES;
        case D3DPT_LINESTRIP: return GL_LINE_STRIP;
        case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
        case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
        default: return GL_TRIANGLES;
    }
}

void ClearColourOf(D3DCOLOR c) {
    glClearColor(float((c >> 16) & 255) / 255.0f, float((c >> 8) & 255) / 255.0f, float(c & 255) / 255.0f,
                 float(c >> 24) / 255.0f);
}

}  // namespace

bool RecordOnlyRequested() {
    const char* mode = std::getenv("KS_D3D9_RENDER");
    return mode && std::strcmp(mode, "record") == 0;
}

// Draws one primitive call with the device's current state; D3DERR_INVALIDCALL when the context, program or
// targets are unusable, D3D_OK (and nothing drawn) when a bound shader could not be translated.
HRESULT RendererImpl::Draw(const DrawArgs& a) {
    if (!Current()) {
        Report("the OpenGL context cannot be made current; draws are dropped");
        return D3DERR_INVALIDCALL;
    }
    Device& d = *device;
    if (!d.declaration && d.fvf != fvfOfElements) {
        fvfElements = ElementsOfFvf(d.fvf);
        fvfOfElements = d.fvf;
    }
    const std::vector<D3DVERTEXELEMENT9>& elements = d.declaration ? d.declaration->elements : fvfElements;

    // The program: fixed function, or translated shaders.
    const TranslatedShader* vs = nullptr;
    const TranslatedShader* ps = nullptr;
    if (d.vertexShader) {
        auto it = translated.find(d.vertexShader);
        if (it == translated.end() || !it->second.ok) {
            Report("a vertex shader that could not be translated is bound; its draws are skipped");
            return D3D_OK;
        }
        vs = &it->second;
    }
    if (d.pixelShader) {
        auto it = translated.find(d.pixelShader);
        if (it == translated.end() || !it->second.ok) {
            Report("a pixel shader that could not be translated is bound; its draws are skipped");
            return D3D_OK;
        }
        ps = &it->second;
    }
    // The key is built again only when what it is built from changed.
    if (keyBuiltAt != d.keySerial) {
        BuildFixedKey(elements, ps != nullptr, &builtKey);
        if (vs) {
            // Vertex shaders write their own fog; table fog does not apply.
            if (builtKey.fog == FogSource::Table || builtKey.fog == FogSource::SpecularAlpha)
                builtKey.fog = FogSource::Vertex;
            builtKey.pretransformed = 0;
            // Translated vertex shaders write smooth colour outputs: a flat pixel
            // side would not link with them, so flat shading is not mirrored here.
            builtKey.flat = 0;
        }
        keyBuiltAt = d.keySerial;
    }
    // Targets, and the GL state the draw will have.
    Surface* ds = d.depthStencil;
    if (!BindTargets(d.renderTargets, ds)) return D3DERR_INVALIDCALL;
    const bool pretransformed = builtKey.pretransformed != 0;
    Surface* rt = d.renderTargets[0];
    const FormatInfo* dsInfo = ds ? FindFormat(ds->format) : nullptr;
    GlState want = GlStateFromDevice(d.renderStates, d.scissor, d.viewport, rt->width, rt->height, pretransformed,
                                     ds != nullptr, dsInfo && dsInfo->stencilBits > 0, glState.Held());

    // The program leaves out the alpha test and the fog where, for this
    // draw, neither could change a pixel. The test then drops only pixels
    // of alpha 0 (greater than 0, not equal to 0, at least 1), which the
    // blend would have left as they were, and nothing else records them
    // (no depth or stencil written, one 8-bit target); the fog, see
    // TableFogUnseen.
    const bool oneEightBitTarget =
        !d.renderTargets[1] && !d.renderTargets[2] && !d.renderTargets[3] && !IsSignedFormat(rt->format);
    const DWORD alphaRef = d.renderStates[D3DRS_ALPHAREF] & 255;
    const bool testDropsOnlyZeroAlpha =
        ((builtKey.alphaFunc == D3DCMP_GREATER || builtKey.alphaFunc == D3DCMP_NOTEQUAL) && alphaRef == 0) ||
        (builtKey.alphaFunc == D3DCMP_GREATEREQUAL && alphaRef == 1);
    const bool dropTest = testDropsOnlyZeroAlpha && oneEightBitTarget && ZeroAlphaLeavesTargets(want);
    const bool dropFog = TableFogUnseen(builtKey, a, elements);
    // Blending by source alpha and its complement takes src * 1 + dst * 0
    // from a source of alpha 1: the source itself, exactly, in an 8-bit
    // target. A draw whose every pixel leaves the stages opaque (the
    // interface's opaque pictures) is drawn without blending.
    // (The blend's fields are kept as GL holds them, as for any feature off.)
    if (!vs && !ps && oneEightBitTarget && SourceOverBlend(want) && LeavesStagesOpaque(builtKey, a, elements)) {
        want.flags &= ~flag::kBlend;
        want.blend = glState.Held().blend;
        want.blendColour = glState.Held().blendColour;
    }
    FixedKey trimmed;
    if (dropTest || dropFog) {
        std::memcpy(&trimmed, &builtKey, sizeof(trimmed));  // keys compare as bytes
        if (dropTest) trimmed.alphaFunc = 0;
        if (dropFog) {
            trimmed.fog = FogSource::None;
            trimmed.fogMode = 0;
        }
    }
    const FixedKey& key = dropTest || dropFog ? trimmed : builtKey;
    const unsigned vsSerial = vs ? vs->serial : 0, psSerial = ps ? ps->serial : 0;
    Program* program = nullptr;
    if (lastProgram && vsSerial == lastVs && psSerial == lastPs && std::memcmp(&key, &lastKey, sizeof(key)) == 0) {
        program = lastProgram;
    } else {
        std::string programKey(reinterpret_cast<const char*>(&key), sizeof(key));
        if (vs) programKey += "|vs" + std::to_string(vsSerial);
        if (ps) programKey += "|ps" + std::to_string(psSerial);
        auto found = programs.find(programKey);
        if (found != programs.end()) {
            program = found->second.name ? &found->second : nullptr;
        } else {
            // A state combination not seen before: its shaders are generated once.
            const std::string vsText = vs ? vs->glsl : FixedVertexGlsl(key);
            const std::string fsText = ps ? PixelShaderGlsl(*ps, key) : FixedFragmentGlsl(key);
            program = Link(programKey, vsText, fsText);
        }
        lastProgram = program;
        lastKey = key;
        lastVs = vsSerial;
        lastPs = psSerial;
    }
    if (!program) return D3DERR_INVALIDCALL;
    glState.Apply(want);

    // Textures of the stages (or of the pixel shader's samplers).
    for (int s = 0; s < 8; ++s) {
        IDirect3DBaseTexture9* t = d.textures[s];
        bool used = ps ? (t && (ps->samplerMask & (1u << s))) : (s < key.stageCount && key.stages[s].texture);
        if (!used) continue;
        Surface* top = nullptr;
        if (t->GetType() == D3DRTYPE_CUBETEXTURE)
            top = static_cast<CubeTexture*>(t)->faces[0][0].get();
        else
            top = static_cast<Texture*>(t)->levels[0].get();
        TexMirror* m = Resident(top);
        RebuildMips(*m);
        if (unitTextures[s] != m->name) {
            glActiveTexture(GLenum(GL_TEXTURE0 + s));
            glBindTexture(m->target, m->name);
            unitTextures[s] = m->name;
        }
        const bool mipped = m->autogen || m->levels > 1;
        ApplySampler(s, !ps && !vs && mipped && ReadsWholeLevels(s, key, a, elements));
    }
    UseProgram(program->name);
    FixedUniforms(*program, key);
    ShaderConstants(*program, vs != nullptr, ps != nullptr);

    // Vertex input. Caller memory goes into the streaming buffer, its
    // first vertex at a whole vertex's offset, so the attributes keep
    // pointing at vertex 0 and the draw starts further on.
    const bool up = a.kind == DrawRecord::PrimitiveUP || a.kind == DrawRecord::IndexedPrimitiveUP;
    const bool indexed = a.kind == DrawRecord::IndexedPrimitive || a.kind == DrawRecord::IndexedPrimitiveUP;
    GLint upFirst = 0;
    if (up) {
        const size_t vertices = indexed ? size_t(a.minIndex) + a.numVertices : a.elementCount;
        upFirst = GLint(Stream(streamVertices, GL_ARRAY_BUFFER, a.upVertices, vertices * a.upStride, a.upStride) /
                        a.upStride);
    }
    BindVertexInput(a, elements, vs);
    // Everything up to here is what a draw checks and sets; what follows
    // only rasterises, and a run that reads no picture back leaves it out.
    if (!drawsPrimitives) return D3D_OK;
    const GLenum mode = PrimitiveMode(a.type);
    if (indexed) {
        GLenum type = GL_UNSIGNED_SHORT;
        size_t isize = 2;
        const void* first = nullptr;
        if (up) {
            if (a.upIndexFormat == D3DFMT_INDEX32) {
                type = GL_UNSIGNED_INT;
                isize = 4;
            }
            const size_t offset =
                Stream(streamIndices, GL_ELEMENT_ARRAY_BUFFER, a.upIndices, a.elementCount * isize, isize);
            glDrawElementsBaseVertex(mode, GLsizei(a.elementCount), type, reinterpret_cast<const void*>(offset),
                                     upFirst);
        } else {
            IndexBuffer* ib = d.indices;
            if (ib->format == D3DFMT_INDEX32) {
                type = GL_UNSIGNED_INT;
                isize = 4;
            }
            GLuint name = BufferName(ib, ib->memory);
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
            first = reinterpret_cast<const void*>(size_t(a.startIndex) * isize);
            glDrawElementsBaseVertex(mode, GLsizei(a.elementCount), type, first, a.baseVertex);
        }
    } else {
        glDrawArrays(mode, up ? upFirst : GLint(a.startVertex), GLsizei(a.elementCount));
    }
    Check("a draw");
    const DWORD* rs = d.renderStates;
    MarkDrawn(d.renderTargets, ds, rs[D3DRS_COLORWRITEENABLE] != 0,
              ds && ((rs[D3DRS_ZENABLE] && rs[D3DRS_ZWRITEENABLE]) || rs[D3DRS_STENCILENABLE]));
    return D3D_OK;
}

void RendererImpl::Clear(const std::vector<D3DRECT>& rects, DWORD flags, D3DCOLOR c, float z, DWORD stencil) {
    if (!Current()) return;
    Device& d = *device;
    Surface* rts[4] = {d.renderTargets[0], nullptr, nullptr, nullptr};
    Surface* ds = (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) ? d.depthStencil : nullptr;
    if (!(flags & D3DCLEAR_TARGET)) rts[0] = nullptr;
    // A clear of only depth still needs the colour target attached for size.
    Surface* attachColour[4] = {d.renderTargets[0], nullptr, nullptr, nullptr};
    if (!BindTargets(attachColour, ds ? ds : nullptr)) return;
    GLbitfield bits = 0;
    if (flags & D3DCLEAR_TARGET) {
        ClearColourOf(c);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (ds && (flags & D3DCLEAR_ZBUFFER)) {
        glClearDepth(std::clamp(z, 0.0f, 1.0f));
        glDepthMask(GL_TRUE);
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (ds && (flags & D3DCLEAR_STENCIL)) {
        glClearStencil(GLint(stencil & 255));
        glStencilMask(0xFF);
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    glEnable(GL_SCISSOR_TEST);
    for (const D3DRECT& r : rects) {
        glScissor(r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1);
        glClear(bits);
    }
    glDisable(GL_SCISSOR_TEST);
    glState.Forget();
    Check("a clear");
    MarkDrawn(rts, ds, true, true);
}

// ---- Renderer -----------------------------------------------------------------

std::unique_ptr<Renderer> Renderer::Create(Device* device, HWND window, std::string* error) {
    std::unique_ptr<PlatformGLContext> context = PlatformGetBackend()->CreateGLContext(window, error);
    if (!context) return nullptr;
    if (!epoxy_is_desktop_gl() || epoxy_gl_version() < 33) {
        if (error) *error = "the OpenGL context is older than 3.3 core";
        return nullptr;
    }
    std::unique_ptr<Renderer> r(new Renderer());
    r->impl_.reset(new RendererImpl());
    RendererImpl& g = *r->impl_;
    g.device = device;
    g.context = std::move(context);
    glGenVertexArrays(1, &g.vao);
    g.Made(GlObject::VertexArray, g.vao);
    glBindVertexArray(g.vao);  // the renderer's vertex array stays bound
    for (GLuint* f : {&g.fbo, &g.readFbo, &g.captureFbo}) {
        glGenFramebuffers(1, f);
        g.Made(GlObject::Framebuffer, *f);
    }
    for (StreamBuffer* b : {&g.streamVertices, &g.streamIndices}) {
        glGenBuffers(1, &b->name);
        g.Made(GlObject::Buffer, b->name);
    }
    for (GLuint i = 0; i < 8; ++i) {
        glGenSamplers(1, &g.samplers[i].name);
        g.Made(GlObject::Sampler, g.samplers[i].name);
        glBindSampler(i, g.samplers[i].name);
    }
    g.frameTerminator = epoxy_has_gl_extension("GL_GREMEDY_frame_terminator");
    g.drawsPrimitives = PlatformGetBackend()->DrawsPrimitives();
    g.anisotropy = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                   epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
    // KS_D3D9_S3TC=off decodes compressed textures at upload even where the
    // GL could take their blocks (to compare the two ways).
    const char* s3tc = std::getenv("KS_D3D9_S3TC");
    g.s3tc = epoxy_has_gl_extension("GL_EXT_texture_compression_s3tc") && !(s3tc && std::strcmp(s3tc, "off") == 0);
    // KS_D3D9_COPY=cpu keeps every StretchRect on the CPU (to compare the two ways).
    const char* copy = std::getenv("KS_D3D9_COPY");
    g.copyInGl = !(copy && std::strcmp(copy, "cpu") == 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glEnable(GL_PROGRAM_POINT_SIZE);
    // Direct3D's sprite coordinates start at the top, which is GL's low y here.
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GL_LOWER_LEFT);
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glDisable(GL_DITHER);
    glFrontFace(GL_CCW);
    g.Check("creating the renderer");
    return r;
}

Renderer::~Renderer() {
    if (!impl_) return;
    RendererImpl& g = *impl_;
    if (g.Current()) g.DeleteAll();
    // The context goes last (a headless one is kept for the next device).
    impl_.reset();
}

void RendererImpl::Delete(GlObject kind, GLuint name) {
    if (!name) return;
    switch (kind) {
        case GlObject::Program: glDeleteProgram(name); break;
        case GlObject::Shader: glDeleteShader(name); break;
        case GlObject::Texture: glDeleteTextures(1, &name); break;
        case GlObject::Buffer: glDeleteBuffers(1, &name); break;
        case GlObject::Framebuffer: glDeleteFramebuffers(1, &name); break;
        case GlObject::VertexArray: glDeleteVertexArrays(1, &name); break;
        case GlObject::Sampler: glDeleteSamplers(1, &name); break;
        case GlObject::Count: break;
    }
    owned[size_t(kind)].erase(name);
}

void RendererImpl::DeleteAll() {
    // A program in use, or a vertex array or framebuffer bound, would
    // outlive its deletion.
    glUseProgram(0);
    programInUse = 0;
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    std::set<GLuint> deleted[size_t(GlObject::Count)];
    for (size_t k = 0; k < size_t(GlObject::Count); ++k) {
        deleted[k].swap(owned[k]);
        for (GLuint name : deleted[k]) Delete(GlObject(k), name);
    }
    Check("deleting the renderer's objects");
#if PF_ASSERTS_ON
    for (GLuint name : deleted[size_t(GlObject::Program)]) PF_ASSERT(!glIsProgram(name));
    for (GLuint name : deleted[size_t(GlObject::Shader)]) PF_ASSERT(!glIsShader(name));
    for (GLuint name : deleted[size_t(GlObject::Texture)]) PF_ASSERT(!glIsTexture(name));
    for (GLuint name : deleted[size_t(GlObject::Buffer)]) PF_ASSERT(!glIsBuffer(name));
    for (GLuint name : deleted[size_t(GlObject::Framebuffer)]) PF_ASSERT(!glIsFramebuffer(name));
    for (GLuint name : deleted[size_t(GlObject::VertexArray)]) PF_ASSERT(!glIsVertexArray(name));
    for (GLuint name : deleted[size_t(GlObject::Sampler)]) PF_ASSERT(!glIsSampler(name));
#endif
}

void Renderer::Forget(const void* object) { impl_->ForgetObject(object); }

void Renderer::Download(Surface* surface) { impl_->Download(surface); }

void Renderer::Clear(const std::vector<D3DRECT>& rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) {
    impl_->Clear(rects, flags, colour, z, stencil);
}

HRESULT Renderer::Draw(const DrawArgs& args) { return impl_->Draw(args); }

namespace {

// The bilinear copy: a triangle over the viewport; each pixel reads its
// four source pixels by their integer places and weighs them as the CPU
// copy does, in the same order, without fused or reordered arithmetic
// (precise), and rounds as it does.
const char* const kCopyVertex = R"(#version 330 core
void main() {
    gl_Position = vec4(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0, 0.0, 1.0);
}
)";
const char* const kCopyFragment = R"(#version 330 core
#extension GL_ARB_gpu_shader5 : require
uniform sampler2D uSource;
uniform sampler2D uColumns;
uniform sampler2D uRows;
uniform ivec4 uRects;
uniform int uLevel;
uniform bool uOpaque;
out vec4 colour;
void main() {
    ivec2 d = ivec2(gl_FragCoord.xy) - uRects.zw;
    vec4 tx = texelFetch(uColumns, ivec2(d.x, 0), 0);
    vec4 ty = texelFetch(uRows, ivec2(d.y, 0), 0);
    vec4 s0 = round(texelFetch(uSource, uRects.xy + ivec2(tx.x, ty.x), uLevel) * 255.0);
    vec4 s1 = round(texelFetch(uSource, uRects.xy + ivec2(tx.y, ty.x), uLevel) * 255.0);
    vec4 s2 = round(texelFetch(uSource, uRects.xy + ivec2(tx.x, ty.y), uLevel) * 255.0);
    vec4 s3 = round(texelFetch(uSource, uRects.xy + ivec2(tx.y, ty.y), uLevel) * 255.0);
    precise float w0 = (1.0 - tx.z) * (1.0 - ty.z);
    precise float w1 = tx.z * (1.0 - ty.z);
    precise float w2 = (1.0 - tx.z) * ty.z;
    precise float w3 = tx.z * ty.z;
    precise vec4 acc = w0 * s0;
    acc = acc + w1 * s1;
    acc = acc + w2 * s2;
    acc = acc + w3 * s3;
    colour = floor(acc + 0.5) / 255.0;
    if (uOpaque) colour.a = 1.0;
}
)";

constexpr GLenum kColumnsUnit = GL_TEXTURE13, kRowsUnit = GL_TEXTURE14;

}  // namespace

bool RendererImpl::ScaledCopyReady() {
    ScaledCopy& c = scaledCopy;
    if (c.tried) return c.program != nullptr;
    c.tried = true;
    c.program = Link("copy|bilinear", kCopyVertex, kCopyFragment);
    if (!c.program) return false;
    UseProgram(c.program->name);
    glUniform1i(glGetUniformLocation(c.program->name, "uSource"), GLint(kScratchUnit - GL_TEXTURE0));
    glUniform1i(glGetUniformLocation(c.program->name, "uColumns"), GLint(kColumnsUnit - GL_TEXTURE0));
    glUniform1i(glGetUniformLocation(c.program->name, "uRows"), GLint(kRowsUnit - GL_TEXTURE0));
    c.rects = glGetUniformLocation(c.program->name, "uRects");
    c.level = glGetUniformLocation(c.program->name, "uLevel");
    c.opaque = glGetUniformLocation(c.program->name, "uOpaque");
    glGenVertexArrays(1, &c.vao);
    Made(GlObject::VertexArray, c.vao);
    glGenTextures(2, c.taps);
    for (GLuint t : c.taps) Made(GlObject::Texture, t);
    for (GLuint t : c.taps) {
        glActiveTexture(kScratchUnit);
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
    Check("making the copy program");
    return true;
}

void RendererImpl::CopyScaled(TexMirror& ms, Surface* src, const RECT& from, const RECT& to,
                              const std::vector<CopyTap>& columns, const std::vector<CopyTap>& rows, bool opaque) {
    ScaledCopy& c = scaledCopy;
    const std::vector<CopyTap>* axes[2] = {&columns, &rows};
    const GLenum units[2] = {kColumnsUnit, kRowsUnit};
    for (int i = 0; i < 2; ++i) {
        // Taps as RGBA floats (a, b, weight), sent only when they changed.
        scratchFloats.clear();
        for (const CopyTap& t : *axes[i]) scratchFloats.insert(scratchFloats.end(), {float(t.a), float(t.b), t.w, 0});
        glActiveTexture(units[i]);
        glBindTexture(GL_TEXTURE_2D, c.taps[i]);
        if (scratchFloats != c.held[i]) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, GLsizei(axes[i]->size()), 1, 0, GL_RGBA, GL_FLOAT,
                         scratchFloats.data());
            c.held[i] = scratchFloats;
        }
    }
    glActiveTexture(kScratchUnit);
    glBindTexture(GL_TEXTURE_2D, ms.name);
    UseProgram(c.program->name);
    glUniform4i(c.rects, from.left, from.top, to.left, to.top);
    glUniform1i(c.level, GLint(src->level));
    glUniform1i(c.opaque, opaque ? 1 : 0);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glViewport(to.left, to.top, to.right - to.left, to.bottom - to.top);
    glBindVertexArray(c.vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(vao);
}

bool Renderer::CopyRect(Surface* src, const RECT& from, Surface* dst, const RECT& to,
                        const std::vector<CopyTap>* columns, const std::vector<CopyTap>* rows, bool opaque) {
    RendererImpl& g = *impl_;
    const bool scaled = columns && rows;
    if (!g.copyInGl || RendererImpl::KeyOf(src) == RendererImpl::KeyOf(dst) || !g.Current()) return false;
    if (scaled && !g.ScaledCopyReady()) return false;
    // Mirrors are node-held: the first pointer stays valid while the second is made.
    TexMirror* ms = g.Resident(src);
    TexMirror* md = g.Resident(dst);
    if (ms->kind != TexelKind::Colour || md->kind != TexelKind::Colour || ms->isPaletted || md->isPaletted ||
        ms->target != GL_TEXTURE_2D || md->target != GL_TEXTURE_2D)
        return false;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.captureFbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, md->name, GLint(dst->level));
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (scaled) {
        g.CopyScaled(*ms, src, from, to, *columns, *rows, opaque);
    } else {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, g.readFbo);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, ms->name, GLint(src->level));
        // Both are stored top row first: rectangles map as they are.
        glBlitFramebuffer(from.left, from.top, from.right, from.bottom, to.left, to.top, to.right, to.bottom,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
        if (opaque) {
            glEnable(GL_SCISSOR_TEST);
            glScissor(to.left, to.top, to.right - to.left, to.bottom - to.top);
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            glDisable(GL_SCISSOR_TEST);
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, g.fbo);
    g.framebufferBound = false;
    g.glState.Forget();
    g.Check("copying a rectangle");
    Surface* drawn[4] = {dst, nullptr, nullptr, nullptr};
    g.MarkDrawn(drawn, nullptr, true, false);
    return true;
}

void Renderer::MipsChanged(const void* texture) {
    auto it = impl_->textures.find(texture);
    if (it != impl_->textures.end()) it->second.mipsStale = true;
}

void Renderer::PresentToWindow(Surface* backBuffer) {
    RendererImpl& g = *impl_;
    // Without a window nothing swaps: a GL tracer (which offers the frame
    // terminator) still sees where each presented frame ends.
    if (!g.context->HasWindow()) {
        if (g.frameTerminator && g.Current()) glFrameTerminatorGREMEDY();
        return;
    }
    if (!g.Current()) return;
    int w = 0, h = 0;
    g.context->GetDrawableSize(&w, &h);
    TexMirror* m = g.Resident(backBuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g.readFbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m->name, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The back buffer's top row is its row 0; the window's is its last.
    glBlitFramebuffer(0, 0, GLint(backBuffer->width), GLint(backBuffer->height), 0, h, w, 0, GL_COLOR_BUFFER_BIT,
                      GL_LINEAR);
    glBindFramebuffer(GL_FRAMEBUFFER, g.fbo);
    g.framebufferBound = false;
    g.Check("showing a frame");
    g.context->SwapBuffers();
    g.glState.Forget();
}

bool Renderer::CapturePresented(const void* chain, Surface* backBuffer) {
    RendererImpl& g = *impl_;
    if (!g.Current()) return false;
    TexMirror* m = g.Resident(backBuffer);
    PresentedCopy& c = g.captures[chain];
    if (!c.name || c.width != backBuffer->width || c.height != backBuffer->height) {
        if (!c.name) {
            glGenTextures(1, &c.name);
            g.Made(GlObject::Texture, c.name);
        }
        glActiveTexture(kScratchUnit);
        glBindTexture(GL_TEXTURE_2D, c.name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(backBuffer->width), GLsizei(backBuffer->height), 0, GL_BGRA,
                     GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        c.width = backBuffer->width;
        c.height = backBuffer->height;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g.readFbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m->name, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.captureFbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, c.name, 0);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(0, 0, GLint(c.width), GLint(c.height), 0, 0, GLint(c.width), GLint(c.height), GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, g.fbo);
    g.framebufferBound = false;
    g.glState.Forget();
    g.Check("keeping a presented frame");
    return true;
}

bool Renderer::ReadPresented(const void* chain, uint32_t* argb) {
    RendererImpl& g = *impl_;
    auto it = g.captures.find(chain);
    if (it == g.captures.end() || !g.Current()) return false;
    glActiveTexture(kScratchUnit);
    glBindTexture(GL_TEXTURE_2D, it->second.name);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, argb);
    g.Check("reading a presented frame");
    return true;
}

bool Renderer::PrepareShader(const void* shader, const std::vector<DWORD>& tokens, bool pixel, std::string* error) {
    TranslatedShader t;
    bool ok = pixel ? TranslatePixelShader(tokens, &t, error) : TranslateVertexShader(tokens, &t, error);
    static unsigned serial = 0;
    t.serial = ++serial;
    t.ok = ok;
    impl_->translated[shader] = std::move(t);
    return ok;
}

std::string Renderer::RendererName() {
    if (!impl_->Current()) return "";
    const GLubyte* name = glGetString(GL_RENDERER);
    return name ? reinterpret_cast<const char*>(name) : "";
}

}  // namespace gl
}  // namespace ksd3d
