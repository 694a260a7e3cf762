// A planar 4:2:0 picture in one block of the system heap: the luma plane of
// width x height bytes, then the blue-difference and the red-difference
// planes of (width / 2) x (height / 2) bytes each, every row packed at its
// plane's width. Width and height are even.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

class Picture420 {
public:
    // Makes a cleared picture: luma 0, chroma 128 (black); or, `cleared`
    // false, one whose bytes are left unset for a writer that sets every
    // one. False, leaving the picture empty, for sizes that are odd, not
    // positive or above kPhotoMaxPixels, or when memory runs out.
    bool allocate(int width, int height, bool cleared = true);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return !bytes_; }

    uint8_t* y() { return bytes_.get(); }
    uint8_t* u() { return bytes_.get() + luma_size(); }
    uint8_t* v() { return bytes_.get() + luma_size() + chroma_size(); }
    const uint8_t* data() const { return bytes_.get(); }
    const uint8_t* y() const { return bytes_.get(); }
    const uint8_t* u() const { return bytes_.get() + luma_size(); }
    const uint8_t* v() const { return bytes_.get() + luma_size() + chroma_size(); }

    size_t luma_size() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }
    size_t chroma_size() const { return luma_size() / 4; }
    size_t size() const { return luma_size() + 2 * chroma_size(); }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> bytes_;
    int width_ = 0, height_ = 0;
};
