// What the material-effects plug-in's files share: the pipelines' build and
// teardown and the per-object flag offsets.
#pragma once
#include "graphics/gpmatfx.h"

namespace gp_matfx {

// Error codes posted with plug-in id 0x120.
enum : uint32_t {
    kErrBadEffectData = 1,  // a stored effect type, slot kind or length that does not fit
    kErrNoRecord = 2,       // the free list is exhausted
};

// Builds the atomic and sector pipelines and reads the capabilities; FALSE on failure.
GxBool PipelinesCreate();
void PipelinesDestroy();

// The stages of a dual-texture pass that blends the second texture over the first by its own alpha, then modulates
// by the vertex colour (three texture stages, the second texture on stage 1).
void DualAlphaStages(GxTexture* dual);

}  // namespace gp_matfx
