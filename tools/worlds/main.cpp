// ksworlds: writes the sample models and the sample level of the data set.
//
// The graphics library runs here on a device that only answers the stage
// requests (nothing is drawn); the models are built in code (samples.cpp)
// and written through the library's clump writer, the level is read from
// its description and written back through the world writer, so the files
// carry their mesh lists. The data target runs this program on every build:
//   <folder>/models/crate.clump, barrel.clump, character.clump,
//   character_skinned.clump (one skinned atomic and its hierarchy)
//   <folder>/anims/walk.anm (the skinned character's walk)
//   crowd.team (the crowd's parts: a team dictionary)
//   <folder>/models/human_player.clump, human_enemy1, human_enemy2,
//   human_civilian (the people: one skinned body in four outfits, the
//   skeleton of human.h), <folder>/anims/human_walk.anm (their walk),
//   <folder>/models/people.team (the crowd of people: three bodies, a cap,
//   a helmet, two scarves)
//   <folder>/worlds/sample.world
//   <folder>/models/crate_env.clump, crate_bump.clump, crate_dual.clump,
//   crate_uv.clump: the crate with one material effect each
// Textures are named, not embedded: "crate01", "panel01", "env01", "bump01"
// and "decal01" of the sample set.
//
// With a pack folder, the models the game reads from its pack go to
// <pack folder>/objects: the debug sphere, the blood decals, the effect
// models, the game's characters and placeholders (player.gxs, guard.gxs,
// weapon.gxs, ammobox.gxs) and the characters' collider parts (ci/*.gxs), the
// developer crate (crate.gxs, the wooden crate), the debris of the concrete
// (debris_stone.gxs, debris_leaf.gxs) and the developer crowd's body
// (crowd_body.gxs: the skinned character, whose hierarchy the players copy)
// and <pack folder>/anims/walk.anm, the walk they play; the people
// (objects/human_<outfit>.gxs) and anims/human_walk.anm; the weapons
// (objects/weapon_pistol.gxs, weapon_rifle.gxs, weapon_club.gxs).
//
// Usage: ksworlds <folder> [<pack folder>]. Exits 0 when every file was written.
#include <cstdio>
#include <filesystem>
#include <string>
#include "graphics/gpclump.h"
#include "graphics/gpmatfx.h"
#include "graphics/gppvs.h"
#include "graphics/gpuvanim.h"
#include "graphics/gpskin.h"
#include "graphics/gtanim.h"
#include "graphics/gxengine.h"
#include "graphics/gxframe.h"
#include "graphics/gxerror.h"
#include "graphics/gxstream.h"
#include "graphics/gxv3dops.h"
#include "tooldevice.h"
#include "graphics/gxtexture.h"
#include "human.h"
#include "samples.h"

