// Fuzz target: a frame's extension container with the hierarchy extension,
// then the matrix update of whatever hierarchy was accepted. An input counts
// as read when it gave the frame a hierarchy.
#include <vector>
#include "gp_plugin_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup(gp_fuzz::AttachPlugins);
    if (!ready || size > (1u << 20)) return 0;
    static GtAnimAnimation* still = nullptr;  // two identity keys per node, for up to 512 nodes
    if (!still) {
        still = GtAnimAnimationNew(gpHANIMKEYFRAMETYPEID, 1024, 0, 1.0f);
        if (!still) {
            KsFuzzSetupFailed("the still animation");
            return 0;
        }
        auto* k = static_cast<GpHAnimQuatKeyFrame*>(still->pFrames);
        for (int i = 0; i < 1024; ++i)
            k[i] = {i >= 512 ? &k[i - 512] : nullptr, i >= 512 ? 1.0f : 0.0f, {0, 0, 0, 1}, {}};
    }
    GxFrame* parent = GxFrameCreate();
    GxFrame* f = GxFrameCreate();
    if (!parent || !f) return 0;
    GxFrameAddChild(parent, f);
    GxMemoryBuffer mb;
    GxStream* s = gp_fuzz::Reader(data, size, &mb);
    if (s) {
        GxExtensionRegistryReadChunks(GxFrameRegistry(), s, f);
        GxStreamClose(s, nullptr);
    }
    if (GpHAnimHierarchy* h = GpHAnimFrameQueryHierarchy(f)) {
        KsFuzzReached();
        GpHAnimHierarchyAttach(h);
        if (h->numNodes <= 512 && GpHAnimHierarchySetCurrentAnim(h, still)) GpHAnimHierarchyUpdateMatrices(h);
        if (h->numNodes > 1) {
            GpHAnimHierarchy* sub = GpHAnimSubHierarchyNew(h, h->numNodes / 2, 0, -1);
            GpHAnimHierarchyDelete(sub);
        }
    }
    gp_fuzz::WriteAndDrop([&](GxStream* out) { GxExtensionRegistryWriteChunks(GxFrameRegistry(), out, f); });
    GxFrameDisposeTree(parent);
    gp_fuzz::DropError();
    return 0;
}
