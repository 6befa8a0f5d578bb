// Mesh lists: the builder, the list build with its vertex dispersal, the
// greedy stripifier, and the mesh-list extension chunk.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include "plugins/world/gpinternal.h"

using namespace gpw;

namespace {

constexpr uint32_t kHintBuilder = 0x30502, kHintEntries = 0x1030502, kHintList = 0x30502, kHintScratch = 0x10502;
GpMeshList g_empty = {0, 0, 0, 0, 0};

uint16_t NextSerial() {
    MeshModule* m = Meshes();
    if (!m) return 0;
    uint16_t s = m->serial;
    m->serial = static_cast<uint16_t>(m->serial + 1);
    return s;
}

size_t Align8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// A mesh list with room for `meshes` meshes and `indices` indices; header filled, meshes zeroed, the indices
// zeroed too unless the caller fills every one of them.
GpMeshList* NewList(uint32_t flags, size_t meshes, size_t indices, bool zeroIndices = true) {
    size_t head = Align8(sizeof(GpMeshList) + sizeof(GpMesh) * meshes);
    size_t bytes = head + indices * sizeof(uint16_t);
    auto* list =
        static_cast<GpMeshList*>(zeroIndices ? GxEngineCalloc(1, bytes, kHintList) : GxEngineMalloc(bytes, kHintList));
    if (list && !zeroIndices) std::memset(list, 0, head);
    if (!list) {
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    list->flags = flags;
    list->meshCount = static_cast<uint16_t>(meshes);
    list->serial = NextSerial();
    list->totalIndices = static_cast<uint32_t>(indices);
    return list;
}

uint16_t* IndexArea(GpMeshList* list) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(list) +
                                       Align8(sizeof(GpMeshList) + sizeof(GpMesh) * list->meshCount));
}

// Orders entries for drawing: opaque before translucent, then by raster,
// pipeline, texture and material index. Entries of one material are equal.
bool Before(const GpMeshBuilderEntry* a, const GpMeshBuilderEntry* b) {
    if (a->material == b->material) return false;
    bool ta = GpMtlIsTranslucent(a->material), tb = GpMtlIsTranslucent(b->material);
    if (ta != tb) return !ta;
    if (a->rasterRank != b->rasterRank) return a->rasterRank < b->rasterRank;
    if (a->pipeRank != b->pipeRank) return a->pipeRank < b->pipeRank;
    if (a->textureRank != b->textureRank) return a->textureRank < b->textureRank;
    return a->mtlIndex < b->mtlIndex;
}

// Reorders one list mesh so that each pass emits triangles sharing no vertex.
void Disperse(uint16_t* idx, uint32_t count) {
    uint32_t tris = count / 3;
    if (tris < 2) return;
    uint32_t top = 0;
    for (uint32_t i = 0; i < count; ++i) top |= idx[i];
    std::vector<uint16_t> remaining(idx, idx + count);
    std::vector<uint32_t> bits((top + 32) / 32);
    uint32_t out = 0;
    while (!remaining.empty()) {
        std::fill(bits.begin(), bits.end(), 0u);
        std::vector<uint16_t> left;
        for (size_t t = 0; t + 2 < remaining.size(); t += 3) {
            const uint16_t* v = &remaining[t];
            bool clear = true;
            for (int k = 0; k < 3; ++k) clear = clear && !(bits[v[k] >> 5] & (1u << (v[k] & 31)));
            if (clear) {
                for (int k = 0; k < 3; ++k) {
                    bits[v[k] >> 5] |= 1u << (v[k] & 31);
                    idx[out++] = v[k];
                }
            } else {
                left.insert(left.end(), v, v + 3);
            }
        }
        remaining.swap(left);
    }
}

// ---- the stripifier ----

struct Tri {
    uint16_t v[3];
    int32_t adj[3];  // triangle across edge k (v[k] -> v[k+1]), -1 for none
    int32_t prev, next;
    uint8_t degree;
    bool used;
};

