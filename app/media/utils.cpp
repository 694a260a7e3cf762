/*
 * Holds the shared helpers for time text, kind-by-name tests, clock stamps, alerts and last path
 * components. The clock, alert presenter and strings come from platform::services().
 */
#include "app/media/utils.h"

#include "app/media/common_media.h"
#include "platform/services.h"

#include <QDateTime>

#include <array>

// For example, 3725 seconds gives "01:02:05".
QString Utils::timeFormat(int32_t seconds) {
    const int32_t h = seconds / 3600;
    const int32_t m = seconds % 3600 / 60;
    const int32_t s = seconds % 60;
    return QString::asprintf("%02d:%02d:%02d", h, m, s);
}

unsigned Utils::getFileType(const QString& path) {
    // Substring tests, not suffix tests, and videos first: "a.movie.png" is a
    // video because ".mov" is found in it.
    static const std::array<QLatin1String, 3> videos = {
        QLatin1String(".mp4"), QLatin1String(".mov"), QLatin1String(".3gp")};
    static const std::array<QLatin1String, 3> images = {
        QLatin1String(".jpg"), QLatin1String(".png"), QLatin1String(".jpeg")};
    const QString name = last_path_component(path).toLower();
    for (const auto& v : videos)
        if (name.contains(v)) return kMediaVideo;
    for (const auto& i : images)
        if (name.contains(i)) return kMediaImage;
    return kMediaNone;
}

QString Utils::getCurrentTimeString() {
    return platform::services().wall_clock->now().toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

void Utils::showALert(const QString& message, const QString& inform) {
    const platform::Services& s = platform::services();
    // The button text is looked up in the services' strings each time.
    s.alerts->present({message, inform, s.strings->text(QStringLiteral("confirm_str"))});
}

// Strips trailing slashes and then takes the text after the last slash: "a/b/" gives end 3 and
// slash 1, so "b"; a path with no slash has slash -1 and is returned whole; "/" is returned as it
// is.
QString last_path_component(const QString& path) {
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == u'/') --end;
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    if (end == 1 && path == QLatin1String("/")) return path;
    return path.mid(slash + 1, end - slash - 1);
}
