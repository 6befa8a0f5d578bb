// Memory interface of the physics library.
//
// A simulation asks for every block of its pools, tables and growable arrays
// through one PhysicsAllocator, which the client may supply. The library
// always passes flags 0. MallocPhysicsAllocator is the built-in heap
// implementation; it counts the bytes it has handed out (never read back by
// the library) so that a client can see how much a simulation took.
//
// Tables that must start zero-filled (the broad phase's pair table, sized for
// every pair of bodies) come from AllocateZeroed: by default Allocate, then
// cleared; the heap allocator asks the system for zeroed memory instead,
// which a large block gets without a page of it being written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rigidbody {

class PhysicsAllocator {
public:
    virtual ~PhysicsAllocator() = default;
    // Returns a block of at least `size` bytes, or null.
    virtual void* Allocate(size_t size, uint32_t flags) = 0;
    // Returns a zero-filled block of at least `size` bytes, or null; it is
    // given back with Release like any other.
    virtual void* AllocateZeroed(size_t size, uint32_t flags);
    // Gives back a block from Allocate; null is ignored.
    virtual void Release(void* block) = 0;
};

class MallocPhysicsAllocator : public PhysicsAllocator {
public:
    // malloc(size); adds size to the byte counter.
    void* Allocate(size_t size, uint32_t flags) override;
    // calloc(1, size); adds size to the byte counter.
    void* AllocateZeroed(size_t size, uint32_t flags) override;
    // free(block); the counter is left alone.
    void Release(void* block) override;
    // Bytes handed out so far (never decreases).
    uint64_t BytesAllocated() const { return bytesAllocated_; }

private:
    uint64_t bytesAllocated_ = 0;
};

}  // namespace rigidbody
