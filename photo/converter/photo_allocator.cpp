// The allocator callbacks the converter gives the JPEG codec.
#include <cstdlib>

#include "photo/panorama_photo.h"

void* jpeg_alloc_cb(unsigned size, void*) {
    return std::malloc(size);
}

void jpeg_free_cb(void* block, void*) {
    if (block) std::free(block);
}
