// The raster extension, the format tables, support checks, format choice,
// the raster list and palette records.
#include "d3d9/d9raster.h"

#include <cstring>

#include "d3d9/d9modules.h"
#include "graphics/gxerror.h"
#include "graphics/gxmemory.h"

namespace {

// Keeps the driver's raster bookkeeping in file-scope state: where the extension sits in a raster,
// what each format looks like, which rasters are listed and which palette numbers are free.
// Registration comes first, as it fills the format table and sets the offset that extension
// lookups need. Format choice asks the device what it supports, falls back step by step, and
// GxD9FormatPickFor stores the outcome in the raster. The list must be opened before rasters are
// added, and closing it also drops the palette pool and numbering.
int32_t g_extOffset = -1;

// Indexed by the low four bits of a raster's format byte, so the order is fixed: 0x200 is entry 2,
// R5G6B5 with 16 bits and no alpha.
const GxD9RasterFormatEntry kNibbles[11] = {
    {D3DFMT_UNKNOWN, 0, 0}, {D3DFMT_A1R5G5B5, 16, 1}, {D3DFMT_R5G6B5, 16, 0},   {D3DFMT_A4R4G4B4, 16, 1},
    {D3DFMT_L8, 8, 0},      {D3DFMT_A8R8G8B8, 32, 1}, {D3DFMT_X8R8G8B8, 32, 0}, {D3DFMT_D16, 16, 0},
    {D3DFMT_D24X8, 32, 0},  {D3DFMT_D32, 32, 0},      {D3DFMT_X1R5G5B5, 16, 0},
};

// Indexed by the D3DFORMAT number. Four-character codes such as the DXT formats are far above 127
// and have no entry.
GxD9FormatInfo g_info[128];

// Clearing first makes a format without a row read as no alpha, 0 bits and no raster format.
void BuildFormatInfo() {
    std::memset(g_info, 0, sizeof(g_info));
    struct Row {
        D3DFORMAT format;
        uint8_t alpha, bits;
        uint16_t raster;
    };
    // Each row is format, alpha, bits, raster format. Format 21, A8R8G8B8, has alpha, 32 bits and
    // raster format 0x500. Several depth formats share 0x700 or 0x900, so the way back from a
    // raster format is not unique. Every number must stay below 128 to fit the table.
    const Row rows[] = {
        {20, 0, 24, 0},     {21, 1, 32, 0x500}, {22, 0, 32, 0x600}, {23, 0, 16, 0x200}, {24, 0, 16, 0xA00},
        {25, 1, 16, 0x100}, {26, 1, 16, 0x300}, {27, 0, 8, 0},      {28, 1, 8, 0},      {29, 1, 16, 0},
        {30, 0, 16, 0},     {31, 1, 32, 0},     {32, 1, 32, 0},     {33, 0, 32, 0},     {34, 0, 32, 0},
        {35, 1, 32, 0},     {36, 1, 64, 0},     {40, 1, 16, 0},     {41, 0, 8, 0x2000}, {50, 0, 8, 0x400},
        {51, 1, 16, 0},     {52, 1, 8, 0},      {60, 0, 16, 0},     {61, 0, 16, 0},     {62, 0, 32, 0},
        {63, 0, 32, 0},     {64, 0, 32, 0},     {67, 1, 32, 0},     {70, 0, 16, 0x700}, {73, 0, 16, 0x700},
        {80, 0, 16, 0x700}, {71, 0, 32, 0x900}, {75, 0, 32, 0x900}, {77, 0, 32, 0x900}, {79, 0, 32, 0x900},
        {82, 0, 32, 0x900}, {83, 0, 32, 0x900}, {81, 0, 16, 0},     {110, 0, 64, 0},    {111, 0, 16, 0},
        {112, 0, 32, 0},    {113, 1, 64, 0},    {114, 0, 32, 0},    {115, 0, 64, 0},    {116, 1, 128, 0},
        {117, 0, 16, 0},
    };
    for (const Row& r : rows) g_info[r.format] = {r.alpha, r.bits, r.raster};
}

// The swap chain must start out null, because the destructor releases whatever it finds there.
void* ExtConstruct(void* object, int32_t offset, int32_t) {
    auto* ext = reinterpret_cast<GxD9RasterExt*>(static_cast<uint8_t*>(object) + offset);
    ext->swapChain = nullptr;
    return object;
}

// The extension owns one reference to its swap chain. Clearing the pointer afterwards makes a
// second run harmless.
void* ExtDestruct(void* object, int32_t offset, int32_t) {
    auto* ext = reinterpret_cast<GxD9RasterExt*>(static_cast<uint8_t*>(object) + offset);
    if (ext->swapChain) ext->swapChain->Release();
    ext->swapChain = nullptr;
    return object;
}

// The raster list and the palette records.
struct ListLink {
    // Not owned: removing a link or closing the list gives back the link alone.
    GxRaster* raster;
    ListLink* next;
};
GxBlockPool* g_linkPool = nullptr;
ListLink* g_list = nullptr;
GxBlockPool* g_palettePool = nullptr;
// A stack of palette numbers given back, handed out again last in, first out.
int32_t* g_freeNumbers = nullptr;
int32_t g_freeCount = 0, g_freeCapacity = 0;
// The next number never used so far; drawn on only when the stack is empty.
int32_t g_nextNumber = 0;

const uint32_t kListHint = gxHINTOBJECT | kGxD9MemoryTag;
const uint32_t kStackHint = gxHINTRESIZE | gxHINTOBJECT | kGxD9MemoryTag;

// Without a Direct3D object this fails, so every support test built on it answers no instead of
// using a null pointer. Support is asked for against the current display mode's format.
HRESULT Check(DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format) {
    GxD9DeviceState& s = S();
    if (!s.d3d) return D3DERR_INVALIDCALL;
    return s.d3d->CheckDeviceFormat(s.adapter, s.deviceType, s.mode.Format, usage, type, format);
}

GxBool Supported(D3DFORMAT f) { return GxD9FormatTextureOk(f); }

int32_t DisplayDepth() { return S().modeDepth; }

// 4444 when supported, else 1555.
int32_t FourOrOne() { return Supported(D3DFMT_A4R4G4B4) ? 0x300 : 0x100; }

}  // namespace

