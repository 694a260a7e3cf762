// Memory of a codec instance: the user's allocator callbacks behind an
// 18-slot allocation registry, with the system heap as the fallback.
//
// Every block is 16-byte aligned; the 8 bytes before it hold the distance
// back to the raw block. At most 18 live blocks per instance come from the
// allocation callback (each recorded in a registry slot, so that it goes
// back to the free callback); further blocks, and all blocks when no
// callback is given, come from the system heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "photo/jpeg_codec.h"

constexpr int kJpegRegistrySlots = 18;

struct JpegAllocRegistry {
    void* block[kJpegRegistrySlots];
};

// Reserves size + 16 bytes and returns a 16-byte-aligned block, or null.
// With a callback and a registry, the raw block is taken from the callback
// and recorded in the first free slot; when every slot is used or the
// callback fails, it is taken from the system heap.
void* jpeg_sys_alloc(size_t size, JpegAllocFn alloc, JpegAllocRegistry* registry, void* user);

// Releases a block of jpeg_sys_alloc; null is ignored. A block recorded in the
// registry goes back to the free callback and its slot is cleared.
void jpeg_sys_free(void* block, JpegFreeFn free_fn, JpegAllocRegistry* registry, void* user);

// Fill and copy with an int byte count (nothing happens for counts below 1).
void jpeg_sys_memset(void* dst, int value, int count);
void jpeg_sys_memcpy(void* dst, const void* src, int count);

// The allocator of one codec instance: its callbacks, user pointer and
// registry. The registry comes from the system heap when an allocation
// callback is given and is released last, by the destructor, which also
// returns any block still recorded to the free callback.
class JpegAllocator {
public:
    JpegAllocator() = default;
    ~JpegAllocator();
    JpegAllocator(JpegAllocator&& other) noexcept { *this = std::move(other); }
    JpegAllocator& operator=(JpegAllocator&& other) noexcept;
    JpegAllocator(const JpegAllocator&) = delete;
    JpegAllocator& operator=(const JpegAllocator&) = delete;

    // Takes over the callbacks; JPEG_ERR_NOMEM when the registry cannot be made.
    int setup(JpegAllocFn alloc, JpegFreeFn free_fn, void* user);

    // A zero-filled block, or null (also when bytes overflows).
    void* allocate(size_t bytes);
    void release(void* block);

    // Blocks currently recorded in the registry (what the callbacks hold).
    int registered_blocks() const;

private:
    void release_registry();

    JpegAllocFn alloc_ = nullptr;
    JpegFreeFn free_ = nullptr;
    void* user_ = nullptr;
    JpegAllocRegistry* registry_ = nullptr;
};

// Creates one object of T in a block of the allocator (null on failure) and
// destroys it again.
template <class T, class... Args>
T* jpeg_new(JpegAllocator& allocator, Args&&... args) {
    static_assert(alignof(T) <= 16, "blocks are 16-byte aligned");
    void* block = allocator.allocate(sizeof(T));
    if (!block) return nullptr;
    return new (block) T(std::forward<Args>(args)...);
}

template <class T>
void jpeg_delete(JpegAllocator& allocator, T* object) {
    if (!object) return;
    object->~T();
    allocator.release(object);
}

// A zero-filled array of trivially copyable T in one block of an allocator;
// the block goes back when the array is reset or destroyed.
template <class T>
class JpegArray {
    static_assert(std::is_trivially_copyable_v<T>);
    static_assert(alignof(T) <= 16, "blocks are 16-byte aligned");

public:
    JpegArray() = default;
    ~JpegArray() { reset(); }
    JpegArray(JpegArray&& other) noexcept { *this = std::move(other); }
    JpegArray& operator=(JpegArray&& other) noexcept {
        if (this != &other) {
            reset();
            std::swap(allocator_, other.allocator_);
            std::swap(data_, other.data_);
            std::swap(size_, other.size_);
        }
        return *this;
    }
    JpegArray(const JpegArray&) = delete;
    JpegArray& operator=(const JpegArray&) = delete;

    // Replaces the contents with count zeroed elements; false (and empty) when
    // the size overflows or the allocation fails.
    bool allocate(JpegAllocator& allocator, size_t count) {
        reset();
        if (count > SIZE_MAX / sizeof(T)) return false;
        void* block = allocator.allocate(count * sizeof(T));
        if (!block) return false;
        allocator_ = &allocator;
        data_ = static_cast<T*>(block);
        size_ = count;
        return true;
    }

    void reset() {
        if (data_) allocator_->release(data_);
        allocator_ = nullptr;
        data_ = nullptr;
        size_ = 0;
    }

    void clear() {
        if (data_) std::memset(static_cast<void*>(data_), 0, size_ * sizeof(T));
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

private:
    JpegAllocator* allocator_ = nullptr;
    T* data_ = nullptr;
    size_t size_ = 0;
};
