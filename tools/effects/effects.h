// The sample particle effects, built in code through the particle plug-ins:
// what ksparticles writes into the data set (effects/*.prt, each the
// particle data of one atomic as the atomic's stream carries it), and what
// tests and benchmarks can build again without the files. The standard and
// advanced particle plug-ins must be attached.
#pragma once
#include <cstdint>
#include <vector>
#include "graphics/gpprtadv.h"

namespace ks_effects {

// Rising grey smoke: puffs on a small ring that grow, and darken then fade
// through colour and size keys.
GpPrtStdEmitter* AddSmoke(GpAtomic* atomic);
// Sparks thrown up and out of a ring, falling, yellow to dark orange.
GpPrtStdEmitter* AddSparks(GpAtomic* atomic);
// A spray of blood drops from a small sphere, falling and darkening.
GpPrtStdEmitter* AddBloodSpray(GpAtomic* atomic);

// Bullet impacts, each one burst thrown along the emitter's z axis (the hit
// surface's normal) as the effect visual starts it; its particles are gone
// by the end of life variation + life + gap variation, the visual's
// duration, before a second burst would come.
// Sparks and drops are drawn with the picture kImpactDot, dust with
// kImpactPuff (textures/<name>.png): while one is built, written or read
// back, a texture of that name must be found (in the current dictionary).
constexpr const char* kImpactDot = "fx_dot";
constexpr const char* kImpactPuff = "fx_puff";
// Sparks off metal: small, bright and falling, drawn additively.
GpPrtStdEmitter* AddImpactSparks(GpAtomic* atomic);
// A puff of grit and dust off stone, brick, plaster, earth or wood.
GpPrtStdEmitter* AddImpactDust(GpAtomic* atomic);
// A spray of blood drops off a body.
GpPrtStdEmitter* AddImpactBlood(GpAtomic* atomic);

// The particle data of an atomic with one effect (empty on failure).
std::vector<uint8_t> EffectBytes(GpPrtStdEmitter* (*add)(GpAtomic*));
// A clump whose one atomic carries the effect, as the game loads a particle
// system's model: the atomic's geometry is a single point-sized triangle that
// draws nothing (the clump writer needs one). Null on failure.
GpClump* EffectClump(GpPrtStdEmitter* (*add)(GpAtomic*));

}  // namespace ks_effects