void GxD9Error(uint32_t code, const char* message) {
    GxErrorPostCode(gxPLUGINIDCORE, GxErrorCodePass(code, message), message);
}

// Null until registration has succeeded, so callers must test the result. The raster may be const,
// but the extension returned is writable.
GxD9RasterExt* GxD9RasterExtGet(const GxRaster* raster) {
    if (!raster || g_extOffset < 0) return nullptr;
    return reinterpret_cast<GxD9RasterExt*>(reinterpret_cast<uint8_t*>(const_cast<GxRaster*>(raster)) + g_extOffset);
}

// Four bits can hold up to 15 while the table ends at 10; anything beyond gives null.
const GxD9RasterFormatEntry* GxD9RasterFormatEntryGet(int32_t nibble) {
    return nibble >= 0 && nibble <= 10 ? &kNibbles[nibble] : nullptr;
}

const GxD9FormatInfo* GxD9FormatInfoGet(D3DFORMAT format) { return format < 128 ? &g_info[format] : nullptr; }

GxBool GxD9RasterExtensionRegister() {
    BuildFormatInfo();
    // The offset is stored only when valid, so after a failed registration extension lookups keep
    // returning null.
    int32_t offset =
        GxRasterAddExtension(int32_t(sizeof(GxD9RasterExt)), gxD9RASTERPLUGINID, ExtConstruct, ExtDestruct, nullptr);
    if (offset < 0) return GX_FALSE;
    g_extOffset = offset;
    return GX_TRUE;
}

// Runs from D16_LOCKABLE at 70 to D16 at 80; L16 follows at 81 and is a colour format.
GxBool GxD9IsDepthFormat(D3DFORMAT f) { return f >= 70 && f <= 80; }