class Stripper {
public:
    explicit Stripper(std::vector<Tri>& tris) : t_(tris) {}

    // Strips in list order (newest first).
    std::vector<std::vector<uint16_t>> Run() {
        Adjacency();
        for (int32_t i = 0; i < static_cast<int32_t>(t_.size()); ++i) Insert(i);
        std::vector<std::vector<uint16_t>> strips;
        for (;;) {
            int32_t b = 0;
            while (b < 4 && head_[b] < 0) ++b;
            if (b == 4) break;
            int32_t t = head_[b];
            std::vector<uint16_t> strip;
            if (b == 0) {
                Consume(t);
                strip.assign(t_[t].v, t_[t].v + 3);
            } else {
                strip = FromTriangle(t);
            }
            strips.push_back(std::move(strip));
        }
        std::reverse(strips.begin(), strips.end());
        return strips;
    }

private:
    std::vector<Tri>& t_;
    int32_t head_[4] = {-1, -1, -1, -1};

    static uint32_t Key(uint16_t a, uint16_t b) { return (static_cast<uint32_t>(a) << 16) | b; }

    // Triangles meet across a shared edge of opposite direction; an edge joins at most two.
    // Edge e (triangle e / 3, edge e % 3) runs from[e] -> to[e]. Edges are
    // grouped by their first vertex (in edge order), so the search for an open
    // edge (b, a) scans b's few edges from the newest back.
    void Adjacency() {
        size_t edges = t_.size() * 3;
        uint32_t vertices = 0;
        for (const Tri& t : t_)
            for (uint16_t v : t.v) vertices = std::max<uint32_t>(vertices, v + 1u);
        std::vector<uint32_t> offs(vertices + 1, 0);
        for (const Tri& t : t_)
            for (uint16_t v : t.v) ++offs[v + 1];
        for (uint32_t v = 0; v < vertices; ++v) offs[v + 1] += offs[v];
        std::vector<int32_t> byFrom(edges);
        std::vector<uint16_t> toAt(edges);  // the edge's second vertex, beside its id
        std::vector<uint32_t> fill(offs.begin(), offs.end() - 1);
        for (size_t e = 0; e < edges; ++e) {
            const Tri& t = t_[e / 3];
            uint32_t p = fill[t.v[e % 3]]++;
            byFrom[p] = static_cast<int32_t>(e);
            toAt[p] = t.v[(e % 3 + 1) % 3];
        }
        std::vector<uint8_t> open(edges, 0);      // by position: 1 while waiting for its partner
        std::vector<uint32_t> seen(vertices, 0);  // edges from each vertex processed so far
        for (size_t e = 0; e < edges; ++e) {
            int32_t i = static_cast<int32_t>(e / 3);
            int k = static_cast<int>(e % 3);
            Tri& tri = t_[i];
            uint16_t a = tri.v[k], b = tri.v[(k + 1) % 3];
            uint32_t mine = offs[a] + seen[a]++;
            if (a == b) continue;  // a collapsed edge joins nothing
            int32_t found = -1;
            for (uint32_t p = offs[b] + seen[b]; p > offs[b];) {
                --p;
                if (open[p] && toAt[p] == a) {
                    open[p] = 0;  // the newest open edge (b, a) takes this triangle as its second
                    found = byFrom[p];
                    break;
                }
            }
            if (found < 0) {
                open[mine] = 1;
                continue;
            }
            int32_t u = found / 3, j = found % 3;
            tri.adj[k] = u;
            t_[u].adj[j] = i;
            ++tri.degree;
            ++t_[u].degree;
        }
    }

    void Insert(int32_t i) {
        Tri& t = t_[i];
        t.prev = -1;
        t.next = head_[t.degree];
        if (t.next >= 0) t_[t.next].prev = i;
        head_[t.degree] = i;
    }

    void Remove(int32_t i) {
        Tri& t = t_[i];
        if (t.prev >= 0)
            t_[t.prev].next = t.next;
        else
            head_[t.degree] = t.next;
        if (t.next >= 0) t_[t.next].prev = t.prev;
    }

