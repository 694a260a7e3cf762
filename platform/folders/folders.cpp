/*
 * Provides the user's Documents folder and a private temporary folder for this process. The
 * temporary folder is made on first request and kept for the life of the SystemFolders object,
 * which removes it recursively. A failure is logged and reported as an empty path, and the next
 * request tries again.
 */
#include "platform/folders.h"

#include "platform/system_log.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

std::unique_ptr<PrivateTempFolder> PrivateTempFolder::create(const QString& parent, QString* error) {
    // mkdtemp makes the folder with mode 0700 and a name no other process has.
    QByteArray pattern = QFile::encodeName(QDir(parent).filePath(QStringLiteral("panoview-XXXXXX")));
    if (!mkdtemp(pattern.data())) {
        // The reason mkdtemp failed goes to the caller as text.
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    // Make sure of the mode whatever the process's file mode mask.
    chmod(pattern.constData(), S_IRWXU);
    return std::unique_ptr<PrivateTempFolder>(new PrivateTempFolder(QFile::decodeName(pattern)));
}

PrivateTempFolder::~PrivateTempFolder() { QDir(path_).removeRecursively(); }

namespace {

class SystemFolders final : public Folders {
public:
    QString documents() const override {
        const QString path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // An empty location means the platform gives none; nothing is made then.
        if (!path.isEmpty()) QDir().mkpath(path);
        return path;
    }

    QString temporary() const override {
        // The lock makes concurrent first calls create one folder.
        std::lock_guard lock(mutex_);
        if (!temp_) {
            QString error;
            temp_ = PrivateTempFolder::create(QDir::tempPath(), &error);
            if (!temp_) {
                system_log(QStringLiteral("private temporary folder not made: %1").arg(error));
                return {};
            }
        }
        return temp_->path();
    }

private:
    mutable std::mutex mutex_;
    mutable std::unique_ptr<PrivateTempFolder> temp_;
};

}  // namespace

std::unique_ptr<Folders> make_system_folders() { return std::make_unique<SystemFolders>(); }

}  // namespace platform
