// The engine argument vectors and settings of one conversion: the trim range
// as start and length texts, the part of the vector each quality level (or a
// stream copy) adds, the low-light switch and the photo quality selector.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// Quality index of the conversion panel: 0 high, 1 medium (the default), 2 low.
inline constexpr uint64_t kQualityHigh = 0;
inline constexpr uint64_t kQualityMedium = 1;
inline constexpr uint64_t kQualityLow = 2;

// The "-ss" text: the start truncated toward zero to whole seconds, as
// "%02d:%02d:%02d".
QString start_text(double startTime);
// The "-t" text: (end - start) truncated toward zero to whole seconds.
QString length_text(double startTime, double endTime);

// "ffmpeg" "-d" "-ss" start "-t" length "-i" input, then "-c" "copy" when
// `streamCopy`, else the part of the quality index (any index other than 1
// and 2 gives the high-quality part), then the output path.
std::vector<std::string> video_arguments(const QString& input, const QString& output, double startTime,
                                         double endTime, uint64_t quality, bool streamCopy);

// 1 for the high quality (index 0), else 0; copy runs pass it too.
int low_light_switch(uint64_t quality);

// The photo converter's quality selector: 2 - index, at least 0.
int photo_quality_selector(uint64_t quality);

// Quarter turns as the engine's rotation in degrees.
int rotation_degrees(uint64_t quarterTurns);

}  // namespace app