    bool Free(int32_t i) const { return i >= 0 && !t_[i].used; }

    void Consume(int32_t i) {
        Tri& t = t_[i];
        t.used = true;
        Remove(i);
        for (int k = 0; k < 3; ++k) {
            int32_t o = t.adj[k];
            if (!Free(o)) continue;
            Remove(o);
            --t_[o].degree;
            Insert(o);
        }
    }

    // Edge index of s that runs b -> a (the shared edge seen from s).
    static int EdgeOf(const Tri& s, uint16_t a, uint16_t b) {
        for (int j = 0; j < 3; ++j)
            if (s.v[j] == b && s.v[(j + 1) % 3] == a) return j;
        return -1;
    }

    // Walks from triangle t across its edge k, appending to S.
    void Walk(std::vector<uint16_t>& S, int32_t t, int k) {
        for (;;) {
            int32_t si = t_[t].adj[k];
            if (!Free(si)) return;
            uint16_t ea = t_[t].v[k], eb = t_[t].v[(k + 1) % 3];
            Tri& s = t_[si];
            int j = EdgeOf(s, ea, eb);
            if (j < 0) return;
            Consume(si);
            uint16_t d = S.back(), x = S[S.size() - 2];
            uint16_t b = s.v[(j + 2) % 3];
            // Edges of s: j (eb->ea), j+1 (ea->b), j+2 (b->eb).
            int r = (d == ea) ? (j + 1) % 3 : (j + 2) % 3;
            int p = (r == (j + 1) % 3) ? (j + 2) % 3 : (j + 1) % 3;
            (void)x;
            if (Free(s.adj[r])) {
                S.push_back(b);
                t = si;
                k = r;
                continue;
            }
            if (Free(s.adj[p]) && S.size() % 2 == 0) {
                S.push_back(S[S.size() - 2]);
                S.push_back(b);
                t = si;
                k = p;
                continue;
            }
            S.push_back(b);
            return;
        }
    }

    std::vector<uint16_t> FromTriangle(int32_t t) {
        const Tri& tri = t_[t];
        bool h0 = Free(tri.adj[0]), h1 = Free(tri.adj[1]), h2 = Free(tri.adj[2]);
        int F;
        if (h2 && h1)
            F = 1;
        else if (h0 && h2)
            F = 2;
        else if (h1 && h0)
            F = 0;
        else if (h0)
            F = 2;
        else if (h1)
            F = 0;
        else
            F = 1;
        uint16_t w0 = tri.v[F], w1 = tri.v[(F + 1) % 3], w2 = tri.v[(F + 2) % 3];
        std::vector<uint16_t> A = {w0, w1, w2};
        Consume(t);
        Walk(A, t, (F + 1) % 3);
        if (!Free(tri.adj[F])) return A;
        std::vector<uint16_t> B = {A[1], A[0]};
        Walk(B, t, F);
        if (B.size() % 2 == 1) B.push_back(B[B.size() - 2]);
        std::vector<uint16_t> strip(B.rbegin(), B.rend() - 2);
        strip.insert(strip.end(), A.begin(), A.end());
        return strip;
    }
};

