// The desktop backend on SDL2: windows, input, display modes, dialogs drawn
// with Dear ImGui on one OpenGL context shared by every window.
#include "sdl_backend.h"

#include "platform/input_script.h"

#include "backend/headless_backend.h"
#include "platform/d3d9_standin.h"
#include "platform/win32_codepage.h"
#include "platform/win32_input.h"
#include "platform/win32_listview.h"
#include "win32/window_internal.h"

#include <GL/gl.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ks_win {

namespace {

SdlBackend* g_live = nullptr;  // the one desktop backend, for signal handlers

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

// A control label without its mnemonic ampersands ("&&" stays one '&').
std::string Label(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return ToUtf8(out);
}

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

// Puts back the GL context that was current before the backend drew (a
// device may draw through a context of its own on the same thread).
class KeepCurrentContext {
public:
    KeepCurrentContext() : m_window(SDL_GL_GetCurrentWindow()), m_context(SDL_GL_GetCurrentContext()) {}
    ~KeepCurrentContext() {
        if (m_context && SDL_GL_GetCurrentContext() != m_context) SDL_GL_MakeCurrent(m_window, m_context);
    }
    KeepCurrentContext(const KeepCurrentContext&) = delete;
    KeepCurrentContext& operator=(const KeepCurrentContext&) = delete;

private:
    SDL_Window* m_window;
    SDL_GLContext m_context;
};

// Crashes restore the desktop before they end the process; SIGINT and
// SIGTERM close the program as its window would (PlatformCloseOnSignals),
// and the exit hook restores the desktop then.
const int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

}  // namespace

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

// ---- Drawing -------------------------------------------------------------------------

void SdlBackend::OnFramePresented(HWND window, UINT width, UINT height, const DWORD* argb) {
    View* v = ViewOf(TopLevel(window));
    if (!v || v->dialog || !argb || width == 0 || height == 0) return;
    v->frame.resize(size_t(width) * height);
    // Back buffers without alpha leave it 0: the window shows them opaque.
    for (size_t i = 0; i < v->frame.size(); ++i) v->frame[i] = argb[i] | 0xFF000000u;
    v->frameWidth = static_cast<int>(width);
    v->frameHeight = static_cast<int>(height);
    v->textureStale = true;
    // A device with a context of its own on the window has shown it already;
    // the copy only serves redraws.
    if (v->deviceContexts > 0) return;
    DrawView(*v, true);
}

// ---- Pacing presents -----------------------------------------------------------------

namespace {
// The refresh rate of a display that does not give one (a virtual X server's).
const int kUnknownRefreshHz = 60;

double ClockSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// Windows shows a frame presented with interval ONE or DEFAULT at the next
// vertical blank and lets the program present again only after it: at most
// one frame a refresh. The driver under SDL may ignore a swap interval (a
// virtual X server has no vertical blank), so the refreshes are counted
// here: from the first paced present, one every 1 / rate seconds of the
// mode in force, and each present waits for the first refresh after both
// now and the refresh the last one took.
void SdlBackend::PacePresent(UINT interval) {
    if (interval == D3DPRESENT_INTERVAL_IMMEDIATE) return;
    const int hz = m_mode.refresh_rate > 0 ? m_mode.refresh_rate : kUnknownRefreshHz;
    const double now = m_presentNow ? m_presentNow() : ClockSeconds();
    if (!m_refreshKnown || hz != m_refreshHz) {
        // The first present (or the first in a new mode) is shown at once.
        m_refreshKnown = true;
        m_refreshHz = hz;
        m_refreshStart = now;
        m_lastRefresh = 0;
        return;
    }
    const long long next = static_cast<long long>(std::floor((now - m_refreshStart) * hz)) + 1;
    m_lastRefresh = std::max(next, m_lastRefresh + 1);
    const double at = m_refreshStart + static_cast<double>(m_lastRefresh) / hz;
    if (m_presentWait) {
        m_presentWait(at);
        return;
    }
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(at))));
}

void SdlBackend::SetPresentClock(std::function<double()> now, std::function<void(double)> waitUntil) {
    m_presentNow = std::move(now);
    m_presentWait = std::move(waitUntil);
    m_refreshKnown = false;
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

void SdlBackend::DrawView(View& v, bool show) {
    std::vector<Action> actions;
    {
        KeepCurrentContext keep;
        if (!MakeCurrent(v)) return;
        DrawViewContents(v, &actions);
        // The swap goes through the view's own context: a buffer swap with
        // another window's context current (a device's) shows that
        // context's picture, or nothing, in this window.
        if (show) SDL_GL_SwapWindow(v.window);
    }
    // A click may end the dialog and take its view with it: last of all.
    if (!actions.empty()) ApplyActions(v.hwnd, actions);
}

void SdlBackend::DrawViewContents(View& v, std::vector<Action>* actions) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(v.imgui);
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(v.window, &w, &h);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(std::max(w, 1)), static_cast<float>(std::max(h, 1)));
    const double now =
        static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
    io.DeltaTime = v.lastTime > 0 && now > v.lastTime ? static_cast<float>(now - v.lastTime) : 1.0f / 60.0f;
    v.lastTime = now;
    FeedImGuiMouse(v);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    if (v.dialog)
        DrawDialog(v, actions);
    else
        DrawFrame(v);
    ImGui::Render();
    glViewport(0, 0, w, h);
    if (v.dialog)
        glClearColor(0.83f, 0.82f, 0.78f, 1.0f);  // the dialog face colour (212, 209, 199)
    else
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);  // the main window's black brush
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    ImGui::SetCurrentContext(previous);
}

