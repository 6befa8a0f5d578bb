// PNG artifacts of the tests that draw.
#include "support/picture.h"

#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace ks_test {

// An unset or empty variable falls back to a folder under the working directory. The result of
// mkdir is ignored because the folder usually exists already; only the last path component is
// made, so its parents must exist.
std::string ArtifactPath(const std::string& name) {
    const char* env = std::getenv("KS_TEST_ARTIFACTS");
    std::string dir = env && *env ? env : "test-artifacts";
    mkdir(dir.c_str(), 0777);
    return dir + "/" + name;
}

// The error-code overload reports a failed copy without throwing, and the failure is recorded
// while the test goes on. A file of the same name from an earlier run is replaced.
void KeepArtifact(const std::string& path, const std::string& name) {
    std::error_code error;
    std::filesystem::copy_file(path, ArtifactPath(name), std::filesystem::copy_options::overwrite_existing, error);
    EXPECT_FALSE(error) << "keeping " << path << " as " << name << ": " << error.message();
}

// Counts distinct colours at 5 bits a channel, with one flag for each of the 32768 keys. Alpha is
// ignored and near shades merge: 0xFF000000 and 0xFF070707 count as one colour.
size_t CountColours(const std::vector<uint32_t>& argb) {
    std::vector<bool> seen(size_t(1) << 15);
    size_t n = 0;
    for (uint32_t c : argb) {
        // Each shift drops a channel's low three bits. 0xFFFF8000 gives red 31, green 16 and blue
        // 0, so the key is 31 * 1024 + 16 * 32 = 32256.
        const size_t key = size_t(c >> 19 & 31) << 10 | size_t(c >> 11 & 31) << 5 | size_t(c >> 3 & 31);
        if (!seen[key]) seen[key] = true, ++n;
    }
    return n;
}

// The base folder is fixed when the program is compiled, so the path does not depend on the
// working directory.
std::string SourceDataPath(const std::string& name) { return std::string(KS_TESTS_SOURCE_DIR) + "/../data/" + name; }

std::string TestSourcePath(const std::string& name) { return std::string(KS_TESTS_SOURCE_DIR) + "/" + name; }

// Writes 0xAARRGGBB pixels, top row first, as an 8-bit RGBA file. Too few pixels are refused
// before the file is opened, so an existing file stays intact; surplus pixels are ignored.
bool WritePng(const std::string& path, unsigned width, unsigned height, const std::vector<uint32_t>& argb) {
    if (argb.size() < size_t(width) * height) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp, which then returns nonzero and takes
    // the cleanup branch. The order of the tests matters: the jump buffer belongs to png, which
    // must not be null.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // zlib's fastest level with one row filter: the same pixels in files about
    // a quarter larger, written in a fifth of the time of the default level
    // and its adaptive filter choice (the tests write hundreds of frames in
    // each pass).
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    std::vector<png_byte> row(size_t(width) * 4);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            // PNG wants the bytes as red, green, blue, alpha whatever the host's byte order:
            // 0x80112233 becomes 11 22 33 80.
            uint32_t c = argb[size_t(y) * width + x];
            row[4 * x + 0] = png_byte(c >> 16);
            row[4 * x + 1] = png_byte(c >> 8);
            row[4 * x + 2] = png_byte(c);
            row[4 * x + 3] = png_byte(c >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes what is still buffered, so a full disk may show up only here.
    return std::fclose(f) == 0;
}

namespace {

// Kept out of line so that the decoder's long jump stays inside it.
[[gnu::noinline]] bool Decode(png_structp png, png_infop info, FILE* f, unsigned* width, unsigned* height,
                              std::vector<uint32_t>* argb) {
    // A libpng error in any call below lands here and becomes a plain false, leaving the cleanup
    // to ReadPng.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const int type = png_get_color_type(png, info);
    // Palette, grey and 16-bit pictures are refused rather than converted, as the loop below takes
    // one byte per channel.
    if (png_get_bit_depth(png, info) != 8 || (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA))
        return false;
    // An interlaced picture needs several passes over its rows, while the loop reads each row
    // once.
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) return false;
    const unsigned channels = type == PNG_COLOR_TYPE_RGB ? 3 : 4;
    std::vector<png_byte> row(size_t(w) * channels);
    // The pixels are replaced before any row is read, so a failure midway leaves them changed;
    // width and height are set only on success.
    argb->assign(size_t(w) * h, 0);
    for (png_uint_32 y = 0; y < h; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (png_uint_32 x = 0; x < w; ++x) {
            const png_byte* p = &row[size_t(x) * channels];
            const uint32_t a = channels == 4 ? p[3] : 255u;
            (*argb)[size_t(y) * w + x] = a << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
    }
    *width = w;
    *height = h;
    return true;
}

}  // namespace

// Owns the file and the libpng structures, and releases them on success and failure alike, since
// Decode comes back by an ordinary return even after a libpng error.
bool ReadPng(const std::string& path, unsigned* width, unsigned* height, std::vector<uint32_t>* argb) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool ok = png && info && Decode(png, info, f, width, height, argb);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

bool ReadBmp24(const std::string& path, unsigned* width, unsigned* height, std::vector<uint32_t>* argb) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> b;
    uint8_t chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) b.insert(b.end(), chunk, chunk + got);
    std::fclose(f);
    // 54 bytes are the 14-byte file header and the 40-byte info header; the check keeps every
    // fixed offset read below inside the buffer.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
    auto le32 = [&](size_t o) {
        return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
    };
    // The height is read as unsigned, so -240 turns into 4294967056 and fails the 65535 limit
    // below.
    const uint32_t offset = le32(10), w = le32(18), h = le32(22);
    // Positive sizes only (a negative height would mean top row first), and
    // no compression.
    if ((b[28] | b[29] << 8) != 24 || le32(30) != 0 || w == 0 || h == 0 || w > 65535 || h > 65535) return false;
    // Stored rows are padded to a multiple of four bytes: a width of 3 needs 9 bytes and takes 12,
    // a width of 4 takes exactly 12.
    const size_t row = (size_t(w) * 3 + 3) & ~size_t(3);
    // The offset is compared first, so the subtraction cannot wrap around.
    if (offset > b.size() || b.size() - offset < row * size_t(h)) return false;
    argb->assign(size_t(w) * h, 0);
    for (uint32_t y = 0; y < h; ++y) {
        // The file stores the bottom row first: with h = 240, output row 0 comes from stored row
        // 239.
        const uint8_t* src = &b[offset + row * size_t(h - 1 - y)];
        // Bytes are stored as blue, green, red, and alpha is set to opaque: 33 22 11 becomes
        // 0xFF112233.
        for (uint32_t x = 0; x < w; ++x)
            (*argb)[size_t(y) * w + x] =
                0xFF000000u | uint32_t(src[x * 3 + 2]) << 16 | uint32_t(src[x * 3 + 1]) << 8 | src[x * 3];
    }
    *width = w;
    *height = h;
    return true;
}

