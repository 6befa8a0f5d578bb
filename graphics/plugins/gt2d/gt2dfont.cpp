// Fonts of the 2D toolkit: ".met" description files of three kinds,
// measuring, drawing and laying strings out in boxes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <vector>

#include "graphics/gtfile.h"
#include "graphics/gxengine.h"
#include "graphics/gximage.h"
#include "plugins/gt2d/gt2dinternal.h"

namespace {

struct FontModule {
    std::string path;
    GxTexDictionary* dict = nullptr;
    std::string lastError;
    std::vector<std::string> warnings;  // of the last read
};
FontModule* fonts = nullptr;

const uint32_t kFontHint = gxHINTOBJECT | gt2dMODULEFONT;
const uint32_t kGlyphHint = gxHINTOBJECT | gt2dMODULECORE;
const int kLine = 256;
const int kMaxGlyphs = 32767;   // glyph indices are 16-bit in the maps
const size_t kMaxWarnings = 8;  // messages kept of one file's damage

// ------------------------------------------------ strings

int32_t CodeAt(const Gt2dFont* f, const char* s, size_t i) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(s);
    return (f->flags & gt2dFONTWIDE) ? int32_t(b[2 * i] | b[2 * i + 1] << 8) : int32_t(b[i]);
}

void Codes(const Gt2dFont* f, const char* s, std::vector<int32_t>& out) {
    out.clear();
    for (size_t i = 0;; ++i) {
        const int32_t c = CodeAt(f, s, i);
        if (!c) break;
        out.push_back(c);
    }
}

// The string of codes [from, to) in the font's own encoding, terminated.
void Slice(const Gt2dFont* f, const std::vector<int32_t>& codes, size_t from, size_t to, std::string& out) {
    out.clear();
    for (size_t i = from; i < to; ++i) {
        if (f->flags & gt2dFONTWIDE) {
            out.push_back(char(codes[i] & 0xFF));
            out.push_back(char(codes[i] >> 8));
        } else {
            out.push_back(char(codes[i]));
        }
    }
    out.push_back(0);
    out.push_back(0);
}

// ------------------------------------------------ rendering

// Draws `string` as textured glyph quads at `*position`, `height` tall, batched per texture, and advances
// `position->x` past it; null when the matrix stack is full.
Gt2dFont* BitmapRender(Gt2dFont* font, const char* string, float height, GxV2d* position, Gt2dBrush* brush) {
    if (!Gt2dMatrixStackPush()) return nullptr;
    Gt2dMatrixStackTranslate(position->x, position->y);
    Gt2dMatrixStackScale(height, height);
    Gt2dMatrixStackTranslate(0, -font->baselineRatio);
    const GxMatrix* matrix = Gt2dDeviceObjectToWorld();
    const bool gradient = brush->flags & gt2dBRUSHGRADIENT;
    // The string's width places the gradient: only measured when there is one.
    const float total = gradient ? Gt2dFontStringWidth(font, string, 1) : 0;
    const float inv = total > 0 ? 1 / total : 0;
    const float z = gt2d.layerDepth;
    const uint32_t solid = Gt2dPack(brush->solid[0], brush->solid[1], brush->solid[2], brush->solid[3]);
    GxTexture* current = nullptr;
    bool any = false;
    int32_t glyphs = 0;
    auto flush = [&] {
        if (glyphs > 0)
            Gt2dDrawBatch(4 * glyphs, matrix, gxIM3D_VERTEXUV | gxIM3D_NOCLIP, gxPRIMTYPETRILIST, gt2d.glyphQuads,
                          6 * glyphs);
        glyphs = 0;
    };
    auto edge = [&](const Gt2dBrushEdge& e, float s) {
        float c[4];
        for (int k = 0; k < 4; ++k) c[k] = e.colour[k] + e.colourDelta[k] * s;
        return Gt2dPack(uint32_t(int32_t(c[0])), uint32_t(int32_t(c[1])), uint32_t(int32_t(c[2])),
                        uint32_t(int32_t(c[3])));
    };
    float x = 0;
    for (size_t i = 0;; ++i) {
        const int32_t code = CodeAt(font, string, i);
        if (!code) break;
        const Gt2dGlyph* g = Gt2dFontGlyph(font, code);
        if (!g) continue;
        if (!any || g->texture != current || glyphs == gt2dGLYPHSPERBATCH) {
            flush();
            // The design also clears the brush's textured bit here when the brush
            // has a texture. That changes the caller's brush for good: its later
            // fills and strokes lose their texture coordinates. The glyph quads
            // carry their own coordinates, so the brush is left as it is.
            if (!any || g->texture != current) {
                Gt2dSetTextureStates(g->texture, GX_FALSE);
                current = g->texture;
                any = true;
            }
        }
        const float w = g->advance;
        GxIm3DVertex* v = gt2d.batch + 4 * glyphs;
        const float xs[4] = {x, x, x + w, x + w}, ys[4] = {0, 1, 0, 1};
        const float us[4] = {g->u0, g->u0, g->u1, g->u1}, vs[4] = {g->v1, g->v0, g->v1, g->v0};
        for (int k = 0; k < 4; ++k) {
            v[k] = GxIm3DVertex{};
            v[k].position = {xs[k], ys[k], z};
            v[k].u = us[k];
            v[k].v = vs[k];
            if (gradient) {
                const float s = (k < 2 ? x : x + w) * inv;
                v[k].colour = ys[k] == 0 ? edge(brush->bottom, s) : edge(brush->top, s);
            } else {
                v[k].colour = solid;
            }
        }
        ++glyphs;
        x += w + font->glyphGap;
    }
    flush();
    position->x += x * height;
    Gt2dMatrixStackPop();
    return font;
}

