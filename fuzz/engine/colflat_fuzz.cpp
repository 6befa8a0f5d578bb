// Fuzzes the flat index of a world's static triangles against the sector walk
// of the collision plug-in. The input describes a small world (corners on a
// lattice of eighths, so floors, walls and their shared edges and corners are
// common; now and then a raw float) and how many triangles go in a sector;
// the world is written and read back as a loaded level would be, its
// collision trees built, and the index made from it. Every segment and sphere
// (from the input's tail, then from a generator seeded by the input) must get
// the sector walk's answer bit for bit: the nearest report not behind the
// start, the later one on equal distances. A difference aborts.
#include "fuzz_target.h"
#include "fuzz_support.h"
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/sys/collision/colflat.h"
#include "graphics/gp_plugin_fuzz.h"
#include "graphics/gpcollision.h"
#include "graphics/gpgeom.h"
#include "graphics/gpworld.h"

namespace {

struct Bytes {
    const uint8_t* at;
    const uint8_t* end;
    bool More() const { return at < end; }
    uint8_t Take() { return at < end ? *at++ : 0; }
    // A lattice coordinate in [-4, 12) by eighths, or (high bit) a raw float kept within 1e4.
    float Coordinate() {
        const uint8_t b = Take();
        if (!(b & 0x80)) return static_cast<float>(b) / 8.0f - 4.0f;
        uint8_t raw[4] = {Take(), Take(), Take(), Take()};
        float f;
        std::memcpy(&f, raw, sizeof(f));
        return std::isfinite(f) && std::fabs(f) < 1e4f ? f : static_cast<float>(b & 0x7f) / 8.0f - 4.0f;
    }
};

struct Answer {
    int32_t found = 0;
    const GpWorldLeaf* sector = nullptr;
    int32_t index = -1;
    float distance = 0.0f;
    GxV3d normal = {0, 0, 0};
};

// What the sector walk leaves as the best: the nearest report at or after the start, the later on a tie.
Answer WalkBest(GpWorld* world, GpCollisionProbe probe) {
    Answer best;
    GpCollisionWorldForAllHits(
        world, &probe,
        [](GpCollisionProbe*, GpWorldLeaf* sector, GpCollisionTriangleHit* hit, float d, void* data) {
            auto* b = static_cast<Answer*>(data);
            if (d >= 0.0f && (!b->found || d <= b->distance)) *b = {1, sector, hit->index, d, hit->normal};
            return hit;
        },
        &best);
    return best;
}

bool Same(const Answer& a, const Answer& b) {
    if (a.found != b.found) return false;
    if (!a.found) return true;
    return a.sector == b.sector && a.index == b.index && std::memcmp(&a.distance, &b.distance, sizeof(float)) == 0 &&
           std::memcmp(&a.normal, &b.normal, sizeof(GxV3d)) == 0;
}

[[noreturn]] void Differ(const char* what, const float* q, const Answer& flat, const Answer& walk) {
    std::fprintf(stderr, "%s (%g %g %g %g %g %g): flat %d #%d %.9g, walk %d #%d %.9g\n", what, q[0], q[1], q[2], q[3],
                 q[4], q[5], flat.found, flat.index, static_cast<double>(flat.distance), walk.found, walk.index,
                 static_cast<double>(walk.distance));
    std::abort();
}

void Check(CColFlatWorld& flat, GpWorld* world, bool sphere, const float q[6]) {
    const TColFlatFilter none = {0, 0, {0, 0, 0}};
    TColFlatHit hit;
    Answer mine, walk;
    GpCollisionProbe probe;
    int32_t found;
    if (sphere) {
        const float r = std::fabs(q[3]) + 0.01f;
        const GxSphere s = {{q[0], q[1], q[2]}, r};
        found = flat.BestSphere(s, none, &hit);
        probe.type = gpCOLLPROBESPHERE;
        probe.sphere = s;
    } else {
        found = flat.BestLine(q, q + 3, none, &hit);
        probe.type = gpCOLLPROBELINE;
        probe.line = {{q[0], q[1], q[2]}, {q[3], q[4], q[5]}};
    }
    if (found < 0) return;  // left to the sector walk
    if (found) mine = {1, hit.sector, hit.hit.index, hit.distance, hit.hit.normal};
    walk = WalkBest(world, probe);
    if (!Same(mine, walk)) Differ(sphere ? "sphere" : "segment", q, mine, walk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::Quiet();
    static bool ready = gx_fuzz::Setup(gp_fuzz::AttachPlugins);
    if (!ready || size < 2 || size > (1u << 16)) return 0;
    Bytes in = {data, data + size};
    const int32_t perSector = 1 + in.Take() % 64;
    const int count = 1 + in.Take() % 96;
    std::vector<GxV3d> positions;
    std::vector<GpGeomTriangle> triangles;
    for (int i = 0; i < count && in.More(); ++i) {
        const uint16_t base = static_cast<uint16_t>(positions.size());
        for (int k = 0; k < 3; ++k) {
            const float x = in.Coordinate(), y = in.Coordinate(), z = in.Coordinate();
            positions.push_back({x, y, z});
        }
        const uint16_t material = static_cast<uint16_t>(in.Take() & 1);
        triangles.push_back({{base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2)}, material});
    }
    if (triangles.empty()) return 0;

    GpMtlArray materials;
    GpMtlArrayInit(&materials);
    for (int k = 0; k < 2; ++k) {
        GpMtl* m = GpMtlNew();
        GpMtlArrayAppend(&materials, m);
        GpMtlDispose(m);
    }
    std::vector<GpTexCoords> uv(positions.size());
    const GpWorldDesc desc = {positions.data(), static_cast<int32_t>(positions.size()), uv.data(),  nullptr,
                              triangles.data(), static_cast<int32_t>(triangles.size()), &materials, gpGEOMNORMALS,
                              perSector};
    GxStream* out = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
    const bool saved = out && GpWorldDescStreamSave(&desc, out);
    GxMemoryBuffer bytes = {nullptr, 0};
    if (out) GxStreamClose(out, &bytes);
    GpMtlArrayClear(&materials);
    GpWorld* world = nullptr;
    if (saved) {
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &bytes);
        if (s && GxStreamFindChunk(s, gxID_WORLD, nullptr, nullptr)) world = GpWorldStreamRead(s);
        if (s) GxStreamClose(s, nullptr);
    }
    GxEngineFreeMemory(bytes.start);
    if (world && GpCollisionWorldBuildData(world, nullptr)) {
        CColFlatWorld flat;
        KsFuzzReached();
        if (flat.Build(world)) {
            // The input's own queries: a kind byte and six coordinates each.
            for (int n = 0; n < 64 && in.More(); ++n) {
                const bool sphere = in.Take() & 1;
                float q[6];
                for (float& c : q) c = in.Coordinate();
                Check(flat, world, sphere, q);
            }
            // Then queries from a generator seeded by the input, around the world's lattice.
            uint32_t state = 2166136261u;
            for (size_t i = 0; i < size; ++i) state = (state ^ data[i]) * 16777619u;
            auto unit = [&state] {
                state = state * 1664525u + 1013904223u;
                return static_cast<float>(state >> 8) / 16777216.0f;
            };
            for (int n = 0; n < 256; ++n) {
                float q[6];
                for (float& c : q) {
                    c = -5.0f + 18.0f * unit();
                    if (unit() < 0.5f) c = std::floor(c * 8.0f) / 8.0f;  // on the lattice: edges and corners
                }
                const bool sphere = n & 1;
                if (sphere) q[3] = 0.05f + 4.0f * unit() * unit();
                Check(flat, world, sphere, q);
            }
        }
    }
    GpWorldDispose(world);
    gp_fuzz::DropError();
    return 0;
}
