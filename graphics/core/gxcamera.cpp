// Cameras: viewing parameters, derived frustum, update bracket and the camera chunk.
#include "graphics/gxcamera.h"
#include <cstring>
#include "core/gxmodules.h"
#include "core/gxobjects.h"
#include "graphics/gxv3dops.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxstream.h"

namespace {

// The camera's chunk type, its memory tag.
constexpr uint32_t kCameraTag = 0x5;

GxExtensionRegistry g_cameraRegistry = GX_EXTENSION_REGISTRY(sizeof(GxCamera));
// The module's data offset in the instance and how often it is open; while
// it is not open its calls see an empty record of their own.
int32_t g_cameraOffset = -1;
int32_t g_cameraOpenCount = 0;
GxCameraModuleData g_cameraClosed = {};

GxCameraModuleData* CameraData() {
    return g_cameraOpenCount > 0 ? static_cast<GxCameraModuleData*>(GxEngineExtensionData(g_cameraOffset))
                                 : &g_cameraClosed;
}

// The view matrix and frustum are rebuilt by the camera's sync callback, so the setters mark the
// frame instead of recomputing them. Without a frame there is nothing to mark.
void MarkFrame(GxCamera* c) {
    if (GxFrame* f = GxCameraGetFrame(c)) GxFrameMarkDirty(f);
}

// Tests the sign bit instead of comparing with zero, so -0.0f gives 0 while 0.0f gives 1.
uint8_t NonNegative(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return (b & 0x80000000u) ? 0 : 1;
}

void SetPlane(GxFrustumPlane& p, GxV3d normal, float distance) {
    p.normal = normal;
    p.distance = distance;
    p.closestX = NonNegative(normal.x);
    p.closestY = NonNegative(normal.y);
    p.closestZ = NonNegative(normal.z);
}

// Installed as the sync hook by GxCameraCreate. The cast relies on the framed-object head standing
// at the start of GxCamera.
GxFramedObject* SyncCallback(GxFramedObject* o) {
    GxCameraSyncFrustum(reinterpret_cast<GxCamera*>(o));
    return o;
}

}  // namespace

GxCameraModuleData* GxCameraModuleDataGet() { return g_cameraOpenCount > 0 ? CameraData() : nullptr; }

void* GxCameraModuleOpen(void* instance, int32_t offset, int32_t) {
    g_cameraOffset = offset;
    ++g_cameraOpenCount;
    GxCameraModuleData* d = CameraData();
    std::memset(d, 0, sizeof(*d));
    // The pool's entry size is fixed here from the registry's total, so extensions must be added
    // before the module opens to have room in the entries.
    d->pool = GxModulePoolNew(g_cameraRegistry.sizeSoFar, 4, &d->poolStorage, gxHINTGLOBAL | kCameraTag);
    if (!d->pool) {
        --g_cameraOpenCount;
        return nullptr;
    }
    return instance;
}

void* GxCameraModuleClose(void* instance, int32_t, int32_t) {
    if (g_cameraOpenCount <= 0) return instance;
    GxCameraModuleData* d = CameraData();
    GxBlockPoolDispose(d->pool);
    d->pool = nullptr;
    --g_cameraOpenCount;
    return instance;
}

GxExtensionRegistry* GxCameraRegistry() { return &g_cameraRegistry; }

int32_t GxCameraAddExtension(int32_t size, int32_t id, GxExtConstructor c, GxExtDestructor d, GxExtCopier cp) {
    return GxExtensionRegistryAdd(&g_cameraRegistry, size, id, c, d, cp);
}

int32_t GxCameraAddExtensionStream(int32_t id, GxExtReadFn r, GxExtWriteFn w, GxExtSizeFn s) {
    return GxExtensionRegistryAddStream(&g_cameraRegistry, id, r, w, s);
}

GxCamera* GxCameraCreate() {
    GxBlockPool* pool = CameraData()->pool;
    if (!pool) return nullptr;
    auto* c = static_cast<GxCamera*>(GxPoolTakeCleared(pool, g_cameraRegistry.sizeSoFar, gxHINTOBJECT | kCameraTag));
    if (!c) return nullptr;
    c->head.object.type = 4;
    GxLinkInit(&c->head.inFrame);
    c->head.sync = SyncCallback;
    c->projection = gxPERSPECTIVE;
    c->beginUpdate = GxCameraDefaultBeginUpdate;
    c->endUpdate = GxCameraDefaultEndUpdate;
    c->viewWindow = {1, 1};
    c->recipViewWindow = {1, 1};
    c->nearPlane = 0.05f;
    c->farPlane = 10.0f;
    c->fogPlane = 5.0f;
    // Needs the projection and both clip distances set first; on cleared memory it would divide by
    // zero.
    GxCameraComputeZScale(c);
    if (!GxExtensionRegistryConstruct(&g_cameraRegistry, c)) {
        GxEngineGive(pool, c);
        return nullptr;
    }
    return c;
}