Gt2dFont* OutlineRender(Gt2dFont* font, const char* string, float height, GxV2d* position, Gt2dBrush* brush) {
    if (!Gt2dMatrixStackPush()) return nullptr;
    Gt2dMatrixStackTranslate(position->x, position->y);
    Gt2dMatrixStackScale(height, height);
    Gt2dMatrixStackTranslate(0, -font->baselineRatio);
    for (size_t i = 0;; ++i) {
        const int32_t code = CodeAt(font, string, i);
        if (!code) break;
        const Gt2dGlyph* g = Gt2dFontGlyph(font, code);
        if (!g || g->texture) continue;
        if (g->path) Gt2dPathStroke(g->path, brush);
        Gt2dMatrixStackTranslate(g->advance + font->glyphGap, 0);
    }
    Gt2dMatrixStackPop();
    return font;
}

// ------------------------------------------------ reading

struct MetReader {
    Gt2dFont* font = nullptr;
    GtFile* file = nullptr;
    std::string label;  // the file as messages name it
    char line[kLine] = {};
    int32_t lineNumber = 0;        // the line the last piece read belongs to
    bool lineOpen = false;         // the last piece read ended before its line did
    std::vector<int32_t> scratch;  // the code of each glyph index of 128 or more, else -1
    std::vector<bool> seen;        // codes that already have a glyph
    std::vector<std::string> warnings;
    int32_t unsaid = 0;  // warnings beyond those kept
    std::string error;

    // Keeps the reason of the first failure, with the line it was met on when `atLine`.
    bool Fail(const std::string& why, bool atLine = true) {
        if (error.empty()) error = atLine && lineNumber > 0 ? "line " + std::to_string(lineNumber) + ": " + why : why;
        return false;
    }
    // Keeps a message about damage the reader passes over (a font file has a
    // few lines; a file of garbage would say each of them: the first few are
    // kept and the rest counted).
    void Warn(const std::string& why, bool atLine = true) {
        if (warnings.size() >= kMaxWarnings) {
            ++unsaid;
            return;
        }
        warnings.push_back(label + ": " + (atLine ? "line " + std::to_string(lineNumber) + ": " : "") + why);
    }
    // Reads the next piece of a line into `into` (a line longer than the
    // buffer comes in pieces), counting lines; says a line that a zero byte
    // cuts and a file that ends inside a line.
    bool Read(char* into, int size) {
        if (!GtFileGetLine(into, size, file)) return false;
        if (!lineOpen) ++lineNumber;
        const size_t length = std::strlen(into);
        const bool ended = length > 0 && into[length - 1] == '\n';
        lineOpen = !ended && length == size_t(size - 1);
        if (!ended && !lineOpen) {
            if (GtFileAtEnd(file))
                Warn("the file ends inside this line: it may be cut short");
            else
                Warn("a zero byte cuts the line: the rest of it is passed over");
        }
        return true;
    }
    bool Next() { return Read(line, kLine); }
    // Whether a line holds nothing but white space.
    static bool Blank(const char* s) {
        while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') ++s;
        return !*s;
    }
    // Reads n whole numbers written as "%i" takes them (decimal, 0x hex, 0
    // octal) from s into out, each as large as it is written (one beyond 64
    // bits as the largest of its sign); the characters read go to *end.
    // False when fewer than n stand there.
    static bool Numbers(const char* s, int64_t* out, int n, int* end) {
        const char* at = s;
        for (int i = 0; i < n; ++i) {
            char* after = nullptr;
            const long long value = std::strtoll(at, &after, 0);
            if (after == at) return false;
            out[i] = value;
            at = after;
        }
        *end = int(at - s);
        return true;
    }
    // The baseline line: a number of texels. The design takes any int; we
    // take 0 to the texture's height (a baseline outside its picture places
    // no glyph anywhere sensible, and one beyond an int was read as garbage):
    // another line, or a number outside, is said and 0 taken.
    int Baseline(int textureHeight) {
        int64_t baseline = 0;
        int end = 0;
        if (!Next()) {
            Warn("the file ends before the baseline line: no glyphs", false);
        } else if (!Numbers(line, &baseline, 1, &end) || !Blank(line + end)) {
            Warn("the baseline is not a number: 0 taken");
            baseline = 0;
        } else if (baseline < 0 || baseline > textureHeight) {
            Warn("the baseline " + Trimmed(line) + " is out of range (0 to " + std::to_string(textureHeight) +
                 "): 0 taken");
            baseline = 0;
        }
        return int(baseline);
    }
    // The line without its white space at either end.
    static std::string Trimmed(const char* s) {
        std::string text(s);
        const size_t first = text.find_first_not_of(" \t\r\n");
        if (first == std::string::npos) return std::string();
        return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    }

