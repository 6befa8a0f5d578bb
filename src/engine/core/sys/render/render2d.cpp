// The 2D element list and the text list with the game's fonts.
#include "core/sys/render/render2d.h"

#include <cstdint>

#include "core/sys/camera/camera.h"
#include "core/util/utils.h"
#include "graphics/gt2d.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxdevice.h"

namespace {
C2dRender g_2dRenderObject;
C2dStrRender g_2dStrRenderObject;

void* FlatState(intptr_t v) { return reinterpret_cast<void*>(v); }
}  // namespace

C2dRender* g_2dRender = &g_2dRenderObject;
C2dStrRender* g_2dStrRender = &g_2dStrRenderObject;

int32_t C2dRender::Init() {
    if (!g_pCamera) {
        KS_ERROR("g_pCamera");
        return 0;
    }
    GxCamera* camera = **g_pCamera;
    if (!camera) {
        KS_ERROR("*g_pCamera");
        return 0;
    }
    if (!m_ToolkitOpen) {
        if (!Gt2dToolkitOpen(camera)) {
            KS_ERROR("2D drawing: the 2D toolkit could not be opened on the camera");
            return 0;
        }
        m_ToolkitOpen = 1;
    } else if (!Gt2dDeviceSetCamera(camera)) {
        // Open already: the camera's rasters or view window changed, and the
        // toolkit measures them again.
        KS_ERROR("2D drawing: the camera's new size could not be measured");
        return 0;
    }
    if (!Gt2dDeviceSetLogicalArea(0.0f, 0.0f, 1.0f, 1.0f))
        KS_ERROR("2D drawing: the logical drawing area could not be set");
    if (camera->viewWindow.y > 0.0f) m_AreaViewHeight = 2.0f * camera->viewWindow.y;
    return 1;
}

int32_t C2dRender::Add(I2dElement* element) {
    const int32_t priority = element->GetPriority();
    auto it = m_List.begin();
    while (it != m_List.end() && (*it)->GetPriority() < priority) ++it;
    m_List.insert(it, element);
    return 1;
}

int32_t C2dRender::Remove(I2dElement* element) {
    m_List.remove(element);
    return 1;
}

int32_t C2dRender::Render() {
    // A failing state names its call: the game's own texts for these.
    if (!GxRenderStateSet(gxRENDERSTATEZTESTENABLE, FlatState(0)))
        KS_ERROR("GxRenderStateSet(gxRENDERSTATEZTESTENABLE,(void *)FALSE)");
    if (!GxRenderStateSet(gxRENDERSTATEZWRITEENABLE, FlatState(0)))
        KS_ERROR("GxRenderStateSet(gxRENDERSTATEZWRITEENABLE,(void *)FALSE)");
    if (!GxRenderStateSet(gxRENDERSTATESRCBLEND, FlatState(gxBLENDSRCALPHA)))
        KS_ERROR("GxRenderStateSet(gxRENDERSTATESRCBLEND,(void *)gxBLENDSRCALPHA)");
    if (!GxRenderStateSet(gxRENDERSTATEDESTBLEND, FlatState(gxBLENDINVSRCALPHA)))
        KS_ERROR("GxRenderStateSet(gxRENDERSTATEDESTBLEND,(void *)gxBLENDINVSRCALPHA)");
    // An element may hide itself while drawing: step past it first.
    for (auto it = m_List.begin(); it != m_List.end();) {
        I2dElement* element = *it++;
        element->Render();
    }
    return 1;
}

int32_t C2dRender::Clear() {
    // Each element is taken off the list before it is released, so the loop
    // ends even when an element does not remove itself.
    while (!m_List.empty()) {
        I2dElement* element = m_List.front();
        m_List.pop_front();
        element->Destroy();
    }
    m_List.clear();
    if (m_ToolkitOpen) {
        // The fonts and the text brush are the toolkit's objects: they go
        // before it closes (the renderer clears the text list first anyway).
        if (g_2dStrRender) g_2dStrRender->Clear();
        Gt2dToolkitClose();
        m_ToolkitOpen = 0;
    }
    return 1;
}

Gt2dFont* CreateFont(const char* fileName) {
    if (!Gt2dFontSetPath("/")) KS_ERROR("Gt2dFontSetPath (\"/\")");
    Gt2dFont* font = fileName ? Gt2dFontRead(fileName) : nullptr;
    if (!font) {
        // One line: what failed, the font and the reader's reason (missing, or what is wrong where).
        const char* name = fileName ? fileName : "(null)";
        ReportMessage(
            TempFormat("ERROR Font=Gt2dFontRead (FontName): cannot load font %s: %s", name, Gt2dFontLastError()));
        return nullptr;
    }
    // The font loaded; what the reader passed over (damaged lines, a cut file) is said with its file and line.
    for (int32_t i = 0; i < Gt2dFontWarningCount(); ++i)
        ReportMessage(TempFormat("WARNING font %s: %s", fileName, Gt2dFontWarning(i)));
    return font;
}

int32_t C2dStrRender::AddFont(const char* fileName) {
    Gt2dFont* font = CreateFont(fileName);
    if (!font) {
        // CreateFont said why.
        m_Fonts.push_back(nullptr);
        return 0;
    }
    if (!m_Brush && !(m_Brush = Gt2dBrushCreate())) {
        KS_ERROR("m_Brush ? m_Brush : m_Brush=Gt2dBrushCreate ()");
        Gt2dFontDelete(font);
        m_Fonts.push_back(nullptr);
        return 0;
    }
    m_Fonts.push_back(font);
    return 1;
}

Gt2dFont* C2dStrRender::GetFont(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(m_Fonts.size())) return nullptr;
    return m_Fonts[static_cast<size_t>(index)];
}

int32_t C2dStrRender::Render() {
    for (auto it = m_List.begin(); it != m_List.end();) {
        I2dElement* element = *it++;
        element->Render();
    }
    return 1;
}

int32_t C2dStrRender::Clear() {
    for (Gt2dFont* font : m_Fonts)
        if (font) Gt2dFontDelete(font);
    std::vector<Gt2dFont*>().swap(m_Fonts);
    m_List.clear();
    if (m_Brush) {
        Gt2dBrushDelete(m_Brush);
        m_Brush = nullptr;
    }
    return 1;
}
