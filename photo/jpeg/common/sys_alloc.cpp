// Allocation through the user's callbacks and the registry of one instance.
#include "photo/jpeg/common/sys_alloc.h"

#include <climits>
#include <cstdlib>

namespace {

constexpr size_t kAlign = 16;
constexpr size_t kHeader = 8;  // the distance back to the raw block

// Aligns a raw block of size + 16 bytes; null when the raw block is too badly
// aligned to keep the 8-byte distance in front of a 16-byte-aligned start.
void* place(void* raw) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kAlign) & ~static_cast<uintptr_t>(kAlign - 1);
    const uint64_t distance = aligned - start;
    if (distance < kHeader) return nullptr;
    std::memcpy(reinterpret_cast<void*>(aligned - kHeader), &distance, sizeof distance);
    return reinterpret_cast<void*>(aligned);
}

void* raw_of(void* block) {
    uint64_t distance = 0;
    std::memcpy(&distance, static_cast<uint8_t*>(block) - kHeader, sizeof distance);
    return static_cast<uint8_t*>(block) - distance;
}

}  // namespace

void* jpeg_sys_alloc(size_t size, JpegAllocFn alloc, JpegAllocRegistry* registry, void* user) {
    if (size > SIZE_MAX - kAlign) return nullptr;
    const size_t total = size + kAlign;
    if (alloc && registry && total <= UINT_MAX) {
        for (void*& slot : registry->block) {
            if (slot) continue;
            void* raw = alloc(static_cast<unsigned>(total), user);
            if (!raw) break;
            slot = raw;
            if (void* block = place(raw)) return block;
            // A callback block aligned to fewer than 8 bytes cannot carry the
            // header: it stays in its slot, unused, until the instance's
            // allocator goes, and the heap serves this request.
            break;
        }
    }
    void* raw = std::malloc(total);
    if (!raw) return nullptr;
    return place(raw);
}

void jpeg_sys_free(void* block, JpegFreeFn free_fn, JpegAllocRegistry* registry, void* user) {
    if (!block) return;
    void* raw = raw_of(block);
    if (registry) {
        for (void*& slot : registry->block) {
            if (slot != raw) continue;
            slot = nullptr;
            if (free_fn) free_fn(raw, user);
            return;
        }
    }
    std::free(raw);
}

void jpeg_sys_memset(void* dst, int value, int count) {
    if (dst && count > 0) std::memset(dst, value, static_cast<size_t>(count));
}

void jpeg_sys_memcpy(void* dst, const void* src, int count) {
    if (dst && src && count > 0) std::memcpy(dst, src, static_cast<size_t>(count));
}

JpegAllocator::~JpegAllocator() {
    release_registry();
}

void JpegAllocator::release_registry() {
    if (!registry_) return;
    // Blocks still recorded go back to the callback they came from.
    for (void*& slot : registry_->block) {
        if (slot && free_) free_(slot, user_);
        slot = nullptr;
    }
    std::free(registry_);
    registry_ = nullptr;
}

JpegAllocator& JpegAllocator::operator=(JpegAllocator&& other) noexcept {
    if (this != &other) {
        release_registry();
        alloc_ = other.alloc_;
        free_ = other.free_;
        user_ = other.user_;
        registry_ = other.registry_;
        other.registry_ = nullptr;
    }
    return *this;
}

int JpegAllocator::setup(JpegAllocFn alloc, JpegFreeFn free_fn, void* user) {
    release_registry();
    alloc_ = alloc;
    free_ = free_fn;
    user_ = user;
    if (alloc) {
        registry_ = static_cast<JpegAllocRegistry*>(std::calloc(1, sizeof(JpegAllocRegistry)));
        if (!registry_) return JPEG_ERR_NOMEM;
    }
    return JPEG_OK;
}

void* JpegAllocator::allocate(size_t bytes) {
    void* block = jpeg_sys_alloc(bytes, alloc_, registry_, user_);
    if (block) std::memset(block, 0, bytes);
    return block;
}

void JpegAllocator::release(void* block) {
    jpeg_sys_free(block, free_, registry_, user_);
}

int JpegAllocator::registered_blocks() const {
    if (!registry_) return 0;
    int n = 0;
    for (void* slot : registry_->block) n += slot != nullptr;
    return n;
}
