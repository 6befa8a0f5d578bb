// The all-in-one nodes of world sectors and atomics with their callbacks,
// the default render callback and its mesh drawing, the default pipelines,
// the instance-flags extension of geometries and sectors, and the list of
// geometries whose vertices live in dynamic buffers. The blocks the nodes
// draw are built in d9instanceblock.cpp.
#include <cstring>

#include "d3d9/d9instancebuild.h"
#include "d3d9/d9meshdraw.h"
#include "d3d9/d9modules.h"
#include "graphics/gxd3d9bind.h"
#include "d3d9/gxd3d9lights.h"
#include "d3d9/gxd3d9nativegeom.h"
#include "graphics/gxd3d9pipes.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxd3d9shader.h"
#include "graphics/gxd3d9state.h"
#include "d3d9/gxd3d9vbuffer.h"
#include "graphics/gxengine.h"

using gpd9inst::BuiltIndices;
using gpd9inst::BuiltIndicesConstruct;
using gpd9inst::BuiltIndicesCopy;
using gpd9inst::BuiltIndicesDestruct;
using gpd9inst::kBlockHint;
using gpd9inst::KeptIndicesOf;
using gpd9inst::MeshesInstance;

namespace {

// One tracked geometry. The node doesn't own the geometry, so the geometry has to leave the list
// before it is freed: GpD9ResetNotify writes through this pointer.
struct DynamicNode {
    GpGeom* geometry;
    DynamicNode* next;
};

// The offsets stay -1 until GpD9WorldExtensionsRegister has run. The flag accessors and
// KeptIndicesOf take a negative offset to mean there is no such storage in the object.
struct State {
    int32_t geomFlagsOffset = -1;
    int32_t sectorFlagsOffset = -1;
    int32_t geomIndicesOffset = -1;
    int32_t sectorIndicesOffset = -1;
    // Made by the first GpD9DynamicGeometryAdd and disposed of in GpD9AtomicPipeDestroy. The nodes
    // of the dynamic list live in it.
    GxBlockPool* dynamicPool = nullptr;
    DynamicNode* dynamic = nullptr;
    // The reset callback found installed at attach. GpD9ResetNotify calls it before doing its own
    // work.
    void (*previousNotify)() = nullptr;
};
State g_instances;

// Valid for nodes made from the two definitions below, which ask for private data of exactly this
// size.
GpD9AllInOneCallbacks* Callbacks(GxPipeNode* node) { return static_cast<GpD9AllInOneCallbacks*>(node->privateData); }

// Registered both as constructor and as destructor of the flags. Zeroing four bytes serves for
// either, as the flags own nothing.
void* FlagsConstruct(void* object, int32_t offset, int32_t) {
    std::memset(static_cast<uint8_t*>(object) + offset, 0, 4);
    return object;
}
// A copied object keeps its flags, unlike the kept indices, which start out empty in a copy.
void* FlagsCopy(void* dst, const void* src, int32_t offset, int32_t) {
    std::memcpy(static_cast<uint8_t*>(dst) + offset, static_cast<const uint8_t*>(src) + offset, 4);
    return dst;
}
// Registered with a size of 0, so there is nothing to set up or tear down and the object goes back
// untouched.
void* NoData(void* instance, int32_t, int32_t) { return instance; }

}  // namespace

// ---- mesh drawing ----

GxBool GpD9MeshOutsideView(const GpD9InstanceHeader* h, const GpD9MeshInstance* m) {
    // An unbounded mesh counts as visible. MeshesInstance computes boxes for sectors alone, and
    // leaves a sector's mesh unbounded when its box can't be trusted, for instance because a
    // position is not finite.
    if (!m->bounded) return GX_FALSE;
    const D3DPRIMITIVETYPE t = h->primitiveType;
    // Lines and points are never rejected by their box.
    if (t != D3DPT_TRIANGLELIST && t != D3DPT_TRIANGLESTRIP && t != D3DPT_TRIANGLEFAN) return GX_FALSE;
    // The device draws what the loaded transforms give only without a vertex
    // shader or through one built from them (the generated ones of sectors).
    return GxD9BoxOutsideClip(&m->bounds);
}

