// Geometries: creation, poses, locking, mesh-list builds and the geometry chunk.
#include <algorithm>
#include <cmath>
#include "plugins/world/gpinternal.h"

using namespace gpw;

namespace {

// Creates, edits, frees and streams geometries. A geometry is one block holding the record, its
// extensions, prelit colours, texture coordinates and triangles, with a second block for the poses
// so that GpGeomAddPoses can replace it. Editing triangles runs from GpGeomLock, which drops the
// mesh list, to GpGeomUnlock, which builds a new one from the triangles and materials. Loading
// checks the counts, creates the geometry, fills it, then reads materials and extensions before
// unlocking; saving writes the same layout back.
GxExtensionRegistry g_geomRegistry = GX_EXTENSION_REGISTRY(sizeof(GpGeom));
constexpr uint32_t kHintGeom = 0x3000f;
// Four 32-bit words: format, triangle count, vertex count and pose count.
constexpr uint32_t kStructHead = 16;
// Four floats for the bounding sphere, then two 32-bit flags saying whether positions and normals
// follow.
constexpr uint32_t kPoseRecord = 24;

// The set count byte is dropped from the stored word and replaced by a texture flag: 1 set gives
// gpGEOMTEXTURED, and 2 or more give gpGEOMTEXTURED2. The exact count lives in texCoordSetCount,
// and GpGeomStreamSave puts it back.
uint32_t StoredFormat(uint32_t format, int32_t sets) {
    uint32_t f = (format & 0x7b) | (format & 0x0f000000u);
    if (sets == 1) f |= gpGEOMTEXTURED;
    if (sets >= 2) f |= gpGEOMTEXTURED2;
    return f;
}

bool Native(const GpGeom* g) { return (g->format & gpGEOMNATIVE) != 0; }

// Points every pose's arrays at its slice of the pose block's data area.
void PointPoses(GpGeom* g) {
    auto* data = reinterpret_cast<uint8_t*>(g->poses) + Align16(sizeof(GpGeomPose) * g->poseCount);
    size_t vc = static_cast<size_t>(g->vertexCount);
    bool normals = (g->format & gpGEOMNORMALS) != 0;
    for (int32_t i = 0; i < g->poseCount; ++i) {
        GpGeomPose& p = g->poses[i];
        // Native or empty geometries have no pose arrays, so null pointers here are a normal state
        // that users of a pose must expect.
        if (Native(g) || vc == 0) {
            p.positions = p.normals = nullptr;
            continue;
        }
        // Each pose takes its positions, then its normals if the format has them. With 10 vertices
        // and normals, pose 0 has positions at byte 0 and normals at 120, and pose 1 starts at
        // 240.
        p.positions = reinterpret_cast<GxV3d*>(data);
        data += vc * sizeof(GxV3d);
        p.normals = normals ? reinterpret_cast<GxV3d*>(data) : nullptr;
        if (normals) data += vc * sizeof(GxV3d);
    }
}

// Bytes of array data per pose; this must equal the stride PointPoses advances by, or the poses
// would overlap or run past the block.
size_t PoseData(const GpGeom* g) {
    if (Native(g)) return 0;
    return static_cast<size_t>(g->vertexCount) * sizeof(GxV3d) * ((g->format & gpGEOMNORMALS) ? 2 : 1);
}

}  // namespace

GxExtensionRegistry* GpGeomRegistry() { return &g_geomRegistry; }

// GpGeomNew sizes the record from the registry at creation, so extensions must be added before the
// first geometry exists; older geometries would have no room for them.
int32_t GpGeomAddExtension(int32_t size, int32_t id, GxExtConstructor c, GxExtDestructor d, GxExtCopier cp) {
    return GxExtensionRegistryAdd(&g_geomRegistry, size, id, c, d, cp);
}

int32_t GpGeomAddExtensionStream(int32_t id, GxExtReadFn r, GxExtWriteFn w, GxExtSizeFn s) {
    return GxExtensionRegistryAddStream(&g_geomRegistry, id, r, w, s);
}