GxBool GxCameraDispose(GxCamera* c) {
    if (!c) return GX_TRUE;
    // Extension destructors run first, while the camera still has its frame and fields. The
    // rasters set on the camera are not destroyed with it.
    GxExtensionRegistryDestruct(&g_cameraRegistry, c);
    GxFramedObjectDropFrame(c);
    // Keeps GxCameraCurrent from returning a camera that has gone back to the pool.
    if (GxEngineInstance && GxEngineInstance->currentCamera == c) GxEngineInstance->currentCamera = nullptr;
    GxEngineGive(CameraData()->pool, c);
    return GX_TRUE;
}

GxCamera* GxCameraSetFrame(GxCamera* c, GxFrame* frame) {
    GxFramedObjectSetFrame(c, frame);
    return c;
}

GxFrame* GxCameraGetFrame(const GxCamera* c) { return static_cast<GxFrame*>(c->head.object.parent); }

GxCamera* GxCameraSetRaster(GxCamera* c, GxRaster* r) {
    c->frameBuffer = r;
    return c;
}

GxCamera* GxCameraSetZRaster(GxCamera* c, GxRaster* r) {
    c->zBuffer = r;
    return c;
}

// The frustum does not depend on the fog distance, so the frame is not marked.
GxCamera* GxCameraSetFogDistance(GxCamera* c, float d) {
    c->fogPlane = d;
    return c;
}

// Both components must be non-zero, because their reciprocals, which the view matrix uses, are
// taken here.
GxCamera* GxCameraSetViewWindow(GxCamera* c, const GxV2d* w) {
    c->viewWindow = *w;
    c->recipViewWindow = {1.0f / w->x, 1.0f / w->y};
    MarkFrame(c);
    return c;
}

GxCamera* GxCameraShiftView(GxCamera* c, const GxV2d* offset) {
    c->viewOffset = *offset;
    MarkFrame(c);
    return c;
}

// In perspective d must be non-zero, since the depth scale uses 1 / d. Near and far must also
// differ.
GxCamera* GxCameraSetNearClipPlane(GxCamera* c, float d) {
    c->nearPlane = d;
    GxCameraComputeZScale(c);
    MarkFrame(c);
    return c;
}

GxCamera* GxCameraSetFarClipPlane(GxCamera* c, float d) {
    c->farPlane = d;
    GxCameraComputeZScale(c);
    MarkFrame(c);
    return c;
}

// An unknown projection returns null and leaves the camera unchanged. A valid one needs a new
// depth scale, which is linear in 1 / z for perspective and in z for parallel projection.
GxCamera* GxCameraSetProjection(GxCamera* c, int32_t projection) {
    if (projection != gxPERSPECTIVE && projection != gxPARALLEL) {
        GxErrorPostCore(gxERRINVALIDCOMBINE, "Invalid projection type specified");
        return nullptr;
    }
    c->projection = projection;
    MarkFrame(c);
    GxCameraComputeZScale(c);
    return c;
}

GxCamera* GxCameraComputeZScale(GxCamera* c) {
    float zn = 0.0f, zf = 1.0f;
    if (GxEngineInstance && GxEngineInstance->device.request) {
        zn = GxEngineInstance->device.zBufferNear;
        zf = GxEngineInstance->device.zBufferFar;
    }
    float e = (zf - zn) * 0.0001f;
    float n = zn + e, f = zf - e;
    float a, b;
    if (c->projection == gxPARALLEL) {
        a = c->nearPlane;
        b = c->farPlane;
    } else {
        a = 1.0f / c->nearPlane;
        b = 1.0f / c->farPlane;
    }
    c->zScale = (f - n) / (b - a);
    c->zShift = ((f + n) - c->zScale * (a + b)) * 0.5f;
    return c;
}

