// CRender: the renderer singleton behind g_pRender.
//
// It owns the graphics library's life: Init starts the library with the
// game's plug-ins (AttachPlugins), registers the image readers and the pack
// file system, applies the display mode, creates the camera object and
// installs the texture-quality hook; Destroy takes all of it down again and
// puts the desktop display mode back. Frame draws one picture in a fixed
// order: the world's opaque geometry (whose special atomics, through the
// render callbacks below, land in nine render lists instead of drawing),
// the sky slot, billboards, then the lists, multiplicative first and
// additive last. Every list is emptied in the frame that filled it.
//
// After the lists come the damage blur and the bloom (screenfx.h); the sky
// layers (sky.h) are drawn right after the world's opaque geometry, the debug
// primitives (debug/dbgdraw.h) before it; the 2D lists (render2d.h) and the
// debug labels follow the 3D picture.
#pragma once
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "core/isubsystem.h"
#include "core/sys/render/screenfx.h"
#include "core/sys/render/sky.h"

struct GpAtomic;
struct GpWorld;
struct GxMatrix;
struct TDbgPrim;
struct GxTexture;
class CCvar;

typedef GpAtomic* (*TAtomicRenderFn)(GpAtomic* atomic);

// One record of the video-mode list: width, height, depth in bits, full-screen flag, refresh rate.
struct TVideoMode {
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t fullscreen;
    int32_t refresh;
};

// The nine render lists, in their member order.
enum ERenderList {
    kListMul,
    kListAlpha,
    kListAdd,
    kListABB,
    kListBB,
    kListPSMul,
    kListPSAlpha,
    kListPSAdd,
    kListPSAddAlpha,
    kRenderListCount
};

class CRender : public ISubsystem {
public:
    CRender() = default;
    ~CRender() override;
    CRender(const CRender&) = delete;
    CRender& operator=(const CRender&) = delete;

    int32_t Create(void* window) override;
    int32_t Init() override;
    int32_t Destroy() override;
    int32_t Frame() override;
    // The world's end: hands the camera over between the render and the
    // collision world as the collision view last asked (SyncDebugWorld). 0.
    virtual int32_t Stop();
    // When "r_drawcoldata" changed since the last call: 0 moves the camera
    // from the world collision data into the render world, non-zero the other
    // way. 1, or 0 when a move failed.
    int32_t SyncDebugWorld();
    // Takes the camera out of from (when given) and puts it into to. 1 / 0.
    static int32_t MoveWorldData(GpWorld* to, GpWorld* from);
    // remove 0: appends a copy of the record and returns it (null record: null).
    // remove non-zero: takes the handle out of the list, destroys a sphere's
    // model and frees the record; returns the handle.
    virtual TDbgPrim* NewPrim(TDbgPrim* prim, int32_t remove);
    // Adds a sky layer read from the file (and its animation from animFileName when given). 0 / 1.
    virtual int32_t LoadSky(int32_t renderMode, const char* fileName, const char* animFileName, float timeFactor);
    virtual int32_t SetFog(float nearDist, float density, const float colour[3]);
    // Reads a font into the text list. 0 / 1.
    virtual int32_t AddFont(const char* fileName);
    // Bloom mode and strength (clamped to 0..1).
    virtual void SetScreenEffect(int32_t mode, float amount);
    // Fills a fresh array (the caller frees it with delete[]) from the started library; returns the count.
    virtual int32_t GetVideoModes(TVideoMode** modes, int32_t* count);
    // Stores the index; with apply non-zero also applies it. 0 / 1.
    virtual int32_t SetVideoMode(int32_t index, int32_t apply);
    // Damage-blur time constant in seconds; not above 0 switches it off.
    virtual void SetMotionBlur(float amount);
    // The effect switches from "r_bloomfx" and "r_damageblur" (a missing variable keeps its switch).
    virtual void ReadEffectCvars();
    // Clears the sky and the frame-ready flag for the next world; the debug
    // spheres leave the world before it goes.
    virtual void ClearScene();
    // Keeps the loaded texture of that name (found as a texture read finds
    // it, without reading a file) until the renderer closes: it stays in its
    // dictionary, so the next level's read of the name finds it instead of
    // reading its file again. The material textures are kept so. 1 kept (now
    // or before), 0 when no such texture is loaded.
    int32_t KeepLoadedTexture(const char* name);
    // Lets go of every kept texture whose file changed since it was read (its
    // bytes differ; a file that is gone keeps the texture), so that the next
    // read of its name reads the file again; a level load calls it before it
    // reads anything. Returns how many were let go.
    int32_t ForgetChangedTextures();