// Joins strips (list order) into one with degenerate triangles, each strip starting at an even position.
std::vector<uint16_t> Join(const std::vector<std::vector<uint16_t>>& strips) {
    std::vector<uint16_t> out = strips[0];
    size_t n = strips.size();
    std::vector<bool> done(n, false);
    done[0] = true;
    std::unordered_map<uint16_t, std::vector<size_t>> byFirst;  // strip ids by first index, list order
    std::unordered_map<uint16_t, size_t> cursor;
    for (size_t i = 1; i < n; ++i) byFirst[strips[i][0]].push_back(i);
    auto firstWith = [&](uint16_t v) -> size_t {
        auto it = byFirst.find(v);
        if (it == byFirst.end()) return 0;
        size_t& c = cursor[v];
        while (c < it->second.size() && done[it->second[c]]) ++c;
        return c < it->second.size() ? it->second[c] : 0;
    };
    size_t next = 1;
    for (size_t joined = 1; joined < n; ++joined) {
        size_t count = out.size();
        uint16_t L = out.back(), S = out[count - 2];
        size_t c = firstWith(L);
        if (c) {
            if (count % 2) out.push_back(L);
        } else if ((c = firstWith(S)) != 0) {
            out.push_back(S);
            if (count % 2 == 0) out.push_back(S);
        } else {
            while (done[next]) ++next;
            c = next;
            uint16_t f = strips[c][0];
            out.push_back(L);
            out.push_back(f);
            if (count % 2) out.push_back(f);
        }
        done[c] = true;
        out.insert(out.end(), strips[c].begin(), strips[c].end());
    }
    return out;
}

GpMeshList* ListBuild(std::vector<const GpMeshBuilderEntry*>& order, const std::vector<size_t>& runs) {
    size_t meshes = runs.size() - 1;
    GpMeshList* list = NewList(0, meshes, order.size() * 3);
    if (!list) return nullptr;
    uint16_t* idx = IndexArea(list);
    GpMesh* mesh = GpMeshListMeshes(list);
    for (size_t m = 0; m < meshes; ++m) {
        mesh[m].indices = idx;
        mesh[m].material = order[runs[m]]->material;
        for (size_t e = runs[m]; e < runs[m + 1]; ++e)
            for (int k = 0; k < 3; ++k) *idx++ = order[e]->v[k];
        mesh[m].indexCount = static_cast<uint32_t>(idx - mesh[m].indices);
        Disperse(mesh[m].indices, mesh[m].indexCount);
    }
    return list;
}

GpMeshList* StripBuild(std::vector<const GpMeshBuilderEntry*>& order, const std::vector<size_t>& runs) {
    size_t meshes = runs.size() - 1;
    std::vector<std::vector<uint16_t>> joined(meshes);
    size_t total = 0;
    std::vector<Tri> tris;
    for (size_t m = 0; m < meshes; ++m) {
        tris.clear();
        tris.reserve(runs[m + 1] - runs[m]);
        for (size_t e = runs[m]; e < runs[m + 1]; ++e) {
            Tri t{};
            std::copy(order[e]->v, order[e]->v + 3, t.v);
            t.adj[0] = t.adj[1] = t.adj[2] = -1;
            tris.push_back(t);
        }
        Stripper stripper(tris);
        joined[m] = Join(stripper.Run());
        total += joined[m].size();
    }
    GpMeshList* list = NewList(gpMESHLISTTRISTRIP, meshes, total);
    if (!list) return nullptr;
    uint16_t* idx = IndexArea(list);
    GpMesh* mesh = GpMeshListMeshes(list);
    for (size_t m = 0; m < meshes; ++m) {
        mesh[m].indices = idx;
        mesh[m].indexCount = static_cast<uint32_t>(joined[m].size());
        mesh[m].material = order[runs[m]]->material;
        idx = std::copy(joined[m].begin(), joined[m].end(), idx);
    }
    return list;
}

}  // namespace

