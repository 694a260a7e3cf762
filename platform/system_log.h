// The system log: the few lines the application writes about itself (player
// status, display-link failures, shader messages, conversion results).
#pragma once

#include <QString>
#include <QStringList>

#include <mutex>

namespace platform {

class SystemLog {
public:
    virtual ~SystemLog() = default;
    virtual void write(const QString& line) = 0;   // any thread
};

// Writes each line to standard error with the program's name in front.
SystemLog& stderr_log();

// Keeps every line, for tests.
class RecordingLog final : public SystemLog {
public:
    void write(const QString& line) override;
    QStringList lines() const;
    int count(const QString& line) const;   // lines equal to `line`

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

// Writes a line through the current services (platform/services.h).
void system_log(const QString& line);

}  // namespace platform