    Gt2dGlyph* AddGlyph(int32_t code) {
        // The design lets a negative code (a "METRICS1" line may give one) index
        // the glyph map below its start: refused, and the font with it.
        if (code < 0) return Fail("a glyph has a negative code"), nullptr;
        if (code >= 65536) return Fail("a glyph code is 65536 or more"), nullptr;
        if (font->glyphCount >= kMaxGlyphs) return Fail("more glyphs than a font can index"), nullptr;
        if (seen.empty()) seen.resize(65536);
        if (seen[size_t(code)]) Warn("a second glyph for code " + std::to_string(code) + ": it replaces the first");
        seen[size_t(code)] = true;
        Gt2dGlyph* g = static_cast<Gt2dGlyph*>(GxGrowArrayAppend(font->glyphs, kGlyphHint));
        if (!g) return Fail("out of memory for glyphs"), nullptr;
        std::memset(g, 0, sizeof(*g));
        const int32_t index = font->glyphCount++;
        scratch.push_back(-1);
        if (code < 128) {
            font->map[code] = int16_t(index);
        } else {
            font->flags |= gt2dFONTWIDE;
            scratch[size_t(index)] = code;
        }
        return g;
    }

    bool BuildExtendedMap() {
        int32_t lo = 0x10000, hi = -1;
        for (int32_t c : scratch)
            if (c > 0) {
                if (c < lo) lo = c;
                if (c > hi) hi = c;
            }
        if (hi < 0) return true;
        font->extFirst = lo;
        font->extCount = hi - lo + 1;
        font->extMap = static_cast<int16_t*>(GxEngineMalloc(sizeof(int16_t) * size_t(font->extCount), kFontHint));
        if (!font->extMap) return Fail("out of memory for the code map", false);
        for (int32_t i = 0; i < font->extCount; ++i) font->extMap[i] = -1;
        for (size_t i = 0; i < scratch.size(); ++i)
            if (scratch[i] > 0) font->extMap[scratch[i] - lo] = int16_t(i);
        return true;
    }

    bool ReadTexture(int slot, const char* name, const char* mask) {
        GxTexDictionary* previous = GxTextureDictCurrent();
        GxTextureDictMakeCurrent(fonts->dict);
        GxTexture* t = GxTextureRead(name, mask);
        GxTextureDictMakeCurrent(previous);
        if (!t) {
            // Which: a file of the name is there and no image reader took it, or there is none.
            const char* extension = GxImageFindInSearchPath(name);
            return Fail(std::string("the texture \"") + name + "\" cannot be read: " +
                        (extension ? std::string(name) + extension + " is damaged"
                                   : std::string("no image file of that name on the texture path")));
        }
        font->textures[slot] = t;
        return true;
    }

    bool Metrics1();
    bool Metrics2();
    bool Metrics3();
};

// Decodes one UTF-8 sequence at s: its code, or -1 for a lead byte that starts none.
int32_t DecodeUtf8(const uint8_t*& s) {
    const uint8_t lead = *s;
    int extra;
    int32_t code;
    if (lead < 0x80) {
        extra = 0;
        code = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        code = lead & 0x07;
    } else if ((lead & 0xFC) == 0xF8) {
        extra = 4;
        code = lead & 0x03;
    } else if ((lead & 0xFE) == 0xFC) {
        extra = 5;
        code = lead & 0x01;
    } else {
        return -1;
    }
    ++s;
    for (int k = 0; k < extra; ++k) {
        if ((*s & 0xC0) != 0x80) return -1;  // cut short: never read past the terminator
        code = code << 6 | (*s++ & 0x3F);
        if (code > 0x10FFFF) return -1;
    }
    return code;
}

