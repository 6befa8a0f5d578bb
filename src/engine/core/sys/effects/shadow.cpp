// Projected shadows, and the world's side of them: the dominant light near a
// point, the shared shadow camera, the shadow list's update and drawing.
#include "core/sys/effects/shadow.h"

#include <algorithm>
#include <cmath>

#include "core/sys/effects/fxmath.h"

#include "core/cmd/cmdbase.h"
#include "core/cmd/cvars.h"
#include "core/sys/camera/camera.h"
#include "core/sys/collision/coldet.h"
#include "core/sys/gxutil.h"
#include "core/sys/objects/gxteam.h"
#include "core/sys/objects/object3d.h"
#include "core/util/utils.h"
#include "core/sys/world/world.h"
#include "graphics/gpclump.h"
#include "graphics/gpcollision.h"
#include "graphics/gpgeom.h"
#include "graphics/gpworld.h"
#include "graphics/gxcamera.h"
#include "graphics/gxd3d9im2d.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxdevice.h"
#include "graphics/gxframe.h"
#include "graphics/gxraster.h"
#include "graphics/gxtexture.h"

namespace {

// Render states are passed as pointer-sized values, so a number goes through intptr_t to keep the
// cast the same width on 32-bit and 64-bit builds.
void* State(intptr_t value) { return reinterpret_cast<void*>(value); }

const uint32_t kWhite = 0xFFFFFFFFu;

// Rows right, up, at looking from the light through the centre.
void LightFrame(const GxV3d& centre, const GxV3d& light, GxV3d* right, GxV3d* up, GxV3d* at) {
    *at = fxmath::Unit(GxV3dSub(centre, light));
    *right = fxmath::Unit(GxV3dCross({0.0f, 1.0f, 0.0f}, *at));
    // A light straight above or below: the z axis gives the frame its turn.
    if (GxV3dDot(*right, *right) == 0.0f) *right = fxmath::Unit(GxV3dCross({0.0f, 0.0f, 1.0f}, *at));
    *up = fxmath::Unit(GxV3dCross(*at, *right));
}

// The world query calls this for each triangle in the probe's box; data is the TShadowData that
// CollectReceivers handed to the query.
GpCollisionTriangleHit* ShadowTriangleCB(GpCollisionProbe*, GpWorldLeaf*, GpCollisionTriangleHit* hit, float,
                                         void* data) {
    AddShadowTriangle(hit->normal, hit->vertices, static_cast<TShadowData*>(data));
    return hit;
}

GpAtomic* ShadowAtomicCB(GpCollisionProbe*, GpWorldLeaf*, GpAtomic* atomic, float, void* data) {
    AddShadowReceiver(atomic, static_cast<TShadowData*>(data));
    return atomic;
}

// best and second start at 0, so a lamp has to weigh more than nothing to count. found is
// meaningful only once any is set.
struct TLightSearch {
    GxV3d point;
    float best, second;
    GxV3d found;
    int32_t any;
};

GpLamp* WeighLight(GpLamp* lamp, void* data) {
    auto* s = static_cast<TLightSearch*>(data);
    const int32_t kind = lamp->head.object.subType;
    // Ambient and directional lamps have no position a shadow could be projected from.
    if (kind == gpLAMPAMBIENT || kind == gpLAMPDIRECTIONAL) return lamp;
    GxFrame* frame = GpLampGetFrame(lamp);
    if (!frame) return lamp;
    const GxV3d q = GxFrameGetLTM(frame)->pos;
    const GxV3d d = GxV3dSub(s->point, q);
    const float distance = std::sqrt(GxV3dDot(d, d)), reach = 1.5f * lamp->radius;
    // The test for a zero reach comes first, because the division after it would otherwise be by
    // zero.
    const float w = (reach <= 0.0f || distance > reach) ? 0.0f : 1.0f - distance / reach;
    if (w <= 0.0f) return lamp;
    // The old best moves down to second before it is replaced. Of two equal lamps the later one
    // wins, and second then equals best, which makes the strength 0.
    if (w >= s->best) {
        s->second = s->best;
        s->best = w;
        s->found = q;
        s->any = 1;
    } else if (w > s->second) {
        s->second = w;
    }
    return lamp;
}

// Scratch arrays shared by every shadow for drawing on receiver atomics.
GxIm3DVertex g_ScratchVerts[kShadowScratchVertices];
// Each entry is the number of a vertex in g_ScratchVerts, which holds at most 1000, so 16 bits are
// enough.
uint16_t g_ScratchInds[kShadowScratchIndices];
// Per scratch vertex: bit 0 its normal faces the light, bit 1 its local z is not negative.
uint8_t g_ScratchFlags[kShadowScratchVertices];

}  // namespace

