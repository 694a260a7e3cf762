// The merge panel with an engine that records its argument vectors: the
// list it writes, the two runs, the alerts, the files it leaves, drops and
// deletions, the one-run rule, and a merge that outlives its panel.
#include "app/convert/engine_activity.h"
#include "app/merge/merge_job.h"
#include "app/merge/merge_view_controller.h"
#include "drop_on_table.h"
#include "platform/services.h"
#include "tests/platform/support/qt_test_support.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <thread>
#include <filesystem>
#include <mutex>

using qt_testing::pump_until;

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Records every run; answers with the programmed results; the second run
// writes a small output like the engine would. With `hold` set, runs wait
// until released.
class RecordingEngine final : public MergeEngine {
public:
    // Records the argument vector under the mutex. A ten-argument vector is the join run, whose
    // element 6 is the list path (see the expected join vector below). Its text is copied here
    // because the panel deletes the list afterwards. After recording, wakes waiters and, while
    // hold is set, blocks until release().
    int run(const std::vector<std::string>& arguments) override {
        std::unique_lock lock(mutex_);
        runs.push_back(arguments);
        if (arguments.size() == 10) {
            const std::vector<uint8_t> list = testing_support::read_file(arguments[6]);
            listText.assign(list.begin(), list.end());
        }
        // The n-th run takes results[n-1], or 0 once the table runs out. With results = {-1}, the
        // first run returns -1 and any later run returns 0.
        const int result = runs.size() <= results.size() ? results[runs.size() - 1] : 0;
        // On success the last argument, the output path, is given content so the panel finds a
        // real file.
        if (result == 0) testing_support::write_file(arguments.back(), std::string("mp4 bytes"));
        ++started_;
        changed_.notify_all();
        // Returns at once when hold is false. Otherwise the engine thread stays here until
        // release() clears hold under the same mutex.
        changed_.wait(lock, [this] { return !hold; });
        return result;
    }
    void release() {
        std::lock_guard lock(mutex_);
        hold = false;
        changed_.notify_all();
    }
    // Blocks up to ten seconds until n runs have begun; false on timeout.
    bool waitStarted(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= n; });
    }

    // Written by run() under the mutex. The test reads these after waiting for the alert that ends
    // a merge.
    std::vector<std::vector<std::string>> runs;
    std::vector<int> results;
    std::string listText;
    // Must be set before the merge starts so the first run already blocks.
    bool hold = false;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int started_ = 0;
};

class MergePanel : public ::testing::Test {
protected:
    // Makes Documents and tmp inside the test's temporary folder and points the folder service at
    // them. Only alerts and folders are replaced. The engine is shared with the panel so its
    // recordings outlive a deleted panel.
    MergePanel() {
        std::filesystem::create_directories(dir_.path() / "Documents");
        std::filesystem::create_directories(dir_.path() / "tmp");
        folders_ = std::make_unique<platform::FixedFolders>(q(dir_.file("Documents")), q(dir_.file("tmp")));
        platform::Services s;
        s.alerts = &alerts_;
        s.folders = folders_.get();
        scope_ = std::make_unique<platform::ScopedServices>(s);
        engine_ = std::make_shared<RecordingEngine>();
        panel_ = new MergeViewController(nullptr, engine_);
        panel_->show();
    }
    // The QPointer is null if a test already deleted the panel. Events are then pumped up to five
    // seconds until no engine run is active, so a merge still finishing cannot reach the next
    // test.
    ~MergePanel() override {
        delete panel_.data();
        pump_until([] { return !app::EngineActivity::isActive(); }, 5000);
    }
    // A file of that name in the test's folder.
    std::string clip(const std::string& name) {
        const std::string path = dir_.file(name);
        testing_support::write_file(path, std::string("clip"));
        return path;
    }
    // Pumps events, up to ten seconds, until at least n alerts have been recorded.
    bool waitAlerts(int n) { return pump_until([&] { return alerts_.count() >= n; }, 10000); }
    QStringList listed() const {
        QStringList paths;
        for (const QUrl& url : panel_->files()) paths << url.toLocalFile();
        return paths;
    }
    QStringList documents() const {
        return QDir(q(dir_.file("Documents"))).entryList(QDir::Files, QDir::Name);
    }
    void drop(const QStringList& paths, int row) { merge_testing::drop_on_table(panel_->kTableView(), paths, row); }

