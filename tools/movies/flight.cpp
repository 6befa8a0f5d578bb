// The level camera: the game's renderer, world and file system set up as the engine has them when a level loads.
#include "flight.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/sys/camera/camera.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/sys/render/render.h"
#include "core/sys/world/mapfile.h"
#include "core/sys/world/world.h"
#include "core/util/utils.h"
#include "graphics/gxd3d9.h"
#include "platform/d3d9_standin.h"
#include "platform/win32.h"
#include "win32/engine.h"
#include "win32/filesystem.h"

namespace ksmovie {

namespace {

const char* const kWindowClass = "KsMovieCamera";

// The ERROR lines said while a level loads (a texture missing from the data,
// a file that does not read): every line still goes to standard error.
std::vector<std::string> g_LoadErrors;
void KeepLoadErrors(const char* line) {
    std::fprintf(stderr, "%s\n", line);
    if (std::strncmp(line, "ERROR", 5) == 0) g_LoadErrors.push_back(line);
}

// Destroys and deletes a singleton the camera made, and clears its global.
template <class T>
void Finish(T** single) {
    if (!*single) return;
    (*single)->Destroy();
    delete *single;
    *single = nullptr;
}

}  // namespace

struct LevelCamera::State {
    HWND window = nullptr;
    bool worldStarted = false;
};

LevelCamera::LevelCamera() = default;
LevelCamera::~LevelCamera() { Stop(); }

bool LevelCamera::Start(const std::string& dataRoot, const char* map, int width, int height, std::string* error) {
    Stop();
    m_State = std::make_unique<State>();
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = kWindowClass;
    RegisterClassExA(&wc);
    m_State->window = CreateWindowExA(0, kWindowClass, "movie camera", WS_POPUP, 0, 0, width, height, nullptr, nullptr,
                                      nullptr, nullptr);
    if (!m_State->window) return *error = "no window", false;
    g_pCmdManager = new CCmdManager;
    g_pCmdManager->Create(nullptr);
    cvars_init(g_pCmdManager);
    g_pFileSystem = new CFileSystem;
    g_pFileSystem->Create(nullptr);
    g_pFileSystem->SetBasePath(dataRoot.c_str());
    g_pFileSystem->Init();
    g_pDbgDraw = new CDbgDraw;
    g_pDbgDraw->Create(nullptr);
    g_pDbgDraw->Init();
    g_pRender = new CRender;
    g_pRender->Create(m_State->window);
    if (g_pRender->Init() != 0) return *error = "the renderer does not start", false;
    g_pWorld = new CWorld;
    m_State->worldStarted = true;
    if (g_pWorld->Create(nullptr) != 0 || g_pWorld->Init() != 0) return *error = "the world does not start", false;
    // A level that loads with an ERROR line would be filmed without what
    // it lacks: the movie is not made, and the build stops there.
    CMapTarget target;
    g_LoadErrors.clear();
    SetReportSink(KeepLoadErrors);
    const int32_t loaded = LoadMapFile(map, &target);
    SetReportSink(nullptr);
    if (loaded != 0) return *error = std::string("the map ") + map + " does not load", false;
    if (!g_LoadErrors.empty())
        return *error = std::string("the map ") + map + " loads with " + std::to_string(g_LoadErrors.size()) +
                        " ERROR line(s), the first: " + g_LoadErrors.front(),
               false;
    g_FrameTime = 0.0f;
    g_TotalTime = 0.0f;
    return true;
}

bool LevelCamera::Draw(const float eye[3], const float target[3], float seconds, std::vector<uint32_t>* argb) {
    if (!m_State || !g_pCamera) return false;
    float forward[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    const float length = std::sqrt(forward[0] * forward[0] + forward[1] * forward[1] + forward[2] * forward[2]);
    if (length <= 0.0f) return false;
    for (float& f : forward) f /= length;
    const float up[3] = {0, 1, 0};
    g_pCamera->SetFrame(eye, forward, up);
    g_FrameTime = seconds;
    g_TotalTime += seconds;
    g_pDbgDraw->Frame();
    if (g_pRender->Frame() != 0) return false;
    ksd3d::Image shown;
    if (!ksd3d::LastPresented(GxD9DeviceStateGet()->device, &shown)) return false;
    argb->assign(shown.argb.begin(), shown.argb.end());
    for (uint32_t& c : *argb) c |= 0xFF000000u;
    return true;
}

void LevelCamera::Stop() {
    if (!m_State) return;
    // As the engine ends them: the world, then the renderer, then the services under it.
    if (m_State->worldStarted) Finish(&g_pWorld);
    Finish(&g_pRender);
    Finish(&g_pDbgDraw);
    Finish(&g_pFileSystem);
    Finish(&g_pCmdManager);
    if (m_State->window) DestroyWindow(m_State->window);
    m_State.reset();
}

}  // namespace ksmovie
