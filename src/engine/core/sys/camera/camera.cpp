#include "core/sys/camera/camera.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/cmd/cmdmanager.h"
#include "core/sys/mathutil.h"
#include "core/sys/render/render.h"
#include "core/util/utils.h"
#include "graphics/gpworld.h"
#include "graphics/gtfile.h"
#include "graphics/gtimageformats.h"
#include "graphics/gxcamera.h"
#include "graphics/gxframe.h"
#include "graphics/gximage.h"
#include "graphics/gxraster.h"
#include "graphics/gxv3dops.h"

CCameraBase* g_pCamera = nullptr;
int32_t CCamera::s_ShotCounter = 0;

namespace {

GxV3d V(const float* f) { return GxV3d{f[0], f[1], f[2]}; }
float Norm(GxV3d* v) { return VecNorm(&v->x); }

// Turns the frame (at the origin) so that `from` goes to `to` by the shortest
// turn: the axis is their cross product, the angle the arcsine of its length
// (180 - that for a negative dot product); opposite vectors turn 180 degrees
// about `flipAxis`.
void AlignVectors(GxFrame* frame, GxV3d from, GxV3d to, const GxV3d& flipAxis) {
    GxV3d axis = GxV3dCross(from, to);
    float length = Norm(&axis);
    float angle = std::asin(length < 1.0f ? length : 1.0f) * kRadToDeg;
    float dot = GxV3dDot(from, to);
    if (dot < 0.0f) angle = 180.0f - angle;
    if (length == 0.0f) {
        if (dot < 0.0f) GxFrameTurn(frame, &flipAxis, 180.0f, gxCOMBINEOUTER);
        return;
    }
    if (angle != 0.0f) GxFrameTurn(frame, &axis, angle, gxCOMBINEOUTER);
}

}  // namespace

int32_t CCamera::Create(void*) {
    m_Camera = nullptr;
    m_Frame = nullptr;
    m_Raster = nullptr;
    m_ZBuf = nullptr;
    m_Fov = 45.0f;
    m_Aspect = 1.33333f;
    return 0;
}

namespace {

// cg_fov: a camera with its library camera takes the new field of view.
void OnFovChanged(CCvar* var) {
    if (g_pCamera && **g_pCamera && var) g_pCamera->SetFOV(var->GetFloatVal());
}

void CmdScreenshotBind(CCmd*) { CmdScreenshot(); }

const TCmdHook kCameraCmdHooks[] = {{"screenshot", CmdScreenshotBind}};
const TCvarHook kCameraCvarHooks[] = {{"cg_fov", OnFovChanged}};

}  // namespace

int32_t CCamera::Init() {
    // The camera's command and cg_fov's handler, for the game's camera.
    if (g_pCamera == this) {
        InstallCmdHooks(kCameraCmdHooks);
        InstallCmdHooks(kCameraCvarHooks);
    }
    if (m_Camera) return 0;
    CRender* render = g_pRender;
    if (!render) {
        KS_ERROR("Render=(CRender*)g_pRender");
        return 1;
    }
    m_Camera = GxCameraCreate();
    if (!m_Camera) {
        KS_ERROR("m_Camera=GxCameraCreate()");
        return 1;
    }
    int32_t w = 0, h = 0, d = 0;
    if (render->GetResolution(&w, &h, &d) != 0 || w <= 0 || h <= 0) {
        KS_ERROR("Render->GetResolution(w,h,d)");
        return 1;
    }
    m_Raster = GxRasterCreate(w, h, d, gxRASTERTYPECAMERA);
    if (!m_Raster) {
        KS_ERROR("m_Raster=GxRasterCreate(w,h,d,gxRASTERTYPECAMERA )");
        return 1;
    }
    m_ZBuf = GxRasterCreate(w, h, d, gxRASTERTYPEZBUFFER);
    if (!m_ZBuf) {
        KS_ERROR("m_ZBuf=GxRasterCreate(w,h,d,gxRASTERTYPEZBUFFER )");
        return 1;
    }
    if (!GxCameraSetRaster(m_Camera, m_Raster)) {
        KS_ERROR("GxCameraSetRaster(m_Camera,m_Raster)");
        return 1;
    }
    if (!GxCameraSetZRaster(m_Camera, m_ZBuf)) {
        KS_ERROR("GxCameraSetZRaster(m_Camera,m_ZBuf)");
        return 1;
    }
    m_Frame = GxFrameCreate();
    if (!m_Frame) {
        KS_ERROR("m_Frame=GxFrameCreate()");
        return 1;
    }
    if (!GxFrameSetIdentity(m_Frame)) {
        KS_ERROR("GxFrameSetIdentity(m_Frame)");
        return 1;
    }
    if (!GxCameraSetFrame(m_Camera, m_Frame)) {
        KS_ERROR("GxCameraSetFrame(m_Camera,m_Frame)");
        return 1;
    }
    if (!GxCameraSetProjection(m_Camera, gxPERSPECTIVE)) {
        KS_ERROR("GxCameraSetProjection(m_Camera,gxPERSPECTIVE )");
        return 1;
    }
    if (SetViewWindow() != 0) {
        KS_ERROR("SetViewWindow()");
        return 1;
    }
    return 0;
}