// Works from the frame's LTM and the camera's window, offset and clip distances. Without a frame
// the earlier results stay in place.
GxCamera* GxCameraSyncFrustum(GxCamera* c) {
    GxFrame* frame = GxCameraGetFrame(c);
    if (!frame) return c;
    const GxMatrix* ltm = GxFrameGetLTM(frame);
    GxV3d R = ltm->right, U = ltm->up, A = ltm->at, P = ltm->pos;
    float sx = -0.5f * c->recipViewWindow.x, sy = -0.5f * c->recipViewWindow.y;
    float ox = c->viewOffset.x, oy = c->viewOffset.y;
    bool perspective = c->projection != gxPARALLEL;
    float kx, ky;
    if (perspective) {
        // In perspective the centre offset of 0.5 is multiplied by the depth, so it is 0.5 again
        // after the divide. With no view offset and a window of 2, sx is -0.25: a point 8 along
        // right at depth 4 gives -2 + 0.5 * 4 = 0, one edge of the 0 to 1 range.
        kx = 0.5f - ox * sx;
        ky = 0.5f + oy * sy;
    } else {
        kx = -(ox * sx);
        ky = oy * sy;
    }
    GxV3d X = GxV3dAdd(GxV3dScale(R, sx), GxV3dScale(A, kx));
    GxV3d Y = GxV3dAdd(GxV3dScale(U, sy), GxV3dScale(A, ky));
    GxMatrix& v = c->viewMatrix;
    // Stored transposed, so that transforming a point takes its dot products with X, Y and A.
    v.right = {X.x, Y.x, A.x};
    v.up = {X.y, Y.y, A.y};
    v.at = {X.z, Y.z, A.z};
    v.pos = {0.5f - (GxV3dDot(P, X) + kx), 0.5f - (GxV3dDot(P, Y) + ky), -GxV3dDot(P, A)};
    v.flags = 0;
    GxMatrixClassify(&v, nullptr);

    float n = c->nearPlane, f = c->farPlane;
    GxV3d* corners = c->frustumCorners;
    if (perspective) {
        // E moves the eye off the frame position and is subtracted again from the directions, so a
        // corner at distance t is shifted by (1 - t) * E and the offset cancels at distance 1.
        GxV3d E = GxV3dSub(GxV3dScale(U, oy), GxV3dScale(R, ox));
        GxV3d Wx = GxV3dScale(R, c->viewWindow.x), Wy = GxV3dScale(U, c->viewWindow.y);
        // The planes below rely on this corner order: right and up, left and up, left and down,
        // right and down. Corners 0 to 3 are near, 4 to 7 far.
        GxV3d d[4] = {GxV3dSub(GxV3dAdd(GxV3dAdd(A, Wx), Wy), E), GxV3dSub(GxV3dAdd(GxV3dSub(A, Wx), Wy), E),
                      GxV3dSub(GxV3dSub(GxV3dSub(A, Wx), Wy), E), GxV3dSub(GxV3dSub(GxV3dAdd(A, Wx), Wy), E)};
        GxV3d eye = GxV3dAdd(P, E);
        for (int i = 0; i < 4; ++i) {
            corners[i] = GxV3dAdd(eye, GxV3dScale(d[i], n));
            corners[i + 4] = GxV3dAdd(eye, GxV3dScale(d[i], f));
        }
    } else {
        float wx = c->viewWindow.x, wy = c->viewWindow.y;
        GxV3d local[8];
        for (int k = 0; k < 2; ++k) {
            float dist = k == 0 ? n : f;
            // The same shift as in perspective: with ox = 0.5 and distance 3, hx is -0.5 * (1 - 3)
            // = 1.
            float hx = -ox * (1 - dist), hy = oy * (1 - dist);
            local[k * 4 + 0] = {hx + wx, hy + wy, dist};
            local[k * 4 + 1] = {hx - wx, hy + wy, dist};
            local[k * 4 + 2] = {hx - wx, hy - wy, dist};
            local[k * 4 + 3] = {hx + wx, hy - wy, dist};
        }
        GxV3dMapPoints(corners, local, 8, ltm);
    }
    const GxV3d* cn = corners;
    GxFrustumPlane* pl = c->frustumPlanes;
    // Normals point out of the frustum. Plane 0 is the far one and plane 1 the near one; the
    // distance is taken from a corner that lies on the plane.
    SetPlane(pl[0], A, GxV3dDot(A, cn[4]));
    GxV3d negA = GxV3dScale(A, -1.0f);
    SetPlane(pl[1], negA, GxV3dDot(negA, cn[0]));
    // Sides 2 and 3 share the edge through corners 1 and 5, sides 4 and 5 the edge through 3 and
    // 7. The order of the cross product operands turns the normals outwards for a right-handed
    // frame; swapping them would invert GxCameraSphereVisibility.
    GxV3d n2 = GxV3dTableUnit(GxV3dCross(GxV3dSub(cn[1], cn[5]), GxV3dSub(cn[6], cn[5])));
    SetPlane(pl[2], n2, GxV3dDot(n2, cn[1]));
    GxV3d n3 = GxV3dTableUnit(GxV3dCross(GxV3dSub(cn[4], cn[5]), GxV3dSub(cn[1], cn[5])));
    SetPlane(pl[3], n3, GxV3dDot(n3, cn[1]));
    GxV3d n4, n5;
    if (perspective) {
        n4 = GxV3dTableUnit(GxV3dCross(GxV3dSub(cn[3], cn[7]), GxV3dSub(cn[4], cn[7])));
        n5 = GxV3dTableUnit(GxV3dCross(GxV3dSub(cn[6], cn[7]), GxV3dSub(cn[3], cn[7])));
    } else {
        // Opposite sides are parallel in this projection, so the normals just need turning round.
        n4 = GxV3dScale(n2, -1.0f);
        n5 = GxV3dScale(n3, -1.0f);
    }
    SetPlane(pl[4], n4, GxV3dDot(n4, cn[3]));
    SetPlane(pl[5], n5, GxV3dDot(n5, cn[3]));
    GxBoundBoxOfPoints(&c->frustumBox, corners, 8);
    return c;
}