namespace gpw {

void* MeshModuleOpen(void* instance, int32_t offset, int32_t) {
    SetModuleOffset(kModMeshList, offset);
    MeshModule* m = Meshes();
    std::memset(m, 0, sizeof(*m));
    m->serial = 1;
    m->primTypeOfFlags[0] = gxPRIMTYPETRILIST;
    m->primTypeOfFlags[1] = gxPRIMTYPETRISTRIP;
    m->primTypeOfFlags[2] = gxPRIMTYPETRIFAN;
    m->primTypeOfFlags[4] = gxPRIMTYPELINELIST;
    m->primTypeOfFlags[8] = gxPRIMTYPEPOLYLINE;
    m->primTypeOfFlags[16] = gxPRIMTYPEPOINTLIST;
    const uint8_t flags[6] = {4, 8, 0, 1, 2, 0x10};
    std::memcpy(m->flagsOfPrimType, flags, 6);
    return instance;
}

void* MeshModuleClose(void* instance, int32_t, int32_t) {
    SetModuleOffset(kModMeshList, -1);
    return instance;
}

GpMeshList* BuildMeshList(const GpGeomTriangle* tris, int32_t count, const GpMtlArray* materials, int32_t base,
                          bool strips) {
    if (materials->count == 0 || count == 0) return GpMeshListEmpty();
    GpMeshBuilder* b = GpMeshBuilderNew(count);
    if (!b) return nullptr;
    std::vector<const void*> textures, rasters, pipes;
    auto rank = [](std::vector<const void*>& seen, const void* p) {
        for (size_t i = 0; i < seen.size(); ++i)
            if (seen[i] == p) return static_cast<uint16_t>(i);
        seen.push_back(p);
        return static_cast<uint16_t>(seen.size() - 1);
    };
    for (int32_t i = 0; i < count; ++i) {
        const GpGeomTriangle& t = tris[i];
        // A triangle without a material is not drawn.
        if (t.mtl == gpNOMATERIAL) continue;
        int32_t index = base + t.mtl;
        GpMtl* m = GpMtlArrayGet(materials, index);
        if (!m) continue;
        uint16_t tr = rank(textures, m->texture);
        uint16_t rr = rank(rasters, m->texture ? m->texture->raster : nullptr);
        uint16_t pr = rank(pipes, m->pipeline);
        GpMeshBuilderAddTriangle(b, m, t.v[0], t.v[1], t.v[2], static_cast<uint16_t>(index), tr, rr, pr);
    }
    GpMeshList* list = GpMeshBuilderFinish(b, strips ? 1 : 0);
    if (!list) GpMeshBuilderDispose(b);
    return list;
}

}  // namespace gpw

GxBool GpMtlIsTranslucent(const GpMtl* m) {
    if (m->colour.alpha != 255) return GX_TRUE;
    const GxRaster* r = m->texture ? m->texture->raster : nullptr;
    if (!r) return GX_FALSE;
    uint8_t pixel = r->format & 0x0f;
    return pixel == 1 || pixel == 3 || pixel == 5;
}

GpMeshList* GpMeshListEmpty() { return &g_empty; }

