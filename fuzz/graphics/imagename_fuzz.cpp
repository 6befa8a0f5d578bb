// Fuzz target: loading an image by name. The input is a name, a zero byte,
// an optional mask name, a zero byte and the file's bytes; the name's
// extension picks the reader among those the game registers (bmp, tif, png)
// and the mask is merged as the loader does.
#include "fuzz_target.h"
#include <string>

#include "gx_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = gx_fuzz::Setup() && gx_fuzz::RegisterImageFormats();
    if (!ready || size > (4u << 20)) return 0;
    std::string names[2];
    size_t at = 0;
    for (int part = 0; part < 2 && at < size; ++part) {
        while (at < size && data[at] != 0) names[part].push_back(static_cast<char>(data[at++]));
        if (at < size) ++at;  // the zero byte
    }
    gx_fuzz::SetFile(data + at, size - at);
    KsFuzzReached();
    GxImage* image =
        names[1].empty() ? GxImageLoadFile(names[0].c_str()) : GxImageLoadWithMask(names[0].c_str(), names[1].c_str());
    GxImageDispose(image);
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
