// Surfaces, textures, buffers, declarations, shaders and swap chains of the
// stand-in device.
#include <algorithm>

#include "d3d9/gl/renderer.h"
#include "d3d9/objects.h"
#include "platform/backend.h"

namespace ksd3d {

// Implements the Direct3D 9 objects that hold memory or shader data, plus the swap chain that
// presents. Pixels and vertices live in CPU byte blocks; a surface also has a gpuNewer flag, and
// when it is set SyncCpu downloads the pixels through the device's renderer before the CPU reads
// them. Texture levels are surfaces that count references on their texture, and textures, buffers,
// declarations and shaders each hold one reference on the device. Destructors therefore finish
// everything that needs the device before they release it. Locks and Present first ask TakeFault
// whether a test wants them to fail.
int g_liveObjects = 0;

HRESULT HandOutDevice(Device* device, IDirect3DDevice9** ppDevice) { return HandOut(device, ppDevice); }

// The last step of a child's destructor. Forget must come before Release, because Release may drop
// the last reference and destroy the device. For the same reason nothing may use the device after
// this call.
void LeaveDevice(Device* device, const void* object) {
    device->Forget(object);
    device->Release();
}

// ---- Surface ------------------------------------------------------------------

Surface::Surface(Device* device_, D3DFORMAT format_, UINT width_, UINT height_, DWORD usage_, D3DPOOL pool_,
                 bool lockable_, D3DRESOURCETYPE containerType_)
    : DeviceChild(device_),
      format(format_),
      width(width_),
      height(height_),
      usage(usage_),
      pool(pool_),
      lockable(lockable_),
      dynamic((usage_ & D3DUSAGE_DYNAMIC) != 0),
      containerType(containerType_) {
    // For a block-compressed format a row here is a row of blocks, which is why the size comes
    // from FormatRows and not from the height. The block is zeroed, so a new surface reads as zero
    // bytes until something is written.
    pitch = FormatPitch(format, width);
    bits = ZeroedBytes(size_t(pitch) * FormatRows(format, height));
}

// Each step has its own condition, since a surface may belong to a texture or swap chain that does
// the pool counting and holds the device for it. The byte count is read from bits, which still
// exists while this body runs, and the device is released last.
Surface::~Surface() {
    if (device) device->Forget(this);
    if (counted) device->UncountPool(D3DPOOL_DEFAULT, bits.size());
    if (holdsDevice) device->Release();
}

bool Surface::Answers(REFIID riid) {
    return KsGuidEqual(riid, IID_IDirect3DSurface9) || KsGuidEqual(riid, IID_IDirect3DResource9);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    pDesc->Format = format;
    pDesc->Type = D3DRTYPE_SURFACE;
    pDesc->Usage = usage;
    pDesc->Pool = pool;
    pDesc->MultiSampleType = D3DMULTISAMPLE_NONE;
    pDesc->MultiSampleQuality = 0;
    pDesc->Width = width;
    pDesc->Height = height;
    return D3D_OK;
}

// Hands out a pointer straight into bits, so there is no copy to write back at unlock. Only one
// lock may be open at a time, whatever its rectangle. The output is cleared before the checks, so
// a refused lock leaves a null pointer and a zero pitch behind.
HRESULT Surface::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    if (!pLockedRect) return D3DERR_INVALIDCALL;
    pLockedRect->pBits = nullptr;
    pLockedRect->Pitch = 0;
    if (locked || !lockable) return D3DERR_INVALIDCALL;
    // Discard is accepted only on a surface made with D3DUSAGE_DYNAMIC.
    if ((Flags & D3DLOCK_DISCARD) && !dynamic) return D3DERR_INVALIDCALL;
    HRESULT fault = TakeFault(Fault::Lock);
    if (fault != S_OK) return fault;
    // Brings drawn pixels back before the caller sees the memory. It stands after the fault check,
    // so an injected failure costs no download and leaves gpuNewer as it was.
    SyncCpu();
    UINT x = 0, y = 0;
    if (pRect) {
        // Right and bottom are exclusive: on a 64 x 64 surface, 0,0,64,64 is the whole of it,
        // while an empty or reversed rectangle is refused.
        if (pRect->left < 0 || pRect->top < 0 || pRect->right > LONG(width) || pRect->bottom > LONG(height) ||
            pRect->left >= pRect->right || pRect->top >= pRect->bottom)
            return D3DERR_INVALIDCALL;
        x = UINT(pRect->left);
        y = UINT(pRect->top);
        const FormatInfo* f = FindFormat(format);
        // A compressed surface can only be addressed by whole 4 x 4 blocks. The OR tests both
        // corner coordinates at once: x = 4, y = 6 gives 6, whose low two bits are not zero, so
        // the lock fails. Right and bottom are not held to this.
        if (f && f->blockBytes && ((x | y) & 3)) return D3DERR_INVALIDCALL;
    }
    const FormatInfo* f = FindFormat(format);
    // Pixel coordinates become block coordinates. With 8-byte blocks, x = 8 and y = 4 land one
    // pitch plus 2 * 8 = 16 bytes into the data.
    if (f && f->blockBytes)
        pLockedRect->pBits = bits.data() + size_t(y / 4) * pitch + size_t(x / 4) * f->blockBytes;
    else
        pLockedRect->pBits = At(x, y);
    pLockedRect->Pitch = INT(pitch);
    locked = true;
    lockFlags = Flags;
    return D3D_OK;
}

