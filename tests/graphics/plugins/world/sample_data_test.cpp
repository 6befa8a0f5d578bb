// The sample models and level that ksworlds writes into the data set load
// through the file system and the graphics library, and draw once per
// atomic and per visible sector.
#include <filesystem>
#include "world_support.h"
#include "support/sample_data.h"

using namespace world_test;

namespace {

// Loads three sample models and one level through a folder registered as a file device and
// compares their contents and draw records with fixed numbers. The fixture checks that the files
// exist, registers the device under the sample: prefix and makes a texture dictionary current, and
// these steps have to come before a test opens a file. Load turns a path into an object, which the
// tests then visit, render and destroy. Draws are counted from the plug-in's record list, which is
// cleared just before each render.
const char kData[] = "data";  // bin/data beside the test program

class SampleData : public WorldEngine {
protected:
    void SetUp() override {
        WorldEngine::SetUp();
        KS_SKIP_WITHOUT_SAMPLE_DATA();
        // A missing file ends SetUp here with its name in the message. After a fatal check in
        // SetUp googletest leaves out the test body but still runs TearDown.
        for (const char* f :
             {"models/crate.clump", "models/barrel.clump", "models/character.clump", "worlds/sample.world"})
            ASSERT_TRUE(std::filesystem::exists(std::string(kData) + "/" + f))
                << f << " is missing beside the test program; build the ks_data target";
        GtFileDevice* fs = gx_test::CreateFolderFileSystem(kData, "SAMPLE", "sample:");
        ASSERT_NE(fs, nullptr);
        ASSERT_EQ(GtFileDeviceRegister(fs), 1);
        // The sample textures by name, as a level's dictionary would hold them.
        dict = GxTextureDictNew();
        GxTextureDictMakeCurrent(dict);
        for (const char* name : {"crate01", "panel01"}) {
            GxTexture* t = GxTextureCreate(nullptr);
            GxTextureRename(t, name);
            GxTextureDictInsert(dict, t);
        }
    }
    // The dictionary stops being current before it is disposed, so the library does not keep
    // pointing at it, and the engine goes down last.
    void TearDown() override {
        GxTextureDictMakeCurrent(nullptr);
        GxTextureDictDispose(dict);
        WorldEngine::TearDown();
    }
    // Opens the file, moves to the first chunk of the wanted type and lets the reader take over at
    // its payload. A failed open or an absent chunk gives null, and an opened stream is closed on
    // both outcomes. The caller owns the result.
    template <class T>
    T* Load(const char* name, uint32_t type, T* (*read)(GxStream*)) {
        GxStream* s = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, name);
        EXPECT_NE(s, nullptr) << name;
        if (!s) return nullptr;
        T* result = GxStreamFindChunk(s, type, nullptr, nullptr) ? read(s) : nullptr;
        GxStreamClose(s, nullptr);
        return result;
    }
    GxTexDictionary* dict = nullptr;
};

// Counts f itself plus the subtrees of its children. Siblings of f are left out, so a root with
// twelve childless children gives 13.
int FrameCount(const GxFrame* f) {
    int n = 1;
    for (const GxFrame* c = f->child; c; c = c->next) n += FrameCount(c);
    return n;
}

