// Hierarchical animation: node matrices against GLM for every matrix mode,
// binding to frames, sub-hierarchies, the frame extension and bad node flags.
#include <cstdlib>
#include <cstring>
#include <glm/gtc/matrix_transform.hpp>
#include "gp_plugin_support.h"

using namespace gp_test;

namespace {

// A small skeleton: root, spine, left arm and hand, right arm and hand.
//   0 root -> 1 spine -> 2 armL -> 3 handL ; 1 spine -> 4 armR -> 5 handR
const int32_t kFlags[6] = {0, 0, gpHANIMPUSHPARENTMATRIX, gpHANIMPOPPARENTMATRIX, 0, gpHANIMPOPPARENTMATRIX};
const int32_t kParent[6] = {-1, 0, 1, 2, 1, 4};
const int32_t kIDs[6] = {10, 11, 12, 13, 14, 15};

glm::quat Turn(float degrees, glm::vec3 axis) { return glm::angleAxis(glm::radians(degrees), glm::normalize(axis)); }

class Hierarchies : public PluginEngine {
protected:
    GxFrame* world = nullptr;  // the parent frame's parent, moved away from the origin
    GxFrame* frames[6] = {};
    GtAnimAnimation* anim = nullptr;
    std::vector<std::vector<Key>> keys;

    void SetUp() override {
        PluginEngine::SetUp();
        world = GxFrameCreate();
        GxV3d axis = {0, 0, 1}, t = {5, -2, 1};
        GxFrameTurn(world, &axis, 30.0f, gxCOMBINEREPLACE);
        GxFrameTranslate(world, &t, gxCOMBINEOUTER);
        for (int i = 0; i < 6; ++i) {
            frames[i] = GxFrameCreate();
            GpHAnimFrameSetID(frames[i], kIDs[i]);
            GxFrameAddChild(kParent[i] < 0 ? world : frames[kParent[i]], frames[i]);
        }
        for (int i = 0; i < 6; ++i)
            keys.push_back({{0, Turn(15.0f * i, {1, 0.5f, 0}), {0, 1, 0.5f * i}},
                            {1, Turn(-20.0f * i + 40, {0, 1, 1}), {1, 1, 0}},
                            {2, Turn(70, {1, 0, 0}), {0, 2, 0}}});
        anim = MakeAnimation(keys, 2.0f);
        GxFrameSyncAll();
    }
    void TearDown() override {
        GxFrameDisposeTree(world);
        GtAnimAnimationDelete(anim);
        PluginEngine::TearDown();
    }

    GpHAnimHierarchy* Make(int32_t flags) {
        GpHAnimHierarchy* h = GpHAnimHierarchyNew(6, kFlags, kIDs, flags, sizeof(GpHAnimInterpFrame));
        EXPECT_NE(h, nullptr);
        GpHAnimFrameAssignHierarchy(frames[0], h);
        GpHAnimHierarchyAttach(h);
        EXPECT_TRUE(GpHAnimHierarchySetCurrentAnim(h, anim));
        EXPECT_TRUE(GpHAnimHierarchySetCurrentAnimTime(h, 1.3f));
        GxFrameSyncAll();  // attaching made the bound frames dirty
        return h;
    }
    glm::mat4 Local(int i) const {
        glm::quat q;
        glm::vec3 t;
        ReferencePose(keys[i], 1.3f, &q, &t);
        glm::mat4 m = glm::mat4_cast(q);
        m[3] = glm::vec4(t, 1);
        return m;
    }
    // Node matrices composed with GLM from a starting parent matrix.
    std::vector<glm::mat4> Expected(const glm::mat4& start) const {
        std::vector<glm::mat4> w(6);
        for (int i = 0; i < 6; ++i) w[i] = (kParent[i] < 0 ? start : w[kParent[i]]) * Local(i);
        return w;
    }
    glm::mat4 WorldOfWorld() { return ToGlm(*GxFrameGetLTM(world)); }
};

TEST_F(Hierarchies, MatricesInWorldSpaceWrittenToFrameLTMs) {
    GpHAnimHierarchy* h = Make(gpHANIMHIERARCHYUPDATELTMS);
    std::vector<glm::mat4> w = Expected(WorldOfWorld());
    ASSERT_TRUE(GpHAnimHierarchyUpdateMatrices(h));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(h->pNodeInfo[i].pFrame, frames[i]);
        EXPECT_LT(MatrixDiff(*GpHAnimHierarchyGetMatrix(h, i), w[i]), 1e-5f) << i;
        EXPECT_LT(MatrixDiff(frames[i]->ltm, w[i]), 1e-5f) << i;
        EXPECT_FALSE(frames[i]->object.privateFlags & gxFRAMESUBTREESYNCLTM);
        EXPECT_TRUE(frames[i]->object.privateFlags & gxFRAMESUBTREESYNCOBJ);
    }
    EXPECT_TRUE(world->object.privateFlags & gxFRAMEHIERARCHYSYNCOBJ);
}

