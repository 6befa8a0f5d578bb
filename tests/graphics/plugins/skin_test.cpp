// Skin records: building, weight and bone order, the geometry chunk written
// and read back byte for byte, the older per-atomic chunk, the pipeline an
// atomic gets after it is read, and malformed chunks refused cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "graphics/gpskin.h"
#include "world/world_support.h"

namespace skin_data_test {
namespace {

using world_test::Bytes;

// Shared setup for the skin tests: it brings the engine up with the skin plugin, builds one small
// geometry and one matching skin, and splices altered skin chunks into saved bytes. Skins are not
// tracked here; a test destroys a skin itself once it is off its geometry.
class SkinData : public world_test::WorldEngine {
protected:
    // The base engine is attached first and the skin plugin second. ASSERT_TRUE leaves just this
    // function on failure, which works because it returns void.
    void Attach() override {
        world_test::WorldEngine::Attach();
        ASSERT_TRUE(GpSkinPluginAttach());
    }
    void TearDown() override {
        // Disposal has to come before the base teardown, while the engine is still up. A test must
        // not dispose of a geometry in this list itself, or it would be released twice.
        for (GpGeom* g : geometries) GpGeomDispose(g);
        world_test::WorldEngine::TearDown();
    }

    // Six vertices, four triangles in two materials (two meshes).
    GpGeom* Geometry() {
        GpMtl* a = GpMtlNew();
        GpMtl* b = GpMtlNew();
        b->colour = {200, 10, 10, 255};
        GpGeom* g = GpGeomNew(6, 4, gpGEOMPOSITIONS | gpGEOMNORMALS | gpGEOMLIGHT);
        for (int i = 0; i < 6; ++i) {
            // Vertex i lies at (i, i mod 2, i / 2), so vertex 3 is at (3, 1, 1.5) and no two
            // vertices coincide.
            g->poses[0].positions[i] = {float(i), float(i % 2), 0.5f * float(i)};
            g->poses[0].normals[i] = {0, 1, 0};
        }
        const uint16_t t[4][3] = {{0, 1, 2}, {1, 3, 2}, {2, 3, 4}, {3, 5, 4}};
        for (int i = 0; i < 4; ++i) {
            g->triangles[i] = {{t[i][0], t[i][1], t[i][2]}, 0};
            // Triangles 0 and 1 take material a, 2 and 3 take b. That gives the two meshes which
            // the split data in Split has to match.
            GpGeomTriangleSetMtl(g, &g->triangles[i], i < 2 ? a : b);
        }
        GpGeomComputeSphere(g, 0);
        EXPECT_EQ(GpGeomUnlock(g), g);
        // The local material references are dropped once the triangles have been given theirs.
        GpMtlDispose(a);
        GpMtlDispose(b);
        geometries.push_back(g);
        return g;
    }

    static uint32_t Pack(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
        // The first slot goes into the lowest byte: Pack(3, 5, 9, 0) is 0x00090503. Written
        // little-endian, the bytes therefore appear in slot order.
        return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
    }

    // Ten bones; vertex weights chosen so that sorting and the used list can be worked by hand.
    GpSkinData* Skin() {
        // Each word holds the four bone numbers of a vertex and matches four entries of w. Bones 7
        // and 8 appear with weight zero alone (vertices 1 and 4), so the used list must come out
        // as 0 to 6 and 9. Vertices 0 and 4 are out of order on purpose, while vertex 1 starts
        // with a full weight.
        const uint32_t idx[6] = {Pack(3, 5, 9, 0), Pack(2, 7, 8, 1), Pack(4, 6, 0, 0),
                                 Pack(0, 1, 2, 3), Pack(8, 2, 0, 0), Pack(9, 0, 0, 0)};
        const float w[24] = {0.2f,  0.7f,  0.1f,  0,     1.0f, 0, 0, 0, 0.5f, 0.5f, 0, 0,
                             0.25f, 0.25f, 0.25f, 0.25f, 0,    1, 0, 0, 1,    0,    0, 0};
        GxMatrix m[10];
        for (int b = 0; b < 10; ++b) {
            // Clears the whole 64 bytes, including the words outside the four vectors, which the
            // assignments below do not set. Otherwise stack leftovers could end up in the matrices
            // passed on.
            std::memset(&m[b], 0, sizeof m[b]);
            m[b].right = {1, 0, 0};
            m[b].up = {0, 1, 0};
            m[b].at = {0, 0, 1};
            // The x position is the negated bone number, so a matrix read from the wrong place in
            // the chunk shows up at once; bone 3 has x = -3.
            m[b].pos = {-float(b), 0.5f, 0.25f * float(b)};
        }
        return GpSkinDataCreate(10, 6, 4, idx, w, m);
    }