// ---- world side ----

const GxV3d* CWorld::GetLightAt(const float position[3], float* strength) {
    // Set before any return, so a caller that gets null still reads a defined strength.
    if (strength) *strength = 0.0f;
    if (!m_World) return nullptr;
    TLightSearch s = {{position[0], position[1], position[2]}, 0.0f, 0.0f, {0, 0, 0}, 0};
    GpWorldVisitLamps(m_World, WeighLight, &s);
    if (!s.any) return nullptr;
    // Half the lead of the heaviest lamp over the next, so from 0 to 0.5: weights 0.6 and 0.2 give
    // 0.2, while a single lamp of weight 0.6 gives 0.3.
    if (strength) *strength = (s.best - s.second) * 0.5f;
    // The result points at this member, and the next successful call overwrites it; a caller that
    // needs the position for longer has to copy it.
    m_LightAt = s.found;
    return &m_LightAt;
}

// Made at the first request and kept until DestroyShadowCamera. After a failure the member stays
// null, so the next request tries again.
GxCamera* CWorld::GetShadowCamera() {
    if (m_ShadowCamera) return m_ShadowCamera;
    // Parallel projection: the view window is the caster's size.
    m_ShadowCamera = CreateRenderCamera(128, 128, 32, 1);
    if (!m_ShadowCamera) KS_ERROR("shadow: the 128 x 128 shadow camera could not be made");
    return m_ShadowCamera;
}

void CWorld::DestroyShadowCamera() {
    if (!m_ShadowCamera) return;
    GxCamera* camera = m_ShadowCamera;
    m_ShadowCamera = nullptr;
    // The rasters and the frame are read out before the camera lets go of them, since its fields
    // are the only way to reach them here. They are disposed of once detached, and the camera goes
    // last.
    GxRaster* raster = camera->frameBuffer;
    GxRaster* zRaster = camera->zBuffer;
    GxFrame* frame = static_cast<GxFrame*>(camera->head.object.parent);
    GxCameraSetFrame(camera, nullptr);
    GxCameraSetRaster(camera, nullptr);
    GxCameraSetZRaster(camera, nullptr);
    if (frame) GxFrameDispose(frame);
    if (raster) GxRasterDispose(raster);
    if (zRaster) GxRasterDispose(zRaster);
    GxCameraDispose(camera);
}

// Null and shadows already listed are ignored. The list does not own its entries, and CShadow does
// not take itself off, so RemoveShadow has to be called before a shadow is destroyed.
void CWorld::AddShadow(CShadow* shadow) {
    if (shadow && std::find(m_Shadows.begin(), m_Shadows.end(), shadow) == m_Shadows.end()) m_Shadows.push_back(shadow);
}

void CWorld::RemoveShadow(CShadow* shadow) {
    m_Shadows.erase(std::remove(m_Shadows.begin(), m_Shadows.end(), shadow), m_Shadows.end());
}

// The fraction is cut off, so 1.9 counts as 1. Without the variable the mode is 0, and only
// shadows of level 0 or lower are handled.
int32_t CWorld::ShadowMode() const { return m_ShadowLevel ? static_cast<int32_t>(m_ShadowLevel->GetFloatVal()) : 0; }