HRESULT Surface::UnlockRect() {
    if (!locked) return D3DERR_INVALIDCALL;
    locked = false;
    // lockFlags was stored by LockRect for this test: a read-only lock changes no pixels, so
    // TouchCpu is called only for the other locks.
    if (!(lockFlags & D3DLOCK_READONLY)) TouchCpu();
    return D3D_OK;
}

// Must run before any CPU read of bits that should see what the renderer drew. It is cheap to
// repeat, because the first call clears the flag. With no renderer the flag is still cleared and
// the bytes stand as they are.
void Surface::SyncCpu() {
    if (!gpuNewer) return;
    gpuNewer = false;
    if (device && device->renderer) device->renderer->Download(this);
}

bool Surface::ReadArgb(UINT x, UINT y, D3DCOLOR* c) { return PixelToArgb(format, At(x, y), c); }
bool Surface::WriteArgb(UINT x, UINT y, D3DCOLOR c) { return ArgbToPixel(format, c, At(x, y)); }

Surface* AsSurface(IDirect3DSurface9* surface) { return static_cast<Surface*>(surface); }

// ---- Textures --------------------------------------------------------------

namespace {
// Halves both sides, never below 1, until both are 1, and counts the top level too. 8 x 2 goes to
// 4 x 1, 2 x 1 and 1 x 1, which makes 4 levels.
UINT FullChain(UINT w, UINT h) {
    UINT n = 1;
    while (w > 1 || h > 1) {
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
        ++n;
    }
    return n;
}

// The number of levels a w x h texture gets when `requested` are asked for
// (0 or too many: the full chain; an automatic mipmap keeps only the top).
UINT ChainLength(UINT w, UINT h, UINT requested, DWORD usage) {
    const UINT full = FullChain(w, h);
    // This overrides the caller's number before the range check. For 8 x 2 without the flag, a
    // request of 3 gives 3, while 0 or 9 gives the full 4.
    if (usage & D3DUSAGE_AUTOGENMIPMAP) requested = 1;
    return requested == 0 || requested > full ? full : requested;
}

// Builds `count` levels from w x h down, owned by (and counting towards)
// `owner`; answers the bytes they take.
uint64_t BuildChain(std::vector<std::unique_ptr<Surface>>* chain, Device* device, IUnknown* owner,
                    const void* containerObject, UINT face, D3DFORMAT format, UINT w, UINT h, UINT count, DWORD usage,
                    D3DPOOL pool, D3DRESOURCETYPE container) {
    // Default-pool levels can be locked only when dynamic, and render targets and depth surfaces
    // not at all, even if dynamic. Surface::LockRect enforces the result.
    bool lockable = pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
    if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) lockable = false;
    uint64_t bytes = 0;
    for (UINT i = 0; i < count; ++i) {
        chain->emplace_back(new Surface(device, format, w, h, usage, pool, lockable, container));
        // A plain pointer, not a counted reference: the texture owns its levels through the chain,
        // and a counted one would keep the texture alive for ever.
        chain->back()->owner_ = owner;
        chain->back()->container = containerObject;
        chain->back()->level = i;
        chain->back()->face = face;
        bytes += chain->back()->bits.size();
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    return bytes;
}
}  // namespace

