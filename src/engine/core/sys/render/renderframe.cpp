// The renderer's frame: the fixed drawing order, the nine render lists and
// the atomic renderer that draws the blend groups through immediate mode.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/sys/camera/camera.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/sys/objects/gxteam.h"
#include "core/sys/render/render.h"
#include "core/sys/render/render2d.h"
#include "core/util/utils.h"
#include "core/sys/world/world.h"
#include "graphics/gpclump.h"
#include "graphics/gpgeom.h"
#include "graphics/gpmatfx.h"
#include "graphics/gpuvanim.h"
#include "graphics/gpworld.h"
#include "graphics/gxcamera.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxdevice.h"
#include "graphics/gxframe.h"
#include "graphics/gxim3d.h"
#include "graphics/gxmath.h"
#include "graphics/gxtexture.h"
#include "graphics/gxv3dops.h"

// Turns one pass over the current world into a finished picture. While the world renders, atomics
// that carry one of the RenderCB callbacks are only recorded through g_RenderLists, so that
// Render3D can turn the boards and blend the groups once the opaque geometry is complete. Frame
// brackets the drawing between the camera's begin and end of update, and shows the raster only
// when no step failed. RenderWorld draws nothing until BeginFrame has found the console variables.
// Recorded atomics are borrowed pointers that count for the current frame alone, which is why
// Frame empties the lists before it returns from a started picture.
std::vector<GpAtomic*>* g_RenderLists[kRenderListCount] = {};
// Indexed by ERenderList like the lists themselves, though only the four particle entries are read
// here. A null entry makes RenderParticleList fall back to the library's default renderer.
TAtomicRenderFn g_SavedRenderCB[kRenderListCount] = {};
// Compared by address only, never dereferenced here. RenderWorldData also asks the camera for its
// world, because this pointer alone cannot tell that the camera has been taken out since.
GpWorld* g_pRenderWorld = nullptr;

namespace {

// The texture filter of the blend groups: the library's filter 4 (gxFILTERMIPLINEAR), addressing wrap.
const intptr_t kGroupFilter = gxFILTERMIPLINEAR;

// The atomic renderer's two static buffers, shared by the three blend groups.
const int32_t kMaxListVertices = 2048;
// Three indices per triangle, so the largest geometry that fits has 1365 triangles (4095 indices);
// 1366 would need 4098. Vertex numbers stay below 2048 and so fit the 16-bit indices.
const int32_t kMaxListIndices = 4096;
GxIm3DVertex g_ListVertices[kMaxListVertices];
uint16_t g_ListIndices[kMaxListIndices];

// Render states take a void pointer. For integer states the number itself travels in the pointer,
// not the address of a variable holding it.
void* StateValue(intptr_t v) { return reinterpret_cast<void*>(v); }

// Before the global list pointers are set the atomic is dropped silently, so a callback that runs
// early does no harm but also leaves nothing to draw.
void Append(int list, GpAtomic* atomic) {
    if (g_RenderLists[list]) g_RenderLists[list]->push_back(atomic);
}

// Packs red, green, blue, alpha bytes as alpha-red-green-blue.
uint32_t PackARGB(const GxRGBA& c) {
    // Each byte is widened to 32 bits before the shift, so a high alpha cannot run into a sign
    // bit. Example: red 0x11, green 0x22, blue 0x33, alpha 0xFF gives 0xFF112233.
    return (static_cast<uint32_t>(c.alpha) << 24) | (static_cast<uint32_t>(c.red) << 16) |
           (static_cast<uint32_t>(c.green) << 8) | c.blue;
}

}  // namespace

