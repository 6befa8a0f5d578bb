// Raster creation, destruction, sub-rasters, level counts and the release
// and rebuild of default-pool rasters around a device reset.
#include <cstring>

#include "d3d9/d9modules.h"
#include "d3d9/d9raster.h"
#include "graphics/gxd3d9state.h"
#include "graphics/gxerror.h"
#include "platform/win32.h"

namespace {

// GxRaster::format holds bits 8 to 15 of the creation flags, so each flag is shifted down by 8
// before it is tested against that byte. The low nibble is the pixel format, the high nibble the
// mip and palette flags.
const uint8_t kMipByte = gxRASTERFORMATMIPMAP >> 8;          // 0x80
const uint8_t kAutoMipByte = gxRASTERFORMATAUTOMIPMAP >> 8;  // 0x10
const uint8_t kPal8Byte = gxRASTERFORMATPAL8 >> 8;           // 0x20
const uint8_t kPal4Byte = gxRASTERFORMATPAL4 >> 8;           // 0x40

bool Palettised(const GxRaster* r) { return (r->format & (kPal8Byte | kPal4Byte)) != 0; }

// The client size of the device window (the back buffer's size without one).
void ClientSize(int32_t* w, int32_t* h) {
    GxD9DeviceState& s = S();
    RECT rc;
    // A failed GetClientRect falls through to the present parameters as well, so both outputs are
    // set on every path.
    if (s.window && GetClientRect(s.window, &rc)) {
        *w = rc.right - rc.left;
        *h = rc.bottom - rc.top;
        return;
    }
    *w = int32_t(s.present.BackBufferWidth);
    *h = int32_t(s.present.BackBufferHeight);
}

// Bits per pixel of a back-buffer format, unused bits included, so X8R8G8B8 counts as 32. A format
// not listed gives 0, which camera rasters then store as their depth.
int32_t DepthOfBackBuffer(D3DFORMAT f) {
    if (f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8 || f == D3DFMT_A2R10G10B10) return 32;
    if (f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5 || f == D3DFMT_A1R5G5B5) return 16;
    return 0;
}

// Takes the pointer by reference and clears it, so a second call does nothing and RestoreOne can
// tell from the null that the object has to be made again. The cast from void* works because
// Direct3D 9 interfaces derive singly from IUnknown.
void Release(void*& object) {
    if (object) static_cast<IUnknown*>(object)->Release();
    object = nullptr;
}

// The depth-stencil format for a Z raster.
D3DFORMAT DepthFormatChoose() {
    GxD9DeviceState& s = S();
    // A format must pass both tests: the adapter can make depth-stencil surfaces of it, and it can
    // be paired with a render target in the display mode's format.
    auto fits = [&](D3DFORMAT f) {
        return s.d3d->CheckDeviceFormat(s.adapter, s.deviceType, s.mode.Format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                        f) == D3D_OK &&
               s.d3d->CheckDepthStencilMatch(s.adapter, s.deviceType, s.mode.Format, s.mode.Format, f) == D3D_OK;
    };
    // D15S1 is preferred for its stencil bit. D16 is returned without a check, so an unsupported
    // one shows up only when the surface is created.
    if (s.zDepth == 16) return fits(D3DFMT_D15S1) ? D3DFMT_D15S1 : D3DFMT_D16;
    // The order matters: the two formats with stencil bits are tried before plain D32. D24X8 is
    // the unchecked last resort.
    for (D3DFORMAT f : {D3DFMT_D24S8, D3DFMT_D24X4S4, D3DFMT_D32})
        if (fits(f)) return f;
    return D3DFMT_D24X8;
}

// Gives a Z raster either the device's own depth surface, when the sizes match, or a new surface
// of its own. The caller puts the raster on the list after success.
GxBool DepthRasterCreate(GxRaster* r, GxD9RasterExt* ext) {
    GxD9DeviceState& s = S();
    D3DFORMAT format = DepthFormatChoose();
    ext->alpha = 0;
    ext->format = format;
    int32_t cw, ch;
    ClientSize(&cw, &ch);
    // The shared surface gets no extra reference here. Disposal and the reset code therefore
    // compare the object with s.depthSurface and must not release it when they are equal.
    if (r->width == cw && r->height == ch && s.depthSurface) {
        ext->object = s.depthSurface;
        ext->format = s.present.AutoDepthStencilFormat;
        return GX_TRUE;
    }
    // Managed textures are thrown out of video memory first to make room for this default-pool
    // surface; Direct3D uploads them again when they are next used.
    s.device->EvictManagedResources();
    IDirect3DSurface9* surface = nullptr;
    // Depth surface and render target must agree in multisampling to be used together, so the
    // settings come from the present parameters.
    HRESULT hr = s.device->CreateDepthStencilSurface(UINT(r->width), UINT(r->height), format, s.present.MultiSampleType,
                                                     s.present.MultiSampleQuality, FALSE, &surface, nullptr);
    if (FAILED(hr)) {
        GxD9Error(gxERRDEVICECONVERT, hr == D3DERR_OUTOFVIDEOMEMORY ? "Out of video memory. Failed to create raster."
                                                                    : "Failed to create raster.");
        return GX_FALSE;
    }
    ext->object = surface;
    return GX_TRUE;
}

// Creates the Direct3D texture of a texture raster (managed; cube, depth or palettised P8 as its flags say),
// fitting its size to what the device takes; GX_FALSE with an error posted when the format or creation fails.
GxBool TextureRasterCreate(GxRaster* r, GxD9RasterExt* ext) {
    GxD9DeviceState& s = S();
    D3DFORMAT format;
    // The low nibble is looked up even for palettised rasters. There it describes the palette's
    // colours, and the alpha flag set below comes from it, while the texture itself is P8.
    const GxD9RasterFormatEntry* entry = GxD9RasterFormatEntryGet(r->format & 0x0F);
    if (Palettised(r)) {
        // Shifts the nibble back to its place in the creation flags so that it compares with the
        // gxRASTERFORMAT constants.
        int32_t pixel = (r->format & 0x0F) << 8;
        if (pixel != gxRASTERFORMAT888 && pixel != gxRASTERFORMAT8888) {
            GxD9Error(gxERRDEVICECONVERT, "Palletized texture can only be gxRASTERFORMAT888 or gxRASTERFORMAT8888.");
            return GX_FALSE;
        }
        // The palette record is taken before the texture exists, so the failure path further down
        // has to give it back.
        ext->palette = GxD9PaletteTake();
        if (!ext->palette) return GX_FALSE;
        format = D3DFMT_P8;
    } else {
        format = entry ? entry->format : D3DFMT_UNKNOWN;
    }
    ext->alpha = entry ? entry->alpha : 0;
    ext->format = format;
    int32_t w = r->width, h = r->height;
    // The flags are rebuilt from the format byte and type because the mip bit decides how strict
    // the size rule is. The fitted size is written to the raster, which may end up smaller than
    // was asked for.
    GxD9TextureSizeFit(&w, &h, (r->format << 8) | r->type);
    r->width = w;
    r->height = h;
    // Zero levels asks Direct3D for the full chain down to 1x1.
    UINT levels = (r->format & kMipByte) ? 0 : 1;
    DWORD usage = (ext->usage & 1) ? D3DUSAGE_AUTOGENMIPMAP : 0;
    HRESULT hr;
    if (ext->cube & 0x0F) {
        IDirect3DCubeTexture9* cube = nullptr;
        hr = s.device->CreateCubeTexture(UINT(w), levels, usage, format, D3DPOOL_MANAGED, &cube, nullptr);
        ext->object = cube;
    } else if (GxD9IsDepthFormat(format)) {
        // Direct3D does not allow depth-stencil usage in the managed pool. The texture is lost on
        // a device reset, so the raster goes on the list to be released and rebuilt.
        IDirect3DTexture9* tex = nullptr;
        hr =
            s.device->CreateTexture(UINT(w), UINT(h), 1, D3DUSAGE_DEPTHSTENCIL, format, D3DPOOL_DEFAULT, &tex, nullptr);
        ext->object = tex;
        if (SUCCEEDED(hr)) GxD9RasterListAdd(r);
    } else {
        IDirect3DTexture9* tex = nullptr;
        hr = s.device->CreateTexture(UINT(w), UINT(h), levels, usage, format, D3DPOOL_MANAGED, &tex, nullptr);
        ext->object = tex;
    }
    // Nothing has been added to the list at this point, so clearing the object and returning the
    // palette undoes everything.
    if (FAILED(hr)) {
        ext->object = nullptr;
        GxD9PaletteGive(ext->palette);
        ext->palette = nullptr;
        GxD9Error(gxERRDEVICECONVERT, "Failed to create texture.");
        return GX_FALSE;
    }
    // A palettised texture is managed and survives a reset, but its palette entries must be set
    // again, and RestoreOne finds the raster through the list.
    if (ext->palette) GxD9RasterListAdd(r);
    return GX_TRUE;
}

// Creates (or re-creates) a camera texture's object; messages only when asked.
GxBool CameraTextureObjectMake(GxRaster* r, GxD9RasterExt* ext, bool messages) {
    GxD9DeviceState& s = S();
    const GxD9RasterFormatEntry* entry = GxD9RasterFormatEntryGet(r->format & 0x0F);
    // A rebuild after a reset finds the format of the first creation in ext->format and uses it
    // again. CameraTextureCreate sets it to 0 so that the raster's format byte decides.
    D3DFORMAT format = ext->format ? ext->format : (entry ? entry->format : D3DFMT_UNKNOWN);
    // The fitted size stays in locals until creation succeeds, so a failure leaves the raster's
    // size as it was.
    int32_t w = r->width, h = r->height;
    GxD9TextureSizeFit(&w, &h, (r->format << 8) | r->type);
    s.device->EvictManagedResources();
    UINT levels = (r->format & kMipByte) ? 0 : 1;
    DWORD hwMip = (ext->usage & 1) ? D3DUSAGE_AUTOGENMIPMAP : 0;
    // Stores whatever pointer the call produced, even after a failure, so the failing paths below
    // set ext->object to null themselves. A cube has one edge length, so only the width is passed.
    auto create = [&](D3DFORMAT f, DWORD usage) -> HRESULT {
        if (ext->cube & 0x0F) {
            IDirect3DCubeTexture9* cube = nullptr;
            HRESULT hr = s.device->CreateCubeTexture(UINT(w), levels, usage, f, D3DPOOL_DEFAULT, &cube, nullptr);
            ext->object = cube;
            return hr;
        }
        IDirect3DTexture9* tex = nullptr;
        HRESULT hr = s.device->CreateTexture(UINT(w), UINT(h), levels, usage, f, D3DPOOL_DEFAULT, &tex, nullptr);
        ext->object = tex;
        return hr;
    };
    HRESULT hr = create(format, D3DUSAGE_RENDERTARGET | hwMip);
    // Running out of video memory ends the attempt, with no second try in another format.
    if (hr == D3DERR_OUTOFVIDEOMEMORY) {
        ext->object = nullptr;
        if (messages) GxD9Error(gxERRDEVICECONVERT, "Out of video memory. Failed to create raster.");
        return GX_FALSE;
    }
    // Any other failure is answered with one more try in the back buffer's format, this time
    // without the render-target usage.
    if (FAILED(hr)) {
        D3DFORMAT back = s.present.BackBufferFormat;
        hr = create(back, hwMip);
        if (FAILED(hr)) {
            ext->object = nullptr;
            if (messages) GxD9Error(gxERRDEVICECONVERT, "Failed to create raster.");
            return GX_FALSE;
        }
        const GxD9FormatInfo* info = GxD9FormatInfoGet(back);
        // The raster must describe the format it really got. The flag nibble is kept and the pixel
        // nibble replaced: a format byte of 0x86 and a rasterFormat of 0x0500 give 0x85.
        r->format = uint8_t((r->format & 0xF0) | ((info ? info->rasterFormat : 0) >> 8));
        r->depth = s.modeDepth;
        format = back;
    }
    // Format and size are stored only now; the next rebuild starts from these values.
    ext->format = format;
    r->width = w;
    r->height = h;
    return GX_TRUE;
}

// Rejects palettes, sets the alpha flag and clears the stored format before the shared creation
// routine runs with messages on. The caller adds the raster to the list.
GxBool CameraTextureCreate(GxRaster* r, GxD9RasterExt* ext) {
    if (Palettised(r)) {
        GxD9Error(gxERRDEVICECONVERT, "gxRASTERTYPECAMERATEXTURE can not be palletized.");
        return GX_FALSE;
    }
    const GxD9RasterFormatEntry* entry = GxD9RasterFormatEntryGet(r->format & 0x0F);
    ext->alpha = entry ? entry->alpha : 0;
    ext->format = 0;
    return CameraTextureObjectMake(r, ext, true);
}

}  // namespace

