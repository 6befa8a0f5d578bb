// World membership: which world each clump, atomic, light and camera is in,
// the ties between sectors and the atomics and lights that reach them, and
// the camera's visible-sector list.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "plugins/world/gpinternal.h"

using namespace gpw;

namespace {

constexpr uint32_t kHintTiePool = 0x40507, kHintTie = 0x30507, kHintVisible = 0x1030507;
constexpr int32_t kVisibleGrowth = 50;

template <class T>
T* Ext(const void* object, int32_t offset) {
    if (offset < 0 || !object) return nullptr;
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(const_cast<void*>(object)) + offset);
}

GpCameraWorldData* CamData(const GxCamera* c) { return Ext<GpCameraWorldData>(c, ExtOffsets().cameraWorld); }
GpMemberWorldData* AtomData(const GpAtomic* a) { return Ext<GpMemberWorldData>(a, ExtOffsets().atomicWorld); }
GpMemberWorldData* LampData(const GpLamp* l) { return Ext<GpMemberWorldData>(l, ExtOffsets().lampWorld); }
GpClumpWorldData* ClumpData(const GpClump* c) { return Ext<GpClumpWorldData>(c, ExtOffsets().clumpWorld); }

bool Negative(float v) { return std::signbit(v); }

GxFrame* FrameOf(const void* framed) {
    return static_cast<GxFrame*>(static_cast<const GxFramedObject*>(framed)->object.parent);
}

void MarkFrame(const void* framed) {
    if (GxFrame* f = FrameOf(framed)) GxFrameMarkDirty(f);
}

// Ties the member into every sector its box reaches.
void TieWalk(GpWorld* w, const GxV3d& m, const GxV3d& M, void* member, GxLink* memberTies, bool lamp) {
    TiesModule* t = Ties();
    GxBlockPool* pool = lamp ? t->lampTies : t->atomicTies;
    const uint32_t collides =
        !lamp && (static_cast<const GpAtomic*>(member)->head.object.flags & gpATOMICCOLLISIONTEST) ? 1u : 0u;
    GpWorldNode* stack[gpWORLDSTACKDEPTH];
    int top = 0;
    GpWorldNode* n = w->root;
    while (n) {
        if (IsLeaf(n)) {
            auto* leaf = reinterpret_cast<GpWorldLeaf*>(n);
            auto* tie = static_cast<GpWorldTie*>(GxEngineTake(pool, kHintTie));
            if (!tie) {
                // Out of memory: the member keeps the ties made so far.
                GxErrorPostCore(gxERRNOMEMORY);
                return;
            }
            tie->member = member;
            tie->sector = leaf;
            tie->collides = collides;
            if (!lamp) ++w->atomicTies;
            w->collisionTies += collides;
            GxLinkInsertAfter(lamp ? &leaf->lampTies : &leaf->atomicTies, &tie->inSector);
            GxLinkInsertAfter(memberTies, &tie->inMember);
            n = top ? stack[--top] : nullptr;
            continue;
        }
        auto* sp = reinterpret_cast<GpWorldSplit*>(n);
        float lo = Axis(m, sp->type), hi = Axis(M, sp->type);
        if (lo < sp->leftValue) {
            if (hi > sp->rightValue && top < gpWORLDSTACKDEPTH) stack[top++] = sp->right;
            n = sp->left;
        } else if (hi > sp->rightValue) {
            n = sp->right;
        } else {
            n = top ? stack[--top] : nullptr;
        }
    }
}

GxFramedObject* AtomicWorldSync(GxFramedObject* o) {
    auto* a = reinterpret_cast<GpAtomic*>(o);
    GpMemberWorldData* d = AtomData(a);
    if (d->sync && !d->sync(o)) return nullptr;
    if (!d->world) return o;
    FreeMemberTies(&a->ties, Ties()->atomicTies);
    const GxSphere* s = GpAtomicWorldSphere(a);
    GxV3d r = {s->radius, s->radius, s->radius};
    GxV3d m = {s->center.x - r.x, s->center.y - r.y, s->center.z - r.z};
    GxV3d M = {s->center.x + r.x, s->center.y + r.y, s->center.z + r.z};
    TieWalk(d->world, m, M, a, &a->ties, false);
    return o;
}

GxFramedObject* LampWorldSync(GxFramedObject* o) {
    auto* l = reinterpret_cast<GpLamp*>(o);
    GpMemberWorldData* d = LampData(l);
    if (d->sync && !d->sync(o)) {
        GxErrorPostCore(gxERRNULLARG);
        return o;
    }
    GxFrame* f = FrameOf(l);
    if (l->head.object.subType < gpLAMPPOSITIONAL || !d->world || !f) return o;
    FreeMemberTies(&l->ties, Ties()->lampTies);
    const GxV3d& p = GxFrameGetLTM(f)->pos;
    float r = l->radius;
    TieWalk(d->world, {p.x - r, p.y - r, p.z - r}, {p.x + r, p.y + r, p.z + r}, l, &l->ties, true);
    return o;
}