// A geometry of `vc` vertices and `tc` triangles (no material yet) in one block with one pose and a reference
// count of 1; null for negative counts, too many vertices or coordinate sets, or no memory.
GpGeom* GpGeomNew(int32_t vc, int32_t tc, uint32_t format) {
    if (vc < 0 || tc < 0) return nullptr;
    if (vc > gpMAXVERTICES) {
        PostWorld(gpERRTOOMANYVERTS);
        return nullptr;
    }
    int32_t sets = TexSetsOf(format);
    // The record holds eight coordinate sets; more cannot be stored.
    if (sets > gpMAXTEXCOORDSETS) {
        BadData("more than eight texture-coordinate sets");
        return nullptr;
    }
    uint32_t stored = StoredFormat(format, sets);
    bool native = (stored & gpGEOMNATIVE) != 0;
    size_t head = Align16(g_geomRegistry.sizeSoFar);
    // Rounded up so that the arrays behind it stay aligned: 3 vertices need 12 bytes and take 16.
    size_t prelit = (!native && vc && (stored & gpGEOMPRELIT)) ? Align8(static_cast<size_t>(vc) * 4) : 0;
    size_t uv = (!native && vc) ? static_cast<size_t>(vc) * sizeof(GpTexCoords) * sets : 0;
    size_t tris = native ? 0 : static_cast<size_t>(tc) * sizeof(GpGeomTriangle);
    // The zeroed block also makes poses null and poseCount 0, which GpGeomAddPoses relies on
    // below.
    auto* base = static_cast<uint8_t*>(GxEngineCalloc(1, head + prelit + uv + tris, kHintGeom));
    if (!base) {
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    auto* g = reinterpret_cast<GpGeom*>(base);
    g->object.type = 8;
    g->format = stored;
    g->refCount = 1;
    g->triangleCount = tc;
    g->vertexCount = vc;
    g->texCoordSetCount = sets;
    GpMtlArrayInit(&g->materials);
    uint8_t* cursor = base + head;
    if (prelit) {
        g->prelit = reinterpret_cast<GxRGBA*>(cursor);
        cursor += prelit;
    }
    if (!native && vc)
        for (int32_t i = 0; i < sets; ++i) {
            g->texCoords[i] = reinterpret_cast<GpTexCoords*>(cursor);
            cursor += static_cast<size_t>(vc) * sizeof(GpTexCoords);
        }
    if (tris) {
        g->triangles = reinterpret_cast<GpGeomTriangle*>(cursor);
        // Zero would mean the first material, so the cleared memory is not enough to mark a
        // triangle as having none.
        for (int32_t i = 0; i < tc; ++i) g->triangles[i].mtl = gpNOMATERIAL;
    }
    // Format and vertexCount must already be set, since they decide the size of the pose data.
    if (GpGeomAddPoses(g, 1) < 0) {
        GxEngineFreeMemory(g);
        return nullptr;
    }
    // Constructors run last, when the arrays and the first pose are in place. On failure both
    // blocks are freed directly, without running the extension destructors.
    if (!GxExtensionRegistryConstruct(&g_geomRegistry, g)) {
        GxEngineFreeMemory(g->poses);
        GxEngineFreeMemory(g);
        return nullptr;
    }
    return g;
}

// Returns the index of the first new pose, or -1 on failure with the geometry unchanged. The pose
// block is reallocated, so pointers to poses or their arrays taken earlier are invalid after
// success.
int32_t GpGeomAddPoses(GpGeom* g, int32_t n) {
    if (n < 0) return -1;
    int32_t old = g->poseCount;
    int32_t total = old + n;
    size_t records = Align16(sizeof(GpGeomPose) * total);
    size_t per = PoseData(g);
    auto* block = static_cast<uint8_t*>(GxEngineCalloc(1, records + per * total, kHintGeom));
    if (!block) {
        GxErrorPostCore(gxERRNOMEMORY);
        return -1;
    }
    if (g->poses) {
        std::memcpy(block, g->poses, sizeof(GpGeomPose) * old);
        // The data area starts after the record table, whose size depends on the pose count, so
        // the old and new offsets differ and records and data are copied separately.
        const uint8_t* oldData = reinterpret_cast<uint8_t*>(g->poses) + Align16(sizeof(GpGeomPose) * old);
        std::memcpy(block + records, oldData, per * old);
        GxEngineFreeMemory(g->poses);
    }
    g->poses = reinterpret_cast<GpGeomPose*>(block);
    g->poseCount = total;
    // The copied records still point into the freed block until this call aims them at the new
    // one.
    PointPoses(g);
    for (int32_t i = old; i < total; ++i) {
        g->poses[i].owner = g;
        g->poses[i].sphere = {};
    }
    return old;
}

GpGeom* GpGeomAddRef(GpGeom* g) {
    if (g) ++g->refCount;
    return g;
}

// Drops one reference and tears the geometry down only with the last one.
GxBool GpGeomDispose(GpGeom* g) {
    if (!g) return GX_TRUE;
    if (g->refCount > 1) {
        --g->refCount;
        return GX_TRUE;
    }
    if (g->resEntry) GxArenaEntryFree(g->resEntry);
    // The mesh list is released through the lock, as nothing further down frees it. Extension
    // destructors come next, while the poses, materials and arrays still exist.
    GpGeomLock(g, gpGEOMLOCKALL);
    GxExtensionRegistryDestruct(&g_geomRegistry, g);
    GxEngineFreeMemory(g->poses);
    GpMtlArrayClear(&g->materials);
    GxEngineFreeMemory(g);
    return GX_TRUE;
}

// Flags add up over repeated locks, and GpGeomUnlock does not clear them. A lock without the
// triangle flag keeps the mesh list, because the list is built from triangles and materials and
// not from vertex positions.
GpGeom* GpGeomLock(GpGeom* g, uint32_t flags) {
    g->lockFlags = static_cast<uint16_t>(g->lockFlags | flags);
    if ((flags & gpGEOMLOCKTRIANGLES) && g->meshList) {
        GpMeshListDispose(g->meshList);
        g->meshList = nullptr;
    }
    return g;
}

GpGeom* GpGeomUnlock(GpGeom* g) {
    // An existing list is kept, so triangle changes made without locking triangles first do not
    // reach the mesh list.
    if (g->meshList) return g;
    // Native geometries have no triangle array, so their list is built from a count of 0 whatever
    // triangleCount says.
    GpMeshList* list = BuildMeshList(g->triangles, g->triangles ? g->triangleCount : 0, &g->materials, 0,
                                     (g->format & gpGEOMTRISTRIP) != 0);
    if (!list) return nullptr;
    g->meshList = list;
    return g;
}

// Reuses the material's index if it is already listed and appends it otherwise; a null material
// clears the assignment. The mesh list is not updated, so lock the triangles before and unlock
// after. Null means the append failed and the triangle is unchanged.
GpGeom* GpGeomTriangleSetMtl(GpGeom* g, GpGeomTriangle* tri, GpMtl* mtl) {
    if (!mtl) {
        tri->mtl = gpNOMATERIAL;
        return g;
    }
    int32_t index = GpMtlArrayFind(&g->materials, mtl);
    if (index < 0) index = GpMtlArrayAppend(&g->materials, mtl);
    if (index < 0) return nullptr;
    tri->mtl = static_cast<uint16_t>(index);
    return g;
}

GpGeom* GpGeomVisitMtls(GpGeom* g, GpMtlCallback fn, void* data) {
    for (int32_t i = 0; i < g->materials.count; ++i)
        if (!fn(g->materials.entries[i], data)) break;
    return g;
}

// Has no vertices, only a sphere of the given radius around the origin. The unlock gives it a mesh
// list like any other geometry.
GpGeom* GpGeomNewPlaceholder(float radius) {
    GpGeom* g = GpGeomNew(0, 0, 0);
    if (!g) return nullptr;
    g->poses[0].sphere = {{0, 0, 0}, radius};
    if (!GpGeomUnlock(g)) {
        GpGeomDispose(g);
        return nullptr;
    }
    return g;
}

// Centres the sphere on the bounding box and takes the farthest vertex as radius, which encloses
// the points but need not be the smallest sphere. For (0,0,0), (4,0,0) and (0,2,0) the centre is
// (2,1,0) and the radius the square root of 5. A bad pose index or a pose without positions leaves
// everything unchanged.
GpGeom* GpGeomComputeSphere(GpGeom* g, int32_t pose) {
    if (pose < 0 || pose >= g->poseCount || !g->poses[pose].positions || g->vertexCount == 0) return g;
    const GxV3d* p = g->poses[pose].positions;
    GxBoundBox box;
    GxBoundBoxOfPoints(&box, p, g->vertexCount);
    GxV3d c = {(box.inf.x + box.sup.x) * 0.5f, (box.inf.y + box.sup.y) * 0.5f, (box.inf.z + box.sup.z) * 0.5f};
    float r2 = 0;
    for (int32_t i = 0; i < g->vertexCount; ++i) {
        float dx = p[i].x - c.x, dy = p[i].y - c.y, dz = p[i].z - c.z;
        r2 = std::max(r2, dx * dx + dy * dy + dz * dz);
    }
    g->poses[pose].sphere = {c, std::sqrt(r2)};
    return g;
}

// ---- the geometry chunk ----

namespace {

void PutFloats(Bytes& b, const float* in, size_t count) {
    for (size_t i = 0; i < count; ++i) b.F32(in[i]);
}

// Usable at any stage of loading, because GpGeomNew returns a geometry complete enough to dispose
// of, with a reference count of 1.
GpGeom* Fail(GpGeom* g) {
    GpGeomDispose(g);
    return nullptr;
}

}  // namespace

// Expects the geometry chunk's own header to have been read already. The order is fixed: struct,
// material list, extensions.
GpGeom* GpGeomStreamLoad(GxStream* s) {
    uint8_t head[kStructHead];
    Reader r{};
    uint32_t length = 0;
    if (!ReadStruct(s, head, kStructHead, &r, nullptr, &length)) return nullptr;
    // ReadStruct zero-fills a short record, so without this test missing counts would pass as
    // zeros.
    if (length < kStructHead) {
        GxErrorPostCore(gxERRSHORTREAD);
        return nullptr;
    }
    uint32_t format = U32(head);
    int32_t tc = S32(head + 4), vc = S32(head + 8), pc = S32(head + 12);
    int32_t sets = TexSetsOf(format);
    bool native = (format & gpGEOMNATIVE) != 0;
    // Counts must describe data the chunk actually holds before anything is allocated.
    uint64_t need = static_cast<uint64_t>(std::max(pc, 0)) * kPoseRecord;
    // Negative counts add nothing here and are refused below. For 3 vertices, 1 triangle, 1 pose
    // and 1 coordinate set without prelit colours, the sum is 24 + 8 + 24 + 36 = 92 bytes.
    if (!native) need += static_cast<uint64_t>(std::max(tc, 0)) * 8;
    if (!native && vc > 0) {
        need += (format & gpGEOMPRELIT) ? static_cast<uint64_t>(vc) * 4 : 0;
        need += static_cast<uint64_t>(vc) * 8 * std::min(sets, 8);
        // Every pose's positions are allocated; a chunk too short to hold them all is refused
        // rather than allowed to make a large block from a few bytes.
        need += static_cast<uint64_t>(std::max(pc, 0)) * static_cast<uint64_t>(vc) * 12;
    }
    // Triangles without vertices are refused too, since the triangle records are read only when
    // there are vertices to index.
    if (tc < 0 || vc < 0 || pc < 1 || !r.Fits(need) || (!native && vc == 0 && tc > 0)) {
        BadData("geometry counts do not fit the chunk");
        return nullptr;
    }
    GpGeom* g = GpGeomNew(vc, tc, format);
    if (!g) return nullptr;
    // GpGeomNew already made the first pose; adding the others in one call reallocates the pose
    // block once.
    if (pc > 1 && GpGeomAddPoses(g, pc - 1) < 0) return Fail(g);
    if (!native && vc > 0) {
        if (format & gpGEOMPRELIT) {
            if (!r.Bytes(g->prelit, static_cast<uint32_t>(vc) * 4)) return Fail(g);
        }
        for (int32_t i = 0; i < sets; ++i)
            if (!ReadFloats(r, &g->texCoords[i][0].u, static_cast<size_t>(vc) * 2)) return Fail(g);
        if (tc > 0) {
            std::vector<uint8_t> raw(static_cast<size_t>(tc) * 8);
            if (!r.Bytes(raw.data(), static_cast<uint32_t>(raw.size()))) return Fail(g);
            for (int32_t i = 0; i < tc; ++i) {
                const uint8_t* p = &raw[static_cast<size_t>(i) * 8];
                GpGeomTriangle& t = g->triangles[i];
                // The stored order is second vertex, first vertex, material, third vertex. The
                // words 5, 4, 0, 6 become vertices 4, 5, 6 with material 0.
                t = {{GxGetLE16(p + 2), GxGetLE16(p), GxGetLE16(p + 6)}, GxGetLE16(p + 4)};
                if (t.v[0] >= vc || t.v[1] >= vc || t.v[2] >= vc) {
                    BadData("triangle vertex index outside the geometry");
                    return Fail(g);
                }
            }
        }
    }
    // Each pose's record is followed directly by its own arrays, so records cannot be read as one
    // table. Arrays flagged as absent stay zero from the allocation.
    for (int32_t i = 0; i < g->poseCount; ++i) {
        uint8_t rec[kPoseRecord];
        if (!r.Bytes(rec, kPoseRecord)) return Fail(g);
        GpGeomPose& p = g->poses[i];
        p.sphere = {{F32(rec), F32(rec + 4), F32(rec + 8)}, F32(rec + 12)};
        bool hasPositions = U32(rec + 16) != 0, hasNormals = U32(rec + 20) != 0;
        // Arrays the geometry does not have cannot be filled.
        if ((hasPositions && (native || (vc && !p.positions))) || (hasNormals && !p.normals && vc)) {
            BadData("pose data the geometry has no room for");
            return Fail(g);
        }
        if (hasPositions && vc && !ReadFloats(r, &p.positions[0].x, static_cast<size_t>(vc) * 3)) return Fail(g);
        if (hasNormals && vc && !ReadFloats(r, &p.normals[0].x, static_cast<size_t>(vc) * 3)) return Fail(g);
    }
    // Skips extra bytes at the end of the struct, so that the material list header is the next
    // thing in the stream.
    if (!r.Finish()) return Fail(g);
    if (!ExpectChunk(s, gxID_MTLARRAY) || !GpMtlArrayStreamLoad(s, &g->materials)) return Fail(g);
    // Possible only now that the list is loaded. With 2 materials, indices 0 and 1 pass, as does
    // gpNOMATERIAL.
    if (g->triangles)
        for (int32_t i = 0; i < tc; ++i)
            if (g->triangles[i].mtl != gpNOMATERIAL && g->triangles[i].mtl >= g->materials.count) {
                BadData("triangle material index outside the material list");
                return Fail(g);
            }
    if (!ReadExtensions(&g_geomRegistry, s, g)) return Fail(g);
    // Comes after the extensions so that a mesh list set by one of their readers is kept;
    // otherwise one is built from the triangles.
    if (!GpGeomUnlock(g)) return Fail(g);
    return g;
}

namespace {
// Must agree byte for byte with what GpGeomStreamSave builds, as the chunk header is written from
// this sum. With 4 vertices, 2 triangles, 1 pose, 1 coordinate set and normals it is 40 + 32 + 16
// + 96 = 184.
uint32_t StructSize(const GpGeom* g) {
    uint32_t size = kStructHead + kPoseRecord * static_cast<uint32_t>(g->poseCount);
    if (Native(g) || g->vertexCount == 0) return size;
    uint32_t vc = static_cast<uint32_t>(g->vertexCount);
    if (g->prelit) size += vc * 4;
    size += vc * 8 * static_cast<uint32_t>(g->texCoordSetCount);
    size += 8 * static_cast<uint32_t>(g->triangleCount);
    size += vc * 12 * static_cast<uint32_t>(g->poseCount) * ((g->format & gpGEOMNORMALS) ? 2 : 1);
    return size;
}
}  // namespace

// Counts the payload only: the struct, material list and extension chunks with their headers, but
// not the geometry chunk's own header.
uint32_t GpGeomStreamSize(const GpGeom* g) {
    return gxCHUNKHEADERSIZE + StructSize(g) + gxCHUNKHEADERSIZE + GpMtlArrayStreamSize(&g->materials) +
           gxCHUNKHEADERSIZE + static_cast<uint32_t>(GxExtensionRegistryChunksSize(&g_geomRegistry, g));
}

const GpGeom* GpGeomStreamSave(const GpGeom* g, GxStream* s) {
    Bytes b;
    // Restores the count byte that StoredFormat removed, so 2 sets add 0x20000. TexSetsOf prefers
    // this byte to the flags, which cannot express more than 2 sets.
    uint32_t format = g->format | (static_cast<uint32_t>(g->texCoordSetCount) << 16);
    b.U32(format);
    b.S32(g->triangleCount);
    b.S32(g->vertexCount);
    b.S32(g->poseCount);
    bool arrays = !Native(g) && g->vertexCount > 0;
    size_t vc = static_cast<size_t>(g->vertexCount);
    if (arrays) {
        if (g->prelit) b.Raw(g->prelit, vc * 4);
        for (int32_t i = 0; i < g->texCoordSetCount; ++i) PutFloats(b, &g->texCoords[i][0].u, vc * 2);
        for (int32_t i = 0; i < g->triangleCount; ++i) {
            const GpGeomTriangle& t = g->triangles[i];
            // Same swapped order as the loader expects; the two must change together.
            b.U16(t.v[1]);
            b.U16(t.v[0]);
            b.U16(t.mtl);
            b.U16(t.v[2]);
        }
    }
    for (int32_t i = 0; i < g->poseCount; ++i) {
        const GpGeomPose& p = g->poses[i];
        PutFloats(b, &p.sphere.center.x, 4);
        // The flags must tell exactly which arrays follow, as the loader uses them to decide how
        // much to read.
        bool positions = arrays && p.positions, normals = arrays && p.normals;
        b.U32(positions ? 1 : 0);
        b.U32(normals ? 1 : 0);
        if (positions) PutFloats(b, &p.positions[0].x, vc * 3);
        if (normals) PutFloats(b, &p.normals[0].x, vc * 3);
    }
    // The payload is gathered in memory first, but the outer header needs the full size up front
    // and takes it from GpGeomStreamSize. A failed write returns null and leaves a partial chunk
    // in the stream.
    if (!PutHead(s, gxID_GEOMDEF, GpGeomStreamSize(g)) || !PutStruct(s, b)) return nullptr;
    if (!GpMtlArrayStreamSave(&g->materials, s)) return nullptr;
    if (!GxExtensionRegistryWriteChunks(&g_geomRegistry, s, g)) return nullptr;
    return g;
}
