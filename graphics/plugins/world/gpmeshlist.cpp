// Mesh lists: the builder, the list build with its vertex dispersal, the
// greedy stripifier, and the mesh-list extension chunk.
#include <algorithm>
#include <cstring>
#include <memory>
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

// Orders runs for drawing: opaque before translucent, then by raster,
// pipeline, texture and material index. Runs of one material are equal.
bool Before(const GpMeshBuilderRun* a, const GpMeshBuilderRun* b) {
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

// One mesh to build: a material's triangles in building order.
struct MeshSource {
    GpMtl* material;
    const uint16_t* corners;  // three per triangle
    size_t triangles;
};

// The largest of n indices (0 for none).
uint32_t LargestIndex(const uint16_t* idx, size_t n) {
    uint32_t top = 0;
    size_t k = 0;
#ifdef __SSE2__
    // Signed maxima of the indices with their top bit flipped; four running maxima, so that the steps do not wait
    // on each other.
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    auto at = [&](size_t i) { return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(idx + i)), flip); };
    __m128i h0 = flip, h1 = flip, h2 = flip, h3 = flip;
    for (; k + 32 <= n; k += 32) {
        h0 = _mm_max_epi16(h0, at(k));
        h1 = _mm_max_epi16(h1, at(k + 8));
        h2 = _mm_max_epi16(h2, at(k + 16));
        h3 = _mm_max_epi16(h3, at(k + 24));
    }
    for (; k + 8 <= n; k += 8) h0 = _mm_max_epi16(h0, at(k));
    alignas(16) uint16_t lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes),
                    _mm_xor_si128(_mm_max_epi16(_mm_max_epi16(h0, h1), _mm_max_epi16(h2, h3)), flip));
    for (uint16_t v : lanes) top = std::max<uint32_t>(top, v);
#endif
    for (; k < n; ++k) top = std::max<uint32_t>(top, idx[k]);
    return top;
}

// The scratch block kept by the mesh module between strip builds.
struct KeptScratch {
    uint8_t* block = nullptr;
    size_t size = 0;
    size_t want = 0;  // the most a build has needed, up to kKeepScratch
};
constexpr size_t kKeepScratch = size_t{4} << 20;
constexpr std::align_val_t kScratchAlign{64};

// The scratch arrays of one strip build (contents not initialised), carved one
// after another out of the block the module keeps, so that builds of similar
// sizes do not go to the allocator for each array. What does not fit comes
// from blocks of its own, and the kept block is grown to the whole need at
// the next build (builds needing more than kKeepScratch keep nothing).
class BuildMemory {
public:
    BuildMemory() {
        MeshModule* m = Meshes();
        if (!m) return;
        if (!m->stripPool) m->stripPool = new KeptScratch;
        kept_ = static_cast<KeptScratch*>(m->stripPool);
        if (kept_->want > kept_->size) {
            ::operator delete(kept_->block, kScratchAlign);
            kept_->block = nullptr;
            kept_->size = 0;
            kept_->block = static_cast<uint8_t*>(::operator new(kept_->want, kScratchAlign));
            kept_->size = kept_->want;
        }
        base_ = kept_->block;
        size_ = kept_->size;
    }
    ~BuildMemory() {
        for (void* p : extra_) ::operator delete(p, kScratchAlign);
        if (kept_ && peak_ <= kKeepScratch) kept_->want = std::max(kept_->want, peak_);
    }
    BuildMemory(const BuildMemory&) = delete;
    BuildMemory& operator=(const BuildMemory&) = delete;

    // Room for n elements of T.
    template <class T>
    T* Take(size_t n) {
        size_t bytes = (n * sizeof(T) + 63) & ~size_t{63};
        size_t at = used_;
        used_ += bytes;
        peak_ = std::max(peak_, used_);
        if (used_ <= size_) return reinterpret_cast<T*>(base_ + at);
        extra_.push_back(::operator new(bytes, kScratchAlign));
        return static_cast<T*>(extra_.back());
    }
    // Arrays taken after Mark() are dropped by Release(mark).
    size_t Mark() const { return used_; }
    void Release(size_t mark) { used_ = mark; }

