// The desktop backend's drawing: the frames the program presents into the
// main window (and the pace of their presents), each view drawn through
// Dear ImGui on the shared context, and the pictures read back from a window
// (what the backend drew, or what the X server shows).
#include "sdl_backend.h"

#include "platform/d3d9.h"
#include "sdl_internal.h"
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
#include <cstring>
#include <thread>

namespace ks_win {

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
}  // namespace ks_win
