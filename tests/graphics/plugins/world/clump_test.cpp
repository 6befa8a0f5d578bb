// Geometries, materials, lights, atomics and clumps: creation rules, the
// clump chunk round trip and what malformed clump streams do.
#include <cmath>
#include "world_support.h"

using namespace world_test;
using gx_test::TakeError;

namespace {

// Reduces the pending error to its bare code, so the tests can compare it with gxERRNOERROR or
// print it in hex.
uint32_t Code() { return static_cast<uint32_t>(TakeError().errorCode); }

// A box geometry: 8 corners, 12 triangles in two materials, prelit colours,
// normals, two coordinate sets and two poses.
GpGeom* MakeBox(GpMtl* a, GpMtl* b, float size) {
    // The 2 shifted into bits 16-23 asks for two coordinate sets, which is why texCoords[0] and
    // texCoords[1] can both be filled below.
    uint32_t format = gpGEOMPRELIT | gpGEOMNORMALS | gpGEOMLIGHT | gpGEOMTRISTRIP | (2u << 16);
    GpGeom* g = GpGeomNew(8, 12, format);
    if (!g) return nullptr;
    // The new geometry already has one pose, so adding one makes two. This has to happen before
    // the loop writes to poses[1].
    EXPECT_EQ(GpGeomAddPoses(g, 1), 1);
    for (int i = 0; i < 8; ++i) {
        // Each bit of the corner number picks the sign on one axis: bit 0 is x, bit 1 is y and bit
        // 2 is z. Corner 5 (binary 101) is therefore (size, -size, size).
        GxV3d p = {(i & 1) ? size : -size, (i & 2) ? size : -size, (i & 4) ? size : -size};
        g->poses[0].positions[i] = p;
        // Pose 1 is pose 0 at twice the size, so a test that mixes up the two poses sees different
        // numbers.
        g->poses[1].positions[i] = {p.x * 2, p.y * 2, p.z * 2};
        // A corner normal has three components of equal size, and 1/sqrt(3) gives it unit length.
        float k = 1.0f / std::sqrt(3.0f);
        g->poses[0].normals[i] = g->poses[1].normals[i] = {p.x > 0 ? k : -k, p.y > 0 ? k : -k, p.z > 0 ? k : -k};
        // Red differs at each corner, so swapped vertices show up. The largest value is 7 * 30 =
        // 210, which still fits a byte.
        g->prelit[i] = {static_cast<uint8_t>(i * 30), 10, 20, 255};
        g->texCoords[0][i] = {(i & 1) ? 1.0f : 0.0f, (i & 2) ? 1.0f : 0.0f};
        g->texCoords[1][i] = {0.5f * i, 0.25f};
    }
    // Corner numbers going round each side of the box. The order sets the winding, so reordering a
    // row can turn its side inside out.
    const uint16_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (int f = 0; f < 6; ++f) {
        const uint16_t* q = faces[f];
        // Each quad is cut along the diagonal from q[0] to q[2]. The first row, 0 2 3 1, becomes
        // triangles 0 2 3 and 0 3 1.
        g->triangles[2 * f] = {{q[0], q[1], q[2]}, 0};
        g->triangles[2 * f + 1] = {{q[0], q[2], q[3]}, 0};
        // The first three sides take material a and the last three take b, so two distinct
        // materials give two meshes of six triangles each.
        GpGeomTriangleSetMtl(g, &g->triangles[2 * f], f < 3 ? a : b);
        GpGeomTriangleSetMtl(g, &g->triangles[2 * f + 1], f < 3 ? a : b);
    }
    GpGeomComputeSphere(g, 0);
    GpGeomComputeSphere(g, 1);
    // Unlocking builds the mesh list from the triangles and their materials, so it comes after
    // both are complete. It returns the geometry on success and null when the list can't be built.
    EXPECT_EQ(GpGeomUnlock(g), g);
    return g;
}

// Fixture that keeps one named texture in the current dictionary for the length of a test. The
// round trip test relies on it: a material read from a stream must end up pointing at this same
// texture object.
class Clumps : public WorldEngine {
protected:
    void SetUp() override {
        // The engine has to be running before a dictionary or texture can be created, so the base
        // set-up goes first.
        WorldEngine::SetUp();
        dict = GxTextureDictNew();
        GxTextureDictMakeCurrent(dict);
        texture = GxTextureCreate(nullptr);
        GxTextureRename(texture, "crate01");
        GxTextureDictInsert(dict, texture);
    }
    void TearDown() override {
        // The dictionary stops being current before it is disposed of, so no current pointer to
        // freed memory remains, and both steps run while the engine is still up.
        GxTextureDictMakeCurrent(nullptr);
        GxTextureDictDispose(dict);
        WorldEngine::TearDown();
    }

