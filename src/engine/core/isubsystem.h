// ISubsystem: the small interface every engine singleton implements.
//
// The engine creates its singletons in a fixed order, calls Create (with the
// main window handle for input, render and sound, null for the others), then
// Init, runs Frame once per engine frame and finally Destroy before deleting
// them in the reverse order of creation. Every call answers 0 on success and
// non-zero on failure; a failing call is reported and start-up or shutdown
// goes on with the next singleton.
#pragma once
#include <cstdint>

class ISubsystem {
public:
    virtual ~ISubsystem() {}
    // Takes the main window handle (input, render, sound) or null.
    virtual int32_t Create(void* param) = 0;
    virtual int32_t Init() = 0;
    virtual int32_t Destroy() = 0;
    virtual int32_t Frame() { return 0; }
};