// Plane distance of the box corner the plane's flags pick (the corner nearest the inside when the flags follow
// the normal's signs); far picks the opposite corner.
inline __attribute__((always_inline)) float CornerDistance(const GxFrustumPlane& pl, const GxBoundBox& b, bool far) {
    const GxV3d& lo = far ? b.sup : b.inf;
    const GxV3d& hi = far ? b.inf : b.sup;
    GxV3d corner = {pl.closestX ? lo.x : hi.x, pl.closestY ? lo.y : hi.y, pl.closestZ ? lo.z : hi.z};
    return pl.normal.x * corner.x + pl.normal.y * corner.y + pl.normal.z * corner.z - pl.distance;
}

bool AppendVisible(GpCameraWorldData* d, GpWorldLeaf* leaf) {
    if (d->count >= d->capacity) {
        int32_t cap = d->capacity + kVisibleGrowth;
        void* grown = d->visible ? GxEngineRealloc(d->visible, sizeof(GpWorldLeaf*) * cap, kHintVisible)
                                 : GxEngineMalloc(sizeof(GpWorldLeaf*) * cap, kHintVisible);
        if (!grown) {
            GxErrorPostCore(gxERRNOMEMORY);
            return false;
        }
        d->visible = static_cast<GpWorldLeaf**>(grown);
        d->capacity = cap;
    }
    d->visible[d->count++] = leaf;
    return true;
}

// Rebuilds the camera's visible-sector list: the BSP walk with the frustum box, then the six planes per sector.
// The walk carries each subtree's region (the box its sectors' partition boxes are cut from) and tests it against
// the planes too: a region wholly outside one plane holds no visible sector, and a plane the region lies wholly
// inside of is not tested again below it. Rounded products and sums never decrease when a corner coordinate moves
// the way the plane's normal points, so a sector's own test could not disagree with its region's; planes whose
// flags do not follow their normal's signs are left to the sector test.
// Without the walk tree (no memory for it): the same walk over the world's own nodes.
void BuildVisibleNodes(GxCamera* c, GpCameraWorldData* d) {
    d->count = 0;
    GpWorld* w = d->world;
    const GxV3d& m = c->frustumBox.inf;
    const GxV3d& M = c->frustumBox.sup;
    GxFrame* f = FrameOf(c);
    GxV3d P = f ? GxFrameGetLTM(f)->pos : GxV3d{0, 0, 0};
    const GxFrustumPlane* planes = c->frustumPlanes;
    constexpr int kPlanes = 6;
    uint32_t regionPlanes = 0;  // planes a region may be tested against
    for (int i = 0; i < kPlanes; ++i) {
        const GxFrustumPlane& pl = planes[i];
        auto follows = [](float n, uint8_t closest) { return (closest != 0) == !Negative(n); };
        if (follows(pl.normal.x, pl.closestX) && follows(pl.normal.y, pl.closestY) && follows(pl.normal.z, pl.closestZ))
            regionPlanes |= 1u << i;
    }
    const bool backToFront = w->renderOrder == gpWORLDRENDERBACK2FRONT;
    struct Pending {
        GpWorldNode* node;
        GxBoundBox region;
        uint32_t planes;  // planes still to test below this node
    };
    // Each plane with the box coordinates (as offsets into sup/inf) of its nearest and farthest corners.
    struct RegionPlane {
        float nx, ny, nz, d;
        uint8_t near[3], far[3];
    };
    RegionPlane rp[kPlanes];
    for (int i = 0; i < kPlanes; ++i) {
        const GxFrustumPlane& pl = planes[i];
        rp[i] = {pl.normal.x, pl.normal.y, pl.normal.z, pl.distance, {}, {}};
        const uint8_t flags[3] = {pl.closestX, pl.closestY, pl.closestZ};
        for (uint8_t k = 0; k < 3; ++k) {
            rp[i].near[k] = static_cast<uint8_t>(flags[k] ? k + 3 : k);
            rp[i].far[k] = static_cast<uint8_t>(flags[k] ? k : k + 3);
        }
    }
    static_assert(sizeof(GxBoundBox) == 6 * sizeof(float), "a box is six floats, sup then inf");
    // False when the region is wholly outside a plane; otherwise drops from live the planes it is wholly inside of.
    auto keep = [&rp](const GxBoundBox& box, uint32_t& live) {
        float r[6];
        std::memcpy(r, &box, sizeof r);
        for (uint32_t bits = live; bits; bits &= bits - 1) {
            const RegionPlane& p = rp[__builtin_ctz(bits)];
            if (p.nx * r[p.near[0]] + p.ny * r[p.near[1]] + p.nz * r[p.near[2]] - p.d > 0) return false;
            if (p.nx * r[p.far[0]] + p.ny * r[p.far[1]] + p.nz * r[p.far[2]] - p.d <= 0)
                live &= ~(1u << __builtin_ctz(bits));
        }
        return true;
    };
    Pending stack[gpWORLDSTACKDEPTH];
    int top = 0;
    GpWorldNode* n = w->root;
    GxBoundBox region = w->bbox;
    uint32_t live = regionPlanes;
    if (!keep(region, live)) n = nullptr;
    // Children are tested before they are visited, so a culled subtree is never read.
    while (n) {
        if (!IsLeaf(n)) {
            auto* sp = reinterpret_cast<GpWorldSplit*>(n);
            float d1 = Axis(m, sp->type) - sp->leftValue, d2 = sp->rightValue - Axis(M, sp->type);
            GxBoundBox leftRegion = region, rightRegion = region;
            AxisRef(leftRegion.sup, sp->type) = sp->leftValue;
            AxisRef(rightRegion.inf, sp->type) = sp->rightValue;
            GpWorldNode* next = nullptr;
            // A sector's own test costs about what its region's would: sectors are tested once, as themselves.
            auto keepChild = [&](GpWorldNode* child, const GxBoundBox& box, uint32_t& planesLeft) {
                return IsLeaf(child) || keep(box, planesLeft);
            };
            if (Negative(d1) && Negative(d2)) {
                bool nearRight = Axis(P, sp->type) > sp->value;
                bool pushRight = nearRight == backToFront;  // the side walked second
                uint32_t second = live;
                GpWorldNode* later = pushRight ? sp->right : sp->left;
                if (top < gpWORLDSTACKDEPTH && keepChild(later, pushRight ? rightRegion : leftRegion, second))
                    stack[top++] = {later, pushRight ? rightRegion : leftRegion, second};
                region = pushRight ? leftRegion : rightRegion;
                GpWorldNode* first = pushRight ? sp->left : sp->right;
                if (keepChild(first, region, live)) next = first;
            } else if (Negative(d1)) {
                region = leftRegion;
                if (keepChild(sp->left, region, live)) next = sp->left;
            } else {
                region = rightRegion;
                if (keepChild(sp->right, region, live)) next = sp->right;
            }
            if (next) {
                n = next;
                continue;
            }
            if (!top) break;
            --top;
            n = stack[top].node, region = stack[top].region, live = stack[top].planes;
            continue;
        }
        auto* leaf = reinterpret_cast<GpWorldLeaf*>(n);
        const GxBoundBox& b = leaf->partitionBox;
        bool outside = false;
        // Planes the region was found wholly inside of are not tested again.
        for (uint32_t bits = 0x3fu & ~(regionPlanes & ~live); bits; bits &= bits - 1) {
            int i = __builtin_ctz(bits);
            float dist = CornerDistance(planes[i], b, false);
            if (!Negative(dist) && dist != 0.0f) {
                outside = true;
                break;
            }
        }
        if (!outside && !AppendVisible(d, leaf)) return;
        if (!top) break;
        --top;
        n = stack[top].node, region = stack[top].region, live = stack[top].planes;
    }
}

