// Particle tanks on Direct3D 9: creation (points or quads), the vertex
// writers, instancing into the dynamic ring and the draw.
#include "plugins/particles/gpptankd9.h"
#include <cmath>
#include <cstring>
#include "graphics/gxd3d9bind.h"
#include "d3d9/gxd3d9lights.h"
#include "graphics/gxd3d9state.h"
#include "d3d9/gxd3d9vbuffer.h"
#include "graphics/gxengine.h"
#include "graphics/gxframe.h"
#include "graphics/gxv3dops.h"

namespace {

// Chunks that 16-bit indices reach: 16,383 quads (65,532 vertices) per draw.
const int32_t kQuadsPerDraw = 16383;
// Points are drawn without indices, so this limits only how many go into one call, not how far an
// index can reach.
const UINT kPointsPerDraw = 65535;

// Shared by all tanks. Instancing leaves the ring, base vertex, locked flag and point flag here,
// and the next Render reads them back, so a tank has to be rendered before another one is
// instanced. The quad index buffer is kept across draws.
GpPTankD9State g_d9 = {nullptr, 0, 1.0f, 0, nullptr, 0, 0, 0};
// Where the point size lies behind a point vertex's position (bytes).
int32_t g_pointSizeAt = 12;

// Attribute storage indices (gpptank.h order).
enum { kPos = 0, kMatrix = 1, kNormal = 2, kSize = 3, kColour = 4, kVtxColour = 5, kRot = 6, kUV2 = 7, kUV4 = 8 };

// Address of element i of attribute a. Each attribute has its own base and stride, so separate
// arrays and interleaved structures are read the same way. The index is not range-checked; callers
// stay below the in-use count.
const uint8_t* Attr(const GpPTankDesc* d, int a, int32_t i) {
    return static_cast<const uint8_t*>(d->attributes[a].data) + static_cast<size_t>(i) * d->attributes[a].stride;
}

// Copied byte by byte because a caller's stride need not keep the floats aligned.
GxV3d ReadV3(const uint8_t* p) {
    GxV3d v;
    std::memcpy(&v, p, 12);
    return v;
}

void Put3(uint8_t* p, float x, float y, float z) {
    const float v[3] = {x, y, z};
    std::memcpy(p, v, 12);
}

// Repacks R, G, B, A bytes into Direct3D's ARGB word: bytes 10 20 30 FF (hex) become 0xFF102030.
uint32_t D3DColourOf(const uint8_t* rgba) {
    return uint32_t(rgba[3]) << 24 | uint32_t(rgba[0]) << 16 | uint32_t(rgba[1]) << 8 | rgba[2];
}
uint32_t D3DColourOf(const GxRGBA& c) {
    return uint32_t(c.alpha) << 24 | uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
}

// Null when the atomic has no geometry; callers must test the result before they read the texture
// or colour.
GpMtl* FirstMaterial(const GpAtomic* atomic) {
    return atomic->geometry ? GpMtlArrayGet(&atomic->geometry->materials, 0) : nullptr;
}

GpPTankStore* StoreOf(const GpAtomic* atomic) { return GpPTankAtomicStore(atomic); }

// The four corners of a quad around Q with half-axes a and b.
void PutQuad(GpPTankD9Pair* pair, const GxV3d& q, const GxV3d& a, const GxV3d& b) {
    // Corners go out in the order (-a,-b), (+a,-b), (+a,+b), (-a,+b). The index pattern, the UV
    // corners and the per-vertex colours all rely on this order. With a = (1,0,0) and b =
    // (0,0.5,0) around the origin they are (-1,-0.5), (1,-0.5), (1,0.5), (-1,0.5).
    uint8_t* w = pair->data;
    const int32_t s = pair->stride;
    Put3(w, q.x - a.x - b.x, q.y - a.y - b.y, q.z - a.z - b.z);
    Put3(w + s, q.x + a.x - b.x, q.y + a.y - b.y, q.z + a.z - b.z);
    Put3(w + 2 * s, q.x + a.x + b.x, q.y + a.y + b.y, q.z + a.z + b.z);
    Put3(w + 3 * s, q.x - a.x + b.x, q.y - a.y + b.y, q.z - a.z + b.z);
    // The cursor moves on by a whole quad, so the next call continues where this one stopped.
    pair->data = w + 4 * s;
}

// The camera-facing writers in one template: per-particle size, rotation and a centre offset.
template <bool kSizeEach, bool kRotEach, bool kCentre>
void QuadWriter(GpPTankD9Pair* pair, const GxV3d* right, const GxV3d* up, int32_t inUse, const GpPTankDesc* d) {
    // The constant size, half-axes and centre offset are worked out once before the loop. Variants
    // without per-particle size or rotation use them unchanged for every particle.
    const float cw = d->constSize[0], ch = d->constSize[1];
    const GxV3d a0 = GxV3dScale(*right, 0.5f * cw), b0 = GxV3dScale(*up, 0.5f * ch);
    const GxV3d offset0 = GxV3dAdd(GxV3dScale(*right, d->centre[0]), GxV3dScale(*up, d->centre[1]));
    for (int32_t i = 0; i < inUse; ++i) {
        GxV3d q = ReadV3(Attr(d, kPos, i));
        GxV3d r = *right, u = *up;
        if (kRotEach) {
            float t;
            std::memcpy(&t, Attr(d, kRot, i), 4);
            // Turns the axes within their own plane. At a quarter turn c = 0 and s = 1, so right
            // becomes -up and up becomes the old right.
            const float c = std::cos(t), s = std::sin(t);
            r = {c * right->x - s * up->x, c * right->y - s * up->y, c * right->z - s * up->z};
            u = {s * right->x + c * up->x, s * right->y + c * up->y, s * right->z + c * up->z};
        }
        GxV3d a = a0, b = b0;
        // Either option makes the shared half-axes useless: a rotated quad needs its own axes even
        // at constant size, and a sized one needs its own lengths. A size of {2, 1} gives
        // half-axes of 1 and 0.5.
        if (kSizeEach || kRotEach) {
            float wh[2] = {cw, ch};
            if (kSizeEach) std::memcpy(wh, Attr(d, kSize, i), 8);
            a = GxV3dScale(r, 0.5f * wh[0]);
            b = GxV3dScale(u, 0.5f * wh[1]);
        }
        // The offset follows the rotated axes when there is rotation, so the particle position
        // acts as the pivot and the quad swings round it. It is in world units and is not scaled
        // by the particle size.
        if (kCentre)
            q = GxV3dAdd(q, kRotEach ? GxV3dAdd(GxV3dScale(r, d->centre[0]), GxV3dScale(u, d->centre[1])) : offset0);
        PutQuad(pair, q, a, b);
    }
}

// Writes quads whose axes come from each particle's own matrix. The lengths of the right and up
// vectors are the width and height, so neither the constant nor the per-particle size is used, and
// the camera axes are not needed.
template <bool kCentre>
void MatrixWriter(GpPTankD9Pair* pair, int32_t inUse, const GpPTankDesc* d) {
    for (int32_t i = 0; i < inUse; ++i) {
        GxMatrix m;
        std::memcpy(&m, Attr(d, kMatrix, i), sizeof m);
        GxV3d q = m.pos;
        // The centre is measured along the unnormalised matrix axes, so unlike in QuadWriter the
        // offset grows with the matrix scale.
        if (kCentre) q = GxV3dAdd(q, GxV3dAdd(GxV3dScale(m.right, d->centre[0]), GxV3dScale(m.up, d->centre[1])));
        // Corner 0 = Q + (r - u)/2, 1 = Q - (r + u)/2, 2 = Q - (r - u)/2, 3 = Q + (r + u)/2.
        const GxV3d a = GxV3dScale(m.right, -0.5f), b = GxV3dScale(m.up, -0.5f);
        // This is QuadWriter's corner order with the right axis negated, just as
        // GpPTankD9QuadBegin negates the camera's right vector. Indices and UV corners therefore
        // fit both kinds of quad.
        uint8_t* w = pair->data;
        const int32_t s = pair->stride;
        Put3(w, q.x - a.x + b.x, q.y - a.y + b.y, q.z - a.z + b.z);
        Put3(w + s, q.x + a.x + b.x, q.y + a.y + b.y, q.z + a.z + b.z);
        Put3(w + 2 * s, q.x + a.x - b.x, q.y + a.y - b.y, q.z + a.z - b.z);
        Put3(w + 3 * s, q.x - a.x - b.x, q.y - a.y - b.y, q.z - a.z - b.z);
        pair->data = w + 4 * s;
    }
}

// Writes one vertex per particle. The centre is added straight to x and y without any camera axes,
// so it shifts along the coordinate axes and not along the screen.
template <bool kCentre, bool kSizeEach>
void PointWriter(GpPTankD9Pair* pair, int32_t inUse, const GpPTankDesc* d) {
    const float cx = kCentre ? d->centre[0] : 0.0f, cy = kCentre ? d->centre[1] : 0.0f;
    // One block copy is enough when nothing has to be added and both sides hold tightly packed
    // positions. Any normal, size or colour in the vertex makes the stride larger than 12 and
    // forces the loop.
    if (!kCentre && !kSizeEach && pair->stride == 12 && d->attributes[kPos].stride == 12) {
        std::memcpy(pair->data, d->attributes[kPos].data, 12 * static_cast<size_t>(inUse));
        pair->data += 12 * static_cast<size_t>(inUse);
        return;
    }
    for (int32_t i = 0; i < inUse; ++i) {
        const GxV3d p = ReadV3(Attr(d, kPos, i));
        Put3(pair->data, p.x + cx, p.y + cy, p.z);
        // Copies only the first float of the size pair, the width; a point sprite has a single
        // size, so the height is ignored.
        if (kSizeEach) std::memcpy(pair->data + g_pointSizeAt, Attr(d, kSize, i), 4);
        pair->data += pair->stride;
    }
}

// Spreads a {u0, v0, u1, v1} rectangle over the quad. For {0, 0, 0.5, 1} corners 0 to 3 get (0,1),
// (0.5,1), (0.5,0) and (0,0), which puts v1 on the lower edge.
void PutUVCorners(GpPTankD9Pair* pair, const float uv[4]) {
    // Corner 0 = (u0, v1), 1 = (u1, v1), 2 = (u1, v0), 3 = (u0, v0).
    const float c[4][2] = {{uv[0], uv[3]}, {uv[2], uv[3]}, {uv[2], uv[1]}, {uv[0], uv[1]}};
    for (int k = 0; k < 4; ++k) std::memcpy(pair->data + k * pair->stride, c[k], 8);
    pair->data += 4 * pair->stride;
}

void PutColour4(GpPTankD9Pair* pair, const uint32_t c[4]) {
    for (int k = 0; k < 4; ++k) std::memcpy(pair->data + k * pair->stride, &c[k], 4);
    pair->data += 4 * pair->stride;
}

// Vertex layout of the geometry flags (and, for points, the size element).
struct TankLayout {
    // Offsets are in bytes from the start of a vertex, and -1 marks an element that is absent.
    // Only the position is always there.
    int32_t stride = 12, normalAt = -1, sizeAt = -1, colourAt = -1, uvAt = -1;
    DWORD fvf = D3DFVF_XYZ;
};

// The order of these steps is fixed by the FVF format: position, normal, point size, diffuse,
// texture coordinates. A quad with everything has its normal at 12, colour at 24, UV at 28 and a
// stride of 36. Instancing and Render both call this and must get the same answer, or the draw
// would read the vertices with the wrong stride.
TankLayout TankLayoutOf(uint32_t geometryFlags, bool points, bool pointSize) {
    TankLayout l;
    if (geometryFlags & gpGEOMNORMALS) {
        l.normalAt = l.stride;
        l.stride += 12;
        l.fvf |= D3DFVF_NORMAL;
    }
    if (points && pointSize) {
        l.sizeAt = l.stride;
        l.stride += 4;
        l.fvf |= D3DFVF_PSIZE;
    }
    if (geometryFlags & gpGEOMPRELIT) {
        l.colourAt = l.stride;
        l.stride += 4;
        l.fvf |= D3DFVF_DIFFUSE;
    }
    if (!points && (geometryFlags & gpGEOMTEXTURED)) {
        l.uvAt = l.stride;
        l.stride += 8;
        l.fvf |= D3DFVF_TEX1;
    }
    return l;
}

// Locks the ring for `count` vertices and points the frame's pairs at them.
void LockVertices(GpPTankD9InstanceFrame* f, const TankLayout& l, UINT count) {
    void* data = nullptr;
    // Cleared before the attempt, so a failed or empty lock makes Render skip the draw instead of
    // showing an earlier tank's vertices. The frame's pairs then stay null and the writers are
    // skipped too.
    g_d9.locked = 0;
    if (count == 0 || !GxD9DynamicSpaceLock(static_cast<UINT>(l.stride), count, &g_d9.ring, &data, &g_d9.baseVertex) ||
        !data)
        return;
    g_d9.locked = 1;
    uint8_t* base = static_cast<uint8_t*>(data);
    // Every pair points into the same vertices at its own offset and shares the full stride. Each
    // writer advances its own cursor, so the writers can run in any order.
    f->position = {base, l.stride};
    if (l.normalAt >= 0) f->normal = {base + l.normalAt, l.stride};
    if (l.colourAt >= 0) f->colour = {base + l.colourAt, l.stride};
    if (l.uvAt >= 0) f->texCoords = {base + l.uvAt, l.stride};
}

// Render states take a DWORD, so floats are passed by bit pattern and not converted: 1.0f becomes
// 0x3F800000.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

void ReleaseIndices() {
    if (g_d9.quadIndices) g_d9.quadIndices->Release();
    g_d9.quadIndices = nullptr;
    g_d9.quadIndexCapacity = 0;
}

// The shared index pattern for `particles` quads (at most one draw's worth).
void EnsureQuadIndices(int32_t particles) {
    // Larger tanks reuse the same indices with a higher base vertex, so the buffer never needs
    // more than 6 * 16383 = 98,298 entries.
    const int32_t quads = particles < kQuadsPerDraw ? particles : kQuadsPerDraw;
    const int32_t wanted = 6 * quads;
    // The buffer only grows. The pattern for n quads starts with the pattern for any smaller
    // count, so a larger buffer serves smaller tanks as well.
    if (g_d9.quadIndices && g_d9.quadIndexCapacity >= wanted) return;
    ReleaseIndices();
    g_d9.quadIndexCapacity = wanted;
    if (!GxD9IndexBuffer16Make(wanted, &g_d9.quadIndices)) {
        g_d9.quadIndices = nullptr;
        return;
    }
    void* data = nullptr;
    if (FAILED(g_d9.quadIndices->Lock(0, 0, &data, 0)) || !data) return;
    uint16_t* idx = static_cast<uint16_t*>(data);
    for (int32_t i = 0; i < quads; ++i) {
        // The last quad of a full draw starts at 4 * 16382 = 65,528 and ends at 65,531, which
        // still fits 16 bits. Each quad is split along the diagonal from corner 0 to corner 2.
        const uint16_t v = static_cast<uint16_t>(4 * i);
        const uint16_t six[6] = {v, uint16_t(v + 1), uint16_t(v + 2), v, uint16_t(v + 2), uint16_t(v + 3)};
        std::memcpy(idx + 6 * i, six, sizeof six);
    }
    g_d9.quadIndices->Unlock();
}

// Formats a point sprite can show. Per-particle matrices, rotation and per-vertex colours need
// four corners and are left out; per-particle size is added in GpPTankD9Create when the device
// supports it.
const int32_t kPointFormats = gpPTANKDFLAGPOSITION | gpPTANKDFLAGCOLOR | gpPTANKDFLAGNORMAL |
                              gpPTANKDFLAGCNSVTX2TEXCOORDS | gpPTANKDFLAGUSECENTER | gpPTANKDFLAGARRAY |
                              gpPTANKDFLAGSTRUCTURE;

}  // namespace

