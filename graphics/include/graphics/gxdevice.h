// The device interface: how the graphics core reaches its display driver.
//
// The core knows its driver only through one record, GxDeviceRecord. The
// driver keeps a static record and hands it out through
// GxD9DeviceRecordGet; engine open asks the driver (request 4) to copy it
// into the engine instance, and from then on every drawing call goes
// through the copy: the request handler for every stage change and query,
// the render-state setter and getter, and the four immediate-mode 2D
// renderers.
//
// Engine stages are numbered requests to the handler (GxDeviceRequest
// below). The driver answers TRUE or FALSE; for requests 13 to 18 the core
// supplies defaults when the driver answers FALSE.
//
// Request 11 fills the table of 29 standard functions, each of the shape
// (out, in/out, number) -> TRUE/FALSE, that the core calls for rasters,
// images, cameras and native textures (GxStandardSlot names the slots).
//
// Request 6 describes one display mode in a GxDisplayModeInfo.
//
// Request 17 (start finished) is where the driver installs the transform
// and product routines for the processor (gxmath.h:
// GxV3dInstallTransformRoutines, GxMatrixInstallMultiplyRoutine) and sets
// the x87 unit to single precision.
#pragma once
#include "graphics/gxmath.h"
#include "graphics/gxtypes.h"

struct GxDeviceRecord;

// Memory functions of an engine instance; hints are described in gxmemory.h.
struct GxMemoryHooks {
    void* (*allocate)(size_t size, uint32_t hint);
    void (*release)(void* block);
    void* (*resize)(void* block, size_t size, uint32_t hint);
    void* (*allocateCleared)(size_t count, size_t size, uint32_t hint);
};

// The driver's request handler: (device record, request, out, in, number) -> TRUE/FALSE.
typedef GxBool (*GxDeviceRequestFn)(GxDeviceRecord* device, int32_t request, void* out, void* in, int32_t number);

// Render-state setter: the value is one pointer-sized word (a raster pointer
// or an integer cast through intptr_t).
typedef GxBool (*GxRenderStateSetFn)(int32_t state, void* value);
// Render-state getter: writes one pointer-sized word to *value.
typedef GxBool (*GxRenderStateGetFn)(int32_t state, void** value);

// A screen-space vertex of immediate-mode 2D (28 bytes).
struct GxIm2DVertex {
    float x, y;       // screen pixels
    float z;          // device depth 0..1
    float recipW;     // reciprocal of w
    uint32_t colour;  // ARGB: alpha bits 24-31, red 16-23, green 8-15, blue 0-7
    float u, v;
};
static_assert(sizeof(GxIm2DVertex) == 28, "GxIm2DVertex is 28 bytes");

// Primitive types of immediate mode.
enum GxPrimType {
    gxPRIMTYPENAPRIMTYPE = 0,
    gxPRIMTYPELINELIST = 1,
    gxPRIMTYPEPOLYLINE = 2,
    gxPRIMTYPETRILIST = 3,
    gxPRIMTYPETRISTRIP = 4,
    gxPRIMTYPETRIFAN = 5,
    gxPRIMTYPEPOINTLIST = 6,
};

typedef GxBool (*GxIm2DLineFn)(GxIm2DVertex* vertices, int32_t count, int32_t i1, int32_t i2);
typedef GxBool (*GxIm2DTriangleFn)(GxIm2DVertex* vertices, int32_t count, int32_t i1, int32_t i2, int32_t i3);
typedef GxBool (*GxIm2DPrimitiveFn)(int32_t primType, GxIm2DVertex* vertices, int32_t count);
typedef GxBool (*GxIm2DIndexedFn)(int32_t primType, GxIm2DVertex* vertices, int32_t count, uint16_t* indices,
                                  int32_t indexCount);

// The record through which the core reaches its device.
struct GxDeviceRecord {
    float gamma;                // display gamma (1.0)
    GxDeviceRequestFn request;  // the request handler
    float zBufferNear;          // 0.0
    float zBufferFar;           // 1.0
    GxRenderStateSetFn renderStateSet;
    GxRenderStateGetFn renderStateGet;
    GxIm2DLineFn im2DLine;
    GxIm2DTriangleFn im2DTriangle;
    GxIm2DPrimitiveFn im2DPrimitive;
    GxIm2DIndexedFn im2DIndexed;
    void* reserved[4];  // left null
};

