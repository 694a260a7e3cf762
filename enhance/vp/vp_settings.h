// The settings of the video processor and their reader. "VPConfig.ini" holds
// one setting a line: a key, a separator word that is read and ignored, and a
// value running to the first '%' or the end of the line. Unknown keys are
// ignored; a key given twice keeps its last value.
#pragma once

#include <cstdint>
#include <string_view>

namespace enhance::vp {

struct Settings {
    int32_t do_filtering = 1;
    int32_t filter_type = 1;      // 0 bilateral, 1 guided
    int32_t noise_radius = 0;
    float noise_strength = 0.0f;
    int32_t frame_format = 0;     // 0 to 3
    int32_t dynamic_histogram = 0;
    int32_t hue = 0;
    int32_t brightness = 0;
    int32_t contrast = 0;
    int32_t saturation = 0;
    int32_t min_gray_level = 16;
    int32_t max_gray_level = 235;
    float min_hist_ratio = 0.01f;
    float hue_range = 0.0f;
    float bright_range = 0.0f;
    float contrast_gain = 1.0f;
    float saturation_gain = 1.0f;
};

// The longest piece of a line taken at once; a longer line is read in pieces
// of this length, each treated as a line of its own.
constexpr size_t kSettingsPieceLength = 999;

// Applies one piece of a line (at most kSettingsPieceLength bytes, the line
// break included when the piece ends the line).
void apply_settings_line(std::string_view piece, Settings& settings);

// Reads settings text over the defaults already in `settings`, then brings
// the stretch settings into their domain.
void parse_settings(std::string_view text, Settings& settings);

// The same from a file; false (settings untouched) when it cannot be opened.
bool read_settings_file(const char* path, Settings& settings);

}  // namespace enhance::vp
