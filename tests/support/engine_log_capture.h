// Collects the library log of the engine into a text, for in-process tests.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace engine_test {

// Routes libavutil's log into one process-wide text while an instance lives. The text and mutex
// are function statics shared by all instances, so constructing a new one clears what earlier ones
// gathered.
class LogCapture {
public:
    LogCapture() {
        std::lock_guard<std::mutex> lock(mutex());
        text().clear();
        // Debug level so that debug messages reach the callback as well.
        av_log_set_level(AV_LOG_DEBUG);
        av_log_set_callback(&LogCapture::callback);
    }
    // Puts back libavutil's default printer; the gathered text stays until the next construction
    // or clear().
    ~LogCapture() { av_log_set_callback(av_log_default_callback); }

    std::string str() const {
        std::lock_guard<std::mutex> lock(mutex());
        return text();
    }
    bool contains(const std::string& s) const { return str().find(s) != std::string::npos; }
    size_t count(const std::string& s) const {
        const std::string t = str();
        size_t n = 0;
        // Searching resumes one past each match, so overlaps count: "aa" occurs twice in "aaa".
        for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + 1)) n++;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex());
        text().clear();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::string& text() {
        static std::string t;
        return t;
    }
    static void callback(void*, int level, const char* fmt, va_list vl) {
        // Messages above the current level are dropped.
        if (level > av_log_get_level()) return;
        char buf[4096];
        // Formatting happens before taking the lock, keeping it short; vsnprintf truncates a
        // message longer than 4095 characters.
        vsnprintf(buf, sizeof(buf), fmt, vl);
        std::lock_guard<std::mutex> lock(mutex());
        text() += buf;
    }
};

}  // namespace engine_test