// Shrinks a size in three steps: to the device maximum, to powers of two if required, then to a
// square if required. With both rules in force 1000x300 becomes 512x256 and then 256x256. Sizes
// are never raised.
void GxD9TextureSizeFit(int32_t* width, int32_t* height, int32_t flags) {
    const D3DCAPS9& caps = S().caps;
    if (*width > int32_t(caps.MaxTextureWidth)) *width = int32_t(caps.MaxTextureWidth);
    if (*height > int32_t(caps.MaxTextureHeight)) *height = int32_t(caps.MaxTextureHeight);
    bool pow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    // Set together with POW2, this cap means that other sizes are allowed under restrictions, one
    // of which is having no mip levels.
    bool conditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0;
    // Textures with mip levels need power-of-two sizes whatever their type.
    bool reduce = (flags & gxRASTERFORMATMIPMAP) ? pow2 : (pow2 && !conditional);
    if (reduce) {
        // Largest power of two not above v: for 300, p doubles up to 256 and stops because 512 is
        // too big.
        auto floorPow2 = [](int32_t v) {
            int32_t p = 1;
            while (p * 2 <= v) p *= 2;
            // Zero and negative sizes come back unchanged instead of turning into 1.
            return v > 0 ? p : v;
        };
        *width = floorPow2(*width);
        *height = floorPow2(*height);
    }
    // Comes last because the smaller of two powers of two is still one, so this step cannot undo
    // the previous one.
    if (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) *width = *height = (*width < *height ? *width : *height);
}