const GpPTankD9State* GpPTankD9StateGet() { return &g_d9; }

const GpPTankCallbacks GpPTankD9Callbacks = {nullptr, GpPTankD9Create, GpPTankD9Instance, GpPTankD9Render};

// ---- engine extension ----

void* GpPTankD9EngineConstruct(void* data, int32_t, int32_t) {
    const GxD9DeviceState* st = GxD9DeviceStateGet();
    // Point limits are read once here. Without a device the maximum size becomes 1, which fails
    // the test in GpPTankD9Create, so tanks are then made of quads.
    if (st && st->device) {
        const D3DCAPS9* caps = GxD9DeviceCapsGet();
        g_d9.maxPointSize = caps->MaxPointSize;
        g_d9.pointSizeCapable = (caps->FVFCaps & D3DFVFCAPS_PSIZE) ? 1 : 0;
    } else {
        g_d9.maxPointSize = 1.0f;
        g_d9.pointSizeCapable = 0;
    }
    return data;
}

void* GpPTankD9EngineDestruct(void* data, int32_t, int32_t) {
    ReleaseIndices();
    // Only the pointer is dropped. The ring came from GxD9DynamicSpaceLock, and no reference to it
    // is released here.
    g_d9.ring = nullptr;
    return data;
}

// ---- creation ----

