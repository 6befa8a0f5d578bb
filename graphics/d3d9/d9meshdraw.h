// The default render's mesh drawing, inside the graphics library: the driver's
// default render and the plug-ins' renders that draw instance blocks the
// same way share it.
#pragma once
#include <cstdint>

#include "graphics/gxd3d9instance.h"

// The instance's index buffer, vertex streams and declaration bound for its meshes.
void GxD9InstanceBind(const GpD9InstanceHeader* header);
// One mesh of the instance drawn with the states already sent (nothing
// without a device or primitives).
void GxD9InstanceDraw(const GpD9InstanceHeader* header, const GpD9MeshInstance& mesh);

// A mesh's stage mode: bit 0 textured (stage 0 modulates the texture by the
// diffuse colour), bit 1 the material colour through the texture factor
// (stage 1 on a texture, stage 0 without one). kGxD9MeshModeNone before
// the first mesh.
constexpr uint32_t kGxD9MeshModeNone = 0x80000000u;
// Stages 0 and 1 from `lastMode` to `mode` (call only when they differ).
void GxD9MeshStagesSet(uint32_t mode, uint32_t lastMode);
// Stage 1 off again after a run of meshes that ended on mode 3.
void GxD9MeshStagesEnd(uint32_t lastMode);

// dst[k] = src[k] - lowest over k < count (every src[k] at least lowest);
// whether the count / 3 triangles written are in drawing order (by their
// indices sorted ascending, smallest first, never falling), so that the
// block's sort can be left out.
bool GpD9IndicesCopyLessLowest(uint16_t* dst, const uint16_t* src, uint32_t count, uint16_t lowest);

// What the sector instance learnt of each mesh's run of vertices (lowest
// index, vertex count) while writing it: nothing, the box of its positions
// (in the mesh record's bounds), or that one of them is not a finite number.
enum : uint8_t { gpD9RunUnread = 0xFF, gpD9RunBoxed = 1, gpD9RunNotFinite = 0 };
// GpD9SectorInstance, telling in runBoxes[i] (one per mesh, gpD9RunUnread
// on entry) what it learnt of mesh i's run; null asks nothing.
GxBool GpD9SectorInstanceRunBoxes(void* sector, GpD9InstanceHeader* header, uint8_t* runBoxes);