// Sets a raster's type, format and depth from `flags` (picking a texture format the device has when none is
// asked) and creates its device object unless it is empty or not to be allocated; GX_FALSE when unsupported.
GxBool GxD9RasterCreate(void*, void* rasterV, int32_t flags) {
    auto* r = static_cast<GxRaster*>(rasterV);
    GxD9RasterExt* ext = GxD9RasterExtGet(r);
    GxD9DeviceState& s = S();
    if (!r || !ext || !s.device) return GX_FALSE;
    // From here on the raster's old state is overwritten without being released, so a raster that
    // still holds a device object must be disposed of first.
    int32_t type = flags & gxRASTERTYPEMASK;
    r->type = uint8_t(type);
    r->flags = uint8_t(flags & 0xF8);
    r->pixels = nullptr;
    r->palette = nullptr;
    std::memset(ext, 0, sizeof(*ext));
    // Has to follow the memset, which would leave level 0 here.
    ext->lockedLevel = 255;
    int32_t pixel = flags & gxRASTERFORMATPIXELFORMATMASK;
    int32_t high = flags & 0xF000;
    int32_t depth = 0;
    // This switch only settles pixel format and depth and rejects what the device cannot do.
    // Device objects are made by the second switch, so a refusal here leaves nothing to clean up.
    switch (type) {
        case gxRASTERTYPENORMAL:
        case gxRASTERTYPETEXTURE: {
            if (high & gxRASTERFORMATPAL4) {
                GxD9Error(gxERRRASTERTYPE);
                return GX_FALSE;
            }
            bool alphaPalette = (s.caps.TextureCaps & D3DPTEXTURECAPS_ALPHAPALETTE) != 0;
            if (pixel) {
                // An 8-bit palette with alpha needs the ALPHAPALETTE capability; without it only
                // 888 colours are accepted.
                if (high & gxRASTERFORMATPAL8) {
                    if (!GxD9FormatTextureOk(D3DFMT_P8) ||
                        !(pixel == gxRASTERFORMAT888 || (pixel == gxRASTERFORMAT8888 && alphaPalette)))
                        return GX_FALSE;
                    depth = 8;
                } else {
                    const GxD9RasterFormatEntry* e = GxD9RasterFormatEntryGet(pixel >> 8);
                    if (!e || !e->format) {
                        GxD9Error(gxERRRASTERTYPE);
                        return GX_FALSE;
                    }
                    // Depth formats are sampled as textures under a different device check from
                    // colour formats, so the test depends on the format.
                    GxBool ok = GxD9IsDepthFormat(e->format) ? GxD9FormatDepthTextureOk(e->format)
                                                             : GxD9FormatTextureOk(e->format);
                    if (!ok) return GX_FALSE;
                    depth = e->bits;
                }
            } else if (high & gxRASTERFORMATPAL8) {
                if (!GxD9FormatTextureOk(D3DFMT_P8)) return GX_FALSE;
                depth = 8;
                // With no pixel format asked for, the palette gets alpha whenever the device
                // supports it.
                pixel = alphaPalette ? gxRASTERFORMAT8888 : gxRASTERFORMAT888;
            } else if (s.modeDepth == 16) {
                // A 16-bit display mode gets a 16-bit texture: 4444 if available, otherwise 1555,
                // which is not checked here.
                depth = 16;
                pixel = GxD9FormatTextureOk(D3DFMT_A4R4G4B4) ? gxRASTERFORMAT4444 : gxRASTERFORMAT1555;
            } else if (GxD9FormatTextureOk(D3DFMT_A8R8G8B8)) {
                depth = 32;
                pixel = gxRASTERFORMAT8888;
            } else {
                depth = 16;
                pixel = GxD9FormatTextureOk(D3DFMT_A4R4G4B4) ? gxRASTERFORMAT4444 : gxRASTERFORMAT1555;
            }
            // Packs flags and pixel format into one byte: 0x8000 with 0x0500 gives 0x85.
            r->format = uint8_t((high | pixel) >> 8);
            // Hardware mip generation needs both mip flags, no palette and device support. The
            // result is kept in bit 0 of ext->usage, from which the creation routines derive
            // D3DUSAGE_AUTOGENMIPMAP.
            if ((high & gxRASTERFORMATMIPMAP) && (high & gxRASTERFORMATAUTOMIPMAP) && !(high & gxRASTERFORMATPAL8) &&
                GxD9FormatAutoMipOk(GxD9RasterFormatEntryGet(pixel >> 8)->format))
                ext->usage |= 1;
            break;
        }
        case gxRASTERTYPEZBUFFER: {
            // A Z raster can only have the depth the device is set up for. A request must be 0,
            // meaning no preference, or exactly this value.
            int32_t want = s.zDepth == 16 ? 0x700 : 0x900;
            if (pixel && pixel != want) {
                GxD9Error(gxERRRASTERTYPE);
                return GX_FALSE;
            }
            depth = s.zDepth == 16 ? 16 : 32;
            r->format = uint8_t((high | want) >> 8);
            break;
        }
        case gxRASTERTYPECAMERA: {
            // A camera raster draws to the back buffer, so its pixel format is dictated by it and
            // any other request is an error.
            const GxD9FormatInfo* info = GxD9FormatInfoGet(s.present.BackBufferFormat);
            int32_t want = info ? info->rasterFormat : 0;
            if (pixel && pixel != want) {
                GxD9Error(gxERRRASTERTYPE);
                return GX_FALSE;
            }
            depth = s.modeDepth;
            r->format = uint8_t((high | want) >> 8);
            break;
        }
        case gxRASTERTYPECAMERATEXTURE: {
            if (pixel) {
                const GxD9RasterFormatEntry* e = GxD9RasterFormatEntryGet(pixel >> 8);
                // The format has to work as a render target, which is a narrower set than the
                // formats that can be sampled.
                if (!e || !e->format || !GxD9FormatTargetOk(e->format)) {
                    GxD9Error(gxERRRASTERTYPE);
                    return GX_FALSE;
                }
                depth = e->bits;
            } else if (s.modeDepth != 16 && GxD9FormatTargetOk(D3DFMT_X8R8G8B8)) {
                pixel = gxRASTERFORMAT888;
                depth = 32;
            } else {
                pixel = gxRASTERFORMAT565;
                depth = 16;
            }
            r->format = uint8_t((high | pixel) >> 8);
            if ((high & gxRASTERFORMATMIPMAP) && (high & gxRASTERFORMATAUTOMIPMAP) &&
                GxD9FormatTargetAutoMipOk(GxD9RasterFormatEntryGet(pixel >> 8)->format))
                ext->usage |= 1;
            break;
        }
        default: GxD9Error(gxERRRASTERTYPE); return GX_FALSE;
    }
    r->depth = depth;
    // An empty raster succeeds without a device object. A camera is still listed, because the
    // reset code also keeps its format and depth in step with the back buffer.
    if (r->width == 0 || r->height == 0) {
        r->flags = 0x80;
        r->stride = 0;
        if (r->depth == 0) r->depth = 16;
        if (type == gxRASTERTYPECAMERA) GxD9RasterListAdd(r);
        return GX_TRUE;
    }
    // The caller supplies the object itself, as GxD9RasterFromFormat does, so nothing is created
    // or listed. Cameras carry on because they use the back buffer and must be on the list.
    if ((r->flags & gxRASTERDONTALLOCATE) && type != gxRASTERTYPECAMERA) return GX_TRUE;
    switch (type) {
        case gxRASTERTYPENORMAL:
        case gxRASTERTYPETEXTURE: return TextureRasterCreate(r, ext);
        case gxRASTERTYPEZBUFFER:
            if (!DepthRasterCreate(r, ext)) return GX_FALSE;
            GxD9RasterListAdd(r);
            return GX_TRUE;
        case gxRASTERTYPECAMERA: {
            int32_t cw, ch;
            ClientSize(&cw, &ch);
            // Only a camera the library allocates is held to the window's client area; one
            // dimension too large is enough to refuse it.
            if (!(r->flags & gxRASTERDONTALLOCATE) && (cw < r->width || ch < r->height)) {
                GxD9Error(gxERRDEVICECONVERT, "Camera raster is too big.");
                return GX_FALSE;
            }
            // Replaces the display mode's depth set above with that of the actual back buffer,
            // which can differ.
            r->depth = DepthOfBackBuffer(s.present.BackBufferFormat);
            r->stride = 0;
            r->flags = 0x80;
            r->savedWidth = r->width;
            r->savedHeight = r->height;
            ext->format = s.present.BackBufferFormat;
            GxD9RasterListAdd(r);
            return GX_TRUE;
        }
        // The first switch has already turned away unknown types, so only camera textures arrive
        // here.
        default:
            if (!CameraTextureCreate(r, ext)) return GX_FALSE;
            GxD9RasterListAdd(r);
            return GX_TRUE;
    }
}

