// CWinApplication: the main window, its messages and the main loop.
#include "win32/application.h"

#include "win32/winconsole.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cmd/cmdmanager.h"
#include "core/util/utils.h"
#include "core/util/utlvector.h"
#include "win32/engine.h"
#include "win32/input.h"
#include "win32/launcher.h"
#include "win32/videomodes.h"
#include "platform/backend.h"
#include "platform/input_script.h"

CWinApplication* g_pWinApplication = nullptr;
IApplication* g_pApplication = nullptr;

namespace {

const char* const kMainWindowClass = "CApp_MainWin";

// The intro movies, by folder and name below the game's folder.
const char* const kIntroVideos[] = {"data/video/logo.mpg", "data/video/studio.mpg", "data/video/intro.mpg"};

struct TIntroVideo {
    char path[kMaxIntroVideoPath + 1];
};
CUtlVector<TIntroVideo> g_IntroVideos;

void RegisterWaitDialog() {
    PlatformDialogTemplate t;
    t.style = WS_POPUP | DS_CENTER;
    t.cx = 160;
    t.cy = 60;
    PlatformDialogControl picture;
    picture.id = -1;
    picture.className = WC_STATICA;
    picture.text = "#108";
    picture.style = SS_BITMAP;
    picture.cx = 160;
    picture.cy = 60;
    t.controls.push_back(picture);
    PlatformRegisterDialog(CWinApplication::kWaitDialogId, t);
}

}  // namespace

// The start-up movies play whenever the program starts, as the shell was
// first written; here `r_playmovies` (1 by default) can turn them off, and
// a run without a display (tests, demos, CI) plays them only when
// KS_HEADLESS_MOVIES=1 asks too, so that its frames and time stay the
// game's. A mission's movie (`playmovie`) plays either way.
bool StartupMoviesWanted() {
    CCvar* var = g_pCmdManager ? g_pCmdManager->FindCvar("r_playmovies") : nullptr;
    if (var && var->GetFloatVal() <= 0.0f) return false;
    PlatformBackend* backend = PlatformGetBackend();
    if (backend && backend->IsHeadless()) {
        const char* asked = getenv(kHeadlessMoviesVariable);
        return asked && strcmp(asked, "1") == 0;
    }
    return true;
}

int32_t QueueIntroVideo(const char* path) {
    if (!path || strlen(path) > static_cast<size_t>(kMaxIntroVideoPath)) {
        ReportMessage(TempFormat("WARNING: intro movie path too long, skipped: %.64s...", path ? path : ""));
        return 1;
    }
    if (g_IntroVideos.Extend(1) != 0) return 1;
    snprintf(g_IntroVideos[g_IntroVideos.m_Count - 1].path, kMaxIntroVideoPath + 1, "%s", path);
    return 0;
}

int32_t IntroVideoCount() { return g_IntroVideos.m_Count; }

namespace {

// The device name a queued movie is opened by. The design names movies
// relative to the working directory ("data/video/logo.mpg", and a mission's
// `playmovie` the same way), which on the system it was made for is always
// the game's folder; here the game is started from anywhere
// (scripts/run.sh starts it from the clone's top), so a relative name is
// taken below the game's folder, where the data folder and every other file
// of the game are. A name with a blank is given in double quotes, as the
// media commands take one; a name holding a double quote cannot be given at
// all: said, and empty (the movie is not played).
std::string MovieDeviceName(const char* queued) {
    std::string path = queued;
    const CEngine* engine = dynamic_cast<const CEngine*>(g_pEngine);
    if (!path.empty() && path[0] != '/' && path[0] != '\\' && engine) path = engine->GetProgramFolder() + path;
    if (path.find('"') != std::string::npos) {
        ReportMessage(TempFormat("ERROR movie %s not played: its path holds a double quote", path.c_str()));
        return std::string();
    }
    if (path.find_first_of(" \t") != std::string::npos) path = "\"" + path + "\"";
    return path;
}

}  // namespace

void PlayIntroVideos() {
    if (g_IntroVideos.m_Count == 0) return;
    RECT desktop = {0, 0, 0, 0};
    GetClientRect(GetDesktopWindow(), &desktop);
    const int width = desktop.right - desktop.left;
    const int height = desktop.bottom - desktop.top;
    const int window =
        static_cast<int>(reinterpret_cast<intptr_t>(g_pWinApplication ? g_pWinApplication->GetHWnd() : nullptr));
    char answer[256];
    for (uint16_t i = 0; i < g_IntroVideos.m_Count; ++i) {
        const std::string name = MovieDeviceName(g_IntroVideos[i].path);
        if (name.empty()) continue;
        const char* path = name.c_str();
        // Results are not examined: a movie that fails simply does not play.
        mciSendStringA(TempFormat("open %s", path), answer, sizeof answer, nullptr);
        mciSendStringA(TempFormat("window %s handle %d", path, window), answer, sizeof answer, nullptr);
        mciSendStringA(TempFormat("put %s destination at 0 0 %d %d", path, width, height), answer, sizeof answer,
                       nullptr);
        mciSendStringA(TempFormat("break %s on 27", path), answer, sizeof answer, nullptr);
        mciSendStringA(TempFormat("play  %s  wait", path), answer, sizeof answer, nullptr);
        mciSendStringA(TempFormat("stop %s  hold wait", path), answer, sizeof answer, nullptr);
        mciSendStringA(TempFormat("close %s", path), answer, sizeof answer, nullptr);
    }
    g_IntroVideos.Purge();
}

