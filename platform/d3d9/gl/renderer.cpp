// The device's OpenGL renderer (see renderer.h): mirrors of surfaces,
// textures and buffers, targets as framebuffer objects, the fixed-function
// pipeline's programs, render and sampler states, and the draws themselves.
#include "d3d9/gl/renderer.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "d3d9/gl/ffp.h"
#include "d3d9/gl/shaders.h"
#include "d3d9/gl/texels.h"
#include "d3d9/objects.h"
#include "platform/backend.h"

namespace ksd3d {
namespace gl {

namespace {

// Texture units: stages 0..7 sample from units 0..7; uploads and read-back
// use their own unit so the stages' bindings stay as they are.
const GLenum kScratchUnit = GL_TEXTURE15;

float FloatOf(DWORD bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void ArgbToFloats(D3DCOLOR c, float out[4]) {
    out[0] = float((c >> 16) & 255) / 255.0f;
    out[1] = float((c >> 8) & 255) / 255.0f;
    out[2] = float(c & 255) / 255.0f;
    out[3] = float(c >> 24) / 255.0f;
}

D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
            r.m[i][j] = s;
        }
    return r;
}

// The inverse of the upper 3x3 of m (row-major out); identity when singular.
void Inverse3(const D3DMATRIX& m, float out[9]) {
    const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
    const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
    const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
    const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const float det = a * A + b * B + c * C;
    if (det == 0.0f || !std::isfinite(det)) {
        const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(out, id, sizeof(id));
        return;
    }
    const float r = 1.0f / det;
    out[0] = A * r;
    out[1] = -(b * i - c * h) * r;
    out[2] = (b * f - c * e) * r;
    out[3] = B * r;
    out[4] = (a * i - c * g) * r;
    out[5] = -(a * f - c * d) * r;
    out[6] = C * r;
    out[7] = -(a * h - b * g) * r;
    out[8] = (a * e - b * d) * r;
}

GLenum CompareFunc(DWORD f) {
    switch (f) {
        case D3DCMP_NEVER: return GL_NEVER;
        case D3DCMP_LESS: return GL_LESS;
        case D3DCMP_EQUAL: return GL_EQUAL;
        case D3DCMP_LESSEQUAL: return GL_LEQUAL;
        case D3DCMP_GREATER: return GL_GREATER;
        case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
        case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
        default: return GL_ALWAYS;
    }
}

GLenum StencilOp(DWORD op) {
    switch (op) {
        case D3DSTENCILOP_ZERO: return GL_ZERO;
        case D3DSTENCILOP_REPLACE: return GL_REPLACE;
        case D3DSTENCILOP_INCRSAT: return GL_INCR;
        case D3DSTENCILOP_DECRSAT: return GL_DECR;
        case D3DSTENCILOP_INVERT: return GL_INVERT;
        case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
        case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
        default: return GL_KEEP;
    }
}

GLenum BlendFactor(DWORD b) {
    switch (b) {
        case D3DBLEND_ZERO: return GL_ZERO;
        case D3DBLEND_ONE: return GL_ONE;
        case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
        case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
        case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
        case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
        case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
        case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
        case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
        case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
        case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
        case 14: return GL_CONSTANT_COLOR;            // BLENDFACTOR
        case 15: return GL_ONE_MINUS_CONSTANT_COLOR;  // INVBLENDFACTOR
        default: return GL_ONE;
    }
}

GLenum BlendEquation(DWORD op) {
    switch (op) {
        case 2: return GL_FUNC_SUBTRACT;
        case 3: return GL_FUNC_REVERSE_SUBTRACT;
        case 4: return GL_MIN;
        case 5: return GL_MAX;
        default: return GL_FUNC_ADD;
    }
}

GLenum AddressMode(DWORD a) {
    switch (a) {
        case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
        case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
        case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
        case D3DTADDRESS_MIRRORONCE: return GL_MIRRORED_REPEAT;
        default: return GL_REPEAT;
    }
}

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

// How a declaration type reaches a vertex attribute.
struct AttribFormat {
    GLint size;
    GLenum type;
    GLboolean normalized;
    int components;  // what a shader sees
};

bool FormatOfDeclType(BYTE t, AttribFormat* f) {
    switch (t) {
        case D3DDECLTYPE_FLOAT1: *f = {1, GL_FLOAT, GL_FALSE, 1}; return true;
        case D3DDECLTYPE_FLOAT2: *f = {2, GL_FLOAT, GL_FALSE, 2}; return true;
        case D3DDECLTYPE_FLOAT3: *f = {3, GL_FLOAT, GL_FALSE, 3}; return true;
        case D3DDECLTYPE_FLOAT4: *f = {4, GL_FLOAT, GL_FALSE, 4}; return true;
        case D3DDECLTYPE_D3DCOLOR: *f = {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4}; return true;
        case D3DDECLTYPE_UBYTE4: *f = {4, GL_UNSIGNED_BYTE, GL_FALSE, 4}; return true;
        case D3DDECLTYPE_SHORT2: *f = {2, GL_SHORT, GL_FALSE, 2}; return true;
        case D3DDECLTYPE_SHORT4: *f = {4, GL_SHORT, GL_FALSE, 4}; return true;
        case D3DDECLTYPE_UBYTE4N: *f = {4, GL_UNSIGNED_BYTE, GL_TRUE, 4}; return true;
        case D3DDECLTYPE_SHORT2N: *f = {2, GL_SHORT, GL_TRUE, 2}; return true;
        case D3DDECLTYPE_SHORT4N: *f = {4, GL_SHORT, GL_TRUE, 4}; return true;
        case D3DDECLTYPE_USHORT2N: *f = {2, GL_UNSIGNED_SHORT, GL_TRUE, 2}; return true;
        case D3DDECLTYPE_USHORT4N: *f = {4, GL_UNSIGNED_SHORT, GL_TRUE, 4}; return true;
        case D3DDECLTYPE_UDEC3: *f = {4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE, 3}; return true;
        case D3DDECLTYPE_DEC3N: *f = {4, GL_INT_2_10_10_10_REV, GL_TRUE, 3}; return true;
        case D3DDECLTYPE_FLOAT16_2: *f = {2, GL_HALF_FLOAT, GL_FALSE, 2}; return true;
        case D3DDECLTYPE_FLOAT16_4: *f = {4, GL_HALF_FLOAT, GL_FALSE, 4}; return true;
        default: return false;
    }
}

// The elements an FVF stands for (stream 0, end marker included).
std::vector<D3DVERTEXELEMENT9> ElementsOfFvf(DWORD fvf) {
    std::vector<D3DVERTEXELEMENT9> e;
    WORD offset = 0;
    auto add = [&](BYTE type, BYTE usage, BYTE index, WORD bytes) {
        e.push_back({0, offset, type, 0, usage, index});
        offset = WORD(offset + bytes);
    };
    DWORD pos = fvf & D3DFVF_POSITION_MASK;
    if (pos == D3DFVF_XYZRHW) {
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0, 16);
    } else if (pos == D3DFVF_XYZW) {
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0, 16);
    } else if (pos >= D3DFVF_XYZ && pos <= D3DFVF_XYZB5) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
        int betas = int(pos - D3DFVF_XYZ) / 2;
        const bool lastIndices = (fvf & 0x1000) || (fvf & 0x8000);  // LASTBETA_UBYTE4 / LASTBETA_D3DCOLOR
        int weights = lastIndices ? betas - 1 : betas;
        if (weights > 0) add(BYTE(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0, WORD(4 * weights));
        if (lastIndices && betas > 0)
            add((fvf & 0x8000) ? D3DDECLTYPE_D3DCOLOR : D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0, 4);
    }
    if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
    if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0, 4);
    if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
    if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1, 4);
    UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    for (UINT i = 0; i < sets && i < 8; ++i) {
        // Two bits per set from bit 16: 0 two floats, 1 three, 2 four, 3 one.
        DWORD code = (fvf >> (16 + 2 * i)) & 3;
        static const BYTE types[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
        static const WORD sizes[4] = {8, 12, 16, 4};
        add(types[code], D3DDECLUSAGE_TEXCOORD, BYTE(i), sizes[code]);
    }
    e.push_back(D3DDECL_END());
    return e;
}

