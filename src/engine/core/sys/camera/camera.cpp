#include "core/sys/camera/camera.h"

#include <cmath>

#include "core/sys/render/render.h"
#include "core/sys/utils.h"
#include "graphics/gpworld.h"
#include "graphics/gxcamera.h"
#include "graphics/gxframe.h"
#include "graphics/gxraster.h"

CCameraBase* g_pCamera = nullptr;

int32_t CCamera::Init() {
    if (m_Camera) return 0;
    int32_t width = 640, height = 480, depth = 32;
    if (g_pRender && g_pRender->GetResolution(&width, &height, &depth) != 0) return 1;
    if (width <= 0 || height <= 0) {
        KS_ERROR("width > 0 && height > 0");
        return 1;
    }
    GxCamera* camera = GxCameraCreate();
    if (!camera) {
        KS_ERROR("Camera=GxCameraCreate()");
        return 1;
    }
    GxFrame* frame = GxFrameCreate();
    GxRaster* colour = GxRasterCreate(width, height, 0, gxRASTERTYPECAMERA);
    GxRaster* zbuffer = GxRasterCreate(width, height, 0, gxRASTERTYPEZBUFFER);
    m_Camera = camera;
    if (!frame || !colour || !zbuffer) {
        if (!frame) KS_ERROR("Frame=GxFrameCreate()");
        if (!colour) KS_ERROR("Raster=GxRasterCreate(width,height,0,gxRASTERTYPECAMERA)");
        if (!zbuffer) KS_ERROR("ZRaster=GxRasterCreate(width,height,0,gxRASTERTYPEZBUFFER)");
        if (frame) GxFrameDispose(frame);
        if (colour) GxRasterDispose(colour);
        if (zbuffer) GxRasterDispose(zbuffer);
        GxCameraDispose(camera);
        m_Camera = nullptr;
        return 1;
    }
    GxCameraSetFrame(camera, frame);
    GxCameraSetRaster(camera, colour);
    GxCameraSetZRaster(camera, zbuffer);
    GxV2d window{0.5f, 0.5f * static_cast<float>(height) / static_cast<float>(width)};
    GxCameraSetViewWindow(camera, &window);
    SetClipPlanes(0.1f, 100.0f);
    return 0;
}

int32_t CCamera::Destroy() {
    if (!m_Camera) return 0;
    if (GpWorld* world = GxCameraGetWorld(m_Camera)) GpWorldRemoveCamera(world, m_Camera);
    GxRaster* colour = m_Camera->frameBuffer;
    GxRaster* zbuffer = m_Camera->zBuffer;
    GxFrame* frame = GxCameraGetFrame(m_Camera);
    GxCameraSetRaster(m_Camera, nullptr);
    GxCameraSetZRaster(m_Camera, nullptr);
    GxCameraSetFrame(m_Camera, nullptr);
    if (colour) GxRasterDispose(colour);
    if (zbuffer) GxRasterDispose(zbuffer);
    if (frame) GxFrameDispose(frame);
    GxCameraDispose(m_Camera);
    m_Camera = nullptr;
    return 0;
}

void CCamera::SetClipPlanes(float nearClip, float farClip) {
    if (!m_Camera) return;
    GxCameraSetNearClipPlane(m_Camera, nearClip);
    GxCameraSetFarClipPlane(m_Camera, farClip);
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
    GxV3d at{centre.x - eye.x, centre.y - eye.y, centre.z - eye.z};
    float len = std::sqrt(at.x * at.x + at.y * at.y + at.z * at.z);
    at = {at.x / len, at.y / len, at.z / len};
    // right = up x at with the world up (0, 1, 0); up = at x right.
    GxV3d right{at.z, 0.0f, -at.x};
    float rl = std::sqrt(right.x * right.x + right.z * right.z);
    right = {right.x / rl, 0.0f, right.z / rl};
    GxV3d up{at.y * right.z - at.z * right.y, at.z * right.x - at.x * right.z, at.x * right.y - at.y * right.x};
    GxMatrix m{};
    m.right = right;
    m.up = up;
    m.at = at;
    m.pos = eye;
    GxFrameApplyMatrix(frame, &m, gxCOMBINEREPLACE);
}