// Device requests.
enum GxDeviceRequest {
    gxDEVICEOPEN = 0,  // in: GxEngineOpenArgs
    gxDEVICECLOSE = 1,
    gxDEVICESTART = 2,  // create the device in the chosen mode
    gxDEVICESTOP = 3,
    gxDEVICEREGISTER = 4,              // out: the instance's GxDeviceRecord copy; in: GxMemoryHooks
    gxDEVICEGETNUMMODES = 5,           // out: int32_t count
    gxDEVICEGETMODEINFO = 6,           // out: GxDisplayModeInfo; number: mode index
    gxDEVICEUSEMODE = 7,               // number: mode index (refused once started)
    gxDEVICEFOCUS = 8,                 // number: nonzero gain, 0 loss
    gxDEVICEGETMODE = 10,              // out: int32_t current mode index
    gxDEVICESTANDARDS = 11,            // out: GxStandardFunction[number]; number: 29
    gxDEVICEGETTEXMEMSIZE = 12,        // out: int32_t
    gxDEVICEGETNUMSUBSYSTEMS = 13,     // out: int32_t
    gxDEVICEGETSUBSYSTEMINFO = 14,     // out: char[80] name; number: subsystem
    gxDEVICEGETCURRENTSUBSYSTEM = 15,  // out: int32_t
    gxDEVICESETSUBSYSTEM = 16,         // number: subsystem (adapter) index
    gxDEVICEFINALIZESTART = 17,        // start finished (after the module opens)
    gxDEVICEINITIALIZESTOP = 18,       // stop beginning (before the module closes)
    gxDEVICEGETMAXTEXTURESIZE = 19,    // out: int32_t
    gxDEVICEGETID = 22,                // out: uint16_t
};

// Size of a subsystem name written by request 14.
enum { gxSUBSYSTEMNAMESIZE = 80 };

// One display mode, as request 6 describes it.
struct GxDisplayModeInfo {
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t flags;        // bit 0: full screen
    int32_t refreshRate;  // Hz
    int32_t format;       // library raster format (0x500, 0x600, 0x200, 0xA00, 0x100 or 0)
};
enum { gxVIDEOMODEEXCLUSIVE = 0x1 };

// Arguments of engine open and device request 0.
struct GxEngineOpenArgs {
    void* displayID;  // the window the device renders into
};

// A standard function: (out, in/out, number) -> TRUE/FALSE.
typedef GxBool (*GxStandardFunction)(void* out, void* inOut, int32_t number);

// Slots of the standard-function table.
enum GxStandardSlot {
    gxSTDNOTHING = 0,
    gxSTDCAMERABEGINUPDATE = 1,
    gxSTDRGBTOPIXEL = 2,
    gxSTDPIXELTORGB = 3,
    gxSTDRASTERCREATE = 4,
    gxSTDRASTERDESTROY = 5,
    gxSTDIMAGEGETRASTER = 6,
    gxSTDRASTERSETIMAGE = 7,
    gxSTDTEXTURESETRASTER = 8,
    gxSTDIMAGEFINDRASTERFORMAT = 9,
    gxSTDCAMERAENDUPDATE = 10,
    gxSTDSETRASTERCONTEXT = 11,
    gxSTDRASTERSUBRASTER = 12,
    gxSTDRASTERCLEARRECT = 13,
    gxSTDRASTERCLEAR = 14,
    gxSTDRASTERLOCK = 15,
    gxSTDRASTERUNLOCK = 16,
    gxSTDRASTERRENDER = 17,
    gxSTDRASTERRENDERSCALED = 18,
    gxSTDRASTERRENDERFAST = 19,
    gxSTDRASTERSHOWRASTER = 20,
    gxSTDCAMERACLEAR = 21,
    gxSTDHINTRENDERF2B = 22,
    gxSTDRASTERLOCKPALETTE = 23,
    gxSTDRASTERUNLOCKPALETTE = 24,
    gxSTDNATIVETEXTUREGETSIZE = 25,
    gxSTDNATIVETEXTUREREAD = 26,
    gxSTDNATIVETEXTUREWRITE = 27,
    gxSTDRASTERGETMIPLEVELS = 28,
    gxSTDNUMSTDFUNCS = 29,
};

