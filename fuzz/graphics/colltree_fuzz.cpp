// Fuzz target: collision-tree extension data (current and old layouts), then
// line, sphere and box walks over whatever tree was accepted. An input
// counts as read when the reader takes it (a tree read, or an old tree
// dropped as too large to keep).
#include <vector>
#include "gp_plugin_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup(gp_fuzz::AttachPlugins);
    if (!ready || size > (1u << 20)) return 0;
    GxMemoryBuffer mb;
    GxStream* s = gp_fuzz::Reader(data, size, &mb);
    if (!s) return 0;
    GpCollisionSplitTree* tree = nullptr;
    GxBoundBox box = {{10, 10, 10}, {-10, -10, -10}};
    if (GpCollisionTreeReadExtension(s, static_cast<int32_t>(size), &box, &tree)) KsFuzzReached();
    GxStreamClose(s, nullptr);
    if (tree) {
        // An owner with exactly the tree's triangles: a fan of small triangles through the box.
        int32_t n = tree->numTriangles;
        std::vector<GxV3d> v(3 * static_cast<size_t>(n) + 3);
        std::vector<uint16_t> t(4 * static_cast<size_t>(n) + 4);
        for (int32_t i = 0; i < n; ++i) {
            float x = -10.0f + 20.0f * static_cast<float>(i) / static_cast<float>(n + 1);
            v[3 * i] = {x, -1, -1};
            v[3 * i + 1] = {x + 0.5f, 1, -1};
            v[3 * i + 2] = {x, 0, 1};
            for (int k = 0; k < 3; ++k) t[4 * i + k] = static_cast<uint16_t>((3 * i + k) % 65535);
        }
        auto any = [](GpCollisionProbe*, GpCollisionTriangleHit* h, float, void*) { return h; };
        GpCollisionProbe probes[3];
        probes[0].type = gpCOLLPROBELINE;
        probes[0].line = {{-12, 0.1f, 0.2f}, {12, -0.1f, 0.1f}};
        probes[1].type = gpCOLLPROBESPHERE;
        probes[1].sphere = {{0, 0, 0}, 3};
        probes[2].type = gpCOLLPROBEBOX;
        probes[2].box = {{2, 2, 2}, {-2, -2, -2}};
        int32_t nv = static_cast<int32_t>(std::min<size_t>(v.size(), 65535));
        for (GpCollisionProbe& p : probes)
            GpCollisionTrianglesForAllHits(tree, v.data(), t.data(), n, nv, &p, any, nullptr);
        gp_fuzz::WriteAndDrop([&](GxStream* out) { GpCollisionTreeStreamWrite(tree, out); });
        GpCollisionTreeDestroy(tree);
    }
    gp_fuzz::DropError();
    return 0;
}
