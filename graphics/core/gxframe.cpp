// Frames: hierarchy, lazy world matrices and the dirty-frame list.
#include "graphics/gxframe.h"
#include <cstddef>
#include <cstring>
#include <vector>
#include "core/gxcheck.h"
#include "core/gxmodules.h"
#include "core/gxobjects.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxstream.h"

namespace {

// The frame list's chunk type, the frames' memory tag.
constexpr uint32_t kFrameTag = 0xE;

// Opening the module sizes the pool entries from sizeSoFar, so the frame extensions have to be
// registered before that open.
GxExtensionRegistry g_frameRegistry = GX_EXTENSION_REGISTRY(sizeof(GxFrame));
// The module's data (the frame pool) lives in the engine instance while the
// module is open; closed, the module works from a record with no pool. The
// dirty-frame list head is part of the instance's fixed record.
int32_t g_frameOffset = -1;
int32_t g_frameOpen = 0;
GxFrameModuleData g_frameClosed = {};
// Never null: while the module is closed it points at g_frameClosed, whose null pool makes
// GxFrameCreate return null.
GxFrameModuleData* g_frame = &g_frameClosed;

// Steps back from the embedded link to the frame that holds it. The list head lives in the engine
// instance and not in a frame, so it must not be passed here.
GxFrame* FromDirtyLink(GxLink* l) {
    return reinterpret_cast<GxFrame*>(reinterpret_cast<uint8_t*>(l) - offsetof(GxFrame, dirtyLink));
}

GxFramedObject* FromObjectLink(GxLink* l) {
    return reinterpret_cast<GxFramedObject*>(reinterpret_cast<uint8_t*>(l) - offsetof(GxFramedObject, inFrame));
}

GxLink* DirtyList() { return &GxEngineInstance->dirtyFrames; }

// The two hierarchy marks double as the record of list membership, so they may change only
// together with the link. One mark is enough: after GxFrameGetLTM has cleared the matrix mark, the
// root is still listed for its objects.
bool OnDirtyList(const GxFrame* f) {
    return (f->object.privateFlags & (gxFRAMEHIERARCHYSYNCLTM | gxFRAMEHIERARCHYSYNCOBJ)) != 0;
}

void LeaveDirtyList(GxFrame* f) {
    if (OnDirtyList(f)) {
        GxLinkRemove(&f->dirtyLink);
        f->object.privateFlags &= static_cast<uint8_t>(~(gxFRAMEHIERARCHYSYNCLTM | gxFRAMEHIERARCHYSYNCOBJ));
    }
}

GxFrame* ParentOf(const GxFrame* f) { return static_cast<GxFrame*>(f->object.parent); }

// Calls fn for every descendant of top, pre-order, children in list order.
// The walk follows the child, sibling and parent links, so hierarchies of
// any depth need no stack.
template <class Fn>
void ForEachDescendant(GxFrame* top, Fn fn) {
    // fn must leave the child, next and parent links of its frame alone, since the walk reads them
    // after the call.
    GxFrame* f = top->child;
    while (f) {
        fn(f);
        if (f->child) {
            f = f->child;
            continue;
        }
        // Climbs until an ancestor has a sibling. With children A and B under top and A1 under A,
        // the order is A, A1, then up to A and across to B, then up to top, where it ends. Top is
        // tested before its own next is read, so its siblings are never visited.
        for (;;) {
            if (f->next) {
                f = f->next;
                break;
            }
            f = ParentOf(f);
            if (f == top) {
                f = nullptr;
                break;
            }
        }
    }
}

// The walk leaves out its starting frame, so f gets its root separately. The cost grows with the
// size of the subtree.
void SetSubtreeRoot(GxFrame* f, GxFrame* root) {
    f->root = root;
    ForEachDescendant(f, [root](GxFrame* d) { d->root = root; });
}

// A changed matrix changes every LTM below: the children inherit the mark.
void PassMatrixMarkToChildren(GxFrame* f) {
    // Marking the direct children is enough, because the pre-order walk reaches them later and
    // passes the mark on from there.
    for (GxFrame* c = f->child; c; c = c->next) c->object.privateFlags |= gxFRAMESUBTREESYNCLTM;
}

// A hierarchy root's LTM is its own matrix: copied when that changed.
void SyncRootLTM(GxFrame* root) {
    // The root's own mark stays set here; both callers clear it afterwards.
    if (root->object.privateFlags & gxFRAMESUBTREESYNCLTM) {
        root->ltm = root->modelling;
        PassMatrixMarkToChildren(root);
    }
}

// Makes f the root of its own hierarchy and leaves its descendants below it. It sets no dirty
// mark, so callers that keep the frame must call GxFrameMarkDirty afterwards. The sibling list is
// singly linked, so finding the predecessor takes a search.
void UnlinkFromParent(GxFrame* f) {
    GxFrame* parent = static_cast<GxFrame*>(f->object.parent);
    if (!parent) return;
    if (parent->child == f) {
        parent->child = f->next;
    } else {
        for (GxFrame* c = parent->child; c; c = c->next)
            if (c->next == f) {
                c->next = f->next;
                break;
            }
    }
    f->object.parent = nullptr;
    f->next = nullptr;
    SetSubtreeRoot(f, f);
}

void SyncObjects(GxFrame* f) {
    GxLink* head = &f->objectList;
    for (GxLink* l = head->next; l != head;) {
        // Read before the callback, so that a sync that unlinks its own object does not break the
        // walk.
        GxLink* next = l->next;
        GxFramedObject* o = FromObjectLink(l);
        if (o->sync) o->sync(o);
        l = next;
    }
}

// Full sync below a root: LTMs where a matrix changed here or above, then objects.
void SyncSubtree(GxFrame* root) {
    ForEachDescendant(root, [](GxFrame* f) {
        if (f->object.privateFlags & gxFRAMESUBTREESYNCLTM) {
            // Pre-order guarantees that the parent's LTM is already final when the child's product
            // is taken.
            GxMatrixProduct(&f->ltm, &f->modelling, &ParentOf(f)->ltm);
            PassMatrixMarkToChildren(f);
        }
        SyncObjects(f);
        f->object.privateFlags &= static_cast<uint8_t>(~(gxFRAMESUBTREESYNCLTM | gxFRAMESUBTREESYNCOBJ));
    });
}

// LTMs only, clearing only the matrix mark.
void SyncSubtreeLTM(GxFrame* root) {
    ForEachDescendant(root, [](GxFrame* f) {
        if (f->object.privateFlags & gxFRAMESUBTREESYNCLTM) {
            GxMatrixProduct(&f->ltm, &f->modelling, &ParentOf(f)->ltm);
            PassMatrixMarkToChildren(f);
            // The object mark stays, so the next GxFrameSyncAll still tells the objects about the
            // new LTM.
            f->object.privateFlags &= static_cast<uint8_t>(~gxFRAMESUBTREESYNCLTM);
        }
    });
}

// Objects only.
void SyncSubtreeObjects(GxFrame* root) {
    ForEachDescendant(root, [](GxFrame* f) {
        SyncObjects(f);
        f->object.privateFlags &= static_cast<uint8_t>(~gxFRAMESUBTREESYNCOBJ);
    });
}

// Destroys a frame and its descendants, children before parents, without recursion.
void DisposeSubtree(GxFrame* top) {
    GxFrame* f = top;
    for (;;) {
        while (f->child) f = f->child;
        // f is a leaf and the first child of its parent (or the top).
        GxFrame* parent = f == top ? nullptr : ParentOf(f);
        GxFrame* next = f->next;
        // Destructors run while the frame's memory is still valid; the sibling pointer was saved
        // above because the frame goes back to the pool below.
        GxExtensionRegistryDestruct(&g_frameRegistry, f);
        if (OnDirtyList(f)) GxLinkRemove(&f->dirtyLink);
        GxEngineGive(g_frame->pool, f);
        if (!parent) break;
        // Keeps f the first child of its parent. With children A and B under top, A goes first, B
        // becomes top's first child and goes next, and then top is a leaf and ends the loop.
        parent->child = next;
        f = next ? next : parent;
    }
}

}  // namespace

