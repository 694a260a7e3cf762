// The encoder's lens stage (see frame_lens_stage.h).
#include "engine/h264/frame_lens_stage.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "calibration/large_pages.h"
#include "calibration/stitcher.h"
#include "enhance/delight.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

namespace {

constexpr float kLogoHalfTurn = 3.1415927f;
constexpr int kStandardSeam = 1;
constexpr int kStitcherPlanar = 0;

size_t planar_size(int w, int h) { return size_t(w) * size_t(h) * 3 / 2; }

LensMode mode_of(int stitch_mode) {
    if (stitch_mode == 2) return LensMode::Dual;
    if (stitch_mode == 1) return LensMode::Single;
    return LensMode::Plain;
}

PlanarPicture planes_of(uint8_t* base, int w, int h) {
    PlanarPicture p;
    const size_t luma = size_t(w) * size_t(h);
    p.planes[0] = base;
    p.planes[1] = base + luma;
    p.planes[2] = base + luma + luma / 4;
    p.strides[0] = w;
    p.strides[1] = w / 2;
    p.strides[2] = w / 2;
    return p;
}

}  // namespace

void lens_stage_encode_size(LensMode mode, int width, int height, int* encode_width,
                            int* encode_height) {
    int w = width & ~1, h = height & ~1;
    switch (mode) {
    case LensMode::Dual:
        w = std::max(w, h) & ~3;
        h = w / 2;
        break;
    case LensMode::Single:
        w &= ~3;
        h = w / 2;
        break;
    case LensMode::Plain:
        break;
    }
    *encode_width = w;
    *encode_height = h;
}

// The cores this process may run on: the affinity mask (taskset, cgroup
// cpusets), not every core of the machine, so that a run confined to two
// cores does not start threads for eight.
static int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int lens_stage_slots() {
    // From two cores on, the stitch of a frame runs off the converting
    // thread, beside the decoding and x264's own threads.
    const int cores = usable_cores();
    return cores >= 6 ? 3 : cores >= 2 ? 2 : 1;
}

LensCircle lens_stage_single_circle(const SingleLensRecord& record, int width, int height) {
    // Record values no frame can hold (not finite, or a million pixels and
    // more) give a circle outside every frame, whose remap is all black.
    for (float v : {record.center_x, record.center_y, record.radius}) {
        if (!(std::fabs(v) < 1e6f)) return LensCircle{-1, -1, 0, 190};
    }
    const int cx = int(record.center_x);
    const int cy = int(record.center_y);
    const int r = int(record.radius);
    // The record's circle is in pixels of a 16:9 frame 1080 rows high; other
    // frame shapes crop or pad that frame at the sides.
    const float s = float(double(height) / 1080.0);
    LensCircle c;
    if (3 * width == 4 * height)
        c.cx = int(float(cx - 240) * s);
    else if (10 * width == 18 * height)
        c.cx = int(float((width - 16 * height / 9) / 2) + float(cx) * s);
    else if (width == height)
        c.cx = int(float(cx - 420) * s);
    else
        c.cx = int(float(cx) * s);
    c.cy = int(float(cy) * s);
    c.radius = int(float(r) * s);
    c.fov = 190;
    return c;
}

// One frame in preparation: its source copy, its output picture and, when
// the stage has several slots, the worker that stitches or remaps it.
struct FrameLensStage::Slot {
    std::vector<uint8_t> src;     // one lens: the frame copied, contiguous
    AVFrame* frame = nullptr;     // two lenses: a reference to the frame itself
    StitchScratch scratch;        // two lenses: the stitcher's work memory
    std::vector<uint8_t> out;
    std::thread thread;
    std::mutex lock;
    std::condition_variable changed;
    bool job = false;    // a frame waits to be processed
    bool done = false;   // the output holds the last frame submitted
    bool quit = false;

    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { av_frame_free(&frame); }
};

FrameLensStage::FrameLensStage() = default;

FrameLensStage::~FrameLensStage() { close(); }

