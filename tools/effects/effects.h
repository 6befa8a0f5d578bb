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

// The particle data of an atomic with one effect (empty on failure).
std::vector<uint8_t> EffectBytes(GpPrtStdEmitter* (*add)(GpAtomic*));

}  // namespace ks_effects
