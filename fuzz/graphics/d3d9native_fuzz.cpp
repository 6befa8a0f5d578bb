// Fuzz target: the Direct3D 9 driver's native texture chunk reader, on the
// stand-in device. An input counts as read once the reader finds its struct
// chunk.
#include "fuzz_target.h"
#include <cstddef>
#include <cstdint>

#include "d3d9/gxd3d9native.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
#include "gx_fuzz_support.h"

namespace {

bool SetupNativeTextures() {
    GxEngineOpenArgs args{nullptr};
    // The conditions run in order and stop at the first step that fails, leaving its name in
    // `failed`; if GxEngineOpen fails, GxEngineStart is not called. Null means all three
    // succeeded.
    const char* failed = !GxEngineInit(nullptr, 0, gxDEFAULTARENASIZE) ? "GxEngineInit"
                         : !GxEngineOpen(&args)                        ? "GxEngineOpen"
                         : !GxEngineStart()                            ? "GxEngineStart"
                                                                       : nullptr;
    if (failed) KsFuzzSetupFailed(failed);
    return failed == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static runs setup on the first input only, and later inputs share the started engine.
    static bool ready = SetupNativeTextures();
    if (!ready || size > (4u << 20)) return 0;
    GxMemoryBuffer mb = {const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    if (!s) return 0;
    // The check gets the raw bytes rather than `s`, so the stream is still at its start for the
    // texture reader.
    if (gx_fuzz::FindsChunk(data, size, gxID_FIELDS)) KsFuzzReached();
    GxTexture* texture = nullptr;
    // The texture starts as null and is tested too, so a successful read that hands none back
    // disposes nothing.
    if (GxD9TextureChunkRead(s, &texture, 0) && texture) GxTextureDispose(texture);
    GxStreamClose(s, nullptr);
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