GxCamera* GxCameraBeginUpdate(GxCamera* c) { return c->beginUpdate ? c->beginUpdate(c) : nullptr; }
GxCamera* GxCameraEndUpdate(GxCamera* c) { return c->endUpdate ? c->endUpdate(c) : nullptr; }

// Needs an engine instance. Frames are synced before the device function runs, so it finds the
// camera's matrix and frustum up to date.
GxCamera* GxCameraDefaultBeginUpdate(GxCamera* c) {
    GxEngineInstance->currentCamera = c;
    GxFrameSyncAll();
    return GxEngineStdFunc(gxSTDCAMERABEGINUPDATE, nullptr, c, 0) ? c : nullptr;
}

GxCamera* GxCameraDefaultEndUpdate(GxCamera* c) {
    if (!GxEngineStdFunc(gxSTDCAMERAENDUPDATE, nullptr, c, 0)) return nullptr;
    GxEngineInstance->currentCamera = nullptr;
    return c;
}

GxCamera* GxCameraClear(GxCamera* c, const GxRGBA* colour, int32_t flags) {
    return GxEngineStdFunc(gxSTDCAMERACLEAR, c, const_cast<GxRGBA*>(colour), flags) ? c : nullptr;
}

GxCamera* GxCameraShowRaster(GxCamera* c, void* window, int32_t flags) {
    return GxRasterPresent(c->frameBuffer, window, flags) ? c : nullptr;
}

// Uses the planes of the last sync. For radius 2, a plane distance of 3 is outside, -1 is on the
// boundary and -5 is inside. A boundary hit does not end the loop, because a later plane may still
// put the sphere outside.
int32_t GxCameraSphereVisibility(const GxCamera* c, const GxSphere* s) {
    int32_t result = gxSPHEREINSIDE;
    for (const GxFrustumPlane& p : c->frustumPlanes) {
        float d = GxV3dDot(p.normal, s->center) - p.distance;
        if (d > s->radius) return gxSPHEREOUTSIDE;
        if (d > -s->radius) result = gxSPHEREBOUNDARY;
    }
    return result;
}

GxCamera* GxCameraCurrent() { return GxEngineInstance ? GxEngineInstance->currentCamera : nullptr; }

GxCamera* GxCameraStreamLoad(GxStream* s) {
    uint32_t length = 0;
    if (!GxStreamFindChunk(s, gxID_FIELDS, &length, nullptr)) return nullptr;
    // Zeroed so that a record shorter than 32 bytes leaves its missing fields at 0.
    uint8_t rec[32] = {};
    uint32_t take = length < 32 ? length : 32;
    if (GxStreamReadBytes(s, rec, take) != take) {
        GxErrorPostCore(gxERRSHORTREAD);
        return nullptr;
    }
    // A longer record is read for its known fields; the rest is skipped.
    if (length > 32 && !GxStreamSkip(s, length - 32)) return nullptr;
    GxCamera* c = GxCameraCreate();
    if (!c) return nullptr;
    if (!GxExtensionRegistryReadChunks(&g_cameraRegistry, s, c)) {
        GxCameraDispose(c);
        return nullptr;
    }
    GxV2d window = {GxGetLEFloat(rec), GxGetLEFloat(rec + 4)};
    GxV2d offset = {GxGetLEFloat(rec + 8), GxGetLEFloat(rec + 12)};
    GxCameraSetViewWindow(c, &window);
    GxCameraShiftView(c, &offset);
    GxCameraSetNearClipPlane(c, GxGetLEFloat(rec + 16));
    GxCameraSetFarClipPlane(c, GxGetLEFloat(rec + 20));
    GxCameraSetFogDistance(c, GxGetLEFloat(rec + 24));
    // Set last, so the final depth scale is computed with both loaded clip distances.
    GxCameraSetProjection(c, static_cast<int32_t>(GxGetLE32(rec + 28)));
    return c;
}
