// Bone palettes of a 16-player crowd frame (13-node hierarchies, the sample
// character's size). Ours: the team's palette builder for every player, in
// the vertex-shader form (three rows a bone, within the bone limit) and in
// the player-relative form (4x4, beyond it). Peer: the skin plug-in's
// builders for the same players, as its pipeline runs them once per skinned
// atomic (its vertex-shader layout, and its SSE layout with the inverse of
// the atomic's world). Same hierarchies, skin and frames; every result is
// compared with the peer's after the run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <unistd.h>

#include <string>
#include <utility>

#include "graphics/gpskin.h"
#include "graphics/gpteam.h"
#include "graphics/gxcamera.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxraster.h"
#include "graphics/gxstream.h"
#include "gx_bench_engine.h"
#include "platform/d3d9_standin.h"
#include "plugins/skin/gpskininternal.h"

namespace {

constexpr int kPlayers = 16;
constexpr int kNodes = 13;

struct Crowd {
    std::vector<GxFrame*> frames;
    std::vector<GpHAnimHierarchy*> hierarchies;
    std::vector<GpTeamPalette> palettes;
    std::vector<void*> blocks;
    GpSkinData skin{};
    std::vector<GxMatrix> inverseBind;
    std::vector<uint8_t> used;
    std::vector<float> peer;  // kPlayers x kNodes x 16 floats
};

GxMatrix Random(std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    GxMatrix m;
    std::memset(&m, 0, sizeof m);
    GxV3d axis = {u(rng), u(rng), u(rng) + 0.01f};
    GxMatrixTurn(&m, &axis, 180.0f * u(rng), gxCOMBINEREPLACE);
    m.pos = {u(rng), u(rng), u(rng)};
    m.flags = 0;
    return m;
}

Crowd& TheCrowd() {
    static Crowd c;
    if (!c.frames.empty()) return c;
    if (!gx_bench::TheEngine().ok) return c;
    std::mt19937 rng(22);
    int32_t flags[kNodes], ids[kNodes];
    for (int i = 0; i < kNodes; ++i) {
        flags[i] = i == kNodes - 1 ? gpHANIMPOPPARENTMATRIX : 0;
        ids[i] = i + 1;
    }
    for (int i = 0; i < kNodes; ++i) c.inverseBind.push_back(Random(rng));
    for (int i = 0; i < kNodes; ++i) c.used.push_back(uint8_t(i));
    c.skin.boneCount = kNodes;
    c.skin.usedBoneCount = kNodes;
    c.skin.usedBones = c.used.data();
    c.skin.inverseBind = c.inverseBind.data();
    for (int p = 0; p < kPlayers; ++p) {
        GxFrame* f = GxFrameCreate();
        const GxMatrix place = Random(rng);
        GxFrameApplyMatrix(f, &place, gxCOMBINEREPLACE);
        GpHAnimHierarchy* h = GpHAnimHierarchyNew(kNodes, flags, ids, 0, int32_t(sizeof(GpHAnimInterpFrame)));
        for (int i = 0; i < kNodes; ++i) h->pMatrixArray[i] = Random(rng);
        GpHAnimFrameAssignHierarchy(f, h);
        void* block = std::calloc(1, kNodes * sizeof(GxMatrix) + 15);
        c.blocks.push_back(block);
        c.palettes.push_back({block,
                              reinterpret_cast<GxMatrix*>((reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15)),
                              kNodes, 0, 0, 0, 0});
        c.frames.push_back(f);
        c.hierarchies.push_back(h);
    }
    c.peer.assign(size_t(kPlayers) * kNodes * 16 + 4, 0.0f);
    return c;
}

float* PeerAt(Crowd& c, int p) {
    float* base = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(c.peer.data()) + 15) & ~uintptr_t(15));
    return base + size_t(p) * kNodes * 16;
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "team palette differs from the skin plug-in's: %s\n", what);
        std::abort();
    }
}

