// The render thread's side: pushed pictures are paced to the recording's
// frame rate, copied and queued (at most kRecorderQueueLimit of them); the
// recorder thread takes them oldest first.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "media/screen_recorder.h"

namespace {

// A push this much of a frame period early still takes its slot, so that
// pushes at a multiple of the frame rate with millisecond times keep a
// regular step.
constexpr double kSlotTolerance = 0.125;
// Widths and heights the frame-format converter can take.
constexpr uint32_t kMaxPushSide = 16384;

}  // namespace

bool CMediaRecorder::AcceptPush(uint32_t* grab_time)
{
    if (!has_slot_) {
        has_slot_ = true;
        slot_origin_ = *grab_time;
        next_slot_ = 1;
        return true;
    }
    const double period = 1000.0 / double(frame_rate_);
    const double slot = double(uint32_t(*grab_time - slot_origin_)) / period + kSlotTolerance;
    if (slot < double(next_slot_)) return false;
    // A late push takes the slot it falls in; the slots it missed stay empty.
    const uint64_t taken = std::max<uint64_t>(next_slot_, uint64_t(std::floor(slot)));
    next_slot_ = taken + 1;
    // The picture is stamped with its slot's time, so that the recording
    // keeps a constant frame rate whatever the rhythm of the pushes.
    *grab_time = slot_origin_ + uint32_t(std::llround(double(taken) * period));
    return true;
}

int32_t CMediaRecorder::PushFrame(const char* pixels, uint32_t width, uint32_t height, int32_t kind)
{
    if (!pixels || width == 0 || height == 0 || stop_.load()) return -1;
    if (width > kMaxPushSide || height > kMaxPushSide) return -1;
    // The converter has no I420 source: such pictures are refused here
    // rather than copied and dropped later.
    if (kind != 1 && kind != 2) return -3;
    if (write_failed_.load()) return kPushWriteFailed;
    uint32_t now = GetTickMs();
    if (!AcceptPush(&now)) return kPushSkipped;
    {
        std::lock_guard<std::mutex> lock(queue_lock_);
        if (queue_.GetCount() >= kRecorderQueueLimit) return kPushQueueFull;
    }
    auto* frame = new (std::nothrow) RecorderFrame{};
    if (!frame) return -2;
    const uint64_t bytes = recorder_frame_bytes(width, height, kind);
    frame->pixels = new (std::nothrow) uint8_t[bytes];
    if (!frame->pixels) {
        delete frame;
        return -4;
    }
    std::memcpy(frame->pixels, pixels, bytes);
    frame->width = width;
    frame->height = height;
    frame->kind = kind;
    frame->grab_time = now;
    int32_t r;
    {
        std::lock_guard<std::mutex> lock(queue_lock_);
        r = queue_.Add(frame);
    }
    if (r != 0) {
        FreeFrame(frame);
        return r;
    }
    wake_.release();
    return 0;
}

int32_t CMediaRecorder::PushFrameObject(RecorderFrame* frame)
{
    if (!frame) return -1;
    std::lock_guard<std::mutex> lock(queue_lock_);
    return queue_.Add(frame);
}

RecorderFrame* CMediaRecorder::PopFrame()
{
    std::lock_guard<std::mutex> lock(queue_lock_);
    if (queue_.GetCount() == 0) return nullptr;
    auto* frame = static_cast<RecorderFrame*>(queue_.GetAt(0));
    queue_.RemoveAt(0);
    return frame;
}

void CMediaRecorder::FreeFrame(RecorderFrame* frame)
{
    if (!frame) return;
    delete[] frame->pixels;
    delete frame;
}
