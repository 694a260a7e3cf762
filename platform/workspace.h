// The desktop workspace: opening a web page in the default browser and
// showing a folder in the file viewer. Neither goes through a shell.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class Workspace {
public:
    virtual ~Workspace() = default;
    // Only https addresses are opened; anything else is refused (false).
    virtual bool openWebPage(const QUrl& url) = 0;
    // Shows an existing folder; false for a missing folder or a file.
    virtual bool showFolder(const QString& path) = 0;
};

// QDesktopServices.
std::unique_ptr<Workspace> make_desktop_workspace();

// True for an address the workspace may open as a web page.
bool is_web_page_address(const QUrl& url);

// Keeps what it was asked to open, for tests; answers with the same checks
// as the desktop workspace.
class RecordingWorkspace final : public Workspace {
public:
    bool openWebPage(const QUrl& url) override;
    bool showFolder(const QString& path) override;
    std::vector<QUrl> pages() const;
    QStringList folders() const;

private:
    mutable std::mutex mutex_;
    std::vector<QUrl> pages_;
    QStringList folders_;
};

}  // namespace platform
