// Renderer start-up, video modes, texture quality and shutdown.
#include "core/sys/render/render.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "core/cmd/cmdmanager.h"
#include "core/cmd/cvars.h"
#include "core/sys/camera/camera.h"
#include "core/sys/debug/dbgdraw.h"
#include "core/sys/gxutil.h"
#include "core/sys/readfailure.h"
#include "core/sys/render/render2d.h"
#include "core/sys/world/world.h"
#include "core/util/utils.h"
#include "graphics/gpworld.h"
#include "graphics/gtimageformats.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gximage.h"
#include "graphics/gxraster.h"
#include "graphics/gtfile.h"
#include "graphics/gxtexture.h"
#include "platform/win32.h"
#include "core/host.h"

CRender* g_pRender = nullptr;
int32_t g_TextureDownScale = 1;
static GxTextureReadFn g_PrevTextureLoader = nullptr;
static bool g_TextureHookInstalled = false;

namespace {
// Resources arena of the library: 8 MB.
const size_t kResourcesArenaSize = 8388608;
// Highest texture-quality level: a factor of 256.
const int32_t kMaxTextureLevel = 8;
}  // namespace

CRender::~CRender() {
    for (auto& list : m_Lists) std::vector<GpAtomic*>().swap(list);
    for (TDbgPrim* prim : m_Prims) delete prim;
    m_Prims.clear();
}

int32_t CRender::Create(void* window) {
    m_NearClip = 0.1f;
    m_FarClip = 100.0f;
    m_VideoMode = 0;
    m_EngineStarted = 0;
    m_BloomFx = 1;
    m_DamageBlur = 1;
    m_FogColour[0] = m_FogColour[1] = m_FogColour[2] = 1.0f;
    m_FogDencity = 0.001f;
    m_FogNear = 10.0f;
    m_hWnd = window;
    g_pCamera = new CCamera;
    g_pCamera->Create(nullptr);
    return 0;
}

// The library start-up chain; 0 when every step ran, else 1 after the failing step's message.
int32_t CRender::StartLibrary() {
    if (!m_hWnd) {
        KS_ERROR("gxp.displayID=m_hWnd");
        return 1;
    }
    if (!GxEngineInit(nullptr, 0, kResourcesArenaSize)) {
        KS_ERROR("GxEngineInit(NULL,0,rsRESOURCESDEFAULTARENASIZE)");
        return 1;
    }
    if (!AttachPlugins()) {
        KS_ERROR("AttachPlugins()");
        GxEngineFinish();
        return 1;
    }
    GxEngineOpenArgs args{m_hWnd};
    if (!GxEngineOpen(&args)) {
        KS_ERROR("GxEngineOpen(&gxp)");
        GxEngineFinish();
        return 1;
    }
    if (!GxEngineSetSubSystem(0)) KS_ERROR("GxEngineSetSubSystem (0)");
    if (!SetVideoMode()) KS_ERROR("SetVideoMode()");
    return 0;
}

// Starts the graphics library on the open device, registers the image readers, hands library files to the file
// system and sets up the camera, texture quality and mip levels; 0, or 1 when a step that start-up needs fails.
int32_t CRender::Init() {
    // 1. Lists and frame state.
    for (int i = 0; i < kRenderListCount; ++i) g_RenderLists[i] = &m_Lists[i];
    m_NearClip = m_FarClip = 0.0f;
    m_FrameReady = 0;
    m_DrawColData = nullptr;

    // 2. The library start-up chain. A chain that did not reach the open
    // device stops start-up here: starting a library that was never opened
    // would run without a device.
    if (StartLibrary() != 0) return 1;

    // 3. Start.
    m_EngineStarted = GxEngineStart() ? 1 : 0;
    if (!m_EngineStarted) {
        KS_ERROR("m_EngineStarted = GxEngineStart()");
        GxEngineShut();
        GxEngineFinish();
        return 1;
    }

    // 4. Image readers (a failure names its call: the game's own texts).
    if (!GxImageRegisterImageFormat("bmp", GtBMPImageRead, nullptr)) {
        KS_ERROR("GxImageRegisterImageFormat(\"bmp\", GtBMPImageRead,NULL)");
        return 1;
    }
    if (!GxImageRegisterImageFormat("tif", GtTIFFImageRead, nullptr)) {
        KS_ERROR("GxImageRegisterImageFormat(\"tif\", GtTIFFImageRead,NULL)");
        return 1;
    }
    if (!GxImageRegisterImageFormat("png", GtPNGImageRead, nullptr)) {
        KS_ERROR("GxImageRegisterImageFormat(\"png\", GtPNGImageRead,NULL)");
        return 1;
    }

    // 5. The pack file system serves every library file from here on.
    if (g_pFileSystem && g_pFileSystem->RW_Attach() != 0) {
        KS_ERROR("g_pFileSystem->RW_Attach()");
        return 1;
    }

    // 6. Bloom at half strength.
    SetScreenEffect(1, 0.5f);

    // 7. Camera.
    if (g_pCamera && g_pCamera->Init() != 0) KS_ERROR("g_pCamera->Init()");

    // 8, 9. The 2D list on the camera and the game's two fonts (indices 0
    // and 1), read before the texture quality applies so they keep their size.
    if (!g_2dRender->Init()) KS_ERROR("g_2dRender->Init()");
    AddFont("fhelvtxt");
    AddFont("fbigtxt");

    // 10. Texture quality.
    CCvar* var = g_pCmdManager ? g_pCmdManager->FindCvar("r_texturequality") : nullptr;
    if (!var) {
        KS_ERROR("Var=g_pCmdManager->FindCvar(\"r_texturequality\")");
    } else if (!SetTextureQuality(static_cast<int32_t>(var->GetFloatVal()))) {
        KS_ERROR("SetTextureQuality((int)Var->GetFloatVal())");
    }

    // 11. Mip levels.
    GxTextureEnableMipLevels(1);
    GxTextureEnableMipGeneration(1);

    // 12. Effect switches.
    ReadEffectCvars();
    return 0;
}

