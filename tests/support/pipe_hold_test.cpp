// The pipe hold's watch for openers: a thread held in the pipe's open is
// seen, and the path it gave the kernel is read through the kernel, so that
// a path whose memory is gone (its open over, or its page unmapped) is no
// fault of the watcher.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "tests/support/pipe_hold.h"
#include "tests/support/test_support.h"

namespace {

TEST(PipeHold, SeesAnOpenerWhosePathIsNoLongerMapped) {
    testing_support::TempDir dir;
    testing_support::PipeHold hold(dir.file("held"));
    ASSERT_TRUE(hold.ok());
    EXPECT_FALSE(hold.waitForOpener(0)) << "an opener before any thread opens";

    // The opener's path sits on a page of its own, unmapped while the open
    // waits: the kernel copied the path when the call began, but the call's
    // argument still points there.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    ASSERT_LT(hold.path().size(), page);
    void* memory = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    char* path = static_cast<char*>(memory);
    std::memcpy(path, hold.path().c_str(), hold.path().size() + 1);

    std::atomic<ssize_t> read_result{-2};
    std::thread opener([&read_result, path] {
        const int fd = ::open(path, O_RDONLY);
        char byte = 0;
        read_result = fd >= 0 ? ::read(fd, &byte, 1) : -1;
        if (fd >= 0) ::close(fd);
    });
    const bool seen = hold.waitForOpener();
    const bool unmapped = seen && ::munmap(memory, page) == 0;
    const bool seen_unmapped = unmapped && hold.waitForOpener(0);
    hold.letGo();
    opener.join();
    if (!unmapped) ::munmap(memory, page);

    EXPECT_TRUE(seen) << "the opener was not seen";
    EXPECT_TRUE(unmapped);
    EXPECT_TRUE(seen_unmapped) << "the opener was not seen once its path was unmapped";
    EXPECT_EQ(read_result, 0) << "the opener was let go to the pipe's end";
}

}  // namespace
