// The 2D toolkit's core: open and close, the camera binding, the logical
// area, the transformation stack and the matrices derived from it.
#include <cstring>

#include "graphics/gxengine.h"
#include "graphics/gxframe.h"
#include "plugins/gt2d/gt2dinternal.h"

// Keeps the toolkit's one shared state and turns object coordinates into camera and world space.
// Binding a camera copies its view and raster sizes. The top of the transformation stack, the
// logical matrix and the view scale are then combined into one matrix, and pixel steps and the
// curve tolerance come from its inverse. Changes to an input mostly just clear a valid flag, and
// the next query rebuilds what it needs. The toolkit must be open before the stack is used, and a
// camera bound before pixel sizes are asked for.
Gt2dState gt2d;

namespace {

// Cameras whose end-update callback the toolkit wrapped, each with the
// callback it had; the forwarding callback finds its own camera's entry.
struct Wrapped {
    GxCamera* camera;
    GxCameraUpdateFn previous;
};
// Entries stay after a camera is unbound or the toolkit closes, because the camera still carries
// ForwardEndUpdate and needs its earlier callback found.
Wrapped wrapped[16];

GxCamera* ForwardEndUpdate(GxCamera* camera) {
    for (Wrapped& w : wrapped)
        if (w.camera == camera) return w.previous ? w.previous(camera) : camera;
    return camera;
}

// The inverse needs no clearing here: rebuilding the object matrix marks it stale, and
// EnsureCameraToObject does that rebuild first.
void ClearObjectAndTolerance() {
    gt2d.objectValid = GX_FALSE;
    gt2d.toleranceValid = GX_FALSE;
}

// A parallel view is equally wide at every depth, so its factor is 1; otherwise the view widens in
// proportion to the layer's depth.
float DepthForProjection() { return gt2d.camera && gt2d.camera->projection == gxPARALLEL ? 1.0f : gt2d.layerDepth; }

void EnsureObjectToCamera() {
    if (gt2d.objectValid) return;
    const float d = DepthForProjection();
    GxMatrix* m = &gt2d.objectToCamera;
    // The first operand acts first: a point goes through the stack top, then the logical matrix,
    // then the outer scales and translation below.
    GxMatrixProduct(m, gt2d.stack[gt2d.depth], &gt2d.logicalMatrix);
    GxV3d s = {d, d, 1};
    GxMatrixApplyScale(m, &s, gxCOMBINEOUTER);
    const float shorter = gt2d.viewWidth < gt2d.viewHeight ? gt2d.viewWidth : gt2d.viewHeight;
    // Logical x runs against camera x, hence the minus. With a 2 by 1 view and depth 1, logical
    // (0,0) lands on (1,-0.5) and (2,1) on (-1,0.5), opposite corners of the view.
    s = {-shorter, shorter, 1};
    GxMatrixApplyScale(m, &s, gxCOMBINEOUTER);
    GxV3d t = {gt2d.viewWidth * d * 0.5f, -gt2d.viewHeight * d * 0.5f, 0};
    GxMatrixApplyTranslation(m, &t, gxCOMBINEOUTER);
    gt2d.objectValid = GX_TRUE;
    gt2d.inverseValid = GX_FALSE;
}

// The inverse is only wanted for pixel steps and tolerances: made on demand.
void EnsureCameraToObject() {
    EnsureObjectToCamera();
    if (gt2d.inverseValid) return;
    GxMatrixInverse(&gt2d.cameraToObject, &gt2d.objectToCamera);
    gt2d.inverseValid = GX_TRUE;
}

void StackOpen() {
    gt2d.depth = 0;
    gt2d.stack[0] = GxMatrixNew();
    if (gt2d.stack[0]) GxMatrixSetIdentity(gt2d.stack[0]);
    gt2d.toleranceFactor = 0.5f;
    gt2d.layerDepth = 1.0f;
    gt2d.subdivisionLimit = 7;
    GxMatrixSetIdentity(&gt2d.logicalMatrix);
    for (int i = 0; i < gt2dBATCHVERTICES; ++i) gt2d.identity[i] = uint16_t(i);
    // Null marks a level not yet made, which NextLevel tests before allocating and the close tests
    // before disposing.
    for (int i = 1; i < gt2dSTACKSLOTS; ++i) gt2d.stack[i] = nullptr;
    gt2d.camera = nullptr;
    gt2d.area[0] = gt2d.area[1] = 0;
    gt2d.area[2] = gt2d.area[3] = 1;
    ClearObjectAndTolerance();
}

}  // namespace

