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
    if (isRunning_) stop();
    // The queue's worker is joined here; the finish it posts finds this
    // controller gone and is dropped.
    taskQueue_.reset();
}

void ControlCenter::initialTask() {
    transcodeTask_ = std::make_shared<TranscodeTask>(state_, transQuality_);
    taskQueue_ = std::make_unique<platform::SerialQueue>();
}

void ControlCenter::setProgressCallback(ProgressFunction callback) {
    state_->engine().setProgressCallback(callback, nullptr);
}

bool ControlCenter::startTranscode(const std::vector<CommonMediaRef>& items) {
    // One engine run in the application at a time: the claim is held until
    // the task's completion, which runs whether the task ran, failed, was
    // stopped or was cancelled before it began.
    auto claim = std::make_shared<EngineRunClaim>();
    if (!claim->owns()) return false;
    initialTask();
    state_->fillPool(items);
    transcodeTask_->setOutputPath(QDir(outPutDir_).filePath(outName_));
    const QPointer<QObject> guard(this);
    // The completion runs on the queue's thread; the finish reaches this
    // controller on the main thread only if it still exists then.
    transcodeTask_->setCompletion([guard, claim, self = this] {
        claim->release();
        platform::dispatch_main(guard, [self] { self->finishNotify(); });
    });
    taskQueue_->add(transcodeTask_);
    isRunning_ = true;
    return true;
}

void ControlCenter::stop() {
    state_->engine().stop();
    if (taskQueue_) taskQueue_->cancelAll();
}

void ControlCenter::finishNotify() {
    if (finishBlock_) finishBlock_();
    isRunning_ = false;
    transcodeTask_.reset();
    // The worker has finished its task: joining it returns at once.
    taskQueue_.reset();
}

void ControlCenter::stopAll() {
    for (ControlCenter* controller : live_controllers()) {
        if (!controller->isRunning_ || !controller->taskQueue_) continue;
        controller->stop();
        // Joins the worker once the engine has left its loop; the finish it
        // posted is delivered if the event loop runs again.
        controller->taskQueue_.reset();
    }
}

QString ControlCenter::getOutputFileName(const QString& sourceName) {
    outName_ = free_output_name(outPutDir_, sourceName);
    return outName_;
}

}  // namespace app
