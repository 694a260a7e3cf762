// Class methods used all over the viewer: time formatting, the file-kind test
// by file name, a time stamp for output names, and a one-button alert.
#pragma once

#include <QString>

#include <cstdint>

class Utils {
public:
    // "%02d:%02d:%02d" of hours, minutes and seconds of `seconds`, each by
    // integer division truncating toward zero.
    static QString timeFormat(int32_t seconds);
    // 1 video, 2 image, 0 neither, by the lower-cased last path component.
    static unsigned getFileType(const QString& path);
    // The local date and time as "yyyyMMdd_HHmmss".
    static QString getCurrentTimeString();
    // A modal alert whose one button is the localised "confirm_str"; returns
    // when it is dismissed. Main thread.
    static void showALert(const QString& message, const QString& inform);
};

// The last component of a path (trailing slashes ignored).
QString last_path_component(const QString& path);
