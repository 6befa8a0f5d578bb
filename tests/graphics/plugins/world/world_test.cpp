// Worlds: reading, writing back, malformed streams, partition boxes, the
// camera's visible-sector walk, ties of moving atomics and lights, rendering.
#include <cmath>
#include <map>
#include "world_support.h"

using namespace world_test;
using gx_test::TakeError;

namespace {

// Builds levels in code, writes them as world streams, reads them back and checks the result
// against slow recomputation from the source triangles and the split path of each sector.
// MakeLevel fills the arrays, BuildWorld sends them through a stream, and Paths records the way to
// each leaf, from which boxes, ties and visible sectors are worked out again. Other tests damage
// single words of a good image and expect a null world with an error set. Frames must be synced
// before ties or visible sectors are read, and rendering needs the engine's current camera and
// world set.
uint32_t Code() { return static_cast<uint32_t>(TakeError().errorCode); }

// A generated level: a bumpy floor of w x h quads, walls and a ramp, two materials.
struct Level {
    std::vector<GxV3d> pos;
    std::vector<GpGeomTriangle> tris;
    // One entry for each position, in the same order.
    std::vector<GpTexCoords> uv;
    // Filled and cleared inside BuildWorld, so it is empty between calls.
    GpMtlArray mats;
};

// The floor covers 0 to 2w in x and 0 to 2h in z. The same seed gives the same level within one
// standard library.
void MakeLevel(Level& L, int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> bump(-0.3f, 0.3f);
    Grid(w, h, 2.0f, L.pos, L.tris, 0);
    // At this point the list holds just the floor, so the wall and ramp added below are not bent.
    for (GxV3d& p : L.pos) p.y = bump(rng);
    // A wall along x = -1 and a ramp, in material 1.
    auto addPiece = [&](int pw, int ph, auto place) {
        // Grid appends the new triangles to the shared list, so the old length marks where those
        // to be renumbered start.
        size_t first = L.tris.size();
        // The piece gets its own position list, so Grid numbers its vertices from 0. The loop
        // below then shifts them by the number of positions already in the level.
        std::vector<GxV3d> piece;
        Grid(pw, ph, 2.0f, piece, L.tris, 1);
        auto offset = static_cast<uint16_t>(L.pos.size());
        for (size_t i = first; i < L.tris.size(); ++i)
            for (uint16_t& v : L.tris[i].v) v = static_cast<uint16_t>(v + offset);
        for (const GxV3d& p : piece) L.pos.push_back(place(p));
    };
    // The piece's x becomes height, so the wall is 8 units high and runs along the whole depth of
    // the floor.
    addPiece(4, h, [](const GxV3d& p) { return GxV3d{-1.0f, p.x, p.z}; });
    // The ramp spans x 8 to 14 and z 6 to 16, and rises from y = 0 to 5.
    addPiece(3, 5, [](const GxV3d& p) { return GxV3d{8.0f + p.x, 0.5f * p.z, 6.0f + p.z}; });
    for (size_t i = 0; i < L.pos.size(); ++i) L.uv.push_back({L.pos[i].x * 0.1f, L.pos[i].z * 0.1f});
}

// Writes the level as a description and reads the bytes back, so the world under test has passed
// through both writer and reader. A sector may hold at most maxPerSector triangles. The result is
// null if reading fails, and otherwise the caller disposes it.
GpWorld* BuildWorld(Level& L, int maxPerSector, uint32_t format = gpGEOMNORMALS | gpGEOMLIGHT) {
    GpMtlArrayInit(&L.mats);
    for (int i = 0; i < 2; ++i) {
        GpMtl* m = GpMtlNew();
        // Red is 100 for the first material and 200 for the second, which lets a test tell them
        // apart after a round trip.
        m->colour = {static_cast<uint8_t>(100 + 100 * i), 128, 64, 255};
        GpMtlArrayAppend(&L.mats, m);
        // The array still needs the material for the write below, so this gives up just the
        // creator's hold on it.
        GpMtlDispose(m);
    }
    GpWorldDesc d = {L.pos.data(),  static_cast<int32_t>(L.pos.size()),  L.uv.data(), nullptr,
                     L.tris.data(), static_cast<int32_t>(L.tris.size()), &L.mats,     format,
                     maxPerSector};
    Bytes b = Written([&](GxStream* s) { return GpWorldDescStreamSave(&d, s) != 0; });
    GpMtlArrayClear(&L.mats);
    return ReadWorld(b);
}

// For every sector, the splits on its path and the side taken.
struct PathStep {
    const GpWorldSplit* split;
    bool left;
};
// Walks the tree depth first with one shared path. Each leaf stores a copy, and the pop at the end
// returns the path to the state the caller had.
void Paths(const GpWorldNode* n, std::vector<PathStep>& path,
           std::map<const GpWorldLeaf*, std::vector<PathStep>>& out) {
    // A negative type marks a leaf, and other nodes are splits. The cast to either type depends on
    // this test.
    if (n->type < 0) {
        out[reinterpret_cast<const GpWorldLeaf*>(n)] = path;
        return;
    }
    auto* s = reinterpret_cast<const GpWorldSplit*>(n);
    path.push_back({s, true});
    Paths(s->left, path, out);
    // The same step now stands for the right side, so the path does not grow by a second entry for
    // one split.
    path.back().left = false;
    Paths(s->right, path, out);
    path.pop_back();
}

// Split type 0 selects x, 4 selects y and any other value z.
float Axis(const GxV3d& v, int32_t t) { return t == 0 ? v.x : t == 4 ? v.y : v.z; }

class Worlds : public WorldEngine {};

TEST_F(Worlds, RoundTripKeepsEveryTriangleAndWritesBackIdentically) {
    Level L;
    MakeLevel(L, 20, 16, 7);
    // The second pass asks for strips and leaves out normals and light, so the vertex layout
    // differs too.
    for (uint32_t format : {gpGEOMNORMALS | gpGEOMLIGHT, static_cast<uint32_t>(gpGEOMTRISTRIP)}) {
        GpWorld* w = BuildWorld(L, 40, format);
        ASSERT_NE(w, nullptr) << std::hex << Code();
        // Every described triangle sits in exactly one sector, winding and material kept.
        std::multiset<std::array<float, 10>> want, got;
        for (const GpGeomTriangle& t : L.tris) {
            std::array<float, 10> k{};
            // The source key starts at the smallest source index, which fixes one of the three
            // rotations and keeps the winding.
            Tri c = Canonical(t.v[0], t.v[1], t.v[2]);
            for (int i = 0; i < 3; ++i) {
                k[i * 3] = L.pos[c[i]].x;
                k[i * 3 + 1] = L.pos[c[i]].y;
                k[i * 3 + 2] = L.pos[c[i]].z;
            }
            k[9] = t.mtl;
            want.insert(k);
        }
        for (GpWorldLeaf* l : Leaves(w)) {
            EXPECT_LE(l->triangleCount, 40);
            ASSERT_NE(l->meshList, nullptr);
            for (uint32_t i = 0; i < l->triangleCount; ++i) {
                const GpGeomTriangle& t = l->triangles[i];
                // Rotate by the world positions' order of the source indices: compare as sets of rotations.
                std::array<float, 10> best{};
                bool first = true;
                // Sectors number their vertices anew, so the rotation used in the source is
                // unknown here. The three are tried in turn and one found among the wanted keys
                // wins.
                for (int r = 0; r < 3; ++r) {
                    std::array<float, 10> k{};
                    for (int j = 0; j < 3; ++j) {
                        const GxV3d& p = l->positions[t.v[(r + j) % 3]];
                        k[j * 3] = p.x;
                        k[j * 3 + 1] = p.y;
                        k[j * 3 + 2] = p.z;
                    }
                    k[9] = t.mtl;
                    // The first rotation is kept as a fallback. A triangle that matches nothing
                    // therefore still enters the set and makes the comparison fail.
                    if (first || want.count(k)) best = k, first = false;
                }
                got.insert(best);
            }
        }
        EXPECT_EQ(got, want);
        Bytes second = WriteWorld(w);
        ASSERT_FALSE(second.empty());
        // The stream size leaves out the world's own chunk header of 12 bytes.
        EXPECT_EQ(second.size(), GpWorldStreamSize(w) + 12);
        GpWorld* again = ReadWorld(second);
        ASSERT_NE(again, nullptr);
        // Equal bytes after a second pass show that reading lost nothing the writer stores.
        EXPECT_EQ(WriteWorld(again), second);
        EXPECT_EQ(GpWorldLeafCount(again), GpWorldLeafCount(w));
        EXPECT_EQ(again->materials.count, 2);
        EXPECT_EQ(again->materials.entries[1]->colour.red, 200);
        GpWorldDispose(again);
        GpWorldDispose(w);
    }
}

TEST_F(Worlds, PartitionBoxesFollowTheSplitExtents) {
    Level L;
    MakeLevel(L, 16, 16, 3);
    GpWorld* w = BuildWorld(L, 16);
    ASSERT_NE(w, nullptr);
    std::vector<PathStep> path;
    std::map<const GpWorldLeaf*, std::vector<PathStep>> paths;
    Paths(w->root, path, paths);
    ASSERT_GT(paths.size(), 8u);
    for (auto& [leaf, steps] : paths) {
        // Starts from the world's box and narrows one side for each split on the path. Steps go
        // from the root down, so a deeper split on the same axis replaces the bound set by an
        // earlier one.
        GxBoundBox expect = w->bbox;
        for (const PathStep& s : steps) {
            // Picks the field to narrow by reference: a left child gets a new upper bound, a right
            // child a new lower one.
            float& bound = s.left ? (s.split->type == 0   ? expect.sup.x
                                     : s.split->type == 4 ? expect.sup.y
                                                          : expect.sup.z)
                                  : (s.split->type == 0   ? expect.inf.x
                                     : s.split->type == 4 ? expect.inf.y
                                                          : expect.inf.z);
            bound = s.left ? s.split->leftValue : s.split->rightValue;
        }
        EXPECT_EQ(leaf->partitionBox.sup.x, expect.sup.x);
        EXPECT_EQ(leaf->partitionBox.inf.z, expect.inf.z);
        EXPECT_EQ(leaf->partitionBox.inf.x, expect.inf.x);
    }
    // Without the extents flag both children are bounded by the split value.
    Bytes b = WriteWorld(w);
    ChunkAt s = StructOf(b, gxID_WORLD);
    // Clears one flag in the format word of the world's struct and leaves the rest of the image as
    // it was.
    Put32(b, s.payload + 36, GxGetLE32(&b[s.payload + 36]) & ~gpWORLDSPLITEXTENTS);
    GpWorld* plain = ReadWorld(b);
    ASSERT_NE(plain, nullptr);
    // The root is a split here, since the world was found to have more than eight leaves.
    auto* top = reinterpret_cast<GpWorldSplit*>(plain->root);
    EXPECT_EQ(top->leftValue, top->value);
    EXPECT_EQ(top->rightValue, top->value);
    GpWorldDispose(plain);
    GpWorldDispose(w);
}

// Writes a world whose tree is a chain of `planes` plane sectors, each with an empty sector on the left.
Bytes ChainWorld(int planes) {
    return Written([&](GxStream* s) {
        // The payload of an empty leaf is 68 bytes: a struct header, 44 bytes of struct and the
        // header of an empty extension chunk.
        auto leafSize = [] { return 12u + 44u + 12u; };
        std::vector<uint32_t> sizes(planes + 1);
        sizes[planes] = leafSize();
        // Sizes are worked out from the deepest node up, because a split's payload contains its
        // right child. Each level adds 12 + 24 + 12 + 68 + 12 = 128 bytes, so the last split has
        // 128 + 68 = 196.
        for (int i = planes - 1; i >= 0; --i) sizes[i] = 12 + 24 + 12 + leafSize() + 12 + sizes[i + 1];
        GpMtlArray none = {nullptr, 0, 0};
        uint32_t total = 12 + 64 + 12 + GpMtlArrayStreamSize(&none) + 12 + sizes[0] + 12;
        uint8_t world[64] = {};
        // The announced counts must agree with the tree: a chain of n planes has n + 1 leaves.
        GxPutLE32(world + 24, planes);
        GxPutLE32(world + 28, planes + 1);
        // All zero, so the leaf announces no triangles and no vertices.
        uint8_t leaf[44] = {};
        bool ok = GxStreamPutChunkHead(s, gxID_WORLD, total, gxLIBRARYVERSION, 0) &&
                  GxStreamPutChunkHead(s, 1, 64, gxLIBRARYVERSION, 0) && GxStreamWriteBytes(s, world, 64) &&
                  GpMtlArrayStreamSave(&none, s);
        auto putLeaf = [&] {
            return GxStreamPutChunkHead(s, gxID_LEAFSECTOR, leafSize(), gxLIBRARYVERSION, 0) &&
                   GxStreamPutChunkHead(s, 1, 44, gxLIBRARYVERSION, 0) && GxStreamWriteBytes(s, leaf, 44) &&
                   GxStreamPutChunkHead(s, gxID_PLUGINDATA, 0, gxLIBRARYVERSION, 0);
        };
        for (int i = 0; i < planes && ok; ++i) {
            uint8_t split[24] = {};
            // These words say whether the left and right child are leaves. The left one is in each
            // split, the right one just in the last.
            GxPutLE32(split + 8, 1);
            GxPutLE32(split + 12, i + 1 == planes ? 1 : 0);
            // Writes the split and its left leaf. The right child follows directly as the next
            // turn's split, or as the leaf written after the loop.
            ok = GxStreamPutChunkHead(s, gxID_SPLITSECTOR, sizes[i], gxLIBRARYVERSION, 0) &&
                 GxStreamPutChunkHead(s, 1, 24, gxLIBRARYVERSION, 0) && GxStreamWriteBytes(s, split, 24) && putLeaf();
        }
        return ok && putLeaf() && GxStreamPutChunkHead(s, gxID_PLUGINDATA, 0, gxLIBRARYVERSION, 0);
    });
}

TEST_F(Worlds, MalformedStreamsFailCleanly) {
    // The deepest tree the 63-entry walks can follow reads; one level more is refused.
    GpWorld* deep = ReadWorld(ChainWorld(63));
    ASSERT_NE(deep, nullptr) << std::hex << Code();
    // A chain of 63 planes ends in 64 leaves.
    EXPECT_EQ(GpWorldLeafCount(deep), 64);
    GpWorldDispose(deep);
    EXPECT_EQ(ReadWorld(ChainWorld(64)), nullptr);
    EXPECT_EQ(Code(), static_cast<uint32_t>(gpERRBADSTREAMDATA));

    Level L;
    MakeLevel(L, 8, 8, 5);
    GpWorld* w = BuildWorld(L, 30);
    ASSERT_NE(w, nullptr);
    // Kept unchanged, and each case below damages its own copy.
    const Bytes good = WriteWorld(w);
    GpWorldDispose(w);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> corrupt;
    } cases[] = {
        {"fewer sectors announced", [](Bytes& b) { Put32(b, StructOf(b, gxID_WORLD).payload + 28, 1); }},
        {"fewer plane sectors announced", [](Bytes& b) { Put32(b, StructOf(b, gxID_WORLD).payload + 24, 0); }},
        {"fewer vertices announced", [](Bytes& b) { Put32(b, StructOf(b, gxID_WORLD).payload + 20, 3); }},
        {"huge counts", [](Bytes& b) { Put32(b, StructOf(b, gxID_WORLD).payload + 16, 0x7fffffff); }},
        {"reserved word positive", [](Bytes& b) { Put32(b, StructOf(b, gxID_WORLD).payload + 32, 1); }},
        {"sector vertex count over 65535", [](Bytes& b) { Put32(b, StructOf(b, gxID_LEAFSECTOR).payload + 8, 70000); }},
        {"sector vertex count over its data",
         [](Bytes& b) { Put32(b, StructOf(b, gxID_LEAFSECTOR).payload + 8, 4000); }},
        {"triangle vertex index",
         [](Bytes& b) {
             // The triangles follow the 44-byte struct head and 24 bytes for each vertex. Valid
             // indices run from 0 to vc - 1, so vc is the first bad one.
             ChunkAt s = StructOf(b, gxID_LEAFSECTOR);
             uint32_t vc = GxGetLE32(&b[s.payload + 8]);
             Put16(b, s.payload + 44 + vc * (12 + 4 + 8), static_cast<uint16_t>(vc));
         }},
        {"triangle material",
         [](Bytes& b) {
             ChunkAt s = StructOf(b, gxID_LEAFSECTOR);
             uint32_t vc = GxGetLE32(&b[s.payload + 8]);
             // A triangle takes 8 bytes, three vertex words and then the material at offset 6.
             // With two materials, 2 is the first index out of range.
             Put16(b, s.payload + 44 + vc * (12 + 4 + 8) + 6, 2);
         }},
        {"material base", [](Bytes& b) { Put32(b, StructOf(b, gxID_LEAFSECTOR).payload, 2); }},
        {"split axis", [](Bytes& b) { Put32(b, StructOf(b, gxID_SPLITSECTOR).payload, 12); }},
        {"mesh total", [](Bytes& b) { Put32(b, Nth(b, gxID_MESHLIST).payload + 8, 5); }},
        {"version", [](Bytes& b) { Put32(b, StructOf(b, gxID_LEAFSECTOR).head + 8, GxStreamStampEncode(0x37003, 0)); }},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        c.corrupt(bad);
        EXPECT_EQ(ReadWorld(bad), nullptr) << c.what;
        // Code takes the pending error, so each case is judged by its own.
        EXPECT_NE(Code(), gxERRNOERROR) << c.what;
    }
    // The checks take several triangles and indices at once: a bad word is found in any position, and in the
    // tail that does not fill a whole step.
    ChunkAt sector = StructOf(good, gxID_LEAFSECTOR);
    const uint32_t vc = GxGetLE32(&good[sector.payload + 8]), tc = GxGetLE32(&good[sector.payload + 4]);
    // The positions 1, 2 and tc - 1 tested below need at least three triangles.
    ASSERT_GE(tc, 3u);
    const size_t triangles = sector.payload + 44 + vc * (12 + 4 + 8);
    for (uint32_t t : {1u, 2u, tc - 1}) {
        for (uint32_t word = 0; word < 4; ++word) {
            Bytes bad = good;
            // A vertex word one past the sector's vertices; a material word past the two materials.
            Put16(bad, triangles + 8 * t + 2 * word, static_cast<uint16_t>(word < 3 ? vc : 2));
            EXPECT_EQ(ReadWorld(bad), nullptr) << "triangle " << t << " word " << word;
            EXPECT_NE(Code(), gxERRNOERROR);
        }
        Bytes none = good;  // no material at all is allowed anywhere
        Put16(none, triangles + 8 * t + 6, gpNOMATERIAL);
        GpWorld* ok = ReadWorld(none);
        EXPECT_NE(ok, nullptr) << "triangle " << t << " without a material";
        if (ok) GpWorldDispose(ok);
    }
    ChunkAt list = Nth(good, gxID_MESHLIST);
    // Reads the number of meshes and the index count of the first one. The count has to reach 10
    // so that position 9 exists.
    const uint32_t meshes = GxGetLE32(&good[list.payload + 4]), first = GxGetLE32(&good[list.payload + 12]);
    ASSERT_GE(first, 10u);
    const size_t indices = list.payload + 12 + 8 * meshes;
    for (uint32_t at : {0u, 3u, 9u, first - 1}) {
        // One past the vertices, and a word whose low half alone would be a valid index.
        for (uint32_t value : {vc, 0x10000u, 0x80000000u}) {
            Bytes bad = good;
            Put32(bad, indices + 4 * at, value);
            EXPECT_EQ(ReadWorld(bad), nullptr) << "index " << at << " value " << value;
            EXPECT_NE(Code(), gxERRNOERROR);
        }
    }
    for (size_t cut = 12; cut < good.size(); cut += 97) {
        Bytes part(good.begin(), good.begin() + cut);
        // The outer length is set to match the cut, so the world chunk looks complete and the
        // reader has to notice the loss further in. A cut at 12 leaves an empty payload.
        Put32(part, 4, static_cast<uint32_t>(cut - 12));
        EXPECT_EQ(ReadWorld(part), nullptr) << cut;
        // Takes the error so that it is not left for the next cut.
        TakeError();
    }
}

