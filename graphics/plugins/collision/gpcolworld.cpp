// The collision plug-in over the world plug-in's objects: registrations,
// trees of world sectors and geometries, and the three queries.
#include <cmath>
#include <cstddef>
#include "graphics/gpcollision.h"
#include "graphics/gpworld.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "plugins/collision/gpcolmath.h"
#include "plugins/collision/gpcolwalk.h"

using namespace gpcol;

namespace {

// Byte offsets at which this plug-in's data sits inside the engine, each atomic, each world sector
// and each geometry. All four stay at -1 until GpCollisionPluginAttach fills them, and a negative
// value there means that the registration was refused. The stamp and slot accessors below add them
// to an object's address, so attaching has to come before any build or atomic query.
int32_t g_engineOffset = -1;
int32_t g_atomicOffset = -1;
int32_t g_sectorOffset = -1;
int32_t g_geomOffset = -1;

// The engine's stamp is a query counter. GpCollisionWorldForAllAtomicHits raises it once per query
// and writes the new value into every atomic it tests, which marks that atomic as done without any
// list to clear afterwards.
uint32_t* EngineStamp() { return static_cast<uint32_t*>(GxEngineExtensionData(g_engineOffset)); }
uint32_t* AtomicStamp(GpAtomic* a) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(a) + g_atomicOffset);
}
GpCollisionSplitTree** TreeSlot(void* object, int32_t offset) {
    return reinterpret_cast<GpCollisionSplitTree**>(static_cast<uint8_t*>(object) + offset);
}

// Both the engine and the atomics start at 0. The counter is raised before use, so the first query
// runs with stamp 1 and a fresh atomic does not look already tested.
void* ZeroStamp(void* object, int32_t offset, int32_t) {
    *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(object) + offset) = 0;
    return object;
}
void* TreeConstruct(void* object, int32_t offset, int32_t) {
    *TreeSlot(object, offset) = nullptr;
    return object;
}
// The object owns the tree in its slot, so the tree goes with it. Anyone who keeps a pointer from
// the two GetTree functions must drop it before the sector or geometry is destroyed.
void* TreeDestruct(void* object, int32_t offset, int32_t) {
    GpCollisionTreeDestroy(*TreeSlot(object, offset));
    *TreeSlot(object, offset) = nullptr;
    return object;
}
// Returns null when the write fails and also when the object has no tree.
GxStream* TreeWrite(GxStream* s, int32_t, const void* object, int32_t offset, int32_t) {
    const GpCollisionSplitTree* t = *TreeSlot(const_cast<void*>(object), offset);
    return t && GpCollisionTreeStreamWrite(t, s) ? s : nullptr;
}
int32_t TreeSize(const void* object, int32_t offset, int32_t) {
    return GpCollisionTreeStreamSize(*TreeSlot(const_cast<void*>(object), offset));
}

// A tree must cover exactly its owner's triangles.
GxStream* KeepIfFits(GxStream* s, GpCollisionSplitTree** slot, int32_t ownerTriangles) {
    if (*slot && (*slot)->numTriangles != ownerTriangles) {
        // The slot is cleared right after the tree is destroyed, because TreeDestruct will destroy
        // whatever the slot still holds when the owner goes away.
        GpCollisionTreeDestroy(*slot);
        *slot = nullptr;
        ColError(gpCOLLERRBADTREE, "collision tree does not match its owner's triangles");
        return nullptr;
    }
    return s;
}

// The sector's own bounding box goes to the tree reader. The sector's triangleCount must already
// be set when this extension is read, since KeepIfFits compares the tree against it.
GxStream* SectorRead(GxStream* s, int32_t length, void* object, int32_t offset, int32_t) {
    auto* sector = static_cast<GpWorldLeaf*>(object);
    GpCollisionSplitTree** slot = TreeSlot(object, offset);
    if (!GpCollisionTreeReadExtension(s, length, &sector->bbox, slot)) return nullptr;
    return KeepIfFits(s, slot, sector->triangleCount);
}

