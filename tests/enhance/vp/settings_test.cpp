// The "VPConfig.ini" reader: how lines split into key, separator and value,
// how values read, the pieces of long lines, hostile input, and the domain
// the stretch settings are brought into. Every case also goes through a file,
// whose chunked reading must give the same settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "enhance/vp/stretch_settings.h"
#include "enhance/vp/vp_settings.h"
#include "tests/enhance/vp/vp_test_util.h"
#include "tests/support/test_support.h"

namespace {

namespace ts = testing_support;
using enhance::vp::Settings;

struct SettingsCase {
    const char* name;
    std::string text;
    std::function<void(Settings&)> expect;  // changes from the defaults
};

// Compares field by field, so a failure names the field that differs. Floats are compared exactly
// because both reading paths parse the same text.
void expect_same(const Settings& got, const Settings& want) {
    EXPECT_EQ(got.do_filtering, want.do_filtering);
    EXPECT_EQ(got.filter_type, want.filter_type);
    EXPECT_EQ(got.noise_radius, want.noise_radius);
    EXPECT_EQ(got.noise_strength, want.noise_strength);
    EXPECT_EQ(got.frame_format, want.frame_format);
    EXPECT_EQ(got.dynamic_histogram, want.dynamic_histogram);
    EXPECT_EQ(got.hue, want.hue);
    EXPECT_EQ(got.brightness, want.brightness);
    EXPECT_EQ(got.contrast, want.contrast);
    EXPECT_EQ(got.saturation, want.saturation);
    EXPECT_EQ(got.min_gray_level, want.min_gray_level);
    EXPECT_EQ(got.max_gray_level, want.max_gray_level);
    EXPECT_EQ(got.min_hist_ratio, want.min_hist_ratio);
    EXPECT_EQ(got.hue_range, want.hue_range);
    EXPECT_EQ(got.bright_range, want.bright_range);
    EXPECT_EQ(got.contrast_gain, want.contrast_gain);
    EXPECT_EQ(got.saturation_gain, want.saturation_gain);
}

// gtest prints a parameter through this overload. It shows only the name instead of a text that
// can run to 5000 characters.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.name; }

class SettingsText : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsText, ReadsAsTheScanPatternSplitsLines) {
    const auto& c = GetParam();
    Settings want;
    // The wanted result is the defaults plus the case's changes.
    c.expect(want);

    Settings from_text;
    enhance::vp::parse_settings(c.text, from_text);
    expect_same(from_text, want);