int32_t CRender::Destroy() {
    ClearLists();
    if (g_pCamera) {
        if (GxCamera* camera = **g_pCamera)
            if (GpWorld* world = GxCameraGetWorld(camera)) GpWorldRemoveCamera(world, camera);
    }
    m_PostEffect.Release();
    m_MotionBlur.Release();
    m_Sky.Clear();
    if (m_EngineStarted && g_pFileSystem) g_pFileSystem->RW_Detach();
    g_2dStrRender->Clear();
    g_2dRender->Clear();
    // The debug shapes' records and their sphere models go with the library;
    // the debug-draw object forgets its handles on them and its font.
    if (g_pDbgDraw) g_pDbgDraw->OnRendererGone();
    FreePrims();
    if (g_pCamera) {
        g_pCamera->Destroy();
        delete g_pCamera;
        g_pCamera = nullptr;
    }
    for (const TKeptTexture& kept : m_KeptTextures) GxTextureDispose(kept.texture);
    m_KeptTextures.clear();
    if (g_TextureHookInstalled) {
        if (m_EngineStarted) GxTextureSetLoader(g_PrevTextureLoader);
        g_PrevTextureLoader = nullptr;
        g_TextureHookInstalled = false;
        g_TextureDownScale = 1;
    }
    if (m_EngineStarted) {
        GxEngineHalt();
        GxEngineShut();
        GxEngineFinish();
        m_EngineStarted = 0;
    }
    // The desktop's own mode comes back when a full-screen mode was applied.
    if (m_DisplayChanged) {
        ChangeDisplaySettingsA(nullptr, 0);
        m_DisplayChanged = 0;
    }
    for (int i = 0; i < kRenderListCount; ++i)
        if (g_RenderLists[i] == &m_Lists[i]) g_RenderLists[i] = nullptr;
    return 0;
}

int32_t CRender::Stop() {
    SyncDebugWorld();
    return 0;
}

namespace {

// The file a texture of this name is read from: the first one along the image
// search path with a registered image extension, as the texture loader finds
// it; empty when there is none.
std::string TextureFile(const char* name) {
    const char* ext = GxImageFindInSearchPath(name);
    if (!ext) return std::string();
    const std::string fileName = std::string(name) + ext;
    std::string found;
    GxImageWalkSearchPath(
        fileName.c_str(), 0,
        [](const char* candidate, void* out) -> const char* {
            if (!GtFileExists(candidate)) return candidate;
            *static_cast<std::string*>(out) = candidate;
            return nullptr;
        },
        &found);
    return found;
}

// A fingerprint of the texture's file: its bytes and their count (64-bit
// FNV-1a), never 0 for a file that was read; 0 when no file is found.
uint64_t TextureFileFingerprint(const char* name) {
    const std::string path = TextureFile(name);
    GtFile* file = path.empty() ? nullptr : GtFileOpen(path.c_str(), "rb");
    if (!file) return 0;
    uint64_t hash = 1469598103934665603ull;
    uint64_t size = 0;
    unsigned char buffer[16384];
    for (size_t n; (n = GtFileRead(buffer, 1, sizeof buffer, file)) > 0;) {
        for (size_t i = 0; i < n; ++i) hash = (hash ^ buffer[i]) * 1099511628211ull;
        size += n;
    }
    GtFileClose(file);
    hash ^= size;
    return hash ? hash : 1;
}

}  // namespace

