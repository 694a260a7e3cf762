// Decoded video pictures in BGRA (8 bits per channel, blue first), handed
// from the decoder to the render thread. Buffers come from a pool and go back
// to it when the last reference is dropped, so that playing allocates no
// picture memory once the pool has its buffers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class PixelBufferPool;
struct PixelBufferHome;

class PixelBuffer {
public:
    int width() const { return width_; }
    int height() const { return height_; }
    int bytesPerRow() const { return bytes_per_row_; }
    const uint8_t* data() const { return data_.get(); }
    uint8_t* data() { return data_.get(); }
    // Position of the picture on the item's timeline, seconds.
    double time() const { return time_; }
    double duration() const { return duration_; }
    // The seek the picture belongs to, and whether it is that seek's first.
    int serial() const { return serial_; }
    bool firstAfterSeek() const { return seek_frame_; }

    // Set by the decoder before the picture is queued.
    void place(double time, double duration, int serial, bool first_after_seek) {
        time_ = time;
        duration_ = duration;
        serial_ = serial;
        seek_frame_ = first_after_seek;
    }

private:
    friend class PixelBufferRef;
    friend class PixelBufferPool;
    friend struct PixelBufferHome;

    struct FreeBytes {
        void operator()(uint8_t* p) const;
    };

    PixelBuffer(int width, int height);

    int width_, height_, bytes_per_row_;
    std::unique_ptr<uint8_t, FreeBytes> data_;
    double time_ = 0.0, duration_ = 0.0;
    int serial_ = 0;             // the seek the picture belongs to
    bool seek_frame_ = false;    // the first picture after a seek
    std::atomic<int> refs_{0};
    std::shared_ptr<PixelBufferHome> home_;   // set while handed out
};

// A counted reference; the last one gives the buffer back to its pool.
class PixelBufferRef {
public:
    PixelBufferRef() = default;
    PixelBufferRef(const PixelBufferRef& other);
    PixelBufferRef(PixelBufferRef&& other) noexcept : buffer_(other.buffer_) { other.buffer_ = nullptr; }
    PixelBufferRef& operator=(PixelBufferRef other) noexcept;
    ~PixelBufferRef() { reset(); }

    void reset();
    PixelBuffer* get() const { return buffer_; }
    PixelBuffer* operator->() const { return buffer_; }
    PixelBuffer& operator*() const { return *buffer_; }
    explicit operator bool() const { return buffer_ != nullptr; }

private:
    friend class PixelBufferPool;
    explicit PixelBufferRef(PixelBuffer* adopted) : buffer_(adopted) {}
    PixelBuffer* buffer_ = nullptr;
};

class PixelBufferPool {
public:
    // Keeps at most `keep` free buffers.
    explicit PixelBufferPool(size_t keep = 8);
    // A buffer of this size: a free one when there is one, else a new one.
    // Sizes must be positive; rows are 64-byte aligned.
    PixelBufferRef take(int width, int height);
    size_t made() const;   // buffers allocated so far

private:
    std::shared_ptr<PixelBufferHome> home_;
};