// The split tree in preorder (a node's left child follows it), each entry with
// its region: the box its sectors' partition boxes are cut from.
struct WalkNode {
    float region[6];  // sup x y z, inf x y z
    float value, leftValue, rightValue;
    int32_t axis;    // 0, 1, 2; -1 for a sector
    uint32_t right;  // the right child's entry
    GpWorldLeaf* leaf;
};
struct WalkTree {
    uint64_t count;
    WalkNode* nodes() { return reinterpret_cast<WalkNode*>(this + 1); }
};
static_assert(sizeof(WalkTree) % alignof(WalkNode) == 0, "nodes follow the header");

constexpr uint32_t kHintWalk = 0x30507;

// The world's walk tree, made on first use; null when there is no memory for it.
WalkTree* VisibleWalkTree(GpWorld* w) {
    if (w->visibleWalk) return static_cast<WalkTree*>(w->visibleWalk);
    if (!w->root) return nullptr;
    size_t count = 0;
    {
        GpWorldNode* stack[gpWORLDSTACKDEPTH + 2];
        int top = 0;
        stack[top++] = w->root;
        while (top > 0) {
            GpWorldNode* n = stack[--top];
            ++count;
            if (IsLeaf(n)) continue;
            auto* sp = reinterpret_cast<GpWorldSplit*>(n);
            stack[top++] = sp->right;
            stack[top++] = sp->left;
        }
    }
    auto* t = static_cast<WalkTree*>(GxEngineMalloc(sizeof(WalkTree) + sizeof(WalkNode) * count, kHintWalk));
    if (!t) return nullptr;
    t->count = count;
    WalkNode* out = t->nodes();
    // Regions as the partition boxes are computed: the parent's, cut at the child's bound on the split axis.
    struct Item {
        GpWorldNode* node;
        GxBoundBox box;
        uint32_t* parentRight;  // where the entry's index goes (right children)
    };
    Item stack[gpWORLDSTACKDEPTH + 2];
    int top = 0;
    stack[top++] = {w->root, w->bbox, nullptr};
    uint32_t next = 0;
    static_assert(sizeof(GxBoundBox) == 6 * sizeof(float), "a box is six floats, sup then inf");
    while (top > 0) {
        Item it = stack[--top];
        uint32_t self = next++;
        if (it.parentRight) *it.parentRight = self;
        WalkNode& e = out[self];
        std::memcpy(e.region, &it.box, sizeof e.region);
        e.right = 0;
        e.leaf = nullptr;
        if (IsLeaf(it.node)) {
            e.axis = -1;
            e.value = e.leftValue = e.rightValue = 0.0f;
            e.leaf = reinterpret_cast<GpWorldLeaf*>(it.node);
            continue;
        }
        auto* sp = reinterpret_cast<GpWorldSplit*>(it.node);
        e.axis = sp->type >> 2;
        e.value = sp->value;
        e.leftValue = sp->leftValue;
        e.rightValue = sp->rightValue;
        Item left = {sp->left, it.box, nullptr}, right = {sp->right, it.box, &e.right};
        AxisRef(left.box.sup, sp->type) = sp->leftValue;
        AxisRef(right.box.inf, sp->type) = sp->rightValue;
        stack[top++] = right;
        stack[top++] = left;
    }
    w->visibleWalk = t;
    return t;
}