// The callbacks hand the atomic back, as the callback type requires; the comma operator lets them
// record it first and then return it.
GpAtomic* RenderCB_Mul(GpAtomic* a) { return Append(kListMul, a), a; }
GpAtomic* RenderCB_Alpha(GpAtomic* a) { return Append(kListAlpha, a), a; }
GpAtomic* RenderCB_Add(GpAtomic* a) { return Append(kListAdd, a), a; }
// A camera-facing board goes into two lists: kListBB so that UpdateBBoards turns its frame, and a
// blend list so that it is drawn afterwards. Emptying the first list therefore does not lose the
// atomic.
GpAtomic* RenderCB_BB_Mul(GpAtomic* a) { return Append(kListBB, a), Append(kListMul, a), a; }
GpAtomic* RenderCB_BB_Alpha(GpAtomic* a) { return Append(kListBB, a), Append(kListAlpha, a), a; }
GpAtomic* RenderCB_BB_Add(GpAtomic* a) { return Append(kListBB, a), Append(kListAdd, a), a; }
// Same double entry for the boards that turn about their own up row: UpdateABoards uses kListABB,
// the blend list does the drawing.
GpAtomic* RenderCB_ABB_Mul(GpAtomic* a) { return Append(kListABB, a), Append(kListMul, a), a; }
GpAtomic* RenderCB_ABB_Alpha(GpAtomic* a) { return Append(kListABB, a), Append(kListAlpha, a), a; }
GpAtomic* RenderCB_ABB_Add(GpAtomic* a) { return Append(kListABB, a), Append(kListAdd, a), a; }
// Particle atomics are kept apart from the other blended ones because RenderParticleList draws
// them with a saved callback instead of copying them into the immediate-mode buffers.
GpAtomic* RenderCB_PS_Mul(GpAtomic* a) { return Append(kListPSMul, a), a; }
GpAtomic* RenderCB_PS_Alpha(GpAtomic* a) { return Append(kListPSAlpha, a), a; }
GpAtomic* RenderCB_PS_Add(GpAtomic* a) { return Append(kListPSAdd, a), a; }
GpAtomic* RenderCB_PS_Add_Alpha(GpAtomic* a) { return Append(kListPSAddAlpha, a), a; }

// Swapping with an empty vector also gives the memory back, which clear() would not. The vector
// objects stay where they are, so pointers to them in g_RenderLists remain valid.
void CRender::ClearLists() {
    for (auto& list : m_Lists) std::vector<GpAtomic*>().swap(list);
}

// Returns 0 for a picture that was drawn and shown and 1 for any failure, the reverse of the frame
// pieces it calls, which return 1 on success.
int32_t CRender::Frame() {
    GxCamera* camera = g_pCamera ? **g_pCamera : nullptr;
    if (!camera) {
        KS_ERROR("Camera = *g_pCamera");
        return 1;
    }
    // The camera draws at the window's size, which may have changed since the
    // last frame; the interface's flat layer is measured on the camera again,
    // so it still covers the whole frame at the new size and aspect.
    if (CCamera* own = dynamic_cast<CCamera*>(g_pCamera))
        if (own->FollowResolution() && g_2dRender->IsToolkitOpen()) g_2dRender->Init();
    int32_t result = 0;
    // Set only after InitFrameRendering has begun the camera update, so that an update which never
    // started is not ended.
    bool updating = false;
    if (!InitFrameRendering()) {
        KS_ERROR("InitFrameRendering()");
        result = 1;
    } else {
        updating = true;
        // The steps form a chain: the first that fails sets the result and the later ones are
        // skipped, but control still reaches the clean-up below.
        if (!Render3D()) {
            KS_ERROR("Render3D()");
            result = 1;
        } else if (!g_2dRender->Render()) {
            KS_ERROR("g_2dRender->Render()");
            result = 1;
        } else if (!g_2dStrRender->Render()) {
            KS_ERROR("g_2dStrRender->Render()");
            result = 1;
        } else if (g_pDbgDraw && !g_pDbgDraw->Render()) {
            KS_ERROR("g_pDbgDraw->Render()");
            result = 1;
        }
    }
    // Atomics whose list a failed step left undrawn must not reach the next
    // frame: they may be gone by then.
    ClearLists();
    // The camera update always ends, so the device leaves the scene even
    // after a failed step and the next frame can begin.
    if (updating && !GxCameraEndUpdate(camera)) {
        KS_ERROR("GxCameraEndUpdate(Camera)");
        return 1;
    }
    // A picture that broke off half way is not shown; the caller gets the failure instead.
    if (result != 0) return result;
    if (!GxCameraShowRaster(camera, m_hWnd, 0)) {
        KS_ERROR("GxCameraShowRaster(Camera, m_hWnd,0)");
        return 1;
    }
    return 0;
}

