// Bump mapping: the light point in object space, the bump vertices whose
// second coordinate set is shifted towards the light, and the bump pass.
//
// The colour at a vertex's own coordinates weighted by (1 - height) is
// added to the colour at the shifted coordinates weighted by the height
// there: one pass with pixel shaders, else two blended passes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "plugins/matfx/gpmatfxd9.h"
#include "graphics/gxd3d9bind.h"
#include "graphics/gxd3d9instance.h"
#include "d3d9/gxd3d9fill.h"
#include "graphics/gxd3d9pipes.h"
#include "d3d9/gxd3d9raster.h"
#include "graphics/gxd3d9state.h"
#include "d3d9/gxd3d9vbuffer.h"
#include "graphics/gxengine.h"
#include "graphics/gxv3dops.h"

namespace {

// The vertex format fixes the byte order as position, normal, colour, then two coordinate pairs.
// GpMatFXBumpVertex must keep that same layout, because its size is the stream stride and the
// vertices are written straight into the buffer.
constexpr DWORD kBumpFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX2;
constexpr uint32_t kServedElements = 0xFF6;
constexpr uint8_t kLampType = 3;

// The unit vector, or zero for a zero vector.
GxV3d BumpUnit(const GxV3d& a) {
    // A NaN length also fails the test, so it gives the zero vector as well. A zero result makes
    // the dot products in the callers zero and so leaves the coordinates unshifted.
    const float sq = GxV3dDot(a, a);
    return sq > 0 ? GxV3dTableUnit(a) : GxV3d{0, 0, 0};
}

// One locked stream.
struct Locked {
    // Set only after a successful lock, so a non-null buffer means that an Unlock is owed. The
    // data pointer is at the mesh's first vertex, not at the start of the buffer.
    IDirect3DVertexBuffer9* buffer = nullptr;
    const uint8_t* data = nullptr;
    uint32_t stride = 0;
};

// Points into the caller's declaration array and must not outlive it. A null e means the
// declaration has no such element, and At may be used only when e is set and its stream is locked.
struct Element {
    const D3DVERTEXELEMENT9* e = nullptr;
    const uint8_t* At(const Locked* streams, uint32_t i) const {
        const Locked& s = streams[e->Stream];
        return s.data + size_t(i) * s.stride + e->Offset;
    }
};

GxFrame* CameraFrame() {
    GxCamera* camera = GxEngineInstance ? GxEngineInstance->currentCamera : nullptr;
    return camera ? GxCameraGetFrame(camera) : nullptr;
}

// The neighbours (positions in the index order) of index position j's
// triangle; false when the mesh holds no whole triangle there.
bool Neighbours(D3DPRIMITIVETYPE type, uint32_t j, uint32_t count, uint32_t* o, uint32_t* m) {
    if (type == D3DPT_TRIANGLELIST) {
        // Takes the other two corners in cyclic order: position 4 lies in triangle 3, 4, 5 and
        // gets 5 and 3. A cut-off triangle at the end is refused, as for position 3 of 5.
        const uint32_t first = 3 * (j / 3);
        if (first + 2 >= count) return false;
        *o = first + (j + 1) % 3;
        *m = first + (j + 2) % 3;
        return true;
    }
    if (type == D3DPT_TRIANGLESTRIP) {
        if (count < 3) return false;
        if (j > 1) {
            *o = j - 2, *m = j - 1;
            // Every second triangle of a strip is wound the other way. Position 2 gets 0 and 1,
            // while position 3 gets 2 and 1. The order matters because exchanging the two
            // neighbours negates the axis A built from them in GpMatFXBumpVerticesMake.
            if (j & 1) std::swap(*o, *m);
        } else if (j == 0) {
            *o = 1, *m = 2;
        } else {
            *o = 3 < count ? 3 : 0, *m = 2;
        }
        return *o < count && *m < count;
    }
    // Fans and the rest: the first vertex and the next one along.
    if (count < 3) return false;
    if (j == 0) {
        *o = 1, *m = 2;
    } else {
        *o = 0;
        *m = j + 1 < count ? j + 1 : j - 1;
        if (*m == 0) return false;
    }
    return true;
}

}  // namespace

