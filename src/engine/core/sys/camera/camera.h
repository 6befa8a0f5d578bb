// The camera object behind g_pCamera.
//
// CCameraBase gives every operation an empty body. CCamera owns the graphics
// library camera the renderer draws through: Init makes it at the renderer's
// resolution (a colour raster, a depth raster and a frame), Destroy takes it
// down. The camera manager places and turns it every frame with SetFrame and
// Rotate; the field of view becomes the view window linearly (degrees / 90
// for the half-width, divided by the aspect for the half-height). It also
// writes screenshots of its colour raster as numbered BMP files.
//
// Until the camera manager places it, FrameBox aims the camera at a box from
// a fixed diagonal so that a freshly loaded level is seen whole.
#pragma once
#include <cstdint>

#include "core/isubsystem.h"

struct GxCamera;
struct GxFrame;
struct GxRaster;
struct GxBoundBox;

class CCameraBase : public ISubsystem {
public:
    int32_t Create(void*) override { return 0; }
    int32_t Init() override { return 0; }
    int32_t Destroy() override { return 0; }
    int32_t Frame() override { return 0; }
    // Position, forward and up; each may be null (kept as it is).
    virtual void SetFrame(const float*, const float*, const float*) {}
    // Turns about the camera's own up, right and forward axes (degrees).
    virtual void Rotate(float, float, float) {}
    virtual void SetFOV(float) {}
    virtual void SetClipPlanes(float, float) {}
    // Rows of the frame's matrix; each pointer may be null.
    virtual void GetFrameVectors(float*, float*, float*, float*) {}
    virtual void RotateInBasis(const float*, const float*, const float*, const float*) {}
    virtual void LookAt(const float*) {}
    virtual void GetClipPlanes(float*, float*) {}
    // The library camera, null until Init made one.
    GxCamera* operator*() const { return m_Camera; }

protected:
    GxCamera* m_Camera = nullptr;
};

class CCamera : public CCameraBase {
public:
    ~CCamera() override { Destroy(); }
    // Clears the pointers; field of view 45, aspect 1.33333. Returns 0.
    int32_t Create(void*) override;
    // Builds the library camera at the renderer's resolution. 0, or 1 after
    // reporting the first failed step (what was made is kept for Destroy).
    int32_t Init() override;
    // Leaves the world, disposes of the depth raster, colour raster, frame
    // and camera. Returns 0.
    int32_t Destroy() override;

    // Turns the frame so that its forward and right rows point along the
    // given vectors (the shortest turn each), then moves it to the position.
    void SetFrame(const float* position, const float* forward, const float* up) override;
    void Rotate(float yaw, float pitch, float roll) override;
    // Stores the field of view (degrees) and re-applies the view window.
    void SetFOV(float degrees) override;
    // A near value <= 0 becomes 1, a far value <= 0 becomes 100.
    void SetClipPlanes(float nearClip, float farClip) override;
    void GetClipPlanes(float* nearClip, float* farClip) override;
    void GetFrameVectors(float* position, float* forward, float* up, float* right) override;
    // Turns the camera by the three angles about the basis given by a
    // position, a direction and an up hint.
    void RotateInBasis(const float* position, const float* direction, const float* upHint,
                       const float* angles) override;
    // Keeps the position and turns the forward row towards the target.
    void LookAt(const float* target) override;

    // New colour and depth rasters at the renderer's resolution when it is
    // no longer theirs, attached in place of the old ones, and the aspect
    // (width / height) and view window of that size. 1 when it made them,
    // 0 when the size is unchanged or cannot be read or the rasters cannot
    // be made (the old ones and the aspect are kept). The renderer calls it
    // before each frame.
    int32_t FollowResolution();
    // View window half-width = fov / 90, half-height = that / aspect. 0 / 1.
    int32_t SetViewWindow();
    // Field of view 60 (the start of every game).
    void ResetFOV() { SetFOV(60.0f); }
    float GetFOV() const { return m_Fov; }
    float GetAspect() const { return m_Aspect; }
    // Twice the view window's vertical half-extent (0 without a camera).
    float GetViewWindowHeight() const;
    // Fog distance of the library camera; nothing without one.
    void SetFogDistance(float nearDistance);
    // Writes the colour raster as "ks%04d.bmp" with the first free number.
    // Returns 0, or 1 when nothing was written.
    int32_t SaveScreenshot();
    // Name the next screenshot would get ("ks%04d.bmp", first free number
    // from the run's counter on); the counter is not changed.
    static void NextScreenshotName(char* out, int32_t size);
    // The run's screenshot counter (tests put it back to 0).
    static void ResetScreenshotCounter() { s_ShotCounter = 0; }

    // Places the camera above one corner of the box, looking at the middle of its floor.
    void FrameBox(const GxBoundBox& box);

    GxFrame* GetFrame() const { return m_Frame; }
    GxRaster* GetRaster() const { return m_Raster; }

private:
    GxFrame* m_Frame = nullptr;
    GxRaster* m_Raster = nullptr;
    GxRaster* m_ZBuf = nullptr;
    float m_Fov = 45.0f;
    float m_Aspect = 1.33333f;
    static int32_t s_ShotCounter;
};

extern CCameraBase* g_pCamera;

// Removes the game camera from the world it belongs to (when it has one).
void RemoveCameraFromWorld();
// The console's screenshot command: the game camera saves a screenshot.
void CmdScreenshot();
