// Fuzz target: the camera chunk reader (the camera's fields, then its
// extension chunks). An input counts as read once the reader finds its
// struct chunk.
#include "fuzz_target.h"
#include "graphics/gxcamera.h"
#include "graphics/gxstream.h"
#include "gx_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup();
    if (!ready || size > (1u << 20)) return 0;
    GxMemoryBuffer mb = {const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    if (!s) return 0;
    if (gx_fuzz::FindsChunk(data, size, gxID_FIELDS)) KsFuzzReached();
    if (GxCamera* c = GxCameraStreamLoad(s)) GxCameraDispose(c);
    GxStreamClose(s, nullptr);
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
