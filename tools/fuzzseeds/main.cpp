// ksfuzzseeds: writes the fuzz targets' seeds into a corpus folder
// (fuzz/corpus/, which keeps them), each under <folder>/<target>/:
//   made here:
//   tiff_fuzz/rgb_tiles.tif, rgba_tiles_lzw.tif: colour pictures stored in
//     tiles, one of three samples uncompressed and one of four (the fourth
//     alpha) LZW-compressed, each with tiles the picture's edges cut;
//   texdictnative_fuzz/dxt1_and_dxt5.bin, one_dxt1.bin: texture
//     dictionaries in the Direct3D 9 device's own form, as the level builder
//     writes a level's (ks_blocktex): an opaque 8 x 4 texture (DXT1) and a
//     16 x 16 one with alpha (DXT5), and a single 4 x 4;
//   with a build folder and the source tree's top, the game's own files as
//   the game reads them (kSeedsFromData: what ksworlds, kslevels and
//   ksparticles built into <build>/bin/data and <build>/pack_models, and the
//   NPC definition files of data/pack), and the data stream of a level (its
//   file past the world chunk: what the level's second pass reads).
// The data seeds were picked by coverage (libFuzzer's -merge=1 over every
// file of the data); they are small, so the replay of the corpora stays quick.
// Usage: ksfuzzseeds <corpus folder> [<build folder> <source folder>].
// Exits 0 when every file was written.
#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "blocktex.h"
#include "graphics/gxstream.h"

namespace {

// A picture of `samples` bytes a pixel: red across, green down, blue and
// alpha in diagonal bands, so neighbouring tiles differ.
std::vector<uint8_t> Pattern(uint32_t width, uint32_t height, int samples) {
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t v[4] = {uint8_t(x * 255 / (width - 1)), uint8_t(y * 255 / (height - 1)),
                                  uint8_t(((x + y) / 4) % 2 ? 200 : 40), uint8_t(((x + 2 * y) / 5) % 3 * 120)};
            out.insert(out.end(), v, v + samples);
        }
    return out;
}

// A tiled 8-bit RGB (3 samples) or RGBA (4, the fourth unassociated alpha) TIFF.
bool WriteTiledTiff(const std::string& path, uint32_t width, uint32_t height, int samples, uint16_t compression) {
    const uint32_t tile = 16;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    if (samples == 4) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
    const std::vector<uint8_t> pixels = Pattern(width, height, samples);
    std::vector<uint8_t> buffer(size_t(tile) * tile * size_t(samples));
    bool ok = true;
    for (uint32_t ty = 0; ok && ty < height; ty += tile)
        for (uint32_t tx = 0; ok && tx < width; tx += tile) {
            std::fill(buffer.begin(), buffer.end(), 0);
            for (uint32_t y = 0; y < tile && ty + y < height; ++y)
                for (uint32_t x = 0; x < tile && tx + x < width; ++x)
                    for (int s = 0; s < samples; ++s)
                        buffer[(size_t(y) * tile + x) * size_t(samples) + size_t(s)] =
                            pixels[(size_t(ty + y) * width + tx + x) * size_t(samples) + size_t(s)];
            ok = TIFFWriteTile(tif, buffer.data(), tx, ty, 0, 0) >= 0;
        }
    TIFFClose(tif);
    return ok;
}

ks_blocktex::Picture BlockPicture(uint32_t width, uint32_t height, bool alpha) {
    ks_blocktex::Picture p;
    p.width = width;
    p.height = height;
    const std::vector<uint8_t> rgba = Pattern(width, height, 4);
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        p.rgb.insert(p.rgb.end(), &rgba[i * 4], &rgba[i * 4 + 3]);
        if (alpha) p.alpha.push_back(rgba[i * 4 + 3]);
    }
    return p;
}

// Where a data seed comes from.
enum class EFrom { kBuild, kSource };
// What of the file the seed holds.
enum class ETake { kWhole, kPastWorld };

struct DataSeed {
    const char* target;
    const char* name;  // the seed's file name
    EFrom from;
    const char* path;  // below the build folder or the source folder
    ETake take;
};

