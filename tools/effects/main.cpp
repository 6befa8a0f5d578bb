// ksparticles: writes the sample particle effects of the data set.
//
// The graphics library runs here on a device that only answers the stage
// requests (nothing is drawn); each effect is built in code (effects.cpp) on
// an atomic and written through the particle plug-in's writer, as the
// particle data of an atomic's stream:
//   <folder>/effects/smoke.prt, sparks.prt, blood.prt
// and, given a second folder (the models that go into the pack), the bullet
// impacts as the particle-system models the game loads:
//   <models>/objects/fx_sparks.gxs, fx_dust.gxs, fx_blood.gxs
// Each file is read back before it is kept.
//
// Usage: ksparticles <folder> [<models>]. Exits 0 when every file was written.
#include <cstdio>
#include <filesystem>
#include <string>
#include "effects.h"
#include "graphics/gpclump.h"
#include "graphics/gpworld.h"
#include "graphics/gxengine.h"
#include "graphics/gxerror.h"
#include "graphics/gxstream.h"
#include "graphics/gxtexture.h"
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

// The bytes of a clump written out, or none.
std::vector<uint8_t> ClumpBytes(GpClump* clump) {
    std::vector<uint8_t> bytes;
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMOUTPUT, nullptr);
    const bool ok = s && GpClumpStreamSave(clump, s) != nullptr;
    GxMemoryBuffer out = {nullptr, 0};
    if (s) GxStreamClose(s, &out);
    if (ok) bytes.assign(out.start, out.start + out.length);
    GxEngineFreeMemory(out.start);
    return bytes;
}

GpAtomic* FirstAtomic(GpAtomic* atomic, void* out) {
    if (!*static_cast<GpAtomic**>(out)) *static_cast<GpAtomic**>(out) = atomic;
    return atomic;
}

// True when the bytes read back as a clump whose first atomic has emitters.
bool ClumpReadsBack(std::vector<uint8_t> bytes) {
    GxMemoryBuffer in = {bytes.data(), static_cast<uint32_t>(bytes.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &in);
    GpClump* clump = s && GxStreamFindChunk(s, gxID_CLUMP, nullptr, nullptr) ? GpClumpStreamRead(s) : nullptr;
    if (s) GxStreamClose(s, nullptr);
    GpAtomic* atomic = nullptr;
    if (clump) GpClumpForAllAtomics(clump, FirstAtomic, &atomic);
    const bool ok = atomic && GpPrtStdAtomicHasEmitters(atomic);
    if (clump) GpClumpDestroy(clump);
    return ok;
}

bool SaveImpact(const std::filesystem::path& path, GpPrtStdEmitter* (*add)(GpAtomic*)) {
    GpClump* clump = ks_effects::EffectClump(add);
    const std::vector<uint8_t> bytes = clump ? ClumpBytes(clump) : std::vector<uint8_t>{};
    if (clump) GpClumpDestroy(clump);
    if (bytes.empty() || !ClumpReadsBack(bytes)) {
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
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: ksparticles <folder> [<models>]\n");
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
    if (argc == 3) {
        const std::filesystem::path objects = std::filesystem::path(argv[2]) / "objects";
        std::filesystem::create_directories(objects, ec);
        // The particles' pictures by name (the game reads them from textures/).
        GxTexDictionary* saved = GxTextureDictCurrent();
        GxTexDictionary* dict = GxTextureDictNew();
        ok = dict != nullptr && ok;
        if (dict) {
            GxTextureDictMakeCurrent(dict);
            for (const char* name : {ks_effects::kImpactDot, ks_effects::kImpactPuff})
                if (GxTexture* t = GxTextureCreate(nullptr)) {
                    GxTextureRename(t, name);
                    t->filterAddressing = gxFILTERLINEAR | gxTEXTUREADDRESSCLAMP << 8 | gxTEXTUREADDRESSCLAMP << 12;
                    GxTextureDictInsert(dict, t);
                }
            ok = SaveImpact(objects / "fx_sparks.gxs", ks_effects::AddImpactSparks) && ok;
            ok = SaveImpact(objects / "fx_dust.gxs", ks_effects::AddImpactDust) && ok;
            ok = SaveImpact(objects / "fx_blood.gxs", ks_effects::AddImpactBlood) && ok;
            GxTextureDictMakeCurrent(saved);
            GxTextureDictDispose(dict);
        }
    }
    ToolEngineStop();
    return ok ? 0 : 1;
}