void RemoveCameraFromWorld() {
    if (!g_pCamera || !**g_pCamera) return;
    GxCamera* camera = **g_pCamera;
    GpWorld* world = GxCameraGetWorld(camera);
    if (world && !GpWorldRemoveCamera(world, camera))
        KS_ERROR("GpWorldRemoveCamera(GxCameraGetWorld(*g_pCamera),*g_pCamera)");
}

int32_t CCamera::Destroy() {
    if (g_pCamera == this) RemoveCameraFromWorld();
    if (g_pCamera == this) {
        RemoveCmdHooks(kCameraCmdHooks);
        RemoveCmdHooks(kCameraCvarHooks);
    }
    if (m_Camera) {
        if (GpWorld* world = GxCameraGetWorld(m_Camera)) GpWorldRemoveCamera(world, m_Camera);
        GxCameraSetFrame(m_Camera, nullptr);
        GxCameraSetRaster(m_Camera, nullptr);
        GxCameraSetZRaster(m_Camera, nullptr);
    }
    if (m_ZBuf) GxRasterDispose(m_ZBuf);
    if (m_Raster) GxRasterDispose(m_Raster);
    if (m_Frame) GxFrameDispose(m_Frame);
    if (m_Camera) GxCameraDispose(m_Camera);
    m_ZBuf = nullptr;
    m_Raster = nullptr;
    m_Frame = nullptr;
    m_Camera = nullptr;
    return 0;
}

void CCamera::SetFrame(const float* position, const float* forward, const float* up) {
    if (!m_Frame) return;
    GxMatrix* m = GxFrameGetMatrix(m_Frame);
    // Every turn happens about the camera's own origin.
    GxV3d target = position ? V(position) : m->pos;
    m->pos = GxV3d{0.0f, 0.0f, 0.0f};
    GxFrameMarkDirty(m_Frame);
    if (forward) AlignVectors(m_Frame, m->at, V(forward), m->up);
    if (up) {
        GxV3d current = GxV3dCross(m->up, m->at);
        GxV3d wanted = GxV3dCross(V(up), m->at);
        Norm(&current);
        Norm(&wanted);
        AlignVectors(m_Frame, current, wanted, m->at);
    }
    GxFrameTranslate(m_Frame, &target, gxCOMBINEOUTER);
}

void CCamera::Rotate(float yaw, float pitch, float roll) {
    if (!m_Frame) return;
    GxMatrix* m = GxFrameGetMatrix(m_Frame);
    GxV3d position = m->pos;
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    SetFrame(zero, nullptr, nullptr);
    if (yaw != 0.0f) {
        GxV3d axis = m->up;
        GxFrameTurn(m_Frame, &axis, -yaw, gxCOMBINEOUTER);
    }
    if (pitch != 0.0f) {
        GxV3d axis = m->right;
        GxFrameTurn(m_Frame, &axis, -pitch, gxCOMBINEOUTER);
    }
    if (roll != 0.0f) {
        GxV3d axis = m->at;
        GxFrameTurn(m_Frame, &axis, roll, gxCOMBINEOUTER);
    }
    GxFrameTranslate(m_Frame, &position, gxCOMBINEOUTER);
}

