// Null subsystems: compiled, do-nothing stand-ins for the singletons that
// are not built yet, so that the engine's life cycle and frame are real code
// that creates, initialises, runs and destroys every singleton in its place.
//
// Each class offers exactly the operations the engine calls on that
// singleton, with the engine singleton interface (ISubsystem: Create, Init,
// Destroy, Frame; 0 is success) where the singleton has it. Every operation
// succeeds and changes nothing; queries answer "nothing there" (no dialog
// open, no sound). When a subsystem is built, its class replaces the
// null one here and its global takes the real type; the engine's calls stay.
#pragma once

#include <cstdint>

#include "core/isubsystem.h"

// A subsystem that does nothing and always succeeds.
class CNullSubsystem : public ISubsystem {
public:
    int32_t Create(void*) override { return 0; }
    int32_t Init() override { return 0; }
    int32_t Destroy() override { return 0; }
    int32_t Frame() override { return 0; }
};

// ---- engine singletons (made by CEngine::Create, destroyed by CEngine::Destroy) ----

// The in-game editor: never in edit mode, nothing placed.
class CNullGameEditor : public CNullSubsystem {
public:
    void ClearPlaced() {}
};

extern CNullGameEditor* g_pGameEditor;