void CWorld::UpdateShadows() {
    const int32_t mode = ShadowMode();
    for (size_t i = 0; i < m_Shadows.size(); ++i)
        if (m_Shadows[i]->m_Level <= mode) m_Shadows[i]->Update();
}

int32_t CWorld::RenderShadows() {
    const int32_t mode = ShadowMode();
    for (size_t i = 0; i < m_Shadows.size(); ++i)
        if (m_Shadows[i]->m_Level <= mode) m_Shadows[i]->Draw();
    return 1;
}

// ---- the shadow ----

GxTexture* CShadow::CreateRaster() {
    GxRaster* raster = GxRasterCreate(64, 64, 32, gxRASTERTYPECAMERATEXTURE);
    if (!raster) {
        KS_ERROR("shadow: the 64 x 64 shadow picture could not be made");
        return nullptr;
    }
    m_Texture = GxTextureCreate(raster);
    if (!m_Texture) {
        KS_ERROR("shadow: the shadow picture's texture could not be made");
        // No texture has taken the raster at this point, so it has to be released here.
        GxRasterDispose(raster);
        return nullptr;
    }
    m_Reach = 10.0f;
    m_CasterMoved = 1;
    return m_Texture;
}

// Having nothing to free counts as success. The pointer is cleared even when disposal fails, so a
// second call does nothing.
int32_t CShadow::DestroyRaster() {
    if (!m_Texture) return 1;
    int32_t result = GxTextureDispose(m_Texture) ? 1 : 0;
    m_Texture = nullptr;
    return result;
}

void CShadow::Update() {
    // A caster without an entity, or one hung on a parent entity (drawn into
    // the parent's shadow), or out of the world casts none of its own.
    if (!m_Caster || !m_Caster->owner || m_Caster->GetOwnerParent() || !m_Caster->IsInWorld()) {
        m_Valid = 0;
        return;
    }
    // Cleared first, so that each early return below leaves Draw with nothing to show instead of
    // the last picture.
    m_Valid = 0;
    float sphere[4];
    m_Caster->GetBoundingSphere(sphere);
    if (sphere[3] <= 0.0f) return;
    const GxV3d* light = g_pWorld ? g_pWorld->GetLightAt(sphere, &m_Strength) : nullptr;
    // A strength of 0 means that two lamps weigh the same and neither dominates. A light lower
    // than the caster's centre casts no shadow either.
    if (!light || m_Strength == 0.0f || light->y < sphere[1]) return;
    // Copied, because the pointer leads into the world's own member, which another light lookup
    // would change.
    const GxV3d lightPos = *light;
    float camera[3] = {0.0f, 0.0f, 0.0f};
    if (g_pCamera) g_pCamera->GetFrameVectors(camera, nullptr, nullptr, nullptr);
    // A caster whose lowest point is higher than the camera is skipped. Without a camera the
    // height compared with is 0.
    if (sphere[1] - sphere[3] > camera[1]) return;
    // The grey is the share of the screen's brightness left in the shadow: strength 0.5 gives 255
    // - 127 = 128, or 0x80 in all four bytes. RenderToRaster works out the same value again, so a
    // change has to be made in both places.
    const uint32_t g = static_cast<uint32_t>(255 - static_cast<int32_t>(m_Strength * 255.0f)) & 0xFF;
    m_ShadowData.colour = g | g << 8 | g << 16 | g << 24;
    // The caster is left out of the shot collision world during the search, or its own surfaces
    // would be collected as receivers. The exclusion has to be paired with the IncludeObject
    // below.
    if (g_pColDetShot) g_pColDetShot->ExcludeObject(m_Caster);
    CollectReceivers(sphere, lightPos, &m_ShadowData);
    if (g_pColDetShot) g_pColDetShot->IncludeObject(m_Caster);
    RenderToRaster(sphere, lightPos);
    m_Valid = 1;
    m_CasterMoved = 0;
}

