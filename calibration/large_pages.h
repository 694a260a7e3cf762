// Large tables and pictures (stitch maps and plans, the frame re-laid for
// sampling, the photo converter's pictures) ask Linux for large pages before
// their memory is first written, so that reads spread over many megabytes
// do not miss the address translation caches on almost every row, and have
// their pages made in one request rather than one fault per page (each a
// trap, on a virtual machine an expensive one). Hints: the system may
// ignore them.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Asks for large pages under the whole pages of [start, start + bytes), and
// (unless `now` is false) for the pages to be made at once, when the range
// is large enough to gain from them.
void ask_large_pages(const void* start, size_t bytes, bool now = true);

// Sizes v to n copies of value, asking for large pages before the memory is
// first written.
template <typename T>
void assign_on_large_pages(std::vector<T>& v, size_t n, const T& value = T{}) {
    v.clear();
    v.reserve(n);
    ask_large_pages(v.data(), n * sizeof(T));
    v.assign(n, value);
}

// A table of n trivially copyable values, starting on a cache line, whose
// memory is asked for as above and left as the system gives it (zero for
// large tables, unset for small ones): for tables that are written whole
// before they are read.
// Throws std::bad_alloc when memory runs out.
template <typename T>
class LargeArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    LargeArray() = default;
    // `now`: the pages are made at once (for tables written right away);
    // false leaves them to be made as the table is first written.
    explicit LargeArray(size_t n, bool now = true)
        : data_(static_cast<T*>(::operator new(n * sizeof(T), kAlignment))), size_(n) {
        ask_large_pages(data_, n * sizeof(T), now);
    }
    LargeArray(LargeArray&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
    LargeArray& operator=(LargeArray&& o) noexcept {
        if (this != &o) {
            ::operator delete(data_, kAlignment);
            data_ = std::exchange(o.data_, nullptr);
            size_ = std::exchange(o.size_, 0);
        }
        return *this;
    }
    LargeArray(const LargeArray&) = delete;
    LargeArray& operator=(const LargeArray&) = delete;
    ~LargeArray() { ::operator delete(data_, kAlignment); }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

private:
    // Whole cache lines from the start, for stores that fill lines at once.
    static constexpr std::align_val_t kAlignment{64};
    T* data_ = nullptr;
    size_t size_ = 0;
};
