// The merge list: its text for awkward paths, and ffmpeg's concat reader
// (ffprobe) reading a written list back to the clips it names.
#include "app/merge/concat_list.h"
#include "tests/app/support/media_fixtures.h"
#include "tests/support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Each path becomes one line "file '<path>'". An apostrophe inside is written as '\'': close the
// quote, escape it, reopen. Backslash, space, '#' and non-ASCII letters stay as they are, and an
// empty list gives empty text.
TEST(ConcatList, OneQuotedLinePerClipWithQuotesClosedEscapedAndReopened) {
    struct Case {
        QStringList paths;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{QStringLiteral("/a/a.mp4"), QStringLiteral("/b/b.mp4")}, "file '/a/a.mp4'\nfile '/b/b.mp4'\n"},
        {{QStringLiteral("/x/it's.mp4")}, "file '/x/it'\\''s.mp4'\n"},
        {{QStringLiteral("/''/a b\\c #.mp4")}, "file '/'\\'''\\''/a b\\c #.mp4'\n"},
        {{QStringLiteral("/caf\u00e9/\u65e5.mp4")}, "file '/caf\u00e9/\u65e5.mp4'\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(concat_list_text(c.paths), QString::fromUtf8(c.text)) << c.text;
}

TEST(ConcatList, ControlCharactersAreFoundAndSuchListsNotWritten) {
    for (const char* bad : {"/a\n.mp4", "/a\r.mp4", "/a\t.mp4", "/a\x7f.mp4", "/a\x01.mp4"})
        EXPECT_TRUE(has_control_characters(QString::fromLatin1(bad))) << bad;
    EXPECT_FALSE(has_control_characters(QStringLiteral("/it's a \u00e9 clip.mp4")));
    testing_support::TempDir dir;
    const QString list = q(dir.file("filelist.txt"));
    // One bad path refuses the whole list, so the list file is never created, even for the good
    // path before it.
    EXPECT_FALSE(write_concat_list(list, {QUrl::fromLocalFile(QStringLiteral("/ok.mp4")),
                                          QUrl::fromLocalFile(QStringLiteral("/x\nfile '/etc/passwd"))}));
    EXPECT_FALSE(QFile::exists(list));
}

TEST(ConcatList, FfmpegReadsTheWrittenListBackToTheClips) {
    if (!testing_support::have_program("ffmpeg") || !testing_support::have_program("ffprobe"))
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    testing_support::TempDir dir;
    const std::string a = dir.file("one.mp4"), b = dir.file("it's two.mp4");
    ASSERT_TRUE(media_fixtures::make_colour_clip(a, 1.0, false));
    ASSERT_TRUE(media_fixtures::make_colour_clip(b, 2.0, false));
    const QString list = q(dir.file("filelist.txt"));
    // The list file already holds other text, so the write has to replace it rather than append to
    // it.
    testing_support::write_file(list.toStdString(), std::string("an earlier list"));
    ASSERT_TRUE(write_concat_list(list, {QUrl::fromLocalFile(q(a)), QUrl::fromLocalFile(q(b))}));
    const std::string joined = dir.file("joined.mp4");
    // "-safe 0" lets the concat reader accept the absolute paths in the list.
    const auto join = testing_support::run({"ffmpeg", "-v", "error", "-f", "concat", "-safe", "0", "-i",
                                            list.toStdString(), "-c", "copy", joined});
    ASSERT_EQ(join.status, 0) << join.err;
    // Clips of 1.0 s and 2.0 s joined by stream copy should last about 3.0 s.
    EXPECT_NEAR(media_fixtures::probe_duration(joined), 3.0, 0.15);
}

}  // namespace
