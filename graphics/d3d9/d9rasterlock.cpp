// Raster pixel and palette locks, the current target and clearing.
#include <cstring>

#include "d3d9/d9modules.h"
#include "d3d9/d9raster.h"
#include "graphics/gxd3d9bind.h"
#include "graphics/gxerror.h"
#include "graphics/gxtexture.h"

namespace {

// Gives the CPU access to raster pixels and palettes, and fills rectangles of one current target
// raster. Opening pixels records the locked surface in the raster's extension and swaps the
// raster's size and stride for those of the locked level; closing needs that record to restore the
// size, write back camera pixels and release the surface. Palette locks work on the entries kept
// by the top-level raster and reach the device only on closing. Clears need a target set first and
// pick a device clear, a colour fill or a CPU write by the top-level raster's type, the last
// through the same open and close pair.
GxRaster* g_target = nullptr;

// A raster with no parent and one that names itself as parent both count as top level.
bool IsSub(const GxRaster* r) { return r->parent && r->parent != r; }

// The render surface behind a camera or camera-texture raster at a level.
IDirect3DSurface9* RenderSurface(GxRaster* r, uint32_t level) { return GxD9RasterSurfaceGet(r, level); }

}  // namespace

GxRaster* GxD9RasterTargetGet() { return g_target; }

// Only the pointer is kept, so the raster must stay alive while it is the target. Null is
// accepted, and the clears then return GX_FALSE.
GxBool GxD9RasterTargetSet(void*, void* raster, int32_t) {
    g_target = static_cast<GxRaster*>(raster);
    return GX_TRUE;
}