D3DFORMAT GxD9RasterD3DFormat(const GxRaster* r) {
    // The format byte is the raster format shifted right by 8, hence the shifted masks. Either
    // palette bit wins over the pixel format: 0x25 gives P8, while 0x05 gives A8R8G8B8.
    if (r->format & (gxRASTERFORMATPAL8 >> 8) || r->format & (gxRASTERFORMATPAL4 >> 8)) return D3DFMT_P8;
    return kNibbles[(r->format & 0x0F) <= 10 ? (r->format & 0x0F) : 0].format;
}

// ---- Support checks ---------------------------------------------------------------

GxBool GxD9FormatTextureOk(D3DFORMAT f) { return SUCCEEDED(Check(0, D3DRTYPE_TEXTURE, f)) ? GX_TRUE : GX_FALSE; }

// The format must be renderable and also pair with the device's automatic depth buffer. The first
// check fails without a Direct3D object, which keeps the second call from using a null one.
GxBool GxD9FormatTargetOk(D3DFORMAT f) {
    GxD9DeviceState& s = S();
    if (FAILED(Check(D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, f))) return GX_FALSE;
    return SUCCEEDED(s.d3d->CheckDepthStencilMatch(s.adapter, s.deviceType, s.mode.Format, f,
                                                   s.present.AutoDepthStencilFormat))
               ? GX_TRUE
               : GX_FALSE;
}

// The pairing is turned round: the display mode's format plays the render target and the tested
// format is the depth buffer.
GxBool GxD9FormatDepthTextureOk(D3DFORMAT f) {
    GxD9DeviceState& s = S();
    if (FAILED(Check(D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, f))) return GX_FALSE;
    return SUCCEEDED(s.d3d->CheckDepthStencilMatch(s.adapter, s.deviceType, s.mode.Format, s.mode.Format, f))
               ? GX_TRUE
               : GX_FALSE;
}

GxBool GxD9FormatTargetCubeOk(D3DFORMAT f) {
    return SUCCEEDED(Check(D3DUSAGE_RENDERTARGET, D3DRTYPE_CUBETEXTURE, f)) ? GX_TRUE : GX_FALSE;
}

GxBool GxD9FormatAutoMipOk(D3DFORMAT f) {
    if (!(S().caps.Caps2 & D3DCAPS2_CANAUTOGENMIPMAP)) return GX_FALSE;
    // Compared with D3D_OK on purpose: the call can return D3DOK_NOAUTOGEN, a success code saying
    // that the mip levels will not be generated, which SUCCEEDED would let through.
    return Check(D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, f) == D3D_OK ? GX_TRUE : GX_FALSE;
}

GxBool GxD9FormatTargetAutoMipOk(D3DFORMAT f) {
    if (!(S().caps.Caps2 & D3DCAPS2_CANAUTOGENMIPMAP)) return GX_FALSE;
    return Check(D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, f) == D3D_OK ? GX_TRUE : GX_FALSE;
}

GxBool GxD9FormatCubeAutoMipOk(D3DFORMAT f) {
    if (!(S().caps.Caps2 & D3DCAPS2_CANAUTOGENMIPMAP)) return GX_FALSE;
    return Check(D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_CUBETEXTURE, f) == D3D_OK ? GX_TRUE : GX_FALSE;
}

// ---- Format choice ------------------------------------------------------------------