// Rebuilds the camera's visible-sector list: the BSP walk with the frustum box, then the six planes per sector.
// The walk tests each subtree's region against the frustum planes too: a region wholly outside one plane holds
// no visible sector, and a plane the region lies wholly inside of is not tested again below it. Rounded products
// and sums never decrease when a corner coordinate moves the way the plane's normal points, so a sector's own test
// could not disagree with its region's; planes whose flags do not follow their normal's signs are left to the
// sector test. A child's region differs from its parent's in one bound, so per plane only the corner that uses
// that bound is measured again: the other gives the parent's value, already known to keep the plane.
void BuildVisibleTree(GxCamera* c, GpCameraWorldData* d, WalkTree* tree) {
    d->count = 0;
    GpWorld* w = d->world;
    const GxV3d& m = c->frustumBox.inf;
    const GxV3d& M = c->frustumBox.sup;
    GxFrame* f = FrameOf(c);
    GxV3d P = f ? GxFrameGetLTM(f)->pos : GxV3d{0, 0, 0};
    const float lo[3] = {m.x, m.y, m.z}, hi[3] = {M.x, M.y, M.z}, eye[3] = {P.x, P.y, P.z};
    const GxFrustumPlane* planes = c->frustumPlanes;
    constexpr int kPlanes = 6;
    uint32_t regionPlanes = 0;  // planes a region may be tested against
    for (int i = 0; i < kPlanes; ++i) {
        const GxFrustumPlane& pl = planes[i];
        auto follows = [](float n, uint8_t closest) { return (closest != 0) == !Negative(n); };
        if (follows(pl.normal.x, pl.closestX) && follows(pl.normal.y, pl.closestY) && follows(pl.normal.z, pl.closestZ))
            regionPlanes |= 1u << i;
    }
    const bool backToFront = w->renderOrder == gpWORLDRENDERBACK2FRONT;
    // Each plane with the region coordinates (indices into sup/inf) of its nearest and farthest corners.
    struct RegionPlane {
        float nx, ny, nz, d;
        uint8_t near[3], far[3];
    };
    RegionPlane rp[kPlanes];
    uint32_t nearUsesInf[3] = {0, 0, 0};  // per axis: planes whose nearest corner takes the inf bound
    for (int i = 0; i < kPlanes; ++i) {
        const GxFrustumPlane& pl = planes[i];
        rp[i] = {pl.normal.x, pl.normal.y, pl.normal.z, pl.distance, {}, {}};
        const uint8_t flags[3] = {pl.closestX, pl.closestY, pl.closestZ};
        for (uint8_t k = 0; k < 3; ++k) {
            rp[i].near[k] = static_cast<uint8_t>(flags[k] ? k + 3 : k);
            rp[i].far[k] = static_cast<uint8_t>(flags[k] ? k : k + 3);
            if (flags[k]) nearUsesInf[k] |= 1u << i;
        }
    }
    auto nearDist = [&rp](const float* r, int i) {
        const RegionPlane& p = rp[i];
        return p.nx * r[p.near[0]] + p.ny * r[p.near[1]] + p.nz * r[p.near[2]] - p.d;
    };
    auto nearOut = [&nearDist](const float* r, int i) { return nearDist(r, i) > 0; };
    auto farIn = [&rp](const float* r, int i) {
        const RegionPlane& p = rp[i];
        return p.nx * r[p.far[0]] + p.ny * r[p.far[1]] + p.nz * r[p.far[2]] - p.d <= 0;
    };
    const WalkNode* nodes = tree->nodes();
    // The root's region: every live plane, both corners.
    uint32_t live = regionPlanes;
    for (uint32_t bits = live; bits; bits &= bits - 1) {
        int i = __builtin_ctz(bits);
        if (nearOut(nodes[0].region, i)) return;
        if (farIn(nodes[0].region, i)) live &= ~(1u << i);
    }
    // A child's region against the planes still live: false when wholly outside one; drops those it is inside of.
    // `changed` is the planes whose nearest corner uses the bound the child cut (the others' farthest does).
    auto keep = [&](const WalkNode& child, uint32_t changed, uint32_t& planesLeft) __attribute__((always_inline)) {
        for (uint32_t bits = planesLeft & changed; bits; bits &= bits - 1)
            if (nearOut(child.region, __builtin_ctz(bits))) return false;
        for (uint32_t bits = planesLeft & ~changed; bits; bits &= bits - 1)
            if (farIn(child.region, __builtin_ctz(bits))) planesLeft &= ~(1u << __builtin_ctz(bits));
        return true;
    };
    struct Pending {
        uint32_t node;
        uint32_t planes;  // planes still to test below this node
    };
    Pending stack[gpWORLDSTACKDEPTH];
    int top = 0;
    uint32_t n = 0;
    // Children are tested before they are visited, so a culled subtree is never read.
    for (;;) {
        const WalkNode& e = nodes[n];
        if (e.axis >= 0) {
            int a = e.axis;
            float d1 = lo[a] - e.leftValue, d2 = e.rightValue - hi[a];
            uint32_t L = n + 1, R = e.right;
            // The left child cut its sup bound, the right one its inf bound.
            uint32_t changedLeft = ~nearUsesInf[a] & 0x3fu, changedRight = nearUsesInf[a];
            bool next = false;
            if (Negative(d1) && Negative(d2)) {
                bool nearRight = eye[a] > e.value;
                bool pushRight = nearRight == backToFront;  // the side walked second
                uint32_t second = live;
                uint32_t later = pushRight ? R : L, first = pushRight ? L : R;
                if (top < gpWORLDSTACKDEPTH && keep(nodes[later], pushRight ? changedRight : changedLeft, second))
                    stack[top++] = {later, second};
                if (keep(nodes[first], pushRight ? changedLeft : changedRight, live)) {
                    n = first;
                    next = true;
                }
            } else if (Negative(d1)) {
                if (keep(nodes[L], changedLeft, live)) {
                    n = L;
                    next = true;
                }
            } else {
                if (keep(nodes[R], changedRight, live)) {
                    n = R;
                    next = true;
                }
            }
            if (next) continue;
            if (!top) break;
            --top;
            n = stack[top].node, live = stack[top].planes;
            continue;
        }
        bool outside = false;
        // The sector's partition box is its region. Planes the region was found wholly inside of are not tested
        // again; the others at the corner nearest their inside.
        for (uint32_t bits = 0x3fu & ~(regionPlanes & ~live); bits; bits &= bits - 1) {
            float dist = nearDist(e.region, __builtin_ctz(bits));
            if (!Negative(dist) && dist != 0.0f) {
                outside = true;
                break;
            }
        }
        if (!outside) {
            if (d->count < d->capacity)
                d->visible[d->count++] = e.leaf;
            else if (!AppendVisible(d, e.leaf))
                return;
        }
        if (!top) break;
        --top;
        n = stack[top].node, live = stack[top].planes;
    }
}