TEST_F(Hierarchies, LocalSpaceMatricesWithWorldLTMs) {
    GpHAnimHierarchy* h = Make(gpHANIMHIERARCHYUPDATELTMS | gpHANIMHIERARCHYLOCALSPACEMATRICES);
    std::vector<glm::mat4> local = Expected(glm::mat4(1.0f));
    glm::mat4 d = WorldOfWorld();
    ASSERT_TRUE(GpHAnimHierarchyUpdateMatrices(h));
    for (int i = 0; i < 6; ++i) {
        EXPECT_LT(MatrixDiff(*GpHAnimHierarchyGetMatrix(h, i), local[i]), 1e-5f) << i;
        EXPECT_LT(MatrixDiff(frames[i]->ltm, d * local[i]), 1e-5f) << i;
    }
}

TEST_F(Hierarchies, ModellingMatricesOnlyLeaveLTMsToTheSync) {
    GpHAnimHierarchy* h = Make(gpHANIMHIERARCHYUPDATEMODELLINGMATRICES);
    std::vector<glm::mat4> w = Expected(WorldOfWorld());
    ASSERT_TRUE(GpHAnimHierarchyUpdateMatrices(h));
    for (int i = 0; i < 6; ++i) {
        EXPECT_LT(MatrixDiff(frames[i]->modelling, Local(i)), 1e-5f) << i;
        EXPECT_TRUE(frames[i]->object.privateFlags & gxFRAMESUBTREESYNCLTM) << i;  // made dirty
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_LT(MatrixDiff(*GxFrameGetLTM(frames[i]), w[i]), 1e-5f) << i;
    }
}

TEST_F(Hierarchies, WithoutMatrixArrayOnlyFramesAreWritten) {
    GpHAnimHierarchy* h = Make(gpHANIMHIERARCHYNOMATRICES | gpHANIMHIERARCHYUPDATELTMS);
    EXPECT_EQ(h->pMatrixArray, nullptr);
    std::vector<glm::mat4> w = Expected(WorldOfWorld());
    ASSERT_TRUE(GpHAnimHierarchyUpdateMatrices(h));
    for (int i = 0; i < 6; ++i) EXPECT_LT(MatrixDiff(frames[i]->ltm, w[i]), 1e-5f) << i;
    // A hierarchy with a matrix array (its own update loop, parents kept in registers) gives the same bits
    // as the copies this one passed from node to node.
    GxMatrix copied[6];
    for (int i = 0; i < 6; ++i) copied[i] = frames[i]->ltm;
    GpHAnimHierarchy* m = Make(gpHANIMHIERARCHYUPDATELTMS);  // takes the frames over
    ASSERT_TRUE(GpHAnimHierarchyUpdateMatrices(m));
    for (int i = 0; i < 6; ++i) {
        const GxMatrix* a = GpHAnimHierarchyGetMatrix(m, i);
        const GxMatrix& b = copied[i];
        EXPECT_EQ(std::memcmp(&a->right, &b.right, sizeof(GxV3d)), 0) << i;
        EXPECT_EQ(std::memcmp(&a->up, &b.up, sizeof(GxV3d)), 0) << i;
        EXPECT_EQ(std::memcmp(&a->at, &b.at, sizeof(GxV3d)), 0) << i;
        EXPECT_EQ(std::memcmp(&a->pos, &b.pos, sizeof(GxV3d)), 0) << i;
        EXPECT_EQ(a->flags, b.flags) << i;
    }
    GpHAnimHierarchyDelete(h);  // no longer held by a frame
    // 31 nested pushes do not fit the 30 copies such a hierarchy may hold.
    std::vector<int32_t> deep(33, gpHANIMPUSHPARENTMATRIX);
    GpHAnimHierarchy* d =
        GpHAnimHierarchyNew(33, deep.data(), nullptr, gpHANIMHIERARCHYNOMATRICES, sizeof(GpHAnimInterpFrame));
    EXPECT_FALSE(GpHAnimNodeFlagsValid(deep.data(), 1, 33, GX_TRUE));
    std::vector<std::vector<Key>> still(33, {{0, glm::quat(1, 0, 0, 0), {}}, {1, glm::quat(1, 0, 0, 0), {}}});
    GtAnimAnimation* a = MakeAnimation(still, 1.0f);
    ASSERT_TRUE(GpHAnimHierarchySetCurrentAnim(d, a));
    EXPECT_FALSE(GpHAnimHierarchyUpdateMatrices(d));
    GpHAnimHierarchyDelete(d);
    GtAnimAnimationDelete(a);
}

