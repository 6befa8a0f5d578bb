// Timed debug shapes and labels.
#include "core/sys/debug/dbgdraw.h"

#include <cstring>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/sys/camera/camera.h"
#include "core/sys/gxutil.h"
#include "core/sys/render/render.h"
#include "core/util/utils.h"
#include "core/sys/world/world.h"
#include "graphics/gpclump.h"
#include "graphics/gpworld.h"
#include "graphics/gtdebugfont.h"
#include "graphics/gxcamera.h"
#include "graphics/gxframe.h"
#include "graphics/gxmath.h"
#include "graphics/gxraster.h"
#include "core/host.h"

// Keeps timed debug shapes and text labels alive and removes them when their time is over. Shapes
// go to the renderer through NewPrim, and the handle it returns is stored in m_Entries with the
// remaining lifetime; Frame counts that down and gives the handle back. Labels stay here with
// their own text copy and an absolute end time, and Render prints them at the pixel WorldToScreen
// finds. If the renderer goes away first, OnRendererGone must run before Destroy so that no dead
// handle is passed on.
CDbgDraw* g_pDbgDraw = nullptr;

namespace {
GpAtomic* RenderOnly(GpAtomic* atomic, void*) {
    atomic->head.object.flags = gpATOMICRENDER;
    return atomic;
}
}  // namespace

CDbgDraw::~CDbgDraw() { Destroy(); }

int32_t CDbgDraw::Create(void*) {
    m_Font = nullptr;
    return 0;
}

int32_t CDbgDraw::Init() { return 0; }

int32_t CDbgDraw::Destroy() {
    // A renderer that is still there takes the primitives back, and with them
    // the sphere models out of their worlds.
    for (TEntry* entry : m_Entries) {
        // A second argument of 1 returns a primitive to the renderer, where 0 adds one. This must
        // come before the entry is deleted, since the entry holds the handle.
        if (g_pRender) g_pRender->NewPrim(entry->prim, 1);
        delete entry;
    }
    m_Entries.clear();
    // Swapping with an empty vector also releases its capacity, which clear would keep. Frame
    // empties the vector before it returns, so no entry is lost here.
    std::vector<TEntry*>().swap(m_Expired);
    // A label owns its text through a plain pointer, so the text has to be freed before the list
    // drops the label.
    for (TLabel& label : m_Labels) delete[] label.text;
    m_Labels.clear();
    if (m_Font) GxRasterDispose(m_Font);
    m_Font = nullptr;
    return 0;
}

void CDbgDraw::OnRendererGone() {
    // The handles are not given back, because the records behind them go with the renderer. Labels
    // stay, as they hold nothing of the renderer's, and the cleared font pointer makes Render
    // create a new font when it next needs one.
    for (TEntry* entry : m_Entries) delete entry;
    m_Entries.clear();
    m_Expired.clear();
    if (m_Font) GxRasterDispose(m_Font);
    m_Font = nullptr;
}

// Without a renderer, or when it returns no handle, the shape is dropped silently. An entry in
// m_Entries therefore has had a non-null handle from the start.
void CDbgDraw::Queue(const TDbgPrim& prim, float lifetime) {
    if (!g_pRender) return;
    TDbgPrim copy = prim;
    TDbgPrim* handle = g_pRender->NewPrim(&copy, 0);
    if (!handle) return;
    m_Entries.push_back(new TEntry{lifetime, handle});
}

void CDbgDraw::AddLine(const float p0[3], const float p1[3], uint32_t colour, float lifetime) {
    TDbgPrim prim{};
    prim.type = kPrimLine;
    prim.colour = colour;
    std::memcpy(prim.p0, p0, sizeof prim.p0);
    std::memcpy(prim.p1, p1, sizeof prim.p1);
    Queue(prim, lifetime);
}

void CDbgDraw::AddBox(const float position[3], const float minimum[3], const float maximum[3], uint32_t colour,
                      float lifetime) {
    TDbgPrim prim{};
    prim.type = kPrimBox;
    prim.colour = colour;
    for (int i = 0; i < 3; ++i) {
        // The corners are offsets from the position: position 10 with minimum -1 and maximum 1
        // spans 9 to 11 on that axis.
        prim.p0[i] = position[i] + minimum[i];
        prim.p1[i] = position[i] + maximum[i];
    }
    Queue(prim, lifetime);
}

void CDbgDraw::AddTriangle(const float a[3], const float b[3], const float c[3], uint32_t colour, float lifetime) {
    TDbgPrim prim{};
    prim.type = kPrimTriangle;
    prim.colour = colour;
    std::memcpy(prim.p0, a, sizeof prim.p0);
    std::memcpy(prim.p1, b, sizeof prim.p1);
    std::memcpy(prim.p2, c, sizeof prim.p2);
    Queue(prim, lifetime);
}

void CDbgDraw::AddCircle(const float centre[3], const float normal[3], float radius, uint32_t colour, float lifetime) {
    TDbgPrim prim{};
    prim.type = kPrimCircle;
    prim.colour = colour;
    std::memcpy(prim.p0, centre, sizeof prim.p0);
    // A circle reuses the point fields: the radius fills p1 and the normal goes into p2.
    prim.p1[0] = prim.p1[1] = prim.p1[2] = radius;
    std::memcpy(prim.p2, normal, sizeof prim.p2);
    Queue(prim, lifetime);
}