// Releases what a raster holds on the device (stage bindings, a lock, its object, palette and list entry);
// sub-rasters and rasters the library did not allocate keep their objects. GX_FALSE for an unknown raster type.
GxBool GxD9RasterDispose(void*, void* rasterV, int32_t) {
    auto* r = static_cast<GxRaster*>(rasterV);
    GxD9RasterExt* ext = GxD9RasterExtGet(r);
    if (!r || !ext) return GX_FALSE;
    // Bindings go first, so that no texture stage still refers to the raster while its object is
    // released.
    GxD9StageRasterForget(r);
    // A lock left open holds its own surface reference. It has to be unlocked before that
    // reference is dropped.
    if (ext->lockedSurface) {
        ext->lockedSurface->UnlockRect();
        ext->lockedSurface->Release();
        ext->lockedSurface = nullptr;
    }
    // A sub-raster draws on its top-level raster's device object, so nothing is released here; a
    // camera is only taken off the list.
    if (r->parent && r->parent != r) {
        if (r->type == gxRASTERTYPECAMERA) GxD9RasterListRemove(r);
        return GX_TRUE;
    }
    GxD9DeviceState& s = S();
    switch (r->type) {
        case gxRASTERTYPENORMAL:
        case gxRASTERTYPETEXTURE:
            if (r->flags & gxRASTERDONTALLOCATE) return GX_TRUE;
            // Mirrors creation: among texture rasters only those with a palette or a depth format
            // are on the list, so only those are removed.
            if (ext->palette) {
                GxD9RasterListRemove(r);
                GxD9PaletteGive(ext->palette);
                ext->palette = nullptr;
            } else if (GxD9IsDepthFormat(ext->format)) {
                GxD9RasterListRemove(r);
            }
            Release(ext->object);
            return GX_TRUE;
        case gxRASTERTYPEZBUFFER:
            if (r->flags & gxRASTERDONTALLOCATE) return GX_TRUE;
            GxD9RasterListRemove(r);
            // The device owns this surface and other rasters may share it, so the pointer is
            // cleared without a release.
            if (ext->object == s.depthSurface)
                ext->object = nullptr;
            else
                Release(ext->object);
            return GX_TRUE;
        case gxRASTERTYPECAMERA:
            GxD9RasterListRemove(r);
            // The back buffer of a swap chain is held without a reference of its own, so there is
            // none to drop.
            ext->object = nullptr;
            return GX_TRUE;
        case gxRASTERTYPECAMERATEXTURE:
            if (r->flags & gxRASTERDONTALLOCATE) return GX_TRUE;
            GxD9RasterListRemove(r);
            Release(ext->object);
            return GX_TRUE;
        default: GxD9Error(gxERRRASTERTYPE); return GX_FALSE;
    }
}

