// The renderer's programs (see renderer_impl.h): the fixed-function key of a
// draw, generated and translated shaders compiled and linked once per key,
// their uniforms uploaded when the device's serials move, the stages'
// samplers, and the vertex input a draw reads.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "d3d9/gl/renderer_impl.h"
#include "d3d9/gl/values.h"

namespace ksd3d {
namespace gl {

namespace {

// How a declaration type reaches a vertex attribute.
struct AttribFormat {
    // Holds a component count, or GL_BGRA, which glVertexAttribPointer accepts in place of a count
    // to read blue first.
    GLint size;
    GLenum type;
    GLboolean normalized;
    int components;  // what a shader sees
};

// Returns false for an unlisted type and leaves *f untouched, so callers must test the result
// before reading it; those here skip the element.
bool FormatOfDeclType(BYTE t, AttribFormat* f) {
    switch (t) {
        case D3DDECLTYPE_FLOAT1: *f = {1, GL_FLOAT, GL_FALSE, 1}; return true;
        case D3DDECLTYPE_FLOAT2: *f = {2, GL_FLOAT, GL_FALSE, 2}; return true;
        case D3DDECLTYPE_FLOAT3: *f = {3, GL_FLOAT, GL_FALSE, 3}; return true;
        case D3DDECLTYPE_FLOAT4: *f = {4, GL_FLOAT, GL_FALSE, 4}; return true;
        // A D3DCOLOR lies in memory as blue, green, red, alpha bytes. GL_BGRA puts them back in
        // order, and GL accepts it for bytes only with normalization on.
        case D3DDECLTYPE_D3DCOLOR: *f = {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4}; return true;
        // Not normalized, so a byte of 3 reaches the shader as 3.0; UBYTE4N would give 3/255.
        case D3DDECLTYPE_UBYTE4: *f = {4, GL_UNSIGNED_BYTE, GL_FALSE, 4}; return true;
        case D3DDECLTYPE_SHORT2: *f = {2, GL_SHORT, GL_FALSE, 2}; return true;
        case D3DDECLTYPE_SHORT4: *f = {4, GL_SHORT, GL_FALSE, 4}; return true;
        case D3DDECLTYPE_UBYTE4N: *f = {4, GL_UNSIGNED_BYTE, GL_TRUE, 4}; return true;
        case D3DDECLTYPE_SHORT2N: *f = {2, GL_SHORT, GL_TRUE, 2}; return true;
        case D3DDECLTYPE_SHORT4N: *f = {4, GL_SHORT, GL_TRUE, 4}; return true;
        case D3DDECLTYPE_USHORT2N: *f = {2, GL_UNSIGNED_SHORT, GL_TRUE, 2}; return true;
        case D3DDECLTYPE_USHORT4N: *f = {4, GL_UNSIGNED_SHORT, GL_TRUE, 4}; return true;
        // GL takes this packed type with four components, so size is 4 although a shader sees
        // three.
        case D3DDECLTYPE_UDEC3: *f = {4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE, 3}; return true;
        case D3DDECLTYPE_DEC3N: *f = {4, GL_INT_2_10_10_10_REV, GL_TRUE, 3}; return true;
        case D3DDECLTYPE_FLOAT16_2: *f = {2, GL_HALF_FLOAT, GL_FALSE, 2}; return true;
        case D3DDECLTYPE_FLOAT16_4: *f = {4, GL_HALF_FLOAT, GL_FALSE, 4}; return true;
        default: return false;
    }
}

// The fixed-function attribute location of an element (-1: not read).
int FixedLocation(BYTE usage, BYTE index) {
    switch (usage) {
        case D3DDECLUSAGE_POSITION:
        // Both usages share one location; the key's pretransformed flag tells the generated shader
        // which kind of position it reads.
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

}  // namespace

// The elements an FVF stands for (stream 0, end marker included).
std::vector<D3DVERTEXELEMENT9> ElementsOfFvf(DWORD fvf) {
    std::vector<D3DVERTEXELEMENT9> e;
    WORD offset = 0;
    // Appends an element at the running offset, so the order of the calls below is the order of
    // the fields in an FVF vertex. For example position, normal and one set of two floats land at
    // 0, 12 and 24, in a vertex of 32 bytes.
    auto add = [&](BYTE type, BYTE usage, BYTE index, WORD bytes) {
        e.push_back({0, offset, type, 0, usage, index});
        offset = WORD(offset + bytes);
    };
    DWORD pos = fvf & D3DFVF_POSITION_MASK;
    // Tested before the range below, because XYZRHW (4) lies numerically between XYZ (2) and XYZB5
    // (14).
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
    // The count field can hold up to 15, but the DWORD has room for the size codes of eight sets,
    // so the loop stops there.
    for (UINT i = 0; i < sets && i < 8; ++i) {
        // Two bits per set from bit 16: 0 two floats, 1 three, 2 four, 3 one.
        DWORD code = (fvf >> (16 + 2 * i)) & 3;
        // Both tables are indexed by the same code and must agree, since the size moves the offset
        // of whatever follows. Code 1 gives three floats and 12 bytes.
        static const BYTE types[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4, D3DDECLTYPE_FLOAT1};
        static const WORD sizes[4] = {8, 12, 16, 4};
        add(types[code], D3DDECLUSAGE_TEXCOORD, BYTE(i), sizes[code]);
    }
    e.push_back(D3DDECL_END());
    return e;
}

// Shaders are cached by their whole source text, so programs with different keys can share a
// stage. Returns 0 when the text does not compile.
GLuint RendererImpl::CompileStage(GLenum kind, const std::string& text) {
    auto it = shaderCache.find(text);
    if (it != shaderCache.end()) return it->second;
    GLuint sh = Made(GlObject::Shader, glCreateShader(kind));
    const char* src = text.c_str();
    glShaderSource(sh, 1, &src, nullptr);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // The zeroed array and the size passed one short keep the log terminated even if GL writes
        // nothing.
        char log[2048] = {};
        glGetShaderInfoLog(sh, sizeof(log) - 1, nullptr, log);
        Report(std::string("a generated shader does not compile: ") + log + "\n" + text);
        Delete(GlObject::Shader, sh);
        sh = 0;
    }
    // A failure is stored as 0 too, so the same bad text is reported once and not compiled again
    // for each draw.
    shaderCache.emplace(text, sh);
    return sh;
}

// Returns the program held under the key, or null if it could not be built. When the key is known
// the two texts are not looked at, so a key has to determine both of them completely; Draw ensures
// this by appending the serials of the translated shaders.
Program* RendererImpl::Link(const std::string& key, const std::string& vs, const std::string& fs) {
    auto it = programs.find(key);
    if (it != programs.end()) return it->second.name ? &it->second : nullptr;
    Program p;
    // The shader objects stay with shaderCache after linking, ready for another program that needs
    // the same text.
    GLuint v = CompileStage(GL_VERTEX_SHADER, vs), f = CompileStage(GL_FRAGMENT_SHADER, fs);
    if (v && f) {
        p.name = Made(GlObject::Program, glCreateProgram());
        glAttachShader(p.name, v);
        glAttachShader(p.name, f);
        glLinkProgram(p.name);
        GLint ok = 0;
        glGetProgramiv(p.name, GL_LINK_STATUS, &ok);
        if (!ok) {
            char log[2048] = {};
            glGetProgramInfoLog(p.name, sizeof(log) - 1, nullptr, log);
            Report(std::string("generated shaders do not link: ") + log);
            Delete(GlObject::Program, p.name);
            p.name = 0;
        } else {
            // glUniform1i writes to the program in use, hence this call first. Stage n samples
            // from unit n for the program's whole life, which matches the units Draw binds
            // textures to.
            UseProgram(p.name);
            for (int i = 0; i < 8; ++i) {
                char n[32];
                std::snprintf(n, sizeof(n), "uSampler%d", i);
                GLint l = glGetUniformLocation(p.name, n);
                // The location is -1 for a sampler the program does not have or does not use.
                if (l >= 0) glUniform1i(l, i);
            }
        }
    }
    Check("linking a program");
    // A program that failed is stored with name 0, so later lookups of this key return null
    // without another attempt.
    Program& stored = programs.emplace(key, std::move(p)).first->second;
    return stored.name ? &stored : nullptr;
}

// Brings the stage's sampler object in line with the device's sampler states. The states last
// applied are kept beside it, and a call that finds nothing changed makes no GL calls.
void RendererImpl::ApplySampler(int stage, bool wholeLevels) {
    const DWORD* s = device->samplerStates[stage];
    StageSampler& kept = samplers[stage];
    // wholeLevels is compared as well, because it alters the mip filter while the states stay
    // equal.
    if (kept.known && kept.wholeLevels == wholeLevels && std::memcmp(s, kept.states, sizeof(kept.states)) == 0) return;
    std::memcpy(kept.states, s, sizeof(kept.states));
    kept.known = true;
    kept.wholeLevels = wholeLevels;
    const GLuint sm = kept.name;
    DWORD mag = s[D3DSAMP_MAGFILTER], min = s[D3DSAMP_MINFILTER], mip = s[D3DSAMP_MIPFILTER];
    // At a whole-number level of detail the blend between two levels gives the second a weight of
    // 0, so picking the nearest level reads the same texels.
    if (wholeLevels && mip == D3DTEXF_LINEAR) mip = D3DTEXF_POINT;
    glSamplerParameteri(sm, GL_TEXTURE_MAG_FILTER,
                        mag == D3DTEXF_POINT || mag == D3DTEXF_NONE ? GL_NEAREST : GL_LINEAR);
    bool minLinear = min == D3DTEXF_LINEAR || min == D3DTEXF_ANISOTROPIC;
    // With no mip filter this value stands, and GL then reads the base level alone. Linear
    // minification with point mips becomes GL_LINEAR_MIPMAP_NEAREST.
    GLenum minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
    if (mip == D3DTEXF_POINT) minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (mip == D3DTEXF_LINEAR || mip == D3DTEXF_ANISOTROPIC)
        minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(sm, GL_TEXTURE_MIN_FILTER, GLint(minFilter));
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_S, GLint(GlAddressMode(s[D3DSAMP_ADDRESSU])));
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_T, GLint(GlAddressMode(s[D3DSAMP_ADDRESSV])));
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_R, GLint(GlAddressMode(s[D3DSAMP_ADDRESSW])));
    float border[4];
    ColourOf(s[D3DSAMP_BORDERCOLOR], border);
    glSamplerParameterfv(sm, GL_TEXTURE_BORDER_COLOR, border);
    glSamplerParameterf(sm, GL_TEXTURE_LOD_BIAS, FloatOfState(s[D3DSAMP_MIPMAPLODBIAS]));
    // MAXMIPLEVEL names the most detailed level allowed, which in GL is the smallest level of
    // detail. It is a plain number, unlike the bias above, whose DWORD carries the bits of a
    // float.
    glSamplerParameterf(sm, GL_TEXTURE_MIN_LOD, float(s[D3DSAMP_MAXMIPLEVEL]));
    // Without the extension the parameter is an invalid enum. With it, the value goes back to 1
    // when neither filter is anisotropic, because the sampler object would otherwise keep the
    // earlier one. A state of 0 is raised to 1 and one of 64 lowered to 16.
    if (anisotropy) {
        float a = (min == D3DTEXF_ANISOTROPIC || mag == D3DTEXF_ANISOTROPIC)
                      ? float(std::clamp<DWORD>(s[D3DSAMP_MAXANISOTROPY], 1, 16))
                      : 1.0f;
        glSamplerParameterf(sm, GL_TEXTURE_MAX_ANISOTROPY_EXT, a);
    }
}