int32_t CRender::KeepLoadedTexture(const char* name) {
    const GxTextureFindFn find = m_EngineStarted && name ? GxTextureGetFinder() : nullptr;
    GxTexture* texture = find ? find(name) : nullptr;
    if (!texture) return 0;
    for (const TKeptTexture& kept : m_KeptTextures)
        if (kept.texture == texture) return 1;
    m_KeptTextures.push_back({GxTextureAddRef(texture), TextureFileFingerprint(name)});
    return 1;
}

int32_t CRender::ForgetChangedTextures() {
    int32_t forgotten = 0;
    for (size_t i = 0; i < m_KeptTextures.size();) {
        const TKeptTexture kept = m_KeptTextures[i];
        // A file that can no longer be found leaves the texture as it was read.
        const uint64_t now = TextureFileFingerprint(kept.texture->name);
        if (now == 0 || now == kept.file) {
            ++i;
            continue;
        }
        // Nameless, a texture some other holder still uses is found by no
        // read of its old name; ours goes back (the last reference frees it).
        GxTextureRename(kept.texture, "");
        GxTextureDispose(kept.texture);
        m_KeptTextures.erase(m_KeptTextures.begin() + std::ptrdiff_t(i));
        ++forgotten;
    }
    return forgotten;
}

int32_t CRender::SetFog(float nearDist, float density, const float colour[3]) {
    m_FogNear = nearDist;
    m_FogDencity = density;
    if (colour)
        for (int i = 0; i < 3; ++i) m_FogColour[i] = colour[i];
    return 0;
}

void CRender::ClearScene() {
    // The camera may stand in a collision world (the collision view) that
    // goes with the level: it leaves it now (the render world's unload takes
    // it out of that one).
    if (g_pCamera && **g_pCamera) {
        GxCamera* camera = **g_pCamera;
        GpWorld* world = GxCameraGetWorld(camera);
        if (world && (!g_pWorld || world != g_pWorld->m_World)) {
            GpWorldRemoveCamera(world, camera);
            if (g_pRenderWorld == world) g_pRenderWorld = nullptr;
        }
    }
    m_Sky.Clear();
    m_FrameReady = 0;
    ClearLists();
    // The world destroys what is in it next: the debug spheres leave it first.
    DestroyPrimClumps();
}

int32_t CRender::AddFont(const char* fileName) {
    // A font that does not read has been named with its reason by the text
    // list; a second line for the same failure says nothing more.
    if (!g_2dStrRender->AddFont(fileName)) return 1;
    return 0;
}

void CRender::SetScreenEffect(int32_t mode, float amount) { m_PostEffect.SetScreenEffect(mode, amount); }

void CRender::SetMotionBlur(float amount) {
    if (!(amount > 0.0f)) amount = 0.0f;
    m_MotionBlur.SetAmount(amount);
}

void CRender::ReadEffectCvars() {
    if (!g_pCmdManager) return;
    if (CCvar* bloom = g_pCmdManager->FindCvar("r_bloomfx")) m_BloomFx = bloom->GetFloatVal() != 0.0f ? 1 : 0;
    if (CCvar* blur = g_pCmdManager->FindCvar("r_damageblur")) m_DamageBlur = blur->GetFloatVal() != 0.0f ? 1 : 0;
}

int32_t CRender::GetResolution(int32_t* width, int32_t* height, int32_t* depth) const {
    RECT r;
    if (!m_hWnd || !GetWindowRect(static_cast<HWND>(m_hWnd), &r)) {
        KS_ERROR("GetWindowRect((HWND)m_hWnd,&r)");
        return 1;
    }
    if (width) *width = r.right - r.left;
    if (height) *height = r.bottom - r.top;
    if (depth) *depth = 32;
    return 0;
}

// Applies the stored mode: the desktop changes to it, the library keeps its mode 0.
int32_t CRender::SetVideoMode() {
    int32_t count = GxEngineDisplayModeCount();
    if (count <= 0) return GxEngineUseDisplayMode(0) ? 1 : 0;
    // An index past the list (r_mode allows up to 150) takes the last mode.
    int32_t index = m_VideoMode < 0 ? 0 : (m_VideoMode >= count ? count - 1 : m_VideoMode);
    GxDisplayModeInfo info{};
    // A windowed record (the desktop's own mode) leaves the display as it is.
    if (GxEngineDisplayModeInfo(&info, index) && (info.flags & 1)) {
        DEVMODEA mode;
        std::memset(&mode, 0, sizeof mode);
        mode.dmSize = 156;
        mode.dmPelsWidth = static_cast<DWORD>(info.width);
        mode.dmPelsHeight = static_cast<DWORD>(info.height);
        mode.dmBitsPerPel = static_cast<DWORD>(info.depth);
        mode.dmDisplayFrequency = static_cast<DWORD>(info.refreshRate);
        mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
        if (ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL) m_DisplayChanged = 1;
    }
    return GxEngineUseDisplayMode(0) ? 1 : 0;
}