void SdlBackend::DrawFrame(View& v) {
    if (v.frame.empty()) return;
    if (!v.texture) {
        GLuint t = 0;
        glGenTextures(1, &t);
        v.texture = t;
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        v.textureStale = true;
    }
    if (v.textureStale) {
        glBindTexture(GL_TEXTURE_2D, v.texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        // 0xAARRGGBB words are B, G, R, A bytes in memory.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, v.frameWidth, v.frameHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                     v.frame.data());
        v.textureStale = false;
    }
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::GetBackgroundDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(v.texture)),
                                             ImVec2(0, 0), size);
}

// Draws the visible child controls of dialog view `v` as one full-window ImGui pass; the clicks, focus changes
// and selections the person made are appended to `*actions`, to be applied after the frame.
void SdlBackend::DrawDialog(View& v, std::vector<Action>* actions) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::Begin("##dialog", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                     ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleColor();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const HWND focus = GetFocus();
    State& s = GetState();
    // Children in creation order (handles grow), which is their tab order.
    for (auto& it : s.windows) {
        Window& c = *it.second;
        if (c.parent != v.hwnd || !(c.style & WS_CHILD) || !c.visible) continue;
        const float x = static_cast<float>(c.rect.left), y = static_cast<float>(c.rect.top);
        const float cw = static_cast<float>(c.rect.right - c.rect.left);
        const float ch = static_cast<float>(c.rect.bottom - c.rect.top);
        ImGui::PushID(static_cast<int>(reinterpret_cast<uintptr_t>(c.handle) & 0x7FFFFFFF));
        ImGui::SetCursorPos(ImVec2(x, y));
        switch (c.kind) {
            case Kind::Static:
                if ((c.style & 0x1F) == SS_ICON) {
                    // A message box's icon ("#16" error, "#32" question, "#48"
                    // warning, "#64" information), drawn as the desktop's
                    // own: a red disc with a cross, a yellow triangle with
                    // "!", a blue disc with "?" or "i".
                    const int which = std::atoi(c.text.c_str() + (c.text.empty() ? 0 : 1));
                    const ImVec2 at = ImGui::GetCursorScreenPos();
                    const float r = std::min(cw, ch) / 2, mx = at.x + cw / 2, my = at.y + ch / 2;
                    const ImU32 white = IM_COL32(255, 255, 255, 255);
                    if (which == 0x30) {
                        draw->AddTriangleFilled(ImVec2(mx, my - r), ImVec2(mx + r, my + r), ImVec2(mx - r, my + r),
                                                IM_COL32(240, 200, 40, 255));
                        draw->AddText(ImVec2(mx - 3, my - 4), IM_COL32(0, 0, 0, 255), "!");
                    } else if (which == 0x10) {
                        draw->AddCircleFilled(ImVec2(mx, my), r, IM_COL32(200, 30, 30, 255));
                        const float d = r * 0.45f;
                        draw->AddLine(ImVec2(mx - d, my - d), ImVec2(mx + d, my + d), white, 3.0f);
                        draw->AddLine(ImVec2(mx - d, my + d), ImVec2(mx + d, my - d), white, 3.0f);
                    } else {
                        draw->AddCircleFilled(ImVec2(mx, my), r, IM_COL32(40, 90, 200, 255));
                        draw->AddText(ImVec2(mx - 3, my - 6), white, which == 0x20 ? "?" : "i");
                    }
                } else if ((c.style & 0x1F) == SS_BITMAP) {
                    // A picture the dialog has no image for: a banner with its caption.
                    draw->AddRectFilledMultiColor(ImVec2(x, y), ImVec2(x + cw, y + ch), IM_COL32(20, 30, 70, 255),
                                                  IM_COL32(60, 90, 160, 255), IM_COL32(60, 90, 160, 255),
                                                  IM_COL32(20, 30, 70, 255));
                    const std::string caption = ToUtf8(Peek(v.hwnd) ? Peek(v.hwnd)->text : std::string());
                    ImGui::SetWindowFontScale(2.0f);
                    const ImVec2 ts = ImGui::CalcTextSize(caption.c_str());
                    ImGui::SetCursorPos(ImVec2(x + (cw - ts.x) / 2, y + (ch - ts.y) / 2));
                    ImGui::TextColored(ImVec4(1, 1, 1, 1), "%s", caption.c_str());
                    ImGui::SetWindowFontScale(1.0f);
                } else if (ch >= 2 * ImGui::GetTextLineHeight()) {
                    ImGui::PushTextWrapPos(x + cw);
                    ImGui::TextColored(ImVec4(0, 0, 0, 1), "%s", Label(c.text).c_str());
                    ImGui::PopTextWrapPos();
                } else {
                    // One line: our font is wider than the dialog font the
                    // sizes were made for, so a label that does not fit is
                    // drawn a little smaller, and clipped to its control.
                    const std::string label = Label(c.text);
                    const float width = ImGui::CalcTextSize(label.c_str()).x;
                    const float scale = width > cw && width > 0 ? std::max(0.75f, cw / width) : 1.0f;
                    ImGui::SetWindowFontScale(scale);
                    draw->PushClipRect(ImGui::GetCursorScreenPos(),
                                       ImVec2(ImGui::GetCursorScreenPos().x + cw, ImGui::GetCursorScreenPos().y + ch),
                                       true);
                    ImGui::TextColored(ImVec4(0, 0, 0, 1), "%s", label.c_str());
                    draw->PopClipRect();
                    ImGui::SetWindowFontScale(1.0f);
                }
                break;
            case Kind::Button: {
                if ((c.style & BS_TYPEMASK) == BS_GROUPBOX) {
                    // A frame round the controls it groups, its caption on
                    // the top line over the dialog face; it takes no click.
                    const ImVec2 at = ImGui::GetCursorScreenPos();
                    const std::string caption = Label(c.text);
                    const ImVec2 ts = ImGui::CalcTextSize(caption.c_str());
                    draw->AddRect(ImVec2(at.x, at.y + ts.y / 2), ImVec2(at.x + cw, at.y + ch),
                                  IM_COL32(110, 110, 110, 255));
                    if (!caption.empty()) {
                        draw->AddRectFilled(ImVec2(at.x + 6, at.y), ImVec2(at.x + 10 + ts.x, at.y + ts.y),
                                            IM_COL32(212, 209, 199, 255));
                        draw->AddText(ImVec2(at.x + 8, at.y), IM_COL32(0, 0, 0, 255), caption.c_str());
                    }
                    break;
                }
                if (!c.enabled) ImGui::BeginDisabled();
                if (ImGui::Button(Label(c.text).c_str(), ImVec2(cw, ch)))
                    actions->push_back({Action::Click, c.handle, c.id, 0});
                if ((c.style & 0x0F) == BS_DEFPUSHBUTTON)
                    draw->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), IM_COL32(0, 0, 0, 255));
                if (!c.enabled) ImGui::EndDisabled();
                break;
            }
            case Kind::Edit: {
                const std::string text = ToUtf8(c.text);
                const bool multiline = (c.style & ES_MULTILINE) != 0;
                ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(1, 1, 1, 1));
                ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.4f, 0.4f, 0.4f, 1));
                ImGui::BeginChild("##edit", ImVec2(cw, ch), true,
                                  multiline ? ImGuiWindowFlags_AlwaysVerticalScrollbar
                                            : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
                ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 1));
                if (multiline) {
                    ImGui::TextUnformatted(text.c_str());
                    if (text != v.lastOutput) {
                        v.lastOutput = text;
                        ImGui::SetScrollHereY(1.0f);
                    }
                } else {
                    ImGui::SetCursorPos(ImVec2(3, (ch - ImGui::GetTextLineHeight()) / 2 - 1));
                    const bool caret = c.handle == focus && (SDL_GetTicks() / 500) % 2 == 0;
                    ImGui::Text("%s%s", text.c_str(), caret ? "|" : "");
                }
                ImGui::PopStyleColor();
                if (ImGui::IsWindowHovered() && ImGui::IsMouseClicked(0))
                    actions->push_back({Action::Focus, c.handle, c.id, 0});
                ImGui::EndChild();
                ImGui::PopStyleColor(2);
                break;
            }
            case Kind::ComboBox: {
                const std::string current = c.comboSel >= 0 && c.comboSel < static_cast<int>(c.comboItems.size())
                                                ? ToUtf8(c.comboItems[static_cast<size_t>(c.comboSel)].text)
                                                : std::string();
                ImGui::SetNextItemWidth(cw);
                if (ImGui::BeginCombo("##combo", current.c_str())) {
                    for (size_t i = 0; i < c.comboItems.size(); ++i) {
                        const bool selected = static_cast<int>(i) == c.comboSel;
                        ImGui::PushID(static_cast<int>(i));
                        if (ImGui::Selectable(ToUtf8(c.comboItems[i].text).c_str(), selected))
                            actions->push_back({Action::Select, c.handle, c.id, static_cast<int>(i)});
                        ImGui::PopID();
                    }
                    ImGui::EndCombo();
                }
                break;
            }
            case Kind::ListView: {
                ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(1, 1, 1, 1));
                ImGui::BeginChild("##list", ImVec2(cw, ch), true);
                ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 1));
                const int columns = std::max<int>(1, static_cast<int>(c.listColumns.size()));
                if (ImGui::BeginTable("##rows", columns)) {
                    for (const ListColumn& col : c.listColumns)
                        ImGui::TableSetupColumn(ToUtf8(col.text).c_str(), ImGuiTableColumnFlags_WidthFixed,
                                                static_cast<float>(col.width));
                    if (!c.listColumns.empty() && !(c.style & LVS_NOCOLUMNHEADER)) ImGui::TableHeadersRow();
                    for (const ListRow& row : c.listRows) {
                        ImGui::TableNextRow();
                        for (int col = 0; col < columns; ++col) {
                            ImGui::TableSetColumnIndex(col);
                            if (static_cast<size_t>(col) < row.texts.size())
                                ImGui::TextUnformatted(ToUtf8(row.texts[static_cast<size_t>(col)]).c_str());
                        }
                    }
                    ImGui::EndTable();
                }
                ImGui::PopStyleColor();
                ImGui::EndChild();
                ImGui::PopStyleColor();
                break;
            }
            default: break;
        }
        ImGui::PopID();
    }
    ImGui::End();
}

