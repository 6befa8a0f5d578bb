// The headless drawing context: EGL's surfaceless platform, an OpenGL 3.3
// core context with no window and no pbuffer (the device draws into its own
// framebuffer objects). One EGL display serves every context of the process.
#include <epoxy/egl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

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
// away is never taken for it.
thread_local uint64_t t_current = 0;
std::atomic<uint64_t> g_contextSerials{0};

class SurfacelessContext : public PlatformGLContext {
public:
    SurfacelessContext(EGLDisplay display, EGLContext context)
        : display_(display), context_(context), serial_(++g_contextSerials) {}
    ~SurfacelessContext() override {
        if (eglGetCurrentContext() == context_)
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (t_current == serial_) t_current = 0;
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

private:
    EGLDisplay display_;
    EGLContext context_;
    uint64_t serial_;
};

}  // namespace

std::unique_ptr<PlatformGLContext> PlatformCreateHeadlessGLContext(std::string* error) {
    EGLDisplay display = SurfacelessDisplay(error);
    if (display == EGL_NO_DISPLAY) return nullptr;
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
    std::unique_ptr<PlatformGLContext> result(new SurfacelessContext(display, context));
    if (!result->MakeCurrent()) {
        if (error) *error = "the OpenGL context cannot be made current";
        return nullptr;
    }
    return result;
}
