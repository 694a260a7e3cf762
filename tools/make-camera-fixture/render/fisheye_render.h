// Fisheye renderer: the inverse of the two-lens stitcher. From an
// equirectangular scene it draws the frame of two fisheye pictures that the
// camera described by a lens record would have recorded, with the same lens
// model, curve, circles, seam profile and seam correction the stitcher uses,
// so that stitching the frame gives back the scene.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "calibration/calib_record.h"
#include "calibration/lens_curves.h"

class FisheyeRenderer {
public:
    // Builds the per-pixel table for a scene of scene_width x scene_width / 2
    // and a two-lens frame of frame_width x frame_height (side by side when
    // landscape, one above the other when portrait), as a stitcher made for
    // that frame and an output of the scene's size would see it. Returns 0,
    // or the map builders' negative result for a record they refuse.
    int init(const DualLensRecord& record, int scene_width, int frame_width, int frame_height,
             int seam_mode = 1, const LensCurve* curve_override = nullptr,
             std::span<const float> profile_override = {});

    // Draws one I420 frame from one I420 scene; pixels outside the lens
    // circles (beyond the field of view plus a margin) are black.
    void render(const uint8_t* scene, uint8_t* frame) const;

    int frame_width() const { return frame_w_; }
    int frame_height() const { return frame_h_; }

private:
    struct Where {
        float x, y;   // scene position in luma pixels; x < 0 for none
    };
    int scene_w_ = 0, scene_h_ = 0, frame_w_ = 0, frame_h_ = 0;
    std::vector<Where> luma_, chroma_;
};
