// The renderer's inside (see renderer.h), shared by its source files:
// renderer.cpp (the draw, clears, presenting), mirrors.cpp (textures,
// surfaces, buffers and targets as GL objects), programs.cpp (generated
// programs, their uniforms, samplers and vertex input), small_draws.cpp
// (what a small draw's vertices prove about its pixels).
//
// Links between the device's objects and GL's, and what keeps them true:
// - textures: one TexMirror per texture, cube texture or lone surface
//   (keyed by the container, else the surface); its stamps hold, per face
//   and level, the CPU stamp GL last received. Renderer::Forget drops the
//   mirror with its object.
// - colour[] / depthAttachment: what the drawing framebuffer has attached;
//   each non-zero name is a live mirror's (a mirror going away detaches it
//   first).
// - buffers: one BufMirror per vertex or index buffer, by the object.
// - captures: one GL copy per swap chain that presented.
// ValidateMirrors walks these links (debug and sanitizer builds).
// - owned: every GL object the renderer made and has not deleted, by kind.
//   Objects are made and deleted through Made/Delete only, so the renderer
//   going away deletes exactly what is left and its context is handed on
//   holding none of them (egl_context.cpp keeps headless contexts).
#pragma once
#include <epoxy/gl.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/pf_check.h"
#include "d3d9/gl/ffp.h"
#include "d3d9/gl/gl_state.h"
#include "d3d9/gl/renderer.h"
#include "d3d9/gl/shaders.h"
#include "d3d9/objects.h"
#include "platform/backend.h"

