// What the files of the desktop backend share: the text of a stand-in
// window as SDL takes it, and the guard that gives the GL context back after
// the backend drew.
#pragma once
#include <SDL2/SDL.h>

#include <string>

namespace ks_win {

// Stand-in texts are 8-bit Western; SDL takes UTF-8.
std::string ToUtf8(const std::string& text);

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

}  // namespace ks_win