void SdlBackend::ApplyActions(HWND dialog, const std::vector<Action>& actions) {
    for (const Action& a : actions) {
        if (!Peek(dialog) || !Peek(a.control)) return;
        switch (a.kind) {
            case Action::Click:
                SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(a.id, BN_CLICKED), reinterpret_cast<LPARAM>(a.control));
                break;
            case Action::Select:
                SendMessageA(a.control, CB_SETCURSEL, static_cast<WPARAM>(a.index), 0);
                SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(a.id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(a.control));
                break;
            case Action::Focus: SetFocus(a.control); break;
        }
    }
}

void SdlBackend::DrawVisibleDialogs() {
    std::vector<HWND> shown;
    for (auto& it : m_views)
        if (it.second->dialog && it.second->shown && !it.second->minimized) shown.push_back(it.first);
    for (HWND h : shown) {
        View* v = ViewOf(h);
        if (!v) continue;
        DrawView(*v, true);
    }
}

void SdlBackend::RunFrameHook() {
    if (!m_frameHook || m_inHook) return;
    m_inHook = true;
    std::function<void()> hook = m_frameHook;  // the hook may replace itself
    hook();
    m_inHook = false;
}

// The pixels `window` shows, top row first, as opaque A8R8G8B8 in `*argb`; false when the window has no view or
// its pixels cannot be read.
bool SdlBackend::Screenshot(HWND window, int* width, int* height, std::vector<uint32_t>* argb) {
    KeepCurrentContext keep;
    View* v = ViewOf(window);
    if (!v) return false;
    // The device drew and swapped through its own context: on X11, read
    // what the display shows; elsewhere the backend draws its copy of the
    // last frame below.
    if (v->deviceContexts > 0 && ShownPixels(window, width, height, argb)) return true;
    DrawView(*v, false);
    // DrawView gives the current context back to its caller's (a device's,
    // while one draws on another window): read this view through its own.
    if (m_glLost || !MakeCurrent(*v)) return false;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(v->window, &w, &h);
    std::vector<uint32_t> rows(size_t(w) * h);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    SDL_GL_SwapWindow(v->window);
    argb->resize(rows.size());
    for (int y = 0; y < h; ++y)  // GL reads bottom-up
        std::memcpy(&(*argb)[size_t(y) * w], &rows[size_t(h - 1 - y) * w], size_t(w) * 4);
    *width = w;
    *height = h;
    return true;
}