GxStream* GeomRead(GxStream* s, int32_t length, void* object, int32_t offset, int32_t) {
    auto* g = static_cast<GpGeom*>(object);
    // A geometry has no stored box here, so one is made around the first pose's bounding sphere;
    // without poses it stays all zero. The upper corner comes first: centre (1, 2, 3) with radius
    // 2 gives sup (3, 4, 5) and inf (-1, 0, 1).
    GxBoundBox box = {};
    if (g->poseCount > 0 && g->poses) {
        const GxSphere& sp = g->poses[0].sphere;
        float r = sp.radius;
        box = {{sp.center.x + r, sp.center.y + r, sp.center.z + r},
               {sp.center.x - r, sp.center.y - r, sp.center.z - r}};
    }
    GpCollisionSplitTree** slot = TreeSlot(object, offset);
    if (!GpCollisionTreeReadExtension(s, length, &box, slot)) return nullptr;
    return KeepIfFits(s, slot, g->triangleCount);
}

// A borrowed view: it holds the sector's own array pointers and copies no triangles, so it is
// valid only while the sector and its arrays stay as they are. The tree may be null, which the
// callers check before walking.
TriangleSet SectorSet(GpWorldLeaf* s) {
    return {GpCollisionWorldLeafGetTree(s), s->positions, s->triangles, s->triangleCount, s->vertexCount};
}

}  // namespace

GxBool GpCollisionPluginAttach() {
    g_engineOffset = GxEngineAddExtension(sizeof(uint32_t), gpCOLLISIONPLUGINID, ZeroStamp, nullptr);
    g_atomicOffset = GpAtomicAddExtension(sizeof(uint32_t), gpCOLLISIONPLUGINID, ZeroStamp, nullptr, nullptr);
    g_sectorOffset = GpWorldLeafAddExtension(sizeof(GpCollisionSplitTree*), gpCOLLISIONPLUGINID, TreeConstruct,
                                             TreeDestruct, nullptr);
    g_geomOffset =
        GpGeomAddExtension(sizeof(GpCollisionSplitTree*), gpCOLLISIONPLUGINID, TreeConstruct, TreeDestruct, nullptr);
    // Offsets are checked together after all four registrations. The stream callbacks are added
    // only once the offsets are known to be valid, as they find the tree slot through them.
    if (g_engineOffset < 0 || g_atomicOffset < 0 || g_sectorOffset < 0 || g_geomOffset < 0) return GX_FALSE;
    if (GpWorldLeafAddExtensionStream(gpCOLLISIONPLUGINID, SectorRead, TreeWrite, TreeSize) < 0) return GX_FALSE;
    if (GpGeomAddExtensionStream(gpCOLLISIONPLUGINID, GeomRead, TreeWrite, TreeSize) < 0) return GX_FALSE;
    return GX_TRUE;
}

// Gives null before the plug-in is attached as well as for a sector whose tree was neither built
// nor read, so callers can treat both cases alike.
GpCollisionSplitTree* GpCollisionWorldLeafGetTree(const GpWorldLeaf* sector) {
    return g_sectorOffset < 0 ? nullptr : *TreeSlot(const_cast<GpWorldLeaf*>(sector), g_sectorOffset);
}
GpCollisionSplitTree* GpCollisionGeometryGetTree(const GpGeom* geometry) {
    return g_geomOffset < 0 ? nullptr : *TreeSlot(const_cast<GpGeom*>(geometry), g_geomOffset);
}

// ---- builds ----

namespace {

// Carries the options into the per-sector callback and the outcome back out.
// GpCollisionWorldBuildData judges success by the failed flag alone, not by what the visit
// returns.
struct WorldBuild {
    const GpCollisionBuildOptions* options;
    bool failed;
};

GpWorldLeaf* BuildSector(GpWorldLeaf* s, void* data) {
    auto* b = static_cast<WorldBuild*>(data);
    // A sector without triangles counts as success and gets no tree; the world query later passes
    // over it.
    if (s->triangleCount == 0 || !s->triangles) return s;
    if (!GpCollisionTreeBuildFor(s, TreeSlot(s, g_sectorOffset), s->vertexCount, s->positions, s->triangleCount,
                                 s->triangles, b->options)) {
        b->failed = true;
        return nullptr;
    }
    return s;
}

}  // namespace