    // Root with two children, one of which has a child; three atomics (two
    // sharing one geometry), a spot light and a camera.
    GpClump* MakeClump() {
        GpClump* c = GpClumpNew();
        GxFrame* root = GxFrameCreate();
        GpClumpSetFrame(c, root);
        GxFrame* arm = GxFrameCreate();
        GxFrame* leg = GxFrameCreate();
        GxFrame* hand = GxFrameCreate();
        GxFrameAddChild(root, arm);
        GxFrameAddChild(root, leg);
        GxFrameAddChild(arm, hand);
        GxV3d t = {1, 2, 3};
        // Replacing the matrix leaves a pure translation by (1, 2, 3). The round trip test later
        // looks for the 2 in pos.y.
        GxFrameTranslate(arm, &t, gxCOMBINEREPLACE);
        GxV3d axis = {0, 1, 0};
        GxFrameTurn(hand, &axis, 30, gxCOMBINEREPLACE);
        GpMtl* red = GpMtlNew();
        red->colour = {255, 0, 0, 255};
        red->surface = {0.5f, 0.25f, 0.75f};
        GpMtl* crate = GpMtlNew();
        GpMtlSetTexture(crate, texture);
        // box has two distinct materials, while small uses crate on all its sides.
        GpGeom* box = MakeBox(red, crate, 1.0f);
        GpGeom* small = MakeBox(crate, crate, 0.25f);
        // Atomics go in as root, arm, hand, and the clump's list runs newest first. Index 0 is
        // thus the box on hand, index 1 the small box on arm and index 2 the box on root. The
        // tests below depend on these positions.
        GxFrame* frames[3] = {root, arm, hand};
        GpGeom* geoms[3] = {box, small, box};
        for (int i = 0; i < 3; ++i) {
            GpAtomic* a = GpAtomicNew();
            GpAtomicAttachFrame(a, frames[i]);
            GpAtomicSetGeom(a, geoms[i], 0);
            GpClumpInsertAtomic(c, a);
        }
        // The atomics hold their own references to the geometries, and the geometries to the
        // materials. Dropping the creator's references here means that destroying the clump frees
        // everything.
        GpGeomDispose(box);
        GpGeomDispose(small);
        GpMtlDispose(red);
        GpMtlDispose(crate);
        GpLamp* lamp = GpLampNew(gpLAMPSPOT);
        lamp->radius = 12.5f;
        // The cone value is minus the cosine of the cone angle, so -0.5 stands for 60 degrees.
        lamp->coneValue = -0.5f;
        // The three colour components differ, so the lamp must not carry the grey flag. The round
        // trip test checks that privateFlags is 0.
        GpColourF colour = {0.5f, 0.25f, 1.0f, 1.0f};
        GpLampSetColour(lamp, &colour);
        GpLampSetFrame(lamp, leg);
        GpClumpInsertLamp(c, lamp);
        GxCamera* cam = GxCameraCreate();
        GxCameraSetNearClipPlane(cam, 0.5f);
        GxCameraSetFarClipPlane(cam, 300.0f);
        GxCameraSetFrame(cam, hand);
        GpClumpInsertCamera(c, cam);
        return c;
    }