bool SdlBackend::ShownPixels(HWND window, int* width, int* height, std::vector<uint32_t>* argb) {
    View* v = ViewOf(window);
    if (!v) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(v->window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    int w = 0, h = 0;
    SDL_GetWindowSize(v->window, &w, &h);
    XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (!image) return false;
    argb->resize(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            (*argb)[size_t(y) * w + x] = static_cast<uint32_t>(XGetPixel(image, x, y)) | 0xFF000000u;
    XDestroyImage(image);
    *width = w;
    *height = h;
    return true;
}

// ---- Events --------------------------------------------------------------------------

void SdlBackend::PollEvents() { Pump(0); }

void SdlBackend::OnIdlePass() {
    DrawVisibleDialogs();
    RunFrameHook();
}

void SdlBackend::KeepFocusOnActive() {
    const HWND shown = m_justShown;
    m_justShown = nullptr;
    const HWND active = GetActiveWindow();
    if (!shown || !active || active == shown) return;
    View* a = ViewOf(active);
    View* s = ViewOf(shown);
    if (!a || !a->shown || !s || !s->shown) return;
    // SDL's own call raises the window it focuses, over the one just shown:
    // on X11 the focus alone is handed back.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(a->window, &info) && info.subsystem == SDL_SYSWM_X11) {
        XSetInputFocus(info.info.x11.display, info.info.x11.window, RevertToParent, CurrentTime);
        XFlush(info.info.x11.display);
    } else {
        SDL_SetWindowInputFocus(a->window);
    }
    m_focusKeeper = active;
    m_focusKeepUntil = SDL_GetTicks() + 1000;
}

void SdlBackend::Pump(int waitMs) {
    if (m_inPump) return;
    m_inPump = true;
    // Before the window system's focus events of the show are read.
    if (m_justShown) KeepFocusOnActive();
    SDL_Event e;
    if (waitMs > 0 && SDL_WaitEventTimeout(&e, waitMs)) HandleEvent(e);
    while (SDL_PollEvent(&e)) HandleEvent(e);
    ReleaseInput();
    m_inPump = false;
}

void SdlBackend::HandleEvent(const SDL_Event& e) {
    uint32_t id = 0;
    switch (e.type) {
        case SDL_WINDOWEVENT: id = e.window.windowID; break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: id = e.key.windowID; break;
        case SDL_MOUSEMOTION: id = e.motion.windowID; break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: id = e.button.windowID; break;
        case SDL_MOUSEWHEEL: id = e.wheel.windowID; break;
        default: return;  // SDL_QUIT follows the last window's close, handled there
    }
    View* v = ViewOfId(id);
    if (!v) return;
    switch (e.type) {
        case SDL_WINDOWEVENT: HandleWindowEvent(*v, e.window); break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: HandleKey(*v, e.key); break;
        default: HandleMouse(*v, e); break;
    }
}

// Turns an SDL window event (close box, focus, size, move, minimize, restore, expose) into the window messages
// and records the program expects for `v`.
void SdlBackend::HandleWindowEvent(View& v, const SDL_WindowEvent& e) {
    const HWND h = v.hwnd;
    switch (e.event) {
        case SDL_WINDOWEVENT_CLOSE:
            // What the close box does: WM_CLOSE to the window.
            if (v.dialog) {
                v.closeAsked = true;
                SendMessageA(h, WM_CLOSE, 0, 0);
            } else
                PostMessageA(h, WM_CLOSE, 0, 0);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (m_focusKeeper && !SDL_TICKS_PASSED(SDL_GetTicks(), m_focusKeepUntil)) {
                // The focus going to a window shown without activation and back.
                if (e.event == SDL_WINDOWEVENT_FOCUS_GAINED && h == m_focusKeeper) m_focusKeeper = nullptr;
                UpdateMouseMode();
                break;
            }
            m_focusKeeper = nullptr;
            if (e.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                if (GetActiveWindow() == h) PlatformDeactivateApp();
                UpdateMouseMode();
                break;
            }
            if (GetActiveWindow() != h) PlatformActivateWindow(h);
            UpdateMouseMode();
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (h == m_main && (SDL_GetWindowFlags(v.window) & SDL_WINDOW_FULLSCREEN)) break;
            if (e.data1 != v.width || e.data2 != v.height) {
                v.width = e.data1;
                v.height = e.data2;
                PlatformSetClientSize(h, e.data1, e.data2);
            }
            break;
        case SDL_WINDOWEVENT_MOVED:
            if (h == m_main && (SDL_GetWindowFlags(v.window) & SDL_WINDOW_FULLSCREEN)) break;
            if (e.data1 != v.x || e.data2 != v.y) {
                v.x = e.data1;
                v.y = e.data2;
                if (Window* w = Peek(h)) {
                    const POINT origin = ClientOrigin(*w);
                    RECT r = w->rect;
                    const LONG dx = e.data1 - origin.x, dy = e.data2 - origin.y;
                    r.left += dx, r.right += dx, r.top += dy, r.bottom += dy;
                    SetWindowRectInternal(h, r);
                }
            }
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            v.minimized = true;
            if (Window* w = Peek(h); w && !w->minimized) ShowWindow(h, SW_MINIMIZE);
            break;
        case SDL_WINDOWEVENT_RESTORED:
            v.minimized = false;
            if (Window* w = Peek(h); w && w->minimized) ShowWindow(h, SW_RESTORE);
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            if (!v.dialog) {
                DrawView(v, true);
            }
            break;
        default: break;
    }
}

HWND SdlBackend::KeyTarget(View& v) {
    HWND focus = GetFocus();
    if (focus && IsSelfOrDescendant(v.hwnd, focus)) return focus;
    if (v.dialog) {
        // The first enabled edit field takes the keys, else the dialog.
        for (auto& it : GetState().windows) {
            Window& c = *it.second;
            if (c.parent == v.hwnd && c.kind == Kind::Edit && c.visible && c.enabled && !(c.style & ES_READONLY)) {
                SetFocus(c.handle);
                return c.handle;
            }
        }
    }
    return v.hwnd;
}

// Keyboard and mouse wait in an input queue of their own, as on Windows:
// the next one reaches the stand-in's queue only once every message posted
// before it (the characters TranslateMessage made of the last key, say) has
// been taken.
void SdlBackend::HandleKey(View& v, const SDL_KeyboardEvent& e) {
    SDL_Event copy{};
    copy.key = e;
    m_input.push_back({copy, v.hwnd});
}

void SdlBackend::HandleMouse(View& v, const SDL_Event& e) {
    if (v.dialog) {
        v.pendingMouse.push_back(e);
        return;
    }
    m_input.push_back({e, v.hwnd});
}

bool SdlBackend::ReleaseInput() {
    MSG waiting;
    if (QueueTake(&waiting, nullptr, 0, 0, false)) return false;
    if (EchoCursorMove()) return true;
    while (!m_input.empty()) {
        const PendingInput in = m_input.front();
        m_input.pop_front();
        View* v = ViewOf(in.window);
        if (!v) continue;  // its window is gone
        const Uint32 type = in.event.type;
        if (type == SDL_KEYDOWN || type == SDL_KEYUP) {
            if (DeliverKey(*v, in.event.key)) return true;
            continue;
        }
        if (type == SDL_MOUSEMOTION) {
            // Moves in a row make one WM_MOUSEMOVE, as Windows makes at most
            // one per look at the queue.
            int dx = in.event.motion.xrel, dy = in.event.motion.yrel;
            int x = in.event.motion.x, y = in.event.motion.y;
            while (!m_input.empty() && m_input.front().event.type == SDL_MOUSEMOTION &&
                   m_input.front().window == in.window) {
                dx += m_input.front().event.motion.xrel;
                dy += m_input.front().event.motion.yrel;
                x = m_input.front().event.motion.x;
                y = m_input.front().event.motion.y;
                m_input.pop_front();
            }
            if (DeliverMotion(*v, x, y, dx, dy)) return true;
            continue;
        }
        if (DeliverMouse(*v, in.event)) return true;
    }
    return false;
}

bool SdlBackend::DeliverKey(View& v, const SDL_KeyboardEvent& e) {
    PlatformKeyCode key;
    if (!PlatformSdlKeyToWindows(e.keysym.scancode, e.keysym.sym, &key)) return false;
    const bool down = e.type == SDL_KEYDOWN;
    // GetKeyState: the side key and its generic key.
    PlatformSetKeyDown(key.virtualKey, down ? TRUE : FALSE);
    int vk = key.virtualKey;
    int left = 0, right = 0;
    if (vk == VK_LSHIFT || vk == VK_RSHIFT) vk = VK_SHIFT, left = VK_LSHIFT, right = VK_RSHIFT;
    if (vk == VK_LCONTROL || vk == VK_RCONTROL) vk = VK_CONTROL, left = VK_LCONTROL, right = VK_RCONTROL;
    if (vk == VK_LMENU || vk == VK_RMENU) vk = VK_MENU, left = VK_LMENU, right = VK_RMENU;
    if (left) PlatformSetKeyDown(vk, GetKeyState(left) < 0 || GetKeyState(right) < 0 ? TRUE : FALSE);
    // Alt held (without Control) and F10 make system keys.
    const bool alt = GetKeyState(VK_MENU) < 0;
    const bool sys = vk == VK_MENU || vk == VK_F10 || (alt && GetKeyState(VK_CONTROL) >= 0);
    uint32_t lp = 1u | (static_cast<uint32_t>(key.scanCode & 0xFF) << 16);
    if (key.extended) lp |= 1u << 24;
    if (alt) lp |= 1u << 29;
    if (!down || e.repeat) lp |= 1u << 30;
    if (!down) lp |= 1u << 31;
    const UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    const HWND target = KeyTarget(v);
    if (target == m_main) RecordInput(message, static_cast<WPARAM>(vk), static_cast<LPARAM>(lp), key.virtualKey);
    return PostMessageA(target, message, static_cast<WPARAM>(vk), static_cast<LPARAM>(lp)) != FALSE;
}

// Windows answers SetCursorPos with a WM_MOUSEMOVE at the new place (a game
// that re-centres the cursor skips that echo); the stand-in's SetCursorPos
// only stores the point, so the echo is made here.
bool SdlBackend::EchoCursorMove() {
    POINT cursor{0, 0};
    GetCursorPos(&cursor);
    if (cursor.x == m_lastCursor.x && cursor.y == m_lastCursor.y) return false;
    m_lastCursor = cursor;
    Window* w = Peek(m_main);
    if (!w || !w->visible || w->minimized) return false;
    const POINT origin = ClientOrigin(*w);
    const LPARAM point = MAKELPARAM(static_cast<WORD>(cursor.x - origin.x), static_cast<WORD>(cursor.y - origin.y));
    RecordInput(WM_MOUSEMOVE, 0, point, 0);
    return PostMessageA(m_main, WM_MOUSEMOVE, 0, point) != FALSE;
}

bool SdlBackend::DeliverMotion(View& v, int x, int y, int dx, int dy) {
    Window* w = Peek(v.hwnd);
    if (!w) return false;
    const POINT origin = ClientOrigin(*w);
    POINT cursor{0, 0};
    GetCursorPos(&cursor);
    // Relative while captured: the stand-in's cursor moves by the motion.
    if (m_relative) {
        cursor.x += dx;
        cursor.y += dy;
    } else {
        cursor.x = origin.x + x;
        cursor.y = origin.y + y;
    }
    SetCursorPos(cursor.x, cursor.y);
    m_lastCursor = cursor;
    const LPARAM point = MAKELPARAM(static_cast<WORD>(cursor.x - origin.x), static_cast<WORD>(cursor.y - origin.y));
    if (v.hwnd == m_main) RecordInput(WM_MOUSEMOVE, 0, point, 0);
    return PostMessageA(v.hwnd, WM_MOUSEMOVE, 0, point) != FALSE;
}

// Posts a button or wheel event as the matching mouse message (the wheel goes to the focused child); false when
// nothing was posted.
bool SdlBackend::DeliverMouse(View& v, const SDL_Event& e) {
    Window* w = Peek(v.hwnd);
    if (!w) return false;
    const POINT origin = ClientOrigin(*w);
    POINT cursor{0, 0};
    GetCursorPos(&cursor);
    if (e.type != SDL_MOUSEWHEEL && !m_relative) {
        cursor.x = origin.x + e.button.x;
        cursor.y = origin.y + e.button.y;
        SetCursorPos(cursor.x, cursor.y);
        m_lastCursor = cursor;
    }
    const LPARAM clientPos = MAKELPARAM(static_cast<WORD>(cursor.x - origin.x), static_cast<WORD>(cursor.y - origin.y));
    if (e.type == SDL_MOUSEWHEEL) {
        int steps = e.wheel.y;
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) steps = -steps;
        if (steps == 0) return false;
        const WPARAM wp = MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(steps * WHEEL_DELTA)));
        const HWND focus = GetFocus();
        const HWND target = focus && IsSelfOrDescendant(v.hwnd, focus) ? focus : v.hwnd;
        const LPARAM point = MAKELPARAM(static_cast<WORD>(cursor.x), static_cast<WORD>(cursor.y));
        if (target == m_main) RecordInput(WM_MOUSEWHEEL, wp, point, 0);
        return PostMessageA(target, WM_MOUSEWHEEL, wp, point) != FALSE;
    }
    const bool down = e.type == SDL_MOUSEBUTTONDOWN;
    UINT message = 0;
    WPARAM wp = 0;
    int vk = 0;
    switch (e.button.button) {
        case SDL_BUTTON_LEFT: message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP, vk = VK_LBUTTON; break;
        case SDL_BUTTON_RIGHT: message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP, vk = VK_RBUTTON; break;
        case SDL_BUTTON_MIDDLE: message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP, vk = VK_MBUTTON; break;
        case SDL_BUTTON_X1:
            message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP, vk = VK_XBUTTON1, wp = MAKEWPARAM(0, 1);
            break;
        case SDL_BUTTON_X2:
            message = down ? WM_XBUTTONDOWN : WM_XBUTTONUP, vk = VK_XBUTTON2, wp = MAKEWPARAM(0, 2);
            break;
        default: return false;
    }
    PlatformSetKeyDown(vk, down ? TRUE : FALSE);
    if (v.hwnd == m_main) RecordInput(message, wp, clientPos, 0);
    return PostMessageA(v.hwnd, message, wp, clientPos) != FALSE;
}