// Fills `*k` from the vertex elements and the device's render and stage states: everything that decides the
// generated fixed-function shaders, so equal keys can share one program.
void RendererImpl::BuildFixedKey(const std::vector<D3DVERTEXELEMENT9>& elements, bool withPixelShader, FixedKey* k) {
    // Draw compares keys with memcmp and uses their bytes as the map key, so padding and unused
    // fields must be zero or equal states would yield different programs.
    std::memset(k, 0, sizeof(*k));
    // Draw builds the key again only when the device's keySerial has moved, so a change to
    // anything read in this function has to move that serial.
    const DWORD* rs = device->renderStates;
    for (const D3DVERTEXELEMENT9& e : elements) {
        if (e.Stream == 0xFF) break;
        AttribFormat f;
        // BindVertexInput skips the same elements, so the key does not promise the shader an input
        // that is not bound.
        if (!FormatOfDeclType(e.Type, &f)) continue;
        if (e.Usage == D3DDECLUSAGE_POSITIONT && e.UsageIndex == 0) k->pretransformed = 1;
        if (e.Usage == D3DDECLUSAGE_NORMAL && e.UsageIndex == 0) k->hasNormal = 1;
        if (e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex == 0) k->hasColour0 = 1;
        if (e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex == 1) k->hasColour1 = 1;
        if (e.Usage == D3DDECLUSAGE_PSIZE && e.UsageIndex == 0) k->hasPointSize = 1;
        if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex < 8) k->texSize[e.UsageIndex] = uint8_t(f.components);
    }
    // Pretransformed vertices are already in screen space and are not lit, whatever the render
    // state says.
    const bool lit = rs[D3DRS_LIGHTING] && !k->pretransformed;
    k->lighting = lit;
    if (lit) {
        for (const auto& l : device->lights) {
            // Enabled lights are packed into consecutive slots: two enabled among ten fill slots 0
            // and 1. Those past the eighth are left out.
            if (!l.second.enabled || k->lightCount >= 8) continue;
            k->lightTypes[k->lightCount++] = uint8_t(l.second.light.Type);
        }
        k->localViewer = rs[D3DRS_LOCALVIEWER] != 0;
        // Picks where a material colour comes from: 0 the material, 1 or 2 a vertex colour. A
        // state naming a colour the vertex lacks falls back to 0, so the element loop above must
        // have run first.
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
        // Table fog is the pixel stage's own: a pixel shader keeps it (only a
        // vertex shader turns it off, see Draw).
        if (rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE) {
            // Table fog wins when both modes are set.
            k->fog = FogSource::Table;
            k->fogMode = uint8_t(rs[D3DRS_FOGTABLEMODE]);
            const D3DMATRIX& p = device->TransformOr(D3DTS_PROJECTION);
            // A fourth column of 0, 0, 0, 1 leaves w at 1 for all points, as an orthographic
            // projection does, so w carries no eye depth and the fog has to go by device z. A
            // perspective matrix with _34 = 1 and _44 = 0 leaves this off.
            k->fogDeviceZ = p._14 == 0.0f && p._24 == 0.0f && p._34 == 0.0f && p._44 == 1.0f;
        } else if (rs[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE && !k->pretransformed) {
            k->fog = FogSource::Vertex;
            k->fogMode = uint8_t(rs[D3DRS_FOGVERTEXMODE]);
            k->rangeFog = rs[D3DRS_RANGEFOGENABLE] != 0;
        } else {
            // Fog is on but no usable mode is set, so the factor is taken from the alpha of the
            // specular colour. Pretransformed vertices with just a vertex fog mode end up here
            // too.
            k->fog = FogSource::SpecularAlpha;
        }
    }
    k->pointScale = rs[D3DRS_POINTSCALEENABLE] != 0;
    k->pointSprite = rs[D3DRS_POINTSPRITEENABLE] != 0;
    k->flat = rs[D3DRS_SHADEMODE] == 1;
    // Stages, up to the first disabled colour operation.
    for (int s = 0; s < 8; ++s) {
        const DWORD* ts = device->stageStates[s];
        // The first disabled stage ends the chain. Later stages stay zero in the key, so leftover
        // states there do not make new programs.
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
        // 0 means no texture, 1 a flat one and 2 a cube map.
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
        // A pixel shader gets coordinates for its four slots whether or not a texture is bound.
        // Fixed function needs them just for stages with one: two stages with a texture on the
        // second alone give the mask 2.
        bool needed = (s < k->stageCount && k->stages[s].texture) || (withPixelShader && s < 4);
        if (!needed) continue;
        k->texOutMask |= uint8_t(1 << s);
        const DWORD* ts = device->stageStates[s];
        FixedKey::Coord& c = k->coords[s];
        // The low bits choose the vertex's coordinate set, the bits from 16 up a generated source.
        // 0x20001 gives set 1 and generate 2, the camera-space position.
        c.set = uint8_t(ts[D3DTSS_TEXCOORDINDEX] & 7);
        c.generate = uint8_t((ts[D3DTSS_TEXCOORDINDEX] >> 16) & 7);
        // Generated coordinates come from camera-space positions or normals, which pretransformed
        // vertices do not have.
        if (k->pretransformed && c.generate) c.generate = 0;
        DWORD ttf = ts[D3DTSS_TEXTURETRANSFORMFLAGS];
        // The projected flag is 256, outside the low byte: 259 splits into a count of 3 and
        // projected on.
        c.count = uint8_t(std::min<DWORD>(ttf & 0xFF, 4));
        c.projected = (ttf & D3DTTFF_PROJECTED) != 0;
    }
    // Comparison functions start at 1, so 0 is free to mean no test; Draw writes the same 0 when
    // it drops the test.
    k->alphaFunc = rs[D3DRS_ALPHATESTENABLE] ? uint8_t(rs[D3DRS_ALPHAFUNC]) : 0;
}