    GxTexDictionary* dict = nullptr;
    GxTexture* texture = nullptr;
};

// Collects the clump's atomics in list order. The callback captures nothing, so it can be passed
// as a plain function pointer, and the vector travels through the void pointer argument.
std::vector<GpAtomic*> Atomics(GpClump* c) {
    std::vector<GpAtomic*> v;
    GpClumpForAllAtomics(
        c,
        [](GpAtomic* a, void* d) {
            static_cast<std::vector<GpAtomic*>*>(d)->push_back(a);
            return a;
        },
        &v);
    return v;
}

TEST_F(Clumps, RoundTripIsByteIdenticalAndKeepsWhatWasBuilt) {
    GpClump* built = MakeClump();
    Bytes first = WriteClump(built);
    ASSERT_FALSE(first.empty());
    // The stream size counts only the clump's payload. The 12 bytes added are the outer chunk's
    // own header.
    EXPECT_EQ(first.size(), GpClumpStreamSize(built) + 12);
    GpClump* read = ReadClump(first);
    ASSERT_NE(read, nullptr) << std::hex << Code();
    // Writing the clump that was just read and comparing bytes also covers fields that the checks
    // below don't look at one by one.
    Bytes second = WriteClump(read);
    EXPECT_EQ(first, second);

    // Atomics come back in the same list order, sharing what was shared.
    std::vector<GpAtomic*> a = Atomics(built), b = Atomics(read);
    // The size is asserted, not just expected, because the lines below index b[0] to b[2].
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0]->geometry, b[2]->geometry);
    EXPECT_NE(b[0]->geometry, b[1]->geometry);
    EXPECT_EQ(b[0]->geometry->refCount, 2);  // the reader's own references are gone
    for (size_t i = 0; i < 3; ++i) {
        const GpGeom *g = a[i]->geometry, *h = b[i]->geometry;
        ASSERT_EQ(h->vertexCount, 8);
        EXPECT_EQ(h->poseCount, 2);
        EXPECT_EQ(h->texCoordSetCount, 2);
        EXPECT_EQ(h->format, g->format);
        for (int v = 0; v < 8; ++v) {
            EXPECT_EQ(h->poses[1].positions[v].x, g->poses[1].positions[v].x);
            EXPECT_EQ(h->poses[0].normals[v].z, g->poses[0].normals[v].z);
            EXPECT_EQ(h->texCoords[1][v].u, g->texCoords[1][v].u);
            EXPECT_EQ(h->prelit[v].red, g->prelit[v].red);
        }
        for (int t = 0; t < 12; ++t) {
            EXPECT_EQ(std::vector<uint16_t>(h->triangles[t].v, h->triangles[t].v + 3),
                      std::vector<uint16_t>(g->triangles[t].v, g->triangles[t].v + 3));
            // Material numbers are compared as indices into each geometry's own list, so the list
            // order has to survive as well.
            EXPECT_EQ(h->triangles[t].mtl, g->triangles[t].mtl);
        }
        EXPECT_EQ(h->poses[0].sphere.radius, g->poses[0].sphere.radius);
        // The atomic's sphere comes from pose 0 of its geometry, not from the pose of double size.
        EXPECT_EQ(b[i]->boundingSphere.radius, h->poses[0].sphere.radius);
    }
    const GpGeom* box = b[0]->geometry;
    ASSERT_EQ(box->materials.count, 2);
    EXPECT_EQ(box->materials.entries[0]->colour.red, 255);
    EXPECT_EQ(box->materials.entries[0]->surface.diffuse, 0.75f);
    // Compares pointers: the reader must find the existing texture in the current dictionary, not
    // make a second one with the same name.
    EXPECT_EQ(box->materials.entries[1]->texture, texture);
    ASSERT_NE(box->meshList, nullptr);
    EXPECT_EQ(box->meshList->flags, static_cast<uint32_t>(gpMESHLISTTRISTRIP));
    // One mesh for each of the two materials.
    EXPECT_EQ(box->meshList->meshCount, 2);

    // The frames keep their hierarchy and matrices.
    GxFrame* root = GpClumpGetFrame(read);
    ASSERT_NE(root, nullptr);
    GxFrame* arm = GpAtomicGetFrame(b[1]);
    EXPECT_EQ(GxFrameGetParent(arm), root);
    EXPECT_EQ(GxFrameGetMatrix(arm)->pos.y, 2.0f);
    GxFrame* hand = GpAtomicGetFrame(b[0]);  // the list runs newest first
    EXPECT_EQ(GxFrameGetParent(hand), arm);

    // The clump holds a single lamp, so the callback can simply store what it is given. The
    // pointer stays null if no lamp was read.
    GpLamp* lamp = nullptr;
    GpClumpVisitLamps(
        read,
        [](GpLamp* l, void* d) {
            *static_cast<GpLamp**>(d) = l;
            return l;
        },
        &lamp);
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->head.object.subType, gpLAMPSPOT);
    EXPECT_EQ(lamp->radius, 12.5f);
    EXPECT_EQ(lamp->coneValue, -0.5f);
    EXPECT_EQ(lamp->colour.blue, 1.0f);
    EXPECT_EQ(lamp->head.object.privateFlags, 0);
    EXPECT_EQ(GxFrameGetParent(GpLampGetFrame(lamp)), root);

    GxCamera* cam = nullptr;
    GpClumpVisitCameras(
        read,
        [](GxCamera* c, void* d) {
            *static_cast<GxCamera**>(d) = c;
            return c;
        },
        &cam);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->farPlane, 300.0f);
    // The camera and the first atomic must share one frame object, as they did in the clump that
    // was built.
    EXPECT_EQ(GxCameraGetFrame(cam), hand);
    GpClumpDestroy(read);
    GpClumpDestroy(built);
    // With both clumps gone, the materials have released the texture and the single reference it
    // started with is left. A higher count would mean a leaked material or geometry.
    EXPECT_EQ(texture->refCount, 1);
}