// Prepares what depends on the loaded world. InitFrameRendering calls it again each frame while
// m_FrameReady is 0, so a world that arrives later, or a variable registered later, is picked up
// without further action.
int32_t CRender::BeginFrame() {
    if (!g_pWorld || !g_pWorld->m_World) return 0;
    // The clip range follows the world's size with a margin of 100. A size of 900 gives a far
    // plane of 1000 and a near plane of 0.1; the ratio between them stays at 10000 to 1, which
    // keeps depth precision alike for small and large worlds.
    float d = g_pWorld->GetWorldSize() + 100.0f;
    m_FarClip = d;
    m_NearClip = d * 0.0001f;
    // A fog failure is reported but does not hold the frame back; only a missing console variable
    // does.
    if (!DoSetDistanceFog()) KS_ERROR("DoSetDistanceFog()");
    m_DrawColData = g_pCmdManager ? g_pCmdManager->FindCvar("r_drawcoldata") : nullptr;
    m_DebugDraw = g_pCmdManager ? g_pCmdManager->FindCvar("r_debugdraw") : nullptr;
    if (!m_DrawColData) {
        KS_ERROR("m_DrawColData=g_pCmdManager->FindCvar(\"r_drawcoldata\")");
        m_FrameReady = 0;
        return 0;
    }
    if (!m_DebugDraw) {
        KS_ERROR("m_DebugDraw = g_pCmdManager->FindCvar(\"r_debugdraw\")");
        m_FrameReady = 0;
        return 0;
    }
    m_FrameReady = 1;
    return 1;
}

// Builds the colour as red, green, blue from the high byte down: the default white gives
// 0x00FFFFFF, and a component of 0.5 becomes 127. Components have to lie within 0..1, since
// nothing here clamps them and a larger value would reach into the neighbouring byte. Stops at the
// first state that fails, leaving the earlier ones set.
int32_t CRender::DoSetDistanceFog() {
    // Colour bytes truncated toward zero, alpha 0.
    const intptr_t colour = (static_cast<intptr_t>(static_cast<int>(m_FogColour[0] * 255.0f)) << 16) |
                            (static_cast<intptr_t>(static_cast<int>(m_FogColour[1] * 255.0f)) << 8) |
                            static_cast<intptr_t>(static_cast<int>(m_FogColour[2] * 255.0f));
    if (!GxRenderStateSet(gxRENDERSTATEFOGENABLE, StateValue(1))) {
        KS_ERROR("GxRenderStateSet(gxRENDERSTATEFOGENABLE,(void*)true)");
        return 0;
    }
    if (!GxRenderStateSet(gxRENDERSTATEFOGCOLOR, StateValue(colour))) {
        KS_ERROR("GxRenderStateSet(gxRENDERSTATEFOGCOLOR,(void*)Color)");
        return 0;
    }
    if (!GxRenderStateSet(gxRENDERSTATEFOGTYPE, StateValue(gxFOGTYPEEXPONENTIAL))) {
        KS_ERROR("GxRenderStateSet(gxRENDERSTATEFOGTYPE ,(void*)gxFOGTYPEEXPONENTIAL)");
        return 0;
    }
    // The density is a real number, so its address is passed, unlike the integer states above
    // whose value sits in the pointer.
    if (!GxRenderStateSet(gxRENDERSTATEFOGDENSITY, &m_FogDencity)) {
        KS_ERROR("GxRenderStateSet(gxRENDERSTATEFOGDENSITY ,(void*)&m_FogDencity)");
        return 0;
    }
    GxCamera* camera = g_pCamera ? **g_pCamera : nullptr;
    if (!camera || !GxCameraSetFogDistance(camera, m_FogNear)) {
        KS_ERROR("g_pCamera->SetFogDistance(m_FogNear)");
        return 0;
    }
    return 1;
}