void BuildVisible(GxCamera* c, GpCameraWorldData* d) {
    if (WalkTree* t = VisibleWalkTree(d->world))
        BuildVisibleTree(c, d, t);
    else
        BuildVisibleNodes(c, d);
}

GxFramedObject* CameraWorldSync(GxFramedObject* o) {
    auto* c = reinterpret_cast<GxCamera*>(o);
    GpCameraWorldData* d = CamData(c);
    if (d->sync && !d->sync(o)) return nullptr;
    if (!d->world) return o;
    BuildVisible(c, d);
    GxEngineStdFunc(gxSTDHINTRENDERF2B, nullptr, nullptr, d->world->renderOrder == gpWORLDRENDERFRONT2BACK);
    return o;
}

GxCamera* CameraBegin(GxCamera* c) {
    GpCameraWorldData* d = CamData(c);
    GxEngineInstance->currentWorld = d->world;
    GxEngineInstance->renderFrame = static_cast<uint16_t>(GxEngineInstance->renderFrame + 1);
    return d->beginUpdate ? d->beginUpdate(c) : c;
}

GxCamera* CameraEnd(GxCamera* c) {
    GpCameraWorldData* d = CamData(c);
    GxEngineInstance->currentWorld = nullptr;
    return d->endUpdate ? d->endUpdate(c) : c;
}

void LinkLamp(GpWorld* w, GpLamp* l) {
    GxLinkRemove(&l->inWorld);
    if (l->head.object.subType >= gpLAMPPOSITIONAL) {
        MarkFrame(l);
        GxLinkInsertAfter(&w->positionalLamps, &l->inWorld);
    } else {
        GxLinkInsertAfter(&w->globalLamps, &l->inWorld);
    }
}

}  // namespace