    // Frees the block kept between builds.
    static void FreeKept(MeshModule* m) {
        auto* kept = static_cast<KeptScratch*>(m->stripPool);
        if (!kept) return;
        ::operator delete(kept->block, kScratchAlign);
        delete kept;
        m->stripPool = nullptr;
    }

private:
    KeptScratch* kept_ = nullptr;
    uint8_t* base_ = nullptr;
    size_t size_ = 0, used_ = 0, peak_ = 0;
    std::vector<void*> extra_;
};

// ---- the stripifier ----

// One mesh's triangles. Triangle i has corners v[3i..3i+2]; across its edge
// k (v[k] -> v[k+1]) lies the side meet[3i+k] = 4j + s of triangle j (its
// side s), or 4n for none (a triangle n that counts as used, so no
// neighbour test needs a sign test). Each triangle has a state: its degree
// (the number of unused neighbours) plus kUsed once in a strip, with the
// degree it started with in the high byte. The states lie apart from the
// sides, densely, as most tests read only them.
//
// Unused triangles are chosen by degree: the next one taken is the newest
// arrival of the lowest degree, where the triangles arrive at their first
// degree in index order and at a lower one when a neighbour is used. Each
// degree has a stack of the later arrivals; below them lie the triangles
// that started with that degree, found by a cursor going down the indices.
// A degree only falls, so a triangle arrives at each degree at most once; an
// arrival is current while its triangle is unused and still of that degree,
// and stale ones are passed over when met. A neighbour that the strip under
// way takes next is not lowered at all, as it is used before any choice: the
// current arrivals and their order stay those of lowering every neighbour.
class Stripper {
public:
    // Meshes of up to kMostTriangles triangles (the sides are numbered in 32 bits).
    static constexpr size_t kMostTriangles = (size_t{1} << 29) - 1;

    Stripper(const uint16_t* v, int32_t n, uint32_t vertices, BuildMemory& memory)
        : v_(v),
          n_(n),
          vertices_(vertices),
          memory_(memory),
          meet_(memory.Take<uint32_t>(3 * static_cast<size_t>(n))),
          state_(memory.Take<uint16_t>(static_cast<size_t>(n) + 1)) {
        // A triangle arrives at degrees 0 to 2 by losing one, at each at most once.
        int32_t* stacks = memory.Take<int32_t>(3 * static_cast<size_t>(n));
        for (int d = 0; d < 4; ++d) {
            stack_[d] = top_[d] = stacks + static_cast<size_t>(std::min(d, 2)) * static_cast<size_t>(n);
            cursor_[d] = n;
        }
        unused_ = n;
    }

    // Strips in the order made (the list order is the reverse); out holds
    // their indices back to back, starts[s] where strip s begins (starts[count]
    // is the end). Returns the number of strips.
    // out needs room for 4n + 8 indices (a strip of t triangles takes at most
    // 2t + 2), starts for n + 1 entries.
    uint32_t Run(uint16_t* out, uint32_t* starts) {
        Adjacency();
        uint16_t* o = out;
        uint32_t count = 0;
        for (;;) {
            if (unused_ == 0) break;
            int d = 0;
            int32_t t = Take(0);
            while (t < 0 && d < 3) t = Take(++d);
            if (t < 0) break;  // (not reached: every unused triangle has a current arrival)
            starts[count++] = static_cast<uint32_t>(o - out);
            if (d == 0) {
                state_[t] |= kUsed;  // no unused neighbours
                --unused_;
                o = std::copy(v_ + 3 * t, v_ + 3 * t + 3, o);
            } else {
                o = FromTriangle(t, o);
            }
        }
        starts[count] = static_cast<uint32_t>(o - out);
        return count;
    }

private:
    static constexpr uint16_t kUsed = 0x80;