// The length of a UTF-8 sequence at s whose lead byte is sound but whose
// continuation bytes run into the terminator (a character a long line's
// cut split), else 0.
size_t CutSequence(const uint8_t* s) {
    const uint8_t lead = s[0];
    const int extra = (lead & 0xE0) == 0xC0   ? 1
                      : (lead & 0xF0) == 0xE0 ? 2
                      : (lead & 0xF8) == 0xF0 ? 3
                      : (lead & 0xFC) == 0xF8 ? 4
                      : (lead & 0xFE) == 0xFC ? 5
                                              : 0;
    size_t n = 1;
    while (n <= size_t(extra) && (s[n] & 0xC0) == 0x80) ++n;
    return extra && s[n] == 0 && n <= size_t(extra) ? n : 0;
}

// METRICS1: one texture (with an optional mask, found by name when not given) and a pixel rectangle per glyph;
// false (with the reason kept) on a glyph with no height or a texture that cannot be read.
bool MetReader::Metrics1() {
    if (!Next()) return true;
    // The design scans both names unbounded into 80-byte buffers: a longer name
    // is cut at 79 characters instead of running over them.
    char name[80] = "", mask[80] = "";
    const int names = std::sscanf(line, "%79s %79s", name, mask);
    if (names < 1) return true;  // no texture: a font without glyphs
    // The design takes "m" + the texture name as the mask when a file of that
    // very name is on the font path. Font files name their textures without
    // an extension (the texture read adds the image readers' own), so that
    // file is never a mask image: the name with ".png", the form this
    // program's pictures take, is looked for as well.
    std::string maskName;
    if (names == 1) {
        std::string entries = fonts->path;
        size_t start = 0;
        while (start <= entries.size()) {
            size_t end = entries.find(';', start);
            if (end == std::string::npos) end = entries.size();
            const std::string candidate = entries.substr(start, end - start) + "m" + name;
            if (candidate.size() < kLine &&
                (GtFileExists(candidate.c_str()) || GtFileExists((candidate + ".png").c_str()))) {
                maskName = std::string("m") + name;
                break;
            }
            start = end + 1;
        }
    } else {
        maskName = mask;
    }
    if (!ReadTexture(0, name, maskName.empty() ? nullptr : maskName.c_str())) return false;
    const int width = font->textures[0]->raster->width, height = font->textures[0]->raster->height;
    const float W = float(width), H = float(height);
    const int baseline = Baseline(height);
    int lastTop = 0, lastBottom = 0;
    bool any = false;
    while (Next()) {
        if (lineOpen) {
            // A line longer than the buffer is no glyph line: its pieces go together.
            Warn("a line too long for a glyph line: passed over");
            while (lineOpen && Next()) {}
            continue;
        }
        int64_t n[5];
        int end = 0;
        // Lines that do not give five numbers are passed over, as the format
        // has it; being damage, they are said.
        if (!Numbers(line, n, 5, &end)) {
            if (!Blank(line)) Warn("not a glyph line (code, left, top, right, bottom): passed over");
            continue;
        }
        if (!Blank(line + end)) Warn("text after the glyph's five numbers: passed over");
        const int64_t l = n[1], t = n[2], r = n[3], b = n[4];
        // The design divides the advance by the rectangle's height: a flat
        // rectangle refuses the font rather than giving infinite advances.
        if (b == t) return Fail("a glyph rectangle has no height");
        // The design keeps any rectangle; one that is not inside the texture
        // is left out: it would draw what lies outside the glyph's picture,
        // and its width or height could run past an int.
        if (l < 0 || t < 0 || r > width || b > height || r < l || b < t) {
            Warn("the glyph rectangle " + std::to_string(l) + "," + std::to_string(t) + " to " + std::to_string(r) +
                 "," + std::to_string(b) + " is not a rectangle inside the " + std::to_string(width) + " x " +
                 std::to_string(height) + " texture: the glyph is left out");
            continue;
        }
        // A code beyond an int is as much beyond the codes as 65536.
        Gt2dGlyph* g = AddGlyph(n[0] < 0 ? -1 : int32_t(std::min<int64_t>(n[0], 65536)));
        if (!g) return false;
        g->texture = font->textures[0];
        g->textureIndex = 0;
        g->u0 = (float(l) + 0.5f) / W;
        g->v0 = (float(t) + 0.5f) / H;
        g->u1 = (float(r) + 0.5f) / W;
        g->v1 = (float(b) + 0.5f) / H;
        g->advance = float(r - l) / float(b - t);
        lastTop = int(t);
        lastBottom = int(b);
        any = true;
    }
    if (any) {
        font->height = float(lastBottom - lastTop);
        font->baselineRatio = float(baseline) / font->height;
    }
    font->glyphGap = 0;
    font->outline = 0;
    return true;
}

