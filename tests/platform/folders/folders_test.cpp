/*
 * Tests the private temporary folder and the system folders. It checks that a folder is made under
 * a given parent, is unique, and gets owner-only permissions even under a permissive umask. It
 * checks that failure comes with a reason, and that destroying the owning object removes the
 * folder together with whatever was written into it.
 */
#include "platform/folders.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace platform;

namespace {

// Keeps only the permission and special bits (mask 07777), and gives 0 when stat fails, so a path
// that is gone can never compare equal to 0700.
mode_t mode_of(const QString& path) {
    struct stat st {};
    if (stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace

TEST(PrivateTempFolder, IsOnlyForThisUserUniqueAndGoesWithItsContents) {
    testing_support::TempDir parent;
    const QString where = QString::fromStdString(parent.path().string());
    const mode_t old_mask = umask(0);   // a permissive mask must not widen the folder
    auto a = PrivateTempFolder::create(where);
    auto b = PrivateTempFolder::create(where);
    umask(old_mask);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->path(), b->path());
    EXPECT_EQ(mode_of(a->path()), mode_t(0700));
    EXPECT_TRUE(a->path().startsWith(where));
    const QString inside = QDir(a->path()).filePath(QStringLiteral("filelist.txt"));
    QFile file(inside);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("file 'a.mp4'\n");
    file.close();
    const QString gone = a->path();
    // Destroying the first folder must remove it even though filelist.txt is inside it, while the
    // second folder, made under the same parent, stays.
    a.reset();
    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_TRUE(QFileInfo::exists(b->path()));
}

TEST(PrivateTempFolder, ReportsWhyItCannotBeMade) {
    QString error;
    auto folder = PrivateTempFolder::create(QStringLiteral("/nonexistent/place"), &error);
    EXPECT_FALSE(folder);
    EXPECT_FALSE(error.isEmpty());
}

TEST(SystemFolders, DocumentsExistsAndTheTemporaryFolderIsPrivateAndStable) {
    auto folders = make_system_folders();
    const QString docs = folders->documents();
    EXPECT_FALSE(docs.isEmpty());
    EXPECT_TRUE(QFileInfo(docs).isDir());
    const QString tmp = folders->temporary();
    ASSERT_FALSE(tmp.isEmpty());
    // Asking twice yields the same path, so the folder is made once per folders object and lasts
    // until that object is destroyed below.
    EXPECT_EQ(folders->temporary(), tmp);
    EXPECT_EQ(mode_of(tmp), mode_t(0700));
    folders.reset();
    EXPECT_FALSE(QFileInfo::exists(tmp));
}