    const uint16_t* v_;
    int32_t n_;
    uint32_t vertices_;
    BuildMemory& memory_;
    uint32_t* const meet_;
    uint16_t* const state_;
    uint16_t* back_ = nullptr;  // the second walks' indices (room for 2n + 8, taken when first needed)
    int32_t* stack_[4];         // each degree's stack, from its bottom
    int32_t* top_[4];           // the end of each degree's stack
    int32_t cursor_[4];         // the triangles below it that started with the degree are still to be looked at
    int32_t unused_;            // triangles not yet in a strip

    static int Next(int k) { return k == 2 ? 0 : k + 1; }

    // The newest current arrival of degree d, or -1.
    int32_t Take(int d) {
        const uint16_t* state = state_;
        int32_t* const bottom = stack_[d];
        for (int32_t* top = top_[d]; top > bottom; --top) {
            int32_t x = top[-1];
            if ((state[x] & 0xff) == d) {
                top_[d] = top;
                return x;
            }
        }
        top_[d] = bottom;
        int32_t c = cursor_[d];
        const uint16_t first = static_cast<uint16_t>(d << 8 | d);
#ifdef __SSE2__
        const __m128i want = _mm_set1_epi16(static_cast<short>(first));
        while (c >= 8) {
            __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + c - 8));
            int hit = _mm_movemask_epi8(_mm_cmpeq_epi16(s, want));
            if (hit) {
                c = c - 8 + (31 - __builtin_clz(static_cast<unsigned>(hit))) / 2 + 1;
                cursor_[d] = c;
                return c - 1;
            }
            c -= 8;
        }