// Needs GxD9InstanceBind and the mesh's states to have gone before. A mesh with no whole primitive
// is skipped, such as a triangle list of two indices, where 2 / 3 gives 0.
void GxD9InstanceDraw(const GpD9InstanceHeader* h, const GpD9MeshInstance& m) {
    IDirect3DDevice9* device = GxD9DeviceStateGet()->device;
    if (!device || m.primitiveCount == 0 || GpD9MeshOutsideView(h, &m)) return;
    // MeshesInstance stores indices less the mesh's lowest. A mesh naming vertices 100 to 149
    // holds 0 to 49 with a vertexCount of 50, so the least index passed is 0 and baseVertexIndex
    // moves the run to its place in the streams.
    if (h->indexBuffer)
        device->DrawIndexedPrimitive(h->primitiveType, INT(m.baseVertexIndex), 0, m.vertexCount, m.startIndex,
                                     m.primitiveCount);
    else
        device->DrawPrimitive(h->primitiveType, m.baseVertexIndex, m.primitiveCount);
}

// An unindexed block leaves the earlier index buffer bound, which does no harm: GxD9InstanceDraw
// makes the same test and then uses the call that reads no indices.
void GxD9InstanceBind(const GpD9InstanceHeader* h) {
    if (h->indexBuffer) GxD9IndexBufferBind(h->indexBuffer);
    GxD9StreamPairBind(h->streams, h->streamOffsets);
    GxD9VertexDeclBind(h->declaration);
}

