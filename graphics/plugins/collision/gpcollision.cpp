// The collision plug-in's registrations: the query stamp of the engine.
#include "graphics/gpcollision.h"
#include "graphics/gxengine.h"

namespace {

int32_t g_engineOffset = -1;

void* StampConstruct(void* instance, int32_t offset, int32_t) {
    *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(instance) + offset) = 0;
    return instance;
}

}  // namespace

GxBool GpCollisionPluginAttach() {
    g_engineOffset = GxEngineAddExtension(sizeof(uint32_t), gpCOLLISIONPLUGINID, StampConstruct, nullptr);
    return g_engineOffset >= 0 ? GX_TRUE : GX_FALSE;
}
