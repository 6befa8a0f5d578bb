// The stand-in device's object classes (internal to platform/d3d9).
#pragma once
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "d3d9/format.h"
#include "d3d9/zeroed_bytes.h"
#include "platform/d3d9.h"
#include "platform/d3d9_standin.h"

namespace ksd3d {

class Device;
class Direct3D;
namespace gl {
class Renderer;
}

extern int g_liveObjects;
// Takes one pending injected fault of that kind; answers its code or S_OK.
HRESULT TakeFault(Fault kind);
// The client size of a window (tests set it; default 640 x 480).
void WindowClientSize(HWND window, UINT* width, UINT* height);

// Gives *out the object (NULL allowed) with one more reference; the Get
// calls that hand out something bound or owned.
template <class Interface, class Object>
HRESULT HandOut(Object* object, Interface** out) {
    if (!out) return D3DERR_INVALIDCALL;
    *out = object;
    if (object) object->AddRef();
    return D3D_OK;
}

// Reference counting shared by every object. An object with an owner (a
// texture's levels, a swap chain's back buffer) forwards its counting to the
// owner, so a level keeps its texture alive, as callers expect.
template <class Base>
class ComObject : public Base {
public:
    ComObject() { ++g_liveObjects; }
    ~ComObject() override { --g_liveObjects; }
    ULONG AddRef() override {
        if (owner_) return owner_->AddRef();
        return ++refs_;
    }
    ULONG Release() override {
        if (owner_) return owner_->Release();
        if (refs_ == 0) return 0;
        ULONG r = --refs_;
        if (r == 0 && !implicit_) delete this;
        return r;
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (Answers(riid)) {
            *ppv = static_cast<Base*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    virtual bool Answers(REFIID riid) = 0;
    ULONG Count() const { return owner_ ? 0 : refs_; }

    IUnknown* owner_ = nullptr;  // forwards counting when set
    ULONG refs_ = 1;
    bool implicit_ = false;  // owned by the device: count may reach 0 without deletion
};

// Gives *ppDevice one more reference to device (GetDevice of every object).
HRESULT HandOutDevice(Device* device, IDirect3DDevice9** ppDevice);
// The end of a device-created object: every binding of it is forgotten and
// its reference on the device dropped.
void LeaveDevice(Device* device, const void* object);

// An object created by a device: it knows the device and hands it out.
template <class Base>
class DeviceChild : public ComObject<Base> {
public:
    explicit DeviceChild(Device* device_) : device(device_) {}
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override { return HandOutDevice(device, ppDevice); }

    Device* device;
};

// Pixel memory of one surface (a level, a face, a back buffer, a plain
// surface). The memory belongs to the surface object itself.
class Surface : public DeviceChild<IDirect3DSurface9> {
public:
    Surface(Device* device, D3DFORMAT format, UINT width, UINT height, DWORD usage, D3DPOOL pool, bool lockable,
            D3DRESOURCETYPE containerType);
    ~Surface() override;
    bool Answers(REFIID riid) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override;
    HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect() override;

    // Brings the CPU memory up to a newer GL content (before any CPU read).
    void SyncCpu();
    // The CPU memory changed: the GL mirror is behind now.
    void TouchCpu() { ++cpuStamp; }

    uint8_t* Row(UINT y) { return bits.data() + size_t(y) * pitch; }
    uint8_t* At(UINT x, UINT y) { return Row(y) + size_t(x) * (FormatBits(format) / 8); }
    bool ReadArgb(UINT x, UINT y, D3DCOLOR* c);
    bool WriteArgb(UINT x, UINT y, D3DCOLOR c);

    D3DFORMAT format;
    UINT width, height;
    DWORD usage;
    D3DPOOL pool;
    bool lockable;
    bool dynamic;
    D3DRESOURCETYPE containerType;  // SURFACE, TEXTURE or CUBETEXTURE
    UINT pitch;
    ZeroedBytes bits;
    bool locked = false;
    DWORD lockFlags = 0;
    // The texture (or cube texture) this is a level of, with its place there.
    const void* container = nullptr;
    UINT level = 0, face = 0;
    uint64_t cpuStamp = 1;     // advanced by every CPU write
    bool gpuNewer = false;     // GL drew into it after the CPU memory was last brought up
    bool counted = false;      // a stand-alone default-pool surface counted by the device
    bool holdsDevice = false;  // a stand-alone surface holding a device reference
};

class Texture : public DeviceChild<IDirect3DTexture9> {
public:
    Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    ~Texture() override;
    bool Answers(REFIID riid) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return DWORD(levels.size()); }
    void GenerateMipSubLevels() override;
    HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
    HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect(UINT Level) override;

    D3DPOOL pool;
    DWORD usage;
    uint64_t bytes = 0;
    std::vector<std::unique_ptr<Surface>> levels;
};

class CubeTexture : public DeviceChild<IDirect3DCubeTexture9> {
public:
    CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    ~CubeTexture() override;
    bool Answers(REFIID riid) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
    DWORD GetLevelCount() override { return levelCount; }
    void GenerateMipSubLevels() override;
    HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppCubeMapSurface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                     DWORD Flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) override;

