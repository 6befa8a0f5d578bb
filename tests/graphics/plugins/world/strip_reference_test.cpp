// The strip builder against a plain reference of the same greedy rules
// (pairwise edge search, per-strip vectors, linear joins). Both must give the
// same indices, index for index, on meshes that stress each rule: grids,
// fans, open and closed shapes, repeated and same-direction edges, collapsed
// triangles and shuffled orders.
#include <algorithm>
#include <random>
#include "world_support.h"

using namespace world_test;

namespace {

// Rebuilds by slow, simple means the strips that the mesh builder makes, and compares the two
// index lists element by element. A reference object pairs opposite edges, files the triangles by
// their number of free sides, and grows strips from the lowest such number, marking triangles as
// used on the way. The finished strips are reversed and joined with repeated indices. Ties are
// broken by position in the lists, so the order of pushes, searches and removals is part of the
// result and must not change. The tests feed both sides the same triangles in the same order.
struct RefTri {
    uint16_t v[3];
    int32_t adj[3];
    int degree;
    bool used;
};

class RefStrips {
public:
    // Triangles keep their input order, since their index decides ties later. The material is
    // dropped, so the caller has to pass the triangles of one mesh.
    explicit RefStrips(const std::vector<GpGeomTriangle>& in) {
        for (const GpGeomTriangle& g : in) t_.push_back({{g.v[0], g.v[1], g.v[2]}, {-1, -1, -1}, 0, false});
    }

    // Pairs the edges, fills the buckets, then takes strips until no triangle is left. At least
    // one triangle is needed, because Join starts from the first strip.
    std::vector<uint16_t> Run() {
        // Edge e = (triangle e / 3, side e % 3). An edge pairs with the most
        // recent earlier edge running the other way that is still unpaired.
        size_t edges = t_.size() * 3;
        std::vector<bool> open(edges, false);
        for (size_t e = 0; e < edges; ++e) {
            uint16_t a = From(e), b = To(e);
            // A side with equal ends, from a collapsed triangle, is neither paired nor left open.
            if (a == b) continue;
            size_t found = edges;
            // The test comes before the decrement takes effect in the body, so f runs from e - 1
            // down to 0 and the unsigned counter does not wrap into the loop. For e = 0 the body
            // is not entered.
            for (size_t f = e; f-- > 0;)
                if (open[f] && From(f) == b && To(f) == a) {
                    found = f;
                    break;
                }
            if (found == edges) {
                open[e] = true;
                continue;
            }
            // Both edges are now closed. If a third triangle has the same side, it has to find
            // another open edge or stay open itself.
            open[found] = false;
            t_[e / 3].adj[e % 3] = static_cast<int32_t>(found / 3);
            t_[found / 3].adj[found % 3] = static_cast<int32_t>(e / 3);
            // Degree counts sides, not distinct neighbours: two triangles that share two sides
            // give each other 2.
            ++t_[e / 3].degree;
            ++t_[found / 3].degree;
        }
        // Buckets by degree as plain vectors, newest at the back.
        for (size_t i = 0; i < t_.size(); ++i) bucket_[t_[i].degree].push_back(static_cast<int32_t>(i));
        std::vector<std::vector<uint16_t>> strips;
        for (;;) {
            // The lowest degree with a triangle left goes first, so lone triangles come before
            // those with more free neighbours.
            int d = 0;
            while (d < 4 && bucket_[d].empty()) ++d;
            if (d == 4) break;
            // The entry is read but not popped. Consume takes it out, here or inside FromTriangle,
            // and without that the loop would not end.
            int32_t t = bucket_[d].back();
            if (d == 0) {
                Consume(t);
                strips.push_back({t_[t].v[0], t_[t].v[1], t_[t].v[2]});
            } else {
                strips.push_back(FromTriangle(t));
            }
        }
        // The strip built last becomes the start of the joined list.
        std::reverse(strips.begin(), strips.end());
        return Join(strips);
    }

private:
    std::vector<RefTri> t_;
    std::vector<int32_t> bucket_[4];

    uint16_t From(size_t e) const { return t_[e / 3].v[e % 3]; }
    uint16_t To(size_t e) const { return t_[e / 3].v[(e % 3 + 1) % 3]; }
    bool Free(int32_t i) const { return i >= 0 && !t_[i].used; }

