/*
 * Turns JSON tables into hashes and looks localised texts up in them. TableStrings reads the
 * English table and the locale's own table once, on its first text() call. Lookups try the
 * locale's table first, then English, then fall back to the key itself.
 */
#include "platform/strings.h"

#include "platform/services.h"
#include "platform/system_log.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <mutex>

namespace platform {

std::optional<StringTable> parse_string_table(const QByteArray& json, QString* error) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
    // A syntax error gives no table, and Qt's description of the error becomes the reason.
    if (parse.error != QJsonParseError::NoError) {
        if (error) *error = parse.errorString();
        return std::nullopt;
    }
    // Valid JSON that is not an object, such as an array, is refused as a whole.
    if (!doc.isObject()) {
        if (error) *error = QStringLiteral("not an object of key -> text");
        return std::nullopt;
    }
    StringTable table;
    const QJsonObject object = doc.object();
    // Members whose values are not strings are dropped one by one. For example, {"a":"x","b":2}
    // gives a table holding only "a".
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString()) table.insert(it.key(), it.value().toString());
    return table;
}

namespace {

class TableStrings final : public Strings {
public:
    TableStrings(QString folder, QLocale locale) : folder_(std::move(folder)), locale_(std::move(locale)) {}

    QString text(const QString& key) const override {
        // call_once runs load() once even when text() is called on several threads at the same
        // time. The tables are mutable because they are filled from this const method, and after
        // that they are only read.
        std::call_once(loaded_, [this] { load(); });
        if (auto it = own_.constFind(key); it != own_.constEnd()) return *it;
        if (auto it = english_.constFind(key); it != english_.constEnd()) return *it;
        return key;
    }

private:
    // Reads <folder>/<name>.json; a missing table is normal for languages
    // without a translation, a broken one is logged.
    bool read(const QString& name, StringTable* table) const {
        QFile file(QDir(folder_).filePath(name + QStringLiteral(".json")));
        // A failed read leaves the table unchanged, so that table stays empty.
        if (!file.open(QIODevice::ReadOnly)) return false;
        QString error;
        auto parsed = parse_string_table(file.readAll(), &error);
        if (!parsed) {
            system_log(QStringLiteral("string table %1 not read: %2").arg(file.fileName(), error));
            return false;
        }
        *table = std::move(*parsed);
        return true;
    }

    void load() const {
        read(QStringLiteral("en"), &english_);
        const QString full = locale_.name();                 // "de_DE"
        const QString language = full.section(u'_', 0, 0);   // "de"
        // For "de_DE", de_DE.json is read first, and de.json only if that read fails. For "en_US",
        // en_US.json is tried, but "en" is not read again. For "en", no own table is read, and
        // English answers alone.
        if (full != QLatin1String("en") && !read(full, &own_) && language != QLatin1String("en"))
            read(language, &own_);
    }

    QString folder_;
    QLocale locale_;
    mutable std::once_flag loaded_;
    mutable StringTable english_, own_;
};

}  // namespace

std::unique_ptr<Strings> make_table_strings(const QString& folder, const QLocale& locale) {
    return std::make_unique<TableStrings>(folder, locale);
}

QString localized(const QString& key) { return services().strings->text(key); }

}  // namespace platform
