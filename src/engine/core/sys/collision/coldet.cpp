// The collision detector: loading, the query dispatcher and its callbacks,
// the box sweep, objects entering and leaving, triangles for physics.
#include "core/sys/readfailure.h"
#include "core/sys/collision/coldet.h"

#include <cfloat>
#include <cmath>
#include <unordered_map>

#include "core/sys/gxutil.h"
#include "core/sys/objects/object3d.h"
#include "core/util/utils.h"
#include "graphics/gpclump.h"
#include "graphics/gpgeom.h"
#include "graphics/gpworld.h"
#include "graphics/gxframe.h"
#include "graphics/gxstream.h"
#include "graphics/gxv3dops.h"

// Both pointers must be set before LoadColdet runs on their detector, because it compares itself
// with them to find its id: 1 for this one, 2 for the shot detector.
CColDet* g_pColDet = nullptr;
CColDet* g_pColDetShot = nullptr;

namespace {

// ---- vector helpers ----
GxV3d ColV(const float p[3]) { return {p[0], p[1], p[2]}; }
// The unit made by the reciprocal of the length (not GxV3dUnit's division):
// the detector's answers keep the bits they had.
GxV3d ColNormalised(const GxV3d& a) {
    // A vector of length zero is returned unchanged, which avoids a division by zero; callers can
    // therefore get a zero vector where a unit is expected.
    float l = GxV3dLength(a);
    return l > 0.0f ? GxV3dScale(a, 1.0f / l) : a;
}
void ColStore(float out[3], const GxV3d& v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// ---- program-wide tables ----
struct TColOwner {
    void* entity;
    I3dObject* object;
};
// RegisterCollisionClump fills this map and RemoveObject erases from it; hits are turned back into
// entities through it. As a static inside a function it is built on first use, so no start-up
// order matters.
std::unordered_map<GpAtomic*, TColOwner>& AtomicOwners() {
    static std::unordered_map<GpAtomic*, TColOwner> owners;
    return owners;
}
// Entities handed to the collision code with their 3D objects.
std::unordered_map<void*, I3dObject*>& EntityObjects() {
    static std::unordered_map<void*, I3dObject*> objects;
    return objects;
}
// Each key carries one texture reference owned by the table, which ClearColDetTables gives back.
std::map<GxTexture*, uint32_t>& TextureMaterials() {
    static std::map<GxTexture*, uint32_t> table;
    return table;
}
// Counts the changes of the texture -> material id table (from 1): an id
// remembered at one generation is the table's answer while it lasts.
uint64_t g_TextureMaterialsGeneration = 1;
// What a triangle without a material remembers as its material: no texture, id 0.
const GpMtl kNoMaterial{};
// While both hooks are null, type ids read as 0 and objects are looked up in the EntityObjects
// table.
TColEntityAccess g_EntityAccess = {nullptr, nullptr};

int32_t EntityTypeId(void* entity) { return entity && g_EntityAccess.typeId ? g_EntityAccess.typeId(entity) : 0; }

// ---- loading ----

GpClump* ColCollectClump(GpClump* clump, void* out) {
    static_cast<std::vector<GpClump*>*>(out)->push_back(clump);
    return clump;
}
GpLamp* ColCollectLamp(GpLamp* lamp, void* out) {
    static_cast<std::vector<GpLamp*>*>(out)->push_back(lamp);
    return lamp;
}

GpLamp* ColMakeLight(int32_t kind, float level) {
    GpLamp* lamp = GpLampNew(kind);
    if (!lamp) return nullptr;
    GpColourF colour = {level, level, level, 1.0f};
    GpLampSetColour(lamp, &colour);
    GxFrame* frame = GxFrameCreate();
    if (!frame) {
        // The lamp has no frame yet at this point, so disposing of it alone undoes everything done
        // so far.
        GpLampDispose(lamp);
        return nullptr;
    }
    if (kind == gpLAMPDIRECTIONAL) {
        const GxV3d xAxis = {1, 0, 0}, yAxis = {0, 1, 0};
        // The first turn replaces whatever the frame held and the second is combined with it, so
        // swapping the two lines would lose the turn about y.
        GxFrameTurn(frame, &xAxis, 60.0f, gxCOMBINEREPLACE);
        GxFrameTurn(frame, &yAxis, -30.0f, gxCOMBINEOUTER);
    }
    GpLampSetFrame(lamp, frame);
    return lamp;
}

void ColDisposeLight(GpLamp* lamp) {
    if (!lamp) return;
    // The order matters: the lamp leaves its world first, then lets go of its frame, and the frame
    // is destroyed once nothing here refers to it. A lamp that never joined a world skips the
    // first step, so half-finished loads can use this too.
    if (GpWorld* world = GpLampWorld(lamp)) GpWorldRemoveLamp(world, lamp);
    GxFrame* frame = GpLampGetFrame(lamp);
    GpLampSetFrame(lamp, nullptr);
    DestroyFrame(frame);
    GpLampDispose(lamp);
}

// ---- query callbacks ----

// Ranks one candidate triangle against the best hit so far; null stops the enumeration.
GpCollisionTriangleHit* TraceTriangleCallback(GpCollisionProbe*, GpCollisionTriangleHit* hit, float d, TColQuery* q) {
    // Returning the hit means "carry on with the next triangle", so a negative distance is passed
    // over without being counted.
    if (d < 0.0f) return hit;
    TTraceResult* r = q->result;
    // A positive dot product means the face points the same way as the query travels, so it is
    // seen from behind. The caller must have filled in the result's direction, and without a
    // result the option has no effect.
    if ((q->mask & TF_BACKFACE) && r && GxV3dDot(ColV(r->direction), hit->normal) > 0.0f) return hit;
    q->hitFound = 1;
    if (q->mask & TF_ANY_HIT) {
        // For an atomic the owner is stored at once; a hit on the static world leaves hitEntity as
        // it was.
        if (r && q->currentAtomic) r->hitEntity = FindObjectByCollisionData(q->currentAtomic);
        return nullptr;
    }
    // Equal distances pass, so of two triangles at the same distance the one visited later is
    // kept.
    if (d > q->bestDistance) return hit;
    GxV3d normal = hit->normal;
    if ((q->mask & TF_SPHERE_DISTANCE) && r && r->sphereRadius > 0.0f) {
        // Triangle corners and centre must share one space: an atomic's triangles are measured
        // from localCentre, which AtomicCallback prepared, and the world's from the sphere centre
        // as given. The distance is then put in radii, so 0.5 with a radius of 2 ranks as 0.25.
        const GxV3d centre = q->currentAtomic ? q->localCentre : ColV(r->sphereCentre);
        d = SphereTriangleDistance(centre, *hit->vertices[0], *hit->vertices[1], *hit->vertices[2], hit->normal,
                                   &normal) /
            r->sphereRadius;
        if (d > q->bestDistance) return hit;
    }
    q->bestDistance = d;
    q->bestNormal = normal;
    q->hitInCurrentAtomic = 1;
    // The normal and hit point are copied, but the corners are kept as pointers into the geometry.
    q->bestTriangle = {hit->normal, hit->point, hit->index, {hit->vertices[0], hit->vertices[1], hit->vertices[2]}};
    q->bestSector = q->currentSector;
    // The design hands out the triangle's vertices as they are. An atomic's
    // are in its own model space while the result's hit point and normal are
    // in the world's, so here an atomic's corners are carried into the world
    // by its frame (the static world's already are): the three corners and
    // the hit then describe the same place.
    if ((q->mask & TF_TRIANGLE) && r) {
        const GxMatrix* ltm = nullptr;
        if (q->currentAtomic)
            if (GxFrame* frame = GpAtomicGetFrame(q->currentAtomic)) ltm = GxFrameGetLTM(frame);
        for (int k = 0; k < 3; ++k) {
            GxV3d corner = *hit->vertices[k];
            if (ltm) GxV3dMapPoint(&corner, hit->vertices[k], ltm);
            ColStore(r->triangle[k], corner);
        }
    }
    return hit;
}

GpCollisionTriangleHit* StaticTriangleCallback(GpCollisionProbe* probe, GpWorldLeaf* sector,
                                               GpCollisionTriangleHit* hit, float d, void* data) {
    auto* q = static_cast<TColQuery*>(data);
    // The sector is set just for the length of this call. Once it is cleared, a nearer atomic hit
    // stores a null bestSector instead of the sector of an earlier static hit.
    q->currentSector = sector;
    GpCollisionTriangleHit* going = TraceTriangleCallback(probe, hit, d, q);
    q->currentSector = nullptr;
    return going;
}

GpCollisionTriangleHit* AtomicTriangleCallback(GpCollisionProbe* probe, GpCollisionTriangleHit* hit, float d,
                                               void* data) {
    return TraceTriangleCallback(probe, hit, d, static_cast<TColQuery*>(data));
}

GpAtomic* AtomicCallback(GpCollisionProbe* probe, GpWorldLeaf*, GpAtomic* atomic, float d, void* data) {
    auto* q = static_cast<TColQuery*>(data);
    if (d > q->bestDistance) return atomic;
    if (probe->type == gpCOLLPROBEBOX) {
        // Boxes stop at the first atomic whose sphere they touch; they never test triangles.
        q->hitAtomic = atomic;
        q->hitFound = 1;
        return nullptr;
    }
    // The flag is per atomic. Left over from the one before, it would make this atomic the hit
    // even if none of its triangles came nearer.
    q->hitInCurrentAtomic = 0;
    q->currentAtomic = atomic;
    if ((q->mask & TF_SPHERE_DISTANCE) && q->result) {
        // The triangles come in the atomic's own space: so must the centre they are measured from.
        GxMatrix inverse;
        GxFrame* frame = GpAtomicGetFrame(atomic);
        GxV3d centre = ColV(q->result->sphereCentre);
        // The world-space centre stays as the fallback when the atomic has no frame or its matrix
        // cannot be inverted.
        q->localCentre = centre;
        if (frame && GxMatrixInverse(&inverse, GxFrameGetLTM(frame))) GxV3dMapPoint(&q->localCentre, &centre, &inverse);
    }
    GpCollisionAtomicForAllHits(atomic, probe, AtomicTriangleCallback, q);
    // A later atomic takes this over when one of its triangles ranks at least as near, so at the
    // end it names the owner of the best triangle.
    if (q->hitInCurrentAtomic) q->hitAtomic = atomic;
    // An any-hit query keeps the atomic that answered it.
    if ((q->mask & TF_ANY_HIT) && q->hitFound) return nullptr;
    // Cleared between atomics so that FinishTrace falls back on hitAtomic. The early return above
    // skips this on purpose, as Query then reads the answer from currentAtomic.
    q->currentAtomic = nullptr;
    return atomic;
}

// ---- triangles for physics ----

GpMtl* SectorMaterial(const GpWorld* world, const GpWorldLeaf* sector, int32_t index) {
    // Null covers a missing sector, an index out of range and a triangle without a material, and
    // MaterialIdOf turns that null into id 0.
    if (!world || !sector || index < 0 || index >= sector->triangleCount) return nullptr;
    uint16_t m = sector->triangles[index].mtl;
    if (m == gpNOMATERIAL) return nullptr;
    // A sector numbers its materials from its own base: with a base of 10, a triangle's material 3
    // is entry 13 of the world's list.
    return GpMtlArrayGet(&world->materials, sector->materialBase + m);
}

uint32_t MaterialIdOf(const GpMtl* material) {
    return material && material->texture ? FindMaterialIdByTexture(material->texture) : 0;
}

struct BoxCollect {
    const GpWorld* world;
    std::vector<float>* vertices;
    std::vector<uint32_t>* materials;
};

GpCollisionTriangleHit* CollectBoxTriangle(GpCollisionProbe*, GpWorldLeaf* sector, GpCollisionTriangleHit* hit, float,
                                           void* data) {
    auto* c = static_cast<BoxCollect*>(data);
    // Each triangle adds nine floats here and one material below. GetTrianglesInBox relies on that
    // ratio to pair them up again.
    for (int k = 0; k < 3; ++k) {
        c->vertices->push_back(hit->vertices[k]->x);
        c->vertices->push_back(hit->vertices[k]->y);
        c->vertices->push_back(hit->vertices[k]->z);
    }
    c->materials->push_back(MaterialIdOf(SectorMaterial(c->world, sector, hit->index)));
    return hit;
}

struct SectorVisit {
    const GpWorld* world;
    void (*fn)(const TColWorldTriangle&, void*);
    void* data;
    int32_t count;
};

GpWorldLeaf* VisitSectorTriangles(GpWorldLeaf* sector, void* data) {
    auto* v = static_cast<SectorVisit*>(data);
    if (!sector->triangles || !sector->positions) return sector;
    for (int32_t i = 0; i < sector->triangleCount; ++i) {
        const GpGeomTriangle& t = sector->triangles[i];
        // A triangle that names a vertex the sector does not have is skipped before any position
        // is read, and it is not counted either.
        if (t.v[0] >= sector->vertexCount || t.v[1] >= sector->vertexCount || t.v[2] >= sector->vertexCount) continue;
        TColWorldTriangle out;
        for (int k = 0; k < 3; ++k) ColStore(out.v[k], sector->positions[t.v[k]]);
        out.materialId = MaterialIdOf(SectorMaterial(v->world, sector, i));
        v->fn(out, v->data);
        ++v->count;
    }
    return sector;
}

// Upper bound of box positions one sweep tests.
const int32_t kMaxSweepSteps = 1 << 16;

}  // namespace

// ---- program-wide tables ----

void ColRememberEntity(I3dObject* object) {
    // An object without an owner is ignored, and a second object with the same owner replaces the
    // first.
    if (object && object->owner) EntityObjects()[object->owner] = object;
}

I3dObject* ColEntityObject(void* entity) {
    if (!entity) return nullptr;
    // When the hook is set its answer is final, even a null one; the table is not asked as well.
    if (g_EntityAccess.object) return g_EntityAccess.object(entity);
    auto it = EntityObjects().find(entity);
    return it == EntityObjects().end() ? nullptr : it->second;
}

int32_t ColEntityTypeId(void* entity) { return EntityTypeId(entity); }

void SetColEntityAccess(const TColEntityAccess* access) {
    // Null puts back the empty hooks, which returns lookups to the table.
    g_EntityAccess = access ? *access : TColEntityAccess{nullptr, nullptr};
}

void* FindObjectByCollisionData(GpAtomic* atomic) {
    if (!atomic) return nullptr;
    auto it = AtomicOwners().find(atomic);
    return it == AtomicOwners().end() ? nullptr : it->second.entity;
}

void ClearColDetTables() {
    AtomicOwners().clear();
    EntityObjects().clear();
    // The references are released while the keys can still be walked, then the map is emptied.
    // Raising the generation afterwards makes ids remembered by FlatHitMaterialId lapse.
    for (auto& entry : TextureMaterials()) GxTextureDispose(entry.first);
    TextureMaterials().clear();
    ++g_TextureMaterialsGeneration;
}

int32_t AssignMaterID(uint32_t id, const char* textureName) {
    GxTexture* texture = nullptr;
    CReadFileScope scope(textureName, nullptr, false);
    if (!textureName) {
        KS_ERROR("TextureName");
    } else if (!*textureName) {
        KS_ERROR("*TextureName");
    } else if (!(texture = GxTextureRead(textureName, nullptr))) {
        KS_READ_ERROR_THEN("Tex=GxTextureRead(TextureName,NULL)", "no surface takes its game material");
    }
    if (!texture) return 1;  // said once, with the name and the reason
    // The table holds one reference per texture; a texture keeps its first id.
    if (TextureMaterials().emplace(texture, id).second)
        ++g_TextureMaterialsGeneration;
    else
        GxTextureDispose(texture);
    return 0;
}

uint32_t FindMaterialIdByTexture(const GxTexture* texture) {
    auto it = TextureMaterials().find(const_cast<GxTexture*>(texture));
    // 0 stands for "not in the table", so a texture registered with id 0 looks the same as an
    // unknown one.
    return it == TextureMaterials().end() ? 0 : it->second;
}

GxTexture* FindTextureByMaterialId(uint32_t id) {
    // The map is ordered by texture address, so when several textures share an id, the one
    // returned depends on where they lie in memory.
    for (auto& entry : TextureMaterials())
        if (entry.second == id) return entry.first;
    return nullptr;
}

// Returns the distance from m to triangle p, q, r with unit normal n, and the direction it was
// measured along. For corners (0,0,0), (4,0,0), (0,4,0) and normal (0,0,1), the point (1,1,3) lies
// over the face and gives 3. The point (-3,0,4) lies outside, its nearest place is the first
// corner, and it gives 5 with normal (-0.6,0,0.8).
float SphereTriangleDistance(const GxV3d& m, const GxV3d& p, const GxV3d& q, const GxV3d& r, const GxV3d& n,
                             GxV3d* normal) {
    float s = GxV3dDot(GxV3dSub(m, p), n);
    // t is m dropped onto the triangle's plane; s keeps its sign, so it is negative when m lies
    // behind the face.
    GxV3d t = GxV3dSub(m, GxV3dScale(n, s));
    GxV3d e[3] = {ColNormalised(GxV3dSub(p, t)), ColNormalised(GxV3dSub(q, t)), ColNormalised(GxV3dSub(r, t))};
    float d0 = GxV3dDot(GxV3dCross(e[0], e[1]), n), d1 = GxV3dDot(GxV3dCross(e[1], e[2]), n),
          d2 = GxV3dDot(GxV3dCross(e[2], e[0]), n);
    // Seen from t, the corners go round in one direction when t is inside, so the three cross
    // products agree in sign. Accepting both signs makes the test independent of the winding, and
    // the zeros count an edge as inside.
    if ((d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0)) {
        *normal = n;
        return s;
    }
    const GxV3d* corners[3] = {&p, &q, &r};
    GxV3d best = p;
    float bestDist2 = FLT_MAX;
    for (int i = 0; i < 3; ++i) {
        const GxV3d& a = *corners[i];
        const GxV3d& b = *corners[(i + 1) % 3];
        GxV3d ab = GxV3dSub(b, a);
        float l2 = GxV3dDot(ab, ab);
        // An edge of no length takes its first corner instead of dividing by zero. The clamp below
        // holds the nearest place between the two corners.
        float u = l2 > 0.0f ? GxV3dDot(GxV3dSub(m, a), ab) / l2 : 0.0f;
        u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
        GxV3d k = GxV3dAdd(a, GxV3dScale(ab, u));
        GxV3d mk = GxV3dSub(m, k);
        float dist2 = GxV3dDot(mk, mk);
        if (dist2 < bestDist2) {
            bestDist2 = dist2;
            best = k;
        }
    }
    *normal = ColNormalised(GxV3dSub(m, best));
    return std::sqrt(bestDist2);
}

// ---- loading ----

CColDet::~CColDet() { Destroy(); }

GpWorld* CColDet::LoadWorld(const char* fileName) {
    CReadFileScope scope(fileName);
    CUndrawnReadScope undrawn;
    GxStream* stream = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, fileName);
    scope.SetStream(stream);
    if (!stream) {
        KS_READ_ERROR("Stream=GxStreamOpen(gxSTREAMFILENAME ,gxSTREAMREAD ,FileName)");
        return nullptr;
    }
    GpWorld* world = nullptr;
    if (!GxStreamFindChunk(stream, gxID_WORLD, nullptr, nullptr)) {
        KS_READ_ERROR("GxStreamFindChunk (Stream,gxID_WORLD ,0,0)");
    } else if (!(world = GpWorldStreamRead(stream))) {
        KS_READ_ERROR("World=GpWorldStreamRead(Stream)");
    }
    // Reached after a failed read as well, so an opened stream gets closed on every path. If
    // closing fails, a world already read is disposed of and the load counts as failed.
    if (!GxStreamClose(stream, nullptr)) {
        KS_READ_ERROR("GxStreamClose(Stream,0)");
        if (world) GpWorldDispose(world);
        return nullptr;
    }
    return world;
}

