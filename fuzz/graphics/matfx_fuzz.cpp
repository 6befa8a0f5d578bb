// Fuzz target: the material-effects extension of a material (effect type,
// slot kinds, slot data with texture chunks), read into a material whose
// dictionary holds a few textures; what was read is written back and must
// take exactly the size the size function gives. An input counts as read
// once the reader took its effect type (the material has its effects).
#include <cstdlib>
#include <vector>

#include "gx_fuzz_support.h"
#include "graphics/gpmatfx.h"
#include "graphics/gpworld.h"
#include "graphics/gxstream.h"

namespace {

GxBool AttachMatFx() { return GpWorldPluginAttach() && GpMatFXPluginAttach() ? GX_TRUE : GX_FALSE; }

// Textures the stored names may find: a colour texture, a height map, a
// second texture. False, with the step told, when one cannot be made.
bool Dictionary() {
    GxTexDictionary* dict = GxTextureDictNew();
    if (!dict) {
        KsFuzzSetupFailed("the texture dictionary");
        return false;
    }
    GxTextureDictMakeCurrent(dict);
    const char* names[] = {"base", "map", "env"};
    for (int i = 0; i < 3; ++i) {
        GxRaster* r = GxRasterCreate(4 << i, 4, 32, gxRASTERTYPETEXTURE | gxRASTERFORMAT8888);
        if (!r) {
            KsFuzzSetupFailed("a texture of the dictionary (its raster)");
            return false;
        }
        if (uint8_t* p = GxRasterOpenPixels(r, 0, gxRASTERLOCKWRITE)) {
            for (int32_t y = 0; y < r->height; ++y)
                for (int32_t x = 0; x < r->stride; ++x) p[y * r->stride + x] = uint8_t(x * 37 + y * 11 + i);
            GxRasterClosePixels(r);
        }
        GxTexture* t = GxTextureCreate(r);
        if (!t) {
            GxRasterDispose(r);
            KsFuzzSetupFailed("a texture of the dictionary");
            return false;
        }
        GxTextureRename(t, names[i]);
        GxTextureDictInsert(dict, t);
    }
    return true;
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup(AttachMatFx) && Dictionary();
    if (!ready || size > (1u << 20)) return 0;
    // The extension container around one material-effects chunk of the input.
    const uint32_t stamp = GxStreamStampEncode(gxLIBRARYVERSION, gxLIBRARYBUILD);
    std::vector<uint8_t> bytes;
    Put32(bytes, 3);
    Put32(bytes, uint32_t(size) + 12);
    Put32(bytes, stamp);
    Put32(bytes, gpMATFXPLUGINID);
    Put32(bytes, uint32_t(size));
    Put32(bytes, stamp);
    bytes.insert(bytes.end(), data, data + size);
    GxMemoryBuffer mb = {bytes.data(), uint32_t(bytes.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    if (!s) return 0;
    GpMtl* material = GpMtlNew();
    GpMtlSetTexture(material, GxTextureDictLookup(GxTextureDictCurrent(), "base"));
    const bool read = GxExtensionRegistryReadChunks(GpMtlRegistry(), s, material) != nullptr;
    if (GpMatFXMaterialEffects(material)) KsFuzzReached();
    GxStreamClose(s, nullptr);
    if (read) {
        GxStream* out = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
        GxExtensionRegistryWriteChunks(GpMtlRegistry(), out, material);
        GxMemoryBuffer written = {nullptr, 0};
        GxStreamClose(out, &written);
        const int32_t expected = GxExtensionRegistryChunksSize(GpMtlRegistry(), material);
        if (written.length != uint32_t(expected) + 12) std::abort();
        GxEngineFreeMemory(written.start);
    }
    GpMtlDispose(material);
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