TEST_F(Clumps, EveryTruncationFailsCleanly) {
    GpClump* built = MakeClump();
    Bytes full = WriteClump(built);
    GpClumpDestroy(built);
    // Cut the stream at many points: each read fails, posts an error and leaves nothing behind (LSan).
    for (size_t cut = 12; cut < full.size(); cut += 7) {
        Bytes part(full.begin(), full.begin() + cut);
        // The outer size at offset 4 is set to match what is left, for example 14 for a cut at 26.
        // The failure then has to be noticed inside the clump and not just from a wrong outer
        // length.
        Put32(part, 4, static_cast<uint32_t>(cut - 12));
        EXPECT_EQ(ReadClump(part), nullptr) << cut;
        EXPECT_NE(Code(), gxERRNOERROR) << cut;
    }
}

TEST_F(Clumps, CorruptedIndicesAndCountsAreRefused) {
    GpClump* built = MakeClump();
    const Bytes good = WriteClump(built);
    GpClumpDestroy(built);
    // Each case overwrites one field of a valid stream. The clump has 4 frames and 2 geometries,
    // so 99 and 7 are out of range. In the frame list, 4 bytes of count precede 56-byte entries
    // with the parent at byte 48, so 4 + 56 + 48 is the parent of frame 1. A parent must come
    // earlier in the list, which rules out 3, and ~0u means no parent, which would make a second
    // root.
    struct Case {
        const char* what;
        // Offsets into the geometry struct: a 16-byte header, 8 colours of 4 bytes, then two sets
        // of 8 coordinate pairs of 8 bytes, which makes 8 * 16. The triangles follow as four
        // 16-bit values, with a vertex at byte 2 and the material at byte 4. Vertex 8 is one past
        // the last, and material 5 is beyond the list. In the material array, byte 8 is the code
        // of entry 1, which may only name an earlier entry.
        std::function<void(Bytes&)> corrupt;
    } cases[] = {
        {"atomic frame index", [](Bytes& b) { Put32(b, StructOf(b, gxID_ATOMICDEF).payload, 99); }},
        {"atomic geometry index", [](Bytes& b) { Put32(b, StructOf(b, gxID_ATOMICDEF).payload + 4, 7); }},
        {"frame parent after itself", [](Bytes& b) { Put32(b, StructOf(b, gxID_FRAMESET).payload + 4 + 56 + 48, 3); }},
        {"second root frame", [](Bytes& b) { Put32(b, StructOf(b, gxID_FRAMESET).payload + 4 + 56 + 48, ~0u); }},
        {"triangle vertex index",
         [](Bytes& b) { Put16(b, StructOf(b, gxID_GEOMDEF).payload + 16 + 8 * 4 + 8 * 16 + 2, 8); }},
        {"triangle material index",
         [](Bytes& b) { Put16(b, StructOf(b, gxID_GEOMDEF).payload + 16 + 8 * 4 + 8 * 16 + 4, 5); }},
        {"vertex count over the data", [](Bytes& b) { Put32(b, StructOf(b, gxID_GEOMDEF).payload + 8, 60000); }},
        {"pose count over the data", [](Bytes& b) { Put32(b, StructOf(b, gxID_GEOMDEF).payload + 12, 1000); }},
        {"material code names itself", [](Bytes& b) { Put32(b, StructOf(b, gxID_MTLARRAY).payload + 8, 1); }},
        {"mesh index count", [](Bytes& b) { Put32(b, Nth(b, gxID_MESHLIST).payload + 12, 1); }},
        {"mesh index value",
         [](Bytes& b) {
             ChunkAt m = Nth(b, gxID_MESHLIST);
             // The first mesh's record begins 12 bytes into the payload with its index count. This
             // write lands further on, among the indices, and 200 is far above the highest vertex
             // number, 7.
             Put32(b, m.payload + 12 + 16, 200);
         }},
        {"atomic count", [](Bytes& b) { Put32(b, StructOf(b, gxID_CLUMP).payload, 0x10000000); }},
        {"light frame index",
         [](Bytes& b) {
             // The light's frame index is the struct right after the last atomic.
             ChunkAt lamp = Nth(b, gxID_LAMPDEF);
             // The clump has only 4 frames, so 40 can't name one.
             Put32(b, lamp.head - 4, 40);
         }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one corruption can't hide behind an earlier one.
        Bytes bad = good;
        c.corrupt(bad);
        // Guards the test itself: if the patch wrote a value that was already there, the case
        // would prove nothing.
        ASSERT_NE(bad, good) << c.what;
        EXPECT_EQ(ReadClump(bad), nullptr) << c.what;
        EXPECT_NE(Code(), gxERRNOERROR) << c.what;
    }
    // The untouched stream still reads.
    GpClump* ok = ReadClump(good);
    ASSERT_NE(ok, nullptr);
    GpClumpDestroy(ok);
}

TEST_F(Clumps, IteratorsAndRendering) {
    GpClump* built = MakeClump();
    GpClump* c = ReadClump(WriteClump(built));
    // The clump that was read must not lean on the one it was written from, so the original goes
    // away before anything is tried.
    GpClumpDestroy(built);
    ASSERT_NE(c, nullptr);
    // Destroying each atomic in the callback visits every one exactly once.
    int visits = 0;
    // The callback unlinks and frees the current atomic, so the iteration must have fetched the
    // next link before calling it.
    GpClumpForAllAtomics(
        c,
        [](GpAtomic* a, void* d) {
            ++*static_cast<int*>(d);
            // The atomic leaves the clump's list before it is disposed of, so the list never holds
            // a freed entry. The pointer returned afterwards must not be dereferenced.
            GpClumpExtractAtomic(a->clump, a);
            GpAtomicDispose(a);
            return a;
        },
        &visits);
    EXPECT_EQ(visits, 3);
    EXPECT_EQ(GpClumpAtomicCount(c), 0);
    GpClumpDestroy(c);

    // One failing render callback among three: the result is null, the others still draw.
    c = MakeClump();
    std::vector<GpAtomic*> a = Atomics(c);
    // Replaces the render callback of the middle atomic, the small box on arm. It fails without
    // drawing, so it adds no record.
    a[1]->render = [](GpAtomic*) -> GpAtomic* { return nullptr; };
    // Clears the record so that the count below covers this render alone.
    GpWorldRecordClear();
    EXPECT_EQ(GpClumpRender(c), nullptr);
    int32_t n = 0;
    const GpWorldRecord* r = GpWorldRecordGet(&n);
    // The records follow the atomic list with the failed one left out. The count is asserted
    // because r[0] and r[1] are read next.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(r[0].object, a[0]);
    EXPECT_EQ(r[1].object, a[2]);
    EXPECT_EQ(r[0].meshCount, 2);
    GpClumpDestroy(c);
}

TEST_F(Clumps, GeometryCreationRules) {
    // 65535 is the largest vertex count accepted. Triangles store vertex numbers in 16 bits.
    GpGeom* g = GpGeomNew(65535, 1, 0);
    ASSERT_NE(g, nullptr);
    GpGeomDispose(g);
    EXPECT_EQ(GpGeomNew(65536, 1, 0), nullptr);
    // Takes the error posted by the refused call, so it isn't left over for the next one.
    gx_test::TakeError();
    EXPECT_EQ(GpGeomNew(-1, 1, 0), nullptr);
    // Bits 16-23 give the set count; the stored format keeps 0x80 and drops them.
    g = GpGeomNew(4, 2, 3u << 16 | gpGEOMNORMALS);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->texCoordSetCount, 3);
    EXPECT_EQ(g->format & 0xff0000u, 0u);
    EXPECT_TRUE(g->format & gpGEOMTEXTURED2);
    EXPECT_NE(g->texCoords[2], nullptr);
    // Three sets fill slots 0 to 2, and the slot after them stays null.
    EXPECT_EQ(g->texCoords[3], nullptr);
    // A new triangle starts with the no-material marker instead of 0, which would name the first
    // material.
    EXPECT_EQ(g->triangles[1].mtl, gpNOMATERIAL);
    // More poses keep the first pose's data.
    for (int i = 0; i < 4; ++i) g->poses[0].positions[i] = {float(i), 2, 3};
    EXPECT_EQ(GpGeomAddPoses(g, 2), 1);
    EXPECT_EQ(g->poseCount, 3);
    EXPECT_EQ(g->poses[0].positions[3].x, 3.0f);
    // Added poses get normals too, because the geometry's format asks for them.
    EXPECT_NE(g->poses[2].normals, nullptr);
    // Triangles without materials give the shared empty mesh list.
    ASSERT_EQ(GpGeomUnlock(g), g);
    EXPECT_EQ(g->meshList, GpMeshListEmpty());
    GpGeomDispose(g);
}