TEST_F(Hierarchies, SubHierarchyExtentsAndUpdate) {
    GpHAnimHierarchy* h = Make(0);
    struct Case {
        int32_t first, count, parentNode;
    } cases[] = {{0, 6, -1}, {2, 2, 1}, {3, 1, 2}, {4, 2, 1}, {5, 1, 4}};
    for (const Case& c : cases) {
        GpHAnimHierarchy* s = GpHAnimSubHierarchyNew(h, c.first, 0, -1);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->numNodes, c.count) << c.first;
        EXPECT_EQ(s->rootParentOffset, c.parentNode) << c.first;
        EXPECT_EQ(s->flags & gpHANIMHIERARCHYSUBHIERARCHY, gpHANIMHIERARCHYSUBHIERARCHY);
        EXPECT_EQ(s->parentFrame, frames[c.first]);
        GpHAnimHierarchyDelete(s);
    }
    // The right arm runs its own animation; its update starts from the spine's matrix.
    ASSERT_TRUE(GpHAnimHierarchyUpdateMatrices(h));
    GpHAnimHierarchy* arm = GpHAnimSubHierarchyNew(h, 4, 0, -1);
    std::vector<std::vector<Key>> armKeys = {{{0, Turn(90, {0, 0, 1}), {1, 0, 0}}, {1, Turn(0, {0, 0, 1}), {1, 0, 0}}},
                                             {{0, Turn(45, {1, 0, 0}), {0, 1, 0}}, {1, Turn(0, {0, 0, 1}), {0, 1, 0}}}};
    GtAnimAnimation* armAnim = MakeAnimation(armKeys, 1.0f);
    ASSERT_TRUE(GpHAnimHierarchySetCurrentAnim(arm, armAnim));
    ASSERT_TRUE(GpHAnimHierarchyUpdateMatrices(arm));
    glm::mat4 spine = ToGlm(*GpHAnimHierarchyGetMatrix(h, 1));
    glm::mat4 l4 = glm::mat4_cast(Turn(90, {0, 0, 1})), l5 = glm::mat4_cast(Turn(45, {1, 0, 0}));
    l4[3] = glm::vec4(1, 0, 0, 1);
    l5[3] = glm::vec4(0, 1, 0, 1);
    EXPECT_LT(MatrixDiff(*GpHAnimHierarchyGetMatrix(h, 4), spine * l4), 1e-5f);
    EXPECT_LT(MatrixDiff(*GpHAnimHierarchyGetMatrix(h, 5), spine * l4 * l5), 1e-5f);
    // Blending the arm into the whole body: only nodes 4 and 5 change.
    GpHAnimHierarchy* out = GpHAnimHierarchyCloneLayout(h, 0, sizeof(GpHAnimInterpFrame));
    ASSERT_TRUE(GpHAnimHierarchySetCurrentAnim(out, anim));
    ASSERT_TRUE(GpHAnimHierarchyBlendSubHierarchy(out, arm, h, 0.25f));
    for (int i = 0; i < 6; ++i) {
        const GtQuaternion* got = GpHAnimInterpFrameRotation(GtAnimInterpolatorGetNode(out->currentAnim, i));
        glm::quat body;
        glm::vec3 t;
        ReferencePose(keys[i], 1.3f, &body, &t);
        glm::quat expected =
            (i >= 4) ? ReferenceMix(i == 4 ? Turn(90, {0, 0, 1}) : Turn(45, {1, 0, 0}), body, 0.25f) : body;
        EXPECT_NEAR(got->x, expected.x, 1e-5f) << i;
        EXPECT_NEAR(got->w, expected.w, 1e-5f) << i;
    }
    GpHAnimHierarchyDelete(out);
    GpHAnimHierarchyDelete(arm);
    GtAnimAnimationDelete(armAnim);
}

