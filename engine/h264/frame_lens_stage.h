// The lens stage of the H.264 encoder: before x264 sees a camera frame it
// becomes a 2:1 equirectangular picture. Two fisheye lenses are stitched,
// one lens is remapped through a lookup table, and with the low-light switch
// the result is then enhanced in place. Everything is built once, when the
// stage is opened for a frame size; frames allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "calibration/calib_record.h"
#include "calibration/single_remap.h"

extern "C" {
#include <libavutil/frame.h>
}

struct StitcherContext;
struct delight_context;

// What the stage does with a frame.
enum class LensMode {
    Plain,    // encoded as it is
    Single,   // one lens remapped
    Dual,     // two lenses stitched
};

// The run's settings the stage reads when it opens.
struct LensSettings {
    int stitch_mode = 0;
    int rotation = 0;
    int delight = 0;
    int logo_enabled = 0;
    const uint8_t* logo_image = nullptr;
    int logo_image_size = 0;
    int logo_height = 0;
    int logo_rotation = 0;
    const SingleLensRecord* single = nullptr;
    const DualLensRecord* dual = nullptr;
};

// The size x264 encodes for frames of width x height in a mode: two lenses
// give max(w, h) x max(w, h)/2, one lens w x w/2, plain frames keep their
// size. Sizes are made even (stitched and remapped pictures keep 2:1, so
// their width is a multiple of 4).
void lens_stage_encode_size(LensMode mode, int width, int height, int* encode_width,
                            int* encode_height);

// The lens circle of a one-lens record in pixels of a width x height frame
// (the record gives it for a 16:9 frame 1080 rows high; frames up to
// kSingleRemapMaxSide). Record values no frame can hold (not finite, or a
// million pixels and more) give centre (-1, -1) and radius 0.
struct LensCircle {
    int cx = 0, cy = 0, radius = 0, fov = 190;
};
LensCircle lens_stage_single_circle(const SingleLensRecord& record, int width, int height);

// How many frames the lens stage prepares at once on this machine: stitches
// and remaps of consecutive frames run side by side on worker threads while
// x264 encodes earlier ones.
int lens_stage_slots();

// One contiguous planar 4:2:0 picture: width x height bytes of Y, then
// (width/2) x (height/2) bytes of U, then of V.
struct PlanarPicture {
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    int strides[3] = {0, 0, 0};
};

// Results of the stage.
inline constexpr int LENS_STAGE_OK = 0;
inline constexpr int LENS_STAGE_INVALID = -22;   // AVERROR(EINVAL)
inline constexpr int LENS_STAGE_NO_MEMORY = -12; // AVERROR(ENOMEM)

// The stage prepares up to `slots()` frames at once: each slot has its own
// source and output pictures and, with more than one slot, its own worker
// thread, so that the stitches of consecutive frames overlap each other and
// the encoding of earlier ones. Frames are collected in the order they were
// submitted; the low-light pass runs at collection, on the caller's thread,
// because the enhancer works on the sequence in order.
class FrameLensStage {
public:
    FrameLensStage();
    ~FrameLensStage();
    FrameLensStage(const FrameLensStage&) = delete;
    FrameLensStage& operator=(const FrameLensStage&) = delete;

    // Prepares the stage for frames of width x height in the mode that
    // settings.stitch_mode selects: the remap table, or the stitcher, the
    // slots' pictures and workers, and the low-light context (created only
    // when frames are stitched or remapped). 0, LENS_STAGE_INVALID (a size or
    // layout the lens pictures cannot come from) or LENS_STAGE_NO_MEMORY; the
    // reason is logged against log_ctx. The stitcher, and with it the slots'
    // pictures and work memory, is built on a helper thread meanwhile; when
    // it refuses the record or memory runs out, every frame is refused.
    int open(const LensSettings& settings, int width, int height, void* log_ctx,
             int slots = 1);

    // Takes a planar 4:2:0 frame of the opened size into a free slot and
    // starts its stitch or remap: two lenses are stitched from the frame
    // itself (the slot keeps a reference until the stitch is done), one lens
    // is copied first. LENS_STAGE_INVALID for a frame of another size or
    // format, LENS_STAGE_NO_MEMORY when no reference can be taken.
    int submit(int slot, const AVFrame* frame);
    // Waits for the slot's picture and hands it out (enhanced for low light
    // when the switch is on). The picture stays valid until the slot is
    // submitted again.
    void collect(int slot, PlanarPicture* out);
    // Whether the slot's picture is done, so that collect would not wait.
    bool ready(int slot);

    // Frees everything (workers end after their current frame); the stage
    // may be opened again.
    void close();

    LensMode mode() const { return mode_; }
    int slots() const { return int(slots_.size()); }
    int encode_width() const { return encode_w_; }
    int encode_height() const { return encode_h_; }
    const LensCircle& circle() const { return circle_; }
    bool delight_active() const { return delight_ != nullptr; }

private:
    struct Slot;
    void copy_source(const AVFrame* frame, uint8_t* dst) const;
    void run(Slot& slot) const;
    void worker(Slot* slot) const;
    void stop_workers();
    // Waits for the stitcher's maps and the slots' pictures; false (logged
    // once) when the record was refused or memory ran out.
    bool stitcher_ready();
    // Runs on the builder thread: the stitcher, then each slot's picture and
    // work memory.
    void build_stitcher(float logo_fraction, float logo_angle, int rotation, int logo_enabled,
                        const uint8_t* logo_image, int logo_image_size);
    void allocate_output(Slot& slot) const;

    LensMode mode_ = LensMode::Plain;
    int frame_w_ = 0, frame_h_ = 0;     // frames the stage accepts
    int src_w_ = 0, src_h_ = 0;         // contiguous source picture handed on
    int crop_x_ = 0;                    // columns dropped at the left of each row
    int encode_w_ = 0, encode_h_ = 0;
    LensCircle circle_;

    std::vector<SingleRemapEntry> remap_table_;   // one lens
    StitcherContext* stitcher_ = nullptr;         // two lenses
    DualLensRecord record_{};
    std::thread builder_;                         // builds the stitcher after open
    enum class Build { Pending, Ready, Refused, NoMemory };
    Build build_ = Build::Pending;                // read after builder_ is joined
    void* log_ctx_ = nullptr;
    delight_context* delight_ = nullptr;          // low light
    std::vector<std::unique_ptr<Slot>> slots_;
};