int32_t GpPTankD9Create(GpAtomic* atomic, GpPTankDesc* desc, int32_t maxParticles, int32_t format, int32_t arg) {
    uint32_t flags = gpGEOMPOSITIONS;
    // This assigns the flags instead of adding to them, so it has to come before the prelit flag
    // is added below.
    if (format & gpPTANKDFLAGNORMAL) flags = gpGEOMPOSITIONS | gpGEOMNORMALS | gpGEOMLIGHT | gpGEOMMODULATEMTLCOLOR;
    if (format & (gpPTANKDFLAGCOLOR | gpPTANKDFLAGVTXCOLOR | gpPTANKDFLAGCNSVTXCOLOR)) flags |= gpGEOMPRELIT;
    const int32_t allowed = kPointFormats | (g_d9.pointSizeCapable ? gpPTANKDFLAGSIZE : 0);
    // Points need three things: bit 0 of arg, a device maximum above 1 and a format with no flag
    // outside the allowed set. Otherwise the tank silently falls back to quads.
    const bool points = (arg & 1) && g_d9.maxPointSize > 1.0f && !(desc->format.format & ~allowed);
    if (!points) flags |= gpGEOMTEXTURED;
    GpGeom* g = GpGeomNewPlaceholder(1.0f);
    if (!g) return 0;
    g->format = flags;
    GpMtl* m = GpMtlNew();
    if (!m) {
        GpGeomDispose(g);
        return 0;
    }
    m->surface = {0.3f, 1.0f, 1.0f};
    // The zeroed triangle is a throwaway. Assigning a material through it puts the material into
    // the geometry's list, where FirstMaterial later finds it at index 0.
    GpGeomTriangle scratch;
    std::memset(&scratch, 0, sizeof scratch);
    if (!GpGeomTriangleSetMtl(g, &scratch, m)) {
        GpMtlDispose(m);
        GpGeomDispose(g);
        return 0;
    }
    // Once everything is attached, the local references are given up; from here on the geometry
    // and material are reached through the atomic.
    GpAtomicSetGeom(atomic, g, 0);
    GpGeomDispose(g);
    GpMtlDispose(m);
    if (!points) EnsureQuadIndices(maxParticles);
    desc->constColour = {0, 0, 0, 255};
    // Selection fills in the quad writers but neither begin nor end, so those are set afterwards.
    // For a point tank the writers are then swapped for their point versions, which must also
    // happen after this call.
    GpPTankD9WritersSelect(atomic);
    GpPTankInstanceFns& fns = StoreOf(atomic)->instanceFns;
    fns.end = GpPTankD9InstanceEnd;
    if (!points) {
        fns.begin = GpPTankD9QuadBegin;
        return 1;
    }
    fns.begin = GpPTankD9PointBegin;
    // The point formats allow no matrix or rotation, so these four position writers are the ones
    // that need a point version. The UV writer can stay, because a point layout has no texture
    // coordinates and it is never run.
    if (fns.position == GpPTankD9QuadPosSize) fns.position = GpPTankD9PointPosSize;
    if (fns.position == GpPTankD9QuadPosSizeCentre) fns.position = GpPTankD9PointPosSizeCentre;
    if (fns.position == GpPTankD9QuadPos) fns.position = GpPTankD9PointPos;
    if (fns.position == GpPTankD9QuadPosCentre) fns.position = GpPTankD9PointPosCentre;
    if (fns.normal == GpPTankD9QuadNormal) fns.normal = GpPTankD9PointNormal;
    if (fns.colour == GpPTankD9QuadColour) fns.colour = GpPTankD9PointColour;
    (void)format;
    return 1;
}