    void Split(GpSkinData* s) {
        // One slot per bone, each below the bone limit of 6. Bones 7 and 8, which no weight uses,
        // hold 0xFF instead.
        const uint8_t remap[10] = {0, 1, 2, 3, 0, 1, 2, 0xFF, 0xFF, 3};
        // Pairs of first run and run count, one pair per mesh: mesh 0 takes runs 0 and 1, mesh 1
        // takes run 2.
        const uint8_t meshRuns[4] = {0, 2, 2, 1};
        // Pairs of first bone and bone count, one pair per run: bones 0 to 3, bone 9 alone, then
        // bones 4 to 6.
        const uint8_t boneRuns[6] = {0, 4, 9, 1, 4, 3};
        ASSERT_TRUE(GpSkinDataSetSplit(s, 6, 2, 3, remap, meshRuns, boneRuns));
    }

    Bytes Write(const GpGeom* g) {
        return world_test::Written([&](GxStream* s) { return GpGeomStreamSave(g, s) != nullptr; });
    }
    GpGeom* Read(const Bytes& b) {
        GpGeom* g = world_test::ReadGeom(b);
        // A geometry that was read joins the list for teardown; a refused read gives null, which
        // is passed on so that tests can check for it.
        if (g) geometries.push_back(g);
        return g;
    }

    // A skinned geometry's bytes with its skin chunk's payload replaced (lengths of the chunk,
    // its extension container and the geometry adjusted).
    static Bytes WithSkinPayload(const Bytes& skinned, const Bytes& payload) {
        const world_test::ChunkAt c = world_test::Nth(skinned, gpSKINPLUGINID);
        // EXPECT rather than ASSERT, since a function that returns a value cannot use the fatal
        // form.
        EXPECT_EQ(c.type, uint32_t(gpSKINPLUGINID));
        Bytes out(skinned.begin(), skinned.begin() + long(c.payload));
        out.insert(out.end(), payload.begin(), payload.end());
        out.insert(out.end(), skinned.begin() + long(c.payload + c.length), skinned.end());
        // Signed, because the new payload may be shorter than the old one. Dropping the eight
        // used-bone bytes, for example, gives -8.
        const int64_t delta = int64_t(payload.size()) - int64_t(c.length);
        world_test::Put32(out, c.head + 4, uint32_t(payload.size()));
        // A chunk encloses the skin chunk if it starts before it and ends no earlier. The headers
        // of such chunks lie ahead of the splice, so offsets taken from the old bytes still hold
        // in the new ones. The length is the second word of a header, hence head + 4.
        for (const world_test::ChunkAt& k : world_test::Chunks(skinned))
            if (k.head < c.head && k.payload + k.length >= c.payload + c.length)
                world_test::Put32(out, k.head + 4, uint32_t(int64_t(k.length) + delta));
        return out;
    }

    // The skin chunk's payload inside a geometry's bytes (empty without one).
    static Bytes SkinPayload(const Bytes& geometry) {
        const world_test::ChunkAt c = world_test::Nth(geometry, gpSKINPLUGINID);
        if (c.type != uint32_t(gpSKINPLUGINID)) return {};
        return Bytes(geometry.begin() + long(c.payload), geometry.begin() + long(c.payload + c.length));
    }

