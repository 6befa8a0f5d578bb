// The sample level's frame (640 x 480, headless stand-in device) with the
// effects of this module off and on: three crates casting shadows from a
// point light, a shell-case emitter keeping 100 shells in flight or at rest,
// a physical particle emitter of 200 particles restarted every two seconds,
// a tracer and a muzzle flash. The world's frame (shadow updates, emitters)
// and the renderer's frame are both timed. Run from the build's bin/ folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/sys/camera/camera.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/sys/effects/fxvisual.h"
#include "core/sys/effects/particles.h"
#include "core/sys/effects/shadow.h"
#include "core/sys/objects/object3d.h"
#include "core/sys/render/render.h"
#include "core/sys/world/mapfile.h"
#include "core/sys/world/world.h"
#include "graphics/gpclump.h"
#include "graphics/gpworld.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxframe.h"
#include "platform/d3d9_standin.h"
#include "platform/win32.h"
#include "samples.h"
#include "win32/engine.h"
#include "win32/filesystem.h"
#include "sample_level_session.h"

namespace {

void BM_SampleLevelFxFrame(benchmark::State& state) {
    const bool effects = state.range(0) != 0;
    SampleLevelSession session = StartSampleLevel("KsFxBench");
    bool ok = session.ok;
    g_pRender->SetEffectSwitches(0, 0);
    std::vector<std::unique_ptr<C3dObject>> casters;
    GpLamp* lamp = nullptr;
    CWorldObject* holder = nullptr;
    CBrassFX brass;
    CTracerFX tracer;
    CGunFireFX flash;
    std::unique_ptr<CPhysParticleEmitter> emitter;
    const float start[3] = {16, 2, 12}, dir[3] = {0, 1, 1};
    if (ok && effects) {
        lamp = GpLampNew(gpLAMPPOINT);
        lamp->radius = 25;
        GxFrame* lf = GxFrameCreate();
        GxFrameGetMatrix(lf)->pos = {17, 7, 20};
        GxMatrixMarkChanged(GxFrameGetMatrix(lf));
        GpLampSetFrame(lamp, lf);
        GpWorldAddLight(g_pWorld->m_World, lamp);
        for (int i = 0; i < 3; ++i) {
            casters.emplace_back(new C3dObject);
            C3dObject* c = casters.back().get();
            c->m_Clump = ks_samples::MakeCrate();
            GxMatrix* m = GxFrameGetMatrix(c->Frame());
            m->pos = {12.0f + 4.0f * i, 0.5f, 16.0f};
            GxMatrixMarkChanged(m);
            GxFrameMarkDirty(c->Frame());
            c->SetInWorld(1);
            ok = ok && c->CreateShadow(1) != nullptr;
        }
        GxFrameSyncAll();
        holder = new CWorldObject;
        brass.Init();
        TFXVisualDef shellDef = {0, "objects/fx_brass.gxs", nullptr};
        ok = ok && brass.Load(&shellDef) == 0;
        THook hook{};
        hook.boneId = -1;
        const float rot[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
        for (int k = 0; k < 9; ++k) hook.rotation[k] = rot[k];
        hook.position[0] = 16, hook.position[1] = 1.5f, hook.position[2] = 10;
        brass.Attach(holder, &hook);
        tracer.Init();
        TFXVisualDef tracerDef = {0, "objects/fx_tracer.gxs", nullptr};
        ok = ok && tracer.Load(&tracerDef) == 0;
        const float a[3] = {10, 1.5f, 10}, b[3] = {22, 1.5f, 24};
        tracer.SetEnds(a, b);
        tracer.Show();
        flash.Init();
        TFXVisualDef flashDef = {0, "objects/fx_muzzleflash.gxs", "objects/fx_tracer.gxs"};
        flash.Load(&flashDef);
        flash.Attach(holder, &hook);
        flash.Show();
        emitter.reset(new CPhysParticleEmitter);
        TPhysParticleDef def = {};
        def.vis_data = "objects/fx_brass.gxs";
        def.speed = 4, def.speedbias = 1, def.spreaddegree = 60, def.gravity = 9.8f;
        def.numparts = 200, def.duration = 1, def.lifetime = 3, def.lifetimebias = 0.5f;
        def.numreflections = 2, def.randomorientation = 1;
        def.rotationspeed[0] = 200, def.rotationspeed[1] = 100;
        ok = ok && emitter->Init(def) == 0 && emitter->m_Particles.size() == 200;
    }
    IDirect3DDevice9* device = GxD9DeviceStateGet()->device;
    const UINT presentsBefore = device ? ksd3d::PresentCount(device) : 0;
    int64_t frames = 0;
    size_t aliveSeen = 0;
    g_FrameTime = 0.016f;
    if (!ok) state.SkipWithError("the sample level or the effects did not load");
    for (auto _ : state) {
        if (!ok) break;
        g_TotalTime += g_FrameTime;
        ++g_FrameCount;
        if (effects) {
            if (frames % 125 == 0) emitter->Start(start, dir);
            brass.Show();
            brass.Update();
            tracer.Update();
            flash.Update();
            emitter->Update();  // the entity's call: the world's frame already stepped it
        }
        g_pWorld->Frame();
        if (g_pRender->Frame() != 0) {
            state.SkipWithError("a frame failed");
            break;
        }
        if (effects) {
            for (const TPhysParticle& p : emitter->m_Particles) aliveSeen += p.alive ? 1 : 0;
        }
        ++frames;
    }
    if (ok && device && int64_t(ksd3d::PresentCount(device) - presentsBefore) != frames)
        state.SkipWithError("frames were not shown");
    if (ok && effects && frames > 0) {
        // The work was done: every shadow was computed, the ring filled, particles flew.
        for (auto& c : casters)
            if (!c->GetShadow()->m_Valid) state.SkipWithError("a shadow was not computed");
        if (frames >= 100 && brass.m_Shells.size() != 100u) state.SkipWithError("the shell ring did not fill");
        if (frames >= 10 && aliveSeen == 0) state.SkipWithError("no particle flew");
    }
    emitter.reset();
    brass.Unload();
    tracer.Unload();
    flash.Unload();
    for (auto& c : casters) c->Destroy();
    casters.clear();
    delete holder;
    if (lamp) {
        GpWorldRemoveLamp(g_pWorld->m_World, lamp);
        GxFrame* lf = GpLampGetFrame(lamp);
        GpLampSetFrame(lamp, nullptr);
        GxFrameDispose(lf);
        GpLampDispose(lamp);
    }
    StopSampleLevel(&session);
    g_TotalTime = 0.0f;
    g_FrameCount = 0;
}
// 0: the sample level without these effects; 1: with them.
// Goal: the frame with the effects (/1) costs less than twice the frame without them (/0).
BENCHMARK(BM_SampleLevelFxFrame)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