TEST_F(Clumps, GeometryChunkFieldOrder) {
    // A file triangle stored as the u16 values 5, 7, 2, 9 is vertices 7, 5, 9 with material 2.
    GpMtl* m = GpMtlNew();
    // With format 0 there are no colours or coordinates, so the triangles directly follow the
    // 16-byte header. Ten vertices make index 9 valid.
    GpGeom* g = GpGeomNew(10, 1, 0);
    // Three entries are needed for material number 2 to be in range.
    for (int i = 0; i < 3; ++i) GpMtlArrayAppend(&g->materials, m);
    g->triangles[0] = {{7, 5, 9}, 2};
    GpGeomUnlock(g);
    Bytes b = WriteGeom(g);
    size_t tri = StructOf(b, gxID_GEOMDEF).payload + 16;
    EXPECT_EQ(GxGetLE16(&b[tri]), 5);
    EXPECT_EQ(GxGetLE16(&b[tri + 2]), 7);
    EXPECT_EQ(GxGetLE16(&b[tri + 4]), 2);
    EXPECT_EQ(GxGetLE16(&b[tri + 6]), 9);
    GpGeom* h = ReadGeom(b);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->triangles[0].v[0], 7);
    EXPECT_EQ(h->triangles[0].v[2], 9);
    EXPECT_EQ(h->triangles[0].mtl, 2);
    // The material list repeats one material: one chunk, then codes naming entry 0.
    EXPECT_EQ(h->materials.entries[0], h->materials.entries[2]);
    EXPECT_EQ(h->materials.entries[0]->refCount, 3);  // one per entry; meshes hold no reference
    GpGeomDispose(h);
    GpGeomDispose(g);
    GpMtlDispose(m);
}