GxBool Gt2dToolkitOpen(GxCamera* camera) {
    // A sub-module that cannot open leaves the toolkit closed: drawing with
    // a missing batch or free list would fail far from the cause.
    GxBool ok = Gt2dPathModuleOpen();
    ok = ok && Gt2dBrushModuleOpen();
    ok = ok && Gt2dFontModuleOpen();
    ok = ok && Gt2dElementModuleOpen();
    if (ok) {
        StackOpen();
        ok = gt2d.stack[0] != nullptr;
    }
    if (!ok) {
        // Reached with some modules unopened too; the font and element closes test their own open
        // flags, and unmade stack levels are null.
        Gt2dToolkitClose();
        return GX_FALSE;
    }
    // GX_FALSE from here means only that no camera was bound; the modules and the stack stay open.
    return Gt2dDeviceSetCamera(camera);
}

GxBool Gt2dToolkitClose() {
    for (GxMatrix*& m : gt2d.stack) {
        if (m) GxMatrixDispose(m);
        m = nullptr;
    }
    gt2d.depth = 0;
    Gt2dElementModuleClose();
    Gt2dFontModuleClose();
    Gt2dBrushModuleClose();
    Gt2dPathModuleClose();
    return Gt2dDeviceSetCamera(nullptr);
}

// Copies the sizes, so it must be called again once the camera's view window or raster changes. A
// camera without a frame buffer is refused before anything is touched, leaving the earlier binding
// in force.
GxBool Gt2dDeviceSetCamera(GxCamera* camera) {
    if (!camera) {
        gt2d.camera = nullptr;
        return GX_FALSE;
    }
    GxRaster* raster = camera->frameBuffer;
    if (!raster) return GX_FALSE;
    gt2d.rasterWidth = float(raster->width);
    gt2d.rasterHeight = float(raster->height);
    // The view window holds half extents, hence the doubling.
    gt2d.viewWidth = 2 * camera->viewWindow.x;
    gt2d.viewHeight = 2 * camera->viewWindow.y;
    // Wrapping a camera twice would record ForwardEndUpdate as its own predecessor, and the
    // callback would then call itself without end.
    if (camera->endUpdate != ForwardEndUpdate && camera != gt2d.camera) {
        Wrapped* slot = nullptr;
        // An entry this camera already has wins over a free one found earlier, so a camera never
        // gets two.
        for (Wrapped& w : wrapped)
            if (w.camera == camera || (!slot && !w.camera)) slot = &w;
        if (!slot) slot = &wrapped[0];  // more cameras than slots: the oldest entry is reused
        slot->camera = camera;
        slot->previous = camera->endUpdate;
        camera->endUpdate = ForwardEndUpdate;
    }
    gt2d.camera = camera;
    gt2d.objectValid = GX_FALSE;
    // The shorter side measures 1 and the longer one its ratio to it: a 4 by 3 view gives an area
    // of 1.333 by 1.
    if (gt2d.viewWidth > gt2d.viewHeight) {
        gt2d.area[0] = gt2d.area[1] = 0;
        gt2d.area[2] = gt2d.viewWidth / gt2d.viewHeight;
        gt2d.area[3] = 1;
    } else {
        gt2d.area[0] = gt2d.area[1] = 0;
        gt2d.area[2] = 1;
        gt2d.area[3] = gt2d.viewHeight / gt2d.viewWidth;
    }
    return GX_TRUE;
}

GxCamera* Gt2dDeviceCamera() { return gt2d.camera; }
const float* Gt2dDeviceLogicalArea() { return gt2d.area; }
float Gt2dLayerDepth() { return gt2d.layerDepth; }