    // Filled by Geometry and Read, and by tests that create a geometry directly; emptied of its
    // owners' duty in TearDown.
    std::vector<GpGeom*> geometries;
};

TEST_F(SkinData, BuildingSortsWeightsAndFindsTheUsedBones) {
    GpSkinData* s = Skin();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->boneCount, 10);
    EXPECT_EQ(s->maxWeights, 4);
    // Bones of non-zero weights only, ascending.
    const std::vector<uint8_t> used(s->usedBones, s->usedBones + s->usedBoneCount);
    EXPECT_EQ(used, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 9}));
    // (0.2, 0.7, 0.1, 0) on (3, 5, 9, 0) becomes (0.7, 0.2, 0.1, 0) on (5, 3, 9, 0).
    EXPECT_FLOAT_EQ(s->vertexWeights[0], 0.7f);
    EXPECT_FLOAT_EQ(s->vertexWeights[1], 0.2f);
    EXPECT_FLOAT_EQ(s->vertexWeights[2], 0.1f);
    EXPECT_EQ(s->vertexIndices[0], Pack(5, 3, 9, 0));
    // A first weight of 1.0 keeps its order, zero weights and all.
    EXPECT_EQ(s->vertexIndices[1], Pack(2, 7, 8, 1));
    // (0, 1, 0, 0) on (8, 2, 0, 0) is sorted: the 1 goes first with its bone.
    EXPECT_EQ(s->vertexIndices[4], Pack(2, 8, 0, 0));
    // Weights lie four to a vertex whatever the vertex uses, so index 16 is the first weight of
    // vertex 4.
    EXPECT_FLOAT_EQ(s->vertexWeights[16], 1.0f);
    EXPECT_EQ(GpSkinInverseBindMatrices(s), s->inverseBind);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->inverseBind) % 16, 0u);
    GpGeom* g = Geometry();
    GpSkinGeometryAssignSkin(g, s);
    EXPECT_EQ(GpSkinGeometryQuerySkin(g), s);

    // Assigning the skin the geometry already holds does not sort again.
    std::swap(s->vertexWeights[8], s->vertexWeights[9]);
    // Vertex 2 had (0.5, 0.5) at indices 8 and 9. With 0.1 in front it is out of order, and
    // another sort would bring 0.5 back to index 8.
    s->vertexWeights[8] = 0.1f;
    GpSkinGeometryAssignSkin(g, s);
    EXPECT_FLOAT_EQ(s->vertexWeights[8], 0.1f);

    // Bad builds: a weight on a bone past the count, no bones, five weights.
    const uint32_t bad = Pack(10, 0, 0, 0);
    const float w[4] = {1, 0, 0, 0};
    EXPECT_EQ(GpSkinDataCreate(10, 1, 1, &bad, w, s->inverseBind), nullptr);
    EXPECT_EQ(GpSkinDataCreate(0, 1, 1, &bad, w, s->inverseBind), nullptr);
    EXPECT_EQ(GpSkinDataCreate(10, 1, 5, &bad, w, s->inverseBind), nullptr);
}

// A skin replaced on a geometry is not destroyed: whoever holds it keeps it
// whole until it destroys it itself.
TEST_F(SkinData, AReplacedSkinStaysWithItsHolder) {
    GpGeom* g = Geometry();
    GpSkinData* first = Skin();
    GpSkinData* second = Skin();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    GpSkinGeometryAssignSkin(g, first);
    GpSkinGeometryAssignSkin(g, second);
    EXPECT_EQ(GpSkinGeometryQuerySkin(g), second);
    // The first record is not handed out again and its arrays are still its own.
    GpSkinData* third = Skin();
    EXPECT_NE(third, first);
    EXPECT_EQ(first->boneCount, 10);
    ASSERT_NE(first->usedBones, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(first->usedBones, first->usedBones + first->usedBoneCount),
              (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 9}));
    GpSkinDataDestroy(first);
    GpSkinDataDestroy(third);
    // Taking the skin away leaves it to its holder too.
    GpSkinGeometryAssignSkin(g, nullptr);
    EXPECT_EQ(GpSkinGeometryQuerySkin(g), nullptr);
    EXPECT_EQ(second->boneCount, 10);
    EXPECT_EQ(second->usedBones[second->usedBoneCount - 1], 9);
    // Destroyed by the test because the geometry let go of it above; the later disposal of the
    // geometry no longer concerns it.
    GpSkinDataDestroy(second);
}