// Only stores the pointer. A null raster detaches the current one, and the raster that was
// attached before is not released.
GxBool GxD9TextureAttachRaster(void* textureV, void* rasterV, int32_t) {
    auto* texture = static_cast<GxTexture*>(textureV);
    if (!texture) return GX_FALSE;
    texture->raster = static_cast<GxRaster*>(rasterV);
    return GX_TRUE;
}

// Copies the parent's description into a sub-raster. The device object is not copied; other
// functions reach it through the top-level raster.
GxBool GxD9SubRasterSet(void* rasterV, void* parentV, int32_t) {
    auto* r = static_cast<GxRaster*>(rasterV);
    auto* parent = static_cast<GxRaster*>(parentV);
    if (!r || !parent) return GX_FALSE;
    r->stride = parent->stride;
    r->depth = parent->depth;
    r->type = parent->type;
    r->format = parent->format;
    r->pixels = nullptr;
    GxD9RasterExt* ext = GxD9RasterExtGet(r);
    // Read from the top of the chain rather than the direct parent, which may itself be a
    // sub-raster.
    GxD9RasterExt* top = GxD9RasterExtGet(GxRasterGetTopLevel(parent));
    if (ext && top) {
        ext->lockedLevel = 255;
        ext->alpha = top->alpha;
        ext->format = top->format;
        ext->cube = top->cube;
    }
    return GX_TRUE;
}

