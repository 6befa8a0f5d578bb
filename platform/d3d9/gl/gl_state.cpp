// OpenGL's fixed state as named bits and fields (see gl_state.h): built from
// the device's render states and applied by difference.
#include "d3d9/gl/gl_state.h"

#include "d3d9/gl/values.h"

#include <cstring>

namespace ksd3d {
namespace gl {

namespace {

// The mask sits in place over the field's bits, as the k* constants define it, so masking comes
// before the shift. A depth function of 4 held at bits 13 to 16 comes back as 4.
uint64_t Field(uint64_t word, uint64_t mask, int shift) { return (word & mask) >> shift; }

// The names cross over: Direct3D's INCRSAT and DECRSAT stop at the ends of the range, which is
// what plain GL_INCR and GL_DECR do, while its INCR and DECR wrap. KEEP and unlisted values give
// GL_KEEP.
GLenum GlStencilOp(DWORD op) {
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

// Has no case for the BOTH* shorthands, since BlendPair has already turned a source shorthand into
// two ordinary factors before the blend word is packed.
GLenum GlBlendFactor(DWORD b) {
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
        case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
        case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
        default: return GL_ONE;
    }
}

// ADD has no case of its own: it shares the default with unlisted values such as 0, which
// SourceOverBlend relies on when it tests for addition.
GLenum GlBlendEquation(DWORD op) {
    switch (op) {
        case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
        case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
        case D3DBLENDOP_MIN: return GL_MIN;
        case D3DBLENDOP_MAX: return GL_MAX;
        default: return GL_FUNC_ADD;
    }
}

// A source and destination factor pair: the BOTH* shorthands stand for a
// source factor and its complement as the destination.
void BlendPair(DWORD source, DWORD dest, uint32_t* sourceOut, uint32_t* destOut) {
    // Only the source is checked for a shorthand, and the destination given with it is then
    // ignored: BOTHSRCALPHA with a destination of ONE still yields SRCALPHA and INVSRCALPHA.
    if (source == D3DBLEND_BOTHSRCALPHA) {
        *sourceOut = D3DBLEND_SRCALPHA;
        *destOut = D3DBLEND_INVSRCALPHA;
    } else if (source == D3DBLEND_BOTHINVSRCALPHA) {
        *sourceOut = D3DBLEND_INVSRCALPHA;
        *destOut = D3DBLEND_SRCALPHA;
    } else {
        *sourceOut = source & 0xF;
        *destOut = dest & 0xF;
    }
}

// One side's stencil function and operations, 4 bits each.
uint64_t StencilSide(DWORD func, DWORD fail, DWORD depthFail, DWORD pass) {
    // Masking to 4 bits stops an out-of-range value from spilling into its neighbour. Function
    // ALWAYS (8), fail and depth fail KEEP (1) and pass REPLACE (3) pack to 0x3118.
    // ApplyStencilSide unpacks in this same order, so the two must change together.
    return uint64_t(func & 0xF) | uint64_t(fail & 0xF) << 4 | uint64_t(depthFail & 0xF) << 8 |
           uint64_t(pass & 0xF) << 12;
}

void Enable(GLenum cap, bool on) {
    if (on)
        glEnable(cap);
    else
        glDisable(cap);
}

// Takes one side as packed by StencilSide, already shifted down to bit 0. Reference and read mask
// are parameters because both faces share one value of each.
void ApplyStencilSide(GLenum face, uint64_t side, GLint ref, GLuint mask) {
    glStencilFuncSeparate(face, GlCompareFunc(DWORD(side & 0xF)), ref, mask);
    glStencilOpSeparate(face, GlStencilOp(DWORD(side >> 4 & 0xF)), GlStencilOp(DWORD(side >> 8 & 0xF)),
                        GlStencilOp(DWORD(side >> 12 & 0xF)));
}

}  // namespace

// ALWAYS falls to the default together with unlisted values such as 0, so an unset function lets
// fragments pass.
GLenum GlCompareFunc(DWORD f) {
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

// WRAP is handled by the default, so an unlisted mode repeats the texture.
GLenum GlAddressMode(DWORD a) {
    switch (a) {
        case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
        case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
        case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
        case D3DTADDRESS_MIRRORONCE: return GL_MIRRORED_REPEAT;
        default: return GL_REPEAT;
    }
}

// The stencil test alone rules a state out, even if its operations would all keep the stored
// value. The answer may thus be false for a harmless state, which costs only the shortcut.
bool ZeroAlphaLeavesTargets(const GlState& s) {
    return SourceOverBlend(s) && !(s.flags & (flag::kDepthWrite | flag::kStencilTest));
}

// The flag has to be tested first: GlStateFromDevice carries the old blend word over while
// blending is off, so the word alone may still look like source-over.
bool SourceOverBlend(const GlState& s) {
    if (!(s.flags & flag::kBlend)) return false;
    // Built in Direct3D's numbers, as the blend word stores them: SRCALPHA is 5 and INVSRCALPHA 6,
    // giving 0x6565. A BOTHSRCALPHA source matches too, because it was expanded before packing.
    const uint32_t factors = uint32_t(D3DBLEND_SRCALPHA) << blend::kSourceShift |
                             uint32_t(D3DBLEND_INVSRCALPHA) << blend::kDestShift |
                             uint32_t(D3DBLEND_SRCALPHA) << blend::kSourceAlphaShift |
                             uint32_t(D3DBLEND_INVSRCALPHA) << blend::kDestAlphaShift;
    // Operations are compared after translation, so every stored number that Apply would send as
    // GL_FUNC_ADD counts as addition, not just D3DBLENDOP_ADD.
    return (s.blend & blend::kFactors) == factors && GlBlendEquation(s.blend >> blend::kOpShift & 0xF) == GL_FUNC_ADD &&
           GlBlendEquation(s.blend >> blend::kOpAlphaShift & 0xF) == GL_FUNC_ADD;
}

GlState GlStateFromDevice(const DWORD* rs, const RECT& scissor, const D3DVIEWPORT9& viewport, UINT targetWidth,
                          UINT targetHeight, bool pretransformed, bool haveDepth, bool haveStencil,
                          const GlState& current) {
    using namespace flag;
    // Copying `current` is what carries over the scissor, stencil and blend fields of features
    // that are off; the branches below overwrite only what is in use.
    GlState s = current;
    if (pretransformed) {
        s.viewportX = s.viewportY = 0;
        s.viewportWidth = int32_t(targetWidth);
        s.viewportHeight = int32_t(targetHeight);
        // The full range lets the vertices' own depth through unscaled, whatever MinZ and MaxZ the
        // device's viewport has.
        s.depthNear = 0.0f;
        s.depthFar = 1.0f;
    } else {
        s.viewportX = int32_t(viewport.X);
        s.viewportY = int32_t(viewport.Y);
        s.viewportWidth = int32_t(viewport.Width);
        s.viewportHeight = int32_t(viewport.Height);
        s.depthNear = viewport.MinZ;
        s.depthFar = viewport.MaxZ;
    }
    // The flags are rebuilt from zero, not copied, so a bit left unset below means off. Fields
    // inside this word that must survive an off feature are put back by hand: the depth function
    // and the cull face.
    uint64_t f = 0;
    // Depth: D3DRS_ZENABLE off means neither test nor write.
    const bool depth = haveDepth && rs[D3DRS_ZENABLE] != 0;
    if (depth) {
        f |= kDepthTest;
        if (rs[D3DRS_ZWRITEENABLE]) f |= kDepthWrite;
        f |= uint64_t(rs[D3DRS_ZFUNC] & 0xF) << kDepthFuncShift;
    } else {
        // Keeps the held function so that Apply sees no difference in it while the depth test is
        // off.
        f |= current.flags & kDepthFunc;
    }
    if (pretransformed) f |= kDepthClamp;
    // Direct3D passes these two floats as the bits of a DWORD, so they need reinterpreting, not a
    // numeric conversion.
    s.offsetSlope = FloatOfState(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    s.offsetBias = FloatOfState(rs[D3DRS_DEPTHBIAS]);
    if (s.offsetSlope != 0.0f || s.offsetBias != 0.0f) {
        f |= kPolygonOffset;
    } else {
        // Both are zero here, so the offset is off; restoring the held values means Apply only has
        // to disable it and makes no glPolygonOffset call.
        s.offsetSlope = current.offsetSlope;
        s.offsetBias = current.offsetBias;
    }
    // Stencil.
    if (haveStencil && rs[D3DRS_STENCILENABLE]) {
        f |= kStencilTest;
        const bool twoSided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
        const uint64_t front =
            StencilSide(rs[D3DRS_STENCILFUNC], rs[D3DRS_STENCILFAIL], rs[D3DRS_STENCILZFAIL], rs[D3DRS_STENCILPASS]);
        // GL keeps separate state for back faces, so with one-sided stencil the front's settings
        // are copied there; otherwise back faces would be tested with stale ones.
        const uint64_t back = twoSided ? StencilSide(rs[D3DRS_CCW_STENCILFUNC], rs[D3DRS_CCW_STENCILFAIL],
                                                     rs[D3DRS_CCW_STENCILZFAIL], rs[D3DRS_CCW_STENCILPASS])
                                       : front;
        // Reference and masks are cut to the 8 bits of a stencil value: a mask of 0xFFFFFFFF is
        // stored as 0xFF and cannot reach the next field.
        s.stencil = front << stencil::kFrontShift | back << stencil::kBackShift |
                    uint64_t(rs[D3DRS_STENCILREF] & 0xFF) << stencil::kRefShift |
                    uint64_t(rs[D3DRS_STENCILMASK] & 0xFF) << stencil::kMaskShift |
                    uint64_t(rs[D3DRS_STENCILWRITEMASK] & 0xFF) << stencil::kWriteMaskShift;
    }
    // Blending.
    if (rs[D3DRS_ALPHABLENDENABLE]) {
        f |= kBlend;
        uint32_t source, dest, sourceAlpha, destAlpha;
        BlendPair(rs[D3DRS_SRCBLEND], rs[D3DRS_DESTBLEND], &source, &dest);
        uint32_t op = rs[D3DRS_BLENDOP] & 0xF, opAlpha = op;
        // Alpha follows colour unless separate alpha blending is on, so the packed word always has
        // all six fields filled.
        sourceAlpha = source;
        destAlpha = dest;
        if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
            BlendPair(rs[D3DRS_SRCBLENDALPHA], rs[D3DRS_DESTBLENDALPHA], &sourceAlpha, &destAlpha);
            opAlpha = rs[D3DRS_BLENDOPALPHA] & 0xF;
        }
        // Source-over with ADD (1) for colour and alpha packs to 0x116565: operations in the upper
        // two digits, factors in the lower four.
        s.blend = source << blend::kSourceShift | dest << blend::kDestShift | sourceAlpha << blend::kSourceAlphaShift |
                  destAlpha << blend::kDestAlphaShift | op << blend::kOpShift | opAlpha << blend::kOpAlphaShift;
        s.blendColour = rs[D3DRS_BLENDFACTOR];
    }
    f |= uint64_t(rs[D3DRS_COLORWRITEENABLE] & 0xF) << kColourMaskShift;
    // Culling: Direct3D's counter-clockwise faces are GL's clockwise (back) ones here.
    const DWORD cull = rs[D3DRS_CULLMODE];
    if (cull == D3DCULL_CW || cull == D3DCULL_CCW) {
        f |= kCullFace;
        if (cull == D3DCULL_CW) f |= kCullFront;
    } else {
        // With culling off the face choice is kept from `current`, so switching culling off and on
        // again with the same mode sends no glCullFace.
        f |= current.flags & kCullFront;
    }
    // Anything but POINT (1) or WIREFRAME (2) becomes SOLID (3), so the value fits its two-bit
    // field and cannot touch other flags.
    const DWORD fill = rs[D3DRS_FILLMODE] == D3DFILL_POINT || rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME
                           ? rs[D3DRS_FILLMODE]
                           : DWORD(D3DFILL_SOLID);
    f |= uint64_t(fill) << kFillShift;
    if (rs[D3DRS_SCISSORTESTENABLE]) {
        f |= kScissorTest;
        // The rectangle's right and bottom edges are exclusive, so plain differences give the
        // size: left 10 and right 110 make a width of 100.
        s.scissorX = scissor.left;
        s.scissorY = scissor.top;
        s.scissorWidth = scissor.right - scissor.left;
        s.scissorHeight = scissor.bottom - scissor.top;
    }
    s.flags = f;
    return s;
}

// Relies on `want` having been built from Held(), which makes the fields of switched-off features
// compare equal, and on Forget() being called after any other code changes this state.
void GlStateCache::Apply(const GlState& want) {
    using namespace flag;
    // XOR leaves a bit set wherever the two differ. Going from LESSEQUAL (4) to LESS (2) leaves 6
    // in the function field, which is enough to send it. When GL's state is unknown, all ones make
    // every test below succeed.
    const uint64_t diff = known_ ? want.flags ^ held_.flags : ~0ull;
    const uint64_t on = want.flags;
    if (diff & kDepthTest) Enable(GL_DEPTH_TEST, on & kDepthTest);
    if (diff & kDepthWrite) glDepthMask((on & kDepthWrite) ? GL_TRUE : GL_FALSE);
    if (diff & kDepthFunc) glDepthFunc(GlCompareFunc(DWORD(Field(on, kDepthFunc, kDepthFuncShift))));
    if (diff & kDepthClamp) Enable(GL_DEPTH_CLAMP, on & kDepthClamp);
    // GL has a separate offset switch for each polygon mode, so all three move together and the
    // bias holds whatever the fill mode is.
    if (diff & kPolygonOffset) {
        Enable(GL_POLYGON_OFFSET_FILL, on & kPolygonOffset);
        Enable(GL_POLYGON_OFFSET_LINE, on & kPolygonOffset);
        Enable(GL_POLYGON_OFFSET_POINT, on & kPolygonOffset);
    }
    // GL counts the constant bias in depth-buffer steps, Direct3D in depth 0..1. The factor is
    // 2^24 - 1, for 24-bit depth: a bias of 0.0001 becomes about 1678 steps.
    if (!known_ || want.offsetSlope != held_.offsetSlope || want.offsetBias != held_.offsetBias)
        glPolygonOffset(want.offsetSlope, want.offsetBias * 16777215.0f);
    if (diff & kStencilTest) Enable(GL_STENCIL_TEST, on & kStencilTest);
    const uint64_t stencilDiff = known_ ? want.stencil ^ held_.stencil : ~0ull;
    // glStencilFuncSeparate takes function, reference and read mask in one call, so a change in
    // any of them sends both sides again.
    if (stencilDiff & (stencil::kFront | stencil::kBack | stencil::kRef | stencil::kMask)) {
        const GLint ref = GLint(Field(want.stencil, stencil::kRef, stencil::kRefShift));
        const GLuint mask = GLuint(Field(want.stencil, stencil::kMask, stencil::kMaskShift));
        ApplyStencilSide(GL_FRONT, Field(want.stencil, stencil::kFront, stencil::kFrontShift), ref, mask);
        ApplyStencilSide(GL_BACK, Field(want.stencil, stencil::kBack, stencil::kBackShift), ref, mask);
    }
    // The write mask has its own call, which sets both faces, so it is left out of the test above.
    if (stencilDiff & stencil::kWriteMask)
        glStencilMask(GLuint(Field(want.stencil, stencil::kWriteMask, stencil::kWriteMaskShift)));
    if (diff & kBlend) Enable(GL_BLEND, on & kBlend);
    const uint32_t blendDiff = known_ ? want.blend ^ held_.blend : ~0u;
    if (blendDiff & blend::kFactors)
        glBlendFuncSeparate(GlBlendFactor(want.blend >> blend::kSourceShift & 0xF),
                            GlBlendFactor(want.blend >> blend::kDestShift & 0xF),
                            GlBlendFactor(want.blend >> blend::kSourceAlphaShift & 0xF),
                            GlBlendFactor(want.blend >> blend::kDestAlphaShift & 0xF));
    if (blendDiff & blend::kOps)
        glBlendEquationSeparate(GlBlendEquation(want.blend >> blend::kOpShift & 0xF),
                                GlBlendEquation(want.blend >> blend::kOpAlphaShift & 0xF));
    if (!known_ || want.blendColour != held_.blendColour) {
        float c[4];
        ColourOf(want.blendColour, c);
        glBlendColor(c[0], c[1], c[2], c[3]);
    }
    if (diff & kColourMask) {
        // Bits 0 to 3 are red, green, blue and alpha, the order of Direct3D's colour write flags.
        const uint64_t m = Field(on, kColourMask, kColourMaskShift);
        glColorMask((m & 1) ? GL_TRUE : GL_FALSE, (m & 2) ? GL_TRUE : GL_FALSE, (m & 4) ? GL_TRUE : GL_FALSE,
                    (m & 8) ? GL_TRUE : GL_FALSE);
    }
    if (diff & kCullFace) Enable(GL_CULL_FACE, on & kCullFace);
    if (diff & kCullFront) glCullFace((on & kCullFront) ? GL_FRONT : GL_BACK);
    if (diff & kFill) {
        const uint64_t fill = Field(on, kFill, kFillShift);
        glPolygonMode(GL_FRONT_AND_BACK, fill == D3DFILL_POINT       ? GL_POINT
                                         : fill == D3DFILL_WIREFRAME ? GL_LINE
                                                                     : GL_FILL);
    }
    if (diff & kScissorTest) Enable(GL_SCISSOR_TEST, on & kScissorTest);
    // Compared by value even when the scissor test is off; the rectangle is then the carried-over
    // one, so it normally causes no call.
    if (!known_ || want.scissorX != held_.scissorX || want.scissorY != held_.scissorY ||
        want.scissorWidth != held_.scissorWidth || want.scissorHeight != held_.scissorHeight)
        glScissor(want.scissorX, want.scissorY, want.scissorWidth, want.scissorHeight);
    if (!known_ || want.viewportX != held_.viewportX || want.viewportY != held_.viewportY ||
        want.viewportWidth != held_.viewportWidth || want.viewportHeight != held_.viewportHeight)
        glViewport(want.viewportX, want.viewportY, want.viewportWidth, want.viewportHeight);
    if (!known_ || want.depthNear != held_.depthNear || want.depthFar != held_.depthFar)
        glDepthRange(want.depthNear, want.depthFar);
    // Stored last because the comparisons above read the old held_. From here on known_ allows
    // later calls to send differences only, until Forget() clears it.
    held_ = want;
    known_ = true;
}

}  // namespace gl
}  // namespace ksd3d