// METRICS2: textures whose glyph cells are marked by grid-coloured pixels, filled in order with the characters
// of the text lines; false (with the reason kept) on a malformed character or a texture without a usable grid.
bool MetReader::Metrics2() {
    GxImage* image = nullptr;
    std::vector<int32_t> pending;  // characters of the current text line not yet used
    size_t used = 0;
    // A text line longer than the buffer comes in pieces; a character the cut
    // splits is carried over to the front of the next piece.
    uint8_t carry[8];
    size_t carried = 0;
    auto nextChar = [&](int32_t* code) -> bool {
        while (used >= pending.size()) {
            pending.clear();
            used = 0;
            std::memcpy(line, carry, carried);
            if (!Read(line + carried, kLine - int(carried)))
                return carried ? Fail("a text line ends inside a character") : false;
            carried = 0;
            const bool cut = lineOpen;
            for (const uint8_t* s = reinterpret_cast<const uint8_t*>(line); *s && *s != '\n' && *s != '\r';) {
                const uint8_t* at = s;
                const int32_t c = DecodeUtf8(s);
                if (c < 0 && cut && (carried = CutSequence(at)) != 0) {
                    std::memcpy(carry, at, carried);
                    break;
                }
                if (c < 0) return Fail("a text line holds a malformed character");
                if (c > 0xFFFF) return Fail("a character code is above 0xFFFF");
                pending.push_back(c);
            }
        }
        *code = pending[used++];
        return true;
    };
    bool ok = true;
    for (int t = 0; t < 4 && ok; ++t) {
        // The next texture line: after the first texture, what is left of a text line is dropped.
        pending.clear();
        used = 0;
        carried = 0;
        while (lineOpen && Next()) {  // the rest of a long text line goes with it
        }
        if (!Next()) break;
        char name[80] = "", mask[80] = "";
        const int names = std::sscanf(line, "%79s %79s", name, mask);
        if (names < 1) break;
        if (!ReadTexture(t, name, names > 1 ? mask : nullptr)) {
            ok = false;
            break;
        }
        GxRaster* raster = font->textures[t]->raster;
        if (!image || image->width != raster->width || image->height != raster->height) {
            if (image) GxImageDispose(image);
            image = GxImageNew(raster->width, raster->height, 32);
            if (!image || !GxImageReservePixels(image)) {
                ok = Fail("out of memory for the texture's picture");
                break;
            }
        }
        GxImageFillFromRaster(image, raster);
        const int baseline = Baseline(raster->height);
        const int W = image->width, H = image->height;
        auto px = [&](int x, int y) { return image->pixels + size_t(y) * size_t(image->stride) + 4 * size_t(x); };
        const uint8_t* grid = px(0, 0);
        int P = 0;
        for (int y = 1; y < H; ++y)
            if (!std::memcmp(px(0, y), grid, 4)) {
                P = y;
                break;
            }
        if (P == 0) {
            ok = Fail("the texture \"" + std::string(name) + "\" has no grid row");
            break;
        }
        // The glyph height is the grid rows' distance less 3, and the design
        // divides by it: rows 3 pixels apart or closer refuse the font.
        if (P <= 3) {
            ok = Fail("the grid rows of \"" + std::string(name) + "\" are too close to hold glyphs");
            break;
        }
        bool textLeft = true;
        for (int y = 0; y < H && ok && textLeft; y += P) {
            int prev = 0;
            for (int x = 1; x < W; ++x) {
                if (std::memcmp(px(x, y), grid, 4)) continue;
                if (x - prev == 1) break;
                int32_t code = 0;
                if (!nextChar(&code)) {
                    if (!error.empty()) ok = false;
                    textLeft = false;  // the text ran out before the cells
                    break;
                }
                Gt2dGlyph* g = AddGlyph(code);
                if (!g) {
                    ok = false;
                    break;
                }
                g->texture = font->textures[t];
                g->textureIndex = uint8_t(t);
                g->u0 = (float(prev) + 2.5f) / float(W);
                g->v0 = (float(y) + 2.5f) / float(H);
                g->u1 = (float(x) - 0.5f) / float(W);
                g->v1 = (float(y + P) - 0.5f) / float(H);
                g->advance = float(x - prev - 3) / float(P - 3);
                prev = x;
            }
        }
        font->height = float(P - 3);
        font->baselineRatio = float(baseline) / float(P - 3);
        font->glyphGap = 0;
        font->outline = 0;
    }
    if (image) GxImageDispose(image);
    return ok;
}