void BM_TeamPalettes(benchmark::State& state) {
    Crowd& c = TheCrowd();
    if (c.frames.empty()) return state.SkipWithError("no engine");
    const bool shader = state.range(0) != 0;
    const int32_t limit = GpTeamBoneLimit();
    GpTeamBoneLimitSet(shader ? 82 : 0);
    for (auto _ : state) {
        for (int p = 0; p < kPlayers; ++p)
            benchmark::DoNotOptimize(GpTeamPlayerComputePalette(&c.skin, c.frames[size_t(p)], c.hierarchies[size_t(p)],
                                                                &c.palettes[size_t(p)]));
        benchmark::ClobberMemory();
    }
    // The peer's builders on the same players, compared entry by entry.
    for (int p = 0; p < kPlayers; ++p) {
        const float* ours = reinterpret_cast<const float*>(c.palettes[size_t(p)].matrices);
        if (shader) {
            gpskin::PaletteBuildHardware(PeerAt(c, p), &c.skin, c.hierarchies[size_t(p)], nullptr);
            for (int b = 0; b < kNodes; ++b)
                for (int k = 0; k < 12; ++k)
                    Check(std::fabs(ours[16 * b + k] - PeerAt(c, p)[12 * b + k]) < 1e-4f, "shader rows");
        } else {
            GxMatrix inv;
            GxMatrixInverse(&inv, GxFrameGetLTM(c.frames[size_t(p)]));
            gpskin::PaletteBuildSSE(PeerAt(c, p), &c.skin, c.hierarchies[size_t(p)], &inv);
            for (int b = 0; b < kNodes; ++b)
                for (int r = 0; r < 4; ++r)
                    for (int k = 0; k < 3; ++k)
                        Check(std::fabs(ours[16 * b + 4 * r + k] - PeerAt(c, p)[16 * b + 4 * r + k]) < 1e-3f,
                              "relative matrices");
        }
    }
    GpTeamBoneLimitSet(limit);
    state.SetItemsProcessed(int64_t(state.iterations()) * kPlayers);
}
// Reported, no goal: a 16-player crowd's palettes, against BM_SkinPalettes.
BENCHMARK(BM_TeamPalettes)->Arg(1)->Arg(0)->ArgNames({"shader"});

