// The fisheye renderer: per frame pixel, the lens it belongs to, the image
// radius and azimuth around the lens centre, the ray angle from the inverse
// of the lens curve (over the seam profile), the seam and azimuth
// corrections undone by fixed-point iteration, and the scene direction.
#include "tools/make-camera-fixture/render/fisheye_render.h"

#include <algorithm>
#include <cmath>

#include "calibration/lens_model.h"
#include "calibration/seam_lines.h"
#include "calibration/seam_profile.h"
#include "calibration/stitch_map.h"

namespace {

// The lens curve sampled densely, for its inverse.
class CurveInverse {
public:
    // Takes kSamples + 1 radii at evenly spaced angles from 0 to max_angle. The binary search in
    // angle() needs these radii to rise with the angle.
    CurveInverse(const LensCurve& curve, double max_angle) : max_(max_angle) {
        radii_.resize(kSamples + 1);
        for (int i = 0; i <= kSamples; ++i) {
            radii_[i] = lens_curve_lookup(curve, max_angle * i / kSamples, 1.0);
        }
    }
    // The ray angle whose normalised radius is r; negative beyond the range.
    double angle(double r) const {
        if (r <= 0) return 0;
        // upper_bound finds the first sample above r. i is the sample below it, and f interpolates
        // linearly. For example, r halfway between samples 100 and 101 with max_ 2.0 gives 2.0 *
        // 100.5 / 8192.
        auto it = std::upper_bound(radii_.begin(), radii_.end(), r);
        // A radius past the last sample gives -1, which the caller treats as outside the lens.
        if (it == radii_.end()) return -1;
        int i = static_cast<int>(it - radii_.begin()) - 1;
        double f = (r - radii_[i]) / (radii_[i + 1] - radii_[i]);
        return max_ * (i + f) / kSamples;
    }

private:
    static constexpr int kSamples = 8192;
    double max_;
    std::vector<double> radii_;
};

// Moves an angle into [-pi, pi) by whole turns.
double wrap(double a) {
    while (a >= M_PI) a -= 2 * M_PI;
    while (a < -M_PI) a += 2 * M_PI;
    return a;
}

struct Lens {
    double cx, cy, scale;
    bool corrected;
    SeamLines seam;
    int variant;
    double distance, offset;

    // The ray (theta, phi) the stitcher turns into (theta_c, phi_c).
    void uncorrect(double theta_c, double phi_c, double* theta, double* phi) const {
        // Fixed-point inversion starts from the corrected ray. Each round applies the forward
        // azimuth and seam correction and shifts the guess by the residual. Phi residuals are
        // wrapped so that a difference across ±pi is taken the short way. An uncorrected lens
        // returns its input unchanged.
        double t = theta_c, p = phi_c;
        if (corrected) {
            for (int it = 0; it < 6; ++it) {
                double az = azimuth_correct(variant, p, distance, offset);
                double ft, fp;
                // fp and ft receive the corrected azimuth and angle, which the next two lines
                // compare against phi_c and theta_c.
                seam.correct(static_cast<float>(t), static_cast<float>(az), &fp, &ft);
                t += theta_c - ft;
                p = wrap(p + wrap(phi_c - fp));
            }
        }
        *theta = t;
        *phi = p;
    }
};

// The x coordinate wraps around the width, matching the equirectangular longitude seam, and y is
// clamped to the edge rows. For example, with w = 8, column -1 reads column 7.
float bilinear(const uint8_t* plane, int w, int h, float x, float y) {
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    float fx = x - x0, fy = y - y0;
    auto at = [&](int xx, int yy) -> float {
        xx = ((xx % w) + w) % w;
        yy = std::clamp(yy, 0, h - 1);
        return plane[static_cast<size_t>(yy) * w + xx];
    };
    float top = at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx;
    float bottom = at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx;
    return top * (1 - fy) + bottom * fy;
}

}  // namespace

