// Whole merges from the application's window under Xvfb: the merge button
// opens the panel, clips are chosen in its file chooser and merged by the
// conversion engine; ffprobe judges the result. Raw camera recordings are
// refused with an alert naming them.
#include "tests/app/viewer/support/viewer_testing.h"

#include "app/convert/engine_activity.h"
#include "app/merge/merge_view_controller.h"
#include "drop_on_table.h"
#include "tests/app/support/media_fixtures.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace viewer_testing;

namespace {

class MergeWindow : public WindowTest {
protected:
    // Returns after the base SetUp if it skipped, because GTEST_SKIP there only leaves that
    // function.
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped()) return;
        if (!testing_support::have_program("ffprobe")) GTEST_SKIP() << "ffprobe is needed";
    }
    // Clicks the window's merge button; the panel shown.
    MergeViewController* openPanel() {
        click(app_->find<QWidget>("mergeButton"));
        MergeViewController* panel = nullptr;
        // Scans the top-level widgets for a visible MergeViewController. The wait's result is not
        // checked, so a timeout returns null and the caller's assertion fails.
        wait_until([&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* p = qobject_cast<MergeViewController*>(w); p && p->isVisible()) panel = p;
            return panel != nullptr;
        });
        return panel;
    }
    // Clicks Add, picks the names (in `folder`) in the chooser and opens them.
    bool choose(MergeViewController* panel, const QString& folder, const QStringList& names) {
        click(panel->addBtn());
        QFileDialog* chooser = nullptr;
        // The chooser is looked up as the panel's child named "clipChooser". If it is not visible
        // within five seconds, the test fails.
        if (!wait_until([&] {
                chooser = panel->findChild<QFileDialog*>(QStringLiteral("clipChooser"));
                return chooser && chooser->isVisible();
            }, 5000)) {
            ADD_FAILURE() << "the chooser did not show";
            return false;
        }
        return choose_in_panel(chooser, folder, names);
    }
    // Returns a copy of the alerts recorded by the window's services.
    const std::vector<platform::Alert> alerts() const { return app_->services.alerts.alerts(); }
};

TEST_F(MergeWindow, ClipsOneWithAQuoteInItsNameMergeIntoTheirSummedDurationLessOneSecond) {
    testing_support::TempDir clips;
    const double seconds[] = {2.0, 1.5, 2.0};
    const std::string names[] = {"one.mp4", "it's two.mp4", "three.mp4"};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(media_fixtures::make_colour_clip(clips.file(names[i]), seconds[i], true));
    MergeViewController* panel = openPanel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(choose(panel, q(clips.path().string()), {q(names[0]), q(names[1]), q(names[2])}));
    ASSERT_EQ(panel->files().size(), 3u);
    QTest::qWait(300);   // the chooser's place repainted
    app_->saveShot("merge_panel_with_clips", true);
    click(panel->mergeController());
    // A real engine merge can take a while, hence the thirty-second limit.
    ASSERT_TRUE(wait_until([this] { return app_->services.alerts.count() == 1; }, 30000));
    const platform::Alert result = alerts()[0];
    ASSERT_EQ(result.message, QStringLiteral("Merged clip saved")) << result.informative.toStdString();
    EXPECT_EQ(QFileInfo(result.informative).absolutePath(), q(app_->services.dir.file("Documents")));
    // 2.0 + 1.5 + 2.0 − 1.0 = 4.5 s, since the second run starts one second into the joined clip.
    const double expected = seconds[0] + seconds[1] + seconds[2] - 1.0;
    EXPECT_NEAR(media_fixtures::probe_duration(result.informative.toStdString()), expected, 0.2);
    const auto size = media_fixtures::probe_video_size(result.informative.toStdString());
    EXPECT_EQ(size.width, 64);
    // The list and the joined clip are gone from the private temporary folder.
    EXPECT_TRUE(QDir(q(app_->services.dir.file("tmp"))).isEmpty());
    EXPECT_TRUE(wait_until([] { return !app::EngineActivity::isActive(); }));
    EXPECT_TRUE(panel->mergeController()->isEnabled());
}

TEST_F(MergeWindow, RawCameraRecordingsAreRefusedAndNamedOtherClipsTaken) {
    testing_support::TempDir clips;
    // "single" and "dual" are refused in the checks below, while "other" is taken along with
    // "plain".
    make_camera_clip(clips, "single", 1.0);
    make_camera_clip(clips, "dual", 1.0);
    make_camera_clip(clips, "other", 1.0);
    ASSERT_TRUE(media_fixtures::make_colour_clip(clips.file("plain.mp4"), 1.0, false));
    MergeViewController* panel = openPanel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(choose(panel, q(clips.path().string()),
                       {QStringLiteral("single.mp4"), QStringLiteral("plain.mp4"), QStringLiteral("dual.mp4"),
                        QStringLiteral("other.mp4")}));
    ASSERT_EQ(app_->services.alerts.count(), 1);
    EXPECT_TRUE(alerts()[0].message.startsWith(QStringLiteral("These files cannot be merged")));
    const QString named = alerts()[0].informative;
    // The two refused names may come in either order.
    EXPECT_TRUE(named == QStringLiteral("single.mp4\ndual.mp4\n") || named == QStringLiteral("dual.mp4\nsingle.mp4\n"))
        << named.toStdString();
    QStringList taken;
    for (const QUrl& url : panel->files()) taken << QFileInfo(url.toLocalFile()).fileName();
    taken.sort();
    EXPECT_EQ(taken, QStringList({QStringLiteral("other.mp4"), QStringLiteral("plain.mp4")}));
    QTest::qWait(300);
    app_->saveShot("merge_panel_refused", true);

    // Dropped on the list, a camera recording is refused the same way.
    merge_testing::drop_on_table(panel->kTableView(), {q(clips.file("dual.mp4")), q(clips.file("plain.mp4"))}, 0);
    ASSERT_EQ(app_->services.alerts.count(), 2);
    EXPECT_EQ(alerts()[1].informative, QStringLiteral("dual.mp4\n"));
    ASSERT_EQ(panel->files().size(), 3u);
    EXPECT_EQ(QFileInfo(panel->files()[0].toLocalFile()).fileName(), QStringLiteral("plain.mp4"));
}

}  // namespace
