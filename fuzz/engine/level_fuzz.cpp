// Fuzzes a whole level file as the game loads one (a map's "vis_data":
// CWorld::LoadMap), on the engine with the game's plug-ins: the texture
// dictionaries ahead of the world, the world chunk, then the same file read
// again as a data stream (its clumps in their chunk groups, animations,
// dictionaries, trigger regions), the visibility sets hooked and the
// UV-animated materials listed. A level that loads has its world, runs a few
// frames (animations, particles, UV animations advanced; the visibility
// sets asked where the camera is) and is unloaded; a refused level leaves no
// world. An input counts as read once it holds the world chunk where the
// loader looks for it.
#include "fuzz_target.h"
#include <cstdint>
#include <cstdlib>

#include "core/host.h"
#include "level_fuzz_support.h"

namespace {

const char kLevelFile[] = "fuzz:level.level";
const float kLevelFrameSeconds = 0.05f;
const int kLevelFrames = 3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!level_fuzz::Setup() || size > (4u << 20)) return 0;
    if (gx_fuzz::FindsChunk(data, size, gxID_WORLD)) KsFuzzReached();
    gx_fuzz::SetFile(data, size);
    CWorld* world = g_pWorld;
    if (world->LoadMap(kLevelFile) == 0) {
        if (!world->m_World) abort();
        g_FrameTime = kLevelFrameSeconds;
        for (int i = 0; i < kLevelFrames; ++i) {
            g_TotalTime += kLevelFrameSeconds;
            world->Frame();
            world->UpdatePVS();
        }
    } else if (world->m_World) {
        abort();  // a refused level leaves no world
    }
    world->UnloadMap();
    g_FrameTime = 0.0f;
    g_TotalTime = 0.0f;
    gx_fuzz::DropError();
    return 0;
}