GpMeshBuilder* GpMeshBuilderNew(int32_t capacity) {
    if (capacity < 0) return nullptr;
    auto* b = static_cast<GpMeshBuilder*>(GxEngineCalloc(1, sizeof(GpMeshBuilder), kHintBuilder));
    if (!b) {
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    if (capacity > 0) {
        b->entries =
            static_cast<GpMeshBuilderEntry*>(GxEngineMalloc(sizeof(GpMeshBuilderEntry) * capacity, kHintEntries));
        if (!b->entries) {
            GxEngineFreeMemory(b);
            GxErrorPostCore(gxERRNOMEMORY);
            return nullptr;
        }
        b->capacity = capacity;
    }
    return b;
}

GpMeshBuilder* GpMeshBuilderAddTriangle(GpMeshBuilder* b, GpMtl* m, uint16_t i0, uint16_t i1, uint16_t i2,
                                        uint16_t mtlIndex, uint16_t textureRank, uint16_t rasterRank,
                                        uint16_t pipeRank) {
    if (b->count >= b->capacity) {
        void* grown = b->entries
                          ? GxEngineRealloc(b->entries, sizeof(GpMeshBuilderEntry) * (b->capacity + 1), kHintEntries)
                          : GxEngineMalloc(sizeof(GpMeshBuilderEntry), kHintEntries);
        if (!grown) {
            GxErrorPostCore(gxERRNOMEMORY);
            return nullptr;
        }
        b->entries = static_cast<GpMeshBuilderEntry*>(grown);
        ++b->capacity;
    }
    b->entries[b->count++] = {{i0, i1, i2}, m, mtlIndex, textureRank, rasterRank, pipeRank};
    return b;
}

GxBool GpMeshBuilderDispose(GpMeshBuilder* b) {
    if (!b) return GX_TRUE;
    GxEngineFreeMemory(b->entries);
    GxEngineFreeMemory(b);
    return GX_TRUE;
}

GpMeshList* GpMeshBuilderFinish(GpMeshBuilder* b, uint32_t stripFlag) {
    if (!b) return nullptr;
    if (b->count == 0) {
        GpMeshBuilderDispose(b);
        return GpMeshListEmpty();
    }
    // Entries of one material compare equal: order the distinct materials,
    // then lay each material's entries out in their building order.
    std::vector<const GpMeshBuilderEntry*> firsts;
    std::unordered_map<const GpMtl*, size_t> group;
    std::vector<size_t> groupOf(static_cast<size_t>(b->count));
    const GpMtl* last = nullptr;
    size_t lastGroup = 0;
    for (int32_t i = 0; i < b->count; ++i) {
        const GpMtl* m = b->entries[i].material;
        if (i == 0 || m != last) {  // runs of one material skip the lookup
            auto it = group.find(m);
            if (it == group.end()) {
                it = group.emplace(m, firsts.size()).first;
                firsts.push_back(&b->entries[i]);
            }
            last = m;
            lastGroup = it->second;
        }
        groupOf[i] = lastGroup;
    }
    std::vector<size_t> rank(firsts.size());
    for (size_t g = 0; g < rank.size(); ++g) rank[g] = g;
    std::sort(rank.begin(), rank.end(), [&](size_t x, size_t y) { return Before(firsts[x], firsts[y]); });
    std::vector<size_t> start(firsts.size() + 1, 0), place(firsts.size());
    for (size_t g = 0; g < rank.size(); ++g) place[rank[g]] = g;
    for (int32_t i = 0; i < b->count; ++i) ++start[place[groupOf[i]] + 1];
    for (size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
    std::vector<const GpMeshBuilderEntry*> order(static_cast<size_t>(b->count));
    for (int32_t i = 0; i < b->count; ++i) order[start[place[groupOf[i]]]++] = &b->entries[i];
    std::vector<size_t> runs = {0};
    for (size_t i = 1; i < order.size(); ++i)
        if (order[i]->material != order[i - 1]->material) runs.push_back(i);
    runs.push_back(order.size());
    if (runs.size() - 1 > 0xffff) {
        BadData("more than 65535 materials in one mesh list");
        return nullptr;
    }
    GpMeshList* list = (stripFlag & 1) ? StripBuild(order, runs) : ListBuild(order, runs);
    if (list) GpMeshBuilderDispose(b);
    return list;
}

GxBool GpMeshListDispose(GpMeshList* list) {
    if (!list) return GX_TRUE;
    if (!list->flags && !list->meshCount && !list->serial && !list->totalIndices && !list->firstMeshOffset)
        return GX_TRUE;
    GxEngineFreeMemory(list);
    return GX_TRUE;
}

GpMeshList* GpMeshListVisitMeshes(GpMeshList* list, GpMeshCallback fn, void* data) {
    GpMesh* m = GpMeshListMeshes(list);
    for (uint32_t i = 0; i < list->meshCount; ++i)
        if (!fn(&m[i], list, data)) break;
    return list;
}

int32_t GpMeshPrimType(uint32_t flags) {
    uint32_t low = flags & 0xff;
    MeshModule* m = Meshes();
    if (!m || low >= sizeof(m->primTypeOfFlags)) return 0;
    return m->primTypeOfFlags[low];
}

uint32_t GpMeshFlagsOfPrimType(int32_t type) {
    MeshModule* m = Meshes();
    if (!m || type < 1 || type > 6) return 0;
    return m->flagsOfPrimType[type - 1];
}

// ---- the mesh-list extension ----

uint32_t GpMeshListStreamSize(const GpMeshList* list, GxBool native) {
    if (!list) return 0;
    return 12 + 8 * static_cast<uint32_t>(list->meshCount) + (native ? 0 : 4 * list->totalIndices);
}

GxStream* GpMeshListStreamSave(const GpMeshList* list, GxBool native, GxStream* s, const GpMtlArray* materials) {
    Bytes b;
    b.U32(list->flags);
    b.U32(list->meshCount);
    b.U32(list->totalIndices);
    const GpMesh* mesh = GpMeshListMeshes(list);
    for (uint32_t i = 0; i < list->meshCount; ++i) {
        int32_t index = GpMtlArrayFind(materials, mesh[i].material);
        b.U32(mesh[i].indexCount);
        b.U32(index < 0 ? 0 : static_cast<uint32_t>(index));
    }
    if (!native)
        for (uint32_t i = 0; i < list->meshCount; ++i)
            for (uint32_t k = 0; k < mesh[i].indexCount; ++k) b.U32(mesh[i].indices[k]);
    return GxStreamWriteBytes(s, b.b.data(), b.Size());
}

namespace {

// Narrows stored little-endian 32-bit indices (any alignment) to the list's 16 bits; returns the largest.
uint32_t NarrowIndices(const uint8_t* in, uint16_t* out, uint32_t count) {
    uint32_t top = 0, k = 0;
#ifdef __SSE2__
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128i high = _mm_setzero_si128();                        // any bit above the low 16
    __m128i low = _mm_set1_epi16(static_cast<short>(0x8000));  // largest low half, top bit flipped
    for (; k + 8 <= count; k += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * k));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 4 * k + 16));
        high = _mm_or_si128(high, _mm_srli_epi32(_mm_or_si128(a, b), 16));
        // Sign-extended low halves pack without saturating.
        __m128i packed =
            _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), packed);
        low = _mm_max_epi16(low, _mm_xor_si128(packed, flip));
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) != 0xffff) {
        for (uint32_t j = 0; j < k; ++j) top = std::max(top, U32(in + 4 * j));
    } else {
        alignas(16) uint16_t lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), _mm_xor_si128(low, flip));
        for (uint16_t v : lanes) top = std::max<uint32_t>(top, v);
    }