TEST_F(Worlds, OldSectorVersionsStoreTheMaterialFirst) {
    std::vector<GxV3d> pos = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}};
    // The second triangle makes the sector keep all four vertices.
    std::vector<GpGeomTriangle> tris = {{{0, 1, 2}, 3}, {{1, 3, 2}, 0}};
    GpMtlArray mats;
    GpMtlArrayInit(&mats);
    for (int i = 0; i < 4; ++i) {
        GpMtl* m = GpMtlNew();
        GpMtlArrayAppend(&mats, m);
        GpMtlDispose(m);
    }
    GpWorldDesc d = {pos.data(), 4, nullptr, nullptr, tris.data(), 2, &mats, 0, 10};
    Bytes b = Written([&](GxStream* s) { return GpWorldDescStreamSave(&d, s) != 0; });
    GpMtlArrayClear(&mats);
    ChunkAt s = StructOf(b, gxID_LEAFSECTOR);
    // Without normals, colours or texture coordinates a vertex is just 12 bytes, so the first
    // triangle starts at 44 + 48 = 92 in the payload.
    size_t tri = s.payload + 44 + 4 * 12;
    // The four words are legal in either order, as there are four vertices and four materials.
    // Both versions therefore load, and the difference shows in the values.
    const uint16_t stored[4] = {3, 0, 1, 2};
    for (int i = 0; i < 4; ++i) Put16(b, tri + 2 * i, stored[i]);
    struct Case {
        uint32_t version;
        std::array<uint16_t, 4> expect;  // v0, v1, v2, material
    } cases[] = {{0x35000, {0, 1, 2, 3}}, {0x36002, {3, 0, 1, 2}}};
    for (const Case& c : cases) {
        Bytes v = b;
        // Changes the version stamp in the header of the sector's struct chunk, and no other
        // chunk.
        Put32(v, s.head + 8, GxStreamStampEncode(c.version, 0));
        GpWorld* w = ReadWorld(v);
        ASSERT_NE(w, nullptr) << std::hex << c.version;
        // Two triangles fit under the limit of ten a sector, so the root itself is a leaf.
        auto* leaf = reinterpret_cast<GpWorldLeaf*>(w->root);
        const GpGeomTriangle& t = leaf->triangles[0];
        EXPECT_EQ((std::array<uint16_t, 4>{t.v[0], t.v[1], t.v[2], t.mtl}), c.expect);
        GpWorldDispose(w);
    }
}