TEST_F(Hierarchies, BindingByID) {
    GpHAnimHierarchy* h = Make(0);
    EXPECT_EQ(GpHAnimFrameQueryHierarchy(frames[0]), h);
    EXPECT_EQ(GpHAnimFrameQueryID(frames[3]), 13);
    EXPECT_EQ(GpHAnimHierarchyFindNodeIndex(h, 14), 4);
    EXPECT_EQ(GpHAnimHierarchyFindNodeIndex(h, 99), -1);
    // A second frame with ID 13 below the first, so visited after it: the node binds to it.
    GxFrame* twin = GxFrameCreate();
    GpHAnimFrameSetID(twin, 13);
    GxFrameAddChild(frames[3], twin);
    GpHAnimHierarchyAttachFrameIndex(h, 3);
    EXPECT_EQ(h->pNodeInfo[3].pFrame, twin);
    EXPECT_EQ(h->pNodeInfo[2].pFrame, frames[2]);
    // Destroying a bound frame that is not the parent frame leaves the hierarchy.
    GxFrameDispose(twin);
    EXPECT_EQ(GpHAnimFrameQueryHierarchy(frames[0]), h);
    // Destroying the parent frame destroys the hierarchy (the sanitizer build checks the memory).
    GxFrameDispose(frames[0]);
    frames[0] = nullptr;
}

// Copying a frame copies its ID and gives a hierarchy's parent frame a new
// hierarchy of the same layout, bound to nothing; a sub-hierarchy is not copied.
TEST_F(Hierarchies, FrameCopyDuplicatesTheLayout) {
    GpHAnimHierarchy* h = Make(gpHANIMHIERARCHYUPDATELTMS);
    GxFrame* copy = GxFrameCreate();
    GxExtensionRegistryCopy(GxFrameRegistry(), copy, frames[0]);
    EXPECT_EQ(GpHAnimFrameQueryID(copy), 10);
    GpHAnimHierarchy* c = GpHAnimFrameQueryHierarchy(copy);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c, h);
    EXPECT_EQ(c->parentFrame, copy);
    EXPECT_EQ(c->flags, h->flags);
    EXPECT_EQ(c->numNodes, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(c->pNodeInfo[i].nodeID, kIDs[i]);
        EXPECT_EQ(c->pNodeInfo[i].flags, kFlags[i]);
        EXPECT_EQ(c->pNodeInfo[i].pFrame, nullptr);
    }
    EXPECT_EQ(c->currentAnim->currentAnim, nullptr);
    GpHAnimHierarchy* sub = GpHAnimSubHierarchyNew(h, 2, 0, -1);
    GpHAnimFrameAssignHierarchy(frames[2], sub);
    GxFrame* subCopy = GxFrameCreate();
    GxExtensionRegistryCopy(GxFrameRegistry(), subCopy, frames[2]);
    EXPECT_EQ(GpHAnimFrameQueryHierarchy(subCopy), nullptr);
    EXPECT_EQ(GpHAnimFrameQueryID(subCopy), 12);
    GpHAnimFrameAssignHierarchy(frames[2], nullptr);
    GpHAnimHierarchyDelete(sub);
    GxFrameDispose(subCopy);
    GxFrameDispose(copy);  // destroys the copied hierarchy with it
}

std::vector<uint8_t> WriteFrameExtensions(GxFrame* f) {
    return Written([&](GxStream* s) { EXPECT_NE(GxExtensionRegistryWriteChunks(GxFrameRegistry(), s, f), nullptr); });
}

TEST_F(Hierarchies, FrameExtensionWriteReadWriteIsIdentical) {
    GpHAnimHierarchy* h = Make(gpHANIMHIERARCHYUPDATELTMS | gpHANIMHIERARCHYLOCALSPACEMATRICES);
    std::vector<uint8_t> first = WriteFrameExtensions(frames[0]);
    // Container header, sub-chunk header, then 20 + 12 x 6 bytes.
    ASSERT_EQ(first.size(), 12u + 12u + 20u + 72u);
    EXPECT_EQ(GxGetLE32(&first[12]), static_cast<uint32_t>(gpHANIMPLUGINID));
    EXPECT_EQ(GxGetLE32(&first[24]), 0x100u);
    EXPECT_EQ(GxGetLE32(&first[28]), 10u);
    EXPECT_EQ(GxGetLE32(&first[32]), 6u);
    EXPECT_EQ(GxGetLE32(&first[36]), static_cast<uint32_t>(h->flags));
    EXPECT_EQ(GxGetLE32(&first[40]), 36u);  // the interpolated keyframe's size in the file layout
    GxFrame* copy = GxFrameCreate();
    ReadFrom(first,
             [&](GxStream* s) { EXPECT_NE(GxExtensionRegistryReadChunks(GxFrameRegistry(), s, copy), nullptr); });
    GpHAnimHierarchy* read = GpHAnimFrameQueryHierarchy(copy);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->currentAnim->maxInterpKeyFrameSize, static_cast<int32_t>(sizeof(GpHAnimInterpFrame)));
    EXPECT_EQ(WriteFrameExtensions(copy), first);
    // An ID alone writes 12 bytes, nothing at all writes no sub-chunk.
    EXPECT_EQ(WriteFrameExtensions(frames[3]).size(), 12u + 12u + 12u);
    GpHAnimFrameSetID(frames[3], -1);
    EXPECT_EQ(WriteFrameExtensions(frames[3]).size(), 12u);
    GxFrameDispose(copy);
}