#endif
        while (c > 0 && state[c - 1] != first) --c;
        cursor_[d] = c;
        return c - 1;
    }

    // Triangles meet across a shared edge of opposite direction; an edge joins
    // at most two. Edges are taken in order (triangle by triangle); an edge
    // (a, b) pairs with the newest still-open edge (b, a), or stays open
    // itself. Open edges are chained by their first vertex, newest first, and
    // leave the chain when paired. A link is one word: the low half the edge
    // it leads to (kEnd for none), the high half that edge's end vertex;
    // `link[e]` continues the chain after edge e, `head[x]` starts vertex x's.
    // Few stores per edge: a side met is written when its edge pairs, and
    // each triangle starts at degree 3; a collapsed edge (it joins nothing)
    // takes one off when met, and the edges still open at the end are looked
    // up once through the chains (no neighbour, one degree less).
    void Adjacency() {
        const size_t n = static_cast<size_t>(n_), edges = 3 * n;
        uint32_t* meet = meet_;
        uint16_t* state = state_;
        const uint32_t none = 4 * static_cast<uint32_t>(n_);
        constexpr uint32_t kEnd = 0xffffffffu;
        std::unique_ptr<uint64_t[]> links(new uint64_t[edges + vertices_]);
        uint64_t* link = links.get();
        uint64_t* head = link + edges;
        std::fill(head, head + vertices_, ~uint64_t{0});
        std::fill(state, state + n, uint16_t{0x303});  // degree now and at the start
        state[n] = kUsed;
        const uint16_t* v = v_;
        size_t t = 0;
        for (size_t e = 0; e < edges; e += 3, ++t) {
            // Side k of triangle t runs a -> b.
            auto side = [&](size_t k, uint32_t a, uint32_t b) __attribute__((always_inline)) {
                uint64_t* at = head + b;
                uint64_t w = *at;
                while (static_cast<uint32_t>(w >> 32) != a) {
                    if (static_cast<uint32_t>(w) == kEnd) {
                        if (a == b) {  // collapsed: no edge (b, a) is ever open, and this one stays out
                            meet[e + k] = none;
                            state[t] = static_cast<uint16_t>(state[t] - 0x101);
                            return;
                        }
                        link[e + k] = head[a];
                        head[a] = static_cast<uint64_t>(b) << 32 | static_cast<uint32_t>(e + k);
                        return;
                    }
                    at = link + static_cast<uint32_t>(w);
                    w = *at;
                }
                uint32_t found = static_cast<uint32_t>(w);
                *at = link[found];
                meet[e + k] = found + found / 3u;
                meet[found] = static_cast<uint32_t>(4 * t + k);
            };
            uint32_t v0 = v[e], v1 = v[e + 1], v2 = v[e + 2];
            side(0, v0, v1);
            side(1, v1, v2);
            side(2, v2, v0);
        }
        for (size_t x = 0; x < vertices_; ++x)
            for (uint64_t w = head[x]; static_cast<uint32_t>(w) != kEnd; w = link[static_cast<uint32_t>(w)]) {
                uint32_t e = static_cast<uint32_t>(w);
                meet[e] = none;
                state[e / 3u] = static_cast<uint16_t>(state[e / 3u] - 0x101);
            }
    }

    bool Free(int32_t i) const { return !(state_[i] & kUsed); }

    // Unused triangle o loses a degree.
    void Lower(int32_t o) {
        int32_t d = --state_[o] & 0xff;
        *top_[d]++ = o;
    }

    // Walks from triangle t across its edge k, appending to S (n indices so
    // far); returns the new count. S's last index is where t's edge k starts
    // when `fromStart` (the second walk of a strip), its end otherwise.
    //
    // Each step enters triangle s across its side j (which runs eb -> ea, ea
    // being the start of the edge crossed); s's other sides are j+1 (ea -> b)
    // and j+2 (b -> eb). The side r the strip goes on through joins b to S's
    // last index: j+1 when that index is ea, j+2 when it is eb. Which of the
    // two it is follows from the step before, so no index is reloaded to
    // tell: after going on across r the strip ends in b, which starts r when
    // r is j+2 and is not r's start when r is j+1 (a side of two equal
    // corners meets nothing, so it is never crossed), so the choice flips;
    // after the turn across p (x, then b appended) it stays, as b likewise
    // starts p when p is j+2 and does not when p is j+1. At the first step of
    // the first walk S ends in t's third corner, which is not where edge k
    // starts unless the edge is collapsed and meets nothing.
    size_t Walk(uint16_t* S, size_t n, int32_t t, int k, bool fromStart) {
        const uint32_t* meet = meet_;
        uint16_t* state = state_;
        const uint16_t* v = v_;
        uint32_t m = meet[3 * static_cast<size_t>(t) + static_cast<size_t>(k)];
        if (state[m >> 2] & kUsed) return n;
        uint16_t* const start = S + n;
        uint16_t* o = start;
        int32_t taken = 0;
        for (;;) {
            // m: the side met, of an unused triangle s; e: that side's number (3s + j).
            uint32_t s = m >> 2;
            size_t e = m - s;
            uint32_t j = m & 3;
            state[s] |= kUsed;
            ++taken;
            size_t e1 = j == 2 ? e - 2 : e + 1, e2 = j == 0 ? e + 2 : e - 1;
            uint16_t b = v[e2];
            size_t r = fromStart ? e1 : e2, p = fromStart ? e2 : e1;
            uint32_t mr = meet[r], mp = meet[p];
            bool fr = !(state[mr >> 2] & kUsed), fp = !(state[mp >> 2] & kUsed);
            if (fr) {
                if (fp) Lower(static_cast<int32_t>(mp >> 2));
                *o++ = b;
                m = mr;
                fromStart = !fromStart;
                continue;
            }
            if (fp && (n + static_cast<size_t>(o - start)) % 2 == 0) {
                o[0] = o[-2];
                o[1] = b;
                o += 2;
                m = mp;
                continue;
            }
            if (fp) Lower(static_cast<int32_t>(mp >> 2));
            *o++ = b;
            break;
        }
        unused_ -= taken;
        return n + static_cast<size_t>(o - start);
    }

    // The strip through triangle t, written at o; returns the end. The first
    // walk goes straight to o; a second walk's part, which goes in front of
    // it, is made apart and the first walk's indices moved up to make room.
    uint16_t* FromTriangle(int32_t t, uint16_t* o) {
        uint16_t* const A = o;
        const uint16_t* tv = v_ + 3 * static_cast<size_t>(t);
        const uint32_t* tm = &meet_[3 * static_cast<size_t>(t)];
        const int32_t ta[3] = {static_cast<int32_t>(tm[0] >> 2), static_cast<int32_t>(tm[1] >> 2),
                               static_cast<int32_t>(tm[2] >> 2)};
        bool h0 = Free(ta[0]), h1 = Free(ta[1]), h2 = Free(ta[2]);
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
        A[0] = tv[F];
        A[1] = tv[Next(F)];
        A[2] = tv[Next(Next(F))];
        // Use t. The walks take its unused neighbours across sides F + 1 and
        // F, so only the one across F + 2 is lowered.
        state_[t] |= kUsed;
        --unused_;
        int32_t side = ta[Next(Next(F))];
        if (Free(side)) Lower(side);
        size_t na = Walk(A, 3, t, Next(F), false);
        if (!Free(ta[F])) return A + na;
        if (!back_) back_ = memory_.Take<uint16_t>(2 * static_cast<size_t>(n_) + 8);
        uint16_t* const B = back_;
        B[0] = A[1];
        B[1] = A[0];
        size_t nb = Walk(B, 2, t, F, true);
        if (nb % 2 == 1) {
            B[nb] = B[nb - 2];
            ++nb;
        }
        // B backwards without its first two, then A.
        size_t lead = nb - 2;
        std::memmove(A + lead, A, na * sizeof(uint16_t));
        for (size_t i = nb; i > 2;) *o++ = B[--i];
        return A + lead + na;
    }
};