const DataSeed kSeedsFromData[] = {
    {"object3d_fuzz", "crowd_body.gxs", EFrom::kBuild, "pack_models/objects/crowd_body.gxs", ETake::kWhole},
    {"object3d_fuzz", "debris_leaf.gxs", EFrom::kBuild, "pack_models/objects/debris_leaf.gxs", ETake::kWhole},
    {"object3d_fuzz", "debris_stone.gxs", EFrom::kBuild, "pack_models/objects/debris_stone.gxs", ETake::kWhole},
    {"object3d_fuzz", "decal_blood.gxs", EFrom::kBuild, "pack_models/objects/decal_blood.gxs", ETake::kWhole},
    {"object3d_fuzz", "fx_blood.gxs", EFrom::kBuild, "pack_models/objects/fx_blood.gxs", ETake::kWhole},
    {"object3d_fuzz", "fx_dust.gxs", EFrom::kBuild, "pack_models/objects/fx_dust.gxs", ETake::kWhole},
    {"object3d_fuzz", "fx_sparks.gxs", EFrom::kBuild, "pack_models/objects/fx_sparks.gxs", ETake::kWhole},
    {"object3d_fuzz", "fx_tracer.gxs", EFrom::kBuild, "pack_models/objects/fx_tracer.gxs", ETake::kWhole},
    {"object3d_fuzz", "crate_bump.clump", EFrom::kBuild, "bin/data/models/crate_bump.clump", ETake::kWhole},
    {"object3d_fuzz", "crate_dual.clump", EFrom::kBuild, "bin/data/models/crate_dual.clump", ETake::kWhole},
    {"object3d_fuzz", "crate_env.clump", EFrom::kBuild, "bin/data/models/crate_env.clump", ETake::kWhole},
    {"object3d_fuzz", "crate_uv.clump", EFrom::kBuild, "bin/data/models/crate_uv.clump", ETake::kWhole},
    {"object3d_fuzz", "warehouse_regions.level", EFrom::kBuild, "bin/data/worlds/warehouse_regions.level",
     ETake::kWhole},
    {"object3d_fuzz", "warehouse_stream.level", EFrom::kBuild, "bin/data/worlds/warehouse.level", ETake::kPastWorld},
    {"object3d_fuzz", "yard_stream.level", EFrom::kBuild, "bin/data/worlds/yard.level", ETake::kPastWorld},
    {"pvs_fuzz", "sample.world", EFrom::kBuild, "bin/data/worlds/sample.world", ETake::kWhole},
    {"pvs_fuzz", "warehouse_col.world", EFrom::kBuild, "bin/data/worlds/warehouse_col.world", ETake::kWhole},
    {"level_fuzz", "sample.level", EFrom::kBuild, "bin/data/worlds/sample.level", ETake::kWhole},
    {"colworld_fuzz", "sample_col.world", EFrom::kBuild, "bin/data/worlds/sample_col.world", ETake::kWhole},
    {"colworld_fuzz", "yard_col.world", EFrom::kBuild, "bin/data/worlds/yard_col.world", ETake::kWhole},
    {"worlddata_fuzz", "warehouse_regions.level", EFrom::kBuild, "bin/data/worlds/warehouse_regions.level",
     ETake::kWhole},
    {"worlddata_fuzz", "yard_regions.level", EFrom::kBuild, "bin/data/worlds/yard_regions.level", ETake::kWhole},
    {"worlddata_fuzz", "warehouse_stream.level", EFrom::kBuild, "bin/data/worlds/warehouse.level", ETake::kPastWorld},
    {"worlddata_fuzz", "yard_stream.level", EFrom::kBuild, "bin/data/worlds/yard.level", ETake::kPastWorld},
    {"npcdef_fuzz", "npc_guard.c", EFrom::kSource, "data/pack/scripts/ai/npc_guard.c", ETake::kWhole},
    {"npcdef_fuzz", "npc_hunter.c", EFrom::kSource, "data/pack/scripts/ai/npc_hunter.c", ETake::kWhole},
    {"npcdef_fuzz", "npc_roof.c", EFrom::kSource, "data/pack/scripts/ai/npc_roof.c", ETake::kWhole},
    {"npcdef_fuzz", "npc_squad.c", EFrom::kSource, "data/pack/scripts/ai/npc_squad.c", ETake::kWhole},
};

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The bytes of a file; false when it cannot be read.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// What follows the top-level world chunk of a level file; false when the
// file's chunks hold none.
bool PastWorld(const std::vector<uint8_t>& level, std::vector<uint8_t>* out) {
    size_t at = 0;
    while (level.size() - at >= size_t(gxCHUNKHEADERSIZE)) {
        const size_t end = at + size_t(gxCHUNKHEADERSIZE) + Le32(&level[at + 4]);
        if (end > level.size()) return false;
        if (Le32(&level[at]) == gxID_WORLD) {
            out->assign(level.begin() + long(end), level.end());
            return !out->empty();
        }
        at = end;
    }
    return false;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: ksfuzzseeds <corpus folder> [<build folder> <source folder>]\n");
        return 2;
    }
    const std::string root = argv[1];
    std::error_code ec;
    for (const char* target : {"tiff_fuzz", "texdictnative_fuzz"})
        std::filesystem::create_directories(root + "/" + target, ec);
    // Filter and addressing: linear mip filtering, wrap in both directions.
    const uint32_t kLinearWrap = 0x1106;
    const std::vector<ks_blocktex::Entry> two = {{"seed_opaque", kLinearWrap, BlockPicture(8, 4, false)},
                                                 {"seed_alpha", kLinearWrap, BlockPicture(16, 16, true)}};
    const std::vector<ks_blocktex::Entry> one = {{"seed_small", kLinearWrap, BlockPicture(4, 4, false)}};
    struct Made {
        const char* file;
        bool ok;
    } made[] = {
        {"tiff_fuzz/rgb_tiles.tif", WriteTiledTiff(root + "/tiff_fuzz/rgb_tiles.tif", 24, 20, 3, COMPRESSION_NONE)},
        {"tiff_fuzz/rgba_tiles_lzw.tif",
         WriteTiledTiff(root + "/tiff_fuzz/rgba_tiles_lzw.tif", 20, 36, 4, COMPRESSION_LZW)},
        {"texdictnative_fuzz/dxt1_and_dxt5.bin",
         WriteFile(root + "/texdictnative_fuzz/dxt1_and_dxt5.bin", ks_blocktex::DictionaryChunk(two))},
        {"texdictnative_fuzz/one_dxt1.bin",
         WriteFile(root + "/texdictnative_fuzz/one_dxt1.bin", ks_blocktex::DictionaryChunk(one))},
    };
    int failed = 0;
    for (const Made& m : made) {
        if (m.ok) continue;
        std::fprintf(stderr, "ksfuzzseeds: %s/%s could not be written\n", root.c_str(), m.file);
        ++failed;
    }
    if (argc == 4) {
        for (const DataSeed& d : kSeedsFromData) {
            const std::string from = std::string(d.from == EFrom::kBuild ? argv[2] : argv[3]) + "/" + d.path;
            const std::string to = root + "/" + d.target + "/" + d.name;
            std::filesystem::create_directories(root + "/" + d.target, ec);
            std::vector<uint8_t> bytes, seed;
            if (!ReadFile(from, &bytes)) {
                std::fprintf(stderr, "ksfuzzseeds: %s cannot be read (is the data built?)\n", from.c_str());
                ++failed;
            } else if (d.take == ETake::kPastWorld && !PastWorld(bytes, &seed)) {
                std::fprintf(stderr, "ksfuzzseeds: %s holds nothing past a world chunk\n", from.c_str());
                ++failed;
            } else if (!WriteFile(to, d.take == ETake::kWhole ? bytes : seed)) {
                std::fprintf(stderr, "ksfuzzseeds: %s could not be written\n", to.c_str());
                ++failed;
            }
        }
    }
    return failed ? 1 : 0;
}
