// kslevels: builds the sample levels from their descriptions.
//
// Usage: kslevels <data folder> <description or folder of descriptions>...
// A folder stands for every "*.lvl" file in it, in name order. Every
// description is read before anything is written: one with an error is
// refused with "<file>:<line>: <reason>", nothing is written and the program
// ends with 1, so the build stops there. Each level's files go to
// <data folder>/worlds and <data folder>/textures (see levelwrite.h).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/gpmatfx.h"
#include "graphics/gppvs.h"
#include "graphics/gpuvanim.h"
#include "graphics/gtanim.h"
#include "graphics/gpuserdata.h"
#include "graphics/gpworld.h"
#include "leveldesc.h"
#include "levelwrite.h"
#include "tooldevice.h"

namespace {

bool AttachPlugins() {
    return GpWorldPluginAttach() && GpPVSPluginAttach() && GpUserDataPluginAttach() && GpMatFXPluginAttach() &&
           GtAnimInitialize() && GpUVAnimPluginAttach();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kslevels <data folder> <description or folder>...\n");
        return 2;
    }
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            std::vector<std::string> found;
            for (const fs::directory_entry& e : fs::directory_iterator(argv[i], ec))
                if (e.path().extension() == ".lvl") found.push_back(e.path().string());
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.push_back(argv[i]);
        }
    }
    std::vector<ks_level::Level> levels(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        std::string error;
        if (!ks_level::ParseFile(files[i], &levels[i], &error)) {
            std::fprintf(stderr, "kslevels: %s\n", error.c_str());
            return 1;
        }
        for (size_t j = 0; j < i; ++j)
            if (levels[j].name == levels[i].name) {
                std::fprintf(stderr, "kslevels: %s: level '%s' is also described by %s\n", files[i].c_str(),
                             levels[i].name.c_str(), files[j].c_str());
                return 1;
            }
    }
    if (!ToolEngineStart(AttachPlugins)) {
        std::fprintf(stderr, "kslevels: the graphics library does not start\n");
        return 1;
    }
    bool ok = true;
    for (const ks_level::Level& level : levels) {
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        ks_level::WriteReport r;
        if (!ks_level::WriteLevel(level, argv[1], &error, &r)) {
            std::fprintf(stderr, "kslevels: %s\n", error.c_str());
            ok = false;
            break;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf(
            "kslevels: %s: %zu vertices, %zu triangles in %zu sectors, %zu collision triangles, %zu nodes, "
            "%zu hints, %zu compressed textures (%.2f s)\n",
            level.name.c_str(), r.vertices, r.triangles, r.sectors, r.collisionTriangles, r.nodes, r.hints,
            r.compressedTextures, seconds);
    }
    ToolEngineStop();
    return ok ? 0 : 1;
}
