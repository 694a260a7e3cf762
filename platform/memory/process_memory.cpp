#include "platform/memory.h"

#include <malloc.h>

namespace platform {
namespace {

constexpr int kOwnMappingBytes = 4 << 20;

}  // namespace

void configure_heap() {
    // A fixed threshold also turns off the allocator's own raising of it.
    mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
}

void release_free_memory() { malloc_trim(0); }

}  // namespace platform