int32_t CColDet::LoadColdet(const char* fileName) {
    // This comes first because it also resets the id and the group mask; the id chosen below would
    // be lost if it came later.
    Destroy();
    m_ActiveGroups = 0;
    // The id tells objects which detector is meant: it is passed to GetColData and
    // SetCollisionEnabled, so one object can be treated differently by each.
    if (this == g_pColDetShot) {
        m_Id = 2;
    } else if (this == g_pColDet) {
        m_Id = 1;
    } else {
        m_Id = 0;
        KS_ERROR("!\"initialization of unknown collision detection subsystem\"");
        return 1;
    }
    CReadFileScope scope(fileName);
    m_World = LoadWorld(fileName);
    if (!m_World) {
        KS_READ_ERROR("m_World=LoadWorld(FileName)");
        return 1;
    }
    if (!GpCollisionWorldBuildData(m_World, nullptr)) {
        KS_ERROR("GpCollisionWorldBuildData(m_World,NULL)");
        Destroy();
        return 1;
    }
    // Without the flat index (a world it cannot mirror) queries walk the sectors.
    // A level's two detectors mostly read one file: the one loaded second
    // takes what it can of the other's index (BuildLike checks the triangles).
    const CColDet* other = this == g_pColDetShot ? g_pColDet : g_pColDetShot;
    // The other detector can help only if it is a different one and its index currently mirrors a
    // world.
    if (other && other != this && other->m_Flat.World())
        m_Flat.BuildLike(m_World, other->m_Flat);
    else
        m_Flat.Build(m_World);
    // Has to follow the build, since the remembered ids are sized by the index's triangle count.
    ForgetFlatMaterialIds();
    // The lights only serve the debug view that draws the collision world.
    m_Ambient = ColMakeLight(gpLAMPAMBIENT, 0.2f);
    m_Directional = ColMakeLight(gpLAMPDIRECTIONAL, 0.7f);
    if (!m_Ambient || !GpWorldAddLight(m_World, m_Ambient)) {
        KS_ERROR("GpWorldAddLight(m_World, ambient_light)");
        // Destroy copes with any half-built state: a light that was made but not added is freed as
        // well, and null ones are skipped.
        Destroy();
        return 1;
    }
    if (!m_Directional || !GpWorldAddLight(m_World, m_Directional)) {
        KS_ERROR("GpWorldAddLight(m_World, directional_light)");
        Destroy();
        return 1;
    }
    return 0;
}