void BM_SkinPalettes(benchmark::State& state) {
    Crowd& c = TheCrowd();
    if (c.frames.empty()) return state.SkipWithError("no engine");
    const bool shader = state.range(0) != 0;
    for (auto _ : state) {
        for (int p = 0; p < kPlayers; ++p) {
            if (shader) {
                benchmark::DoNotOptimize(
                    gpskin::PaletteBuildHardware(PeerAt(c, p), &c.skin, c.hierarchies[size_t(p)], nullptr));
            } else {
                // The skin pipeline inverts the atomic's world for each draw.
                GxMatrix inv;
                GxMatrixInverse(&inv, GxFrameGetLTM(c.frames[size_t(p)]));
                benchmark::DoNotOptimize(
                    gpskin::PaletteBuildSSE(PeerAt(c, p), &c.skin, c.hierarchies[size_t(p)], &inv));
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPlayers);
}
// The peer of BM_TeamPalettes: the skin plug-in's builders for the same players.
BENCHMARK(BM_SkinPalettes)->Arg(1)->Arg(0)->ArgNames({"shader"});

// ---- the crowd frame's drawing ----
// Sixteen players wearing the sample crowd's bodies (the data set's
// models/crowd.team, the walk at sixteen times) drawn on the stand-in device
// within a camera update. Ours: the team's palette and render steps, one
// compact instance block per body geometry shared by every player, each
// player's bones in constants. Peer: the same sixteen bodies as skinned
// atomics through the skin plug-in's pipeline (its own palette from each
// player's hierarchy, its own block and shaders), each hung on its player's
// hierarchy frame. The peer reads its own copy of the dictionary so that the
// two pipelines' blocks never meet on one geometry. Both draw counts are
// checked before timing.

struct DrawCrowd {
    bool ok = false;
    std::string error;
    GpTeamDictionary* ours = nullptr;
    GpTeamDictionary* peer = nullptr;
    GpTeam* team = nullptr;
    GtAnimAnimation* walk = nullptr;
    std::vector<GxFrame*> frames;  // the players' hierarchy frames
    GxCamera* camera = nullptr;
};

std::vector<uint8_t> DataFile(const std::string& name) {
    char exe[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string(".");
    dir = dir.substr(0, dir.find_last_of('/'));
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen((dir + "/data/" + name).c_str(), "rb")) {
        uint8_t buf[65536];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + got);
        std::fclose(f);
    }
    return bytes;
}

template <class T>
T* ReadChunk(const std::vector<uint8_t>& bytes, uint32_t type, T* (*read)(GxStream*)) {
    if (bytes.empty()) return nullptr;
    GxMemoryBuffer in = {const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &in);
    if (!s) return nullptr;
    T* out = GxStreamFindChunk(s, type, nullptr, nullptr) ? read(s) : nullptr;
    GxStreamClose(s, nullptr);
    return out;
}

DrawCrowd& TheDrawCrowd() {
    static DrawCrowd c;
    static bool made = false;
    if (made) return c;
    made = true;
    if (!gx_bench::TheEngine().ok) return c.error = "no engine", c;
    const std::vector<uint8_t> team = DataFile("models/crowd.team"), anim = DataFile("anims/walk.anm"),
                               body = DataFile("models/character_skinned.clump");
    c.ours = ReadChunk(team, gpTEAMDICTIONARYCHUNK, GpTeamDictionaryStreamRead);
    c.peer = ReadChunk(team, gpTEAMDICTIONARYCHUNK, GpTeamDictionaryStreamRead);
    c.walk = ReadChunk(anim, gxID_ANIMANIMATION, GtAnimAnimationStreamRead);
    GpClump* clump = ReadChunk(body, gxID_CLUMP, GpClumpStreamRead);
    if (!c.ours || !c.peer || !c.walk || !clump) return c.error = "sample data missing (build ks_data)", c;
    GpHAnimHierarchy* h0 = GpHAnimFrameQueryHierarchy(GpClumpGetFrame(clump));
    GpHAnimHierarchy* base =
        h0 ? GpHAnimHierarchyCloneLayout(h0, h0->flags, int32_t(sizeof(GpHAnimInterpFrame))) : nullptr;
    GpClumpDestroy(clump);
    if (!base) return c.error = "no hierarchy", c;
    c.team = GpTeamCreate(kPlayers, 1);
    GpTeamSetDictionary(c.team, c.ours);
    GpTeamMarkDirty(c.team, 0xFF);
    for (uint32_t i = 0; i < uint32_t(kPlayers); ++i) {
        GpTeamPlayer* p = GpTeamGetPlayer(c.team, i);
        GpTeamPlayerSetElement(p, 0, int32_t(i % 3));
        GpHAnimHierarchy* h = GpHAnimHierarchyCloneLayout(base, base->flags, int32_t(sizeof(GpHAnimInterpFrame)));
        GxFrame* root = GxFrameCreate();
        GxFrame* hf = GxFrameCreate();
        GxFrameAddChild(root, hf);
        const GxV3d up = {0, 1, 0};
        const GxV3d at = {13.2f + 1.2f * float(i % 4), 0, 7.0f + 1.5f * float(i / 4)};
        GxFrameTurn(root, &up, 180.0f, gxCOMBINEREPLACE);
        GxFrameTranslate(root, &at, gxCOMBINEOUTER);
        GpHAnimFrameAssignHierarchy(hf, h);
        GpTeamPlayerSetHierarchyFrame(p, hf);
        GpHAnimHierarchyAttach(h);
        GpHAnimHierarchySetCurrentAnim(h, c.walk);
        GpHAnimHierarchySetCurrentAnimTime(h, 0.07f * float(i));
        GpTeamPlayerBoundingSphere(p)->radius = 2.0f;
        GpTeamPlayerActivate(p, 1);
        c.frames.push_back(hf);
    }
    GpHAnimHierarchyDelete(base);
    GpTeamCommitChanges(c.team);
    GxFrameSyncAll();
    for (GxFrame* f : c.frames) GpHAnimHierarchyUpdateMatrices(GpHAnimFrameQueryHierarchy(f));
    GxFrameSyncAll();
    // A camera 1.6 above the floor looking at the four rows.
    c.camera = GxCameraCreate();
    GxFrame* eye = GxFrameCreate();
    GxMatrix* m = GxFrameGetMatrix(eye);
    m->right = {1, 0, 0};
    m->up = {0, 1, 0};
    m->at = {0, 0, 1};
    m->pos = {15, 1.6f, 2};
    m->flags = gxMATRIXORTHONORMAL;
    GxFrameMarkDirty(eye);
    GxCameraSetFrame(c.camera, eye);
    GxCameraSetRaster(c.camera, GxRasterCreate(320, 240, 0, gxRASTERTYPECAMERA));
    GxCameraSetZRaster(c.camera, GxRasterCreate(320, 240, 0, gxRASTERTYPEZBUFFER));
    const GxV2d window = {0.5f, 0.375f};
    GxCameraSetViewWindow(c.camera, &window);
    GxCameraSetFarClipPlane(c.camera, 60);
    c.ok = true;
    return c;
}

void PeerDraw(DrawCrowd& c) {
    GxRenderPipe* skin = GpSkinPipelineGet(1);
    for (uint32_t i = 0; i < uint32_t(kPlayers); ++i) {
        GpAtomic* a = c.peer->entries[i % 3].elements[0];
        GxFrame* hf = c.frames[i];
        GxRenderPipe* own = a->pipeline;
        a->pipeline = skin;
        GpSkinAtomicBindHierarchy(a, GpHAnimFrameQueryHierarchy(hf));
        GpAtomicAttachFrame(a, hf);
        a->head.object.privateFlags |= gpATOMICSPHERESTALE;
        GpAtomicRender(a);
        GpAtomicAttachFrame(a, nullptr);
        GpSkinAtomicBindHierarchy(a, nullptr);
        a->pipeline = own;
    }
}

// One crowd frame of either kind inside a camera update.
bool CrowdFrame(DrawCrowd& c, bool team) {
    if (!GxCameraBeginUpdate(c.camera)) return false;
    if (team)
        GpTeamUpdateAndDraw(c.team, gpTEAMSTEPPALETTES | gpTEAMSTEPRENDER);
    else
        PeerDraw(c);
    return GxCameraEndUpdate(c.camera) != 0;
}

// The draws of one frame: how many, and how many with a team skin shader.
std::pair<size_t, size_t> CrowdDraws(DrawCrowd& c, bool team) {
    IDirect3DDevice9* device = GxD9DeviceStateGet()->device;
    ksd3d::ClearDraws(device);
    if (!CrowdFrame(c, team)) return {0, 0};
    size_t all = 0, shaded = 0;
    for (const ksd3d::DrawRecord& d : ksd3d::Draws(device)) {
        ++all;
        if (d.vertexShader && (d.vertexShader == GpTeamShaderGet(gpTEAMSHADERSKIN1) ||
                               d.vertexShader == GpTeamShaderGet(gpTEAMSHADERSKIN2)))
            ++shaded;
    }
    ksd3d::ClearDraws(device);
    return {all, shaded};
}

void BM_CrowdFrameDraw(benchmark::State& state) {
    DrawCrowd& c = TheDrawCrowd();
    if (!c.ok) return state.SkipWithError(c.error.c_str());
    const bool team = state.range(0) != 0;
    if (GpTeamHardwareBoneLimit() <= 0) return state.SkipWithError("the device holds no team bones");
    // The visible flags the render step reads.
    GxCameraBeginUpdate(c.camera);
    GpTeamUpdateAndDraw(c.team, gpTEAMSTEPVISIBILITY);
    GxCameraEndUpdate(c.camera);
    // Both draw every player's two body meshes: ours with the team's shaders, the peer without them.
    const std::pair<size_t, size_t> draws = CrowdDraws(c, team);
    if (draws.first != size_t(kPlayers) * 2 || draws.second != (team ? draws.first : 0)) {
        std::fprintf(stderr, "crowd frame (%s) drew %zu meshes, %zu with team shaders\n", team ? "team" : "skin",
                     draws.first, draws.second);
        std::abort();
    }
    IDirect3DDevice9* device = GxD9DeviceStateGet()->device;
    for (auto _ : state) {
        if (!CrowdFrame(c, team)) return state.SkipWithError("camera update failed");
        state.PauseTiming();
        ksd3d::ClearDraws(device);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPlayers);
}
// Reported, no goal: the crowd frame drawn through the team plug-in (/1) or as skinned atomics (/0).
BENCHMARK(BM_CrowdFrameDraw)->Arg(1)->Arg(0)->ArgNames({"team"});

}  // namespace
