// The engine instance, its stages and the device request path.
#include "graphics/gxengine.h"
#include <cstring>
#include "core/gxmodules.h"
#include "graphics/gxarena.h"
#include "graphics/gxcamera.h"
#include "graphics/gxerror.h"
#include "graphics/gxim3d.h"
#include "graphics/gximage.h"
#include "graphics/gxpipeline.h"
#include "graphics/gxraster.h"
#include "graphics/gxplugin.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"

// Null until the first GxEngineInit or GxEngineOpen. It points at g_staticInstance from init to
// open and again after shut, and in between at an allocated instance with the modules' data behind
// the context. Pointers into the instance must not be kept across these changes.
GxEngineContext* GxEngineInstance = nullptr;

namespace {

GxEngineContext g_staticInstance;
// Its total starts at the size of the context and grows with the registered modules; GxEngineOpen
// allocates that many bytes.
GxExtensionRegistry g_engineRegistry = GX_EXTENSION_REGISTRY(sizeof(GxEngineContext));
int32_t g_openCount = 0;
GxDeviceRecordGetFn g_recordGet = nullptr;
GxDriverAttachFn g_driverAttach = nullptr;

GxDeviceRecordGetFn RecordGet() { return g_recordGet ? g_recordGet : GxD9DeviceRecordGet; }
GxDriverAttachFn DriverAttach() { return g_driverAttach ? g_driverAttach : GxD9DriverAttach; }

const char kSubsystemName[] = "Only rendering sub system";

// The core modules in registration order; their open functions run in this
// order at start and their close functions in reverse at halt.
struct CoreModule {
    int32_t id;
    int32_t size;  // bytes of module data in the instance
    GxEngineExtensionFn open;
    GxEngineExtensionFn close;
};

bool RegisterCoreModules() {
    // Each module registers the size of the data it keeps in the instance.
    // The error slot stays static so the errors of the stage calls can be
    // read at any stage, and the colour module has no data. The step between
    // the chunk-group and immediate-mode modules registers nothing.
    const CoreModule modules[] = {
        {0x40f, 0, GxErrorModuleOpen, GxErrorModuleClose},
        {0x401, sizeof(GxVectorModuleData), GxVectorModuleOpen, GxVectorModuleClose},
        {0x40d, 0, GxColourModuleOpen, GxColourModuleClose},
        {0x402, sizeof(GxMatrixModuleData), GxMatrixModuleOpen, GxMatrixModuleClose},
        {0x403, sizeof(GxFrameModuleData), GxFrameModuleOpen, GxFrameModuleClose},
        {0x404, sizeof(GxStreamModuleData), GxStreamModuleOpen, GxStreamModuleClose},
        {0x405, sizeof(GxCameraModuleData), GxCameraModuleOpen, GxCameraModuleClose},
        {0x406, sizeof(GxImageModuleData), GxImageModuleOpen, GxImageModuleClose},
        {0x407, sizeof(GxRasterModuleData), GxRasterModuleOpen, GxRasterModuleClose},
        {0x408, sizeof(GxTextureModuleData), GxTextureModuleOpen, GxTextureModuleClose},
        {gxPIPEMODULEID, sizeof(GxPipelineModuleData), GxPipelineModuleOpen, GxPipelineModuleClose},
        {0x412, sizeof(GxChunkGroupModuleData), GxChunkGroupModuleOpen, GxChunkGroupModuleClose},
        {gxIM3DMODULEID, sizeof(GxIm3DModuleData), GxIm3DModuleOpen, GxIm3DModuleClose},
        {0x40b, sizeof(GxArenaModuleData), GxArenaModuleOpen, GxArenaModuleClose},
    };
    // The first failure ends the registration, and GxEngineInit then closes the extension system
    // again.
    for (const CoreModule& m : modules)
        if (GxEngineAddExtension(m.size, m.id, m.open, m.close) < 0) return false;
    return true;
}

// Falls back from the allocated instance to the static one. The context alone is copied, not the
// module data behind it, so the modules must be closed by then.
void SwitchToStatic() {
    if (GxEngineInstance && GxEngineInstance != &g_staticInstance) {
        std::memcpy(&g_staticInstance, GxEngineInstance, sizeof(GxEngineContext));
        GxEngineContext* allocated = GxEngineInstance;
        GxEngineInstance = &g_staticInstance;
        GxEngineFreeMemory(allocated);
    }
    GxEngineInstance = &g_staticInstance;
    // An empty list head links to itself; the copied links would still point into the freed
    // instance.
    GxLinkInit(&g_staticInstance.dirtyFrames);
}

}  // namespace