    D3DPOOL pool;
    DWORD usage;
    UINT levelCount;
    uint64_t bytes = 0;
    std::vector<std::unique_ptr<Surface>> faces[6];
};

// Vertex and index buffers share their memory and lock rules.
struct BufferMemory {
    DWORD usage;
    D3DPOOL pool;
    ZeroedBytes bytes;
    bool locked = false;
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT Unlock();
    // What changed since the GL mirror was last uploaded: the byte range CPU
    // locks wrote.
    uint64_t stamp = 1;
    size_t dirtyBegin = 0, dirtyEnd = 0;
    void Uploaded() { dirtyBegin = dirtyEnd = 0; }

private:
    size_t lockBegin = 0, lockEnd = 0;
    DWORD lockFlags = 0;
};

// A vertex or index buffer: zeroed memory of `length` bytes, counted
// towards the device's default pool while it lives (resources.cpp makes
// the two kinds).
template <class Base>
class BufferObject : public DeviceChild<Base> {
public:
    BufferObject(Device* device, UINT length, DWORD usage, D3DPOOL pool);
    ~BufferObject() override;
    HRESULT Unlock() override { return memory.Unlock(); }

    BufferMemory memory;
};

class VertexBuffer : public BufferObject<IDirect3DVertexBuffer9> {
public:
    VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
    bool Answers(REFIID riid) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override;

    DWORD fvf;
};

class IndexBuffer : public BufferObject<IDirect3DIndexBuffer9> {
public:
    IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);
    bool Answers(REFIID riid) override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* pDesc) override;

    D3DFORMAT format;
};

class VertexDeclaration : public DeviceChild<IDirect3DVertexDeclaration9> {
public:
    VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements);
    ~VertexDeclaration() override;
    bool Answers(REFIID riid) override;
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;

    std::vector<D3DVERTEXELEMENT9> elements;  // with the end marker
};

// Copies a shader's tokens to pData when it holds *pSizeOfData bytes (NULL
// asks the size only); *pSizeOfData gets the size in bytes.
HRESULT CopyShaderTokens(const std::vector<DWORD>& tokens, void* pData, UINT* pSizeOfData);

// Vertex and pixel shaders keep and hand back their token stream alike.
template <class Base>
class ShaderObject : public DeviceChild<Base> {
public:
    ShaderObject(Device* owner, std::vector<DWORD> tokens_) : DeviceChild<Base>(owner), tokens(std::move(tokens_)) {}
    HRESULT GetFunction(void* pData, UINT* pSizeOfData) override {
        return CopyShaderTokens(tokens, pData, pSizeOfData);
    }
    std::vector<DWORD> tokens;
};

