// Fuzz target: the frame-list chunk reader (frame records with parent
// indices, then each frame's extension chunks). An input counts as read
// once the reader finds its struct chunk.
#include "fuzz_target.h"
#include <vector>

#include "graphics/gxframe.h"
#include "graphics/gxstream.h"
#include "gx_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup();
    if (!ready || size > (1u << 20)) return 0;
    GxMemoryBuffer mb = {const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    if (!s) return 0;
    if (gx_fuzz::FindsChunk(data, size, gxID_FIELDS)) KsFuzzReached();
    GxFrameList list = {};
    if (GxFrameListStreamLoad(s, &list)) {
        // Every frame belongs to the tree of an earlier one or is a root;
        // the roots are found before any tree goes.
        std::vector<GxFrame*> roots;
        for (int32_t i = 0; i < list.count; ++i)
            if (GxFrameGetParent(list.frames[i]) == nullptr) roots.push_back(list.frames[i]);
        for (GxFrame* root : roots) GxFrameDisposeTree(root);
        GxFrameListRelease(&list);
    }
    GxStreamClose(s, nullptr);
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