void GpPTankD9WritersSelect(GpAtomic* atomic) {
    GpPTankStore* s = StoreOf(atomic);
    if (!s) return;
    const int32_t f = s->desc.format.format;
    const bool centre = (f & gpPTANKDFLAGUSECENTER) != 0;
    GpPTankInstanceFns& fns = s->instanceFns;
    // The first match wins: particle matrix, constant matrix, rotation with size, rotation, size,
    // then plain. A constant matrix therefore overrides per-particle rotation and size, and its
    // quads use the constant size along the axes that GpPTankD9QuadBegin supplies.
    if (f & gpPTANKDFLAGMATRIX)
        fns.position = centre ? GpPTankD9QuadPosMatrixCentre : GpPTankD9QuadPosMatrix;
    else if (f & gpPTANKDFLAGCNSMATRIX)
        fns.position = centre ? GpPTankD9QuadPosCentre : GpPTankD9QuadPos;
    else if ((f & gpPTANKDFLAG2DROTATE) && (f & gpPTANKDFLAGSIZE))
        fns.position = centre ? GpPTankD9QuadPosRotSizeCentre : GpPTankD9QuadPosRotSize;
    else if (f & gpPTANKDFLAG2DROTATE)
        fns.position = centre ? GpPTankD9QuadPosRotCentre : GpPTankD9QuadPosRot;
    else if (f & gpPTANKDFLAGSIZE)
        fns.position = centre ? GpPTankD9QuadPosSizeCentre : GpPTankD9QuadPosSize;
    else
        fns.position = centre ? GpPTankD9QuadPosCentre : GpPTankD9QuadPos;
    if (f & gpPTANKDFLAGVTX2TEXCOORDS)
        fns.texCoords = GpPTankD9QuadUV2;
    else if (f & gpPTANKDFLAGVTX4TEXCOORDS)
        fns.texCoords = GpPTankD9QuadUV4;
    else if (f & gpPTANKDFLAGCNSVTX2TEXCOORDS)
        fns.texCoords = GpPTankD9QuadConstUV2;
    else if (f & gpPTANKDFLAGCNSVTX4TEXCOORDS)
        fns.texCoords = GpPTankD9QuadConstUV4;
    else
        fns.texCoords = GpPTankD9QuadDefaultUV;  // a texture set later still gets whole-texture corners
    if (f & gpPTANKDFLAGCOLOR)
        fns.colour = GpPTankD9QuadColour;
    else if (f & gpPTANKDFLAGVTXCOLOR)
        fns.colour = GpPTankD9QuadVertexColours;
    else if (f & gpPTANKDFLAGCNSVTXCOLOR)
        fns.colour = GpPTankD9QuadConstVertexColours;
    else
        fns.colour = GpPTankD9QuadConstColour;
    // Unlike the other writers this one may be null; GpPTankD9Instance tests for that before
    // calling.
    fns.normal = (f & gpPTANKDFLAGNORMAL) ? GpPTankD9QuadNormal : nullptr;
}

