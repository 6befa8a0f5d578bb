// The headless context's state as named values (see context_state.h).
#include "d3d9/gl/context_state.h"

#include <epoxy/gl.h>

#include <cstdio>

namespace ksd3d {
namespace gl {

namespace {

// One piece of state: how it is read into up to four values and set from them.
struct Piece {
    // Used as the entry's label in the state list, and so in the text of ContextStateDifference.
    const char* name;
    // May fill fewer than four values; the caller passes an array of zeros, so the rest compare
    // equal.
    void (*read)(double* v);
    // Takes the values in the order `read` leaves them, so the two must be changed together.
    void (*write)(const double* v);
};

// Being templates on the query, these readers have plain function addresses that fit the table. N
// is the number of values copied out, while the local array always has room for four, since GL
// writes as many as the query has. A double holds any 32-bit integer exactly.
template <GLenum P, int N>
void Ints(double* v) {
    GLint i[4] = {};
    glGetIntegerv(P, i);
    for (int k = 0; k < N; ++k) v[k] = i[k];
}
// Colours and depths need this reader: glGetIntegerv would map them onto the integer range and
// lose the original value.
template <GLenum P, int N>
void Floats(double* v) {
    GLdouble d[4] = {};
    glGetDoublev(P, d);
    for (int k = 0; k < N; ++k) v[k] = d[k];
}
template <GLenum P, int N>
void Bools(double* v) {
    GLboolean b[4] = {};
    glGetBooleanv(P, b);
    for (int k = 0; k < N; ++k) v[k] = b[k];
}
// Goes through a signed integer because the values were read as signed ones.
GLenum E(double v) { return GLenum(GLint(v)); }
GLboolean B(double v) { return v != 0 ? GL_TRUE : GL_FALSE; }
// A mask of all ones is read as -1. Converting -1.0 straight to an unsigned type is undefined,
// while by way of GLint it gives 0xffffffff again.
GLuint Mask(double v) { return GLuint(GLint(v)); }  // masks come back as signed integers

// The stringised target becomes the entry's name; the # operator uses the argument as spelled, so
// the text is GL_ARRAY_BUFFER and not its number. The lambda captures nothing, which lets it
// convert to the function pointer in Piece.
#define KS_BUFFER(query, target)                                                               \
    {                                                                                          \
#target, Ints < query, 1>, [](const double* v) { glBindBuffer(target, GLuint(v[0])); } \
    }
// For pixel storage the same name serves to query and to set, so one argument is enough.
#define KS_PIXEL_STORE(pname)                                                                \
    {                                                                                        \
#pname, Ints < pname, 1>, [](const double* v) { glPixelStorei(pname, GLint(v[0])); } \
    }
#define KS_HINT(pname)                                                            \
    {                                                                             \
#pname, Ints < pname, 1>, [](const double* v) { glHint(pname, E(v[0])); } \
    }

// In the order they are set back: bindings first, so nothing the previous
// device made stays in use while the rest is set.
const Piece kPieces[] = {
    {"program in use", Ints<GL_CURRENT_PROGRAM, 1>, [](const double* v) { glUseProgram(GLuint(v[0])); }},
    {"vertex array", Ints<GL_VERTEX_ARRAY_BINDING, 1>, [](const double* v) { glBindVertexArray(GLuint(v[0])); }},
    {"draw framebuffer", Ints<GL_DRAW_FRAMEBUFFER_BINDING, 1>,
     [](const double* v) { glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(v[0])); }},
    {"read framebuffer", Ints<GL_READ_FRAMEBUFFER_BINDING, 1>,
     [](const double* v) { glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(v[0])); }},
    {"renderbuffer", Ints<GL_RENDERBUFFER_BINDING, 1>,
     [](const double* v) { glBindRenderbuffer(GL_RENDERBUFFER, GLuint(v[0])); }},
    // Framebuffer 0's own buffers (read once the framebuffers are back).
    {"draw buffer", Ints<GL_DRAW_BUFFER, 1>, [](const double* v) { glDrawBuffer(E(v[0])); }},
    {"read buffer", Ints<GL_READ_BUFFER, 1>, [](const double* v) { glReadBuffer(E(v[0])); }},
    KS_BUFFER(GL_ARRAY_BUFFER_BINDING, GL_ARRAY_BUFFER),
    KS_BUFFER(GL_COPY_READ_BUFFER_BINDING, GL_COPY_READ_BUFFER),
    KS_BUFFER(GL_COPY_WRITE_BUFFER_BINDING, GL_COPY_WRITE_BUFFER),
    KS_BUFFER(GL_PIXEL_PACK_BUFFER_BINDING, GL_PIXEL_PACK_BUFFER),
    KS_BUFFER(GL_PIXEL_UNPACK_BUFFER_BINDING, GL_PIXEL_UNPACK_BUFFER),
    KS_BUFFER(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, GL_TRANSFORM_FEEDBACK_BUFFER),
    KS_BUFFER(GL_UNIFORM_BUFFER_BINDING, GL_UNIFORM_BUFFER),
    {"blend function",
     [](double* v) {
         // Each query fills one slot, in the argument order of glBlendFuncSeparate: source and
         // destination for colour, then both for alpha. The N of 1 keeps a query from writing into
         // the slots after its own.
         Ints<GL_BLEND_SRC_RGB, 1>(v);
         Ints<GL_BLEND_DST_RGB, 1>(v + 1);
         Ints<GL_BLEND_SRC_ALPHA, 1>(v + 2);
         Ints<GL_BLEND_DST_ALPHA, 1>(v + 3);
     },
     [](const double* v) { glBlendFuncSeparate(E(v[0]), E(v[1]), E(v[2]), E(v[3])); }},
    {"blend equation",
     [](double* v) {
         // Colour and alpha equations are separate state, so both are kept even when a device sets
         // them together.
         Ints<GL_BLEND_EQUATION_RGB, 1>(v);
         Ints<GL_BLEND_EQUATION_ALPHA, 1>(v + 1);
     },
     [](const double* v) { glBlendEquationSeparate(E(v[0]), E(v[1])); }},
    {"blend colour", Floats<GL_BLEND_COLOR, 4>,
     [](const double* v) { glBlendColor(GLfloat(v[0]), GLfloat(v[1]), GLfloat(v[2]), GLfloat(v[3])); }},
    {"colour mask", Bools<GL_COLOR_WRITEMASK, 4>,
     [](const double* v) { glColorMask(B(v[0]), B(v[1]), B(v[2]), B(v[3])); }},
    {"clear colour", Floats<GL_COLOR_CLEAR_VALUE, 4>,
     [](const double* v) { glClearColor(GLfloat(v[0]), GLfloat(v[1]), GLfloat(v[2]), GLfloat(v[3])); }},
    {"logic operation", Ints<GL_LOGIC_OP_MODE, 1>, [](const double* v) { glLogicOp(E(v[0])); }},
    {"colour clamp on read", Ints<GL_CLAMP_READ_COLOR, 1>,
     [](const double* v) { glClampColor(GL_CLAMP_READ_COLOR, E(v[0])); }},
    {"depth function", Ints<GL_DEPTH_FUNC, 1>, [](const double* v) { glDepthFunc(E(v[0])); }},
    {"depth mask", Bools<GL_DEPTH_WRITEMASK, 1>, [](const double* v) { glDepthMask(B(v[0])); }},
    {"depth range", Floats<GL_DEPTH_RANGE, 2>, [](const double* v) { glDepthRange(v[0], v[1]); }},
    {"clear depth", Floats<GL_DEPTH_CLEAR_VALUE, 1>, [](const double* v) { glClearDepth(v[0]); }},
    {"stencil function (front)",
     [](double* v) {
         // Function, reference and value mask are set by a single GL call, so they form one piece:
         // a difference in one sends all three.
         Ints<GL_STENCIL_FUNC, 1>(v);
         Ints<GL_STENCIL_REF, 1>(v + 1);
         Ints<GL_STENCIL_VALUE_MASK, 1>(v + 2);
     },
     [](const double* v) { glStencilFuncSeparate(GL_FRONT, E(v[0]), GLint(v[1]), Mask(v[2])); }},
    {"stencil function (back)",
     [](double* v) {
         // The back face has queries of its own; the unmarked names used for the front piece
         // answer for front faces.
         Ints<GL_STENCIL_BACK_FUNC, 1>(v);
         Ints<GL_STENCIL_BACK_REF, 1>(v + 1);
         Ints<GL_STENCIL_BACK_VALUE_MASK, 1>(v + 2);
     },
     [](const double* v) { glStencilFuncSeparate(GL_BACK, E(v[0]), GLint(v[1]), Mask(v[2])); }},
    {"stencil operations (front)",
     [](double* v) {
         // The order is that of glStencilOpSeparate: stencil fails, depth fails, both pass.
         Ints<GL_STENCIL_FAIL, 1>(v);
         Ints<GL_STENCIL_PASS_DEPTH_FAIL, 1>(v + 1);
         Ints<GL_STENCIL_PASS_DEPTH_PASS, 1>(v + 2);
     },
     [](const double* v) { glStencilOpSeparate(GL_FRONT, E(v[0]), E(v[1]), E(v[2])); }},
    {"stencil operations (back)",
     [](double* v) {
         Ints<GL_STENCIL_BACK_FAIL, 1>(v);
         Ints<GL_STENCIL_BACK_PASS_DEPTH_FAIL, 1>(v + 1);
         Ints<GL_STENCIL_BACK_PASS_DEPTH_PASS, 1>(v + 2);
     },
     [](const double* v) { glStencilOpSeparate(GL_BACK, E(v[0]), E(v[1]), E(v[2])); }},
    {"stencil write mask (front)", Ints<GL_STENCIL_WRITEMASK, 1>,
     [](const double* v) { glStencilMaskSeparate(GL_FRONT, Mask(v[0])); }},
    {"stencil write mask (back)", Ints<GL_STENCIL_BACK_WRITEMASK, 1>,
     [](const double* v) { glStencilMaskSeparate(GL_BACK, Mask(v[0])); }},
    {"clear stencil", Ints<GL_STENCIL_CLEAR_VALUE, 1>, [](const double* v) { glClearStencil(GLint(v[0])); }},
    {"cull face", Ints<GL_CULL_FACE_MODE, 1>, [](const double* v) { glCullFace(E(v[0])); }},
    {"front face", Ints<GL_FRONT_FACE, 1>, [](const double* v) { glFrontFace(E(v[0])); }},
    // A core context keeps one mode for both sides.
    {"polygon mode", Ints<GL_POLYGON_MODE, 1>, [](const double* v) { glPolygonMode(GL_FRONT_AND_BACK, E(v[0])); }},
    {"polygon offset",
     [](double* v) {
         // Factor and units are two queries but one setter, hence the combined piece.
         Floats<GL_POLYGON_OFFSET_FACTOR, 1>(v);
         Floats<GL_POLYGON_OFFSET_UNITS, 1>(v + 1);
     },
     [](const double* v) { glPolygonOffset(GLfloat(v[0]), GLfloat(v[1])); }},
    {"viewport", Ints<GL_VIEWPORT, 4>,
     [](const double* v) { glViewport(GLint(v[0]), GLint(v[1]), GLsizei(v[2]), GLsizei(v[3])); }},
    {"scissor box", Ints<GL_SCISSOR_BOX, 4>,
     [](const double* v) { glScissor(GLint(v[0]), GLint(v[1]), GLsizei(v[2]), GLsizei(v[3])); }},
    {"provoking vertex", Ints<GL_PROVOKING_VERTEX, 1>, [](const double* v) { glProvokingVertex(E(v[0])); }},
    {"point sprite origin", Ints<GL_POINT_SPRITE_COORD_ORIGIN, 1>,
     [](const double* v) { glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, GLint(v[0])); }},
    {"point size", Floats<GL_POINT_SIZE, 1>, [](const double* v) { glPointSize(GLfloat(v[0])); }},
    {"line width", Floats<GL_LINE_WIDTH, 1>, [](const double* v) { glLineWidth(GLfloat(v[0])); }},
    {"sample coverage",
     [](double* v) {
         // A float and a boolean share this piece; the second slot holds 0 or 1 and is turned back
         // by B.
         Floats<GL_SAMPLE_COVERAGE_VALUE, 1>(v);
         Bools<GL_SAMPLE_COVERAGE_INVERT, 1>(v + 1);
     },
     [](const double* v) { glSampleCoverage(GLfloat(v[0]), B(v[1])); }},
    {"sample mask",
     [](double* v) {
         GLint m = 0;
         // The sample mask is indexed state, which the plain readers cannot query. Word 0 covers
         // the first 32 samples, and only that word is saved and set.
         glGetIntegeri_v(GL_SAMPLE_MASK_VALUE, 0, &m);
         v[0] = m;
     },
     [](const double* v) { glSampleMaski(0, Mask(v[0])); }},
    {"primitive restart index", Ints<GL_PRIMITIVE_RESTART_INDEX, 1>,
     [](const double* v) { glPrimitiveRestartIndex(Mask(v[0])); }},
    KS_PIXEL_STORE(GL_PACK_ALIGNMENT),
    KS_PIXEL_STORE(GL_PACK_ROW_LENGTH),
    KS_PIXEL_STORE(GL_PACK_IMAGE_HEIGHT),
    KS_PIXEL_STORE(GL_PACK_SKIP_ROWS),
    KS_PIXEL_STORE(GL_PACK_SKIP_PIXELS),
    KS_PIXEL_STORE(GL_PACK_SKIP_IMAGES),
    KS_PIXEL_STORE(GL_PACK_SWAP_BYTES),
    KS_PIXEL_STORE(GL_PACK_LSB_FIRST),
    KS_PIXEL_STORE(GL_UNPACK_ALIGNMENT),
    KS_PIXEL_STORE(GL_UNPACK_ROW_LENGTH),
    KS_PIXEL_STORE(GL_UNPACK_IMAGE_HEIGHT),
    KS_PIXEL_STORE(GL_UNPACK_SKIP_ROWS),
    KS_PIXEL_STORE(GL_UNPACK_SKIP_PIXELS),
    KS_PIXEL_STORE(GL_UNPACK_SKIP_IMAGES),
    KS_PIXEL_STORE(GL_UNPACK_SWAP_BYTES),
    KS_PIXEL_STORE(GL_UNPACK_LSB_FIRST),
    KS_HINT(GL_LINE_SMOOTH_HINT),
    KS_HINT(GL_POLYGON_SMOOTH_HINT),
    KS_HINT(GL_TEXTURE_COMPRESSION_HINT),
    KS_HINT(GL_FRAGMENT_SHADER_DERIVATIVE_HINT),
};