// Needs a camera, which Frame has checked before the call. Returns 0 only when the camera update
// could not begin; failing states are reported and the frame goes on.
int32_t CRender::InitFrameRendering() {
    // The result is not needed: without a world the frame still continues, so that the 2D lists
    // can be drawn.
    if (!m_FrameReady) BeginFrame();
    GxCamera* camera = **g_pCamera;
    // Both distances are guarded because a near or far plane of zero or less gives no usable
    // projection; the substitutes equal the members' starting values.
    g_pCamera->SetClipPlanes(m_NearClip > 0.0f ? m_NearClip : 0.1f, m_FarClip > 0.0f ? m_FarClip : 100.0f);
    if (m_FrameReady) {
        GxRGBA background{64, 128, 128, 0};
        // Only depth and stencil are asked for, so the background colour does not take part in the
        // clear.
        if (!GxCameraClear(camera, &background, gxCAMERACLEARZ | gxCAMERACLEARSTENCIL))
            KS_ERROR("GxCameraClear(*g_pCamera, &BackgroundColor, gxCAMERACLEARZ|gxCAMERACLEARSTENCIL )");
    }
    if (!GxCameraBeginUpdate(camera)) {
        KS_ERROR("GxCameraBeginUpdate(*g_pCamera)");
        return 0;
    }
    // Each failing state names its call: the game's own texts for these.
    if (!GxRenderStateSet(gxRENDERSTATEFOGENABLE, StateValue(1)))
        KS_ERROR("GxRenderStateSet(gxRENDERSTATEFOGENABLE, (void *)TRUE)");
    // Depth test and writes have to be switched on again, because the 2D list turned both off at
    // the end of the previous picture and the blend lists turn writes off too.
    if (!GxRenderStateSet(gxRENDERSTATEZTESTENABLE, StateValue(1)))
        KS_ERROR("GxRenderStateSet(gxRENDERSTATEZTESTENABLE, (void *)TRUE)");
    if (!GxRenderStateSet(gxRENDERSTATEZWRITEENABLE, StateValue(1)))
        KS_ERROR("GxRenderStateSet(gxRENDERSTATEZWRITEENABLE, (void *)TRUE)");
    // One and zero make a source pixel replace what is there, as opaque geometry needs; the
    // previous frame ended with a blending pair.
    if (!GxRenderStateSet(gxRENDERSTATESRCBLEND, StateValue(gxBLENDONE)))
        KS_ERROR("GxRenderStateSet(gxRENDERSTATESRCBLEND, (void *)gxBLENDONE)");
    if (!GxRenderStateSet(gxRENDERSTATEDESTBLEND, StateValue(gxBLENDZERO)))
        KS_ERROR("GxRenderStateSet(gxRENDERSTATEDESTBLEND, (void *)gxBLENDZERO)");
    GxRenderStateSet(gxRENDERSTATEVERTEXALPHAENABLE, StateValue(1));
    return 1;
}

// The order carries the picture: boards are turned before the lists that draw them, multiplicative
// groups darken what already stands, and additive light comes last so that no later group covers
// it. A failing step returns at once and skips the rest.
int32_t CRender::Render3D() {
    // No world is not an error: returning 1 lets Frame go on to the 2D lists, for instance when no
    // level is loaded.
    if (!g_pWorld || !g_pWorld->m_World) return 1;
#define RENDER_STEP(call, text) \
    if (!(call)) {              \
        KS_ERROR(text);         \
        return 0;               \
    }
    RENDER_STEP(DrawDebugPrims(), "DrawDebugPrims()");
    RENDER_STEP(RenderWorld(), "RenderWorld()");
    RENDER_STEP(RenderSky(), "RenderSky()");
    RENDER_STEP(UpdateBBoards(), "UpdateBBoards()");
    RENDER_STEP(UpdateABoards(), "UpdateABoards()");
    RENDER_STEP(RenderAtomics_Mul(), "RenderAtomics_Mul()");
    RENDER_STEP(g_pWorld->RenderShadows(), "g_pWorld->RenderShadows()");
    RENDER_STEP(RenderAtomics_PS_Mul(), "RenderAtomics_PS_Mul()");
    RENDER_STEP(RenderAtomics_Alpha(), "RenderAtomics_Alpha()");
    RENDER_STEP(RenderAtomics_PS_Alpha(), "RenderAtomics_PS_Alpha()");
    RENDER_STEP(RenderAtomics_PS_Add_Alpha(), "RenderAtomics_PS_Add_Alpha()");
    RENDER_STEP(RenderAtomics_Add(), "RenderAtomics_Add()");
    RENDER_STEP(RenderAtomics_PS_Add(), "RenderAtomics_PS_Add()");
    // A switched-off effect yields 1 and so counts as a step that succeeded.
    RENDER_STEP(m_DamageBlur ? RenderMotionBlur() : 1, "m_DamageBlur ? RenderMotionBlur(): 1");
    RENDER_STEP(m_BloomFx ? m_PostEffect.Render() : 1, "m_BloomFx ? m_PostEffect.Render() : 1");
#undef RENDER_STEP
    return 1;
}

