// The device's OpenGL renderer: every draw of the Direct3D 9 stand-in
// rasterized through OpenGL 3.3 core, in the order the calls come.
//
// Memory model. A resource's CPU memory (what Lock hands out) stays the
// reference; GL holds mirrors. Each surface carries a stamp that CPU writes
// advance: a mirror whose stamp is behind is uploaded before GL reads it.
// GL writes (draws, clears into targets) mark the surface `gpuNewer`; any
// CPU read (Lock, ReadSurface, the CPU pixel operations, Present's read
// back) first downloads it; a StretchRect from a surface GL drew into a
// render target stays in GL. Vertex and index buffers upload the range CPU
// locks wrote (a DISCARD lock's too, into the same store); draws from
// caller memory copy it into two streaming buffers at rising offsets.
//
// Every target is stored top row first, as Direct3D addresses it: the
// vertex stage flips y, so render-target textures sample with the same
// coordinates as uploaded ones and read-back needs no flip. A window gets
// the frame flipped once, at Present.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9_standin.h"
#include "platform/wintypes.h"

class PlatformGLContext;

namespace ksd3d {
class Device;
class Surface;

namespace gl {

// One draw as the device validated it.
struct DrawArgs {
    DrawRecord::Kind kind;
    D3DPRIMITIVETYPE type;
    UINT primitiveCount;
    UINT elementCount;  // vertices (or indices) the primitives take
    INT baseVertex;
    UINT minIndex, numVertices, startIndex, startVertex;
    const void* upVertices;
    UINT upStride;
    const void* upIndices;
    D3DFORMAT upIndexFormat;
    // The vertices the draw can reach (`vertexCount` of them), per stream:
    // the first one's bytes and the stride (null for a stream the input
    // does not read).
    UINT vertexCount;
    const uint8_t* vertices[4];
    UINT strides[4];
};

class RendererImpl;

// Where a destination column (or row) of a bilinear copy reads: source
// pixels a and b, and b's weight.
struct CopyTap {
    LONG a, b;
    float w;
};

class Renderer {
public:
    // The renderer of `device`, presenting into `window` (may be null). Null
    // with *error set when no context can be made.
    static std::unique_ptr<Renderer> Create(Device* device, HWND window, std::string* error);
    ~Renderer();

    // An object of the device is going away: its GL mirror goes too.
    void Forget(const void* object);
    // Copies a surface's GL content into its CPU memory (when GL is newer).
    void Download(Surface* surface);
    // Clears the rectangles (already clipped to the viewport) of the bound
    // targets.
    void Clear(const std::vector<D3DRECT>& rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil);
    // Copies the rectangle `from` of `src` into the rectangle `to` of `dst`
    // inside GL (StretchRect between two 32-bit 8888 colour surfaces of
    // 2D textures or lone surfaces): unscaled, or scaled bilinearly by the
    // taps the CPU copy uses (`columns` and `rows`: per destination column
    // and row, its two source pixels within `from` and the second one's
    // weight), with the CPU copy's arithmetic, so both give the same bytes.
    // `opaque` sets the copied alpha to 1 (an X8 side). Both are brought up
    // to their CPU memory first; `dst` is newer in GL afterwards. False
    // (nothing copied) when the context, a side or the copy program is
    // unusable.
    bool CopyRect(Surface* src, const RECT& from, Surface* dst, const RECT& to, const std::vector<CopyTap>* columns,
                  const std::vector<CopyTap>* rows, bool opaque);
    // Rasterizes one draw with the device's current state.
    HRESULT Draw(const DrawArgs& args);
    // An automatic-mipmap texture's lower levels are to be rebuilt.
    void MipsChanged(const void* texture);
    // Shows the back buffer in the window, when the context has one.
    void PresentToWindow(Surface* backBuffer);
    // Keeps a GL copy of `backBuffer` (whose newest content GL holds) as the
    // frame `chain` presented, so later draws into the back buffer leave it
    // be; nothing is read back. False when the context is unusable.
    bool CapturePresented(const void* chain, Surface* backBuffer);
    // Reads that copy (width x height of the back buffer it was taken from)
    // into `argb` as GL holds it, before the back buffer's format applies.
    bool ReadPresented(const void* chain, uint32_t* argb);
    // A shader was created: translated (vertex: vs_1_1 .. vs_2_x, pixel:
    // ps_1_1) once. False with *error set when the tokens cannot be.
    bool PrepareShader(const void* shader, const std::vector<DWORD>& tokens, bool pixel, std::string* error);
    // The name of the GL renderer (for logs and tests).
    std::string RendererName();

private:
    Renderer() = default;
    std::unique_ptr<RendererImpl> impl_;
};

// The once-per-process line when drawing is off: "" while rendering.
// KS_D3D9_RENDER=record turns drawing off.
bool RecordOnlyRequested();

}  // namespace gl
}  // namespace ksd3d