void CShadow::CollectReceivers(const float sphere[4], const GxV3d& light, TShadowData* data) {
    const GxV3d c = {sphere[0], sphere[1], sphere[2]};
    const float r = sphere[3];
    GxV3d right, up, at;
    LightFrame(c, light, &right, &up, &at);
    GxMatrixSetIdentity(&m_Projection);
    m_Projection.right = right;
    m_Projection.up = up;
    m_Projection.at = at;
    m_Projection.pos = c;
    // The rows were written by hand after the identity was set, so the matrix is marked as changed
    // before it is inverted. The inverse takes world points to the caster's centre, with z growing
    // away from the light.
    GxMatrixMarkChanged(&m_Projection);
    GxMatrixInverse(&data->inverse, &m_Projection);
    // The scales of this sphere, so that the first update's triangles map as its picture will.
    if (r > 0.0f) data->uScale = data->vScale = 0.5f / (1.2f * r);
    // The box holds the sphere's vertical extent and the same extent moved m_Reach along the
    // light. With centre (0, 5, 0), radius 1, reach 10 and direction (0.6, -0.8, 0) it runs from 0
    // to 6 in x and from -4 to 6 in y.
    const GxV3d p1 = {c.x, c.y - r, c.z}, p2 = {c.x, c.y + r, c.z};
    const GxV3d corners[4] = {p1, p2, GxV3dAdd(p1, GxV3dScale(at, m_Reach)), GxV3dAdd(p2, GxV3dScale(at, m_Reach))};
    GxBoundBox box;
    GxBoundBoxOfPoints(&box, corners, 4);
    // Swapping with an empty temporary releases the storage as well, which clear() need not do. It
    // happens before the world is checked, so without a world the lists end up empty, not stale.
    std::vector<GxIm3DVertex>().swap(data->VertList);
    std::vector<uint16_t>().swap(data->indices);
    std::vector<GpAtomic*>().swap(data->receivers);
    data->direction = at;
    // A hundredth of a unit back towards the light, so that the shadow's triangles lie just in
    // front of the surfaces they cover.
    data->offset = GxV3dScale(at, -0.01f);
    GpWorld* world = g_pColDetShot ? g_pColDetShot->World() : nullptr;
    if (!world) return;
    GpCollisionProbe probe = {};
    probe.box = box;
    probe.type = gpCOLLPROBEBOX;
    GpCollisionWorldForAllHits(world, &probe, ShadowTriangleCB, data);
    GpCollisionWorldForAllAtomicHits(world, &probe, ShadowAtomicCB, data);
}

void AddShadowTriangle(const GxV3d& normal, const GxV3d* const corners[3], TShadowData* data) {
    // Only triangles whose normal points against the light's direction pass. Written as a negated
    // test, it also turns away a normal that is not a number.
    if (!(GxV3dDot(normal, data->direction) < 0.0f)) return;
    GxV3d local[3];
    bool behind = false;
    for (int k = 0; k < 3; ++k) {
        GxV3dMapPoint(&local[k], corners[k], &data->inverse);
        // One corner beyond the caster's centre is enough, so a triangle that straddles the centre
        // is kept whole.
        if (local[k].z > 0.0f) behind = true;
    }
    if (!behind) return;
    // 16-bit indices reach 65535 vertices: a list that is full takes no more triangles.
    if (data->VertList.size() + 3 > kShadowMaxVertices) return;
    for (int k = 0; k < 3; ++k) {
        GxIm3DVertex v;
        v.position = GxV3dAdd(*corners[k], data->offset);
        v.normal = normal;
        v.colour = kWhite;
        // The centre maps to 0.5 and both axes are mirrored. For radius 1 the scale is 0.5 / 1.2,
        // so local x 1.2 gives u 0 and -1.2 gives u 1; points farther out fall outside 0 to 1 and
        // rely on the clamping set in Draw.
        v.u = 0.5f - local[k].x * data->uScale;
        v.v = 0.5f - local[k].y * data->vScale;
        // Corners are not shared between triangles; the index is the list's size before the push,
        // that is, the place the vertex is about to take.
        data->indices.push_back(static_cast<uint16_t>(data->VertList.size()));
        data->VertList.push_back(v);
    }
}

