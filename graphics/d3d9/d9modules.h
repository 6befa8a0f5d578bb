// Internal calls between the modules of the Direct3D 9 driver.
#pragma once
#include "graphics/gxd3d9.h"
#include "graphics/gxengine.h"

#include <cstring>

// The bits of a float, as float-valued render states take them.
inline DWORD GxD9FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, sizeof d);
    return d;
}

// The device state every module of the driver reads and writes.
inline GxD9DeviceState& S() { return *GxD9DeviceStateGet(); }

struct GpWorld;

// The world the engine renders now, or null.
inline GpWorld* GxD9CurrentWorld() {
    return GxEngineInstance ? static_cast<GpWorld*>(GxEngineInstance->currentWorld) : nullptr;
}

// The driver's memory tag: the low part of its allocation hints.
constexpr uint32_t kGxD9MemoryTag = 0x411;

// Engine memory through the instance's hooks.
void* GxD9Alloc(size_t size, uint32_t hint);
void* GxD9Resize(void* block, size_t size, uint32_t hint);
void GxD9Free(void* block);

// Fetches the main back buffer and depth-stencil surface of the device
// again, keeping no reference.
void GxD9MainSurfacesFetch();
