// PNG files for the data tools: 8-bit RGB or RGBA pictures written with
// libpng (and read back, for the tools that check what they wrote).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ks_png {

// Writes width x height pixels of `channels` bytes each (3: RGB, 4: RGBA),
// top row first. False, with a message naming the file, when it cannot be
// written.
bool Write(const std::string& path, uint32_t width, uint32_t height, int channels, const std::vector<uint8_t>& pixels);

// Reads a PNG file as RGBA (alpha 255 where the file has none); *hasAlpha
// says whether it has. False when the file is missing or is no picture.
bool Read(const std::string& path, uint32_t* width, uint32_t* height, std::vector<uint8_t>* rgba, bool* hasAlpha);

}  // namespace ks_png
