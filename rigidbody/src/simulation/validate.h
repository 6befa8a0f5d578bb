// The validation walk of a simulation's bookkeeping.
#pragma once

#include "simulation/simulation_record.h"

namespace rigidbody {

// Walks every pool's free and used lists, the six body lists (each body of
// the right pool, in use, its active flag matching its list), each body's
// geometry and attachment lists and each constraint set's body and
// constraint lists. Null when everything holds, otherwise what is broken.
// Cost: linear in the pools' capacities; run by the checks after every
// RunSteps and every release when they are compiled in.
const char* CheckSimulation(Simulation* sim);

}  // namespace rigidbody