// Flags of a camera clear (standard function 21).
enum GxCameraClearMode {
    gxCAMERACLEARIMAGE = 0x1,
    gxCAMERACLEARZ = 0x2,
    gxCAMERACLEARSTENCIL = 0x4,
};

// Render states the core and the game set through the device record.
enum GxRenderState {
    gxRENDERSTATETEXTURERASTER = 1,
    gxRENDERSTATETEXTUREADDRESS = 2,
    gxRENDERSTATETEXTUREADDRESSU = 3,
    gxRENDERSTATETEXTUREADDRESSV = 4,
    gxRENDERSTATETEXTUREPERSPECTIVE = 5,
    gxRENDERSTATEZTESTENABLE = 6,
    gxRENDERSTATESHADEMODE = 7,
    gxRENDERSTATEZWRITEENABLE = 8,
    gxRENDERSTATETEXTUREFILTER = 9,
    gxRENDERSTATESRCBLEND = 10,
    gxRENDERSTATEDESTBLEND = 11,
    gxRENDERSTATEVERTEXALPHAENABLE = 12,
    gxRENDERSTATEBORDERCOLOR = 13,
    gxRENDERSTATEFOGENABLE = 14,
    gxRENDERSTATEFOGCOLOR = 15,
    gxRENDERSTATEFOGTYPE = 16,
    gxRENDERSTATEFOGDENSITY = 17,
    gxRENDERSTATECULLMODE = 20,
    gxRENDERSTATESTENCILENABLE = 21,
    gxRENDERSTATESTENCILFAIL = 22,
    gxRENDERSTATESTENCILZFAIL = 23,
    gxRENDERSTATESTENCILPASS = 24,
    gxRENDERSTATESTENCILFUNCTION = 25,
    gxRENDERSTATESTENCILFUNCTIONREF = 26,
    gxRENDERSTATESTENCILFUNCTIONMASK = 27,
    gxRENDERSTATESTENCILFUNCTIONWRITEMASK = 28,
    gxRENDERSTATEALPHATESTFUNCTION = 29,
    gxRENDERSTATEALPHATESTFUNCTIONREF = 30,
};

// Values of gxRENDERSTATESRCBLEND and gxRENDERSTATEDESTBLEND (the device's
// own blend codes).
enum GxBlendFunction {
    gxBLENDZERO = 1,
    gxBLENDONE = 2,
    gxBLENDSRCCOLOR = 3,
    gxBLENDINVSRCCOLOR = 4,
    gxBLENDSRCALPHA = 5,
    gxBLENDINVSRCALPHA = 6,
    gxBLENDDESTALPHA = 7,
    gxBLENDINVDESTALPHA = 8,
    gxBLENDDESTCOLOR = 9,
    gxBLENDINVDESTCOLOR = 10,
    gxBLENDSRCALPHASAT = 11,
};

// Values of gxRENDERSTATEFOGTYPE.
enum GxFogType {
    gxFOGTYPELINEAR = 1,
    gxFOGTYPEEXPONENTIAL = 2,
    gxFOGTYPEEXPONENTIAL2 = 3,
};

// ---- the driver's entry points, called by the core ----

// The driver's static device record (null when there is no driver).
GxDeviceRecord* GxD9DeviceRecordGet();
// Registers the driver's raster extension and format table; nonzero on success.
GxBool GxD9DriverAttach();

// Replaces the driver that engine init and open use (tests run the core on
// a substitute device). Null arguments restore the Direct3D 9 driver.
typedef GxDeviceRecord* (*GxDeviceRecordGetFn)();
typedef GxBool (*GxDriverAttachFn)();
void GxEngineSetDriver(GxDeviceRecordGetFn recordGet, GxDriverAttachFn attach);