// Without a frame the current camera's frame serves as the light, and without a camera the result
// is the origin. The mesh's world transform must already be set, since its inverse takes the light
// into object space.
GxV3d GpMatFXBumpLightPoint(GxFrame* frame) {
    GxV3d p = {0, 0, 0};
    if (!frame) frame = CameraFrame();
    if (!frame) return p;
    const GxMatrix* ltm = GxFrameGetLTM(frame);
    D3DMATRIX world;
    GxD9TransformFetch(D3DTS_WORLD, &world);
    GxMatrix w;
    // Clears whatever the four assignments below do not set, so that the inversion reads no
    // uninitialised members.
    std::memset(&w, 0, sizeof w);
    w.right = {world._11, world._12, world._13};
    w.up = {world._21, world._22, world._23};
    w.at = {world._31, world._32, world._33};
    w.pos = {world._41, world._42, world._43};
    GxMatrix inverse;
    GxMatrixInverse(&inverse, &w);
    bool directional = false;
    // The list is circular with its head inside the frame, so the walk ends on returning to the
    // head. The first lamp found decides the kind; a frame without lamps, such as the camera's,
    // counts as a point light.
    for (GxLink* l = frame->objectList.next; l != &frame->objectList; l = l->next) {
        // The link is embedded in the object, so its offset is subtracted to get back to the
        // object's start.
        auto* object =
            reinterpret_cast<GxFramedObject*>(reinterpret_cast<uint8_t*>(l) - offsetof(GxFramedObject, inFrame));
        if (object->object.type != kLampType) continue;
        const uint8_t kind = object->object.subType;
        directional = kind == gpLAMPDIRECTIONAL || kind == gpLAMPSPOT || kind == gpLAMPSOFTSPOT;
        break;
    }
    if (directional) {
        // A lamp shines along its at axis, so the negated axis points towards the light. Spot
        // lamps are handled this way too, and their position is ignored.
        const GxV3d at = {-ltm->at.x, -ltm->at.y, -ltm->at.z};
        GxV3dMapVector(&p, &at, &inverse);
    } else {
        GxV3dMapPoint(&p, &ltm->pos, &inverse);
    }
    return p;
}

