// CColDet: the geometric questions gameplay asks of the level.
//
// Each instance works on its own collision world: a graphics-library world
// read from the map's collision file (never drawn in normal play), with
// collision trees built for every sector at load, plus the collision clumps
// of the objects currently registered with that instance. Two instances
// exist, members of CWorld: g_pColDet (id 1, movement) and g_pColDetShot
// (id 2, shots). Queries (Trace, TestSphere, SweepBox) run one dispatcher
// (Query) over the static triangles (mask bit TF_STATIC_WORLD) and over the
// collision-enabled atomics of the collision groups named in the mask; the
// query record lives on the caller's stack and nothing is allocated.
//
// Beside the queries: collision groups (which objects take part), triggers
// (invisible boxes mission scripts ask about) and the program-wide texture
// -> material id table through which a hit reports its surface material.
// Two program-wide tables are shared by both instances and emptied by
// ClearColDetTables (at CWorld::UnloadMap): collision atomic -> owner, and
// texture -> material id.
//
// The physics side reads the static triangles through ForAllTriangles (every
// triangle with its world-space corners and material id) or
// GetTrianglesInBox (those touching a box, in storage that grows).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/sys/collision/colflat.h"
#include "graphics/gpcollision.h"

struct GpAtomic;
struct GpClump;
struct GpLamp;
struct GpMtl;
struct GpWorld;
struct GpWorldLeaf;
struct GxTexture;
class I3dObject;
class CColDet;

// Mask bits of a query.
enum : uint32_t {
    TF_SPHERE_DISTANCE = 0x2,  // rank by the true distance from the result's sphere centre / radius
    TF_MATERIAL_ID = 0x4,      // look up the hit's material id
    TF_HIT_PART = 0x8,         // look up the hit part of entities of type 0x1000 and above
    TF_ANY_HIT = 0x10,         // stop at the first accepted triangle
    TF_BACKFACE = 0x40,        // reject triangles facing along the result's direction
    TF_TRIANGLE = 0x80,        // copy the hit triangle's corners into the result
    TF_STATIC_WORLD = 0x100,   // the static triangles of the collision world
    TF_GROUP_1 = 0x200,        // collision groups of objects
    TF_GROUP_2 = 0x400,
    TF_GROUP_3 = 0x800,
    TF_GROUP_4 = 0x1000,
    TF_GROUPS = 0x1E00,
};

// Entities of this type id and above have parts (option TF_HIT_PART).
const int32_t kColPartEntityType = 0x1000;
// The hit part of an atomic that belongs to no child.
const int32_t kColNoPart = -100;

// The caller's record of a query; zero it whole before filling the inputs.
struct TTraceResult {
    void* hitEntity;        // out: owner of the hit collision atomic; null for the static world
    float hitPoint[3];      // out
    float distance;         // out: from the query's start to the hit point
    float normal[3];        // out: world-space unit normal
    void* queryEntity;      // in: its object's collision atomics are ignored (may be null)
    uint32_t materialId;    // out: TF_MATERIAL_ID
    GpAtomic* hitAtomic;    // out: null for the static world
    int32_t hitPart;        // out: TF_HIT_PART
    float direction[3];     // in: TF_BACKFACE
    float triangle[3][3];   // out: TF_TRIANGLE
    float sphereCentre[3];  // in: TF_SPHERE_DISTANCE
    float sphereRadius;     // in: TF_SPHERE_DISTANCE
};

// A collision triangle as a query copies it.
struct TColTriangle {
    GxV3d normal;
    GxV3d point;
    int32_t index;
    const GxV3d* vertices[3];
};

// The record one dispatcher runs; lives on the caller's stack.
struct TColQuery {
    TTraceResult* result;  // may be null: only hit / no hit
    GpCollisionProbe probe;
    float bestDistance;
    GxV3d bestNormal;  // in the hit atomic's space until finished
    uint32_t mask;
    int32_t hitFound;
    CColDet* owner;
    int32_t hitInCurrentAtomic;
    GpAtomic* hitAtomic;
    GpAtomic* currentAtomic;
    TColTriangle bestTriangle;
    GpWorldLeaf* currentSector;
    GpWorldLeaf* bestSector;
    GxV3d localCentre;  // TF_SPHERE_DISTANCE: the result's centre in the current atomic's space
};

// The triangles of a box for the physics side: corners 3t..3t+2 of triangle t
// and the records {3t, 3t + 1, 3t + 2, material id}. Valid until the next call.
struct TColTriangles {
    float* vertices;  // 3 floats each
    uint32_t numVertices;
    uint32_t* indices;  // 4 values each
    uint32_t numTriangles;
};

// One static triangle with its world-space corners and game material id.
struct TColWorldTriangle {
    float v[3][3];
    uint32_t materialId;
};

