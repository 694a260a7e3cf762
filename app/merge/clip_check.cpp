/*
 * Decides which clips the merge list takes and collects the names of the rest for two alerts.
 * check() tests the control characters first, then the MP4 name and the camera probe. showAlerts()
 * reports whatever was collected across calls.
 */
#include "app/merge/clip_check.h"

#include "app/media/common_media.h"
#include "app/media/media_item.h"
#include "app/media/utils.h"
#include "app/merge/concat_list.h"
#include "calibration/calib_entry.h"
#include "platform/strings.h"

namespace {

QString name_list(const QStringList& names) {
    QString text;
    for (const QString& name : names) text += name + QLatin1Char('\n');
    return text;
}

// A name as an alert can show it: control characters as '?'.
QString printable(QString name) {
    for (QChar& c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char('?');
    return name;
}

bool is_raw_camera_file(const QString& path) {
    // Two-to-one, other-kind and uncalibrated files pass, and only one- and two-lens recordings
    // are refused.
    const unsigned type = camera_type_from_probe(camera_type_of_file(path.toUtf8().constData()));
    return type == kCameraSingleLens || type == kCameraDualLens;
}

}  // namespace

bool is_mp4_name(const QString& path) { return last_path_component(path).toLower().contains(QStringLiteral(".mp4")); }

bool RefusedClips::check(const QString& path, bool needMp4Name) {
    // This test comes first, so a path that could not be written into the list is never probed,
    // and its name is shown with '?' in place of the control characters.
    if (has_control_characters(path)) {
        badPaths_ << printable(last_path_component(path));
        return false;
    }
    if ((needMp4Name && !is_mp4_name(path)) || is_raw_camera_file(path)) {
        refused_ << last_path_component(path);
        return false;
    }
    return true;
}

void RefusedClips::showAlerts() const {
    // Each alert blocks until it is dismissed, so refused names are shown before bad paths.
    if (!refused_.isEmpty())
        Utils::showALert(platform::localized(QStringLiteral("invalide_files_for_merge")), name_list(refused_));
    if (!badPaths_.isEmpty())
        Utils::showALert(platform::localized(QStringLiteral("merge_path_unsupported")), name_list(badPaths_));
}
