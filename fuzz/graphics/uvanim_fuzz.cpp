// Fuzz target: a UV-animation dictionary, then a material that names its
// animations while the dictionary is current.
#include "fuzz_target.h"
#include "graphics/gpgeom.h"
#include "graphics/gpuvanim.h"
#include "graphics/gpworld.h"
#include "graphics/gxstream.h"
#include "gx_fuzz_support.h"

namespace {
// Order matters: the animation system starts before the UV-animation plug-in is attached, and a
// failure stops the chain.
GxBool AttachWorldAndUVAnim() { return GpWorldPluginAttach() && GtAnimInitialize() && GpUVAnimPluginAttach(); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup(AttachWorldAndUVAnim);
    if (!ready || size > (1u << 20)) return 0;
    GxMemoryBuffer mb = {const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    if (!s) return 0;
    GtDictSchema* schema = GpUVAnimGetDictSchema();
    // An input counts as read once a reader has its chunk: the dictionary's or the material's.
    GtDictionary* d = GxStreamFindChunk(s, gpUVANIMDICTCHUNK, nullptr, nullptr)
                          ? (KsFuzzReached(), GtDictSchemaStreamReadDict(schema, s))
                          : nullptr;
    // Runs before the material is loaded, since its animation names are looked up in the current
    // dictionary. With no dictionary read, d is null and the schema is set to none.
    GtDictSchemaSetCurrentDict(schema, d);
    GpMtl* m = GxStreamFindChunk(s, gxID_MTLDEF, nullptr, nullptr) ? (KsFuzzReached(), GpMtlStreamLoad(s)) : nullptr;
    GxStreamClose(s, nullptr);
    if (m) {
        GpUVAnimMaterialAdvanceTime(m, 0.37f);
        GpUVAnimMaterialRefreshMatrices(m);
        GpUVAnimMaterialSetTime(m, 0.1f);
        GpMtl* copy = GpMtlNew();
        // Copied after the time calls, so the copy starts from a material already in motion. It is
        // only disposed of; the save below writes m.
        if (copy) GxExtensionRegistryCopy(GpMtlRegistry(), copy, m);
        GxStream* out = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
        GpMtlStreamSave(m, out);
        if (d) GtDictionaryStreamWrite(d, out);
        GxStreamClose(out, nullptr);
        if (copy) GpMtlDispose(copy);
        GpMtlDispose(m);
    }
    // The schema is used again by the next input, so it must let go of the dictionary before that
    // is deleted. Both materials are already gone by now, so neither outlives the animations it
    // names.
    GtDictSchemaSetCurrentDict(schema, nullptr);
    if (d) GtDictionaryDelete(d);
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