void CDbgDraw::AddSphere(const float centre[3], float radius, uint32_t colour, float lifetime) {
    CCvar* view = g_pCmdManager ? g_pCmdManager->FindCvar("r_drawcoldata") : nullptr;
    GpWorld* world = nullptr;
    // While the collision view is on, the sphere goes into the collision world. If there is no
    // detector then, nothing is drawn; the render world is not used instead.
    if (view && view->GetFloatVal() != 0.0f)
        world = g_pColDet ? g_pColDet->World() : nullptr;
    else
        world = g_pWorld ? g_pWorld->m_World : nullptr;
    if (!world || !g_pRender) return;
    GpClump* clump = LoadClump("objects/collision_sphere.gxs");
    if (!clump) return;
    GxFrame* frame = GpClumpGetFrame(clump);
    const GxV3d scale{radius, radius, radius}, at{centre[0], centre[1], centre[2]};
    // The scale is combined on the inner side and the move on the outer side, so the radius sizes
    // the model without also multiplying the distance to the centre.
    GxFrameApplyScale(frame, &scale, gxCOMBINEINNER);
    GxFrameTranslate(frame, &at, gxCOMBINEOUTER);
    GpWorldAddClump(world, clump);
    GpClumpForAllAtomics(clump, RenderOnly, nullptr);
    TDbgPrim prim{};
    prim.type = kPrimSphere;
    prim.colour = colour;
    std::memcpy(prim.p0, centre, sizeof prim.p0);
    prim.p1[0] = prim.p1[1] = prim.p1[2] = radius;
    prim.clump = clump;
    TDbgPrim* handle = g_pRender->NewPrim(&prim, 0);
    // The clump is already in the world at this point, so a refused primitive means taking it out
    // and freeing it. This is why spheres do not go through Queue, which would just return.
    if (!handle) {
        DestroyClumpAndContents(clump, world);
        return;
    }
    m_Entries.push_back(new TEntry{lifetime, handle});
}

int32_t CDbgDraw::AddText(const float position[3], const char* text, uint32_t colour, float lifetime) {
    TLabel label{};
    label.kind = 1;
    const size_t n = text ? std::strlen(text) : 0;
    label.text = new char[n + 1];
    if (n) std::memcpy(label.text, text, n);
    label.text[n] = 0;
    std::memcpy(label.position, position, sizeof label.position);
    // Splits 0xAARRGGBB into red, green, blue, alpha: 0x80FF2010 becomes 255, 32, 16, 128.
    label.colour[0] = static_cast<uint8_t>(colour >> 16);
    label.colour[1] = static_cast<uint8_t>(colour >> 8);
    label.colour[2] = static_cast<uint8_t>(colour);
    label.colour[3] = static_cast<uint8_t>(colour >> 24);
    // Labels store the moment they end, unlike shapes, which store the time left.
    label.endTime = g_TotalTime + lifetime;
    m_Labels.push_back(label);
    return static_cast<int32_t>(m_Labels.size());
}

int32_t CDbgDraw::Frame() {
    // Entries that ran out last frame leave the list in the walk that counts
    // the others down (a remove per entry would walk the list for each).
    const float dt = g_FrameTime;
    for (auto it = m_Entries.begin(); it != m_Entries.end();) {
        TEntry* entry = *it;
        // Tested before the subtraction, so a shape outlives the frame in which its time runs out.
        // With lifetime 0 and a frame time of 0.02, the first call leaves -0.02 and the second
        // removes it.
        const bool ranOut = entry->lifetime < 0.0f;
        entry->lifetime -= dt;
        if (ranOut) {
            m_Expired.push_back(entry);
            it = m_Entries.erase(it);
        } else {
            ++it;
        }
    }
    for (TEntry* entry : m_Expired) {
        if (g_pRender) g_pRender->NewPrim(entry->prim, 1);
        delete entry;
    }
    m_Expired.clear();
    for (auto it = m_Labels.begin(); it != m_Labels.end();) {
        if (it->endTime < g_TotalTime) {
            delete[] it->text;
            it = m_Labels.erase(it);
        } else {
            ++it;
        }
    }
    return 0;
}

int32_t CDbgDraw::WorldToScreen(const float point[3], int32_t* x, int32_t* y) {
    // The first star reaches the camera object, and the second is that object's own operator,
    // which yields the GxCamera.
    GxCamera* camera = g_pCamera ? **g_pCamera : nullptr;
    if (!camera || !camera->frameBuffer) return 0;
    const GxV3d in{point[0], point[1], point[2]};
    GxV3d v;
    GxV3dMapPoint(&v, &in, &camera->viewMatrix);
    // Rejects points at or behind the camera plane before the divisions by z. The outputs are left
    // untouched then.
    if (v.z <= 0.0f) return 0;
    *x = static_cast<int32_t>(static_cast<float>(camera->frameBuffer->width) * v.x / v.z);
    *y = static_cast<int32_t>(static_cast<float>(camera->frameBuffer->height) * v.y / v.z);
    return 1;
}

int32_t CDbgDraw::Render() {
    // Labels show only while debug drawing is on; they expire all the same.
    if (m_Labels.empty() || (g_pRender && !g_pRender->DebugDrawOn())) return 1;
    // Created on first need, and tried again on a later call if it fails.
    if (!m_Font) {
        m_Font = CreateDebugTextFont();
        if (!m_Font) return 1;
    }
    const GxRGBA background{64, 64, 64, 64};
    for (const TLabel& label : m_Labels) {
        int32_t x = 0, y = 0;
        if (!WorldToScreen(label.position, &x, &y)) continue;
        const GxRGBA foreground{label.colour[0], label.colour[1], label.colour[2], label.colour[3]};
        // The font is shared by the labels, so its colours are set anew before each print.
        GtDebugFontSetColours(m_Font, &foreground, &background);
        GtDebugFontPrint(m_Font, label.text, x, y);
    }
    return 1;
}