TEST_F(Clumps, MaterialRules) {
    // A 12-byte material struct leaves the surface factors at zero.
    GpMtl* m = GpMtlNew();
    Bytes b = Written([&](GxStream* s) { return GpMtlStreamSave(m, s) != nullptr; });
    // Shortens the struct by hand. The outer size at offset 4 loses 16 bytes, and the struct's own
    // size at offset 16 becomes 12. The struct's payload starts at 24, after two 12-byte headers,
    // so erasing from 24 + 12 to 24 + 28 keeps its first 12 bytes, which include the colour.
    Put32(b, 4, GxGetLE32(&b[4]) - 16);
    Put32(b, 16, 12);
    b.erase(b.begin() + 24 + 12, b.begin() + 24 + 28);
    GpMtl* r = ReadBack<GpMtl>(b, gxID_MTLDEF, [](GxStream* s) { return GpMtlStreamLoad(s); });
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->surface.ambient, 0.0f);
    EXPECT_EQ(r->colour.red, 255);
    GpMtlDispose(r);
    // Setting the texture a material already has keeps the count.
    GpMtlSetTexture(m, texture);
    // Read after the first assignment, so only the repeated one is measured.
    int32_t before = texture->refCount;
    GpMtlSetTexture(m, texture);
    EXPECT_EQ(texture->refCount, before);
    // Material lists: find from the end, growth in steps of 20.
    GpMtlArray list;
    GpMtlArrayInit(&list);
    GpMtl* other = GpMtlNew();
    GpMtlArrayAppend(&list, m);
    GpMtlArrayAppend(&list, other);
    GpMtlArrayAppend(&list, m);
    // The material sits at entries 0 and 2, and a search from the end finds 2.
    EXPECT_EQ(GpMtlArrayFind(&list, m), 2);
    // One reference for the creator and one for each of the two entries.
    EXPECT_EQ(m->refCount, 3);
    // Adds 18 entries to the 3 already there. The 21st no longer fits the first 20 places, so the
    // capacity moves on to 40.
    for (int i = 3; i < 21; ++i) GpMtlArrayAppend(&list, other);
    EXPECT_EQ(list.capacity, 40);
    // Valid indices are 0 to 20, so 21 is the first one past the end.
    EXPECT_EQ(GpMtlArrayGet(&list, 21), nullptr);
    GpMtlArrayClear(&list);
    EXPECT_EQ(m->refCount, 1);
    GpMtlDispose(other);
    GpMtlDispose(m);
}