    // Finds the triangle through its stored degree, so it must be called before that degree is
    // changed. A negative target just removes it from the buckets.
    void Move(int32_t i, int to) {
        auto& from = bucket_[t_[i].degree];
        from.erase(std::find(from.begin(), from.end(), i));
        if (to >= 0) bucket_[to].push_back(i);
    }

    // The used mark is set first. A collapsed triangle such as (a, b, a) can be its own neighbour,
    // and the mark keeps it from being put back into a bucket.
    void Consume(int32_t i) {
        t_[i].used = true;
        Move(i, -1);
        for (int32_t o : t_[i].adj)
            if (Free(o)) {
                Move(o, t_[o].degree - 1);
                --t_[o].degree;
            }
    }

    // Extends S from triangle t across its side k, one neighbour at a time, until no free
    // neighbour is left or a turn cannot be made. S must end with the two corners of that side.
    void Walk(std::vector<uint16_t>& S, int32_t t, int k) {
        for (;;) {
            int32_t si = t_[t].adj[k];
            if (!Free(si)) return;
            uint16_t ea = t_[t].v[k], eb = t_[t].v[(k + 1) % 3];
            int j = -1;
            for (int q = 0; q < 3 && j < 0; ++q)
                if (t_[si].v[q] == eb && t_[si].v[(q + 1) % 3] == ea) j = q;
            if (j < 0) return;
            Consume(si);
            // The corner of the new triangle that is not on the shared side. With S = 0,1,2 and
            // neighbour (2,1,3), j is 0 and b is 3.
            uint16_t b = t_[si].v[(j + 2) % 3];
            // r is the side holding both the last strip index and b, where a plain strip goes on.
            // p is the remaining side, which needs a swap.
            int r = S.back() == ea ? (j + 1) % 3 : (j + 2) % 3;
            int p = r == (j + 1) % 3 ? (j + 2) % 3 : (j + 1) % 3;
            if (Free(t_[si].adj[r])) {
                S.push_back(b);
                t = si;
                k = r;
            } else if (Free(t_[si].adj[p]) && S.size() % 2 == 0) {
                // Repeating the index before the last turns the strip towards side p. For 0,1,2,3
                // and b = 4 it becomes 0,1,2,3,2,4: the triple 2,3,2 draws nothing, and 3,2,4
                // lands on an odd position, which keeps the winding.
                S.push_back(S[S.size() - 2]);
                S.push_back(b);
                t = si;
                k = p;
            } else {
                S.push_back(b);
                return;
            }
        }
    }

    // Picks the corner F to start from, so that the forward side (F + 1) % 3 is free and, with two
    // or more free sides, side F is free for a walk backwards. With all three free F is 1.
    std::vector<uint16_t> FromTriangle(int32_t t) {
        const RefTri& tri = t_[t];
        bool h0 = Free(tri.adj[0]), h1 = Free(tri.adj[1]), h2 = Free(tri.adj[2]);
        int F = (h2 && h1) ? 1 : (h0 && h2) ? 2 : (h1 && h0) ? 0 : h0 ? 2 : h1 ? 0 : 1;
        std::vector<uint16_t> A = {tri.v[F], tri.v[(F + 1) % 3], tri.v[(F + 2) % 3]};
        Consume(t);
        Walk(A, t, (F + 1) % 3);
        // The forward walk may have used up the triangle behind side F, so this is tested again.
        if (!Free(tri.adj[F])) return A;
        std::vector<uint16_t> B = {A[1], A[0]};
        Walk(B, t, F);
        // An even length makes A start at an even position in the final strip. B = A1,A0,x becomes
        // A1,A0,x,A0, and the strip then begins A0,x,A0,A1,A2.
        if (B.size() % 2 == 1) B.push_back(B[B.size() - 2]);
        // The first two entries of B are also the first two of A, so they are left out when B is
        // reversed.
        std::vector<uint16_t> strip(B.rbegin(), B.rend() - 2);
        strip.insert(strip.end(), A.begin(), A.end());
        return strip;
    }