void CColDet::Destroy() {
    // The index goes before the world it was built from. Pointers are nulled and lists emptied on
    // the way, so calling this twice, or on a detector that was never loaded, does nothing
    // further.
    m_Flat.Clear();
    ForgetFlatMaterialIds();
    m_Triggers.Clear();
    ColDisposeLight(m_Ambient);
    ColDisposeLight(m_Directional);
    m_Ambient = m_Directional = nullptr;
    if (m_World) {
        // Lamps, and clumps below, are gathered into a list first, because taking them out during
        // the visit would change what is being walked.
        std::vector<GpLamp*> lamps;
        GpWorldVisitLamps(m_World, ColCollectLamp, &lamps);
        for (GpLamp* lamp : lamps) GpWorldRemoveLamp(m_World, lamp);
        // Object clumps belong to their objects; trigger clumps were handed over to this world.
        std::vector<GpClump*> clumps;
        GpWorldVisitClumps(m_World, ColCollectClump, &clumps);
        for (GpClump* clump : clumps) {
            // Clumps in m_TriggerClumps are destroyed with their contents; others are merely
            // unlinked, since freeing them would leave their objects with dead pointers.
            bool trigger = false;
            for (GpClump* t : m_TriggerClumps) trigger = trigger || t == clump;
            if (trigger)
                DestroyClumpAndContents(clump, m_World);
            else
                GpWorldRemoveClump(m_World, clump);
        }
        GpWorldDispose(m_World);
        m_World = nullptr;
    }
    m_TriggerClumps.clear();
    m_ActiveGroups = 0;
    m_Id = 0;
}

