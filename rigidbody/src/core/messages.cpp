// The library's message texts and the one buffer they are formatted into.
#include "core/messages.h"

#include <cstdio>

#include "simulation/simulation_record.h"

namespace rigidbody {

namespace {
char g_message[256];
}

void FormatPhysicsMessage(const char* text) { std::snprintf(g_message, sizeof(g_message), "%s\n", text); }

char* PhysicsMessageStorage() { return g_message; }

const char* Simulation::MessageBuffer() { return g_message; }

}  // namespace rigidbody
