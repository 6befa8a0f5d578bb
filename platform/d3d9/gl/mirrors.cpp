// The renderer's GL mirrors of the device's memory (see renderer_impl.h):
// textures and surfaces uploaded when their CPU stamp moves and read back
// when GL drew them last, vertex and index buffers, the drawing
// framebuffer's attachments, and the walk that checks their links.
#include <algorithm>
#include <cstring>

#include "d3d9/gl/renderer_impl.h"
#include "d3d9/gl/texels.h"

namespace ksd3d {
namespace gl {

namespace {

// Calls fn on every surface of the texture (or the lone surface) `s` is part of.
template <class Fn>
void ForEachSurface(Surface* s, Fn fn) {
    if (s->container && s->containerType == D3DRTYPE_TEXTURE) {
        for (const auto& l : static_cast<const Texture*>(s->container)->levels) fn(l.get());
    } else if (s->container && s->containerType == D3DRTYPE_CUBETEXTURE) {
        for (const auto& face : static_cast<const CubeTexture*>(s->container)->faces)
            for (const auto& l : face) fn(l.get());
    } else {
        fn(s);
    }
}

// Faces and Direct3D levels of the texture (or lone surface) `s` is part of.
void ShapeOf(Surface* s, UINT* faces, UINT* levels) {
    if (s->container && s->containerType == D3DRTYPE_TEXTURE) {
        *faces = 1;
        *levels = UINT(static_cast<const Texture*>(s->container)->levels.size());
    } else if (s->container && s->containerType == D3DRTYPE_CUBETEXTURE) {
        *faces = 6;
        *levels = static_cast<const CubeTexture*>(s->container)->levelCount;
    } else {
        *faces = 1;
        *levels = 1;
    }
}

// The top level (face 0) of the texture `s` belongs to.
Surface* TopOf(Surface* s) {
    if (s->container && s->containerType == D3DRTYPE_TEXTURE)
        return static_cast<const Texture*>(s->container)->levels[0].get();
    if (s->container && s->containerType == D3DRTYPE_CUBETEXTURE)
        return static_cast<const CubeTexture*>(s->container)->faces[0][0].get();
    return s;
}

// The GL's S3TC format holding a DXT format's blocks as they are; 0 for any
// other format. DXT2 and DXT4 differ from DXT3 and DXT5 only in what their
// colour means (premultiplied), which sampling returns as stored.
GLenum BlockFormat(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_DXT1: return GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
        case D3DFMT_DXT2:
        case D3DFMT_DXT3: return GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
        case D3DFMT_DXT4:
        case D3DFMT_DXT5: return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
        default: return 0;
    }
}

// Bytes of a w x h level of 4x4 blocks.
GLsizei BlockBytes(D3DFORMAT format, UINT w, UINT h) {
    const FormatInfo* f = FindFormat(format);
    return GLsizei(size_t((w + 3) / 4) * ((h + 3) / 4) * (f ? f->blockBytes : 0));
}

}  // namespace

TexMirror* RendererImpl::Mirror(Surface* s) {
    const void* key = KeyOf(s);
    auto it = textures.find(key);
    if (it != textures.end()) return &it->second;
    UINT faces = 1, levels = 1;
    ShapeOf(s, &faces, &levels);
    Surface* top = TopOf(s);
    TexMirror m;
    m.target = faces == 6 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
    m.kind = IsDepthFormat(top->format)    ? TexelKind::Depth
             : IsSignedFormat(top->format) ? TexelKind::Signed
                                           : TexelKind::Colour;
    m.autogen = (top->usage & D3DUSAGE_AUTOGENMIPMAP) != 0;
    // Blocks go to the GL as they are when it takes them; levels the GL
    // would build itself are made from decoded texels instead.
    if (m.kind == TexelKind::Colour && s3tc && !m.autogen && BlockFormat(top->format)) {
        m.kind = TexelKind::Blocks;
        m.blockFormat = BlockFormat(top->format);
    }
    m.levels = levels;
    m.isPaletted = top->format == D3DFMT_P8;
    m.stamps.assign(size_t(faces) * levels, 0);
    UINT glLevels = levels;
    if (m.autogen) {
        UINT w = top->width, h = top->height;
        glLevels = 1;
        while (w > 1 || h > 1) {
            w = std::max(1u, w / 2);
            h = std::max(1u, h / 2);
            ++glLevels;
        }
    }
    glGenTextures(1, &m.name);
    Made(GlObject::Texture, m.name);
    glActiveTexture(kScratchUnit);
    glBindTexture(m.target, m.name);
    for (UINT f = 0; f < faces; ++f) {
        UINT w = top->width, h = top->height;
        for (UINT l = 0; l < glLevels; ++l) {
            switch (m.kind) {
                case TexelKind::Depth:
                    glTexImage2D(FaceTarget(m, f), GLint(l), GL_DEPTH24_STENCIL8, GLsizei(w), GLsizei(h), 0,
                                 GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, nullptr);
                    break;
                case TexelKind::Signed:
                    glTexImage2D(FaceTarget(m, f), GLint(l), GL_RGBA32F, GLsizei(w), GLsizei(h), 0, GL_RGBA, GL_FLOAT,
                                 nullptr);
                    break;
                case TexelKind::Colour:
                    glTexImage2D(FaceTarget(m, f), GLint(l), GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_BGRA,
                                 GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
                    break;
                case TexelKind::Blocks:
                    glCompressedTexImage2D(FaceTarget(m, f), GLint(l), m.blockFormat, GLsizei(w), GLsizei(h), 0,
                                           BlockBytes(top->format, w, h), nullptr);
                    break;
            }
            w = std::max(1u, w / 2);
            h = std::max(1u, h / 2);
        }
    }
    glTexParameteri(m.target, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(m.target, GL_TEXTURE_MAX_LEVEL, GLint(glLevels - 1));
    glTexParameteri(m.target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(m.target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    m.alphaOne = (m.kind == TexelKind::Colour || m.kind == TexelKind::Blocks) && !FormatHasAlpha(top->format) &&
                 top->format != D3DFMT_P8;
    if (m.alphaOne) glTexParameteri(m.target, GL_TEXTURE_SWIZZLE_A, GL_ONE);  // X formats read alpha as 1
    Check("creating a texture");
    return &textures.emplace(key, std::move(m)).first->second;
}

void RendererImpl::UploadLevel(TexMirror& m, Surface* s) {
    glActiveTexture(kScratchUnit);
    glBindTexture(m.target, m.name);
    const GLenum target = FaceTarget(m, s->face);
    const GLint level = GLint(s->level);
    const GLsizei w = GLsizei(s->width), h = GLsizei(s->height);
    switch (m.kind) {
        case TexelKind::Depth:
            scratch.resize(size_t(s->width) * s->height);
            for (UINT y = 0; y < s->height; ++y)
                for (UINT x = 0; x < s->width; ++x) {
                    float z;
                    uint32_t st;
                    ReadDepthStencilPixel(s->format, s->At(x, y), &z, &st);
                    uint32_t d = uint32_t(double(std::clamp(z, 0.0f, 1.0f)) * 16777215.0 + 0.5);
                    scratch[size_t(y) * s->width + x] = d << 8 | (st & 255);
                }
            glTexSubImage2D(target, level, 0, 0, w, h, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, scratch.data());
            break;
        case TexelKind::Signed:
            ExpandSigned(*s, &scratchFloats);
            glTexSubImage2D(target, level, 0, 0, w, h, GL_RGBA, GL_FLOAT, scratchFloats.data());
            break;
        case TexelKind::Colour: {
            auto palette = device->palettes.find(device->currentPalette);
            if (!ExpandToArgb(*s, palette == device->palettes.end() ? nullptr : palette->second.data(), &scratch)) {
                char text[96];
                std::snprintf(text, sizeof(text), "format %u has no colour the renderer can show; drawn black",
                              unsigned(s->format));
                Report(text);
                std::fill(scratch.begin(), scratch.end(), 0xFF000000u);
            }
            glTexSubImage2D(target, level, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, scratch.data());
            break;
        }
        case TexelKind::Blocks:
            // The level's rows of blocks lie one after another (the pitch is a row of blocks).
            glCompressedTexSubImage2D(target, level, 0, 0, w, h, m.blockFormat,
                                      BlockBytes(s->format, s->width, s->height), s->bits.data());
            break;
    }
    m.stamps[size_t(s->face) * m.levels + s->level] = s->cpuStamp;
    if (m.autogen && s->level == 0) m.mipsStale = true;
    Check("uploading a texture level");
}

TexMirror* RendererImpl::Resident(Surface* s) {
    TexMirror* m = Mirror(s);
    bool paletteChanged = false;
    if (m->isPaletted && (m->palette != device->currentPalette || m->paletteStamp != device->paletteStamp)) {
        paletteChanged = true;
        m->palette = device->currentPalette;
        m->paletteStamp = device->paletteStamp;
    }
    ForEachSurface(s, [&](Surface* level) {
        if (level->gpuNewer) return;
        if (paletteChanged || m->stamps[size_t(level->face) * m->levels + level->level] != level->cpuStamp)
            UploadLevel(*m, level);
    });
    return m;
}

void RendererImpl::RebuildMips(TexMirror& m) {
    if (!m.autogen || !m.mipsStale) return;
    glActiveTexture(kScratchUnit);
    glBindTexture(m.target, m.name);
    glGenerateMipmap(m.target);
    m.mipsStale = false;
    Check("building mip levels");
}

void RendererImpl::Download(Surface* s) {
    auto it = textures.find(KeyOf(s));
    if (it == textures.end()) return;
    if (!Current()) return;
    TexMirror& m = it->second;
    glActiveTexture(kScratchUnit);
    glBindTexture(m.target, m.name);
    const GLenum target = FaceTarget(m, s->face);
    scratch.resize(size_t(s->width) * s->height);
    switch (m.kind) {
        case TexelKind::Depth:
            glGetTexImage(target, GLint(s->level), GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, scratch.data());
            for (UINT y = 0; y < s->height; ++y)
                for (UINT x = 0; x < s->width; ++x) {
                    uint32_t v = scratch[size_t(y) * s->width + x];
                    WriteDepthStencil(s->format, s->At(x, y), true, float(double(v >> 8) / 16777215.0), true, v & 255);
                }
            break;
        case TexelKind::Signed: Report("a bump-map surface cannot be drawn into; its memory is kept"); break;
        case TexelKind::Blocks:  // never drawn into; the CPU's blocks are the texture
            break;
        case TexelKind::Colour:
            glGetTexImage(target, GLint(s->level), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, scratch.data());
            if (!StoreFromArgb(s, scratch.data())) Report("a drawn surface's format cannot hold the drawn colours");
            break;
    }
    Check("reading a surface back");
}

GLuint RendererImpl::BufferName(const void* key, const BufferMemory& memory) {
    BufMirror& b = buffers[key];
    if (!b.name) {
        glGenBuffers(1, &b.name);
        Made(GlObject::Buffer, b.name);
    }
    // An unchanged buffer sends GL nothing.
    if (b.stamp == memory.stamp && b.size == memory.bytes.size()) return b.name;
    glBindBuffer(GL_ARRAY_BUFFER, b.name);
    if (b.size != memory.bytes.size()) {
        // First use: a store with every byte.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(memory.bytes.size()), memory.bytes.data(),
                     (memory.usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
        b.size = memory.bytes.size();
    } else if (memory.dirtyEnd > memory.dirtyBegin) {
        // The bytes locks wrote, a DISCARD lock's too: GL keeps what earlier
        // draws read by its own ordering, and the rasterizer reads vertices
        // and indices when the draw is made, so writing into the store never
        // waits, where a fresh store (orphaning) would cost an allocation
        // and a copy of the whole buffer at every DISCARD.
        glBufferSubData(GL_ARRAY_BUFFER, GLintptr(memory.dirtyBegin), GLsizeiptr(memory.dirtyEnd - memory.dirtyBegin),
                        memory.bytes.data() + memory.dirtyBegin);
    }
    b.stamp = memory.stamp;
    const_cast<BufferMemory&>(memory).Uploaded();
    return b.name;
}

size_t RendererImpl::Stream(StreamBuffer& stream, GLenum target, const void* data, size_t bytes, size_t align) {
    glBindBuffer(target, stream.name);
    size_t offset = (stream.used + align - 1) / align * align;
    if (offset + bytes > stream.capacity) {
        offset = 0;
        if (bytes > stream.capacity) {
            // Grown to twice what is asked, so a frame's draws soon fit.
            stream.capacity = std::max<size_t>(2 * bytes, 256 * 1024);
            glBufferData(target, GLsizeiptr(stream.capacity), nullptr, GL_STREAM_DRAW);
        }
    }
    // Into the same store, as BufferName writes a DISCARD lock's bytes.
    glBufferSubData(target, GLintptr(offset), GLsizeiptr(bytes), data);
    stream.used = offset + bytes;
    return offset;
}

bool RendererImpl::BindTargets(Surface* const* rts, Surface* ds) {
    Attachment want[4], wantDepth;
    GLsizei n = 0;
    for (int i = 0; i < 4; ++i)
        if (rts[i]) {
            TexMirror* m = Resident(rts[i]);
            want[i] = {m->name, FaceTarget(*m, rts[i]->face), GLint(rts[i]->level)};
            n = GLsizei(i + 1);
        }
    if (ds) {
        TexMirror* m = Resident(ds);
        wantDepth = {m->name, FaceTarget(*m, ds->face), GLint(ds->level)};
    }
    bool same = framebufferBound && n == drawBufferCount && !(wantDepth != depthAttachment);
    for (int i = 0; i < 4 && same; ++i) same = !(want[i] != colour[i]);
    // Unchanged targets send GL nothing: a framebuffer set again makes the
    // rasterizer finish (and store) everything drawn so far.
    if (same) return targetsComplete;
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    framebufferBound = true;
    for (int i = 0; i < 4; ++i)
        if (want[i] != colour[i]) {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), want[i].target, want[i].name,
                                   want[i].level);
            colour[i] = want[i];
        }
    if (n != drawBufferCount) {
        GLenum drawBuffers[4];
        for (int i = 0; i < 4; ++i) drawBuffers[i] = rts[i] ? GLenum(GL_COLOR_ATTACHMENT0 + i) : GL_NONE;
        glDrawBuffers(std::max<GLsizei>(n, 1), drawBuffers);
        drawBufferCount = n;
    }
    if (wantDepth != depthAttachment) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, wantDepth.target, wantDepth.name,
                               wantDepth.level);
        depthAttachment = wantDepth;
    }
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    targetsComplete = status == GL_FRAMEBUFFER_COMPLETE;
    if (!targetsComplete) {
        char text[96];
        std::snprintf(text, sizeof(text), "the bound targets cannot be drawn into (framebuffer status 0x%04X)",
                      unsigned(status));
        Report(text);
    }
    return targetsComplete;
}

void RendererImpl::MarkDrawn(Surface* const* rts, Surface* ds, bool colourWritten, bool depthWritten) {
    for (int i = 0; i < 4; ++i)
        if (rts[i] && colourWritten) {
            rts[i]->gpuNewer = true;
            auto it = textures.find(KeyOf(rts[i]));
            if (it != textures.end() && it->second.autogen) it->second.mipsStale = true;
        }
    if (ds && depthWritten) ds->gpuNewer = true;
}

void RendererImpl::ForgetObject(const void* object) {
    auto t = textures.find(object);
    auto b = buffers.find(object);
    auto s = translated.find(object);
    auto kept = captures.find(object);
    if (t == textures.end() && b == buffers.end() && s == translated.end() && kept == captures.end()) return;
    if (!Current()) return;
    if (kept != captures.end()) {
        Delete(GlObject::Texture, kept->second.name);
        captures.erase(kept);
    }
    if (t != textures.end()) {
        // Detach it first so a later target of the same GL name is attached anew.
        const GLuint name = t->second.name;
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        for (int i = 0; i < 4; ++i)
            if (colour[i].name == name) {
                glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), GL_TEXTURE_2D, 0, 0);
                colour[i] = Attachment();
            }
        if (depthAttachment.name == name) {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
            depthAttachment = Attachment();
        }
        for (GLuint& unit : unitTextures)
            if (unit == name) unit = 0;
        Delete(GlObject::Texture, t->second.name);
        textures.erase(t);
        framebufferBound = false;
    }
    if (b != buffers.end()) {
        // A later buffer may get the same name: no attribute may take it for set.
        for (AttributeSource& a : attributes)
            if (a.buffer == b->second.name) a.buffer = 0;
        Delete(GlObject::Buffer, b->second.name);
        buffers.erase(b);
    }
    if (s != translated.end()) translated.erase(s);
    ValidateMirrors();
}

void RendererImpl::ValidateMirrors() const {
#if PF_ASSERTS_ON
    auto live = [&](GLuint name) {
        for (const auto& t : textures)
            if (t.second.name == name) return true;
        return false;
    };
    for (const Attachment& a : colour) PF_ASSERT(a.name == 0 || live(a.name));
    PF_ASSERT(depthAttachment.name == 0 || live(depthAttachment.name));
    for (const auto& t : textures) {
        const TexMirror& m = t.second;
        PF_ASSERT(m.name != 0);
        PF_ASSERT(m.stamps.size() == size_t(m.target == GL_TEXTURE_CUBE_MAP ? 6 : 1) * m.levels);
        PF_ASSERT(!m.isPaletted || m.kind == TexelKind::Colour);
    }
    for (const auto& b : buffers) PF_ASSERT(b.second.name != 0);
    for (const auto& c : captures) PF_ASSERT(c.second.name != 0 && c.second.width > 0 && c.second.height > 0);
#endif
}

}  // namespace gl
}  // namespace ksd3d
