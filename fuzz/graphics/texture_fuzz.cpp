// Fuzz target: the texture chunk reader. The chunk names its image and mask;
// the texture loader looks them up by name, and every name opens the same
// bytes, so the image readers see them too.
#include "fuzz_target.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
#include "gx_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup();
    if (!ready || size > (1u << 20)) return 0;
    gx_fuzz::SetFile(data, size);
    GxMemoryBuffer mb = {const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    if (!s) return 0;
    if (GxTexture* t = GxTextureStreamLoad(s)) GxTextureDispose(t);
    GxStreamClose(s, nullptr);
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