// ---- instancing ----

int32_t GpPTankD9Instance(GpAtomic* atomic, GpPTankDesc* desc, int32_t inUse, int32_t changeFlags) {
    GpPTankStore* s = StoreOf(atomic);
    if (!s) return 1;
    const GpPTankInstanceFns& fns = s->instanceFns;
    GpPTankD9InstanceFrame frame;
    // Zeroing matters: a null data pointer is how the calls below recognise an element missing
    // from the layout or a lock that failed.
    std::memset(&frame, 0, sizeof frame);
    // Begin has to run first, as it picks the layout, locks the ring and sets the axes. End comes
    // last because it unlocks the memory the writers fill.
    if (fns.begin) fns.begin(&frame, atomic, desc, inUse, changeFlags);
    if (fns.position && frame.position.data) fns.position(&frame.position, &frame.right, &frame.up, inUse, desc);
    if (fns.texCoords && frame.texCoords.data) fns.texCoords(&frame.texCoords, inUse, desc);
    if (fns.colour && frame.colour.data) fns.colour(&frame.colour, inUse, desc);
    if (fns.normal && frame.normal.data) fns.normal(&frame.normal, inUse, desc);
    if (fns.end) fns.end(&frame, atomic, desc, inUse, changeFlags);
    return 1;
}

void GpPTankD9QuadBegin(GpPTankD9InstanceFrame* f, GpAtomic* atomic, GpPTankDesc* desc, int32_t inUse, int32_t) {
    GpGeom* g = atomic->geometry;
    GpMtl* m = FirstMaterial(atomic);
    // Checked on every instancing, so a texture added or removed after creation changes the vertex
    // layout from the next draw on.
    if (m && m->texture)
        g->format |= gpGEOMTEXTURED;
    else
        g->format &= ~uint32_t(gpGEOMTEXTURED);
    const TankLayout l = TankLayoutOf(g->format, false, false);
    f->hasPosition = 1;
    f->hasNormal = l.normalAt >= 0;
    f->hasColour = l.colourAt >= 0;
    f->hasTexCoords = l.uvAt >= 0;
    // A constant matrix replaces the camera axes, and the constant rotation is not applied to it.
    if (desc->format.format & gpPTANKDFLAGCNSMATRIX) {
        f->right = desc->constMatrix.right;
        f->up = desc->constMatrix.up;
    } else {
        GxCamera* camera = GxEngineInstance ? GxEngineInstance->currentCamera : nullptr;
        GxFrame* cf = camera ? GxCameraGetFrame(camera) : nullptr;
        const GxMatrix* ltm = cf ? GxFrameGetLTM(cf) : nullptr;
        // Without a current camera or frame the quads fall back to the x and y axes.
        GxV3d right = ltm ? GxV3d{-ltm->right.x, -ltm->right.y, -ltm->right.z} : GxV3d{1, 0, 0};
        GxV3d up = ltm ? ltm->up : GxV3d{0, 1, 0};
        // The same turn as in QuadWriter, done once on the shared axes since all particles have
        // the same angle.
        if (desc->format.format & gpPTANKDFLAGCNS2DROTATE) {
            const float c = std::cos(desc->constRotation), s = std::sin(desc->constRotation);
            const GxV3d r2 = {c * right.x - s * up.x, c * right.y - s * up.y, c * right.z - s * up.z};
            const GxV3d u2 = {s * right.x + c * up.x, s * right.y + c * up.y, s * right.z + c * up.z};
            right = r2;
            up = u2;
        }
        f->right = right;
        f->up = up;
    }
    LockVertices(f, l, 4u * static_cast<UINT>(inUse));
    g_d9.points = 0;
}