TEST_F(Clumps, LightRules) {
    // The angle is acos(-cone): -0.5 gives acos(0.5), or 1.0471976. A value of 2 is outside the
    // cosine range and gives the same angle as 1, which is pi.
    struct Case {
        float cone, angle;
    } cases[] = {{-1.0f, 0.0f}, {0.0f, 1.5707964f}, {1.0f, 3.1415927f}, {-0.5f, 1.0471976f}, {2.0f, 3.1415927f}};
    GpLamp* l = GpLampNew(gpLAMPSPOT);
    for (const Case& c : cases) {
        l->coneValue = c.cone;
        EXPECT_NEAR(GpLampConeAngle(l), c.angle, 2e-3f) << c.cone;
    }
    // Grey flag from the colour; alpha stays 1.0 after a read.
    GpColourF grey = {0.5f, 0.5f, 0.5f, 0.2f}, tinted = {0.5f, 0.5f, 0.6f, 1.0f};
    GpLampSetColour(l, &grey);
    EXPECT_EQ(l->head.object.privateFlags, 1);
    Bytes b = Written([&](GxStream* s) { return GpLampStreamSave(l, s) != nullptr; });
    GpLamp* r = ReadBack<GpLamp>(b, gxID_LAMPDEF, [](GxStream* s) { return GpLampStreamLoad(s); });
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->colour.alpha, 1.0f);
    EXPECT_EQ(r->head.object.privateFlags, 1);
    EXPECT_EQ(r->head.object.subType, gpLAMPSPOT);
    GpLampDispose(r);
    GpLampSetColour(l, &tinted);
    EXPECT_EQ(l->head.object.privateFlags, 0);
    // A 20-byte struct reads with flags and kind 0.
    b = Written([&](GxStream* s) { return GpLampStreamSave(l, s) != nullptr; });
    // Same cut as for the material: both sizes are adjusted, then the last 4 of the struct's 24
    // bytes are removed. Those bytes hold the flags and the kind, so the spot light that was
    // written comes back with kind 0.
    Put32(b, 4, GxGetLE32(&b[4]) - 4);
    Put32(b, 16, 20);
    b.erase(b.begin() + 24 + 20, b.begin() + 24 + 24);
    r = ReadBack<GpLamp>(b, gxID_LAMPDEF, [](GxStream* s) { return GpLampStreamLoad(s); });
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->head.object.subType, 0);
    EXPECT_EQ(r->head.object.flags, 0);
    GpLampDispose(r);
    GpLampDispose(l);
}

