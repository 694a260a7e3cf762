/*
 * Builds a conversion's engine settings from the panel's values: times are truncated to whole
 * seconds and formatted by Utils::timeFormat, the video vector is a fixed head followed by a
 * per-quality tail, and the quality index also maps to the low-light switch and the photo
 * selector.
 */
#include "app/convert/transcode_arguments.h"

#include "app/media/utils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace app {
namespace {

// Whole seconds toward zero, kept inside the formatter's range.
int32_t whole_seconds(double seconds) {
    // NaN or infinity gives 0 rather than an undefined cast.
    if (!std::isfinite(seconds)) return 0;
    const double t = std::trunc(seconds);
    // Clamped before the cast, since converting a double outside the int32 range is undefined; 3e9
    // seconds gives 2147483647.
    if (t >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (t <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(t);
}

std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

}  // namespace

QString start_text(double startTime) { return Utils::timeFormat(whole_seconds(startTime)); }

// For start 12.7 and end 75.2 the difference 62.5 gives 62 seconds; an end before the start gives
// a negative length.
QString length_text(double startTime, double endTime) { return Utils::timeFormat(whole_seconds(endTime - startTime)); }

std::vector<std::string> video_arguments(const QString& input, const QString& output, double startTime,
                                         double endTime, uint64_t quality, bool streamCopy) {
    std::vector<std::string> args = {"ffmpeg", "-d", "-ss", utf8(start_text(startTime)),
                                     "-t", utf8(length_text(startTime, endTime)), "-i", utf8(input)};
    if (streamCopy) {
        args.insert(args.end(), {"-c", "copy"});
    } else if (quality == kQualityMedium) {
        args.insert(args.end(),
                    {"-b:v", "10000k", "-profile:v", "main", "-preset", "veryfast", "-refs", "2", "-bf", "1"});
    } else if (quality == kQualityLow) {
        args.insert(args.end(), {"-b:v", "4096k", "-r", "15", "-profile:v", "main", "-preset", "veryfast",
                                 "-refs", "1", "-bf", "0"});
    } else {
        args.insert(args.end(), {"-b:v", "20000k"});
    }
    args.push_back(utf8(output));
    return args;
}

int low_light_switch(uint64_t quality) { return quality == kQualityHigh ? 1 : 0; }

// Index 0 gives 2, index 1 gives 1, index 2 and above give 0, so no selector falls below 0.
int photo_quality_selector(uint64_t quality) { return quality >= 2 ? 0 : int(2 - quality); }

// Capping at 2^20 quarter turns keeps the product, 2^20 * 90 = 94371840, well inside int.
int rotation_degrees(uint64_t quarterTurns) {
    // The panel's buttons give 0 to 3; anything larger is passed on as the
    // engine's rotation and refused there (1008), so keep it representable.
    return int(std::min<uint64_t>(quarterTurns, 1u << 20) * 90);
}

}  // namespace app
