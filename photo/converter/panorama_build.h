// Building the 2:1 picture of a conversion from the decoded photo: two-lens
// photos of 2:1 are stitched, one-lens photos remapped, all others copied.
#pragma once

#include <cstdint>

#include "photo/converter/photo_picture.h"
#include "photo/panorama_photo.h"

struct PanoramaRequest {
    int kind = 0;                            // read_photo_calibration's result
    const PhotoLensRecords* records = nullptr;
    int rotation = 0;                        // 0, 90, 180 or 270
    int nadir_logo = 0;
    const unsigned char* logo_image = nullptr;
    int logo_image_size = 0;
    int logo_height = 0;
    int logo_rotation = 0;
};

// Rows of the output: width / 2 (odd when width mod 4 is 2).
inline int panorama_rows(int width) {
    return width / 2;
}

// Makes `out` (width x panorama_rows(width) rounded up to even, so that the
// chroma planes hold the rows an odd height needs) and fills it. Returns 0,
// or PHOTO_ERR_NO_MEMORY when the picture, the remap table or the stitcher
// cannot be made (rotations other than quarter turns and lens records no map
// can be built from included).
int build_panorama(const Picture420& photo, const PanoramaRequest& request, Picture420* out);