// The fixed-function attribute location of an element (-1: not read).
int FixedLocation(BYTE usage, BYTE index) {
    switch (usage) {
        case D3DDECLUSAGE_POSITION:
        case D3DDECLUSAGE_POSITIONT: return index == 0 ? kAttrPosition : -1;
        case D3DDECLUSAGE_NORMAL: return index == 0 ? kAttrNormal : -1;
        case D3DDECLUSAGE_COLOR: return index == 0 ? kAttrColour0 : index == 1 ? kAttrColour1 : -1;
        case D3DDECLUSAGE_PSIZE: return index == 0 ? kAttrPointSize : -1;
        case D3DDECLUSAGE_BLENDWEIGHT: return index == 0 ? kAttrBlendWeight : -1;
        case D3DDECLUSAGE_BLENDINDICES: return index == 0 ? kAttrBlendIndices : -1;
        case D3DDECLUSAGE_TEXCOORD: return index < 8 ? kAttrTexCoord0 + index : -1;
        default: return -1;
    }
}

bool RecordOnlyFromEnvironment() {
    const char* mode = std::getenv("KS_D3D9_RENDER");
    return mode && std::strcmp(mode, "record") == 0;
}

}  // namespace

bool RecordOnlyRequested() { return RecordOnlyFromEnvironment(); }

// ---- Implementation -----------------------------------------------------------

struct TexMirror {
    GLuint name = 0;
    GLenum target = GL_TEXTURE_2D;
    bool depth = false;
    bool autogen = false;
    bool mipsStale = false;
    UINT levels = 1;               // Direct3D levels (GL may hold more for automatic mipmaps)
    std::vector<uint64_t> stamps;  // per face and level: the CPU stamp GL holds
    UINT palette = 0xFFFFFFFFu;
    uint64_t paletteStamp = 0;
    bool isPaletted = false;
};

struct BufMirror {
    GLuint name = 0;
    uint64_t stamp = 0;
    size_t size = 0;
};

struct Program {
    GLuint name = 0;
    // The device serials the uniforms were last uploaded at (0: never).
    uint64_t frame = 0, lights = 0, lightFrame = 0, constants = 0;
    // Keyed by the name's address: every caller passes a string literal.
    std::unordered_map<const char*, GLint> locations;
    GLint Loc(const char* n) {
        auto it = locations.find(n);
        if (it != locations.end()) return it->second;
        GLint l = glGetUniformLocation(name, n);
        locations.emplace(n, l);
        return l;
    }
};

class RendererImpl {
public:
    Device* device = nullptr;
    std::unique_ptr<PlatformGLContext> context;
    std::unordered_map<const void*, TexMirror> textures;
    std::unordered_map<const void*, BufMirror> buffers;
    std::unordered_map<std::string, GLuint> shaderCache;  // stage text -> shader object
    std::unordered_map<std::string, Program> programs;    // key -> program
    std::unordered_map<const void*, TranslatedShader> translated;
    // The frames swap chains presented, as GL copies of their back buffers.
    struct Capture {
        GLuint name = 0;
        UINT width = 0, height = 0;
    };
    std::unordered_map<const void*, Capture> captures;
    GLuint vao = 0, fbo = 0, readFbo = 0, captureFbo = 0, streamVertices = 0, streamIndices = 0;
    GLuint samplers[8] = {};
    DWORD samplerStates[8][KS_D3D_SAMPLERSTATE_COUNT];
    bool samplerKnown[8] = {};
    struct Attachment {
        GLuint name;
        GLenum target;
        GLint level;
        bool operator!=(const Attachment& o) const { return name != o.name || target != o.target || level != o.level; }
    } colour[4] = {}, depthAttachment = {};
    bool anisotropy = false;
    uint32_t enabledAttributes = 0;              // of the renderer's vertex array
    std::vector<D3DVERTEXELEMENT9> fvfElements;  // of the last FVF drawn
    DWORD fvfOfElements = 0;
    // The last program chosen, by its key, so a run of draws in one state
    // combination finds it without a lookup.
    FixedKey lastKey;
    unsigned lastVs = 0, lastPs = 0;
    Program* lastProgram = nullptr;
    // What the renderer last set of GL's fixed state, so unchanged state is
    // not set again (each setting makes the driver validate anew). Forgotten
    // whenever something else may have changed it (clears, presenting).
    struct Shadow {
        bool known = false;
        GLenum caps[9];
        bool on[9];
        GLenum depthFunc, cullFace, polygonMode, blend[4], equation[2];
        GLboolean depthMask, colour[4];
        float offset[2], blendColour[4];
    } shadow;
    void Forget() { shadow.known = false; }
    void Cap(int slot, GLenum cap, bool on) {
        if (shadow.known && shadow.on[slot] == on) return;
        if (on)
            glEnable(cap);
        else
            glDisable(cap);
        shadow.on[slot] = on;
    }
    std::vector<uint32_t> scratch;
    std::string failed;  // once-reported problems
    int reportedShaderGaps = 0;