void SdlBackend::RecordInput(UINT message, WPARAM wParam, LPARAM lParam, int sideKey) {
    RECT client = {0, 0, 0, 0};
    GetClientRect(m_main, &client);
    PlatformRecordInputMessage(message, static_cast<unsigned long>(wParam), static_cast<long>(lParam), sideKey,
                               client.right - client.left, client.bottom - client.top);
}

void SdlBackend::FeedImGuiMouse(View& v) {
    ImGuiIO& io = ImGui::GetIO();
    // One button change per frame, so a press and release that arrive
    // together still make a click.
    size_t used = 0;
    bool buttonChanged = false;
    for (; used < v.pendingMouse.size(); ++used) {
        const SDL_Event& e = v.pendingMouse[used];
        if (e.type == SDL_MOUSEMOTION) {
            v.mouseX = static_cast<float>(e.motion.x);
            v.mouseY = static_cast<float>(e.motion.y);
        } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
            if (buttonChanged) break;
            const int b = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1 : 2;
            v.mouseX = static_cast<float>(e.button.x);
            v.mouseY = static_cast<float>(e.button.y);
            v.mouseDown[b] = e.type == SDL_MOUSEBUTTONDOWN;
            buttonChanged = true;
        } else if (e.type == SDL_MOUSEWHEEL) {
            v.wheel += static_cast<float>(e.wheel.y);
        }
    }
    v.pendingMouse.erase(v.pendingMouse.begin(), v.pendingMouse.begin() + static_cast<long>(used));
    io.MousePos = ImVec2(v.mouseX, v.mouseY);
    for (int b = 0; b < 3; ++b) io.MouseDown[b] = v.mouseDown[b];
    io.MouseWheel = v.wheel;
    v.wheel = 0;
}