#undef KS_BUFFER
#undef KS_PIXEL_STORE
#undef KS_HINT

// A switch that glIsEnabled reads and glEnable or glDisable sets, so it needs no reader or writer
// of its own.
struct Capability {
    GLenum cap;
    const char* name;
};
// Gives the enum and its spelling from one argument, so the reported name cannot drift from the
// value tested.
#define KS_CAP(c) \
    { c, #c }
// The order fixes where each switch sits in the state list; reading and restoring both walk this
// table.
const Capability kCapabilities[] = {
    KS_CAP(GL_BLEND),
    KS_CAP(GL_CLIP_DISTANCE0),
    KS_CAP(GL_CLIP_DISTANCE1),
    KS_CAP(GL_CLIP_DISTANCE2),
    KS_CAP(GL_CLIP_DISTANCE3),
    KS_CAP(GL_CLIP_DISTANCE4),
    KS_CAP(GL_CLIP_DISTANCE5),
    KS_CAP(GL_CLIP_DISTANCE6),
    KS_CAP(GL_CLIP_DISTANCE7),
    KS_CAP(GL_COLOR_LOGIC_OP),
    KS_CAP(GL_CULL_FACE),
    KS_CAP(GL_DEPTH_CLAMP),
    KS_CAP(GL_DEPTH_TEST),
    KS_CAP(GL_DITHER),
    KS_CAP(GL_FRAMEBUFFER_SRGB),
    KS_CAP(GL_LINE_SMOOTH),
    KS_CAP(GL_MULTISAMPLE),
    KS_CAP(GL_POLYGON_OFFSET_FILL),
    KS_CAP(GL_POLYGON_OFFSET_LINE),
    KS_CAP(GL_POLYGON_OFFSET_POINT),
    KS_CAP(GL_POLYGON_SMOOTH),
    KS_CAP(GL_PRIMITIVE_RESTART),
    KS_CAP(GL_PROGRAM_POINT_SIZE),
    KS_CAP(GL_RASTERIZER_DISCARD),
    KS_CAP(GL_SAMPLE_ALPHA_TO_COVERAGE),
    KS_CAP(GL_SAMPLE_ALPHA_TO_ONE),
    KS_CAP(GL_SAMPLE_COVERAGE),
    KS_CAP(GL_SAMPLE_MASK),
    KS_CAP(GL_SCISSOR_TEST),
    KS_CAP(GL_STENCIL_TEST),
    KS_CAP(GL_TEXTURE_CUBE_MAP_SEAMLESS),
};
#undef KS_CAP

// Per texture unit: the texture bound to each target, by its binding query.
struct UnitTarget {
    // `target` is what glBindTexture takes, `binding` is what glGetIntegerv takes; the two must
    // name the same kind of texture.
    GLenum target, binding;
    const char* name;
};
const UnitTarget kUnitTargets[] = {
    {GL_TEXTURE_1D, GL_TEXTURE_BINDING_1D, "1D texture"},
    {GL_TEXTURE_1D_ARRAY, GL_TEXTURE_BINDING_1D_ARRAY, "1D array texture"},
    {GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, "2D texture"},
    {GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BINDING_2D_ARRAY, "2D array texture"},
    {GL_TEXTURE_2D_MULTISAMPLE, GL_TEXTURE_BINDING_2D_MULTISAMPLE, "multisample texture"},
    {GL_TEXTURE_2D_MULTISAMPLE_ARRAY, GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY, "multisample array texture"},
    {GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D, "3D texture"},
    {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP, "cube texture"},
    {GL_TEXTURE_RECTANGLE, GL_TEXTURE_BINDING_RECTANGLE, "rectangle texture"},
    {GL_TEXTURE_BUFFER, GL_TEXTURE_BINDING_BUFFER, "buffer texture"},
};

// The combined limit covers the units of all shader stages. It also sets the length of the state
// list, so a list is meant for a context with the same limit.
GLint UnitCount() {
    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    return units;
}

ContextValue Value(std::string name) {
    // All four values start at zero, because many readers fill only the first and comparisons look
    // at all four.
    ContextValue value{std::move(name), {0, 0, 0, 0}};
    return value;
}

}  // namespace

