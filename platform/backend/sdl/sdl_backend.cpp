// The desktop backend on SDL2: opening the display and the OpenGL context
// shared by every window, the display modes, the SDL windows that mirror the
// stand-in's windows, the device contexts drawn into them, and the public
// calls that choose and reach the backend. What the windows show, the input
// they take and the dialogs they hold are in sdl_draw.cpp, sdl_input.cpp and
// sdl_dialogs.cpp.
#include "sdl_backend.h"

#include "backend/headless_backend.h"
#include "platform/d3d9_standin.h"
#include "platform/win32_codepage.h"
#include "sdl_internal.h"
#include "win32/window_internal.h"

#include <GL/gl.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ks_win {

namespace {

SdlBackend* g_live = nullptr;  // the one desktop backend, for signal handlers

bool IsDialogWindow(const Window* w) { return w && w->dialog && !(w->style & WS_CHILD); }

// Restores the desktop and lets the signal do what it would have done.
void OnFatalSignal(int sig) {
    if (g_live) g_live->RestoreDesktopNow();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void OnExit() {
    if (g_live) g_live->RestoreDesktopNow();
}

// Crashes restore the desktop before they end the process; SIGINT and
// SIGTERM close the program as its window would (PlatformCloseOnSignals),
// and the exit hook restores the desktop then.
const int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

}  // namespace

// Stand-in texts are 8-bit Western; SDL takes UTF-8.
std::string ToUtf8(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        WCHAR wide = 0;
        const char byte = static_cast<char>(c);
        if (MultiByteToWideChar(1252, 0, &byte, 1, &wide, 1) != 1) wide = '?';
        char utf8[8];
        int n = WideCharToMultiByte(CP_UTF8, 0, &wide, 1, utf8, sizeof utf8, nullptr, nullptr);
        out.append(utf8, n > 0 ? static_cast<size_t>(n) : 0);
    }
    return out;
}

// ---- Opening and closing -------------------------------------------------------------

bool SdlBackend::Open(std::string* error) {
    if (g_live) {
        if (error) *error = "a desktop backend is already open";
        return false;
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        if (error) *error = std::string("no display: ") + SDL_GetError();
        return false;
    }
    // Without a window system SDL falls back to drivers that show nothing:
    // that is no display, unless SDL_VIDEODRIVER asked for one of them.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (!driver || ((!asked || !*asked) && (std::strcmp(driver, "offscreen") == 0 ||
                                            std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "KMSDRM") == 0))) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        if (error)
            *error = std::string("no display: no window system answered (DISPLAY=") + (display ? display : "") +
                     ", WAYLAND_DISPLAY=" + (wayland ? wayland : "") + ")";
        SDL_Quit();
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    m_holder = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (m_holder) m_gl = SDL_GL_CreateContext(m_holder);
    if (!m_holder || !m_gl) {
        if (error) *error = std::string("no OpenGL 3.3 context: ") + SDL_GetError();
        if (m_holder) SDL_DestroyWindow(m_holder);
        m_holder = nullptr;
        SDL_Quit();
        return false;
    }
    SDL_GL_SetSwapInterval(0);
    ReadDisplayModes();
    g_live = this;
    for (int sig : kFatalSignals) std::signal(sig, OnFatalSignal);
    static bool exitHook = false;
    if (!exitHook) {
        exitHook = true;
        std::atexit(OnExit);
    }
    return true;
}

SdlBackend::~SdlBackend() {
    if (g_live != this) return;
    RestoreDesktopNow();
    while (!m_views.empty()) DestroyView(m_views.begin()->first);
    for (int sig : kFatalSignals) std::signal(sig, SIG_DFL);
    if (m_gl) SDL_GL_DeleteContext(m_gl);
    if (m_holder) SDL_DestroyWindow(m_holder);
    m_gl = nullptr;
    m_holder = nullptr;
    g_live = nullptr;
    SDL_Quit();
}

void SdlBackend::RestoreDesktopNow() {
    if (!m_fullscreen) return;
    m_fullscreen = false;
    if (View* v = ViewOf(m_main)) SDL_SetWindowFullscreen(v->window, 0);
    m_mode = m_desktop;
}

// ---- Display modes -------------------------------------------------------------------

namespace {
int Bits(const SDL_DisplayMode& m) {
    const int bits = static_cast<int>(SDL_BITSPERPIXEL(m.format));
    return bits == 24 ? 32 : bits;  // a 24-bit colour mode is the 32-bit Windows one
}
}  // namespace