// Bit 0 of the mode means textured, bit 1 means multiplied by the texture factor. Mode 3 needs two
// stages: texture times diffuse in stage 0, then that result times the factor in stage 1. The
// other modes use stage 0 alone, so coming from 3 they have to switch stage 1 off. Going from 1 to
// 3 leaves stage 0 as it is and adds stage 1.
void GxD9MeshStagesSet(uint32_t mode, uint32_t lastMode) {
    if (mode & 1) {
        // The "none" value is tested by name, so that stage 0 is set for the first mesh whatever
        // the low bit of that value.
        if (lastMode == kGxD9MeshModeNone || !(lastMode & 1))
            GxD9StageCombine(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
        if (mode & 2)
            GxD9StageCombine(1, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TFACTOR);
        else
            GxD9MeshStagesEnd(lastMode);
    } else {
        // Without a texture the factor fits into stage 0, so mode 2 gets by without a second
        // stage.
        if (mode & 2)
            GxD9StageCombine(0, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_TFACTOR);
        else
            GxD9StageTextureTimesDiffuse(false);
        GxD9MeshStagesEnd(lastMode);
    }
}

// Mode 3 is the one mode that turns stage 1 on, so any other needs no work here. Callers run this
// after their last mesh too, or stage 1 would go on multiplying later draws by the factor.
void GxD9MeshStagesEnd(uint32_t lastMode) {
    if (lastMode == 3) {
        GxD9StageStatePut(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        GxD9StageStatePut(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
}

// ---- render ----

void GpD9ClippingDecide(void* object, uint8_t objectType) {
    const GxCamera* camera = GxEngineInstance ? GxEngineInstance->currentCamera : nullptr;
    // Clipping is switched off only when the whole bounding volume is found inside the frustum.
    // With no current camera or no sphere this stays false and the device clips.
    GxBool inside = GX_FALSE;
    if (camera) {
        if (objectType == gpD9OBJECTATOMIC) {
            const GxSphere* s = GpAtomicWorldSphere(static_cast<GpAtomic*>(object));
            if (s) {
                const float sphere[4] = {s->center.x, s->center.y, s->center.z, s->radius};
                inside = GxD9FrustumHoldsSphere(camera, sphere);
            }
        } else {
            // Any type other than an atomic is read as a sector, so callers must pass one of these
            // two.
            const GxBoundBox& b = static_cast<GpWorldLeaf*>(object)->bbox;
            const GxV3d box[2] = {b.sup, b.inf};
            inside = GxD9FrustumHoldsBox(camera, box);
        }
    }
    // Written either way, so the choice made for the previous object doesn't carry over.
    GxD9RenderStatePut(D3DRS_CLIPPING, inside ? FALSE : TRUE);
}

// Draws every mesh of a block: an unlit object without pre-lit colours as
// an opaque black silhouette (alpha textures keep their alpha), anything
// else with its material, texture and vertex alpha.
void GpD9DefaultRender(GxArenaEntry* entry, void* object, uint8_t objectType, uint32_t flags) {
    GpD9InstanceHeader* h = GpD9InstanceOf(entry);
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    // The texture stage states set below take effect only while no pixel shader is bound.
    GxD9PixelShaderBind(nullptr);
    GpD9ClippingDecide(object, objectType);
    GxD9InstanceBind(h);
    // The nodes run their lighting callback before this one, so the state read here is the one
    // meant for this object.
    DWORD lighting = 0;
    GxD9RenderStatePeek(D3DRS_LIGHTING, &lighting);
    const bool textured = flags & (gpGEOMTEXTURED | gpGEOMTEXTURED2);
    if (!lighting && !(flags & gpGEOMPRELIT)) {
        // These two are kept and put back after the loop. The stage 0 combiners are not: the
        // coloured path sets its own, since it starts from kGxD9MeshModeNone.
        DWORD dither = 0, shade = 0;
        GxD9RenderStatePeek(D3DRS_DITHERENABLE, &dither);
        GxD9RenderStatePeek(D3DRS_SHADEMODE, &shade);
        GxD9VertexAlphaSet(GX_FALSE);
        // Alpha 255 with red, green and blue 0. SELECTARG2 below makes this factor the output for
        // both colour and alpha, whatever the vertices hold.
        GxD9RenderStatePut(D3DRS_TEXTUREFACTOR, 0xFF000000u);
        GxD9RenderStatePut(D3DRS_DITHERENABLE, FALSE);
        GxD9RenderStatePut(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        GxD9StageStatePut(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        GxD9StageStatePut(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        GxD9StageStatePut(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        GxD9StageStatePut(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        GxD9StageStatePut(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        GxD9StageStatePut(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        GxD9StageTextureSet(nullptr, 0);
        // Tells whether stage 0 now multiplies in a texture's alpha, so that the operation changes
        // only where meshes with and without alpha textures meet.
        bool alphaBound = false;
        for (uint32_t i = 0; i < h->meshCount; ++i) {
            const GpMtl* mtl = meshes[i].material;
            if (textured && mtl && mtl->texture && GxD9TextureAlphaGet(mtl->texture)) {
                // Set for each such mesh, as neighbours may carry different textures while the
                // operation stays the same.
                GxD9StageTextureSet(mtl->texture, 0);
                // Texture alpha times the factor's 255 gives the texture's own alpha. The colour
                // operation still selects the factor, so the cut-out shape stays black.
                if (!alphaBound) GxD9StageStatePut(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
                alphaBound = true;
            } else if (alphaBound) {
                GxD9StageStatePut(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
                GxD9StageTextureSet(nullptr, 0);
                alphaBound = false;
            }
            GxD9VertexShaderBind(meshes[i].vertexShader);
            // Comes after the last state of the mesh and before its draw, so that what was put
            // above counts for this mesh.
            GxD9StateQueueSend();
            GxD9InstanceDraw(h, meshes[i]);
        }
        GxD9RenderStatePut(D3DRS_DITHERENABLE, dither);
        GxD9RenderStatePut(D3DRS_SHADEMODE, shade);
        return;
    }
    // No earlier mode is assumed, so the first mesh sets up its stages in full.
    uint32_t lastMode = kGxD9MeshModeNone;
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        const GpD9MeshInstance& m = meshes[i];
        const GpMtl* mtl = m.material;
        // A mesh without a material is drawn opaque white, which leaves vertex and texture colours
        // unchanged.
        const GxRGBA colour = mtl ? mtl->colour : GxRGBA{255, 255, 255, 255};
        // Either source of transparency is enough: a material alpha below 255, or vertices flagged
        // as having alpha.
        GxD9VertexAlphaSet((colour.alpha != 255 || m.vertexAlpha) ? GX_TRUE : GX_FALSE);
        uint32_t mode = 0;
        // With lighting on, the material colour goes through GxD9MaterialApply, so the texture
        // factor is left out and the mode can only be 0 or 1.
        if (lighting) {
            const GxD9SurfaceProps props =
                mtl ? GxD9SurfaceProps{mtl->surface.ambient, mtl->surface.specular, mtl->surface.diffuse}
                    : GxD9SurfaceProps{1, 1, 1};
            GxD9MaterialApply(&props, colour, flags);
        } else if ((flags & gpGEOMMODULATEMTLCOLOR) && *reinterpret_cast<const uint32_t*>(&colour) != 0xFFFFFFFFu) {
            // Reorders the colour into alpha, red, green, blue from the top byte down: red 255,
            // green 128, blue 0, alpha 255 becomes 0xFFFF8000. White never gets here, as
            // multiplying by it changes nothing and would cost an extra operation.
            GxD9RenderStatePut(D3DRS_TEXTUREFACTOR, D3DCOLOR(uint32_t(colour.alpha) << 24 | uint32_t(colour.red) << 16 |
                                                             uint32_t(colour.green) << 8 | colour.blue));
            mode = 2;
        }
        // The geometry's flags must allow textures as well; a material's texture alone doesn't
        // count.
        if (mtl && mtl->texture && textured) {
            GxD9StageTextureSet(mtl->texture, 0);
            mode |= 1;
        } else {
            GxD9StageTextureSet(nullptr, 0);
        }
        // Meshes in the same mode share the stage setup. Their texture and factor values may still
        // differ and were already set above.
        if (mode != lastMode) {
            GxD9MeshStagesSet(mode, lastMode);
            lastMode = mode;
        }
        GxD9VertexShaderBind(m.vertexShader);
        GxD9StateQueueSend();
        GxD9InstanceDraw(h, m);
    }
    GxD9MeshStagesEnd(lastMode);
}

// ---- nodes ----

void GpD9AllInOneInstanceSet(GxPipeNode* node, GpD9InstanceFn fn) { Callbacks(node)->instance = fn; }
GpD9InstanceFn GpD9AllInOneInstanceGet(GxPipeNode* node) { return Callbacks(node)->instance; }
// Null is accepted here and for the render callback: the node bodies test both before calling.
void GpD9AllInOneLightingSet(GxPipeNode* node, GpD9LightingFn fn) { Callbacks(node)->lighting = fn; }
void GpD9AllInOneRenderSet(GxPipeNode* node, GpD9RenderFn fn) { Callbacks(node)->render = fn; }

// The second callback, reinstance, is null for sectors: their node never refreshes a block in
// place, it frees a stale one and builds anew.
GxBool GpD9SectorNodeInit(GxPipeNode* node) {
    *Callbacks(node) = {GpD9SectorInstance, nullptr, [](void* o) { GpD9SectorLighting(static_cast<GpWorldLeaf*>(o)); },
                        GpD9DefaultRender};
    return GX_TRUE;
}

// Atomics do get a reinstance callback, which refills the existing block when vertices were
// changed or interpolated.
GxBool GpD9AtomicNodeInit(GxPipeNode* node) {
    *Callbacks(node) = {GpD9AtomicInstance, GpD9AtomicReinstance,
                        [](void* o) { GpD9AtomicLighting(static_cast<GpAtomic*>(o)); }, GpD9DefaultRender};
    return GX_TRUE;
}

// Finds or builds the sector's block, then lights and draws it. An empty sector counts as success,
// while a block that can't be had returns GX_FALSE.
GxBool GpD9SectorNodeBody(GxPipeNode* node, const GxPipeRunParams* params) {
    auto* sector = static_cast<GpWorldLeaf*>(params->object);
    if (!sector || sector->vertexCount == 0 || !sector->meshList || sector->meshList->meshCount == 0) return GX_TRUE;
    const GpD9AllInOneCallbacks* cb = Callbacks(node);
    GpWorld* world = GxD9CurrentWorld();
    // Without a current world the flags are 0: the sector is taken as not native and is drawn with
    // no texture or pre-lit colours.
    const uint32_t worldFlags = world ? world->format : 0;
    if (!(worldFlags & gpGEOMNATIVE)) {
        GxArenaEntry* entry = sector->resEntry;
        // The block carries the serial of the mesh list it was built from. If the list was rebuilt
        // the serials differ, and the block's indices and mesh records no longer describe it.
        if (entry && GpD9InstanceOf(entry)->serial == sector->meshList->serial) {
            GxArenaEntryUse(entry);
        } else if (entry) {
            GxArenaEntryFree(entry);
        }
        // The slot is read again, which relies on the free above having emptied it. With
        // gpGEOMINSTANCEONLY the block is allocated outside the arena, so the arena can't give it
        // up.
        if (!sector->resEntry && !MeshesInstance(sector, sector, gpD9OBJECTSECTOR, &sector->resEntry, sector->meshList,
                                                 cb->instance, (worldFlags & gpGEOMINSTANCEONLY) ? GX_TRUE : GX_FALSE,
                                                 KeptIndicesOf(sector, g_instances.sectorIndicesOffset)))
            return GX_FALSE;
    }
    // Reached empty by a native world's sector that holds no block, since none is built for it
    // here.
    if (!sector->resEntry) return GX_FALSE;
    if (worldFlags & gpGEOMINSTANCEONLY) return GX_TRUE;
    if (cb->lighting) cb->lighting(sector);
    // Sector positions are already in world space, so there is no matrix to give and no scale that
    // would call for renormalised normals.
    GxD9WorldMatrixLoad(nullptr);
    GxD9RenderStatePut(D3DRS_NORMALIZENORMALS, FALSE);
    if (cb->render) cb->render(sector->resEntry, sector, gpD9OBJECTSECTOR, worldFlags);
    return GX_TRUE;
}

// The atomic pipeline's node: (re)instances the geometry's meshes when stale, then lights and draws them with its
// world matrix (normals renormalised when scaled); GX_TRUE when there is nothing to draw, GX_FALSE on failure.
GxBool GpD9AtomicNodeBody(GxPipeNode* node, const GxPipeRunParams* params) {
    auto* atomic = static_cast<GpAtomic*>(params->object);
    GpGeom* geometry = atomic ? atomic->geometry : nullptr;
    if (!geometry || geometry->vertexCount <= 0 || !geometry->meshList || geometry->meshList->meshCount == 0)
        return GX_TRUE;
    const GpD9AllInOneCallbacks* cb = Callbacks(node);
    const uint32_t flags = geometry->format;
    // With a single pose the vertices are the same for each atomic using the geometry, so they
    // share one block kept by the geometry. With several poses each atomic has its own
    // interpolated vertices and so its own block.
    GxArenaEntry** slot = geometry->poseCount == 1 ? &geometry->resEntry : &atomic->resEntry;
    void* owner = geometry->poseCount == 1 ? static_cast<void*>(geometry) : static_cast<void*>(atomic);
    if (flags & gpGEOMNATIVE) {
        // A native block belongs to the geometry whatever the number of poses.
        slot = &geometry->resEntry;
    } else {
        GxArenaEntry* entry = *slot;
        if (entry && GpD9InstanceOf(entry)->serial == geometry->meshList->serial) {
            // Several poses lead here on each draw even with no lock flags. That matters because
            // one atomic clears the flags of a geometry that others share, and the others must
            // still refresh their own blocks.
            if (geometry->lockFlags != 0 || geometry->poseCount > 1) {
                if (cb->reinstance && !cb->reinstance(atomic, entry, cb->instance)) {
                    // A block whose refill failed may hold half-written vertices, so it is given
                    // up and the next draw builds a new one.
                    GxArenaEntryFree(entry);
                    return GX_FALSE;
                }
                atomic->interpFlags &= ~uint32_t(gpINTERPVERTICESSTALE);
                geometry->lockFlags = 0;
            }
            GxArenaEntryUse(entry);
        } else {
            if (entry) GxArenaEntryFree(entry);
            // The atomic is the object to build from, while the owner may be the geometry: it has
            // to match the slot, since GpD9InstanceDataDestroy finds the geometry through the
            // owner's type.
            if (!MeshesInstance(atomic, owner, gpD9OBJECTATOMIC, slot, geometry->meshList, cb->instance,
                                (flags & gpGEOMINSTANCEONLY) ? GX_TRUE : GX_FALSE,
                                KeptIndicesOf(geometry, g_instances.geomIndicesOffset)))
                return GX_FALSE;
            // The new block was filled from the geometry as it stands now, so changes flagged
            // earlier are already in it.
            geometry->lockFlags = 0;
        }
    }
    if (!*slot) return GX_FALSE;
    if (flags & gpGEOMINSTANCEONLY) return GX_TRUE;
    if (cb->lighting) cb->lighting(atomic);
    GxFrame* frame = GpAtomicGetFrame(atomic);
    const GxMatrix* world = frame ? GxFrameGetLTM(frame) : nullptr;
    GxD9WorldMatrixLoad(world);
    DWORD lighting = 0, normalize = FALSE;
    GxD9RenderStatePeek(D3DRS_LIGHTING, &lighting);
    // Normals matter only when the device lights. A matrix flagged as identity or normal has rows
    // of unit length and needs no measuring.
    if (lighting && world && !(world->flags & (gxMATRIXIDENTITY | gxMATRIXNORMAL))) {
        for (const GxV3d* row : {&world->right, &world->up, &world->at}) {
            // The squared length avoids a square root. The limits let scales of about 0.95 to 1.05
            // pass: 1.04 gives 1.0816 and is left alone, 1.06 gives 1.1236 and turns renormalising
            // on. One row out of range is enough.
            const float sq = row->x * row->x + row->y * row->y + row->z * row->z;
            if (sq > 1.1f || sq < 0.9f) normalize = TRUE;
        }
    }
    GxD9RenderStatePut(D3DRS_NORMALIZENORMALS, normalize);
    if (cb->render) cb->render(*slot, atomic, gpD9OBJECTATOMIC, flags);
    return GX_TRUE;
}

namespace {
// Supplies a body and an init function only. The private data size makes room for the callbacks
// that the init function fills and the body reads.
GxPipeNodeDef g_sectorDef = {"nodeD3D9WorldSectorAllInOne.csl",
                             GpD9SectorNodeBody,
                             nullptr,
                             nullptr,
                             GpD9SectorNodeInit,
                             nullptr,
                             nullptr,
                             nullptr,
                             0,
                             nullptr,
                             nullptr,
                             0,
                             nullptr,
                             int32_t(sizeof(GpD9AllInOneCallbacks)),
                             0,
                             0};
GxPipeNodeDef g_atomicDef = {"nodeD3D9AtomicAllInOne.csl",
                             GpD9AtomicNodeBody,
                             nullptr,
                             nullptr,
                             GpD9AtomicNodeInit,
                             nullptr,
                             nullptr,
                             nullptr,
                             0,
                             nullptr,
                             nullptr,
                             0,
                             nullptr,
                             int32_t(sizeof(GpD9AllInOneCallbacks)),
                             0,
                             0};
}  // namespace

GxPipeNodeDef* GpD9SectorNodeGet() { return &g_sectorDef; }
GxPipeNodeDef* GpD9AtomicNodeGet() { return &g_atomicDef; }

// ---- default pipelines ----

GxBool GpD9SectorPipeCreate() {
    GxPipelineModuleData* d = GxPipelineModuleDataGet();
    if (!d) return GX_FALSE;
    d->deviceSectorPipe = GxRenderPipeOfOneNode(&g_sectorDef, gxPIPEBUILDERWORLD, 0);
    GpWorldLeafDefaultPipeSet(nullptr);
    return d->deviceSectorPipe ? GX_TRUE : GX_FALSE;
}

void GpD9SectorPipeDestroy() {
    GpWorldLeafDefaultPipeSet(nullptr);
    GxPipelineModuleData* d = GxPipelineModuleDataGet();
    if (!d) return;
    GxRenderPipeDispose(d->deviceSectorPipe);
    // Both pointers are cleared so that neither is left naming the disposed pipe.
    d->deviceSectorPipe = d->sectorPipe = nullptr;
}

GxBool GpD9AtomicPipeCreate() {
    GxPipelineModuleData* d = GxPipelineModuleDataGet();
    if (!d) return GX_FALSE;
    d->deviceAtomicPipe = GxRenderPipeOfOneNode(&g_atomicDef, gxPIPEBUILDERWORLD, 0);
    // Lights and shader cache are opened only once the pipe exists, so a failure here leaves
    // nothing to close.
    if (!d->deviceAtomicPipe) return GX_FALSE;
    GpAtomicDefaultPipeSet(nullptr);
    GpD9HardwareLightsOpen();
    GpD9ShaderCacheOpen();
    return GX_TRUE;
}

// The list is emptied before its pool goes, because the nodes live in the pool. The loop ends
// since each call takes out the head. Shader cache and lights are then closed in the reverse of
// the order in which GpD9AtomicPipeCreate opened them.
void GpD9AtomicPipeDestroy() {
    while (g_instances.dynamic) GpD9DynamicGeometryRemove(g_instances.dynamic->geometry);
    if (g_instances.dynamicPool) GxBlockPoolDispose(g_instances.dynamicPool);
    // Lets a later GpD9DynamicGeometryAdd make a new pool.
    g_instances.dynamicPool = nullptr;
    GpD9ShaderCacheClose();
    GpD9HardwareLightsClose();
    GpAtomicDefaultPipeSet(nullptr);
    GxPipelineModuleData* d = GxPipelineModuleDataGet();
    if (!d) return;
    GxRenderPipeDispose(d->deviceAtomicPipe);
    d->deviceAtomicPipe = d->atomicPipe = nullptr;
}

// ---- attach, instance flags, dynamic geometries ----

GxBool GpD9WorldExtensionsRegister() {
    if (GxEngineAddExtension(0, gpD9INSTANCEFLAGSID, NoData, NoData) < 0) return GX_FALSE;
    // Registration stops at the first failure. Offsets not reached keep -1, so the code using them
    // treats that storage as absent.
    g_instances.geomFlagsOffset = GpGeomAddExtension(4, gpD9INSTANCEFLAGSID, FlagsConstruct, FlagsConstruct, FlagsCopy);
    if (g_instances.geomFlagsOffset < 0) return GX_FALSE;
    g_instances.sectorFlagsOffset =
        GpWorldLeafAddExtension(4, gpD9INSTANCEFLAGSID, FlagsConstruct, FlagsConstruct, FlagsCopy);
    if (g_instances.sectorFlagsOffset < 0) return GX_FALSE;
    // Kept indices: memory of the driver's own, never streamed.
    constexpr int32_t size = int32_t(sizeof(BuiltIndices*));
    g_instances.geomIndicesOffset =
        GpGeomAddExtension(size, gpD9BUILTINDICESID, BuiltIndicesConstruct, BuiltIndicesDestruct, BuiltIndicesCopy);
    g_instances.sectorIndicesOffset = GpWorldLeafAddExtension(size, gpD9BUILTINDICESID, BuiltIndicesConstruct,
                                                              BuiltIndicesDestruct, BuiltIndicesCopy);
    return g_instances.geomIndicesOffset >= 0 && g_instances.sectorIndicesOffset >= 0 ? GX_TRUE : GX_FALSE;
}

GxBool GpD9WorldDriverAttach() {
    GxBool ok = GpD9LightExtensionAttach();
    ok = ok && GpD9WorldExtensionsRegister();
    void (*current)() = GxD9ResetNotifyGet();
    // Attaching twice would otherwise store GpD9ResetNotify as its own predecessor, and a reset
    // would then call itself without end.
    if (current != GpD9ResetNotify) g_instances.previousNotify = current;
    GxD9ResetNotifySet(GpD9ResetNotify);
    return ok;
}

// Does nothing for a null geometry or before the extension is registered; the matching getter then
// returns 0. The sector pair below follows the same rule.
void GpD9GeometryFlagsSet(GpGeom* geometry, uint32_t flags) {
    if (geometry && g_instances.geomFlagsOffset >= 0)
        std::memcpy(reinterpret_cast<uint8_t*>(geometry) + g_instances.geomFlagsOffset, &flags, 4);
}
uint32_t GpD9GeometryFlagsGet(const GpGeom* geometry) {
    uint32_t flags = 0;
    if (geometry && g_instances.geomFlagsOffset >= 0)
        std::memcpy(&flags, reinterpret_cast<const uint8_t*>(geometry) + g_instances.geomFlagsOffset, 4);
    return flags;
}
void GpD9SectorFlagsSet(GpWorldLeaf* sector, uint32_t flags) {
    if (sector && g_instances.sectorFlagsOffset >= 0)
        std::memcpy(reinterpret_cast<uint8_t*>(sector) + g_instances.sectorFlagsOffset, &flags, 4);
}
uint32_t GpD9SectorFlagsGet(const GpWorldLeaf* sector) {
    uint32_t flags = 0;
    if (sector && g_instances.sectorFlagsOffset >= 0)
        std::memcpy(&flags, reinterpret_cast<const uint8_t*>(sector) + g_instances.sectorFlagsOffset, 4);
    return flags;
}

void GpD9DynamicGeometryAdd(GpGeom* geometry) {
    // A geometry is listed once at most, which is why the removal can stop at its first match.
    for (DynamicNode* n = g_instances.dynamic; n; n = n->next)
        if (n->geometry == geometry) return;
    if (!g_instances.dynamicPool) g_instances.dynamicPool = GxBlockPoolNew(sizeof(DynamicNode), 128, 4, kBlockHint);
    // Running out of memory is not reported: the geometry stays unlisted and a device reset won't
    // mark it.
    if (!g_instances.dynamicPool) return;
    auto* node = static_cast<DynamicNode*>(GxBlockPoolTake(g_instances.dynamicPool, kBlockHint));
    if (!node) return;
    node->geometry = geometry;
    node->next = g_instances.dynamic;
    g_instances.dynamic = node;
}

void GpD9DynamicGeometryRemove(GpGeom* geometry) {
    // Walks the links rather than the nodes, so taking out the head works like taking out any
    // other node. A geometry that isn't listed is passed over silently.
    for (DynamicNode** p = &g_instances.dynamic; *p; p = &(*p)->next) {
        if ((*p)->geometry != geometry) continue;
        DynamicNode* node = *p;
        *p = node->next;
        node->geometry = nullptr;
        GxBlockPoolGive(g_instances.dynamicPool, node);
        return;
    }
}

int32_t GpD9DynamicGeometryCount() {
    int32_t n = 0;
    for (DynamicNode* d = g_instances.dynamic; d; d = d->next) ++n;
    return n;
}

// Marks the listed geometries as changed, replacing their lock flags. The blocks stay: at the next
// draw GpD9AtomicNodeBody finds a matching serial with non-zero lock flags and calls the
// reinstance callback to refill the vertices.
void GpD9ResetNotify() {
    if (g_instances.previousNotify) g_instances.previousNotify();
    for (DynamicNode* n = g_instances.dynamic; n; n = n->next) n->geometry->lockFlags = gpD9INSTANCEDYNAMIC;
}

namespace {
// Filled by position, so the order must follow the fields of GpWorldDeviceHooks.
const GpWorldDeviceHooks g_hooks = {GpD9WorldDriverAttach,      GpD9AtomicPipeCreate,      GpD9AtomicPipeDestroy,
                                    GpD9SectorPipeCreate,       GpD9SectorPipeDestroy,     GpD9NativeGeometryExtRead,
                                    GpD9NativeGeometryExtWrite, GpD9NativeGeometryExtSize, GpD9NativeSectorExtRead,
                                    GpD9NativeSectorExtWrite,   GpD9NativeSectorExtSize};
}  // namespace

const GpWorldDeviceHooks* GpD9WorldDeviceHooks() { return &g_hooks; }