Texture::Texture(Device* device_, UINT width, UINT height, UINT levelCount, DWORD usage_, D3DFORMAT format,
                 D3DPOOL pool_)
    : DeviceChild(device_), pool(pool_), usage(usage_) {
    // The surfaces are built before the device is referenced and the pool counted. If an
    // allocation throws, ~Texture does not run, so neither of those two steps is left without its
    // counterpart.
    bytes = BuildChain(&levels, device, this, this, 0, format, width, height,
                       ChainLength(width, height, levelCount, usage), usage, pool, D3DRTYPE_TEXTURE);
    device->AddRef();
    device->CountPool(pool, bytes);
}

// The levels go first, because each Surface destructor calls Forget on the device, which must
// still be alive. The pool is reduced by the stored total, as the surfaces can no longer be asked
// for their sizes.
Texture::~Texture() {
    levels.clear();
    device->UncountPool(pool, bytes);
    LeaveDevice(device, this);
}

bool Texture::Answers(REFIID riid) {
    return KsGuidEqual(riid, IID_IDirect3DTexture9) || KsGuidEqual(riid, IID_IDirect3DBaseTexture9) ||
           KsGuidEqual(riid, IID_IDirect3DResource9);
}

// Only tells the renderer; no lower level is computed into CPU memory here. With
// D3DUSAGE_AUTOGENMIPMAP there is no surface below the top one to hold it.
void Texture::GenerateMipSubLevels() {
    if (device->renderer) device->renderer->MipsChanged(this);
}

HRESULT Texture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
    if (Level >= levels.size()) return D3DERR_INVALIDCALL;
    return levels[Level]->GetDesc(pDesc);
}

HRESULT Texture::GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) {
    if (!ppSurfaceLevel) return D3DERR_INVALIDCALL;
    *ppSurfaceLevel = nullptr;
    if (Level >= levels.size()) return D3DERR_INVALIDCALL;
    *ppSurfaceLevel = levels[Level].get();
    // The reference is taken on the texture, not on the level, since a level counts towards its
    // owner. A caller holding only the surface thereby keeps the whole texture alive.
    AddRef();
    return D3D_OK;
}

HRESULT Texture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    if (Level >= levels.size()) return D3DERR_INVALIDCALL;
    return levels[Level]->LockRect(pLockedRect, pRect, Flags);
}

HRESULT Texture::UnlockRect(UINT Level) {
    if (Level >= levels.size()) return D3DERR_INVALIDCALL;
    return levels[Level]->UnlockRect();
}

// Builds six chains of equal length and size, one for each face. levelCount is settled in the
// initialiser list and later serves as the bound for each face, so the faces must stay equally
// long.
CubeTexture::CubeTexture(Device* device_, UINT edge, UINT levelCount_, DWORD usage_, D3DFORMAT format, D3DPOOL pool_)
    : DeviceChild(device_), pool(pool_), usage(usage_), levelCount(ChainLength(edge, edge, levelCount_, usage_)) {
    for (UINT f = 0; f < 6; ++f)
        bytes += BuildChain(&faces[f], device, this, this, f, format, edge, edge, levelCount, usage, pool,
                            D3DRTYPE_CUBETEXTURE);
    device->AddRef();
    device->CountPool(pool, bytes);
}

CubeTexture::~CubeTexture() {
    for (auto& f : faces) f.clear();
    device->UncountPool(pool, bytes);
    LeaveDevice(device, this);
}

bool CubeTexture::Answers(REFIID riid) {
    return KsGuidEqual(riid, IID_IDirect3DCubeTexture9) || KsGuidEqual(riid, IID_IDirect3DBaseTexture9) ||
           KsGuidEqual(riid, IID_IDirect3DResource9);
}

void CubeTexture::GenerateMipSubLevels() {
    if (device->renderer) device->renderer->MipsChanged(this);
}

HRESULT CubeTexture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
    if (Level >= levelCount) return D3DERR_INVALIDCALL;
    // Face 0 answers for the others, since the constructor gives the same format, size and usage
    // to each face.
    return faces[0][Level]->GetDesc(pDesc);
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppSurface) {
    if (!ppSurface) return D3DERR_INVALIDCALL;
    *ppSurface = nullptr;
    // Both indexes are checked before faces is touched. The output is already null by now, so a
    // bad face or level leaves no stale pointer.
    if (FaceType > 5 || Level >= levelCount) return D3DERR_INVALIDCALL;
    *ppSurface = faces[FaceType][Level].get();
    AddRef();
    return D3D_OK;
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                              DWORD Flags) {
    if (FaceType > 5 || Level >= levelCount) return D3DERR_INVALIDCALL;
    return faces[FaceType][Level]->LockRect(pLockedRect, pRect, Flags);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) {
    if (FaceType > 5 || Level >= levelCount) return D3DERR_INVALIDCALL;
    return faces[FaceType][Level]->UnlockRect();
}

