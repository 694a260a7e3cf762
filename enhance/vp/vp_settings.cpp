// Reading "VPConfig.ini". Each line is split the way the scan pattern
// "%s %s %[^%]" splits it (key word, separator word, then the text up to the
// first '%'), but by hand over the line's bytes, so no word can overflow a
// buffer. Lines are taken in pieces of at most 999 bytes, a piece ending
// after a line break, as a 1000-byte line buffer reads them.
#include "enhance/vp/vp_settings.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <string>

#include "enhance/vp/float_convert.h"
#include "enhance/vp/stretch_settings.h"

namespace enhance::vp {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct Words {
    std::string_view key, separator, value;
};

// Key, separator and value of one piece; each is empty when the piece ends
// before it. The piece counts as a text up to its first NUL byte. The value
// starts after the blanks that follow the separator and stops at '%'.
Words split(std::string_view piece) {
    piece = piece.substr(0, piece.find('\0'));
    size_t i = 0;
    auto skip_blanks = [&] {
        while (i < piece.size() && is_space(piece[i])) ++i;
    };
    auto take_word = [&] {
        const size_t start = i;
        while (i < piece.size() && !is_space(piece[i])) ++i;
        return piece.substr(start, i - start);
    };
    Words words;
    skip_blanks();
    words.key = take_word();
    skip_blanks();
    words.separator = take_word();
    skip_blanks();
    const size_t start = i;
    while (i < piece.size() && piece[i] != '%') ++i;
    words.value = piece.substr(start, i - start);
    return words;
}

// The value as a C string: it is at most one piece long.
struct ValueText {
    explicit ValueText(std::string_view value) {
        const size_t n = std::min(value.size(), sizeof(text) - 1);
        std::memcpy(text, value.data(), n);
        text[n] = '\0';
    }
    char text[kSettingsPieceLength + 1];
};

// The decimal integer at the start of the value (0 when there is none),
// saturated to the int32 range.
int32_t integer_value(std::string_view value) {
    const ValueText v(value);
    const long n = std::strtol(v.text, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long>(n, INT32_MIN, INT32_MAX));
}

// The real number at the start of the value, read with the C locale's
// decimal point whatever the process's locale; 0 when there is none or it is
// not finite.
float real_value(std::string_view value) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const ValueText v(value);
    const float x = c_locale ? strtof_l(v.text, nullptr, c_locale) : std::strtof(v.text, nullptr);
    return finite_or_zero(x);
}

// A percentage stored as the gain value / 100 + 1.
float gain_value(std::string_view value) {
    return static_cast<float>(static_cast<double>(real_value(value)) / 100.0 + 1.0);
}

struct Key {
    std::string_view name;
    void (*apply)(Settings&, std::string_view value);
};

const Key kKeys[] = {
    {"DO_FILTERING", [](Settings& s, std::string_view v) { s.do_filtering = integer_value(v); }},
    {"FILTER_TYPE", [](Settings& s, std::string_view v) { s.filter_type = integer_value(v) != 0; }},
    {"NOISE_RADIUS", [](Settings& s, std::string_view v) { s.noise_radius = integer_value(v); }},
    {"NOISE_STRENGTH", [](Settings& s, std::string_view v) { s.noise_strength = real_value(v); }},
    {"FRAME_FORMAT",
     [](Settings& s, std::string_view v) {
         const int32_t format = integer_value(v);
         s.frame_format = format >= 1 && format <= 3 ? format : 0;
     }},
    {"DO_DYNAMICHIST_EN", [](Settings& s, std::string_view v) { s.dynamic_histogram = integer_value(v); }},
    {"DO_HUE_EN", [](Settings& s, std::string_view v) { s.hue = integer_value(v); }},
    {"DO_BRIGHT_EN", [](Settings& s, std::string_view v) { s.brightness = integer_value(v); }},
    {"DO_CONTRAST_EN", [](Settings& s, std::string_view v) { s.contrast = integer_value(v); }},
    {"DO_SATURATION_EN", [](Settings& s, std::string_view v) { s.saturation = integer_value(v); }},
    {"MINGRAYLEVEL", [](Settings& s, std::string_view v) { s.min_gray_level = integer_value(v); }},
    {"MAXGRAYLEVEL", [](Settings& s, std::string_view v) { s.max_gray_level = integer_value(v); }},
    {"MINHISTRATIO", [](Settings& s, std::string_view v) { s.min_hist_ratio = real_value(v); }},
    {"HUE_RANGE", [](Settings& s, std::string_view v) { s.hue_range = real_value(v); }},
    {"BRIGHT_RANGE", [](Settings& s, std::string_view v) { s.bright_range = real_value(v); }},
    {"CONTRAST_RANGE", [](Settings& s, std::string_view v) { s.contrast_gain = gain_value(v); }},
    {"SATURATION_RANGE", [](Settings& s, std::string_view v) { s.saturation_gain = gain_value(v); }},
};

void bring_into_domain(Settings& settings) {
    clamp_stretch_settings(settings.min_gray_level, settings.max_gray_level,
                           settings.min_hist_ratio);
}

// Cuts a stream of bytes into the pieces a line buffer of 1000 bytes reads:
// up to and including a line break, or 999 bytes, whichever comes first.
class PieceReader {
public:
    explicit PieceReader(Settings& settings) : settings_(settings) {
        piece_.reserve(kSettingsPieceLength);
    }

    void feed(std::string_view bytes) {
        while (!bytes.empty()) {
            const size_t room = kSettingsPieceLength - piece_.size();
            const size_t line_end = bytes.substr(0, room).find('\n');
            const size_t take = line_end == std::string_view::npos ? std::min(room, bytes.size())
                                                                   : line_end + 1;
            piece_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (line_end != std::string_view::npos || piece_.size() == kSettingsPieceLength) flush();
        }
    }

    void finish() {
        if (!piece_.empty()) flush();
    }

private:
    void flush() {
        apply_settings_line(piece_, settings_);
        piece_.clear();
    }

    Settings& settings_;
    std::string piece_;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

void apply_settings_line(std::string_view piece, Settings& settings) {
    const Words words = split(piece);
    for (const Key& key : kKeys) {
        if (words.key == key.name) {
            key.apply(settings, words.value);
            return;
        }
    }
}

void parse_settings(std::string_view text, Settings& settings) {
    PieceReader reader(settings);
    reader.feed(text);
    reader.finish();
    bring_into_domain(settings);
}

bool read_settings_file(const char* path, Settings& settings) {
    if (!path) return false;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file) return false;
    Settings read = settings;
    PieceReader reader(read);
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        reader.feed(std::string_view(chunk, got));
    }
    reader.finish();
    bring_into_domain(read);
    settings = read;
    return true;
}

}  // namespace enhance::vp