// ---- queries ----

int32_t CColDet::Query(TColQuery* q) {
    // The largest float lets the first candidate win. The outputs are reset here on each call, so
    // one record can be used for several queries, as SweepBox does.
    q->bestDistance = FLT_MAX;
    q->hitFound = 0;
    q->hitInCurrentAtomic = 0;
    q->hitAtomic = q->currentAtomic = nullptr;
    q->currentSector = q->bestSector = nullptr;
    q->owner = this;
    if (!m_World) return 0;
    if (q->mask & TF_STATIC_WORLD) {
        // A false return means the index could not answer, not that nothing was hit, so the sector
        // walk takes over.
        if (!StaticQueryFlat(q)) GpCollisionWorldForAllHits(m_World, &q->probe, StaticTriangleCallback, q);
        if (q->hitFound && (q->mask & TF_ANY_HIT)) return 1;
    }
    if (q->mask & TF_GROUPS) {
        // Groups are switched only when the query asks for others than those in force, so a run of
        // queries with the same groups skips the work.
        if ((q->mask & TF_GROUPS) != m_ActiveGroups) SetActiveGroups(q->mask);
        I3dObject* self = q->result ? ColEntityObject(q->result->queryEntity) : nullptr;
        // The asking entity is switched off for this detector so that it cannot hit itself.
        // Afterwards it is switched on again only if its group is active, since otherwise it would
        // become visible to queries that exclude its group.
        if (self) self->SetCollisionEnabled(0, m_Id);
        // The best distance of the static pass carries over, so an object has to be at least as
        // near as the world's hit to replace it.
        GpCollisionWorldForAllAtomicHits(m_World, &q->probe, AtomicCallback, q);
        if (self && (static_cast<uint32_t>(self->GetColGroup()) & m_ActiveGroups)) self->SetCollisionEnabled(1, m_Id);
    }
    if (!q->hitFound) return 0;
    if (!(q->mask & TF_ANY_HIT)) {
        FinishTrace(q);
        return 1;
    }
    // currentAtomic is still set when a triangle ended the search; hitAtomic covers a box, which
    // stops at an atomic without testing triangles.
    if (q->result) q->result->hitEntity = FindObjectByCollisionData(q->currentAtomic ? q->currentAtomic : q->hitAtomic);
    return 1;
}

