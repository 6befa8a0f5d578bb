// Fuzz target: a world chunk with visibility sets on the world and its sectors.
#include "fuzz_target.h"
#include "graphics/gppvs.h"
#include "graphics/gpworld.h"
#include "graphics/gxstream.h"
#include "gx_fuzz_support.h"

namespace {
GxBool AttachWorldAndVisibility() { return GpWorldPluginAttach() && GpPVSPluginAttach(); }
// Stands in for drawing: the filter's decisions are what is exercised.
GpWorldLeaf* Drawn(GpWorldLeaf* sector) { return sector; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup(AttachWorldAndVisibility);
    if (!ready || size > (4u << 20)) return 0;
    GxMemoryBuffer mb = {const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    if (!s) return 0;
    GpWorld* w = GxStreamFindChunk(s, gxID_WORLD, nullptr, nullptr) ? (KsFuzzReached(), GpWorldStreamRead(s)) : nullptr;
    GxStreamClose(s, nullptr);
    if (w) {
        // Hook, locate at the world's centre and run the filter over every sector.
        GpWorldSetLeafRenderCB(w, Drawn);
        GpPVSHook(w);
        const GxBoundBox* b = GpWorldGetBBox(w);
        const GxV3d centre = {(b->sup.x + b->inf.x) / 2, (b->sup.y + b->inf.y) / 2, (b->sup.z + b->inf.z) / 2};
        GpPVSLocateViewSector(w, &centre);
        GpWorldVisitLeaves(
            w, [](GpWorldLeaf* l, void* world) { return GpWorldGetLeafRenderCB(static_cast<GpWorld*>(world))(l); }, w);
        GxStream* out = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
        GpWorldStreamSave(w, out);
        GxStreamClose(out, nullptr);
        GpWorldDispose(w);
    }
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