// The mouse is read as motion (SDL's relative mode) while the game hides
// the cursor and confines it (it re-centres the cursor after every move, in
// play); a free cursor (the menus) follows the system pointer's position, so
// a tablet, a remote desktop or a pointer moved by a program reaches it.
void SdlBackend::UpdateMouseMode() {
    View* v = ViewOf(m_main);
    const bool want =
        v && !m_cursorVisible && PlatformCursorClipped() && GetActiveWindow() == m_main && v->shown && !v->minimized;
    if (want == m_relative) return;
    if (SDL_SetRelativeMouseMode(want ? SDL_TRUE : SDL_FALSE) == 0 || !want) m_relative = want;
}

void SdlBackend::SetCursorVisible(bool visible) {
    m_cursorVisible = visible;
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
    UpdateMouseMode();
}

void SdlBackend::OnClipboardText(const char* text) {
    if (SDL_SetClipboardText(text) != 0)
        std::fprintf(stderr, "sdl: the clipboard refused the text: %s\n", SDL_GetError());
}

// ---- Dialogs and boxes ---------------------------------------------------------------

// Shows `dialog` in its own window and pumps its messages until it ends; a dialog that cannot be shown or
// loses its drawing is answered as without a display.
void SdlBackend::RunModalDialog(HWND dialog, int resourceId) {
    View* v = CreateView(dialog, true);
    if (!v) {
        std::fprintf(stderr, "sdl: dialog %d cannot be shown; answering it as without a display\n", resourceId);
        Headless().RunModalDialog(dialog, resourceId);
        return;
    }
    SyncView(*v);
    if (!v->shown) {
        v->shown = true;
        SDL_ShowWindow(v->window);
        SDL_RaiseWindow(v->window);
    }
    bool closeSent = false;
    while (!DialogEnded(dialog)) {
        Pump(10);
        PostCloseForSignal();  // SIGINT / SIGTERM close the program under the dialog too
        if (Window* w = Peek(dialog); w && !w->visible && !DialogEnded(dialog)) {
            // Hidden by its own code: still modal, still shown to the person.
            if (View* shown = ViewOf(dialog)) SDL_ShowWindow(shown->window);
        }
        // The dialog's messages, as the dialog manager would pump them.
        MSG m;
        for (int n = 0; n < 10000 && !DialogEnded(dialog); ++n) {
            if (!QueueTake(&m, nullptr, 0, 0, true)) {
                if (ReleaseInput()) continue;  // the next key or click
                break;
            }
            if (m.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(m.wParam));  // left for the main loop
                ForceEndDialog(dialog, IDCANCEL);
                break;
            }
            if (m.message == WM_CLOSE && m.hwnd == m_main) closeSent = true;
            if (!IsDialogMessageA(dialog, &m)) {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
        }
        if (DialogEnded(dialog)) break;
        if ((v = ViewOf(dialog)) != nullptr && v->closeAsked) {
            // Windows would leave a dialog that ignores its close box open;
            // here nobody may be there to answer it another way.
            std::fprintf(stderr, "sdl: dialog %d did not end on its close box; closing it\n", resourceId);
            ForceEndDialog(dialog, -1);
            break;
        }
        if (m_glLost) {
            std::fprintf(stderr, "sdl: dialog %d lost its drawing; answering it as without a display\n", resourceId);
            Headless().RunModalDialog(dialog, resourceId);
            break;
        }
        if (ViewOf(dialog) == nullptr) break;
        // The dialog and every modeless one shown beside it (the console).
        DrawVisibleDialogs();
        if (ViewOf(dialog) == nullptr) break;
        RunFrameHook();
        if (closeSent && !DialogEnded(dialog)) {
            // The program's main window was closed under the dialog: the
            // dialog is cancelled, as its close box would.
            SendMessageA(dialog, WM_CLOSE, 0, 0);
            closeSent = false;
            if (!DialogEnded(dialog)) {
                std::fprintf(stderr, "sdl: dialog %d did not end when its program was closed; closing it\n",
                             resourceId);
                ForceEndDialog(dialog, -1);
            }
        }
    }
    if (View* done = ViewOf(dialog)) {
        SDL_HideWindow(done->window);
        done->shown = false;
    }
}

