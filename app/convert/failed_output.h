// The output of a conversion that failed is a file no player can open (an
// MP4 without its movie box, a cut JPEG): it is removed, but only when the
// run made or rewrote it, so that a run that failed before it opened its
// output never removes a file it did not write.
#pragma once

#include <QString>

#include <sys/stat.h>

namespace app {

class FailedOutput {
public:
    // Notes what lies at `path` now, before the run.
    explicit FailedOutput(const QString& path);
    // After a failed run: removes the file at the path when it is new or
    // has changed since the note.
    void remove() const;

private:
    QString path_;
    bool existed_ = false;
    struct stat before_ {};
};

}  // namespace app
