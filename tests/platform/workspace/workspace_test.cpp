/*
 * Tests the desktop workspace with every scheme it might open routed through QDesktopServices to
 * UrlCatcher, so nothing is really launched. Each case checks both the returned flag and how many
 * addresses reached the catcher. RecordingWorkspace is checked to record what it accepts and to
 * refuse the same kinds of input.
 */
#include "platform/workspace.h"
#include "tests/support/test_support.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QObject>

#include <gtest/gtest.h>

using namespace platform;

// Stands in for the browser and the file viewer: QDesktopServices hands it
// the addresses it would open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every address handed over, in order; cases clear it between runs.
    QList<QUrl> urls;
public slots:
    // Must be a slot named open, since setUrlHandler is given the method by that name and invokes
    // it through Qt's meta-object system.
    void open(const QUrl& url) { urls.append(url); }
};

class DesktopWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // http, file and ftp are caught as well as https, so an address opened by mistake lands in
        // urls instead of starting a program.
        for (const char* scheme : {"https", "http", "file", "ftp"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &catcher_, "open");
    }
    void TearDown() override {
        // Handlers are process-wide, so they are unset before catcher_ is destroyed, and later
        // tests never reach it.
        for (const char* scheme : {"https", "http", "file", "ftp"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    UrlCatcher catcher_;
    // A new workspace for each test, made when the fixture is constructed.
    std::unique_ptr<Workspace> workspace_ = make_desktop_workspace();
};

TEST_F(DesktopWorkspaceTest, OpensOnlyHttpsWebPages) {
    struct Case {
        const char* url;
        bool opened;
    };
    // Only the first address opens: plain http, file, ftp, https without a host and text that is
    // not an address are all refused and reach no handler.
    const Case cases[] = {
        {"https://upload.example.com/share?ref=panoview", true},
        {"http://upload.example.com/", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com/", false},
        {"https://", false},
        {"not an address", false},
    };
    for (const auto& c : cases) {
        catcher_.urls.clear();
        EXPECT_EQ(workspace_->openWebPage(QUrl(QString::fromLatin1(c.url))), c.opened) << c.url;
        EXPECT_EQ(catcher_.urls.size(), c.opened ? 1 : 0) << c.url;
    }
}

TEST_F(DesktopWorkspaceTest, ShowsExistingFoldersOnly) {
    testing_support::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    const QString file = QDir(folder).filePath(QStringLiteral("out.mp4"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    // A folder is shown as its file URL; a file, a missing path and an empty string are each
    // refused, so urls stays at one.
    EXPECT_TRUE(workspace_->showFolder(folder));
    ASSERT_EQ(catcher_.urls.size(), 1);
    EXPECT_EQ(catcher_.urls.front(), QUrl::fromLocalFile(folder));
    EXPECT_FALSE(workspace_->showFolder(file));
    EXPECT_FALSE(workspace_->showFolder(folder + QStringLiteral("/missing")));
    EXPECT_FALSE(workspace_->showFolder(QString()));
    EXPECT_EQ(catcher_.urls.size(), 1);
}

TEST(RecordingWorkspace, KeepsWhatItOpenedAndRefusesWhatTheDesktopOneRefuses) {
    RecordingWorkspace ws;
    EXPECT_TRUE(ws.openWebPage(QUrl(QStringLiteral("https://example.com/upload"))));
    EXPECT_FALSE(ws.openWebPage(QUrl(QStringLiteral("javascript:alert(1)"))));
    EXPECT_TRUE(ws.showFolder(QDir::tempPath()));
    EXPECT_FALSE(ws.showFolder(QStringLiteral("/nonexistent/folder")));
    ASSERT_EQ(ws.pages().size(), 1u);
    EXPECT_EQ(ws.pages()[0].host(), QStringLiteral("example.com"));
    // Only accepted calls are kept: one page and one folder.
    EXPECT_EQ(ws.folders(), QStringList{QDir::tempPath()});
}

#include "workspace_test.moc"