// Joins strips into one with degenerate triangles, each strip starting at an
// even position, written at out (which needs room for the strips' indices
// plus three per strip); returns its end. Strip i of the list is made strip
// count-1-i of `pool`, starting at pool + at[count-1-i].
uint16_t* Join(const uint16_t* pool, const uint32_t* at, uint32_t count, uint16_t* const out, BuildMemory& memory) {
    auto begin = [&](uint32_t i) { return pool + at[count - 1 - i]; };
    auto end = [&](uint32_t i) { return pool + at[count - i]; };
    uint16_t* o = std::copy(begin(0), end(0), out);
    if (count == 1) return o;
    size_t mark = memory.Mark();
    uint8_t* done = memory.Take<uint8_t>(count);
    std::memset(done, 0, count);
    done[0] = 1;
    // Appends the strips in join order; firstWith(x) is the first unjoined strip starting with index x, or 0.
    auto joinAll = [&](auto firstWith) {
        uint32_t next = 1;
        for (uint32_t joined = 1; joined < count; ++joined) {
            size_t n = static_cast<size_t>(o - out);
            uint16_t L = o[-1], S = o[-2];
            uint32_t c = firstWith(L);
            if (c) {
                if (n % 2) *o++ = L;
            } else if ((c = firstWith(S)) != 0) {
                *o++ = S;
                if (n % 2 == 0) *o++ = S;
            } else {
                while (done[next]) ++next;
                c = next;
                uint16_t f = begin(c)[0];
                *o++ = L;
                *o++ = f;
                if (n % 2) *o++ = f;
            }
            done[c] = 1;
            o = std::copy(begin(c), end(c), o);
        }
    };
    // Strips 1.. by first index, in list order; per index a cursor past the joined ones.
    uint32_t vertices = 0;
    for (uint32_t i = 1; i < count; ++i) vertices = std::max<uint32_t>(vertices, begin(i)[0] + 1u);
    if (static_cast<size_t>(count) * 16 < vertices) {
        // Few strips for their indices: (first index, strip) sorted, the cursor at each index's first entry.
        uint64_t* key = memory.Take<uint64_t>(count);
        uint32_t* cursor = memory.Take<uint32_t>(count);
        const uint32_t keys = count - 1;
        for (uint32_t i = 1; i < count; ++i) {
            key[i - 1] = static_cast<uint64_t>(begin(i)[0]) << 32 | i;
            cursor[i - 1] = i - 1;
        }
        std::sort(key, key + keys);
        joinAll([&](uint32_t x) -> uint32_t {
            uint32_t p = static_cast<uint32_t>(std::lower_bound(key, key + keys, static_cast<uint64_t>(x) << 32) - key);
            if (p == keys || key[p] >> 32 != x) return 0;
            uint32_t& c = cursor[p];
            while (c < keys && key[c] >> 32 == x && done[static_cast<uint32_t>(key[c])]) ++c;
            return c < keys && key[c] >> 32 == x ? static_cast<uint32_t>(key[c]) : 0;
        });
    } else {
        uint32_t* first = memory.Take<uint32_t>(static_cast<size_t>(vertices) + 1);
        uint32_t* cursor = memory.Take<uint32_t>(vertices);
        std::memset(first, 0, (static_cast<size_t>(vertices) + 1) * sizeof(uint32_t));
        for (uint32_t i = 1; i < count; ++i) ++first[begin(i)[0] + 1];
        for (uint32_t x = 0; x < vertices; ++x) {
            first[x + 1] += first[x];
            cursor[x] = first[x];
        }
        uint32_t* byFirst = memory.Take<uint32_t>(count);
        for (uint32_t i = 1; i < count; ++i) byFirst[cursor[begin(i)[0]]++] = i;
        for (uint32_t x = 0; x < vertices; ++x) cursor[x] = first[x];
        joinAll([&](uint32_t x) -> uint32_t {
            if (x >= vertices) return 0;
            uint32_t& c = cursor[x];
            while (c < first[x + 1] && done[byFirst[c]]) ++c;
            return c < first[x + 1] ? byFirst[c] : 0;
        });
    }
    memory.Release(mark);
    return o;
}