int16_t g_ShownWorld = 0;

int32_t CRender::RenderWorld() {
    // Stays null until BeginFrame has looked the variable up, so until then the world is not drawn
    // and the step still succeeds.
    if (!m_DrawColData) return 1;
    if (m_DrawColData->GetFloatVal() != 0.0f) {
        // The collision view: debug drawing on while it lasts, every group shown.
        if (!m_ColViewActive) {
            // Saved only on entering the view. Saving it each frame would store the forced 1 and
            // lose the user's own value.
            m_SavedDebugDraw = m_DebugDraw ? m_DebugDraw->GetFloatVal() : 0.0f;
            if (m_DebugDraw) m_DebugDraw->SetFloat(1.0f);
        }
        m_ColViewActive = 1;
        CColDet* coldet = m_ColViewToggle == 1 ? g_pColDet : g_pColDetShot;
        g_ShownWorld = static_cast<int16_t>(m_ColViewToggle == 1 ? 1 : 2);
        // A collision world that is not loaded leaves the view empty without failing the frame.
        if (coldet && coldet->World()) {
            coldet->SetActiveGroups(0xFFFFFFFFu);
            RenderWorldData(coldet->World());
        }
        return 1;
    }
    if (m_ColViewActive) {
        // Puts back the value found on entry, so a change made to "r_debugdraw" during the
        // collision view is overwritten here.
        if (m_DebugDraw) m_DebugDraw->SetFloat(m_SavedDebugDraw);
        m_ColViewActive = 0;
        // The next collision view shows the other collision world.
        m_ColViewToggle = m_ColViewToggle == 1 ? 2 : 1;
    }
    g_ShownWorld = 0;
    if (!RenderWorldData(g_pWorld->m_World)) return 0;
    // The crowd with the opaque world objects.
    if (g_pWorld->m_Team && !g_pWorld->m_Team->Render()) KS_ERROR("the crowd could not be drawn");
    return g_pWorld->UpdatePVS();
}

// Removal comes before adding, as the camera belongs to one world at a time. If adding fails the
// camera is left in no world, and RenderWorldData tries again at the next draw because the
// camera's world then differs from the wanted one.
int32_t CRender::MoveWorldData(GpWorld* to, GpWorld* from) {
    GxCamera* camera = g_pCamera ? **g_pCamera : nullptr;
    if (!camera) return 0;
    // A camera in no world (the world's end took it out) has nothing to leave.
    if (from && GxCameraGetWorld(camera) && !GpWorldRemoveCamera(from, camera)) {
        KS_ERROR("GpWorldRemoveCamera(WorldFrom ,*g_pCamera)");
        return 0;
    }
    if (!GpWorldAddCamera(to, camera)) {
        KS_ERROR("GpWorldAddCamera(WorldTo,*g_pCamera)");
        return 0;
    }
    return 1;
}

int32_t CRender::SyncDebugWorld() {
    if (!m_DrawColData) return 1;
    const float value = m_DrawColData->GetFloatVal();
    // An exact comparison is enough, since the stored value is a plain copy of an earlier reading.
    // A change between two non-zero values, say 1 to 2, also counts as a change.
    if (value == m_LastDrawColData) return 1;
    m_LastDrawColData = value;
    GpWorld* render = g_pWorld ? g_pWorld->m_World : nullptr;
    GpWorld* collision = g_pColDet ? g_pColDet->World() : nullptr;
    // Without both worlds (no level) there is nowhere to move the camera.
    if (!render || !collision) return 1;
    if (value == 0.0f) {
        if (!MoveWorldData(render, collision)) {
            KS_ERROR("MoveWorldData(*g_pWorld,g_pColDet->World())");
            return 0;
        }
    } else if (!MoveWorldData(collision, render)) {
        KS_ERROR("MoveWorldData(g_pColDet->World(),*g_pWorld)");
        return 0;
    }
    return 1;
}