    testing_support::TempDir dir_;
    platform::RecordingAlerts alerts_;
    std::unique_ptr<platform::FixedFolders> folders_;
    std::unique_ptr<platform::ScopedServices> scope_;
    std::shared_ptr<RecordingEngine> engine_;
    QPointer<MergeViewController> panel_;
};

TEST_F(MergePanel, MergesWithTwoCopyRunsThroughAPrivateListAndReportsTheOutput) {
    const std::string a = clip("a.mp4"), b = clip("it's b.mp4");
    panel_->addFiles({q(a), q(b)});
    EXPECT_EQ(panel_->kTableView()->rowCount(), 2);
    EXPECT_EQ(panel_->kTableView()->item(1, 0)->text(), QStringLiteral("1"));
    EXPECT_EQ(panel_->kTableView()->item(1, 1)->text(), q(b));
    QTest::mouseClick(panel_->mergeController(), Qt::LeftButton);
    ASSERT_TRUE(waitAlerts(1));

    const std::string tmp = dir_.file("tmp");
    ASSERT_EQ(engine_->runs.size(), 2u);
    // Both temporary files sit in the private tmp folder: the list and the joined clip.
    const std::vector<std::string> join = {"ffmpeg", "-f", "concat", "-safe", "0", "-i", tmp + "/filelist.txt",
                                           "-c", "copy", tmp + "/temp.mp4"};
    EXPECT_EQ(engine_->runs[0], join);
    ASSERT_EQ(engine_->runs[1].size(), 8u);
    // The second run seeks one second in and stream-copies the joined clip. Only its last
    // argument, the output path, is checked separately.
    const std::vector<std::string> head = {"ffmpeg", "-ss", "00:00:01", "-i", tmp + "/temp.mp4", "-c", "copy"};
    EXPECT_EQ(std::vector<std::string>(engine_->runs[1].begin(), engine_->runs[1].end() - 1), head);
    // The apostrophe in "it's b.mp4" appears in the list as '\''.
    EXPECT_EQ(engine_->listText, "file '" + a + "'\nfile '" + dir_.file("it'\\''s b.mp4") + "'\n");

    const QString output = q(engine_->runs[1].back());
    EXPECT_EQ(QFileInfo(output).absolutePath(), q(dir_.file("Documents")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}_\\d{6}_merge\\.mp4$"))
                    .match(QFileInfo(output).fileName()).hasMatch()) << output.toStdString();
    EXPECT_EQ(alerts_.alerts()[0].message, QStringLiteral("Merged clip saved"));
    EXPECT_EQ(alerts_.alerts()[0].informative, output);
    // Both temporary files are gone and the engine is free again.
    EXPECT_TRUE(QDir(q(tmp)).isEmpty());
    EXPECT_TRUE(pump_until([] { return !app::EngineActivity::isActive(); }));
    EXPECT_TRUE(panel_->mergeController()->isEnabled());
}

TEST_F(MergePanel, AFailedFirstRunSkipsTheSecondAndLeavesNoOutput) {
    // The first run fails, so only one run is recorded and no output reaches Documents.
    engine_->results = {-1};
    panel_->addFiles({q(clip("a.mp4"))});
    panel_->mergeAction();
    ASSERT_TRUE(waitAlerts(1));
    EXPECT_EQ(engine_->runs.size(), 1u);
    EXPECT_EQ(alerts_.alerts()[0].message, QStringLiteral("Failed"));
    EXPECT_EQ(alerts_.alerts()[0].informative, QStringLiteral("The clips could not be merged."));
    EXPECT_TRUE(documents().isEmpty()) << documents().join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(QDir(q(dir_.file("tmp"))).isEmpty());
}

TEST_F(MergePanel, AnEmptyListRunsNothing) {
    // The refusal is immediate: the alert count is checked without pumping events.
    panel_->mergeAction();
    ASSERT_EQ(alerts_.count(), 1);
    EXPECT_EQ(alerts_.alerts()[0].message, QStringLiteral("Please open a photo or video first."));
    EXPECT_TRUE(engine_->runs.empty());
}