TEST_F(SkinData, ChunkIsWrittenAsLaidOutAndReadBackByteForByte) {
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "with split data" : "without split data");
        GpGeom* g = Geometry();
        GpSkinData* s = Skin();
        if (split) Split(s);
        GpSkinGeometryAssignSkin(g, s);
        const Bytes first = Write(g);
        // With 8 used bones, 6 vertices and 10 bones this comes to 784 bytes, and the split tables
        // add 20 to make 804.
        const Bytes payload = SkinPayload(first);
        // 4 + U + 20V + 64B + 12, plus B + 2M + 2R with split data.
        ASSERT_EQ(payload.size(), 4u + 8 + 20 * 6 + 64 * 10 + 12 + (split ? 10 + 4 + 6 : 0));
        EXPECT_EQ(payload[0], 10);
        EXPECT_EQ(payload[1], 8);
        EXPECT_EQ(payload[2], 4);
        EXPECT_EQ(payload[3], 0);
        EXPECT_EQ(Bytes(payload.begin() + 4, payload.begin() + 12), (Bytes{0, 1, 2, 3, 4, 5, 6, 9}));
        EXPECT_EQ(GxGetLE32(&payload[12]), Pack(5, 3, 9, 0));
        float w0;
        // The weights follow the 4 header bytes, 8 used bones and 6 index words of 4 bytes, so
        // they start at byte 36.
        std::memcpy(&w0, &payload[12 + 24], 4);
        EXPECT_FLOAT_EQ(w0, 0.7f);
        // Bone 3's matrix: pos x at word 12 of the matrix.
        float px;
        // Indices and weights take 24 + 96 = 120 bytes after byte 12, so the matrices start at
        // 132. Bone 3 is 192 bytes further on and its x position 48 bytes into the matrix, at byte
        // 372.
        std::memcpy(&px, &payload[12 + 120 + 64 * 3 + 48], 4);
        EXPECT_FLOAT_EQ(px, -3.0f);
        // Byte 772 holds three words: bone limit, mesh count and run count. They are present even
        // without split data, as zeros, and then end the payload.
        const size_t head = 12 + 120 + 640;
        EXPECT_EQ(GxGetLE32(&payload[head]), split ? 6u : 0u);
        EXPECT_EQ(GxGetLE32(&payload[head + 4]), split ? 2u : 0u);
        EXPECT_EQ(GxGetLE32(&payload[head + 8]), split ? 3u : 0u);
        if (split) {
            // The remap table starts right after those three words, so this is the slot of bone 7.
            EXPECT_EQ(payload[head + 12 + 7], 0xFF);
        }

        GpGeom* back = Read(first);
        ASSERT_NE(back, nullptr);
        GpSkinData* r = GpSkinGeometryQuerySkin(back);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->usedBoneCount, 8);
        EXPECT_EQ(r->meshCount, split ? 2 : 0);
        EXPECT_EQ(r->boneLimit, split ? 6 : 0);
        // Comparing the whole geometry, not just the skin payload, also catches wrong lengths in
        // the chunks around it.
        EXPECT_EQ(Write(back), first);
    }
    // A geometry without a skin writes no skin chunk.
    EXPECT_TRUE(SkinPayload(Write(Geometry())).empty());
}

TEST_F(SkinData, AStoredUsedCountOfZeroIsRebuiltFromTheWeights) {
    GpGeom* g = Geometry();
    GpSkinGeometryAssignSkin(g, Skin());
    const Bytes payload = SkinPayload(Write(g));
    // Drop the used list and store U = 0; W stays the header's (here 3, less than the data uses).
    Bytes p;
    p.push_back(10);
    p.push_back(0);
    p.push_back(3);
    p.push_back(0);
    // Skips the old 4-byte header and the 8 used bones, so the indices now follow the new header
    // directly. Vertex 3 still has four non-zero weights although the header says 3.
    p.insert(p.end(), payload.begin() + 12, payload.end());
    GpGeom* back = Read(WithSkinPayload(Write(g), p));
    ASSERT_NE(back, nullptr);
    GpSkinData* s = GpSkinGeometryQuerySkin(back);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(s->usedBones, s->usedBones + s->usedBoneCount),
              (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 9}));
    EXPECT_EQ(s->maxWeights, 3);
}

