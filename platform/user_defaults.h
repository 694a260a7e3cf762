// User defaults: small named settings kept between runs ("key_volume",
// "key_output"). The system store is QSettings; tests use the in-memory one.
#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>

namespace platform {

inline constexpr char kVolumeKey[] = "key_volume";   // initial playback volume, read only
inline constexpr char kOutputKey[] = "key_output";   // conversion output folder

class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    virtual QVariant value(const QString& key) const = 0;   // invalid when absent
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;

    // The value as a float; 0 when absent or not a number.
    float floatForKey(const QString& key) const;
    // The value as text; a null string when absent or not text.
    QString stringForKey(const QString& key) const;
};

// QSettings of the application (organisation and application "panoview").
std::unique_ptr<UserDefaults> make_settings_defaults();
// QSettings in an INI file of its own (tests, or a chosen place).
std::unique_ptr<UserDefaults> make_settings_defaults(const QString& ini_path);

class MemoryDefaults final : public UserDefaults {
public:
    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    mutable std::mutex mutex_;
    QHash<QString, QVariant> values_;
};

}  // namespace platform
