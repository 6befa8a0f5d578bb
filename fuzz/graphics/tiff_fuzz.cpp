// Fuzz target: the TIFF reader, fed through the file-system manager.
#include "gx_fuzz_support.h"
#include "graphics/gtimageformats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup();
    if (!ready || size > (4u << 20)) return 0;
    gx_fuzz::SetFile(data, size);
    GxImage* img = GtTIFFImageRead("fuzz.tif");
    GxImageDispose(img);
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