void GpPTankD9PointBegin(GpPTankD9InstanceFrame* f, GpAtomic* atomic, GpPTankDesc* desc, int32_t inUse, int32_t) {
    GpGeom* g = atomic->geometry;
    g->format &= ~uint32_t(gpGEOMTEXTURED);
    const TankLayout l = TankLayoutOf(g->format, true, (desc->format.format & gpPTANKDFLAGSIZE) != 0);
    // The size offset depends on the normal: 12 without one, 24 with one. It must be set before
    // the position writer runs, and it is used only by the writers that copy a size.
    g_pointSizeAt = l.sizeAt;
    f->hasPosition = 1;
    f->hasNormal = l.normalAt >= 0;
    f->hasColour = l.colourAt >= 0;
    LockVertices(f, l, static_cast<UINT>(inUse));
    g_d9.points = 1;
}

void GpPTankD9InstanceEnd(GpPTankD9InstanceFrame*, GpAtomic*, GpPTankDesc*, int32_t, int32_t) {
    // The locked flag stays set after unlocking, because Render takes it to mean that this tank's
    // vertices were written.
    if (g_d9.locked && g_d9.ring) GxD9VertexBufferUnlock(g_d9.ring);
}

// ---- writers ----

void GpPTankD9QuadPos(GpPTankD9Pair* p, const GxV3d* r, const GxV3d* u, int32_t n, const GpPTankDesc* d) {
    QuadWriter<false, false, false>(p, r, u, n, d);
}
// Constant size with a centre offset: the quad keeps its width and height
// (both axes scaled by the width would make every centred quad square).
void GpPTankD9QuadPosCentre(GpPTankD9Pair* p, const GxV3d* r, const GxV3d* u, int32_t n, const GpPTankDesc* d) {
    QuadWriter<false, false, true>(p, r, u, n, d);
}
void GpPTankD9QuadPosRot(GpPTankD9Pair* p, const GxV3d* r, const GxV3d* u, int32_t n, const GpPTankDesc* d) {
    QuadWriter<false, true, false>(p, r, u, n, d);
}
void GpPTankD9QuadPosRotCentre(GpPTankD9Pair* p, const GxV3d* r, const GxV3d* u, int32_t n, const GpPTankDesc* d) {
    QuadWriter<false, true, true>(p, r, u, n, d);
}
void GpPTankD9QuadPosSize(GpPTankD9Pair* p, const GxV3d* r, const GxV3d* u, int32_t n, const GpPTankDesc* d) {
    QuadWriter<true, false, false>(p, r, u, n, d);
}
void GpPTankD9QuadPosSizeCentre(GpPTankD9Pair* p, const GxV3d* r, const GxV3d* u, int32_t n, const GpPTankDesc* d) {
    QuadWriter<true, false, true>(p, r, u, n, d);
}
void GpPTankD9QuadPosRotSize(GpPTankD9Pair* p, const GxV3d* r, const GxV3d* u, int32_t n, const GpPTankDesc* d) {
    QuadWriter<true, true, false>(p, r, u, n, d);
}
void GpPTankD9QuadPosRotSizeCentre(GpPTankD9Pair* p, const GxV3d* r, const GxV3d* u, int32_t n, const GpPTankDesc* d) {
    QuadWriter<true, true, true>(p, r, u, n, d);
}
void GpPTankD9QuadPosMatrix(GpPTankD9Pair* p, const GxV3d*, const GxV3d*, int32_t n, const GpPTankDesc* d) {
    MatrixWriter<false>(p, n, d);
}
void GpPTankD9QuadPosMatrixCentre(GpPTankD9Pair* p, const GxV3d*, const GxV3d*, int32_t n, const GpPTankDesc* d) {
    MatrixWriter<true>(p, n, d);
}
void GpPTankD9PointPos(GpPTankD9Pair* p, const GxV3d*, const GxV3d*, int32_t n, const GpPTankDesc* d) {
    PointWriter<false, false>(p, n, d);
}
void GpPTankD9PointPosCentre(GpPTankD9Pair* p, const GxV3d*, const GxV3d*, int32_t n, const GpPTankDesc* d) {
    PointWriter<true, false>(p, n, d);
}
void GpPTankD9PointPosSize(GpPTankD9Pair* p, const GxV3d*, const GxV3d*, int32_t n, const GpPTankDesc* d) {
    PointWriter<false, true>(p, n, d);
}
void GpPTankD9PointPosSizeCentre(GpPTankD9Pair* p, const GxV3d*, const GxV3d*, int32_t n, const GpPTankDesc* d) {
    PointWriter<true, true>(p, n, d);
}

void GpPTankD9QuadUV2(GpPTankD9Pair* p, int32_t n, const GpPTankDesc* d) {
    for (int32_t i = 0; i < n; ++i) {
        float uv[4];
        std::memcpy(uv, Attr(d, kUV2, i), 16);
        PutUVCorners(p, uv);
    }
}
void GpPTankD9QuadConstUV2(GpPTankD9Pair* p, int32_t n, const GpPTankDesc* d) {
    const float uv[4] = {d->constUV[0].u, d->constUV[0].v, d->constUV[1].u, d->constUV[1].v};
    for (int32_t i = 0; i < n; ++i) PutUVCorners(p, uv);
}
void GpPTankD9QuadDefaultUV(GpPTankD9Pair* p, int32_t n, const GpPTankDesc*) {
    const float uv[4] = {0, 0, 1, 1};
    for (int32_t i = 0; i < n; ++i) PutUVCorners(p, uv);
}
void GpPTankD9QuadUV4(GpPTankD9Pair* p, int32_t n, const GpPTankDesc* d) {
    for (int32_t i = 0; i < n; ++i) {
        // The source holds four UV pairs per particle, 32 bytes, already in corner order, so they
        // are copied without rearranging.
        const uint8_t* src = Attr(d, kUV4, i);
        for (int k = 0; k < 4; ++k) std::memcpy(p->data + k * p->stride, src + 8 * k, 8);
        p->data += 4 * p->stride;
    }
}
void GpPTankD9QuadConstUV4(GpPTankD9Pair* p, int32_t n, const GpPTankDesc* d) {
    for (int32_t i = 0; i < n; ++i) {
        for (int k = 0; k < 4; ++k) std::memcpy(p->data + k * p->stride, &d->constUV[k], 8);
        p->data += 4 * p->stride;
    }
}

