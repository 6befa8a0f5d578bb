// The debug character set: font raster, recolouring and printing through immediate-mode 2D.
#include "graphics/gtdebugfont.h"
#include <cstdint>
#include <cstring>
#include "core/gtdebugfont_glyphs.h"
#include "core/gxobjects.h"
#include "graphics/gxcamera.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gximage.h"

namespace {

void FontError(uint32_t code) { GxErrorPostCode(gtDEBUGFONTPLUGINID, code); }

GtDebugFontInfo Info() {
    GtDebugFontInfo info;
    GtDebugFontMetrics(&info, nullptr);
    return info;
}

// The glyph image in the given colours, written into the raster.
GxRaster* Paint(GxRaster* raster, const GxRGBA* fg, const GxRGBA* bg) {
    const GtDebugFontInfo info = Info();
    GxImage* img = GxImageNewWithPixels(info.side, info.side, 8);
    if (!img) return nullptr;
    // The cells cover 126 by 105 of the 128 by 128 pixels; clearing first gives the strips beyond
    // them index 0, the background.
    std::memset(img->pixels, 0, size_t(img->stride) * img->height);
    img->palette[0] = *bg;
    img->palette[1] = *fg;
    const uint8_t* glyph = kDebugFontGlyphs;
    // Each unpack returns the start of the next glyph's bytes, so glyphs must be visited in table
    // order. Glyph 33, 'A', lands in row 33 / 14 = 2, column 5: pixel 45, 30.
    for (int32_t g = 0; g < info.glyphCount; ++g) {
        uint8_t* cell = img->pixels + (g / info.cellsPerRow) * info.cellHeight * img->stride +
                        (g % info.cellsPerRow) * info.cellWidth;
        glyph = GtDebugFontUnpackGlyphs(glyph, &info, cell, img->stride);
    }
    // Written whole, so lock level 0 for the device to take the pixels.
    if (GxRasterOpenPixels(raster, 0, gxRASTERLOCKWRITE)) {
        GxRasterFillFromImage(raster, img);
        GxRasterClosePixels(raster);
    } else {
        GxRasterFillFromImage(raster, img);
    }
    GxImageDispose(img);
    return raster;
}

}  // namespace

// Finds the smallest power-of-two side, from 16 up, whose rows of 9 by 15 cells hold all 91
// glyphs. GtDebugFontDrawChars has the resulting layout written in as constants, so a change of
// cell size or glyph count here must be made there too.
const uint8_t* GtDebugFontMetrics(GtDebugFontInfo* info, int32_t* side) {
    info->glyphWidth = 8;
    info->glyphHeight = 14;
    info->cellWidth = 9;
    info->cellHeight = 15;
    info->glyphCount = 91;
    int32_t s = 16, perRow, rows;
    for (;;) {
        perRow = s / 9;
        // Division rounded up. At side 64, 7 cells a row need 13 rows, 195 pixels, which do not
        // fit; at 128, 14 a row need 7 rows, 105 pixels, and the loop ends.
        rows = (perRow + 90) / perRow;
        if (s >= rows * 15) break;
        s *= 2;
    }
    info->cellsPerRow = perRow;
    info->rows = rows;
    info->side = s;
    if (side) *side = s;
    return kDebugFontGlyphs;
}

// Expands one glyph into bytes of 0 and 1 and returns the address of the next. A glyph has one
// byte per cell row, lowest bit leftmost: 0x05 sets pixels 0 and 2.
const uint8_t* GtDebugFontUnpackGlyphs(const uint8_t* glyph, const GtDebugFontInfo* info, uint8_t* cell,
                                       int32_t stride) {
    for (int32_t row = 0; row < info->cellHeight; ++row) {
        uint8_t* p = cell + row * stride;
        std::memset(p, 0, info->cellWidth);
        uint8_t bits = glyph[row];
        // Stops when no set bits are left, as the row is already cleared. A byte reaches pixel 7
        // at most, so the ninth column stays 0 and separates neighbours.
        for (int32_t x = 0; bits; ++x, bits >>= 1) p[x] = bits & 1;
    }
    return glyph + info->cellHeight;
}

