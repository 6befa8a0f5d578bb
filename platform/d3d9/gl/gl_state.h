// OpenGL's fixed state for a draw, as named bits and fields.
//
// The renderer turns the device's render states into one GlState per draw
// (FromDevice) and hands it to GlStateCache::Apply, which compares it with
// what GL holds and sends only the fields that differ, each through its one
// GL call (every setting makes the GL driver validate anew). Fields of a
// feature that is off (blend factors without blending, stencil operations
// without the stencil test) are carried over from what GL holds, so turning
// a feature off never sends its fields. Values are kept in Direct3D's own
// numbers (D3DCMP_*, D3DBLEND_*, D3DSTENCILOP_*) and turned into GL's at
// Apply.
#pragma once
#include <epoxy/gl.h>

#include <cstdint>

#include "platform/d3d9_types.h"

namespace ksd3d {
namespace gl {

// Bits and fields of GlState::flags.
namespace flag {
constexpr uint64_t kDepthTest = 1ull << 0;
constexpr uint64_t kDepthWrite = 1ull << 1;
constexpr uint64_t kDepthClamp = 1ull << 2;     // pre-transformed vertices keep any depth
constexpr uint64_t kPolygonOffset = 1ull << 3;  // fill, line and point offsets together
constexpr uint64_t kStencilTest = 1ull << 4;
constexpr uint64_t kBlend = 1ull << 5;
constexpr uint64_t kCullFace = 1ull << 6;
constexpr uint64_t kCullFront = 1ull << 7;  // cull GL's front faces (Direct3D's clockwise ones)
constexpr uint64_t kScissorTest = 1ull << 8;
constexpr int kColourMaskShift = 9;  // red, green, blue, alpha written
constexpr uint64_t kColourMask = 0xFull << kColourMaskShift;
constexpr int kDepthFuncShift = 13;  // D3DCMP_*
constexpr uint64_t kDepthFunc = 0xFull << kDepthFuncShift;
constexpr int kFillShift = 17;  // D3DFILL_*
constexpr uint64_t kFill = 0x3ull << kFillShift;
}  // namespace flag

// Fields of GlState::blend (meaningful while flag::kBlend is set).
namespace blend {
constexpr int kSourceShift = 0;  // D3DBLEND_* of colour
constexpr int kDestShift = 4;
constexpr int kSourceAlphaShift = 8;  // D3DBLEND_* of alpha
constexpr int kDestAlphaShift = 12;
constexpr uint32_t kFactors = 0xFFFFu;
constexpr int kOpShift = 16;  // D3DBLENDOP_* of colour
constexpr int kOpAlphaShift = 20;
constexpr uint32_t kOps = 0xFFu << kOpShift;
}  // namespace blend

// Fields of GlState::stencil (meaningful while flag::kStencilTest is set):
// per side (GL's front faces are Direct3D's clockwise ones, the back side
// takes the counter-clockwise states with two-sided stencil) the function
// and the fail, depth-fail and pass operations, 4 bits each; then the
// reference, read mask and write mask, 8 bits each.
namespace stencil {
constexpr int kFrontShift = 0;  // function, fail, depth fail, pass
constexpr int kBackShift = 16;
constexpr uint64_t kFront = 0xFFFFull << kFrontShift;
constexpr uint64_t kBack = 0xFFFFull << kBackShift;
constexpr int kRefShift = 32;
constexpr uint64_t kRef = 0xFFull << kRefShift;
constexpr int kMaskShift = 40;
constexpr uint64_t kMask = 0xFFull << kMaskShift;
constexpr int kWriteMaskShift = 48;
constexpr uint64_t kWriteMask = 0xFFull << kWriteMaskShift;
}  // namespace stencil

struct GlState {
    uint64_t flags = 0;
    uint32_t blend = 0;
    D3DCOLOR blendColour = 0;
    uint64_t stencil = 0;
    float offsetSlope = 0.0f, offsetBias = 0.0f;  // Direct3D's units (bias in depth 0..1)
    // Scissor rectangle in the target's rows (top row first, as stored).
    int32_t scissorX = 0, scissorY = 0, scissorWidth = 0, scissorHeight = 0;
    // The viewport and its depth range.
    int32_t viewportX = 0, viewportY = 0, viewportWidth = 0, viewportHeight = 0;
    float depthNear = 0.0f, depthFar = 1.0f;
};

// The state a draw needs from the device's render states, scissor rectangle
// and viewport. `pretransformed`: the vertices skip the transform (depth is
// clamped instead of clipped, the viewport is the whole target of
// `targetWidth` x `targetHeight`); `haveDepth` / `haveStencil`: the bound
// depth-stencil surface has such bits (without them the tests stay off).
// Fields of features that are off are taken from `current`.
GlState GlStateFromDevice(const DWORD* renderStates, const RECT& scissor, const D3DVIEWPORT9& viewport,
                          UINT targetWidth, UINT targetHeight, bool pretransformed, bool haveDepth, bool haveStencil,
                          const GlState& current);

// What GL holds, and the calls that change it.
class GlStateCache {
public:
    // Makes GL hold `want`, sending only what differs from what it holds.
    void Apply(const GlState& want);
    // Something else (a clear, a blit, presenting) changed GL's state: the
    // next Apply sends every field.
    void Forget() { known_ = false; }
    const GlState& Held() const { return held_; }

private:
    GlState held_;
    bool known_ = false;
};

// Whether `s` blends: the source by its alpha, added to the target by the
// source alpha's complement, for colour and alpha alike.
bool SourceOverBlend(const GlState& s);

// Whether a fragment of alpha 0 (under half a step of 255) drawn with `s`
// leaves every target as it was: blending on with source alpha and its
// complement added, for colour and alpha alike, and neither depth nor
// stencil written. An 8-bit target then takes src * 0 + dst * 1, exactly
// dst.
bool ZeroAlphaLeavesTargets(const GlState& s);

// GL's names of Direct3D's comparison functions and sampler address modes.
GLenum GlCompareFunc(DWORD d3dCompare);
GLenum GlAddressMode(DWORD d3dAddress);

}  // namespace gl
}  // namespace ksd3d