#endif
    for (; k < count; ++k) {
        uint32_t v = U32(in + 4 * k);
        top = std::max(top, v);
        out[k] = static_cast<uint16_t>(v);
    }
    return top;
}

}  // namespace

GpMeshList* GpMeshListStreamLoad(GxStream* s, uint32_t length, GxBool native, const GpMtlArray* materials,
                                 int32_t vertexCount) {
    Reader r{s, length};
    uint8_t head[12];
    if (!r.Bytes(head, 12)) return nullptr;
    uint32_t flags = U32(head), meshes = U32(head + 4), total = U32(head + 8);
    uint64_t need = 8ull * meshes + (native ? 0 : 4ull * total);
    if (meshes > 0xffff || need != r.left) {
        BadData("mesh-list counts do not fit the chunk");
        return nullptr;
    }
    // Mesh records: on the stack for the usual few meshes.
    uint8_t few[8 * 32];
    std::vector<uint8_t> many(meshes > 32 ? 8ull * meshes : 0);
    uint8_t* recs = meshes > 32 ? many.data() : few;
    if (!r.Bytes(recs, static_cast<uint32_t>(8ull * meshes))) return nullptr;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < meshes; ++i) sum += U32(&recs[8ull * i]);
    if (sum != total) {
        BadData("mesh index counts disagree with the total");
        return nullptr;
    }
    // Every index is read below (the counts add up to the total), or the list is dropped.
    GpMeshList* list = NewList(flags, meshes, native ? 0 : total, false);
    if (!list) return nullptr;
    if (native) list->totalIndices = total;
    GpMesh* mesh = GpMeshListMeshes(list);
    uint16_t* idx = IndexArea(list);
    // Stored indices pass through a small buffer on their way to the list.
    constexpr uint32_t kChunk = 1024;
    uint32_t raw[kChunk];
    for (uint32_t i = 0; i < meshes; ++i) {
        uint32_t count = U32(&recs[8ull * i]), mtl = U32(&recs[8ull * i + 4]);
        if (mtl >= static_cast<uint32_t>(materials->count) && materials->count > 0) {
            BadData("mesh material outside the material list");
            GxEngineFreeMemory(list);
            return nullptr;
        }
        mesh[i].indexCount = count;
        mesh[i].material = GpMtlArrayGet(materials, static_cast<int32_t>(mtl));
        if (native) continue;
        mesh[i].indices = idx;
        uint32_t top = 0;
        // Straight from a memory stream; otherwise through the buffer.
        if (const uint8_t* stored = r.InPlace(count * 4u)) {
            top = NarrowIndices(stored, idx, count);
        } else {
            for (uint32_t done = 0; done < count;) {
                uint32_t n = std::min(kChunk, count - done);
                if (!r.Bytes(raw, n * 4u)) {
                    GxEngineFreeMemory(list);
                    return nullptr;
                }
                top = std::max(top, NarrowIndices(reinterpret_cast<const uint8_t*>(raw), idx + done, n));
                done += n;
            }
        }
        idx += count;
        if (count && top >= static_cast<uint32_t>(vertexCount)) {
            BadData("mesh index outside the vertices");
            GxEngineFreeMemory(list);
            return nullptr;
        }
    }
    return list;
}