GxFrameModuleData* GxFrameModuleDataGet() { return g_frame; }

// Only the first open builds the pool and empties the dirty list; later ones just raise the count.
// If the pool is refused, the count stays at zero and g_frame stays on the closed record, so a
// later open starts afresh.
void* GxFrameModuleOpen(void* instance, int32_t offset, int32_t) {
    if (g_frameOpen == 0) {
        g_frameOffset = offset;
        auto* d = static_cast<GxFrameModuleData*>(GxModuleDataAt(instance, offset));
        *d = {};
        d->pool = GxModulePoolNew(g_frameRegistry.sizeSoFar, 50, &d->poolStorage, gxHINTGLOBAL | kFrameTag);
        if (!d->pool) return nullptr;
        g_frame = d;
        // Uses the instance passed in, not GxEngineInstance.
        GxLinkInit(&static_cast<GxEngineContext*>(instance)->dirtyFrames);
    }
    ++g_frameOpen;
    return instance;
}

// The last close disposes of the pool and with it the memory of the frames still in it. A close
// without a matching open changes nothing.
void* GxFrameModuleClose(void* instance, int32_t, int32_t) {
    if (g_frameOpen > 0 && --g_frameOpen == 0) {
        GxBlockPoolDispose(g_frame->pool);
        g_frame->pool = nullptr;
        g_frame = &g_frameClosed;
    }
    return instance;
}

