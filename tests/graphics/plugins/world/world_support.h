// Helpers of the world plug-in tests: an engine with the plug-in attached,
// memory streams in and out, a chunk walker for corrupting fixtures, small
// scenes built in code and strip decoding.
#pragma once
#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <set>
#include <vector>
#include "../../core/gx_core_support.h"
#include "graphics/gpworld.h"
#include "graphics/gxstream.h"

namespace world_test {

using Bytes = std::vector<uint8_t>;

class WorldEngine : public gx_test::CoreEngine {
protected:
    void Attach() override { ASSERT_TRUE(GpWorldPluginAttach()); }
    void SetUp() override {
        gx_test::CoreEngine::SetUp();
        GpWorldRecordClear();
    }
};

using gx_test::Written;

// Opens the bytes, checks the first chunk is of `type` and hands the stream
// (at its payload) to the reader.
template <class T>
T* ReadBack(const Bytes& bytes, uint32_t type, const std::function<T*(GxStream*)>& read) {
    GxMemoryBuffer in = {const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &in);
    if (!s) return nullptr;
    T* result = nullptr;
    if (GxStreamFindChunk(s, type, nullptr, nullptr)) result = read(s);
    GxStreamClose(s, nullptr);
    return result;
}

inline GpClump* ReadClump(const Bytes& b) {
    return ReadBack<GpClump>(b, gxID_CLUMP, [](GxStream* s) { return GpClumpStreamRead(s); });
}
inline GpWorld* ReadWorld(const Bytes& b) {
    return ReadBack<GpWorld>(b, gxID_WORLD, [](GxStream* s) { return GpWorldStreamRead(s); });
}
inline GpGeom* ReadGeom(const Bytes& b) {
    return ReadBack<GpGeom>(b, gxID_GEOMDEF, [](GxStream* s) { return GpGeomStreamLoad(s); });
}
inline Bytes WriteClump(const GpClump* c) {
    return Written([&](GxStream* s) { return GpClumpStreamSave(c, s) != nullptr; });
}
inline Bytes WriteWorld(const GpWorld* w) {
    return Written([&](GxStream* s) { return GpWorldStreamSave(w, s) != nullptr; });
}
inline Bytes WriteGeom(const GpGeom* g) {
    return Written([&](GxStream* s) { return GpGeomStreamSave(g, s) != nullptr; });
}

// A chunk found in a byte image: header offset, type, payload offset and length.
struct ChunkAt {
    size_t head;
    uint32_t type;
    size_t payload;
    uint32_t length;
};

// Every chunk in the image, outermost first, descending into the container types and extension containers.
inline std::vector<ChunkAt> Chunks(const Bytes& b, size_t from = 0, size_t to = SIZE_MAX) {
    std::vector<ChunkAt> out;
    to = std::min(to, b.size());
    size_t p = from;
    while (p + 12 <= to) {
        uint32_t type = GxGetLE32(&b[p]), len = GxGetLE32(&b[p + 4]);
        if (p + 12 + len > to) break;
        out.push_back({p, type, p + 12, len});
        GxChunkHead h = {type, len, 0, 0, 0};
        if (GxChunkTypeIsContainer(&h) || type == gxID_PLUGINDATA) {
            auto inner = Chunks(b, p + 12, p + 12 + len);
            out.insert(out.end(), inner.begin(), inner.end());
        }
        p += 12 + len;
    }
    return out;
}

// The nth chunk of a type in the image.
inline ChunkAt Nth(const Bytes& b, uint32_t type, int n = 0) {
    for (const ChunkAt& c : Chunks(b))
        if (c.type == type && n-- == 0) return c;
    return {0, 0, 0, 0};
}

// The struct chunk that directly follows a chunk header of `type` (its first child).
inline ChunkAt StructOf(const Bytes& b, uint32_t type, int n = 0) {
    ChunkAt c = Nth(b, type, n);
    return {c.payload, gxID_FIELDS, c.payload + 12, GxGetLE32(&b[c.payload + 4])};
}

inline void Put32(Bytes& b, size_t at, uint32_t v) { GxPutLE32(&b[at], v); }
inline void Put16(Bytes& b, size_t at, uint16_t v) { GxPutLE16(&b[at], v); }

// A triangle as its three vertices rotated so that the smallest comes first (winding kept).
using Tri = std::array<uint16_t, 3>;
inline Tri Canonical(uint16_t a, uint16_t b, uint16_t c) {
    if (b < a && b <= c) return {b, c, a};
    if (c < a && c < b) return {c, a, b};
    return {a, b, c};
}

// The triangles of a mesh as a sorted list (a multiset, as compared: every
// triangle as often as it is drawn). A sorted vector rather than a set, and
// sorted by one number a triangle: the large grids' lists hold 125,000
// triangles, and a node per triangle or a comparison through std::array's
// operators (the test code is unoptimised) cost most of their tests' time.
using Tris = std::vector<Tri>;
inline Tris Sorted(const Tris& t) {
    std::vector<uint64_t> keys(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        const uint16_t* v = t[i].data();
        keys[i] = uint64_t{v[0]} << 32 | uint64_t{v[1]} << 16 | v[2];
    }
    std::sort(keys.begin(), keys.end());
    Tris out(t.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        uint16_t* v = out[i].data();
        v[0] = static_cast<uint16_t>(keys[i] >> 32);
        v[1] = static_cast<uint16_t>(keys[i] >> 16);
        v[2] = static_cast<uint16_t>(keys[i]);
    }
    return out;
}

// The non-degenerate triangles a strip draws, winding corrected on odd positions.
inline Tris StripTriangles(const uint16_t* s, uint32_t n) {
    Tris out;
    for (uint32_t i = 0; i + 2 < n; ++i) {
        uint16_t a = s[i], b = s[i + 1], c = s[i + 2];
        if (a == b || b == c || a == c) continue;
        out.push_back(i % 2 ? Canonical(b, a, c) : Canonical(a, b, c));
    }
    return Sorted(out);
}

inline Tris ListTriangles(const uint16_t* s, uint32_t n) {
    Tris out;
    for (uint32_t i = 0; i + 2 < n; i += 3) out.push_back(Canonical(s[i], s[i + 1], s[i + 2]));
    return Sorted(out);
}

// The world's sectors in the order it visits them.
inline std::vector<GpWorldLeaf*> Leaves(GpWorld* w) {
    std::vector<GpWorldLeaf*> v;
    GpWorldVisitLeaves(
        w,
        [](GpWorldLeaf* l, void* d) {
            static_cast<std::vector<GpWorldLeaf*>*>(d)->push_back(l);
            return l;
        },
        &v);
    return v;
}

// A grid of w x h quads in the xz plane, two triangles each, of one material index.
inline void Grid(int w, int h, float cell, std::vector<GxV3d>& pos, std::vector<GpGeomTriangle>& tris, uint16_t mtl = 0,
                 float x0 = 0, float z0 = 0) {
    uint16_t base = static_cast<uint16_t>(pos.size());
    for (int j = 0; j <= h; ++j)
        for (int i = 0; i <= w; ++i) pos.push_back({x0 + i * cell, 0, z0 + j * cell});
    auto at = [&](int i, int j) { return static_cast<uint16_t>(base + j * (w + 1) + i); };
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            tris.push_back({{at(i, j), at(i, j + 1), at(i + 1, j)}, mtl});
            tris.push_back({{at(i + 1, j), at(i, j + 1), at(i + 1, j + 1)}, mtl});
        }
}

}  // namespace world_test
