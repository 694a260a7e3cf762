// A named pipe standing where a file is read, to hold a reader where a test
// wants it: whoever opens and reads the path waits until the test lets go,
// and the test knows when the reader has begun (its writer end opens then).
// Every reader that opens the path after letGo() finds it empty.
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
    // Waits until a reader has the pipe open; false after the timeout.
    bool waitForReader(int timeout_ms = 10000);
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
