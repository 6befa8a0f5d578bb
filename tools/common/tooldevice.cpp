// A device record that answers only the stage requests, for the data tools.
#include "tooldevice.h"

#include "graphics/gxengine.h"

namespace {

// One static record backs the device: ToolEngineStart fills it before initialising the engine,
// because Request hands out a copy at registration that later changes would not reach.
GxDeviceRecord g_record;

GxBool Request(GxDeviceRecord*, int32_t request, void* out, void*, int32_t) {
    switch (request) {
        case gxDEVICEREGISTER: *static_cast<GxDeviceRecord*>(out) = g_record; return GX_TRUE;
        case gxDEVICEOPEN:
        case gxDEVICECLOSE:
        case gxDEVICESTART:
        case gxDEVICESTOP:
        case gxDEVICESTANDARDS: return GX_TRUE;
        default: return GX_FALSE;
    }
}

}  // namespace

bool ToolEngineStart(bool (*attach)()) {
    g_record.request = Request;
    g_record.gamma = 1.0f;
    g_record.zBufferFar = 1.0f;
    GxEngineSetDriver([]() { return &g_record; }, []() -> GxBool { return GX_TRUE; });
    GxEngineOpenArgs args = {nullptr};
    // Short-circuiting fixes the order, so attach never runs unless initialisation succeeded.
    return GxEngineInit(nullptr, 0, 0) && attach() && GxEngineOpen(&args) && GxEngineStart();
}

void ToolEngineStop() {
    // Teardown mirrors the start in reverse: halt answers start, shut answers open, finish answers
    // init.
    GxEngineHalt();
    GxEngineShut();
    GxEngineFinish();
}
