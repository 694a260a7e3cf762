#include "app/convert/control_center.h"

#include "app/convert/engine_activity.h"
#include "app/convert/output_name.h"
#include "app/convert/transcode_task.h"
#include "platform/dispatch.h"
#include "platform/operation_queue.h"

#include <QDir>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace app {
namespace {

// The controllers alive now; made and dropped on the main thread only.
std::vector<ControlCenter*>& live_controllers() {
    static std::vector<ControlCenter*> controllers;
    return controllers;
}

}  // namespace

ControlCenter::ControlCenter(TranscodeEngine* engine)
    : state_(std::make_shared<ConversionState>(engine ? *engine : current_transcode_engine())) {
    live_controllers().push_back(this);
}

ControlCenter::~ControlCenter() {
    auto& live = live_controllers();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    if (isRunning_ && stop_) {
        stop();
        // Only a task inside the engine is waited for; the finish it posts
        // finds this controller gone and is dropped.
        stop_->waitOutOfEngine();
    }
    dropQueue();
}

void ControlCenter::initialTask() {
    dropQueue();
    transcodeTask_ = std::make_shared<TranscodeTask>(state_, transQuality_, stop_);
    taskQueue_ = std::make_unique<platform::SerialQueue>();
}

void ControlCenter::dropQueue() {
    if (taskQueue_ && transcodeTask_ && !transcodeTask_->isFinished()) taskQueue_->detach();
    taskQueue_.reset();
}

void ControlCenter::setProgressCallback(ProgressFunction callback) {
    state_->engine().setProgressCallback(callback, nullptr);
}

bool ControlCenter::startTranscode(const std::vector<CommonMediaRef>& items) {
    // One engine run in the application at a time: the claim is held until
    // the task's completion, which runs whether the task ran, failed, was
    // stopped or was cancelled before it began, or until a stop leaves the
    // task no way into the engine.
    auto claim = std::make_unique<EngineRunClaim>();
    if (!claim->owns()) return false;
    // Each start has its own state: a stopped task left behind keeps the
    // previous one.
    state_ = state_->fresh();
    state_->fillPool(items);
    auto start = std::make_shared<ConversionStop>(std::move(claim));
    stop_ = start;
    initialTask();
    transcodeTask_->setOutputPath(QDir(outPutDir_).filePath(outName_));
    const QPointer<QObject> guard(this);
    // The completion runs on the queue's thread; the finish reaches this
    // controller on the main thread only if it still exists then and the
    // start's end has not been reported yet.
    transcodeTask_->setCompletion([guard, start, self = this] {
        start->finish();
        if (start->takeReport()) platform::dispatch_main(guard, [self, start] { self->finishStart(start); });
    });
    taskQueue_->add(transcodeTask_);
    isRunning_ = true;
    return true;
}

void ControlCenter::stop() {
    if (taskQueue_) taskQueue_->cancelAll();
    if (!stop_ || !isRunning_) return;
    if (!stop_->request() || !stop_->takeReport()) return;
    // The task is outside the engine and will not enter it again: this start
    // has ended. What the task still does (its probe) goes to the state it
    // holds; the controller goes on with a copy.
    const uint64_t outcome = state_->transState;
    state_ = state_->fresh();
    if (outcome == kTransRunning) state_->transState = kTransIdle;
    const QPointer<QObject> guard(this);
    platform::dispatch_main(guard, [this, start = stop_] { finishStart(start); });
}

void ControlCenter::finishStart(const std::shared_ptr<ConversionStop>& start) {
    if (start == stop_) finishNotify();
}

void ControlCenter::finishNotify() {
    if (finishBlock_) finishBlock_();
    isRunning_ = false;
    // A finished task's worker is joined at once; one left in its probe
    // after a stop ends on its own.
    dropQueue();
    transcodeTask_.reset();
}

void ControlCenter::stopAll() {
    for (ControlCenter* controller : live_controllers()) {
        if (!controller->isRunning_ || !controller->stop_) continue;
        controller->stop();
        // Returns once the engine has left its loop (the output is finished
        // and removed); the finish it posted is delivered if the event loop
        // runs again.
        controller->stop_->waitOutOfEngine();
    }
}

QString ControlCenter::getOutputFileName(const QString& sourceName) {
    outName_ = free_output_name(outPutDir_, sourceName);
    return outName_;
}

}  // namespace app
