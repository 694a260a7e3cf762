/*
 * Applies a file's lens record to raw I420 frames. For one lens, a remap table is built once from
 * the record's circle and applied to every frame. For two lenses, a stitcher is created once and
 * run on every frame; 1088x2160 frames first lose their 8 pad columns. Both paths go through
 * run_frames, which reads whole input frames until the input ends, lets the path's callback fill
 * the shared output buffer, and writes that buffer once per frame.
 */
#include "tools/panoview-calib/calib_stitch.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "calibration/calib_entry.h"
#include "calibration/single_lens_frame.h"
#include "calibration/single_remap.h"
#include "calibration/stitcher.h"

namespace {

// Wrapping the files in File closes them on every early return from run_frames.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct StitcherFree {
    void operator()(StitcherContext* c) const { stitcher_free(c); }
};

constexpr float kSingleLensFov = 190.0f;
// A portrait two-lens frame 1088 wide carries 8 columns before its 1080-wide
// lens pictures; they are dropped before stitching.
constexpr int kPaddedWidth = 1088, kPaddedHeight = 2160, kPadColumns = 8;

// Full-size luma plus two quarter-size chroma planes, so 1920x960 gives 2764800 bytes. This needs
// even dimensions, which parse_dimension enforces.
size_t i420_size(int w, int h) {
    return static_cast<size_t>(w) * h * 3 / 2;
}

// Reads frames of in_size bytes until the input ends, hands each to work and
// writes out_size bytes of out per frame.
template <typename Work>
int run_frames(const char* in_path, const char* out_path, size_t in_size, std::vector<uint8_t>& out,
               Work work) {
    File in(std::fopen(in_path, "rb"));
    if (!in) {
        std::fprintf(stderr, "panoview-calib: cannot open %s\n", in_path);
        return 1;
    }
    File dst(std::fopen(out_path, "wb"));
    if (!dst) {
        std::fprintf(stderr, "panoview-calib: cannot create %s\n", out_path);
        return 1;
    }
    std::vector<uint8_t> frame(in_size);
    long frames = 0;
    for (;;) {
        // A read of zero bytes ends the input cleanly. A shorter-than-frame read is an error, and
        // frames written before it stay in the output.
        const size_t got = std::fread(frame.data(), 1, frame.size(), in.get());
        if (got == 0) break;
        if (got != frame.size()) {
            std::fprintf(stderr, "panoview-calib: the last frame is incomplete\n");
            return 1;
        }
        work(frame.data());
        if (std::fwrite(out.data(), 1, out.size(), dst.get()) != out.size()) {
            std::fprintf(stderr, "panoview-calib: cannot write %s\n", out_path);
            return 1;
        }
        ++frames;
    }
    // A read error or a failed flush returns 1 with no message, and frames=N is printed only on
    // success.
    if (std::ferror(in.get()) || std::fflush(dst.get()) != 0) return 1;
    std::printf("frames=%ld\n", frames);
    return 0;
}

// The output is W wide and W/2 tall, rounded down to even: 1920 gives 1920x960, 1002 gives
// 1002x500.
int remap_single(const SingleLensRecord& lens, const char* in_path, const char* out_path, int w, int h) {
    // The circle as the conversion engine places it: record values truncated,
    // scaled to the frame, truncated again; values no frame can hold (not
    // finite, or a million pixels and more) leave the lens outside the frame.
    const bool held = std::fabs(lens.center_x) < 1e6f && std::fabs(lens.center_y) < 1e6f &&
                      std::fabs(lens.radius) < 1e6f;
    const float s = single_lens_scale(h);
    const int cx = held ? single_lens_centre_x(static_cast<int>(lens.center_x), w, h) : -1;
    // The record value is truncated, scaled and truncated again. For example, a y of 540.7 becomes
    // 540, then 270 at a scale of 0.5.
    const int cy = held ? static_cast<int>(static_cast<float>(static_cast<int>(lens.center_y)) * s) : -1;
    const int radius = held ? static_cast<int>(static_cast<float>(static_cast<int>(lens.radius)) * s) : 0;
    const int out_w = w, out_h = w / 2 - (w / 2) % 2;
    std::vector<SingleRemapEntry> table(static_cast<size_t>(out_w) * out_h);
    const int rc = single_remap_build(w, h, cx, cy, table.data(), out_w, kSingleLensFov,
                                      static_cast<float>(radius), out_h, 0);
    // SINGLE_REMAP_LENS_OUTSIDE is not an error: the table is still used and the frames are still
    // processed.
    if (rc != SINGLE_REMAP_OK && rc != SINGLE_REMAP_LENS_OUTSIDE) {
        std::fprintf(stderr, "panoview-calib: no remap table for this frame (%d)\n", rc);
        return 2;
    }
    std::printf("output=%dx%d\n", out_w, out_h);
    std::vector<uint8_t> out(i420_size(out_w, out_h));
    // The output starts black (Y 0, U and V 128) before the first frame.
    std::memset(out.data(), 0, static_cast<size_t>(out_w) * out_h);
    std::memset(out.data() + static_cast<size_t>(out_w) * out_h, 128, out.size() - static_cast<size_t>(out_w) * out_h);
    return run_frames(in_path, out_path, i420_size(w, h), out, [&](const uint8_t* frame) {
        single_remap_apply(frame, w, h, out.data(), out_w, out_h, table.data());
    });
}

