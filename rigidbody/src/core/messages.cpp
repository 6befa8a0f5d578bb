#include "core/messages.h"

#include <cstdio>

#include "rigidbody/simulation.h"

namespace {
char g_message[256];
}

void FormatPhysicsMessage(const char* text) { std::snprintf(g_message, sizeof(g_message), "%s\n", text); }

char* PhysicsMessageStorage() { return g_message; }

const char* PhysicsSimulation::MessageBuffer() { return g_message; }
