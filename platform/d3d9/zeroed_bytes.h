// The memory of a surface or a buffer: a fixed number of bytes, all zero
// when made (internal to platform/d3d9).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace ksd3d {

// Made by calloc, not by writing zeros: a large block comes from fresh pages
// that are zero already and are only mapped when first touched, so a back
// buffer or depth surface the renderer draws into, or a vertex ring that is
// filled a little at a time, costs nothing for the bytes nobody touches, and
// a texture level costs one write of its texels, not two. The size is fixed:
// a copy takes the other's size and bytes.
class ZeroedBytes {
public:
    ZeroedBytes() = default;
    explicit ZeroedBytes(size_t n) : data_(Allocate(n, true)), size_(n) {}
    ZeroedBytes(const ZeroedBytes& other) : data_(Allocate(other.size_, false)), size_(other.size_) {
        if (size_) std::memcpy(data_, other.data_, size_);
    }
    ZeroedBytes(ZeroedBytes&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    ZeroedBytes& operator=(const ZeroedBytes& other) {
        if (this == &other) return *this;
        if (size_ != other.size_) {
            uint8_t* fresh = Allocate(other.size_, false);
            std::free(data_);
            data_ = fresh;
            size_ = other.size_;
        }
        if (size_) std::memcpy(data_, other.data_, size_);
        return *this;
    }
    ZeroedBytes& operator=(ZeroedBytes&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }
    ~ZeroedBytes() { std::free(data_); }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t& operator[](size_t i) { return data_[i]; }
    const uint8_t& operator[](size_t i) const { return data_[i]; }
    uint8_t* begin() { return data_; }
    uint8_t* end() { return data_ + size_; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }

private:
    // Null for no bytes; throws std::bad_alloc as a vector would.
    static uint8_t* Allocate(size_t n, bool zeroed) {
        if (n == 0) return nullptr;
        void* p = zeroed ? std::calloc(n, 1) : std::malloc(n);
        if (!p) throw std::bad_alloc();
        return static_cast<uint8_t*>(p);
    }

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace ksd3d
