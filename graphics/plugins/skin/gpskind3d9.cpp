// The skin pipelines of the Direct3D 9 driver: capability words, the skin
// node, instancing with its vertex layouts and refills, the choice between
// processor and vertex-shader skinning, and both draws.
#include <algorithm>
#include <cstring>

#include "d3d9/gxd3d9fill.h"
#include "d3d9/gxd3d9lights.h"
#include "graphics/gxd3d9state.h"
#include "d3d9/gxd3d9vbuffer.h"
#include "graphics/gxengine.h"
#include "plugins/skin/gpskininternal.h"

using namespace gpskin;

namespace {

// With eight texture coordinate sets the fullest layout has 14 elements: position, normal,
// tangent, colour, eight sets, weights and indices. Arrays of this size add one place for the end
// marker.
constexpr int32_t kMaxElements = 16;
// Discarding gives up the old contents of the whole buffer, so whoever locks this way must write
// every attribute the buffer holds.
constexpr uint32_t kLockWhole = D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK;
constexpr int32_t kStagingRegisters = 256;
constexpr int32_t kLightBlockStart = 4;

// The constant staging block: c0-c3 world x view x projection, the light block from c4.
GpD9Float4 g_staging[kStagingRegisters];

// The cast holds because both node definitions below ask for sizeof(GpSkinNodeCallbacks) bytes of
// private data.
GpSkinNodeCallbacks* Callbacks(GxPipeNode* node) { return static_cast<GpSkinNodeCallbacks*>(node->privateData); }

IDirect3DDevice9* SkinDevice() { return GxD9DeviceStateGet()->device; }

// Ignores the material: the descriptor alone selects the shader, and the register slots come back
// through the last argument.
IDirect3DVertexShader9* GenericFind(GpMtl*, GpD9ShaderDesc desc, GpD9ShaderSlots* slots) {
    return GpD9ShaderFind(desc, slots);
}
void AtomicLighting(void* object) { GpD9AtomicLighting(static_cast<GpAtomic*>(object)); }
void ShaderEnd(GpAtomic*) {}

bool HasShaderSkinning() { return G().caps.shaderSkinning != 0; }

// The five shader hooks stay null on a device without shader skinning. GpSkinNodeBody tests four
// of them before it picks ShaderDraw, so a node set up that way draws through FixedDraw.
GxBool NodeInitGeneric(GxPipeNode* node) {
    GpSkinNodeCallbacks* cb = Callbacks(node);
    *cb = {GpD9DefaultRender, AtomicLighting, nullptr, nullptr, nullptr, nullptr, nullptr};
    if (HasShaderSkinning()) {
        cb->begin = GpSkinShaderDescBegin;
        cb->lights = GpD9ShaderLightsCollect;
        cb->find = GenericFind;
        cb->meshDraw = GpSkinShaderMeshDraw;
        cb->end = ShaderEnd;
    }
    return GX_TRUE;
}

// Copies whatever GpSkinMatFXCallbacksSet has stored by now, with the skin defaults standing in
// for null entries. A later registration does not reach a node that has already been initialised.
GxBool NodeInitMatFX(GxPipeNode* node) {
    GpSkinNodeCallbacks* cb = Callbacks(node);
    *cb = {G().matfxRender ? G().matfxRender : GpD9DefaultRender,
           AtomicLighting,
           nullptr,
           nullptr,
           nullptr,
           nullptr,
           nullptr};
    if (HasShaderSkinning()) {
        cb->begin = GpSkinShaderDescBegin;
        cb->lights = GpD9ShaderLightsCollect;
        cb->find = G().matfxFind ? G().matfxFind : GenericFind;
        cb->meshDraw = G().matfxMeshDraw ? G().matfxMeshDraw : GpSkinShaderMeshDraw;
        cb->end = ShaderEnd;
    }
    return GX_TRUE;
}

GxPipeNodeDef g_nodeGeneric = {"nodeD3D9SkinAtomicAllInOne.csl",
                               GpSkinNodeBody,
                               nullptr,
                               nullptr,
                               NodeInitGeneric,
                               nullptr,
                               nullptr,
                               nullptr,
                               0,
                               nullptr,
                               nullptr,
                               0,
                               nullptr,
                               int32_t(sizeof(GpSkinNodeCallbacks)),
                               0,
                               0};
// Differs from g_nodeGeneric only in its init function. The body is shared, and the callbacks
// stored by init make the two behave differently.
GxPipeNodeDef g_nodeMatFX = {"nodeD3D9SkinAtomicAllInOne.csl",
                             GpSkinNodeBody,
                             nullptr,
                             nullptr,
                             NodeInitMatFX,
                             nullptr,
                             nullptr,
                             nullptr,
                             0,
                             nullptr,
                             nullptr,
                             0,
                             nullptr,
                             int32_t(sizeof(GpSkinNodeCallbacks)),
                             0,
                             0};

GxRenderPipe* PipeMake(GxPipeNodeDef* def, int32_t type) { return GxRenderPipeOfOneNode(def, gpSKINPLUGINID, type); }

// ---- skin facts ----

GpSkinData* SkinOf(const GpAtomic* a) { return a && a->geometry ? GpSkinGeometryQuerySkin(a->geometry) : nullptr; }

// The material-effects plug-in's answer, asked only while it is attached to this engine.
int32_t MatFXTypeOf(const GpMtl* m) {
    // Zero also stands for no material and no registered query, and GpSkinAtomicStaticTarget
    // treats it as a material that does not force the static buffer.
    if (!m || !G().matfxEffectType || GxEngineExtensionOffset(kMatFXPluginID) < 0) return 0;
    return G().matfxEffectType(m);
}

// Picks the first type the device reports, going from finer to coarser components while keeping
// enough of them for w weights. Three weights take DEC3N first, which packs into 4 bytes where
// USHORT4N needs 8. D3DCOLOR ends each list because Direct3D 9 has no capability bit for it, so it
// needs no test.
uint8_t WeightType(int32_t w, uint32_t caps) {
    if (w == 2) {
        if (caps & D3DDTCAPS_USHORT2N) return D3DDECLTYPE_USHORT2N;
        if (caps & D3DDTCAPS_SHORT2N) return D3DDECLTYPE_SHORT2N;
        if (caps & D3DDTCAPS_DEC3N) return D3DDECLTYPE_DEC3N;
        if (caps & D3DDTCAPS_UBYTE4N) return D3DDECLTYPE_UBYTE4N;
        return D3DDECLTYPE_D3DCOLOR;
    }
    if (w == 3) {
        if (caps & D3DDTCAPS_DEC3N) return D3DDECLTYPE_DEC3N;
        if (caps & D3DDTCAPS_USHORT4N) return D3DDECLTYPE_USHORT4N;
        if (caps & D3DDTCAPS_SHORT4N) return D3DDECLTYPE_SHORT4N;
        if (caps & D3DDTCAPS_UBYTE4N) return D3DDECLTYPE_UBYTE4N;
        return D3DDECLTYPE_D3DCOLOR;
    }
    if (caps & D3DDTCAPS_USHORT4N) return D3DDECLTYPE_USHORT4N;
    if (caps & D3DDTCAPS_SHORT4N) return D3DDECLTYPE_SHORT4N;
    if (caps & D3DDTCAPS_UBYTE4N) return D3DDECLTYPE_UBYTE4N;
    return D3DDECLTYPE_D3DCOLOR;
}

// ---- vertex layout ----

struct Layout {
    D3DVERTEXELEMENT9 elements[kMaxElements + 1];
    int32_t count = 0;
};

// The stream's stride doubles as the offset of the next element and must start at zero. A FLOAT3
// position lands at 0, a FLOAT3 normal at 12 and a colour at 24, which leaves a stride of 28. The
// served bits collect in the stream's elements mask, by which Refill decides whether a request
// concerns that stream.
void Add(Layout& l, GpD9InstanceHeader* h, int32_t stream, uint8_t type, uint8_t usage, uint8_t index,
         uint16_t served) {
    GpD9VertexStream& s = h->streams[stream];
    l.elements[l.count++] = {WORD(stream), WORD(s.stride), type, D3DDECLMETHOD_DEFAULT, usage, index};
    s.stride += uint32_t(GpD9DeclTypeSize(type));
    s.elements = uint16_t(s.elements | served);
}

// Tells three kinds of buffer apart: managed space goes back to the static allocator, an unmanaged
// buffer at offset 0 that is not held is relinquished whole, and ring space is simply forgotten.
// The size given back is worked out from stride and totalVertexCount, so it has to run before the
// strides are rebuilt. Clearing each stream afterwards gives Add its zero strides and masks.
void StreamsGiveBack(GpD9InstanceHeader* h) {
    for (GpD9VertexStream& s : h->streams) {
        if (s.buffer) {
            if (s.managed)
                GxD9StaticVertexFree(s.stride, s.stride * h->totalVertexCount, s.buffer, s.offset);
            else if (s.offset == 0 && !s.held)
                GxD9DynamicBufferRelinquish(s.buffer);
        }
        std::memset(&s, 0, sizeof s);
    }
    if (h->declaration) GxD9VertexDeclRelease(h->declaration);
    h->declaration = nullptr;
}

// Sorts the attributes into one or two streams, gets the declaration, then finds memory for each
// stream. It writes no vertex data, so the caller must refill afterwards. A false return can leave
// the header with only some of its buffers.
bool LayoutBuild(GpAtomic* atomic, GpD9InstanceHeader* h, bool hierarchy) {
    GpGeom* g = atomic->geometry;
    const GpSkinData* skin = GpSkinGeometryQuerySkin(g);
    const GpSkinCaps& caps = G().caps;
    StreamsGiveBack(h);
    const uint32_t inst = GpD9GeometryFlagsGet(g);
    const bool hw = skin && skin->hardwarePath;
    int32_t streams = 1;
    // A second stream separates what changes from what stays. That happens when the geometry is
    // flagged dynamic, or when the processor skins into dynamic space. Otherwise last equals 0 and
    // all attributes share stream 0.
    if ((inst & gpD9INSTANCEDYNAMIC) || (!hw && hierarchy && skin && !GpSkinAtomicStaticTarget(atomic))) {
        streams = 2;
        GpD9DynamicGeometryAdd(g);
    }
    const int32_t last = streams - 1;
    Layout l;
    const bool normals = g->format & gpGEOMNORMALS;
    const bool prelit = g->format & gpGEOMPRELIT;
    const uint8_t normalType = (caps.declTypes & D3DDTCAPS_DEC3N) ? D3DDECLTYPE_DEC3N : D3DDECLTYPE_FLOAT3;
    // A bit in inst moves its attribute to stream 0: 2 for positions, 4 for normals, 8 for colours
    // and 16 << i for texture set i. The rest go to the last stream.
    if (hw) {
        h->streams[(inst & 2) ? 0 : last].elements = 0;
        Add(l, h, (inst & 2) ? 0 : last, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 2);
        if (normals) Add(l, h, (inst & 4) ? 0 : last, normalType, D3DDECLUSAGE_NORMAL, 0, 4);
        // Tangents derive from positions and texture coordinates, hence the mask 0xFF2, which is
        // bit 2 plus the eight bits of 0xFF0. They add no served bit, so a partial refill reaches
        // them only if another attribute in the same stream causes the lock.
        if (inst & gpD9INSTANCETANGENTS) Add(l, h, (inst & 0xFF2) ? 0 : last, normalType, D3DDECLUSAGE_TANGENT, 0, 0);
        if (prelit) Add(l, h, (inst & 8) ? 0 : last, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 8);
        for (int32_t i = 0; i < g->texCoordSetCount; ++i)
            Add(l, h, (inst & (16u << i)) ? 0 : last,
                uint8_t(GpD9TexCoordTypePick(reinterpret_cast<const GxV2d*>(g->texCoords[i]), g->vertexCount)),
                D3DDECLUSAGE_TEXCOORD, uint8_t(i), uint16_t(16u << i));
        const int32_t w = skin->maxWeights;
        // A single weight needs no element. Weights and indices serve no refill bit and are
        // written only when Refill is asked for everything.
        if (w > 1) Add(l, h, last, WeightType(w, caps.declTypes), D3DDECLUSAGE_BLENDWEIGHT, 0, 0);
        const uint8_t indexType = w >= 3
                                      ? ((caps.declTypes & D3DDTCAPS_UBYTE4) ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_SHORT4)
                                      : D3DDECLTYPE_SHORT2;
        Add(l, h, last, indexType, D3DDECLUSAGE_BLENDINDICES, 0, 0);
    } else {
        // Position and normal must be the first two elements of stream 0 and must be plain floats,
        // because SoftwareSkin writes positions at the start of each vertex and normals 12 bytes
        // later.
        Add(l, h, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 2);
        if (normals) Add(l, h, 0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 4);
        if (prelit) Add(l, h, (inst & 8) ? 0 : last, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 8);
        for (int32_t i = 0; i < g->texCoordSetCount; ++i)
            Add(l, h, (inst & (16u << i)) ? 0 : last, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, uint8_t(i),
                uint16_t(16u << i));
    }
    l.elements[l.count] = D3DDECL_END();
    if (!GxD9VertexDeclAcquire(l.elements, &h->declaration) || !h->declaration) return false;
    // Two streams put stream 0 in dynamic space even when the static one turns out empty.
    const bool dynamicFirst = streams == 2;
    while (streams > 1 && h->streams[streams - 1].stride == 0) --streams;
    const uint32_t vc = h->totalVertexCount;
    for (int32_t k = 0; k < streams; ++k) {
        GpD9VertexStream& s = h->streams[k];
        const bool wantStatic = !dynamicFirst || k == 1;
        // Static space is a piece of a larger buffer. In a two-stream layout both streams share
        // one base vertex, so the offset of stream 1 can only be expressed through stream offsets.
        // A device without them gets a whole buffer for stream 1 instead, starting at offset 0.
        if (wantStatic && (!dynamicFirst || caps.streamOffset)) {
            UINT offset = 0;
            if (!GxD9StaticVertexAlloc(s.stride, s.stride * vc, &s.buffer, &offset) || !s.buffer) return false;
            s.offset = offset;
            s.managed = 1;
        } else {
            s.managed = 0;
            s.offset = 0;
            // Ring space moves from draw to draw. With two streams and no stream offsets, the
            // moving base vertex would shift stream 1 as well, so that case takes a whole buffer
            // of its own.
            if (!hw && k == 0 && (caps.streamOffset || streams == 1)) {
                s.held = 1;  // space from the dynamic ring at every draw
            } else if (!GxD9DynamicBufferAcquire(s.stride * vc, &s.buffer) || !s.buffer) {
                return false;
            }
        }
    }
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    // Two streams leave the offsets to the stream binding, so meshes count from their own first
    // vertex.
    if (streams == 2) {
        h->streamOffsets = caps.streamOffset;
        for (uint32_t i = 0; i < h->meshCount; ++i) meshes[i].baseVertexIndex = meshes[i].minVertexIndex;
    } else {
        h->streamOffsets = GX_FALSE;
        // One stream folds its byte offset into the base vertex: offset 2800 with stride 28 gives
        // 100, and a mesh whose minVertexIndex is 40 then draws from 140. This needs an offset
        // that is a multiple of the stride.
        const uint32_t base = h->streams[0].stride ? h->streams[0].offset / h->streams[0].stride : 0;
        for (uint32_t i = 0; i < h->meshCount; ++i) meshes[i].baseVertexIndex = base + meshes[i].minVertexIndex;
    }
    return true;
}

// ---- refill ----

void Refill(GpAtomic* atomic, GpD9InstanceHeader* h, uint32_t request) {
    // Writes the requested attributes from the geometry into the existing buffers. The declaration
    // read back from the device, not the geometry format, decides where and in which type each one
    // goes, so this always agrees with what LayoutBuild chose. Positions and normals come from the
    // first pose, unskinned.
    GpGeom* g = atomic->geometry;
    GpSkinData* skin = GpSkinGeometryQuerySkin(g);
    if (!h->declaration) return;
    D3DVERTEXELEMENT9 elements[kMaxElements + 1];
    UINT n = kMaxElements + 1;
    if (FAILED(h->declaration->GetDeclaration(elements, &n))) return;
    uint8_t* locked[2] = {nullptr, nullptr};
    const uint32_t vc = h->totalVertexCount;
    const bool all = request == gpD9ELEMENTALL;
    for (int32_t k = 0; k < 2; ++k) {
        GpD9VertexStream& s = h->streams[k];
        // A held stream with no ring space yet has a null buffer and is passed over here.
        if (!s.buffer || s.stride == 0) continue;
        if (!all && !(s.elements & request)) continue;
        void* p = nullptr;
        // Other data may share this buffer, so only this geometry's range is locked and nothing is
        // discarded.
        if (s.managed || s.offset != 0) {
            if (FAILED(s.buffer->Lock(s.offset, s.stride * vc, &p, D3DLOCK_NOSYSLOCK))) p = nullptr;
        } else {
            if (FAILED(s.buffer->Lock(0, 0, &p, kLockWhole))) p = nullptr;
            // The whole-buffer lock has just thrown away the stream's old contents. Widening the
            // request makes the loop below rewrite its other attributes too: a request of 8 on a
            // stream that serves 8 and 16 becomes 24.
            request |= s.elements;
        }
        locked[k] = static_cast<uint8_t*>(p);
    }
    const GpGeomPose* pose = g->poses;
    uint8_t table[256];
    for (UINT e = 0; e < n && elements[e].Stream != 0xFF; ++e) {
        const D3DVERTEXELEMENT9& el = elements[e];
        // A stream that was not asked for, or whose lock failed, has a null pointer here, and its
        // elements keep their old contents.
        if (el.Stream > 1 || !locked[el.Stream]) continue;
        uint8_t* dst = locked[el.Stream] + el.Offset;
        const int32_t stride = int32_t(h->streams[el.Stream].stride);
        switch (el.Usage) {
            case D3DDECLUSAGE_POSITION:
                if ((request & 2) && pose) GpD9FillVectors(el.Type, dst, pose->positions, int32_t(vc), stride);
                break;
            case D3DDECLUSAGE_NORMAL:
                if ((request & 4) && pose && pose->normals)
                    GpD9FillVectors(el.Type, dst, pose->normals, int32_t(vc), stride);
                break;
            case D3DDECLUSAGE_TANGENT:
                // Uses the last texture coordinate set. The mask covers positions and all eight
                // sets, since a change in either can change the tangents.
                if ((request & 0xFF2) && pose && g->texCoordSetCount > 0)
                    GpD9TangentsBuild(el.Type, dst, pose->positions,
                                      reinterpret_cast<const GxV2d*>(g->texCoords[g->texCoordSetCount - 1]), h, stride);
                break;
            case D3DDECLUSAGE_TEXCOORD:
                if (el.UsageIndex < g->texCoordSetCount && (request & (16u << el.UsageIndex)))
                    GpD9FillTexCoords(el.Type, dst, reinterpret_cast<const GxV2d*>(g->texCoords[el.UsageIndex]),
                                      int32_t(vc), stride);
                break;
            case D3DDECLUSAGE_COLOR:
                if ((request & 8) && g->prelit) {
                    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
                    // Colours go mesh by mesh because the fill result becomes that mesh's
                    // vertexAlpha, which ShaderDraw reads when it sets vertex alpha. The count is
                    // cut at the end of the vertices: with 100 vertices, a mesh of 20 starting at
                    // 90 fills 10.
                    for (uint32_t i = 0; i < h->meshCount; ++i) {
                        const GpD9MeshInstance& m = meshes[i];
                        if (m.minVertexIndex >= vc) continue;
                        const uint32_t count = std::min(m.vertexCount, vc - m.minVertexIndex);
                        meshes[i].vertexAlpha = GpD9FillColours(dst + size_t(m.minVertexIndex) * stride,
                                                                g->prelit + m.minVertexIndex, int32_t(count), stride);
                    }
                }
                break;
            case D3DDECLUSAGE_BLENDWEIGHT:
                if (all && skin && skin->hardwarePath) {
                    if (skin->maxWeights > 1)
                        for (int32_t v = 0; v < skin->vertexCount; ++v) {
                            float* w = skin->vertexWeights + 4 * v;
                            // Changes the skin's own weights, not just the copy in the buffer. A
                            // first weight above one becomes exactly one and the other three
                            // become zero.
                            if (w[0] > 1.0f) w[0] = 1.0f, w[1] = w[2] = w[3] = 0.0f;
                        }
                    GpD9FillWeights(el.Type, dst, skin->vertexWeights, std::min(int32_t(vc), skin->vertexCount),
                                    stride);
                }
                break;
            case D3DDECLUSAGE_BLENDINDICES:
                if (all && skin && skin->hardwarePath) {
                    // The table turns a bone number into a register offset from the start of the
                    // palette, three registers per bone. Its three cases must match the three ways
                    // ShaderDraw uploads bones, or vertices pick up the wrong matrices. Entries
                    // left at zero point to the first matrix.
                    std::memset(table, 0, sizeof table);
                    const GpHAnimHierarchy* hier = GpSkinAtomicGetHierarchy(atomic);
                    const int32_t nodes = hier ? std::min(hier->numNodes, 256) : 0;
                    if (skin->meshCount) {
                        if (skin->boneCount > 0 && skin->boneRemap[0] >= nodes) skin->boneRemap[0] = 0;
                        for (int32_t b = 0; b < std::min(nodes, skin->boneCount); ++b)
                            if (skin->boneRemap[b] != 0xFF) table[b] = uint8_t(skin->boneRemap[b] * 3);
                    } else if (nodes <= G().caps.boneLimit) {
                        // A hierarchy that fits keeps its own numbering. With 256 constants
                        // boneLimit is 81, so the largest entry is 3 * 80 = 240 and still fits a
                        // byte.
                        for (int32_t b = 0; b < nodes; ++b) table[b] = uint8_t(3 * b);
                    } else {
                        // A larger hierarchy is packed to the bones in use: if usedBones is {4,
                        // 9}, bone 4 maps to 0 and bone 9 to 3.
                        for (int32_t k = 0; k < skin->usedBoneCount; ++k) table[skin->usedBones[k]] = uint8_t(3 * k);
                    }
                    GpD9FillBoneIndices(el.Type, dst, reinterpret_cast<const uint8_t*>(skin->vertexIndices), table,
                                        std::min(int32_t(vc), skin->vertexCount), stride);
                }
                break;
            default: break;
        }
    }
    for (int32_t k = 0; k < 2; ++k)
        if (locked[k]) h->streams[k].buffer->Unlock();
}

// ---- instancing ----

GxBool SkinInstance(void* object, GpD9InstanceHeader* h, GxBool) {
    // Passed to GpD9MeshesInstance as the callback that lays out and first fills a new instance.
    // It also fixes the skinning path, since hardwarePath is set here and then read by
    // LayoutBuild, Refill and the node body.
    auto* atomic = static_cast<GpAtomic*>(object);
    GpGeom* g = atomic->geometry;
    GpSkinData* skin = GpSkinGeometryQuerySkin(g);
    const GpHAnimHierarchy* hier = GpSkinAtomicGetHierarchy(atomic);
    if (skin) {
        // Must come before the next line, because GpSkinAtomicShaderSkinned compares paletteCount
        // with the device's bone limit. A skin split into mesh palettes counts its per-mesh limit,
        // any other skin the bones it uses.
        skin->paletteCount = skin->meshCount ? skin->boneLimit : skin->usedBoneCount;
        // Without a hierarchy there are no bone matrices, so the hardware path is ruled out
        // whatever the device can do.
        skin->hardwarePath = hier ? GpSkinAtomicShaderSkinned(atomic) : GX_FALSE;
    }
    h->totalVertexCount = uint32_t(g->vertexCount);
    if (!LayoutBuild(atomic, h, hier != nullptr)) return GX_FALSE;
    uint32_t request;
    if (skin && skin->hardwarePath) {
        request = gpD9ELEMENTALL;
    } else {
        request = 2;
        if (g->format & gpGEOMNORMALS) request |= 4;
        if (g->format & gpGEOMPRELIT) request |= 8;
        for (int32_t i = 0; i < g->texCoordSetCount; ++i) request |= 16u << i;
        // Dynamic stream 0 is written at draw time, so its attributes are left out now. Normals,
        // colours and one texture set give 2 + 4 + 8 + 16 = 30; with positions and normals in
        // stream 0, bits 6 drop out and 24 remains.
        if (!h->streams[0].managed) request &= ~uint32_t(h->streams[0].elements);
    }
    if (request) Refill(atomic, h, request);
    return GX_TRUE;
}

// ---- palettes ----

const float* PaletteForHardware(GpAtomic* atomic, const GpSkinData* skin, const GpHAnimHierarchy* h) {
    // Shares one palette buffer and one cache key with PaletteForSoftware. A hit needs the same
    // hierarchy, render frame and atomic frame, so repeated draws of one character in a frame
    // build the matrices once. The inverse world comes from the shader state, so ShaderDraw must
    // have set the world matrix first.
    Globals& gl = G();
    const uint16_t frame = GxEngineInstance ? GxEngineInstance->renderFrame : 0;
    const void* atomicFrame = GpAtomicGetFrame(atomic);
    // The software path stores the plain frame number, this one its complement: frame 5 is stamped
    // 65530. Within one frame the two can't match, so a palette in one layout is not taken for the
    // other.
    const uint32_t stamp = uint32_t(uint16_t(~frame));
    if (gl.cache.hierarchy == h && gl.cache.renderFrame == stamp && gl.cache.atomicFrame == atomicFrame)
        return gl.palette;
    D3DMATRIX inv;
    GpD9ShaderInverseWorldGet(&inv);
    GxMatrix iw{};
    iw.right = {inv.m[0][0], inv.m[0][1], inv.m[0][2]};
    iw.up = {inv.m[1][0], inv.m[1][1], inv.m[1][2]};
    iw.at = {inv.m[2][0], inv.m[2][1], inv.m[2][2]};
    iw.pos = {inv.m[3][0], inv.m[3][1], inv.m[3][2]};
    PaletteBuildHardware(gl.palette, skin, h, &iw);
    gl.cache = {h, stamp, atomicFrame};
    return gl.palette;
}

// Tries three sources in order: a palette handed in by the application, the cached one, and a
// fresh build. The caller passes the same sse choice that picks its skinning routine, because the
// two builders are chosen to match it.
const float* PaletteForSoftware(GpAtomic* atomic, const GpSkinData* skin, const GpHAnimHierarchy* h, bool sse) {
    Globals& gl = G();
    const uint16_t frame = GxEngineInstance ? GxEngineInstance->renderFrame : 0;
    const GpSkinPaletteSetting& given = gl.given;
    // A given palette counts only for this hierarchy and render frame and with enough entries. Its
    // layout must suit the routine as well: 3x4 rows go with the x87 code, the other layout with
    // SSE.
    if (given.palette && given.hierarchy == h && given.stamp == frame &&
        given.count >= uint32_t(PaletteEntryCount(skin, h)) && (given.rows3x4 != GX_FALSE) != sse)
        return reinterpret_cast<const float*>(given.palette);
    GxFrame* f = GpAtomicGetFrame(atomic);
    if (gl.cache.hierarchy == h && gl.cache.renderFrame == frame && gl.cache.atomicFrame == f) return gl.palette;
    GxMatrix inverse;
    // Stays null when the atomic has no frame or its matrix cannot be inverted, and the builders
    // then receive null.
    const GxMatrix* iw = nullptr;
    if (f) {
        const GxMatrix* ltm = GxFrameGetLTM(f);
        if (ltm && GxMatrixInverse(&inverse, ltm)) iw = &inverse;
    }
    if (sse)
        PaletteBuildSSE(gl.palette, skin, h, iw);
    else
        PaletteBuildX87(gl.palette, skin, h, iw);
    gl.cache = {h, frame, f};
    return gl.palette;
}

// Writes skinned positions, and normals if present, straight into locked vertex memory; the caller
// holds the lock and releases it. The vertex count is the smaller of the geometry's and the
// skin's, so neither array is overrun. Normals need both the format flag and an actual array in
// the first pose.
void SoftwareSkin(GpAtomic* atomic, GpSkinData* skin, const GpHAnimHierarchy* h, uint8_t* dst, int32_t stride) {
    const GpGeom* g = atomic->geometry;
    const bool sse = UseSSE();
    const float* palette = PaletteForSoftware(atomic, skin, h, sse);
    const int32_t variant = SkinVariant(skin);
    const SkinFn fn = sse ? kSSERoutines[variant] : kX87Routines[variant];
    const bool normals = (g->format & gpGEOMNORMALS) && g->poses[0].normals;
    const int32_t count = std::min(g->vertexCount, skin->vertexCount);
    const uint8_t used0 = skin->usedBoneCount > 0 ? skin->usedBones[0] : 0;
    fn(count, skin->vertexWeights, skin->vertexIndices, palette, dst, g->poses[0].positions,
       normals ? dst + 12 : nullptr, normals ? g->poses[0].normals : nullptr, stride, used0);
}

// ---- the light block after a drop ----

// Lays the staged light block out again for fewer lights of each kind.
void LightsCompact(GpD9Float4* block, GpD9ShaderDesc from, GpD9ShaderDesc to) {
    // The block holds one ambient register, two per directional light, two per point light and
    // four per spot, with one shared register ahead of each group of four points or four spots.
    // One directional and five points take 1 + 2 + 2 + 10 = 15 registers; with four points left it
    // is 1 + 2 + 1 + 8 = 12. The new counts must not exceed the old.
    GpD9Float4 copy[kStagingRegisters];
    const int32_t D = from.lights & 15, P = from.lights >> 4, S = from.spotsTex & 15;
    const int32_t d = to.lights & 15, p = to.lights >> 4, s = to.spotsTex & 15;
    int32_t r = 0, w = 0;
    copy[w++] = block[r++];  // ambient
    // The read position moves past dropped lights as well, so the kinds that follow are still read
    // from their old places.
    for (int32_t i = 0; i < D; ++i, r += 2)
        if (i < d) copy[w++] = block[r], copy[w++] = block[r + 1];
    for (int32_t i = 0; i < P; ++i) {
        if (i % 4 == 0) {
            if (i < p) copy[w++] = block[r];
            ++r;
        }
        if (i < p) copy[w++] = block[r], copy[w++] = block[r + 1];
        r += 2;
    }
    for (int32_t i = 0; i < S; ++i) {
        if (i % 4 == 0) {
            if (i < s) copy[w++] = block[r];
            ++r;
        }
        if (i < s)
            for (int32_t k = 0; k < 4; ++k) copy[w++] = block[r + k];
        r += 4;
    }
    // Copied back from a scratch array in one go, only as many registers as were kept.
    std::memcpy(block, copy, sizeof(GpD9Float4) * size_t(w));
}

// Drops one item from the descriptor: a spot, a point, a directional light, then fog. FALSE when nothing is left.
bool DropOne(GpD9ShaderDesc* desc) {
    // Light counts are packed in nibbles: spots in the low half of spotsTex, points in the high
    // half of lights and directionals in the low half. Taking 16 from lights therefore removes one
    // point, as in 0x21 to 0x11.
    if (desc->spotsTex & 15) {
        desc->spotsTex = uint8_t(desc->spotsTex - 1);
    } else if (desc->lights >> 4) {
        desc->lights = uint8_t(desc->lights - 16);
    } else if (desc->lights & 15) {
        desc->lights = uint8_t(desc->lights - 1);
    } else if (desc->fogEffect & 3) {
        // Fog goes in a single step, whichever type was set.
        desc->fogEffect = uint8_t(desc->fogEffect & ~3);
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Sheds items until the shader's constants and three registers per palette bone fit the limit.
// With 256 registers and 80 bones, 240 are taken and 16 remain for the rest. If a light block is
// given, it is repacked after each drop so that it keeps matching the descriptor. When nothing is
// left to drop, the loop stops even if the total is still too large. Returns whether anything was
// dropped.
bool gpskin::DescriptorFit(GpD9ShaderDesc* desc, int32_t paletteCount, int32_t limit, GpD9Float4* lightBlock) {
    bool dropped = false;
    while (GpD9ShaderConstantCount(*desc) + 3 * paletteCount > limit) {
        const GpD9ShaderDesc before = *desc;
        if (!DropOne(desc)) break;
        if (lightBlock) LightsCompact(lightBlock, before, *desc);
        dropped = true;
    }
    return dropped;
}

namespace {

// The count is in registers of four floats, so one bone matrix of 12 floats counts as three.
void Upload(int32_t reg, const float* data, int32_t count) {
    IDirect3DDevice9* device = SkinDevice();
    if (!device || count <= 0 || reg < 0) return;
    const int32_t limit = G().caps.constantLimit;
    // With a limit of 256, nine registers starting at 250 are cut to six.
    if (reg + count > limit) count = limit - reg;  // never past the device's registers
    if (count > 0) device->SetVertexShaderConstantF(UINT(reg), data, UINT(count));
}

// ---- the two draws ----

void ShaderDraw(GpSkinNodeCallbacks* cb, GpAtomic* atomic, GpD9InstanceHeader* h, GpSkinData* skin,
                const GpHAnimHierarchy* hier) {
    // Order matters throughout: begin fills the descriptor, the world matrix is set before
    // anything derived from it is read, and the lights callback completes the descriptor before a
    // shader is looked up. The descriptor then serves all meshes, so an item dropped for one mesh
    // stays dropped for those after it.
    GpD9ShaderDesc desc{};
    cb->begin(atomic, gpD9OBJECTATOMIC, &desc);
    GxD9RenderStatePut(D3DRS_CLIPPING, TRUE);
    GxFrame* frame = GpAtomicGetFrame(atomic);
    GpD9ShaderWorldSet(frame ? GxFrameGetLTM(frame) : nullptr);
    D3DMATRIX wvp;
    GpD9ShaderWvpGet(&wvp);
    std::memcpy(g_staging, &wvp, sizeof wvp);
    GpD9Float4* end = cb->lights(atomic, gpD9OBJECTATOMIC, g_staging + kLightBlockStart, &desc);
    // A null end means no light registers were staged, and only the four matrix registers are
    // uploaded.
    const int32_t staged = end ? int32_t(end - g_staging) : kLightBlockStart;
    Upload(0, &g_staging[0].x, staged);
    const float* palette = PaletteForHardware(atomic, skin, hier);
    if (h->indexBuffer) GxD9IndexBufferBind(h->indexBuffer);
    GxD9StreamPairBind(h->streams, h->streamOffsets);
    GxD9VertexDeclBind(h->declaration);
    GpD9ShaderSlots slots{};
    // No register is -1, so the first mesh uploads its colour, fog and bones. Later meshes repeat
    // an upload only if the register or the value has changed.
    int32_t lastColourReg = -1, lastFogReg = -1, lastBase = -1;
    GxRGBA lastColour{0, 0, 0, 0};
    // Meshes whose material has both factors at one use the light block as first staged. Other
    // factors cause another upload.
    float ambient = 1.0f, diffuse = 1.0f;
    const int32_t limit = G().caps.constantLimit;
    const int32_t palCount = skin->paletteCount;
    const int32_t nodes = std::min(hier->numNodes, PaletteEntryCount(skin, hier));
    GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
    int32_t runRecord = 0;
    for (uint32_t i = 0; i < h->meshCount; ++i) {
        GpD9MeshInstance& m = meshes[i];
        GpMtl* mtl = m.material;
        const GxRGBA colour = mtl ? mtl->colour : GxRGBA{255, 255, 255, 255};
        GxD9VertexAlphaSet((colour.alpha != 255 || m.vertexAlpha) ? GX_TRUE : GX_FALSE);
        IDirect3DVertexShader9* shader = cb->find(mtl, desc, &slots);
        // A reduced descriptor needs a different shader, whose registers may lie elsewhere. So the
        // lookup is repeated, which refreshes slots, and the repacked lights are sent again.
        if (DescriptorFit(&desc, palCount, limit, g_staging + kLightBlockStart)) {
            shader = cb->find(mtl, desc, &slots);
            GpD9ShaderLightsUpload(g_staging + kLightBlockStart, desc, ambient, diffuse);
        }
        m.vertexShader = shader;
        const float ma = mtl ? mtl->surface.ambient : 1.0f, md = mtl ? mtl->surface.diffuse : 1.0f;
        if (ma != ambient || md != diffuse) {
            GpD9ShaderLightsUpload(g_staging + kLightBlockStart, desc, ma, md);
            ambient = ma;
            diffuse = md;
        }
        if (slots.materialColour != gpD9SHADERNOSLOT &&
            (int32_t(slots.materialColour) != lastColourReg || std::memcmp(&colour, &lastColour, 4) != 0)) {
            GpD9ShaderColourUpload(colour, &slots);
            lastColourReg = slots.materialColour;
            lastColour = colour;
        }
        if (slots.fog != gpD9SHADERNOSLOT && int32_t(slots.fog) != lastFogReg) {
            GpD9ShaderFogUpload(desc, &slots);
            lastFogReg = slots.fog;
        }
        // A shader that names no bone register has its palette placed right after the constants
        // its descriptor calls for.
        const int32_t base = slots.bones != gpD9SHADERNOSLOT ? slots.bones : GpD9ShaderConstantCount(desc);
        // A split skin reuses the same registers for each mesh, so its bones are uploaded per
        // mesh. The record gives a range of bone runs, and the remap gives each bone its slot:
        // slot 5 goes to base + 15. An entry of 0xFF has no slot and is skipped.
        if (skin->meshCount) {
            if (runRecord < skin->meshCount) {
                const int32_t first = skin->meshRuns[2 * runRecord], runs = skin->meshRuns[2 * runRecord + 1];
                for (int32_t r = first; r < first + runs && r < skin->runCount; ++r) {
                    const int32_t f = skin->boneRuns[2 * r], n = skin->boneRuns[2 * r + 1];
                    for (int32_t b = f; b < f + n && b < nodes; ++b)
                        if (skin->boneRemap[b] != 0xFF) Upload(base + 3 * skin->boneRemap[b], palette + 12 * b, 3);
                }
            }
            // Advances even when the records have run out, so record and mesh numbers stay in
            // step.
            ++runRecord;
        } else if (base != lastBase) {
            const int32_t U = skin->usedBoneCount;
            // Bones keep their hierarchy numbers here, but only those in use are sent, with
            // neighbours joined into one call. Used bones 2, 3, 4 and 9 make two uploads: nine
            // registers at base + 6 and three at base + 27.
            if (hier->numNodes <= G().caps.boneLimit && U < hier->numNodes) {
                for (int32_t k = 0; k < U;) {
                    int32_t L = 1;
                    while (k + L < U && skin->usedBones[k + L] == skin->usedBones[k] + L) ++L;
                    const int32_t u = skin->usedBones[k];
                    if (u < nodes) Upload(base + 3 * u, palette + 12 * u, 3 * std::min(L, nodes - u));
                    k += L;
                }
            } else if (hier->numNodes <= G().caps.boneLimit) {
                Upload(base, palette, 3 * nodes);
            } else {
                // Destinations are packed by position in usedBones while the source still follows
                // the hierarchy number. The same bones 2, 3, 4 and 9 now go to base + 0 and base +
                // 9, as the index table in Refill expects.
                for (int32_t k = 0; k < U;) {
                    int32_t L = 1;
                    while (k + L < U && skin->usedBones[k + L] == skin->usedBones[k] + L) ++L;
                    const int32_t u = skin->usedBones[k];
                    if (u < nodes) Upload(base + 3 * k, palette + 12 * u, 3 * std::min(L, nodes - u));
                    k += L;
                }
            }
            lastBase = base;
        }
        cb->meshDraw(h, &m, desc, &slots);
        // The shader is stored in the mesh only for the length of its draw.
        m.vertexShader = nullptr;
    }
    // The only shader hook that may be null here, since the node body does not test it.
    if (cb->end) cb->end(atomic);
}

// Draws both unskinned atomics and those whose vertices the processor has already skinned, so the
// vertex data must be in place before the call.
void FixedDraw(GpSkinNodeCallbacks* cb, GxArenaEntry* entry, GpAtomic* atomic, uint32_t flags) {
    if (cb->lighting) cb->lighting(atomic);
    GxFrame* frame = GpAtomicGetFrame(atomic);
    const GxMatrix* world = frame ? GxFrameGetLTM(frame) : nullptr;
    GxD9WorldMatrixLoad(world);
    DWORD lighting = 0, normalize = FALSE;
    GxD9RenderStatePeek(D3DRS_LIGHTING, &lighting);
    if (lighting) {
        if (G().caps.hardwareTransform) {
            normalize = TRUE;
        } else if (world && !(world->flags & (gxMATRIXIDENTITY | gxMATRIXNORMAL))) {
            for (const GxV3d* row : {&world->right, &world->up, &world->at}) {
                const float sq = row->x * row->x + row->y * row->y + row->z * row->z;
                if (sq > 1.1f || sq < 0.9f) normalize = TRUE;
            }
        }
    }
    GxD9RenderStatePut(D3DRS_NORMALIZENORMALS, normalize);
    if (cb->render) cb->render(entry, atomic, gpD9OBJECTATOMIC, flags);
}

}  // namespace

// ---- pipelines ----

void gpskin::CapsRead() {
    // Clearing first means that a missing capability record leaves every field zero, which selects
    // processor skinning.
    const D3DCAPS9* c = GxD9DeviceCapsGet();
    GpSkinCaps& k = G().caps;
    k = {};
    if (!c) return;
    k.hardwareTransform = (c->DevCaps & 0x10000) ? 1 : 0;
    k.shaderSkinning =
        k.hardwareTransform && (c->VertexShaderVersion & 0xFFFF) >= 0x101 && (c->PixelShaderVersion & 0xFFFF) >= 0x101;
    k.constantLimit = k.shaderSkinning ? int32_t(c->MaxVertexShaderConst) : 0;
    // Twelve registers are kept back from the palette and each bone takes three: 256 constants
    // give 244 / 3 = 81 bones, 96 give 28.
    k.boneLimit = k.shaderSkinning ? int32_t(uint32_t(k.constantLimit - 12) / 3u) : 0;
    // Below twelve the subtraction is negative and wraps to a huge unsigned value. This also
    // covers the zero limit of devices without shader skinning.
    if (k.constantLimit < 12) k.boneLimit = 0;
    k.streamOffset = (c->DevCaps2 & D3DDEVCAPS2_STREAMOFFSET) ? 1 : 0;
    k.declTypes = c->DeclTypes;
}

// Capabilities are read first because the node init functions choose their callbacks from them.
// The second pipeline exists only if the material-effects plug-in is attached, and the result
// depends on the generic one alone.
GxBool gpskin::PipelinesCreate() {
    CapsRead();
    G().pipes[0] = PipeMake(&g_nodeGeneric, gpSKINPIPEGENERIC);
    if (GxEngineExtensionOffset(kMatFXPluginID) >= 0) G().pipes[1] = PipeMake(&g_nodeMatFX, gpSKINPIPEMATFX);
    return G().pipes[0] ? GX_TRUE : GX_FALSE;
}

void gpskin::PipelinesDestroy() {
    for (GxRenderPipe*& p : G().pipes) {
        if (p) GxRenderPipeDispose(p);
        // Cleared pointers make a second call do nothing.
        p = nullptr;
    }
}

const GpSkinCaps* GpSkinCapsGet() { return &G().caps; }
// Only the capability record changes. Callbacks already stored in nodes and the path chosen for
// instanced skins stay as they were.
void GpSkinCapsRefresh() { CapsRead(); }

// Null is accepted for each argument: NodeInitMatFX falls back to the skin defaults, and without
// effectType every material reports type 0.
void GpSkinMatFXCallbacksSet(GpD9RenderFn render, GpSkinShaderFindFn find, GpSkinShaderMeshDrawFn meshDraw,
                             GpSkinMaterialEffectTypeFn effectType) {
    G().matfxEffectType = effectType;
    G().matfxRender = render;
    G().matfxFind = find;
    G().matfxMeshDraw = meshDraw;
}

GxPipeNodeDef* GpSkinNodeGet() { return &g_nodeGeneric; }
GpSkinNodeCallbacks* GpSkinNodeCallbacksGet(GxPipeNode* node) { return node ? Callbacks(node) : nullptr; }

// The answer relies on paletteCount, which SkinInstance sets, and does not look at whether a
// hierarchy is attached; callers check that themselves.
GxBool GpSkinAtomicShaderSkinned(const GpAtomic* atomic) {
    const GpSkinCaps& c = G().caps;
    const GpSkinData* skin = SkinOf(atomic);
    return c.hardwareTransform && c.shaderSkinning && skin && skin->paletteCount <= c.boneLimit ? GX_TRUE : GX_FALSE;
}

// Decides where processor-skinned vertices go: true for the static buffer, false for dynamic
// space. LayoutBuild and the node body must both ask it, so that the streams and the locks agree.
// One mesh with effect type 1 or 3 is enough to make the whole atomic static.
GxBool GpSkinAtomicStaticTarget(const GpAtomic* atomic) {
    if (GpSkinAtomicShaderSkinned(atomic)) return GX_TRUE;
    if (!G().caps.hardwareTransform) return GX_TRUE;
    const GpGeom* g = atomic ? atomic->geometry : nullptr;
    if (g && g->meshList) {
        const GpMesh* meshes = GpMeshListMeshes(g->meshList);
        for (uint32_t i = 0; i < g->meshList->meshCount; ++i) {
            const int32_t t = MatFXTypeOf(meshes[i].material);
            if (t == 1 || t == 3) return GX_TRUE;
        }
    }
    return GX_FALSE;
}

int32_t GpSkinAtomicBoneRegisters(const GpAtomic* atomic) {
    const GpSkinData* skin = SkinOf(atomic);
    return skin ? 3 * skin->paletteCount : 0;
}

void GpSkinShaderDescBegin(GpAtomic* atomic, int32_t, GpD9ShaderDesc* desc) {
    const GpGeom* g = atomic->geometry;
    // The low nibble is left for the spot count and the high one takes the number of texture sets,
    // so two sets give 0x20.
    desc->spotsTex = uint8_t((desc->spotsTex & 0x0F) | (g->texCoordSetCount << 4));
    if (g->format & gpGEOMPRELIT) desc->vertex |= gpD9SHADERPRELIT;
    if (g->format & gpGEOMNORMALS) desc->vertex |= gpD9SHADERNORMALS | gpD9SHADERRENORMALIZE;
    if (g->format & gpGEOMMODULATEMTLCOLOR) desc->vertex |= gpD9SHADERMODULATE;
    void* fog = nullptr;
    void* fogType = nullptr;
    if (GxD9RenderStateRead(14, &fog) && fog && GxD9RenderStateRead(16, &fogType)) {
        const uintptr_t t = reinterpret_cast<uintptr_t>(fogType);
        // Only types 1 to 3 are stored, as the field has two bits. Anything else leaves the
        // descriptor's fog bits alone.
        if (t >= 1 && t <= 3) desc->fogEffect = uint8_t((desc->fogEffect & ~3) | t);
    }
    const GpSkinData* skin = GpSkinGeometryQuerySkin(g);
    if (skin)
        desc->vertex =
            uint8_t((desc->vertex & ~(7 << gpD9SHADERWEIGHTSHIFT)) | ((skin->maxWeights & 7) << gpD9SHADERWEIGHTSHIFT));
}

void GpSkinShaderMeshDraw(GpD9InstanceHeader* header, GpD9MeshInstance* mesh, GpD9ShaderDesc, const GpD9ShaderSlots*) {
    GpD9MeshRenderShader(header, mesh, 0);
}

// Returning the old setting lets a caller put it back afterwards. The palette is held by pointer,
// so its memory must last as long as the setting is in place.
GpSkinPaletteSetting GpSkinPaletteSettingSwap(const GpSkinPaletteSetting& setting) {
    const GpSkinPaletteSetting before = G().given;
    G().given = setting;
    return before;
}

// The skin node: instance, skin on the processor when that path is taken, refill, draw.
GxBool GpSkinNodeBody(GxPipeNode* node, const GxPipeRunParams* params) {
    auto* atomic = static_cast<GpAtomic*>(params->object);
    GpGeom* g = atomic ? atomic->geometry : nullptr;
    // Nothing to draw counts as success.
    if (!g || g->vertexCount <= 0 || !g->meshList || g->meshList->meshCount == 0 || !g->poses) return GX_TRUE;
    GpSkinNodeCallbacks* cb = Callbacks(node);
    // A geometry with one pose keeps its instance on itself, where all atomics that use it can
    // share it. With several poses each atomic needs its own.
    GxArenaEntry** slot = g->poseCount == 1 ? &g->resEntry : &atomic->resEntry;
    void* owner = g->poseCount == 1 ? static_cast<void*>(g) : static_cast<void*>(atomic);
    GxArenaEntry* entry = *slot;
    // A changed serial means the mesh list was rebuilt, so the instance no longer describes it and
    // is made again.
    if (entry && GpD9InstanceOf(entry)->serial != g->meshList->serial) {
        GxArenaEntryFree(entry);
        entry = nullptr;
    }
    if (!entry) {
        if (!GpD9MeshesInstance(atomic, owner, gpD9OBJECTATOMIC, slot, g->meshList, SkinInstance, GX_FALSE))
            return GX_FALSE;
        // Instancing has just filled the buffers from the current geometry, so earlier change
        // marks are settled.
        g->lockFlags = 0;
        entry = *slot;
        if (!entry) return GX_FALSE;
    } else {
        GxArenaEntryUse(entry);
    }
    GpD9InstanceHeader* h = GpD9InstanceOf(entry);
    GpSkinData* skin = GpSkinGeometryQuerySkin(g);
    GpHAnimHierarchy* hier = GpSkinAtomicGetHierarchy(atomic);
    // This block runs on every draw, since the bones may have moved.
    if (skin && !skin->hardwarePath && hier) {
        const bool target = GpSkinAtomicStaticTarget(atomic);
        GpD9VertexStream& s0 = h->streams[0];
        void* p = nullptr;
        if (target) {
            // The buffer kind no longer fits the target, for instance after a material change.
            // LayoutBuild replaces the streams with empty ones, so every attribute is marked for
            // refill.
            if (!s0.managed) {
                if (!LayoutBuild(atomic, h, true)) return GX_FALSE;
                g->lockFlags = gpGEOMLOCKALL;
            }
            if (h->streams[0].buffer &&
                FAILED(h->streams[0].buffer->Lock(h->streams[0].offset, h->streams[0].stride * h->totalVertexCount, &p,
                                                  D3DLOCK_NOSYSLOCK)))
                p = nullptr;
        } else {
            if (s0.managed) {
                if (!LayoutBuild(atomic, h, true)) return GX_FALSE;
                g->lockFlags = gpGEOMLOCKALL;
            }
            GpD9VertexStream& d = h->streams[0];
            // A buffer owned outright is discarded and written from its start; otherwise the
            // vertices get a new place in the ring on each draw.
            if (d.buffer && d.offset == 0 && !d.held) {
                if (FAILED(d.buffer->Lock(0, 0, &p, kLockWhole))) p = nullptr;
            } else {
                IDirect3DVertexBuffer9* ring = nullptr;
                UINT baseVertex = 0;
                if (GxD9DynamicSpaceLock(d.stride, h->totalVertexCount, &ring, &p, &baseVertex) && ring) {
                    d.buffer = ring;
                    d.offset = baseVertex * d.stride;
                    // Without stream offsets the ring position has to go into the meshes: space at
                    // vertex 500 makes a mesh with minVertexIndex 40 draw from 540.
                    if (!h->streamOffsets) {
                        GpD9MeshInstance* meshes = GpD9InstanceMeshes(h);
                        for (uint32_t i = 0; i < h->meshCount; ++i)
                            meshes[i].baseVertexIndex = meshes[i].minVertexIndex + baseVertex;
                    }
                } else {
                    p = nullptr;
                }
            }
            // The space just taken holds none of stream 0's other attributes, so their bits are
            // queued for Refill.
            g->lockFlags = uint16_t(g->lockFlags | d.elements);
        }
        if (p) {
            SoftwareSkin(atomic, skin, hier, static_cast<uint8_t*>(p), int32_t(h->streams[0].stride));
            h->streams[0].buffer->Unlock();
        }
        // Refill would write the unskinned pose over the skinned vertices if these two bits stayed
        // set.
        g->lockFlags = uint16_t(g->lockFlags & ~uint16_t(gpGEOMLOCKPOSITIONS | gpGEOMLOCKNORMALS));
    }
    if (g->lockFlags) {
        Refill(atomic, h, g->lockFlags);
        g->lockFlags = 0;
    }
    atomic->interpFlags &= ~uint32_t(gpINTERPVERTICESSTALE);
    // The shader draw needs the path chosen at instancing, a hierarchy and all four hooks. In
    // every other case, processor-skinned atomics included, the fixed draw takes over.
    if (skin && skin->hardwarePath && hier && cb->begin && cb->lights && cb->find && cb->meshDraw)
        ShaderDraw(cb, atomic, h, skin, hier);
    else
        FixedDraw(cb, entry, atomic, g->format);
    return GX_TRUE;
}
