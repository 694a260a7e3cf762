#include "app/player/pixel_buffer.h"

#include "platform/large_memory.h"

// The pool's shared part: free buffers wait here; a handed-out buffer keeps
// it alive, so buffers may outlive the pool object.
struct PixelBufferHome {
    std::mutex mutex;
    std::vector<std::unique_ptr<PixelBuffer>> free;
    size_t keep = 8;
    size_t made = 0;

    void giveBack(PixelBuffer* buffer) {
        std::unique_ptr<PixelBuffer> owned(buffer);
        std::lock_guard lock(mutex);
        if (free.size() < keep) free.push_back(std::move(owned));
    }
};

void PixelBuffer::FreeBytes::operator()(uint8_t* p) const { platform::free_large(p); }

PixelBuffer::PixelBuffer(int width, int height)
    : width_(width), height_(height), bytes_per_row_((width * 4 + 63) / 64 * 64) {
    const size_t bytes = size_t(bytes_per_row_) * size_t(height_);
    // A 4K picture is 30 MB: its first writes cost far fewer faults in
    // memory meant for large pictures.
    data_.reset(static_cast<uint8_t*>(platform::allocate_large(bytes)));
}

PixelBufferRef::PixelBufferRef(const PixelBufferRef& other) : buffer_(other.buffer_) {
    if (buffer_) buffer_->refs_.fetch_add(1, std::memory_order_relaxed);
}

PixelBufferRef& PixelBufferRef::operator=(PixelBufferRef other) noexcept {
    std::swap(buffer_, other.buffer_);
    return *this;
}

void PixelBufferRef::reset() {
    PixelBuffer* b = buffer_;
    buffer_ = nullptr;
    if (!b || b->refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::shared_ptr<PixelBufferHome> home = std::move(b->home_);
    home->giveBack(b);
}

PixelBufferPool::PixelBufferPool(size_t keep) : home_(std::make_shared<PixelBufferHome>()) {
    home_->keep = keep;
}

PixelBufferRef PixelBufferPool::take(int width, int height) {
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(home_->mutex);
        auto& free = home_->free;
        for (auto it = free.begin(); it != free.end(); ++it) {
            if ((*it)->width_ == width && (*it)->height_ == height) {
                buffer = std::move(*it);
                free.erase(it);
                break;
            }
        }
        if (!buffer) {
            // Buffers of another size are of no further use once the size changed.
            free.clear();
            ++home_->made;
        }
    }
    if (!buffer) {
        buffer.reset(new PixelBuffer(width, height));
        if (!buffer->data_) return {};
    }
    buffer->place(0.0, 0.0, 0, false);
    buffer->refs_.store(1, std::memory_order_relaxed);
    buffer->home_ = home_;
    return PixelBufferRef(buffer.release());
}

size_t PixelBufferPool::made() const {
    std::lock_guard lock(home_->mutex);
    return home_->made;
}
