#include "photo/converter/panorama_build.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "calibration/seam_test.h"
#include "calibration/single_remap.h"
#include "calibration/stitcher.h"

namespace {

// The one-lens record's circle is in pixels of a 1920 x 1080 frame of which
// the photo is the centre 1440 x 1080, scaled by height / 1080.
constexpr int kSingleFrameRows = 1080;
constexpr int kSingleFrameShift = 240;
constexpr float kSingleLensFov = 190.0f;   // passed on; the remap does not read it
constexpr float kHalfTurn = 3.1415927f;

struct StitcherFree {
    void operator()(StitcherContext* c) const { stitcher_free(c); }
};

// A float of the record truncated to an integer, when it is a number an
// int holds comfortably.
bool truncated(float v, int* out) {
    if (!std::isfinite(v) || std::fabs(v) > 1.0e8f) return false;
    *out = static_cast<int>(v);
    return true;
}

int stitch(const Picture420& photo, const PanoramaRequest& r, Picture420* out) {
    const DualLensRecord& lens = r.records->dual;
    const int w = photo.width(), h = photo.height();
    const int seam_mode =
        lens.lens_model == kPhotoSeamTestedModel ? stitch_image_check(&lens, w, h, photo.data()) : 1;
    const float band = r.nadir_logo ? static_cast<float>(r.logo_height) / static_cast<float>(w) : 0.0f;
    const float angle = r.nadir_logo && r.logo_rotation == 180 ? kHalfTurn : 0.0f;
    std::unique_ptr<StitcherContext, StitcherFree> stitcher(
        stitcher_create(&lens, w, h, w, h, 0, band, angle, r.rotation, seam_mode, r.nadir_logo,
                        r.logo_image, r.logo_image_size));
    if (!stitcher) return PHOTO_ERR_NO_MEMORY;
    stitcher_process(stitcher.get(), photo.data(), out->y());
    return PHOTO_OK;
}

int remap(const Picture420& photo, const PanoramaRequest& r, Picture420* out) {
    const SingleLensRecord& lens = r.records->single;
    const float scale = static_cast<float>(static_cast<double>(photo.height()) / kSingleFrameRows);
    int cx = 0, cy = 0, radius = 0;
    if (!truncated(lens.center_x, &cx) || !truncated(lens.center_y, &cy) ||
        !truncated(lens.radius, &radius))
        return PHOTO_ERR_NO_MEMORY;
    int cx_scaled = 0, cy_scaled = 0, radius_scaled = 0;
    if (!truncated(static_cast<float>(cx - kSingleFrameShift) * scale, &cx_scaled) ||
        !truncated(static_cast<float>(cy) * scale, &cy_scaled) ||
        !truncated(static_cast<float>(radius) * scale, &radius_scaled))
        return PHOTO_ERR_NO_MEMORY;

    const size_t entries = static_cast<size_t>(out->width()) * static_cast<size_t>(out->height());
    std::unique_ptr<SingleRemapEntry[]> table(new (std::nothrow) SingleRemapEntry[entries]);
    if (!table) return PHOTO_ERR_NO_MEMORY;
    const int built = single_remap_build(photo.width(), photo.height(), cx_scaled, cy_scaled, table.get(),
                                         out->width(), kSingleLensFov, static_cast<float>(radius_scaled),
                                         out->height(), r.rotation);
    // A centre outside the photo gives a table that shows nothing: a black picture.
    if (built != SINGLE_REMAP_OK && built != SINGLE_REMAP_LENS_OUTSIDE) return PHOTO_ERR_NO_MEMORY;
    if (single_remap_apply(photo.data(), photo.width(), photo.height(), out->y(), out->width(),
                           out->height(), table.get()) != SINGLE_REMAP_OK)
        return PHOTO_ERR_NO_MEMORY;
    return PHOTO_OK;
}

// The photo's planes laid into the output's from the top: a 2:1 photo is
// copied whole; a taller one keeps its top rows, a flatter one is followed
// by black rows.
void copy(const Picture420& photo, Picture420* out) {
    const size_t w = static_cast<size_t>(photo.width());
    const size_t rows = static_cast<size_t>(std::min(photo.height(), out->height()));
    std::memcpy(out->y(), photo.y(), w * rows);
    std::memcpy(out->u(), photo.u(), w / 2 * (rows / 2));
    std::memcpy(out->v(), photo.v(), w / 2 * (rows / 2));
}

}  // namespace

int build_panorama(const Picture420& photo, const PanoramaRequest& request, Picture420* out) {
    const int w = photo.width();
    const int rows = panorama_rows(w);
    if (!out->allocate(w, rows + (rows & 1))) return PHOTO_ERR_NO_MEMORY;
    if (request.kind == PHOTO_KIND_DUAL && photo.height() == rows) return stitch(photo, request, out);
    if (request.kind == PHOTO_KIND_SINGLE) return remap(photo, request, out);
    copy(photo, out);
    return PHOTO_OK;
}
