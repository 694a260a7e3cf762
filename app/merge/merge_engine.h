// The conversion engine as the merge panel uses it: one synchronous run of
// an argument vector, behind an interface so that a test can stand in for
// the engine and see the vectors. And the merge's two argument vectors.
#pragma once

#include <QString>

#include <memory>
#include <string>
#include <vector>

class MergeEngine {
public:
    virtual ~MergeEngine() = default;
    // Runs the engine on the calling thread with `arguments` ("ffmpeg"
    // first), rotation 0, no logo, no low-light pass and no calibration
    // path; returns the engine's result (0 done).
    virtual int run(const std::vector<std::string>& arguments) = 0;
};

// The in-process conversion engine.
std::shared_ptr<MergeEngine> make_transcode_merge_engine();

// First run: joins the clips of the merge list into `joinedPath` by stream
// copy. The list has absolute paths and no header line, so the concat
// reader is named ("-f" "concat") and its safe-name check is turned off
// ("-safe" "0").
std::vector<std::string> merge_join_arguments(const QString& listPath, const QString& joinedPath);
// Second run: copies the joined clip from its first second on into the output.
std::vector<std::string> merge_trim_arguments(const QString& joinedPath, const QString& outputPath);