// Reports the mip level count of the top-level raster; camera and Z rasters have 1.
GxBool GxD9RasterLevelCount(void* out, void* rasterV, int32_t) {
    auto* r = static_cast<GxRaster*>(rasterV);
    if (!out || !r) return GX_FALSE;
    GxRaster* top = GxRasterGetTopLevel(r);
    GxD9RasterExt* ext = GxD9RasterExtGet(top);
    int32_t count = 1;
    if (top->type == gxRASTERTYPENORMAL || top->type == gxRASTERTYPETEXTURE || top->type == gxRASTERTYPECAMERATEXTURE) {
        // The device's own count is used when a texture exists. For textures with automatic mip
        // generation Direct3D reports 1.
        if (ext && ext->object) {
            count = int32_t(static_cast<IDirect3DBaseTexture9*>(ext->object)->GetLevelCount());
        } else {
            // Without a texture the full chain is counted from the larger side: 256x64 halves from
            // 256 down to 1, giving 9. An empty raster gives 0.
            int32_t m = top->width > top->height ? top->width : top->height;
            count = 0;
            while (m > 0) {
                ++count;
                m >>= 1;
            }
        }
    }
    *static_cast<int32_t*>(out) = count;
    return GX_TRUE;
}

// The surface comes back with a reference that the caller must release; null means there is none.
// The level matters only for textures, as camera and Z rasters have a single surface.
IDirect3DSurface9* GxD9RasterSurfaceGet(GxRaster* raster, uint32_t level) {
    GxRaster* top = GxRasterGetTopLevel(raster);
    GxD9RasterExt* ext = GxD9RasterExtGet(top);
    if (!ext) return nullptr;
    IDirect3DSurface9* surface = nullptr;
    switch (top->type) {
        case gxRASTERTYPECAMERA:
            surface = ext->swapChain ? static_cast<IDirect3DSurface9*>(ext->object) : S().backBuffer;
            // Added by hand to match GetSurfaceLevel and GetCubeMapSurface, which add a reference
            // themselves.
            if (surface) surface->AddRef();
            return surface;
        case gxRASTERTYPEZBUFFER:
            surface = static_cast<IDirect3DSurface9*>(ext->object);
            if (surface) surface->AddRef();
            return surface;
        default:
            if (!ext->object) return nullptr;
            // The low nibble says whether this is a cube map and the high nibble selects the face:
            // 0x31 means face 3, the negative Y side.
            if (ext->cube & 0x0F) {
                static_cast<IDirect3DCubeTexture9*>(ext->object)
                    ->GetCubeMapSurface(D3DCUBEMAP_FACES(ext->cube >> 4), level, &surface);
            } else {
                static_cast<IDirect3DTexture9*>(ext->object)->GetSurfaceLevel(level, &surface);
            }
            return surface;
    }
}