// METRICS3: outline glyphs, each a UTF-8 character line followed by a begin/end path of drawing commands;
// false (with the reason kept) on a malformed or too large character or a failed path.
bool MetReader::Metrics3() {
    char text[kLine];
    if (!Next() || std::sscanf(line, "%255[^\n]", text) != 1) return true;
    font->outline = 1;
    font->height = 1;
    font->baselineRatio = 0;
    font->glyphGap = 0;
    bool haveCode = false;
    int32_t code = 0;
    Gt2dPath* path = nullptr;
    float advance = 0;
    int32_t glyphLine = 0;  // the character line of the glyph being read
    bool ok = true;
    while (ok && Next()) {
        if (!haveCode) {
            glyphLine = lineNumber;
            const uint8_t* s = reinterpret_cast<const uint8_t*>(line) + (line[0] ? 1 : 0);
            code = DecodeUtf8(s);
            if (code < 0)
                ok = Fail("a character line holds a malformed character");
            else if (code >= 65536)
                ok = Fail("a glyph code is 65536 or more");
            haveCode = true;
            advance = 0;
            continue;
        }
        float a[6];
        if (!std::strcmp(line, "begin\n") || !std::strcmp(line, "begin")) {
            if (path) Gt2dPathDelete(path);
            path = Gt2dPathCreate();
            if (!path) ok = Fail("out of memory for a glyph path");
        } else if (!std::strcmp(line, "end\n") || !std::strcmp(line, "end")) {
            Gt2dGlyph* g = AddGlyph(code);
            if (!g) {
                ok = false;
                break;
            }
            if (path) {
                path = Gt2dPathDropEmpty(path);
                Gt2dPathUnlock(path);
            }
            g->path = path;
            g->advance = advance;
            path = nullptr;
            haveCode = false;
        } else if (!path) {
            // Lines outside a path are passed over, as the format has it; being damage, they are said.
            if (!Blank(line)) Warn("not \"begin\" or \"end\" between a glyph's character line and its path");
        } else if (std::sscanf(line, "moveto %f %f", &a[0], &a[1]) == 2) {
            Gt2dPathMoveTo(path, a[0], a[1]);
            advance = a[0];
        } else if (std::sscanf(line, "lineto %f %f", &a[0], &a[1]) == 2) {
            Gt2dPathLineTo(path, a[0], a[1]);
            advance = a[0];
        } else if (std::sscanf(line, "curveto %f %f %f %f %f %f", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]) == 6) {
            Gt2dPathCurveTo(path, a[0], a[1], a[2], a[3], a[4], a[5]);
            advance = a[0];
        } else if (!std::strncmp(line, "closepath", 9)) {
            Gt2dPathClose(path);
        } else if (!Blank(line)) {
            Warn("not a drawing command (moveto, lineto, curveto, closepath): passed over");
        }
    }
    if (ok && haveCode)
        Warn("the file ends inside the glyph begun on line " + std::to_string(glyphLine) + ": it is left out", false);
    if (path) Gt2dPathDelete(path);
    font->render = OutlineRender;
    return ok;
}

Gt2dFont* NewFont() {
    Gt2dFont* f = static_cast<Gt2dFont*>(GxEngineTake(&gt2d.fontPool, kFontHint));
    if (!f) return nullptr;
    std::memset(f, 0, sizeof(*f));
    f->outline = 1;
    f->height = 1;
    for (int16_t& m : f->map) m = -1;
    f->glyphs = GxGrowArrayNew(sizeof(Gt2dGlyph), kGlyphHint);
    if (!f->glyphs) {
        GxEngineGive(&gt2d.fontPool, f);
        return nullptr;
    }
    f->render = BitmapRender;
    return f;
}

}  // namespace

const char* Gt2dFontSetPath(const char* path) {
    if (!path || !fonts) return nullptr;
    fonts->path = path;
    return path;
}

const char* Gt2dFontLastError() { return fonts ? fonts->lastError.c_str() : "the font module is not open"; }

