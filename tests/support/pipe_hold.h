// A named pipe standing where a file is read, to hold a reader where a test
// wants it: whoever opens (or, once the test has opened its writer end,
// reads) the path waits until the test lets go, and the test can tell when
// the reader has begun. Every reader that opens the path after letGo() finds
// it empty.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace testing_support {

class PipeHold {
public:
    explicit PipeHold(const std::string& path);
    ~PipeHold();   // lets go, and stops answering new readers
    PipeHold(const PipeHold&) = delete;
    PipeHold& operator=(const PipeHold&) = delete;

    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }
    // Waits until a reader has the pipe open; false after the timeout. The
    // reader's open returns then, its reads wait.
    bool waitForReader(int timeout_ms = 10000);
    // Waits until a thread of this process is held opening the pipe (its
    // open waits for a writer, which does not come before letGo()); false
    // after the timeout.
    bool waitForOpener(int timeout_ms = 10000) const;
    // The reader's reads end; readers opening the pipe from now on find it
    // at its end at once (until the hold goes).
    void letGo();

private:
    std::string path_;
    bool ok_ = false;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread answering_;
};

}  // namespace testing_support