// Builds a flat list with no index of its own: pieces, then switches, then for each unit its ten
// texture bindings and its sampler, and last the active unit. RestoreContextState relies on
// exactly this order. With P pieces and C switches, the sampler of unit 2 is at P + C + 2 * 11 +
// 10.
ContextState ReadContextState() {
    ContextState state;
    for (const Piece& p : kPieces) {
        state.push_back(Value(p.name));
        // The reader writes straight into the new entry. The pointer is used before the next
        // push_back, which may move the list's storage.
        p.read(state.back().v);
    }
    for (const Capability& c : kCapabilities) {
        state.push_back(Value(c.name));
        // The switch is kept as 0 or 1 in the first value.
        state.back().v[0] = glIsEnabled(c.cap);
    }
    // The units are read through the active unit, which is put back after.
    GLint active = GL_TEXTURE0;
    // Must come before the loop, which changes the active unit.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    const GLint units = UnitCount();
    for (GLint u = 0; u < units; ++u) {
        glActiveTexture(GLenum(GL_TEXTURE0 + u));
        const std::string unit = "unit " + std::to_string(u) + " ";
        for (const UnitTarget& t : kUnitTargets) {
            state.push_back(Value(unit + t.name));
            GLint name = 0;
            // A binding query answers for the active unit, so the glActiveTexture call above
            // decides whose texture is read.
            glGetIntegerv(t.binding, &name);
            state.back().v[0] = name;
        }
        state.push_back(Value(unit + "sampler"));
        GLint sampler = 0;
        // The sampler binding also follows the active unit, although glBindSampler takes a unit
        // number directly.
        glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
        state.back().v[0] = sampler;
    }
    glActiveTexture(GLenum(active));
    // Recorded from the saved value and placed last, matching its place as the final step of
    // restoring.
    state.push_back(Value("active texture unit"));
    state.back().v[0] = active;
    return state;
}

