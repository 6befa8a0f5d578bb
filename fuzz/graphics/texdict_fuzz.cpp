// Fuzz target: the platform-independent texture dictionary stream.
#include "fuzz_target.h"
#include "gx_fuzz_support.h"
#include "graphics/gttexdict.h"
#include "graphics/gxstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup();
    if (!ready || size > (4u << 20)) return 0;
    GxMemoryBuffer mb = {const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    if (!s) return 0;
    KsFuzzReached();
    GxTexDictionary* d = GtPITexDictionaryStreamRead(s);
    GxStreamClose(s, nullptr);
    GxTextureDictDispose(d);
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