int32_t Gt2dFontWarningCount() { return fonts ? int32_t(fonts->warnings.size()) : 0; }

const char* Gt2dFontWarning(int32_t index) {
    if (!fonts || index < 0 || index >= int32_t(fonts->warnings.size())) return nullptr;
    return fonts->warnings[size_t(index)].c_str();
}

// Reads `name`.met from the first font path entry that has it (the caller owns the font, freed with
// Gt2dFontDelete); null on failure, with the reason in Gt2dFontLastError. The design reaches the
// reader through a font-read hook that the module's open sets to this reader; nothing can set
// another, so the reader is called directly.
Gt2dFont* Gt2dFontRead(const char* name) {
    if (!fonts || !name) return nullptr;
    fonts->lastError.clear();
    fonts->warnings.clear();
    Gt2dFont* font = NewFont();
    if (!font) {
        fonts->lastError = "out of memory for a font";
        return nullptr;
    }
    MetReader r;
    r.font = font;
    r.label = std::string(name) + ".met";
    const std::string& entries = fonts->path;
    for (size_t start = 0; start <= entries.size() && !r.file;) {
        size_t end = entries.find(';', start);
        if (end == std::string::npos) end = entries.size();
        const std::string file = entries.substr(start, end - start) + name + ".met";
        // The design builds this path in the line buffer unchecked; a path that
        // would not fit there is passed over, as a missing file.
        if (file.size() < size_t(kLine)) r.file = GtFileOpen(file.c_str(), "r");
        start = end + 1;
    }
    if (!r.file) {
        fonts->lastError = std::string("no file \"") + name + ".met\" on the font path";
        Gt2dFontDelete(font);
        return nullptr;
    }
    const char* previousSearch = GxImageSetSearchPath(fonts->path.c_str());
    std::string previous = previousSearch ? previousSearch : "";
    bool ok;
    if (!r.Next())
        ok = r.Fail("the file is empty", false);
    else if (!std::strcmp(r.line, "METRICS1\n"))
        ok = r.Metrics1();
    else if (!std::strcmp(r.line, "METRICS2\n"))
        ok = r.Metrics2();
    else if (!std::strcmp(r.line, "METRICS3\n"))
        ok = r.Metrics3();
    else
        ok = r.Fail("the first line names no known kind of font (METRICS1, METRICS2 or METRICS3)");
    ok = ok && r.BuildExtendedMap();
    GtFileClose(r.file);
    GxImageSetSearchPath(previous.c_str());
    if (!ok) {
        fonts->lastError = r.label + ": " + r.error;
        Gt2dFontDelete(font);
        return nullptr;
    }
    if (r.unsaid > 0)
        r.warnings.push_back(r.label + ": " + std::to_string(r.unsaid) + " more damaged lines passed over");
    if (font->glyphCount == 0)
        r.warnings.push_back(r.label + ": the font holds no glyphs: text drawn with it shows nothing");
    fonts->warnings = std::move(r.warnings);
    return font;
}

GxBool Gt2dFontDelete(Gt2dFont* font) {
    if (!font) return GX_FALSE;
    if (font->glyphs) {
        for (int32_t i = 0; i < font->glyphs->count; ++i) {
            Gt2dGlyph* g = static_cast<Gt2dGlyph*>(GxGrowArrayEntry(font->glyphs, i));
            if (g->path) Gt2dPathDelete(g->path);
        }
        GxGrowArrayDispose(font->glyphs);
    }
    GxEngineFreeMemory(font->extMap);
    for (GxTexture* t : font->textures)
        if (t) GxTextureDispose(t);
    GxEngineGive(&gt2d.fontPool, font);
    return GX_TRUE;
}

const Gt2dGlyph* Gt2dFontGlyph(const Gt2dFont* font, int32_t code) {
    int32_t index = -1;
    if (code >= 0 && code < 128)
        index = font->map[code];
    else if (font->extMap && code - font->extFirst >= 0 && code - font->extFirst < font->extCount)
        index = font->extMap[code - font->extFirst];
    if (index < 0 || index >= font->glyphs->count) return nullptr;
    return reinterpret_cast<const Gt2dGlyph*>(font->glyphs->entries) + index;
}

Gt2dFont* Gt2dFontDrawString(Gt2dFont* font, const char* string, float height, GxV2d* position, Gt2dBrush* brush) {
    if (!font || !string || !position || !brush || !gt2d.camera) return nullptr;
    return font->render(font, string, height, position, brush);
}

