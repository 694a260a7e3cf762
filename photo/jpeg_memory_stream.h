// A stream in memory for the codec's stream callback: pass the object as the
// stream handle and jpeg_memory_stream_io as the callback.
//
// A stream made over caller bytes reads them (without copying) and refuses
// writes; a stream made empty owns its bytes and grows as it is written.
// Reads, writes and seeks follow the standard file functions: reading stops
// at the end, writing past the end extends the stream (a gap reads as zeros),
// and a seek to a negative position fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class JpegMemoryStream {
public:
    JpegMemoryStream() = default;  // empty and writable
    JpegMemoryStream(const void* data, size_t size);

    const uint8_t* data() const { return view_ ? view_ : owned_.data(); }
    size_t size() const { return view_ ? view_size_ : owned_.size(); }
    int64_t position() const { return pos_; }

    // What a test may want to provoke or observe.
    void set_seekable(bool seekable) { seekable_ = seekable; }
    void set_write_limit(int64_t bytes) { write_limit_ = bytes; }  // writes stop there
    int64_t bytes_read() const { return bytes_read_; }
    int64_t seeks() const { return seeks_; }

    long read(void* buffer, int32_t count);
    long write(const void* buffer, int32_t count);
    long seek(int32_t whence, int64_t offset);
    long tell() const { return seekable_ ? static_cast<long>(pos_) : -1; }

private:
    const uint8_t* view_ = nullptr;
    size_t view_size_ = 0;
    std::vector<uint8_t> owned_;
    int64_t pos_ = 0;
    bool seekable_ = true;
    int64_t write_limit_ = INT64_MAX;
    int64_t bytes_read_ = 0;
    int64_t seeks_ = 0;
};

// The stream callback for a JpegMemoryStream handle (operations of
// JpegStreamOp in photo/jpeg_codec.h).
long jpeg_memory_stream_io(int operation, void* handle, void* request);
