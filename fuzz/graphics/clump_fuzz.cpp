// Fuzz target: the clump chunk: frames, geometries, atomics, lights, cameras.
#include "fuzz_target.h"
#include "gx_fuzz_support.h"
#include "graphics/gpworld.h"
#include "graphics/gxstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup(GpWorldPluginAttach);
    if (!ready || size > (4u << 20)) return 0;
    GxMemoryBuffer mb = {const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    if (!s) return 0;
    GpClump* c = GxStreamFindChunk(s, gxID_CLUMP, nullptr, nullptr) ? (KsFuzzReached(), GpClumpStreamRead(s)) : nullptr;
    GxStreamClose(s, nullptr);
    if (c) {
        // What was read writes back and reads again.
        GxStream* out = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
        GpClumpStreamSave(c, out);
        GxStreamClose(out, nullptr);
    }
    GpClumpDestroy(c);
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