// Only the pointer is kept, and Draw reads it later, so the atomic has to live until the list is
// next rebuilt.
void AddShadowReceiver(GpAtomic* atomic, TShadowData* data) { data->receivers.push_back(atomic); }

void CShadow::RenderToRaster(const float sphere[4], const GxV3d& light) {
    GxCamera* camera = g_pWorld ? g_pWorld->GetShadowCamera() : nullptr;
    if (!camera) return;
    const GxV3d c = {sphere[0], sphere[1], sphere[2]};
    const float r = sphere[3];
    GxFrame* frame = static_cast<GxFrame*>(camera->head.object.parent);
    if (frame) {
        GxMatrix* m = GxFrameGetMatrix(frame);
        // This has to be the same frame CollectReceivers builds, or the texture coordinates would
        // not fit the picture.
        LightFrame(c, light, &m->right, &m->up, &m->at);
        m->pos = light;
        GxMatrixMarkChanged(m);
        GxFrameMarkDirty(frame);
    }
    const GxV3d toLight = GxV3dSub(light, c);
    const float d = std::sqrt(GxV3dDot(toLight, toLight));
    // The caster's centre lies at distance d, between the planes: a light 10 away gives a range
    // from 5 to 20.
    GxCameraSetNearClipPlane(camera, 0.5f * d);
    GxCameraSetFarClipPlane(camera, 2.0f * d);
    // The window is a fifth larger than the sphere, which leaves a white margin round the outline.
    // Clamping then repeats white, not shadow, past the picture's edge.
    const GxV2d window = {1.2f * r, 1.2f * r};
    GxCameraSetViewWindow(camera, &window);
    m_ShadowData.uScale = m_ShadowData.vScale = 0.5f / (1.2f * r);
    const GxRGBA background = {255, 255, 255, 0};
    GxCameraClear(camera, &background, gxCAMERACLEARIMAGE | gxCAMERACLEARZ);
    if (!GxCameraBeginUpdate(camera)) {
        KS_ERROR("shadow: the shadow camera could not start drawing");
        return;
    }
    // The level's distance fog stays out of the shadow's picture (the design
    // leaves fog as the last drawing set it). Left on, the shadow camera
    // fogs by its own planes, from its fog plane to its far plane (twice the
    // light's distance): with a light nearer than half the fog plane the
    // whole picture, the white background included, turns the fog colour,
    // and every receiver is darkened far beyond the caster's outline.
    void* fog = nullptr;
    GxD9RenderStateRead(gxRENDERSTATEFOGENABLE, &fog);
    GxRenderStateSet(gxRENDERSTATEFOGENABLE, State(0));
    // With both factors zero the blend gives black whatever the caster's materials are, leaving a
    // plain silhouette on white.
    GxRenderStateSet(gxRENDERSTATESRCBLEND, State(gxBLENDZERO));
    GxRenderStateSet(gxRENDERSTATEDESTBLEND, State(gxBLENDZERO));
    GxRenderStateSet(gxRENDERSTATETEXTURERASTER, nullptr);
    RenderCaster(m_Caster);
    const uint32_t g = static_cast<uint32_t>(255 - static_cast<int32_t>(m_Strength * 255.0f)) & 0xFF;
    GxRenderStateSet(gxRENDERSTATETEXTURERASTER, nullptr);
    // Adds the grey to what its alpha leaves of the picture. With grey 128, black becomes 128 and
    // white becomes 128 + 127 = 255, so only the silhouette is lightened and the background still
    // leaves the screen unchanged.
    GxRenderStateSet(gxRENDERSTATESRCBLEND, State(gxBLENDONE));
    GxRenderStateSet(gxRENDERSTATEDESTBLEND, State(gxBLENDINVSRCALPHA));
    GxRenderStateSet(gxRENDERSTATEVERTEXALPHAENABLE, State(1));
    GxIm2DVertex verts[3] = {};
    // One triangle covers the whole 128 x 128 picture: its long side runs from (0, 256) to (256,
    // 0) and passes exactly through the corner (128, 128).
    const float xy[3][2] = {{0, 0}, {0, 256}, {256, 0}};
    for (int i = 0; i < 3; ++i) {
        verts[i].x = xy[i][0];
        verts[i].y = xy[i][1];
        verts[i].colour = g | g << 8 | g << 16 | g << 24;
    }
    if (!GxIm2DRenderTriangle(verts, 3, 0, 1, 2)) KS_ERROR("GxIm2DRenderTriangle (Verts,3,0,1,2)");
    GxRenderStateSet(gxRENDERSTATEFOGENABLE, fog);
    GxCameraEndUpdate(camera);
    // The camera is shared, so the picture has to be copied into this shadow's texture before the
    // next shadow draws over it. The target is popped only if it was pushed.
    if (m_Texture && camera->frameBuffer && GxRasterPushTarget(m_Texture->raster)) {
        const GxRect rect = {0, 0, 64, 64};
        GxRasterBlit(camera->frameBuffer, &rect);
        GxRasterPopTarget();
    }
}