namespace ksd3d {
namespace gl {

// Texture units: stages 0..7 sample from units 0..7; uploads and read-back
// use their own unit so the stages' bindings stay as they are.
constexpr GLenum kScratchUnit = GL_TEXTURE15;

// How a mirror holds its texels.
enum class TexelKind : uint8_t {
    Colour,  // RGBA8, every colour format expanded to A8R8G8B8
    Depth,   // DEPTH24_STENCIL8
    Signed,  // RGBA32F: bump-map formats as signed du, dv (-1..1) and luminance (0..1) in r, g, b
    Blocks,  // DXT1-DXT5 as the GL's S3TC formats, the blocks uploaded as they are
};

struct TexMirror {
    GLuint name = 0;
    GLenum target = GL_TEXTURE_2D;
    TexelKind kind = TexelKind::Colour;
    bool alphaOne = false;  // a format without alpha: GL reads its alpha as 1
    bool autogen = false;
    bool mipsStale = false;
    UINT levels = 1;               // Direct3D levels (GL may hold more for automatic mipmaps)
    std::vector<uint64_t> stamps;  // per face and level: the CPU stamp GL holds
    UINT palette = 0xFFFFFFFFu;
    uint64_t paletteStamp = 0;
    bool isPaletted = false;
    GLenum blockFormat = 0;  // the S3TC internal format of a Blocks mirror
};

struct BufMirror {
    GLuint name = 0;
    uint64_t stamp = 0;
    size_t size = 0;
};

// A buffer draws from caller memory are copied into, each at the next free
// offset; its store is made once and again only to grow.
struct StreamBuffer {
    GLuint name = 0;
    size_t capacity = 0, used = 0;
};

// The uniforms the renderer sets, by what they hold.
enum class UniformId : uint8_t {
    WorldView,
    Projection,
    NormalMatrix,
    Pixel,
    TexMatrix,
    Ambient,
    FogParams,
    FogColour,
    PointParams,
    PointScale,
    TFactor,
    StageConstant,
    BumpMatrix,
    BumpLuminance,
    AlphaRef,
    LightDiffuse,
    LightSpecular,
    LightAmbient,
    LightPosition,
    LightDirection,
    LightAtten,
    LightSpot,
    MatDiffuse,
    MatAmbient,
    MatSpecular,
    MatEmissive,
    MatPower,
    VertexConstants,  // a translated vertex shader's c registers
    PixelConstants,   // a translated pixel shader's c registers
    Count
};

constexpr GLint kUniformUnknown = -2;  // a location not looked up yet (-1: the program has none)

// What a program holds of one uniform: the values last sent, so unchanged
// values (or array elements) are not sent again.
struct UniformSlot {
    GLint location = kUniformUnknown;
    std::vector<float> held;      // empty: nothing sent yet
    std::vector<GLint> elements;  // array elements' own locations, looked up when a part is sent
};

// A linked program and what its uniforms hold.
struct Program {
    GLuint name = 0;
    // The device serials the uniforms were last worked out at (0: never).
    uint64_t frame = 0, lights = 0, lightFrame = 0, constants = 0;
    UniformSlot uniforms[size_t(UniformId::Count)];
};

// What a framebuffer attachment point holds.
struct Attachment {
    GLuint name = 0;
    GLenum target = GL_TEXTURE_2D;
    GLint level = 0;
    bool operator!=(const Attachment& o) const { return name != o.name || target != o.target || level != o.level; }
};

// A stage's sampler object and the Direct3D sampler states it was last set
// from (a linear mip filter set as a point one while the draw reads whole
// levels).
struct StageSampler {
    GLuint name = 0;
    bool known = false;
    bool wholeLevels = false;
    DWORD states[KS_D3D_SAMPLERSTATE_COUNT] = {};
};

// The frame a swap chain presented, as a GL copy of its back buffer.
struct PresentedCopy {
    GLuint name = 0;
    UINT width = 0, height = 0;
};

// Kinds of GL objects, in the order the renderer's end deletes them
// (programs before the shaders attached to them).
enum class GlObject : uint8_t { Program, Shader, Texture, Buffer, Framebuffer, VertexArray, Sampler, Count };

class RendererImpl {
public:
    Device* device = nullptr;
    std::unique_ptr<PlatformGLContext> context;
    std::set<GLuint> owned[size_t(GlObject::Count)];
    // Records a name just made (0: none was).
    GLuint Made(GlObject kind, GLuint name) {
        if (name) owned[size_t(kind)].insert(name);
        return name;
    }
    // Deletes an object the renderer made (0: nothing).
    void Delete(GlObject kind, GLuint name);
    // Deletes every object still owned, with nothing left bound that would
    // keep one alive; in debug and sanitizer builds checks GL has none of
    // them afterwards.
    void DeleteAll();
    std::unordered_map<const void*, TexMirror> textures;
    std::unordered_map<const void*, BufMirror> buffers;
    std::unordered_map<std::string, GLuint> shaderCache;  // stage text -> shader object
    std::unordered_map<std::string, Program> programs;    // key -> program
    std::unordered_map<const void*, TranslatedShader> translated;
    std::unordered_map<const void*, PresentedCopy> captures;
    GLuint vao = 0, fbo = 0, readFbo = 0, captureFbo = 0;
    // The bilinear copy (CopyRect): its program, an empty vertex array for
    // its triangle, and the taps of the last copy per axis as textures.
    struct ScaledCopy {
        Program* program = nullptr;
        bool tried = false;
        GLuint vao = 0, taps[2] = {0, 0};
        std::vector<float> held[2];
        GLint rects = -1, level = -1, opaque = -1;
    } scaledCopy;
    bool ScaledCopyReady();
    void CopyScaled(TexMirror& ms, Surface* src, const RECT& from, const RECT& to, const std::vector<CopyTap>& columns,
                    const std::vector<CopyTap>& rows, bool opaque);
    StreamBuffer streamVertices, streamIndices;
    StageSampler samplers[8];
    Attachment colour[4], depthAttachment;
    // The drawing framebuffer is bound with colour[] and depthAttachment
    // attached and drawBufferCount draw buffers (false: bind it anew).
    bool framebufferBound = false, targetsComplete = false;
    GLsizei drawBufferCount = -1;
    bool anisotropy = false;
    // The GL takes S3TC blocks (else DXT levels are decoded at upload).
    bool s3tc = false;
    bool drawsPrimitives = true;  // the backend's DrawsPrimitives, read at creation
    // StretchRect may copy inside GL (else always on the CPU).
    bool copyInGl = true;
    bool frameTerminator = false;  // GL_GREMEDY_frame_terminator (offered by GL tracers)
    // The renderer's vertex array (bound from creation on) and what its
    // attributes point at, so an unchanged input is not specified again.
    struct AttributeSource {
        GLuint buffer;
        GLint size;
        GLenum type;
        GLboolean normalized;
        GLsizei stride;
        size_t offset;
        bool operator!=(const AttributeSource& o) const {
            return buffer != o.buffer || size != o.size || type != o.type || normalized != o.normalized ||
                   stride != o.stride || offset != o.offset;
        }
    } attributes[16] = {};
    uint32_t enabledAttributes = 0;
    // The texture each stage's unit has bound, and the program in use (0: unknown).
    GLuint unitTextures[8] = {};
    GLuint programInUse = 0;
    void UseProgram(GLuint name) {
        if (programInUse == name) return;
        glUseProgram(name);
        programInUse = name;
    }
    // The elements of the last FVF drawn.
    std::vector<D3DVERTEXELEMENT9> fvfElements;
    DWORD fvfOfElements = 0xFFFFFFFFu;
    // The fixed-function key and the device's key serial it was built at.
    FixedKey builtKey;
    uint64_t keyBuiltAt = 0;
    // The last program chosen, by its key, so a run of draws in one state
    // combination finds it without a lookup.
    FixedKey lastKey;
    unsigned lastVs = 0, lastPs = 0;
    Program* lastProgram = nullptr;
    // GL's fixed state as last set, forgotten whenever something else may
    // have changed it (clears, presenting).
    GlStateCache glState;
    std::vector<uint32_t> scratch;
    std::vector<float> scratchFloats;
    std::string failed;  // once-reported problems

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