// GxEngineInit uses the attach function and GxEngineOpen the record function, so another driver
// has to be set before init. Passing null brings back the default for that function.
void GxEngineSetDriver(GxDeviceRecordGetFn recordGet, GxDriverAttachFn attach) {
    g_recordGet = recordGet;
    g_driverAttach = attach;
}

GxExtensionRegistry* GxEngineRegistry() { return &g_engineRegistry; }

// Negative on failure. GxEngineOpen sizes the instance from the registry, so data registered after
// that has no room in it.
int32_t GxEngineAddExtension(int32_t size, int32_t id, GxEngineExtensionFn open, GxEngineExtensionFn close) {
    return GxExtensionRegistryAdd(&g_engineRegistry, size, id, open, close, nullptr);
}

int32_t GxEngineExtensionOffset(int32_t id) { return GxExtensionRegistryOffsetOf(&g_engineRegistry, id); }
int32_t GxEngineOpenCount() { return g_openCount; }
int32_t GxEngineLibraryVersion() { return gxLIBRARYVERSION; }
int32_t GxEngineStageGet() { return GxEngineInstance ? GxEngineInstance->stage : gxENGINESTAGENONE; }

// The device's own handler is asked first. When it is absent or refuses, a few requests get
// default answers that describe a single subsystem with index 0, and the others post an error.
// Selecting subsystem 0 thus succeeds without a handler, while selecting 1 fails.
GxBool GxEngineDeviceRequest(GxDeviceRecord* device, int32_t request, void* out, void* in, int32_t number) {
    if (device && device->request && device->request(device, request, out, in, number)) return GX_TRUE;
    switch (request) {
        case gxDEVICEGETNUMSUBSYSTEMS:
            if (out) *static_cast<int32_t*>(out) = 1;
            return GX_TRUE;
        case gxDEVICEGETSUBSYSTEMINFO:
            if (number == 0) {
                if (out) GxStringHooksGet()->vecStrcpy(static_cast<char*>(out), kSubsystemName);
                return GX_TRUE;
            }
            break;
        case gxDEVICEGETCURRENTSUBSYSTEM:
            if (out) *static_cast<int32_t*>(out) = 0;
            return GX_TRUE;
        case gxDEVICESETSUBSYSTEM:
            if (number == 0) return GX_TRUE;
            break;
        case gxDEVICEFINALIZESTART:
        // Optional for a device: without a handler these two steps count as done.
        case gxDEVICEINITIALIZESTOP: return GX_TRUE;
        default: break;
    }
    GxErrorPostCore(gxERRDEVICEREQUEST);
    return GX_FALSE;
}

// A missing engine, an index out of range and an empty slot give false without posting an error,
// so callers see them like a failed operation.
GxBool GxEngineStdFunc(int32_t slot, void* out, void* inOut, int32_t number) {
    if (!GxEngineInstance || slot < 0 || slot >= gxSTDNUMSTDFUNCS || !GxEngineInstance->stdFunc[slot]) return GX_FALSE;
    return GxEngineInstance->stdFunc[slot](out, inOut, number);
}

