// Scene, presentation and device loss of the Direct3D 9 driver.
//
// A frame runs scene begin, clears and drawing, then present (which ends the
// scene). The device may be lost at any time; scene begin and present notice
// it through TestCooperativeLevel and, once the device can be reset, run the
// release step (every default-pool object let go), Reset with the kept
// present parameters, and the restore sequence (objects and states rebuilt,
// then the reset-notify function told).
#pragma once
#include "graphics/gxd3d9.h"

// Opens a scene, resetting a device that became resettable; TRUE when a
// scene is open afterwards.
GxBool GxD9SceneBegin();
// The release step before every Reset; TRUE.
GxBool GxD9VideoMemoryRelease();
// The restore sequence after a successful Reset; TRUE when every part of it succeeded.
GxBool GxD9VideoMemoryRestore();
// Release step, Reset with the kept present parameters, restore sequence on
// success. Answers the Reset result.
HRESULT GxD9DeviceReset();
// Standard function 20: ends the scene and presents (raster, in ignored,
// flags bit 0: wait for vertical sync).
GxBool GxD9RasterPresent(void* raster, void* in, int32_t flags);