int32_t GxD9FormatPick(int32_t type, int32_t flags) {
    // The request splits into pixel format, the 0xF000 bits with the palette flags, and the rest,
    // so each can change alone before they are joined again. 0x2504 becomes 0x500, 0x2000 and
    // 0x004.
    int32_t pixel = flags & gxRASTERFORMATPIXELFORMATMASK;
    int32_t high = flags & 0xF000;
    int32_t rest = flags & ~(gxRASTERFORMATPIXELFORMATMASK | 0xF000);
    GxD9DeviceState& s = S();
    switch (type) {
        case gxRASTERTYPENORMAL:
        case gxRASTERTYPETEXTURE:
            if (pixel) {
                // Palettes are only ever held as P8, so a 4-bit request becomes an 8-bit one.
                if (high & gxRASTERFORMATPAL4) high = (high & ~gxRASTERFORMATPAL4) | gxRASTERFORMATPAL8;
                if (high & gxRASTERFORMATPAL8) {
                    if (pixel == gxRASTERFORMAT888 || pixel == gxRASTERFORMAT8888) {
                        // Palettes with 8888 colours also need the device to honour palette alpha;
                        // 888 needs only P8 support.
                        bool keep = Supported(D3DFMT_P8) &&
                                    (pixel == gxRASTERFORMAT888 || (s.caps.TextureCaps & D3DPTEXTURECAPS_ALPHAPALETTE));
                        if (!keep) {
                            // Without a usable palette the raster becomes true colour, as deep as
                            // the display allows. PAL8 with 8888 turns into plain 8888 on a 32-bit
                            // display that supports it, and into 4444 or 1555 on a 16-bit one.
                            high &= ~gxRASTERFORMATPAL8;
                            if (pixel == gxRASTERFORMAT888) {
                                pixel = (DisplayDepth() > 16 && Supported(D3DFMT_X8R8G8B8)) ? gxRASTERFORMAT888
                                                                                            : gxRASTERFORMAT565;
                            } else if (DisplayDepth() <= 16 || !Supported(D3DFMT_A8R8G8B8)) {
                                pixel = FourOrOne();
                            }
                        }
                    }
                } else if (pixel == gxRASTERFORMAT8888) {
                    if (!Supported(D3DFMT_A8R8G8B8)) pixel = FourOrOne();
                } else if (pixel == gxRASTERFORMAT888) {
                    if (!Supported(D3DFMT_X8R8G8B8)) pixel = gxRASTERFORMAT565;
                } else if (pixel == gxRASTERFORMAT4444) {
                    if (!Supported(D3DFMT_A4R4G4B4)) pixel = gxRASTERFORMAT1555;
                } else if (pixel == gxRASTERFORMATLUM8) {
                    if (!Supported(D3DFMT_L8))
                        pixel = Supported(D3DFMT_X8R8G8B8) ? gxRASTERFORMAT888 : gxRASTERFORMAT565;
                }
                return rest | high | pixel;
            }
            // No pixel format was asked for, so the palette's colour format follows from whether
            // palette alpha works. If P8 is missing, the palette bit is dropped and the default
            // below applies.
            if (high & (gxRASTERFORMATPAL8 | gxRASTERFORMATPAL4)) {
                high = (high & ~gxRASTERFORMATPAL4) | gxRASTERFORMATPAL8;
                if (Supported(D3DFMT_P8)) {
                    pixel =
                        (s.caps.TextureCaps & D3DPTEXTURECAPS_ALPHAPALETTE) ? gxRASTERFORMAT8888 : gxRASTERFORMAT888;
                    return rest | high | pixel;
                }
                high &= ~gxRASTERFORMATPAL8;
            }
            // The default keeps alpha in either case: 8888 on a deep display, a 16-bit alpha
            // format otherwise.
            pixel = (DisplayDepth() > 16 && Supported(D3DFMT_A8R8G8B8)) ? gxRASTERFORMAT8888 : FourOrOne();
            return rest | high | pixel;
        case gxRASTERTYPEZBUFFER:
            // Depth rasters take their format from the device, so naming a pixel format is an
            // error and the flags come back unchanged.
            if (pixel) {
                GxD9Error(gxERRRASTERTYPE);
                return flags;
            }
            return rest | high | (s.zDepth == 16 ? 0x700 : 0x900);
        case gxRASTERTYPECAMERA: {
            if (pixel) {
                GxD9Error(gxERRRASTERTYPE);
                return flags;
            }
            // The lookup gives null for format numbers outside the table, and the pixel format is
            // then left at 0.
            const GxD9FormatInfo* info = GxD9FormatInfoGet(s.present.BackBufferFormat);
            return rest | high | (info ? info->rasterFormat : 0);
        }
        case gxRASTERTYPECAMERATEXTURE:
            if (!pixel) {
                // Colour depth follows the depth buffer, so that a texture and the depth buffer
                // used with it have the same number of bits.
                if (s.zDepth == 16) return rest | high | gxRASTERFORMAT565;
                return rest | high | (GxD9FormatTargetOk(D3DFMT_X8R8G8B8) ? gxRASTERFORMAT888 : gxRASTERFORMAT565);
            }
            // With 16-bit depth, 32-bit requests are brought down first, 8888 to 4444 to keep
            // alpha and the others to 565. The fallbacks then run in order, so a 1555 that
            // replaced 4444 is tested in turn: 8888 ends as 565 when neither alpha format can be a
            // target.
            if (s.zDepth == 16) {
                if (pixel == gxRASTERFORMAT8888)
                    pixel = gxRASTERFORMAT4444;
                else if (pixel == gxRASTERFORMAT888 || (kNibbles[(pixel >> 8) <= 10 ? pixel >> 8 : 0].bits == 32))
                    pixel = gxRASTERFORMAT565;
                if (pixel == gxRASTERFORMAT4444 && !GxD9FormatTargetOk(D3DFMT_A4R4G4B4)) pixel = gxRASTERFORMAT1555;
                if (pixel == gxRASTERFORMAT1555 && !GxD9FormatTargetOk(D3DFMT_A1R5G5B5)) pixel = gxRASTERFORMAT565;
            } else {
                // The opposite case raises 16-bit requests, those with alpha to 8888 and the
                // others to 888; alpha is given up only when 8888 cannot be a target.
                if (pixel == gxRASTERFORMAT4444 || pixel == gxRASTERFORMAT1555)
                    pixel = gxRASTERFORMAT8888;
                else if (pixel == gxRASTERFORMAT565 || kNibbles[(pixel >> 8) <= 10 ? pixel >> 8 : 0].bits == 16)
                    pixel = gxRASTERFORMAT888;
                if (pixel == gxRASTERFORMAT8888 && !GxD9FormatTargetOk(D3DFMT_A8R8G8B8)) pixel = gxRASTERFORMAT888;
            }
            return rest | high | pixel;
        default: GxD9Error(gxERRRASTERTYPE); return flags;
    }
}

