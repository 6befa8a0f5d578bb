// The core modules' data in the engine instance: each registered record
// sits behind the instance's fixed part at the offset the engine hands out,
// the module works from it while open and from its closed state otherwise.
#include <cmath>
#include <cstdint>
#include <cstring>
#include "core/gxmodules.h"
#include "gx_core_support.h"
#include "graphics/gxframe.h"
#include "graphics/gxmath.h"
#include "graphics/gxplugin.h"
#include "graphics/gxstream.h"

using namespace gx_test;

// Named, not anonymous: the test sources are compiled together.
namespace core_module_records {
namespace {

const GxExtensionEntry* EngineEntry(int32_t id) {
    for (const GxExtensionEntry* e = GxEngineRegistry()->first; e; e = e->next)
        if (e->pluginID == id) return e;
    return nullptr;
}

uint8_t* InstanceBytes() { return reinterpret_cast<uint8_t*>(GxEngineInstance); }

// True when `pool` is the pool held in `storage`, a pool of entries of at least `entry` bytes.
bool PoolInRecord(const GxBlockPool* pool, const GxBlockPool* storage, size_t entry) {
    return pool == storage && pool->entrySize >= entry;
}

// True when `entry` is one of the entries `pool` has handed out.
bool PoolHolds(GxBlockPool* pool, const void* entry) {
    struct Seek {
        const void* entry;
        bool found;
    } seek = {entry, false};
    GxBlockPoolForEachUsed(
        pool,
        [](void* e, void* data) {
            auto* s = static_cast<Seek*>(data);
            if (e == s->entry) s->found = true;
        },
        &seek);
    return seek.found;
}

int g_countedProducts = 0;
void CountedProduct(GxMatrix* out, const GxMatrix* a, const GxMatrix* b) {
    ++g_countedProducts;
    GxMatrixGenericMultiply(out, a, b);
}

bool MatrixLive(void* at) {
    auto* d = static_cast<GxMatrixModuleData*>(at);
    if (!PoolInRecord(d->pool, &d->poolStorage, sizeof(GxMatrix))) return false;
    // Open sets the tolerances of classification; the product routine the module calls is the record's.
    if (d->tolerance.normal != 0.01f || d->tolerance.orthogonal != 0.01f || d->tolerance.identity != 0.01f)
        return false;
    if (d->multiply != GxMatrixInstalledMultiply()) return false;
    GxMatrix* a = GxMatrixNew();
    GxMatrix* b = GxMatrixNew();
    GxMatrix* out = GxMatrixNew();
    bool ok = a && b && out && PoolHolds(d->pool, a) && PoolHolds(d->pool, out);
    if (ok) {
        const GxMatrixMultiplyFn before = d->multiply;
        GxMatrixInstallMultiplyRoutine(CountedProduct);
        ok = d->multiply == CountedProduct;
        // Two general matrices (no identity flag) go through the installed routine.
        a->flags = b->flags = 0;
        a->pos = {1, 2, 3};
        g_countedProducts = 0;
        GxMatrixProduct(out, a, b);
        ok = ok && g_countedProducts == 1 && out->pos.x == 1 && out->pos.y == 2 && out->pos.z == 3;
        GxMatrixInstallMultiplyRoutine(before);
    }
    GxMatrixDispose(a);
    GxMatrixDispose(b);
    GxMatrixDispose(out);
    return ok;
}

int g_countedPoints = 0;
GxV3d* CountedMapPoint(GxV3d* out, const GxV3d* in, const GxMatrix* m) {
    ++g_countedPoints;
    return GxV3dGenericMapPoint(out, in, m);
}

bool VectorLive(void* at) {
    auto* d = static_cast<GxVectorModuleData*>(at);
    if (!d->sqrtTable || !d->invSqrtTable) return false;
    if (d->mapPoint != GxV3dInstalledMapPoint() || d->mapPoints != GxV3dInstalledMapPoints() ||
        d->mapVector != GxV3dInstalledMapVector() || d->mapVectors != GxV3dInstalledMapVectors())
        return false;
    // The table square root reads the record's table: with every entry 0x20000000
    // the root of 1.0 (bits 0x3f800000) comes out as bits 0x1fc00000 + 0x20000000 = 1.5.
    static uint32_t fake[4096];
    for (uint32_t& e : fake) e = 0x20000000u;
    uint32_t* table = d->sqrtTable;
    d->sqrtTable = fake;
    const float fromFake = GxTableSqrt(1.0f);
    d->sqrtTable = table;
    if (fromFake != 1.5f || std::fabs(GxTableSqrt(4.0f) - 2.0f) > 1e-3f) return false;
    // Installing a routine writes the record and transforms go through it.
    const GxV3dMapPointFn before = d->mapPoint;
    GxV3dInstallTransformRoutines(CountedMapPoint, d->mapPoints, d->mapVector, d->mapVectors);
    bool ok = d->mapPoint == CountedMapPoint;
    GxMatrix m;
    GxMatrixSetIdentity(&m);
    m.pos = {1, 2, 3};
    GxV3d in = {1, 1, 1}, out = {};
    g_countedPoints = 0;
    GxV3dMapPoint(&out, &in, &m);
    ok = ok && g_countedPoints == 1 && out.x == 2 && out.y == 3 && out.z == 4;
    GxV3dInstallTransformRoutines(before, d->mapPoints, d->mapVector, d->mapVectors);
    return ok;
}

bool FrameLive(void* at) {
    auto* d = static_cast<GxFrameModuleData*>(at);
    if (!PoolInRecord(d->pool, &d->poolStorage, GxFrameRegistry()->sizeSoFar)) return false;
    GxFrame* f = GxFrameCreate();
    bool ok = f && PoolHolds(d->pool, f);
    if (f) {
        // A changed root goes on the instance's dirty-frame list.
        GxFrameMarkDirty(f);
        ok = ok && GxEngineInstance->dirtyFrames.next == &f->dirtyLink;
        GxFrameDispose(f);
        ok = ok && GxEngineInstance->dirtyFrames.next == &GxEngineInstance->dirtyFrames;
    }
    return ok;
}

struct ModuleRow {
    const char* name;
    int32_t id;
    size_t size;
    void* (*record)();  // what the module works from right now
    // While started: the module's state in `at` is live and in use.
    bool (*live)(void* at);
    // While halted: the module works from its closed state.
    bool (*closed)();
};

const ModuleRow kRows[] = {
    {"frame", 0x403, sizeof(GxFrameModuleData), [] { return static_cast<void*>(GxFrameModuleDataGet()); }, FrameLive,
     [] { return GxFrameModuleDataGet()->pool == nullptr && GxFrameCreate() == nullptr; }},
    {"vector", 0x401, sizeof(GxVectorModuleData), [] { return static_cast<void*>(GxVectorModuleDataGet()); },
     VectorLive,
     [] {
         // Closed: no tables, so the square roots are computed exactly.
         const GxVectorModuleData* d = GxVectorModuleDataGet();
         return !d->sqrtTable && !d->invSqrtTable && GxTableSqrt(2.0f) == std::sqrt(2.0f) &&
                GxTableInvSqrt(2.0f) == 1.0f / std::sqrt(2.0f) && GxV3dInstalledMapPoint() != nullptr;
     }},
    {"matrix", 0x402, sizeof(GxMatrixModuleData), [] { return static_cast<void*>(GxMatrixModuleDataGet()); },
     MatrixLive,
     [] {
         // Closed: no pool, but products still run through an installed routine.
         return GxMatrixModuleDataGet()->pool == nullptr && GxMatrixNew() == nullptr &&
                GxMatrixInstalledMultiply() != nullptr;
     }},
    {"stream", 0x404, sizeof(GxStreamModuleData), [] { return static_cast<void*>(GxStreamModuleDataGet()); },
     [](void* at) {
         auto* d = static_cast<GxStreamModuleData*>(at);
         if (!PoolInRecord(d->pool, &d->poolStorage, sizeof(GxStream))) return false;
         uint8_t bytes[16] = {};
         GxMemoryBuffer mb = {bytes, sizeof(bytes)};
         GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
         // The stream record comes from the pool in the instance.
         bool used = s && PoolHolds(d->pool, s);
         if (s) GxStreamClose(s, nullptr);
         return used;
     },
     [] {
         uint8_t bytes[16] = {};
         GxMemoryBuffer mb = {bytes, sizeof(bytes)};
         return GxStreamModuleDataGet()->pool == nullptr && GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb) == nullptr;
     }},
    {"chunk group", 0x412, sizeof(GxChunkGroupModuleData),
     [] { return static_cast<void*>(GxChunkGroupModuleDataGet()); },
     [](void* at) {
         auto* d = static_cast<GxChunkGroupModuleData*>(at);
         if (!PoolInRecord(d->pool, &d->poolStorage, sizeof(GxChunkGroup))) return false;
         // A group read from a stream comes from the pool in the instance.
         GxMemoryBuffer mb = {nullptr, 0};
         GxStream* w = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, &mb);
         const uint8_t field[4] = {};
         if (!w || !GxStreamWriteBytes(w, field, 4) || !GxStringChunkWrite("g", w) || !GxStreamClose(w, &mb))
             return false;
         GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
         GxChunkGroup* g = s ? GxChunkGroupBeginStreamRead(s) : nullptr;
         bool used = g && PoolHolds(d->pool, g);
         if (g) GxChunkGroupDispose(g);
         if (s) GxStreamClose(s, nullptr);
         GxEngineFreeMemory(mb.start);
         return used;
     },
     [] { return GxChunkGroupModuleDataGet()->pool == nullptr && GxChunkGroupBeginStreamRead(nullptr) == nullptr; }},
};

