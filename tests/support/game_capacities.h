// The pool sizes the game starts its simulation with. The tests that drive
// the library the way the game does and the benchmarks that time it at the
// game's size take them from here, so there is one record to keep in step.
// Plain header (no test framework): the benchmarks include it too.
#pragma once

#include "rigidbody/simulation.h"

using namespace rigidbody;

namespace phys_test {

// The defaults, then the game's counts (the reserved counts are kept but
// read by no pool).
inline SimulationCapacities GameCapacities() {
    SimulationCapacities c;
    c.rigidBodiesCount = 800;
    c.animatedBodyPoolCount = 500;
    c.rigidParticleCount = 0;
    c.overlapPairBufferCount = 719600;
    c.geometriesCount = 1300;
    c.constraintsCount = 1000;
    c.constraintSetsCount = 1000;
    c.reservedCount10 = 1024;
    c.reservedCount11 = 512;
    return c;
}

}  // namespace phys_test