    bool Current() { return context->MakeCurrent(); }
    void Check(const char* where) {
#ifndef NDEBUG
        for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError())
            std::fprintf(stderr, "Direct3D 9 stand-in: OpenGL error 0x%04X after %s\n", e, where);
#else
        (void)where;
#endif
    }
    void Report(const std::string& text) {
        if (failed.find(text) != std::string::npos) return;
        failed += text + "\n";
        std::fprintf(stderr, "Direct3D 9 stand-in: %s\n", text.c_str());
    }

    // ---- Textures and surfaces ----
    const void* KeyOf(Surface* s) { return s->container ? s->container : s; }

    std::vector<Surface*> SurfacesOf(const void* key, Surface* probe, UINT* faces, UINT* levels) {
        std::vector<Surface*> out;
        if (probe->container && probe->containerType == D3DRTYPE_TEXTURE) {
            const Texture* t = static_cast<const Texture*>(key);
            for (const auto& l : t->levels) out.push_back(l.get());
            *faces = 1;
            *levels = UINT(t->levels.size());
        } else if (probe->container && probe->containerType == D3DRTYPE_CUBETEXTURE) {
            const CubeTexture* c = static_cast<const CubeTexture*>(key);
            for (int f = 0; f < 6; ++f)
                for (const auto& l : c->faces[f]) out.push_back(l.get());
            *faces = 6;
            *levels = c->levelCount;
        } else {
            out.push_back(probe);
            *faces = 1;
            *levels = 1;
        }
        return out;
    }

    GLenum FaceTarget(const TexMirror& m, UINT face) {
        return m.target == GL_TEXTURE_CUBE_MAP ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : GL_TEXTURE_2D;
    }

    // The mirror of the texture or surface `s` belongs to, made on first use.
    TexMirror* Mirror(Surface* s) {
        const void* key = KeyOf(s);
        auto it = textures.find(key);
        if (it != textures.end()) return &it->second;
        UINT faces = 1, levels = 1;
        std::vector<Surface*> all = SurfacesOf(key, s, &faces, &levels);
        Surface* top = all[0];
        TexMirror m;
        m.target = faces == 6 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
        m.depth = IsDepthFormat(top->format);
        m.autogen = (top->usage & D3DUSAGE_AUTOGENMIPMAP) != 0;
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
        glActiveTexture(kScratchUnit);
        glBindTexture(m.target, m.name);
        for (UINT f = 0; f < faces; ++f) {
            UINT w = top->width, h = top->height;
            for (UINT l = 0; l < glLevels; ++l) {
                if (m.depth)
                    glTexImage2D(FaceTarget(m, f), GLint(l), GL_DEPTH24_STENCIL8, GLsizei(w), GLsizei(h), 0,
                                 GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, nullptr);
                else
                    glTexImage2D(FaceTarget(m, f), GLint(l), GL_RGBA8, GLsizei(w), GLsizei(h), 0, GL_BGRA,
                                 GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
                w = std::max(1u, w / 2);
                h = std::max(1u, h / 2);
            }
        }
        glTexParameteri(m.target, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(m.target, GL_TEXTURE_MAX_LEVEL, GLint(glLevels - 1));
        glTexParameteri(m.target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(m.target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        if (!m.depth && !FormatHasAlpha(top->format) && top->format != D3DFMT_P8)
            glTexParameteri(m.target, GL_TEXTURE_SWIZZLE_A, GL_ONE);  // X formats read alpha as 1
        Check("creating a texture");
        return &textures.emplace(key, std::move(m)).first->second;
    }

    const PALETTEENTRY* CurrentPalette() {
        auto it = device->palettes.find(device->currentPalette);
        return it == device->palettes.end() ? nullptr : it->second.data();
    }

    void UploadLevel(TexMirror& m, Surface* s) {
        glActiveTexture(kScratchUnit);
        glBindTexture(m.target, m.name);
        GLenum target = FaceTarget(m, s->face);
        if (m.depth) {
            scratch.resize(size_t(s->width) * s->height);
            for (UINT y = 0; y < s->height; ++y)
                for (UINT x = 0; x < s->width; ++x) {
                    float z;
                    uint32_t st;
                    ReadDepthStencilPixel(s->format, s->At(x, y), &z, &st);
                    uint32_t d = uint32_t(double(std::clamp(z, 0.0f, 1.0f)) * 16777215.0 + 0.5);
                    scratch[size_t(y) * s->width + x] = d << 8 | (st & 255);
                }
            glTexSubImage2D(target, GLint(s->level), 0, 0, GLsizei(s->width), GLsizei(s->height), GL_DEPTH_STENCIL,
                            GL_UNSIGNED_INT_24_8, scratch.data());
        } else {
            if (!ExpandToArgb(*s, CurrentPalette(), &scratch)) {
                char text[96];
                std::snprintf(text, sizeof(text), "format %u has no colour the renderer can show; drawn black",
                              unsigned(s->format));
                Report(text);
                std::fill(scratch.begin(), scratch.end(), 0xFF000000u);
            }
            glTexSubImage2D(target, GLint(s->level), 0, 0, GLsizei(s->width), GLsizei(s->height), GL_BGRA,
                            GL_UNSIGNED_INT_8_8_8_8_REV, scratch.data());
        }
        m.stamps[size_t(s->face) * m.levels + s->level] = s->cpuStamp;
        if (m.autogen && s->level == 0) m.mipsStale = true;
        Check("uploading a texture level");
    }

    // Brings every level of the mirror up to its CPU memory (and palette).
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

    // Brings every level of the mirror up to its CPU memory (and palette).
    TexMirror* Resident(Surface* s) {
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

    void RebuildMips(TexMirror& m) {
        if (!m.autogen || !m.mipsStale) return;
        glActiveTexture(kScratchUnit);
        glBindTexture(m.target, m.name);
        glGenerateMipmap(m.target);
        m.mipsStale = false;
        Check("building mip levels");
    }

    void Download(Surface* s) {
        auto it = textures.find(KeyOf(s));
        if (it == textures.end()) return;
        if (!Current()) return;
        TexMirror& m = it->second;
        glActiveTexture(kScratchUnit);
        glBindTexture(m.target, m.name);
        GLenum target = FaceTarget(m, s->face);
        scratch.resize(size_t(s->width) * s->height);
        if (m.depth) {
            glGetTexImage(target, GLint(s->level), GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, scratch.data());
            for (UINT y = 0; y < s->height; ++y)
                for (UINT x = 0; x < s->width; ++x) {
                    uint32_t v = scratch[size_t(y) * s->width + x];
                    WriteDepthStencil(s->format, s->At(x, y), true, float(double(v >> 8) / 16777215.0), true, v & 255);
                }
        } else {
            glGetTexImage(target, GLint(s->level), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, scratch.data());
            if (!StoreFromArgb(s, scratch.data())) Report("a drawn surface's format cannot hold the drawn colours");
        }
        Check("reading a surface back");
    }

    // ---- Targets ----
    Attachment AttachmentOf(Surface* s) {
        TexMirror* m = Resident(s);
        return {m->name, FaceTarget(*m, s->face), GLint(s->level)};
    }

    // Binds the device's targets to the drawing framebuffer; false when the
    // combination cannot be drawn into.
    bool BindTargets(Surface* const* rts, Surface* ds) {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        GLenum drawBuffers[4];
        GLsizei n = 0;
        for (int i = 0; i < 4; ++i) {
            Attachment a = {0, GL_TEXTURE_2D, 0};
            if (rts[i]) a = AttachmentOf(rts[i]);
            if (a != colour[i]) {
                glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), a.target, a.name, a.level);
                colour[i] = a;
            }
            drawBuffers[i] = rts[i] ? GLenum(GL_COLOR_ATTACHMENT0 + i) : GL_NONE;
            if (rts[i]) n = GLsizei(i + 1);
        }
        glDrawBuffers(std::max<GLsizei>(n, 1), drawBuffers);
        Attachment d = {0, GL_TEXTURE_2D, 0};
        if (ds) d = AttachmentOf(ds);
        if (d != depthAttachment) {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, d.target, d.name, d.level);
            depthAttachment = d;
        }
        GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            char text[96];
            std::snprintf(text, sizeof(text), "the bound targets cannot be drawn into (framebuffer status 0x%04X)",
                          unsigned(status));
            Report(text);
            return false;
        }
        return true;
    }

    void MarkDrawn(Surface* const* rts, Surface* ds, bool colourWritten, bool depthWritten) {
        for (int i = 0; i < 4; ++i)
            if (rts[i] && colourWritten) {
                rts[i]->gpuNewer = true;
                auto it = textures.find(KeyOf(rts[i]));
                if (it != textures.end() && it->second.autogen) it->second.mipsStale = true;
            }
        if (ds && depthWritten) ds->gpuNewer = true;
    }

    // ---- Programs ----
    GLuint CompileStage(GLenum kind, const std::string& text) {
        auto it = shaderCache.find(text);
        if (it != shaderCache.end()) return it->second;
        GLuint sh = glCreateShader(kind);
        const char* src = text.c_str();
        glShaderSource(sh, 1, &src, nullptr);
        glCompileShader(sh);
        GLint ok = 0;
        glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[2048] = {};
            glGetShaderInfoLog(sh, sizeof(log) - 1, nullptr, log);
            Report(std::string("a generated shader does not compile: ") + log + "\n" + text);
            glDeleteShader(sh);
            sh = 0;
        }
        shaderCache.emplace(text, sh);
        return sh;
    }

    Program* Link(const std::string& key, const std::string& vs, const std::string& fs) {
        auto it = programs.find(key);
        if (it != programs.end()) return it->second.name ? &it->second : nullptr;
        Program p;
        GLuint v = CompileStage(GL_VERTEX_SHADER, vs), f = CompileStage(GL_FRAGMENT_SHADER, fs);
        if (v && f) {
            p.name = glCreateProgram();
            glAttachShader(p.name, v);
            glAttachShader(p.name, f);
            glLinkProgram(p.name);
            GLint ok = 0;
            glGetProgramiv(p.name, GL_LINK_STATUS, &ok);
            if (!ok) {
                char log[2048] = {};
                glGetProgramInfoLog(p.name, sizeof(log) - 1, nullptr, log);
                Report(std::string("generated shaders do not link: ") + log);
                glDeleteProgram(p.name);
                p.name = 0;
            } else {
                glUseProgram(p.name);
                for (int i = 0; i < 8; ++i) {
                    char n[32];
                    std::snprintf(n, sizeof(n), "uSampler%d", i);
                    GLint l = glGetUniformLocation(p.name, n);
                    if (l >= 0) glUniform1i(l, i);
                }
            }
        }
        Check("linking a program");
        Program& stored = programs.emplace(key, std::move(p)).first->second;
        return stored.name ? &stored : nullptr;
    }

    // ---- The draw ----
    HRESULT Draw(const DrawArgs& a);
    void Clear(const std::vector<D3DRECT>& rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil);
    void ApplySampler(int stage);
    void ApplyStates(bool pretransformed, bool haveDepth, bool haveStencil);
    void FixedUniforms(Program& p, const FixedKey& key);
    void LightUniforms(Program& p, const D3DMATRIX& view);
    void BuildFixedKey(const std::vector<D3DVERTEXELEMENT9>& elements, bool withPixelShader, FixedKey* k);
    GLuint BufferName(const void* key, const BufferMemory& memory);
};