int32_t CColDet::RebuildFlatIndex() {
    m_Flat.Clear();
    const int32_t serves = m_World && m_Flat.Build(m_World) ? 1 : 0;
    ForgetFlatMaterialIds();
    return serves;
}

void CColDet::ForgetFlatMaterialIds() {
    // Every entry starts with generation 0, which the counter, starting at 1, does not match, so
    // the first use looks the id up. The material points at kNoMaterial and not at null because
    // FlatHitMaterialId reads through it unchecked.
    m_FlatMaterialIds.assign(m_Flat.World() ? static_cast<size_t>(m_Flat.TriangleCount()) : 0,
                             TFlatMaterialId{&kNoMaterial, nullptr, 0, 0});
}

uint32_t CColDet::LookUpFlatHitMaterialId(const TColFlatHit& hit) {
    const GpMtl* material = SectorMaterial(m_World, hit.sector, hit.hit.index);
    const uint32_t id = MaterialIdOf(material);
    // A hit whose id lies beyond the list still gets its material id; it just isn't remembered.
    if (hit.id < m_FlatMaterialIds.size()) {
        TFlatMaterialId& known = m_FlatMaterialIds[hit.id];
        known.material = material ? material : &kNoMaterial;
        // The texture is kept beside the id so that a material given another texture later is
        // noticed.
        known.texture = known.material->texture;
        known.generation = g_TextureMaterialsGeneration;
        known.id = id;
    }
    return id;
}

inline uint32_t CColDet::FlatHitMaterialId(const TColFlatHit& hit) {
    if (hit.id < m_FlatMaterialIds.size()) {
        const TFlatMaterialId& known = m_FlatMaterialIds[hit.id];
        // Two things can make a remembered id stale: a change of the table, seen by the
        // generation, and a change of the material's texture, seen by the pointer.
        if (known.generation == g_TextureMaterialsGeneration && known.material->texture == known.texture)
            return known.id;
    }
    return LookUpFlatHitMaterialId(hit);
}

bool CColDet::StaticQueryFlat(TColQuery* q) {
    // An index built from another world must not answer for this one.
    if (!m_FlatWalk || !m_World || m_Flat.World() != m_World) return false;
    TTraceResult* r = q->result;
    if ((q->mask & TF_SPHERE_DISTANCE) && r && r->sphereRadius > 0.0f) {
        // Ranked by the distance from the result's sphere, where the walk's order
        // decides which triangles are looked at: every triangle, in that order.
        return m_Flat.ForAllHits(
                   q->probe,
                   [](const TColFlatHit& h, void* data) {
                       auto* query = static_cast<TColQuery*>(data);
                       // A copy is passed because the callback takes a hit it may change, while
                       // the walk hands out a constant one.
                       GpCollisionTriangleHit hit = h.hit;
                       return StaticTriangleCallback(&query->probe, h.sector, &hit, h.distance, query) != nullptr;
                   },
                   q) >= 0;
    }
    TColFlatFilter filter{};
    filter.anyHit = (q->mask & TF_ANY_HIT) ? 1 : 0;
    filter.backface = (q->mask & TF_BACKFACE) && r ? 1 : 0;
    if (r) filter.direction = ColV(r->direction);
    TColFlatHit best;
    int32_t found = m_Flat.Best(q->probe, filter, &best);
    // Negative means the index cannot serve this probe and the caller must walk the sectors. Zero
    // is a real answer, "no hit", and returns true like a hit does.
    if (found < 0) return false;
    // The one triangle the walk would have left as best goes through the same ranking.
    if (found) StaticTriangleCallback(&q->probe, best.sector, &best.hit, best.distance, q);
    return true;
}

