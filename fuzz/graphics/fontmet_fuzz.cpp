// Fuzz target: the 2D toolkit's font description reader. The bytes are the
// ".met" file; textures it names are made by a loader of this target: a
// 64 x 64 picture with a magenta grid whose row pitch is the name's first
// byte modulo 23 (so grids of every pitch, including none, are met), and a
// name starting with "missing" cannot be read. A font that loads must keep
// every glyph index inside its glyph table and name the file in each
// message about damage it passed over; a refused one must say why. An input
// counts as read once the reader took its first line (a kind of font it
// knows): a font, or a refusal for what follows that line.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_target.h"
#include "graphics/gt2d.h"
#include "graphics/gxcamera.h"
#include "gx_fuzz_support.h"

namespace {

GxTexture* MakeTexture(const char* name, const char*) {
    if (!name || !std::strncmp(name, "missing", 7)) return nullptr;
    const int pitch = uint8_t(name[0]) % 23;
    GxRaster* r = GxRasterCreate(64, 64, 32, gxRASTERTYPETEXTURE);
    if (!r) return nullptr;
    uint8_t* p = GxRasterOpenPixels(r, 0, gxRASTERLOCKWRITE);
    if (p) {
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const bool grid = pitch > 0 && y % pitch == 0 && (x % 7 == 0 || x == 0);
                uint8_t* px = p + y * r->stride + 4 * x;
                px[0] = grid ? 255 : 0;
                px[1] = 0;
                px[2] = grid ? 255 : uint8_t(x * 4);
                px[3] = 255;
            }
        GxRasterClosePixels(r);
    }
    GxTexture* t = GxTextureCreate(r);
    if (!t) GxRasterDispose(r);
    return t;
}

bool Ready() {
    if (!gx_fuzz::Setup()) return false;
    // The reader draws nothing; the toolkit opens on a small camera of memory rasters.
    GxCamera* camera = GxCameraCreate();
    GxRaster* colour = GxRasterCreate(64, 64, 0, gxRASTERTYPECAMERA);
    if (!camera || !colour || !GxCameraSetRaster(camera, colour) || !Gt2dToolkitOpen(camera)) {
        KsFuzzSetupFailed("Gt2dToolkitOpen on a 64 x 64 camera");
        return false;
    }
    GxTextureSetLoader(MakeTexture);
    if (Gt2dFontSetPath("fuzz:")) return true;
    KsFuzzSetupFailed("Gt2dFontSetPath");
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = Ready();
    if (!ready || size > (1u << 16)) return 0;
    gx_fuzz::SetFile(data, size);
    Gt2dFont* font = Gt2dFontRead("font");
    if (!font) {
        const char* why = Gt2dFontLastError();
        if (!*why) {
            std::fprintf(stderr, "a font was refused without a reason\n");
            std::abort();
        }
        if (!std::strstr(why, "the file is empty") && !std::strstr(why, "names no known kind of font")) KsFuzzReached();
    } else {
        KsFuzzReached();
        // Every message about damage passed over names the file, and a file
        // says a bounded number of them however much of it is damaged.
        const int32_t warnings = Gt2dFontWarningCount();
        if (warnings > 10) std::abort();
        for (int32_t i = 0; i < warnings; ++i)
            if (std::strncmp(Gt2dFontWarning(i), "font.met: ", 10)) std::abort();
        if (font->glyphCount != font->glyphs->count) std::abort();
        for (int16_t m : font->map)
            if (m >= font->glyphCount) std::abort();
        for (int32_t i = 0; i < font->extCount; ++i)
            if (font->extMap[i] >= font->glyphCount) std::abort();
        // Ends in two zero bytes: a terminator for one-byte and two-byte strings alike.
        const char text[] = "Ab 1\xE2\x82\xAC x\0\0";
        volatile float w = Gt2dFontStringWidth(font, text, 2);
        (void)w;
        for (int32_t c = 0; c < 70000; c += 97) (void)Gt2dFontGlyph(font, c);
        Gt2dFontDelete(font);
    }
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