GLuint RendererImpl::BufferName(const void* key, const BufferMemory& memory) {
    BufMirror& b = buffers[key];
    if (!b.name) glGenBuffers(1, &b.name);
    glBindBuffer(GL_ARRAY_BUFFER, b.name);
    if (b.size != memory.bytes.size() || memory.orphaned) {
        // First use, or a DISCARD lock: a fresh store with every byte.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(memory.bytes.size()), memory.bytes.data(),
                     (memory.usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
        b.size = memory.bytes.size();
    } else if (b.stamp != memory.stamp && memory.dirtyEnd > memory.dirtyBegin) {
        glBufferSubData(GL_ARRAY_BUFFER, GLintptr(memory.dirtyBegin), GLsizeiptr(memory.dirtyEnd - memory.dirtyBegin),
                        memory.bytes.data() + memory.dirtyBegin);
    }
    b.stamp = memory.stamp;
    const_cast<BufferMemory&>(memory).Uploaded();
    return b.name;
}

void RendererImpl::ApplySampler(int stage) {
    const DWORD* s = device->samplerStates[stage];
    if (samplerKnown[stage] && std::memcmp(s, samplerStates[stage], sizeof(samplerStates[stage])) == 0) return;
    std::memcpy(samplerStates[stage], s, sizeof(samplerStates[stage]));
    samplerKnown[stage] = true;
    GLuint sm = samplers[stage];
    DWORD mag = s[D3DSAMP_MAGFILTER], min = s[D3DSAMP_MINFILTER], mip = s[D3DSAMP_MIPFILTER];
    glSamplerParameteri(sm, GL_TEXTURE_MAG_FILTER,
                        mag == D3DTEXF_POINT || mag == D3DTEXF_NONE ? GL_NEAREST : GL_LINEAR);
    bool minLinear = min == D3DTEXF_LINEAR || min == D3DTEXF_ANISOTROPIC;
    GLenum minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
    if (mip == D3DTEXF_POINT) minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (mip == D3DTEXF_LINEAR || mip == D3DTEXF_ANISOTROPIC)
        minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(sm, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_S, GLint(AddressMode(s[D3DSAMP_ADDRESSU])));
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_T, GLint(AddressMode(s[D3DSAMP_ADDRESSV])));
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_R, GLint(AddressMode(s[D3DSAMP_ADDRESSW])));
    float border[4];
    ArgbToFloats(s[D3DSAMP_BORDERCOLOR], border);
    glSamplerParameterfv(sm, GL_TEXTURE_BORDER_COLOR, border);
    glSamplerParameterf(sm, GL_TEXTURE_LOD_BIAS, FloatOf(s[D3DSAMP_MIPMAPLODBIAS]));
    glSamplerParameterf(sm, GL_TEXTURE_MIN_LOD, float(s[D3DSAMP_MAXMIPLEVEL]));
    if (anisotropy) {
        float a = (min == D3DTEXF_ANISOTROPIC || mag == D3DTEXF_ANISOTROPIC)
                      ? float(std::clamp<DWORD>(s[D3DSAMP_MAXANISOTROPY], 1, 16))
                      : 1.0f;
        glSamplerParameterf(sm, GL_TEXTURE_MAX_ANISOTROPY_EXT, a);
    }
}