    // Links the strips with repeated indices so that each one starts at an even position and keeps
    // its winding. A strip that starts with the last index is preferred, then one starting with
    // the index before it, then the lowest one left.
    static std::vector<uint16_t> Join(const std::vector<std::vector<uint16_t>>& strips) {
        std::vector<uint16_t> out = strips[0];
        std::vector<bool> done(strips.size(), false);
        done[0] = true;
        auto firstWith = [&](uint16_t v) -> size_t {
            for (size_t i = 1; i < strips.size(); ++i)
                if (!done[i] && strips[i][0] == v) return i;
            // Strip 0 is placed from the start, so 0 can stand for no match.
            return 0;
        };
        for (size_t joined = 1; joined < strips.size(); ++joined) {
            size_t count = out.size();
            uint16_t L = out.back(), S = out[count - 2];
            size_t c = firstWith(L);
            if (c) {
                if (count % 2) out.push_back(L);
            } else if ((c = firstWith(S)) != 0) {
                out.push_back(S);
                if (count % 2 == 0) out.push_back(S);
            } else {
                c = 1;
                while (done[c]) ++c;
                // For 0,1,2 followed by 5,6,7 the result is 0,1,2,2,5,5,5,6,7: three extra
                // indices, and the new strip starts at position 6.
                out.push_back(L);
                out.push_back(strips[c][0]);
                if (count % 2) out.push_back(strips[c][0]);
            }
            done[c] = true;
            out.insert(out.end(), strips[c].begin(), strips[c].end());
        }
        return out;
    }
};

class StripReference : public WorldEngine {};

// Vertices are numbered row by row, w + 1 to a row. With flip, cells where i + j is odd are cut
// along a-c instead of b-d.
std::vector<GpGeomTriangle> GridMesh(int w, int h, bool flip) {
    std::vector<GpGeomTriangle> tris;
    auto at = [&](int i, int j) { return static_cast<uint16_t>(j * (w + 1) + i); };
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            uint16_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            if (flip && (i + j) % 2) {
                tris.push_back({{a, d, c}, 0});
                tris.push_back({{a, c, b}, 0});
            } else {
                tris.push_back({{a, d, b}, 0});
                tris.push_back({{b, d, c}, 0});
            }
        }
    return tris;
}

TEST_F(StripReference, SameIndicesAsThePlainReference) {
    std::mt19937 rng(77);
    struct Case {
        std::string name;
        std::vector<GpGeomTriangle> tris;
    };
    std::vector<Case> cases;
    cases.push_back({"grid", GridMesh(17, 11, false)});
    cases.push_back({"alternating diagonals", GridMesh(13, 9, true)});
    std::vector<GpGeomTriangle> shuffled = GridMesh(20, 20, true);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    cases.push_back({"shuffled grid", shuffled});
    // Two layers over the same vertices: every inner edge is shared by several triangles.
    std::vector<GpGeomTriangle> layered = GridMesh(9, 9, false), second = GridMesh(9, 9, true);
    layered.insert(layered.end(), second.begin(), second.end());
    cases.push_back({"two layers", layered});
    std::vector<GpGeomTriangle> fan;
    // For i = 29 the last corner is 29 % 29 + 1 = 1, which closes the ring of 29 triangles.
    for (uint16_t i = 1; i < 30; ++i) fan.push_back({{0, i, static_cast<uint16_t>(i % 29 + 1)}, 0});
    cases.push_back({"closed fan", fan});
    // Random small meshes: repeated triangles, collapsed corners, both edge directions.
    for (int k = 0; k < 40; ++k) {
        int verts = 4 + k % 12, count = 1 + static_cast<int>(rng() % 60);
        std::vector<GpGeomTriangle> r;
        for (int i = 0; i < count; ++i) {
            GpGeomTriangle t = {{static_cast<uint16_t>(rng() % verts), static_cast<uint16_t>(rng() % verts),
                                 static_cast<uint16_t>(rng() % verts)},
                                0};
            r.push_back(t);
            // The reversed copy runs each side the other way, so it can pair with the triangle
            // just added.
            if (rng() % 4 == 0) r.push_back({{t.v[2], t.v[1], t.v[0]}, 0});
        }
        cases.push_back({"random " + std::to_string(k), r});
    }
    // High vertex numbers: 0xffff stays a valid index.
    cases.push_back({"top indices", {{{0xfffd, 0xfffe, 0xffff}, 0}, {{0xffff, 0xfffe, 0}, 0}, {{5, 0xffff, 0}, 0}}});
    GpMtl* m = GpMtlNew();
    for (const Case& c : cases) {
        GpMeshBuilder* b = GpMeshBuilderNew(static_cast<int32_t>(c.tris.size()));
        for (const GpGeomTriangle& t : c.tris) GpMeshBuilderAddTriangle(b, m, t.v[0], t.v[1], t.v[2], 0, 0, 0, 0);
        GpMeshList* list = GpMeshBuilderFinish(b, 1);
        ASSERT_NE(list, nullptr) << c.name;
        ASSERT_EQ(list->meshCount, 1) << c.name;
        const GpMesh& mesh = GpMeshListMeshes(list)[0];
        std::vector<uint16_t> got(mesh.indices, mesh.indices + mesh.indexCount);
        // Vector equality compares length and order too, so another strip that draws the same
        // triangles would fail.
        EXPECT_EQ(got, RefStrips(c.tris).Run()) << c.name;
        EXPECT_EQ(list->totalIndices, mesh.indexCount) << c.name;
        GpMeshListDispose(list);
    }
    GpMtlDispose(m);
}

}  // namespace