// Makes a raster around an exact Direct3D format, including ones the pixel-format flags cannot
// express such as DXT. An unallocated raster is created first, then the texture is made here and
// attached.
GxRaster* GxD9RasterFromFormat(int32_t width, int32_t height, D3DFORMAT format, int32_t flags) {
    GxD9DeviceState& s = S();
    int32_t type = flags & gxRASTERTYPEMASK;
    if (type == gxRASTERTYPENORMAL || type == gxRASTERTYPEZBUFFER)
        flags &= ~(gxRASTERFORMATMIPMAP | gxRASTERFORMATAUTOMIPMAP);
    // No pixel format is passed on, so GxD9RasterCreate fills in a default; format, depth and
    // alpha are corrected below once the texture exists.
    GxRaster* r = GxRasterCreate(width, height, 0, type | gxRASTERDONTALLOCATE | (flags & 0xF000));
    if (!r) return nullptr;
    GxD9RasterExt* ext = GxD9RasterExtGet(r);
    DWORD usage = 0;
    if ((flags & gxRASTERFORMATMIPMAP) && (flags & gxRASTERFORMATAUTOMIPMAP) &&
        (s.caps.Caps2 & D3DCAPS2_CANAUTOGENMIPMAP) && GxD9FormatAutoMipOk(format)) {
        ext->usage |= 1;
        usage = D3DUSAGE_AUTOGENMIPMAP;
    }
    D3DPOOL pool = D3DPOOL_MANAGED;
    bool ok;
    // Render targets and depth textures must live in the default pool, which puts them on the list
    // for device resets. Other textures are managed.
    if (type == gxRASTERTYPECAMERATEXTURE) {
        ok = GxD9FormatTargetOk(format);
        pool = D3DPOOL_DEFAULT;
        usage |= D3DUSAGE_RENDERTARGET;
    } else if (GxD9IsDepthFormat(format)) {
        ok = GxD9FormatDepthTextureOk(format);
        pool = D3DPOOL_DEFAULT;
        usage |= D3DUSAGE_DEPTHSTENCIL;
    } else {
        ok = GxD9FormatTextureOk(format);
    }
    // The raster is still marked as not allocated, so disposing of it releases no device object.
    if (!ok) {
        GxRasterDispose(r);
        return nullptr;
    }
    IDirect3DTexture9* tex = nullptr;
    if (FAILED(s.device->CreateTexture(UINT(width), UINT(height), (flags & gxRASTERFORMATMIPMAP) ? 0 : 1, usage, format,
                                       pool, &tex, nullptr))) {
        GxRasterDispose(r);
        return nullptr;
    }
    ext->object = tex;
    ext->format = format;
    // Hands ownership of the texture to the raster: with this flag cleared, disposal releases it
    // and the reset code rebuilds it.
    r->flags &= uint8_t(~gxRASTERDONTALLOCATE);
    r->privateFlags &= 0xF0;
    if (pool == D3DPOOL_DEFAULT) GxD9RasterListAdd(r);
    r->format = uint8_t((flags & 0xF000) >> 8);
    // These codes differ only in their last character, so the range takes in DXT1 to DXT5. The
    // depth of 16 is nominal, since DXT1 stores 4 bits per pixel and the others 8. DXT1 is
    // recorded as having no alpha.
    if (format >= D3DFMT_DXT1 && format <= D3DFMT_DXT5) {
        ext->usage |= 0x10;
        r->depth = 16;
        if (format == D3DFMT_DXT1) {
            r->format |= 0x02;
            ext->alpha = 0;
        } else {
            r->format |= 0x03;
            ext->alpha = 1;
        }
    } else if (const GxD9FormatInfo* info = GxD9FormatInfoGet(format)) {
        ext->alpha = info->alpha;
        r->depth = info->bits;
        r->format |= uint8_t(info->rasterFormat >> 8);
        if (format == D3DFMT_P8) {
            // P8 textures are managed and so were not listed above; they are listed here for the
            // sake of their palette. If no palette can be had, disposal also frees the texture,
            // because the raster already owns it.
            ext->palette = GxD9PaletteTake();
            if (!ext->palette) {
                GxRasterDispose(r);
                return nullptr;
            }
            GxD9RasterListAdd(r);
        }
    }
    return r;
}

// ---- Around a device reset ---------------------------------------------------------