GpWorld* GpCollisionWorldBuildData(GpWorld* world, const GpCollisionBuildOptions* options) {
    WorldBuild b = {options, false};
    GpWorldVisitLeaves(world, BuildSector, &b);
    return b.failed ? nullptr : world;
}

GpGeom* GpCollisionGeometryBuildData(GpGeom* g, const GpCollisionBuildOptions* options) {
    // The tree is built over the positions of pose 0, so at least one pose is required. A null
    // triangle array is accepted only when the triangle count is 0.
    if (g->poseCount < 1 || !g->poses || (!g->triangles && g->triangleCount > 0)) return nullptr;
    if (!GpCollisionTreeBuildFor(g, TreeSlot(g, g_geomOffset), g->vertexCount, g->poses[0].positions, g->triangleCount,
                                 g->triangles, options))
        return nullptr;
    return g;
}

// ---- world walks ----

namespace {

GpWorldLeaf* AsLeaf(GpWorldNode* n) { return reinterpret_cast<GpWorldLeaf*>(n); }
GpWorldSplit* AsSplit(GpWorldNode* n) { return reinterpret_cast<GpWorldSplit*>(n); }

// Visits the sectors a line reaches, front to back, with their intervals, taking `tol` as the splits' tolerance;
// fn returns false to stop.
template <class Fn>
bool WalkWorldLine(GpWorld* w, const LineRay& ray, const GxV3d& tol, Fn fn) {
    // Depth-first walk that keeps the current node in `en` and stacks only the farther child. For
    // a line from x = 0 to x = 10 and a split with both values at 5 and no tolerance, StepLine
    // gives the left child [0, 0.5] and the right child [0.5, 1]; the left is taken at once and
    // the right waits. With the direction reversed, the right child comes first.
    const GxV3d &s = ray.s, &d = ray.d, &invD = ray.invD;
    struct WalkEntry {
        GpWorldNode* n;
        float t0, t1;
    };
    // The side visited second waits on the stack; the first is taken at once.
    WalkEntry stack[gpCOLLWORLDSTACK];
    int top = 0;
    // A line that is no finite segment meets no sector.
    if (!w->root || !LineRayFinite(ray)) return true;
    WalkEntry en = {w->root, 0.0f, 1.0f};
    for (;;) {
        // A negative type marks a leaf, and only then may the node be read as a sector. Otherwise
        // it is a split, and the type's bits 2 and 3 hold the axis: 0 is x, 4 is y, 8 is z.
        if (en.n->type < 0) {
            if (!fn(AsLeaf(en.n), en.t0, en.t1)) return false;
            if (top == 0) return true;
            en = stack[--top];
            continue;
        }
        GpWorldSplit* sp = AsSplit(en.n);
        int a = (sp->type & 0x0C) >> 2;
        LineStep st = StepLine(s, d, invD, tol, a, sp->leftValue, sp->rightValue, en.t0, en.t1);
        WalkEntry left = {sp->left, st.lt0, st.lt1}, right = {sp->right, st.rt0, st.rt1};
        if (st.visit == 3) {
            // Bounds-checked: the world reader refuses trees deeper than this stack.
            if (top < gpCOLLWORLDSTACK) stack[top++] = st.leftFirst ? right : left;
            en = st.leftFirst ? left : right;
        } else {
            en = st.visit == 1 ? left : right;
        }
    }
}

template <class Fn>
bool WalkWorldBox(GpWorld* w, const GxBoundBox& box, Fn fn) {
    GpWorldNode* stack[gpCOLLWORLDSTACK];
    int top = 0;
    if (!w->root) return true;
    stack[top++] = w->root;
    while (top > 0) {
        GpWorldNode* n = stack[--top];
        if (n->type < 0) {
            if (!fn(AsLeaf(n))) return false;
            continue;
        }
        GpWorldSplit* sp = AsSplit(n);
        int a = (sp->type & 0x0C) >> 2;
        // leftValue bounds the left side from above and rightValue bounds the right side from
        // below; the two sides may overlap. With leftValue 6 and rightValue 4, a box spanning 5 to
        // 5.5 goes to both children, while one spanning 2 to 3 goes only left.
        if (At(box.sup, a) < sp->rightValue) {
            if (top < gpCOLLWORLDSTACK) stack[top++] = sp->left;
            continue;
        }
        // Right is pushed before left, so the left child is popped and visited first.
        if (top < gpCOLLWORLDSTACK) stack[top++] = sp->right;
        if (At(box.inf, a) <= sp->leftValue && top < gpCOLLWORLDSTACK) stack[top++] = sp->left;
    }
    return true;
}

// Lets the tree walks, which know only a set of triangles, report through a callback that also
// wants the sector. The query rewrites `sector` before each sector's walk.
struct WorldTriangleContext {
    GpCollisionProbe* probe;
    GpWorldLeaf* sector;
    GpCollisionWorldTriangleCallBack callback;
    void* data;
};

bool WorldTriangleReport(void* context, GpCollisionTriangleHit* hit, float distance) {
    auto* c = static_cast<WorldTriangleContext*>(context);
    // A null return from the user's callback becomes false, which ends the tree walk, and through
    // it the world walk.
    return c->callback(c->probe, c->sector, hit, distance, c->data) != nullptr;
}

// The sphere of a sphere, point or atomic probe; false for other types.
bool ProbeSphere(GpCollisionProbe* p, GxSphere* out) {
    switch (p->type) {
        case gpCOLLPROBESPHERE: *out = p->sphere; return true;
        // A point becomes a sphere of radius 0, so the sphere tests serve it unchanged.
        case gpCOLLPROBEPOINT: *out = {p->point, 0.0f}; return true;
        case gpCOLLPROBEATOMIC:
            // An atomic probe stands for its world bounding sphere; its triangles play no part.
            if (!p->atomic) return false;
            *out = *GpAtomicWorldSphere(p->atomic);
            return true;
        default: return false;
    }
}

GxBoundBox SphereBox(const GxSphere& s, float scale) {
    float r = s.radius * scale;
    const GxV3d& c = s.center;
    return {{c.x + r, c.y + r, c.z + r}, {c.x - r, c.y - r, c.z - r}};
}

}  // namespace

