/*
 * Pins the exact argument vectors built for a conversion, the trim texts, the small setting
 * mappings and the output-name scheme. Vectors are compared whole, so any added, dropped or
 * reordered argument fails. Names are checked first as pure candidates, then against a real folder
 * where each taken name pushes the counter on.
 */
#include "app/convert/output_name.h"
#include "app/convert/transcode_arguments.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

struct VectorCase {
    uint64_t quality;
    bool copy;
    Args middle;   // between the input path and the output path
};

TEST(ConversionVector, EveryQualityAndTheStreamCopyGiveTheirExactVector) {
    // Start 65.9 truncates to 00:01:05, and the length 125.2 − 65.9 = 59.3 truncates to 00:00:59.
    const Args head = {"ffmpeg", "-d", "-ss", "00:01:05", "-t", "00:00:59", "-i", "/in/VID 1.MOV"};
    const VectorCase cases[] = {
        {0, false, {"-b:v", "20000k"}},
        {1, false, {"-b:v", "10000k", "-profile:v", "main", "-preset", "veryfast", "-refs", "2", "-bf", "1"}},
        {2, false,
         {"-b:v", "4096k", "-r", "15", "-profile:v", "main", "-preset", "veryfast", "-refs", "1", "-bf", "0"}},
        {7, false, {"-b:v", "20000k"}},   // any other index builds the high-quality vector
        {0, true, {"-c", "copy"}},
        {2, true, {"-c", "copy"}},
    };
    for (const VectorCase& c : cases) {
        Args expected = head;
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.push_back("/out/VID 1_QRVEX_0.mp4");
        const Args got = app::video_arguments(QStringLiteral("/in/VID 1.MOV"), QStringLiteral("/out/VID 1_QRVEX_0.mp4"),
                                              65.9, 125.2, c.quality, c.copy);
        EXPECT_EQ(got, expected) << "quality " << c.quality << " copy " << c.copy;
    }
    // Head (8) plus output (1) make 9, so stream copy and quality 0 add 2, quality 1 adds 10 and
    // quality 2 adds 12.
    EXPECT_EQ(app::video_arguments("a", "b", 0, 1, 0, true).size(), 11u);
    EXPECT_EQ(app::video_arguments("a", "b", 0, 1, 0, false).size(), 11u);
    EXPECT_EQ(app::video_arguments("a", "b", 0, 1, 1, false).size(), 19u);
    EXPECT_EQ(app::video_arguments("a", "b", 0, 1, 2, false).size(), 21u);
}

TEST(ConversionVector, TrimTextsAreWholeSecondsTowardZero) {
    struct Case {
        double start, end;
        const char* startText;
        const char* lengthText;
    } const cases[] = {
        {65.9, 125.2, "00:01:05", "00:00:59"},
        {0.0, 0.4, "00:00:00", "00:00:00"},        // the engine takes this as one second
        {3599.99, 7322.0, "00:59:59", "01:02:02"},
        {0.0, 360000.0, "00:00:00", "100:00:00"},  // more than 99 hours widens the hours
    };
    // 3599.99 truncates to 3599 s = 00:59:59; 7322.0 − 3599.99 = 3722.01 truncates to 3722 s =
    // 01:02:02.
    for (const Case& c : cases) {
        EXPECT_EQ(app::start_text(c.start).toStdString(), c.startText) << c.start;
        EXPECT_EQ(app::length_text(c.start, c.end).toStdString(), c.lengthText) << c.start << "-" << c.end;
    }
    // Texts of non-UTF-8-safe paths stay byte-exact in UTF-8.
    const Args args = app::video_arguments(QStringLiteral("/in/caf\u00e9.mp4"), QStringLiteral("/o.mp4"), 0, 1, 0, false);
    // Index 7 is the input path, which must carry é as its two UTF-8 bytes.
    EXPECT_EQ(args[7], "/in/caf\xc3\xa9.mp4");
}

TEST(ConversionSettings, LowLightRotationAndPhotoSelector) {
    // Index 0 turns the low-light switch on and the other shown indices turn it off; the photo
    // selector maps 0 to 2 and 1 to 1, and 2 and above to 0.
    EXPECT_EQ(app::low_light_switch(0), 1);
    EXPECT_EQ(app::low_light_switch(1), 0);
    EXPECT_EQ(app::low_light_switch(2), 0);
    EXPECT_EQ(app::photo_quality_selector(0), 2);
    EXPECT_EQ(app::photo_quality_selector(1), 1);
    EXPECT_EQ(app::photo_quality_selector(2), 0);
    EXPECT_EQ(app::photo_quality_selector(5), 0);
    // Rotation is the index times 90, so 3 gives 270.
    for (uint64_t q : {0u, 1u, 2u, 3u}) EXPECT_EQ(app::rotation_degrees(q), int(q) * 90);
}

TEST(OutputName, DotsGetTheCounterAndMovBecomesMp4) {
    struct Case {
        const char* source;
        const char* name;
    } const cases[] = {
        {"VID_0012.MOV", "VID_0012_QRVEX_0.mp4"}, {"clip.mov", "clip_QRVEX_0.mp4"},
        {"clip.mp4", "clip_QRVEX_0.mp4"},         {"clip.3gp", "clip_QRVEX_0.3gp"},
        {"IMG_0001.JPG", "IMG_0001_QRVEX_0.JPG"}, {"a.b.mp4", "a_QRVEX_0.b_QRVEX_0.mp4"},
        {"a.mov.MOV", "a_QRVEX_0.mov_QRVEX_0.mp4"},
    };
    // Every dot, not just the last, gets the counter before it, and only a final mov or MOV
    // extension becomes mp4, as a.mov.MOV keeps its inner mov.
    for (const Case& c : cases) EXPECT_EQ(app::output_name_candidate(c.source, 0).toStdString(), c.name);
    EXPECT_EQ(app::output_name_candidate("IMG_0001.JPG", 12).toStdString(), "IMG_0001_QRVEX_12.JPG");
}

TEST(OutputName, ATakenNameMovesTheCounterOn) {
    testing_support::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    EXPECT_EQ(app::free_output_name(folder, "IMG_0001.JPG").toStdString(), "IMG_0001_QRVEX_0.JPG");
    testing_support::write_file(dir.file("IMG_0001_QRVEX_0.JPG"), "x");
    EXPECT_EQ(app::free_output_name(folder, "IMG_0001.JPG").toStdString(), "IMG_0001_QRVEX_1.JPG");
    testing_support::write_file(dir.file("IMG_0001_QRVEX_1.JPG"), "x");
    EXPECT_EQ(app::free_output_name(folder, "IMG_0001.JPG").toStdString(), "IMG_0001_QRVEX_2.JPG");
    // A name found in another case is another file on this system.
    testing_support::write_file(dir.file("clip_QRVEX_0.MP4"), "x");
    // The existing clip_QRVEX_0.MP4 differs in case from the candidate clip_QRVEX_0.mp4, so the
    // candidate counts as free and counter 0 stands.
    EXPECT_EQ(app::free_output_name(folder, "clip.MOV").toStdString(), "clip_QRVEX_0.mp4");
    // A name without a dot still ends on a free name.
    testing_support::write_file(dir.file("noext_QRVEX_0"), "x");
    EXPECT_EQ(app::free_output_name(folder, "noext").toStdString(), "noext_QRVEX_1");
}

}  // namespace
