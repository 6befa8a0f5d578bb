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
// Not built here yet: the sky layers, bloom and damage
// blur, the 2D lists and fonts, debug primitives. Their slots in the frame
// do nothing and succeed.
#pragma once
#include <cstdint>
#include <vector>

#include "core/isubsystem.h"

struct GpAtomic;
struct GpWorld;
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
    // Hands the camera back to the render world after the collision view. 0.
    virtual int32_t Stop();
    virtual int32_t SetFog(float nearDist, float density, const float colour[3]);
    // Fills a fresh array (the caller frees it with delete[]) from the started library; returns the count.
    virtual int32_t GetVideoModes(TVideoMode** modes, int32_t* count);
    // Stores the index; with apply non-zero also applies it. 0 / 1.
    virtual int32_t SetVideoMode(int32_t index, int32_t apply);
    // Clears the sky and the frame-ready flag for the next world.
    virtual void ClearScene();

    // The same list from a temporary library, before any renderer starts. 0 / 1.
    static int32_t QueryVideoModes(TVideoMode** modes, int32_t* count);
    // Clamps level to 0..8 and installs the down-scaling texture loader (once). 1.
    static int32_t SetTextureQuality(int32_t level);
    // The render window's size, depth 32. 0 / 1.
    int32_t GetResolution(int32_t* width, int32_t* height, int32_t* depth) const;

    // Frame pieces.
    int32_t InitFrameRendering();
    int32_t BeginFrame();
    // Exponential distance fog from the stored near distance, density and colour. 1 / 0.
    int32_t DoSetDistanceFog();
    virtual int32_t Render3D();
    int32_t RenderWorld();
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
    float FarClip() const { return m_FarClip; }
    int32_t VideoMode() const { return m_VideoMode; }

private:
    int32_t SetVideoMode();
    int32_t StartLibrary();
    int32_t RenderBlendList(int index);
    int32_t RenderParticleList(int index);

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
};

extern CRender* g_pRender;
// The nine render lists through their global pointers (set by Init).
extern std::vector<GpAtomic*>* g_RenderLists[kRenderListCount];
// The render callback a particle list draws its atomics with (saved by the particle set-up).
extern TAtomicRenderFn g_SavedRenderCB[kRenderListCount];
// The world the camera was last placed in for drawing.
extern GpWorld* g_pRenderWorld;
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

// Shrinks a texture's raster by factor (integer division; a zero side keeps it).
GxTexture* ScaleImage(GxTexture* texture, int32_t factor);
// The texture loader installed by SetTextureQuality.
GxTexture* TextureReadHook(const char* name, const char* mask);