namespace gpw {

void* TiesModuleOpen(void* instance, int32_t offset, int32_t) {
    SetModuleOffset(kModTies, offset);
    TiesModule* t = Ties();
    t->atomicTies = NewPool(sizeof(GpWorldTie), 256, &t->atomicStorage, kHintTiePool);
    t->lampTies = t->atomicTies ? NewPool(sizeof(GpWorldTie), 32, &t->lampStorage, kHintTiePool) : nullptr;
    if (!t->lampTies) {
        GxBlockPoolDispose(t->atomicTies);
        t->atomicTies = nullptr;
        return nullptr;
    }
    GxEngineInstance->renderFrame = 1;
    return instance;
}

void* TiesModuleClose(void* instance, int32_t, int32_t) {
    TiesModule* t = Ties();
    // Ties still alive are unlinked from their sectors and members first, so
    // that nothing is left pointing into the pools about to go.
    auto unlink = [](void* entry, void*) {
        auto* tie = static_cast<GpWorldTie*>(entry);
        GxLinkRemove(&tie->inSector);
        GxLinkRemove(&tie->inMember);
    };
    if (t->atomicTies) GxBlockPoolForEachUsed(t->atomicTies, unlink, nullptr);
    if (t->lampTies) GxBlockPoolForEachUsed(t->lampTies, unlink, nullptr);
    GxBlockPoolDispose(t->lampTies);
    GxBlockPoolDispose(t->atomicTies);
    t->lampTies = t->atomicTies = nullptr;
    SetModuleOffset(kModTies, -1);
    return instance;
}

void FreeMemberTies(GxLink* ties, GxBlockPool* pool) {
    if (GxLinkEmpty(ties)) return;
    // A member's ties all lie in the one world it was tied into.
    GpWorld* w =
        pool == Ties()->atomicTies ? GpWorldOfLeaf(GPW_FROM_LINK(GpWorldTie, inMember, ties->next)->sector) : nullptr;
    while (!GxLinkEmpty(ties)) {
        GpWorldTie* tie = GPW_FROM_LINK(GpWorldTie, inMember, ties->next);
        GxLinkRemove(&tie->inSector);
        GxLinkRemove(&tie->inMember);
        if (w && w->atomicTies > 0) --w->atomicTies;
        if (w && tie->collides && w->collisionTies > 0) --w->collisionTies;
        GxEngineGive(pool, tie);
    }
}

void FreeLeafTies(GpWorldLeaf* leaf) {
    TiesModule* t = Ties();
    if (!t) return;  // closed: its close already unlinked every tie
    for (auto [list, pool] : {std::pair{&leaf->atomicTies, t->atomicTies}, std::pair{&leaf->lampTies, t->lampTies}})
        while (!GxLinkEmpty(list)) {
            GpWorldTie* tie = GPW_FROM_LINK(GpWorldTie, inSector, list->next);
            GxLinkRemove(&tie->inSector);
            GxLinkRemove(&tie->inMember);
            GxEngineGive(pool, tie);
        }
}

void* CameraWorldConstruct(void* o, int32_t off, int32_t) {
    auto* c = static_cast<GxCamera*>(o);
    auto* d = Ext<GpCameraWorldData>(o, off);
    *d = {nullptr, 0, 0, nullptr, c->beginUpdate, c->endUpdate, c->head.sync};
    c->beginUpdate = CameraBegin;
    c->endUpdate = CameraEnd;
    c->head.sync = CameraWorldSync;
    return o;
}

void* CameraWorldDestruct(void* o, int32_t off, int32_t) {
    auto* c = static_cast<GxCamera*>(o);
    auto* d = Ext<GpCameraWorldData>(o, off);
    GxEngineFreeMemory(d->visible);
    d->visible = nullptr;
    d->capacity = d->count = 0;
    c->beginUpdate = d->beginUpdate;
    c->endUpdate = d->endUpdate;
    c->head.sync = d->sync;
    return o;
}

void* CameraWorldCopy(void* dst, const void* src, int32_t off, int32_t) {
    auto* d = Ext<GpCameraWorldData>(dst, off);
    const auto* s = Ext<GpCameraWorldData>(src, off);
    d->visible = nullptr;
    d->capacity = d->count = 0;
    if (s->world) {
        MarkFrame(dst);
        d->world = s->world;
    }
    return dst;
}

void* AtomicWorldConstruct(void* o, int32_t off, int32_t) {
    auto* a = static_cast<GpAtomic*>(o);
    auto* d = Ext<GpMemberWorldData>(o, off);
    d->world = nullptr;
    d->sync = a->head.sync;
    a->head.sync = AtomicWorldSync;
    a->renderFrame = static_cast<uint16_t>(GxEngineInstance->renderFrame - 1);
    return o;
}

void* AtomicWorldDestruct(void* o, int32_t off, int32_t) {
    auto* a = static_cast<GpAtomic*>(o);
    auto* d = Ext<GpMemberWorldData>(o, off);
    if (Ties()) FreeMemberTies(&a->ties, Ties()->atomicTies);
    a->head.sync = d->sync;
    return o;
}

void* ClumpWorldConstruct(void* o, int32_t off, int32_t) {
    *Ext<GpClumpWorldData>(o, off) = {nullptr, 0};
    return o;
}

void* ClumpWorldCopy(void* dst, const void* src, int32_t off, int32_t) {
    const auto* s = Ext<GpClumpWorldData>(src, off);
    if (s->world) GpWorldAddClump(s->world, static_cast<GpClump*>(dst));
    return dst;
}

void* LampWorldConstruct(void* o, int32_t off, int32_t) {
    auto* l = static_cast<GpLamp*>(o);
    auto* d = Ext<GpMemberWorldData>(o, off);
    d->world = nullptr;
    d->sync = l->head.sync;
    l->head.sync = LampWorldSync;
    return o;
}

void* LampWorldDestruct(void* o, int32_t off, int32_t) {
    auto* l = static_cast<GpLamp*>(o);
    if (Ties()) FreeMemberTies(&l->ties, Ties()->lampTies);
    (void)off;
    return o;
}

void* LampWorldCopy(void* dst, const void* src, int32_t off, int32_t) {
    const auto* s = Ext<GpMemberWorldData>(src, off);
    auto* l = static_cast<GpLamp*>(dst);
    if (s->world) {
        Ext<GpMemberWorldData>(dst, off)->world = s->world;
        LinkLamp(s->world, l);
    }
    return dst;
}

void ReleaseMembers(GpWorld* w) {
    while (!GxLinkEmpty(&w->clumps)) {
        GpClump* c = GPW_FROM_LINK(GpClump, inWorld, w->clumps.next);
        GxLinkRemove(&c->inWorld);
        SetClumpWorld(c, nullptr);
        for (GxLink* l = c->atomics.next; l != &c->atomics; l = l->next)
            AtomData(GPW_FROM_LINK(GpAtomic, inClump, l))->world = nullptr;
        GpClumpVisitCameras(
            c,
            [](GxCamera* cam, void*) {
                CamData(cam)->world = nullptr;
                CamData(cam)->count = 0;
                return cam;
            },
            nullptr);
    }
    w->clumpCount = 0;
    for (GxLink* head : {&w->globalLamps, &w->positionalLamps})
        while (!GxLinkEmpty(head)) {
            GpLamp* l = GPW_FROM_LINK(GpLamp, inWorld, head->next);
            GxLinkRemove(&l->inWorld);
            LampData(l)->world = nullptr;
        }
}

GpWorld* ClumpWorldOf(const GpClump* c) {
    GpClumpWorldData* d = ClumpData(c);
    return d ? d->world : nullptr;
}

void SetClumpWorld(GpClump* c, GpWorld* w) {
    if (GpClumpWorldData* d = ClumpData(c)) d->world = w;
}

}  // namespace gpw

