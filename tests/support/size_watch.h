// A file's size watched from a thread of its own while the work under test
// writes it: for tests that must tell a file that grew and was removed
// again from one that was never written.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace testing_support {

class SizeWatch {
public:
    // Starts watching at once; the file need not exist yet.
    explicit SizeWatch(std::string path);
    ~SizeWatch();   // stops
    SizeWatch(const SizeWatch&) = delete;
    SizeWatch& operator=(const SizeWatch&) = delete;

    // Stops watching and returns the largest size the file had at any look
    // (0 when it never existed).
    uint64_t stop();

private:
    std::string path_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> largest_{0};
    std::thread thread_;
};

}  // namespace testing_support