// Type and flag bits come from the request, only the format from the choice. A pick of 0x0504 is
// stored as format 0x05 and gives depth 32.
GxBool GxD9FormatPickFor(GxRaster* raster, int32_t flags) {
    int32_t type = flags & gxRASTERTYPEMASK;
    int32_t picked = GxD9FormatPick(type, flags);
    raster->type = uint8_t(type);
    raster->flags = uint8_t(flags & 0xF8);
    raster->format = uint8_t((picked >> 8) & 0xFF);
    // With a palette the pixel format describes the palette's colours, so the depth is that of the
    // 8-bit index.
    if (raster->format & ((gxRASTERFORMATPAL8 | gxRASTERFORMATPAL4) >> 8)) {
        raster->depth = 8;
    } else {
        const GxD9RasterFormatEntry* e = GxD9RasterFormatEntryGet(raster->format & 0x0F);
        raster->depth = e ? e->bits : 0;
    }
    return GX_TRUE;
}

// ---- Queries -------------------------------------------------------------------------

GxBool GxD9TextureAlphaGet(const GxTexture* texture) {
    if (!texture || !texture->raster) return GX_FALSE;
    GxD9RasterExt* ext = GxD9RasterExtGet(texture->raster);
    return ext && ext->alpha ? GX_TRUE : GX_FALSE;
}

int32_t GxD9RasterCubeGet(const GxRaster* raster) {
    GxD9RasterExt* ext = GxD9RasterExtGet(raster);
    // Only the low four bits of the field are the answer; the rest is masked off.
    return ext ? ext->cube & 0x0F : 0;
}

GxBool GxD9RasterIsCompressed(const GxRaster* raster) {
    GxD9RasterExt* ext = GxD9RasterExtGet(raster);
    // Compression shows as anything set in the upper four bits of usage.
    return ext && (ext->usage & 0xF0) ? GX_TRUE : GX_FALSE;
}

// ---- Raster list and palettes ---------------------------------------------------------