namespace {

// The plug-ins this tool writes data for.
bool AttachPlugins() {
    return GpWorldPluginAttach() && GpMatFXPluginAttach() && GtAnimInitialize() && GpHAnimPluginAttach() &&
           GpSkinPluginAttach() && GpPVSPluginAttach() && GpTeamPluginAttach() && GpUVAnimPluginAttach();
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

// A team dictionary (crowd parts) as its chunk.
bool SaveTeam(const std::filesystem::path& path, GpTeamDictionary* d) {
    if (!d) return false;
    std::vector<uint8_t> bytes = ks_samples::WriteToMemory(
        [](GxStream* s, const void* p) {
            return GpTeamDictionaryStreamWrite(static_cast<const GpTeamDictionary*>(p), s) != nullptr;
        },
        d);
    GpTeamDictionaryDelete(d);
    return Save(path, bytes);
}

// A walk as an animation chunk.
bool SaveAnimation(const std::filesystem::path& path, GtAnimAnimation* walk) {
    if (!walk) return false;
    std::vector<uint8_t> bytes = ks_samples::WriteToMemory(
        [](GxStream* s, const void* a) {
            return GtAnimAnimationStreamSave(static_cast<const GtAnimAnimation*>(a), s) == GX_TRUE;
        },
        walk);
    GtAnimAnimationDelete(walk);
    return Save(path, bytes);
}

// ---- visibility sets of the sample level ----

struct Triangle {
    GxV3d a, b, c;
};

// Does a triangle cross the open segment from p to q (its ends excluded)?
bool Blocks(const Triangle& t, const GxV3d& p, const GxV3d& q) {
    const GxV3d d = GxV3dSub(q, p), e1 = GxV3dSub(t.b, t.a), e2 = GxV3dSub(t.c, t.a), h = GxV3dCross(d, e2);
    const float det = GxV3dDot(e1, h);
    if (det > -1e-9f && det < 1e-9f) return false;
    const float f = 1.0f / det;
    const GxV3d s = GxV3dSub(p, t.a);
    const float u = f * GxV3dDot(s, h);
    if (u < 0.0f || u > 1.0f) return false;
    const GxV3d qv = GxV3dCross(s, e1);
    const float v = f * GxV3dDot(d, qv);
    if (v < 0.0f || u + v > 1.0f) return false;
    const float at = f * GxV3dDot(e2, qv);
    return at > 1e-4f && at < 1.0f - 1e-4f;
}

// Points spread inside a sector's region, where an eye may be: its centre
// and the eight corners pulled a quarter of the way in.
std::vector<GxV3d> EyePoints(const GxBoundBox& b) {
    std::vector<GxV3d> out;
    const GxV3d c = {(b.sup.x + b.inf.x) / 2, (b.sup.y + b.inf.y) / 2, (b.sup.z + b.inf.z) / 2};
    out.push_back(c);
    for (int i = 0; i < 8; ++i) {
        const GxV3d corner = {(i & 1) ? b.sup.x : b.inf.x, (i & 2) ? b.sup.y : b.inf.y, (i & 4) ? b.sup.z : b.inf.z};
        out.push_back(
            {corner.x + (c.x - corner.x) / 4, corner.y + (c.y - corner.y) / 4, corner.z + (c.z - corner.z) / 4});
    }
    return out;
}

// Sector B may be seen from sector A when some eye point of A sees some
// point of B past every triangle of the level.
void ComputeVisibility(GpWorld* w) {
    std::vector<GpWorldLeaf*> sectors;
    GpWorldVisitLeaves(
        w,
        [](GpWorldLeaf* l, void* d) {
            static_cast<std::vector<GpWorldLeaf*>*>(d)->push_back(l);
            return l;
        },
        &sectors);
    std::vector<Triangle> triangles;
    for (GpWorldLeaf* l : sectors)
        for (int32_t i = 0; i < l->triangleCount; ++i) {
            const uint16_t* v = l->triangles[i].v;
            triangles.push_back({l->positions[v[0]], l->positions[v[1]], l->positions[v[2]]});
        }
    const int32_t n = static_cast<int32_t>(sectors.size());
    std::vector<std::vector<GxV3d>> eyes;
    for (GpWorldLeaf* l : sectors) eyes.push_back(EyePoints(l->partitionBox));
    const int32_t bytes = (n + 7) / 8;
    std::vector<std::vector<uint8_t>> sets(n, std::vector<uint8_t>(bytes, 0));
    for (int32_t a = 0; a < n; ++a) {
        for (int32_t b = a; b < n; ++b) {
            bool seen = a == b;
            for (size_t i = 0; !seen && i < eyes[a].size(); ++i)
                for (size_t j = 0; !seen && j < eyes[b].size(); ++j) {
                    bool clear = true;
                    for (const Triangle& t : triangles)
                        if (Blocks(t, eyes[a][i], eyes[b][j])) {
                            clear = false;
                            break;
                        }
                    seen = clear;
                }
            if (!seen) continue;
            sets[a][b / 8] |= static_cast<uint8_t>(1u << (b % 8));
            sets[b][a / 8] |= static_cast<uint8_t>(1u << (a % 8));
        }
    }
    for (int32_t i = 0; i < n; ++i) GpPVSSetSectorData(sectors[i], i, sets[i].data(), bytes);
    GpPVSSetWorldHasData(w, GX_TRUE);
}

// The level goes through the reader and the world writer; the visual world
// gets its visibility sets.
bool SaveWorld(const std::filesystem::path& path, bool withVisibility = false) {
    std::vector<uint8_t> desc = ks_samples::SampleWorldBytes();
    GxMemoryBuffer in = {desc.data(), static_cast<uint32_t>(desc.size())};
    GxStream* s = GxStreamOpen(gxSTREAMBUFFER, gxSTREAMREAD, &in);
    GpWorld* w = s && GxStreamFindChunk(s, gxID_WORLD, nullptr, nullptr) ? GpWorldStreamRead(s) : nullptr;
    GxStreamClose(s, nullptr);
    if (!w) {
        std::fprintf(stderr, "ksworlds: the sample level does not read back\n");
        return false;
    }
    if (withVisibility) ComputeVisibility(w);
    std::vector<uint8_t> bytes = ks_samples::WriteToMemory(
        [](GxStream* out, const void* world) {
            return GpWorldStreamSave(static_cast<const GpWorld*>(world), out) != nullptr;
        },
        w);
    GpWorldDispose(w);
    return Save(path, bytes);
}

using ks_samples::PutGroupClose;
using ks_samples::PutGroupOpen;

// A clump placed at (x, y, z), turned by degrees about the up axis.
bool PutPlacedClump(GxStream* s, GpClump* clump, float x, float y, float z, float degrees) {
    if (!clump) return false;
    GxFrame* frame = GpClumpGetFrame(clump);
    GxV3d up{0.0f, 1.0f, 0.0f}, at{x, y, z};
    GxFrameTurn(frame, &up, degrees, gxCOMBINEREPLACE);
    GxFrameTranslate(frame, &at, gxCOMBINEOUTER);
    bool ok = GpClumpStreamSave(clump, s) != nullptr;
    GpClumpDestroy(clump);
    return ok;
}

// The level's lights: a soft ambient and a low sun from the side of the ramp.
GpClump* MakeLights() {
    GpClump* clump = GpClumpNew();
    GxFrame* root = GxFrameCreate();
    GpClumpSetFrame(clump, root);
    GpLamp* ambient = GpLampNew(gpLAMPAMBIENT);
    GpColourF grey{0.45f, 0.45f, 0.48f, 1.0f};
    GpLampSetColour(ambient, &grey);
    GxFrame* ambientFrame = GxFrameCreate();
    GxFrameAddChild(root, ambientFrame);
    GpLampSetFrame(ambient, ambientFrame);
    GpClumpInsertLamp(clump, ambient);
    GpLamp* sun = GpLampNew(gpLAMPDIRECTIONAL);
    GpColourF warm{0.8f, 0.75f, 0.65f, 1.0f};
    GpLampSetColour(sun, &warm);
    GxFrame* sunFrame = GxFrameCreate();
    GxV3d right{1.0f, 0.0f, 0.0f}, up{0.0f, 1.0f, 0.0f};
    GxFrameTurn(sunFrame, &right, 55.0f, gxCOMBINEREPLACE);
    GxFrameTurn(sunFrame, &up, 30.0f, gxCOMBINEOUTER);
    GxFrameAddChild(root, sunFrame);
    GpLampSetFrame(sun, sunFrame);
    GpClumpInsertLamp(clump, sun);
    return clump;
}

// The glowing barrel's panels scroll upwards, one turn of the texture every
// four seconds: "scroll", a UV animation the level's dictionary holds.
GtAnimAnimation* MakeScroll() { return ks_samples::MakeUVScroll("scroll", 0, 1, 4.0f); }

bool PutUVDictionary(GxStream* s) {
    GtAnimAnimation* scroll = MakeScroll();
    const bool ok = scroll && ks_samples::PutUVDictionary(s, scroll);
    if (scroll) GpUVAnimRelease(scroll);
    return ok;
}

GpAtomic* FirstAtomic(GpAtomic* atomic, void* data);

// The barrel whose side material plays "scroll" through its texture transform.
GpClump* MakeScrollingBarrel() {
    GpClump* clump = ks_samples::MakeBarrel();
    GpAtomic* atomic = nullptr;
    if (clump) GpClumpForAllAtomics(clump, FirstAtomic, &atomic);
    GpMtl* side = atomic ? GpMtlArrayGet(&atomic->geometry->materials, 0) : nullptr;
    GtAnimAnimation* scroll = MakeScroll();
    const bool ok = side && scroll && GpMatFXMaterialChooseEffects(side, gpMATFXUVTRANSFORM) &&
                    GpUVAnimMaterialSetAnim(side, 0, scroll);
    if (scroll) GpUVAnimRelease(scroll);
    if (!ok) {
        if (clump) GpClumpDestroy(clump);
        return nullptr;
    }
    GpMatFXAtomicEnable(atomic);
    return clump;
}

// The sample level's visual file: the world, then its objects in chunk
// groups whose names choose how they are drawn (plain, alpha-blended,
// additive).
bool SaveLevel(const std::filesystem::path& worldPath, const std::filesystem::path& path) {
    std::vector<uint8_t> bytes;
    {
        FILE* f = std::fopen(worldPath.c_str(), "rb");
        if (!f) return false;
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        std::fclose(f);
    }
    std::vector<uint8_t> objects = ks_samples::WriteToMemory(
        [](GxStream* s, const void*) {
            return PutGroupOpen(s, "lights") && PutPlacedClump(s, MakeLights(), 0, 0, 0, 0) && PutGroupClose(s) &&
                   PutGroupOpen(s, "props") && PutPlacedClump(s, ks_samples::MakeCrate(), 10, 0, 10, 20) &&
                   PutPlacedClump(s, ks_samples::MakeCrate(), 11.2f, 0, 9.6f, -10) &&
                   PutPlacedClump(s, ks_samples::MakeBarrel(), 14, 0, 12, 0) &&
                   PutPlacedClump(s, ks_samples::MakeCharacter(), 18, 1.0f, 11, 180) && PutGroupClose(s) &&
                   PutGroupOpen(s, "glass_alpha") && PutPlacedClump(s, ks_samples::MakeCrate(), 12, 0, 16, 45) &&
                   PutGroupClose(s) && PutGroupOpen(s, "glow_add") && PutUVDictionary(s) &&
                   PutPlacedClump(s, MakeScrollingBarrel(), 22, 0, 20, 0) && PutGroupClose(s);
        },
        nullptr);
    if (objects.empty()) return false;
    bytes.insert(bytes.end(), objects.begin(), objects.end());
    return Save(path, bytes);
}

GpAtomic* FirstAtomic(GpAtomic* atomic, void* data) {
    *static_cast<GpAtomic**>(data) = atomic;
    return nullptr;
}

// The sample crate with one material effect: an environment map ("env01",
// half strength), a bump map ("bump01", built into the bump texture when
// the models are read), a dual texture ("decal01" blended by its alpha) or
// a texture-coordinate transform (its matrices are set by the program).
GpClump* MakeEffectCrate(int32_t effect) {
    GpClump* clump = ks_samples::MakeCrate();
    GpAtomic* atomic = nullptr;
    if (clump) GpClumpForAllAtomics(clump, FirstAtomic, &atomic);
    GpGeom* g = atomic ? atomic->geometry : nullptr;
    GpMtl* m = g ? GpMtlArrayGet(&g->materials, 0) : nullptr;
    if (!m || !GpMatFXMaterialChooseEffects(m, effect)) {
        if (clump) GpClumpDestroy(clump);
        return nullptr;
    }
    GxTexDictionary* dict = GxTextureDictCurrent();
    switch (effect) {
        case gpMATFXENV:
            GpMatFXMaterialSetEnvTexture(m, GxTextureDictLookup(dict, "env01"));
            GpMatFXMaterialSetEnvCoefficient(m, 0.5f);
            break;
        case gpMATFXBUMP:
            GpMatFXMaterialAssignBumpTexture(m, GxTextureDictLookup(dict, "bump01"));
            GpMatFXMaterialSetBumpiness(m, 1.0f);
            break;
        case gpMATFXDUAL:
            GpMatFXMaterialSetDualTexture(m, GxTextureDictLookup(dict, "decal01"));
            GpMatFXMaterialAssignDualBlend(m, gpBLENDSRCALPHA, gpBLENDINVSRCALPHA);
            break;
        default: break;
    }
    GpMatFXAtomicEnable(atomic);
    return clump;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: ksworlds <folder> [<pack folder>]\n");
        return 2;
    }
    std::filesystem::path root = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(root / "models", ec);
    std::filesystem::create_directories(root / "worlds", ec);
    std::filesystem::create_directories(root / "anims", ec);
    if (!ToolEngineStart(AttachPlugins)) {
        std::fprintf(stderr, "ksworlds: the graphics library does not start\n");
        return 1;
    }
    // The sample textures by name, so that materials read back keep them.
    GxTexDictionary* dict = GxTextureDictNew();
    GxTextureDictMakeCurrent(dict);
    for (const char* name : {"crate01", "panel01", "env01", "bump01", "decal01", "cratewood01"}) {
        GxTexture* t = GxTextureCreate(nullptr);
        GxTextureRename(t, name);
        GxTextureDictInsert(dict, t);
    }
    bool ok = SaveClump(root / "models" / "crate.clump", ks_samples::MakeCrate());
    ok = SaveClump(root / "models" / "barrel.clump", ks_samples::MakeBarrel()) && ok;
    ok = SaveClump(root / "models" / "character.clump", ks_samples::MakeCharacter()) && ok;
    ok = SaveClump(root / "models" / "crate_env.clump", MakeEffectCrate(gpMATFXENV)) && ok;
    ok = SaveClump(root / "models" / "crate_bump.clump", MakeEffectCrate(gpMATFXBUMP)) && ok;
    ok = SaveClump(root / "models" / "crate_dual.clump", MakeEffectCrate(gpMATFXDUAL)) && ok;
    ok = SaveClump(root / "models" / "crate_uv.clump", MakeEffectCrate(gpMATFXUVTRANSFORM)) && ok;
    ok = SaveClump(root / "models" / "character_skinned.clump", ks_samples::MakeSkinnedCharacter()) && ok;
    ok = SaveAnimation(root / "anims" / "walk.anm", ks_samples::MakeWalkAnimation()) && ok;
    ok = SaveTeam(root / "models" / "crowd.team", ks_samples::MakeCrowdParts()) && ok;
    ok = SaveWorld(root / "worlds" / "sample.world", true) && ok;
    ok = SaveWorld(root / "worlds" / "sample_col.world") && ok;
    ok = SaveLevel(root / "worlds" / "sample.world", root / "worlds" / "sample.level") && ok;
    ok = SaveClump(root / "worlds" / "sample.sky", ks_samples::MakeSkyDome()) && ok;
    // The people: a body per outfit, their walk and the crowd's parts.
    for (int o = 0; o < ks_samples::kOutfitCount; ++o) {
        const auto outfit = static_cast<ks_samples::HumanOutfit>(o);
        const std::string name = std::string("human_") + (ks_samples::HumanOutfitTexture(outfit) + 5) + ".clump";
        ok = SaveClump(root / "models" / name, ks_samples::MakeHuman(outfit)) && ok;
    }
    ok = SaveAnimation(root / "anims" / "human_walk.anm", ks_samples::MakeHumanWalk()) && ok;
    ok = SaveTeam(root / "models" / "people.team", ks_samples::MakeHumanCrowdParts()) && ok;
    // Models the game reads from its pack go to the pack's extra folder.
    if (argc == 3) {
        std::filesystem::path pack = argv[2];
        std::filesystem::create_directories(pack / "objects", ec);
        ok = SaveClump(pack / "objects" / "collision_sphere.gxs", ks_samples::MakeDebugSphere()) && ok;
        // Blood decals draw alpha-blended (their chunk group says so), so the pools can fade them: a splat
        // half a metre across for the sprays of a hit, a fifth of a metre for the drops a wounded one leaves.
        const struct {
            const char* file;
            float size;
        } decals[] = {{"decal_blood.gxs", 0.5f}, {"decal_blooddrop.gxs", 0.2f}};
        for (const auto& d : decals) {
            std::vector<uint8_t> decal = ks_samples::WriteToMemory(
                [](GxStream* s, const void* size) {
                    GpClump* clump = ks_samples::MakeDecal(*static_cast<const float*>(size));
                    bool written = PutGroupOpen(s, "blood_alpha") && clump && GpClumpStreamSave(clump, s) != nullptr &&
                                   PutGroupClose(s);
                    if (clump) GpClumpDestroy(clump);
                    return written;
                },
                &d.size);
            ok = !decal.empty() && Save(pack / "objects" / d.file, decal) && ok;
        }
        ok = SaveClump(pack / "objects" / "fx_brass.gxs", ks_samples::MakeShellCase()) && ok;
        ok = SaveClump(pack / "objects" / "fx_tracer.gxs", ks_samples::MakeTracer()) && ok;
        ok = SaveClump(pack / "objects" / "fx_muzzleflash.gxs", ks_samples::MakeMuzzleFlash()) && ok;
        // The weapons the people carry.
        ok = SaveClump(pack / "objects" / "weapon_pistol.gxs", ks_samples::MakePistol()) && ok;
        ok = SaveClump(pack / "objects" / "weapon_rifle.gxs", ks_samples::MakeRifle()) && ok;
        ok = SaveClump(pack / "objects" / "weapon_club.gxs", ks_samples::MakeClub()) && ok;
        // The game's characters and their placeholders (the sample map's entity definitions name them).
        ok = SaveClump(pack / "objects" / "player.gxs", ks_samples::MakeCharacter({60, 110, 70, 255}, true)) && ok;
        ok = SaveClump(pack / "objects" / "guard.gxs", ks_samples::MakeCharacter({130, 60, 50, 255}, true)) && ok;
        ok = SaveClump(pack / "objects" / "weapon.gxs", ks_samples::MakeWeapon()) && ok;
        ok = SaveClump(pack / "objects" / "ammobox.gxs", ks_samples::MakeAmmoBox()) && ok;
        // The collider parts of human and dog characters ("scripts/ci_human.c", "scripts/ci_dog.c" name them).
        std::filesystem::create_directories(pack / "objects" / "ci", ec);
        for (const ks_samples::ColliderBox& box : ks_samples::CharacterColliders())
            ok = SaveClump(pack / "objects" / "ci" / (std::string("human_") + box.name + ".gxs"),
                           ks_samples::MakeColliderBox(box)) &&
                 ok;
        for (const ks_samples::ColliderBox& box : ks_samples::DogColliders())
            ok = SaveClump(pack / "objects" / "ci" / (std::string("dog_") + box.name + ".gxs"),
                           ks_samples::MakeColliderBox(box)) &&
                 ok;
        // The physics' developer crates show the wooden crate.
        ok = SaveClump(pack / "objects" / "crate.gxs", ks_samples::MakeWoodCrate()) && ok;
        // Debris the materials scatter over the ground.
        ok = SaveClump(pack / "objects" / "debris_stone.gxs", ks_samples::MakeDebrisStone()) && ok;
        ok = SaveClump(pack / "objects" / "debris_leaf.gxs", ks_samples::MakeDebrisLeaf()) && ok;
        // The developer crowd's players copy the skinned character's hierarchy.
        ok = SaveClump(pack / "objects" / "crowd_body.gxs", ks_samples::MakeSkinnedCharacter()) && ok;
        // and play the walk (the game reads animation names from its pack).
        std::filesystem::create_directories(pack / "anims", ec);
        ok = SaveAnimation(pack / "anims" / "walk.anm", ks_samples::MakeWalkAnimation()) && ok;
        // The people the game shows: a body per outfit (the crowd's players copy the civilian's hierarchy) and
        // their walk.
        for (int o = 0; o < ks_samples::kOutfitCount; ++o) {
            const auto outfit = static_cast<ks_samples::HumanOutfit>(o);
            const std::string name = std::string("human_") + (ks_samples::HumanOutfitTexture(outfit) + 5) + ".gxs";
            ok = SaveClump(pack / "objects" / name, ks_samples::MakeHuman(outfit)) && ok;
        }
        ok = SaveAnimation(pack / "anims" / "human_walk.anm", ks_samples::MakeHumanWalk()) && ok;
    }
    GxTextureDictMakeCurrent(nullptr);
    GxTextureDictDispose(dict);
    ToolEngineStop();
    return ok ? 0 : 1;
}