// ---- Buffers -------------------------------------------------------------------

HRESULT BufferMemory::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    if (!data) return D3DERR_INVALIDCALL;
    *data = nullptr;
    // One lock at a time, as for surfaces, because lockBegin, lockEnd and lockFlags have room for
    // a single range.
    if (locked) return D3DERR_INVALIDCALL;
    // Discard and no-overwrite promise something only a dynamic buffer can keep.
    if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !(usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
    // Must precede the subtraction below, which would wrap for an offset past the end. An offset
    // equal to the size passes, and with size 0 it gives an empty lock.
    if (offset > bytes.size()) return D3DERR_INVALIDCALL;
    // Size 0 means everything from the offset on: offset 40 in a 100-byte buffer locks 60 bytes.
    if (size == 0) size = UINT(bytes.size()) - offset;
    // Added in 64 bits because a 32-bit sum can wrap: offset 16 with size 0xFFFFFFF0 would come to
    // 0 and pass.
    if (uint64_t(offset) + size > bytes.size()) return D3DERR_INVALIDCALL;
    HRESULT fault = TakeFault(Fault::Lock);
    if (fault != S_OK) return fault;
    *data = bytes.data() + offset;
    locked = true;
    lockBegin = offset;
    lockEnd = size_t(offset) + size;
    lockFlags = flags;
    return D3D_OK;
}

// Merges the locked range into one dirty range. An end not above the begin means nothing is dirty
// yet. Otherwise the range grows to span both: 0 to 16 and 64 to 96 become 0 to 96, including the
// untouched gap. Read-only locks change neither the range nor the stamp.
HRESULT BufferMemory::Unlock() {
    if (!locked) return D3DERR_INVALIDCALL;
    locked = false;
    if (lockFlags & D3DLOCK_READONLY) return D3D_OK;
    if (dirtyEnd <= dirtyBegin) {
        dirtyBegin = lockBegin;
        dirtyEnd = lockEnd;
    } else {
        dirtyBegin = std::min(dirtyBegin, lockBegin);
        dirtyEnd = std::max(dirtyEnd, lockEnd);
    }
    // Goes up with each writable unlock, so a holder of an older value can tell that the contents
    // may have changed.
    ++stamp;
    return D3D_OK;
}

template <class Base>
BufferObject<Base>::BufferObject(Device* device_, UINT length, DWORD usage, D3DPOOL pool) : DeviceChild<Base>(device_) {
    memory.usage = usage;
    memory.pool = pool;
    // Allocated before the device reference is taken: if it throws, the destructor does not run
    // and there is no reference to give back.
    memory.bytes = ZeroedBytes(length);
    this->device->AddRef();
    this->device->CountPool(pool, length);
}

template <class Base>
BufferObject<Base>::~BufferObject() {
    // memory is a member and still intact in this body, so its size can be read here. LeaveDevice
    // comes last because the device may die with it.
    this->device->UncountPool(memory.pool, memory.bytes.size());
    LeaveDevice(this->device, this);
}

// The template's constructor and destructor bodies stand in this source file, so they are
// instantiated here for code elsewhere to link against. A buffer with another base interface needs
// its own line.
template class BufferObject<IDirect3DVertexBuffer9>;
template class BufferObject<IDirect3DIndexBuffer9>;

VertexBuffer::VertexBuffer(Device* device_, UINT length, DWORD usage, DWORD fvf_, D3DPOOL pool)
    : BufferObject(device_, length, usage, pool), fvf(fvf_) {}

bool VertexBuffer::Answers(REFIID riid) {
    return KsGuidEqual(riid, IID_IDirect3DVertexBuffer9) || KsGuidEqual(riid, IID_IDirect3DResource9);
}

HRESULT VertexBuffer::Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) {
    // Counted before the arguments are checked, so refused locks count as calls too.
    device->Count("VertexBuffer::Lock");
    return memory.Lock(OffsetToLock, SizeToLock, ppbData, Flags);
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    pDesc->Format = D3DFMT_VERTEXDATA;
    pDesc->Type = D3DRTYPE_VERTEXBUFFER;
    pDesc->Usage = memory.usage;
    pDesc->Pool = memory.pool;
    pDesc->Size = UINT(memory.bytes.size());
    pDesc->FVF = fvf;
    return D3D_OK;
}