// Moves the camera only when it is not already in the wanted world, so the usual frame goes
// straight to drawing. The world to leave is taken from the camera itself rather than from
// g_pRenderWorld, which may be out of date.
int32_t CRender::RenderWorldData(GpWorld* world) {
    GxCamera* camera = **g_pCamera;
    if (world != g_pRenderWorld || GxCameraGetWorld(camera) != world) {
        if (!MoveWorldData(world, GxCameraGetWorld(camera))) return 0;
        g_pRenderWorld = world;
    }
    if (!GpWorldRender(world)) {
        KS_ERROR("GpWorldRender(world)");
        return 0;
    }
    return 1;
}

// Turns each listed frame to face the camera: its rotation rows become the
// camera's in the world. Under a parent frame the rows are taken back
// through the parent's rotation, so the parent's turn does not turn the
// board; the position stays in the parent's space, so the board follows it.
int32_t CRender::UpdateBBoards() {
    std::vector<GpAtomic*>& list = m_Lists[kListBB];
    GxCamera* camera = g_pCamera ? **g_pCamera : nullptr;
    if (!camera) return 0;
    const GxMatrix* view = GxFrameGetLTM(GxCameraGetFrame(camera));
    // Order does not matter here, and an atomic listed twice ends up the same, because the rows
    // are set from the camera and not accumulated.
    for (size_t i = list.size(); i-- > 0;) {
        GxFrame* frame = GpAtomicGetFrame(list[i]);
        if (!frame || !view) continue;
        GxMatrix* m = GxFrameGetMatrix(frame);
        GxMatrix rows;
        GxMatrixSetIdentity(&rows);
        rows.right = view->right;
        rows.up = view->up;
        rows.at = view->at;
        // The identity set-up marked the matrix as such; with the rows replaced that mark would be
        // untrue, so it is cleared before the matrix enters the product.
        rows.flags = 0;
        if (GxFrame* parent = GxFrameGetParent(frame)) {
            GxMatrix inverse, turned;
            // A frame's world matrix is its own matrix times its parent's, so multiplying the
            // camera's rows by the parent's inverse cancels the parent. Under a parent turned by
            // 30 degrees the board gets a turn of 30 degrees back, and the two together give the
            // camera's rows.
            GxMatrixInverse(&inverse, GxFrameGetLTM(parent));
            inverse.pos = GxV3d{0.0f, 0.0f, 0.0f};
            GxMatrixProduct(&turned, &rows, &inverse);
            rows = turned;
        }
        m->right = rows.right;
        m->up = rows.up;
        m->at = rows.at;
        m->flags = 0;
        GxFrameMarkDirty(frame);
    }
    list.clear();
    return 1;
}

// Turns each listed frame about its own up row towards the camera.
int32_t CRender::UpdateABoards() {
    std::vector<GpAtomic*>& list = m_Lists[kListABB];
    GxCamera* camera = g_pCamera ? **g_pCamera : nullptr;
    if (!camera) return 0;
    const GxMatrix* view = GxFrameGetLTM(GxCameraGetFrame(camera));
    for (size_t i = list.size(); i-- > 0;) {
        GxFrame* frame = GpAtomicGetFrame(list[i]);
        if (!frame || !view) continue;
        GxMatrix* m = GxFrameGetMatrix(frame);
        // The reversed view direction points from the scene back to the viewer. With up (0,1,0)
        // and the camera looking along (0,0,1), f is (0,0,-1), the first cross product gives right
        // (1,0,0) and the second gives at (0,0,-1), facing the camera. The up row is left
        // untouched, so the board stays upright on its axis.
        GxV3d f{-view->at.x, -view->at.y, -view->at.z};
        GxV3d up = m->up;
        const GxV3d right = GxV3dUnit(GxV3dCross(f, up));
        const GxV3d at = GxV3dUnit(GxV3dCross(up, right));
        m->right = right;
        m->at = at;
        m->flags = 0;
        GxFrameMarkDirty(frame);
    }
    list.clear();
    return 1;
}

