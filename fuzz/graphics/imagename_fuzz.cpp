// Fuzz target: loading an image by name. The input is a name, a zero byte,
// an optional mask name, a zero byte and the file's bytes; the name's
// extension picks the reader among those the game registers (bmp, tif, png)
// and the mask is merged as the loader does. An input counts as read when an
// image was made, or when the file carries the header of the format the
// name picks (of any of the three for a name without an extension).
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
    const uint8_t* file = data + at;
    const size_t fileSize = size - at;
    const gx_fuzz::EImageFormat format = gx_fuzz::FormatOfName(names[0].c_str());
    bool header = false;
    for (gx_fuzz::EImageFormat f :
         {gx_fuzz::EImageFormat::kBmp, gx_fuzz::EImageFormat::kPng, gx_fuzz::EImageFormat::kTiff})
        if ((format == f || format == gx_fuzz::EImageFormat::kNone) && gx_fuzz::ImageHeaderTaken(f, file, fileSize))
            header = true;
    gx_fuzz::SetFile(file, fileSize);
    GxImage* image =
        names[1].empty() ? GxImageLoadFile(names[0].c_str()) : GxImageLoadWithMask(names[0].c_str(), names[1].c_str());
    if (image || header) KsFuzzReached();
    GxImageDispose(image);
    GxErrorInfo e;
    GxErrorTake(&e);
    return 0;
}