TEST_F(Clumps, AtomicSpheres) {
    GpGeom* g = GpGeomNew(1, 0, 0);
    GpGeomAddPoses(g, 1);
    g->poses[0].sphere = {{0, 0, 0}, 2};
    g->poses[1].sphere = {{2, 0, 0}, 4};
    GpAtomic* a = GpAtomicNew();
    GxFrame* f = GxFrameCreate();
    GpAtomicAttachFrame(a, f);
    GpAtomicSetGeom(a, g, 0);
    struct Case {
        int16_t start, end;
        float pos, radius, x;
    } cases[] = {{1, 1, 0, 4, 2}, {0, 1, 0.5f, 3, 1}, {0, 5, 0.5f, 2, 0}};
    for (const Case& c : cases) {
        a->startPose = c.start;
        a->endPose = c.end;
        a->interpPos = c.pos;
        // The blended sphere is cached. Changing the pose fields directly doesn't refresh it, so
        // the stale flag has to be set by hand.
        a->interpFlags |= gpINTERPSPHERESTALE;
        const GxSphere* s = GpAtomicWorldSphere(a);
        EXPECT_FLOAT_EQ(s->radius, c.radius);
        EXPECT_FLOAT_EQ(s->center.x, c.x);
    }
    // A scale of 2 along one axis doubles the world radius; a rotation keeps it.
    a->startPose = a->endPose = 0;
    a->interpFlags |= gpINTERPSPHERESTALE;
    GxV3d scale = {1, 2, 1};
    GxFrameApplyScale(f, &scale, gxCOMBINEREPLACE);
    // The largest axis scale counts, so the local radius 2 becomes 2 * 2 = 4.
    EXPECT_NEAR(GpAtomicWorldSphere(a)->radius, 4.0f, 1e-2f);
    GxV3d axis = {0, 0, 1};
    // Replacing the matrix drops the earlier scale. The stale flag isn't set again here, so the
    // world sphere has to follow the frame change by itself.
    GxFrameTurn(f, &axis, 45, gxCOMBINEREPLACE);
    EXPECT_NEAR(GpAtomicWorldSphere(a)->radius, 2.0f, 1e-2f);
    // Flag bit 0 keeps the atomic's own sphere.
    a->boundingSphere.radius = 9;
    GpGeom* other = GpGeomNew(1, 0, 0);
    GpAtomicSetGeom(a, other, 1);
    EXPECT_EQ(a->boundingSphere.radius, 9);
    // The atomic goes first, while its geometry and frame still exist. Disposing of it frees
    // neither the test's geometry references nor the frame, so those are released separately.
    GpAtomicDispose(a);
    GpGeomDispose(other);
    GpGeomDispose(g);
    GxFrameDispose(f);
}

}  // namespace

namespace {

// Objects the game leaves alive are destroyed by the modules' close at halt,
// in module order, without touching freed ties or lights twice (sanitizer run).
TEST_F(Clumps, HaltDestroysWhatWasLeftAlive) {
    // Nothing made here is destroyed in the body, apart from the temporary material list. The real
    // check is the base tear-down that follows.
    GpClump* c = MakeClump();
    GpAtomic* loose = GpAtomicNew();
    GxFrame* looseFrame = GxFrameCreate();
    GpAtomicAttachFrame(loose, looseFrame);
    // The loose atomic shares its geometry with the clump, so at halt that geometry must outlast
    // whichever user is destroyed first.
    GpAtomicSetGeom(loose, Atomics(c)[0]->geometry, 0);
    GpLamp* lone = GpLampNew(gpLAMPAMBIENT);
    std::vector<GxV3d> pos;
    std::vector<GpGeomTriangle> tris;
    Grid(4, 4, 1, pos, tris);
    GpMtlArray mats;
    GpMtlArrayInit(&mats);
    GpMtl* m = GpMtlNew();
    GpMtlArrayAppend(&mats, m);
    // The list holds its own reference, so the creator's can be dropped at once.
    GpMtlDispose(m);
    GpWorldDesc d = {pos.data(),
                     static_cast<int32_t>(pos.size()),
                     nullptr,
                     nullptr,
                     tris.data(),
                     static_cast<int32_t>(tris.size()),
                     &mats,
                     0,
                     4};
    Bytes b = Written([&](GxStream* s) { return GpWorldDescStreamSave(&d, s) != 0; });
    // The material list is no longer needed once the bytes are written, because the world is read
    // from those bytes alone.
    GpMtlArrayClear(&mats);
    GpWorld* w = ReadWorld(b);
    ASSERT_NE(w, nullptr);
    GpWorldAddClump(w, c);
    GpAtomicBindWorld(w, loose);
    GpWorldAddLight(w, lone);
    GxFrameSyncAll();
    // Confirms that the clump's atomic really is tied into the world. Without ties, the halt would
    // have nothing to undo and the test would pass without proving anything.
    EXPECT_FALSE(GxLinkEmpty(&Atomics(c)[0]->ties));
    // The clump stays in the world and the world stays alive until halt.
}

}  // namespace
