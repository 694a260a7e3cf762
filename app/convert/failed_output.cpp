/*
 * Records the file's stat before a run; after a failure the file is removed unless device, inode,
 * size and modification time all still match.
 */
#include "app/convert/failed_output.h"

#include <QFile>

namespace app {
namespace {

bool stat_of(const QString& path, struct stat* out) { return ::stat(QFile::encodeName(path).constData(), out) == 0; }

}  // namespace

FailedOutput::FailedOutput(const QString& path) : path_(path) { existed_ = stat_of(path_, &before_); }

void FailedOutput::remove() const {
    struct stat now {};
    // No file now means nothing to remove.
    if (!stat_of(path_, &now)) return;
    // A file absent before the run never counts as unchanged.
    const bool same = existed_ && now.st_dev == before_.st_dev && now.st_ino == before_.st_ino &&
                      now.st_size == before_.st_size && now.st_mtim.tv_sec == before_.st_mtim.tv_sec &&
                      now.st_mtim.tv_nsec == before_.st_mtim.tv_nsec;
    if (!same) QFile::remove(path_);
}

}  // namespace app