// The clock is held at one second, so every merge would get the same timestamp name. Each merge is
// awaited until the engine is idle before the next one starts.
TEST_F(MergePanel, MergesStartedWithinOneSecondGetTheirOwnOutputs) {
    // Three merges in the same second, as the wall clock stands still.
    platform::FixedWallClock second(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    platform::Services fixed;
    fixed.wall_clock = &second;
    platform::ScopedServices same_second(fixed);
    panel_->addFiles({q(clip("a.mp4"))});
    for (int n = 1; n <= 3; ++n) {
        panel_->mergeAction();
        ASSERT_TRUE(waitAlerts(n));
        ASSERT_TRUE(pump_until([] { return !app::EngineActivity::isActive(); }));
    }
    // Every output has its own file: the first takes the second's name, the
    // later ones a number after it.
    std::vector<std::string> outputs;
    for (const auto& run : engine_->runs)
        if (run.size() == 8) outputs.push_back(std::filesystem::path(run.back()).filename().string());
    EXPECT_EQ(outputs, (std::vector<std::string>{"20240102_030405_merge.mp4", "20240102_030405_merge_1.mp4",
                                                 "20240102_030405_merge_2.mp4"}));
    EXPECT_EQ(documents(), QStringList({QStringLiteral("20240102_030405_merge.mp4"),
                                        QStringLiteral("20240102_030405_merge_1.mp4"),
                                        QStringLiteral("20240102_030405_merge_2.mp4")}));
}

TEST_F(MergePanel, IsDisabledAndRefusesWhileAnotherEngineRunIsActive) {
    panel_->addFiles({q(clip("a.mp4"))});
    // The test holds the engine claim itself, as a running conversion would.
    app::EngineRunClaim conversion;
    ASSERT_TRUE(conversion.owns());
    // The notification may come from another thread: the button follows on the main thread.
    ASSERT_TRUE(pump_until([&] { return !panel_->mergeController()->isEnabled(); }));
    panel_->mergeAction();
    ASSERT_EQ(alerts_.count(), 1);
    EXPECT_EQ(alerts_.alerts()[0].message,
              platform::localized(QStringLiteral("engine_busy_tip")));
    EXPECT_TRUE(engine_->runs.empty());
    // Refusal comes before the list is written.
    EXPECT_FALSE(QFile::exists(q(dir_.file("tmp/filelist.txt"))));
    // The claim is released from another thread; the button's re-enabling still has to arrive
    // through the main thread's event loop.
    std::thread([&] { conversion.release(); }).join();
    EXPECT_TRUE(pump_until([&] { return panel_->mergeController()->isEnabled(); }));
}

TEST_F(MergePanel, AMergeOutlivesItsClosedPanel) {
    // The first run blocks, so the panel can be deleted while the merge is mid-way.
    engine_->hold = true;
    panel_->addFiles({q(clip("a.mp4")), q(clip("b.mp4"))});
    panel_->mergeAction();
    ASSERT_TRUE(engine_->waitStarted(1));
    EXPECT_FALSE(panel_->mergeController()->isEnabled());
    panel_->close();
    delete panel_.data();
    // The merge keeps going without its panel: the second run happens, the alert is shown and tmp
    // is emptied.
    engine_->release();
    ASSERT_TRUE(waitAlerts(1));
    EXPECT_EQ(engine_->runs.size(), 2u);
    EXPECT_EQ(alerts_.alerts()[0].message, QStringLiteral("Merged clip saved"));
    EXPECT_TRUE(QDir(q(dir_.file("tmp"))).isEmpty());
    EXPECT_TRUE(pump_until([] { return !app::EngineActivity::isActive(); }));
}

TEST_F(MergePanel, TheApplicationsEndWaitsForBothRunsOfAMerge) {
    engine_->hold = true;
    panel_->addFiles({q(clip("a.mp4"))});
    panel_->mergeAction();
    ASSERT_TRUE(engine_->waitStarted(1));
    std::atomic<bool> waited{false};
    // wait_for_merge_jobs is called off the main thread and must stay blocked while the first run
    // is held.
    std::thread ending([&] {
        wait_for_merge_jobs();
        waited = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(waited.load());
    engine_->release();
    // The wait ends only after the second run, so both runs are recorded by the time the thread is
    // joined.
    ending.join();
    EXPECT_EQ(engine_->runs.size(), 2u);
    ASSERT_TRUE(waitAlerts(1));
}

TEST_F(MergePanel, DroppedFilesGoInAtTheDropRowInReverseOrder) {
    panel_->addFiles({q(clip("first.mp4")), q(clip("second.mp4")), q(clip("third.mp4"))});
    // Dropping x, y, z on row 1 inserts them there in reverse, giving first, z, y, x, second,
    // third.
    drop({q(clip("x.mp4")), q(clip("y.mp4")), q(clip("z.mp4"))}, 1);
    EXPECT_EQ(listed(), QStringList({q(dir_.file("first.mp4")), q(dir_.file("z.mp4")), q(dir_.file("y.mp4")),
                                     q(dir_.file("x.mp4")), q(dir_.file("second.mp4")), q(dir_.file("third.mp4"))}));
    EXPECT_EQ(panel_->kTableView()->rowCount(), 6);
    EXPECT_EQ(alerts_.count(), 0);
    // Below the last row: appended.
    drop({q(clip("w.MP4"))}, 99);
    EXPECT_EQ(listed().back(), q(dir_.file("w.MP4")));
}

TEST_F(MergePanel, RefusedFilesAreNamedAndTheOthersStillTaken) {
    struct Case {
        const char* name;
        bool dropped;
        const char* alert;   // null: taken
        const char* named;   // the alert's informative text
    } cases[] = {
        {"clip.mov", true, "These files cannot be merged: only", "clip.mov\n"},   // no ".mp4" in its name
        {"line\nfile 'evil.mp4", true, "These files cannot be merged because", "line?file 'evil.mp4\n"},
        {"tab\t.mp4", false, "These files cannot be merged because", "tab?.mp4\n"},
        {"fine.mp4", true, nullptr, nullptr},
        {"any name", false, nullptr, nullptr},   // the chooser filters by type itself
    };
    int alerts = 0;
    // Each case adds its path together with "ok.mp4". A refused case takes only one file and
    // raises one more alert; an accepted case takes both files.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = panel_->files().size();
        const QString path = q(clip(c.name));
        if (c.dropped)
            drop({path, q(clip("ok.mp4"))}, 0);
        else
            panel_->addFiles({path, q(clip("ok.mp4"))});
        const size_t taken = panel_->files().size() - before;
        EXPECT_EQ(taken, c.alert ? 1u : 2u);
        if (c.alert) {
            ASSERT_EQ(alerts_.count(), ++alerts);
            EXPECT_TRUE(alerts_.alerts().back().message.startsWith(QString::fromLatin1(c.alert)));
            // A control character in a refused name is shown as "?" in the alert.
            EXPECT_EQ(alerts_.alerts().back().informative, QString::fromUtf8(c.named));
        }
    }
    // A list holding none of the refused paths is written.
    panel_->mergeAction();
    ASSERT_TRUE(waitAlerts(alerts + 1));
    EXPECT_EQ(engine_->listText.find('\t'), std::string::npos);
    // One list line per listed file, so no refused path reached the list.
    EXPECT_EQ(std::count(engine_->listText.begin(), engine_->listText.end(), '\n'), long(panel_->files().size()));
}

TEST_F(MergePanel, DeletingRemovesExactlyTheSelectedRows) {
    const QString same = q(clip("same.mp4"));
    panel_->addFiles({same, q(clip("other.mp4")), same});
    // The same path sits in rows 0 and 2. Only the selected row 2 is removed; the duplicate in row
    // 0 stays.
    panel_->kTableView()->selectRow(2);
    QTest::mouseClick(panel_->delBtn(), Qt::LeftButton);
    EXPECT_EQ(listed(), QStringList({same, q(dir_.file("other.mp4"))}));
    EXPECT_EQ(panel_->kTableView()->rowCount(), 2);
    // Nothing selected: nothing removed.
    panel_->deleteAction();
    EXPECT_EQ(listed().size(), 2);
}

}  // namespace