int32_t CColDet::FinishTrace(TColQuery* q) {
    TTraceResult* r = q->result;
    GpAtomic* atomic = q->currentAtomic ? q->currentAtomic : q->hitAtomic;
    GxV3d normal = q->bestNormal;
    if (atomic) {
        if (r) r->hitEntity = FindObjectByCollisionData(atomic);
        if (GxFrame* frame = GpAtomicGetFrame(atomic)) {
            // An atomic's normal is in model space, so it is turned by the frame's matrix and
            // brought back to unit length in case that matrix scales. Static hits are in world
            // space already and skip this.
            GxV3d local = normal;
            GxV3dMapVector(&normal, &local, GxFrameGetLTM(frame));
        }
        normal = ColNormalised(normal);
    }
    // Without a result there is nothing to fill in, and the return value only says whether the
    // probe is of a known type.
    if (!r)
        return q->probe.type == gpCOLLPROBELINE || q->probe.type == gpCOLLPROBESPHERE || q->probe.type == gpCOLLPROBEBOX
                   ? 1
                   : 0;
    r->hitAtomic = atomic;
    if ((q->mask & TF_MATERIAL_ID) && !GetMaterialId(q)) KS_ERROR("GetMaterialId(Trace)");
    if ((q->mask & TF_HIT_PART) && atomic && EntityTypeId(r->hitEntity) >= kColPartEntityType) {
        if (I3dObject* object = ColEntityObject(r->hitEntity)) r->hitPart = object->FindAtomicChildId(atomic);
    }
    switch (q->probe.type) {
        case gpCOLLPROBELINE: {
            // For a segment bestDistance is a fraction of its length: from 0 to 10 along an axis,
            // 0.25 puts the hit 2.5 from the start.
            GxV3d v = GxV3dScale(GxV3dSub(q->probe.line.end, q->probe.line.start), q->bestDistance);
            r->distance = GxV3dLength(v);
            ColStore(r->hitPoint, GxV3dAdd(q->probe.line.start, v));
            ColStore(r->normal, normal);
            return 1;
        }
        case gpCOLLPROBESPHERE:
            // For a sphere bestDistance is in radii, and the hit point lies from the centre
            // against the normal. A radius of 2 at 0.75 gives 1.5; a centre at height 1.5 over a
            // floor with an upward normal gives a point at height 0.
            r->distance = q->bestDistance * q->probe.sphere.radius;
            ColStore(r->hitPoint, GxV3dSub(q->probe.sphere.center, GxV3dScale(normal, r->distance)));
            ColStore(r->normal, normal);
            return 1;
        // A box hit has no distance or point of its own here; SweepBox supplies both from its
        // steps.
        case gpCOLLPROBEBOX: return 1;
        default: return 0;
    }
}

int32_t CColDet::GetMaterialId(TColQuery* q) {
    GpAtomic* atomic = q->currentAtomic ? q->currentAtomic : q->hitAtomic;
    const GpMtl* material = nullptr;
    int32_t index = q->bestTriangle.index;
    // The triangle index means something different in each case: for an atomic it counts in its
    // geometry, with that geometry's own materials, and for the static world in the best sector.
    // No material gives id 0, which is still a success.
    if (atomic) {
        const GpGeom* geometry = atomic->geometry;
        if (geometry && geometry->triangles && index >= 0 && index < geometry->triangleCount) {
            uint16_t m = geometry->triangles[index].mtl;
            if (m != gpNOMATERIAL) material = GpMtlArrayGet(&geometry->materials, m);
        }
    } else if (q->bestSector) {
        material = SectorMaterial(m_World, q->bestSector, index);
    }
    if (q->result) q->result->materialId = MaterialIdOf(material);
    return 1;
}

namespace {

// The flat index's filter for a static-world query. The direction is read only
// for the back-face option: the caller has usually just cleared the record, and
// reading it at once would wait on that.
inline TColFlatFilter StaticFlatFilter(uint32_t mask, const TTraceResult* r) {
    TColFlatFilter filter;
    filter.anyHit = (mask & TF_ANY_HIT) ? 1 : 0;
    filter.backface = (mask & TF_BACKFACE) && r ? 1 : 0;
    filter.direction = filter.backface ? ColV(r->direction) : GxV3d{0.0f, 0.0f, 0.0f};
    return filter;
}

// A query record as zeroing it would leave it, field by field (zeroing the
// whole record costs more than a short query's walk).
void ColStartQuery(TColQuery* q, TTraceResult* result, uint32_t mask) {
    // The probe is not touched here, so the caller must set its type and shape before calling
    // Query.
    q->result = result;
    q->bestDistance = 0.0f;
    q->bestNormal = {0.0f, 0.0f, 0.0f};
    q->mask = mask;
    q->hitFound = 0;
    q->owner = nullptr;
    q->hitInCurrentAtomic = 0;
    q->hitAtomic = nullptr;
    q->currentAtomic = nullptr;
    q->bestTriangle = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0, {nullptr, nullptr, nullptr}};
    q->currentSector = nullptr;
    q->bestSector = nullptr;
    q->localCentre = {0.0f, 0.0f, 0.0f};
}

}  // namespace

// Applies the checks of TraceTriangleCallback to the one triangle the index picked. Returns 0 for
// no hit, 1 for a hit with nothing more to fill in, and 2 when the caller still has to write the
// distance, hit point and normal for its own probe shape.
inline int32_t CColDet::RankStaticFlatHit(const TColFlatHit& best, const TColFlatFilter& filter, uint32_t mask,
                                          TTraceResult* r) {
    if (best.distance < 0.0f) return 0;
    if (filter.backface && GxV3dDot(filter.direction, best.hit.normal) > 0.0f) return 0;
    if ((mask & TF_ANY_HIT) || !r) return 1;
    if (mask & TF_TRIANGLE)
        for (int k = 0; k < 3; ++k) ColStore(r->triangle[k], *best.hit.vertices[k]);
    r->hitAtomic = nullptr;
    if (mask & TF_MATERIAL_ID) r->materialId = FlatHitMaterialId(best);
    return 2;
}

inline bool CColDet::FlatServes(uint32_t mask, const TTraceResult* r) const {
    // The usual case is settled by one comparison: static world wanted, no groups, no sphere
    // ranking. If just the ranking bit is in the way, it counts only with a result whose radius is
    // above 0, the same condition the triangle callback uses.
    if ((mask & (TF_STATIC_WORLD | TF_GROUPS | TF_SPHERE_DISTANCE)) != TF_STATIC_WORLD) {
        if ((mask & (TF_STATIC_WORLD | TF_GROUPS)) != TF_STATIC_WORLD) return false;
        // Ranked by the true distance from the result's sphere (the option is set here).
        if (r && r->sphereRadius > 0.0f) return false;
    }
    return m_FlatWalk && m_World && m_Flat.World() == m_World;
}

