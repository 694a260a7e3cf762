// Two-lens grid calls: the file's two-lens record turned into grid A and
// grid B, or the answer that the file belongs to another camera kind.
#include "calibration/calib_entry.h"
#include "calibration/dual_grid.h"
#include "calibration/entry/calib_entry_read.h"
#include "calibration/jpeg_app1_reader.h"
#include "calibration/mp4_udta_reader.h"
#include "calibration/photo_seam_mode.h"

namespace {

// Lens model for which a photo asks photo_seam_mode for its seam mode; videos and every other
// model use seam mode 1.
constexpr int32_t kSeamTestedModel = 1302;

// Reads the record through `reader`, checks the camera type and the two-lens record, then builds
// both grids with kDualGridColumns x kDualGridRows points and maps the grid result onto a
// CALIB_ENTRY code.
int double_fisheye_fetch(CalibRegionReader reader, const char* path, int w, int h, float* grid_a,
                         float* grid_b, bool photo) {
    if (path == nullptr) return CALIB_ENTRY_NO_PATH;
    CalibDecoded decoded;
    const EntryRead read = entry_read_calibration(path, {reader}, true, decoded);
    if (read != EntryRead::ok) return entry_read_code(read);
    const CalibItem* type = calib_find_item(&decoded.record, CALIB_ITEM_CAMERA_TYPE);
    if (type == nullptr) return CALIB_ENTRY_NO_CAMERA_TYPE;
    // Camera type codes above 999 are answered as another kind before the lens record is looked
    // at.
    if (calib_item_camera_type(type) > 999) return CALIB_ENTRY_OTHER_KIND;
    DualLensRecord lens{};
    if (!calib_copy_dual_lens(calib_find_item(&decoded.record, CALIB_ITEM_LENS), &lens)) {
        return CALIB_ENTRY_NO_LENS;
    }
    // With either grid missing the call stops here: OK then only says the file holds a readable
    // two-lens record.
    if (grid_a == nullptr || grid_b == nullptr) return CALIB_ENTRY_OK;
    // The frame is checked before photo_seam_mode runs and before any grid work.
    if (!dual_grid_frame_fits(w, h)) return CALIB_ENTRY_BAD_FRAME;
    const int seam_mode = photo && lens.lens_model == kSeamTestedModel ? photo_seam_mode(path) : 1;
    switch (stitch_mark_grids(&lens, w, h, kDualGridColumns, kDualGridRows, grid_a, grid_b,
                              seam_mode)) {
    case DUAL_GRID_OK: return CALIB_ENTRY_OK;
    case DUAL_GRID_ERR_MEMORY: return CALIB_ENTRY_NO_MEMORY;
    case DUAL_GRID_ERR_FRAME: return CALIB_ENTRY_BAD_FRAME;
    default: return CALIB_ENTRY_NO_LENS;   // record values no grid can be built from
    }
}

}  // namespace

// Video files take their record from MP4 user data and never use the photo seam mode.
int double_fisheye_fetch_video(const char* path, int w, int h, float* grid_a, float* grid_b) {
    return double_fisheye_fetch(mp4_read_udta, path, w, h, grid_a, grid_b, false);
}

// Image files take their record from the EXIF APP1 segment, so only they can reach
// photo_seam_mode.
int double_fisheye_fetch_image(const char* path, int w, int h, float* grid_a, float* grid_b) {
    return double_fisheye_fetch(jpeg_read_exif_app1, path, w, h, grid_a, grid_b, true);
}
