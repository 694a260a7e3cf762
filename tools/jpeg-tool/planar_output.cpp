// Writing the planar output band by band.
#include "tools/jpeg-tool/planar_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

PlanarOutput::~PlanarOutput() {
    if (fd_ >= 0) ::close(fd_);
}

bool PlanarOutput::open(const char* path, int planes, const int64_t width[3], const int64_t height[3]) {
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return false;
    planes_ = planes;
    int64_t offset = 0;
    for (int c = 0; c < planes; ++c) {
        width_[c] = width[c];
        height_[c] = height[c];
        offset_[c] = offset;
        offset += width[c] * height[c];
    }
    // A pipe or a terminal refuses positioned writes.
    seekable_ = ::lseek(fd_, 0, SEEK_CUR) >= 0;
    if (!seekable_)
        for (int c = 0; c < planes; ++c) kept_[c].resize(static_cast<size_t>(width[c] * height[c]));
    return true;
}

bool PlanarOutput::write_at(const uint8_t* data, int64_t bytes, int64_t offset) {
    while (bytes > 0) {
        const ssize_t n = seekable_ ? ::pwrite(fd_, data, static_cast<size_t>(bytes), offset)
                                    : ::write(fd_, data, static_cast<size_t>(bytes));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        bytes -= n;
        offset += n;
    }
    return true;
}

bool PlanarOutput::put(int plane, int64_t first, int64_t rows, const uint8_t* data) {
    if (plane < 0 || plane >= planes_ || first < 0 || rows < 0 || first + rows > height_[plane]) {
        errno = EINVAL;
        return false;
    }
    const int64_t bytes = rows * width_[plane];
    if (!seekable_) {
        std::memcpy(kept_[plane].data() + first * width_[plane], data, static_cast<size_t>(bytes));
        return true;
    }
    return write_at(data, bytes, offset_[plane] + first * width_[plane]);
}

bool PlanarOutput::close() {
    if (fd_ < 0) {
        errno = EBADF;
        return false;
    }
    bool ok = true;
    if (!seekable_)
        for (int c = 0; c < planes_ && ok; ++c)
            ok = write_at(kept_[c].data(), static_cast<int64_t>(kept_[c].size()), offset_[c]);
    const int fd = fd_;
    fd_ = -1;
    const int saved = errno;
    if (::close(fd) != 0 && ok) return false;
    if (!ok) errno = saved;
    return ok;
}
