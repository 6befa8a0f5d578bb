// A headless context's state as a list of named values, so a context a
// device is done with can be put back to what a new context holds and
// shown to hold it before the next device gets it.
//
// The list covers every piece of OpenGL 3.3 core state the renderer ever
// sets or binds outside its own objects: the capabilities, blending,
// depth, stencil, colour mask, clear values, rasterization, viewport and
// scissor, pixel store, the point sprite origin and provoking vertex, the
// program in use, the bound vertex array, framebuffers, renderbuffer and
// buffers, and on every texture unit its texture of each target and its
// sampler, and the active unit. A renderer that starts setting a piece of
// state not listed here adds it here too.
#pragma once
#include <string>
#include <vector>

namespace ksd3d {
namespace gl {

struct ContextValue {
    std::string name;
    double v[4];
};
using ContextState = std::vector<ContextValue>;

// Reads the listed state of the current context.
ContextState ReadContextState();
// Sets the listed state of the current context to `state` (read from a
// new context): every binding goes back to what it held there (none).
void RestoreContextState(const ContextState& state);
// "" when `now` equals `fresh`; else the first value that differs, named,
// with both values.
std::string ContextStateDifference(const ContextState& fresh, const ContextState& now);

}  // namespace gl
}  // namespace ksd3d
