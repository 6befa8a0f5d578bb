// Writers of the picture files the game reads: PNG (RGBA), TIFF (RGBA,
// through libtiff) and uncompressed 24-bit BMP. Pixels are RGBA bytes, top
// row first. Each returns false when the file could not be written.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksui {

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);
bool WriteTiff(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);
bool WriteBmp24(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba);

}  // namespace ksui
