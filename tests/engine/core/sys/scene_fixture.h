// A started renderer on the stand-in device, with the console variables and
// a file system rooted at the build's sample data (bin/data/, beside the
// test programs), as the engine has them when a level loads.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/sys/camera/camera.h"
#include "core/util/utils.h"
#include "core/sys/render/render.h"
#include "core/sys/world/mapfile.h"
#include "core/sys/world/world.h"
#include "graphics/gpgeom.h"
#include "graphics/gpworld.h"
#include "graphics/gxd3d9.h"
#include "graphics/gxmemory.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
#include "physics/physics.h"
#include "platform/d3d9_standin.h"
#include "support/graphics_fixture.h"
#include "win32/filesystem.h"

namespace ks_test {

// A popup window for the renderer; the class is registered every time,
// since other tests may have reset the window stand-in in between.
inline HWND MakeSceneWindow(int width, int height) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "KsSceneTest";
    RegisterClassExA(&wc);
    return CreateWindowExA(0, "KsSceneTest", "scene test", WS_POPUP, 0, 0, width, height, nullptr, nullptr, nullptr,
                           nullptr);
}

// The program's generator as the process started it (constant-initialised,
// so read before any test runs).
inline const uint32_t kRandomStateAtStart = GetRandomState();

class SceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts from the generator's first state, as in a process
        // of its own (`ctest -R Suite.Test`), whatever the tests run before
        // it in its group drew or seeded: what the game scatters and picks
        // at random is the same in every grouping.
        SetRandomState(kRandomStateAtStart);
        ksd3d::ResetAll();
        liveBefore = ksd3d::LiveObjectCount();
        window = MakeSceneWindow(width, height);
        ASSERT_NE(window, nullptr);
        g_pCmdManager = new CCmdManager;
        g_pCmdManager->Create(nullptr);
        cvars_init(g_pCmdManager);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        dataRoot = std::string(cwd) + "/data/";
        g_pFileSystem = new CFileSystem;
        g_pFileSystem->Create(nullptr);
        g_pFileSystem->SetBasePath(dataRoot.c_str());
        g_pFileSystem->Init();
        g_pRender = MakeRender();
        g_pRender->Create(window);
        ASSERT_EQ(g_pRender->Init(), 0);
    }
    void TearDown() override {
        UnloadGame();
        if (g_pRender) {
            g_pRender->Destroy();
            delete g_pRender;
            g_pRender = nullptr;
        }
        g_pFileSystem->Destroy();
        delete g_pFileSystem;
        g_pFileSystem = nullptr;
        g_pCmdManager->Destroy();
        delete g_pCmdManager;
        g_pCmdManager = nullptr;
        DestroyWindow(window);
        EXPECT_EQ(ksd3d::LiveObjectCount(), liveBefore) << "device objects outlived the renderer";
        ksd3d::ResetAll();
    }
    virtual CRender* MakeRender() { return new CRender; }

    // The world singleton as the engine's start-game step makes it.
    void StartWorld() {
        g_pWorld = new CWorld;
        ASSERT_EQ(g_pWorld->Create(nullptr), 0);
        ASSERT_EQ(g_pWorld->Init(), 0);
    }
    void UnloadGame() {
        if (g_pPhysics) {
            g_pPhysics->Destroy();
            delete g_pPhysics;
            g_pPhysics = nullptr;
        }
        if (g_pWorld) {
            g_pWorld->Destroy();
            delete g_pWorld;
            g_pWorld = nullptr;
        }
    }
    // The physics singleton as the engine's start-game step makes it (after the world).
    void StartPhysics() {
        g_pPhysics = new CPhysics;
        ASSERT_EQ(g_pPhysics->Create(nullptr), 0);
        ASSERT_EQ(g_pPhysics->Init(), 0);
    }
    IDirect3DDevice9* Device() { return GxD9DeviceStateGet()->device; }

    int width = 320, height = 240;
    HWND window = nullptr;
    std::string dataRoot;
    int liveBefore = 0;
};

// A world made from its description, with the sample textures "panel01" and
// "crate01" as materials 0 and 1, written to memory and read back as the game
// reads worlds (the textures must be findable); null when a step fails.
inline GpWorld* WorldFromDescription(const GxV3d* positions, int32_t vertexCount, const GpTexCoords* uv,
                                     const GpGeomTriangle* triangles, int32_t triangleCount, int32_t perSector) {
    GpMtlArray mats;
    GpMtlArrayInit(&mats);
    for (const char* name : {"panel01", "crate01"}) {
        GpMtl* m = GpMtlNew();
        GxTexture* t = GxTextureRead(name, nullptr);
        GpMtlSetTexture(m, t);
        GxTextureDispose(t);
        GpMtlArrayAppend(&mats, m);
        GpMtlDispose(m);
    }
    GpWorldDesc desc = {positions, vertexCount, uv, nullptr, triangles, triangleCount, &mats, gpGEOMNORMALS, perSector};
    // Written through callbacks into a vector that doubles as it fills: a
    // memory stream grows 512 bytes at a time, and under the sanitizers
    // every step is a new block and a copy, which made writing a generated
    // world of many sectors cost more than building it.
    std::vector<uint8_t> written;
    GxStreamCallbacks sink = {nullptr, nullptr,
                              [](void* data, const void* bytes, uint32_t n) -> GxBool {
                                  auto* to = static_cast<std::vector<uint8_t>*>(data);
                                  const auto* from = static_cast<const uint8_t*>(bytes);
                                  to->insert(to->end(), from, from + n);
                                  return GX_TRUE;
                              },
                              nullptr, &written};
    GxStream* out = GxStreamOpen(gxSTREAMCALLBACKS, gxSTREAMOUTPUT, &sink);
    bool saved = GpWorldDescStreamSave(&desc, out);
    GxStreamClose(out, nullptr);
    GpMtlArrayClear(&mats);
    GpWorld* world = nullptr;
    if (saved) {
        GxMemoryBuffer bytes = {written.data(), static_cast<uint32_t>(written.size())};
        GxStream* in = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &bytes);
        if (GxStreamFindChunk(in, gxID_WORLD, nullptr, nullptr)) world = GpWorldStreamRead(in);
        GxStreamClose(in, nullptr);
    }
    return world;
}

}  // namespace ks_test