class ModuleData : public CoreEngine {};

TEST_F(ModuleData, RecordsLiveInTheInstanceAndFollowHaltAndRestart) {
    const size_t block = GxEngineRegistry()->sizeSoFar;
    for (int round = 0; round < 3; ++round) {
        for (const ModuleRow& row : kRows) {
            SCOPED_TRACE(row.name);
            const GxExtensionEntry* e = EngineEntry(row.id);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->size, static_cast<int32_t>(row.size));
            EXPECT_EQ(GxEngineExtensionOffset(row.id), e->offset);
            ASSERT_GE(e->offset, static_cast<int32_t>(sizeof(GxEngineContext)));
            ASSERT_LE(e->offset + row.size, block);
            EXPECT_EQ(e->offset % alignof(void*), 0);
            void* at = InstanceBytes() + e->offset;
            EXPECT_EQ(row.record(), at);
            EXPECT_TRUE(row.live(at));
        }
        ASSERT_TRUE(GxEngineHalt());
        for (const ModuleRow& row : kRows) {
            SCOPED_TRACE(row.name);
            EXPECT_NE(row.record(), InstanceBytes() + GxEngineExtensionOffset(row.id));
            EXPECT_TRUE(row.closed());
        }
        TakeError();
        if (round == 1) {
            // A shut and a second open hand out a new instance; the records follow it.
            ASSERT_TRUE(GxEngineShut());
            GxEngineOpenArgs args = {nullptr};
            ASSERT_TRUE(GxEngineOpen(&args));
        }
        ASSERT_TRUE(GxEngineStart());
    }
}

}  // namespace
}  // namespace core_module_records
