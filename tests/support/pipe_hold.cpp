#include "tests/support/pipe_hold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_support {

PipeHold::PipeHold(const std::string& path) : path_(path) { ok_ = ::mkfifo(path.c_str(), 0600) == 0; }

PipeHold::~PipeHold() {
    letGo();
    // Readers still on their way in get their writer before the answers end.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end && waitForOpener(0))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

namespace {

std::string read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

// Whether the text at `address` in this process is `path`. The address is
// another thread's system call argument: its call may have returned since,
// and the text been freed or its page unmapped. The kernel copies the bytes,
// and answers a page that is no longer there with an error where a plain
// read would fault.
bool path_at(unsigned long long address, const std::string& path) {
    std::string text(path.size() + 1, '\x01');
    iovec local{text.data(), text.size()};
    iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(address)), text.size()};
    if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(text.size())) return false;
    return text.back() == '\0' && text.compare(0, path.size(), path) == 0;
}

// A thread waiting in the pipe's open: its system call (openat) with the
// path it was given, or where it sleeps (wait_for_partner), for kernels that
// do not show the call.
bool opening(const std::filesystem::path& task, const std::string& path) {
    std::istringstream call(read_small_file(task / "syscall"));
    long number = -1;
    std::string dir, name;
    if (call >> number && number == SYS_openat && call >> dir >> name) {
        char* end = nullptr;
        const unsigned long long address = std::strtoull(name.c_str(), &end, 16);
        if (end != name.c_str() && *end == '\0' && address != 0 && path_at(address, path)) return true;
    }
    return read_small_file(task / "wchan") == "wait_for_partner";
}

}  // namespace

bool PipeHold::waitForOpener(int timeout_ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
            if (ok_ && opening(task.path(), path_)) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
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
