// The seam mode of a two-lens photo from its own picture.
#include "calibration/seam_test.h"
#include "photo/converter/photo_decode.h"
#include "photo/panorama_photo.h"

namespace {

constexpr int kStandardSeam = 1;

}  // namespace

int decode_calibration_photo(const char* path) {
    PhotoLensRecords records;
    const int kind = read_photo_calibration_records(path, &records);
    if (kind != PHOTO_KIND_SINGLE && kind != PHOTO_KIND_DUAL) return kStandardSeam;

    PhotoDecoder decoder;
    if (decoder.open(path) != PHOTO_OK) return kStandardSeam;
    photo_width = decoder.width();
    photo_height = decoder.height();
    // The seam test was made for the camera's samplings: 4:2:0, 4:2:2 and 4:4:4.
    const int layout = decoder.layout();
    if (layout != JPEG_LAYOUT_420 && layout != JPEG_LAYOUT_422 && layout != JPEG_LAYOUT_444)
        return kStandardSeam;
    Picture420 photo;
    if (decoder.decode(&photo) != PHOTO_OK) return kStandardSeam;

    if (kind != PHOTO_KIND_DUAL || records.dual.lens_model != kPhotoSeamTestedModel) return kStandardSeam;
    return stitch_image_check(&records.dual, photo.width(), photo.height(), photo.data()) == 0 ? 0 : 1;
}
