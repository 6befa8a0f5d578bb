// Fuzz target: the platform-independent texture dictionary stream. Its head
// (a count and a layout) takes any four bytes, so an input counts as read
// once the reader finds its first texture's first level: the image chunk
// after the head and the level count (the layout of texture chunks) or
// after the head and the first 72-byte texture record (the layout of
// records), or once the dictionary holds a texture.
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
    GxTexDictionary* d = GtPITexDictionaryStreamRead(s);
    GxStreamClose(s, nullptr);
    const size_t kHead = 4, kLevelCount = 4, kRecord = 72;
    const size_t firstLevel = size >= kHead && (data[2] | data[3]) != 0 ? kHead + kLevelCount : kHead + kRecord;
    if ((d && gx_fuzz::TextureCount(d) > 0) ||
        (size > firstLevel && gx_fuzz::FindsChunk(data + firstLevel, size - firstLevel, gxID_IMAGEDEF)))
        KsFuzzReached();
    GxTextureDictDispose(d);
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
