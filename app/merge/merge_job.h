// One merge after the panel has prepared it: the two engine runs on the
// global queue, then, on the main thread, the temporary files removed, the
// result alert and the engine given back. The job holds everything it uses
// itself, so it finishes (alert included) when its panel has closed.
#pragma once

#include "app/convert/engine_activity.h"
#include "app/merge/merge_engine.h"

#include <QString>

#include <functional>
#include <memory>

struct MergeFiles {
    QString listPath;     // the merge list ("filelist.txt" in the private temporary folder)
    QString joinedPath;   // the first run's output ("temp.mp4" there too)
    QString outputPath;   // the merged clip (made empty beforehand to claim its name)
};

// Starts the merge. `claim` is the engine run claim the panel took; it is
// released on the main thread after the temporary files are gone, so that
// the next merge cannot have its list removed by this one. `finished` (may
// be empty) runs on the main thread last, with the merge result.
void start_merge_job(std::shared_ptr<MergeEngine> engine, const MergeFiles& files,
                     std::unique_ptr<app::EngineRunClaim> claim, std::function<void(int result)> finished);

// Returns when no merge job is inside its engine runs. The application
// waits for this before it ends, so that a merge is never cut off half
// written (the job registers it as a termination step when it first starts).
void wait_for_merge_jobs();
