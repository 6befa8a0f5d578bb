// The camera object behind g_pCamera.
//
// CCameraBase gives every operation an empty body. CCamera owns the graphics
// library camera the renderer draws through: Init makes it the size of the
// render window (a colour raster, a depth raster and a frame), Destroy takes
// it down. The camera modes and the player-following behaviour belong to the
// camera manager and are not here; until they exist FrameBox aims the camera
// at a box from a fixed diagonal so that a loaded level is seen whole.
#pragma once
#include <cstdint>

#include "core/isubsystem.h"

struct GxCamera;
struct GxBoundBox;

class CCameraBase : public ISubsystem {
public:
    int32_t Create(void*) override { return 0; }
    int32_t Init() override { return 0; }
    int32_t Destroy() override { return 0; }
    int32_t Frame() override { return 0; }
    virtual void SetClipPlanes(float, float) {}
    // The library camera, null until Init made one.
    GxCamera* operator*() const { return m_Camera; }

protected:
    GxCamera* m_Camera = nullptr;
};

class CCamera : public CCameraBase {
public:
    ~CCamera() override { Destroy(); }
    // Builds the library camera at the renderer's resolution. 0 / 1.
    int32_t Init() override;
    // Disposes of the camera, its rasters and its frame. 0.
    int32_t Destroy() override;
    // Near and far clip distances of the library camera.
    void SetClipPlanes(float nearClip, float farClip) override;
    // Places the camera above one corner of the box, looking at the middle of its floor.
    void FrameBox(const GxBoundBox& box);
};

extern CCameraBase* g_pCamera;
