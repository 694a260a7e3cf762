/*
 * Keeps user preferences by key, either in a QSettings store (the platform's own or an INI file at
 * a given path) or in memory, each store behind its own mutex. Writes and removals on the settings
 * store are synced at once. The typed readers on the base class go through value(), so they work
 * the same over either store, and they turn a missing or unconvertible value into 0 or an empty
 * string.
 */
#include "platform/user_defaults.h"

#include <QSettings>

namespace platform {

namespace {

class SettingsDefaults final : public UserDefaults {
public:
    explicit SettingsDefaults(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}

    QVariant value(const QString& key) const override {
        std::lock_guard lock(mutex_);
        return settings_->value(key);
    }
    void setValue(const QString& key, const QVariant& value) override {
        std::lock_guard lock(mutex_);
        settings_->setValue(key, value);
        settings_->sync();
    }
    void remove(const QString& key) override {
        std::lock_guard lock(mutex_);
        settings_->remove(key);
        settings_->sync();
    }

private:
    mutable std::mutex mutex_;   // one QSettings object is not safe across threads
    std::unique_ptr<QSettings> settings_;
};

}  // namespace

float UserDefaults::floatForKey(const QString& key) const {
    bool ok = false;
    // toFloat clears ok for a missing key or for text that is not a number, so both read as 0.
    const float v = value(key).toFloat(&ok);
    return ok ? v : 0.0f;
}

QString UserDefaults::stringForKey(const QString& key) const {
    const QVariant v = value(key);
    // The INI store gives every value back as text; a list or a map is not text.
    if (v.typeId() != QMetaType::QString && v.typeId() != QMetaType::QByteArray) return {};
    return v.toString();
}

// The platform's native settings store, under organisation and application name panoview.
std::unique_ptr<UserDefaults> make_settings_defaults() {
    return std::make_unique<SettingsDefaults>(
        std::make_unique<QSettings>(QStringLiteral("panoview"), QStringLiteral("panoview")));
}

std::unique_ptr<UserDefaults> make_settings_defaults(const QString& ini_path) {
    return std::make_unique<SettingsDefaults>(
        std::make_unique<QSettings>(ini_path, QSettings::IniFormat));
}

QVariant MemoryDefaults::value(const QString& key) const {
    std::lock_guard lock(mutex_);
    return values_.value(key);
}

void MemoryDefaults::setValue(const QString& key, const QVariant& value) {
    std::lock_guard lock(mutex_);
    values_.insert(key, value);
}

void MemoryDefaults::remove(const QString& key) {
    std::lock_guard lock(mutex_);
    values_.remove(key);
}

}  // namespace platform