    // The same list from a temporary library, before any renderer starts. 0 / 1.
    static int32_t QueryVideoModes(TVideoMode** modes, int32_t* count);
    // Clamps level to 0..8 and installs the down-scaling texture loader (once). 1.
    static int32_t SetTextureQuality(int32_t level);
    // The render window's size, depth 32. 0 / 1.
    int32_t GetResolution(int32_t* width, int32_t* height, int32_t* depth) const;
    // The render window given to Create (null without one).
    void* GetWindow() const { return m_hWnd; }

    // Frame pieces.
    int32_t InitFrameRendering();
    int32_t BeginFrame();
    // Exponential distance fog from the stored near distance, density and colour. 1 / 0.
    int32_t DoSetDistanceFog();
    virtual int32_t Render3D();
    // The render world, or with "r_drawcoldata" on one of the two collision worlds (alternating per view). 1 / 0.
    int32_t RenderWorld();
    // Moves the sky layers to the camera and draws them with their own clip planes. 1.
    int32_t RenderSky();
    int32_t RenderMotionBlur() { return m_MotionBlur.Render(); }
    // Wire frames of every queued debug primitive while debug drawing is on
    // (the sphere models are shown or hidden with it). 1.
    int32_t DrawDebugPrims();
    // "r_debugdraw" is non-zero (on when the variable does not exist).
    bool DebugDrawOn() const;
    // One primitive's wire frame; 0 for an unknown type.
    int32_t DrawPrim(const TDbgPrim* prim);
    int32_t RenderWorldData(GpWorld* world);
    int32_t UpdateBBoards();
    int32_t UpdateABoards();
    int32_t RenderAtomics_Mul();
    int32_t RenderAtomics_Alpha();
    int32_t RenderAtomics_Add();
    int32_t RenderAtomics_PS_Mul();
    int32_t RenderAtomics_PS_Alpha();
    int32_t RenderAtomics_PS_Add();
    int32_t RenderAtomics_PS_Add_Alpha();
    static int32_t RenderAtomicList(GpAtomic* atomic);
    // Empties every render list (also after a frame that ended early).
    void ClearLists();

    std::vector<GpAtomic*>& List(int index) { return m_Lists[index]; }
    int32_t IsEngineStarted() const { return m_EngineStarted; }
    int32_t IsFrameReady() const { return m_FrameReady; }
    float NearClip() const { return m_NearClip; }
    CSky& Sky() { return m_Sky; }
    CPostEffect& PostEffect() { return m_PostEffect; }
    CMotionBlur& MotionBlur() { return m_MotionBlur; }
    const std::list<TDbgPrim*>& Prims() const { return m_Prims; }
    int32_t BloomFx() const { return m_BloomFx; }
    int32_t DamageBlur() const { return m_DamageBlur; }
    void SetEffectSwitches(int32_t bloom, int32_t blur) { m_BloomFx = bloom, m_DamageBlur = blur; }
    float FogNear() const { return m_FogNear; }
    float FogDensity() const { return m_FogDencity; }
    float FarClip() const { return m_FarClip; }
    int32_t VideoMode() const { return m_VideoMode; }

private:
    int32_t SetVideoMode();
    int32_t StartLibrary();
    int32_t RenderBlendList(int index);
    int32_t RenderParticleList(int index);
    void DestroyPrimClumps();
    void FreePrims();

