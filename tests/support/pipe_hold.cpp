#include "tests/support/pipe_hold.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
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

// A thread waiting in the pipe's open: the kernel shows where it sleeps
// (wait_for_partner), or, where it hides that, its system call (openat) with
// the path it was given, which is this process's own memory.
bool opening(const std::filesystem::path& task, const std::string& path) {
    if (read_small_file(task / "wchan") == "wait_for_partner") return true;
    std::istringstream call(read_small_file(task / "syscall"));
    long number = -1;
    std::string dir, name;
    if (!(call >> number) || number != SYS_openat || !(call >> dir >> name)) return false;
    const auto* text = reinterpret_cast<const char*>(std::stoull(name, nullptr, 16));
    return text && path == text;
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
