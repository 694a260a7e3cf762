// Large-page hints for large tables.
#include "calibration/large_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Tables from this size on ask for large pages.
constexpr size_t kLargePageBytes = size_t{4} << 20;
// Tables from this size on have their pages made at once.
constexpr size_t kMadeAtOnceBytes = size_t{64} << 10;

// Linux 5.14 and later fault a whole range in at once on request, which
// costs far less than one fault per page as the table is first written
// (each a trap, on a virtual machine an expensive one).
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

}  // namespace

void ask_large_pages(const void* start, size_t bytes, bool now) {
#ifdef MADV_HUGEPAGE
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0 || bytes < kMadeAtOnceBytes) return;
    const uintptr_t at = reinterpret_cast<uintptr_t>(start);
    const uintptr_t size = static_cast<uintptr_t>(page);
    const uintptr_t first = (at + size - 1) / size * size;
    const uintptr_t last = (at + bytes) / size * size;
    if (last <= first) return;
    if (bytes >= kLargePageBytes) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    // Older kernels refuse the request; the pages then come as first written.
    if (now) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
    (void)now;
#endif
}