int32_t CRender::SetVideoMode(int32_t index, int32_t apply) {
    m_VideoMode = index;
    if (apply && !SetVideoMode()) {
        KS_ERROR("SetVideoMode()");
        return 1;
    }
    return 0;
}

// Fills a fresh array from the library's display-mode list; returns the count (0 for none).
static int32_t FillVideoModes(TVideoMode** modes, int32_t* count) {
    int32_t n = GxEngineDisplayModeCount();
    if (n < 0) n = 0;
    TVideoMode* array = n > 0 ? new TVideoMode[n]() : nullptr;
    if (modes) *modes = array;
    for (int32_t i = 0; i < n; ++i) {
        GxDisplayModeInfo info{};
        if (!GxEngineDisplayModeInfo(&info, i)) continue;
        array[i] = {info.width, info.height, info.depth, info.flags & 1, info.refreshRate};
    }
    if (!modes) delete[] array;
    if (count) *count = n;
    return n;
}

int32_t CRender::GetVideoModes(TVideoMode** modes, int32_t* count) { return FillVideoModes(modes, count); }

int32_t CRender::QueryVideoModes(TVideoMode** modes, int32_t* count) {
    if (modes) *modes = nullptr;
    if (count) *count = 0;
    if (!GxEngineInit(nullptr, 0, kResourcesArenaSize)) return 1;
    GxEngineOpenArgs args{nullptr};
    if (!GxEngineOpen(&args)) {
        GxEngineFinish();
        return 1;
    }
    if (GxEngineDisplayModeCount() <= 0) {
        GxEngineShut();
        GxEngineFinish();
        return 1;
    }
    FillVideoModes(modes, count);
    GxEngineShut();
    GxEngineFinish();
    return 0;
}

int32_t CRender::SetTextureQuality(int32_t level) {
    if (level < 0) level = 0;
    if (level > kMaxTextureLevel) level = kMaxTextureLevel;
    g_TextureDownScale = 1 << level;
    // Once only: a second install would make the hook its own predecessor.
    if (!g_TextureHookInstalled) {
        g_PrevTextureLoader = GxTextureGetLoader();
        GxTextureSetLoader(TextureReadHook);
        g_TextureHookInstalled = true;
    }
    return 1;
}

GxTexture* TextureReadHook(const char* name, const char* mask) {
    GxTextureReadFn loader = g_PrevTextureLoader ? g_PrevTextureLoader : GxTextureDefaultLoader;
    GxTexture* texture = nullptr;
    if (ReadingTextureNamed(name)) {
        // The caller reads this texture by its name and says a failure itself.
        texture = loader(name, mask);
    } else {
        // A texture that cannot be read is said here, with its file and why,
        // and its error is taken: the world or model that named it is read on
        // without it (a damaged picture was blamed on the world that named it,
        // whose read then failed). An error posted before the texture's read
        // is the reader's own and is posted again.
        GxErrorInfo before{0, static_cast<int32_t>(gxERRNOERROR)};
        GxErrorTake(&before);
        {
            CReadFileScope scope(name, nullptr, false);
            texture = loader(name, mask);
            if (!texture && !(CUndrawnReadScope::Active() && ImageFileName(name).empty()))
                KS_READ_ERROR_THEN("Texture=GxTextureRead(name, mask)", "read on without it");
        }
        GxErrorInfo own;
        GxErrorTake(&own);
        if (static_cast<uint32_t>(before.errorCode) != gxERRNOERROR) GxErrorPost(&before);
    }
    if (texture && g_TextureDownScale > 1) ScaleImage(texture, g_TextureDownScale);
    return texture;
}

GxTexture* ScaleImage(GxTexture* texture, int32_t factor) {
    if (!texture || !texture->raster || factor <= 1) return texture;
    GxRaster* old = texture->raster;
    GxImage* image = GxImageNew(old->width, old->height, 32);
    if (!image) return texture;
    GxImageReservePixels(image);
    GxImageFillFromRaster(image, old);
    int32_t width = old->width / factor, height = old->height / factor;
    if (width > 0 && height > 0) {
        GxRaster* raster = GxRasterCreate(width, height, old->depth, gxRASTERTYPETEXTURE | gxRASTERFORMATMIPMAP);
        if (raster) {
            GxTextureAttachRaster(texture, raster);
            GxImage* copy = GxImageScaledCopy(image, width, height);
            if (copy) {
                GxTextureBuildMipLevels(raster, copy);
                GxImageDispose(copy);
            }
            GxRasterDispose(old);
        }
    }
    GxImageDispose(image);
    return texture;
}
