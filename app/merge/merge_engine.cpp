/*
 * Runs the in-process engine for the merge from a string vector and builds the join and trim
 * argument vectors. run() builds a null-terminated argv of pointers into the caller's strings,
 * which stay alive for the synchronous call.
 */
#include "app/merge/merge_engine.h"

#include "engine/transcode.h"

namespace {

class TranscodeMergeEngine final : public MergeEngine {
public:
    int run(const std::vector<std::string>& arguments) override {
        std::vector<const char*> argv;
        // One more slot for the terminating null pointer.
        argv.reserve(arguments.size() + 1);
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        // argc counts only the arguments, not the null.
        return transcode_run(int(arguments.size()), argv.data(), 0, 0, 0, nullptr, nullptr, 0, 0, 0);
    }
};

std::string utf8(const QString& s) { return s.toUtf8().toStdString(); }

}  // namespace

std::shared_ptr<MergeEngine> make_transcode_merge_engine() { return std::make_shared<TranscodeMergeEngine>(); }

std::vector<std::string> merge_join_arguments(const QString& listPath, const QString& joinedPath) {
    return {"ffmpeg", "-f", "concat", "-safe", "0", "-i", utf8(listPath), "-c", "copy", utf8(joinedPath)};
}

std::vector<std::string> merge_trim_arguments(const QString& joinedPath, const QString& outputPath) {
    // "-ss" before "-i" applies the one-second start to the input, and "-c copy" keeps the streams
    // without re-encoding.
    return {"ffmpeg", "-ss", "00:00:01", "-i", utf8(joinedPath), "-c", "copy", utf8(outputPath)};
}