// Locks mip level `flags >> 8` (camera rasters via a system-memory copy, read back for read locks), puts its pixels
// in `*(uint8_t**)out` and sets the level's size and stride; GX_FALSE when already locked or not lockable.
GxBool GxD9RasterOpenPixels(void* out, void* rasterV, int32_t flags) {
    auto* r = static_cast<GxRaster*>(rasterV);
    GxD9RasterExt* ext = GxD9RasterExtGet(r);
    GxD9DeviceState& s = S();
    if (!r || !ext || !out) return GX_FALSE;
    if (r->pixels) {
        GxD9Error(gxERRRASTERLOCKED);
        return GX_FALSE;
    }
    // Bits 8 to 15 hold the mip level, so 0x0300 in those bits selects level 3.
    uint32_t level = uint32_t(flags >> 8) & 0xFF;
    bool write = (flags & gxRASTERLOCKWRITE) != 0;
    bool read = (flags & gxRASTERLOCKREAD) != 0;
    // Without the write bit the lock is read-only and marks nothing dirty, so a managed texture is
    // not uploaded again after a mere read.
    DWORD lockFlags = write ? D3DLOCK_NOSYSLOCK : (D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE | D3DLOCK_NOSYSLOCK);
    RECT rect = {r->nOffsetX, r->nOffsetY, r->nOffsetX + r->width, r->nOffsetY + r->height};
    // A sub-raster shares the surface of its top level, so only its own part is locked and the
    // pixel pointer lands on its first pixel. A null rectangle locks the whole surface.
    const RECT* rectPtr = IsSub(r) ? &rect : nullptr;
    GxRaster* top = GxRasterGetTopLevel(r);
    IDirect3DSurface9* locked = nullptr;
    D3DLOCKED_RECT lr{};
    switch (top->type) {
        case gxRASTERTYPENORMAL:
        case gxRASTERTYPETEXTURE: {
            locked = GxD9RasterSurfaceGet(r, level);
            if (!locked) return GX_FALSE;
            // On success the surface reference is kept until the raster is closed; on failure it
            // has to be dropped here, since nothing has recorded it yet.
            if (FAILED(locked->LockRect(&lr, rectPtr, lockFlags))) {
                locked->Release();
                return GX_FALSE;
            }
            break;
        }
        case gxRASTERTYPECAMERA:
        case gxRASTERTYPECAMERATEXTURE: {
            IDirect3DSurface9* render = RenderSurface(r, level);
            if (!render) return GX_FALSE;
            D3DSURFACE_DESC desc;
            render->GetDesc(&desc);
            // GetRenderTargetData and UpdateSurface need both surfaces to share a format, and the
            // first also needs equal sizes, so the copy takes both from the render surface.
            if (FAILED(s.device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                             &locked, nullptr))) {
                render->Release();
                return GX_FALSE;
            }
            // A write-only lock skips this download, so the copy starts with undefined pixels.
            // Closing sends back the whole locked area, so such a caller has to write every pixel
            // of it.
            if (read) s.device->GetRenderTargetData(render, locked);
            render->Release();
            if (FAILED(locked->LockRect(&lr, rectPtr, lockFlags))) {
                locked->Release();
                return GX_FALSE;
            }
            break;
        }
        default: GxD9Error(gxERRRASTERLOCKED); return GX_FALSE;
    }
    // Nothing can fail from here on. The raster and its extension are changed only now, so a
    // failed open leaves both as they were.
    ext->lockedSurface = locked;
    ext->locked = lr;
    ext->lockedLevel = uint8_t(level);
    if (read) r->privateFlags |= gxRASTERPIXELLOCKEDREAD;
    if (write) r->privateFlags |= gxRASTERPIXELLOCKEDWRITE;
    r->pixels = static_cast<uint8_t*>(lr.pBits);
    r->savedWidth = r->width;
    r->savedHeight = r->height;
    r->savedStride = r->stride;
    // Each level halves the size but never goes below one: a 256 x 4 raster at level 3 becomes 32
    // x 1, because 4 >> 3 is 0.
    r->width = r->width >> level ? r->width >> level : 1;
    r->height = r->height >> level ? r->height >> level : 1;
    if (!IsSub(r)) {
        // The level as the device holds it: never claim more than it has.
        D3DSURFACE_DESC desc;
        if (SUCCEEDED(locked->GetDesc(&desc))) {
            if (UINT(r->width) > desc.Width) r->width = int32_t(desc.Width);
            if (UINT(r->height) > desc.Height) r->height = int32_t(desc.Height);
        }
    }
    // The pitch can be larger than the width times the pixel size, so rows must be stepped by this
    // stride.
    r->stride = lr.Pitch;
    *static_cast<uint8_t**>(out) = r->pixels;
    return GX_TRUE;
}