TEST_F(SampleData, ModelsLoadAndDrawOncePerAtomic) {
    struct Case {
        const char* file;
        int atomics, frames, triangles, materials, lamps;
        const char* texture;
    } cases[] = {
        {"sample:models/crate.clump", 1, 1, 12, 1, 0, "crate01"},
        {"sample:models/barrel.clump", 1, 1, 64, 2, 0, "panel01"},
        {"sample:models/character.clump", 13, 13, 13 * 12, 1, 1, nullptr},
    };
    for (const Case& c : cases) {
        GpClump* clump = Load<GpClump>(c.file, gxID_CLUMP, GpClumpStreamRead);
        ASSERT_NE(clump, nullptr) << c.file;
        EXPECT_EQ(GpClumpAtomicCount(clump), c.atomics) << c.file;
        EXPECT_EQ(FrameCount(GpClumpGetFrame(clump)), c.frames) << c.file;
        int triangles = 0, lamps = 0;
        // The callback adds to the int behind the data pointer and returns its atomic to go on.
        // The character has 13 atomics of 12 triangles, so its sum is 156.
        GpClumpForAllAtomics(
            clump,
            [](GpAtomic* a, void* d) {
                *static_cast<int*>(d) += a->geometry->triangleCount;
                return a;
            },
            &triangles);
        GpClumpVisitLamps(
            clump, [](GpLamp* l, void* d) { return ++*static_cast<int*>(d), l; }, &lamps);
        EXPECT_EQ(triangles, c.triangles) << c.file;
        EXPECT_EQ(lamps, c.lamps) << c.file;
        GpAtomic* first = nullptr;
        // Returning null is meant to end the visit after one atomic, so that first keeps the one
        // visited first.
        GpClumpForAllAtomics(
            clump,
            [](GpAtomic* a, void* d) {
                *static_cast<GpAtomic**>(d) = a;
                return static_cast<GpAtomic*>(nullptr);
            },
            &first);
        EXPECT_EQ(first->geometry->materials.count, c.materials) << c.file;
        // The character has no texture name in its row, so this check is left out for it.
        if (c.texture) {
            ASSERT_NE(first->geometry->materials.entries[0]->texture, nullptr) << c.file;
            EXPECT_STREQ(first->geometry->materials.entries[0]->texture->name, c.texture);
        }
        // Records of the previous model would otherwise be counted with this one.
        GpWorldRecordClear();
        EXPECT_EQ(GpClumpRender(clump), clump);
        int32_t n = 0;
        const GpWorldRecord* r = GpWorldRecordGet(&n);
        EXPECT_EQ(n, c.atomics) << c.file;
        for (int i = 0; i < n; ++i) EXPECT_GT(r[i].indexCount, 0);
        GpClumpDestroy(clump);
    }
}

TEST_F(SampleData, LevelLoadsAndDrawsItsVisibleSectors) {
    GpWorld* w = Load<GpWorld>("sample:worlds/sample.world", gxID_WORLD, GpWorldStreamRead);
    ASSERT_NE(w, nullptr);
    EXPECT_GT(GpWorldLeafCount(w), 4);
    ASSERT_EQ(w->materials.count, 2);
    EXPECT_STREQ(w->materials.entries[0]->texture->name, "panel01");
    EXPECT_STREQ(w->materials.entries[1]->texture->name, "crate01");
    int triangles = 0;
    GpWorldVisitLeaves(
        w,
        [](GpWorldLeaf* l, void* d) {
            *static_cast<int*>(d) += l->triangleCount;
            EXPECT_NE(l->meshList, nullptr);
            return l;
        },
        &triangles);
    // The sum is 512 + 128 + 4 = 644 triangles over all sectors.
    EXPECT_EQ(triangles, 16 * 16 * 2 + 4 * 16 * 2 + 4);
    // A camera over the middle looking down sees part of the level.
    GxCamera* cam = GxCameraCreate();
    GxFrame* f = GxFrameCreate();
    GxCameraSetFrame(cam, f);
    GxMatrix* m = GxFrameGetMatrix(f);
    // The axes are written by hand and must stay a right-angled unit set, as the flag below
    // declares. Here right cross up gives at, which points down the y axis.
    m->right = {1, 0, 0};
    m->up = {0, 0, 1};
    m->at = {0, -1, 0};
    m->pos = {16, 12, 16};
    m->flags = gxMATRIXORTHONORMAL;
    GxFrameMarkDirty(f);
    GxCameraSetFarClipPlane(cam, 50);
    // The camera joins the world before the sync, and the visible count is read after it.
    GpWorldAddCamera(w, cam);
    GxFrameSyncAll();
    int32_t visible = GpCameraWorldDataGet(cam)->count;
    EXPECT_GT(visible, 0);
    // GpWorldRender is run here without a camera update, so the test names the current camera and
    // world itself and clears both before they are disposed.
    GxEngineInstance->currentCamera = cam;
    GxEngineInstance->currentWorld = w;
    GpWorldRecordClear();
    GpWorldRender(w);
    GxEngineInstance->currentCamera = nullptr;
    GxEngineInstance->currentWorld = nullptr;
    int32_t n = 0;
    GpWorldRecordGet(&n);
    EXPECT_EQ(n, visible);
    GpWorldRemoveCamera(w, cam);
    GxCameraDispose(cam);
    GxFrameDispose(f);
    GpWorldDispose(w);
}

}  // namespace