namespace gpw {

GxStream* GeomMeshListRead(GxStream* s, int32_t length, void* object, int32_t, int32_t) {
    auto* g = static_cast<GpGeom*>(object);
    GpMeshList* list = GpMeshListStreamLoad(s, static_cast<uint32_t>(length), (g->format & gpGEOMNATIVE) != 0,
                                            &g->materials, g->vertexCount);
    if (!list) return nullptr;
    GpMeshListDispose(g->meshList);
    g->meshList = list;
    return s;
}

GxStream* GeomMeshListWrite(GxStream* s, int32_t, const void* object, int32_t, int32_t) {
    const auto* g = static_cast<const GpGeom*>(object);
    return GpMeshListStreamSave(g->meshList, (g->format & gpGEOMNATIVE) != 0, s, &g->materials);
}

int32_t GeomMeshListSize(const void* object, int32_t, int32_t) {
    const auto* g = static_cast<const GpGeom*>(object);
    return static_cast<int32_t>(GpMeshListStreamSize(g->meshList, (g->format & gpGEOMNATIVE) != 0));
}

GxStream* LeafMeshListRead(GxStream* s, int32_t length, void* object, int32_t, int32_t) {
    auto* sector = static_cast<GpWorldLeaf*>(object);
    GpWorld* w = GpWorldOfLeaf(sector);
    if (!w) return nullptr;
    GpMeshList* list = GpMeshListStreamLoad(s, static_cast<uint32_t>(length), (w->format & gpGEOMNATIVE) != 0,
                                            &w->materials, sector->vertexCount);
    if (!list) return nullptr;
    GpMeshListDispose(sector->meshList);
    sector->meshList = list;
    return s;
}

GxStream* LeafMeshListWrite(GxStream* s, int32_t, const void* object, int32_t, int32_t) {
    const auto* sector = static_cast<const GpWorldLeaf*>(object);
    GpWorld* w = GpWorldOfLeaf(sector);
    if (!w) return nullptr;
    return GpMeshListStreamSave(sector->meshList, (w->format & gpGEOMNATIVE) != 0, s, &w->materials);
}

int32_t LeafMeshListSize(const void* object, int32_t, int32_t) {
    const auto* sector = static_cast<const GpWorldLeaf*>(object);
    GpWorld* w = GpWorldOfLeaf(sector);
    if (!w || !sector->meshList) return 0;
    return static_cast<int32_t>(GpMeshListStreamSize(sector->meshList, (w->format & gpGEOMNATIVE) != 0));
}

}  // namespace gpw
