/*
 * Runs a prepared merge away from the main thread and lets the application wait for it before
 * ending. start_merge_job counts the job under a mutex. It runs the join and the trim on the
 * global queue, counts the job out and wakes waiters. Then, on the main thread, it cleans up,
 * releases the claim, shows the alert and calls back, in that order. wait_for_merge_jobs blocks on
 * the same count.
 */
#include "app/merge/merge_job.h"

#include "app/media/utils.h"
#include "app/shell/app_delegate.h"
#include "app/shell/application.h"
#include "platform/dispatch.h"
#include "platform/strings.h"

#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <mutex>

namespace {

// Jobs between their start and the end of their engine runs.
std::mutex g_jobs_mutex;
std::condition_variable g_jobs_done;
// Guarded by g_jobs_mutex; it counts only the engine runs, so main-thread cleanup and the alert
// may still be pending when it reaches 0.
int g_running_jobs = 0;

// When app_delegate() returns null, nothing is registered and the next job tries again.
void register_termination_step() {
    static bool registered = false;
    if (registered) return;
    if (AppDelegate* delegate = app_delegate()) {
        delegate->addTerminationStep(wait_for_merge_jobs);
        registered = true;
    }
}

void remove_temporary_files(const MergeFiles& files, int result) {
    QFile::remove(files.listPath);
    QFile::remove(files.joinedPath);
    // A failed first run makes no output: drop the name claimed for it. A
    // second run that failed part-way leaves what it wrote.
    if (result != 0 && QFileInfo(files.outputPath).size() == 0) QFile::remove(files.outputPath);
}

void show_result(const MergeFiles& files, int result) {
    if (result == 0)
        Utils::showALert(platform::localized(QStringLiteral("merge_file_saved_tip")), files.outputPath);
    else
        Utils::showALert(platform::localized(QStringLiteral("fialed_title_str")),
                         platform::localized(QStringLiteral("merge_failed")));
}

}  // namespace

void start_merge_job(std::shared_ptr<MergeEngine> engine, const MergeFiles& files,
                     std::unique_ptr<app::EngineRunClaim> claim, std::function<void(int result)> finished) {
    register_termination_step();
    // Both lambdas copy `held`, so the claim moves into a shared owner that lives until the
    // main-thread step ends.
    std::shared_ptr<app::EngineRunClaim> held(std::move(claim));
    {
        std::lock_guard lock(g_jobs_mutex);
        // Counted before dispatching, so a wait that starts just after this call returns already
        // includes the job.
        ++g_running_jobs;
    }
    platform::dispatch_global([engine = std::move(engine), files, held, finished = std::move(finished)] {
        int result = engine->run(merge_join_arguments(files.listPath, files.joinedPath));
        // The trim runs only after a join that returned 0, so `result` is the join's failure code
        // or the trim's result.
        if (result == 0) result = engine->run(merge_trim_arguments(files.joinedPath, files.outputPath));
        {
            std::lock_guard lock(g_jobs_mutex);
            --g_running_jobs;
        }
        // Notified after the lock is released; waiters recheck the count themselves.
        g_jobs_done.notify_all();
        platform::dispatch_main([files, held, finished, result] {
            remove_temporary_files(files, result);
            // Given back before the alert, which waits for the person.
            held->release();
            show_result(files, result);
            if (finished) finished(result);
        });
    });
}

void wait_for_merge_jobs() {
    std::unique_lock lock(g_jobs_mutex);
    // The predicate also covers spurious wakeups and a count already at 0.
    g_jobs_done.wait(lock, [] { return g_running_jobs == 0; });
}