// The caller owns the returned raster. One that cannot be painted is disposed of here, so a null
// return leaves nothing to release.
GxRaster* GtDebugFontNew(const GxRGBA* fg, const GxRGBA* bg) {
    if (!fg || !bg) {
        FontError(gxERRNULLARG);
        return nullptr;
    }
    const GtDebugFontInfo info = Info();
    GxRaster* raster = GxRasterCreate(info.side, info.side, 0, gxRASTERTYPETEXTURE);
    if (!raster) return nullptr;
    if (!Paint(raster, fg, bg)) {
        GxRasterDispose(raster);
        return nullptr;
    }
    return raster;
}

GxRaster* GtDebugFontSetColours(GxRaster* raster, const GxRGBA* fg, const GxRGBA* bg) {
    if (!raster || !fg || !bg) {
        FontError(gxERRNULLARG);
        return nullptr;
    }
    return Paint(raster, fg, bg);
}

// Builds one quad per visible character and returns their number, without drawing. The arrays need
// room for 4 vertices and 6 indices per character of length. Line breaks are not followed: control
// characters become blanks and move x on by 8 like the rest.
int32_t GtDebugFontDrawChars(const char* text, int32_t length, GxRaster* raster, int32_t x, int32_t y,
                             GxIm2DVertex* vertices, uint16_t* indices, int32_t firstIndex) {
    GxCamera* camera = GxCameraCurrent();
    if (!camera || !camera->frameBuffer) return 0;
    const int32_t screenW = camera->frameBuffer->width, screenH = camera->frameBuffer->height;
    const float rw = float(raster->width), rh = float(raster->height);
    const float z = GxEngineInstance->device.zBufferNear;
    const float recipW = 1.0f / camera->nearPlane;
    int32_t quads = 0;
    for (int32_t i = 0; i < length; ++i, x += 8) {
        int32_t c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c > 122) c = 32;  // outside the glyph set: a blank
        int32_t left = x, right = x + 8, top = y, bottom = y + 14;
        // A character wholly off the screen is left out, yet the loop header still moves x on, so
        // later ones keep their places.
        if (!(top < screenH && bottom > 0 && left < screenW && right > 0)) continue;
        int32_t g = c - 32;
        // Texture edges in pixels, without the spacing column and row. Glyphs are drawn at their
        // texture size, so the clipping below moves screen and texture edges by the same amount.
        int32_t tl = 9 * (g % 14), tt = 15 * (g / 14), tr = tl + 8, tb = tt + 14;
        if (top < 0) {
            tt -= top;
            top = 0;
        }
        if (bottom > screenH - 1) {
            tb -= bottom - (screenH - 1);
            bottom = screenH - 1;
        }
        if (left < 0) {
            tl -= left;
            left = 0;
        }
        // On a screen 640 wide with x = 636, right is 644: tr drops by 5 and right becomes 639, so
        // the glyph is cut, not squeezed.
        if (right > screenW - 1) {
            tr -= right - (screenW - 1);
            right = screenW - 1;
        }
        // The half texel moves the coordinates to texel centres: for an unclipped 'A' on a raster
        // 128 wide, uL is 45.5 / 128.
        const float uL = tl / rw + 0.5f / rw, uR = tr / rw + 0.5f / rw;
        const float vT = tt / rh + 0.5f / rh, vB = tb / rh + 0.5f / rh;
        GxIm2DVertex* v = vertices + quads * 4;
        const float corners[4][4] = {{float(left), float(top), uL, vT},
                                     {float(left), float(bottom), uL, vB},
                                     {float(right), float(bottom), uR, vB},
                                     {float(right), float(top), uR, vT}};
        for (int k = 0; k < 4; ++k)
            v[k] = {corners[k][0], corners[k][1], z, recipW, 0xFFFFFFFFu, corners[k][2], corners[k][3]};
        uint16_t* idx = indices + quads * 6;
        // Counts emitted quads, not characters, so skipped ones leave no gap. firstIndex shifts
        // only the index values; the vertices still start at the given pointer.
        const uint16_t base = static_cast<uint16_t>(firstIndex + 4 * quads);
        const uint16_t order[6] = {0, 1, 2, 0, 2, 3};
        for (int k = 0; k < 6; ++k) idx[k] = static_cast<uint16_t>(base + order[k]);
        ++quads;
    }
    return quads;
}