// Linear table fog by eye depth gives a pixel at depth d the factor
// (end - d) / (end - start), clamped to 1: none at all while d <= start. A
// pixel's depth lies between the depths of its triangle's vertices (depth
// is linear across a triangle in eye space, and clipping makes new
// vertices between old ones), so when every vertex the draw can reach lies
// before the start, the fog changes no pixel and the program may leave it
// out: the interface's quads, at depth 1 before a fog that starts at 5, are
// such draws. The depths are worked out as the vertex program does (the
// position through world, view and projection, or 1 / RHW), and held a
// thousandth short of the start so that rounding cannot reach it. Only
// draws of up to kFogScanVertices vertices are read, to bound the cost of
// a draw the fog does reach.
bool RendererImpl::TableFogUnseen(const FixedKey& k, const DrawArgs& a,
                                  const std::vector<D3DVERTEXELEMENT9>& elements) const {
    constexpr UINT kFogScanVertices = 64;
    // Each early false merely keeps the fog in the program, so a case that cannot be judged costs
    // speed and not correctness.
    if (k.fog != FogSource::Table || k.fogMode != D3DFOG_LINEAR || k.fogDeviceZ || a.vertexCount > kFogScanVertices)
        return false;
    const DWORD* rs = device->renderStates;
    const float start = FloatOfState(rs[D3DRS_FOGSTART]), end = FloatOfState(rs[D3DRS_FOGEND]);
    // The negated comparisons are false for NaN as well, so a start or end that is not a number is
    // turned away here.
    if (!(start > 0.0f) || !(end > start) || !std::isfinite(end)) return false;
    const D3DVERTEXELEMENT9* position = nullptr;
    for (const D3DVERTEXELEMENT9& e : elements) {
        if (e.Stream == 0xFF) break;
        const bool kind = k.pretransformed ? e.Usage == D3DDECLUSAGE_POSITIONT : e.Usage == D3DDECLUSAGE_POSITION;
        if (kind && e.UsageIndex == 0) {
            position = &e;
            break;
        }
    }
    // Positions are read from memory on the CPU, so a stream without a pointer gives no answer.
    // The stream test comes first because it guards the array index.
    if (!position || position->Stream >= 4 || !a.vertices[position->Stream]) return false;
    const bool four = position->Type == D3DDECLTYPE_FLOAT4;
    // Pretransformed positions need the fourth float, the RHW; others may have three or four.
    if (k.pretransformed ? !four : (!four && position->Type != D3DDECLTYPE_FLOAT3)) return false;
    // The draw's checks bound whole vertices: a position reaching past its
    // vertex's stride is not read.
    if (position->Offset + (four ? 16u : 12u) > a.strides[position->Stream]) return false;
    // Eye depth w = v . column 4 of world * view * projection (v = x, y, z, 1).
    float column[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Pretransformed vertices carry their depth as 1 / RHW and leave the column unused.
    if (!k.pretransformed) {
        const D3DMATRIX &world = device->TransformOr(D3DTS_WORLD), &view = device->TransformOr(D3DTS_VIEW),
                        &projection = device->TransformOr(D3DTS_PROJECTION);
        for (int r = 0; r < 4; ++r)
            for (int j = 0; j < 4; ++j) {
                // wv is one entry of world * view, and just the last column of the full product is
                // summed, since that alone yields w. With identity world and view and a projection
                // with _34 = 1 and _44 = 0 the column is 0, 0, 1, 0, so w is z.
                float wv = 0.0f;
                for (int m = 0; m < 4; ++m) wv += world.m[r][m] * view.m[m][j];
                column[r] += wv * projection.m[j][3];
            }
    }
    // A fog start of 5 gives 4.995, so quads at depth 1 pass.
    const float limit = start - 0.001f * start;
    const uint8_t* bytes = a.vertices[position->Stream] + position->Offset;
    const UINT stride = a.strides[position->Stream];
    for (UINT v = 0; v < a.vertexCount; ++v, bytes += stride) {
        float p[4];
        // Copied because vertex bytes need not be aligned for floats. A three-float position
        // leaves p[3] unset, and the path that takes it does not read it.
        std::memcpy(p, bytes, four ? 16 : 12);
        // An RHW of 0.25 gives depth 4; an RHW of 0 is taken as depth 1 to avoid dividing by zero.
        const float w = k.pretransformed ? (p[3] != 0.0f ? 1.0f / p[3] : 1.0f)
                                         : p[0] * column[0] + p[1] * column[1] + p[2] * column[2] + column[3];
        // Written as a negation so that a NaN depth keeps the fog.
        if (!(w <= limit)) return false;
    }
    return true;
}

// Points the vertex attributes at the draw's data. enabledAttributes and attributes mirror what
// the renderer's vertex array holds, so GL is called just for differences; this relies on that
// vertex array being bound again after any other is used, as CopyScaled does.
void RendererImpl::BindVertexInput(const DrawArgs& a, const std::vector<D3DVERTEXELEMENT9>& elements,
                                   const TranslatedShader* vs) {
    Device& d = *device;
    uint32_t wanted = 0;
    const bool up = a.kind == DrawRecord::PrimitiveUP || a.kind == DrawRecord::IndexedPrimitiveUP;
    for (const D3DVERTEXELEMENT9& e : elements) {
        if (e.Stream == 0xFF) break;
        AttribFormat f;
        if (!FormatOfDeclType(e.Type, &f) || e.Stream >= 4) continue;
        int location = vs ? vs->LocationOf(e.Usage, e.UsageIndex) : FixedLocation(e.Usage, e.UsageIndex);
        if (location < 0) continue;
        AttributeSource source{0, f.size, f.type, f.normalized, 0, e.Offset};
        if (up) {
            // Caller memory is a single stream, so elements of other streams have no data.
            if (e.Stream != 0) continue;
            // Draw has already copied the caller's vertices into this buffer and starts the draw
            // at their first vertex, so the offset stays the element's own.
            source.buffer = streamVertices.name;
            source.stride = GLsizei(a.upStride);
        } else {
            const Device::StreamBinding& b = d.streams[e.Stream];
            // With no buffer bound the location stays out of wanted and is disabled below; the
            // shader then reads the attribute's constant value.
            if (!b.buffer) continue;
            source.buffer = BufferName(b.buffer, b.buffer->memory);
            source.stride = GLsizei(b.stride);
            source.offset += b.offset;
        }
        wanted |= 1u << location;
        if (!(enabledAttributes & (1u << location))) glEnableVertexAttribArray(GLuint(location));
        // A location that was disabled is pointed again even if its source looks unchanged.
        if (!(enabledAttributes & (1u << location)) || source != attributes[location]) {
            // glVertexAttribPointer records whichever buffer is bound to GL_ARRAY_BUFFER at that
            // moment, so the bind must come first.
            glBindBuffer(GL_ARRAY_BUFFER, source.buffer);
            glVertexAttribPointer(GLuint(location), source.size, source.type, source.normalized, source.stride,
                                  reinterpret_cast<const void*>(source.offset));
            attributes[location] = source;
        }
    }
    // Arrays left on from an earlier draw would still be fetched from, possibly past the end of a
    // shorter buffer.
    for (GLuint i = 0; i < 16; ++i)
        if ((enabledAttributes & ~wanted) & (1u << i)) glDisableVertexAttribArray(i);
    enabledAttributes = wanted;
}

}  // namespace gl
}  // namespace ksd3d