// A hierarchy that cannot be allocated fails the read instead of leaving a frame without one.
void* RefuseObjectBlocks(size_t size, uint32_t hint) {
    // Scratch blocks pass, so only the hierarchy's own records are refused.
    if ((hint & 0xFF0000u) != gxHINTSCRATCH) return nullptr;
    return std::malloc(size);
}

TEST_F(Hierarchies, AHierarchyThatCannotBeAllocatedFailsTheRead) {
    Make(gpHANIMHIERARCHYUPDATELTMS | gpHANIMHIERARCHYLOCALSPACEMATRICES);
    std::vector<uint8_t> bytes = WriteFrameExtensions(frames[0]);
    GxFrame* copy = GxFrameCreate();
    GxMemoryHooks saved = GxEngineInstance->memoryHooks;
    const void* result = &saved;
    ReadFrom(bytes, [&](GxStream* s) {
        GxEngineInstance->memoryHooks.allocate = RefuseObjectBlocks;
        result = GxExtensionRegistryReadChunks(GxFrameRegistry(), s, copy);
        GxEngineInstance->memoryHooks = saved;
    });
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(GpHAnimFrameQueryHierarchy(copy), nullptr);
    GxFrameDispose(copy);
}

// Node flags from a stream must describe a tree the update can walk.
TEST_F(Hierarchies, BadNodeFlagsAreRefusedAtRead) {
    auto bytes = [](int32_t flags, const std::vector<int32_t>& nodeFlags) {
        std::vector<uint8_t> b(12 + 12 + 20 + 12 * nodeFlags.size());
        GxPutLE32(&b[0], 3);
        GxPutLE32(&b[4], static_cast<uint32_t>(b.size() - 12));
        GxPutLE32(&b[8], GxStreamStampEncode(0x37002, 14));
        GxPutLE32(&b[12], gpHANIMPLUGINID);
        GxPutLE32(&b[16], static_cast<uint32_t>(b.size() - 24));
        GxPutLE32(&b[20], GxStreamStampEncode(0x37002, 14));
        GxPutLE32(&b[24], 0x100);
        GxPutLE32(&b[28], 7);
        GxPutLE32(&b[32], static_cast<uint32_t>(nodeFlags.size()));
        GxPutLE32(&b[36], static_cast<uint32_t>(flags));
        GxPutLE32(&b[40], 36);
        for (size_t i = 0; i < nodeFlags.size(); ++i)
            GxPutLE32(&b[44 + 12 * i + 8], static_cast<uint32_t>(nodeFlags[i]));
        return b;
    };
    struct Case {
        const char* name;
        int32_t flags;
        std::vector<int32_t> nodeFlags;
        bool ok;
    } cases[] = {
        {"a tree", 0, {0, 0, 2, 1, 0, 1}, true},
        {"pop of an empty stack before the end", 0, {0, 1, 0, 1}, false},
        {"30 pushes without a matrix array", gpHANIMHIERARCHYNOMATRICES, std::vector<int32_t>(30, 2), true},
        {"31 pushes without a matrix array", gpHANIMHIERARCHYNOMATRICES, std::vector<int32_t>(31, 2), false},
        {"31 pushes with a matrix array", 0, std::vector<int32_t>(31, 2), true},
        {"a sub-hierarchy flag", gpHANIMHIERARCHYSUBHIERARCHY, {0, 1}, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = bytes(c.flags, c.nodeFlags);
        GxFrame* f = GxFrameCreate();
        GxExtensionRegistry* r = nullptr;
        ReadFrom(b, [&](GxStream* s) { r = GxExtensionRegistryReadChunks(GxFrameRegistry(), s, f); });
        EXPECT_EQ(r != nullptr, c.ok) << c.name;
        EXPECT_EQ(GpHAnimFrameQueryHierarchy(f) != nullptr, c.ok) << c.name;
        gx_test::TakeError();
        GxFrameDispose(f);
    }
    // A node count larger than the data is refused too.
    std::vector<uint8_t> b = bytes(0, {0, 1});
    GxPutLE32(&b[32], 1000);
    GxFrame* f = GxFrameCreate();
    ReadFrom(b, [&](GxStream* s) { EXPECT_EQ(GxExtensionRegistryReadChunks(GxFrameRegistry(), s, f), nullptr); });
    GxFrameDispose(f);
}

}  // namespace
