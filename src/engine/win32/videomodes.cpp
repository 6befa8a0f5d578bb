// The list of video modes the launcher offers.
#include "win32/videomodes.h"

#include "core/sys/render/render.h"

std::vector<TVideoModeInfo> QueryVideoModes() {
    std::vector<TVideoModeInfo> modes;
    TVideoMode* array = nullptr;
    int32_t count = 0;
    // A started renderer answers from its library; before that a temporary
    // library is opened and closed again for the question.
    if (g_pRender && g_pRender->IsEngineStarted()) {
        g_pRender->GetVideoModes(&array, &count);
    } else if (CRender::QueryVideoModes(&array, &count) != 0) {
        count = 0;
    }
    for (int32_t i = 0; i < count && array; ++i)
        modes.push_back({array[i].width, array[i].height, array[i].depth, array[i].fullscreen, array[i].refresh});
    delete[] array;
    return modes;
}
