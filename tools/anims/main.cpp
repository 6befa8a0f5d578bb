// ksanims: writes the sample people's animations (clips.h) into a folder of
// the pack's extra files.
//
//   ksanims <pack folder>
//
// Each clip goes to <pack folder>/anims/human/<name>.anm as a keyframe
// animation chunk of the hierarchy plug-in, and the table of the human
// body's animation ids with the clips' markers to
// <pack folder>/scripts/chars/human_anims.c, which the characters'
// definitions include; the game's animation matrices
// (data/pack/scripts/ani_matrix.c) play the ids, the random lists
// (data/pack/anims/human/*.anl) name clips.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "clips.h"
#include "graphics/gphanim.h"
#include "graphics/gtanim.h"
#include "samples.h"
#include "tooldevice.h"

namespace {

bool AttachPlugins() { return GtAnimInitialize() && GpHAnimPluginAttach(); }

bool SaveAnimation(const std::filesystem::path& path, GtAnimAnimation* animation) {
    if (!animation) {
        std::fprintf(stderr, "ksanims: %s was not made\n", path.c_str());
        return false;
    }
    const std::vector<uint8_t> bytes = ks_samples::WriteToMemory(
        [](GxStream* s, const void* a) {
            return GtAnimAnimationStreamSave(static_cast<const GtAnimAnimation*>(a), s) == GX_TRUE;
        },
        animation);
    GtAnimAnimationDelete(animation);
    FILE* f = bytes.empty() ? nullptr : std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "ksanims: cannot write %s\n", path.c_str());
    return ok;
}

bool SaveText(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "ksanims: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ksanims <pack folder>\n");
        return 2;
    }
    const std::filesystem::path pack = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(pack / "anims" / "human", ec);
    if (!ToolEngineStart(AttachPlugins)) {
        std::fprintf(stderr, "ksanims: the graphics library does not start\n");
        return 1;
    }
    bool ok = true;
    for (const ks_anims::Clip& clip : ks_anims::HumanClips()) ok = SaveAnimation(pack / clip.file, clip.make()) && ok;
    ok = SaveText(pack / ks_anims::kHumanAnimTable, ks_anims::HumanAnimTableText()) && ok;
    ToolEngineStop();
    return ok ? 0 : 1;
}
