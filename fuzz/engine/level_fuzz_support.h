// Shared by the fuzz targets of the game's level files: the graphics engine
// started with the plug-ins the game attaches (on the library's Direct3D 9
// driver over the stand-in device, as the game's renderer starts it), the
// image readers the renderer registers, the level's world object
// (g_pWorld, with its two collision detectors) and a game camera whose
// library camera a loaded world takes in (g_pCamera). Made once, they live
// until the process ends; each target unloads what an input loaded. The
// files are served by the in-memory file device (gx_fuzz_support.h) under
// names of "fuzz:", and an image is found only under the format its bytes
// are in.
#pragma once
#include "core/sys/camera/camera.h"
#include "core/sys/gxutil.h"
#include "core/sys/world/world.h"
#include "fuzz_support.h"
#include "graphics/gx_fuzz_support.h"
#include "graphics/gxcamera.h"
#include "graphics/gxframe.h"

namespace level_fuzz {

// The game camera: a library camera on a frame of its own, as the renderer's.
class CFuzzCamera : public CCameraBase {
public:
    bool Make() {
        m_Camera = GxCameraCreate();
        GxFrame* frame = GxFrameCreate();
        if (!m_Camera || !frame) return false;
        GxCameraSetFrame(m_Camera, frame);
        return true;
    }
};

inline GxBool AttachGamePlugins() { return AttachPlugins() ? GX_TRUE : GX_FALSE; }

// The engine, the world object and the camera; false, with the failing step
// told (KsFuzzSetupFailed), when one cannot be made.
inline bool Setup() {
    static const bool ready = [] {
        ks_fuzz::Quiet();
        if (!gx_fuzz::Setup(AttachGamePlugins, gx_fuzz::EDevice::kDirect3D9) || !gx_fuzz::RegisterImageFormats())
            return false;
        gx_fuzz::ExistsByContents() = true;
        auto* camera = new CFuzzCamera;
        if (!camera->Make()) {
            KsFuzzSetupFailed("the game camera's library camera");
            return false;
        }
        g_pCamera = camera;
        auto* world = new CWorld;
        if (world->Create(nullptr) != 0) {
            KsFuzzSetupFailed("CWorld::Create");
            return false;
        }
        g_pWorld = world;
        return true;
    }();
    return ready;
}

}  // namespace level_fuzz