GxExtensionRegistry* GxFrameRegistry() { return &g_frameRegistry; }

int32_t GxFrameAddExtension(int32_t size, int32_t id, GxExtConstructor c, GxExtDestructor d, GxExtCopier cp) {
    return GxExtensionRegistryAdd(&g_frameRegistry, size, id, c, d, cp);
}

int32_t GxFrameAddExtensionStream(int32_t id, GxExtReadFn r, GxExtWriteFn w, GxExtSizeFn s) {
    return GxExtensionRegistryAddStream(&g_frameRegistry, id, r, w, s);
}

// Returns null when the module is closed or the pool refuses. The cleared memory supplies null
// parent, child and sibling links and empty flags, so a new frame is on no dirty list, and its two
// identity matrices already agree.
GxFrame* GxFrameCreate() {
    if (!g_frame->pool) return nullptr;
    auto* f =
        static_cast<GxFrame*>(GxPoolTakeCleared(g_frame->pool, g_frameRegistry.sizeSoFar, gxHINTOBJECT | kFrameTag));
    if (!f) return nullptr;
    GxLinkInit(&f->dirtyLink);
    GxMatrixSetIdentity(&f->modelling);
    GxMatrixSetIdentity(&f->ltm);
    GxLinkInit(&f->objectList);
    f->root = f;
    // Extension constructors run last and so see a complete frame that is its own root.
    GxExtensionRegistryConstruct(&g_frameRegistry, f);
    return f;
}

// Must follow each change to a frame's matrix. A changed grandchild gets the subtree marks and its
// root the hierarchy marks and a place on the list; the frames between stay unmarked and the sync
// walk passes through them.
GxFrame* GxFrameMarkDirty(GxFrame* f) {
    GxFrame* root = f->root;
    GX_ASSERT(root->object.parent == nullptr && root->root == root);
    // Tested before the marks are set, because the marks are what OnDirtyList reads; the other way
    // round the root would never be linked in.
    if (!OnDirtyList(root)) GxLinkInsertAfter(DirtyList(), &root->dirtyLink);
    root->object.privateFlags |= gxFRAMEHIERARCHYSYNCLTM | gxFRAMEHIERARCHYSYNCOBJ;
    f->object.privateFlags |= gxFRAMESUBTREESYNCLTM | gxFRAMESUBTREESYNCOBJ;
    return f;
}

// Destroys this one frame; each child becomes the root of its own hierarchy. Null is accepted and
// counts as success.
GxBool GxFrameDispose(GxFrame* f) {
    if (!f) return GX_TRUE;
    GxExtensionRegistryDestruct(&g_frameRegistry, f);
    if (f->object.parent) {
        UnlinkFromParent(f);
        GxFrameMarkDirty(f);
    }
    // A link left behind would point into memory that has gone back to the pool. After an unlink
    // the frame is on the list, since it was just marked as a root.
    if (OnDirtyList(f)) GxLinkRemove(&f->dirtyLink);
    GxFrame* c = f->child;
    while (c) {
        GxFrame* next = c->next;
        c->object.parent = nullptr;
        c->next = nullptr;
        SetSubtreeRoot(c, c);
        c = next;
    }
    GxEngineGive(g_frame->pool, f);
    GX_CHECK_STATE(GxFrameDirtyListCheck());
    return GX_TRUE;
}

GxBool GxFrameDisposeTree(GxFrame* f) {
    if (f) DisposeSubtree(f);
    return GX_TRUE;
}