void CWinApplication::ReadScreenSize() {
    m_ScreenSize[0] = GetSystemMetrics(SM_CXSCREEN);
    m_ScreenSize[1] = GetSystemMetrics(SM_CYSCREEN);
}

int32_t CWinApplication::Create(void* instance) {
    m_Quit = 0;
    m_Instance = static_cast<HINSTANCE>(instance);
    ReadScreenSize();
    m_ViewportSize[0] = -1;
    m_ViewportSize[1] = -1;
    RegisterLauncherDialog();
    RegisterWaitDialog();
    CreateMainWindow();

    g_pEngine = new CEngine;
    g_pEngine->Create(nullptr);
    return 0;
}

int32_t CWinApplication::CreateMainWindow() {
    WNDCLASSEXA wc;
    memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = m_Instance;
    wc.hIcon = LoadIconA(m_Instance, MAKEINTRESOURCEA(102));
    wc.hIconSm = LoadIconA(m_Instance, MAKEINTRESOURCEA(104));
    wc.hCursor = LoadCursorA(nullptr, IDC_CROSS);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kMainWindowClass;
    if (!RegisterClassExA(&wc)) return 1;
    // The title spells the program's name as everything a person reads
    // does ("Kestrane"; the window was once titled "Kestrana").
    m_Window = CreateWindowExA(0, kMainWindowClass, kProgramName, WS_POPUP, 0, 0, 800, 600, nullptr, nullptr,
                               m_Instance, nullptr);
    return m_Window ? 0 : 1;
}

int32_t CWinApplication::Init() {
    // 1. The engine; a launcher Exit ends start-up here.
    if (g_pEngine) g_pEngine->Init();
    if (m_Quit) return 0;

    // 2. Window at the viewport size.
    UpdateViewportSize();
    ReadScreenSize();
    MoveWindow(m_Window, 0, 0, m_ViewportSize[0], m_ViewportSize[1], TRUE);
    ShowWindow(m_Window, SW_SHOW);
    UpdateWindow(m_Window);

    // 3. Cursor off, active.
    HideCursor();
    SetActive();

    // 4. Intro movies. They fill the window as play does, and the cursor is
    // confined as in play while they run (without being moved: a move, like
    // a free cursor's position moves, would wait in the queue, which the
    // movies do not empty, and hold back the keys, Escape, behind it). The
    // first frame frees it for the menus.
    if (CWinInput* input = dynamic_cast<CWinInput*>(g_pInput)) input->SetPlaying(true, false);
    if (StartupMoviesWanted()) {
        for (const char* movie : kIntroVideos) QueueIntroVideo(movie);
        PlayIntroVideos();
    }

    // 5. Focus and the mouse.
    SetFocus();
    if (g_pInput) {
        g_pInput->CaptureMouse();
        g_pInput->ClearAll();
    }
    return 0;
}

int32_t CWinApplication::Run() {
    for (;;) {
        // The frame's input (an input script's events) reaches the queue first.
        PlatformBeginFrame();
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (g_pWinConsole && g_pWinConsole->GetDialog() && g_pWinConsole->IsVisible() && !m_Active &&
                IsDialogMessageA(g_pWinConsole->GetDialog(), &msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // Lines typed on a terminal reach the console (headless backend).
        if (g_pWinConsole) g_pWinConsole->Frame();
        if (m_Quit) return 0;
        if (m_Active) {
            if (g_pEngine) g_pEngine->Frame();
            PlatformEndFrame();
        } else {
            Sleep(10);
        }
    }
}

int32_t CWinApplication::PumpMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}

int32_t CWinApplication::Destroy() {
    if (g_pEngine) {
        g_pEngine->Destroy();
        delete g_pEngine;
        g_pEngine = nullptr;
    }
    if (m_Window) {
        DestroyWindow(m_Window);
        m_Window = nullptr;
    }
    UnregisterClassA(kMainWindowClass, m_Instance);
    return 0;
}

LRESULT CALLBACK CWinApplication::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (g_pInput) g_pInput->OnMessage(message, wParam, lParam);
    CWinApplication* app = g_pWinApplication;
    switch (message) {
        case WM_ACTIVATE:
            if (!app || app->m_Quit) return 0;
            if (LOWORD(wParam) == WA_INACTIVE) {
                app->ShowCursor();
                app->ClearActive();
                if (g_pEngine) g_pEngine->Deactivate();
            } else {
                app->HideCursor();
                app->SetActive();
                if (g_pEngine) g_pEngine->Activate();
                if (g_pInput) g_pInput->ClearAll();
            }
            return 0;
        case WM_DESTROY: return 0;
        case WM_CLOSE:
            if (app) app->Quit();
            return 0;
        default: return DefWindowProcA(window, message, wParam, lParam);
    }
}

