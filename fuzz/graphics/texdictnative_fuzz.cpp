// Fuzz target: a texture dictionary stored in the Direct3D 9 device's own
// form (the dictionary chunk a level's textures lead with, read by
// GxTextureDictStreamRead: a struct of the texture count, then one native
// texture chunk each), on the library's Direct3D 9 driver over the stand-in
// device. Every texture of a dictionary read has a raster and is found
// again by its name. An input counts as read once it holds the dictionary
// chunk where the reader looks for it.
#include "fuzz_target.h"
#include <cstdint>
#include <cstdlib>

#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
#include "gx_fuzz_support.h"

namespace {

GxTexture* CheckTexture(GxTexture* t, void* dict) {
    if (!t->raster || GxTextureDictLookup(static_cast<GxTexDictionary*>(dict), t->name) == nullptr) std::abort();
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup(nullptr, gx_fuzz::EDevice::kDirect3D9);
    if (!ready || size > (4u << 20)) return 0;
    GxMemoryBuffer mb;
    GxStream* s = gx_fuzz::Reader(data, size, &mb);
    if (!s) return 0;
    GxTexDictionary* d = GxStreamFindChunk(s, gxID_TEXDICTIONARY, nullptr, nullptr)
                             ? (KsFuzzReached(), GxTextureDictStreamRead(s))
                             : nullptr;
    GxStreamClose(s, nullptr);
    if (d) {
        GxTextureDictForAll(d, CheckTexture, d);
        GxTextureDictDispose(d);
    }
    gx_fuzz::DropError();
    return 0;
}