void GpPTankD9QuadColour(GpPTankD9Pair* p, int32_t n, const GpPTankDesc* d) {
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t c = D3DColourOf(Attr(d, kColour, i));
        const uint32_t four[4] = {c, c, c, c};
        PutColour4(p, four);
    }
}
void GpPTankD9QuadVertexColours(GpPTankD9Pair* p, int32_t n, const GpPTankDesc* d) {
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* src = Attr(d, kVtxColour, i);
        // Four RGBA colours of 4 bytes each, taken in corner order.
        const uint32_t four[4] = {D3DColourOf(src), D3DColourOf(src + 4), D3DColourOf(src + 8), D3DColourOf(src + 12)};
        PutColour4(p, four);
    }
}
void GpPTankD9QuadConstVertexColours(GpPTankD9Pair* p, int32_t n, const GpPTankDesc* d) {
    const uint32_t four[4] = {D3DColourOf(d->constVtxColour[0]), D3DColourOf(d->constVtxColour[1]),
                              D3DColourOf(d->constVtxColour[2]), D3DColourOf(d->constVtxColour[3])};
    for (int32_t i = 0; i < n; ++i) PutColour4(p, four);
}
// Needed only when the vertices carry a colour. When they do not and lighting is off, Render
// supplies the constant colour through the texture factor instead.
void GpPTankD9QuadConstColour(GpPTankD9Pair* p, int32_t n, const GpPTankDesc* d) {
    const uint32_t c = D3DColourOf(d->constColour);
    const uint32_t four[4] = {c, c, c, c};
    for (int32_t i = 0; i < n; ++i) PutColour4(p, four);
}
// All four corners get the particle's normal, so the quad is lit as one surface facing that way.
void GpPTankD9QuadNormal(GpPTankD9Pair* p, int32_t n, const GpPTankDesc* d) {
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* src = Attr(d, kNormal, i);
        for (int k = 0; k < 4; ++k) std::memcpy(p->data + k * p->stride, src, 12);
        p->data += 4 * p->stride;
    }
}
void GpPTankD9PointNormal(GpPTankD9Pair* p, int32_t n, const GpPTankDesc* d) {
    for (int32_t i = 0; i < n; ++i) {
        std::memcpy(p->data, Attr(d, kNormal, i), 12);
        p->data += p->stride;
    }
}
void GpPTankD9PointColour(GpPTankD9Pair* p, int32_t n, const GpPTankDesc* d) {
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t c = D3DColourOf(Attr(d, kColour, i));
        std::memcpy(p->data, &c, 4);
        p->data += p->stride;
    }
}

// ---- drawing ----

