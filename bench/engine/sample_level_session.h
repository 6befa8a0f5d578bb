// The engine pieces a frame of the sample level needs, for the frame
// benchmarks: a 640 x 480 window on the headless stand-in device, the
// console variables, the file system rooted at the build's bin/data/, debug
// drawing, the renderer and the world with "maps/sample.map" loaded.
#pragma once
#include "platform/win32.h"

struct SampleLevelSession {
    HWND window = nullptr;
    bool ok = false;  // everything started and the level loaded with its sky
};

// The pieces under every engine benchmark, started and stopped in these
// steps so that each bench adds its own between them: the window (on a fresh
// stand-in device that, as in the program, keeps no draw records and no copy
// of a presented frame), the console variables and the file system rooted
// at the build's bin/data/; then debug drawing and the renderer (false when
// the renderer does not start). Stops go in the reverse order.
HWND StartBenchBasics(const char* windowClass, int width, int height);
bool StartBenchRenderer(HWND window);
void StopBenchRenderer();
void StopBenchBasics(HWND window);

// Starts everything; `windowClass` names the benchmark's window class. Another
// map and window size may be given (the level benchmarks load each level).
SampleLevelSession StartSampleLevel(const char* windowClass, const char* map = "maps/sample.map", int width = 640,
                                    int height = 480);
// Destroys what StartSampleLevel made, last made first.
void StopSampleLevel(SampleLevelSession* session);

// A benchmark file that keeps the level loaded across its rows (the scene
// queries) names how to release it; whatever starts the level next (a
// session above, the physics rows) releases it first, so each bench owns the
// engine's singletons alone.
void KeepSampleLevelLoaded(void (*release)());
void ReleaseKeptSampleLevel();