void FrameLensStage::stop_workers() {
    for (auto& slot : slots_) {
        if (!slot->thread.joinable()) continue;
        {
            std::lock_guard<std::mutex> hold(slot->lock);
            slot->quit = true;
        }
        slot->changed.notify_all();
        slot->thread.join();
        slot->quit = false;
    }
}

bool FrameLensStage::stitcher_ready() {
    if (builder_.joinable()) {
        builder_.join();
        if (build_ == Build::Refused)
            av_log(log_ctx_, AV_LOG_ERROR, "The stitcher refuses %dx%d frames of this camera.\n",
                   frame_w_, frame_h_);
        else if (build_ == Build::NoMemory)
            av_log(log_ctx_, AV_LOG_ERROR, "Out of memory for the stitcher's work space.\n");
    }
    return stitcher_ != nullptr;
}

void FrameLensStage::build_stitcher(float logo_fraction, float logo_angle, int rotation,
                                    int logo_enabled, const uint8_t* logo_image,
                                    int logo_image_size) {
    const int threads = std::clamp(usable_cores(), 1, 16);
    stitcher_ = stitcher_create_threaded(&record_, src_w_, src_h_, encode_w_, encode_w_ / 2,
                                         kStitcherPlanar, logo_fraction, logo_angle, rotation,
                                         kStandardSeam, logo_enabled, logo_image,
                                         logo_image_size, threads);
    if (!stitcher_) {
        build_ = Build::Refused;
        return;
    }
    // The slots' pictures and work memory are made here too, beside the
    // decoder's first frames rather than before them: first writes to fresh
    // memory are slow (each page a trap), and the converting thread would
    // otherwise wait for tens of megabytes of them before it starts reading.
    try {
        for (auto& slot : slots_) {
            allocate_output(*slot);
            if (!stitcher_scratch_prepare(stitcher_, &slot->scratch)) throw std::bad_alloc();
        }
        build_ = Build::Ready;
    } catch (const std::bad_alloc&) {
        stitcher_free(stitcher_);
        stitcher_ = nullptr;
        build_ = Build::NoMemory;
    }
}

void FrameLensStage::allocate_output(Slot& slot) const {
    // Each slot's picture starts black (Y 0, U and V 128).
    assign_on_large_pages(slot.out, planar_size(encode_w_, encode_h_), uint8_t{128});
    std::memset(slot.out.data(), 0, size_t(encode_w_) * size_t(encode_h_));
}

void FrameLensStage::close() {
    if (builder_.joinable()) builder_.join();
    stop_workers();
    slots_.clear();
    stitcher_free(stitcher_);
    stitcher_ = nullptr;
    delight_free(delight_);
    delight_ = nullptr;
    std::vector<SingleRemapEntry>().swap(remap_table_);
    mode_ = LensMode::Plain;
}