    ts::TempDir dir;
    ts::write_file(dir.file("VPConfig.ini"), c.text);
    Settings from_file;
    // The same text read back from a file must report success and give identical settings, so the
    // chunked reader cannot drift from the string reader.
    ASSERT_TRUE(enhance::vp::read_settings_file(dir.file("VPConfig.ini").c_str(), from_file));
    expect_same(from_file, want);
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

// Domain cases worked through: MIN 200 with MAX 100 keeps the maximum and drops the minimum to 99,
// one below it. MIN 0 with MAX 0 raises the maximum to 1. MAX 300 becomes 255 and MIN -5 becomes
// 0. A ratio of 0.7 becomes kMaxHistRatio, and a negative or NaN ratio becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Lines, SettingsText,
    ::testing::Values(
        SettingsCase{"empty", "", [](Settings&) {}},
        SettingsCase{"every key",
                     "DO_FILTERING = 0\nFILTER_TYPE = 0\nNOISE_RADIUS = 3\nNOISE_STRENGTH = 12.5\n"
                     "FRAME_FORMAT = 3\nDO_DYNAMICHIST_EN = 1\nDO_HUE_EN = 1\nDO_BRIGHT_EN = 1\n"
                     "DO_CONTRAST_EN = 1\nDO_SATURATION_EN = 1\nMINGRAYLEVEL = 20\n"
                     "MAXGRAYLEVEL = 230\nMINHISTRATIO = 0.02\nHUE_RANGE = -30\n"
                     "BRIGHT_RANGE = 10\nCONTRAST_RANGE = 50\nSATURATION_RANGE = -25\n",
                     [](Settings& s) {
                         s.do_filtering = 0, s.filter_type = 0, s.noise_radius = 3;
                         s.noise_strength = 12.5f, s.frame_format = 3, s.dynamic_histogram = 1;
                         s.hue = s.brightness = s.contrast = s.saturation = 1;
                         s.min_gray_level = 20, s.max_gray_level = 230, s.min_hist_ratio = 0.02f;
                         // The percentage keys become gains of 1 + range / 100: CONTRAST_RANGE 50
                         // gives 1.5 and SATURATION_RANGE -25 gives 0.75. HUE_RANGE and
                         // BRIGHT_RANGE are kept as read.
                         s.hue_range = -30, s.bright_range = 10, s.contrast_gain = 1.5f;
                         s.saturation_gain = 0.75f;
                     }},
        // Two words: the number is the separator and the value is empty.
        SettingsCase{"two-word line", "DO_FILTERING 1\n", [](Settings& s) { s.do_filtering = 0; }},
        // A key glued to its separator is another key.
        SettingsCase{"any separator word", "NOISE_RADIUS is 7\nDO_HUE_EN : 1\nDO_BRIGHT_EN: 1\n",
                     [](Settings& s) { s.noise_radius = 7, s.hue = 1; }},
        SettingsCase{"value ends at percent", "BRIGHT_RANGE = 12.5%30\nHUE_RANGE = %30\n",
                     [](Settings& s) { s.bright_range = 12.5f; }},
        SettingsCase{"last duplicate wins", "NOISE_RADIUS = 3\nNOISE_RADIUS = 5\n",
                     [](Settings& s) { s.noise_radius = 5; }},
        SettingsCase{"frame format outside 1..3", "FRAME_FORMAT = 7\n", [](Settings&) {}},
        SettingsCase{"frame format negative then 2", "FRAME_FORMAT = -1\nFRAME_FORMAT = 2\n",
                     [](Settings& s) { s.frame_format = 2; }},
        SettingsCase{"filter type non-zero is guided", "FILTER_TYPE = 0\nFILTER_TYPE = 5\n",
                     [](Settings&) {}},
        SettingsCase{"keys are case sensitive", "do_filtering = 0\nDo_Hue_En = 1\n", [](Settings&) {}},
        SettingsCase{"blanks, tabs and CRLF", "\t NOISE_STRENGTH\t=\t  3.75\r\n\r\n   \n",
                     [](Settings& s) { s.noise_strength = 3.75f; }},
        SettingsCase{"numbers at the start of the text", "NOISE_RADIUS = +12abc\nDO_HUE_EN = 0x10\n"
                                                          "BRIGHT_RANGE = -2.5e1xyz\nDO_BRIGHT_EN = one\n",
                     [](Settings& s) { s.noise_radius = 12, s.bright_range = -25.0f; }},
        SettingsCase{"integers saturate to int32",
                     "NOISE_RADIUS = 99999999999999999999\nDO_HUE_EN = -99999999999\n",
                     [](Settings& s) { s.noise_radius = INT32_MAX, s.hue = INT32_MIN; }},
        SettingsCase{"reals beyond single precision read as 0",
                     "BRIGHT_RANGE = 1e40\nNOISE_STRENGTH = -1e40\nCONTRAST_RANGE = 1e39\n",
                     [](Settings&) {}},
        SettingsCase{"nan and infinity read as 0",
                     "HUE_RANGE = nan\nBRIGHT_RANGE = inf\nSATURATION_RANGE = -infinity\n"
                     "MINHISTRATIO = nan\n",
                     [](Settings& s) { s.min_hist_ratio = 0.0f; }},
        SettingsCase{"percentages", "CONTRAST_RANGE = 50\nSATURATION_RANGE = -100\n",
                     [](Settings& s) { s.contrast_gain = 1.5f, s.saturation_gain = 0.0f; }},
        // A 999-byte piece is a line of its own; the rest of the line is the next.
        SettingsCase{"long line read in pieces",
                     repeat('x', 999) + "DO_FILTERING = 0\n" + repeat('y', 4000) + "\nNOISE_RADIUS = 4\n",
                     [](Settings& s) { s.do_filtering = 0, s.noise_radius = 4; }},
        SettingsCase{"5000-character value", "BRIGHT_RANGE = " + repeat('1', 5000) + "\nDO_HUE_EN = 1\n",
                     [](Settings& s) { s.hue = 1; }},
        SettingsCase{"5000-character key", repeat('K', 5000) + " = 1\nDO_BRIGHT_EN = 1\n",
                     [](Settings& s) { s.brightness = 1; }},
        // The text of a line ends at a NUL byte.
        SettingsCase{"binary garbage",
                     std::string("\x00" "DO_BRIGHT_EN = 1\n", 18) + std::string("DO_FILTERING\x00 = 1\n", 18) +
                         "\xff\xfe\x80\x01\x7f garbage \x1b[0m\n" + std::string("NOISE_RADIUS = 2\x00 9\n", 20),
                     [](Settings& s) { s.do_filtering = 0, s.noise_radius = 2; }},
        SettingsCase{"no line break at the end", "DO_CONTRAST_EN = 1", [](Settings& s) { s.contrast = 1; }},
        SettingsCase{"gray levels above 255 and below 0", "MAXGRAYLEVEL = 300\nMINGRAYLEVEL = -5\n",
                     [](Settings& s) { s.max_gray_level = 255, s.min_gray_level = 0; }},
        SettingsCase{"inverted gray levels", "MINGRAYLEVEL = 200\nMAXGRAYLEVEL = 100\n",
                     [](Settings& s) { s.min_gray_level = 99, s.max_gray_level = 100; }},
        SettingsCase{"equal gray levels at 0", "MINGRAYLEVEL = 0\nMAXGRAYLEVEL = 0\n",
                     [](Settings& s) { s.min_gray_level = 0, s.max_gray_level = 1; }},
        SettingsCase{"ratio at or above one half", "MINHISTRATIO = 0.7\n",
                     [](Settings& s) { s.min_hist_ratio = enhance::vp::kMaxHistRatio; }},
        SettingsCase{"negative ratio", "MINHISTRATIO = -1\n", [](Settings& s) { s.min_hist_ratio = 0.0f; }}),
                         vp_test::CaseName());