// ---- membership ----

class Membership : public Worlds {
protected:
    void SetUp() override {
        Worlds::SetUp();
        MakeLevel(level, 24, 24, 11);
        // A small limit of 12 triangles cuts the level into many sectors, which gives the tie and
        // visibility tests long paths.
        world = BuildWorld(level, 12);
        ASSERT_NE(world, nullptr);
        std::vector<PathStep> path;
        Paths(world->root, path, paths);
    }
    void TearDown() override {
        // TearDown also runs after SetUp has failed, when there may be no world.
        if (world) GpWorldDispose(world);
        Worlds::TearDown();
    }
    // Sectors a box reaches by the tie rule, sector by sector.
    std::set<const GpWorldLeaf*> BoxSectors(const GxV3d& m, const GxV3d& M) {
        std::set<const GpWorldLeaf*> out;
        for (auto& [leaf, steps] : paths) {
            bool in = true;
            // The box must reach the sector at each split on its path. With leftValue 10 and
            // rightValue 9, a box from 8 to 9.5 reaches both sides. Touching a bound exactly does
            // not count.
            for (const PathStep& s : steps)
                in = in && (s.left ? Axis(m, s.split->type) < s.split->leftValue
                                   : Axis(M, s.split->type) > s.split->rightValue);
            if (in) out.insert(leaf);
        }
        return out;
    }
    // Runs the given visit function and gathers the leaves in a set, so their order plays no part
    // in the comparison.
    template <class T>
    std::set<const GpWorldLeaf*> Tied(T* member, void (*visit)(T*, void (*)(GpWorldLeaf*, void*), void*)) {
        std::set<const GpWorldLeaf*> out;
        visit(
            member, [](GpWorldLeaf* l, void* d) { static_cast<std::set<const GpWorldLeaf*>*>(d)->insert(l); }, &out);
        return out;
    }
    Level level;
    GpWorld* world = nullptr;
    std::map<const GpWorldLeaf*, std::vector<PathStep>> paths;
};

