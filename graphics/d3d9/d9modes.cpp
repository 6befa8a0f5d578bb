// Display-mode list and present parameters.
#include "d3d9/d9modules.h"
#include "graphics/gxmemory.h"
#include "graphics/gxd3d9.h"
#include "platform/win32.h"

namespace {

// Builds the list of display modes offered to the user of the driver and fills the present
// parameters for a chosen one. The list starts with the desktop mode if its format is usable,
// followed by the adapter's full-screen modes, with refresh rates of the same size and format
// merged. The parameters are written into the shared device state together with the depth of the z
// buffer and whether it has stencil bits. Both parts need the Direct3D object in that state; the
// list builder returns without it, while the parameter filler uses it directly.
const D3DFORMAT kFullScreenFormats[] = {D3DFMT_R5G6B5, D3DFMT_X8R8G8B8, D3DFMT_A2R10G10B10};

bool UsableDesktopFormat(D3DFORMAT f) {
    return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8 || f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5 ||
           f == D3DFMT_A1R5G5B5 || f == D3DFMT_A2R10G10B10;
}

const uint32_t kModeListHint = gxHINTRESIZE | gxHINTGLOBAL | kGxD9MemoryTag;

// The candidate passes both the format check and the depth match, each with
// exactly D3D_OK.
bool DepthFormatFits(GxD9DeviceState& s, D3DFORMAT adapterFormat, D3DFORMAT backFormat, D3DFORMAT candidate) {
    return s.d3d->CheckDeviceFormat(s.adapter, s.deviceType, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                    candidate) == D3D_OK &&
           s.d3d->CheckDepthStencilMatch(s.adapter, s.deviceType, adapterFormat, backFormat, candidate) == D3D_OK;
}

}  // namespace

// Clears the pointer and count as well, so that a later build allocates a new block instead of
// resizing a freed one.
void GxD9DisplayModeListFree() {
    GxD9DeviceState* s = GxD9DeviceStateGet();
    GxD9Free(s->modeList);
    s->modeList = nullptr;
    s->modeCount = 0;
}

void GxD9DisplayModeListBuild() {
    GxD9DeviceState& s = *GxD9DeviceStateGet();
    if (!s.d3d) return;
    // One entry more than the counted modes, for the desktop mode in front.
    size_t room = size_t(s.totalModeCount) + 1;
    GxD9DisplayModeEntry* list = static_cast<GxD9DisplayModeEntry*>(
        s.modeList ? GxD9Resize(s.modeList, room * sizeof(GxD9DisplayModeEntry), kModeListHint)
                   : GxD9Alloc(room * sizeof(GxD9DisplayModeEntry), kModeListHint));
    if (!list) {
        // The old block stays valid when a resize fails; free it either way.
        GxD9DisplayModeListFree();
        return;
    }
    s.modeList = list;
    int32_t count = 0;
    D3DDISPLAYMODE m{};
    s.d3d->GetAdapterDisplayMode(s.adapter, &m);
    // Written before the format is checked; when the format is not usable, count stays 0 and the
    // first full-screen mode overwrites it.
    list[0] = {m.Width, m.Height, m.RefreshRate, m.Format, 0};
    if (UsableDesktopFormat(m.Format)) count = 1;
    for (D3DFORMAT format : kFullScreenFormats) {
        UINT n = s.d3d->GetAdapterModeCount(s.adapter, format);
        // The bound on `count` keeps the writes inside the block even if the adapter reports more
        // modes now than when the total was taken.
        for (UINT i = 0; i < n && size_t(count) < room; ++i) {
            if (FAILED(s.d3d->EnumAdapterModes(s.adapter, format, i, &m))) continue;
            bool merged = false;
            // The search skips entry 0, so a desktop mode there keeps its own refresh rate. Among
            // the others, 1024x768 at 60 and then 75 Hz in one format becomes a single entry at
            // 75.
            for (int32_t k = 1; k < count; ++k) {
                GxD9DisplayModeEntry& e = list[k];
                if (e.width == m.Width && e.height == m.Height && e.format == m.Format) {
                    if (m.RefreshRate > e.refreshRate) e.refreshRate = m.RefreshRate;
                    merged = true;
                    break;
                }
            }
            if (!merged) list[count++] = {m.Width, m.Height, m.RefreshRate, m.Format, 1};
        }
    }
    s.modeCount = count;
    if (size_t(count) < room && count > 0) {
        void* shrunk = GxD9Resize(list, size_t(count) * sizeof(GxD9DisplayModeEntry), kModeListHint);
        // If shrinking fails, the larger block stays in use.
        if (shrunk) s.modeList = static_cast<GxD9DisplayModeEntry*>(shrunk);
    }
}