// Brings the whole hierarchy up to date, not only the path to f, so further queries cost nothing
// until the next change. The root stays on the dirty list with its object mark, and the objects
// are synced in GxFrameSyncAll.
GxMatrix* GxFrameGetLTM(GxFrame* f) {
    GxFrame* root = f->root;
    if (root->object.privateFlags & gxFRAMEHIERARCHYSYNCLTM) {
        SyncRootLTM(root);
        SyncSubtreeLTM(root);
        root->object.privateFlags &= static_cast<uint8_t>(~(gxFRAMEHIERARCHYSYNCLTM | gxFRAMESUBTREESYNCLTM));
    }
    return &f->ltm;
}

// Whoever writes through this pointer must call GxFrameMarkDirty afterwards, or the LTMs below
// keep their old values.
GxMatrix* GxFrameGetMatrix(GxFrame* f) { return &f->modelling; }
GxFrame* GxFrameTopmost(GxFrame* f) { return f->root; }
GxFrame* GxFrameGetParent(const GxFrame* f) { return static_cast<GxFrame*>(f->object.parent); }
// Answers for the whole hierarchy, since it reads the root's flags and not those of f.
int32_t GxFrameNeedsSync(const GxFrame* f) { return f->root->object.privateFlags & 3; }

// Puts the child at the head of the list, so adding A and then B gives the order B, A. A child
// that has a parent is moved. The parent must not lie inside the child's own subtree, because the
// links would then form a loop.
GxFrame* GxFrameAddChild(GxFrame* parent, GxFrame* child) {
    if (child->object.parent) {
        UnlinkFromParent(child);
        GxFrameMarkDirty(child);
    }
    child->next = parent->child;
    parent->child = child;
    child->object.parent = parent;
    SetSubtreeRoot(child, parent->root);
    // Only roots may be on the dirty list, and the child has just stopped being one. The mark that
    // follows then reaches the new root.
    LeaveDirtyList(child);
    GxFrameMarkDirty(child);
    GX_CHECK_STATE(GxFrameDirtyListCheck());
    return parent;
}

// The frame keeps its modelling matrix, so its next LTM is that matrix alone, without the former
// parent's part. A frame without a parent comes back unmarked.
GxFrame* GxFrameDetach(GxFrame* f) {
    if (!f->object.parent) return f;
    UnlinkFromParent(f);
    GxFrameMarkDirty(f);
    GX_CHECK_STATE(GxFrameDirtyListCheck());
    return f;
}

// Visits direct children only and stops when fn returns false. The sibling is read before the
// call, so fn may detach or destroy the child it is given.
GxFrame* GxFrameVisitChildren(GxFrame* f, GxFrameCallback fn, void* data) {
    GxFrame* c = f->child;
    while (c) {
        GxFrame* next = c->next;
        if (!fn(c, data)) break;
        c = next;
    }
    return f;
}

// Like the three functions after it, edits the modelling matrix in place and marks the frame; the
// LTM follows at the next sync or GxFrameGetLTM.
GxFrame* GxFrameTranslate(GxFrame* f, const GxV3d* v, int32_t op) {
    GxMatrixApplyTranslation(&f->modelling, v, op);
    return GxFrameMarkDirty(f);
}

GxFrame* GxFrameApplyScale(GxFrame* f, const GxV3d* v, int32_t op) {
    GxMatrixApplyScale(&f->modelling, v, op);
    return GxFrameMarkDirty(f);
}

GxFrame* GxFrameApplyMatrix(GxFrame* f, const GxMatrix* m, int32_t op) {
    GxMatrixCombine(&f->modelling, m, op);
    return GxFrameMarkDirty(f);
}

GxFrame* GxFrameTurn(GxFrame* f, const GxV3d* axis, float degrees, int32_t op) {
    GxMatrixTurn(&f->modelling, axis, degrees, op);
    return GxFrameMarkDirty(f);
}

GxFrame* GxFrameSetIdentity(GxFrame* f) {
    uint32_t flags = f->modelling.flags;
    GxMatrixSetIdentity(&f->modelling);
    // Restores the flags from before the reset and adds the identity bit, in place of whatever the
    // reset left there.
    f->modelling.flags = flags | gxMATRIXINTERNALIDENTITY;
    return GxFrameMarkDirty(f);
}

