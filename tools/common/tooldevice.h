// The graphics library as the data tools run it: on a device that only
// answers the stage requests, so nothing is drawn and models, worlds and
// particle data can be built and written through the library's own writers.
#pragma once

// Initialises the library, lets `attach` register the plug-ins the tool
// needs (before the engine opens), then opens and starts it. False when any
// step fails.
bool ToolEngineStart(bool (*attach)());
// Halts, shuts and finishes the library.
void ToolEngineStop();
