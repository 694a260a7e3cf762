#include "app/convert/output_name.h"

#include <QDir>
#include <QFileInfo>

namespace app {

QString output_name_candidate(const QString& sourceName, int n) {
    // Media are recognised by an extension, so a name holds a "."; one that
    // does not still gets the counter, so that the search ends on a free name.
    if (!sourceName.contains(QLatin1Char('.'))) return sourceName + QStringLiteral("_QRVEX_%1").arg(n);
    QString name = sourceName;
    name.replace(QLatin1Char('.'), QStringLiteral("_QRVEX_%1.").arg(n));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && name.mid(dot + 1).toLower() == QLatin1String("mov"))
        name = name.left(dot + 1) + QStringLiteral("mp4");
    return name;
}

QString free_output_name(const QString& folder, const QString& sourceName) {
    const QDir dir(folder);
    for (int n = 0;; ++n) {
        const QString candidate = output_name_candidate(sourceName, n);
        if (!QFileInfo::exists(dir.filePath(candidate))) return candidate;
    }
}

}  // namespace app