// Finds how many default units one new unit spans. With a 2 by 1 view on 640 by 320 pixels, a
// pixel is 1/320 of a default unit; an area of 640 by 320 therefore scales by 1/320 on both axes.
// Width and height are divisors and must not be zero.
GxBool Gt2dDeviceSetLogicalArea(float x, float y, float width, float height) {
    // The steps are measured with an identity CTM on a level of its own;
    // with no level free the area is left as it was.
    if (!Gt2dMatrixStackPush()) return GX_FALSE;
    GxMatrixSetIdentity(&gt2d.logicalMatrix);
    // Also clears the valid flags, so the measurement below sees the logical matrix that was just
    // reset.
    Gt2dMatrixStackSetIdentity();
    GxV2d xs, ys, origin;
    Gt2dDevicePixelSteps(&xs, &ys, &origin);
    xs.x *= gt2d.rasterWidth / width;
    xs.y *= gt2d.rasterWidth / width;
    ys.x *= gt2d.rasterHeight / height;
    ys.y *= gt2d.rasterHeight / height;
    const float sx = GxTableSqrt(xs.x * xs.x + xs.y * xs.y);
    const float sy = GxTableSqrt(ys.x * ys.x + ys.y * ys.y);
    GxV3d t = {origin.x, origin.y, 0};
    // Inner operations act in reverse order of the calls: a point is shifted by (-x,-y), scaled,
    // then moved to the origin.
    GxMatrixApplyTranslation(&gt2d.logicalMatrix, &t, gxCOMBINEINNER);
    GxV3d s = {sx, sy, 1};
    GxMatrixApplyScale(&gt2d.logicalMatrix, &s, gxCOMBINEINNER);
    t = {-x, -y, 0};
    GxMatrixApplyTranslation(&gt2d.logicalMatrix, &t, gxCOMBINEINNER);
    gt2d.area[0] = x;
    gt2d.area[1] = y;
    gt2d.area[2] = width;
    gt2d.area[3] = height;
    gt2d.objectValid = GX_FALSE;
    Gt2dMatrixStackPop();
    gt2d.toleranceValid = GX_FALSE;
    return GX_TRUE;
}

// Maps one pixel's width and height as directions, which ignore translation, and the view corner
// as a point. Results are in the coordinates of the current stack top.
GxBool Gt2dDevicePixelSteps(GxV2d* xStep, GxV2d* yStep, GxV2d* origin) {
    EnsureCameraToObject();
    const float d = DepthForProjection();
    GxV3d in = {-(gt2d.viewWidth / gt2d.rasterWidth) * d, 0, 0}, out;
    GxV3dMapVector(&out, &in, &gt2d.cameraToObject);
    *xStep = {out.x, out.y};
    in = {0, (gt2d.viewHeight / gt2d.rasterHeight) * d, 0};
    GxV3dMapVector(&out, &in, &gt2d.cameraToObject);
    *yStep = {out.x, out.y};
    in = {gt2d.viewWidth * d * 0.5f, -gt2d.viewHeight * d * 0.5f, 0};
    GxV3dMapPoint(&out, &in, &gt2d.cameraToObject);
    *origin = {out.x, out.y};
    return GX_TRUE;
}

// The product with the frame's matrix is made on every call, so a moved camera is picked up. The
// result is shared storage that the next call overwrites.
GxMatrix* Gt2dDeviceObjectToWorld() {
    EnsureObjectToCamera();
    GxFrame* frame = gt2d.camera ? GxCameraGetFrame(gt2d.camera) : nullptr;
    if (frame)
        GxMatrixProduct(&gt2d.objectToWorld, &gt2d.objectToCamera, GxFrameGetLTM(frame));
    else
        gt2d.objectToWorld = gt2d.objectToCamera;
    return &gt2d.objectToWorld;
}

// Squared object-space length of toleranceFactor pixels, kept until toleranceValid is cleared. For
// example, half a pixel of 1/320 unit gives (1/640) squared.
float Gt2dPixelToleranceSquared() {
    if (!gt2d.toleranceValid) {
        EnsureCameraToObject();
        GxV3d in = {(gt2d.viewWidth / gt2d.rasterWidth) * gt2d.toleranceFactor * gt2d.layerDepth, 0, 0}, out;
        GxV3dMapVector(&out, &in, &gt2d.cameraToObject);
        gt2d.tolerance = out.x * out.x + out.y * out.y + out.z * out.z;
        gt2d.toleranceValid = GX_TRUE;
    }
    return gt2d.tolerance;
}

// ---------------------------------------------------------------- stack

namespace {

// The matrix of the next level up, made the first time a push reaches it; null at the limit.
GxMatrix* NextLevel() {
    if (gt2d.depth >= gt2dSTACKSLOTS - 1) return nullptr;
    GxMatrix*& slot = gt2d.stack[gt2d.depth + 1];
    if (!slot) slot = GxMatrixNew();
    return slot;
}

}  // namespace