class VertexShader : public ShaderObject<IDirect3DVertexShader9> {
public:
    VertexShader(Device* device, std::vector<DWORD> tokens);
    ~VertexShader() override;
    bool Answers(REFIID riid) override;
};

class PixelShader : public ShaderObject<IDirect3DPixelShader9> {
public:
    PixelShader(Device* device, std::vector<DWORD> tokens);
    ~PixelShader() override;
    bool Answers(REFIID riid) override;
};

class SwapChain : public DeviceChild<IDirect3DSwapChain9> {
public:
    SwapChain(Device* device, const D3DPRESENT_PARAMETERS& pp, bool implicitChain);
    ~SwapChain() override;
    bool Answers(REFIID riid) override;
    HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride, const void* pDirtyRegion,
                    DWORD dwFlags) override;
    HRESULT GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE Type, IDirect3DSurface9** ppBackBuffer) override;
    HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* pPresentationParameters) override;

    // Keeps what the back buffer holds now as the presented frame: a GL copy
    // when the renderer drew it last, else a copy of its bytes. Nothing is
    // converted yet. Copies nothing when no one will read the frame (frames
    // not kept, see ksd3d::SetKeepPresentedFrames, and a backend that shows
    // none). False when the back buffer is locked or its format has no
    // colour meaning.
    bool KeepPresented();
    // The last presented frame as A8R8G8B8 values, converted on the first
    // ask after each present; false when it cannot be read or was not kept.
    bool PresentedImage(const Image** out);

    D3DPRESENT_PARAMETERS params;
    std::unique_ptr<Surface> backBuffer;
    UINT presentCount = 0;
    bool additional;

private:
    struct Shown {
        bool kept = false;       // the last present kept its frame
        bool inGl = false;       // the renderer holds the copy
        bool converted = false;  // image holds the frame
        ZeroedBytes bytes;       // the copy of the back buffer's memory
        UINT pitch = 0;
        Image image;
    } shown_;
};

struct LightSlot {
    D3DLIGHT9 light;
    bool enabled;
};

class Device : public ComObject<IDirect3DDevice9> {
public:
    Device(Direct3D* d3d, UINT adapter, HWND focus, DWORD behaviour, const D3DPRESENT_PARAMETERS& pp);
    ~Device() override;
    bool Answers(REFIID riid) override;

    // Builds the swap chain, depth surface and default states for `pp`
    // (creation and Reset); false when the parameters are unusable.
    HRESULT ApplyPresentParameters(D3DPRESENT_PARAMETERS* pp);
    void SetDefaultStates();
    // Counts a call (every draw and state call passes here): by the address
    // of the name once a call site has been seen, so no string is compared.
    void Count(const char* method) {
        auto seen = countersByAddress.find(method);
        if (seen != countersByAddress.end()) {
            ++*seen->second;
            return;
        }
        auto found = calls.find(method);
        if (found == calls.end()) found = calls.emplace(method, 0u).first;
        ++found->second;
        countersByAddress.emplace(method, &found->second);
    }
    void ClearCounts() {
        countersByAddress.clear();
        calls.clear();
    }
    // Counts an explicit object of `bytes` in `pool` towards the default-pool
    // totals (objects in other pools are not counted); Uncount undoes it.
    void CountPool(D3DPOOL pool, uint64_t bytes) {
        if (pool != D3DPOOL_DEFAULT) return;
        defaultPoolObjects++;
        defaultPoolBytes += bytes;
    }
    void UncountPool(D3DPOOL pool, uint64_t bytes) {
        if (pool != D3DPOOL_DEFAULT) return;
        defaultPoolObjects--;
        defaultPoolBytes -= bytes;
    }
    // A resource going away: every binding of it is forgotten.
    void Forget(const void* object);
    const AdapterConfig& Adapter() const;
    HRESULT CheckResource(UINT width, UINT height, D3DFORMAT format, DWORD usage, D3DPOOL pool, uint64_t bytes,
                          D3DRESOURCETYPE type);
    // The transform set for `state`, or identity.
    const D3DMATRIX& TransformOr(DWORD state) const;
    HRESULT RecordDraw(DrawRecord::Kind kind, D3DPRIMITIVETYPE type, UINT primitiveCount, INT baseVertex, UINT minIndex,
                       UINT numVertices, UINT startIndex, UINT startVertex, const void* upVertices, UINT upStride,
                       const void* upIndices, D3DFORMAT upIndexFormat);
    DrawRecord& NewDrawRecord();

