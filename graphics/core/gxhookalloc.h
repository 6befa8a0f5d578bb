// An allocator for the library's scratch containers: their memory comes
// from the engine instance's memory hooks with a hint, like every other
// allocation of the library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "graphics/gxmemory.h"

template <typename T, uint32_t Hint>
struct GxHookAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = GxHookAllocator<U, Hint>;
    };
    GxHookAllocator() = default;
    template <typename U>
    GxHookAllocator(const GxHookAllocator<U, Hint>&) {}
    // n elements from the allocate hook; a refusal is the container's bad_alloc.
    T* allocate(size_t n) {
        void* block = GxEngineMalloc(n * sizeof(T), Hint);
        if (!block) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) { GxEngineFreeMemory(block); }
    template <typename U>
    bool operator==(const GxHookAllocator<U, Hint>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const GxHookAllocator<U, Hint>&) const {
        return false;
    }
};