    // ---- Mirrors (mirrors.cpp) ----
    // The key of the mirror a surface belongs to: its texture, or itself.
    static const void* KeyOf(Surface* s) { return s->container ? s->container : s; }
    static GLenum FaceTarget(const TexMirror& m, UINT face) {
        return m.target == GL_TEXTURE_CUBE_MAP ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : GL_TEXTURE_2D;
    }
    // The mirror of the texture or surface `s` belongs to, made on first use.
    TexMirror* Mirror(Surface* s);
    // Brings every level of the mirror of `s` up to its CPU memory (and palette).
    TexMirror* Resident(Surface* s);
    void UploadLevel(TexMirror& m, Surface* s);
    void RebuildMips(TexMirror& m);
    // Copies a surface's GL content into its CPU memory.
    void Download(Surface* s);
    // The GL buffer of a vertex or index buffer, its store brought up to the CPU bytes.
    GLuint BufferName(const void* key, const BufferMemory& memory);
    // Copies `bytes` bytes into `stream` (bound to `target`) at an offset that
    // is a multiple of `align`, and answers that offset.
    size_t Stream(StreamBuffer& stream, GLenum target, const void* data, size_t bytes, size_t align);
    // Binds the targets to the drawing framebuffer; false when they cannot be drawn into.
    bool BindTargets(Surface* const* rts, Surface* ds);
    // Marks what a draw or clear wrote as newer in GL.
    void MarkDrawn(Surface* const* rts, Surface* ds, bool colourWritten, bool depthWritten);
    // Drops every GL object kept for `object` (a resource or swap chain going away).
    void ForgetObject(const void* object);
    // Checks the links described at the top of this file (asserts).
    void ValidateMirrors() const;

    // ---- Programs (programs.cpp) ----
    GLuint CompileStage(GLenum kind, const std::string& text);
    Program* Link(const std::string& key, const std::string& vs, const std::string& fs);
    void BuildFixedKey(const std::vector<D3DVERTEXELEMENT9>& elements, bool withPixelShader, FixedKey* k);
    // Whether linear table fog by eye depth leaves every pixel of the draw
    // `a` as it was: no vertex the draw reaches lies beyond the fog's start
    // (a small draw's vertices are read to tell; a large one is not read).
    bool TableFogUnseen(const FixedKey& k, const DrawArgs& a, const std::vector<D3DVERTEXELEMENT9>& elements) const;
    // ---- Uniforms (uniforms.cpp) ----
    // Sends `elements` elements of a uniform where they differ from what `p` holds.
    void SendUniform(Program& p, UniformId id, const float* values, int elements);
    void FixedUniforms(Program& p, const FixedKey& key);
    void LightUniforms(Program& p, const D3DMATRIX& view);
    // A translated shader's constants, when the device's constants moved.
    void ShaderConstants(Program& p, bool vertexShader, bool pixelShader);
    // Sets the stage's sampler from its sampler states; with `wholeLevels`
    // a linear mip filter is set as a point one (see ReadsWholeLevels).
    void ApplySampler(int stage, bool wholeLevels);
    // Points the vertex array's attributes at the draw's vertices (a draw
    // from caller memory: at vertex 0 of the vertex stream); the locations
    // come from the vertex shader or the fixed-function layout.
    void BindVertexInput(const DrawArgs& a, const std::vector<D3DVERTEXELEMENT9>& elements, const TranslatedShader* vs);

    // ---- What a small draw's vertices prove (small_draws.cpp) ----
    // Whether the fixed-function draw `a` reads stage `stage`'s 2D texture,
    // through a linear mip filter, at whole levels only at every pixel, so
    // that a point mip filter reads the same texels.
    bool ReadsWholeLevels(int stage, const FixedKey& k, const DrawArgs& a,
                          const std::vector<D3DVERTEXELEMENT9>& elements);
    // Whether every pixel of the fixed-function draw `a` leaves the texture
    // stages with alpha 1.
    bool LeavesStagesOpaque(const FixedKey& k, const DrawArgs& a, const std::vector<D3DVERTEXELEMENT9>& elements);
    // The draw's triangles as vertex numbers from the first vertex it
    // reaches, three each; false for points, lines, or a draw too large
    // to read.
    bool SmallDrawTriangles(const DrawArgs& a, std::vector<uint32_t>* corners) const;
    // Where each vertex lands on the target in pixels (x, y pairs, up to a
    // shift); false unless every vertex has the same w.
    bool SmallDrawPlaces(const FixedKey& k, const DrawArgs& a, const std::vector<D3DVERTEXELEMENT9>& elements,
                         std::vector<double>* xy) const;
    std::vector<uint32_t> scanCorners;
    std::vector<double> scanPlaces;

    // ---- The draw (renderer.cpp) ----
    HRESULT Draw(const DrawArgs& a);
    void Clear(const std::vector<D3DRECT>& rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil);
};

// The elements an FVF stands for (stream 0, end marker included).
std::vector<D3DVERTEXELEMENT9> ElementsOfFvf(DWORD fvf);

}  // namespace gl
}  // namespace ksd3d