// The probe maps are built only to validate the record and sizes and to supply the seam profile. A
// nonzero result returns before any member is set.
int FisheyeRenderer::init(const DualLensRecord& rec, int scene_width, int frame_width,
                          int frame_height, int seam_mode, const LensCurve* curve_override,
                          std::span<const float> profile_override) {
    // The stitcher's own maps check the record and sizes the same way.
    StitchGeometry g = stitch_geometry(frame_width, frame_height, scene_width, scene_width / 2, 0,
                                       seam_mode);
    g.curve_override = curve_override;
    g.profile_override = profile_override;
    StitchMaps probe;
    int rc = stitch_maps_create(&rec, g, &probe);
    if (rc != STITCH_OK) return rc;

    scene_w_ = scene_width;
    scene_h_ = scene_width / 2;
    frame_w_ = frame_width;
    frame_h_ = frame_height;
    const bool portrait = frame_width < frame_height;
    // In landscape the lens areas are the left and right halves; in portrait they are the top and
    // bottom halves, with a margin cut from a padded width.
    const int area_w0 = portrait ? frame_width : frame_width / 2;
    const int area_h = portrait ? frame_height / 2 : frame_height;
    const int margin = portrait && area_w0 == kPortraitPaddedWidth ? kPortraitMargin : 0;
    const int area_w = area_w0 - margin;

    const LensModel model = lens_model_lookup(rec.lens_model);
    const LensCurve& curve = curve_override ? *curve_override : lens_curve(model.curve);
    const bool turned = model.flipped || portrait;
    const double half_fov = rec.fov * M_PI / 360.0;
    // The inverse is sampled 0.35 rad past the half field of view, capped at pi, so pixels a
    // little outside the nominal circle still map. Beyond that they render black.
    const CurveInverse inverse(curve, std::min(M_PI, half_fov + 0.35));
    const double r_edge = lens_curve_lookup(curve, half_fov, 1.0);
    // Record circles are scaled by the longer frame side over 1920, so a 3840-wide frame doubles
    // them.
    const float s = static_cast<float>(std::max(frame_width, frame_height)) / 1920.0f;
    const std::vector<float>& profile = probe.profile;
    const double step = M_PI / scene_h_;

    Lens lenses[2];
    const float circles[2][3] = {{rec.center_x1, rec.center_y1, rec.radius1},
                                 {rec.center_x2, rec.center_y2, rec.radius2}};
    for (int l = 0; l < 2; ++l) {
        Lens& L = lenses[l];
        L.cx = static_cast<int>(circles[l][0] * s);
        L.cy = static_cast<int>(circles[l][1] * s);
        // Dividing the circle radius in pixels by the curve radius at the field edge makes r_edge
        // land exactly on the circle.
        L.scale = static_cast<int>(circles[l][2] * s) / r_edge;
        // Only the second lens gets seam correction, and only when the record has seam points.
        L.corrected = l == 1 && rec.seam_count > 0;
        if (L.corrected) L.seam.build(rec.seam1, rec.seam2, rec.seam_count);
        L.variant = model.shift_variant;
        L.distance = azimuth_reference_distance(seam_mode);
        L.offset = lens_offset(rec.lens_model);
    }

    // Scene position seen by frame pixel (fc, fr).
    auto locate = [&](int fc, int fr) -> Where {
        int l;
        double X, Y;
        if (!portrait) {
            // For example, in a 3840-wide landscape frame, column 2000 belongs to lens 1 with X =
            // 80.
            l = fc >= area_w0 ? 1 : 0;
            X = fc - l * area_w0;
            Y = fr;
        } else {
            l = fr >= area_h ? 1 : 0;
            X = fr - l * area_h;
            // In portrait, frame rows become X, and columns, mirrored and shifted past the margin,
            // become Y.
            Y = area_w - 1 - (fc - margin);
        }
        const Lens& L = lenses[l];
        double dx = X - L.cx, dy = Y - L.cy;
        double k = std::hypot(dx, dy);
        double phi_c = std::atan2(dy, dx);
        if (phi_c >= M_PI) phi_c -= 2 * M_PI;
        // phi_c in [-pi, pi) is mapped to a profile bin of width step, rounded by adding 0.5, and
        // clamped to the profile's range.
        double at = (phi_c + M_PI) / step + 0.5;
        int i = std::clamp(static_cast<int>(at), 0, static_cast<int>(profile.size()) - 1);
        double theta_c = inverse.angle(k / (profile[i] * L.scale));
        if (theta_c < 0) return Where{-1, -1};
        double theta, phi;
        L.uncorrect(theta_c, phi_c, &theta, &phi);
        double x = std::sin(theta) * std::cos(phi);
        double y = std::sin(theta) * std::sin(phi);
        double z = std::cos(theta);
        if (turned) y = -y;
        // The second lens faces the opposite way, so x and z are negated.
        if (l == 1) {
            x = -x;
            z = -z;
        }
        // Longitude -pi maps to scene x 0, and latitude +pi/2 maps to scene y 0.
        double lon = std::atan2(x, z);
        double lat = std::asin(std::clamp(-y, -1.0, 1.0));
        return Where{static_cast<float>((lon + M_PI) / step),
                     static_cast<float>((M_PI / 2 - lat) / step)};
    };

    luma_.resize(static_cast<size_t>(frame_w_) * frame_h_);
    for (int r = 0; r < frame_h_; ++r) {
        for (int c = 0; c < frame_w_; ++c) luma_[static_cast<size_t>(r) * frame_w_ + c] = locate(c, r);
    }
    // Each chroma entry reuses the scene position of its top-left luma pixel at (2c, 2r).
    chroma_.resize(static_cast<size_t>(frame_w_ / 2) * (frame_h_ / 2));
    for (int r = 0; r < frame_h_ / 2; ++r) {
        for (int c = 0; c < frame_w_ / 2; ++c) {
            chroma_[static_cast<size_t>(r) * (frame_w_ / 2) + c] =
                luma_[static_cast<size_t>(2 * r) * frame_w_ + 2 * c];
        }
    }
    return 0;
}

void FisheyeRenderer::render(const uint8_t* scene, uint8_t* frame) const {
    const uint8_t* sy = scene;
    // The buffers hold I420 planes back to back: Y, then U, then V, each chroma plane being a
    // quarter of the Y size.
    const uint8_t* su = sy + static_cast<size_t>(scene_w_) * scene_h_;
    const uint8_t* sv = su + static_cast<size_t>(scene_w_ / 2) * (scene_h_ / 2);
    uint8_t* fy = frame;
    uint8_t* fu = fy + luma_.size();
    uint8_t* fv = fu + chroma_.size();
    for (size_t i = 0; i < luma_.size(); ++i) {
        const Where& w = luma_[i];
        // Pixels outside a lens get 16 here and 128 chroma below, which is limited-range black.
        fy[i] = w.x < 0 ? 16 : static_cast<uint8_t>(bilinear(sy, scene_w_, scene_h_, w.x, w.y) + 0.5f);
    }
    for (size_t i = 0; i < chroma_.size(); ++i) {
        const Where& w = chroma_[i];
        if (w.x < 0) {
            fu[i] = fv[i] = 128;
            continue;
        }
        // The stitcher takes chroma nearest at (x / 2, y / 2) of a luma position.
        float x = w.x / 2, y = w.y / 2;
        fu[i] = static_cast<uint8_t>(bilinear(su, scene_w_ / 2, scene_h_ / 2, x, y) + 0.5f);
        fv[i] = static_cast<uint8_t>(bilinear(sv, scene_w_ / 2, scene_h_ / 2, x, y) + 0.5f);
    }
}