int FrameLensStage::open(const LensSettings& settings, int width, int height, void* log_ctx,
                         int slots) {
    close();
    mode_ = mode_of(settings.stitch_mode);
    frame_w_ = width;
    frame_h_ = height;
    lens_stage_encode_size(mode_, width, height, &encode_w_, &encode_h_);
    if (mode_ == LensMode::Plain) return LENS_STAGE_OK;

    if (encode_w_ < 2 * DELIGHT_MIN_DIMENSION || encode_h_ < DELIGHT_MIN_DIMENSION ||
        std::max(width, height) > kSingleRemapMaxSide) {
        av_log(log_ctx, AV_LOG_ERROR, "Frame size %dx%d cannot hold the lens pictures.\n", width,
               height);
        return LENS_STAGE_INVALID;
    }
    try {
        if (mode_ == LensMode::Single) {
            if (!settings.single) return LENS_STAGE_INVALID;
            src_w_ = width & ~1;
            src_h_ = height & ~1;
            crop_x_ = 0;
            circle_ = lens_stage_single_circle(*settings.single, width, height);
            assign_on_large_pages(remap_table_, size_t(encode_w_) * size_t(encode_h_));
            const int built = single_remap_build(
                src_w_, src_h_, circle_.cx, circle_.cy, remap_table_.data(), encode_w_,
                float(circle_.fov), float(circle_.radius), encode_h_, settings.rotation);
            if (built == SINGLE_REMAP_NO_MEMORY) return LENS_STAGE_NO_MEMORY;
            if (built == SINGLE_REMAP_LENS_OUTSIDE)
                av_log(log_ctx, AV_LOG_WARNING, "The lens circle lies outside the frame.\n");
            else if (built != SINGLE_REMAP_OK) {
                av_log(log_ctx, AV_LOG_ERROR, "Cannot build the one-lens table (%d).\n", built);
                return LENS_STAGE_INVALID;
            }
        } else {
            if (!settings.dual) return LENS_STAGE_INVALID;
            src_h_ = height & ~1;
            if (width > height) {
                src_w_ = width & ~1;
                crop_x_ = 0;
            } else {
                // Lens pictures one above the other: the stitcher reads a
                // picture half as wide as it is high; wider frames (1088 x
                // 2160) carry a margin at the left, which is dropped.
                src_w_ = (src_h_ / 2) & ~1;
                if ((width & ~1) < src_w_) {
                    av_log(log_ctx, AV_LOG_ERROR,
                           "A %dx%d two-lens frame is narrower than half its height.\n", width,
                           height);
                    return LENS_STAGE_INVALID;
                }
                crop_x_ = (width & ~1) - src_w_;
            }
            record_ = *settings.dual;
            log_ctx_ = log_ctx;
        }
        // Two lenses: the slots' pictures come with the stitcher, below.
        for (int i = 0; i < std::max(1, slots); ++i) {
            auto slot = std::make_unique<Slot>();
            if (mode_ == LensMode::Dual) {
                slot->frame = av_frame_alloc();
                if (!slot->frame) throw std::bad_alloc();
            } else {
                assign_on_large_pages(slot->src, planar_size(src_w_, src_h_));
                allocate_output(*slot);
            }
            slots_.push_back(std::move(slot));
        }
    } catch (const std::bad_alloc&) {
        close();
        return LENS_STAGE_NO_MEMORY;
    }
    if (slots_.size() > 1) {
        try {
            for (auto& slot : slots_) slot->thread = std::thread(&FrameLensStage::worker, this, slot.get());
        } catch (const std::system_error&) {
            // Without threads every frame is prepared on the caller's thread.
            av_log(log_ctx, AV_LOG_WARNING, "Lens stage threads unavailable; stitching in line.\n");
            stop_workers();
            slots_.resize(1);
        }
    }
    if (mode_ == LensMode::Dual) {
        // The stitcher's maps take a while to build: they are built on a
        // helper thread while the run opens and decodes its first frames;
        // the first frame waits for them.
        const float fraction =
            settings.logo_enabled ? float(settings.logo_height) / float(encode_w_) : 0.0f;
        const float angle =
            settings.logo_enabled && settings.logo_rotation == 180 ? kLogoHalfTurn : 0.0f;
        build_ = Build::Pending;
        auto build = [this, fraction, angle, rotation = settings.rotation,
                      logo = settings.logo_enabled, image = settings.logo_image,
                      side = settings.logo_image_size] {
            build_stitcher(fraction, angle, rotation, logo, image, side);
        };
        try {
            builder_ = std::thread(build);
        } catch (const std::system_error&) {
            build();
        }
    }

    if (settings.delight) {
        if (encode_w_ > DELIGHT_MAX_DIMENSION || encode_h_ > DELIGHT_MAX_DIMENSION) {
            av_log(log_ctx, AV_LOG_ERROR, "Low light: %dx%d pictures are too large.\n", encode_w_,
                   encode_h_);
            return LENS_STAGE_INVALID;
        }
        const delight_params params{0, encode_w_, encode_h_, {8, 0, 0}};
        delight_ = delight_create(&params);
        if (!delight_) return LENS_STAGE_NO_MEMORY;
    }
    return LENS_STAGE_OK;
}