TEST_F(Membership, TiesFollowMovingAtomicsAndLights) {
    GpClump* clump = GpClumpNew();
    GxFrame* root = GxFrameCreate();
    GpClumpSetFrame(clump, root);
    // The placeholder has a radius of 3. The atomic holds on to it after the test gives up its own
    // hold below.
    GpGeom* g = GpGeomNewPlaceholder(3.0f);
    GpAtomic* a = GpAtomicNew();
    GpAtomicAttachFrame(a, root);
    GpAtomicSetGeom(a, g, 0);
    GpGeomDispose(g);
    GpClumpInsertAtomic(clump, a);
    GxFrame* lampFrame = GxFrameCreate();
    // The lamp's frame hangs under the clump's root, so moving the root moves the lamp as well.
    GxFrameAddChild(root, lampFrame);
    GpLamp* lamp = GpLampNew(gpLAMPPOINT);
    lamp->radius = 7.0f;
    GpLampSetFrame(lamp, lampFrame);
    GpClumpInsertLamp(clump, lamp);
    GpLamp* sun = GpLampNew(gpLAMPDIRECTIONAL);
    GpClumpInsertLamp(clump, sun);

    GpWorldAddClump(world, clump);
    EXPECT_EQ(GpClumpWorld(clump), world);
    EXPECT_TRUE(GxLinkEmpty(&a->ties));  // ties come with the next sync
    std::mt19937 rng(5);
    // The range goes past the floor, which covers 0 to 48, so some steps place the atomic partly
    // or wholly outside it.
    std::uniform_real_distribution<float> where(-5.0f, 52.0f);
    for (int step = 0; step < 25; ++step) {
        GxV3d p = {where(rng), where(rng) * 0.1f, where(rng)};
        GxFrameTranslate(root, &p, gxCOMBINEREPLACE);
        GxV3d q = {where(rng) * 0.2f, 1, where(rng) * 0.2f};
        GxFrameTranslate(lampFrame, &q, gxCOMBINEREPLACE);
        // Ties are compared after this sync, since the frames have just been moved.
        GxFrameSyncAll();
        const GxSphere* s = GpAtomicWorldSphere(a);
        // The tie rule works on boxes, so the sphere is replaced by the box around it.
        GxV3d m = {s->center.x - s->radius, s->center.y - s->radius, s->center.z - s->radius};
        GxV3d M = {s->center.x + s->radius, s->center.y + s->radius, s->center.z + s->radius};
        EXPECT_EQ(Tied(a, GpAtomicVisitTiedLeaves), BoxSectors(m, M)) << step;
        // The position comes from the world matrix, because the lamp's own translation is relative
        // to the root.
        GxV3d lp = GxFrameGetLTM(lampFrame)->pos;
        EXPECT_EQ(Tied(lamp, GpLampVisitTiedLeaves),
                  BoxSectors({lp.x - 7, lp.y - 7, lp.z - 7}, {lp.x + 7, lp.y + 7, lp.z + 7}))
            << step;
        EXPECT_TRUE(GxLinkEmpty(&sun->ties));  // global lights are tied nowhere
    }
    // Light lists by kind.
    int lamps = 0;
    GpWorldVisitLamps(
        world, [](GpLamp* l, void* d) { return ++*static_cast<int*>(d), l; }, &lamps);
    EXPECT_EQ(lamps, 2);
    // The directional light is first in the global list, apart from the point light.
    EXPECT_EQ(world->globalLamps.next, &sun->inWorld);
    GpWorldRemoveClump(world, clump);
    EXPECT_TRUE(GxLinkEmpty(&a->ties));
    EXPECT_TRUE(GxLinkEmpty(&lamp->ties));
    EXPECT_EQ(GpAtomicWorld(a), nullptr);
    EXPECT_TRUE(GxLinkEmpty(&world->positionalLamps));
    // A second removal returns null and reports that the clump is not in the world.
    EXPECT_EQ(GpWorldRemoveClump(world, clump), nullptr);
    EXPECT_EQ(TakeError().errorCode, gpERRNOTINWORLD);
    GpClumpDestroy(clump);
}

