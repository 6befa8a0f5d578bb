// Fuzzes a level's data stream as the game reads one into a loaded level
// (a map's "add_data", the trigger regions of a mission: CWorld::AddData,
// LoadWorldDataStream; the same reader takes a level file's second pass).
// Each input meets a level of its own: a small world of two floor
// triangles loaded as a map, with the same world as its collision world (so
// trigger regions can be made), then the input read into it as a stream of
// clumps in their chunk groups, animations, texture and UV-animation
// dictionaries. A stream the reader takes leaves the world's clumps and
// animated hierarchies its own; the level then runs a few frames and is
// unloaded. An input counts as read once the reader takes its first chunk:
// one of the kinds it reads or passes over by name, of a version the
// library reads.
#include "fuzz_target.h"
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/host.h"
#include "graphics/gpgeom.h"
#include "graphics/gphanim.h"
#include "graphics/gpuvanim.h"
#include "graphics/gpworld.h"
#include "graphics/gxstream.h"
#include "level_fuzz_support.h"

namespace {

const char kBaseFile[] = "fuzz:base.level";
const char kDataFile[] = "fuzz:regions.level";
const float kDataFrameSeconds = 0.05f;
const int kDataFrames = 2;
// The two chunk kinds the stream's reader passes over by number.
const uint32_t kChunkPassedOver24 = 0x24;
const uint32_t kChunkPassedOver2D = 0x2D;

// The base level: a floor of two triangles, 16 m on a side, written once
// through the world writer. Empty when it cannot be made.
const std::vector<uint8_t>& BaseLevel() {
    static const std::vector<uint8_t> bytes = [] {
        const GxV3d positions[4] = {{-8, 0, -8}, {8, 0, -8}, {8, 0, 8}, {-8, 0, 8}};
        const GpTexCoords uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        const GpGeomTriangle triangles[2] = {{{0, 2, 1}, 0}, {{0, 3, 2}, 0}};
        GpMtlArray materials;
        GpMtlArrayInit(&materials);
        GpMtl* m = GpMtlNew();
        GpMtlArrayAppend(&materials, m);
        GpMtlDispose(m);
        const GpWorldDesc desc = {positions, 4, uv, nullptr, triangles, 2, &materials, gpGEOMNORMALS, 2};
        std::vector<uint8_t> out;
        GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
        const bool saved = s && GpWorldDescStreamSave(&desc, s);
        GxMemoryBuffer written = {nullptr, 0};
        if (s) GxStreamClose(s, &written);
        GpMtlArrayClear(&materials);
        if (saved) out.assign(written.start, written.start + written.length);
        GxEngineFreeMemory(written.start);
        return out;
    }();
    return bytes;
}

// Loads the base level and its collision world; false, with the step told,
// when it does not load (the same every time: no input could be read).
bool LoadBase() {
    gx_fuzz::SetFile(BaseLevel().data(), BaseLevel().size());
    const char* failed = BaseLevel().empty()                    ? "the base level's bytes"
                         : g_pWorld->LoadMap(kBaseFile) != 0    ? "CWorld::LoadMap of the base level"
                         : g_pWorld->LoadColdet(kBaseFile) != 0 ? "CWorld::LoadColdet of the base level"
                                                                : nullptr;
    if (!failed) return true;
    KsFuzzSetupFailed(failed);
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!level_fuzz::Setup() || size > (1u << 20) || !LoadBase()) return 0;
    if (gx_fuzz::StartsWithChunk(
            data, size,
            {gxID_CLUMP, gxID_ANIMANIMATION, gxID_PORTABLETEXDICT, gxID_TEXDICTIONARY, gpUVANIMDICTCHUNK,
             gxID_GROUPOPEN, gxID_GROUPCLOSE, gxID_WORLD, kChunkPassedOver24, kChunkPassedOver2D}))
        KsFuzzReached();
    gx_fuzz::SetFile(data, size);
    CWorld* world = g_pWorld;
    if (world->AddData(kDataFile) == 0) {
        // Every hierarchy the stream animated belongs to a clump of the level.
        for (GpHAnimHierarchy* h : world->m_AnimHierarchies)
            if (!h || !h->currentAnim) abort();
        g_FrameTime = kDataFrameSeconds;
        for (int i = 0; i < kDataFrames; ++i) {
            g_TotalTime += kDataFrameSeconds;
            world->Frame();
        }
    }
    world->UnloadMap();
    g_FrameTime = 0.0f;
    g_TotalTime = 0.0f;
    gx_fuzz::DropError();
    return 0;
}