// Unlocks the raster, restoring its size; a written camera raster gets the copy back, and a written top level
// of an automatic-mip raster without device generation rebuilds its levels. GX_FALSE when it was not locked.
GxBool GxD9RasterClosePixels(void*, void* rasterV, int32_t) {
    auto* r = static_cast<GxRaster*>(rasterV);
    GxD9RasterExt* ext = GxD9RasterExtGet(r);
    GxD9DeviceState& s = S();
    // Both the pixel pointer and the recorded surface are needed; closing twice fails here because
    // the first close clears them.
    if (!r || !ext || !r->pixels || !ext->lockedSurface) {
        GxD9Error(gxERRRASTERNOTLOCKED);
        return GX_FALSE;
    }
    GxRaster* top = GxRasterGetTopLevel(r);
    int32_t type = top->type;
    if (type != gxRASTERTYPENORMAL && type != gxRASTERTYPETEXTURE && type != gxRASTERTYPECAMERA &&
        type != gxRASTERTYPECAMERATEXTURE) {
        GxD9Error(gxERRRASTERNOTLOCKED);
        return GX_FALSE;
    }
    // Read now, because the lock flags are cleared before the mip decision is finished.
    bool wrote = (r->privateFlags & gxRASTERPIXELLOCKEDWRITE) != 0;
    // The full size has to be back before the copy below, which builds its rectangle from width
    // and height just as the lock did.
    r->width = r->savedWidth;
    r->height = r->savedHeight;
    r->stride = 0;
    // A null pixel pointer is what the open call takes as unlocked.
    r->pixels = nullptr;
    IDirect3DSurface9* locked = ext->lockedSurface;
    ext->lockedSurface = nullptr;
    // The system-memory copy must be unlocked before UpdateSurface can read from it.
    locked->UnlockRect();
    GxD9RasterExt* topExt = GxD9RasterExtGet(top);
    // The raster stores its format shifted down by eight bits, so the flag is shifted the same way
    // before the test.
    bool autoMip = (r->format & (gxRASTERFORMATAUTOMIPMAP >> 8)) != 0;
    if (type == gxRASTERTYPECAMERA || type == gxRASTERTYPECAMERATEXTURE) {
        if (wrote) {
            IDirect3DSurface9* render = RenderSurface(r, ext->lockedLevel);
            if (render) {
                if (IsSub(r)) {
                    RECT rect = {r->nOffsetX, r->nOffsetY, r->nOffsetX + r->width, r->nOffsetY + r->height};
                    // The copy is as large as the whole level, so source and destination share the
                    // same corner.
                    POINT at = {r->nOffsetX, r->nOffsetY};
                    s.device->UpdateSurface(locked, &rect, render, &at);
                } else {
                    s.device->UpdateSurface(locked, nullptr, render, nullptr);
                }
                render->Release();
            }
        }
    }
    locked->Release();
    r->privateFlags &= uint8_t(~(gxRASTERPIXELLOCKEDREAD | gxRASTERPIXELLOCKEDWRITE));
    // Decided before the level is reset below, since only a write to level 0 makes the smaller
    // levels stale. The rebuild itself comes last, when the raster is no longer locked.
    bool rebuild = wrote && autoMip && ext->lockedLevel == 0 && !(topExt->usage & 1) && (type != gxRASTERTYPECAMERA);
    ext->lockedLevel = 255;
    if (rebuild) GxTextureBuildMipLevels(top, nullptr);
    return GX_TRUE;
}

// Hands out the CPU-side entries themselves, without a device call. They belong to the top-level
// raster, so an edit through a sub-raster changes the colours of the whole raster.
GxBool GxD9RasterOpenPalette(void* out, void* rasterV, int32_t flags) {
    auto* r = static_cast<GxRaster*>(rasterV);
    GxD9RasterExt* ext = GxD9RasterExtGet(GxRasterGetTopLevel(r));
    if (!r || !ext || !out) return GX_FALSE;
    if ((r->type != gxRASTERTYPENORMAL && r->type != gxRASTERTYPETEXTURE && r->type != gxRASTERTYPECAMERATEXTURE) ||
        !ext->palette) {
        GxD9Error(gxERRRASTERLOCKED);
        return GX_FALSE;
    }
    r->palette = reinterpret_cast<uint8_t*>(ext->palette->entries);
    r->privateFlags |= gxRASTERPALETTELOCKED;
    // Only this flag makes the close call send the entries to the device; after a read lock it
    // just clears the pointer.
    if (flags & gxRASTERLOCKWRITE) r->privateFlags |= gxRASTERPALETTELOCKEDWRITE;
    *static_cast<uint8_t**>(out) = r->palette;
    return GX_TRUE;
}

GxBool GxD9RasterClosePalette(void*, void* rasterV, int32_t) {
    auto* r = static_cast<GxRaster*>(rasterV);
    GxD9RasterExt* ext = GxD9RasterExtGet(GxRasterGetTopLevel(r));
    if (!r || !ext ||
        (r->type != gxRASTERTYPENORMAL && r->type != gxRASTERTYPETEXTURE && r->type != gxRASTERTYPECAMERATEXTURE) ||
        !r->palette) {
        GxD9Error(gxERRRASTERNOTLOCKED);
        return GX_FALSE;
    }
    if ((r->privateFlags & gxRASTERPALETTELOCKEDWRITE) && ext->palette) {
        // SetPaletteEntries takes a full palette of 256 entries, so all are sent even if one
        // changed.
        PALETTEENTRY entries[256];
        for (int i = 0; i < 256; ++i) {
            const GxRGBA& c = ext->palette->entries[i];
            entries[i] = {c.red, c.green, c.blue, c.alpha};
        }
        // Without alpha palettes the device takes opaque entries only.
        if (!(S().caps.TextureCaps & D3DPTEXTURECAPS_ALPHAPALETTE))
            for (auto& e : entries) e.peFlags = 0xFF;
        // The palette's number selects the device palette that is overwritten.
        S().device->SetPaletteEntries(UINT(ext->palette->number), entries);
    }
    r->palette = nullptr;
    r->privateFlags &= uint8_t(~(gxRASTERPALETTELOCKED | gxRASTERPALETTELOCKEDWRITE));
    return GX_TRUE;
}