GpCameraWorldData* GpCameraWorldDataGet(const GxCamera* c) { return CamData(c); }
GpMemberWorldData* GpAtomicWorldDataGet(const GpAtomic* a) { return AtomData(a); }
GpMemberWorldData* GpLampWorldDataGet(const GpLamp* l) { return LampData(l); }

GpWorld* GpClumpWorld(const GpClump* c) { return ClumpWorldOf(c); }
GpWorld* GpAtomicWorld(const GpAtomic* a) { return AtomData(a) ? AtomData(a)->world : nullptr; }
GpWorld* GpLampWorld(const GpLamp* l) { return LampData(l) ? LampData(l)->world : nullptr; }
GpWorld* GxCameraGetWorld(const GxCamera* c) { return CamData(c) ? CamData(c)->world : nullptr; }

GpWorld* GpWorldAddClump(GpWorld* w, GpClump* c) {
    GxLinkInsertAfter(&w->clumps, &c->inWorld);
    ++w->clumpCount;
    SetClumpWorld(c, w);
    for (GxLink* l = c->atomics.next; l != &c->atomics; l = l->next) {
        GpAtomic* a = GPW_FROM_LINK(GpAtomic, inClump, l);
        MarkFrame(a);
        AtomData(a)->world = w;
    }
    GpClumpVisitLamps(
        c,
        [](GpLamp* lamp, void* data) {
            auto* world = static_cast<GpWorld*>(data);
            LampData(lamp)->world = world;
            LinkLamp(world, lamp);
            return lamp;
        },
        w);
    GpClumpVisitCameras(
        c,
        [](GxCamera* cam, void* data) {
            MarkFrame(cam);
            CamData(cam)->world = static_cast<GpWorld*>(data);
            return cam;
        },
        w);
    if (GxFrame* f = GpClumpGetFrame(c)) {
        GxMatrixClassify(GxFrameGetMatrix(f), nullptr);
        GxFrameMarkDirty(f);
    }
    return w;
}

