// Inside the driver: what the all-in-one nodes (d9instance.cpp), the
// builder of their instance blocks (d9instanceblock.cpp) and its index
// routines (d9instanceindex.cpp) share.
#pragma once
#include <cstdint>

#include "graphics/gxd3d9pipes.h"

namespace gpd9inst {

// The allocation hint of blocks and of the dynamic-geometry list.
constexpr uint32_t kBlockHint = 0x3050D;

// What a copy of a mesh's indices learnt of them on the way: the least
// and greatest index as listed, and the greatest width (greatest index
// less least) of a triangle after the lowest was taken off.
struct IndexListShape {
    uint16_t least = 0xFFFF, greatest = 0, width = 0;
};

// CopyLessLowest learning the list's shape on the way (see
// GpD9IndicesCopyLessLowest): the least and greatest index copied and, when
// it returns true, the widest triangle.
bool CopyLessLowest(uint16_t* dst, const uint16_t* src, uint32_t count, uint16_t lowest, IndexListShape* shape);
// dst[k] = src[k] - lowest over k < count, without the order check.
void IndicesLessLowest(uint16_t* dst, const uint16_t* src, uint32_t count, uint16_t lowest);

// The indices a block was last built with, kept by its sector or geometry
// (d9instanceblock.cpp).
struct BuiltIndices;
// The extension callbacks of the kept indices' slot (a BuiltIndices*):
// made empty, freed, and empty in a copy (which builds its own).
void* BuiltIndicesConstruct(void* object, int32_t offset, int32_t size);
void* BuiltIndicesDestruct(void* object, int32_t offset, int32_t size);
void* BuiltIndicesCopy(void* dst, const void* src, int32_t offset, int32_t size);
// The kept indices' slot of a sector or geometry at the extension's offset
// (null without an object or an extension).
BuiltIndices** KeptIndicesOf(void* object, int32_t offset);
// Builds a block: the index buffer for every mesh (strips with more indices
// than three per triangle become one sorted list), the mesh records, then
// the instance callback fills the vertex streams. With `kept`, indices kept
// from the same list are copied, and what is built is kept.
GxArenaEntry* MeshesInstance(void* object, void* owner, uint8_t objectType, GxArenaEntry** ownerSlot,
                             const GpMeshList* list, GpD9InstanceFn instance, GxBool outsideArena, BuiltIndices** kept);

}  // namespace gpd9inst
