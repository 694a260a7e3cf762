// An allocator for large work buffers that are read at scattered places:
// on Linux they are mapped on their own and asked to be backed by huge
// pages, so that reads spread over many megabytes do not miss the address
// translation caches on almost every row.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <vector>

template <typename T>
struct LargeBufferAllocator {
    using value_type = T;
    LargeBufferAllocator() = default;
    template <typename U>
    LargeBufferAllocator(const LargeBufferAllocator<U>&) {}

    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        void* p = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        madvise(p, n * sizeof(T), MADV_HUGEPAGE);   // a hint; refusal changes nothing else
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) { munmap(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const LargeBufferAllocator<U>&) const { return true; }
};

template <typename T>
using LargeBuffer = std::vector<T, LargeBufferAllocator<T>>;
