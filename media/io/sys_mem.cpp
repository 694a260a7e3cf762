// Allocator shims: the MP4 library's memory comes from the C heap.
#include <cstdlib>
#include <cstring>

#include "media/media_io.h"

void* SysMem_Alloc(void*, size_t size) { return std::malloc(size); }

void* SysMem_Realloc(void*, void* pointer, size_t size) { return std::realloc(pointer, size); }

void SysMem_Free(void*, void* pointer) { std::free(pointer); }

void SysMem_Set(void* pointer, int byte, size_t size) { std::memset(pointer, byte, size); }

void SysMem_Copy(void* destination, const void* source, size_t size)
{
    // Zero sizes return early, since memcpy needs valid pointers even for zero bytes.
    if (size) std::memcpy(destination, source, size);
}

void SysMem_Move(void* destination, const void* source, size_t size)
{
    // The same zero-size guard as SysMem_Copy; memmove also allows overlap.
    if (size) std::memmove(destination, source, size);
}

int SysMem_Compare(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size); }

int SysMem_StrCaseCompare(const char* a, const char* b)
{
    // Only a to z fold to upper case; other bytes are compared as signed 8-bit values, so bytes
    // above 127 sort before ASCII.
    auto fold = [](char c) -> int8_t { return (c >= 'a' && c <= 'z') ? int8_t(c - 'a' + 'A') : int8_t(c); };
    for (;; ++a, ++b) {
        // A string that ends first sorts first: "ab" against "abc" gives -1.
        if (*a == 0) return *b == 0 ? 0 : -1;
        if (*b == 0) return 1;
        int8_t fa = fold(*a), fb = fold(*b);
        if (fa != fb) return fa < fb ? -1 : 1;
    }
}