GxBool GxEngineInit(const GxMemoryHooks* memoryHooks, uint32_t flags, size_t arenaSize) {
    // A second init is refused until GxEngineFinish has set the stage back to none.
    if (GxEngineInstance && GxEngineInstance->stage != gxENGINESTAGENONE) return GX_FALSE;
    GxEngineInstance = &g_staticInstance;
    std::memset(&g_staticInstance, 0, sizeof(g_staticInstance));
    GxLinkInit(&g_staticInstance.dirtyFrames);
    bool poolsOn = !(flags & gxENGINEINITNOPOOLS);
    GxBlockPoolsEnable(poolsOn ? GX_TRUE : GX_FALSE);
    // Stored in the static instance, which GxEngineOpen copies, so the choice holds for the
    // allocated instance too.
    g_staticInstance.poolTake = poolsOn ? GxBlockPoolTake : GxEngineTakeDirect;
    g_staticInstance.poolGive = poolsOn ? GxBlockPoolGive : GxEngineGiveDirect;
    g_staticInstance.arenaSize = arenaSize;
    GxStringHooksInstall();
    // Memory has to work before the extension system opens; the failure paths undo the two in
    // reverse order.
    if (!GxMemoryHooksInstall(memoryHooks)) return GX_FALSE;
    if (!GxExtensionSystemOpen()) {
        GxMemoryShutdown();
        return GX_FALSE;
    }
    if (RegisterCoreModules()) {
        GxDriverAttachFn attach = DriverAttach();
        // The driver attaches after the core modules are registered and before GxEngineOpen reads
        // the instance size.
        if (attach && attach()) {
            g_staticInstance.stage = gxENGINESTAGEINIT;
            return GX_TRUE;
        }
    }
    GxExtensionSystemClose();
    GxMemoryShutdown();
    return GX_FALSE;
}

GxBool GxEngineOpen(const GxEngineOpenArgs* args) {
    if (!GxEngineInstance) GxEngineInstance = &g_staticInstance;
    if (GxEngineInstance->stage != gxENGINESTAGEINIT) {
        GxErrorPostCore(gxERRBADSTAGE);
        return GX_FALSE;
    }
    if (!args) {
        GxErrorPostCore(gxERRNULLARG);
        return GX_FALSE;
    }
    GxDeviceRecordGetFn get = RecordGet();
    GxDeviceRecord* driver = get ? get() : nullptr;
    if (!driver) return GX_FALSE;
    // Holds the context and, behind it, the zeroed data of the registered modules.
    auto* instance = static_cast<GxEngineContext*>(GxEngineCalloc(1, g_engineRegistry.sizeSoFar, gxHINTGLOBAL));
    if (!instance) {
        GxErrorPostCore(gxERRNOMEMORY);
        return GX_FALSE;
    }
    std::memcpy(instance, &g_staticInstance, sizeof(GxEngineContext));
    // The copied list head still links to the static instance, so it is made an empty ring of its
    // own.
    GxLinkInit(&instance->dirtyFrames);
    GxEngineInstance = instance;
    // The first request goes to the driver's record and hands it the instance's device record to
    // fill; the open and later requests go through that one. The stage is still init if either
    // fails, so GxEngineOpen can be called again.
    if (!GxEngineDeviceRequest(driver, gxDEVICEREGISTER, &instance->device, &instance->memoryHooks, 0) ||
        !GxEngineDeviceRequest(&instance->device, gxDEVICEOPEN, nullptr, const_cast<GxEngineOpenArgs*>(args), 0)) {
        SwitchToStatic();
        return GX_FALSE;
    }
    GxEngineDeviceRequest(&instance->device, gxDEVICESTANDARDS, instance->stdFunc, nullptr, gxSTDNUMSTDFUNCS);
    ++g_openCount;
    instance->stage = gxENGINESTAGEOPEN;
    return GX_TRUE;
}

GxBool GxEngineSetSubSystem(int32_t index) {
    if (!GxEngineInstance) return GX_FALSE;
    return GxEngineDeviceRequest(&GxEngineInstance->device, gxDEVICESETSUBSYSTEM, nullptr, nullptr, index);
}