// Mirrors the device's depth, stencil, blend, colour-mask, cull and fill states into GL, touching only what
// differs from the shadow copy; depth and stencil tests stay off when the target has no such buffer.
void RendererImpl::ApplyStates(bool pretransformed, bool haveDepth, bool haveStencil) {
    const DWORD* rs = device->renderStates;
    Shadow& sh = shadow;
    const bool known = sh.known;
    // Depth.
    const bool depth = haveDepth && rs[D3DRS_ZENABLE] != 0;
    Cap(0, GL_DEPTH_TEST, depth);
    GLboolean depthMask = depth && rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE;
    if (!known || sh.depthMask != depthMask) glDepthMask(sh.depthMask = depthMask);
    if (depth) {
        GLenum f = CompareFunc(rs[D3DRS_ZFUNC]);
        if (!known || sh.depthFunc != f) glDepthFunc(sh.depthFunc = f);
    }
    Cap(1, GL_DEPTH_CLAMP, pretransformed);
    float slope = FloatOf(rs[D3DRS_SLOPESCALEDEPTHBIAS]), bias = FloatOf(rs[D3DRS_DEPTHBIAS]);
    const bool offset = slope != 0.0f || bias != 0.0f;
    Cap(2, GL_POLYGON_OFFSET_FILL, offset);
    Cap(3, GL_POLYGON_OFFSET_LINE, offset);
    Cap(4, GL_POLYGON_OFFSET_POINT, offset);
    if (offset && (!known || sh.offset[0] != slope || sh.offset[1] != bias)) {
        glPolygonOffset(slope, bias * 16777215.0f);
        sh.offset[0] = slope;
        sh.offset[1] = bias;
    }
    // Stencil: GL's front faces are Direct3D's clockwise ones.
    const bool stencil = haveStencil && rs[D3DRS_STENCILENABLE];
    Cap(5, GL_STENCIL_TEST, stencil);
    if (stencil) {
        GLint ref = GLint(rs[D3DRS_STENCILREF] & 255);
        GLuint mask = rs[D3DRS_STENCILMASK] & 255;
        glStencilFuncSeparate(GL_FRONT, CompareFunc(rs[D3DRS_STENCILFUNC]), ref, mask);
        glStencilOpSeparate(GL_FRONT, StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                            StencilOp(rs[D3DRS_STENCILPASS]));
        const bool two = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
        glStencilFuncSeparate(GL_BACK, CompareFunc(rs[two ? D3DRS_CCW_STENCILFUNC : D3DRS_STENCILFUNC]), ref, mask);
        glStencilOpSeparate(GL_BACK, StencilOp(rs[two ? D3DRS_CCW_STENCILFAIL : D3DRS_STENCILFAIL]),
                            StencilOp(rs[two ? D3DRS_CCW_STENCILZFAIL : D3DRS_STENCILZFAIL]),
                            StencilOp(rs[two ? D3DRS_CCW_STENCILPASS : D3DRS_STENCILPASS]));
        glStencilMask(rs[D3DRS_STENCILWRITEMASK] & 255);
    }
    // Blending.
    const bool blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
    Cap(6, GL_BLEND, blend);
    if (blend) {
        auto factors = [](DWORD src, DWORD dst, GLenum* s, GLenum* d) {
            if (src == 12) {  // BOTHSRCALPHA
                *s = GL_SRC_ALPHA;
                *d = GL_ONE_MINUS_SRC_ALPHA;
            } else if (src == 13) {  // BOTHINVSRCALPHA
                *s = GL_ONE_MINUS_SRC_ALPHA;
                *d = GL_SRC_ALPHA;
            } else {
                *s = BlendFactor(src);
                *d = BlendFactor(dst);
            }
        };
        GLenum f[4];
        factors(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], &f[0], &f[1]);
        f[2] = f[0];
        f[3] = f[1];
        GLenum eq[2];
        eq[0] = eq[1] = BlendEquation(rs[D3DRS_BLENDOP]);
        if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
            factors(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], &f[2], &f[3]);
            eq[1] = BlendEquation(rs[D3DRS_BLENDOPALPHA]);
        }
        if (!known || std::memcmp(f, sh.blend, sizeof(f)) != 0) {
            glBlendFuncSeparate(f[0], f[1], f[2], f[3]);
            std::memcpy(sh.blend, f, sizeof(f));
        }
        if (!known || std::memcmp(eq, sh.equation, sizeof(eq)) != 0) {
            glBlendEquationSeparate(eq[0], eq[1]);
            std::memcpy(sh.equation, eq, sizeof(eq));
        }
        float bf[4];
        ArgbToFloats(rs[D3DRS_BLENDFACTOR], bf);
        if (!known || std::memcmp(bf, sh.blendColour, sizeof(bf)) != 0) {
            glBlendColor(bf[0], bf[1], bf[2], bf[3]);
            std::memcpy(sh.blendColour, bf, sizeof(bf));
        }
    }
    DWORD mask = rs[D3DRS_COLORWRITEENABLE];
    GLboolean colourMask[4] = {(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0};
    if (!known || std::memcmp(colourMask, sh.colour, sizeof(colourMask)) != 0) {
        glColorMask(colourMask[0], colourMask[1], colourMask[2], colourMask[3]);
        std::memcpy(sh.colour, colourMask, sizeof(colourMask));
    }
    // Culling (Direct3D's counter-clockwise is GL's clockwise here).
    const DWORD cull = rs[D3DRS_CULLMODE];
    Cap(7, GL_CULL_FACE, cull == D3DCULL_CW || cull == D3DCULL_CCW);
    if (cull == D3DCULL_CW || cull == D3DCULL_CCW) {
        GLenum face = cull == D3DCULL_CW ? GL_FRONT : GL_BACK;
        if (!known || sh.cullFace != face) glCullFace(sh.cullFace = face);
    }
    GLenum fill = rs[D3DRS_FILLMODE] == 1 ? GL_POINT : rs[D3DRS_FILLMODE] == 2 ? GL_LINE : GL_FILL;
    if (!known || sh.polygonMode != fill) glPolygonMode(GL_FRONT_AND_BACK, sh.polygonMode = fill);
    Cap(8, GL_SCISSOR_TEST, false);
    sh.known = true;
}

