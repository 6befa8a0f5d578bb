// Fuzzes a collision-world file as the game loads a level's two collision
// detectors from one file (a map's "col_data" without "col_data_shot":
// CWorld::LoadColdet, then CWorld::LoadColdetShot), on the engine with the
// game's plug-ins: each reads the world chunk, builds its collision data
// (GpCollisionWorldBuildData) and the flat index of its static triangles,
// the second taking what it can of the first's index (BuildLike). Both
// detectors must then answer alike, bit for bit, and alike with the second
// one's sector walk: segments and spheres from a generator seeded by the
// input, across the world's box and its lattice of eighths. An input counts
// as read once it holds the world chunk where the loader looks for it.
#include "fuzz_target.h"
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/sys/collision/coldet.h"
#include "graphics/gpworld.h"
#include "level_fuzz_support.h"

namespace {

const char kColFile[] = "fuzz:col.world";
const int kQueries = 96;
const uint32_t kMask = TF_STATIC_WORLD | TF_TRIANGLE;

struct DetectorAnswer {
    int32_t hit;
    TTraceResult result;
};

DetectorAnswer AskDetector(CColDet& detector, bool sphere, const float a[3], const float b[3], float radius) {
    DetectorAnswer answer{};
    answer.hit =
        sphere ? detector.TestSphere(a, radius, kMask, &answer.result) : detector.Trace(a, b, kMask, &answer.result);
    return answer;
}

bool SameAnswer(const DetectorAnswer& x, const DetectorAnswer& y) {
    if (x.hit != y.hit) return false;
    if (!x.hit) return true;
    const TTraceResult &a = x.result, &b = y.result;
    return std::memcmp(&a.distance, &b.distance, sizeof a.distance) == 0 &&
           std::memcmp(a.hitPoint, b.hitPoint, sizeof a.hitPoint) == 0 &&
           std::memcmp(a.normal, b.normal, sizeof a.normal) == 0 &&
           std::memcmp(a.triangle, b.triangle, sizeof a.triangle) == 0;
}

[[noreturn]] void DetectorsDiffer(const char* what, bool sphere, const float a[3], const float b[3], float radius,
                                  const DetectorAnswer& x, const DetectorAnswer& y) {
    std::fprintf(stderr, "%s differ on the %s (%g %g %g) (%g %g %g) r %g: %d %.9g, %d %.9g\n", what,
                 sphere ? "sphere" : "segment", a[0], a[1], a[2], b[0], b[1], b[2], radius, x.hit,
                 static_cast<double>(x.result.distance), y.hit, static_cast<double>(y.result.distance));
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!level_fuzz::Setup() || size > (4u << 20)) return 0;
    if (gx_fuzz::FindsChunk(data, size, gxID_WORLD)) KsFuzzReached();
    gx_fuzz::SetFile(data, size);
    CWorld* world = g_pWorld;
    if (world->LoadColdet(kColFile) == 0 && world->LoadColdetShot(kColFile) == 0) {
        CColDet& first = world->m_ColDet;
        CColDet& second = world->m_ColDetShot;
        const GxBoundBox* box = GpWorldGetBBox(first.World());
        // Queries across the box (and a margin), from a generator seeded by the input.
        uint32_t state = 2166136261u;
        for (size_t i = 0; i < size; i += 1 + size / 4096) state = (state ^ data[i]) * 16777619u;
        auto unit = [&state] {
            state = state * 1664525u + 1013904223u;
            return static_cast<float>(state >> 8) / 16777216.0f;
        };
        float lo[3] = {box->inf.x, box->inf.y, box->inf.z}, hi[3] = {box->sup.x, box->sup.y, box->sup.z};
        bool finite = true;
        for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(lo[k]) && std::isfinite(hi[k]) && lo[k] <= hi[k];
        for (int n = 0; finite && n < kQueries; ++n) {
            float a[3], b[3];
            for (int k = 0; k < 3; ++k) {
                const float margin = 0.1f * (hi[k] - lo[k]) + 1.0f;
                a[k] = lo[k] - margin + (hi[k] - lo[k] + 2 * margin) * unit();
                b[k] = lo[k] - margin + (hi[k] - lo[k] + 2 * margin) * unit();
                if (unit() < 0.5f) a[k] = std::floor(a[k] * 8.0f) / 8.0f;  // on the lattice: edges and corners
            }
            const bool sphere = n & 1;
            const float radius = 0.05f + 2.0f * unit() * unit();
            const DetectorAnswer built = AskDetector(first, sphere, a, b, radius);
            const DetectorAnswer like = AskDetector(second, sphere, a, b, radius);
            if (!SameAnswer(built, like)) DetectorsDiffer("the two detectors", sphere, a, b, radius, built, like);
            second.SetFlatWalk(0);
            const DetectorAnswer walk = AskDetector(second, sphere, a, b, radius);
            second.SetFlatWalk(1);
            if (!SameAnswer(like, walk))
                DetectorsDiffer("the flat index and the sector walk", sphere, a, b, radius, like, walk);
        }
    }
    world->UnloadMap();
    gx_fuzz::DropError();
    return 0;
}