// Syncs each listed hierarchy and empties the list. Roots whose LTMs GxFrameGetLTM has already
// updated take the cheaper branch that only calls the objects.
GxBool GxFrameSyncAll() {
    if (!GxEngineInstance) return GX_TRUE;
    GxLink* head = DirtyList();
    for (GxLink* l = head->next; l != head;) {
        GxLink* next = l->next;
        GxFrame* root = FromDirtyLink(l);
        uint8_t flags = root->object.privateFlags;
        if (flags & gxFRAMEHIERARCHYSYNCLTM) {
            SyncRootLTM(root);
            // This pass brings every LTM up to date before the objects of its
            // frame hear of it: an object callback that asks for its frame's
            // LTM (a camera's sync) must not start a second pass.
            root->object.privateFlags &= static_cast<uint8_t>(~(gxFRAMEHIERARCHYSYNCLTM | gxFRAMESUBTREESYNCLTM));
            SyncObjects(root);
            SyncSubtree(root);
        } else {
            SyncObjects(root);
            SyncSubtreeObjects(root);
        }
        // Clears the low four bits and puts the upper four back as they were before the pass: 0x1F
        // becomes 0x10.
        root->object.privateFlags = static_cast<uint8_t>(flags & 0xF0);
        GxLinkInit(&root->dirtyLink);
        l = next;
    }
    GxLinkInit(head);
    GX_CHECK_STATE(GxFrameDirtyListCheck());
    return GX_TRUE;
}

// Returns null when the list is sound, otherwise a text that names the fault. The ring is checked
// first, because the loop below relies on the links leading back to the head.
const char* GxFrameDirtyListCheck() {
    if (!GxEngineInstance) return nullptr;
    GxLink* head = DirtyList();
    constexpr int32_t kFrameLimit = 1 << 26;
    if (const char* fault = GxLinkRingCheck(head, kFrameLimit)) return fault;
    for (GxLink* l = head->next; l != head; l = l->next) {
        const GxFrame* f = FromDirtyLink(l);
        if (f->object.parent || f->root != f) return "dirty frames: holds a frame that is not a hierarchy root";
        if (!OnDirtyList(f)) return "dirty frames: holds a root without a hierarchy dirty mark";
    }
    return nullptr;
}

// A non-null object.parent means the object is linked into a frame's list, so it is unlinked
// before the pointer changes. A null frame just detaches. Marking the new frame makes the next
// GxFrameSyncAll call the object's sync.
void GxFramedObjectSetFrame(void* object, GxFrame* frame) {
    auto* o = static_cast<GxFramedObject*>(object);
    if (o->object.parent) GxLinkRemove(&o->inFrame);
    o->object.parent = frame;
    if (frame) {
        GxLinkInsertAfter(&frame->objectList, &o->inFrame);
        GxFrameMarkDirty(frame);
    }
}

// Only unlinks; object.parent keeps its value.
void GxFramedObjectDropFrame(void* object) {
    auto* o = static_cast<GxFramedObject*>(object);
    if (o->object.parent) GxLinkRemove(&o->inFrame);
}

GxBoundBox* GxBoundBoxFromPoint(GxBoundBox* box, const GxV3d* p) {
    box->sup = box->inf = *p;
    return box;
}

// The box must already hold a point, as GxBoundBoxFromPoint leaves it. A box at x = 2 extended by
// x = 5 has inf.x 2 and sup.x 5.
GxBoundBox* GxBoundBoxExtend(GxBoundBox* box, const GxV3d* p) {
    if (p->x < box->inf.x) box->inf.x = p->x;
    if (p->y < box->inf.y) box->inf.y = p->y;
    if (p->z < box->inf.z) box->inf.z = p->z;
    if (p->x > box->sup.x) box->sup.x = p->x;
    if (p->y > box->sup.y) box->sup.y = p->y;
    if (p->z > box->sup.z) box->sup.z = p->z;
    return box;
}

// Needs at least one point, since points[0] is read whatever n says.
GxBoundBox* GxBoundBoxOfPoints(GxBoundBox* box, const GxV3d* points, int32_t n) {
    GxBoundBoxFromPoint(box, &points[0]);
    for (int32_t i = 1; i < n; ++i) GxBoundBoxExtend(box, &points[i]);
    return box;
}

// ---- the frame list of a clump stream ----

