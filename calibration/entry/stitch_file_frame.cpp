// The file frame stitch: one picture of 4-byte pixels stitched with the
// file's two-lens record.
#include <memory>

#include "calibration/calib_entry.h"
#include "calibration/entry/calib_entry_read.h"
#include "calibration/jpeg_app1_reader.h"
#include "calibration/mp4_udta_reader.h"
#include "calibration/stitch/stitch_apply.h"
#include "calibration/stitcher.h"

namespace {

// Lens models from this code on stitch with the standard seam here.
constexpr int32_t kStandardSeamModels = 300;

// Deleter so that stitcher_free runs on every return after stitcher_create.
struct StitcherFree {
    void operator()(StitcherContext* c) const { stitcher_free(c); }
};

int stitch_file_frame(CalibRegionReader reader, const char* path, int w, int h, const uint8_t* src,
                      uint8_t* dst, int out_w, int out_h) {
    // Buffers are checked before the path, so missing buffers with a missing path report
    // NO_MEMORY.
    if (src == nullptr || dst == nullptr) return CALIB_ENTRY_NO_MEMORY;
    if (path == nullptr) return CALIB_ENTRY_NO_PATH;
    CalibDecoded decoded;
    const EntryRead read = entry_read_calibration(path, {reader}, false, decoded);
    if (read != EntryRead::ok) return entry_read_code(read);
    if (calib_find_item(&decoded.record, CALIB_ITEM_CAMERA_TYPE) == nullptr) {
        return CALIB_ENTRY_NO_CAMERA_TYPE;
    }
    DualLensRecord lens{};
    if (!calib_copy_dual_lens(calib_find_item(&decoded.record, CALIB_ITEM_LENS), &lens)) {
        return CALIB_ENTRY_NO_LENS;
    }
    // Model codes 300 and up get seam mode 1, lower codes 0: 1302 gives 1, 3 gives 0.
    const int seam_mode = lens.lens_model >= kStandardSeamModels ? 1 : 0;
    std::unique_ptr<StitcherContext, StitcherFree> stitcher(
        stitcher_create(&lens, w, h, out_w, out_h, STITCH_FORMAT_PACKED4_ALT, 0.0f, 0.0f, 0,
                        seam_mode, 0, nullptr, 0));
    // When stitcher_create returns null, processing is skipped and dst is not written; the result
    // stays CALIB_ENTRY_OK either way.
    if (stitcher) stitcher_process(stitcher.get(), src, dst);
    return CALIB_ENTRY_OK;
}

}  // namespace

// Video files read their record from MP4 user data.
int stitch_file_frame_video(const char* path, int w, int h, const uint8_t* src, uint8_t* dst,
                            int out_w, int out_h) {
    return stitch_file_frame(mp4_read_udta, path, w, h, src, dst, out_w, out_h);
}

// Image files read their record from the EXIF APP1 segment.
int stitch_file_frame_image(const char* path, int w, int h, const uint8_t* src, uint8_t* dst,
                            int out_w, int out_h) {
    return stitch_file_frame(jpeg_read_exif_app1, path, w, h, src, dst, out_w, out_h);
}
