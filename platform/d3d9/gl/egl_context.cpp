// The headless drawing context: EGL's surfaceless platform, an OpenGL 3.3
// core context with no window and no pbuffer (the device draws into its own
// framebuffer objects). One EGL display serves every context of the process.
//
// Contexts are kept for the next device. Making one costs far more than
// anything a device does with it in a short run (the driver sets up its
// pipeline and compiles its fixed variants, and frees it all again at the
// end), and a test program makes a device per test. So when a device lets
// its context go, the thread keeps it, no longer current, for the next
// device that asks on that thread, provided it is as a new context: the
// renderer has deleted every object it made (it tracks their names) and
// unbound them, and here every piece of state the renderer sets or binds is
// set back to what the context held when it was new, read again and
// compared (context_state.h). A context that is not (a difference, a GL
// error, the slot already taken) is destroyed as before. A thread's kept
// context is destroyed when the thread ends. The window's context (a
// desktop backend's) is never kept: only these headless ones are.
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "common/pf_check.h"
#include "d3d9/gl/context_state.h"
#include "platform/backend.h"

#ifndef EGL_PLATFORM_SURFACELESS_MESA
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif

namespace {

// The surfaceless display, initialised once (EGL keeps it until exit).
EGLDisplay SurfacelessDisplay(std::string* error) {
    static EGLDisplay display = EGL_NO_DISPLAY;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
            failure = "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)";
        } else {
            EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            EGLint major = 0, minor = 0;
            if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor))
                failure = "the surfaceless EGL display cannot be initialised";
            else if (!eglBindAPI(EGL_OPENGL_API))
                failure = "EGL cannot bind the OpenGL API";
            else
                display = d;
        }
    }
    if (display == EGL_NO_DISPLAY && error) *error = failure;
    return display;
}

// The context this thread last made current, by its serial: only
// SurfacelessContext makes headless contexts current, and every draw asks
// for its context, which asking EGL would cost a system call each time. A
// serial is never given twice, so a context made after another one went
// away is never taken for it (a kept context handed on gets a new serial).
thread_local uint64_t t_current = 0;
std::atomic<uint64_t> g_contextSerials{0};
std::atomic<unsigned> g_contextsMade{0}, g_contextsHandedOn{0};

// The context a thread keeps for its next device, with the state it held new.
struct KeptContext {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    ksd3d::gl::ContextState fresh;
    ~KeptContext() { Drop(); }
    void Drop() {
        if (context == EGL_NO_CONTEXT) return;
        eglDestroyContext(display, context);
        context = EGL_NO_CONTEXT;
        fresh.clear();
    }
};
thread_local KeptContext t_kept;

class SurfacelessContext : public PlatformGLContext {
public:
    SurfacelessContext(EGLDisplay display, EGLContext context, ksd3d::gl::ContextState fresh)
        : display_(display), context_(context), fresh_(std::move(fresh)), serial_(++g_contextSerials) {}
    ~SurfacelessContext() override {
        if (t_current == serial_) t_current = 0;
        if (Keep()) return;
        if (eglGetCurrentContext() == context_)
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
    }
    bool MakeCurrent() override {
        if (t_current == serial_) return true;
        if (eglGetCurrentContext() != context_ &&
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) != EGL_TRUE) {
            t_current = 0;
            return false;
        }
        t_current = serial_;
        return true;
    }
    bool HasWindow() const override { return false; }
    void GetDrawableSize(int* width, int* height) override {
        *width = 0;
        *height = 0;
    }
    void SwapBuffers() override {}
    // Reads what the context holds new (it is current and nothing has set anything).
    void ReadFresh() { fresh_ = ksd3d::gl::ReadContextState(); }

private:
    // Puts the context back to its new state and gives it to the thread's
    // slot; false (the caller destroys it) when it cannot be kept.
    bool Keep() {
        if (t_kept.context != EGL_NO_CONTEXT || fresh_.empty() || eglGetCurrentContext() != context_) return false;
        // Errors the last device left are not the next one's.
        while (glGetError() != GL_NO_ERROR) {}
        ksd3d::gl::RestoreContextState(fresh_);
        std::string difference;
        if (glGetError() != GL_NO_ERROR)
            difference = "setting the state back raised a GL error";
        else
            difference = ksd3d::gl::ContextStateDifference(fresh_, ksd3d::gl::ReadContextState());
        if (!difference.empty()) {
            std::fprintf(stderr, "Direct3D 9 stand-in: a used OpenGL context is not kept (%s)\n", difference.c_str());
            PF_ASSERT(difference.empty());
            return false;
        }
        // Not current any more: another API's context may be made current
        // on this thread before the next device comes.
        if (eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) != EGL_TRUE) return false;
        t_kept.display = display_;
        t_kept.context = context_;
        t_kept.fresh = std::move(fresh_);
        return true;
    }

    EGLDisplay display_;
    EGLContext context_;
    ksd3d::gl::ContextState fresh_;
    uint64_t serial_;
};

}  // namespace

std::unique_ptr<PlatformGLContext> PlatformCreateHeadlessGLContext(std::string* error) {
    EGLDisplay display = SurfacelessDisplay(error);
    if (display == EGL_NO_DISPLAY) return nullptr;
    if (t_kept.context != EGL_NO_CONTEXT && t_kept.display == display) {
        std::unique_ptr<PlatformGLContext> kept(
            new SurfacelessContext(display, t_kept.context, std::move(t_kept.fresh)));
        t_kept.context = EGL_NO_CONTEXT;
        t_kept.fresh.clear();
        if (kept->MakeCurrent()) {
            ++g_contextsHandedOn;
            return kept;
        }
        // It cannot be made current: it goes, and a new one is made.
    }
    if (!epoxy_has_egl_extension(display, "EGL_KHR_surfaceless_context")) {
        if (error) *error = "EGL cannot make a context current without a surface";
        return nullptr;
    }
    // No configuration is needed without surfaces; otherwise any one with
    // OpenGL serves.
    EGLConfig config = EGL_NO_CONFIG_KHR;
    if (!epoxy_has_egl_extension(display, "EGL_KHR_no_config_context")) {
        const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_DONT_CARE,
                                           EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) {
            if (error) *error = "EGL offers no OpenGL configuration";
            return nullptr;
        }
    }
    const EGLint contextAttributes[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        if (error) *error = "EGL cannot create an OpenGL 3.3 core context";
        return nullptr;
    }
    ++g_contextsMade;
    std::unique_ptr<SurfacelessContext> result(new SurfacelessContext(display, context, {}));
    if (!result->MakeCurrent()) {
        if (error) *error = "the OpenGL context cannot be made current";
        return nullptr;
    }
    result->ReadFresh();
    return result;
}

void PlatformForgetCurrentGLContext() { t_current = 0; }

void PlatformHeadlessGLContextCounts(unsigned* made, unsigned* handedOn) {
    *made = g_contextsMade;
    *handedOn = g_contextsHandedOn;
}

void PlatformDropKeptGLContext() { t_kept.Drop(); }
