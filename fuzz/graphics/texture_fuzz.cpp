// Fuzz target: the texture chunk reader. The input is a texture's chunks (its
// structure, the image's and the mask's names, its extensions) and then the
// bytes of the image file they name: the texture loader looks the names up
// with the extensions the game registers (bmp, tif, png) and finds the file
// under the format its first bytes are in, so the image readers see it. An
// input with nothing after its chunks (or whose chunks run past its end) is
// its own image file, as every name opens the same bytes. An input counts as
// read once the reader finds the texture's struct chunk.
#include "fuzz_target.h"
#include <cstring>

#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
#include "gx_fuzz_support.h"

namespace {

// Where the image file starts: after the texture's four chunks (each a
// 12-byte header whose second word is the payload's length); 0 when they do
// not fit or nothing follows them.
size_t ImageStart(const uint8_t* data, size_t size) {
    size_t at = 0;
    for (int chunk = 0; chunk < 4; ++chunk) {
        if (size - at < 12) return 0;
        uint32_t length;
        std::memcpy(&length, data + at + 4, sizeof length);
        if (length > size - at - 12) return 0;
        at += 12 + length;
    }
    return at < size ? at : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup() && gx_fuzz::RegisterImageFormats();
    if (!ready || size > (1u << 20)) return 0;
    gx_fuzz::ExistsByContents() = true;
    const size_t image = ImageStart(data, size);
    gx_fuzz::SetFile(data + image, size - image);
    GxMemoryBuffer mb = {const_cast<uint8_t*>(data), static_cast<uint32_t>(size)};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &mb);
    if (!s) return 0;
    if (gx_fuzz::FindsChunk(data, size, gxID_FIELDS)) KsFuzzReached();
    if (GxTexture* t = GxTextureStreamLoad(s)) GxTextureDispose(t);
    GxStreamClose(s, nullptr);
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