// The index doubles as the row of the blend table, so only kListMul, kListAlpha and kListAdd (0 to
// 2) may be passed. An empty list returns before touching any state.
int32_t CRender::RenderBlendList(int index) {
    std::vector<GpAtomic*>& list = m_Lists[index];
    if (list.empty()) return 1;
    // Multiplicative: source times picture, so 0.5 over 0.8 leaves 0.4. Alpha: the usual mix by
    // source alpha. Additive: source plus picture.
    static const intptr_t kBlend[3][2] = {
        {gxBLENDDESTCOLOR, gxBLENDZERO}, {gxBLENDSRCALPHA, gxBLENDINVSRCALPHA}, {gxBLENDONE, gxBLENDONE}};
    const intptr_t* blend = kBlend[index];
    GxRenderStateSet(gxRENDERSTATESRCBLEND, StateValue(blend[0]));
    GxRenderStateSet(gxRENDERSTATEDESTBLEND, StateValue(blend[1]));
    // Blended surfaces still have to show through one another, so they leave no depth behind.
    GxRenderStateSet(gxRENDERSTATEZWRITEENABLE, StateValue(0));
    // Fog mixes its colour into the source. That suits the alpha group, but a multiplied or added
    // fog colour would tint or brighten the picture behind the surface.
    GxRenderStateSet(gxRENDERSTATEFOGENABLE, StateValue(index == kListAlpha ? 1 : 0));
    GxRenderStateSet(gxRENDERSTATETEXTUREFILTER, StateValue(kGroupFilter));
    GxRenderStateSet(gxRENDERSTATEVERTEXALPHAENABLE, StateValue(1));
    GxRenderStateSet(gxRENDERSTATETEXTUREADDRESS, StateValue(gxTEXTUREADDRESSWRAP));
    GxRenderStateSet(gxRENDERSTATETEXTUREADDRESSU, StateValue(gxTEXTUREADDRESSWRAP));
    GxRenderStateSet(gxRENDERSTATETEXTUREADDRESSV, StateValue(gxTEXTUREADDRESSWRAP));
    // Last recorded, first drawn. An atomic that RenderAtomicList refuses is skipped and the rest
    // of the group still draws.
    for (size_t i = list.size(); i-- > 0;) RenderAtomicList(list[i]);
    GxIm3DFinish();
    list.clear();
    return 1;
}

int32_t CRender::RenderParticleList(int index) {
    std::vector<GpAtomic*>& list = m_Lists[index];
    if (list.empty()) return 1;
    static const intptr_t kBlend[4][2] = {{gxBLENDDESTCOLOR, gxBLENDZERO},
                                          {gxBLENDSRCALPHA, gxBLENDINVSRCALPHA},
                                          {gxBLENDONE, gxBLENDONE},
                                          {gxBLENDSRCALPHA, gxBLENDONE}};
    // The particle lists are numbered 5 to 8, so subtracting kListPSMul gives rows 0 to 3;
    // kListPSAddAlpha takes the last one, additive weighted by source alpha. New particle lists
    // must keep the enum and this table in step.
    const intptr_t* blend = kBlend[index - kListPSMul];
    GxRenderStateSet(gxRENDERSTATESRCBLEND, StateValue(blend[0]));
    GxRenderStateSet(gxRENDERSTATEDESTBLEND, StateValue(blend[1]));
    GxRenderStateSet(gxRENDERSTATEZWRITEENABLE, StateValue(0));
    GxRenderStateSet(gxRENDERSTATEFOGENABLE, StateValue(0));
    // The saved callback must be one that draws. One of the recording callbacks would append to
    // the very list being walked.
    TAtomicRenderFn draw = g_SavedRenderCB[index] ? g_SavedRenderCB[index] : GpAtomicDefaultRender;
    for (size_t i = list.size(); i-- > 0;) draw(list[i]);
    list.clear();
    return 1;
}

int32_t CRender::RenderAtomics_Mul() { return RenderBlendList(kListMul); }
int32_t CRender::RenderAtomics_Alpha() { return RenderBlendList(kListAlpha); }
int32_t CRender::RenderAtomics_Add() { return RenderBlendList(kListAdd); }
int32_t CRender::RenderAtomics_PS_Mul() { return RenderParticleList(kListPSMul); }
int32_t CRender::RenderAtomics_PS_Alpha() { return RenderParticleList(kListPSAlpha); }
int32_t CRender::RenderAtomics_PS_Add() { return RenderParticleList(kListPSAdd); }
int32_t CRender::RenderAtomics_PS_Add_Alpha() { return RenderParticleList(kListPSAddAlpha); }