GxBool GxD9RasterListOpen() {
    // An existing pool is kept when the list is opened again, while the list itself starts empty.
    if (!g_linkPool) g_linkPool = GxBlockPoolNew(sizeof(ListLink), 127, alignof(ListLink), kListHint);
    g_list = nullptr;
    return g_linkPool ? GX_TRUE : GX_FALSE;
}

// The links go back before their pool is disposed of. Palettes still held become invalid, since
// their pool goes too, and numbering starts again at 0.
void GxD9RasterListClose() {
    while (g_list) {
        ListLink* next = g_list->next;
        if (g_linkPool) GxBlockPoolGive(g_linkPool, g_list);
        g_list = next;
    }
    if (g_linkPool) GxBlockPoolDispose(g_linkPool);
    g_linkPool = nullptr;
    GxD9Free(g_freeNumbers);
    g_freeNumbers = nullptr;
    g_freeCount = g_freeCapacity = 0;
    g_nextNumber = 0;
    if (g_palettePool) GxBlockPoolDispose(g_palettePool);
    g_palettePool = nullptr;
}

// Adds at the head without looking for duplicates, so a raster added twice is visited twice and
// needs two removals.
GxBool GxD9RasterListAdd(GxRaster* raster) {
    if (!g_linkPool) return GX_FALSE;
    auto* link = static_cast<ListLink*>(GxBlockPoolTake(g_linkPool, kListHint));
    if (!link) return GX_FALSE;
    link->raster = raster;
    link->next = g_list;
    g_list = link;
    return GX_TRUE;
}

void GxD9RasterListRemove(GxRaster* raster) {
    // Walking by the address of each pointer lets the head be unlinked like any other link. Only
    // the first match goes, and an unlisted raster changes nothing.
    for (ListLink** p = &g_list; *p; p = &(*p)->next) {
        if ((*p)->raster != raster) continue;
        ListLink* gone = *p;
        *p = gone->next;
        GxBlockPoolGive(g_linkPool, gone);
        return;
    }
}

void GxD9RasterListForEach(void (*fn)(GxRaster*, void*), void* data) {
    // The next link is read after fn returns, so fn must not remove the raster it is given.
    // Rasters it adds go in at the head and are not visited in this walk.
    for (ListLink* l = g_list; l; l = l->next) fn(l->raster, data);
}

int32_t GxD9RasterListCount() {
    int32_t n = 0;
    for (ListLink* l = g_list; l; l = l->next) ++n;
    return n;
}

GxD9Palette* GxD9PaletteTake() {
    if (!g_palettePool) g_palettePool = GxBlockPoolNew(sizeof(GxD9Palette), 64, alignof(GxD9Palette), kListHint);
    if (!g_palettePool) return nullptr;
    auto* p = static_cast<GxD9Palette*>(GxBlockPoolTake(g_palettePool, kListHint));
    if (!p) return nullptr;
    std::memset(p->entries, 0, sizeof(p->entries));
    // Returned numbers are used before new ones, which keeps the range small: after taking 0, 1
    // and 2 and giving back 1, the next two palettes get 1 and 3.
    p->number = g_freeCount > 0 ? g_freeNumbers[--g_freeCount] : g_nextNumber++;
    return p;
}

void GxD9PaletteGive(GxD9Palette* palette) {
    if (!palette) return;
    // Grows by 512 numbers at a time. If that fails, the old stack and its capacity stay as they
    // are.
    if (g_freeCount == g_freeCapacity) {
        int32_t capacity = g_freeCapacity + 512;
        void* grown = g_freeNumbers ? GxD9Resize(g_freeNumbers, sizeof(int32_t) * size_t(capacity), kStackHint)
                                    : GxD9Alloc(sizeof(int32_t) * size_t(capacity), kStackHint);
        if (grown) {
            g_freeNumbers = static_cast<int32_t*>(grown);
            g_freeCapacity = capacity;
        }
    }
    // With no room the number is simply not reused, and the record still goes back to the pool.
    // The number has to be read before that, as the record is no longer ours afterwards.
    if (g_freeCount < g_freeCapacity) g_freeNumbers[g_freeCount++] = palette->number;
    if (g_palettePool) GxBlockPoolGive(g_palettePool, palette);
}
