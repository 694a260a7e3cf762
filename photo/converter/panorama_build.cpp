#include "photo/converter/panorama_build.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "calibration/seam_test.h"
#include "calibration/single_remap.h"
#include "calibration/stitcher.h"
#include "photo/converter/photo_threads.h"

namespace {

// The one-lens record's circle is in pixels of a 1920 x 1080 frame of which
// the photo is the centre 1440 x 1080, scaled by height / 1080.
constexpr int kSingleFrameRows = 1080;
constexpr int kSingleFrameShift = 240;
constexpr float kSingleLensFov = 190.0f;   // passed on; the remap does not read it
constexpr float kHalfTurn = 3.1415927f;
constexpr int kStandardSeam = 1;

// A float of the record truncated to an integer, when it is a number an
// int holds comfortably.
bool truncated(float v, int* out) {
    if (!std::isfinite(v) || std::fabs(v) > 1.0e8f) return false;
    *out = static_cast<int>(v);
    return true;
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

void PanoramaBuilder::StitcherFree::operator()(StitcherContext* c) const {
    stitcher_free(c);
}

PanoramaBuilder::PanoramaBuilder() = default;

PanoramaBuilder::~PanoramaBuilder() {
    if (helper_.joinable()) helper_.join();
}

int PanoramaBuilder::prepare(const PanoramaRequest& request, int width, int height) {
    request_ = request;
    width_ = width;
    height_ = height;
    // The stitcher takes the photo as width x width / 2: other shapes are copied.
    if (request.kind == PHOTO_KIND_DUAL && height == panorama_rows(width)) {
        way_ = Way::stitch;
        if (request.records->dual.lens_model == kPhotoSeamTestedModel) return PHOTO_OK;
        if (photo_threads() > 1) {
            try {
                helper_ = std::thread([this] { helper_result_ = make_stitcher(kStandardSeam); });
                return PHOTO_OK;
            } catch (const std::system_error&) {
                // No thread: the stitcher is built here.
            }
        }
        return make_stitcher(kStandardSeam);
    } else if (request.kind == PHOTO_KIND_SINGLE) {
        way_ = Way::remap;
    } else {
        way_ = Way::copy;
    }
    return PHOTO_OK;
}

int PanoramaBuilder::make_stitcher(int seam_mode) {
    const PanoramaRequest& r = request_;
    const float band =
        r.nadir_logo ? static_cast<float>(r.logo_height) / static_cast<float>(width_) : 0.0f;
    const float angle = r.nadir_logo && r.logo_rotation == 180 ? kHalfTurn : 0.0f;
    stitcher_.reset(stitcher_create_threaded(&r.records->dual, width_, height_, width_, height_, 0,
                                             band, angle, r.rotation, seam_mode, r.nadir_logo,
                                             r.logo_image, r.logo_image_size, photo_threads()));
    return stitcher_ ? PHOTO_OK : PHOTO_ERR_NO_MEMORY;
}

int PanoramaBuilder::stitcher_ready() {
    if (!helper_.joinable()) return PHOTO_OK;
    helper_.join();
    return helper_result_;
}

int PanoramaBuilder::build(const Picture420& photo, Picture420* out) {
    if (int rc = stitcher_ready()) return rc;
    const int rows = panorama_rows(photo.width());
    // The stitch (of 2:1 photos, whose rows are even) sets every byte, on all
    // its threads; every other way starts from black.
    if (!out->allocate(photo.width(), rows + (rows & 1), way_ != Way::stitch)) return PHOTO_ERR_NO_MEMORY;
    switch (way_) {
    case Way::stitch: return stitch(photo, out);
    case Way::remap: return remap(photo, out);
    case Way::copy: break;
    }
    copy(photo, out);
    return PHOTO_OK;
}

int PanoramaBuilder::stitch(const Picture420& photo, Picture420* out) {
    if (!stitcher_) {
        // Lens model 1302: the seam test decides on the picture.
        const DualLensRecord& lens = request_.records->dual;
        const int seam_mode = stitch_image_check(&lens, photo.width(), photo.height(), photo.data());
        if (int rc = make_stitcher(seam_mode == 0 ? 0 : kStandardSeam)) return rc;
    }
    stitcher_process(stitcher_.get(), photo.data(), out->y());
    stitcher_.reset();
    return PHOTO_OK;
}

int PanoramaBuilder::remap(const Picture420& photo, Picture420* out) {
    const SingleLensRecord& lens = request_.records->single;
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
                                         out->height(), request_.rotation);
    // A centre outside the photo gives a table that shows nothing: a black picture.
    if (built != SINGLE_REMAP_OK && built != SINGLE_REMAP_LENS_OUTSIDE) return PHOTO_ERR_NO_MEMORY;
    if (single_remap_apply(photo.data(), photo.width(), photo.height(), out->y(), out->width(),
                           out->height(), table.get()) != SINGLE_REMAP_OK)
        return PHOTO_ERR_NO_MEMORY;
    return PHOTO_OK;
}
