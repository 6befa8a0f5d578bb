// Fuzz target: the PNG reader, fed through the file-system manager. Before
// the bytes reach the reader every chunk's CRC is made right, so mutated
// chunks get past the CRC check and into the decoder.
#include <vector>

#include "fuzz_target.h"
#include "graphics/gtimageformats.h"
#include "gx_fuzz_support.h"

namespace {

uint32_t Crc32(const uint8_t* p, size_t n) {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

uint32_t GetBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Rewrites the CRC of every whole chunk after the 8-byte signature.
void FixChunkCrcs(std::vector<uint8_t>& png) {
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length = GetBE32(&png[at]);
        if (length > png.size() - at - 12) break;
        const uint32_t crc = Crc32(&png[at + 4], size_t(length) + 4);
        uint8_t* out = &png[at + 8 + length];
        out[0] = uint8_t(crc >> 24);
        out[1] = uint8_t(crc >> 16);
        out[2] = uint8_t(crc >> 8);
        out[3] = uint8_t(crc);
        at += size_t(length) + 12;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (4u << 20)) return 0;
    std::vector<uint8_t> png(data, data + size);
    FixChunkCrcs(png);
    return gx_fuzz::FeedImageReader(GtPNGImageRead, "fuzz.png", png.data(), png.size());
}
