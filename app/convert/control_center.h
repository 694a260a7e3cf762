// The conversion controller behind the conversion panel: the settings of one
// conversion (output folder and name, quality, rotation, trim range), a free
// output name, one task on a queue that runs one operation at a time, the
// progress callback, the stop request, and the finish reported on the main
// thread. A start claims the application's engine (EngineActivity) and the
// claim goes back when the task has ended, however it ended.
//
// A stop belongs to the start it was asked for (conversion_stop.h). A start
// stopped while its task is still before the engine (the calibration probe
// can read a whole large file) is reported stopped at once: the task is left
// to end on its own, with its own state and queue, and never reaches the
// engine. Nothing here waits on the main thread longer than the engine takes
// to leave its loop.
#pragma once

#include "app/convert/conversion_state.h"
#include "app/convert/conversion_stop.h"
#include "app/convert/transcode_arguments.h"
#include "app/convert/transcode_engine.h"
#include "app/media/common_media.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace platform {
class SerialQueue;
}

namespace app {

class TranscodeTask;

class ControlCenter final : public QObject {
public:
    // The engine is the current one (current_transcode_engine()) unless given.
    explicit ControlCenter(TranscodeEngine* engine = nullptr);
    // A conversion still running is stopped; this waits for the engine to
    // leave its loop (one packet's work) if it is in it, and its finish is
    // not reported.
    ~ControlCenter() override;

    // New task and new one-at-a-time queue, replacing the previous ones.
    void initialTask();
    void setFinishBlock(std::function<void()> block) { finishBlock_ = std::move(block); }
    void setOutputDir(const QString& dir) { outPutDir_ = dir; }
    QString outputDir() const { return outPutDir_; }
    // Registered with the engine, with no context.
    void setProgressCallback(ProgressFunction callback);
    // Main thread. Queues one task converting `items` to the output folder
    // and name. False, with nothing started, when another engine run of the
    // application is active.
    bool startTranscode(const std::vector<CommonMediaRef>& items);
    // Asks this start to stop and cancels the queue's operations. A task
    // before the engine ends there: the finish is reported at once (queued
    // to the main thread), with state 0.
    void stop();
    // Main thread, when the task has ended: the finish hook, then not running.
    void finishNotify();
    // Main thread: stops the conversion of every controller and returns when
    // no engine run of theirs is left (the application's end waits for it).
    static void stopAll();

    CommonMediaRef getItemFromPool() const { return state_->lastOfPool(); }
    void removeLastItemFromPool() { state_->removeLastOfPool(); }
    size_t getPoolSize() const { return state_->poolSize(); }
    bool isRunning() const { return isRunning_; }
    // The free output name for a source name in the output folder; kept as outName.
    QString getOutputFileName(const QString& sourceName);

    uint64_t transQuality() const { return transQuality_; }
    void setTransQuality(uint64_t q) { transQuality_ = q; }
    CommonMediaRef currentMedia() const { return state_->currentMedia(); }
    void setCurrentMedia(const CommonMediaRef& m) { state_->setCurrentMedia(m); }
    QString outName() const { return outName_; }
    void setOutName(const QString& name) { outName_ = name; }
    double startTime() const { return state_->startTime; }
    void setStartTime(double s) { state_->startTime = s; }
    double endTime() const { return state_->endTime; }
    void setEndTime(double s) { state_->endTime = s; }
    uint64_t transAngle() const { return state_->transAngle; }
    void setTransAngle(uint64_t quarterTurns) { state_->transAngle = quarterTurns; }
    uint64_t transState() const { return state_->transState; }
    void setTransState(uint64_t s) { state_->transState = s; }

    // The task of the current start (null when none), for tests.
    std::shared_ptr<TranscodeTask> transcodeTask() const { return transcodeTask_; }

private:
    // The finish of `start`, if it is still the current one.
    void finishStart(const std::shared_ptr<ConversionStop>& start);
    // Drops the queue; a worker still busy with a stopped task is left to
    // end on its own.
    void dropQueue();

    QString outPutDir_;
    std::shared_ptr<ConversionState> state_;
    std::unique_ptr<platform::SerialQueue> taskQueue_;
    std::shared_ptr<TranscodeTask> transcodeTask_;
    std::shared_ptr<ConversionStop> stop_;   // of the current start
    std::function<void()> finishBlock_;
    bool isRunning_ = false;
    uint64_t transQuality_ = kQualityMedium;
    QString outName_;
};

}  // namespace app