    float m_NearClip = 0.1f;
    float m_FarClip = 100.0f;
    int32_t m_FrameReady = 0;
    std::vector<GpAtomic*> m_Lists[kRenderListCount];
    CCvar* m_DrawColData = nullptr;
    CCvar* m_DebugDraw = nullptr;
    int32_t m_VideoMode = 0;
    int32_t m_EngineStarted = 0;
    int32_t m_BloomFx = 1;
    int32_t m_DamageBlur = 1;
    float m_FogColour[3] = {1.0f, 1.0f, 1.0f};
    float m_FogDencity = 0.001f;
    float m_FogNear = 10.0f;
    void* m_hWnd = nullptr;
    int32_t m_DisplayChanged = 0;
    // Collision view: active, the saved "r_debugdraw", which collision world comes next (1 world, 2 shots).
    int32_t m_ColViewActive = 0;
    float m_SavedDebugDraw = 0.0f;
    int32_t m_ColViewToggle = 1;
    // The value of "r_drawcoldata" SyncDebugWorld last acted on.
    float m_LastDrawColData = 0.0f;
    CSky m_Sky;
    CPostEffect m_PostEffect;
    CMotionBlur m_MotionBlur;
    std::list<TDbgPrim*> m_Prims;
    // Where each primitive sits in m_Prims, so that taking one out does not
    // walk the list (lookups only: the list keeps the drawing order).
    std::unordered_map<const TDbgPrim*, std::list<TDbgPrim*>::iterator> m_PrimAt;
    // One reference each, given back before the library closes, with the
    // fingerprint of the file each was read from (0: no file found).
    struct TKeptTexture {
        GxTexture* texture;
        uint64_t file;
    };
    std::vector<TKeptTexture> m_KeptTextures;
};

extern CRender* g_pRender;
// The nine render lists through their global pointers (set by Init).
extern std::vector<GpAtomic*>* g_RenderLists[kRenderListCount];
// The render callback a particle list draws its atomics with (saved by the particle set-up).
extern TAtomicRenderFn g_SavedRenderCB[kRenderListCount];
// The world the camera was last placed in for drawing.
extern GpWorld* g_pRenderWorld;
// What the last frame showed: 0 the render world, 1 the world collision, 2 the shot collision.
extern int16_t g_ShownWorld;
extern int32_t g_TextureDownScale;

// The thirteen render callbacks: append the atomic to its list(s), draw nothing.
GpAtomic* RenderCB_Mul(GpAtomic* atomic);
GpAtomic* RenderCB_Alpha(GpAtomic* atomic);
GpAtomic* RenderCB_Add(GpAtomic* atomic);
GpAtomic* RenderCB_BB_Mul(GpAtomic* atomic);
GpAtomic* RenderCB_BB_Alpha(GpAtomic* atomic);
GpAtomic* RenderCB_BB_Add(GpAtomic* atomic);
GpAtomic* RenderCB_ABB_Mul(GpAtomic* atomic);
GpAtomic* RenderCB_ABB_Alpha(GpAtomic* atomic);
GpAtomic* RenderCB_ABB_Add(GpAtomic* atomic);
GpAtomic* RenderCB_PS_Mul(GpAtomic* atomic);
GpAtomic* RenderCB_PS_Alpha(GpAtomic* atomic);
GpAtomic* RenderCB_PS_Add(GpAtomic* atomic);
GpAtomic* RenderCB_PS_Add_Alpha(GpAtomic* atomic);

// The frame of a debug circle: its normal as the at axis, scaled by p1, moved to p0.
void DbgCircleMatrix(const TDbgPrim& prim, GxMatrix* m);

// Shrinks a texture's raster by factor (integer division; a zero side keeps it).
GxTexture* ScaleImage(GxTexture* texture, int32_t factor);
// The texture loader installed by SetTextureQuality.
GxTexture* TextureReadHook(const char* name, const char* mask);
