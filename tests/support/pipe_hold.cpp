#include "tests/support/pipe_hold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace testing_support {

PipeHold::PipeHold(const std::string& path) : path_(path) { ok_ = ::mkfifo(path.c_str(), 0600) == 0; }

PipeHold::~PipeHold() {
    letGo();
    stop_ = true;
    if (answering_.joinable()) answering_.join();
}

bool PipeHold::waitForReader(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (ok_ && std::chrono::steady_clock::now() < end) {
        // A writer end opens without waiting only when a reader is there.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd_ >= 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void PipeHold::letGo() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!ok_ || answering_.joinable()) return;
    // A reader that opens the pipe again waits for a writer: one comes and
    // goes at once, so that the reader sees the end.
    answering_ = std::thread([this] {
        while (!stop_) {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

}  // namespace testing_support
