// BMP files: the reader (uncompressed, RLE8, bit-field masks) and the writer.
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>
#include "graphics/gtimageformats.h"
#include "graphics/gxerror.h"
#include "graphics/gxmemory.h"
#include "graphics/gxstream.h"
#include "gxhookalloc.h"

namespace {

// A pixel row, from the engine's memory hooks with the plain scratch hint
// 0x10000 that BMP row buffers take (no module id in its low bits). A refused
// row throws std::bad_alloc, which the reader and the writer catch.
using BmpRow = std::vector<uint8_t, GxHookAllocator<uint8_t, gxHINTSCRATCH>>;

void BmpError(uint32_t code, const char* message = nullptr) { GxErrorPostCode(gtBMPPLUGINID, code, message); }

struct Masks {
    uint32_t mask[3];  // red, green, blue
};

// One channel of a packed pixel, its field scaled to the top of a byte.
uint8_t Channel(uint32_t pixel, uint32_t mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    uint32_t bits = 0;
    while (shift + bits < 32 && ((mask >> (shift + bits)) & 1)) ++bits;
    uint32_t v = (pixel & mask) >> shift;
    return static_cast<uint8_t>(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
}

// Converts one file row into image row `row`.
void RowToImage(const uint8_t* src, int32_t bits, GxImage* img, int32_t row, const GxRGBA* palette,
                const Masks& masks) {
    uint8_t* dst = img->pixels + row * img->stride;
    const int32_t w = img->width;
    auto index = [&](int32_t x) -> uint8_t {
        switch (bits) {
            case 1: return (src[x >> 3] >> (7 - (x & 7))) & 1;
            case 4: return (x & 1) ? (src[x >> 1] & 15) : (src[x >> 1] >> 4);
            default: return src[x];
        }
    };
    if (bits <= 8) {
        for (int32_t x = 0; x < w; ++x) {
            uint8_t i = index(x);
            if (img->depth == 32)
                std::memcpy(dst + x * 4, &palette[i], 4);
            else
                dst[x] = img->depth == 4 ? static_cast<uint8_t>(i & 15) : i;
        }
        return;
    }
    for (int32_t x = 0; x < w; ++x) {
        uint8_t* p = dst + x * 4;
        if (bits == 24) {
            p[0] = src[x * 3 + 2];
            p[1] = src[x * 3 + 1];
            p[2] = src[x * 3];
        } else {
            uint32_t v = bits == 32 ? (uint32_t(src[x * 4]) | uint32_t(src[x * 4 + 1]) << 8 |
                                       uint32_t(src[x * 4 + 2]) << 16 | uint32_t(src[x * 4 + 3]) << 24)
                                    : (uint32_t(src[x * 2]) | uint32_t(src[x * 2 + 1]) << 8);
            p[0] = Channel(v, masks.mask[0]);
            p[1] = Channel(v, masks.mask[1]);
            p[2] = Channel(v, masks.mask[2]);
        }
        p[3] = 255;
    }
}

struct BmpReader {
    GxStream* stream = nullptr;
    GxImage* image = nullptr;
    ~BmpReader() {
        if (stream) GxStreamClose(stream, nullptr);
        if (image) GxImageDispose(image);
    }
    bool Read(void* buf, uint32_t n) { return GxStreamReadBytes(stream, buf, n) == n; }
};

// GtBMPImageRead's work: throws std::bad_alloc when the hooks refuse the
// row buffer (the reader's destructor closes the stream and drops the image).
GxImage* ReadBmp(const char* name) {
    BmpReader rd;
    rd.stream = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMREAD, name);
    if (!rd.stream) return nullptr;
    uint8_t head[18];
    if (!rd.Read(head, sizeof(head)) || head[0] != 'B' || head[1] != 'M') return nullptr;
    const uint32_t dataOffset = GxGetLE32(head + 10);
    const uint32_t headerSize = GxGetLE32(head + 14);
    int32_t width, height, bits;
    uint32_t compression = 0, colours = 0;
    Masks masks = {{0, 0, 0}};
    bool haveMasks = false;
    uint32_t consumed = 18;
    if (headerSize == 12) {
        uint8_t h[8];
        if (!rd.Read(h, 8)) return nullptr;
        width = int16_t(GxGetLE16(h));
        height = int16_t(GxGetLE16(h + 2));
        bits = GxGetLE16(h + 6);
        consumed += 8;
    } else if (headerSize >= 40 && headerSize <= 1024) {
        uint8_t h[1024];
        if (!rd.Read(h, headerSize - 4)) return nullptr;
        consumed += headerSize - 4;
        width = int32_t(GxGetLE32(h));
        height = int32_t(GxGetLE32(h + 4));
        bits = GxGetLE16(h + 10);
        compression = GxGetLE32(h + 12);
        colours = GxGetLE32(h + 28);
        if (compression == 3 && headerSize >= 52) {
            for (int c = 0; c < 3; ++c) masks.mask[c] = GxGetLE32(h + 36 + 4 * c);
            haveMasks = true;
        } else if (compression == 3) {
            uint8_t m[12];
            if (!rd.Read(m, 12)) return nullptr;
            consumed += 12;
            for (int c = 0; c < 3; ++c) masks.mask[c] = GxGetLE32(m + 4 * c);
            haveMasks = true;
        }
    } else {
        BmpError(gxERRIMAGE9, "BMP header size");
        return nullptr;
    }
    // The file decides nothing until its numbers are known to be sane. A
    // negative height means rows stored top down; the size is checked on
    // the height's magnitude (in 64 bits: the most negative height has no
    // 32-bit counterpart).
    const bool topDown = height < 0;
    const int64_t rows = topDown ? -int64_t(height) : int64_t(height);
    char shown[64];
    std::snprintf(shown, sizeof shown, "%d x %d, rows top down", width, height);
    if (!GtImageSizeAccepted(gtBMPPLUGINID, width, rows, topDown ? shown : nullptr)) return nullptr;
    height = int32_t(rows);
    const bool bitsOk = bits == 1 || bits == 4 || bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
    // RLE8 runs carry whole bytes; for 1- and 4-bit files each decoded byte
    // still packs eight or two pixels.
    const bool rle8 = compression == 1 && bits != 24 && bits != 32;
    // 24- and 32-bit rows are read as they stand whatever RLE8 says.
    if (compression == 1 && (bits == 24 || bits == 32)) compression = 0;
    const bool compressionOk =
        compression == 0 || (rle8 && !topDown) || (compression == 3 && (bits == 16 || bits == 32));
    if (!bitsOk || !compressionOk) {
        char reason[128];
        if (!bitsOk)
            std::snprintf(reason, sizeof reason, "%d bits a pixel (it reads 1, 4, 8, 15, 16, 24 or 32)", bits);
        else
            std::snprintf(reason, sizeof reason, "compression %u with %d bits a pixel%s is not one it reads",
                          compression, bits, topDown ? " and rows top down" : "");
        GxErrorPostReason(gtBMPPLUGINID, gxERRIMAGE9, reason);
        return nullptr;
    }
    if (!haveMasks) {
        if (bits == 32)
            masks = {{0x00FF0000u, 0x0000FF00u, 0x000000FFu}};
        else
            masks = {{0x7C00u, 0x03E0u, 0x001Fu}};  // 16 and 15 bits: 5-5-5
    }
    // 15-bit pixels are stored in 16-bit words.
    const uint32_t storedBits = bits == 15 ? 16 : uint32_t(bits);
    const uint32_t fileRow = ((storedBits * uint32_t(width) + 31) / 32) * 4;
    // Bytes one decoded RLE8 row holds: packed below 8 bits, two per pixel at 15 and 16.
    const int32_t rleRow = int32_t((int64_t(storedBits) * width + 7) / 8);
    const int64_t left = GxStreamRemaining(rd.stream);
    // A run of two bytes paints at most 255 bytes: RLE8 data can hold no more than that.
    if (left >= 0 && ((compression == 1 && int64_t(rleRow) * height > (left + 2) * 128) ||
                      (compression != 1 && int64_t(fileRow) * height > left))) {
        char reason[160];
        std::snprintf(reason, sizeof reason, "damaged: the pixels of its size %d x %d run past its end", width, height);
        GxErrorPostReason(gtBMPPLUGINID, gxERRIMAGE9, reason);
        return nullptr;
    }
    const int32_t depth = (bits == 1 || bits == 4) ? 4 : bits == 8 ? 8 : 32;
    rd.image = GxImageNew(width, height, depth);
    if (!rd.image || !GxImageReservePixels(rd.image)) return nullptr;
    GxImage* img = rd.image;
    std::memset(img->pixels, 0, size_t(img->stride) * height);  // rows the file never reaches stay 0
    GxRGBA palette[256];
    std::memset(palette, 0, sizeof(palette));
    if (bits <= 8) {
        uint32_t most = 1u << bits;
        uint32_t entries = (colours > 0 && colours <= most) ? colours : most;
        uint32_t size = headerSize == 12 ? 3 : 4;
        uint8_t raw[256 * 4];
        if (!rd.Read(raw, entries * size)) return nullptr;
        consumed += entries * size;
        for (uint32_t i = 0; i < entries; ++i) palette[i] = {raw[i * size + 2], raw[i * size + 1], raw[i * size], 255};
        if (img->palette) std::memcpy(img->palette, palette, sizeof(GxRGBA) << depth);
    }
    if (dataOffset < consumed) {
        BmpError(gxERRIMAGE9, "BMP pixel data overlaps the headers");
        return nullptr;
    }
    if (!GxStreamSkip(rd.stream, dataOffset - consumed)) return nullptr;
    BmpRow row(fileRow + 8, 0);
    if (compression != 1) {
        for (int32_t y = 0; y < height; ++y) {
            if (!rd.Read(row.data(), fileRow)) return nullptr;
            RowToImage(row.data(), bits, img, topDown ? y : height - 1 - y, palette, masks);
        }
    } else {
        for (int32_t y = 0; y < height; ++y) {
            std::fill(row.begin(), row.end(), 0);
            int32_t x = 0;
            bool endOfPicture = false;
            for (;;) {
                uint8_t pair[2];
                if (!rd.Read(pair, 2)) return nullptr;
                if (pair[0] > 0) {
                    // A run never writes past the row.
                    for (int i = 0; i < pair[0] && x < rleRow; ++i) row[x++] = pair[1];
                } else if (pair[1] == 0) {
                    break;
                } else if (pair[1] == 1) {
                    endOfPicture = true;
                    break;
                } else if (pair[1] == 2) {
                    BmpError(gxERRIMAGE9, "BMP position jumps are not supported");
                    return nullptr;
                } else {
                    uint8_t literal[256];
                    uint32_t n = pair[1] + (pair[1] & 1);
                    if (!rd.Read(literal, n)) return nullptr;
                    for (int i = 0; i < pair[1] && x < rleRow; ++i) row[x++] = literal[i];
                }
            }
            RowToImage(row.data(), bits, img, height - 1 - y, palette, masks);
            if (endOfPicture) break;
        }
    }
    GxImage* out = rd.image;
    rd.image = nullptr;
    return out;
}

}  // namespace

