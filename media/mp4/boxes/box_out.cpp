// Buffered big-endian output of boxes through an output sink.
#include "media/mp4/boxes/box_out.h"

#include <algorithm>
#include <cstring>
#include <new>

// A failed buffer allocation sets the status, after which put only counts.
BoxOut::BoxOut(const _tag_Stream_Sink_& sink, void* handle) : sink_(&sink), handle_(handle)
{
    buffer_.reset(new (std::nothrow) uint8_t[kBufferBytes]);
    if (!buffer_) status_ = MEDIA_ERR_NO_MEMORY;
}

void BoxOut::u16(uint16_t v)
{
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    put(b, 2);
}

void BoxOut::u24(uint32_t v)
{
    uint8_t b[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    put(b, 3);
}

void BoxOut::u32(uint32_t v)
{
    uint8_t b[4];
    store_be32(b, v);
    put(b, 4);
}

void BoxOut::u64(uint64_t v)
{
    uint8_t b[8];
    store_be64(b, v);
    put(b, 8);
}

void BoxOut::zeros(size_t n)
{
    // Zeros are put from a 64-byte block: 100 bytes go as 64 then 36.
    static constexpr uint8_t kZero[64] = {};
    while (n > 0) {
        size_t k = std::min(n, sizeof kZero);
        put(kZero, k);
        n -= k;
    }
}

void BoxOut::put(const void* data, size_t n)
{
    // The count advances before any check, so counting passes and failed streams still report the
    // bytes a write would put.
    count_ += n;
    if (counting() || status_ != MEDIA_OK) return;
    const auto* in = static_cast<const uint8_t*>(data);
    while (n > 0) {
        // A full buffer is flushed before more is copied; if that fails, the rest is dropped.
        if (fill_ == kBufferBytes && flush() != MEDIA_OK) return;
        size_t k = std::min(n, kBufferBytes - fill_);
        std::memcpy(buffer_.get() + fill_, in, k);
        fill_ += k, in += k, n -= k;
    }
}

int32_t BoxOut::flush()
{
    if (counting() || status_ != MEDIA_OK || fill_ == 0) return status_;
    uint32_t length = uint32_t(fill_);
    int32_t r = sink_->write(handle_, buffer_.get(), &length);
    if (r != MEDIA_OK) fail(r);
    // The buffer empties even after a failure; fail keeps only the first error.
    fill_ = 0;
    return status_;
}
