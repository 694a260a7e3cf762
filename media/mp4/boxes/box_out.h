// Big-endian box output for the MP4 writer. A BoxOut either writes through
// an output sink (buffered) or only counts bytes. A box's size is found by
// running its body once on a counting BoxOut before the header is written,
// so no size is ever patched afterwards; table bodies count their entries
// without reading them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/mp4/common/result_codes.h"
#include "media/mp4/common/stream_records.h"

class BoxOut {
public:
    // Counting only.
    BoxOut() = default;
    // Writing through the sink, starting at the sink's current position.
    BoxOut(const _tag_Stream_Sink_& sink, void* handle);
    BoxOut(const BoxOut&) = delete;
    BoxOut& operator=(const BoxOut&) = delete;

    bool counting() const { return sink_ == nullptr; }
    // Bytes put so far (written or counted).
    uint64_t count() const { return count_; }
    // 0, or the first failure.
    int32_t status() const { return status_; }
    void fail(int32_t code)
    {
        if (status_ == MEDIA_OK) status_ = code;
    }

    void u8(uint8_t v) { put(&v, 1); }
    void u16(uint16_t v);
    void u24(uint32_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void fourcc(uint32_t code) { u32(code); }
    void bytes(const void* data, size_t n) { put(data, n); }
    void zeros(size_t n);
    // Counting only: n bytes that a writing pass would put.
    void add(uint64_t n) { count_ += n; }

    // A box: 32-bit size, type, body.
    template <class Body>
    void box(uint32_t type, Body&& body)
    {
        if (counting()) {
            add(8);
            body(*this);
            return;
        }
        BoxOut measure;
        body(measure);
        if (measure.status() != MEDIA_OK) return fail(measure.status());
        uint64_t size = 8 + measure.count();
        if (size > 0xFFFFFFFFu) return fail(MEDIA_ERR_UNSUPPORTED);
        u32(uint32_t(size));
        u32(type);
        uint64_t start = count_;
        body(*this);
        if (status_ == MEDIA_OK && count_ - start != size - 8) fail(MEDIA_ERR_UNSUPPORTED);
    }

    // A full box: box header, one byte of version, three of flags, body.
    template <class Body>
    void full_box(uint32_t type, uint8_t version, uint32_t flags, Body&& body)
    {
        box(type, [&](BoxOut& out) {
            out.u32((uint32_t(version) << 24) | (flags & 0xFFFFFF));
            body(out);
        });
    }

    // Writes what is buffered; the status.
    int32_t flush();

private:
    void put(const void* data, size_t n);

    static constexpr size_t kBufferBytes = 65536;
    const _tag_Stream_Sink_* sink_ = nullptr;
    void* handle_ = nullptr;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t fill_ = 0;
    uint64_t count_ = 0;
    int32_t status_ = MEDIA_OK;
};

// Big-endian stores into memory.
inline void store_be32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
inline void store_be64(uint8_t* p, uint64_t v)
{
    store_be32(p, uint32_t(v >> 32));
    store_be32(p + 4, uint32_t(v));
}
inline uint32_t load_be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t load_be64(const uint8_t* p) { return (uint64_t(load_be32(p)) << 32) | load_be32(p + 4); }