void CShadow::RenderCaster(C3dObject* object) {
    if (!object) return;
    if (object->m_Clump)
        GpClumpRender(object->m_Clump);
    else if (g_pWorld && g_pWorld->m_Team)
        g_pWorld->m_Team->Render();  // a crowd member: the whole crowd casts
    for (I3dObject* child : object->ChildObjects()) {
        // Children that are not a C3dObject, or are out of the world, are passed over together
        // with everything hung on them.
        auto* c = dynamic_cast<C3dObject*>(child);
        if (c && c->IsInWorld()) RenderCaster(c);
    }
}

void CShadow::Draw() {
    if (!m_Valid || !m_Texture || m_ShadowData.VertList.empty()) return;
    // The screen is multiplied by the texture: white keeps a pixel, and grey 128 about halves it.
    GxRenderStateSet(gxRENDERSTATESRCBLEND, State(gxBLENDDESTCOLOR));
    GxRenderStateSet(gxRENDERSTATEDESTBLEND, State(gxBLENDZERO));
    GxRenderStateSet(gxRENDERSTATEZWRITEENABLE, State(0));
    // Fog would mix its colour into the factor that multiplies the screen.
    GxRenderStateSet(gxRENDERSTATEFOGENABLE, State(0));
    GxRenderStateSet(gxRENDERSTATETEXTURERASTER, m_Texture->raster);
    GxRenderStateSet(gxRENDERSTATETEXTUREADDRESS, State(gxTEXTUREADDRESSCLAMP));
    const uint32_t count = static_cast<uint32_t>(m_ShadowData.VertList.size());
    if (!GxIm3DTransform(m_ShadowData.VertList.data(), count, nullptr, gxIM3D_VERTEXXYZ | gxIM3D_VERTEXUV)) {
        KS_ERROR("GxIm3DTransform (&m_ShadowData.VertList[0],NumVerts,NULL,gxIM3D_VERTEXXYZ|gxIM3D_VERTEXUV)");
    } else {
        GxIm3DRenderIndexedPrimitive(gxPRIMTYPETRILIST, m_ShadowData.indices.data(),
                                     static_cast<int32_t>(m_ShadowData.indices.size()));
        GxIm3DFinish();
    }
    // These draws set only the texture themselves and depend on the blend, depth, fog and
    // addressing states set above.
    for (GpAtomic* atomic : m_ShadowData.receivers) DrawShadowOnAtomic(atomic, m_Texture, &m_ShadowData);
}

