// Cameras: framed objects that render into a colour raster and a Z raster.
//
// A camera holds its viewing parameters (projection, view window, view
// offset, near and far clip, fog distance) and derives from them and its
// frame's LTM a view matrix, a Z scale and shift for the depth buffer, eight
// world-space frustum corners, six frustum planes (far, near, four sides)
// and their bounding box. The derived data is rebuilt by the frame sync:
// every setter that changes it marks the camera's frame dirty, and begin
// update syncs every dirty hierarchy before asking the device to start.
// Begin and end update bracket all drawing of a frame; between them the
// camera is the engine's current camera.
#pragma once
#include "graphics/gxframe.h"
#include "graphics/gxmemory.h"
#include "graphics/gxraster.h"

enum GxCameraProjection { gxPERSPECTIVE = 1, gxPARALLEL = 2 };

struct GxFrustumPlane {
    GxV3d normal;
    float distance;
    uint8_t closestX, closestY, closestZ;  // 1 where the normal component is non-negative
};

struct GxCamera;
typedef GxCamera* (*GxCameraUpdateFn)(GxCamera* camera);

struct GxSphere {
    GxV3d center;
    float radius;
};

struct GxCamera {
    GxFramedObject head;  // type 4
    int32_t projection;
    GxCameraUpdateFn beginUpdate;
    GxCameraUpdateFn endUpdate;
    GxMatrix viewMatrix;
    GxRaster* frameBuffer;
    GxRaster* zBuffer;
    GxV2d viewWindow;
    GxV2d recipViewWindow;
    GxV2d viewOffset;
    float nearPlane;
    float farPlane;
    float fogPlane;
    float zScale, zShift;
    GxFrustumPlane frustumPlanes[6];
    GxBoundBox frustumBox;
    GxV3d frustumCorners[8];
};

enum { gxSPHEREOUTSIDE = 0, gxSPHEREBOUNDARY = 1, gxSPHEREINSIDE = 2 };

GxCamera* GxCameraCreate();
GxBool GxCameraDispose(GxCamera* camera);
GxCamera* GxCameraSetFrame(GxCamera* camera, GxFrame* frame);
GxFrame* GxCameraGetFrame(const GxCamera* camera);
GxCamera* GxCameraSetRaster(GxCamera* camera, GxRaster* raster);
GxCamera* GxCameraSetZRaster(GxCamera* camera, GxRaster* raster);
GxCamera* GxCameraSetFogDistance(GxCamera* camera, float distance);
GxCamera* GxCameraSetViewWindow(GxCamera* camera, const GxV2d* window);
GxCamera* GxCameraShiftView(GxCamera* camera, const GxV2d* offset);
GxCamera* GxCameraSetNearClipPlane(GxCamera* camera, float distance);
GxCamera* GxCameraSetFarClipPlane(GxCamera* camera, float distance);
// 1 perspective or 2 parallel; anything else: error 0x80000003 and null.
GxCamera* GxCameraSetProjection(GxCamera* camera, int32_t projection);
GxCamera* GxCameraComputeZScale(GxCamera* camera);
// Rebuilds the view matrix, corners, planes and box from the frame's LTM.
GxCamera* GxCameraSyncFrustum(GxCamera* camera);
GxCamera* GxCameraBeginUpdate(GxCamera* camera);
GxCamera* GxCameraEndUpdate(GxCamera* camera);
GxCamera* GxCameraDefaultBeginUpdate(GxCamera* camera);
GxCamera* GxCameraDefaultEndUpdate(GxCamera* camera);
// Clears the camera's rasters: flags 1 colour, 2 Z, 4 stencil.
GxCamera* GxCameraClear(GxCamera* camera, const GxRGBA* colour, int32_t flags);
// Presents the frame buffer in a window.
GxCamera* GxCameraShowRaster(GxCamera* camera, void* window, int32_t flags);
// 0 outside, 1 crossing, 2 inside the frustum.
int32_t GxCameraSphereVisibility(const GxCamera* camera, const GxSphere* sphere);
int32_t GxCameraAddExtension(int32_t size, int32_t pluginID, GxExtConstructor construct, GxExtDestructor destruct,
                             GxExtCopier copy);
int32_t GxCameraAddExtensionStream(int32_t pluginID, GxExtReadFn read, GxExtWriteFn write, GxExtSizeFn size);
GxExtensionRegistry* GxCameraRegistry();
// Reads a camera chunk's contents.
GxCamera* GxCameraStreamLoad(GxStream* stream);
// The engine's current camera.
GxCamera* GxCameraCurrent();

// The camera module's data in the engine instance (engine extension 0x405).
struct GxCameraModuleData {
    GxBlockPool* pool;  // cameras, 4 per block
    GxBlockPool poolStorage;
};

// The module's data in the started engine, or null while the module is not open.
GxCameraModuleData* GxCameraModuleDataGet();
