// Fuzz target: user data, as the extension of a material chunk.
#include "fuzz_target.h"
#include "graphics/gpgeom.h"
#include "graphics/gpuserdata.h"
#include "graphics/gpworld.h"
#include "graphics/gxstream.h"
#include "gx_fuzz_support.h"

namespace {
// The && stops at the first attach that fails, so user data is attached only after the world
// plug-in is in.
GxBool AttachWorldAndUserData() { return GpWorldPluginAttach() && GpUserDataPluginAttach(); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup(AttachWorldAndUserData);
    if (!ready || size > (1u << 20)) return 0;
    GxMemoryBuffer mb = {const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    if (!s) return 0;
    // Marked as read before the load, so a material chunk that GpMtlStreamLoad then refuses still
    // counts.
    GpMtl* m = GxStreamFindChunk(s, gxID_MTLDEF, nullptr, nullptr) ? (KsFuzzReached(), GpMtlStreamLoad(s)) : nullptr;
    GxStreamClose(s, nullptr);
    if (m) {
        GpMtl* copy = GpMtlNew();
        if (copy) GxExtensionRegistryCopy(GpMtlRegistry(), copy, m);
        GxStream* out = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
        // Writes the copy when there is one, so the save covers user data that went through the
        // registry's copy; m is written only if GpMtlNew gave null.
        GpMtlStreamSave(copy ? copy : m, out);
        GxStreamClose(out, nullptr);
        if (copy) GpMtlDispose(copy);
        GpMtlDispose(m);
    }
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