// The copy equals the old top, so the derived matrices stay valid and no flag is cleared.
GxBool Gt2dMatrixStackPush() {
    GxMatrix* next = NextLevel();
    if (!next) return GX_FALSE;
    *next = *gt2d.stack[gt2d.depth];
    ++gt2d.depth;
    return GX_TRUE;
}

// The given matrix acts before the current top, as a child's does within its parent; null pushes a
// plain copy.
GxBool Gt2dMatrixStackPushMultiply(const GxMatrix* matrix) {
    ClearObjectAndTolerance();
    GxMatrix* next = NextLevel();
    if (!next) return GX_FALSE;
    if (matrix)
        GxMatrixProduct(next, matrix, gt2d.stack[gt2d.depth]);
    else
        *next = *gt2d.stack[gt2d.depth];
    ++gt2d.depth;
    return GX_TRUE;
}

// Replaces rather than combines: the level below has no influence. The matrix must not be null.
GxBool Gt2dMatrixStackPushLoad(const GxMatrix* matrix) {
    ClearObjectAndTolerance();
    GxMatrix* next = NextLevel();
    if (!next) return GX_FALSE;
    *next = *matrix;
    ++gt2d.depth;
    return GX_TRUE;
}

GxBool Gt2dMatrixStackPop() {
    ClearObjectAndTolerance();
    // Level 0 is never popped. A push that failed must not be paired with a pop, which would drop
    // the caller's level.
    if (gt2d.depth > 0) --gt2d.depth;
    return GX_TRUE;
}

GxBool Gt2dMatrixStackSetIdentity() {
    ClearObjectAndTolerance();
    GxMatrixSetIdentity(gt2d.stack[gt2d.depth]);
    return GX_TRUE;
}

GxBool Gt2dMatrixStackScale(float x, float y) {
    ClearObjectAndTolerance();
    GxV3d s = {x, y, 1};
    // Acts before what the level already holds: after a translation by 2, a scale of 3 takes x = 1
    // to 5.
    GxMatrixApplyScale(gt2d.stack[gt2d.depth], &s, gxCOMBINEINNER);
    return GX_TRUE;
}

GxBool Gt2dMatrixStackTranslate(float x, float y) {
    ClearObjectAndTolerance();
    GxV3d t = {x, y, 0};
    GxMatrixApplyTranslation(gt2d.stack[gt2d.depth], &t, gxCOMBINEINNER);
    return GX_TRUE;
}

GxMatrix* Gt2dMatrixStackTop() { return gt2d.stack[gt2d.depth]; }
int32_t Gt2dMatrixStackDepth() { return gt2d.depth; }
const uint16_t* Gt2dIdentityIndices() { return gt2d.identity; }
const uint16_t* Gt2dGlyphQuadIndices() { return gt2d.glyphQuads; }
GxIm3DVertex* Gt2dVertexBatch() { return gt2d.batch; }

void Gt2dSetTextureStates(const GxTexture* texture, GxBool addressing) {
    GxDeviceRecord& dev = GxEngineInstance->device;
    if (!dev.renderStateSet) return;
    if (texture) {
        dev.renderStateSet(gxRENDERSTATETEXTURERASTER, texture->raster);
        dev.renderStateSet(gxRENDERSTATETEXTUREFILTER,
                           reinterpret_cast<void*>(intptr_t(texture->filterAddressing & 0xFF)));
        if (addressing) {
            // One address state serves both directions, so it is passed on only when they agree:
            // 0x1102 sends 1, while 0x2102 sends 0.
            const uint32_t u = (texture->filterAddressing >> 8) & 0xF, v = (texture->filterAddressing >> 12) & 0xF;
            dev.renderStateSet(gxRENDERSTATETEXTUREADDRESS, reinterpret_cast<void*>(intptr_t(u == v ? u : 0)));
        }
    } else {
        dev.renderStateSet(gxRENDERSTATETEXTURERASTER, nullptr);
    }
}

void Gt2dDrawBatch(int32_t count, const GxMatrix* matrix, uint32_t flags, int32_t primType, const uint16_t* indices,
                   int32_t indexCount) {
    if (count <= 0) return;
    // The finish call belongs to a successful transform, so both it and the drawing are skipped
    // when the transform fails.
    if (GxIm3DTransform(gt2d.batch, uint32_t(count), matrix, flags)) {
        GxIm3DRenderIndexedPrimitive(primType, indices, indexCount);
        GxIm3DFinish();
    }
}