IndexBuffer::IndexBuffer(Device* device_, UINT length, DWORD usage, D3DFORMAT format_, D3DPOOL pool)
    : BufferObject(device_, length, usage, pool), format(format_) {}

bool IndexBuffer::Answers(REFIID riid) {
    return KsGuidEqual(riid, IID_IDirect3DIndexBuffer9) || KsGuidEqual(riid, IID_IDirect3DResource9);
}

HRESULT IndexBuffer::Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) {
    device->Count("IndexBuffer::Lock");
    return memory.Lock(OffsetToLock, SizeToLock, ppbData, Flags);
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* pDesc) {
    if (!pDesc) return D3DERR_INVALIDCALL;
    pDesc->Format = format;
    pDesc->Type = D3DRTYPE_INDEXBUFFER;
    pDesc->Usage = memory.usage;
    pDesc->Pool = memory.pool;
    pDesc->Size = UINT(memory.bytes.size());
    return D3D_OK;
}

// ---- Declarations and shaders -----------------------------------------------------

VertexDeclaration::VertexDeclaration(Device* device_, std::vector<D3DVERTEXELEMENT9> elements_)
    : DeviceChild(device_), elements(std::move(elements_)) {
    device->AddRef();
}

VertexDeclaration::~VertexDeclaration() { LeaveDevice(device, this); }

bool VertexDeclaration::Answers(REFIID riid) { return KsGuidEqual(riid, IID_IDirect3DVertexDeclaration9); }

// Meant to be called twice: with a null pElement it gives only the count, then it copies. The
// incoming count is not read, so pElement must have room for every element.
HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) {
    if (!pNumElements) return D3DERR_INVALIDCALL;
    *pNumElements = UINT(elements.size());
    if (pElement) std::copy(elements.begin(), elements.end(), pElement);
    return D3D_OK;
}

// Sizes are in bytes: three tokens need 12. A null pData just asks for the size. A buffer that is
// too small fails before anything is written, and *pSizeOfData then keeps the caller's value.
HRESULT CopyShaderTokens(const std::vector<DWORD>& tokens, void* pData, UINT* pSizeOfData) {
    if (!pSizeOfData) return D3DERR_INVALIDCALL;
    UINT size = UINT(tokens.size() * sizeof(DWORD));
    if (pData) {
        if (*pSizeOfData < size) return D3DERR_INVALIDCALL;
        std::memcpy(pData, tokens.data(), size);
    }
    *pSizeOfData = size;
    return D3D_OK;
}

VertexShader::VertexShader(Device* device_, std::vector<DWORD> tokens_) : ShaderObject(device_, std::move(tokens_)) {
    device->AddRef();
}
VertexShader::~VertexShader() { LeaveDevice(device, this); }
bool VertexShader::Answers(REFIID riid) { return KsGuidEqual(riid, IID_IDirect3DVertexShader9); }

PixelShader::PixelShader(Device* device_, std::vector<DWORD> tokens_) : ShaderObject(device_, std::move(tokens_)) {
    device->AddRef();
}
PixelShader::~PixelShader() { LeaveDevice(device, this); }
bool PixelShader::Answers(REFIID riid) { return KsGuidEqual(riid, IID_IDirect3DPixelShader9); }

// ---- Swap chains ------------------------------------------------------------------