// The rasters are made at the render window's size when the renderer
// starts, and the window changes size afterwards: it is shown at the chosen
// video mode's size only once the engine has started, and a person may
// resize it on a desktop. The frame, the screenshots and the device's
// viewport are the rasters' size, so they follow the window. The new
// rasters are made before the old ones go: a size the device cannot make
// leaves the camera drawing as before.
//
// The aspect follows the rasters: the design keeps 4:3 whatever the mode,
// which stretches the picture on a screen of another shape (5:4, 16:10,
// 16:9); the view window keeps its width (field of view / 90) and its
// height is that over width / height. A start at 800 x 600 keeps the
// design's 1.33333.
int32_t CCamera::FollowResolution() {
    CRender* render = g_pRender;
    if (!m_Camera || !m_Raster || !m_ZBuf || !render || !render->GetWindow()) return 0;
    int32_t w = 0, h = 0, d = 0;
    if (render->GetResolution(&w, &h, &d) != 0 || w <= 0 || h <= 0) return 0;
    if (w == m_Raster->width && h == m_Raster->height) return 0;
    GxRaster* raster = GxRasterCreate(w, h, d, gxRASTERTYPECAMERA);
    GxRaster* zBuffer = raster ? GxRasterCreate(w, h, d, gxRASTERTYPEZBUFFER) : nullptr;
    if (!raster || !zBuffer) {
        if (raster) GxRasterDispose(raster);
        return 0;
    }
    GxCameraSetRaster(m_Camera, raster);
    GxCameraSetZRaster(m_Camera, zBuffer);
    GxRasterDispose(m_ZBuf);
    GxRasterDispose(m_Raster);
    m_Raster = raster;
    m_ZBuf = zBuffer;
    m_Aspect = static_cast<float>(w) / static_cast<float>(h);
    SetViewWindow();
    return 1;
}

void CCamera::SetFOV(float degrees) {
    m_Fov = degrees;
    if (m_Camera) SetViewWindow();
}

int32_t CCamera::SetViewWindow() {
    if (!m_Camera) return 1;
    GxV2d vw;
    vw.x = m_Fov * 0.011111111f;
    vw.y = vw.x / m_Aspect;
    if (!GxCameraSetViewWindow(m_Camera, &vw)) {
        KS_ERROR("GxCameraSetViewWindow(m_Camera,&vw)");
        return 1;
    }
    return 0;
}

float CCamera::GetViewWindowHeight() const { return m_Camera ? 2.0f * m_Camera->viewWindow.y : 0.0f; }

void CCamera::SetClipPlanes(float nearClip, float farClip) {
    if (!m_Camera) return;
    if (nearClip <= 0.0f) nearClip = 1.0f;
    if (farClip <= 0.0f) farClip = 100.0f;
    if (!GxCameraSetFarClipPlane(m_Camera, farClip)) KS_ERROR("GxCameraSetFarClipPlane (m_Camera,Back)");
    if (!GxCameraSetNearClipPlane(m_Camera, nearClip)) KS_ERROR("GxCameraSetNearClipPlane (m_Camera,Front)");
}

void CCamera::GetClipPlanes(float* nearClip, float* farClip) {
    if (!m_Camera) return;
    if (nearClip) *nearClip = m_Camera->nearPlane;
    if (farClip) *farClip = m_Camera->farPlane;
}

void CCamera::GetFrameVectors(float* position, float* forward, float* up, float* right) {
    if (!m_Frame) return;
    const GxMatrix* m = GxFrameGetMatrix(m_Frame);
    if (position) VecCopy(position, &m->pos.x);
    if (forward) VecCopy(forward, &m->at.x);
    if (up) VecCopy(up, &m->up.x);
    if (right) VecCopy(right, &m->right.x);
}

void CCamera::RotateInBasis(const float* position, const float* direction, const float* upHint, const float* angles) {
    if (!m_Frame) return;
    GxV3d at = V(direction);
    if (Norm(&at) == 0.0f) KS_ERROR("VecNorm(At) != 0.0f");
    GxMatrix basis;
    GxMatrixSetIdentity(&basis);
    basis.right = GxV3dCross(V(upHint), at);
    Norm(&basis.right);
    basis.up = GxV3dCross(at, basis.right);
    Norm(&basis.up);
    basis.at = at;
    basis.pos = V(position);
    basis.flags = 0;
    GxMatrix rotation;
    GxMatrixSetIdentity(&rotation);
    const GxV3d yAxis{0.0f, 1.0f, 0.0f};
    GxMatrixTurn(&rotation, &yAxis, angles[0], gxCOMBINEOUTER);
    GxV3d axis = rotation.right;
    GxMatrixTurn(&rotation, &axis, angles[1], gxCOMBINEOUTER);
    axis = rotation.at;
    GxMatrixTurn(&rotation, &axis, angles[2], gxCOMBINEOUTER);
    GxMatrix inverse;
    GxMatrixInverse(&inverse, &basis);
    GxFrameApplyMatrix(m_Frame, &inverse, gxCOMBINEOUTER);
    GxFrameApplyMatrix(m_Frame, &rotation, gxCOMBINEOUTER);
    GxFrameApplyMatrix(m_Frame, &basis, gxCOMBINEOUTER);
}

