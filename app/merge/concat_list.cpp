/*
 * Writes the merge list: it checks each clip's local path, quotes it into a "file '...'" line, and
 * writes the text through QSaveFile, which commits only a full write.
 */
#include "app/merge/concat_list.h"

#include <QFile>
#include <QSaveFile>

bool has_control_characters(const QString& path) {
    for (const QChar c : path)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
    return false;
}

QString concat_list_text(const QStringList& paths) {
    QString text;
    for (const QString& path : paths) {
        QString quoted = path;
        // O'Neil becomes 'O'\''Neil' in the line.
        quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        text += QStringLiteral("file '%1'\n").arg(quoted);
    }
    return text;
}

bool write_concat_list(const QString& listPath, const std::vector<QUrl>& clips) {
    QStringList paths;
    for (const QUrl& clip : clips) {
        // One non-local or unusable clip fails the whole list before any file is touched.
        if (!clip.isLocalFile()) return false;
        const QString path = clip.toLocalFile();
        if (path.isEmpty() || has_control_characters(path)) return false;
        paths << path;
    }
    QFile::remove(listPath);
    QSaveFile file(listPath);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = concat_list_text(paths).toUtf8();
    // On a short write, cancelWriting() discards the temporary file, so no partial list is
    // committed.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
