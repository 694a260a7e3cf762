// A folder whose file system runs out of room: for the tests of what the
// program does when a write fails half way (a full disk).
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace testing_support {

// A fresh folder on a tmpfs of `bytes` when this process may mount one
// (root); otherwise a plain folder, and the room is stood for by a file-size
// limit (RLIMIT_FSIZE with SIGXFSZ ignored, so a write past it fails with
// EFBIG instead of ending the process): child processes get it through
// wrap(), this process through FileSizeLimit around the writes under test.
class SmallDisk {
public:
    explicit SmallDisk(uint64_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // The folder (on the tmpfs when mounted).
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    bool mounted() const { return mounted_; }
    uint64_t bytes() const { return bytes_; }
    // "tmpfs of N bytes" or "file-size limit of N bytes", for messages.
    std::string describe() const;
    // argv run so that its writes meet the full disk: unchanged on a tmpfs,
    // else under a shell that ignores SIGXFSZ and sets the file-size limit
    // before it runs the program.
    std::vector<std::string> wrap(const std::vector<std::string>& argv) const;

private:
    TempDir base_;
    std::string path_;
    uint64_t bytes_;
    bool mounted_ = false;
};

// This process may write no file past `bytes` (soft RLIMIT_FSIZE) while the
// object lives; SIGXFSZ is ignored meanwhile. Inactive (does nothing) when
// `active` is false, for a SmallDisk that has its tmpfs.
class FileSizeLimit {
public:
    FileSizeLimit(uint64_t bytes, bool active);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    bool active_;
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

}  // namespace testing_support
