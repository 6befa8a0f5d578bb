// Shared by the plug-in fuzz targets: the engine with the world, animation,
// hierarchy and collision plug-ins attached.
#pragma once
#include <functional>
#include "gx_fuzz_support.h"
#include "graphics/gpcollision.h"
#include "graphics/gphanim.h"
#include "graphics/gpworld.h"
#include "graphics/gtanim.h"

namespace gp_fuzz {

inline GxBool AttachPlugins() {
    return GpWorldPluginAttach() && GtAnimInitialize() && GpHAnimPluginAttach() && GpCollisionPluginAttach() ? GX_TRUE
                                                                                                             : GX_FALSE;
}

using gx_fuzz::DropError;
using gx_fuzz::Reader;

inline void WriteAndDrop(const std::function<void(GxStream*)>& write) {
    GxStream* out = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
    if (!out) return;
    write(out);
    GxMemoryBuffer mb = {nullptr, 0};
    GxStreamClose(out, &mb);
    GxEngineFreeMemory(mb.start);
}

}  // namespace gp_fuzz