// Returns -1 when there is no engine or the request fails, which keeps that case apart from a
// device with 0 modes.
int32_t GxEngineDisplayModeCount() {
    if (!GxEngineInstance) return -1;
    int32_t count = 0;
    if (!GxEngineDeviceRequest(&GxEngineInstance->device, gxDEVICEGETNUMMODES, &count, nullptr, 0)) return -1;
    return count;
}

GxDisplayModeInfo* GxEngineDisplayModeInfo(GxDisplayModeInfo* info, int32_t index) {
    if (!GxEngineInstance || !info) return nullptr;
    if (!GxEngineDeviceRequest(&GxEngineInstance->device, gxDEVICEGETMODEINFO, info, nullptr, index)) return nullptr;
    return info;
}

GxBool GxEngineUseDisplayMode(int32_t index) {
    if (!GxEngineInstance) return GX_FALSE;
    return GxEngineDeviceRequest(&GxEngineInstance->device, gxDEVICEUSEMODE, nullptr, nullptr, index);
}

GxBool GxEngineStart() {
    // Starting needs an opened engine: without one there is no device record.
    if (!GxEngineInstance || GxEngineInstance->stage != gxENGINESTAGEOPEN) {
        GxErrorPostCore(gxERRBADSTAGE);
        return GX_FALSE;
    }
    GxDeviceRecord* device = &GxEngineInstance->device;
    if (!GxEngineDeviceRequest(device, gxDEVICESTART, nullptr, nullptr, 0)) return GX_FALSE;
    // The modules open once the device has started. If one fails, the device is stopped again and
    // the stage remains open.
    if (!GxExtensionRegistryConstruct(&g_engineRegistry, GxEngineInstance)) {
        GxEngineDeviceRequest(device, gxDEVICESTOP, nullptr, nullptr, 0);
        return GX_FALSE;
    }
    // Comes after the modules have opened, the image module among them, and takes the gamma from
    // the device record.
    GxImageBuildGammaTables(device->gamma);
    GxEngineDeviceRequest(device, gxDEVICEFINALIZESTART, nullptr, nullptr, 0);
    GxEngineInstance->stage = gxENGINESTAGESTART;
    return GX_TRUE;
}

GxBool GxEngineHalt() {
    if (!GxEngineInstance || GxEngineInstance->stage != gxENGINESTAGESTART) {
        GxErrorPostCore(gxERRBADSTAGE);
        return GX_FALSE;
    }
    GxDeviceRecord* device = &GxEngineInstance->device;
    GxEngineDeviceRequest(device, gxDEVICEINITIALIZESTOP, nullptr, nullptr, 0);
    // Mirrors GxEngineStart: the modules close between the two stop requests, before the device
    // itself is stopped.
    GxExtensionRegistryDestruct(&g_engineRegistry, GxEngineInstance);
    GxBool stopped = GxEngineDeviceRequest(device, gxDEVICESTOP, nullptr, nullptr, 0);
    if (stopped) GxEngineInstance->stage = gxENGINESTAGEOPEN;
    return stopped;
}

GxBool GxEngineShut() {
    if (!GxEngineInstance || GxEngineInstance->stage != gxENGINESTAGEOPEN) {
        GxErrorPostCore(gxERRBADSTAGE);
        return GX_FALSE;
    }
    // A refused close returns before anything is freed, and the stage remains open.
    if (!GxEngineDeviceRequest(&GxEngineInstance->device, gxDEVICECLOSE, nullptr, nullptr, 0)) return GX_FALSE;
    SwitchToStatic();
    --g_openCount;
    // SwitchToStatic copied the open stage with the rest of the context, so it is set back here to
    // allow another GxEngineOpen.
    g_staticInstance.stage = gxENGINESTAGEINIT;
    return GX_TRUE;
}

GxBool GxEngineFinish() {
    // An engine that is still open has to go through GxEngineShut first, since its instance lives
    // in the memory that is shut down here.
    if (g_openCount != 0) return GX_FALSE;
    GxExtensionSystemClose();
    GxMemoryShutdown();
    if (GxEngineInstance) GxEngineInstance->stage = gxENGINESTAGENONE;
    return GX_TRUE;
}