// A static triangle as CollectTrianglesByMaterial lists it: corners, then the normal.
struct TColMaterialTriangle {
    float v[3][3];
    float normal[3];
};

// An invisible volume of the map: an id and boxes in world space.
class CTrigger {
public:
    explicit CTrigger(uint16_t id) : m_Id(id) {}
    // The entity when a sphere of radius 0.5 at its object's world position touches a box, else null.
    void* Touches(void* entity) const;

    uint16_t m_Id;
    std::vector<GxBoundBox> m_Boxes;
};

// Trigger id -> trigger (owned), of one CColDet.
class CTriggerMap {
public:
    // The trigger of id; without it, a new one when create is set, else null.
    CTrigger* GetTrigger(uint16_t id, int32_t create);
    // Inserts a trigger under its id (owned from then on). 1.
    int32_t AddTrigger(CTrigger* trigger);
    // Deletes every trigger.
    void Clear();

    std::map<uint16_t, std::unique_ptr<CTrigger>> m_Map;
    CColDet* m_ColDet = nullptr;
};

class CColDet {
public:
    CColDet() { m_Triggers.m_ColDet = this; }
    CColDet(const CColDet&) = delete;
    CColDet& operator=(const CColDet&) = delete;
    ~CColDet();

    // ---- loading ----
    // Loads the collision world of fileName; the id follows from which global this is. 0 / 1.
    int32_t LoadColdet(const char* fileName);
    // Reads the world chunk of a file; null on failure.
    GpWorld* LoadWorld(const char* fileName);
    // Clears the triggers, empties and disposes of the world.
    void Destroy();
    GpWorld* World() const { return m_World; }
    int32_t Id() const { return m_Id; }

    // ---- queries (1 hit, 0 none) ----
    // A segment whose ends are equal or not both finite places answers 0 and leaves the result untouched.
    int32_t Trace(const float start[3], const float end[3], uint32_t mask, TTraceResult* result);
    int32_t TestSphere(const float centre[3], float radius, uint32_t mask, TTraceResult* result);
    // A box of size moved from start to end in steps of at most one box size.
    int32_t SweepBox(const float start[3], const float end[3], const float size[3], uint32_t mask,
                     TTraceResult* result);
    int32_t Query(TColQuery* q);
    // Fills the result from the best hit. 1 (0 for an unknown probe type).
    int32_t FinishTrace(TColQuery* q);
    int32_t GetMaterialId(TColQuery* q);

    // ---- the flat index of the static triangles ----
    // Static-world queries go through the flat index made at load (same
    // answers as the sector walk, found faster) while it serves the current
    // world; switched off, they walk the sectors. On by default.
    void SetFlatWalk(int32_t on) { m_FlatWalk = on; }
    // Makes the flat index for the current world again (after the world was
    // exchanged). 1 when it serves queries.
    int32_t RebuildFlatIndex();
    const CColFlatWorld& FlatIndex() const { return m_Flat; }

    // ---- objects ----
    // Switches the object's collision off for this instance.
    void ExcludeObject(I3dObject* object);
    // Switches it on again when its group is active.
    void IncludeObject(I3dObject* object);
    // Enters every atomic of the object's collision clump in the owner table
    // and adds the clump to the world; the world or null.
    GpWorld* RegisterCollisionClump(I3dObject* object);
    void RemoveObject(I3dObject* object);

    // ---- groups ----
    void SetActiveGroups(uint32_t mask);
    void NotifyGroups(uint32_t groups, int32_t on);
    void NotifyGroupList(std::vector<I3dObject*>& list, int32_t on);
    int32_t AddToColGroup(I3dObject* object, int32_t group);
    int32_t RemoveFromColGroup(I3dObject* object, int32_t group);
    uint32_t ActiveGroups() const { return m_ActiveGroups; }
    const std::vector<I3dObject*>& GroupList(int32_t group) const;

    // ---- triggers ----
    // Makes the clump's atomics trigger boxes (the clump joins the world, never collides). 1 / 0.
    int32_t CreateTriggers(GpClump* clump);
    // Adds the atomic's world-space box to the trigger. 1 / 0.
    int32_t AddTriggerAtomic(CTrigger* trigger, GpAtomic* atomic);
    CTrigger* CreateTrigger(uint16_t id);
    // Ids of the triggers the entity touches, ascending, at most capacity; the number written.
    int32_t GetTouchedTriggers(void* entity, uint16_t* ids, int32_t capacity);

    // ---- triangles for physics and debris ----
    void GetTrianglesInBox(const float lower[3], const float upper[3], TColTriangles* out);
    // Calls fn for every static triangle of the world; the number visited.
    int32_t ForAllTriangles(void (*fn)(const TColWorldTriangle& triangle, void* data), void* data) const;
    // The world's bounding sphere (centre, radius) and every static triangle listed under its material id.
    GpWorld* CollectTrianglesByMaterial(float sphere[4], std::map<uint32_t, std::vector<TColMaterialTriangle>>* map);

