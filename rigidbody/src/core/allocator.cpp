// The built-in heap allocator of the physics library.
#include "rigidbody/allocator.h"

#include <cstdlib>

namespace rigidbody {

void* MallocPhysicsAllocator::Allocate(size_t size, uint32_t /*flags*/) {
    bytesAllocated_ += size;
    return std::malloc(size);
}

void MallocPhysicsAllocator::Release(void* block) { std::free(block); }

}  // namespace rigidbody