GpWorld* GpCollisionWorldForAllHits(GpWorld* world, GpCollisionProbe* probe, GpCollisionWorldTriangleCallBack callback,
                                    void* data) {
    WorldTriangleContext ctx = {probe, nullptr, callback, data};
    if (probe->type == gpCOLLPROBELINE) {
        // The probe's line is copied, and the ray is derived from it once for all sectors, so a
        // callback that changes the probe does not bend the walk under way.
        const GxV3d s = probe->line.start, e = probe->line.end;
        const LineRay ray = MakeLineRay(s, e);
        // A sector's triangles lie within its side of each split; the test accepts points a little beyond
        // them, by as much as for a triangle the size of the world.
        WalkWorldLine(world, ray, WalkTolerance(ray, *GpWorldGetBBox(world)),
                      [&](GpWorldLeaf* sector, float t0, float t1) {
                          TriangleSet set = SectorSet(sector);
                          if (!set.tree) return true;  // a sector without a tree is not tested
                          ctx.sector = sector;
                          return ClippedLineTrianglesIn(set, ray, t0, t1, WorldTriangleReport, &ctx);
                      });
    } else if (probe->type == gpCOLLPROBEBOX) {
        const GxBoundBox box = probe->box;
        WalkWorldBox(world, box, [&](GpWorldLeaf* sector) {
            TriangleSet set = SectorSet(sector);
            if (!set.tree) return true;
            ctx.sector = sector;
            return BoxTriangles(set, box, WorldTriangleReport, &ctx);
        });
    } else if (probe->type == gpCOLLPROBESPHERE || probe->type == gpCOLLPROBEATOMIC) {
        GxSphere sphere;
        if (!ProbeSphere(probe, &sphere)) return world;
        // The cube around the sphere picks the sectors; SphereTriangles then tests the sphere
        // itself.
        WalkWorldBox(world, SphereBox(sphere, 1.0f), [&](GpWorldLeaf* sector) {
            TriangleSet set = SectorSet(sector);
            if (!set.tree) return true;
            ctx.sector = sector;
            return SphereTriangles(set, sphere, WorldTriangleReport, &ctx);
        });
    }
    return world;
}

