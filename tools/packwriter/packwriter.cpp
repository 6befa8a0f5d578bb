// Pack writer: building the game's zip pack from named entries.
#include "packwriter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <minizip/zip.h>
#include <zlib.h>

#include "win32/zipcipher.h"

namespace packwriter {
namespace {

// Raw deflate of the whole input; false when zlib fails.
bool Deflate(const std::string& in, int level, std::string& out) {
    z_stream zs;
    memset(&zs, 0, sizeof(zs));
    // Negative window bits leave out the zlib header and checksum, since a zip entry holds bare
    // deflate data.
    if (deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // The bound covers the worst case, so a single Z_FINISH call can take the whole input; the
    // string is then cut to the bytes produced.
    out.resize(deflateBound(&zs, static_cast<uLong>(in.size())));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return rc == Z_STREAM_END;
}

// The fixed generator that fills the cipher headers.
uint8_t NextPadByte(uint32_t& state) {
    // Each call advances the caller's state and returns its bits 16 to 23. From state 1 the new
    // state is 2745024 and the byte is 41.
    state = state * 214013u + 2531011u;
    return static_cast<uint8_t>((state >> 16) & 0xFFu);
}

}  // namespace

int WritePack(const std::string& path, const std::vector<TPackEntry>& entries, const char* password, int level) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) {
        fprintf(stderr, "packwriter: cannot create %s\n", path.c_str());
        return 1;
    }
    // Shared by all entries, so an entry's padding depends on how many enciphered entries precede
    // it.
    uint32_t padState = 1;
    int result = 0;
    for (const TPackEntry& e : entries) {
        uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
        std::string body;
        int method = 0;
        // A tie counts as not smaller, so an empty entry is stored. A failed Deflate also falls
        // back to storing.
        if (level > 0 && Deflate(e.data, level, body) && body.size() < e.data.size()) {
            method = Z_DEFLATED;
        } else {
            body = e.data;
        }
        std::string stored;
        uLong flag = 0;
        if (password) {
            flag = 1;
            uint8_t header[zipcipher::kHeaderSize];
            for (size_t i = 0; i + 1 < zipcipher::kHeaderSize; ++i) header[i] = NextPadByte(padState);
            // The last header byte is the top byte of the CRC, which lets a reader check the
            // password early: CRC 0x12345678 gives 0x12.
            header[zipcipher::kHeaderSize - 1] = static_cast<uint8_t>(crc >> 24);
            stored.assign(reinterpret_cast<const char*>(header), sizeof(header));
            stored += body;
            // The keys change with every byte, so each entry starts from fresh ones, and header
            // and body are enciphered in one run.
            zipcipher::TKeys keys = zipcipher::KeysFor(password);
            zipcipher::Encrypt(keys, reinterpret_cast<uint8_t*>(&stored[0]), stored.size());
        } else {
            stored.swap(body);
        }
        zip_fileinfo zi;
        memset(&zi, 0, sizeof(zi));
        zi.tmz_date.tm_year = 2026;
        zi.tmz_date.tm_mon = 0;
        zi.tmz_date.tm_mday = 1;
        // Raw mode writes the bytes as given, so the method and flag here must describe what was
        // done above.
        int rc = zipOpenNewFileInZip4(zf, e.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, method,
                                      method ? level : 0, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, flag);
        if (rc == ZIP_OK && !stored.empty())
            rc = zipWriteInFileInZip(zf, stored.data(), static_cast<unsigned>(stored.size()));
        // In raw mode minizip cannot know the original size and CRC, so they are passed in, taken
        // from the data before deflating and enciphering.
        if (rc == ZIP_OK) rc = zipCloseFileInZipRaw(zf, static_cast<uLong>(e.data.size()), crc);
        if (rc != ZIP_OK) {
            fprintf(stderr, "packwriter: cannot add %s to %s (%d)\n", e.name.c_str(), path.c_str(), rc);
            result = 1;
            break;
        }
    }
    // Runs after a failed entry too, because it also releases the zip handle.
    if (zipClose(zf, nullptr) != ZIP_OK) {
        fprintf(stderr, "packwriter: cannot finish %s\n", path.c_str());
        result = 1;
    }
    return result;
}

int CollectFolder(const std::string& folder, std::vector<TPackEntry>& entries) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fprintf(stderr, "packwriter: %s is not a folder\n", folder.c_str());
        return 1;
    }
    // Gathered apart so that a failure leaves the caller's entries untouched.
    std::vector<TPackEntry> found;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        TPackEntry e;
        // With folder "data", the file "data/maps/a.txt" is named "maps/a.txt".
        e.name = fs::relative(it->path(), folder, ec).generic_string();
        std::ifstream in(it->path(), std::ios::binary);
        if (!in) {
            fprintf(stderr, "packwriter: cannot read %s\n", it->path().c_str());
            return 1;
        }
        e.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        found.push_back(std::move(e));
    }
    if (ec) {
        fprintf(stderr, "packwriter: cannot list %s\n", folder.c_str());
        return 1;
    }
    // Directory order varies between systems, so sorting keeps the pack repeatable. Each folder is
    // sorted by itself and appended in call order; equal names from two folders both stay.
    std::sort(found.begin(), found.end(), [](const TPackEntry& a, const TPackEntry& b) { return a.name < b.name; });
    for (TPackEntry& e : found) entries.push_back(std::move(e));
    return 0;
}

}  // namespace packwriter