GpWorld* GpWorldRemoveClump(GpWorld* w, GpClump* c) {
    GpWorld* own = ClumpWorldOf(c);
    if (!own) {
        PostWorld(gpERRNOTINWORLD);
        return nullptr;
    }
    --own->clumpCount;
    if (own->clumpCursor == &c->inWorld) own->clumpCursor = c->inWorld.next;
    GxLinkRemove(&c->inWorld);
    for (GxLink* l = c->atomics.next; l != &c->atomics; l = l->next) {
        GpAtomic* a = GPW_FROM_LINK(GpAtomic, inClump, l);
        if (AtomData(a)->world == w) GpAtomicUnbindWorld(w, a);
    }
    GpClumpVisitLamps(
        c,
        [](GpLamp* lamp, void* data) {
            if (LampData(lamp)->world == data) GpWorldRemoveLamp(static_cast<GpWorld*>(data), lamp);
            return lamp;
        },
        w);
    GpClumpVisitCameras(
        c,
        [](GxCamera* cam, void* data) {
            if (CamData(cam)->world == data) {
                CamData(cam)->world = nullptr;
                CamData(cam)->count = 0;
            }
            return cam;
        },
        w);
    SetClumpWorld(c, nullptr);
    return w;
}

GpWorld* GpWorldAddLight(GpWorld* w, GpLamp* l) {
    LampData(l)->world = w;
    LinkLamp(w, l);
    return w;
}

GpWorld* GpWorldRemoveLamp(GpWorld* w, GpLamp* l) {
    LampData(l)->world = nullptr;
    FreeMemberTies(&l->ties, Ties()->lampTies);
    GxLinkRemove(&l->inWorld);
    return w;
}

GpWorld* GpWorldAddCamera(GpWorld* w, GxCamera* c) {
    MarkFrame(c);
    GpCameraWorldData* d = CamData(c);
    d->world = w;
    // A camera moved into a world between its begin and end update sees that
    // world's sectors at once: its frame sync already ran for this update.
    if (GxEngineInstance && GxEngineInstance->currentCamera == c) {
        GxEngineInstance->currentWorld = w;
        BuildVisible(c, d);
    }
    return w;
}

GpWorld* GpWorldRemoveCamera(GpWorld* w, GxCamera* c) {
    GpCameraWorldData* d = CamData(c);
    if (!d || !d->world) return nullptr;
    d->world = nullptr;
    d->count = 0;
    return w;
}

GpWorld* GpAtomicBindWorld(GpWorld* w, GpAtomic* a) {
    MarkFrame(a);
    AtomData(a)->world = w;
    return w;
}

GpWorld* GpAtomicUnbindWorld(GpWorld* w, GpAtomic* a) {
    if (a->resEntry) GxArenaEntryFree(a->resEntry);
    FreeMemberTies(&a->ties, Ties()->atomicTies);
    AtomData(a)->world = nullptr;
    return w;
}

GxCamera* GxCameraVisitVisibleLeaves(GxCamera* c, GpVisibleLeafCallback fn, void* data) {
    GpCameraWorldData* d = CamData(c);
    if (!d) return c;
    for (int32_t i = 0; i < d->count; ++i)
        if (!fn(d->visible[i], data)) break;
    return c;
}

GpWorld* GpWorldVisitClumps(GpWorld* w, GpWorldClumpCallback fn, void* data) {
    for (GxLink *l = w->clumps.next, *next; l != &w->clumps; l = next) {
        next = l->next;
        if (!fn(GPW_FROM_LINK(GpClump, inWorld, l), data)) break;
    }
    return w;
}

GpWorld* GpWorldVisitLamps(GpWorld* w, GpLampCallback fn, void* data) {
    for (GxLink* head : {&w->globalLamps, &w->positionalLamps})
        for (GxLink *l = head->next, *next; l != head; l = next) {
            next = l->next;
            if (!fn(GPW_FROM_LINK(GpLamp, inWorld, l), data)) return w;
        }
    return w;
}

void GpAtomicVisitTiedLeaves(GpAtomic* a, void (*fn)(GpWorldLeaf*, void*), void* data) {
    for (GxLink* l = a->ties.next; l != &a->ties; l = l->next) fn(GPW_FROM_LINK(GpWorldTie, inMember, l)->sector, data);
}

void GpLampVisitTiedLeaves(GpLamp* lamp, void (*fn)(GpWorldLeaf*, void*), void* data) {
    for (GxLink* l = lamp->ties.next; l != &lamp->ties; l = l->next)
        fn(GPW_FROM_LINK(GpWorldTie, inMember, l)->sector, data);
}

namespace gpw {

void ReleaseVisibleWalk(GpWorld* w) {
    GxEngineFreeMemory(w->visibleWalk);
    w->visibleWalk = nullptr;
}

}  // namespace gpw