// Fills `*k` from the vertex elements and the device's render and stage states: everything that decides the
// generated fixed-function shaders, so equal keys can share one program.
void RendererImpl::BuildFixedKey(const std::vector<D3DVERTEXELEMENT9>& elements, bool withPixelShader, FixedKey* k) {
    std::memset(k, 0, sizeof(*k));
    const DWORD* rs = device->renderStates;
    for (const D3DVERTEXELEMENT9& e : elements) {
        if (e.Stream == 0xFF) break;
        AttribFormat f;
        if (!FormatOfDeclType(e.Type, &f)) continue;
        if (e.Usage == D3DDECLUSAGE_POSITIONT && e.UsageIndex == 0) k->pretransformed = 1;
        if (e.Usage == D3DDECLUSAGE_NORMAL && e.UsageIndex == 0) k->hasNormal = 1;
        if (e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex == 0) k->hasColour0 = 1;
        if (e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex == 1) k->hasColour1 = 1;
        if (e.Usage == D3DDECLUSAGE_PSIZE && e.UsageIndex == 0) k->hasPointSize = 1;
        if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex < 8) k->texSize[e.UsageIndex] = uint8_t(f.components);
    }
    const bool lit = rs[D3DRS_LIGHTING] && !k->pretransformed;
    k->lighting = lit;
    if (lit) {
        for (const auto& l : device->lights) {
            if (!l.second.enabled || k->lightCount >= 8) continue;
            k->lightTypes[k->lightCount++] = uint8_t(l.second.light.Type);
        }
        k->localViewer = rs[D3DRS_LOCALVIEWER] != 0;
        auto source = [&](DWORD state) -> uint8_t {
            if (!rs[D3DRS_COLORVERTEX]) return 0;
            if (rs[state] == D3DMCS_COLOR1 && k->hasColour0) return 1;
            if (rs[state] == D3DMCS_COLOR2 && k->hasColour1) return 2;
            return 0;
        };
        k->diffuseSource = source(D3DRS_DIFFUSEMATERIALSOURCE);
        k->ambientSource = source(D3DRS_AMBIENTMATERIALSOURCE);
        k->specularSource = source(D3DRS_SPECULARMATERIALSOURCE);
        k->emissiveSource = source(D3DRS_EMISSIVEMATERIALSOURCE);
    }
    k->specular = rs[D3DRS_SPECULARENABLE] != 0;
    k->normalize = rs[D3DRS_NORMALIZENORMALS] != 0;
    if (rs[D3DRS_FOGENABLE]) {
        if (rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE && !withPixelShader) {
            k->fog = FogSource::Table;
            k->fogMode = uint8_t(rs[D3DRS_FOGTABLEMODE]);
            const D3DMATRIX& p = device->TransformOr(D3DTS_PROJECTION);
            k->fogDeviceZ = p._14 == 0.0f && p._24 == 0.0f && p._34 == 0.0f && p._44 == 1.0f;
        } else if (rs[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE && !k->pretransformed) {
            k->fog = FogSource::Vertex;
            k->fogMode = uint8_t(rs[D3DRS_FOGVERTEXMODE]);
            k->rangeFog = rs[D3DRS_RANGEFOGENABLE] != 0;
        } else {
            k->fog = FogSource::SpecularAlpha;
        }
    }
    k->pointScale = rs[D3DRS_POINTSCALEENABLE] != 0;
    k->pointSprite = rs[D3DRS_POINTSPRITEENABLE] != 0;
    k->flat = rs[D3DRS_SHADEMODE] == 1;
    // Stages, up to the first disabled colour operation.
    for (int s = 0; s < 8; ++s) {
        const DWORD* ts = device->stageStates[s];
        if (ts[D3DTSS_COLOROP] == D3DTOP_DISABLE || ts[D3DTSS_COLOROP] == 0) break;
        FixedKey::Stage& st = k->stages[s];
        st.colourOp = uint8_t(ts[D3DTSS_COLOROP]);
        st.colourArg[0] = uint8_t(ts[D3DTSS_COLORARG0]);
        st.colourArg[1] = uint8_t(ts[D3DTSS_COLORARG1]);
        st.colourArg[2] = uint8_t(ts[D3DTSS_COLORARG2]);
        st.alphaOp = uint8_t(ts[D3DTSS_ALPHAOP]);
        st.alphaArg[0] = uint8_t(ts[D3DTSS_ALPHAARG0]);
        st.alphaArg[1] = uint8_t(ts[D3DTSS_ALPHAARG1]);
        st.alphaArg[2] = uint8_t(ts[D3DTSS_ALPHAARG2]);
        st.resultTemp = (ts[D3DTSS_RESULTARG] & D3DTA_SELECTMASK) == D3DTA_TEMP;
        IDirect3DBaseTexture9* t = device->textures[s];
        if (t) st.texture = t->GetType() == D3DRTYPE_CUBETEXTURE ? 2 : 1;
        k->stageCount = uint8_t(s + 1);
    }
    // A pixel shader samples each stage's texture as that texture's kind.
    if (withPixelShader)
        for (int s = 0; s < 4; ++s)
            if (device->textures[s] && device->textures[s]->GetType() == D3DRTYPE_CUBETEXTURE)
                k->psCubeMask |= uint8_t(1 << s);
    // Coordinates for the slots the stages (or a pixel shader) read.
    for (int s = 0; s < 8; ++s) {
        bool needed = (s < k->stageCount && k->stages[s].texture) || (withPixelShader && s < 4);
        if (!needed) continue;
        k->texOutMask |= uint8_t(1 << s);
        const DWORD* ts = device->stageStates[s];
        FixedKey::Coord& c = k->coords[s];
        c.set = uint8_t(ts[D3DTSS_TEXCOORDINDEX] & 7);
        c.generate = uint8_t((ts[D3DTSS_TEXCOORDINDEX] >> 16) & 7);
        if (k->pretransformed && c.generate) c.generate = 0;
        DWORD ttf = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
        c.count = uint8_t(std::min<DWORD>(ttf & 0xFF, 4));
        c.projected = (ttf & D3DTTFF_PROJECTED) != 0;
    }
    k->alphaFunc = rs[D3DRS_ALPHATESTENABLE] ? uint8_t(rs[D3DRS_ALPHAFUNC]) : 0;
}

// Uploads the first eight enabled lights (positions and directions in view space) and the material.
void RendererImpl::LightUniforms(Program& p, const D3DMATRIX& view) {
    float diffuse[8][4] = {}, specular[8][4] = {}, ambient[8][4] = {}, position[8][3] = {}, direction[8][3] = {},
          atten[8][4] = {}, spot[8][3] = {};
    int n = 0;
    for (const auto& entry : device->lights) {
        if (!entry.second.enabled || n >= 8) continue;
        const D3DLIGHT9& l = entry.second.light;
        std::memcpy(diffuse[n], &l.Diffuse, 16);
        std::memcpy(specular[n], &l.Specular, 16);
        std::memcpy(ambient[n], &l.Ambient, 16);
        const float px = l.Position.x, py = l.Position.y, pz = l.Position.z;
        for (int c = 0; c < 3; ++c)
            position[n][c] = px * view.m[0][c] + py * view.m[1][c] + pz * view.m[2][c] + view.m[3][c];
        float d[3];
        for (int c = 0; c < 3; ++c)
            d[c] = l.Direction.x * view.m[0][c] + l.Direction.y * view.m[1][c] + l.Direction.z * view.m[2][c];
        float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int c = 0; c < 3; ++c) direction[n][c] = len > 0 ? d[c] / len : 0.0f;
        atten[n][0] = l.Attenuation0;
        atten[n][1] = l.Attenuation1;
        atten[n][2] = l.Attenuation2;
        atten[n][3] = l.Range;
        spot[n][0] = std::cos(l.Theta / 2);
        spot[n][1] = std::cos(l.Phi / 2);
        spot[n][2] = l.Falloff;
        ++n;
    }
    // Only the lights the program's key counted are read.
    const GLsizei count = std::max(n, 1);
    glUniform4fv(p.Loc("uLightDiffuse"), count, &diffuse[0][0]);
    glUniform4fv(p.Loc("uLightSpecular"), count, &specular[0][0]);
    glUniform4fv(p.Loc("uLightAmbient"), count, &ambient[0][0]);
    glUniform3fv(p.Loc("uLightPosition"), count, &position[0][0]);
    glUniform3fv(p.Loc("uLightDirection"), count, &direction[0][0]);
    glUniform4fv(p.Loc("uLightAtten"), count, &atten[0][0]);
    glUniform3fv(p.Loc("uLightSpot"), count, &spot[0][0]);
    const D3DMATERIAL9& m = device->material;
    glUniform4fv(p.Loc("uMatDiffuse"), 1, &m.Diffuse.r);
    glUniform4fv(p.Loc("uMatAmbient"), 1, &m.Ambient.r);
    glUniform4fv(p.Loc("uMatSpecular"), 1, &m.Specular.r);
    glUniform4fv(p.Loc("uMatEmissive"), 1, &m.Emissive.r);
    glUniform1f(p.Loc("uMatPower"), m.Power);
}