TEST(SettingsFile, MissingFileIsReportedAndChangesNothing) {
    ts::TempDir dir;
    Settings s;
    // A value that differs from the default, so any write by a failed read would show.
    s.noise_radius = 9;
    EXPECT_FALSE(enhance::vp::read_settings_file(dir.file("absent.ini").c_str(), s));
    // A null path also reports failure.
    EXPECT_FALSE(enhance::vp::read_settings_file(nullptr, s));
    EXPECT_EQ(s.noise_radius, 9);
}

// A line that straddles the reader's chunks and the 999-byte pieces.
TEST(SettingsFile, LinesAcrossChunksAndPieces) {
    std::string text;
    // Appends numbered comment lines until the text reaches at least 4090 bytes.
    for (int i = 0; text.size() < 4090; ++i) text += "# comment line " + std::to_string(i) + "\n";
    // Cuts to exactly 4090 bytes, leaving the last comment line partial. The "\n" that follows
    // ends it, so NOISE_RADIUS begins at byte 4091.
    text.resize(4090);
    // 988 blanks plus the 11 bytes of "HUE_RANGE =" make 999.
    text += "\nNOISE_RADIUS = 6\nHUE_RANGE = 7\n" + repeat(' ', 988) + "HUE_RANGE = 1.5\n";
    ts::TempDir dir;
    ts::write_file(dir.file("a.ini"), text);
    Settings s;
    ASSERT_TRUE(enhance::vp::read_settings_file(dir.file("a.ini").c_str(), s));
    // HUE_RANGE = 7 is read first. The 0 expected below therefore comes from the later piece's
    // empty value overriding it, not from the key being missed.
    EXPECT_EQ(s.noise_radius, 6);
    // The blanks and "HUE_RANGE =" fill a 999-byte piece, whose value is
    // empty; the rest, " 1.5", is a line without a key.
    EXPECT_EQ(s.hue_range, 0.0f);
}

}  // namespace
