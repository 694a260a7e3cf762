#include "app/media/common_media.h"
#include "app/media/media_item.h"
#include "app/media/utils.h"
#include "platform/services.h"

#include <QDateTime>
#include <QRegularExpression>

#include <gtest/gtest.h>

// One row of the time table: a signed count of seconds and the exact text expected for it.
struct TimeCase {
    int32_t seconds;
    const char* text;
};
class TimeFormat : public ::testing::TestWithParam<TimeCase> {};
TEST_P(TimeFormat, GivesHoursMinutesAndSecondsTruncatedTowardZero) {
    EXPECT_EQ(Utils::timeFormat(GetParam().seconds), QString::fromLatin1(GetParam().text));
}
// Worked row: 3725 is 1 hour (3600) plus 2 minutes (120) plus 5 seconds, giving "01:02:05". The
// 360000 row gives 100 hours, so the hour field is not capped at two digits.
INSTANTIATE_TEST_SUITE_P(Seconds, TimeFormat,
                         ::testing::Values(TimeCase{3725, "01:02:05"}, TimeCase{0, "00:00:00"},
                                           TimeCase{360000, "100:00:00"}, TimeCase{59, "00:00:59"},
                                           TimeCase{3600, "01:00:00"}, TimeCase{86399, "23:59:59"},
                                           TimeCase{-5, "00:00:-5"}));   // each part keeps its sign

struct KindCase {
    const char* path;
    unsigned kind;
};
class FileType : public ::testing::TestWithParam<KindCase> {};
// The path is streamed on failure because several rows differ only in case or in where the
// extension sits.
TEST_P(FileType, LooksForTheKnownExtensionsAnywhereInTheLowerCasedName) {
    EXPECT_EQ(Utils::getFileType(QString::fromUtf8(GetParam().path)), GetParam().kind) << GetParam().path;
}
// By this table, a name holding both a video and an image extension counts as video
// ("clip.mp4.jpg"), and "mov" inside "a.movie.png" is enough for video. ".m4v", ".jp2" and the
// empty path give kMediaNone.
INSTANTIATE_TEST_SUITE_P(
    Names, FileType,
    ::testing::Values(KindCase{"/photos/PHOTO.JPG", kMediaImage}, KindCase{"movie.MP4", kMediaVideo},
                      KindCase{"notes.txt", kMediaNone}, KindCase{"clip.mp4.jpg", kMediaVideo},
                      KindCase{"a.movie.png", kMediaVideo}, KindCase{"x.m4v", kMediaNone},
                      KindCase{"y.jp2", kMediaNone}, KindCase{"/dir.mp4/readme.txt", kMediaNone},
                      KindCase{"/a/b.jpeg", kMediaImage}, KindCase{"CLIP.3GP", kMediaVideo},
                      KindCase{"pic.PNG", kMediaImage}, KindCase{"/media/VID_0001.MOV/", kMediaVideo},
                      KindCase{"", kMediaNone}, KindCase{"É.JPG", kMediaImage}));

TEST(CurrentTimeString, IsTheLocalTimeAsYearMonthDayUnderscoreHourMinuteSecond) {
    // The lower bound is one second early, and at the check it is cut to whole seconds. The string
    // carries no milliseconds, so a bound of 12:00:00.700 becomes 12:00:00.000 and a result of
    // "…_120000" still passes.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QString s = Utils::getCurrentTimeString();
    // The upper bound is one second late, to cover a clock tick between the call and this line.
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}_\\d{6}$")).match(s).hasMatch()) << s.toStdString();
    const QDateTime t = QDateTime::fromString(s, QStringLiteral("yyyyMMdd_HHmmss"));
    EXPECT_TRUE(t >= before.addMSecs(-before.time().msec()) && t <= after) << s.toStdString();
}

// The string follows the services' clock on every call: after set() the next call gives the new
// time, not the earlier one.
TEST(CurrentTimeString, IsTheWallClockOfTheServices) {
    platform::FixedWallClock clock(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    platform::ScopedServices scope({.wall_clock = &clock});
    EXPECT_EQ(Utils::getCurrentTimeString(), QStringLiteral("20240102_030405"));
    clock.set(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)));
    EXPECT_EQ(Utils::getCurrentTimeString(), QStringLiteral("19991231_235959"));
}

// The confirm button text comes from the string table under ":/strings" for en_US. An empty
// informative text stays empty in the recorded alert.
TEST(ShowAlert, ShowsBothTextsWithTheLocalisedConfirmButton) {
    platform::RecordingAlerts alerts;
    auto strings = platform::make_table_strings(QStringLiteral(":/strings"), QLocale(QStringLiteral("en_US")));
    platform::ScopedServices scope({.alerts = &alerts, .strings = strings.get()});
    Utils::showALert(QStringLiteral("Convert failed!"), QString());
    ASSERT_EQ(alerts.count(), 1);
    EXPECT_EQ(alerts.alerts()[0].message, QStringLiteral("Convert failed!"));
    EXPECT_TRUE(alerts.alerts()[0].informative.isEmpty());
    EXPECT_EQ(alerts.alerts()[0].button, QStringLiteral("OK"));
}

struct SizeCase {
    uint64_t bytes;
    uint64_t megabytes;
};
class Megabytes : public ::testing::TestWithParam<SizeCase> {};
TEST_P(Megabytes, AreTheByteCountAsAFloatOverAThousandTwiceTruncated) {
    EXPECT_EQ(megabytes_of(GetParam().bytes), GetParam().megabytes) << GetParam().bytes;
}
// Worked row: 1,500,000 bytes over 1000 twice is 1.5, truncated to 1. 999,999 gives 0.999999,
// truncated to 0.
INSTANTIATE_TEST_SUITE_P(Bytes, Megabytes,
                         ::testing::Values(SizeCase{1500000, 1}, SizeCase{999999, 0}, SizeCase{0, 0},
                                           SizeCase{1000000, 1}, SizeCase{4000000000ull, 4000},
                                           // single precision rounds 16,999,999 up to 17,000,000
                                           SizeCase{16999999, 17}));

TEST(CameraTypeFromProbe, KeepsOneTwoAndFiveHundredTwelveOnly) {
    // Only 1, 2 and 512 pass through unchanged. Every other value tried, including 0, -1 and 1000
    // to 1015, gives kCameraPlain.
    for (int r : {1, 2, 512}) EXPECT_EQ(camera_type_from_probe(r), unsigned(r));
    for (int r : {0, 3, 999, 1000, 1001, 1002, 1015, -1}) EXPECT_EQ(camera_type_from_probe(r), kCameraPlain) << r;
}

TEST(TwoToOne, NeedsAWidthAboveZeroExactlyTwiceTheHeight) {
    EXPECT_TRUE(is_two_to_one({4000, 2000}));
    EXPECT_TRUE(is_two_to_one({2, 1}));
    EXPECT_FALSE(is_two_to_one({4000, 2001}));
    EXPECT_FALSE(is_two_to_one({0, 0}));   // a picture that could not be decoded
    // Width is exactly twice height here, but not above zero, so this is refused.
    EXPECT_FALSE(is_two_to_one({-2, -1}));
    EXPECT_FALSE(is_two_to_one({2000, 2000}));
}
