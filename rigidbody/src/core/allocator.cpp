// The built-in heap allocator of the physics library.
#include "rigidbody/allocator.h"

#include <cstdlib>
#include <cstring>

namespace rigidbody {

// Implements zeroed allocation on top of Allocate, passing a null block through, and a heap
// allocator whose running total counts requested bytes and is not lowered by Release.
void* PhysicsAllocator::AllocateZeroed(size_t size, uint32_t flags) {
    void* block = Allocate(size, flags);
    if (block) std::memset(block, 0, size);
    return block;
}

void* MallocPhysicsAllocator::Allocate(size_t size, uint32_t /*flags*/) {
    bytesAllocated_ += size;
    return std::malloc(size);
}

void* MallocPhysicsAllocator::AllocateZeroed(size_t size, uint32_t /*flags*/) {
    bytesAllocated_ += size;
    // calloc zeroes the block itself, so no memset is needed.
    return std::calloc(1, size);
}

void MallocPhysicsAllocator::Release(void* block) { std::free(block); }

}  // namespace rigidbody