namespace {

// Frees what would block a device reset: default-pool objects and extra swap chains must be gone
// before it. Managed textures and palettes stay as they are.
void ReleaseOne(GxRaster* r, void*) {
    // A top-level raster is its own parent. Sub-rasters are skipped because they own nothing on
    // the device.
    if (r->parent != r) return;
    GxD9RasterExt* ext = GxD9RasterExtGet(r);
    GxD9DeviceState& s = S();
    switch (r->type) {
        case gxRASTERTYPEZBUFFER:
            // The pointer is left in place on purpose: RestoreOne compares it with the old depth
            // surface to see which rasters shared it.
            if (ext->object == s.depthSurface) break;
            Release(ext->object);
            break;
        case gxRASTERTYPECAMERATEXTURE: Release(ext->object); break;
        case gxRASTERTYPECAMERA:
            // The back buffer in ext->object belongs to this chain and is not counted separately,
            // so it is cleared along with it.
            if (ext->swapChain) ext->swapChain->Release();
            ext->swapChain = nullptr;
            if (ext->window) ext->object = nullptr;
            break;
        default:
            if (GxD9IsDepthFormat(ext->format)) Release(ext->object);
            break;
    }
}

// Passed to RestoreOne for each raster. The flag starts as true and is only ever cleared, so one
// failure does not stop the remaining rasters from being rebuilt.
struct RestoreState {
    GxBool ok;
    IDirect3DSurface9* oldDepth;
    UINT oldWidth, oldHeight;
};

// After a device reset, rebuilds one top-level raster's device objects (depth surfaces, swap chains, camera
// sizes and formats, render textures, palettes); clears `st->ok` when something cannot be made again.
void RestoreOne(GxRaster* r, void* data) {
    auto* st = static_cast<RestoreState*>(data);
    if (r->parent != r) return;
    GxD9RasterExt* ext = GxD9RasterExtGet(r);
    GxD9DeviceState& s = S();
    switch (r->type) {
        case gxRASTERTYPEZBUFFER:
            // This raster shared the device's depth surface, so it takes the new surface and the
            // new client size. The old pointer is only compared, never used. The null test keeps a
            // raster without an object from matching a missing old surface.
            if (ext->object == st->oldDepth && st->oldDepth) {
                int32_t cw, ch;
                ClientSize(&cw, &ch);
                r->width = cw;
                r->height = ch;
                ext->object = s.depthSurface;
                ext->format = s.present.AutoDepthStencilFormat;
            } else if (!ext->object && !(r->flags & gxRASTERDONTALLOCATE)) {
                // Chosen afresh, since the display mode may have changed with the reset.
                D3DFORMAT format = DepthFormatChoose();
                IDirect3DSurface9* surface = nullptr;
                // A surface cannot have a zero side, so empty sizes are raised to 1 for the call
                // while the raster keeps its own.
                UINT w = r->width > 0 ? UINT(r->width) : 1, h = r->height > 0 ? UINT(r->height) : 1;
                if (FAILED(s.device->CreateDepthStencilSurface(w, h, format, s.present.MultiSampleType,
                                                               s.present.MultiSampleQuality, FALSE, &surface,
                                                               nullptr))) {
                    st->ok = GX_FALSE;
                    break;
                }
                ext->object = surface;
                ext->format = format;
            }
            break;
        case gxRASTERTYPECAMERA:
            if (ext->window) {
                D3DPRESENT_PARAMETERS pp = s.present;
                pp.hDeviceWindow = ext->window;
                // Zero makes Direct3D take the window's client size. If a side of the window is
                // empty, as when it is minimised, 1 is used for that side so that the chain can
                // still be made.
                pp.BackBufferWidth = pp.BackBufferHeight = 0;
                pp.EnableAutoDepthStencil = FALSE;
                RECT rc;
                if (GetClientRect(ext->window, &rc)) {
                    if (rc.right <= rc.left) pp.BackBufferWidth = 1;
                    if (rc.bottom <= rc.top) pp.BackBufferHeight = 1;
                }
                IDirect3DSwapChain9* chain = nullptr;
                if (FAILED(s.device->CreateAdditionalSwapChain(&pp, &chain))) {
                    st->ok = GX_FALSE;
                    break;
                }
                IDirect3DSurface9* back = nullptr;
                chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
                // Cleared first, so the format reads as 0 if the back buffer could not be fetched.
                D3DSURFACE_DESC desc{};
                if (back) {
                    back->GetDesc(&desc);
                    back->Release();  // the chain keeps its own reference
                }
                ext->swapChain = chain;
                ext->object = back;
                ext->format = desc.Format;
            } else {
                UINT newW = s.present.BackBufferWidth, newH = s.present.BackBufferHeight;
                // The camera keeps its share of the back buffer: 320 wide of 640 becomes 640 wide
                // of 1280. The product is taken in 64 bits to avoid overflow, and an old size of 0
                // skips the scaling.
                if (st->oldWidth && int32_t(newW) != int32_t(st->oldWidth))
                    r->width = int32_t(int64_t(r->width) * newW / st->oldWidth);
                if (st->oldHeight && int32_t(newH) != int32_t(st->oldHeight))
                    r->height = int32_t(int64_t(r->height) * newH / st->oldHeight);
                const GxD9FormatInfo* info = GxD9FormatInfoGet(s.present.BackBufferFormat);
                r->depth = DepthOfBackBuffer(s.present.BackBufferFormat);
                // For a back-buffer format without a table entry the old format byte and alpha
                // flag stay.
                if (info) {
                    r->format = uint8_t((r->format & 0xF0) | (info->rasterFormat >> 8));
                    ext->alpha = info->alpha;
                }
                ext->format = s.present.BackBufferFormat;
            }
            break;
        case gxRASTERTYPECAMERATEXTURE:
            // Only textures released before the reset are made again. No messages are posted;
            // failure is reported through the flag alone.
            if (!ext->object && !(r->flags & gxRASTERDONTALLOCATE) && !CameraTextureObjectMake(r, ext, false))
                st->ok = GX_FALSE;
            break;
        default:
            if (ext->palette) {
                // A reset loses the device's palettes, so all 256 colours are sent again from the
                // record under the same number.
                PALETTEENTRY entries[256];
                for (int i = 0; i < 256; ++i)
                    entries[i] = {ext->palette->entries[i].red, ext->palette->entries[i].green,
                                  ext->palette->entries[i].blue, ext->palette->entries[i].alpha};
                if (FAILED(s.device->SetPaletteEntries(UINT(ext->palette->number), entries))) st->ok = GX_FALSE;
            } else if (GxD9IsDepthFormat(ext->format) && !ext->object) {
                // Made with the same single level, usage and pool as at first. After a failure the
                // object stays null, so a later restore tries again.
                IDirect3DTexture9* tex = nullptr;
                if (FAILED(s.device->CreateTexture(UINT(r->width), UINT(r->height), 1, D3DUSAGE_DEPTHSTENCIL,
                                                   ext->format, D3DPOOL_DEFAULT, &tex, nullptr)))
                    st->ok = GX_FALSE;
                ext->object = tex;
            }
            break;
    }
}

// The device's depth surface and back-buffer size as they were before the
// last release step.
IDirect3DSurface9* g_oldDepth = nullptr;
// Filled by GxD9RasterListRelease and read by GxD9RasterListRestore, which needs the old values to
// match shared depth surfaces and scale cameras.
UINT g_oldWidth = 0, g_oldHeight = 0;

}  // namespace

// Must run before the reset and before the device state takes on its new values, because it
// records the old depth surface and back-buffer size first.
GxBool GxD9RasterListRelease() {
    GxD9DeviceState& s = S();
    g_oldDepth = s.depthSurface;
    g_oldWidth = s.present.BackBufferWidth;
    g_oldHeight = s.present.BackBufferHeight;
    GxD9RasterListForEach(ReleaseOne, nullptr);
    return GX_TRUE;
}

// Must run after the reset, once s.depthSurface and s.present hold the new values, and once per
// release: a second run would scale the cameras again. GX_FALSE means at least one raster could
// not be rebuilt, though all were tried.
GxBool GxD9RasterListRestore() {
    RestoreState st{GX_TRUE, g_oldDepth, g_oldWidth, g_oldHeight};
    GxD9RasterListForEach(RestoreOne, &st);
    return st.ok;
}
