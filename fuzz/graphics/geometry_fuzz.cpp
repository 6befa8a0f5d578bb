// Fuzz target: the geometry chunk: poses, coordinates, triangles, material and mesh lists.
#include "fuzz_target.h"
#include "gx_fuzz_support.h"
#include "graphics/gpworld.h"
#include "graphics/gxstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup(GpWorldPluginAttach);
    if (!ready || size > (4u << 20)) return 0;
    // The cap of 4194304 bytes above keeps this narrowing to 32 bits exact.
    GxMemoryBuffer mb = {const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    if (!s) return 0;
    GpGeom* g = GxStreamFindChunk(s, gxID_GEOMDEF, nullptr, nullptr) ? (KsFuzzReached(), GpGeomStreamLoad(s)) : nullptr;
    GxStreamClose(s, nullptr);
    // `g` is null both when no geometry chunk is found and when the reader returns none, so only
    // an accepted geometry is saved. The saved bytes are not compared with the input.
    if (g) {
        GxStream* out = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
        GpGeomStreamSave(g, out);
        GxStreamClose(out, nullptr);
    }
    GpGeomDispose(g);
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