GpWorld* GpCollisionWorldForAllAtomicHits(GpWorld* world, GpCollisionProbe* probe, GpCollisionAtomicCallBack callback,
                                          void* data) {
    if (probe->type < gpCOLLPROBELINE || probe->type > gpCOLLPROBEATOMIC) return world;
    GxFrameSyncAll();
    // With no atomic that takes part in collision tests tied to any of its
    // sectors there is nothing to meet, and the sectors need no walk. An
    // atomic's collision-test bit is set only through a change that flags
    // its frame dirty, which the sync above has tied again and counted; a
    // bit cleared since its last tie is still read below.
    if (world->collisionTies == 0) return world;
    // An atomic can be tied to several sectors and would be met in each. The new stamp makes the
    // walk test it only in the first one.
    uint32_t stamp = ++*EngineStamp();
    GpAtomic* self = probe->type == gpCOLLPROBEATOMIC ? probe->atomic : nullptr;
    GxSphere sphere = {};
    bool isSphere = ProbeSphere(probe, &sphere);
    if (probe->type == gpCOLLPROBEATOMIC && !isSphere) return world;
    const GxV3d s = probe->line.start;
    const GxV3d d = GxV3dSub(probe->line.end, probe->line.start);
    // Tests one sector's atomics; false stops the query.
    auto sectorAtomics = [&](GpWorldLeaf* sector) {
        // The ties form a ring through the sector's own link, so the walk ends when it comes back
        // to that link. The link is embedded in the tie, and subtracting its offset gives the tie
        // itself.
        for (GxLink* l = sector->atomicTies.next; l != &sector->atomicTies;) {
            auto* tie = reinterpret_cast<GpWorldTie*>(reinterpret_cast<uint8_t*>(l) - offsetof(GpWorldTie, inSector));
            l = l->next;  // the callback may move atomics
            auto* a = static_cast<GpAtomic*>(tie->member);
            // Passes over the probe's own atomic, atomics already stamped by this query, and those
            // with the collision-test flag off. The stamp is then set before the test, so a miss
            // is not repeated in another sector either; the result depends only on the atomic's
            // world sphere.
            if (!a || a == self || *AtomicStamp(a) == stamp || !(a->head.object.flags & gpATOMICCOLLISIONTEST))
                continue;
            *AtomicStamp(a) = stamp;
            const GxSphere& ws = *GpAtomicWorldSphere(a);
            const GxV3d& c2 = ws.center;
            float r2 = ws.radius;
            bool hit = false;
            float distance = 0.0f;
            if (probe->type == gpCOLLPROBELINE) {
                GxV3d w = GxV3dSub(c2, s);
                float proj = GxV3dDot(w, d), L2 = GxV3dDot(d, d);
                // Discriminant of the line against the sphere, kept multiplied by L2 so that no
                // root or division is needed. A negative value means that even the endless line
                // misses.
                float disc = proj * proj - L2 * (GxV3dDot(w, w) - r2 * r2);
                if (disc >= 0.0f) {
                    // With the centre before the start or past the end, the sphere must contain
                    // that end point or reach over it. For a line from 0 to 10 on x and a sphere
                    // at x = 12 with radius 3, proj is 120, L2 is 100 and disc is 900; 20 squared
                    // is 400, so it is a hit.
                    if (proj < 0.0f)
                        hit = proj * proj <= disc;
                    else if (proj <= L2)
                        hit = true;
                    else
                        hit = (proj - L2) * (proj - L2) <= disc;
                }
                // The position of the centre's projection along the line, not of the entry point,
                // and not clamped: the example above reports 1.2, and a centre behind the start
                // gives a negative value.
                distance = L2 > 0.0f ? proj / L2 : 0.0f;
            } else if (probe->type == gpCOLLPROBEBOX) {
                // Compares squares to avoid a root. The callback gets distance 0 for box probes.
                hit = BoxDistance2(probe->box, c2) <= r2 * r2;
            } else {
                GxV3d dc = GxV3dSub(sphere.center, c2);
                float sum = sphere.radius + r2;
                float dist2 = GxV3dDot(dc, dc);
                hit = dist2 <= sum * sum;
                // Scaled by the sum of the radii: 0 for shared centres, 1 when the spheres just
                // touch. Radii 1 and 3 with centres 2 apart give 0.5. Two zero radii would divide
                // by zero, hence the check.
                distance = sum > 0.0f ? GxTableSqrt(dist2) / sum : 0.0f;
            }
            if (hit && !callback(probe, sector, a, distance, data)) return false;
        }
        return true;
    };
    if (probe->type == gpCOLLPROBELINE) {
        const LineRay ray = MakeLineRay(s, probe->line.end);
        // The splits use the line's plain tolerance here, since the margins that WalkTolerance
        // adds belong to the triangle test and no triangles are tested.
        WalkWorldLine(world, ray, ray.tol, [&](GpWorldLeaf* sector, float, float) { return sectorAtomics(sector); });
    } else if (probe->type == gpCOLLPROBEBOX) {
        WalkWorldBox(world, probe->box, sectorAtomics);
    } else {
        float r2 = sphere.radius * sphere.radius;
        // The cube's corners reach farther than the sphere, so sectors beyond the radius are
        // dropped first. A unit sphere at the origin misses a region starting at (0.9, 0.9, 0.9),
        // whose squared distance is 2.43, though the cube overlaps it.
        WalkWorldBox(world, SphereBox(sphere, 1.0f), [&](GpWorldLeaf* sector) {
            // Atomics stand anywhere in the sector's region, not only near its triangles.
            if (BoxDistance2(sector->partitionBox, sphere.center) > r2) return true;
            return sectorAtomics(sector);
        });
    }
    return world;
}