int32_t GpPTankD9Render(GpAtomic* atomic, GpPTankDesc* desc, int32_t inUse) {
    // Vertices that were not written this draw are never drawn.
    if (!g_d9.locked || !g_d9.ring || inUse <= 0) return 0;
    IDirect3DDevice9* dev = GxD9DeviceStateGet()->device;
    if (!dev) return 0;
    const uint32_t gflags = atomic->geometry->format;
    const bool points = g_d9.points != 0;
    // Rebuilt from the flags that instancing left on the geometry, so they must not change between
    // the two calls. The size flag has an effect for points only.
    const TankLayout l = TankLayoutOf(gflags, points, (desc->format.format & gpPTANKDFLAGSIZE) != 0);
    GpMtl* mtl = FirstMaterial(atomic);
    GxTexture* texture = mtl ? mtl->texture : nullptr;
    const bool textured = texture != nullptr;

    GpD9AtomicLighting(atomic);
    // No atomic matrix is passed, so particle positions have to be in the same space as the camera
    // axes the quads were built on.
    GxD9WorldMatrixLoad(nullptr);
    DWORD lighting = 0, shade = D3DSHADE_GOURAUD;
    // Peeked after GpD9AtomicLighting, so any change that call makes to the lighting state is
    // taken into account below. The shade mode is kept to be put back after the draw.
    GxD9RenderStatePeek(D3DRS_LIGHTING, &lighting);
    GxD9RenderStatePeek(D3DRS_SHADEMODE, &shade);
    GxD9RenderStatePut(D3DRS_NORMALIZENORMALS, FALSE);
    // With a texture the colour is multiplied in; without one the stage passes its second argument
    // on and the texture argument has no effect.
    const DWORD op = textured ? D3DTOP_MODULATE : D3DTOP_SELECTARG2;
    DWORD arg2 = D3DTA_DIFFUSE;
    // Unlit vertices without a colour have no diffuse source of their own, so the constant colour
    // goes in through the texture factor.
    if (!lighting && !(gflags & gpGEOMPRELIT)) {
        GxD9RenderStatePut(D3DRS_TEXTUREFACTOR, D3DColourOf(desc->constColour));
        GxD9RenderStatePut(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        arg2 = D3DTA_TFACTOR;
    } else if (!lighting && !(desc->format.format & (gpPTANKDFLAGVTXCOLOR | gpPTANKDFLAGCNSVTXCOLOR))) {
        GxD9RenderStatePut(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    }
    GxD9StageStatePut(0, D3DTSS_COLOROP, op);
    GxD9StageStatePut(0, D3DTSS_ALPHAOP, op);
    GxD9StageStatePut(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    GxD9StageStatePut(0, D3DTSS_COLORARG2, arg2);
    GxD9StageStatePut(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    GxD9StageStatePut(0, D3DTSS_ALPHAARG2, arg2);
    GxD9RenderStatePut(D3DRS_CLIPPING, TRUE);
    GxD9PixelShaderBind(nullptr);
    GxD9VertexShaderBind(nullptr);
    GxD9FvfBind(l.fvf);
    GxD9StageTextureSet(texture, 0);
    void* savedSrc = nullptr;
    void* savedDst = nullptr;
    const bool alpha = desc->vertexAlpha != 0;
    if (alpha) {
        // The blend factors are read before they are overwritten and put back after the draw, in
        // this case only.
        GxD9RenderStateRead(gxRENDERSTATESRCBLEND, &savedSrc);
        GxD9RenderStateRead(gxRENDERSTATEDESTBLEND, &savedDst);
        GxRenderStateSet(gxRENDERSTATESRCBLEND, reinterpret_cast<void*>(intptr_t(desc->srcBlend)));
        GxRenderStateSet(gxRENDERSTATEDESTBLEND, reinterpret_cast<void*>(intptr_t(desc->dstBlend)));
        GxRenderStateSet(gxRENDERSTATEVERTEXALPHAENABLE, reinterpret_cast<void*>(intptr_t(1)));
    } else {
        GxRenderStateSet(gxRENDERSTATEVERTEXALPHAENABLE, nullptr);
    }
    if (lighting && mtl) {
        const GxD9SurfaceProps props = {mtl->surface.ambient, mtl->surface.specular, mtl->surface.diffuse};
        GxD9MaterialApply(&props, mtl->colour, gflags);
    }
    // The stream starts at offset 0 and the tank's place in the ring is given by the base vertex,
    // which counts in vertices. That works only if this stride equals the one used for the lock.
    GxD9StreamSourceBind(0, g_d9.ring, 0, static_cast<UINT>(l.stride));
    if (points) {
        GxD9RenderStatePut(D3DRS_POINTSPRITEENABLE, TRUE);
        GxD9RenderStatePut(D3DRS_POINTSCALEENABLE, TRUE);
        // Used for vertices without a size of their own; a size element in the vertex takes
        // precedence.
        GxD9RenderStatePut(D3DRS_POINTSIZE, FloatBits(desc->constSize[0]));
        GxD9RenderStatePut(D3DRS_POINTSIZE_MIN, FloatBits(0.0f));
        GxD9RenderStatePut(D3DRS_POINTSIZE_MAX, FloatBits(g_d9.maxPointSize));
        // With A and B at zero, only the squared distance counts, so sprites shrink in proportion
        // to distance. A size of 1 at distance 10 in a viewport 600 high gives about 600 * 1.414 /
        // 10 = 85 pixels, limited by the maximum above.
        GxD9RenderStatePut(D3DRS_POINTSCALE_A, FloatBits(0.0f));
        GxD9RenderStatePut(D3DRS_POINTSCALE_B, FloatBits(0.0f));
        GxD9RenderStatePut(D3DRS_POINTSCALE_C, FloatBits(0.5f));
        UINT start = g_d9.baseVertex, left = static_cast<UINT>(inUse);
        // 70,000 points go out as 65,535 and then 4,465. Comparing with > leaves at least one
        // point for the final draw.
        while (left > kPointsPerDraw) {
            GxD9StateQueueSend();
            dev->DrawPrimitive(D3DPT_POINTLIST, start, kPointsPerDraw);
            start += kPointsPerDraw;
            left -= kPointsPerDraw;
        }
        GxD9StateQueueSend();
        dev->DrawPrimitive(D3DPT_POINTLIST, start, left);
        GxD9RenderStatePut(D3DRS_POINTSPRITEENABLE, FALSE);
        GxD9RenderStatePut(D3DRS_POINTSCALEENABLE, FALSE);
    } else if (g_d9.quadIndices) {
        GxD9IndexBufferBind(g_d9.quadIndices);
        const UINT chunk = 4 * kQuadsPerDraw;
        UINT start = g_d9.baseVertex, n = 4u * static_cast<UINT>(inUse);
        while (n > chunk) {
            GxD9StateQueueSend();
            // Four vertices make two triangles, hence half the vertex count. 20,000 quads are
            // 80,000 vertices: first 65,532 with 32,766 triangles, then 14,468 with 7,234. Moving
            // the base vertex lets each chunk use the same indices from zero.
            dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, INT(start), 0, chunk, 0, chunk / 2);
            start += chunk;
            n -= chunk;
        }
        GxD9StateQueueSend();
        dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, INT(start), 0, n, 0, n / 2);
    }
    GxD9RenderStatePut(D3DRS_SHADEMODE, shade);
    if (alpha) {
        GxRenderStateSet(gxRENDERSTATESRCBLEND, savedSrc);
        GxRenderStateSet(gxRENDERSTATEDESTBLEND, savedDst);
    }
    return 0;
}

// Returns null while there is no device, so the caller has to test the result before using the
// callbacks.
const GpPTankCallbacks* GpPTankDeviceCallbacks() {
    const GxD9DeviceState* st = GxD9DeviceStateGet();
    return st && st->device ? &GpPTankD9Callbacks : nullptr;
}
