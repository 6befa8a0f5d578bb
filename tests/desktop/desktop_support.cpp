// The desktop tests' private X server and the saving of their screenshots as artifacts.
#include "desktop_support.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/damagewire.h>

#include <dlfcn.h>
#include <png.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

// What the desktop's own libraries keep for the life of the process (the
// session bus connection, the software GL driver's caches) is theirs, not a
// leak of ours. The GL driver stays loaded (RTLD_NODELETE) so that its
// allocations keep a module name the suppressions can match.
extern "C" const char* __lsan_default_suppressions();  // read by LeakSanitizer at start-up
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n"
           "leak:swrast_dri.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:libLLVM\n"
           "leak:libX11.so\n";
}

namespace desktop_test {

namespace {

const bool kDriverPinned = [] {
    const char* const libraries[] = {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"};
    for (const char* library : libraries) dlopen(library, RTLD_NOW | RTLD_NODELETE | RTLD_GLOBAL);
    return true;
}();

struct Server {
    pid_t pid = -1;
    std::string display;
    std::string why;
    ~Server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
};

Server& Start() {
    static Server server;
    static bool tried = false;
    if (tried) return server;
    tried = true;
    int fds[2];
    if (pipe(fds) != 0) {
        server.why = "cannot make a pipe for Xvfb";
        return server;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // The server ends with the test process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        const std::string fd = std::to_string(fds[1]);
        if (!freopen("/dev/null", "w", stderr)) _exit(126);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        server.why = "cannot fork for Xvfb";
        return server;
    }
    server.pid = pid;
    // Xvfb writes the display number once it accepts clients; wait at most 20 s.
    std::string number;
    for (;;) {
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        int status = 0;
        const bool exited = waitpid(pid, &status, WNOHANG) == pid;
        if (!exited) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        server.pid = -1;
        server.why = exited && WIFEXITED(status) && WEXITSTATUS(status) == 127
                         ? "Xvfb is not installed (scripts/install-deps.sh installs it); desktop tests skipped"
                         : "Xvfb did not start; desktop tests skipped";
        return server;
    }
    server.display = ":" + number;
    // The tests hold keys for as many frames as the game needs to see them,
    // which on a loaded machine can be seconds: the server's key repeat
    // would make a long hold several presses (a toggle pressed twice, two
    // nodes placed), where the test means one. A person's hold is one press
    // in the game's keys as well, but X repeats it as releases and presses
    // that a busy program cannot always tell from real ones.
    if (Display* d = XOpenDisplay(server.display.c_str())) {
        XAutoRepeatOff(d);
        XCloseDisplay(d);
    }
    setenv("DISPLAY", server.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    return server;
}

}  // namespace

void SyncWindowEvents(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11)
        XSync(info.info.x11.display, False);
    SDL_PumpEvents();
}

std::string TestDisplay(std::string* why) {
    Server& s = Start();
    if (why) *why = s.why;
    return s.display;
}

std::string SaveArtifact(const std::string& name, int width, int height, const std::vector<uint32_t>& argb) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories("artifacts/desktop", ec);
    const std::string path = "artifacts/desktop/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return "";
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return "";
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t c = argb[static_cast<size_t>(y) * width + x];
            row[size_t(x) * 3 + 0] = static_cast<png_byte>(c >> 16);
            row[size_t(x) * 3 + 1] = static_cast<png_byte>(c >> 8);
            row[size_t(x) * 3 + 2] = static_cast<png_byte>(c);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return fs::absolute(path).string();
}

size_t DistinctColours(const std::vector<uint32_t>& argb) {
    std::set<uint32_t> seen;
    for (uint32_t c : argb) {
        seen.insert(c & 0xFFFFFFu);
        if (seen.size() > 64) break;
    }
    return seen.size();
}

namespace {

// The damage extension's client library, which Mesa's GLX loads too: found
// at run time, since the desktop has its library but not its headers.
struct DamageLibrary {
    int (*query)(Display*, int*, int*) = nullptr;
    XID (*create)(Display*, Drawable, int) = nullptr;
    void (*subtract)(Display*, XID, XID, XID) = nullptr;
    void (*destroy)(Display*, XID) = nullptr;
    bool Ok() const { return query && create && subtract && destroy; }
};

const DamageLibrary& Damage() {
    static const DamageLibrary library = [] {
        DamageLibrary l;
        void* h = dlopen("libXdamage.so.1", RTLD_NOW | RTLD_NODELETE);
        if (!h) return l;
        l.query = reinterpret_cast<decltype(l.query)>(dlsym(h, "XDamageQueryExtension"));
        l.create = reinterpret_cast<decltype(l.create)>(dlsym(h, "XDamageCreate"));
        l.subtract = reinterpret_cast<decltype(l.subtract)>(dlsym(h, "XDamageSubtract"));
        l.destroy = reinterpret_cast<decltype(l.destroy)>(dlsym(h, "XDamageDestroy"));
        return l;
    }();
    return library;
}

// An X error while a watch is made (a window gone already) is noted, not fatal.
bool g_xError = false;
int NoteXError(Display*, XErrorEvent*) {
    g_xError = true;
    return 0;
}

}  // namespace

FrameWatch::FrameWatch(const std::string& display, unsigned long window) {
    const DamageLibrary& damage = Damage();
    if (!damage.Ok()) {
        m_why = "libXdamage.so.1 cannot be loaded";
        return;
    }
    Display* d = XOpenDisplay(display.c_str());
    if (!d) {
        m_why = "display " + display + " cannot be opened";
        return;
    }
    int errorBase = 0;
    if (!damage.query(d, &m_eventBase, &errorBase)) {
        m_why = "the X server has no damage reports";
        XCloseDisplay(d);
        return;
    }
    g_xError = false;
    XErrorHandler previous = XSetErrorHandler(NoteXError);
    m_damage = damage.create(d, static_cast<Window>(window), XDamageReportNonEmpty);
    XSync(d, False);
    XSetErrorHandler(previous);
    if (g_xError || !m_damage) {
        m_why = "window " + std::to_string(window) + " cannot be watched";
        XCloseDisplay(d);
        return;
    }
    m_display = d;
}

FrameWatch::~FrameWatch() {
    if (!m_display) return;
    Display* d = static_cast<Display*>(m_display);
    XErrorHandler previous = XSetErrorHandler(NoteXError);  // the window may be gone
    Damage().destroy(d, m_damage);
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
}

int FrameWatch::Take() {
    Display* d = static_cast<Display*>(m_display);
    int reports = 0;
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == m_eventBase + XDamageNotify) ++reports;
    }
    // Damage is reported once until it is emptied: emptied, the next
    // picture is reported again. A picture drawn between the report and
    // the emptying goes uncounted, which makes a wait a frame longer,
    // never shorter.
    if (reports > 0) {
        Damage().subtract(d, m_damage, None, None);
        XFlush(d);
    }
    return reports;
}