// Full screen (bit 0 of `modeFlags`) takes size, format and refresh rate from `mode`, which must
// then not be null. In a window `mode` is not read and the desktop format applies.
void GxD9PresentParamsFill(const D3DDISPLAYMODE* mode, uint32_t modeFlags, D3DFORMAT desktopFormat) {
    GxD9DeviceState& s = *GxD9DeviceStateGet();
    D3DPRESENT_PARAMETERS& p = s.present;
    bool fullScreen = (modeFlags & 1) != 0;
    D3DFORMAT adapterFormat = fullScreen ? mode->Format : desktopFormat;
    if (fullScreen) {
        p.BackBufferWidth = mode->Width;
        p.BackBufferHeight = mode->Height;
        p.SwapEffect = D3DSWAPEFFECT_FLIP;
        p.Windowed = FALSE;
        p.FullScreen_RefreshRateInHz = mode->RefreshRate;
    } else {
        // A size of 0 makes Direct3D take it from the window. A window with no width or height
        // gets 1 in that direction instead.
        p.BackBufferWidth = 0;
        p.BackBufferHeight = 0;
        RECT r;
        if (s.window && GetWindowRect(s.window, &r)) {
            if (r.right <= r.left) p.BackBufferWidth = 1;
            if (r.bottom <= r.top) p.BackBufferHeight = 1;
        }
        p.SwapEffect = D3DSWAPEFFECT_COPY;
        p.Windowed = TRUE;
        p.FullScreen_RefreshRateInHz = 0;
    }
    p.BackBufferCount = 1;
    p.MultiSampleType = D3DMULTISAMPLE_NONE;
    p.MultiSampleQuality = 0;
    p.EnableAutoDepthStencil = TRUE;
    p.Flags = 0;
    p.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    p.BackBufferFormat = adapterFormat;
    // Prefers a back buffer with alpha when the device can show it on this display format. The
    // check depends on p.Windowed, which therefore has to be set first.
    if (adapterFormat == D3DFMT_X8R8G8B8 &&
        s.d3d->CheckDeviceType(s.adapter, s.deviceType, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, p.Windowed) == D3D_OK)
        p.BackBufferFormat = D3DFMT_A8R8G8B8;
    s.zDepth = GxD9FormatColourDepth(p.BackBufferFormat);
    s.stencil = GX_FALSE;
    if (s.zDepth == 32) {
        const struct {
            // Tried in order, formats with stencil bits first, so a plain depth format is chosen
            // only when neither stencil format fits.
            D3DFORMAT format;
            bool stencil;
        } candidates[] = {{D3DFMT_D24S8, true}, {D3DFMT_D24X4S4, true}, {D3DFMT_D32, false}, {D3DFMT_D24X8, false}};
        bool found = false;
        for (const auto& c : candidates) {
            if (DepthFormatFits(s, adapterFormat, p.BackBufferFormat, c.format)) {
                p.AutoDepthStencilFormat = c.format;
                s.stencil = c.stencil;
                found = true;
                break;
            }
        }
        // Falling back to 16 here leads into the block below, which is why that is a separate test
        // and not an else.
        if (!found) s.zDepth = 16;
    }
    if (s.zDepth == 16) {
        if (DepthFormatFits(s, adapterFormat, p.BackBufferFormat, D3DFMT_D15S1)) {
            p.AutoDepthStencilFormat = D3DFMT_D15S1;
            s.stencil = GX_TRUE;
        } else {
            p.AutoDepthStencilFormat = D3DFMT_D16;
            s.stencil = GX_FALSE;
        }
    }
}