// Walks the tables in the order ReadContextState used, with `i` moving one entry for each value
// read or skipped. The list must come from that function; one that is too short makes `at` throw
// std::out_of_range with part of the state already set.
void RestoreContextState(const ContextState& state) {
    // Only what differs is set: a setting GL would refuse on this context
    // (a draw buffer it lacks) is never sent as it stands.
    auto differs = [](const ContextValue& want, const double* now) {
        // Exact comparison is enough, since both sides come from the same query and no arithmetic
        // is done on them.
        return want.v[0] != now[0] || want.v[1] != now[1] || want.v[2] != now[2] || want.v[3] != now[3];
    };
    size_t i = 0;
    for (const Piece& p : kPieces) {
        double now[4] = {0, 0, 0, 0};
        // The present value is read only when its turn comes, after the earlier pieces have been
        // set. The draw and read buffers belong to the bound framebuffer, so reading them before
        // the framebuffers are back would compare the wrong ones.
        p.read(now);
        const ContextValue& want = state.at(i++);
        // One differing value sends the whole piece, because the writer sets all its values
        // together.
        if (differs(want, now)) p.write(want.v);
    }
    for (const Capability& c : kCapabilities) {
        // The index moves on before the comparison, so skipping a switch that is already right
        // keeps the list in step.
        const bool want = state.at(i++).v[0] != 0;
        if (bool(glIsEnabled(c.cap)) == want) continue;
        if (want)
            glEnable(c.cap);
        else
            glDisable(c.cap);
    }
    const GLint units = UnitCount();
    for (GLint u = 0; u < units; ++u) {
        // Needed for both the binding queries and glBindTexture, which act on the active unit. The
        // last unit stays active after the loop.
        glActiveTexture(GLenum(GL_TEXTURE0 + u));
        for (const UnitTarget& t : kUnitTargets) {
            const GLint want = GLint(state.at(i++).v[0]);
            GLint now = 0;
            glGetIntegerv(t.binding, &now);
            // A recorded 0 unbinds whatever is on this target now.
            if (now != want) glBindTexture(t.target, GLuint(want));
        }
        const GLint want = GLint(state.at(i++).v[0]);
        GLint now = 0;
        glGetIntegerv(GL_SAMPLER_BINDING, &now);
        // Takes the plain unit number, not GL_TEXTURE0 plus the number as glActiveTexture does.
        if (now != want) glBindSampler(GLuint(u), GLuint(want));
    }
    // Set without a comparison and after the loop, which has moved the active unit. The stored
    // value is the full enum, such as GL_TEXTURE0 + 3, so nothing is added to it.
    glActiveTexture(E(state.at(i++).v[0]));
}

// Reports only the first difference in list order; an empty string means that the two states
// agree.
std::string ContextStateDifference(const ContextState& fresh, const ContextState& now) {
    // Guards the indexing of `now` below. Lists made by ReadContextState differ in length only
    // when the contexts report different unit counts.
    if (fresh.size() != now.size()) return "the state lists differ in length";
    for (size_t i = 0; i < fresh.size(); ++i) {
        const ContextValue& a = fresh[i];
        const ContextValue& b = now[i];
        // All four values are compared, including those a piece does not use, which are zero on
        // both sides.
        for (int k = 0; k < 4; ++k) {
            if (a.v[k] == b.v[k]) continue;
            char text[160];
            // The present value is printed first and the fresh one second. A longer text is cut to
            // fit the buffer. %g shows six significant digits, so 0.1234567 and 0.1234568 are
            // reported as different but both print as 0.123457.
            std::snprintf(text, sizeof(text), "%s: value %d is %g, a new context holds %g", a.name.c_str(), k, b.v[k],
                          a.v[k]);
            return text;
        }
    }
    return "";
}

}  // namespace gl
}  // namespace ksd3d
