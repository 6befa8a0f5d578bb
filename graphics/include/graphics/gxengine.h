// The graphics engine instance and its start-up stages.
//
// All global state of the library lives in one engine instance reached
// through GxEngineInstance: a fixed part (GxEngineContext) followed by the
// data of every engine extension at the offset the engine registry handed
// out. Until GxEngineOpen the pointer designates a static block of the
// fixed part's size; open allocates the real instance, copies the fixed
// part in and switches; shut copies it back and frees the instance.
//
// Stages: 0 nothing (start, and after GxEngineFinish); 1 initialised
// (GxEngineInit, and after GxEngineShut); 2 opened (GxEngineOpen, and after
// GxEngineHalt); 3 started (GxEngineStart). The usual order is
//   GxEngineInit, plug-in attach, GxEngineOpen, GxEngineSetSubSystem,
//   GxEngineUseDisplayMode, GxEngineStart ... GxEngineHalt, GxEngineShut,
//   GxEngineFinish.
// Init registers the core modules as engine extensions; their open
// functions run in registration order at start, their close functions in
// reverse at halt. The core talks to its device only through
// GxEngineDeviceRequest (see gxdevice.h).
#pragma once
#include "graphics/gxdevice.h"
#include "graphics/gxmemory.h"
#include "graphics/gxstring.h"
#include "graphics/gxtypes.h"

enum GxEngineStage {
    gxENGINESTAGENONE = 0,
    gxENGINESTAGEINIT = 1,
    gxENGINESTAGEOPEN = 2,
    gxENGINESTAGESTART = 3,
};

enum { gxLIBRARYVERSION = 0x37002, gxLIBRARYBUILD = 14 };
enum { gxDEFAULTARENASIZE = 0x800000 };  // "rsRESOURCESDEFAULTARENASIZE"
enum { gxENGINEINITNOPOOLS = 0x1 };

struct GxEngineContext {
    GxCamera* currentCamera;                       // between a camera's begin and end update
    void* currentWorld;                            // set by the world plug-in during a camera update
    uint16_t renderFrame;                          // render frame counter
    uint16_t lightFrame;                           // lighting counter
    GxDeviceRecord device;                         // copy of the driver's record (request 4)
    GxStandardFunction stdFunc[gxSTDNUMSTDFUNCS];  // request 11
    GxLink dirtyFrames;                            // frames whose world matrices need recomputing
    GxStringHooks stringHooks;
    GxMemoryHooks memoryHooks;
    void* (*poolTake)(GxBlockPool* pool, uint32_t hint);
    GxBlockPool* (*poolGive)(GxBlockPool* pool, void* entry);
    int32_t stage;     // GxEngineStage
    size_t arenaSize;  // third argument of GxEngineInit
};

// The one engine instance (null before the first GxEngineInit).
extern GxEngineContext* GxEngineInstance;

// Data of an engine extension at `offset` in the instance.
inline void* GxEngineExtensionData(int32_t offset) { return reinterpret_cast<uint8_t*>(GxEngineInstance) + offset; }

// Open and close functions of an engine extension: (instance, offset, size) -> instance or null.
typedef void* (*GxEngineExtensionFn)(void* instance, int32_t offset, int32_t size);

// Installs hooks and registers the core modules. FALSE when already initialised.
GxBool GxEngineInit(const GxMemoryHooks* memoryHooks, uint32_t flags, size_t arenaSize);
// Allocates the instance and opens the device (stage 1 -> 2).
GxBool GxEngineOpen(const GxEngineOpenArgs* args);
// Chooses the subsystem (adapter), device request 16.
GxBool GxEngineSetSubSystem(int32_t index);
// Number of video modes of the current subsystem, -1 on failure.
int32_t GxEngineDisplayModeCount();
// Describes one video mode; the record, or null on failure.
GxDisplayModeInfo* GxEngineDisplayModeInfo(GxDisplayModeInfo* info, int32_t index);
// Chooses the video mode before start.
GxBool GxEngineUseDisplayMode(int32_t index);
// Starts the device and opens every module (stage 2 -> 3).
GxBool GxEngineStart();
// Closes every module and stops the device (stage 3 -> 2).
GxBool GxEngineHalt();
// Closes the device and frees the instance (stage 2 -> 1).
GxBool GxEngineShut();
// Closes the extension and memory systems (stage 1 -> 0); FALSE while an engine is open.
GxBool GxEngineFinish();
// Registers engine data; its offset in the instance, or -1.
int32_t GxEngineAddExtension(int32_t size, int32_t pluginID, GxEngineExtensionFn open, GxEngineExtensionFn close);
// Offset of a registered engine extension, -1 when absent.
int32_t GxEngineExtensionOffset(int32_t pluginID);
// Number of opened engines.
int32_t GxEngineOpenCount();
// The library version written into every chunk header (0x37002).
int32_t GxEngineLibraryVersion();
// The current stage (0 when there is no instance).
int32_t GxEngineStageGet();
// Sends one request to the device, applying the defaults for requests 13-18.
GxBool GxEngineDeviceRequest(GxDeviceRecord* device, int32_t request, void* out, void* in, int32_t number);
// Calls standard function `slot` of the instance.
GxBool GxEngineStdFunc(int32_t slot, void* out, void* inOut, int32_t number);
