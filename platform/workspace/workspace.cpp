/*
 * Checks a web address or a folder path, and only then hands it to the desktop. The recording
 * workspace runs the same two checks, so it accepts and refuses exactly as the desktop one does,
 * but it stores what it accepted instead of opening it.
 */
#include "platform/workspace.h"

#include <QDesktopServices>
#include <QFileInfo>

namespace platform {

namespace {

bool is_existing_folder(const QString& path) {
    // An empty path is refused before it reaches QFileInfo.
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    return info.exists() && info.isDir();
}

class DesktopWorkspace final : public Workspace {
public:
    bool openWebPage(const QUrl& url) override {
        if (!is_web_page_address(url)) return false;
        return QDesktopServices::openUrl(url);
    }
    bool showFolder(const QString& path) override {
        if (!is_existing_folder(path)) return false;
        // The folder is made absolute and turned into a file URL, so a relative path opens the
        // same folder it names.
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
    }
};

}  // namespace

bool is_web_page_address(const QUrl& url) {
    // An address is accepted only when the scheme is https and the host is not empty. An http
    // address, or an https one without a host, is refused.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

std::unique_ptr<Workspace> make_desktop_workspace() { return std::make_unique<DesktopWorkspace>(); }

bool RecordingWorkspace::openWebPage(const QUrl& url) {
    if (!is_web_page_address(url)) return false;
    std::lock_guard lock(mutex_);
    // Recording happens under the mutex, because the workspace may be called from any thread.
    pages_.push_back(url);
    return true;
}

bool RecordingWorkspace::showFolder(const QString& path) {
    if (!is_existing_folder(path)) return false;
    std::lock_guard lock(mutex_);
    folders_.append(path);
    return true;
}

std::vector<QUrl> RecordingWorkspace::pages() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers can read it without holding the lock.
    return pages_;
}

QStringList RecordingWorkspace::folders() const {
    std::lock_guard lock(mutex_);
    return folders_;
}

}  // namespace platform