// Fills out with one entry per mesh vertex, so it needs room for vertexCount of them. The light is
// in object space and k scales the shift in texture coordinate units. An empty mesh or a missing
// declaration returns true with nothing written.
GxBool GpMatFXBumpVerticesMake(const GpD9InstanceHeader* h, const GpD9MeshInstance* mesh, const GxV3d* lightIn, float k,
                               GpMatFXBumpVertex* out) {
    const uint32_t n = mesh->vertexCount;
    if (n == 0 || !h->declaration) return GX_TRUE;
    D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 1];
    UINT count = MAXD3DDECLLENGTH + 1;
    if (FAILED(h->declaration->GetDeclaration(elements, &count))) return GX_FALSE;
    Element position, normal, colour, tex0, tangent;
    // The declaration ends with a marker element whose stream is 0xFF.
    for (UINT i = 0; i < count && elements[i].Stream != 0xFF; ++i) {
        const D3DVERTEXELEMENT9& e = elements[i];
        // Only streams 0 and 1 are locked below, so an element in another stream is treated as
        // absent.
        if (e.Stream > 1) continue;
        if (e.Usage == D3DDECLUSAGE_POSITION && e.UsageIndex == 0) position.e = &e;
        if (e.Usage == D3DDECLUSAGE_NORMAL && e.UsageIndex == 0) normal.e = &e;
        if (e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex == 0) colour.e = &e;
        if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex == 0) tex0.e = &e;
        if (e.Usage == D3DDECLUSAGE_TANGENT && e.UsageIndex == 0) tangent.e = &e;
    }
    if (!position.e) return GX_FALSE;
    Locked streams[2];
    bool ok = true;
    for (int s = 0; s < 2 && ok; ++s) {
        const GpD9VertexStream& vs = h->streams[s];
        if (!vs.buffer || !(vs.elements & kServedElements) || vs.stride == 0) continue;
        void* data = nullptr;
        // Locks just the mesh's own range, so vertex 0 from here on is the mesh's minVertexIndex.
        // With offset 0, minVertexIndex 100 and stride 32 the lock starts at byte 3200.
        const UINT offset = vs.offset + mesh->minVertexIndex * vs.stride;
        if (FAILED(vs.buffer->Lock(offset, n * vs.stride, &data, D3DLOCK_NOSYSLOCK | D3DLOCK_READONLY)) || !data) {
            ok = false;
            break;
        }
        streams[s] = {vs.buffer, static_cast<const uint8_t*>(data), vs.stride};
    }
    // A declared element whose stream was skipped or failed to lock is an error, since At would
    // otherwise read from a null pointer.
    for (const Element* e : {&position, &normal, &colour, &tex0, &tangent})
        if (e->e && !streams[e->e->Stream].data) ok = false;
    // Every return below has to call this first, and the source vertices cannot be read
    // afterwards.
    auto unlock = [&] {
        for (Locked& s : streams)
            if (s.buffer) s.buffer->Unlock();
    };
    if (!ok) {
        unlock();
        return GX_FALSE;
    }
    auto vec = [&](const Element& e, uint32_t i) {
        float v[3] = {0, 0, 0};
        if (e.e) {
            const uint8_t* p = e.At(streams, i);
            if (e.e->Type == D3DDECLTYPE_FLOAT3)
                std::memcpy(v, p, 12);
            else
                GpD9DecodeVector(e.e->Type, v, p);
        }
        return GxV3d{v[0], v[1], v[2]};
    };
    auto uv = [&](uint32_t i, float coords[2]) {
        coords[0] = coords[1] = 0;
        if (!tex0.e) return;
        const uint8_t* p = tex0.At(streams, i);
        if (tex0.e->Type == D3DDECLTYPE_FLOAT2)
            std::memcpy(coords, p, 8);
        else
            GpD9DecodeTexCoord(tex0.e->Type, coords, p);
    };
    const GxV3d P = {lightIn->x, lightIn->y, lightIn->z};
    // All vertices are copied before any shift is made, because the triangle path reads its
    // neighbours back from out. Both coordinate sets start equal, so a vertex that no usable
    // triangle reaches keeps a zero shift.
    for (uint32_t i = 0; i < n; ++i) {
        GpMatFXBumpVertex& o = out[i];
        const GxV3d p = vec(position, i), nn = vec(normal, i);
        o.x = p.x, o.y = p.y, o.z = p.z;
        o.nx = nn.x, o.ny = nn.y, o.nz = nn.z;
        o.colour = 0xFFFFFFFFu;
        if (colour.e) std::memcpy(&o.colour, colour.At(streams, i), 4);
        float t[2];
        uv(i, t);
        o.u0 = o.u1 = t[0];
        o.v0 = o.v1 = t[1];
    }
    if (tangent.e) {
        for (uint32_t i = 0; i < n; ++i) {
            GpMatFXBumpVertex& o = out[i];
            const GxV3d p = {o.x, o.y, o.z}, N = {o.nx, o.ny, o.nz};
            const GxV3d T = vec(tangent, i);
            // The shift is the light direction's share along the tangent for u and along the cross
            // product of tangent and normal for v. With a dot product of 0.5 and k of 0.02, u
            // moves by 0.01.
            const GxV3d L = BumpUnit(GxV3dSub(P, p));
            o.u1 = o.u0 + GxV3dDot(L, T) * k;
            o.v1 = o.v0 + GxV3dDot(L, GxV3dCross(T, N)) * k;
        }
        unlock();
        return GX_TRUE;
    }
    // Without tangents: a basis from the first triangle that uses each vertex.
    const uint32_t indexCount = h->indexBuffer ? mesh->indexCount : n;
    const uint16_t* indices = nullptr;
    if (h->indexBuffer) {
        void* data = nullptr;
        // Indices are 16 bits wide, hence the factor 2 for both byte offset and size.
        if (FAILED(h->indexBuffer->Lock(mesh->startIndex * 2, indexCount * 2, &data,
                                        D3DLOCK_NOSYSLOCK | D3DLOCK_READONLY)) ||
            !data) {
            unlock();
            return GX_FALSE;
        }
        indices = static_cast<const uint16_t*>(data);
    }
    std::vector<uint8_t> done(n, 0);
    auto at = [&](uint32_t j) { return indices ? uint32_t(indices[j]) : j; };
    for (uint32_t j = 0; j < indexCount; ++j) {
        const uint32_t v = at(j);
        // The first usable triangle wins. A vertex is marked done only after its neighbours are
        // accepted, so a failed attempt leaves it open to a later position.
        if (v >= n || done[v]) continue;
        uint32_t oj = 0, mj = 0;
        if (!Neighbours(h->primitiveType, j, indexCount, &oj, &mj)) continue;
        const uint32_t ov = at(oj), mv = at(mj);
        if (ov >= n || mv >= n) continue;
        done[v] = 1;
        GpMatFXBumpVertex& o = out[v];
        const GxV3d p0 = {o.x, o.y, o.z};
        const GxV3d p1 = {out[ov].x, out[ov].y, out[ov].z};
        const GxV3d p2 = {out[mv].x, out[mv].y, out[mv].z};
        const float q0 = o.v0, q1 = out[ov].v0, q2 = out[mv].v0;
        // Each edge is weighted by the other edge's change in v, so the changes cancel and A runs
        // along constant v. If all three v values are equal, A is zero and the vertex is not
        // shifted.
        const GxV3d A =
            BumpUnit(GxV3dSub(GxV3dScale(GxV3dSub(p1, p0), q2 - q0), GxV3dScale(GxV3dSub(p2, p0), q1 - q0)));
        const GxV3d L = BumpUnit(GxV3dSub(P, p0));
        const GxV3d N = {o.nx, o.ny, o.nz};
        // With A (1, 0, 0), N (0, 0, 1), L (0.6, 0, 0.8) and k 0.05, u falls by 0.03 and v stays.
        // Only the second set is written, so neighbours read later still hold their original
        // values.
        o.u1 = o.u0 - GxV3dDot(A, L) * k;
        o.v1 = o.v0 - GxV3dDot(GxV3dCross(A, N), L) * k;
    }
    if (h->indexBuffer) h->indexBuffer->Unlock();
    unlock();
    return GX_TRUE;
}

