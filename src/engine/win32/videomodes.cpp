#include "win32/videomodes.h"

std::vector<TVideoModeInfo> QueryVideoModes() {
    std::vector<TVideoModeInfo> modes;
    // [slot g_pRender] fill modes from the renderer's mode query (works before its Init).
    return modes;
}
