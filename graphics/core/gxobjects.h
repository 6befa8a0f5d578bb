// Internal: how the core classes make their objects. Every class keeps its
// objects in a block pool opened with its module; a new object is an entry of
// that pool cleared over the class record and all its extensions. Images add
// a pixel block, and several operations need a 32-bit copy of an image of
// any depth; these helpers are the one place each of those steps is written.
#pragma once
#include <cstddef>
#include <cstdint>

struct GxBlockPool;
struct GxImage;

// A module's pool of `entrySize` entries in the module's `storage`, one block
// made in advance; null with gxERRNOMEMORY posted when no block can be made.
GxBlockPool* GxModulePoolNew(size_t entrySize, int32_t entriesPerBlock, GxBlockPool* storage, uint32_t hint);
// An entry of `pool` with its first `size` bytes zeroed (the class record and
// every extension), or null with gxERRNOMEMORY posted.
void* GxPoolTakeCleared(GxBlockPool* pool, size_t size, uint32_t hint);
// A new image with its pixel block (and palette) reserved, or null; nothing is left behind on failure.
GxImage* GxImageNewWithPixels(int32_t width, int32_t height, int32_t depth);
// A new 32-bit image of src's size holding src's pixels, or null.
GxImage* GxImageNew32From(const GxImage* src);
