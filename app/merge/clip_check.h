// Which files the merge list takes: MP4 clips that are not raw one- or
// two-lens camera recordings (those must be converted first), and whose
// paths can be written into the merge list.
#pragma once

#include <QString>
#include <QStringList>

// True when the path's last component, lower-cased, contains ".mp4".
bool is_mp4_name(const QString& path);

// The names of the files an add or a drop refused, and the alerts naming them.
class RefusedClips {
public:
    // Checks one path; false (and the name kept) when it is refused: a raw
    // camera recording by its calibration, a file without ".mp4" in its
    // name when `needMp4Name`, or a path with control characters.
    bool check(const QString& path, bool needMp4Name);
    bool empty() const { return refused_.isEmpty() && badPaths_.isEmpty(); }
    // One alert for each kind of refusal, with the names, each followed by
    // a line feed. Main thread.
    void showAlerts() const;

private:
    QStringList refused_;
    QStringList badPaths_;
};