// Uploads the fixed-function uniforms of `p`, skipping the work when neither the frame serial nor the lights
// changed since the program last saw them.
void RendererImpl::FixedUniforms(Program& p, const FixedKey& k) {
    const DWORD* rs = device->renderStates;
    const bool frameChanged = p.frame != device->frameSerial;
    const bool lightsChanged = k.lighting && (p.lights != device->lightSerial || p.lightFrame != device->frameSerial);
    p.frame = device->frameSerial;
    p.lights = device->lightSerial;
    p.lightFrame = device->frameSerial;
    if (!frameChanged && !lightsChanged) return;
    D3DMATRIX world = device->TransformOr(D3DTS_WORLD), view = device->TransformOr(D3DTS_VIEW);
    D3DMATRIX wv = Multiply(world, view);
    if (frameChanged) glUniformMatrix4fv(p.Loc("uWorldView"), 1, GL_FALSE, &wv.m[0][0]);
    if (lightsChanged) LightUniforms(p, view);
    if (!frameChanged) return;
    D3DMATRIX proj = device->TransformOr(D3DTS_PROJECTION);
    glUniformMatrix4fv(p.Loc("uProjection"), 1, GL_FALSE, &proj.m[0][0]);
    float normal[9];
    Inverse3(wv, normal);
    glUniformMatrix3fv(p.Loc("uNormalMatrix"), 1, GL_TRUE, normal);
    const D3DVIEWPORT9& vp = device->viewport;
    Surface* rt = device->renderTargets[0];
    float pixel[4] = {1.0f / float(std::max<DWORD>(vp.Width, 1)), 1.0f / float(std::max<DWORD>(vp.Height, 1)),
                      2.0f / float(rt ? rt->width : 1), 2.0f / float(rt ? rt->height : 1)};
    glUniform4fv(p.Loc("uPixel"), 1, pixel);
    float texMatrices[8][16];
    for (int i = 0; i < 8; ++i) {
        D3DMATRIX t = device->TransformOr(D3DTS_TEXTURE0 + i);
        std::memcpy(texMatrices[i], &t.m[0][0], sizeof(texMatrices[i]));
    }
    glUniformMatrix4fv(p.Loc("uTexMatrix"), 8, GL_FALSE, &texMatrices[0][0]);
    float amb[4];
    ArgbToFloats(rs[D3DRS_AMBIENT], amb);
    glUniform4fv(p.Loc("uAmbient"), 1, amb);
    float fogStart = FloatOf(rs[D3DRS_FOGSTART]), fogEnd = FloatOf(rs[D3DRS_FOGEND]);
    if (fogEnd == fogStart) fogEnd = fogStart + 1e-6f;
    float fog[4] = {fogStart, fogEnd, FloatOf(rs[D3DRS_FOGDENSITY]), 0.0f};
    glUniform4fv(p.Loc("uFogParams"), 1, fog);
    float fogColour[4];
    ArgbToFloats(rs[D3DRS_FOGCOLOR], fogColour);
    glUniform4fv(p.Loc("uFogColour"), 1, fogColour);
    float maxSize = device->caps.MaxPointSize > 0 ? device->caps.MaxPointSize : 64.0f;
    float point[4] = {FloatOf(rs[D3DRS_POINTSIZE]), FloatOf(rs[D3DRS_POINTSIZE_MIN]),
                      std::min(FloatOf(rs[D3DRS_POINTSIZE_MAX]), maxSize), float(vp.Height)};
    glUniform4fv(p.Loc("uPointParams"), 1, point);
    float scale[3] = {FloatOf(rs[D3DRS_POINTSCALE_A]), FloatOf(rs[D3DRS_POINTSCALE_B]),
                      FloatOf(rs[D3DRS_POINTSCALE_C])};
    glUniform3fv(p.Loc("uPointScale"), 1, scale);
    float tf[4];
    ArgbToFloats(rs[D3DRS_TEXTUREFACTOR], tf);
    glUniform4fv(p.Loc("uTFactor"), 1, tf);
    float constants[8][4];
    for (int s = 0; s < 8; ++s) ArgbToFloats(device->stageStates[s][D3DTSS_CONSTANT], constants[s]);
    glUniform4fv(p.Loc("uStageConstant"), 8, &constants[0][0]);
    glUniform1f(p.Loc("uAlphaRef"), float(rs[D3DRS_ALPHAREF] & 255));
}

