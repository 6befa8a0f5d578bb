// Fuzz target: the skin chunk of a geometry (and the older per-atomic form).
// The first input byte picks the geometry's vertex count and the form; the
// rest is the chunk's payload. A skin that was read is written back (the
// bytes must take exactly the size the size function gives), and the
// processor skinning of every variant and family runs over it with a
// palette of 256 nodes, so every index that passed the read is used. An
// input counts as read when it gave the geometry a skin.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gp_plugin_fuzz.h"
#include "graphics/gpskin.h"
#include "graphics/gxstream.h"
#include "plugins/skin/gpskininternal.h"

namespace {

GxBool AttachSkin() {
    return GpWorldPluginAttach() && GtAnimInitialize() && GpHAnimPluginAttach() && GpSkinPluginAttach();
}

void AppendU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A geometry of n vertices and two materials (two meshes once there are six vertices).
GpGeom* Geometry(int32_t n) {
    const int32_t triangles = n / 3;
    GpGeom* g = GpGeomNew(n, triangles, gpGEOMPOSITIONS | gpGEOMNORMALS);
    if (!g) return nullptr;
    GpMtl* m[2] = {GpMtlNew(), GpMtlNew()};
    for (int32_t i = 0; i < n; ++i) {
        g->poses[0].positions[i] = {float(i), float(i & 3), 1.0f};
        g->poses[0].normals[i] = {0, 1, 0};
    }
    for (int32_t t = 0; t < triangles; ++t) {
        g->triangles[t] = {{uint16_t(3 * t), uint16_t(3 * t + 1), uint16_t(3 * t + 2)}, 0};
        GpGeomTriangleSetMtl(g, &g->triangles[t], m[t & 1]);
    }
    GpMtlDispose(m[0]);
    GpMtlDispose(m[1]);
    if (!GpGeomUnlock(g)) {
        GpGeomDispose(g);
        return nullptr;
    }
    return g;
}

void Exercise(GpSkinData* s) {
    alignas(16) static float palette[gpskin::kPaletteBytes / 4];
    static std::vector<GxMatrix> nodes;
    if (nodes.empty()) {
        nodes.resize(256);
        for (GxMatrix& m : nodes) {
            std::memset(&m, 0, sizeof m);
            m.right = {1, 0, 0};
            m.up = {0, 1, 0};
            m.at = {0, 0, 1};
        }
    }
    GpHAnimHierarchy h{};
    h.numNodes = 256;
    h.pMatrixArray = nodes.data();
    gpskin::PaletteBuildSSE(palette, s, &h, nullptr);
    const int32_t v = s->vertexCount;
    std::vector<uint8_t> out(size_t(v) * 24 + 4);
    std::vector<GxV3d> in(size_t(v), GxV3d{1, 2, 3});
    const uint8_t used0 = s->usedBoneCount > 0 ? s->usedBones[0] : 0;
    for (int32_t variant = 0; variant < 4; ++variant) {
        gpskin::kX87Routines[variant](v, s->vertexWeights, s->vertexIndices, palette, out.data(), in.data(),
                                      out.data() + 12, in.data(), 24, used0);
        if (gpskin::kSSERoutines[variant])
            gpskin::kSSERoutines[variant](v, s->vertexWeights, s->vertexIndices, palette, out.data(), in.data(),
                                          out.data() + 12, in.data(), 24, used0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup(AttachSkin);
    if (!ready || size < 1 || size > (1u << 20)) return 0;
    const bool atomicForm = data[0] & 0x80;
    GpGeom* g = Geometry(int32_t(data[0] & 0x3F));
    if (!g) return 0;
    const uint32_t stamp = GxStreamStampEncode(gxLIBRARYVERSION, gxLIBRARYBUILD);
    std::vector<uint8_t> bytes;
    AppendU32(bytes, 3);
    AppendU32(bytes, uint32_t(size - 1) + 12);
    AppendU32(bytes, stamp);
    AppendU32(bytes, gpSKINPLUGINID);
    AppendU32(bytes, uint32_t(size - 1));
    AppendU32(bytes, stamp);
    bytes.insert(bytes.end(), data + 1, data + size);
    GxMemoryBuffer mb = {bytes.data(), uint32_t(bytes.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    GpAtomic* atomic = nullptr;
    if (s) {
        if (atomicForm) {
            atomic = GpAtomicNew();
            if (atomic) {
                GpAtomicSetGeom(atomic, g, 0);
                GxExtensionRegistryReadChunks(GpAtomicRegistry(), s, atomic);
            }
        } else {
            GxExtensionRegistryReadChunks(GpGeomRegistry(), s, g);
        }
        GxStreamClose(s, nullptr);
    }
    if (GpSkinData* skin = GpSkinGeometryQuerySkin(g)) {
        KsFuzzReached();
        // Written back: the container header and exactly the payload the size function announces.
        const int32_t expected = GxExtensionRegistryChunksSize(GpGeomRegistry(), g);
        GxStream* out = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
        if (out) {
            const bool written = GxExtensionRegistryWriteChunks(GpGeomRegistry(), out, g) != nullptr;
            GxMemoryBuffer wb = {nullptr, 0};
            GxStreamClose(out, &wb);
            if (written && int64_t(wb.length) != int64_t(expected) + 12) std::abort();
            GxEngineFreeMemory(wb.start);
        }
        Exercise(skin);
    }
    if (atomic) GpAtomicDispose(atomic);
    GpGeomDispose(g);
    gp_fuzz::DropError();
    return 0;
}