namespace {

// The message box's dialog: a template made for each box, under a resource
// id no dialog of the program uses.
const int kMessageBoxDialogId = 0x7E00;
// The icon's picture, the text and the buttons (ids as the box answers).
const int kMessageBoxIconId = 0x7E01;
const int kMessageBoxTextId = 0x7E02;

struct BoxButtons {
    int count;
    int ids[3];
    const char* names[3];
};

const BoxButtons& ButtonsOf(UINT type) {
    static const BoxButtons kKinds[6] = {
        {1, {IDOK}, {"OK"}},
        {2, {IDOK, IDCANCEL}, {"OK", "Cancel"}},
        {3, {IDABORT, IDRETRY, IDIGNORE}, {"&Abort", "&Retry", "&Ignore"}},
        {3, {IDYES, IDNO, IDCANCEL}, {"&Yes", "&No", "Cancel"}},
        {2, {IDYES, IDNO}, {"&Yes", "&No"}},
        {2, {IDRETRY, IDCANCEL}, {"&Retry", "Cancel"}},
    };
    UINT index = type & MB_TYPEMASK;
    if (index > 5) index = 0;
    return kKinds[index];
}

// The answer when the box is closed or Escape is pressed: Cancel where the
// box has it, OK for a box of OK alone; a box that asks yes or no cannot be
// closed without an answer.
INT_PTR CALLBACK MessageBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    const UINT type = static_cast<UINT>(GetWindowLongPtrA(dialog, DWLP_USER));
    const BoxButtons& kind = ButtonsOf(type);
    const int id = LOWORD(wParam);
    for (int i = 0; i < kind.count; ++i)
        if (kind.ids[i] == id) {
            EndDialog(dialog, id);
            return TRUE;
        }
    if (id == IDCANCEL && kind.count == 1) EndDialog(dialog, IDOK);
    return TRUE;
}

}  // namespace

