/*
 * Resolves the calibration key from, in order, a value set at runtime, an environment variable and
 * a per-user key file, each accepted only as exactly kCalibKeySize printable ASCII characters. The
 * set value lives in file-scope storage guarded by key_mutex, while the environment and the file
 * are consulted outside the lock. Each kind of problem is reported to standard error at most once
 * per process through its own atomic flag. The read buffer of the key file is zeroed after use.
 */
#include "calibration/block/calib_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex key_mutex;
bool key_is_set = false;
uint8_t key_setting[kCalibKeySize];

std::atomic<bool> warned_missing{false};
std::atomic<bool> warned_environment{false};
std::atomic<bool> warned_file_mode{false};
std::atomic<bool> warned_file_content{false};

// Writes a warning once per process. The texts never contain the key.
void warn_once(std::atomic<bool>& flag, const std::string& text) {
    // exchange returns the previous value, so only the first caller to flip the flag prints, even
    // when threads race.
    if (!flag.exchange(true)) std::fprintf(stderr, "panoview: %s\n", text.c_str());
}

bool valid_key(const char* text, size_t length) {
    if (!text || length != kCalibKeySize) return false;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The accepted range 0x20 to 0x7E includes the space character.
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

void wipe(void* p, size_t n) {
    volatile auto* v = static_cast<volatile unsigned char*>(p);
    while (n--) *v++ = 0;
}

std::string key_file_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME is used only when it is an absolute path; otherwise HOME is tried, and with
    // neither an empty path means no key file.
    if (xdg && *xdg == '/') return std::string(xdg) + "/panoview/calibration.key";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.config/panoview/calibration.key";
    return {};
}

// Reads the key file: a regular file of 16 characters and at most one
// trailing newline ("\n" or "\r\n"). Reads no more than a few bytes.
bool read_key_file(uint8_t key[kCalibKeySize]) {
    const std::string path = key_file_path();
    if (path.empty()) return false;
    // Non-blocking, so that a FIFO in place of the file cannot stall the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    if (st.st_mode & (S_IRGRP | S_IROTH)) {
        warn_once(warned_file_mode, "the calibration key file " + path +
                                        " can be read by other users; restrict it with chmod 600");
    }
    // Room for 16 characters, "\r\n" and one spare byte: the loop fills all 19 bytes only when the
    // file is too long, and the got check below rejects that case.
    char buffer[kCalibKeySize + 3];
    size_t got = 0;
    while (got < sizeof(buffer)) {
        const ssize_t n = ::read(fd, buffer + got, sizeof(buffer) - got);
        // A read interrupted by a signal is retried; an error, end of file or a full buffer ends
        // the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    size_t length = got;
    // "\n" is stripped first and then "\r", so "\r\n", "\n" and a lone trailing "\r" are all
    // removed.
    if (length > 0 && buffer[length - 1] == '\n') --length;
    if (length > 0 && buffer[length - 1] == '\r') --length;
    // Seventeen characters and a newline give got 18 and length 17, which valid_key rejects; the
    // key itself is not included in the warning.
    const bool ok = got < sizeof(buffer) && valid_key(buffer, length);
    if (ok) {
        std::memcpy(key, buffer, kCalibKeySize);
    } else {
        warn_once(warned_file_content, "the calibration key file " + path +
                                           " does not hold 16 printable ASCII characters; ignored");
    }
    wipe(buffer, sizeof(buffer));
    return ok;
}

}  // namespace

int calib_set_key(const char* key) {
    std::lock_guard lock(key_mutex);
    if (!key) {
        key_is_set = false;
        wipe(key_setting, sizeof(key_setting));
        return 0;
    }
    // strlen requires a NUL-terminated string of exactly 16 characters; a refused key leaves the
    // stored setting untouched.
    if (!valid_key(key, std::strlen(key))) return -1;
    std::memcpy(key_setting, key, kCalibKeySize);
    key_is_set = true;
    return 0;
}

bool calib_get_key(uint8_t key[kCalibKeySize]) {
    {
        // The lock is held only while the stored key is copied.
        std::lock_guard lock(key_mutex);
        if (key_is_set) {
            std::memcpy(key, key_setting, kCalibKeySize);
            return true;
        }
    }
    // An empty variable is passed over without a warning; a non-empty invalid one warns and falls
    // through to the key file.
    if (const char* env = std::getenv(kCalibKeyEnvironment); env && *env) {
        if (valid_key(env, std::strlen(env))) {
            std::memcpy(key, env, kCalibKeySize);
            return true;
        }
        warn_once(warned_environment, std::string(kCalibKeyEnvironment) +
                                          " does not hold 16 printable ASCII characters; ignored");
    }
    if (read_key_file(key)) return true;
    // Also reached when the key file exists but was rejected, which has already warned separately.
    warn_once(warned_missing, "the calibration key is not configured; camera files are read as uncalibrated");
    return false;
}
