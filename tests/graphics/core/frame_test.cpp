// Frames: hierarchy links, lazy world matrices, the dirty list and the frame-list chunk.
#include <climits>
#include <cstring>
#include "gx_core_support.h"
#include "graphics/gxcamera.h"
#include "graphics/gxframe.h"
#include "graphics/gxstream.h"

using namespace gx_test;

namespace {

// Tests the frame hierarchy: how links change when frames are added or disposed, when world
// matrices are recomputed, and how a frame list is read from a stream. Changing a frame puts the
// root of its hierarchy on the engine's dirty list. Asking for a world matrix brings the matrices
// up to date but leaves the root listed, and GxFrameSyncAll also tells the attached objects and
// empties the list. DirtyRoots and the counting multiply routine make these two steps visible. The
// chunk tests build their bytes by hand and load them through a memory stream.
class Frames : public CoreEngine {
protected:
    // Walks the ring whose head sits in the engine instance. An empty list is a head that points
    // at itself and gives 0; a hierarchy counts once, however many of its frames changed.
    int DirtyRoots() {
        int n = 0;
        for (GxLink* l = GxEngineInstance->dirtyFrames.next; l != &GxEngineInstance->dirtyFrames; l = l->next) ++n;
        return n;
    }
};

// Counts product-routine calls to see how often LTMs are recomputed.
int g_products = 0;
// Still does the real product, so matrices stay correct while it is installed. The routine
// outlasts a test, so each test that installs it must take it out again.
void CountingMultiply(GxMatrix* out, const GxMatrix* a, const GxMatrix* b) {
    ++g_products;
    GxMatrixGenericMultiply(out, a, b);
}

// An attached object that counts its sync calls. The head has to be the first member, since
// ProbeSync casts the object pointer back to the probe.
struct Probe {
    GxFramedObject head;
    int syncs = 0;
};
GxFramedObject* ProbeSync(GxFramedObject* o) {
    ++reinterpret_cast<Probe*>(o)->syncs;
    return o;
}
Probe MakeProbe() {
    Probe p;
    std::memset(&p.head, 0, sizeof(p.head));
    GxLinkInit(&p.head.inFrame);
    p.head.sync = ProbeSync;
    return p;
}

TEST_F(Frames, EachDirtyHierarchyIsRecomputedOncePerSync) {
    GxFrame* top = GxFrameCreate();
    GxFrame* child = GxFrameCreate();
    GxFrame* grandchild = GxFrameCreate();
    GxFrameAddChild(top, child);
    GxFrameAddChild(child, grandchild);
    Probe probe = MakeProbe();
    GxFramedObjectSetFrame(&probe.head, grandchild);
    // Settles the work caused by building and attaching, so that only the moves below are
    // measured.
    GxFrameSyncAll();
    probe.syncs = 0;
    GxMatrixInstallMultiplyRoutine(CountingMultiply);
    GxV3d t = {1, 0, 0};
    GxFrameTranslate(child, &t, gxCOMBINEREPLACE);
    // Adds to the move before it, leaving the child at x = 1 + 1 = 2, which is where the
    // grandchild ends up as well.
    GxFrameTranslate(child, &t, gxCOMBINEOUTER);  // twice: still one recomputation
    EXPECT_EQ(DirtyRoots(), 1);
    // Reset after the moves, so that products made while combining transforms do not count.
    g_products = 0;
    const GxMatrix* ltm = GxFrameGetLTM(grandchild);
    EXPECT_EQ(ltm->pos.x, 2.0f);
    // child and grandchild multiplied once each (the root did not change).
    int afterGet = g_products;
    EXPECT_LE(afterGet, 2);
    EXPECT_EQ(probe.syncs, 0);   // LTMs only
    EXPECT_EQ(DirtyRoots(), 1);  // the objects still have to hear of it
    GxFrameSyncAll();
    EXPECT_EQ(g_products, afterGet);  // nothing multiplied again
    EXPECT_EQ(probe.syncs, 1);
    EXPECT_EQ(DirtyRoots(), 0);
    GxMatrixInstallMultiplyRoutine(nullptr);
    // The probe lives on the stack, so it must leave the frame before it goes out of scope.
    GxFramedObjectSetFrame(&probe.head, nullptr);
    GxFrameDisposeTree(top);
}

// A camera's sync reads its frame's world matrix while the sync runs: that
// must not start a second pass over the hierarchy.
TEST_F(Frames, ACameraSyncDoesNotRecomputeTheHierarchyAgain) {
    GxFrame* root = GxFrameCreate();
    GxFrame* child = GxFrameCreate();
    GxFrame* grandchild = GxFrameCreate();
    GxFrame* sibling = GxFrameCreate();
    GxFrameAddChild(root, child);
    GxFrameAddChild(child, grandchild);
    GxFrameAddChild(root, sibling);
    GxCamera* camera = GxCameraCreate();
    ASSERT_NE(camera, nullptr);
    GxCameraSetFrame(camera, child);
    GxV3d x = {1, 0, 0};
    // All three get x = 1. The grandchild inherits the child's move, so its world x is 1 + 1 = 2,
    // and the root's later move gives it z = 5.
    for (GxFrame* f : {child, grandchild, sibling}) GxFrameTranslate(f, &x, gxCOMBINEREPLACE);
    GxFrameSyncAll();
    GxMatrixInstallMultiplyRoutine(CountingMultiply);
    GxV3d t = {0, 0, 5};
    GxFrameTranslate(root, &t, gxCOMBINEREPLACE);
    g_products = 0;
    GxFrameSyncAll();
    // The root has no parent to multiply with, so it adds nothing; a second pass started by the
    // camera would push the count above 3.
    EXPECT_EQ(g_products, 3) << "child, grandchild and sibling, once each";
    EXPECT_EQ(GxFrameGetLTM(grandchild)->pos.x, 2.0f);
    EXPECT_EQ(GxFrameGetLTM(grandchild)->pos.z, 5.0f);
    EXPECT_EQ(GxFrameGetLTM(sibling)->pos.z, 5.0f);
    GxMatrixInstallMultiplyRoutine(nullptr);
    GxCameraSetFrame(camera, nullptr);
    GxCameraDispose(camera);
    GxFrameDisposeTree(root);
}

TEST_F(Frames, WorldMatricesCompose) {
    GxFrame* top = GxFrameCreate();
    GxFrame* child = GxFrameCreate();
    GxFrameAddChild(top, child);
    GxV3d z = {0, 0, 1}, t = {10, 0, 0}, c = {1, 0, 0};
    GxFrameTurn(top, &z, 90, gxCOMBINEREPLACE);
    // Outer means applied after the turn, so the move stays along the world's x axis instead of
    // being turned with the frame.
    GxFrameTranslate(top, &t, gxCOMBINEOUTER);
    GxFrameTranslate(child, &c, gxCOMBINEREPLACE);
    GxFrameSyncAll();
    const GxMatrix* ltm = GxFrameGetLTM(child);
    // The child's origin: (1,0,0) turned to (0,1,0), then moved by 10 along x.
    EXPECT_NEAR(ltm->pos.x, 10.0f, 1e-4f);
    EXPECT_NEAR(ltm->pos.y, 1.0f, 1e-4f);
    GxFrameDisposeTree(top);
}

// Only roots belong on the dirty list. When a dirty root gets a parent, its entry has to pass to
// the new root, or the hierarchy would be missed or handled twice.
TEST_F(Frames, ReparentingMovesTheDirtyRoot) {
    GxFrame* a = GxFrameCreate();
    GxFrame* b = GxFrameCreate();
    GxFrameMarkDirty(b);
    GxFrameSyncAll();
    GxV3d t = {0, 1, 0};
    GxFrameTranslate(b, &t, gxCOMBINEREPLACE);  // b is a dirty root
    EXPECT_EQ(DirtyRoots(), 1);
    GxFrameAddChild(a, b);
    EXPECT_EQ(DirtyRoots(), 1);  // b left the list, a entered it
    EXPECT_EQ(GxFrameTopmost(b), a);
    EXPECT_NE(GxFrameNeedsSync(a), 0);
    // The new root now carries the dirty state, so both low flag bits must be clear on b.
    EXPECT_EQ(b->object.privateFlags & 3, 0);
    GxFrameSyncAll();
    EXPECT_EQ(GxFrameNeedsSync(a), 0);
    GxFrameDisposeTree(a);
}

// Disposing a frame in the middle turns its children into separate roots. The leaf, two levels
// down, must also learn its new root c1; otherwise moving it would mark the wrong hierarchy.
TEST_F(Frames, DisposeLeavesChildrenAsRoots) {
    GxFrame* top = GxFrameCreate();
    GxFrame* mid = GxFrameCreate();
    GxFrame* c1 = GxFrameCreate();
    GxFrame* c2 = GxFrameCreate();
    GxFrame* leaf = GxFrameCreate();
    GxFrameAddChild(top, mid);
    GxFrameAddChild(mid, c1);
    GxFrameAddChild(mid, c2);
    GxFrameAddChild(c1, leaf);
    GxFrameSyncAll();
    GxFrameDispose(mid);
    EXPECT_EQ(top->child, nullptr);
    for (GxFrame* f : {c1, c2}) {
        EXPECT_EQ(GxFrameGetParent(f), nullptr);
        EXPECT_EQ(GxFrameTopmost(f), f);
    }
    EXPECT_EQ(GxFrameTopmost(leaf), c1);
    GxFrameSyncAll();
    GxV3d t = {1, 1, 1};
    GxFrameTranslate(leaf, &t, gxCOMBINEREPLACE);
    EXPECT_EQ(DirtyRoots(), 1);
    EXPECT_NE(GxFrameNeedsSync(c1), 0);
    GxFrameDisposeTree(c1);
    GxFrameDisposeTree(c2);
    GxFrameDisposeTree(top);
    // c1 was still on the dirty list when it was disposed, so disposal has to unlink it.
    EXPECT_EQ(DirtyRoots(), 0);
}

TEST_F(Frames, VisitChildrenStopsAtNull) {
    GxFrame* top = GxFrameCreate();
    for (int i = 0; i < 3; ++i) GxFrameAddChild(top, GxFrameCreate());
    int visits = 0;
    // The callback returns null on its second call, so the third child is not visited.
    GxFrameVisitChildren(
        top, [](GxFrame* f, void* d) -> GxFrame* { return ++*static_cast<int*>(d) == 2 ? nullptr : f; }, &visits);
    EXPECT_EQ(visits, 2);
    GxFrameDisposeTree(top);
}

// Building, syncing, finding the root and disposing must all work without recursing per level, as
// 200000 nested calls could exhaust the stack.
TEST_F(Frames, VeryDeepHierarchiesNeedNoStack) {
    // A chain as deep as a hostile frame list can make it.
    GxFrame* top = GxFrameCreate();
    GxFrame* last = top;
    for (int i = 0; i < 200000; ++i) {
        GxFrame* f = GxFrameCreate();
        ASSERT_NE(f, nullptr);
        GxFrameAddChild(last, f);
        last = f;
    }
    GxV3d t = {1, 0, 0};
    GxFrameTranslate(top, &t, gxCOMBINEREPLACE);
    // The frames in between add no move of their own, so the top's x = 1 arrives unchanged.
    EXPECT_EQ(GxFrameGetLTM(last)->pos.x, 1.0f);
    GxFrameSyncAll();
    EXPECT_EQ(GxFrameTopmost(last), top);
    GxFrameDisposeTree(top);
    EXPECT_EQ(DirtyRoots(), 0);
}

TEST_F(Frames, BoundBoxes) {
    GxV3d pts[3] = {{1, 2, 3}, {-1, 5, 0}, {4, -2, 1}};
    GxBoundBox box;
    // A single point gives a box whose two corners are both that point.
    GxBoundBoxOfPoints(&box, pts, 1);
    EXPECT_EQ(box.inf.x, 1.0f);
    EXPECT_EQ(box.sup.z, 3.0f);
    GxBoundBoxOfPoints(&box, pts, 3);
    EXPECT_EQ(box.inf.x, -1.0f);
    EXPECT_EQ(box.inf.y, -2.0f);
    EXPECT_EQ(box.sup.x, 4.0f);
    EXPECT_EQ(box.sup.y, 5.0f);
}

// ---- the frame-list chunk ----

std::vector<uint8_t> FrameList(const std::vector<int32_t>& parents, float rowLength = 1.0f, int32_t count = INT32_MIN) {
    std::vector<uint8_t> payload(4);
    GxPutLE32(payload.data(), static_cast<uint32_t>(count != INT32_MIN ? count : static_cast<int32_t>(parents.size())));
    for (size_t i = 0; i < parents.size(); ++i) {
        uint8_t rec[56] = {};
        // Three axis rows and a position whose x is the frame's index. The parent index follows at
        // byte 48, with -1 for a root, and the last four bytes stay zero.
        float rows[12] = {rowLength, 0, 0, 0, rowLength, 0, 0, 0, rowLength, float(i), 0, 0};
        for (int k = 0; k < 12; ++k) GxPutLEFloat(rec + 4 * k, rows[k]);
        GxPutLE32(rec + 48, static_cast<uint32_t>(parents[i]));
        payload.insert(payload.end(), rec, rec + 56);
    }
    const uint32_t stamp = GxStreamStampEncode(0x37002, 14);
    std::vector<uint8_t> out(12 + payload.size() + 12 * parents.size());
    GxPutLE32(&out[0], 1);
    // The size in the header covers the payload only; the extension containers come after it and
    // are not included.
    GxPutLE32(&out[4], static_cast<uint32_t>(payload.size()));
    GxPutLE32(&out[8], stamp);
    std::memcpy(&out[12], payload.data(), payload.size());
    for (size_t i = 0; i < parents.size(); ++i) {
        uint8_t* ext = &out[12 + payload.size() + 12 * i];
        GxPutLE32(ext, 3);
        GxPutLE32(ext + 4, 0);
        GxPutLE32(ext + 8, stamp);
    }
    return out;
}

GxFrameList* Load(std::vector<uint8_t>& bytes, GxFrameList* list) {
    // The buffer points into the caller's bytes, which must therefore stay alive and unmoved until
    // the stream is closed.
    GxMemoryBuffer mb = {bytes.data(), static_cast<uint32_t>(bytes.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    GxFrameList* r = GxFrameListStreamLoad(s, list);
    GxStreamClose(s, nullptr);
    return r;
}

TEST_F(Frames, FrameListBuildsHierarchiesAndClassifies) {
    // Frame 0 is the root, 1 and 3 hang under it and 2 hangs under 1.
    std::vector<uint8_t> one = FrameList({-1, 0, 1, 0});
    GxFrameList list;
    ASSERT_EQ(Load(one, &list), &list);
    ASSERT_EQ(list.count, 4);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(GxFrameTopmost(list.frames[i]), list.frames[0]);
    EXPECT_EQ(GxFrameGetParent(list.frames[2]), list.frames[1]);
    EXPECT_EQ(list.frames[0]->modelling.flags, 3u);
    EXPECT_EQ(DirtyRoots(), 1);
    // Releasing the list does not dispose the frames, so they go first, while the array can still
    // be used to reach them.
    GxFrameDisposeTree(list.frames[0]);
    GxFrameListRelease(&list);

    std::vector<uint8_t> two = FrameList({-1, -1}, 1.05f);
    ASSERT_EQ(Load(two, &list), &list);
    EXPECT_EQ(DirtyRoots(), 2);
    EXPECT_EQ(list.frames[1]->modelling.flags, 0u);  // rows of length 1.05
    GxFrameDisposeTree(list.frames[0]);
    GxFrameDisposeTree(list.frames[1]);
    GxFrameListRelease(&list);
}

TEST_F(Frames, BadFrameListsAreRefusedWithoutLeaks) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"parent index after the frame", FrameList({-1, 2, 0})},
        {"parent index equal to the frame", FrameList({-1, 1})},
        {"count larger than the records", FrameList({-1, 0}, 1.0f, 1000)},
        {"negative count", FrameList({-1}, 1.0f, -5)},
    };
    // A truncated list: the extension containers are missing.
    std::vector<uint8_t> cut = FrameList({-1, 0, 0});
    // Three frames have 36 bytes of extension containers. Cutting 20 leaves the first one and 4
    // bytes of the second, while the frame records stay complete.
    cut.resize(cut.size() - 20);
    cases.push_back({"truncated extension data", cut});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        GxFrameList list = {nullptr, 0};
        TakeError();
        EXPECT_EQ(Load(c.bytes, &list), nullptr);
        EXPECT_NE(static_cast<uint32_t>(TakeError().errorCode), gxERRNOERROR);
        EXPECT_EQ(list.frames, nullptr);
        EXPECT_EQ(DirtyRoots(), 0);  // every frame made on the way is gone
    }
}

}  // namespace