// Tells the box on standard error, then asks the person with a dialog of the
// program's own (a window like the launcher's: its text, its icon and its
// buttons); returns the scripted answer when one is set, else the chosen
// button's id, or the default button's when no box can be shown or it is
// closed without an answer.
int SdlBackend::ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type) {
    // The box is also told on standard error, as headless tells it; a scripted
    // answer (tests, unattended runs) is taken without asking.
    const int told = Headless().ShowMessageBox(owner, text, caption, type);
    if (Headless().MessageBoxAnswer() != 0) return told;
    const BoxButtons& kind = ButtonsOf(type);
    int def = static_cast<int>((type & MB_DEFMASK) >> 8);
    if (def >= kind.count) def = 0;
    // The box's size in dialog units (4 across and 8 down to a character of
    // the dialog font): the longest line and the lines of the text beside a
    // 32-pixel icon, the buttons of 50 x 14 units in a row below.
    const std::string body = text ? text : "";
    int lines = 1, longest = 0, run = 0;
    for (char c : body) {
        if (c == '\n') {
            ++lines;
            run = 0;
        } else {
            longest = std::max(longest, ++run);
        }
    }
    const UINT icon = type & 0xF0;
    const int iconUnits = icon ? 28 : 0;
    const int textWidth = std::min(std::max(longest, 1) * 5, 420), textHeight = lines * 9;
    const int buttonsWidth = kind.count * 50 + (kind.count - 1) * 6;
    const int width = std::max({7 + iconUnits + textWidth + 7, buttonsWidth + 14, 120});
    const int textTop = 10, buttonsTop = textTop + std::max(textHeight, icon ? 21 : 0) + 10;
    PlatformDialogTemplate t;
    t.caption = caption ? caption : "Error";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_CENTER | DS_MODALFRAME;
    t.exStyle = WS_EX_APPWINDOW;
    t.cx = width;
    t.cy = buttonsTop + 14 + 7;
    if (icon) {
        char name[8];
        std::snprintf(name, sizeof name, "#%u", icon);
        t.controls.push_back(PlatformDialogControlOf(kMessageBoxIconId, WC_STATICA, name, SS_ICON, 7, textTop, 21, 21));
    }
    t.controls.push_back(PlatformDialogControlOf(kMessageBoxTextId, WC_STATICA, body.c_str(), SS_LEFT, 7 + iconUnits,
                                                 textTop + (lines == 1 && icon ? 6 : 0), textWidth, textHeight));
    for (int i = 0; i < kind.count; ++i)
        t.controls.push_back(PlatformDialogControlOf(kind.ids[i], WC_BUTTONA, kind.names[i],
                                                     (i == def ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON) | WS_TABSTOP,
                                                     width - 7 - buttonsWidth + i * 56, buttonsTop, 50, 14));
    PlatformRegisterDialog(kMessageBoxDialogId, t);
    const INT_PTR chosen = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kMessageBoxDialogId), owner, MessageBoxProc,
                                           static_cast<LPARAM>(type));
    PlatformUnregisterDialog(kMessageBoxDialogId);
    for (int i = 0; i < kind.count; ++i)
        if (kind.ids[i] == chosen) return static_cast<int>(chosen);
    // No box could be shown, or it was ended without an answer: the default button.
    return kind.ids[def];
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