// A base texture with alpha can act as its own bump texture; with neither, the mesh is drawn
// plainly. The environment map is worked into the same pass where the shaders allow it, else drawn
// afterwards.
void GpMatFXRenderBumpMap(GpD9InstanceHeader* h, GpD9MeshInstance* m, uint32_t flags, GxTexture* texture,
                          GxTexture* bump, GxTexture* env) {
    if (!bump && texture && GxD9TextureAlphaGet(texture)) bump = texture;
    if (!bump) {
        GpMatFXRenderPlain(h, m, flags, texture);
        return;
    }
    const GpMatFXSlot* slot = GpMatFXMaterialSlot(m->material, gpMATFXSLOTBUMP);
    // Without a bump slot k is zero, and both coordinate sets coincide.
    const float k = slot ? slot->bump.texelScale * slot->bump.bumpiness : 0.0f;
    IDirect3DVertexBuffer9* vb = nullptr;
    void* data = nullptr;
    UINT base = 0;
    if (m->vertexCount == 0 ||
        !GxD9DynamicSpaceLock(UINT(sizeof(GpMatFXBumpVertex)), m->vertexCount, &vb, &data, &base) || !data)
        return;
    // A mesh the clip volume leaves wholly out is not drawn (GpMatFXDrawStep
    // skips it under the same transforms): its vertices are not worked out,
    // only its states are set as for a drawn one. What the space holds then
    // is never read.
    if (!GpD9MeshOutsideView(h, m)) {
        const GxV3d light = GpMatFXBumpLightPoint(slot ? slot->bump.frame : nullptr);
        GpMatFXBumpVerticesMake(h, m, &light, k, static_cast<GpMatFXBumpVertex*>(data));
    }
    GxD9VertexBufferUnlock(vb);
    GxD9StageTextureSet(bump, 0);
    GxD9FvfBind(kBumpFvf);
    // The stream is bound at offset 0, so base, the mesh's place in the shared dynamic buffer, has
    // to be passed to each draw step.
    GxD9StreamSourceBind(0, vb, 0, UINT(sizeof(GpMatFXBumpVertex)));
    const GpMatFXCaps* caps = GpMatFXCapsGet();
    const GpMatFXEffectSet* fx = GpMatFXMaterialEffects(m->material);
    const bool withEnv = fx && fx->type == gpMATFXBUMPENV && env && env->raster;
    bool envDone = false;
    if (caps->pixelShaders[0]) {
        GxD9VertexAlphaSet(GX_FALSE);
        // The same texture sits on both stages, so that one pass can sample it at both coordinate
        // sets.
        GxD9StageTextureSet(bump, 1);
        // Alpha carries height here, not opacity, so blending and alpha test are turned off for
        // the draw and put back after it.
        DWORD blend = 0, test = 0;
        GxD9RenderStatePeek(D3DRS_ALPHABLENDENABLE, &blend);
        GxD9RenderStatePeek(D3DRS_ALPHATESTENABLE, &test);
        GxD9RenderStatePut(D3DRS_ALPHABLENDENABLE, FALSE);
        GxD9RenderStatePut(D3DRS_ALPHATESTENABLE, FALSE);
        const GpMatFXEnvData* e = withEnv ? &fx->slots[1].env : nullptr;
        // Rounds the coefficient to a byte: 1.0 gives 255, while 0.001 gives 0 and the environment
        // map is left out.
        const uint32_t S = e ? uint32_t(int32_t(std::lround(e->coefficient * 255.0f))) & 0xFF : 0;
        if (e && caps->pixelShaders[3] && S != 0) {
            const float c0[4] = {e->coefficient, e->coefficient, e->coefficient, e->coefficient};
            if (IDirect3DDevice9* d = GxD9DeviceStateGet()->device) d->SetPixelShaderConstantF(0, c0, 1);
            GpMatFXEnvTextureOnStage(env, e->frame, 2);
            IDirect3DPixelShader9* ps = !e->frameBufferAlpha       ? caps->pixelShaders[3]
                                        : GxD9TextureAlphaGet(env) ? caps->pixelShaders[4]
                                                                   : caps->pixelShaders[5];
            GpMatFXDrawStep(h, m, ps, base, m->vertexShader);
            // Stage 2 was set up for the environment map alone; its texture, transform and
            // coordinate index are reset so later draws do not inherit them.
            GxD9StageTextureSet(nullptr, 2);
            GxD9StageStatePut(2, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
            GxD9StageStatePut(2, D3DTSS_TEXCOORDINDEX, 2);
            envDone = true;
        } else {
            GpMatFXDrawStep(h, m, caps->pixelShaders[0], base, m->vertexShader);
            // Stays false when there is a visible environment map but no shader to combine it,
            // which leaves it to the separate pass at the end.
            envDone = !e || S == 0;
        }
        GxD9RenderStatePut(D3DRS_ALPHABLENDENABLE, blend);
        GxD9RenderStatePut(D3DRS_ALPHATESTENABLE, test);
        GxD9StageTextureSet(nullptr, 1);
    } else {
        GpMatFXModulateSetup(0);
        GxD9VertexAlphaSet(GX_TRUE);
        DWORD test = 0, zwrite = 0;
        GxD9RenderStatePeek(D3DRS_ALPHATESTENABLE, &test);
        GxD9RenderStatePut(D3DRS_ALPHATESTENABLE, FALSE);
        void *src = nullptr, *dst = nullptr;
        GxD9RenderStateRead(gxRENDERSTATESRCBLEND, &src);
        GxD9RenderStateRead(gxRENDERSTATEDESTBLEND, &dst);
        // The first pass overwrites the target with colour times (1 - alpha), and the second adds
        // colour times alpha at the shifted coordinates. A channel of 200 with height 0.25 leaves
        // 150; a shifted 200 with height 0.5 adds 100, making 250.
        GxD9SrcBlendSet(gpBLENDINVSRCALPHA);
        GxD9DestBlendSet(gpBLENDZERO);
        GpMatFXDrawStep(h, m, nullptr, base, m->vertexShader);
        GxD9RenderStatePut(D3DRS_ALPHATESTENABLE, TRUE);
        GxD9SrcBlendSet(gpBLENDSRCALPHA);
        GxD9DestBlendSet(gpBLENDONE);
        GxD9RenderStatePeek(D3DRS_ZWRITEENABLE, &zwrite);
        // The second pass covers the same geometry, so it has no need to write depth again.
        GxD9RenderStatePut(D3DRS_ZWRITEENABLE, FALSE);
        // Makes stage 0 read the shifted coordinate set for this draw only; the index goes back to
        // 0 right after.
        GxD9StageStatePut(0, D3DTSS_TEXCOORDINDEX, 1);
        GpMatFXDrawStep(h, m, nullptr, base, m->vertexShader);
        GxD9StageStatePut(0, D3DTSS_TEXCOORDINDEX, 0);
        GxD9RenderStatePut(D3DRS_ZWRITEENABLE, zwrite);
        GxD9RenderStatePut(D3DRS_ALPHATESTENABLE, test);
        GxD9VertexAlphaSet(GX_FALSE);
        // The blend states were read into pointer-sized slots, so they are narrowed back to
        // integers before being restored.
        GxD9SrcBlendSet(int32_t(reinterpret_cast<intptr_t>(src)));
        GxD9DestBlendSet(int32_t(reinterpret_cast<intptr_t>(dst)));
    }
    // The block's own streams and declaration again.
    if (h->indexBuffer) GxD9IndexBufferBind(h->indexBuffer);
    GxD9StreamPairBind(h->streams, h->streamOffsets);
    GxD9VertexDeclBind(h->declaration);
    // Runs after the block's streams and declaration are bound again, so the bump vertices are no
    // longer the current source.
    if (withEnv && !envDone) GpMatFXRenderEnvMap(h, m, flags, 1, texture, env);
}
