// Small helpers for the test programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// A private temporary folder (mode 0700), removed with its contents at scope end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int status = -1;       // exit status, or 128 + signal
    std::string out;       // standard output
    std::string err;       // standard error
    double cpu_seconds = 0;   // the child's processor time (user + system)
    int64_t peak_rss_kb = 0;  // the child's largest resident size
};

// Runs a program without a shell. A bare name is looked up first in the
// build's bin folder (PANOVIEW_BIN), then on PATH. Extra environment entries
// ("NAME=value") are added to the child's environment, replacing inherited
// entries of the same name.
CommandResult run(const std::vector<std::string>& argv,
                  const std::vector<std::string>& extra_env = {});

// Runs argv (as run() does) with its address space limited to limit_kb
// kilobytes (the shell's ulimit -v), so that a large allocation fails.
CommandResult run_with_address_limit(const std::vector<std::string>& argv, int64_t limit_kb);

// Why an address-space limit cannot be tried in this build, or "" when it
// can: the sanitizers reserve far more address space than any limit leaves,
// and their allocator ends the program on a failed allocation instead of
// letting it throw.
std::string address_limit_unavailable();

// Full path of one of our own programs in the build's bin folder.
std::string bin(const std::string& name);

// True when a program of that name is on PATH.
bool have_program(const std::string& name);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
void write_file(const std::string& path, const std::string& text);

}  // namespace testing_support