TEST_F(Membership, VisibleSectorWalkMatchesBruteForce) {
    GxCamera* cam = GxCameraCreate();
    GxFrame* f = GxFrameCreate();
    GxCameraSetFrame(cam, f);
    GpWorldAddCamera(world, cam);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> unit(0, 1);
    int nonEmpty = 0;
    for (int trial = 0; trial < 200; ++trial) {
        GxV3d axis = {unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f};
        // Replacing the old matrix keeps each trial independent of the turns and moves before it.
        GxFrameTurn(f, &axis, unit(rng) * 360, gxCOMBINEREPLACE);
        GxV3d p = {unit(rng) * 60 - 6, unit(rng) * 10 - 2, unit(rng) * 60 - 6};
        GxFrameTranslate(f, &p, gxCOMBINEOUTER);
        GxCameraSetFarClipPlane(cam, 2 + unit(rng) * 40);
        GxV2d window = {0.2f + unit(rng), 0.2f + unit(rng)};
        GxCameraSetViewWindow(cam, &window);
        // Odd and even trials use opposite drawing orders. The comparison ignores order, so both
        // must give the same sectors.
        world->renderOrder = trial % 2 ? gpWORLDRENDERFRONT2BACK : gpWORLDRENDERBACK2FRONT;
        GxFrameSyncAll();
        GpCameraWorldData* d = GpCameraWorldDataGet(cam);
        // A multiset makes a sector listed twice by the walk show up as a difference.
        std::multiset<const GpWorldLeaf*> walk(d->visible, d->visible + d->count);
        // Brute force: each sector on its own, the walk's box rule along its path, then the six planes.
        std::multiset<const GpWorldLeaf*> brute;
        const GxV3d &m = cam->frustumBox.inf, &M = cam->frustumBox.sup;
        for (auto& [leaf, steps] : paths) {
            bool in = true;
            for (const PathStep& s : steps) {
                bool leftReach = Axis(m, s.split->type) - s.split->leftValue < 0;
                // The right side is also entered when neither side is reached, so the walk does
                // not end in a gap. With leftValue 10, rightValue 14 and a box from 11 to 13, both
                // tests fail and the walk goes right.
                bool rightReach = s.split->rightValue - Axis(M, s.split->type) < 0;
                in = in && (s.left ? leftReach : (rightReach || !leftReach));
            }
            for (const GxFrustumPlane& pl : cam->frustumPlanes) {
                const GxBoundBox& b = leaf->partitionBox;
                // Takes the box corner that lies furthest to the inner side of the plane. If even
                // this corner is outside, the whole box is, and the sector is dropped.
                GxV3d c = {pl.closestX ? b.inf.x : b.sup.x, pl.closestY ? b.inf.y : b.sup.y,
                           pl.closestZ ? b.inf.z : b.sup.z};
                if (pl.normal.x * c.x + pl.normal.y * c.y + pl.normal.z * c.z - pl.distance > 0) in = false;
            }
            if (in) brute.insert(leaf);
        }
        EXPECT_EQ(walk, brute) << trial;
        nonEmpty += !walk.empty();
        // No false negatives: a point inside the frustum lies in a visible sector's region.
        for (int k = 0; k < 20; ++k) {
            // Two numbers choose a point on the near and the far rectangle, and the third a point
            // on the line between them, which lies inside the frustum.
            float u = unit(rng), v = unit(rng), t = unit(rng);
            const GxV3d* c = cam->frustumCorners;
            auto lerp = [](GxV3d a, GxV3d b, float s) {
                return GxV3d{a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s};
            };
            GxV3d nearP = lerp(lerp(c[0], c[1], u), lerp(c[3], c[2], u), v);
            GxV3d farP = lerp(lerp(c[4], c[5], u), lerp(c[7], c[6], u), v);
            GxV3d q = lerp(nearP, farP, t);
            bool inWorld = false, seen = false;
            for (auto& [leaf, steps] : paths) {
                const GxBoundBox& b = leaf->partitionBox;
                // Partition boxes may overlap, so a point can fall into several, and one visible
                // sector among them is enough. Points in no box are not judged.
                if (q.x < b.inf.x || q.x > b.sup.x || q.y < b.inf.y || q.y > b.sup.y || q.z < b.inf.z || q.z > b.sup.z)
                    continue;
                inWorld = true;
                seen = seen || walk.count(leaf);
            }
            if (inWorld) {
                EXPECT_TRUE(seen) << trial << " point " << k;
            }
        }
    }
    // Empty results would match trivially, so more than 20 of the 200 trials must see something.
    EXPECT_GT(nonEmpty, 20);
    EXPECT_EQ(GpWorldRemoveCamera(world, cam), world);
    EXPECT_EQ(GpWorldRemoveCamera(world, cam), nullptr);
    GxCameraDispose(cam);
    GxFrameDispose(f);
}