bool FrameWatch::Wait(int frames, double seconds) {
    if (!m_display) return false;
    Display* d = static_cast<Display*>(m_display);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Pictures drawn before the call do not count: every report made so far
    // is read and dropped, then the damage is emptied, so that the next
    // picture is reported again.
    XSync(d, False);
    while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
    }
    Damage().subtract(d, m_damage, None, None);
    XFlush(d);
    int seen = 0;
    for (;;) {
        seen += Take();
        if (seen >= frames) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}

bool ClipboardText(const std::string& display, double seconds, std::string* text, std::string* why) {
    text->clear();
    Display* d = XOpenDisplay(display.c_str());
    if (!d) {
        *why = "display " + display + " cannot be opened";
        return false;
    }
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom targets[] = {XInternAtom(d, "UTF8_STRING", False), XA_STRING};
    const Atom into = XInternAtom(d, "KS_TEST_PASTE", False);
    bool ok = false;
    if (XGetSelectionOwner(d, clipboard) == None) {
        *why = "no program owns the clipboard";
    } else {
        const ::Window asker = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        *why = "the clipboard's owner refused the text";
        // Each kind of text in turn; an owner that cannot give one says so at once.
        for (Atom target : targets) {
            XConvertSelection(d, clipboard, target, into, asker, CurrentTime);
            XFlush(d);
            bool answered = false, given = false;
            while (!answered) {
                while (!answered && XPending(d) > 0) {
                    XEvent e;
                    XNextEvent(d, &e);
                    if (e.type != SelectionNotify || e.xselection.requestor != asker) continue;
                    answered = true;
                    given = e.xselection.property != None;
                }
                if (answered) break;
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
                poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
            }
            if (!answered) {
                *why = "the clipboard's owner did not answer within " + std::to_string(seconds) + " s";
                break;
            }
            if (!given) continue;
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, asker, into, 0, 1 << 16, True, AnyPropertyType, &type, &format, &items, &after,
                                   &data) == Success &&
                data && format == 8) {
                text->assign(reinterpret_cast<const char*>(data), items);
                ok = true;
            }
            if (data) XFree(data);
            if (ok) break;
        }
        XDestroyWindow(d, asker);
    }
    XCloseDisplay(d);
    if (ok) why->clear();
    return ok;
}

void PushMotion(uint32_t windowId, int x, int y, int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = windowId;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    SDL_PushEvent(&e);
}

void PushButton(uint32_t windowId, int x, int y, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = windowId;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
}

D3DPRESENT_PARAMETERS WindowedParameters(HWND window, UINT interval) {
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.hDeviceWindow = window;
    pp.PresentationInterval = interval;
    return pp;
}

std::string GameInFolder(const std::string& folder) {
    namespace fs = std::filesystem;
    const fs::path built = fs::read_symlink("/proc/self/exe").parent_path() / "kestrane";
    const fs::path exe = fs::path(folder) / "kestrane";
    fs::create_directories(fs::path(folder) / "data");
    if (fs::exists(exe)) return exe.string();
    std::error_code linkError;
    fs::create_hard_link(built, exe, linkError);
    if (linkError) {
        fs::copy_file(built, exe, fs::copy_options::overwrite_existing);
        fs::permissions(exe, fs::perms::owner_all);
    }
    return exe.string();
}

}  // namespace desktop_test