void CCamera::LookAt(const float* target) {
    if (!m_Frame) return;
    GxMatrix* m = GxFrameGetMatrix(m_Frame);
    GxV3d at{target[0] - m->pos.x, target[1] - m->pos.y, target[2] - m->pos.z};
    Norm(&at);
    GxV3d right = GxV3dCross(at, m->up);
    Norm(&right);
    GxV3d up = GxV3dCross(right, at);
    Norm(&up);
    m->right = right;
    m->up = up;
    m->at = at;
    m->flags = 0;
    GxFrameMarkDirty(m_Frame);
}

void CCamera::SetFogDistance(float nearDistance) {
    if (!m_Camera) return;
    if (!GxCameraSetFogDistance(m_Camera, nearDistance)) KS_ERROR("GxCameraSetFogDistance(m_Camera,Near)");
}

void CCamera::NextScreenshotName(char* out, int32_t size) {
    // Numbers already taken by earlier runs are skipped, so no screenshot
    // is ever overwritten.
    for (int32_t n = s_ShotCounter;; ++n) {
        snprintf(out, static_cast<size_t>(size), "ks%04d.bmp", n);
        if (!GtFileExists(out) || n == 0x7FFFFFFF) return;
    }
}

int32_t CCamera::SaveScreenshot() {
    if (!m_Raster) {
        KS_ERROR("m_Raster");
        return 1;
    }
    const int32_t width = m_Raster->width, height = m_Raster->height, depth = m_Raster->depth;
    GxImage* image = GxImageNew(width, height, depth);
    if (!image) {
        KS_ERROR("screenshot: no image of the frame's size could be made");
        return 1;
    }
    if (!GxImageReservePixels(image)) {
        KS_ERROR("screenshot: no memory for the image's pixels");
        GxImageDispose(image);
        return 1;
    }
    uint8_t* pixels = GxRasterOpenPixels(m_Raster, 0, gxRASTERLOCKREAD);
    if (!pixels) {
        KS_ERROR("screenshot: the frame's pixels could not be read");
        GxImageReleasePixels(image);
        GxImageDispose(image);
        return 1;
    }
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(depth) / 8;
    for (int32_t y = 0; y < height; ++y)
        memcpy(image->pixels + static_cast<size_t>(y) * image->stride,
               pixels + static_cast<size_t>(y) * m_Raster->stride, rowBytes);
    GxRasterClosePixels(m_Raster);
    if (depth == 32) {
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* p = image->pixels + static_cast<size_t>(y) * image->stride;
            for (int32_t x = 0; x < width; ++x, p += 4) {
                uint8_t t = p[0];
                p[0] = p[2];
                p[2] = t;
            }
        }
    }
    char name[32];
    NextScreenshotName(name, sizeof name);
    int32_t result = 0;
    if (!GtBMPImageSave(image, name)) {
        ReportMessage(TempFormat("ERROR screenshot: %s could not be written", name));
        result = 1;
    } else {
        ReportMessage(TempFormat("screenshot %s written", name));
    }
    // The number is used up either way; the next screenshot takes the next free one.
    sscanf(name, "ks%d", &s_ShotCounter);
    ++s_ShotCounter;
    GxImageReleasePixels(image);
    GxImageDispose(image);
    return result;
}

void CmdScreenshot() {
    CCamera* camera = dynamic_cast<CCamera*>(g_pCamera);
    if (camera) camera->SaveScreenshot();
}

void CCamera::FrameBox(const GxBoundBox& box) {
    if (!m_Camera) return;
    GxFrame* frame = GxCameraGetFrame(m_Camera);
    if (!frame) return;
    GxV3d centre{(box.sup.x + box.inf.x) * 0.5f, (box.sup.y + box.inf.y) * 0.5f, (box.sup.z + box.inf.z) * 0.5f};
    float dx = box.sup.x - box.inf.x, dy = box.sup.y - box.inf.y, dz = box.sup.z - box.inf.z;
    // From inside one corner, raised above the box's top, towards the middle of its floor.
    GxV3d eye{box.inf.x + 0.1f * dx, box.inf.y + 1.5f * dy, box.inf.z + 0.1f * dz};
    centre.y = box.inf.y;
    const GxV3d at = GxV3dUnit(GxV3dSub(centre, eye));
    // right = up x at with the world up (0, 1, 0); up = at x right.
    GxV3d right{at.z, 0.0f, -at.x};
    float rl = std::sqrt(right.x * right.x + right.z * right.z);
    right = {right.x / rl, 0.0f, right.z / rl};
    const GxV3d up = GxV3dCross(at, right);
    GxMatrix m{};
    m.right = right;
    m.up = up;
    m.at = at;
    m.pos = eye;
    GxFrameApplyMatrix(frame, &m, gxCOMBINEREPLACE);
}
