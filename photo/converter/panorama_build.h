// Building the 2:1 picture of a conversion from the decoded photo: two-lens
// photos of 2:1 are stitched, one-lens photos remapped, all others copied.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "photo/converter/photo_picture.h"
#include "photo/panorama_photo.h"

struct StitcherContext;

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

class PanoramaBuilder {
public:
    PanoramaBuilder();
    ~PanoramaBuilder();
    PanoramaBuilder(const PanoramaBuilder&) = delete;
    PanoramaBuilder& operator=(const PanoramaBuilder&) = delete;

    // Chooses how a photo of width x height (even) becomes the panorama.
    // A stitch whose seam mode does not depend on the picture gets its
    // stitcher now: on a helper thread while the caller decodes the photo
    // when the process may use more than one core, else before returning.
    // Returns 0 or PHOTO_ERR_NO_MEMORY when that stitcher cannot be made
    // (a helper's refusal shows in build()).
    int prepare(const PanoramaRequest& request, int width, int height);

    // Makes `out` (width x panorama_rows(width), rounded up to even rows so
    // that the chroma planes hold what an odd height needs) and fills it
    // from the photo. Returns 0, or PHOTO_ERR_NO_MEMORY when the picture,
    // the remap table or the stitcher cannot be made (rotations other than
    // quarter turns and lens records no map can be built from included).
    int build(const Picture420& photo, Picture420* out);

private:
    enum class Way { copy, stitch, remap };
    struct StitcherFree {
        void operator()(StitcherContext* c) const;
    };
    int make_stitcher(int seam_mode);
    // Waits for a stitcher built on the helper thread; its result.
    int stitcher_ready();
    int stitch(const Picture420& photo, Picture420* out);
    int remap(const Picture420& photo, Picture420* out);

    PanoramaRequest request_;
    Way way_ = Way::copy;
    int width_ = 0, height_ = 0;
    std::unique_ptr<StitcherContext, StitcherFree> stitcher_;
    std::thread helper_;   // builds the stitcher beside the decoding
    int helper_result_ = 0;
};