    GpWorld* m_World = nullptr;
    int32_t m_Id = 0;
    CTriggerMap m_Triggers;
    uint32_t m_ActiveGroups = 0;
    std::vector<I3dObject*> m_Groups[4];  // 0x200, 0x400, 0x800, 0x1000

private:
    int32_t GroupIndex(int32_t group) const;

    GpLamp* m_Ambient = nullptr;
    GpLamp* m_Directional = nullptr;
    // The static part of a query through the flat index; false when it leaves the query to the sector walk.
    bool StaticQueryFlat(TColQuery* q);
    // Do static-world queries with this mask and record go through the flat
    // index? Not with objects or sphere distances, nor without an index
    // serving the current world.
    bool FlatServes(uint32_t mask, const TTraceResult* r) const;
    // TestSphere's answer for a sphere whose cell LookSphere found near some triangle.
    __attribute__((noinline)) int32_t TestSphereLooked(const GxSphere& sphere, uint32_t mask, TTraceResult* r,
                                                       const CColFlatWorld::SphereLook& look);
    // Trace's answer through the dispatcher (whatever the flat index does not answer).
    int32_t TraceQuery(const float start[3], const float end[3], uint32_t mask, TTraceResult* result);
    // The same for a sphere.
    int32_t TestSphereQuery(const float centre[3], float radius, uint32_t mask, TTraceResult* result);
    // What the ranking callback and FinishTrace make of the flat index's one
    // triangle for the static world: 0 when it does not count, 1 when the
    // answer is complete, 2 when the record holds all but the probe's
    // distance, hit point and normal, which the caller fills.
    int32_t RankStaticFlatHit(const TColFlatHit& best, const TColFlatFilter& filter, uint32_t mask, TTraceResult* r);
    // The material id of the flat index's triangle, as FindMaterialIdByTexture
    // gives it for the triangle's material's texture.
    uint32_t FlatHitMaterialId(const TColFlatHit& hit);
    uint32_t LookUpFlatHitMaterialId(const TColFlatHit& hit);
    // Makes the material ids of the flat index's triangles unknown (after it was made or cleared).
    void ForgetFlatMaterialIds();

    CColFlatWorld m_Flat;
    int32_t m_FlatWalk = 1;
    // Per triangle of the flat index, its material id as last looked up. It
    // holds while the texture -> material id table has not changed since
    // (the table's generation) and the material still has that texture; a
    // material's place in the world is fixed while the index serves it.
    struct TFlatMaterialId {
        const GpMtl* material;     // the triangle's material (an empty one when it has none)
        const GxTexture* texture;  // the material's texture when the id was looked up
        uint64_t generation;       // the table's generation then; 0: not looked up
        uint32_t id;
    };
    std::vector<TFlatMaterialId> m_FlatMaterialIds;
    std::vector<GpClump*> m_TriggerClumps;  // handed over by CreateTriggers, destroyed with the world
    std::vector<float> m_BoxVertices;
    std::vector<uint32_t> m_BoxMaterials;
    std::vector<uint32_t> m_BoxIndices;
};

// ---- program-wide tables ----

// How the collision code reaches what entities it is handed: their type id
// and their 3D object. Without an accessor an entity has type 0 and the 3D
// object registered for it (RegisterCollisionClump, AddToColGroup).
struct TColEntityAccess {
    int32_t (*typeId)(void* entity);
    I3dObject* (*object)(void* entity);
};
void SetColEntityAccess(const TColEntityAccess* access);
// Remembers the object as its owner entity's 3D object.
void ColRememberEntity(I3dObject* object);
// The 3D object of an entity, or null.
I3dObject* ColEntityObject(void* entity);
// The type id of an entity (0 for null or without an accessor).
int32_t ColEntityTypeId(void* entity);
// The owner entity of a collision atomic, or null.
void* FindObjectByCollisionData(GpAtomic* atomic);
// Empties the collision-atomic table and the texture -> material id table (releasing the textures).
void ClearColDetTables();

// Gives the texture read by name the material id, unless it has one. 0 / 1.
int32_t AssignMaterID(uint32_t id, const char* textureName);
uint32_t FindMaterialIdByTexture(const GxTexture* texture);
// The first texture (in key order) holding the id, or null.
GxTexture* FindTextureByMaterialId(uint32_t id);
// The sphere's bounding cube overlaps the box.
int32_t SphereIntersectsBox(const float centre[3], float radius, const GxBoundBox& box);
// Distance from m to the triangle (signed inside its edges, to the nearest edge point outside) and the normal.
float SphereTriangleDistance(const GxV3d& m, const GxV3d& p, const GxV3d& q, const GxV3d& r, const GxV3d& n,
                             GxV3d* normal);

extern CColDet* g_pColDet;
extern CColDet* g_pColDetShot;
