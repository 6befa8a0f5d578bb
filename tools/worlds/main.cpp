// ksworlds: writes the sample models and the sample level of the data set.
//
// The graphics library runs here on a device that only answers the stage
// requests (nothing is drawn); the models are built in code (samples.cpp)
// and written through the library's clump writer, the level is read from
// its description and written back through the world writer, so the files
// carry their mesh lists. The data target runs this program on every build:
//   <folder>/models/crate.clump, barrel.clump, character.clump
//   <folder>/worlds/sample.world
// Textures are named, not embedded: "crate01" and "panel01" of the sample set.
//
// Usage: ksworlds <folder>. Exits 0 when every file was written.
#include <cstdio>
#include <filesystem>
#include <string>
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
#include "samples.h"

namespace {

GxDeviceRecord g_record;

GxBool Request(GxDeviceRecord*, int32_t request, void* out, void*, int32_t) {
    switch (request) {
        case gxDEVICEREGISTER: *static_cast<GxDeviceRecord*>(out) = g_record; return GX_TRUE;
        case gxDEVICEOPEN:
        case gxDEVICECLOSE:
        case gxDEVICESTART:
        case gxDEVICESTOP:
        case gxDEVICESTANDARDS: return GX_TRUE;
        default: return GX_FALSE;
    }
}

bool Start() {
    g_record.request = Request;
    g_record.gamma = 1.0f;
    g_record.zBufferFar = 1.0f;
    GxEngineSetDriver([]() { return &g_record; }, []() -> GxBool { return GX_TRUE; });
    GxEngineOpenArgs args = {nullptr};
    return GxEngineInit(nullptr, 0, 0) && GpWorldPluginAttach() && GxEngineOpen(&args) && GxEngineStart();
}

void Stop() {
    GxEngineHalt();
    GxEngineShut();
    GxEngineFinish();
}

bool Save(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) {
        std::fprintf(stderr, "ksworlds: nothing to write for %s\n", path.c_str());
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "ksworlds: cannot write %s\n", path.c_str());
    return ok;
}

bool SaveClump(const std::filesystem::path& path, GpClump* clump) {
    if (!clump) return false;
    std::vector<uint8_t> bytes = ks_samples::WriteToMemory(
        [](GxStream* s, const void* c) { return GpClumpStreamSave(static_cast<const GpClump*>(c), s) != nullptr; },
        clump);
    GpClumpDestroy(clump);
    return Save(path, bytes);
}

// The level goes through the reader and the world writer.
bool SaveWorld(const std::filesystem::path& path) {
    std::vector<uint8_t> desc = ks_samples::SampleWorldBytes();
    GxMemoryBuffer in = {desc.data(), static_cast<uint32_t>(desc.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &in);
    GpWorld* w = s && GxStreamFindChunk(s, gxID_WORLD, nullptr, nullptr) ? GpWorldStreamRead(s) : nullptr;
    GxStreamClose(s, nullptr);
    if (!w) {
        std::fprintf(stderr, "ksworlds: the sample level does not read back\n");
        return false;
    }
    std::vector<uint8_t> bytes = ks_samples::WriteToMemory(
        [](GxStream* out, const void* world) {
            return GpWorldStreamSave(static_cast<const GpWorld*>(world), out) != nullptr;
        },
        w);
    GpWorldDispose(w);
    return Save(path, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ksworlds <folder>\n");
        return 2;
    }
    std::filesystem::path root = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(root / "models", ec);
    std::filesystem::create_directories(root / "worlds", ec);
    if (!Start()) {
        std::fprintf(stderr, "ksworlds: the graphics library does not start\n");
        return 1;
    }
    // The sample textures by name, so that materials read back keep them.
    GxTexDictionary* dict = GxTextureDictNew();
    GxTextureDictMakeCurrent(dict);
    for (const char* name : {"crate01", "panel01"}) {
        GxTexture* t = GxTextureCreate(nullptr);
        GxTextureRename(t, name);
        GxTextureDictInsert(dict, t);
    }
    bool ok = SaveClump(root / "models" / "crate.clump", ks_samples::MakeCrate());
    ok = SaveClump(root / "models" / "barrel.clump", ks_samples::MakeBarrel()) && ok;
    ok = SaveClump(root / "models" / "character.clump", ks_samples::MakeCharacter()) && ok;
    ok = SaveWorld(root / "worlds" / "sample.world") && ok;
    GxTextureDictMakeCurrent(nullptr);
    GxTextureDictDispose(dict);
    Stop();
    return ok ? 0 : 1;
}