int32_t CollectAtomicShadow(GpAtomic* atomic, const TShadowData* data, GxIm3DVertex* verts, uint8_t* flags,
                            int32_t maxVerts, uint16_t* inds, int32_t maxInds) {
    GpGeom* geom = atomic ? atomic->geometry : nullptr;
    GxFrame* frame = atomic ? GpAtomicGetFrame(atomic) : nullptr;
    if (!geom || !frame || geom->poseCount < 1 || !geom->poses[0].positions) return 0;
    // A receiver with more vertices than the arrays hold gets no shadow.
    if (geom->vertexCount > maxVerts) return -1;
    const GxMatrix* w = GxFrameGetLTM(frame);
    const GpGeomPose& pose = geom->poses[0];
    for (int32_t k = 0; k < geom->vertexCount; ++k) {
        GxIm3DVertex& v = verts[k];
        GxV3d p;
        GxV3dMapPoint(&p, &pose.positions[k], w);
        v.position = GxV3dAdd(p, data->offset);
        flags[k] = 0;
        v.normal = {0.0f, 0.0f, 0.0f};
        if (pose.normals) {
            // Only the sign of the dot product below is used, so the mapped normal need not have
            // unit length. A pose without normals leaves bit 0 clear, and none of its triangles
            // are kept.
            GxV3dMapVector(&v.normal, &pose.normals[k], w);
            if (GxV3dDot(v.normal, data->direction) < 0.0f) flags[k] = 1;
        }
        GxV3d local;
        GxV3dMapPoint(&local, &v.position, &data->inverse);
        v.colour = kWhite;
        v.u = 0.5f - local.x * data->uScale;
        v.v = 0.5f - local.y * data->vScale;
        if (local.z >= 0.0f) flags[k] |= 2;
    }
    int32_t kept = 0;
    for (int32_t t = 0; t < geom->triangleCount; ++t) {
        const uint16_t* i = geom->triangles[t].v;
        // A triangle that names a vertex outside the geometry is skipped before it can index the
        // flags.
        if (i[0] >= geom->vertexCount || i[1] >= geom->vertexCount || i[2] >= geom->vertexCount) continue;
        const uint8_t a = flags[i[0]], b = flags[i[1]], c = flags[i[2]];
        // All three normals must face the light and at least one corner must have bit 1. Flags 1,
        // 3, 1 are kept; 3, 3, 2 are dropped for the last normal, and 1, 1, 1 for lying wholly
        // before the centre.
        if (!(a & b & c & 1) || !((a | b | c) & 2)) continue;
        // The index array is full: the remaining triangles are left out.
        if (kept + 3 > maxInds) break;
        inds[kept++] = i[0];
        inds[kept++] = i[1];
        inds[kept++] = i[2];
    }
    return kept;
}

int32_t DrawShadowOnAtomic(GpAtomic* atomic, GxTexture* texture, TShadowData* data) {
    // The scratch arrays are overwritten by each call, so one atomic has to be drawn completely
    // before the next is collected, and two threads must not do this at once.
    const int32_t kept = CollectAtomicShadow(atomic, data, g_ScratchVerts, g_ScratchFlags, kShadowScratchVertices,
                                             g_ScratchInds, kShadowScratchIndices);
    // Covers both nothing to draw (0) and too many vertices (-1); neither is reported to the
    // caller.
    if (kept <= 0) return 1;
    GxRenderStateSet(gxRENDERSTATETEXTURERASTER, texture ? texture->raster : nullptr);
    // All the vertices are transformed, not just those in use, because the indices keep the
    // geometry's own numbering.
    if (!GxIm3DTransform(g_ScratchVerts, static_cast<uint32_t>(atomic->geometry->vertexCount), nullptr,
                         gxIM3D_VERTEXXYZ | gxIM3D_VERTEXUV))
        KS_ERROR("GxIm3DTransform (VertList,NumVerts,NULL,gxIM3D_VERTEXXYZ|gxIM3D_VERTEXUV)");
    GxIm3DRenderIndexedPrimitive(gxPRIMTYPETRILIST, g_ScratchInds, kept);
    GxIm3DFinish();
    return 1;
}