// ---- Clearing ------------------------------------------------------------------------

namespace {

// A pixel value in the target's format as an A8R8G8B8 colour.
D3DCOLOR PixelAsColour(GxRaster* target, uint32_t pixel) {
    // At 32 bits the value is passed on as it stands, without a look at the format.
    if (target->depth == 32) return pixel;
    GxRGBA c{};
    // The stored format is shifted back up to its flag position for the conversion. If that fails,
    // the raw pixel value is used.
    if (!GxD9PixelToColour(&c, &pixel, int32_t(target->format) << 8)) return pixel;
    uint32_t out = 0;
    GxD9ColourToPixel(&out, &c, gxRASTERFORMAT8888);
    return out;
}

// Fills `rect` of the current target raster with `pixel`: depth rasters and cameras by a device clear, default-pool
// surfaces by a colour fill, others through a write lock (nearest palette entry at 8 bits); GX_FALSE when unusable.
GxBool Fill(const GxRect* rect, uint32_t pixel) {
    GxRaster* target = g_target;
    GxD9DeviceState& s = S();
    if (!target || !s.device) return GX_FALSE;
    GxRaster* top = GxRasterGetTopLevel(target);
    GxD9RasterExt* ext = GxD9RasterExtGet(top);
    // The rectangle is relative to the target; the offsets turn it into surface coordinates. With
    // an x offset of 100, x 10 and width 20 become 110 to 130.
    RECT r = {rect->x + target->nOffsetX, rect->y + target->nOffsetY, rect->x + target->nOffsetX + rect->w,
              rect->y + target->nOffsetY + rect->h};
    D3DRECT dr = {r.left, r.top, r.right, r.bottom};
    switch (top->type) {
        case gxRASTERTYPEZBUFFER:
            // Clear acts on the bound depth surface, so this raster's surface is bound for the
            // call and the usual one put back afterwards. The depth is set to 1.0, the far end,
            // and the pixel value is not used.
            GxD9DepthSurfaceBind(static_cast<IDirect3DSurface9*>(ext->object));
            s.device->Clear(1, &dr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
            GxD9DepthSurfaceBind(s.depthSurface);
            return GX_TRUE;
        case gxRASTERTYPECAMERA:
            // A camera raster stands for the back buffer here. Both bindings stay in place after
            // the clear.
            GxD9RenderSurfaceBind(0, s.backBuffer);
            GxD9DepthSurfaceBind(s.depthSurface);
            s.device->Clear(1, &dr, D3DCLEAR_TARGET, PixelAsColour(target, pixel), 1.0f, 0);
            return GX_TRUE;
        case gxRASTERTYPECAMERATEXTURE: {
            IDirect3DSurface9* surface = GxD9RasterSurfaceGet(top, 0);
            if (!surface) return GX_FALSE;
            s.device->ColorFill(surface, &r, PixelAsColour(target, pixel));
            surface->Release();
            return GX_TRUE;
        }
        case gxRASTERTYPENORMAL:
        case gxRASTERTYPETEXTURE: {
            IDirect3DSurface9* surface = GxD9RasterSurfaceGet(top, 0);
            if (!surface) return GX_FALSE;
            D3DSURFACE_DESC desc;
            surface->GetDesc(&desc);
            // ColorFill works only on default-pool surfaces; textures in other pools have to be
            // written by the CPU.
            if (desc.Pool == D3DPOOL_DEFAULT) {
                s.device->ColorFill(surface, &r, PixelAsColour(target, pixel));
                surface->Release();
                return GX_TRUE;
            }
            surface->Release();
            uint8_t* pixels = nullptr;
            // The top level is opened, not the target, because the rectangle is already in surface
            // coordinates. This fails if the top level is locked at the time.
            if (!GxD9RasterOpenPixels(&pixels, top, gxRASTERLOCKWRITE)) {
                GxD9Error(gxERRRASTERTYPE);
                return GX_FALSE;
            }
            // Valid only between open and close: opening sets the stride and closing sets it to
            // zero.
            int32_t stride = top->stride;
            GxBool ok = GX_TRUE;
            // Keep the rectangle inside the level.
            LONG x0 = r.left < 0 ? 0 : r.left, y0 = r.top < 0 ? 0 : r.top;
            // An x range of -5 to 20 on a raster 16 wide becomes 0 to 16.
            LONG x1 = r.right > top->width ? top->width : r.right, y1 = r.bottom > top->height ? top->height : r.bottom;
            if (top->depth == 32) {
                for (LONG y = y0; y < y1; ++y)
                    for (LONG x = x0; x < x1; ++x) std::memcpy(pixels + y * stride + x * 4, &pixel, 4);
            } else if (top->depth == 16) {
                uint16_t p16 = uint16_t(pixel);
                for (LONG y = y0; y < y1; ++y)
                    for (LONG x = x0; x < x1; ++x) std::memcpy(pixels + y * stride + x * 2, &p16, 2);
            } else if (top->depth == 8 && ext->palette) {
                // For palette rasters the value is a colour, red in the lowest byte and alpha in
                // the highest, not an index.
                const uint8_t want[4] = {uint8_t(pixel), uint8_t(pixel >> 8), uint8_t(pixel >> 16),
                                         uint8_t(pixel >> 24)};
                int32_t best = 0;
                uint32_t bestDistance = 0xFFFFFFFF;
                for (int32_t i = 0; i < 256; ++i) {
                    const GxRGBA& c = ext->palette->entries[i];
                    const uint8_t have[4] = {c.red, c.green, c.blue, c.alpha};
                    uint32_t d = 0;
                    // Squared differences over four channels add up to at most 4 x 255 x 255 =
                    // 260100, well below the starting distance, so some entry is always chosen.
                    for (int k = 0; k < 4; ++k) d += uint32_t((have[k] - want[k]) * (have[k] - want[k]));
                    // The strict comparison keeps the lowest index among equally near entries.
                    if (d < bestDistance) {
                        bestDistance = d;
                        best = i;
                        if (d == 0) break;
                    }
                }
                for (LONG y = y0; y < y1; ++y) std::memset(pixels + y * stride + x0, best, size_t(x1 - x0));
            } else {
                GxD9Error(gxERRRASTERTYPE);
                ok = GX_FALSE;
            }
            // Runs for an unsupported depth too, so the lock is not left behind. As this was a
            // write to level 0, closing may also rebuild the mip levels.
            GxD9RasterClosePixels(nullptr, top, 0);
            return ok;
        }
        default: GxD9Error(gxERRRASTERTYPE); return GX_FALSE;
    }
}

}  // namespace

GxBool GxD9RasterClearRect(void*, void* rect, int32_t pixel) {
    if (!rect) return GX_FALSE;
    return Fill(static_cast<const GxRect*>(rect), uint32_t(pixel));
}

GxBool GxD9RasterClearAll(void*, void*, int32_t pixel) {
    if (!g_target) return GX_FALSE;
    // Starts at zero even for a sub-raster, because the fill adds the target's offsets itself.
    GxRect all = {0, 0, g_target->width, g_target->height};
    return Fill(&all, uint32_t(pixel));
}
