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

inline GxStream* Reader(const uint8_t* data, size_t size, GxMemoryBuffer* mb) {
    *mb = {const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    return GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, mb);
}

inline void WriteAndDrop(const std::function<void(GxStream*)>& write) {
    GxStream* out = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
    if (!out) return;
    write(out);
    GxMemoryBuffer mb = {nullptr, 0};
    GxStreamClose(out, &mb);
    GxEngineFreeMemory(mb.start);
}

inline void DropError() {
    GxErrorInfo e;
    GxErrorTake(&e);
}

}  // namespace gp_fuzz
