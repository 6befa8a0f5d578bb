// ksparticles: writes the sample particle effects of the data set.
//
// The graphics library runs here on a device that only answers the stage
// requests (nothing is drawn); each effect is built in code (effects.cpp) on
// an atomic and written through the particle plug-in's writer, as the
// particle data of an atomic's stream:
//   <folder>/effects/smoke.prt, sparks.prt, blood.prt
// Each file is read back before it is kept.
//
// Usage: ksparticles <folder>. Exits 0 when every file was written.
#include <cstdio>
#include <filesystem>
#include <string>
#include "effects.h"
#include "graphics/gpworld.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxstream.h"
#include "tooldevice.h"

namespace {

// The plug-ins this tool writes data for.
bool AttachPlugins() {
    return GpWorldPluginAttach() && GpPTankPluginAttach() && GpPrtStdPluginAttach() && GpPrtAdvPluginAttach();
}

// True when the bytes read back as one atomic's particle data.
bool ReadsBack(std::vector<uint8_t> bytes) {
    GpAtomic* atomic = GpAtomicNew();
    GxMemoryBuffer in = {bytes.data(), static_cast<uint32_t>(bytes.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &in);
    const bool ok = s && GpPrtStdAtomicStreamRead(s, static_cast<int32_t>(bytes.size()), atomic, 0, 0) &&
                    GpPrtStdAtomicHasEmitters(atomic);
    if (s) GxStreamClose(s, nullptr);
    GpAtomicDispose(atomic);
    return ok;
}

bool SaveEffect(const std::filesystem::path& path, GpPrtStdEmitter* (*add)(GpAtomic*)) {
    const std::vector<uint8_t> bytes = ks_effects::EffectBytes(add);
    if (bytes.empty() || !ReadsBack(bytes)) {
        std::fprintf(stderr, "ksparticles: %s does not build or read back\n", path.c_str());
        return false;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "ksparticles: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ksparticles <folder>\n");
        return 2;
    }
    const std::filesystem::path dir = std::filesystem::path(argv[1]) / "effects";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "ksparticles: cannot make %s\n", dir.c_str());
        return 1;
    }
    if (!ToolEngineStart(AttachPlugins)) {
        std::fprintf(stderr, "ksparticles: the graphics library does not start\n");
        return 1;
    }
    bool ok = SaveEffect(dir / "smoke.prt", ks_effects::AddSmoke);
    ok = SaveEffect(dir / "sparks.prt", ks_effects::AddSparks) && ok;
    ok = SaveEffect(dir / "blood.prt", ks_effects::AddBloodSpray) && ok;
    ToolEngineStop();
    return ok ? 0 : 1;
}