// Copies the 1080 x 2160 lens pictures out of a 1088 x 2160 frame.
void drop_pad_columns(const uint8_t* frame, uint8_t* cut) {
    constexpr int w = kPaddedWidth, h = kPaddedHeight, cw = kPaddedWidth - kPadColumns;
    for (int r = 0; r < h; ++r) std::memcpy(cut + static_cast<size_t>(r) * cw, frame + static_cast<size_t>(r) * w + kPadColumns, cw);
    const uint8_t* in_chroma = frame + static_cast<size_t>(w) * h;
    uint8_t* out_chroma = cut + static_cast<size_t>(cw) * h;
    for (int r = 0; r < h; ++r) {   // h / 2 rows of U, then of V
        std::memcpy(out_chroma + static_cast<size_t>(r) * (cw / 2),
                    in_chroma + static_cast<size_t>(r) * (w / 2) + kPadColumns / 2, cw / 2);
    }
}

int stitch_dual(const DualLensRecord& lens, const char* in_path, const char* out_path, int w, int h) {
    // The source as the conversion engine hands it to the stitcher: landscape
    // frames whole, portrait frames as two lens pictures one above the other.
    const bool padded = w == kPaddedWidth && h == kPaddedHeight;
    const int src_w = padded ? kPaddedWidth - kPadColumns : w;
    // Accepts landscape frames, or portrait frames whose height is twice the (cut) width. For
    // example, 1088x2160 passes because 2 x 1080 = 2160, but 1080x1920 is refused.
    if (!(w > h || 2 * src_w == h)) {
        std::fprintf(stderr, "panoview-calib: the lens pictures do not fit a %dx%d frame\n", w, h);
        return 2;
    }
    // The output width is the longer side, so 1088x2160 becomes 2160x1080 and 3840x1920 stays
    // 3840x1920.
    const int out_w = w > h ? w : h;
    const int out_h = out_w / 2;
    std::unique_ptr<StitcherContext, StitcherFree> stitcher(
        stitcher_create(&lens, src_w, h, out_w, out_h, 0, 0.0f, 0.0f, 0, 1, 0, nullptr, 0));
    if (!stitcher) {
        std::fprintf(stderr, "panoview-calib: no stitcher for this record and frame size\n");
        return 2;
    }
    std::printf("output=%dx%d\n", out_w, out_h);
    std::vector<uint8_t> out(i420_size(out_w, out_h));
    // The cut buffer is allocated only for padded frames; otherwise the frame goes to the stitcher
    // untouched.
    std::vector<uint8_t> cut(padded ? i420_size(src_w, h) : 0);
    return run_frames(in_path, out_path, i420_size(w, h), out, [&](const uint8_t* frame) {
        if (padded) {
            drop_pad_columns(frame, cut.data());
            frame = cut.data();
        }
        stitcher_process(stitcher.get(), frame, out.data());
    });
}

}  // namespace

int stitch_frames(int camera_type, const CalibItem* lens, const char* in_path, const char* out_path,
                  const PictureSize& frame) {
    // The lens item must copy as the record type for the camera type. A failed copy, a null item
    // or any other camera type falls through to the message and returns 1.
    if (camera_type == CALIB_CAMERA_SINGLE) {
        SingleLensRecord single{};
        if (calib_copy_single_lens(lens, &single)) return remap_single(single, in_path, out_path, frame.width, frame.height);
    } else if (camera_type == CALIB_CAMERA_DUAL) {
        DualLensRecord dual{};
        if (calib_copy_dual_lens(lens, &dual)) return stitch_dual(dual, in_path, out_path, frame.width, frame.height);
    }
    std::fprintf(stderr, "panoview-calib: camera type %d has no usable lens record\n", camera_type);
    return 1;
}