// ---- one atomic ----

namespace {

struct AtomicContext {
    GpCollisionProbe* probe;
    GpCollisionTriangleCallBack callback;
    void* data;
};

bool AtomicReport(void* context, GpCollisionTriangleHit* hit, float distance) {
    auto* c = static_cast<AtomicContext*>(context);
    return c->callback(c->probe, hit, distance, c->data) != nullptr;
}

// Triangle by triangle on positions between two poses; the hit's vertices
// point at copies that live during the callback only.
void MorphedTriangles(GpAtomic* a, GpGeom* g, int type, const GxV3d& s, const GxV3d& e, const GxSphere& sp,
                      AtomicContext* ctx) {
    // A start pose out of range falls back to pose 0, and an end pose out of range to the start
    // pose. Equal poses skip the blend and use the stored positions directly.
    int32_t sp0 = a->startPose, sp1 = a->endPose;
    if (sp0 < 0 || sp0 >= g->poseCount) sp0 = 0;
    if (sp1 < 0 || sp1 >= g->poseCount) sp1 = sp0;
    const GxV3d* p0 = g->poses[sp0].positions;
    const GxV3d* p1 = g->poses[sp1].positions;
    // Blend factor between the poses: with interpPos 0.5 and recipTime 0.5 it is 0.25, so a vertex
    // going from x = 0 to x = 4 is tested at x = 1.
    float f = a->interpPos * a->recipTime;
    GxV3d d = GxV3dSub(e, s);
    for (int32_t i = 0; i < g->triangleCount; ++i) {
        const GpGeomTriangle& t = g->triangles[i];
        // A triangle with an index past the vertex array is skipped, as its positions could not be
        // read.
        if (t.v[0] >= g->vertexCount || t.v[1] >= g->vertexCount || t.v[2] >= g->vertexCount) continue;
        GxV3d v[3];
        for (int k = 0; k < 3; ++k)
            v[k] = sp0 == sp1 ? p0[t.v[k]] : GxV3dAdd(p0[t.v[k]], GxV3dScale(GxV3dSub(p1[t.v[k]], p0[t.v[k]]), f));
        GpCollisionTriangleHit hit;
        GxV3d n = GxV3dCross(GxV3dSub(v[1], v[0]), GxV3dSub(v[2], v[0]));
        hit.normal = GxV3dScale(n, GxTableInvSqrt(GxV3dDot(n, n)));
        // The point is the triangle's first corner, which lies on its plane; it is not the place
        // of contact.
        hit.point = v[0];
        hit.index = i;
        hit.vertices[0] = &v[0];
        hit.vertices[1] = &v[1];
        hit.vertices[2] = &v[2];
        float distance;
        if (type == gpCOLLPROBELINE) {
            if (!GpCollisionLineTriangleTest(&s, &d, &v[0], &v[1], &v[2], &distance)) continue;
        } else {
            GxV3d nn;
            if (!GpCollisionSphereTriangleTest(&sp, &v[0], &v[1], &v[2], &nn, &distance)) continue;
            // For spheres the normal from the test replaces the triangle's own, and the distance
            // is given as a fraction of the radius, or 0 for a zero radius.
            hit.normal = nn;
            distance = sp.radius != 0.0f ? distance / sp.radius : 0.0f;
        }
        if (!AtomicReport(ctx, &hit, distance)) return;
    }
}

}  // namespace