GpMeshList* ListBuild(const std::vector<MeshSource>& meshes) {
    size_t total = 0;
    for (const MeshSource& s : meshes) total += 3 * s.triangles;
    GpMeshList* list = NewList(0, meshes.size(), total, false);
    if (!list) return nullptr;
    uint16_t* idx = IndexArea(list);
    GpMesh* mesh = GpMeshListMeshes(list);
    for (size_t m = 0; m < meshes.size(); ++m) {
        mesh[m].indices = idx;
        mesh[m].material = meshes[m].material;
        idx = std::copy(meshes[m].corners, meshes[m].corners + 3 * meshes[m].triangles, idx);
        mesh[m].indexCount = static_cast<uint32_t>(idx - mesh[m].indices);
        Disperse(mesh[m].indices, mesh[m].indexCount);
    }
    return list;
}

GpMeshList* StripBuild(const std::vector<MeshSource>& meshes) {
    BuildMemory memory;
    struct Stripped {
        const uint16_t* pool;  // the strips in the order made
        const uint32_t* starts;
        uint32_t count;
    };
    std::vector<Stripped> stripped(meshes.size());
    size_t room = 0;
    for (size_t m = 0; m < meshes.size(); ++m) {
        const MeshSource& s = meshes[m];
        if (s.triangles > Stripper::kMostTriangles) {
            BadData("too many triangles of one material to strip");
            return nullptr;
        }
        uint16_t* pool = memory.Take<uint16_t>(4 * s.triangles + 8);
        uint32_t* starts = memory.Take<uint32_t>(s.triangles + 1);
        size_t mark = memory.Mark();
        Stripper stripper(s.corners, static_cast<int32_t>(s.triangles), LargestIndex(s.corners, 3 * s.triangles) + 1u,
                          memory);
        uint32_t count = stripper.Run(pool, starts);
        memory.Release(mark);
        stripped[m] = {pool, starts, count};
        room += starts[count] + 3 * static_cast<size_t>(count);  // joins add at most three indices per strip
    }
    // The strips are joined straight into the list, which is then cut to the indices written.
    GpMeshList* list = NewList(gpMESHLISTTRISTRIP, meshes.size(), room, false);
    if (!list) return nullptr;
    uint16_t* const first = IndexArea(list);
    uint16_t* idx = first;
    GpMesh* mesh = GpMeshListMeshes(list);
    for (size_t m = 0; m < meshes.size(); ++m) {
        uint16_t* end = Join(stripped[m].pool, stripped[m].starts, stripped[m].count, idx, memory);
        mesh[m].indexCount = static_cast<uint32_t>(end - idx);
        mesh[m].material = meshes[m].material;
        idx = end;
    }
    size_t total = static_cast<size_t>(idx - first);
    list->totalIndices = static_cast<uint32_t>(total);
    if (total < room) {
        size_t bytes = reinterpret_cast<uint8_t*>(idx) - reinterpret_cast<uint8_t*>(list);
        if (void* cut = GxEngineRealloc(list, bytes, kHintList)) list = static_cast<GpMeshList*>(cut);
    }
    mesh = GpMeshListMeshes(list);
    idx = IndexArea(list);
    for (size_t m = 0; m < meshes.size(); ++m) {
        mesh[m].indices = idx;
        idx += mesh[m].indexCount;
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
    if (MeshModule* m = Meshes()) BuildMemory::FreeKept(m);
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
    // A triangle of the same material as the one before reuses its material
    // and ranks (its texture, raster and pipeline were seen with that one).
    uint32_t last = 0x10000;  // no material code
    GpMtl* m = nullptr;
    uint16_t index = 0, tr = 0, rr = 0, pr = 0;
    for (int32_t i = 0; i < count; ++i) {
        const GpGeomTriangle& t = tris[i];
        if (t.mtl != last) {
            last = t.mtl;
            // A triangle without a material is not drawn.
            m = t.mtl == gpNOMATERIAL ? nullptr : GpMtlArrayGet(materials, base + t.mtl);
            if (m) {
                index = static_cast<uint16_t>(base + t.mtl);
                tr = rank(textures, m->texture);
                rr = rank(rasters, m->texture ? m->texture->raster : nullptr);
                pr = rank(pipes, m->pipeline);
            }
        }
        if (!m) continue;
        if (!GpMeshBuilderAddTriangle(b, m, t.v[0], t.v[1], t.v[2], index, tr, rr, pr)) {
            GpMeshBuilderDispose(b);  // out of memory (posted): no list rather than one missing triangles
            return nullptr;
        }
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

namespace {

// The tag a new builder's last material holds: no material has its address.
char g_noRun;
GpMtl* const kNoRun = reinterpret_cast<GpMtl*>(&g_noRun);

// Triangles added so far.
size_t BuilderCount(const GpMeshBuilder* b) { return static_cast<size_t>(b->next - b->corners) / 3; }

}  // namespace

GpMeshBuilder* GpMeshBuilderNew(int32_t capacity) {
    if (capacity < 0) return nullptr;
    auto* b = static_cast<GpMeshBuilder*>(GxEngineCalloc(1, sizeof(GpMeshBuilder), kHintBuilder));
    if (!b) {
        GxErrorPostCore(gxERRNOMEMORY);
        return nullptr;
    }
    b->last = kNoRun;
    if (capacity > 0) {
        b->corners = static_cast<uint16_t*>(GxEngineMalloc(3 * sizeof(uint16_t) * capacity, kHintEntries));
        if (!b->corners) {
            GxEngineFreeMemory(b);
            GxErrorPostCore(gxERRNOMEMORY);
            return nullptr;
        }
        b->next = b->corners;
        b->end = b->corners + 3 * static_cast<size_t>(capacity);
    }
    return b;
}

// The uncommon cases of adding a triangle: a full builder (it grows by one
// triangle) or a new material (a new run).
GpMeshBuilder* GpMeshBuilderAddTriangleSlowPath(GpMeshBuilder* b, GpMtl* m, uint16_t i0, uint16_t i1, uint16_t i2,
                                                uint16_t mtlIndex, uint16_t textureRank, uint16_t rasterRank,
                                                uint16_t pipeRank) {
    size_t count = BuilderCount(b);
    if (b->next == b->end) {
        size_t bytes = 3 * sizeof(uint16_t) * (count + 1);
        void* grown =
            b->corners ? GxEngineRealloc(b->corners, bytes, kHintEntries) : GxEngineMalloc(bytes, kHintEntries);
        if (!grown) {
            GxErrorPostCore(gxERRNOMEMORY);
            return nullptr;
        }
        b->corners = static_cast<uint16_t*>(grown);
        b->next = b->corners + 3 * count;
        b->end = b->next + 3;
    }
    if (m != b->last) {
        if (b->runCount == b->runCapacity) {
            int32_t more = b->runCapacity ? 2 * b->runCapacity : 4;
            size_t bytes = sizeof(GpMeshBuilderRun) * static_cast<size_t>(more);
            void* grown = b->runs ? GxEngineRealloc(b->runs, bytes, kHintEntries) : GxEngineMalloc(bytes, kHintEntries);
            if (!grown) {
                GxErrorPostCore(gxERRNOMEMORY);
                return nullptr;
            }
            b->runs = static_cast<GpMeshBuilderRun*>(grown);
            b->runCapacity = more;
        }
        b->runs[b->runCount++] = {m, static_cast<int32_t>(count), mtlIndex, textureRank, rasterRank, pipeRank};
        b->last = m;
    }
    uint16_t* c = b->next;
    b->next = c + 3;
    c[0] = i0;
    c[1] = i1;
    c[2] = i2;
    return b;
}

GxBool GpMeshBuilderDispose(GpMeshBuilder* b) {
    if (!b) return GX_TRUE;
    GxEngineFreeMemory(b->corners);
    GxEngineFreeMemory(b->runs);
    GxEngineFreeMemory(b);
    return GX_TRUE;
}

GpMeshList* GpMeshBuilderFinish(GpMeshBuilder* b, uint32_t stripFlag) {
    if (!b) return nullptr;
    size_t count = BuilderCount(b);
    if (count == 0) {
        GpMeshBuilderDispose(b);
        return GpMeshListEmpty();
    }
    size_t runCount = static_cast<size_t>(b->runCount);
    const GpMeshBuilderRun* runs = b->runs;
    auto runEnd = [&](size_t r) { return r + 1 < runCount ? static_cast<size_t>(runs[r + 1].first) : count; };
    std::vector<MeshSource> meshes;
    std::vector<uint16_t> gathered;
    if (runCount == 1) {
        // One material (the usual case): the triangles are already in order.
        meshes.push_back({runs[0].material, b->corners, count});
    } else {
        // Triangles of one material compare equal: order the distinct
        // materials, then lay each material's triangles out in their building order.
        std::vector<const GpMeshBuilderRun*> firsts;
        std::unordered_map<const GpMtl*, size_t> group;
        std::vector<size_t> groupOf(runCount);
        for (size_t r = 0; r < runCount; ++r) {
            auto it = group.find(runs[r].material);
            if (it == group.end()) {
                it = group.emplace(runs[r].material, firsts.size()).first;
                firsts.push_back(&runs[r]);
            }
            groupOf[r] = it->second;
        }
        if (firsts.size() > 0xffff) {
            BadData("more than 65535 materials in one mesh list");
            return nullptr;
        }
        std::vector<size_t> rank(firsts.size());
        for (size_t g = 0; g < rank.size(); ++g) rank[g] = g;
        std::sort(rank.begin(), rank.end(), [&](size_t x, size_t y) { return Before(firsts[x], firsts[y]); });
        std::vector<size_t> start(firsts.size() + 1, 0), place(firsts.size());
        for (size_t g = 0; g < rank.size(); ++g) place[rank[g]] = g;
        for (size_t r = 0; r < runCount; ++r) start[place[groupOf[r]] + 1] += runEnd(r) - runs[r].first;
        for (size_t g = 1; g < start.size(); ++g) start[g] += start[g - 1];
        gathered.resize(3 * count);
        std::vector<size_t> at(start.begin(), start.end() - 1);
        for (size_t r = 0; r < runCount; ++r) {
            size_t& to = at[place[groupOf[r]]];
            std::copy(b->corners + 3 * static_cast<size_t>(runs[r].first), b->corners + 3 * runEnd(r),
                      gathered.data() + 3 * to);
            to += runEnd(r) - runs[r].first;
        }
        for (size_t g = 0; g < rank.size(); ++g)
            meshes.push_back({firsts[rank[g]]->material, gathered.data() + 3 * start[g], start[g + 1] - start[g]});
    }
    GpMeshList* list = (stripFlag & 1) ? StripBuild(meshes) : ListBuild(meshes);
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