// A segment or sphere over the static world alone is answered by the flat
// index without the query record, leaving the result as Query and FinishTrace
// would; anything else goes through the dispatcher.
int32_t CColDet::Trace(const float start[3], const float end[3], uint32_t mask, TTraceResult* r) {
    if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) return 0;
    // A segment with an end that is no place (NaN, infinite) meets nothing, and leaves the result as a
    // zero-length one does.
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(start[a]) || !std::isfinite(end[a])) return 0;
    // Cleared before either route is taken, so a hit on the static world does not show an entity
    // from an earlier query.
    if (r) r->hitEntity = nullptr;
    if (!FlatServes(mask, r)) return TraceQuery(start, end, mask, r);
    const TColFlatFilter filter = StaticFlatFilter(mask, r);
    TColFlatHit best;
    const int32_t found = m_Flat.BestLine(start, end, filter, &best);
    // Zero is a plain miss; a negative count means the index could not serve, and the full query
    // starts from the same inputs.
    if (found <= 0) return found == 0 ? 0 : TraceQuery(start, end, mask, r);
    const int32_t ranked = RankStaticFlatHit(best, filter, mask, r);
    if (ranked != 2) return ranked;
    const GxV3d s = ColV(start), e = ColV(end);
    const GxV3d v = GxV3dScale(GxV3dSub(e, s), best.distance);
    r->distance = GxV3dLength(v);
    ColStore(r->hitPoint, GxV3dAdd(s, v));
    ColStore(r->normal, best.hit.normal);
    return 1;
}

int32_t CColDet::TraceQuery(const float start[3], const float end[3], uint32_t mask, TTraceResult* result) {
    TColQuery q;
    ColStartQuery(&q, result, mask);
    q.probe.type = gpCOLLPROBELINE;
    q.probe.line = {ColV(start), ColV(end)};
    return Query(&q);
}

int32_t CColDet::TestSphere(const float centre[3], float radius, uint32_t mask, TTraceResult* r) {
    if (!FlatServes(mask, r)) return TestSphereQuery(centre, radius, mask, r);
    // Most spheres lie where no triangle is near: told here, before anything is kept for the rest.
    const GxSphere sphere = {ColV(centre), radius};
    CColFlatWorld::SphereLook look;
    // What the look found is passed on to TestSphereLooked, so the search for nearby triangles is
    // not started again.
    if (!m_Flat.LookSphere(sphere, &look)) return 0;
    return TestSphereLooked(sphere, mask, r, look);
}

int32_t CColDet::TestSphereLooked(const GxSphere& sphere, uint32_t mask, TTraceResult* r,
                                  const CColFlatWorld::SphereLook& look) {
    // The separate centre and radius are needed for the fallback to TestSphereQuery, which takes
    // them in that form.
    const float centre[3] = {sphere.center.x, sphere.center.y, sphere.center.z}, radius = sphere.radius;
    const TColFlatFilter filter = StaticFlatFilter(mask, r);
    TColFlatHit best;
    const int32_t found = m_Flat.BestSphereLooked(sphere, look, filter, &best);
    if (found <= 0) return found == 0 ? 0 : TestSphereQuery(centre, radius, mask, r);
    const int32_t ranked = RankStaticFlatHit(best, filter, mask, r);
    if (ranked != 2) return ranked;
    r->distance = best.distance * radius;
    ColStore(r->hitPoint, GxV3dSub(sphere.center, GxV3dScale(best.hit.normal, r->distance)));
    ColStore(r->normal, best.hit.normal);
    return 1;
}

int32_t CColDet::TestSphereQuery(const float centre[3], float radius, uint32_t mask, TTraceResult* result) {
    TColQuery q;
    ColStartQuery(&q, result, mask);
    q.probe.type = gpCOLLPROBESPHERE;
    q.probe.sphere = {ColV(centre), radius};
    return Query(&q);
}

// Moves the box from start to end in equal steps and tests each position, both ends included. On a
// hit the result gets the last free position and its distance from the start, and 1 is returned; a
// box that is blocked at once reports the start and distance 0.
int32_t CColDet::SweepBox(const float start[3], const float end[3], const float size[3], uint32_t mask,
                          TTraceResult* result) {
    const GxV3d from = ColV(start), delta = GxV3dSub(ColV(end), from);
    const float d[3] = {delta.x, delta.y, delta.z};
    // Steps of at most one box size along every axis the box has extent on.
    // A box without extent on an axis would step through thin walls along it:
    // on such an axis each position covers the stretch to its neighbours.
    // A box without extent at all is a segment.
    // Such an axis steps by the box's smallest extent.
    float smallest = FLT_MAX;
    for (int a = 0; a < 3; ++a)
        if (size[a] > 0.0f && size[a] < smallest) smallest = size[a];
    if (smallest == FLT_MAX) return Trace(start, end, mask, result);
    float steps = 0.0f;
    // The axis that needs the most steps decides. A box of size 2 moving 9 gives 4.5, so count
    // becomes 5 and each step is 1.8, less than the box.
    for (int a = 0; a < 3; ++a) steps = std::fmax(steps, std::fabs(d[a] / (size[a] > 0.0f ? size[a] : smallest)));
    if (!std::isfinite(steps)) return 0;
    // The limit is checked before the conversion, so a huge ratio is not cast to an integer that
    // cannot hold it. At the limit the steps may be longer than the box.
    int32_t count = steps >= static_cast<float>(kMaxSweepSteps) ? kMaxSweepSteps : static_cast<int32_t>(steps) + 1;
    const GxV3d step = GxV3dScale(delta, 1.0f / static_cast<float>(count));
    const float s[3] = {step.x, step.y, step.z};
    float h[3];
    // On an axis without extent the box is given the length of one step: a step of 1.5 makes the
    // half size 0.75, and neighbouring positions then just touch.
    for (int a = 0; a < 3; ++a) h[a] = size[a] > 0.0f ? size[a] * 0.5f : std::fabs(s[a]) * 0.5f;
    const GxV3d half = {h[0], h[1], h[2]};
    TColQuery q{};
    q.result = result;
    q.mask = mask;
    q.probe.type = gpCOLLPROBEBOX;
    for (int32_t i = 0; i <= count; ++i) {
        // Each centre is worked out from the start and not from the one before, so rounding errors
        // do not add up over many steps.
        const GxV3d centre = GxV3dAdd(from, GxV3dScale(step, static_cast<float>(i)));
        q.probe.box = {GxV3dAdd(centre, half), GxV3dSub(centre, half)};
        if (!Query(&q)) continue;
        if (result) {
            // The centre of the last position that was free (the start when the start is blocked).
            const GxV3d free = i > 0 ? GxV3dAdd(from, GxV3dScale(step, static_cast<float>(i - 1))) : from;
            ColStore(result->hitPoint, free);
            result->distance = GxV3dLength(GxV3dSub(free, from));
        }
        return 1;
    }
    return 0;
}