float Gt2dFontStringWidth(const Gt2dFont* font, const char* string, float height) {
    if (!font || !string) return 0;
    float w = 0;
    for (size_t i = 0;; ++i) {
        const int32_t code = CodeAt(font, string, i);
        if (!code) break;
        if (const Gt2dGlyph* g = Gt2dFontGlyph(font, code)) w += g->advance + font->glyphGap;
    }
    return w * height;
}

float Gt2dFontLineHeight(const Gt2dFont* font) {
    if (!font) return 0;
    GxV2d xs, ys, origin;
    Gt2dDevicePixelSteps(&xs, &ys, &origin);
    return font->height * GxPlanarMagnitude(&ys);
}

// Draws `string` word-wrapped inside `box` from its top line down (justification 0 left, 1 centred, 2 right);
// null on bad arguments or when the text runs past the box's bottom, the lines that fit already drawn.
Gt2dFont* Gt2dFontLayoutInBox(Gt2dFont* font, const char* string, float height, const Gt2dBox* box,
                              int32_t justification, Gt2dBrush* brush) {
    if (!font || !string || !box || !brush || height <= 0 || !gt2d.camera) return nullptr;
    // Reused between calls: layout runs for every label of every frame.
    static std::vector<int32_t> codes;
    static std::string part;
    Codes(font, string, codes);
    const float B = box->width / height;
    const float k = justification == 1 ? height * 0.5f : justification == 2 ? height : 0;
    float y = box->y + box->height - height;
    auto width = [&](size_t from, size_t to) {
        float w = 0;
        for (size_t i = from; i < to; ++i)
            if (const Gt2dGlyph* g = Gt2dFontGlyph(font, codes[i])) w += g->advance + font->glyphGap;
        return w;
    };
    auto draw = [&](size_t from, size_t to, float w) {
        Slice(font, codes, from, to, part);
        GxV2d at = {box->x + (B - w) * k, y};
        font->render(font, part.data(), height, &at, brush);
    };
    size_t lineStart = 0, brk = 0;
    float brkWidth = 0, run = 0;
    bool flag = true;
    for (size_t i = 0; i < codes.size(); ++i) {
        const int32_t c = codes[i];
        if (flag && c == ' ') {
            brk = i;
            brkWidth = run;
            flag = false;
        } else {
            flag = true;
            if (c == '\n') {
                brk = i + 1;
                brkWidth = run;
            }
        }
        if (const Gt2dGlyph* g = Gt2dFontGlyph(font, c)) run += g->advance + font->glyphGap;
        if (run > B || c == '\n') {
            if (brk <= lineStart) {
                // A word wider than the box is broken at the box width (one character at
                // least). The design never draws such a word: it moves down line after
                // line until the box runs out, and the rest of the text is lost with it.
                brk = i > lineStart ? i : i + 1;
                brkWidth = width(lineStart, brk);
            }
            draw(lineStart, brk, brkWidth);
            lineStart = brk;
            while (lineStart < codes.size() && codes[lineStart] == ' ') ++lineStart;
            y -= height;
            run = 0;
            brkWidth = 0;
            brk = lineStart;
            flag = true;
            if (y < box->y) return nullptr;
            // The next line is measured from its own start.
            i = lineStart;
            if (i >= codes.size()) break;
            --i;
            continue;
        }
    }
    if (lineStart < codes.size()) draw(lineStart, codes.size(), width(lineStart, codes.size()));
    return font;
}

GxBool Gt2dFontModuleOpen() {
    gt2d.fontPoolOpen =
        GxBlockPoolNewInPlace(sizeof(Gt2dFont), 8, 4, 0, &gt2d.fontPool, gxHINTGLOBAL | gt2dMODULEFONT) != nullptr;
    if (!gt2d.fontPoolOpen) return GX_FALSE;
    for (int k = 0; k < gt2dGLYPHSPERBATCH; ++k) {
        const uint16_t b = uint16_t(4 * k);
        const uint16_t quad[6] = {b, uint16_t(b + 2), uint16_t(b + 3), b, uint16_t(b + 3), uint16_t(b + 1)};
        std::memcpy(&gt2d.glyphQuads[6 * k], quad, sizeof(quad));
    }
    fonts = new FontModule;
    fonts->path = "fonts\\";
    fonts->dict = GxTextureDictNew();
    return fonts->dict != nullptr;
}

void Gt2dFontModuleClose() {
    if (fonts) {
        if (fonts->dict) GxTextureDictDispose(fonts->dict);
        delete fonts;
        fonts = nullptr;
    }
    if (gt2d.fontPoolOpen) GxBlockPoolDispose(&gt2d.fontPool);
    gt2d.fontPoolOpen = GX_FALSE;
}
