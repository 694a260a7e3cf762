// Localised strings: one JSON table per language (an object of key -> text)
// in the application's resources. The user's language is looked up first,
// then English; a key found in neither is shown as the key itself.
#pragma once

#include <QHash>
#include <QLocale>
#include <QString>

#include <memory>
#include <optional>

namespace platform {

class Strings {
public:
    virtual ~Strings() = default;
    virtual QString text(const QString& key) const = 0;
};

using StringTable = QHash<QString, QString>;

// Parses one table. Members whose value is not text are skipped; text that is
// not a JSON object gives no table and a reason.
std::optional<StringTable> parse_string_table(const QByteArray& json, QString* error = nullptr);

// Tables named <language>.json in `folder` (a resource folder such as
// ":/strings" or a directory): "en.json" and the locale's own, tried as
// "de_DE.json" then "de.json". Tables are read on first use.
std::unique_ptr<Strings> make_table_strings(const QString& folder = QStringLiteral(":/strings"),
                                            const QLocale& locale = QLocale());

// Through the current services (platform/services.h).
QString localized(const QString& key);

}  // namespace platform
