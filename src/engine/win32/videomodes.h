// The list of video modes the launcher offers and the viewport is sized from.
//
// The renderer answers the mode query, even before it is initialised; until
// a renderer exists the list is empty. Every caller takes a fresh copy.
#pragma once
#include <cstdint>
#include <vector>

struct TVideoModeInfo {
    int32_t width;
    int32_t height;
    int32_t depth;       // bits per pixel
    int32_t fullscreen;  // 1 for a full-screen mode
    int32_t refresh;     // Hz
};

// The renderer's video modes, in its order (empty without a renderer).
std::vector<TVideoModeInfo> QueryVideoModes();

// r_listmodes (a key's command and a statement): prints the list with a
// dashed frame, "available vid modes" and one line per mode.
void CmdListModes();
// Installs and removes r_listmodes' handlers (the engine's Init and Destroy).
void InstallVideoModeCommands();
void RemoveVideoModeCommands();