void SdlBackend::ReadDisplayModes() {
    m_modes.clear();
    if (SDL_GetDesktopDisplayMode(0, &m_desktop) != 0) {
        m_desktop = SDL_DisplayMode{SDL_PIXELFORMAT_RGB888, 800, 600, 60, nullptr};
    }
    m_mode = m_desktop;
    const int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(0, i, &m) == 0) m_modes.push_back(m);
    }
    if (m_modes.empty()) m_modes.push_back(m_desktop);
    // The Direct3D stand-in offers the same modes.
    ksd3d::Config& config = ksd3d::CurrentConfig();
    if (!config.adapters.empty()) {
        ksd3d::AdapterConfig& adapter = config.adapters[0];
        auto toD3d = [](const SDL_DisplayMode& m) {
            D3DDISPLAYMODE d;
            d.Width = static_cast<UINT>(m.w);
            d.Height = static_cast<UINT>(m.h);
            d.RefreshRate = static_cast<UINT>(m.refresh_rate);
            d.Format = Bits(m) == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
            return d;
        };
        adapter.desktop = toD3d(m_desktop);
        adapter.modes.clear();
        for (const SDL_DisplayMode& m : m_modes) adapter.modes.push_back(toD3d(m));
    }
}

void SdlBackend::GetScreenSize(LONG* width, LONG* height) {
    if (width) *width = m_mode.w;
    if (height) *height = m_mode.h;
}

LONG SdlBackend::SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD frequency, bool test) {
    const SDL_DisplayMode* found = nullptr;
    for (const SDL_DisplayMode& m : m_modes) {
        if (static_cast<DWORD>(m.w) != width || static_cast<DWORD>(m.h) != height) continue;
        if (bitsPerPixel && static_cast<DWORD>(Bits(m)) != bitsPerPixel) continue;
        if (frequency && m.refresh_rate && static_cast<DWORD>(m.refresh_rate) != frequency) continue;
        found = &m;
        break;
    }
    if (!found) {
        std::fprintf(stderr, "sdl: the display has no mode %lux%lu %lubit %luHz; keeping %dx%d\n",
                     static_cast<unsigned long>(width), static_cast<unsigned long>(height),
                     static_cast<unsigned long>(bitsPerPixel), static_cast<unsigned long>(frequency), m_mode.w,
                     m_mode.h);
        return DISP_CHANGE_BADMODE;
    }
    if (test) return DISP_CHANGE_SUCCESSFUL;
    const SDL_DisplayMode previous = m_mode;
    const bool wasFullscreen = m_fullscreen;
    m_mode = *found;
    m_fullscreen = !(found->w == m_desktop.w && found->h == m_desktop.h && found->format == m_desktop.format &&
                     found->refresh_rate == m_desktop.refresh_rate);
    if (!ApplyFullscreen()) {
        std::fprintf(stderr, "sdl: the display refused %dx%d (%s); keeping %dx%d\n", found->w, found->h, SDL_GetError(),
                     previous.w, previous.h);
        m_mode = previous;
        m_fullscreen = wasFullscreen;
        ApplyFullscreen();
        return DISP_CHANGE_FAILED;
    }
    return DISP_CHANGE_SUCCESSFUL;
}

// Full screen on the desktop: a display mode other than the desktop's puts
// the main window full screen in that mode; at the desktop's mode a popup
// main window (no caption) that covers the whole screen is what Windows
// programs call full screen, and it gets the screen without a frame.
Uint32 SdlBackend::WantedFullscreen() {
    View* v = ViewOf(m_main);
    Window* w = Peek(m_main);
    if (!v || !w) return 0;
    if (m_fullscreen) return SDL_WINDOW_FULLSCREEN;
    const bool popup = (w->style & WS_POPUP) && (w->style & WS_CAPTION) != WS_CAPTION;
    const bool covers =
        w->rect.left <= 0 && w->rect.top <= 0 && w->rect.right >= m_mode.w && w->rect.bottom >= m_mode.h;
    return popup && covers && w->visible && !w->minimized ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0;
}