// Reads a 1- to 32-bit BMP file (uncompressed, RLE8 or bit fields) into a new image the caller owns; null,
// mostly with an error posted, for a missing file, an unsupported format or size, data past the file's end,
// or no memory for a row (0x80000013).
GxImage* GtBMPImageRead(const char* name) {
    if (!name) {
        BmpError(gxERRNULLARG);
        return nullptr;
    }
    try {
        return ReadBmp(name);
    } catch (const std::bad_alloc&) {
        BmpError(gxERRNOMEMORY);
        return nullptr;
    }
}

GxImage* GtBMPImageSave(GxImage* img, const char* name) {
    if (!img || !name || !img->pixels) {
        BmpError(gxERRNULLARG);
        return nullptr;
    }
    const int32_t bits = img->palette ? img->depth : 24;
    if (bits != 4 && bits != 8 && bits != 24) {
        BmpError(gxERRIMAGE9);
        return nullptr;
    }
    const uint32_t rowBytes = ((uint32_t(img->width) * bits + 31) / 8) & ~3u;
    const uint32_t paletteBytes = bits <= 8 ? 4u << bits : 0;
    // The row is had before the file is made: no memory for it leaves no file behind.
    BmpRow row;
    try {
        row.resize(rowBytes);
    } catch (const std::bad_alloc&) {
        BmpError(gxERRNOMEMORY);
        return nullptr;
    }
    GxStream* s = GxStreamOpen(gxSTREAMFILENAME, gxSTREAMOUTPUT, name);
    if (!s) return nullptr;
    uint8_t h[54] = {'B', 'M'};
    GxPutLE32(h + 2, 54 + paletteBytes + rowBytes * img->height);
    GxPutLE32(h + 10, 54 + paletteBytes);
    GxPutLE32(h + 14, 40);
    GxPutLE32(h + 18, uint32_t(img->width));
    GxPutLE32(h + 22, uint32_t(img->height));
    GxPutLE16(h + 26, 1);
    GxPutLE16(h + 28, uint16_t(bits));
    if (bits <= 8) {
        GxPutLE32(h + 46, 1u << bits);
        GxPutLE32(h + 50, 1u << bits);
    }
    bool ok = GxStreamWriteBytes(s, h, sizeof(h)) != nullptr;
    for (int32_t i = 0; ok && bits <= 8 && i < (1 << bits); ++i) {
        const GxRGBA& c = img->palette[i];
        uint8_t e[4] = {c.blue, c.green, c.red, 255};
        ok = GxStreamWriteBytes(s, e, 4) != nullptr;
    }
    for (int32_t y = img->height - 1; ok && y >= 0; --y) {
        std::fill(row.begin(), row.end(), 0);
        const uint8_t* src = img->pixels + y * img->stride;
        for (int32_t x = 0; x < img->width; ++x) {
            if (bits == 24) {
                row[x * 3] = src[x * 4 + 2];
                row[x * 3 + 1] = src[x * 4 + 1];
                row[x * 3 + 2] = src[x * 4];
            } else if (bits == 8) {
                row[x] = src[x];
            } else {
                row[x >> 1] |= (x & 1) ? (src[x] & 15) : static_cast<uint8_t>((src[x] & 15) << 4);
            }
        }
        ok = GxStreamWriteBytes(s, row.data(), rowBytes) != nullptr;
    }
    ok = GxStreamClose(s, nullptr) && ok;
    if (!ok) {
        BmpError(gxERRWRITE, name);
        return nullptr;
    }
    return img;
}
