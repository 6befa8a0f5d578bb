// Fuzz target: the Direct3D 9 driver's native geometry reader (instance
// blocks stored in the chunk stream), on the stand-in device, into a cube
// geometry of two materials. An input counts as read once the reader takes
// its first chunk's header (a struct chunk of a version it reads).
#include "fuzz_target.h"
#include <cstddef>
#include <cstdint>

#include "graphics/gpworld.h"
#include "d3d9/gxd3d9nativegeom.h"
#include "graphics/gxd3d9pipes.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxstream.h"
#include "gx_fuzz_support.h"

namespace {

GpGeom* g_geometry = nullptr;

// Eight corners, twelve triangles, three faces in each of two materials.
GpGeom* Cube() {
    GpMtl* a = GpMtlNew();
    GpMtl* b = GpMtlNew();
    GpGeom* g = GpGeomNew(8, 12, gpGEOMNORMALS | gpGEOMTEXTURED | 1u << 16);
    if (!g) return nullptr;
    for (int i = 0; i < 8; ++i) {
        GxV3d p = {(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f};
        g->poses[0].positions[i] = p;
        g->poses[0].normals[i] = p;
        g->texCoords[0][i] = {p.x, p.y};
    }
    const uint16_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (int f = 0; f < 6; ++f) {
        const uint16_t* q = faces[f];
        g->triangles[2 * f] = {{q[0], q[1], q[2]}, 0};
        g->triangles[2 * f + 1] = {{q[0], q[2], q[3]}, 0};
        GpGeomTriangleSetMtl(g, &g->triangles[2 * f], f < 3 ? a : b);
        GpGeomTriangleSetMtl(g, &g->triangles[2 * f + 1], f < 3 ? a : b);
    }
    GpGeomUnlock(g);
    GpMtlDispose(a);
    GpMtlDispose(b);
    return g;
}

bool SetupNativeGeometry() {
    GxEngineOpenArgs args{nullptr};
    const char* failed = !GxEngineInit(nullptr, 0, gxDEFAULTARENASIZE) ? "GxEngineInit"
                         : (GpWorldSetDeviceHooks(GpD9WorldDeviceHooks()), !GpWorldPluginAttach())
                             ? "GpWorldPluginAttach"
                         : !GxEngineOpen(&args)   ? "GxEngineOpen"
                         : !GxEngineStart()       ? "GxEngineStart"
                         : !(g_geometry = Cube()) ? "the cube geometry"
                                                  : nullptr;
    if (failed) KsFuzzSetupFailed(failed);
    return failed == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = SetupNativeGeometry();
    if (!ready || size > (1u << 20)) return 0;
    GxMemoryBuffer mb = {const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    if (!s) return 0;
    if (gx_fuzz::StartsWithChunk(data, size, {gxID_FIELDS})) KsFuzzReached();
    GpD9NativeGeometryRead(s, g_geometry);
    GxStreamClose(s, nullptr);
    if (g_geometry->resEntry) GxArenaEntryFree(g_geometry->resEntry);
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
