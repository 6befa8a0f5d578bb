// Hardware lights: the world's lights as Direct3D 9 device lights.
//
// Every light carries extension 0x505 (GpD9LightExt): a stable hardware
// index, handed out on first use and given back when the light is
// destroyed, and its attenuation coefficients. For each world sector or
// atomic drawn, the lighting callbacks gather the lights that reach it into
// a new set (loading each light's record into the device light table),
// sum the ambient lights into one colour, then commit: lights that left the
// set are switched off, the new set on (the device table skips unchanged
// switches), up to the device's MaxActiveLights. The tables live as long as
// the default atomic pipeline (GpD9HardwareLightsOpen/Close).
#pragma once
#include "graphics/gpworld.h"
#include "graphics/gxd3d9.h"

struct GpD9LightExt {
    int32_t index;       // -1 until the light is first used
    float attConstant;   // 1.0
    float attLinear;     // 0.0
    float attQuadratic;  // 5.0
};

enum { gpD9LIGHTEXTID = 0x505 };

GxBool GpD9LightExtensionAttach();
// The extension of a light (null before the extension is attached).
GpD9LightExt* GpD9LightExtGet(const GpLamp* lamp);

GxBool GpD9HardwareLightsOpen();
void GpD9HardwareLightsClose();
// The current world's global lights whose flags share a bit with the mask.
GxBool GpD9WorldLightsAdd(uint32_t flagMask);
GxBool GpD9DirectionalLightAdd(GpLamp* lamp);
GxBool GpD9LocalLightAdd(GpLamp* lamp);
void GpD9HardwareLightsCommit(GxBool enable);
void GpD9SectorLighting(GpWorldLeaf* sector);
void GpD9AtomicLighting(GpAtomic* atomic);

// The ambient sum of the object being drawn (red, green, blue, alpha).
const GpColourF* GpD9AmbientColourGet();
// The hardware indices enabled now; *count receives their number.
const int32_t* GpD9EnabledLights(int32_t* count);
// Indices handed out so far (for tests).
int32_t GpD9LightIndicesHandedOut();
