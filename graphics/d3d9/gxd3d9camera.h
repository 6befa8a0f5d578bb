// Camera updates of the Direct3D 9 driver.
//
// Begin update loads the view matrix (the inverse of the camera frame's world
// matrix, mirrored into the device's left-handed space) and the projection
// built from the view window, offset and clip planes, binds the camera's
// targets, sets the viewport and the fog range and opens a scene. A camera
// texture that cannot be a render target is drawn through the back buffer
// and copied into the texture at clear and end update. A camera raster shown
// in another window has its own swap chain (GxD9CameraSwapChainMake). Before
// drawing, a windowed device follows a resized main window (Reset at the new
// size, or back to the old size and the window fitted to it).
#pragma once
#include "graphics/gxcamera.h"
#include "graphics/gxd3d9.h"

GxBool GxD9CameraBeginUpdate(void* out, void* camera, int32_t number);
GxBool GxD9CameraClear(void* camera, void* colour, int32_t mode);
GxBool GxD9CameraEndUpdate(void* out, void* in, int32_t number);
// Gives the camera a colour and Z raster presented in another window.
GxBool GxD9CameraSwapChainMake(GxCamera* camera, HWND window);
// Forgets the cached view-projection product (shader constants).
void GxD9ViewProjectionForget();