// Draws one primitive call with the device's current state; D3DERR_INVALIDCALL when the context, program or
// targets are unusable, D3D_OK (and nothing drawn) when a bound shader could not be translated.
HRESULT RendererImpl::Draw(const DrawArgs& a) {
    if (!Current()) {
        Report("the OpenGL context cannot be made current; draws are dropped");
        return D3DERR_INVALIDCALL;
    }
    Device& d = *device;
    const std::vector<D3DVERTEXELEMENT9> fromFvf =
        d.declaration ? std::vector<D3DVERTEXELEMENT9>() : ElementsOfFvf(d.fvf);
    const std::vector<D3DVERTEXELEMENT9>& elements = d.declaration ? d.declaration->elements : fromFvf;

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
    FixedKey key;
    BuildFixedKey(elements, ps != nullptr, &key);
    if (vs) {
        // Vertex shaders write their own fog; table fog does not apply.
        if (key.fog == FogSource::Table || key.fog == FogSource::SpecularAlpha) key.fog = FogSource::Vertex;
        key.pretransformed = 0;
        // Translated vertex shaders write smooth colour outputs: a flat pixel
        // side would not link with them, so flat shading is not mirrored here.
        key.flat = 0;
    }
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

    // Targets.
    Surface* ds = d.depthStencil;
    if (!BindTargets(d.renderTargets, ds)) return D3DERR_INVALIDCALL;
    const bool pretransformed = key.pretransformed != 0;
    Surface* rt = d.renderTargets[0];
    if (pretransformed) {
        glViewport(0, 0, GLsizei(rt->width), GLsizei(rt->height));
        glDepthRange(0.0, 1.0);
    } else {
        glViewport(GLint(d.viewport.X), GLint(d.viewport.Y), GLsizei(d.viewport.Width), GLsizei(d.viewport.Height));
        glDepthRange(d.viewport.MinZ, d.viewport.MaxZ);
    }
    const FormatInfo* dsInfo = ds ? FindFormat(ds->format) : nullptr;
    ApplyStates(pretransformed, ds != nullptr, dsInfo && dsInfo->stencilBits > 0);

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
        glActiveTexture(GLenum(GL_TEXTURE0 + s));
        glBindTexture(m->target, m->name);
        ApplySampler(s);
    }
    glUseProgram(program->name);
    FixedUniforms(*program, key);
    const bool constantsChanged = program->constants != d.constantSerial;
    program->constants = d.constantSerial;
    if (vs && constantsChanged)
        glUniform4fv(program->Loc("uC"), GLsizei(std::min<size_t>(256, d.vsConstants.size() / 4)),
                     d.vsConstants.data());
    if (ps && constantsChanged) glUniform4fv(program->Loc("uPC"), 8, d.psConstants.data());

    // Vertex input.
    glBindVertexArray(vao);
    uint32_t wanted = 0;
    const bool up = a.kind == DrawRecord::PrimitiveUP || a.kind == DrawRecord::IndexedPrimitiveUP;
    const bool indexed = a.kind == DrawRecord::IndexedPrimitive || a.kind == DrawRecord::IndexedPrimitiveUP;
    if (up) {
        UINT vertices = indexed ? a.minIndex + a.numVertices : a.elementCount;
        glBindBuffer(GL_ARRAY_BUFFER, streamVertices);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(size_t(vertices) * a.upStride), a.upVertices, GL_STREAM_DRAW);
    }
    for (const D3DVERTEXELEMENT9& e : elements) {
        if (e.Stream == 0xFF) break;
        AttribFormat f;
        if (!FormatOfDeclType(e.Type, &f) || e.Stream >= 4) continue;
        int location = vs ? vs->LocationOf(e.Usage, e.UsageIndex) : FixedLocation(e.Usage, e.UsageIndex);
        if (location < 0) continue;
        size_t offset = e.Offset;
        GLsizei stride = 0;
        if (up) {
            if (e.Stream != 0) continue;
            glBindBuffer(GL_ARRAY_BUFFER, streamVertices);
            stride = GLsizei(a.upStride);
        } else {
            const Device::StreamBinding& b = d.streams[e.Stream];
            if (!b.buffer) continue;
            BufferName(b.buffer, b.buffer->memory);
            stride = GLsizei(b.stride);
            offset += b.offset;
        }
        wanted |= 1u << location;
        if (!(enabledAttributes & (1u << location))) glEnableVertexAttribArray(GLuint(location));
        glVertexAttribPointer(GLuint(location), f.size, f.type, f.normalized, stride,
                              reinterpret_cast<const void*>(offset));
    }
    for (GLuint i = 0; i < 16; ++i)
        if ((enabledAttributes & ~wanted) & (1u << i)) glDisableVertexAttribArray(i);
    enabledAttributes = wanted;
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
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, streamIndices);
            glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(a.elementCount * isize), a.upIndices, GL_STREAM_DRAW);
            glDrawElements(mode, GLsizei(a.elementCount), type, nullptr);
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
        glDrawArrays(mode, up ? 0 : GLint(a.startVertex), GLsizei(a.elementCount));
    }
    glBindVertexArray(0);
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
        float f[4];
        ArgbToFloats(c, f);
        glClearColor(f[0], f[1], f[2], f[3]);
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
    Forget();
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
    glGenFramebuffers(1, &g.fbo);
    glGenFramebuffers(1, &g.readFbo);
    glGenFramebuffers(1, &g.captureFbo);
    glGenBuffers(1, &g.streamVertices);
    glGenBuffers(1, &g.streamIndices);
    glGenSamplers(8, g.samplers);
    for (GLuint i = 0; i < 8; ++i) glBindSampler(i, g.samplers[i]);
    g.anisotropy = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                   epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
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
    if (g.Current()) {
        for (auto& t : g.textures) glDeleteTextures(1, &t.second.name);
        for (auto& b : g.buffers) glDeleteBuffers(1, &b.second.name);
        for (auto& c : g.captures) glDeleteTextures(1, &c.second.name);
        for (auto& p : g.programs)
            if (p.second.name) glDeleteProgram(p.second.name);
        for (auto& s : g.shaderCache)
            if (s.second) glDeleteShader(s.second);
        glDeleteSamplers(8, g.samplers);
        glDeleteBuffers(1, &g.streamVertices);
        glDeleteBuffers(1, &g.streamIndices);
        glDeleteFramebuffers(1, &g.fbo);
        glDeleteFramebuffers(1, &g.readFbo);
        glDeleteFramebuffers(1, &g.captureFbo);
        glDeleteVertexArrays(1, &g.vao);
    }
    impl_.reset();
}

void Renderer::Forget(const void* object) {
    RendererImpl& g = *impl_;
    auto t = g.textures.find(object);
    auto b = g.buffers.find(object);
    auto s = g.translated.find(object);
    auto kept = g.captures.find(object);
    if (t == g.textures.end() && b == g.buffers.end() && s == g.translated.end() && kept == g.captures.end()) return;
    if (!g.Current()) return;
    if (kept != g.captures.end()) {
        glDeleteTextures(1, &kept->second.name);
        g.captures.erase(kept);
    }
    if (t != g.textures.end()) {
        // Detach it first so a later target of the same GL name is attached anew.
        for (auto& c : g.colour)
            if (c.name == t->second.name) c = {0, GL_TEXTURE_2D, 0};
        if (g.depthAttachment.name == t->second.name) {
            glBindFramebuffer(GL_FRAMEBUFFER, g.fbo);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
            g.depthAttachment = {0, GL_TEXTURE_2D, 0};
        }
        glBindFramebuffer(GL_FRAMEBUFFER, g.fbo);
        for (int i = 0; i < 4; ++i)
            if (g.colour[i].name == 0)
                glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), GL_TEXTURE_2D, 0, 0);
        glDeleteTextures(1, &t->second.name);
        g.textures.erase(t);
    }
    if (b != g.buffers.end()) {
        glDeleteBuffers(1, &b->second.name);
        g.buffers.erase(b);
    }
    if (s != g.translated.end()) g.translated.erase(s);
}

void Renderer::Download(Surface* surface) { impl_->Download(surface); }

void Renderer::Clear(const std::vector<D3DRECT>& rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) {
    impl_->Clear(rects, flags, colour, z, stencil);
}

HRESULT Renderer::Draw(const DrawArgs& args) { return impl_->Draw(args); }

void Renderer::MipsChanged(const void* texture) {
    auto it = impl_->textures.find(texture);
    if (it != impl_->textures.end()) it->second.mipsStale = true;
}

void Renderer::PresentToWindow(Surface* backBuffer) {
    RendererImpl& g = *impl_;
    if (!g.context->HasWindow() || !g.Current()) return;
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
    g.Check("showing a frame");
    g.context->SwapBuffers();
    g.Forget();
}

bool Renderer::CapturePresented(const void* chain, Surface* backBuffer) {
    RendererImpl& g = *impl_;
    if (!g.Current()) return false;
    TexMirror* m = g.Resident(backBuffer);
    RendererImpl::Capture& c = g.captures[chain];
    if (!c.name || c.width != backBuffer->width || c.height != backBuffer->height) {
        if (!c.name) glGenTextures(1, &c.name);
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
    g.Forget();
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