void CWinApplication::CopyToClipboard(const char* text) {
    if (!text) return;
    if (!OpenClipboard(nullptr)) return;
    EmptyClipboard();
    size_t size = strlen(text) + 1;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (memory) {
        void* bytes = GlobalLock(memory);
        if (bytes) {
            memcpy(bytes, text, size);
            GlobalUnlock(memory);
            if (!SetClipboardData(CF_TEXT, memory)) GlobalFree(memory);
        } else {
            GlobalFree(memory);
        }
    }
    CloseClipboard();
}

void CWinApplication::ShowWaitDialog() {
    m_WaitDialog = CreateDialogParamA(m_Instance, MAKEINTRESOURCEA(kWaitDialogId), nullptr, nullptr, 0);
    if (m_WaitDialog) ShowWindow(m_WaitDialog, SW_SHOW);
}

void CWinApplication::CloseWaitDialog() {
    if (!m_WaitDialog) return;
    EndDialog(m_WaitDialog, 0);
    DestroyWindow(m_WaitDialog);
    m_WaitDialog = nullptr;
}

void CWinApplication::SetFocus() { ::SetFocus(m_Window); }

void CWinApplication::ShowCursor() { ::ShowCursor(TRUE); }

int32_t ShowToolCursor() {
    int32_t shows = 0;
    do {
        ++shows;
    } while (::ShowCursor(TRUE) < 0 && shows < 64);
    return shows;
}

void HideToolCursor(int32_t shows) {
    for (; shows > 0; --shows) ::ShowCursor(FALSE);
}

void CWinApplication::HideCursor() { ::ShowCursor(FALSE); }

// The viewport is the chosen video mode's size: the main window is shown at
// it, and the device's back buffer, the camera's rasters (and so the
// screenshots and the camera's aspect), the interface drawn over the whole
// frame and the pointer's mapping to the interface's screen follow the
// window. A full-screen mode the display took is the screen's size; the
// first mode is the desktop's own, so the window covers the screen without
// changing it. A mode the display did not take (it refused the change, or
// the saved list came from another display) may be larger than the screen:
// a window larger than the screen would hide part of the frame and of the
// menus from the player and from the pointer, so the window stops at the
// screen's edges (the design takes the mode's size as it is).
//
// A run without a display has no desktop of its own: its first mode, the
// windowed one, keeps the window it was given (800 x 600, or
// KS_HEADLESS_WINDOW), and a full-screen mode is that mode's size, as on a
// desktop. Without a mode list the window keeps its size.
void CWinApplication::UpdateViewportSize() {
    const std::vector<TVideoModeInfo> modes = QueryVideoModes();
    // A saved mode beyond the list (another display) falls back into it.
    int32_t index = static_cast<int32_t>(LauncherVarValue("r_mode"));
    if (index < 0) index = 0;
    if (!modes.empty() && index >= static_cast<int32_t>(modes.size())) index = static_cast<int32_t>(modes.size()) - 1;
    PlatformBackend* backend = PlatformGetBackend();
    const bool headless = backend && backend->IsHeadless();
    if (modes.empty() || (headless && !modes[index].fullscreen)) {
        RECT client = {0, 0, 0, 0};
        if (!GetClientRect(m_Window, &client)) {
            client.right = m_ScreenSize[0];
            client.bottom = m_ScreenSize[1];
        }
        m_ViewportSize[0] = client.right - client.left;
        m_ViewportSize[1] = client.bottom - client.top;
    } else {
        ReadScreenSize();
        m_ViewportSize[0] = modes[index].width;
        m_ViewportSize[1] = modes[index].height;
        for (int axis = 0; axis < 2; ++axis)
            if (m_ScreenSize[axis] > 0 && m_ViewportSize[axis] > m_ScreenSize[axis])
                m_ViewportSize[axis] = m_ScreenSize[axis];
    }
    ReportMessage(TempFormat("ViewportRes %6d %6d ", m_ViewportSize[0], m_ViewportSize[1]));
}