::testing::AssertionResult MatchesReference(const std::string& folder, const std::string& name, unsigned width,
                                            unsigned height, const std::vector<uint32_t>& argb, int tolerance,
                                            double share) {
    // The frame is written before any comparison, so a failed match leaves a picture to look at.
    // WritePng also makes sure that argb holds at least width * height pixels, which the loop
    // below relies on.
    const std::string artifact = ArtifactPath(name);
    if (!WritePng(artifact, width, height, argb)) return ::testing::AssertionFailure() << "cannot write " << artifact;
    const std::string path = std::string(KS_TESTS_SOURCE_DIR) + "/" + folder + "/" + name;
    unsigned w = 0, h = 0;
    std::vector<uint32_t> reference;
    if (!ReadPng(path, &w, &h, &reference))
        return ::testing::AssertionFailure() << "no reference picture " << path << "; look at " << artifact
                                             << " and commit it there when it is right";
    if (w != width || h != height)
        return ::testing::AssertionFailure()
               << "the reference " << path << " is " << w << "x" << h << ", the frame " << width << "x" << height;
    // Counts pixels, not channels: the first channel off by more than the tolerance settles it.
    // The shifts 0, 8 and 16 cover blue, green and red, so alpha is not compared.
    size_t differing = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        for (int shift = 0; shift <= 16; shift += 8) {
            const int a = int(argb[i] >> shift & 255), b = int(reference[i] >> shift & 255);
            if (std::abs(a - b) > tolerance) {
                ++differing;
                break;
            }
        }
    }
    // The share is a fraction of all pixels. For 320x240 and a share of 0.001 the limit is 76.8,
    // so 76 differing pixels pass and 77 fail.
    if (double(differing) > share * double(reference.size()))
        return ::testing::AssertionFailure() << differing << " of " << reference.size() << " pixels differ from "
                                             << path << "; the frame is " << artifact;
    return ::testing::AssertionSuccess();
}

// Changes the size a PNG held in memory claims and leaves its pixel data alone. The checksum is
// renewed too, so a decoder meets the false size instead of stopping at a bad CRC.
bool ClaimPngSize(std::string* png, uint32_t width, uint32_t height) {
    // The signature (8 bytes), then the header chunk: its length (13), its
    // type, width and height (big-endian), five bytes more and its CRC.
    const size_t type = 12, data = 16, length = 13, crcAt = data + length;
    // The CRC starts at 16 + 13 = 29, so at least 33 bytes are needed; a shorter string is
    // returned untouched.
    if (png->size() < crcAt + 4 || png->compare(type, 4, "IHDR") != 0) return false;
    auto put32 = [png](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) (*png)[at + i] = char(v >> (24 - 8 * i));
    };
    put32(data, width);
    put32(data + 4, height);
    // The chunk's CRC-32 over its type and data.
    uint32_t crc = 0xFFFFFFFFu;
    // Runs over bytes 12 to 28, leaving out the length field, and must follow the two writes above
    // so that it covers the new size.
    for (size_t i = type; i < crcAt; ++i) {
        crc ^= uint8_t((*png)[i]);
        // The subtraction gives all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    put32(crcAt, crc ^ 0xFFFFFFFFu);
    return true;
}

}  // namespace ks_test

// LeakSanitizer: the GL driver (Mesa, its LLVM back end) and EGL keep
// process-lifetime allocations they never free; only those are suppressed.
extern "C" const char* __lsan_default_suppressions();
// LeakSanitizer finds this hook by its exact unmangled name, hence the C linkage. Each line is one
// pattern, matched against the function, file and module names in a leak's stack.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libEGL_mesa\n"
           "leak:libEGL.so\n"
           "leak:libgallium\n"
           "leak:libglapi\n"
           "leak:libLLVM\n"
           "leak:swrast_dri\n"
           "leak:libdrm\n"
           "leak:libepoxy\n";
}
