/*
 * Allocates picture memory: small blocks 64-byte aligned, large ones rounded up to whole 2 MiB
 * blocks and advised for huge pages. It also wraps such memory in QImages that free it with their
 * last copy.
 */
#include "platform/large_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace platform {

void* allocate_large(size_t bytes) {
    if (bytes == 0) return nullptr;
    // aligned_alloc takes a size that is a multiple of the alignment: 100 bytes become 128.
    if (bytes < kLargeBlock) return std::aligned_alloc(64, (bytes + 63) / 64 * 64);
    // 5 MiB rounds up to 6 MiB.
    const size_t rounded = (bytes + kLargeBlock - 1) / kLargeBlock * kLargeBlock;
    void* p = std::aligned_alloc(kLargeBlock, rounded);
#ifdef MADV_HUGEPAGE
    // Advice only: without huge pages the memory is ordinary memory.
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return p;
}

void free_large(void* p) { std::free(p); }

QImage large_image(QSize size, QImage::Format format) {
    if (size.isEmpty() || format == QImage::Format_Invalid) return QImage();
    // Rows as QImage lays them out for the format: 32-bit aligned.
    const QImage probe(1, 1, format);
    if (probe.isNull()) return QImage();
    const int64_t rowBits = int64_t(size.width()) * probe.depth();
    // Width 33 at depth 1 gives 33 bits, so 8 bytes.
    const int64_t bytesPerLine = (rowBits + 31) / 32 * 4;
    if (bytesPerLine > INT32_MAX) return QImage();
    void* p = allocate_large(size_t(bytesPerLine) * size_t(size.height()));
    if (!p) return QImage();
    return QImage(static_cast<uchar*>(p), size.width(), size.height(), qsizetype(bytesPerLine), format, free_large, p);
}

}  // namespace platform