bool SdlBackend::ApplyFullscreen() {
    View* v = ViewOf(m_main);
    if (!v) return true;  // applied when the main window appears
    const Uint32 wanted = WantedFullscreen();
    const Uint32 current = SDL_GetWindowFlags(v->window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (wanted == SDL_WINDOW_FULLSCREEN && SDL_SetWindowDisplayMode(v->window, &m_mode) != 0) return false;
    if (wanted == current) return true;
    if (SDL_SetWindowFullscreen(v->window, wanted) != 0) return false;
    if (!wanted) v->width = v->height = -1;  // the windowed size is set again from the window
    return true;
}

void SdlBackend::RestoreDisplayMode() {
    m_mode = m_desktop;
    if (m_fullscreen) {
        m_fullscreen = false;
        ApplyFullscreen();
    }
}

// ---- Views ---------------------------------------------------------------------------

SdlBackend::View* SdlBackend::ViewOf(HWND window) {
    auto it = m_views.find(window);
    return it == m_views.end() ? nullptr : it->second.get();
}

SdlBackend::View* SdlBackend::ViewOfId(uint32_t windowId) {
    for (auto& it : m_views)
        if (SDL_GetWindowID(it.second->window) == windowId) return it.second.get();
    return nullptr;
}

uint32_t SdlBackend::WindowId(HWND window) const {
    auto it = m_views.find(window);
    return it == m_views.end() ? 0 : SDL_GetWindowID(it->second->window);
}

SdlBackend::View* SdlBackend::CreateView(HWND window, bool dialog) {
    if (View* existing = ViewOf(window)) return existing;
    Window* w = Peek(window);
    if (!w || m_glLost) return nullptr;
    int cw = 0, ch = 0;
    ClientSize(*w, &cw, &ch);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    if (!dialog || (w->style & WS_THICKFRAME)) flags |= SDL_WINDOW_RESIZABLE;
    const POINT origin = ClientOrigin(*w);
    SDL_Window* sdl =
        SDL_CreateWindow(ToUtf8(w->text).c_str(), origin.x, origin.y, std::max(cw, 1), std::max(ch, 1), flags);
    if (!sdl) {
        std::fprintf(stderr, "sdl: cannot open a window for \"%s\": %s\n", w->text.c_str(), SDL_GetError());
        return nullptr;
    }
    auto v = std::make_unique<View>();
    v->hwnd = window;
    v->window = sdl;
    v->dialog = dialog;
    v->title = w->text;
    v->x = origin.x;
    v->y = origin.y;
    v->width = cw;
    v->height = ch;
    KeepCurrentContext keep;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    v->imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(v->imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsClassic();
    ImGui::GetStyle().WindowRounding = 0;
    ImGui::GetStyle().WindowPadding = ImVec2(0, 0);
    if (SDL_GL_MakeCurrent(sdl, m_gl) == 0) ImGui_ImplOpenGL3_Init("#version 330 core");
    ImGui::SetCurrentContext(previous);
    View* raw = v.get();
    m_views[window] = std::move(v);
    return raw;
}

void SdlBackend::DestroyView(HWND window) {
    KeepCurrentContext keep;
    auto it = m_views.find(window);
    if (it == m_views.end()) return;
    View& v = *it->second;
    const bool drawable = MakeCurrent(v);
    if (drawable && v.texture) {
        GLuint t = v.texture;
        glDeleteTextures(1, &t);
    }
    // The renderer's own records are freed in any case; without a context its
    // GL calls reach no context and do nothing.
    if (!drawable) SDL_GL_MakeCurrent(v.window, nullptr);
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(v.imgui);
    if (ImGui::GetIO().BackendRendererUserData) ImGui_ImplOpenGL3_Shutdown();
    ImGui::SetCurrentContext(previous == v.imgui ? nullptr : previous);
    ImGui::DestroyContext(v.imgui);
    if (window == m_main && m_fullscreen) SDL_SetWindowFullscreen(v.window, 0);
    SDL_DestroyWindow(v.window);
    m_views.erase(it);
    if (window == m_main) m_main = nullptr;
    UpdateMouseMode();
}

bool SdlBackend::MakeCurrent(View& v) {
    if (m_glLost) return false;
    if (!m_loseContext && SDL_GL_MakeCurrent(v.window, m_gl) == 0) return true;
    // The context is gone: say so once; dialogs fall back to the headless
    // answers and frames are no longer shown.
    std::fprintf(stderr, "sdl: the OpenGL context was lost (%s); windows are no longer drawn\n", SDL_GetError());
    m_glLost = true;
    return false;
}

// Brings the SDL window of `v` in line with its window record: title, full screen (main window only), client
// size and position, shown or hidden, minimized.
void SdlBackend::SyncView(View& v) {
    Window* w = Peek(v.hwnd);
    if (!w) return;
    if (w->text != v.title) {
        v.title = w->text;
        SDL_SetWindowTitle(v.window, ToUtf8(v.title).c_str());
    }
    if (v.hwnd == m_main && !ApplyFullscreen())
        std::fprintf(stderr, "sdl: the window cannot go full screen or back: %s\n", SDL_GetError());
    const bool fullscreenMain = v.hwnd == m_main && (SDL_GetWindowFlags(v.window) & SDL_WINDOW_FULLSCREEN);
    if (!w->minimized && !fullscreenMain) {
        int cw = 0, ch = 0;
        ClientSize(*w, &cw, &ch);
        const POINT origin = ClientOrigin(*w);
        if (cw != v.width || ch != v.height) {
            v.width = cw;
            v.height = ch;
            SDL_SetWindowSize(v.window, std::max(cw, 1), std::max(ch, 1));
        }
        if (origin.x != v.x || origin.y != v.y) {
            v.x = origin.x;
            v.y = origin.y;
            SDL_SetWindowPosition(v.window, origin.x, origin.y);
        }
    }
    const bool shown = w->visible;
    if (shown != v.shown) {
        v.shown = shown;
        if (shown) {
            SDL_ShowWindow(v.window);
            SDL_RaiseWindow(v.window);
            // Whether the show activated it is settled once ShowWindow is done.
            m_justShown = v.hwnd;
            if (v.hwnd == m_main) ApplyFullscreen();
        } else {
            SDL_HideWindow(v.window);
        }
    }
    if (shown && w->minimized != v.minimized) {
        v.minimized = w->minimized;
        if (v.minimized)
            SDL_MinimizeWindow(v.window);
        else
            SDL_RestoreWindow(v.window);
    }
}

void SdlBackend::OnWindowCreated(HWND window) {
    if (window != PlatformGetMainWindow() || m_main) return;
    m_main = window;
    GetCursorPos(&m_lastCursor);  // only the program's own moves from here on are echoed
    if (View* v = CreateView(window, false)) {
        SDL_SetWindowResizable(v->window, SDL_TRUE);
        SyncView(*v);
    }
}

void SdlBackend::OnWindowDestroyed(HWND window) { DestroyView(window); }

void SdlBackend::OnWindowChanged(HWND window) {
    if (View* v = ViewOf(window)) {
        SyncView(*v);
        return;
    }
    // A modeless dialog gets its window when it is first shown.
    Window* w = Peek(window);
    if (IsDialogWindow(w) && w->visible && !w->dialog->modal) {
        if (View* v = CreateView(window, true)) SyncView(*v);
    }
}

// ---- Device contexts -----------------------------------------------------------------

namespace {

// A device's context on a window: framebuffer 0 is the window's. It finds its
// SDL window by the stand-in window each time, so a device that outlives its
// window fails to make the context current instead of drawing into freed memory.
class SdlDeviceContext : public PlatformGLContext {
public:
    SdlDeviceContext(SdlBackend* backend, HWND window, SDL_GLContext context)
        : m_backend(backend), m_window(window), m_context(context) {
        m_backend->DeviceContextCountChanged(m_window, +1);
    }
    ~SdlDeviceContext() override {
        // A device that outlives the backend keeps its context: SDL is gone.
        if (g_live != m_backend) return;
        m_backend->DeviceContextCountChanged(m_window, -1);
        if (SDL_GL_GetCurrentContext() == m_context) SDL_GL_MakeCurrent(nullptr, nullptr);
        SDL_GL_DeleteContext(m_context);
    }
    bool MakeCurrent() override {
        SDL_Window* w = g_live == m_backend ? m_backend->WindowOf(m_window) : nullptr;
        if (!w) return false;
        if (SDL_GL_GetCurrentContext() == m_context && SDL_GL_GetCurrentWindow() == w) return true;
        return SDL_GL_MakeCurrent(w, m_context) == 0;
    }
    bool HasWindow() const override { return true; }
    void GetDrawableSize(int* width, int* height) override {
        SDL_Window* w = g_live == m_backend ? m_backend->WindowOf(m_window) : nullptr;
        int cw = 0, ch = 0;
        if (w) SDL_GL_GetDrawableSize(w, &cw, &ch);
        if (width) *width = cw;
        if (height) *height = ch;
    }
    void SwapBuffers() override {
        if (SDL_Window* w = g_live == m_backend ? m_backend->WindowOf(m_window) : nullptr) SDL_GL_SwapWindow(w);
    }

private:
    SdlBackend* m_backend;
    HWND m_window;
    SDL_GLContext m_context;
};

}  // namespace

SDL_Window* SdlBackend::WindowOf(HWND window) {
    View* v = ViewOf(window);
    return v ? v->window : nullptr;
}

void SdlBackend::DeviceContextCountChanged(HWND window, int change) {
    if (View* v = ViewOf(window)) v->deviceContexts = std::max(0, v->deviceContexts + change);
}

std::unique_ptr<PlatformGLContext> SdlBackend::CreateGLContext(HWND window, std::string* error) {
    if (error) error->clear();
    const HWND top = TopLevel(window);
    View* v = ViewOf(top);
    // A window without an SDL window (none, or not the main window): the
    // device records its draws and presents its memory.
    if (!v || v->dialog || m_glLost) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    SDL_GLContext context = SDL_GL_CreateContext(v->window);
    if (!context) {
        std::fprintf(stderr, "sdl: no OpenGL context for the device on \"%s\" (%s); frames are shown from memory\n",
                     v->title.c_str(), SDL_GetError());
        return nullptr;
    }
    SDL_GL_SetSwapInterval(0);
    return std::unique_ptr<PlatformGLContext>(new SdlDeviceContext(this, top, context));
}
void SdlBackend::DebugOutput(const char* text) { Headless().DebugOutput(text); }

}  // namespace ks_win

// ---- The public face -----------------------------------------------------------------

using namespace ks_win;

PlatformBackend* PlatformCreateDesktopBackend(std::string* error) {
    auto backend = std::make_unique<SdlBackend>();
    if (!backend->Open(error)) return nullptr;
    return backend.release();
}

void PlatformDestroyDesktopBackend(PlatformBackend* backend) {
    if (!backend) return;
    if (PlatformGetBackend() == backend) PlatformSetBackend(nullptr);
    delete backend;
}

const char* PlatformChooseBackend() {
    const char* choice = std::getenv("KS_BACKEND");
    const bool display = (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) ||
                         (std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY"));
    bool wantDesktop = display;
    if (choice && *choice) {
        if (std::strcmp(choice, "sdl") == 0) {
            wantDesktop = true;
        } else if (std::strcmp(choice, "headless") == 0) {
            wantDesktop = false;
        } else {
            std::fprintf(stderr, "KS_BACKEND=%s is neither \"headless\" nor \"sdl\"; running headless\n", choice);
            wantDesktop = false;
        }
    }
    if (!wantDesktop) {
        PlatformUseFrameClock();
        return PlatformGetBackend()->GetName();
    }
    std::string error;
    PlatformBackend* desktop = PlatformCreateDesktopBackend(&error);
    if (!desktop) {
        std::fprintf(stderr, "sdl: %s; running headless\n", error.c_str());
        PlatformUseFrameClock();
        return PlatformGetBackend()->GetName();
    }
    // The backend stays installed to the end of the process (never torn down,
    // so static destructors still reach it); atexit restores the desktop.
    PlatformSetBackend(desktop);
    return desktop->GetName();
}

namespace {
SdlBackend* Desktop() { return g_live; }
}  // namespace

void PlatformDesktopLoseContext() {
    if (SdlBackend* b = Desktop()) b->LoseContext();
}

void PlatformDesktopSetFrameHook(std::function<void()> hook) {
    if (SdlBackend* b = Desktop()) b->SetFrameHook(std::move(hook));
}

uint32_t PlatformDesktopWindowId(HWND window) {
    SdlBackend* b = Desktop();
    return b ? b->WindowId(window) : 0;
}

bool PlatformDesktopScreenshot(HWND window, int* width, int* height, std::vector<uint32_t>* argb) {
    SdlBackend* b = Desktop();
    return b && width && height && argb && b->Screenshot(window, width, height, argb);
}

void PlatformDesktopPacePresent(UINT presentationInterval) {
    SdlBackend* b = Desktop();
    if (b && PlatformGetBackend() == b) b->PacePresent(presentationInterval);
}

void PlatformDesktopSetPresentClock(std::function<double()> now, std::function<void(double)> waitUntil) {
    if (SdlBackend* b = Desktop()) b->SetPresentClock(std::move(now), std::move(waitUntil));
}

bool PlatformDesktopShownPixels(HWND window, int* width, int* height, std::vector<uint32_t>* argb) {
    SdlBackend* b = Desktop();
    return b && width && height && argb && b->ShownPixels(window, width, height, argb);
}