namespace {

// Materials added in interleaved runs, to a builder made with room for all
// triangles or for none (it then grows one triangle at a time): each mesh is
// the strip of its material's triangles in building order, and the meshes
// come in material-index order.
TEST_F(StripReference, InterleavedMaterialsStripEachMaterialInBuildingOrder) {
    std::mt19937 rng(5);
    std::vector<GpGeomTriangle> grid = GridMesh(10, 8, true);
    std::vector<GpGeomTriangle> tris;
    // Runs of 1..7 triangles; material 2 also runs alone between the others.
    for (size_t i = 0, run = 0; i < grid.size(); ++run) {
        size_t len = 1 + rng() % 7;
        // The inner loop moves i on, while the outer loop counts runs. As 7 % 3 is 1, the
        // materials go 0, 1, 2, 0 and so on.
        for (size_t k = 0; k < len && i < grid.size(); ++k, ++i)
            tris.push_back({{grid[i].v[0], grid[i].v[1], grid[i].v[2]}, static_cast<uint16_t>(run * 7 % 3)});
    }
    GpMtl* mtl[3] = {GpMtlNew(), GpMtlNew(), GpMtlNew()};
    const uint16_t sortIndex[3] = {2, 0, 1};  // drawing order: material 1, 2, 0
    const int order[3] = {1, 2, 0};
    for (int32_t capacity : {static_cast<int32_t>(tris.size()), 0}) {
        GpMeshBuilder* b = GpMeshBuilderNew(capacity);
        for (const GpGeomTriangle& t : tris)
            ASSERT_EQ(GpMeshBuilderAddTriangle(b, mtl[t.mtl], t.v[0], t.v[1], t.v[2], sortIndex[t.mtl], 0, 0, 0), b);
        GpMeshList* list = GpMeshBuilderFinish(b, 1);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->meshCount, 3);
        uint32_t total = 0;
        for (int m = 0; m < 3; ++m) {
            const GpMesh& mesh = GpMeshListMeshes(list)[m];
            EXPECT_EQ(mesh.material, mtl[order[m]]) << "capacity " << capacity << " mesh " << m;
            // Filtering keeps the order of adding, which the reference needs to reach the same
            // ties.
            std::vector<GpGeomTriangle> mine;
            for (const GpGeomTriangle& t : tris)
                if (t.mtl == order[m]) mine.push_back(t);
            EXPECT_EQ(std::vector<uint16_t>(mesh.indices, mesh.indices + mesh.indexCount), RefStrips(mine).Run())
                << "capacity " << capacity << " mesh " << m;
            total += mesh.indexCount;
        }
        EXPECT_EQ(list->totalIndices, total);
        GpMeshListDispose(list);
    }
    for (GpMtl* m : mtl) GpMtlDispose(m);
}

}  // namespace
