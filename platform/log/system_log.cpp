/*
 * Writes log lines either to standard error with a panoview prefix or, for tests, into a list that
 * can be read back and counted; system_log() goes through the log the current services hold.
 */
#include "platform/system_log.h"

#include "platform/services.h"

#include <cstdio>

namespace platform {

namespace {

class StderrLog final : public SystemLog {
public:
    void write(const QString& line) override {
        // Converted before taking the lock, so the lock covers only the write.
        const QByteArray text = line.toUtf8();
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "panoview: %s\n", text.constData());
    }

private:
    std::mutex mutex_;   // keeps lines from different threads apart
};

}  // namespace

SystemLog& stderr_log() {
    static StderrLog log;
    return log;
}

void RecordingLog::write(const QString& line) {
    std::lock_guard lock(mutex_);
    lines_.append(line);
}

QStringList RecordingLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

int RecordingLog::count(const QString& line) const {
    std::lock_guard lock(mutex_);
    return int(lines_.count(line));
}

void system_log(const QString& line) { services().log->write(line); }

}  // namespace platform