// Empty text counts as success and returns raster. Null comes back with no error posted here when
// no character is visible or the device lacks a needed function.
GxRaster* GtDebugFontPrint(GxRaster* raster, const char* text, int32_t x, int32_t y) {
    if (!raster || !text) {
        FontError(gxERRNULLARG);
        return nullptr;
    }
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    if (length == 0) return raster;
    // 16-bit indices: at most 16384 quads per call.
    const int32_t drawn = length > 16384 ? 16384 : length;
    auto* vertices = static_cast<GxIm2DVertex*>(
        GxEngineMalloc(sizeof(GxIm2DVertex) * 4 * drawn, gxHINTSCRATCH | gtDEBUGFONTPLUGINID));
    auto* indices =
        static_cast<uint16_t*>(GxEngineMalloc(sizeof(uint16_t) * 6 * drawn, gxHINTSCRATCH | gtDEBUGFONTPLUGINID));
    if (!vertices || !indices) {
        GxEngineFreeMemory(vertices);
        GxEngineFreeMemory(indices);
        FontError(gxERRNOMEMORY);
        return nullptr;
    }
    const int32_t quads = GtDebugFontDrawChars(text, drawn, raster, x, y, vertices, indices, 0);
    GxRaster* result = nullptr;
    GxDeviceRecord& dev = GxEngineInstance->device;
    if (quads > 0 && dev.renderStateGet && dev.renderStateSet && dev.im2DIndexed) {
        // All the states changed below are read before the first is set and put back after the
        // draw, so the caller's settings survive. A further state set here also needs an entry in
        // this list, with array sizes and loop counts to match.
        const int32_t saved[7] = {gxRENDERSTATEZTESTENABLE, gxRENDERSTATEZWRITEENABLE,  gxRENDERSTATESRCBLEND,
                                  gxRENDERSTATEDESTBLEND,   gxRENDERSTATETEXTURERASTER, gxRENDERSTATETEXTUREFILTER,
                                  gxRENDERSTATECULLMODE};
        void* values[7] = {};
        for (int i = 0; i < 7; ++i) dev.renderStateGet(saved[i], &values[i]);
        dev.renderStateSet(gxRENDERSTATEZTESTENABLE, reinterpret_cast<void*>(intptr_t(0)));
        dev.renderStateSet(gxRENDERSTATEZWRITEENABLE, reinterpret_cast<void*>(intptr_t(0)));
        dev.renderStateSet(gxRENDERSTATETEXTUREFILTER, reinterpret_cast<void*>(intptr_t(1)));
        dev.renderStateSet(gxRENDERSTATETEXTURERASTER, raster);
        dev.renderStateSet(gxRENDERSTATESRCBLEND, reinterpret_cast<void*>(intptr_t(gxBLENDSRCALPHA)));
        dev.renderStateSet(gxRENDERSTATEDESTBLEND, reinterpret_cast<void*>(intptr_t(gxBLENDINVSRCALPHA)));
        dev.renderStateSet(gxRENDERSTATECULLMODE, reinterpret_cast<void*>(intptr_t(1)));
        dev.im2DIndexed(gxPRIMTYPETRILIST, vertices, 4 * quads, indices, 6 * quads);
        for (int i = 0; i < 7; ++i) dev.renderStateSet(saved[i], values[i]);
        result = raster;
    }
    GxEngineFreeMemory(vertices);
    GxEngineFreeMemory(indices);
    return result;
}