    // IDirect3DDevice9
    HRESULT TestCooperativeLevel() override;
    UINT GetAvailableTextureMem() override;
    HRESULT EvictManagedResources() override;
    HRESULT GetDirect3D(IDirect3D9** ppD3D9) override;
    HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override;
    HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS* pp, IDirect3DSwapChain9** pSwapChain) override;
    HRESULT GetSwapChain(UINT iSwapChain, IDirect3DSwapChain9** pSwapChain) override;
    HRESULT Reset(D3DPRESENT_PARAMETERS* pp) override;
    HRESULT Present(const RECT*, const RECT*, HWND, const void*) override;
    HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                          IDirect3DSurface9** ppBackBuffer) override;
    HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                          IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
    HRESULT CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override;
    HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                               IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override;
    HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
    HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                               DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                               HANDLE* pSharedHandle) override;
    HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                      DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface,
                                      HANDLE* pSharedHandle) override;
    HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                        IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
    HRESULT UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                          IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override;
    HRESULT StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface,
                        const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) override;
    HRESULT ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override;
    HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
    HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
    HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* pViewport) override;
    HRESULT SetScissorRect(const RECT* pRect) override;
    HRESULT GetScissorRect(RECT* pRect) override;
    HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) override;
    HRESULT GetMaterial(D3DMATERIAL9* pMaterial) override;
    HRESULT SetLight(DWORD Index, const D3DLIGHT9* pLight) override;
    HRESULT GetLight(DWORD Index, D3DLIGHT9* pLight) override;
    HRESULT LightEnable(DWORD Index, BOOL Enable) override;
    HRESULT GetLightEnable(DWORD Index, BOOL* pEnable) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
    HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
    HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
    HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
    HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
    HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
    HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
    HRESULT ValidateDevice(DWORD* pNumPasses) override;
    HRESULT SetPaletteEntries(UINT PaletteNumber, const PALETTEENTRY* pEntries) override;
    HRESULT GetPaletteEntries(UINT PaletteNumber, PALETTEENTRY* pEntries) override;
    HRESULT SetCurrentTexturePalette(UINT PaletteNumber) override;
    HRESULT GetCurrentTexturePalette(UINT* PaletteNumber) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE Type, INT BaseVertexIndex, UINT MinVertexIndex, UINT NumVertices,
                                 UINT startIndex, UINT primCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData,
                            UINT VertexStreamZeroStride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                   UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                   const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override;
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                    IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT SetFVF(DWORD FVF) override;
    HRESULT GetFVF(DWORD* pFVF) override;
    HRESULT CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) override;
    HRESULT GetVertexShader(IDirect3DVertexShader9** ppShader) override;
    HRESULT SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
    HRESULT GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
    HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                            UINT Stride) override;
    HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                            UINT* pStride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
    HRESULT GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;
    HRESULT CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) override;
    HRESULT GetPixelShader(IDirect3DPixelShader9** ppShader) override;
    HRESULT SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
    HRESULT GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;

    Direct3D* d3d;
    UINT adapter;
    HWND focusWindow;
    DWORD behaviour;
    D3DCAPS9 caps;
    DeviceState state = DeviceState::Ok;
    D3DPRESENT_PARAMETERS params{};
    std::unique_ptr<SwapChain> chain;    // the implicit swap chain 0
    std::unique_ptr<Surface> autoDepth;  // the automatic depth-stencil surface
    int defaultPoolObjects = 0;          // explicit default-pool objects alive
    uint64_t defaultPoolBytes = 0;
    bool inScene = false;

    DWORD renderStates[KS_D3D_RENDERSTATE_COUNT];
    DWORD stageStates[KS_D3D_STAGE_COUNT][KS_D3D_STAGESTATE_COUNT];
    DWORD samplerStates[KS_D3D_STAGE_COUNT][KS_D3D_SAMPLERSTATE_COUNT];
    IDirect3DBaseTexture9* textures[KS_D3D_STAGE_COUNT];
    struct StreamBinding {
        VertexBuffer* buffer;
        UINT offset, stride;
    } streams[4];
    IndexBuffer* indices = nullptr;
    VertexDeclaration* declaration = nullptr;
    DWORD fvf = 0;
    VertexShader* vertexShader = nullptr;
    PixelShader* pixelShader = nullptr;
    std::vector<float> vsConstants, psConstants;
    std::map<DWORD, D3DMATRIX> transforms;
    D3DVIEWPORT9 viewport{};
    RECT scissor{};
    D3DMATERIAL9 material{};
    std::map<DWORD, LightSlot> lights;
    std::map<UINT, std::array<PALETTEENTRY, 256>> palettes;
    UINT currentPalette = 0xFFFF;
    Surface* renderTargets[4] = {};
    Surface* depthStencil = nullptr;

    uint64_t paletteStamp = 0;  // advanced by SetPaletteEntries
    // Advanced by the calls that change what the renderer's uniforms hold:
    // transforms, viewport, targets, the render and stage states read as
    // uniform values (when they change); lights and the material; shader
    // constants.
    uint64_t frameSerial = 1, lightSerial = 1, constantSerial = 1;
    // Advanced by every change of what the renderer's fixed-function program
    // is generated from: vertex input, shaders bound, the render states,
    // stage operations and texture kinds, enabled lights' types, the
    // projection.
    uint64_t keySerial = 1;

    std::vector<DrawRecord> draws;
    std::vector<DrawRecord> spareDraws;  // records given up by ClearDraws, used again
    static constexpr size_t kMaxSpareDraws = 4096;
    std::map<std::string, UINT, std::less<>> calls;
    std::unordered_map<const char*, UINT*> countersByAddress;  // into calls
    // Draws through OpenGL; null when the device only records (a build
    // without EGL, or KS_D3D9_RENDER=record).
    std::unique_ptr<gl::Renderer> renderer;
    // Makes the renderer (creation); false with *error when drawing was
    // asked for and no context can be made.
    bool StartRenderer(HWND window, std::string* error);
};

class Direct3D : public ComObject<IDirect3D9> {
public:
    Direct3D();
    ~Direct3D() override;
    bool Answers(REFIID riid) override;
    UINT GetAdapterCount() override;
    HRESULT GetAdapterIdentifier(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) override;
    UINT GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) override;
    HRESULT EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) override;
    HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override;
    HRESULT CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
                            BOOL bWindowed) override;
    HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                              D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override;
    HRESULT CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat, BOOL Windowed,
                                       D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels) override;
    HRESULT CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                   D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) override;
    HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override;
    HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                         D3DPRESENT_PARAMETERS* pPresentationParameters,
                         IDirect3DDevice9** ppReturnedDeviceInterface) override;

    // The configuration as it stood when the object was created.
    Config config;
};

// Helpers shared by the implementation files.
bool ListHas(const std::vector<D3DFORMAT>& list, D3DFORMAT format);
Surface* AsSurface(IDirect3DSurface9* surface);
bool ReadSurfaceImage(Surface* s, Image* out);

}  // namespace ksd3d