GpAtomic* GpCollisionAtomicForAllHits(GpAtomic* atomic, GpCollisionProbe* probe, GpCollisionTriangleCallBack callback,
                                      void* data) {
    GpGeom* g = atomic->geometry;
    if (!g || g->poseCount < 1 || !g->poses || !g->triangles) return atomic;
    int type = probe->type;
    GxSphere sphere = {};
    if (type != gpCOLLPROBELINE) {
        if (type != gpCOLLPROBESPHERE && type != gpCOLLPROBEATOMIC) return atomic;
        if (!ProbeSphere(probe, &sphere)) return atomic;
        // An atomic probe is handled as a sphere from here on, but the callback still receives the
        // original probe with its own type.
        type = gpCOLLPROBESPHERE;
    }
    // The probe is brought into the atomic's space once instead of moving every vertex into the
    // world. The normals, points and vertices in the reported hits are therefore in the atomic's
    // space too.
    GxMatrix inverse;
    GxFrame* frame = GpAtomicGetFrame(atomic);
    if (frame)
        GxMatrixInverse(&inverse, GxFrameGetLTM(frame));
    else
        GxMatrixSetIdentity(&inverse);
    GxV3d s = {}, e = {};
    GxSphere local = {};
    if (type == gpCOLLPROBELINE) {
        GxV3dMapPoint(&s, &probe->line.start, &inverse);
        GxV3dMapPoint(&e, &probe->line.end, &inverse);
    } else {
        GxV3dMapPoint(&local.center, &sphere.center, &inverse);
        // The length of the inverse's `at` axis serves as the scale for the radius, which presumes
        // the same scale on all axes. For a frame that doubles sizes that length is 0.5, so a
        // radius of 4 becomes 2.
        local.radius = sphere.radius * GxV3dMagnitude(&inverse.at);
    }
    AtomicContext ctx = {probe, callback, data};
    // The tree describes pose 0 alone, so a geometry with more poses is tested triangle by
    // triangle at its blended positions.
    if (g->poseCount > 1) {
        MorphedTriangles(atomic, g, type, s, e, local, &ctx);
        return atomic;
    }
    // Unlike a sector, a geometry without a tree is not skipped: the null tree is handed on with
    // the set.
    TriangleSet set = {GpCollisionGeometryGetTree(g), g->poses[0].positions, g->triangles, g->triangleCount,
                       g->vertexCount};
    if (type == gpCOLLPROBELINE)
        ClippedLineTriangles(set, s, e, AtomicReport, &ctx);
    else
        SphereTriangles(set, local, AtomicReport, &ctx);
    return atomic;
}
