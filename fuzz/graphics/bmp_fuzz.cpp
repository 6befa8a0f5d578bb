// Fuzz target: the BMP reader, fed through the file-system manager.
#include "fuzz_target.h"
#include "gx_fuzz_support.h"
#include "graphics/gtimageformats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return gx_fuzz::FeedImageReader(GtBMPImageRead, "fuzz.bmp", data, size);
}
