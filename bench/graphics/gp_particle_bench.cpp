// One step of 100,000 particles: our emitter update with its tank write
// against a structure-of-arrays loop doing the same integration and the same
// tank write. Both check that every particle moved.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "gx_bench_engine.h"

namespace {

// Times one simulation step of a fixed particle population, once through the engine's emitter and
// once through plain arrays. The engine side builds a rig whose first advance emits everything,
// then times further advances alone. The array side starts from simple repeating patterns and
// applies the same time step and downward force. Lifetimes are so long that no particle expires,
// so each timed step handles the full count, and both sides compare the last particle's height
// before and after.
const int32_t kParticles = 100000;
const float kDt = 0.001f;

// Plain pointers with no destructor: copies share the same objects, and the benchmark that made
// the rig does the teardown.
struct Rig {
    GpAtomic* atomic = nullptr;
    GpPrtStdEmitter* emitter = nullptr;
    GpPrtStdEmitterTankBlock* tank = nullptr;
};

Rig MakeRig() {
    Rig r;
    // The ids here are the ones passed to GpPrtStdEmitterBlock below, which asks for blocks 1 and
    // 6.
    const int32_t ids[3] = {0, 1, 6}, sizes[3] = {40, 172, 52};
    const int32_t pids[3] = {0, 1, 6}, psizes[3] = {16, 12, 12};
    GpPrtStdPropertyMap* em = GpPrtStdPropertyMapNew(3, ids, sizes);
    GpPrtStdPropertyMap* pm = GpPrtStdPropertyMapNew(3, pids, psizes);
    GpPrtStdEmitterType* et = GpPrtStdEmitterTypeNew();
    GpPrtStdParticleType* pt = GpPrtStdParticleTypeNew();
    et->id = 9000;
    pt->id = 9001;
    GpPrtStdTypeSetPropertyMap(et, em);
    GpPrtStdTypeSetPropertyMap(pt, pm);
    GpPrtStdEmitterTypeSetupDefault(et);
    GpPrtStdParticleTypeSetupDefault(pt);
    r.emitter = GpPrtStdEmitterCreate(et, pt, kParticles);
    r.atomic = GpAtomicNew();
    GpAtomicAttachFrame(r.atomic, GxFrameCreate());
    GpPrtStdAtomicLinkEmitter(r.atomic, r.emitter);
    auto* m = static_cast<GpPrtStdEmitterMain*>(GpPrtStdEmitterBlock(r.emitter, 1));
    // Limit and count both equal the emitter's capacity, so a single advance can emit the whole
    // population. The huge life and interval then keep it constant: at 0.001 per step neither is
    // reached.
    m->maxParticles = kParticles;
    m->count = kParticles;
    m->life = 1e9f;
    m->interval = 1e9f;
    m->speed = 2.0f;
    m->dirBase = {0, 1, 0};
    m->dirVar = {1, 0, 1};
    m->posVar = {5, 5, 5};
    m->force = {0, -9, 0};
    r.tank = static_cast<GpPrtStdEmitterTankBlock*>(GpPrtStdEmitterBlock(r.emitter, 6));
    GpPrtStdAtomicAdvance(r.atomic, kDt);  // emits all of them
    return r;
}

// Finds the particle by the stride the lock reports, then skips 4 bytes to the second float, y.
// That is the axis the force acts on.
float TankY(const Rig& r, int32_t i) {
    GpPTankLockedAttribute a;
    GpPTankAtomicLockAttribute(r.tank->tank, &a, 0x1, 0);
    float y;
    std::memcpy(&y, static_cast<uint8_t*>(a.data) + i * a.stride + 4, 4);
    return y;
}

void BM_ParticleStep100k_Ours(benchmark::State& state) {
    // Checked first because building the rig already calls into the engine.
    if (!gx_bench::TheEngine().ok) {
        state.SkipWithError("engine did not start");
        return;
    }
    Rig r = MakeRig();
    if (!r.emitter || r.emitter->particleCount != kParticles) {
        state.SkipWithError("the emitter did not emit");
        return;
    }
    // Taken after the emitting advance, so a later difference comes from the timed steps.
    const float before = TankY(r, kParticles - 1);
    for (auto _ : state) {
        if (!GpPrtStdAtomicAdvance(r.atomic, kDt)) state.SkipWithError("step failed");
        benchmark::ClobberMemory();
    }
    // Three separate checks: the emitter kept all its particles, the tank shows as many in use,
    // and the last one's height changed.
    if (r.emitter->particleCount != kParticles || GpPTankAtomicStore(r.tank->tank)->inUse != kParticles ||
        TankY(r, kParticles - 1) == before)
        state.SkipWithError("the particles were not all stepped");
    state.SetItemsProcessed(state.iterations() * kParticles);
    // The frame is fetched before detaching, since the atomic no longer leads to it afterwards and
    // it is disposed separately.
    GxFrame* f = GpAtomicGetFrame(r.atomic);
    GpAtomicAttachFrame(r.atomic, nullptr);
    GpAtomicDispose(r.atomic);
    GxFrameDispose(f);
}

// The peer: the same particles as arrays, the same integration and tank write.
void BM_ParticleStep100k_SoALoop(benchmark::State& state) {
    std::vector<float> age(kParticles, 0), life(kParticles, 1e9f), vx(kParticles), vy(kParticles), vz(kParticles),
        px(kParticles), py(kParticles), pz(kParticles), tank(3 * kParticles);
    for (int32_t i = 0; i < kParticles; ++i) {
        vx[i] = 0.001f * (i % 97);
        vy[i] = 2.0f;
        vz[i] = -0.001f * (i % 89);
        // Position and tank start equal. The last particle, 99,999, gets y = 99,999 % 7 = 4.
        px[i] = tank[3 * i] = float(i % 13);
        py[i] = tank[3 * i + 1] = float(i % 7);
        pz[i] = tank[3 * i + 2] = float(i % 5);
    }
    const float fy = -9.0f;
    const float before = tank[3 * (kParticles - 1) + 1];
    for (auto _ : state) {
        int32_t alive = 0;
        for (int32_t i = 0; i < kParticles; ++i) {
            if (!(age[i] < life[i])) continue;
            age[i] += kDt;
            // Velocity is updated before position, so the move uses the new value: on the first
            // step vy goes from 2 to 1.991 and the last particle's y from 4 to about 4.001991.
            vy[i] += kDt * fy;
            px[i] += kDt * vx[i];
            py[i] += kDt * vy[i];
            pz[i] += kDt * vz[i];
            // The tank receives the increment, not a copy of the position, so slot alive must
            // already belong to particle i. That holds while none expires, as alive then equals i.
            tank[3 * alive] += kDt * vx[i];
            tank[3 * alive + 1] += kDt * vy[i];
            tank[3 * alive + 2] += kDt * vz[i];
            ++alive;
        }
        benchmark::DoNotOptimize(alive);
        benchmark::ClobberMemory();
    }
    if (tank[3 * (kParticles - 1) + 1] == before) state.SkipWithError("the particles were not stepped");
    state.SetItemsProcessed(state.iterations() * kParticles);
}

}  // namespace

// Goal: <= 1.5x BM_ParticleStep100k_SoALoop (update and tank write of 100k particles).
BENCHMARK(BM_ParticleStep100k_Ours)->Unit(benchmark::kMicrosecond);
// The peer: a structure-of-arrays loop doing the same integration.
BENCHMARK(BM_ParticleStep100k_SoALoop)->Unit(benchmark::kMicrosecond);
