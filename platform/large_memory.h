// Memory for large pictures: decoded photos, video frames (tens of
// megabytes each). It is aligned to 2 MiB and advised for transparent huge
// pages where the system offers them, so that the first writes fault once
// per 2 MiB rather than once per 4 KiB page: a 5760 x 2880 picture then
// costs a few dozen faults instead of some 16,000, which on virtual machines
// with costly faults is a large part of the time to show a picture.
#pragma once

#include <QImage>
#include <QSize>

#include <cstddef>

namespace platform {

// Blocks of at least this size are worth the alignment.
inline constexpr size_t kLargeBlock = size_t(2) << 20;

// `bytes` bytes, or null when there is not enough memory. Free with
// free_large().
void* allocate_large(size_t bytes);
void free_large(void* p);

// An image of `size` and `format` whose pixels are such memory (a null image
// when it cannot be had). Its memory is freed with the last copy.
QImage large_image(QSize size, QImage::Format format);

}  // namespace platform
