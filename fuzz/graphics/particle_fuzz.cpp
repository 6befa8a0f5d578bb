// Fuzz target: the particle extension of an atomic: emitters with their
// property maps and types (with the advanced blocks: shapes, keys, frames and
// sub-emitters), then a few steps and a write of what was read. An input
// counts as read once an emitter was read onto the atomic.
#include "gx_fuzz_support.h"
#include "graphics/gpprtadv.h"
#include "graphics/gpworld.h"
#include "graphics/gxstream.h"

namespace {

GxBool AttachParticles() {
    return GpWorldPluginAttach() && GpPTankPluginAttach() && GpPrtStdPluginAttach() && GpPrtAdvPluginAttach()
               ? GX_TRUE
               : GX_FALSE;
}

GpPrtStdEmitter* Count(GpAtomic*, GpPrtStdEmitter* e, void* count) {
    ++*static_cast<int32_t*>(count);
    return e;
}

// Steps only emitters small enough to keep an execution short.
GpPrtStdEmitter* Small(GpAtomic*, GpPrtStdEmitter* e, void* ok) {
    auto* m = static_cast<GpPrtStdEmitterMain*>(GpPrtStdEmitterBlock(e, gpPRTSTDPROPEMITTERSTD));
    if ((m && m->maxParticles > 4096) || e->perBatch > 4096) *static_cast<bool*>(ok) = false;
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup(AttachParticles);
    if (!ready || size > (1u << 20)) return 0;
    GxMemoryBuffer mb = {const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    if (!s) return 0;
    GpAtomic* atomic = GpAtomicNew();
    GxFrame* frame = GxFrameCreate();
    GpAtomicAttachFrame(atomic, frame);
    const bool read = GpPrtStdAtomicStreamRead(s, static_cast<int32_t>(size), atomic, 0, 0) != nullptr;
    GxStreamClose(s, nullptr);
    int32_t emitters = 0;
    GpPrtStdAtomicVisitEmitters(atomic, Count, &emitters);
    if (emitters > 0) KsFuzzReached();
    if (read) {
        bool small = true;
        GpPrtStdAtomicVisitEmitters(atomic, Small, &small);
        if (small)
            for (int i = 0; i < 4; ++i) GpPrtStdAtomicAdvance(atomic, 0.25f);
        GpPrtStdAtomicRenderEmitters(atomic);
        GxStream* out = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
        GpPrtStdAtomicStreamWrite(out, 0, atomic, 0, 0);
        GxMemoryBuffer written = {nullptr, 0};
        GxStreamClose(out, &written);
        GxEngineFreeMemory(written.start);
    }
    GpAtomicAttachFrame(atomic, nullptr);
    GpAtomicDispose(atomic);
    GxFrameDispose(frame);
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