// ---- objects ----

void CColDet::ExcludeObject(I3dObject* object) {
    // Affects this detector alone, as its id is passed along; the object stays registered and
    // IncludeObject can bring it back.
    if (object) object->SetCollisionEnabled(0, m_Id);
}

void CColDet::IncludeObject(I3dObject* object) {
    // An object outside the active groups is left off, so that the groups chosen by the last query
    // stay true.
    if (object && (static_cast<uint32_t>(object->GetColGroup()) & m_ActiveGroups)) object->SetCollisionEnabled(1, m_Id);
}

// Makes the object's collision clump for this detector part of its world and records who owns each
// atomic, which hits need to name an entity. Repeating the call is harmless: the owners are
// written again and a clump already in this world stays. Null means there is no clump or no world.
GpWorld* CColDet::RegisterCollisionClump(I3dObject* object) {
    GpClump* clump = object ? object->GetColData(m_Id) : nullptr;
    if (!clump || !m_World) return nullptr;
    ColRememberEntity(object);
    GpClumpForAllAtomics(
        clump,
        [](GpAtomic* atomic, void* data) {
            auto* o = static_cast<I3dObject*>(data);
            AtomicOwners()[atomic] = {o->owner, o};
            return atomic;
        },
        object);
    if (GpWorld* current = GpClumpWorld(clump)) {
        if (current == m_World) return m_World;
        // The clump is taken out of its old world before it is added to this one, so it is not
        // linked into both.
        GpWorldRemoveClump(current, clump);
    }
    return GpWorldAddClump(m_World, clump);
}

void CColDet::RemoveObject(I3dObject* object) {
    if (!object) return;
    // Runs before the clump is looked at, so an object without a clump for this detector still
    // leaves its groups.
    RemoveFromColGroup(object, object->GetColGroup());
    GpClump* clump = object->GetColData(m_Id);
    if (!clump) return;
    GpClumpForAllAtomics(
        clump,
        [](GpAtomic* atomic, void*) {
            // Without this, a later atomic placed at the same address would be taken for this
            // object's.
            AtomicOwners().erase(atomic);
            return atomic;
        },
        nullptr);
    if (GpWorld* world = GpClumpWorld(clump)) GpWorldRemoveClump(world, clump);
}

// ---- triangles for physics and debris ----

void CColDet::GetTrianglesInBox(const float lower[3], const float upper[3], TColTriangles* out) {
    *out = {nullptr, 0, nullptr, 0};
    // These members hold the answer, and out merely points into them. The next call on this
    // detector overwrites it, so a caller that needs it longer must copy it.
    m_BoxVertices.clear();
    m_BoxMaterials.clear();
    if (!m_World) return;
    GpCollisionProbe probe{};
    probe.type = gpCOLLPROBEBOX;
    probe.box = {ColV(upper), ColV(lower)};
    BoxCollect collect = {m_World, &m_BoxVertices, &m_BoxMaterials};
    GpCollisionWorldForAllHits(m_World, &probe, CollectBoxTriangle, &collect);
    // Nine floats make a triangle, three corners of three numbers. A mismatch with the material
    // list would pair triangles with wrong materials, so the empty answer is left instead.
    size_t triangles = m_BoxVertices.size() / 9;
    if (triangles != m_BoxMaterials.size()) {
        KS_ERROR("NumTris == Trace.MaterList.size()");
        return;
    }
    if (triangles == 0) return;
    // The answer lives in storage that grows with it: no box can overrun it.
    m_BoxIndices.resize(triangles * 4);
    // Each triangle takes four entries: three vertex numbers and its material id. Corners are not
    // shared between triangles, so triangle 2 uses vertices 6, 7 and 8.
    for (size_t t = 0; t < triangles; ++t) {
        uint32_t base = static_cast<uint32_t>(3 * t);
        m_BoxIndices[4 * t + 0] = base;
        m_BoxIndices[4 * t + 1] = base + 1;
        m_BoxIndices[4 * t + 2] = base + 2;
        m_BoxIndices[4 * t + 3] = m_BoxMaterials[t];
    }
    *out = {m_BoxVertices.data(), static_cast<uint32_t>(3 * triangles), m_BoxIndices.data(),
            static_cast<uint32_t>(triangles)};
}

int32_t CColDet::ForAllTriangles(void (*fn)(const TColWorldTriangle& triangle, void* data), void* data) const {
    // The callback runs once for each usable static triangle, and the return value is how many it
    // was given; no world or no callback gives 0.
    if (!m_World || !fn) return 0;
    SectorVisit visit = {m_World, fn, data, 0};
    GpWorldVisitLeaves(m_World, VisitSectorTriangles, &visit);
    return visit.count;
}

GpWorld* CColDet::CollectTrianglesByMaterial(float sphere[4],
                                             std::map<uint32_t, std::vector<TColMaterialTriangle>>* map) {
    if (!m_World) return nullptr;
    const GxBoundBox* box = GpWorldGetBBox(m_World);
    // The sphere goes round the world's bounding box: a box from (0,0,0) to (2,4,4) has its centre
    // at (1,2,2) and a radius of 3, half its diagonal.
    GxV3d centre = GxV3dScale(GxV3dAdd(box->sup, box->inf), 0.5f);
    float radius = GxV3dLength(GxV3dSub(box->sup, centre));
    ColStore(sphere, centre);
    sphere[3] = radius;
    // Every static triangle lies inside that sphere.
    ForAllTriangles(
        [](const TColWorldTriangle& t, void* data) {
            TColMaterialTriangle out;
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a) out.v[k][a] = t.v[k][a];
            // The normal comes from the order of the corners, so the winding decides which side it
            // faces. A triangle without area gets a zero normal. Triangles are added to whatever
            // the map already holds.
            GxV3d n =
                ColNormalised(GxV3dCross(GxV3dSub(ColV(t.v[1]), ColV(t.v[0])), GxV3dSub(ColV(t.v[2]), ColV(t.v[0]))));
            ColStore(out.normal, n);
            (*static_cast<std::map<uint32_t, std::vector<TColMaterialTriangle>>*>(data))[t.materialId].push_back(out);
        },
        map);
    return m_World;
}
