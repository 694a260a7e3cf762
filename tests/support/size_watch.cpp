#include "tests/support/size_watch.h"

#include <sys/stat.h>

#include <chrono>
#include <utility>

namespace testing_support {

SizeWatch::SizeWatch(std::string path) : path_(std::move(path))
{
    thread_ = std::thread([this] {
        while (!stop_) {
            struct stat now {};
            if (::stat(path_.c_str(), &now) == 0 && uint64_t(now.st_size) > largest_) largest_ = uint64_t(now.st_size);
            // A look every half millisecond: a write of a few hundred
            // kilobytes is seen many times on its way.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
}

SizeWatch::~SizeWatch() { stop(); }

uint64_t SizeWatch::stop()
{
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return largest_;
}

}  // namespace testing_support
