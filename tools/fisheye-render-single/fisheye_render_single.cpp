#include "tools/fisheye-render-single/fisheye_render_single.h"

#include "calibration/single_lens_curve.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxSide = 16384;
constexpr int kInverseSteps = 8192;   // samples of the inverted curve
constexpr int kSuper = 2;             // supersampling per axis, to limit aliasing near the axis

// Off-axis angle for a normalised radius 0..kSingleCurveEdgeRadius, by
// bisection of the (increasing) curve, tabulated once.
class InverseCurve {
public:
    InverseCurve() : angles_(kInverseSteps + 1) {
        const float* a = single_lens_curve_angles;
        const float* r = single_lens_curve_radii;
        for (int i = 0; i <= kInverseSteps; ++i) {
            const double rho = kSingleCurveEdgeRadius * i / kInverseSteps;
            double lo = 0.0, hi = a[kSingleCurvePoints - 1];
            for (int it = 0; it < 40; ++it) {
                const double mid = (lo + hi) / 2;
                if (single_lens_curve_eval(a, r, static_cast<float>(mid), 1.0f) < rho) lo = mid; else hi = mid;
            }
            angles_[i] = (lo + hi) / 2;
        }
    }
    // Angle for rho, or a negative value beyond the curve's last point.
    double angle(double rho) const {
        const double t = rho / kSingleCurveEdgeRadius * kInverseSteps;
        if (t > kInverseSteps) return -1.0;
        const int i = std::min(static_cast<int>(t), kInverseSteps - 1);
        const double f = t - i;
        return angles_[i] * (1 - f) + angles_[i + 1] * f;
    }

private:
    std::vector<double> angles_;
};

// Bilinear sample of one plane; columns wrap around, rows are clamped.
double sample(const uint8_t* plane, int w, int h, double col, double row) {
    row = std::clamp(row, 0.0, static_cast<double>(h - 1));
    col = std::fmod(col, static_cast<double>(w));
    if (col < 0) col += w;
    const int x0 = std::min(static_cast<int>(col), w - 1);
    const int y0 = static_cast<int>(row);
    const int x1 = (x0 + 1) % w;
    const int y1 = std::min(y0 + 1, h - 1);
    const double fx = col - x0, fy = row - y0;
    auto P = [&](int x, int y) { return static_cast<double>(plane[static_cast<size_t>(y) * w + x]); };
    return (P(x0, y0) * (1 - fx) + P(x1, y0) * fx) * (1 - fy) + (P(x0, y1) * (1 - fx) + P(x1, y1) * fx) * fy;
}

// Scene position (column, row in scene luma pixels) of the ray that lands
// on the lens plane at angle `theta` off the axis and azimuth `az`.
void scene_position(double theta, double az, int orientation, double step, double* col, double* row) {
    const double two_pi = 2 * kPi;
    switch (orientation) {
    case 0:
        *row = theta / step;
        *col = std::fmod(two_pi - az + 2 * two_pi, two_pi) / step;
        return;
    case 180:
        *row = (kPi - theta) / step;
        *col = std::fmod(az + 2 * two_pi, two_pi) / step;
        return;
    default: {
        const double lx = std::sin(theta) * std::cos(az);
        const double ly = std::sin(theta) * std::sin(az);
        const double lz = std::cos(theta);
        const double a = std::acos(std::clamp(ly, -1.0, 1.0));
        const double v = std::atan2(lx, lz);
        if (orientation == 90) {
            *row = (kPi - a) / step;
            *col = (v + kPi) / step;
        } else {
            *row = a / step;
            *col = (kPi - v) / step;
        }
        return;
    }
    }
}

bool side_ok(int v) { return v > 0 && v <= kMaxSide && v % 2 == 0; }

}  // namespace

int render_single_fisheye(const uint8_t* scene, int scene_w, int scene_h, uint8_t* fisheye, int fish_w,
                          int fish_h, int cx, int cy, float radius, int orientation) {
    if (scene == nullptr || fisheye == nullptr || !side_ok(scene_w) || !side_ok(scene_h) || !side_ok(fish_w) ||
        !side_ok(fish_h) || !(radius > 0.0f) ||
        (orientation != 0 && orientation != 90 && orientation != 180 && orientation != 270)) {
        return -1;
    }
    static const InverseCurve inverse;
    const double step = 2 * kPi / scene_w;
    const double k = radius / kSingleCurveEdgeRadius;

    const size_t scene_luma = static_cast<size_t>(scene_w) * scene_h;
    const uint8_t* sy = scene;
    const uint8_t* su = scene + scene_luma;
    const uint8_t* sv = su + scene_luma / 4;
    const size_t fish_luma = static_cast<size_t>(fish_w) * fish_h;
    uint8_t* fy = fisheye;
    uint8_t* fu = fisheye + fish_luma;
    uint8_t* fv = fu + fish_luma / 4;

    // Scene position of a point of the fisheye picture, false outside the circle.
    auto locate = [&](double px, double py, double* col, double* row) {
        const double dx = px - cx, dy = py - cy;
        const double theta = inverse.angle(std::sqrt(dx * dx + dy * dy) / k);
        if (theta < 0) return false;
        scene_position(theta, std::atan2(dy, dx), orientation, step, col, row);
        return true;
    };

    for (int y = 0; y < fish_h; ++y) {
        for (int x = 0; x < fish_w; ++x) {
            double sum = 0;
            for (int sy_i = 0; sy_i < kSuper; ++sy_i) {
                for (int sx_i = 0; sx_i < kSuper; ++sx_i) {
                    const double px = x + (sx_i + 0.5) / kSuper - 0.5;
                    const double py = y + (sy_i + 0.5) / kSuper - 0.5;
                    double col, row;
                    if (locate(px, py, &col, &row)) {
                        sum += sample(sy, scene_w, scene_h, col, row);
                    }
                }
            }
            // Partly covered edge pixels fade to the black outside the circle.
            fy[static_cast<size_t>(y) * fish_w + x] =
                static_cast<uint8_t>(std::lround(sum / (kSuper * kSuper)));
        }
    }
    const int cw = fish_w / 2, ch = fish_h / 2;
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            double col, row;
            uint8_t u = 128, v = 128;
            // The chroma sample sits at the centre of its 2 x 2 luma block.
            if (locate(2 * x + 0.5, 2 * y + 0.5, &col, &row)) {
                const double ccol = (col - 0.5) / 2, crow = (row - 0.5) / 2;
                u = static_cast<uint8_t>(std::lround(sample(su, scene_w / 2, scene_h / 2, ccol, crow)));
                v = static_cast<uint8_t>(std::lround(sample(sv, scene_w / 2, scene_h / 2, ccol, crow)));
            }
            fu[static_cast<size_t>(y) * cw + x] = u;
            fv[static_cast<size_t>(y) * cw + x] = v;
        }
    }
    return 0;
}