TEST_F(Membership, RenderDrawsSectorsThenEachAtomicOnce) {
    GxCamera* cam = GxCameraCreate();
    GxFrame* f = GxFrameCreate();
    GxCameraSetFrame(cam, f);
    // Look straight down from above the middle of the floor.
    GxMatrix* m = GxFrameGetMatrix(f);
    m->right = {1, 0, 0};
    m->up = {0, 0, 1};
    m->at = {0, -1, 0};
    m->pos = {24, 30, 24};
    m->flags = gxMATRIXORTHONORMAL;
    GxFrameMarkDirty(f);
    // Reaches well past the floor, which lies about 30 units below the camera.
    GxCameraSetFarClipPlane(cam, 100);
    GpWorldAddCamera(world, cam);
    // A large atomic spanning many sectors.
    GpClump* clump = GpClumpNew();
    GxFrame* root = GxFrameCreate();
    GpClumpSetFrame(clump, root);
    GpAtomic* a = GpAtomicNew();
    // At radius 9 the atomic covers x and z from 15 to 33, which is several sectors.
    GpGeom* g = GpGeomNewPlaceholder(9.0f);
    GpAtomicSetGeom(a, g, 0);
    GpGeomDispose(g);
    GpAtomicAttachFrame(a, root);
    GpClumpInsertAtomic(clump, a);
    GxV3d at = {24, 0, 24};
    GxFrameTranslate(root, &at, gxCOMBINEREPLACE);
    GpWorldAddClump(world, clump);
    GxFrameSyncAll();
    int ties = 0;
    GpAtomicVisitTiedLeaves(
        a, [](GpWorldLeaf*, void* d) { ++*static_cast<int*>(d); }, &ties);
    // With ties to several sectors the atomic could be drawn once for each of them, and that is
    // what the count below rules out.
    ASSERT_GE(ties, 3);
    for (int frame = 0; frame < 2; ++frame) {
        // What the camera's begin update does for the world.
        GxEngineInstance->currentCamera = cam;
        GxEngineInstance->currentWorld = world;
        // The frame number moves on for each pass, and the atomic has to be drawn again in the
        // second one.
        ++GxEngineInstance->renderFrame;
        GpWorldRecordClear();
        GpWorldRender(world);
        GxEngineInstance->currentCamera = nullptr;
        GxEngineInstance->currentWorld = nullptr;
        int32_t n = 0;
        const GpWorldRecord* r = GpWorldRecordGet(&n);
        int sectors = 0, atomics = 0;
        // Kind 2 is a sector's record, and the rest are counted as atomics.
        for (int i = 0; i < n; ++i) (r[i].kind == 2 ? sectors : atomics)++;
        EXPECT_EQ(sectors, GpCameraWorldDataGet(cam)->count);
        EXPECT_GT(sectors, 0);
        EXPECT_EQ(atomics, 1) << frame;
    }
    // A world pipeline replaces the default for sectors without their own.
    GxRenderPipe* wp = GxRenderPipeNew();
    // The node's body is a plain function pointer, so its lambda cannot capture. A static counter
    // can be reached without that, but has to be reset for each run.
    static int hits;
    hits = 0;
    static const GxPipeOutputDef outs[1] = {{"Output", nullptr, 0}};
    static GxPipeNodeDef def = {"mine",  [](GxPipeNode*, const GxPipeRunParams*) -> GxBool { return ++hits, GX_TRUE; },
                                nullptr, nullptr,
                                nullptr, nullptr,
                                nullptr, nullptr,
                                0,       nullptr,
                                nullptr, 0,
                                outs,    0,
                                0,       0};
    // The pipeline is opened, given its single node and committed before the world refers to it.
    GxRenderPipeEdit(wp);
    GxRenderPipeAppendNodes(wp, nullptr, &def, nullptr);
    GxRenderPipeCommit(wp);
    world->pipeline = wp;
    GxEngineInstance->currentCamera = cam;
    GxEngineInstance->currentWorld = world;
    GpWorldRecordClear();
    GpWorldRender(world);
    GxEngineInstance->currentCamera = nullptr;
    GxEngineInstance->currentWorld = nullptr;
    // The node runs once for each visible sector, and the atomic adds no hit.
    EXPECT_EQ(hits, GpCameraWorldDataGet(cam)->count);
    // The world lets go of the pipeline before it is disposed, since TearDown still uses the
    // world.
    world->pipeline = nullptr;
    GxRenderPipeDispose(wp);
    // The clump and the camera leave the world before they are destroyed. The world itself is
    // disposed later, in TearDown.
    GpWorldRemoveClump(world, clump);
    GpClumpDestroy(clump);
    GpWorldRemoveCamera(world, cam);
    GxCameraDispose(cam);
    GxFrameDispose(f);
}

TEST_F(Membership, DefaultPipelinesCanBeReplacedAndRestored) {
    GxRenderPipe* device = GpAtomicDefaultPipeGet();
    ASSERT_NE(device, nullptr);
    GxRenderPipe* mine = GxRenderPipeNew();
    GpAtomicDefaultPipeSet(mine);
    EXPECT_EQ(GpAtomicDefaultPipeGet(), mine);
    // Setting null brings back the pipeline that was the default at the start, and the replacement
    // is disposed after that.
    GpAtomicDefaultPipeSet(nullptr);
    EXPECT_EQ(GpAtomicDefaultPipeGet(), device);
    GxRenderPipeDispose(mine);
    // Attaching again once the engine is open is refused.
    EXPECT_FALSE(GpWorldPluginAttach());
    // Takes the error left by the refused attach.
    TakeError();
}

}  // namespace