TEST_F(SkinData, MalformedChunksFailTheReadCleanly) {
    GpGeom* g = Geometry();
    GpSkinData* s = Skin();
    Split(s);
    GpSkinGeometryAssignSkin(g, s);
    const Bytes plain = Write(g);
    const Bytes good = SkinPayload(plain);
    // The untouched payload must pass through the same splice and be accepted; otherwise the
    // refusals below could come from the splicing and prove nothing.
    ASSERT_NE(Read(WithSkinPayload(plain, good)), nullptr);
    // Byte offsets into the split payload: indices 12, weights 36, split header 772, remap 784,
    // mesh runs 794 and bone runs 798, with the end at 804.
    const size_t idx = 12, wts = 12 + 24, head = 12 + 120 + 640, remap = head + 12, meshRuns = remap + 10,
                 boneRuns = meshRuns + 4;
    auto put32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
    };
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Several edits go just one past a limit. Bone run 1 starts at bone 9, so a count of 2 reaches
    // bone 10 of ten; mesh 1 starts at run 2, so a count of 2 needs run 3 of three; slot 6 equals
    // the bone limit.
    const std::vector<Case> cases = {
        {"weighted bone index equal to the bone count", [&](Bytes& b) { b[idx] = 10; }},
        {"weighted bone index 255", [&](Bytes& b) { b[idx + 1] = 255; }},
        {"used bone past the count", [&](Bytes& b) { b[4 + 7] = 12; }},
        {"no weights per vertex", [&](Bytes& b) { b[2] = 0; }},
        {"five weights per vertex", [&](Bytes& b) { b[2] = 5; }},
        {"NaN weight", [&](Bytes& b) { std::memcpy(&b[wts], &nan, 4); }},
        {"negative weight",
         [&](Bytes& b) {
             const float m = -0.5f;
             std::memcpy(&b[wts + 4], &m, 4);
         }},
        {"bone limit 0", [&](Bytes& b) { put32(b, head, 0); }},
        {"bone limit past the bones", [&](Bytes& b) { put32(b, head, 11); }},
        {"remap slot past the bone limit", [&](Bytes& b) { b[remap + 2] = 6; }},
        {"bone run of no bones", [&](Bytes& b) { b[boneRuns + 1] = 0; }},
        {"bone run past the bones", [&](Bytes& b) { b[boneRuns + 3] = 2; }},
        {"mesh runs past the run count", [&](Bytes& b) { b[meshRuns + 3] = 2; }},
        {"split data for one mesh of two",
         [&](Bytes& b) {
             put32(b, head + 4, 1);
             // Removing the second mesh's pair keeps the payload length in step with the lowered
             // count. What remains wrong is that the geometry has two meshes.
             b.erase(b.begin() + long(meshRuns + 2), b.begin() + long(meshRuns + 4));
         }},
        {"negative run count", [&](Bytes& b) { put32(b, head + 8, 0xFFFFFFFFu); }},
        {"one byte short", [&](Bytes& b) { b.pop_back(); }},
        {"four bytes too many", [&](Bytes& b) { b.insert(b.end(), 4, 0); }},
        {"only the header", [&](Bytes& b) { b.resize(4); }},
        {"more used bones than bones", [&](Bytes& b) { b[1] = 11; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case edits a fresh copy, so faults do not add up from one case to the next.
        Bytes p = good;
        c.edit(p);
        // The splice corrects the enclosing lengths, so a payload that is too short or too long is
        // a fault of the skin chunk itself and not of the container around it.
        EXPECT_EQ(Read(WithSkinPayload(plain, p)), nullptr);
    }
}

TEST_F(SkinData, OlderAtomicChunkIsReadIntoTheGeometryUnlessItHasASkin) {
    GpGeom* g = Geometry();
    GpAtomic* atomic = GpAtomicNew();
    GpAtomicSetGeom(atomic, g, 0);
    // B = 3, a skipped word, indices, weights, per bone 12 skipped bytes and the matrix.
    Bytes p;
    auto put = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) p.push_back(uint8_t(v >> (8 * k)));
    };
    auto putf = [&](float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        put(v);
    };
    put(3);
    put(0xDEADBEEF);
    // No vertex has weight beyond its second slot, which is why the weight count found from the
    // data must be 2.
    const uint32_t idx[6] = {Pack(0, 1, 0, 0), Pack(2, 0, 0, 0), Pack(1, 2, 0, 0),
                             Pack(0, 0, 0, 0), Pack(2, 1, 0, 0), Pack(1, 0, 0, 0)};
    const float w[6][4] = {{0.5f, 0.5f, 0, 0}, {1, 0, 0, 0}, {0.3f, 0.7f, 0, 0},
                           {1, 0, 0, 0},       {1, 0, 0, 0}, {1, 0, 0, 0}};
    for (uint32_t i : idx) put(i);
    for (const auto& v : w)
        for (float f : v) putf(f);
    for (int b = 0; b < 3; ++b) {
        for (int k = 0; k < 3; ++k) put(0x11111111u);
        // Elements 0, 5, 10 and 15 are the diagonal ones and element 12 is the x position, set to
        // b + 1. Bone 2 must therefore read back with x = 3.
        for (int k = 0; k < 16; ++k) putf(k == 12 ? float(b + 1) : (k % 5 == 0 ? 1.0f : 0.0f));
    }
    Bytes chunk;
    auto putc = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) chunk.push_back(uint8_t(v >> (8 * k)));
    };
    const uint32_t stamp = GxStreamStampEncode(0x36003, 0);
    putc(3);
    // The container's length covers the inner chunk's 12-byte header as well as its payload.
    putc(uint32_t(12 + p.size()));
    putc(stamp);
    putc(gpSKINPLUGINID);
    putc(uint32_t(p.size()));
    putc(stamp);
    chunk.insert(chunk.end(), p.begin(), p.end());
    // Captures the atomic variable by reference, so a later swap changes which atomic is read
    // into. Every call opens a new stream and so starts at the first byte; the const_cast serves a
    // buffer that is opened for reading.
    auto readInto = [&](const Bytes& bytes) {
        GxMemoryBuffer in = {const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size())};
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &in);
        const bool ok = GxExtensionRegistryReadChunks(GpAtomicRegistry(), s, atomic) != nullptr;
        GxStreamClose(s, nullptr);
        return ok;
    };
    ASSERT_TRUE(readInto(chunk));
    GpSkinData* s = GpSkinGeometryQuerySkin(g);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->boneCount, 3);
    EXPECT_EQ(s->maxWeights, 2);  // found from the data
    EXPECT_EQ(std::vector<uint8_t>(s->usedBones, s->usedBones + s->usedBoneCount), (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_EQ(s->vertexIndices[2], Pack(2, 1, 0, 0));  // (0.3, 0.7) sorted
    EXPECT_FLOAT_EQ(s->inverseBind[2].pos.x, 3.0f);
    // The atomic chunk is never written.
    const Bytes written = world_test::Written(
        [&](GxStream* st) { return GxExtensionRegistryWriteChunks(GpAtomicRegistry(), st, atomic) != nullptr; });
    EXPECT_EQ(world_test::Nth(written, gpSKINPLUGINID).type, 0u);
    // A second read skips the chunk: the geometry keeps its skin.
    ASSERT_TRUE(readInto(chunk));
    EXPECT_EQ(GpSkinGeometryQuerySkin(g), s);
    // A bone index past B (with a weight) fails.
    GpAtomic* other = GpAtomicNew();
    GpGeom* g2 = Geometry();
    GpAtomicSetGeom(other, g2, 0);
    // After the swap readInto targets the atomic holding g2, which has no skin yet. With the first
    // atomic the chunk would be skipped and the bad index never reached.
    std::swap(atomic, other);
    // Two 12-byte headers, the bone count and the skipped word put the indices at byte 32. Byte 44
    // is thus the first slot of vertex 3, whose weight is 1, and bone 3 is one past the three
    // bones.
    chunk[36 + 8] = 3;
    EXPECT_FALSE(readInto(chunk));
    EXPECT_EQ(GpSkinGeometryQuerySkin(g2), nullptr);
    GpAtomicDispose(atomic);
    GpAtomicDispose(other);
}

TEST_F(SkinData, ReadAtomicsGetTheSkinPipelineAndCopiesKeepTheirHierarchy) {
    ASSERT_NE(GpSkinPipelineGet(gpSKINPIPEGENERIC), nullptr);
    GpGeom* g = Geometry();
    GpSkinGeometryAssignSkin(g, Skin());
    GpClump* clump = GpClumpNew();
    GxFrame* root = GxFrameCreate();
    GpClumpSetFrame(clump, root);
    GpAtomic* skinned = GpAtomicNew();
    GpAtomicSetGeom(skinned, g, 0);
    GpAtomicAttachFrame(skinned, root);
    GpClumpInsertAtomic(clump, skinned);
    GpAtomic* plainAtomic = GpAtomicNew();
    GpAtomicSetGeom(plainAtomic, Geometry(), 0);
    GpAtomicAttachFrame(plainAtomic, root);
    GpClumpInsertAtomic(clump, plainAtomic);
    const Bytes bytes = world_test::Written([&](GxStream* s) { return GpClumpStreamSave(clump, s) != nullptr; });
    GpClumpDestroy(clump);
    GpClump* back = world_test::ReadClump(bytes);
    ASSERT_NE(back, nullptr);
    int skinnedSeen = 0;
    GpClumpForAllAtomics(
        back,
        [](GpAtomic* a, void* data) -> GpAtomic* {
            const bool skin = GpSkinGeometryQuerySkin(a->geometry) != nullptr;
            // Checks both sides: the skinned atomic has the generic skin pipeline and the plain
            // one has none.
            EXPECT_EQ(a->pipeline, skin ? GpSkinPipelineGet(gpSKINPIPEGENERIC) : nullptr);
            *static_cast<int*>(data) += skin;
            return a;
        },
        &skinnedSeen);
    // Without this count the callback's checks would also pass if the skin had been lost in the
    // round trip.
    EXPECT_EQ(skinnedSeen, 1);
    GpClumpDestroy(back);

    // Rights with type 2 fall back to the generic pipeline without material effects.
    GpAtomic* a = GpAtomicNew();
    GpAtomicSetGeom(a, g, 0);
    EXPECT_NE(GxExtensionRegistryGrantRights(GpAtomicRegistry(), gpSKINPLUGINID, a, 2), nullptr);
    EXPECT_EQ(a->pipeline, GpSkinPipelineGet(gpSKINPIPEGENERIC));
    // A duplicate carries the same hierarchy binding.
    auto* fake = reinterpret_cast<GpHAnimHierarchy*>(uintptr_t(0x1000));
    GpSkinAtomicBindHierarchy(a, fake);
    GpAtomic* copy = GpAtomicDuplicate(a);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(GpSkinAtomicGetHierarchy(copy), fake);
    GpSkinAtomicBindHierarchy(a, nullptr);
    EXPECT_EQ(GpSkinAtomicGetHierarchy(a), nullptr);
    GpAtomicDispose(copy);
    GpAtomicDispose(a);
}

// A native geometry keeps only the bone count of a platform-9 struct chunk and writes no skin chunk; another
// version window posts the version error, another platform fails quietly.
TEST_F(SkinData, NativeGeometriesReadTheBoneCountOnly) {
    struct Case {
        uint32_t version, platform;
        bool ok;
        uint32_t error;
    };
    // The error 0x80000000 is expected for the good read as well as for the wrong platform, so it
    // stands for nothing posted. The versions 0x34000 and 0x37003 lie on either side of the
    // accepted 0x36003.
    for (const Case& c : {Case{0x36003, 9, true, 0x80000000u}, Case{0x34000, 9, false, 0x80000004u},
                          Case{0x37003, 9, false, 0x80000004u}, Case{0x36003, 8, false, 0x80000000u}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << " platform " << c.platform);
        GpGeom* g = GpGeomNew(0, 0, gpGEOMNATIVE);
        ASSERT_NE(g, nullptr);
        geometries.push_back(g);
        Bytes b;
        auto put = [&](uint32_t v) {
            for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
        };
        const uint32_t stamp = GxStreamStampEncode(c.version, 0);
        put(3);
        // Lengths nest: 8 bytes of platform and bone count, 20 with the struct chunk's header, 32
        // with the skin chunk's header too.
        put(12 + 12 + 8);
        put(stamp);
        put(gpSKINPLUGINID);
        put(12 + 8);
        put(stamp);
        put(1);
        put(8);
        put(stamp);
        put(c.platform);
        put(17);
        GxErrorInfo e;
        // Takes away any error left by earlier work, so that the second take below reports this
        // read alone.
        GxErrorTake(&e);
        GxMemoryBuffer in = {b.data(), uint32_t(b.size())};
        GxStream* st = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &in);
        const bool read = GxExtensionRegistryReadChunks(GpGeomRegistry(), st, g) != nullptr;
        GxStreamClose(st, nullptr);
        EXPECT_EQ(read, c.ok);
        GxErrorTake(&e);
        EXPECT_EQ(uint32_t(e.errorCode), c.error);
        GpSkinData* skin = GpSkinGeometryQuerySkin(g);
        if (c.ok) {
            ASSERT_NE(skin, nullptr);
            EXPECT_EQ(skin->boneCount, 17);
            EXPECT_EQ(skin->usedBoneCount, 0);
            const Bytes written = world_test::Written(
                [&](GxStream* out) { return GxExtensionRegistryWriteChunks(GpGeomRegistry(), out, g) != nullptr; });
            EXPECT_EQ(world_test::Nth(written, gpSKINPLUGINID).type, 0u);
        } else {
            EXPECT_EQ(skin, nullptr);
        }
    }
}

}  // namespace
}  // namespace skin_data_test