// Copies the atomic into the shared static buffers and draws it at once, so each call overwrites
// the previous atomic's data. Only the first pose and the first material are used, whatever else
// the geometry holds.
int32_t CRender::RenderAtomicList(GpAtomic* atomic) {
    GpGeom* geometry = atomic ? atomic->geometry : nullptr;
    if (!geometry || !geometry->poses) return 0;
    const GxMatrix* ltm = GxFrameGetLTM(GpAtomicGetFrame(atomic));
    const int32_t vertexCount = geometry->vertexCount;
    const int32_t indexCount = 3 * geometry->triangleCount;
    // A geometry too large for the buffers is left out entirely rather than cut short.
    if (vertexCount > kMaxListVertices || indexCount > kMaxListIndices) return 0;
    const GpGeomPose& pose = geometry->poses[0];
    if (!pose.positions) return 0;
    const uint32_t format = geometry->format;
    const bool textured = (format & gpGEOMTEXTURED) && geometry->texCoords[0];
    const GpMtl* material = geometry->materials.count > 0 ? geometry->materials.entries[0] : nullptr;
    // Opaque white is the neutral colour for a geometry without a material.
    const uint32_t materialColour = material ? PackARGB(material->colour) : 0xFFFFFFFFu;
    for (int32_t i = 0; i < vertexCount; ++i) {
        GxIm3DVertex& v = g_ListVertices[i];
        v.position = pose.positions[i];
        // A geometry without normals draws with zero normals.
        v.normal = pose.normals ? pose.normals[i] : GxV3d{0.0f, 0.0f, 0.0f};
        v.u = textured ? geometry->texCoords[0][i].u : 0.0f;
        v.v = textured ? geometry->texCoords[0][i].v : 0.0f;
        // Prelit colours replace the material's colour; the two are not multiplied.
        v.colour = ((format & gpGEOMPRELIT) && geometry->prelit) ? PackARGB(geometry->prelit[i]) : materialColour;
    }
    // A material with a scrolling texture draws with its first texture transform.
    GxMatrix* uv = nullptr;
    if (textured && material && GpUVAnimMaterialHasAnims(const_cast<GpMtl*>(material)))
        GpMatFXMaterialFetchUVTransforms(material, &uv, nullptr);
    if (uv) {
        for (int32_t i = 0; i < vertexCount; ++i) {
            GxIm3DVertex& v = g_ListVertices[i];
            // Both old coordinates are kept, because the second line still needs u after the first
            // has overwritten it. With unit rows and pos.x of 0.25, a u of 0.5 becomes 0.75 and v
            // stays.
            const float u0 = v.u, v0 = v.v;
            v.u = uv->right.x * u0 + uv->up.x * v0 + uv->pos.x;
            v.v = uv->right.y * u0 + uv->up.y * v0 + uv->pos.y;
        }
    }
    for (int32_t t = 0; t < geometry->triangleCount; ++t) {
        const GpGeomTriangle& tri = geometry->triangles[t];
        g_ListIndices[3 * t] = tri.v[0];
        g_ListIndices[3 * t + 1] = tri.v[1];
        g_ListIndices[3 * t + 2] = tri.v[2];
    }
    GxRaster* raster = (material && material->texture) ? material->texture->raster : nullptr;
    // Set even when null, so that an untextured atomic does not inherit the texture of the one
    // drawn before it.
    GxRenderStateSet(gxRENDERSTATETEXTURERASTER, raster);
    uint32_t flags = gxIM3D_VERTEXXYZ | gxIM3D_VERTEXRGBA | (textured ? static_cast<uint32_t>(gxIM3D_VERTEXUV) : 0u);
    // The vertices are in the atomic's own space and ltm takes them to the world. Drawing and
    // finishing belong to a transform that succeeded, so both are skipped otherwise.
    if (GxIm3DTransform(g_ListVertices, static_cast<uint32_t>(vertexCount), ltm, flags)) {
        GxIm3DRenderIndexedPrimitive(gxPRIMTYPETRILIST, g_ListIndices, indexCount);
        GxIm3DFinish();
    }
    return 1;
}
