// Fuzzes the game's 3D-object reader (the "objects/*.gxs" files: a chunk
// loop of clumps with their group type, animations, texture and UV
// animation dictionaries), on a graphics engine started with the plug-ins
// the game attaches (the world, collision, animation, skin, material
// effects, particles, team, UV animation, visibility sets, user data) and a
// level's world object to keep the dictionaries. The object is destroyed
// after each input and the world let go of what it kept. An input counts as
// read once the loader takes its first chunk: one of the kinds it reads (a
// clump, an animation, a texture or UV-animation dictionary, a chunk group,
// or a chunk it passes over by name), of a version the library reads.
#include "fuzz_target.h"
#include <cstdint>
#include <cstdlib>

#include "core/sys/gxutil.h"
#include "core/sys/objects/object3d.h"
#include "core/sys/world/world.h"
#include "fuzz_support.h"
#include "graphics/gx_fuzz_support.h"
#include "graphics/gxerror.h"
#include "graphics/gpuvanim.h"
#include "graphics/gxstream.h"

namespace {

GxBool AttachGamePlugins() { return AttachPlugins() ? GX_TRUE : GX_FALSE; }

// The level's world object; null, with the step told, when it cannot be made.
CWorld* TheWorld() {
    static CWorld* world = []() -> CWorld* {
        auto* w = new CWorld;  // lives until the process ends
        if (w->Create(nullptr) == 0) return w;
        KsFuzzSetupFailed("CWorld::Create");
        return nullptr;
    }();
    return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ks_fuzz::Quiet();
    // The game's plug-ins make their pipelines through the Direct3D 9
    // driver: on the memory-raster device their start fails.
    static bool ready = gx_fuzz::Setup(AttachGamePlugins, gx_fuzz::EDevice::kDirect3D9);
    if (!ready || !TheWorld() || size > (1u << 20)) return 0;
    g_pWorld = TheWorld();
    GxMemoryBuffer mb = {const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    GxStream* stream = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    if (!stream) return 0;
    if (gx_fuzz::StartsWithChunk(data, size,
                                 {gxID_CLUMP, gxID_ANIMANIMATION, gxID_PORTABLETEXDICT, gxID_TEXDICTIONARY,
                                  gpUVANIMDICTCHUNK, gxID_GROUPOPEN, gxID_GROUPCLOSE, gxID_WORLD, 0x24, 0x2D}))
        KsFuzzReached();
    {
        C3dObject object;
        object.Load(stream);
        GxStreamClose(stream, nullptr);
        object.Destroy();
    }
    TheWorld()->UnloadMap();
    g_pWorld = nullptr;
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