namespace {
// Twelve floats take bytes 0 to 47 and the parent index 48 to 51; the loader does not use the last
// four bytes.
constexpr uint32_t kFrameRecord = 56;

void DisposeCreated(std::vector<GxFrame*>& made) {
    // Parents precede children, so every created frame hangs below a created root.
    std::vector<GxFrame*> roots;
    // The roots are collected before anything is destroyed, because the scan reads f->root and a
    // disposed tree takes its descendants along.
    for (GxFrame* f : made)
        if (f->root == f) roots.push_back(f);
    for (GxFrame* r : roots) GxFrameDisposeTree(r);
    made.clear();
}
}  // namespace

GxFrameList* GxFrameListStreamLoad(GxStream* s, GxFrameList* list) {
    uint32_t length = 0;
    if (!GxStreamFindChunk(s, gxID_FIELDS, &length, nullptr)) return nullptr;
    uint8_t countBytes[4];
    if (length < 4 || GxStreamReadBytes(s, countBytes, 4) != 4) {
        GxErrorPostCore(gxERRSHORTREAD);
        return nullptr;
    }
    int32_t count = static_cast<int32_t>(GxGetLE32(countBytes));
    // The count must fit the struct chunk it came from.
    if (count < 0 || static_cast<uint64_t>(count) * kFrameRecord > length - 4) {
        GxErrorPostCore(gxERRBADCHUNK, "frame count does not fit its chunk");
        return nullptr;
    }
    list->count = count;
    list->frames = nullptr;
    if (count > 0) {
        list->frames = static_cast<GxFrame**>(GxEngineCalloc(count, sizeof(GxFrame*), gxHINTOBJECT | kFrameTag));
        if (!list->frames) {
            GxErrorPostCore(gxERRNOMEMORY);
            return nullptr;
        }
    }
    std::vector<GxFrame*> made;
    auto fail = [&]() -> GxFrameList* {
        DisposeCreated(made);
        GxEngineFreeMemory(list->frames);
        list->frames = nullptr;
        list->count = 0;
        return nullptr;
    };
    for (int32_t i = 0; i < count; ++i) {
        uint8_t rec[kFrameRecord];
        if (GxStreamReadBytes(s, rec, kFrameRecord) != kFrameRecord) {
            GxErrorPostCore(gxERRSHORTREAD);
            return fail();
        }
        int32_t parent = static_cast<int32_t>(GxGetLE32(rec + 48));
        // Guarantees that the parent is already in list->frames and rules out loops. Any negative
        // index makes the frame a root.
        if (parent >= i) {
            GxErrorPostCore(gxERRBADCHUNK, "frame parent index does not precede the frame");
            return fail();
        }
        GxFrame* f = GxFrameCreate();
        if (!f) return fail();
        made.push_back(f);
        GxMatrix& m = f->modelling;
        GxV3d* rows[4] = {&m.right, &m.up, &m.at, &m.pos};
        for (int r = 0; r < 4; ++r)
            *rows[r] = {GxGetLEFloat(rec + r * 12), GxGetLEFloat(rec + r * 12 + 4), GxGetLEFloat(rec + r * 12 + 8)};
        // The orthonormal flag is derived from the numbers read. The determinant test turns away
        // mirrored matrices, whose determinant is near -1.
        bool rotation =
            GxMatrixScaleMeasure(&m) <= 0.01f && GxMatrixSkewMeasure(&m) <= 0.01f && GxMatrixDet3(&m) >= 0.99f;
        m.flags = rotation ? static_cast<uint32_t>(gxMATRIXORTHONORMAL) : 0u;
        list->frames[i] = f;
        if (parent >= 0) GxFrameAddChild(list->frames[parent], f);
    }
    // The rest of the struct chunk is not part of the records.
    uint32_t used = 4 + static_cast<uint32_t>(count) * kFrameRecord;
    // Two frames use 4 + 112 = 116 bytes. The stream has to stand at the end of the struct chunk
    // before the extension chunks are read.
    if (length > used && !GxStreamSkip(s, length - used)) return fail();
    for (int32_t i = 0; i < count; ++i) {
        GxFrame* f = list->frames[i];
        if (!GxExtensionRegistryReadChunks(&g_frameRegistry, s, f)) return fail();
        // A root without children has not been marked by GxFrameAddChild, so each root is marked
        // here.
        if (f->root == f) GxFrameMarkDirty(f);
    }
    return list;
}

// Frees only the pointer array; the frames live on, and count keeps its value.
GxFrameList* GxFrameListRelease(GxFrameList* list) {
    if (list->count) GxEngineFreeMemory(list->frames);
    list->frames = nullptr;
    return list;
}