void FrameLensStage::copy_source(const AVFrame* frame, uint8_t* dst) const {
    const size_t luma = size_t(src_w_) * size_t(src_h_);
    const uint8_t* y = frame->data[0] + crop_x_;
    for (int row = 0; row < src_h_; ++row)
        std::memcpy(dst + size_t(row) * src_w_, y + ptrdiff_t(row) * frame->linesize[0], src_w_);
    for (int p = 1; p < 3; ++p) {
        uint8_t* plane = dst + luma + (p - 1) * (luma / 4);
        const uint8_t* s = frame->data[p] + crop_x_ / 2;
        for (int row = 0; row < src_h_ / 2; ++row)
            std::memcpy(plane + size_t(row) * (src_w_ / 2), s + ptrdiff_t(row) * frame->linesize[p],
                        src_w_ / 2);
    }
}

void FrameLensStage::run(Slot& slot) const {
    if (mode_ == LensMode::Single) {
        single_remap_apply(slot.src.data(), src_w_, src_h_, slot.out.data(), encode_w_, encode_h_,
                           remap_table_.data());
        return;
    }
    // The stitcher reads the frame where the decoder left it; the reference
    // is let go as soon as the stitch is done.
    const AVFrame* f = slot.frame;
    PlanarSource source;
    source.planes[0] = f->data[0] + crop_x_;
    source.planes[1] = f->data[1] + crop_x_ / 2;
    source.planes[2] = f->data[2] + crop_x_ / 2;
    for (int k = 0; k < 3; ++k) source.strides[k] = f->linesize[k];
    stitcher_process_planes(stitcher_, source, slot.out.data(), &slot.scratch);
    av_frame_unref(slot.frame);
}

void FrameLensStage::worker(Slot* slot) const {
    std::unique_lock<std::mutex> hold(slot->lock);
    for (;;) {
        slot->changed.wait(hold, [slot] { return slot->job || slot->quit; });
        if (slot->quit) return;
        hold.unlock();
        run(*slot);
        hold.lock();
        slot->job = false;
        slot->done = true;
        slot->changed.notify_all();
    }
}

int FrameLensStage::submit(int index, const AVFrame* frame) {
    if (mode_ == LensMode::Plain || index < 0 || index >= slots()) return LENS_STAGE_INVALID;
    if (!frame || frame->width != frame_w_ || frame->height != frame_h_) return LENS_STAGE_INVALID;
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P)
        return LENS_STAGE_INVALID;
    if (mode_ == LensMode::Dual && !stitcher_ready()) return LENS_STAGE_INVALID;
    Slot& slot = *slots_[size_t(index)];
    if (slot.thread.joinable()) {
        // A slot is reused only after its picture was collected; wait for a
        // frame still in work all the same rather than copy under it.
        std::unique_lock<std::mutex> hold(slot.lock);
        slot.changed.wait(hold, [&slot] { return !slot.job; });
    }
    if (mode_ == LensMode::Dual) {
        av_frame_unref(slot.frame);
        if (av_frame_ref(slot.frame, frame) < 0) return LENS_STAGE_NO_MEMORY;
    } else {
        copy_source(frame, slot.src.data());
    }
    if (!slot.thread.joinable()) {
        run(slot);
        slot.done = true;
        return LENS_STAGE_OK;
    }
    {
        std::lock_guard<std::mutex> hold(slot.lock);
        slot.job = true;
        slot.done = false;
    }
    slot.changed.notify_all();
    return LENS_STAGE_OK;
}

bool FrameLensStage::ready(int index) {
    Slot& slot = *slots_[size_t(index)];
    if (!slot.thread.joinable()) return slot.done;
    std::lock_guard<std::mutex> hold(slot.lock);
    return slot.done;
}

void FrameLensStage::collect(int index, PlanarPicture* out) {
    Slot& slot = *slots_[size_t(index)];
    if (slot.thread.joinable()) {
        std::unique_lock<std::mutex> hold(slot.lock);
        slot.changed.wait(hold, [&slot] { return slot.done; });
        slot.done = false;
    } else {
        slot.done = false;
    }
    if (delight_) delight_process(delight_, slot.out.data(), 0);
    *out = planes_of(slot.out.data(), encode_w_, encode_h_);
}