SwapChain::SwapChain(Device* device_, const D3DPRESENT_PARAMETERS& pp, bool implicitChain)
    : DeviceChild(device_), params(pp), additional(!implicitChain) {
    bool lockable = (pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
    backBuffer.reset(new Surface(device, pp.BackBufferFormat, pp.BackBufferWidth, pp.BackBufferHeight,
                                 D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, lockable, D3DRTYPE_SURFACE));
    if (implicitChain) {
        implicit_ = true;
        refs_ = 0;
        backBuffer->implicit_ = true;
        backBuffer->refs_ = 0;
    } else {
        backBuffer->owner_ = this;
        device->AddRef();
        device->CountPool(D3DPOOL_DEFAULT, backBuffer->bits.size());
    }
}

// The pool is reduced while the back buffer can still give its size. The buffer is then destroyed
// before the device is released, since ~Surface calls the device.
SwapChain::~SwapChain() {
    if (additional) device->UncountPool(D3DPOOL_DEFAULT, backBuffer->bits.size());
    device->Forget(this);
    backBuffer.reset();
    if (additional) device->Release();
}

bool SwapChain::Answers(REFIID riid) { return KsGuidEqual(riid, IID_IDirect3DSwapChain9); }

// The state is tested before TakeFault, so a lost device does not use up an injected Present
// failure. presentCount rises only when the whole call succeeds.
HRESULT SwapChain::Present(const RECT*, const RECT*, HWND, const void*, DWORD) {
    device->Count("SwapChain::Present");
    if (device->state != DeviceState::Ok) return D3DERR_DEVICELOST;
    HRESULT fault = TakeFault(Fault::Present);
    if (fault != S_OK) return fault;
    if (!KeepPresented()) return D3DERR_INVALIDCALL;
    ++presentCount;
    return D3D_OK;
}

// Records the frame for PresentedImage but leaves the conversion to ARGB until someone asks. The
// frame stays in GL if the renderer can capture it; otherwise the back buffer's bytes are copied.
// Returns false, with the previous frame untouched, if the buffer is locked or its format cannot
// be converted.
bool SwapChain::KeepPresented() {
    Surface* s = backBuffer.get();
    D3DCOLOR probe;
    const uint8_t zero[16] = {};
    // Converts one pixel of zeros just to learn whether the format is supported; the colour is
    // thrown away.
    if (s->locked || !PixelToArgb(s->format, zero, &probe)) return false;
    shown_.converted = false;
    shown_.image.width = s->width;
    shown_.image.height = s->height;
    shown_.image.format = s->format;
    // A headless run that reads no frame back (the program's) skips the copy.
    shown_.kept = KeepPresentedFrames() || PlatformGetBackend()->WantsPresentedFrames();
    shown_.inGl = false;
    if (!shown_.kept) return true;
    // Capturing is tried only while the renderer holds the newer pixels. When it works, the
    // download in SyncCpu is avoided.
    shown_.inGl = s->gpuNewer && device->renderer && device->renderer->CapturePresented(this, s);
    if (shown_.inGl) return true;
    s->SyncCpu();
    // A real copy, because the next frame will be drawn over the back buffer.
    shown_.bytes = s->bits;
    shown_.pitch = s->pitch;
    return true;
}

// Converts on first use and keeps the result. The answer points into shown_, which the next
// present changes, so a caller that needs it longer must copy it, as LastPresented does.
bool SwapChain::PresentedImage(const Image** out) {
    if (!shown_.kept) return false;
    Image& image = shown_.image;
    if (!shown_.converted) {
        const UINT w = image.width, h = image.height;
        image.argb.resize(size_t(w) * h);
        if (shown_.inGl) {
            // On failure converted stays false, so a later call tries again.
            if (!device->renderer->ReadPresented(this, image.argb.data())) return false;
            // GL holds colours as it drew them; the frame is what the back
            // buffer's own format keeps of them.
            if (image.format != D3DFMT_A8R8G8B8) {
                std::vector<uint8_t> row(FormatPitch(image.format, w));
                for (UINT y = 0; y < h; ++y) {
                    D3DCOLOR* line = image.argb.data() + size_t(y) * w;
                    RowFromArgb(image.format, line, row.data(), w);
                    RowToArgb(image.format, row.data(), line, w);
                }
            }
        } else {
            for (UINT y = 0; y < h; ++y)
                RowToArgb(image.format, shown_.bytes.data() + size_t(y) * shown_.pitch,
                          image.argb.data() + size_t(y) * w, w);
        }
        shown_.converted = true;
    }
    *out = &image;
    return true;
}

HRESULT SwapChain::GetBackBuffer(UINT iBackBuffer, D3DBACKBUFFER_TYPE, IDirect3DSurface9** ppBackBuffer) {
    if (!ppBackBuffer) return D3DERR_INVALIDCALL;
    *ppBackBuffer = nullptr;
    if (iBackBuffer != 0) return D3DERR_INVALIDCALL;
    *ppBackBuffer = backBuffer.get();
    // Taken on the surface itself, which suits both kinds of chain: an additional chain's buffer
    // has the chain as owner, an implicit one has its own count.
    backBuffer->AddRef();
    return D3D_OK;
}

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = params;
    return D3D_OK;
}

}  // namespace ksd3d
