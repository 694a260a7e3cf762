/*
 * Claims a free output name by creating the file itself, trying numbered names in turn.
 */
#include "app/media/output_file.h"

#include <QDir>
#include <QFile>

namespace {
constexpr int kMaxNameTries = 1000;
}

QString reserve_output_file(const QString& folder, const QString& stem, const QString& extension) {
    const QDir dir(folder);
    for (int n = 0; n < kMaxNameTries; ++n) {
        const QString name = n == 0 ? QStringLiteral("%1.%2").arg(stem, extension)
                                    : QStringLiteral("%1_%2.%3").arg(stem).arg(n).arg(extension);
        const QString path = dir.filePath(name);
        QFile file(path);
        // NewOnly fails when the file already exists, so a successful open both tests the name and
        // takes it in one step.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return path;
        // A failure that left no file means the problem is not a taken name, so the remaining
        // tries would fail too; after stem_999 the result is empty.
        if (!file.exists()) return {};   // the folder cannot take files
    }
    return {};
}
