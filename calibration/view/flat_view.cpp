/*
 * Turns a 2:1 equirectangular picture into a flat perspective view. ViewRays maps each output
 * pixel to a polar angle and a longitude; render_direct samples the nearest source pixel with it,
 * while view_map_build stores bilinear source positions and weights that view_apply later applies
 * to planar or packed frames. A StitchView bundles one such map with an intermediate frame.
 * stitch_view_process first runs the stitcher into that frame and then reprojects it, so the view
 * must have been made for that stitcher's output size and pixel format.
 */
#include "calibration/view/flat_view.h"

#include "calibration/stitch/stitch_apply.h"
#include "calibration/stitcher.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Smallest magnitude away_from_zero lets through; it keeps the divisors of atan(u / w) and atan(X
// / Y) from being zero.
constexpr float kNudge = 1e-9f;

// The upper bound keeps every map position within the 16-bit fields of RemapEntry.
bool side_ok(int v) { return v > 0 && v <= kFlatViewMaxSide; }

// Values within kNudge of zero become ±kNudge, keeping the sign; both 0.0f and -0.0f become
// +kNudge because -0.0f < 0 is false.
float away_from_zero(float v) {
    if (std::fabs(v) < kNudge) return v < 0.0f ? -kNudge : kNudge;
    return v;
}

enum class Projection { kStereographic, kEquidistant };

// The view's geometry: for each output pixel the polar angle from the
// picture's top and the longitude, both in radians.
class ViewRays {
public:
    // Focal length and angle scale are chosen so that a corner pixel, at the half diagonal, lies
    // exactly fov degrees off the view axis in both projections. Example: 640 x 480, fov 90 gives
    // half diagonal 400 and focal 400 / tan(45°) = 400. The view angles are negated and their
    // sines and cosines cached, so ray needs no trigonometry on them.
    ViewRays(int output_width, int output_height, float first_angle, float second_angle, float roll, float fov,
             Projection projection, bool mirrored)
        : half_w_(static_cast<float>(output_width) / 2.0f),
          half_h_(static_cast<float>(output_height) / 2.0f),
          roll_(roll),
          projection_(projection),
          mirrored_(mirrored) {
        const float w = static_cast<float>(output_width), h = static_cast<float>(output_height);
        half_diagonal_ = std::sqrt(w * w + h * h) / 2.0f;
        fov_rad_ = fov * static_cast<float>(kPi) / 180.0f;
        focal_ = half_diagonal_ / std::tan(fov_rad_ / 2.0f);
        const float a1 = -first_angle * static_cast<float>(kPi) / 180.0f;
        const float a2 = -second_angle * static_cast<float>(kPi) / 180.0f;
        s1_ = std::sin(a1);
        c1_ = std::cos(a1);
        s2_ = std::sin(a2);
        c2_ = std::cos(a2);
    }

    // Offsets the pixel from the centre and gets its angle off the view axis from the radius
    // (stereographic or equidistant). It then extends atan(u / w) to a full-circle azimuth by the
    // sign of w and subtracts roll. From this it builds a unit vector (F, G, J), turns it by the
    // first angle and tilts it by the second. With both angles 0, Z = cos(theta), so the centre
    // pixel gets polar 0, the picture's top.
    void ray(int row, int column, float* polar, float* longitude) const {
        const float w = away_from_zero(static_cast<float>(column) - half_w_);
        const float u = static_cast<float>(row) - half_h_;
        const float r = std::sqrt(w * w + u * u);
        const float theta = projection_ == Projection::kStereographic ? 2.0f * std::atan(r / focal_)
                                                                      : r / half_diagonal_ * fov_rad_;
        const float pi = static_cast<float>(kPi);
        const float t = std::atan(u / w);
        float beta;
        // The mirrored azimuth is pi minus the plain one, which negates G and flips the view
        // horizontally.
        if (mirrored_) {
            beta = w >= 0.0f ? pi - t : -t;
        } else {
            beta = w < 0.0f ? t + pi : t;
        }
        beta -= roll_;
        const float F = std::sin(beta) * std::sin(theta);
        const float G = std::cos(beta) * std::sin(theta);
        const float J = std::cos(theta);
        const float X = c1_ * F + s1_ * G;
        const float V = s1_ * F - c1_ * G;
        const float Z = c2_ * J + s2_ * V;
        const float Y = away_from_zero(s2_ * J - c2_ * V);
        *polar = std::acos(std::clamp(Z, -1.0f, 1.0f));
        float lon = std::atan(X / Y);
        // These branches move atan's (-pi/2, pi/2) into [0, 2 pi): Y < 0 gives (pi/2, 3pi/2), and
        // Y > 0 with X < 0 gives (3pi/2, 2pi).
        if (Y < 0.0f) {
            lon += pi;
        } else if (X < 0.0f) {
            lon += 2.0f * pi;
        }
        *longitude = lon;
    }

private:
    float half_w_, half_h_, roll_;
    float half_diagonal_ = 0, fov_rad_ = 0, focal_ = 0;
    float s1_ = 0, c1_ = 1, s2_ = 0, c2_ = 1;
    Projection projection_;
    bool mirrored_;
};

// Nearest-neighbour copy of three bytes per pixel; the stride checks ensure each row holds width
// RGB triples.
int render_direct(const uint8_t* rgb, int width, int height, int stride, uint8_t* output, int output_width,
                  float first_angle, float second_angle, float roll, float fov, int output_height,
                  int output_stride, Projection projection) {
    if (rgb == nullptr || output == nullptr || !side_ok(width) || !side_ok(height) || !side_ok(output_width) ||
        !side_ok(output_height) || stride < 3 * width || output_stride < 3 * output_width) {
        return FLAT_VIEW_BAD_ARGUMENT;
    }
    const ViewRays rays(output_width, output_height, first_angle, second_angle, roll, fov, projection, false);
    // The same step serves both axes, pi / height radians per source pixel, so a 2:1 picture spans
    // 2 pi across its width. Adding 0.5 before truncation rounds to nearest: with height 1000,
    // longitude pi gives column 1000.5 and so 1000.
    const float pixel = static_cast<float>(kPi) / static_cast<float>(height);
    for (int i = 0; i < output_height; ++i) {
        uint8_t* out = output + static_cast<size_t>(i) * output_stride;
        for (int j = 0; j < output_width; ++j) {
            float polar, lon;
            rays.ray(i, j, &polar, &lon);
            // Clamp in float before converting: a NaN or huge value never reaches the cast.
            const float col = std::clamp(lon / pixel + 0.5f, 0.0f, static_cast<float>(width - 1));
            const float row = std::clamp(polar / pixel + 0.5f, 0.0f, static_cast<float>(height - 1));
            const uint8_t* p = rgb + static_cast<size_t>(row) * stride + static_cast<size_t>(col) * 3;
            out[3 * j] = p[0];
            out[3 * j + 1] = p[1];
            out[3 * j + 2] = p[2];
        }
    }
    return FLAT_VIEW_OK;
}

// Packed 3-byte rows are padded to a multiple of 4: width 5 needs 15 bytes, stored as 16.
int packed_stride(int width, int bytes_per_pixel) {
    return bytes_per_pixel == 4 ? 4 * width : (3 * width + 3) / 4 * 4;
}

// Inputs need at least 2 pixels per side because map positions are clamped to side - 2, leaving
// room for the neighbour used by bilinear weights.
bool sizes_ok(int input_width, int input_height, int output_width, int output_height) {
    return side_ok(input_width) && side_ok(input_height) && side_ok(output_width) && side_ok(output_height) &&
           input_width >= 2 && input_height >= 2;
}

}  // namespace

int view_map_build(int input_width, int input_height, int output_width, int output_height, RemapEntry* map,
                   float first_angle, float second_angle, float roll, float fov) {
    if (map == nullptr || !sizes_ok(input_width, input_height, output_width, output_height)) {
        return FLAT_VIEW_BAD_ARGUMENT;
    }
    const ViewRays rays(output_width, output_height, first_angle, second_angle, roll, fov,
                        Projection::kStereographic, true);
    // The step is 2 pi / input width on both axes; there is no +0.5 here because the fraction is
    // kept as a weight.
    const float pixel = static_cast<float>(2.0 * kPi) / static_cast<float>(input_width);
    const float max_col = static_cast<float>(input_width - 2);
    const float max_row = static_cast<float>(input_height - 2);
    for (int i = 0; i < output_height; ++i) {
        RemapEntry* row = map + static_cast<size_t>(i) * output_width;
        for (int j = 0; j < output_width; ++j) {
            float polar, lon;
            rays.ray(i, j, &polar, &lon);
            const float column = std::clamp(lon / pixel, 0.0f, max_col);
            const float line = std::clamp(polar / pixel, 0.0f, max_row);
            const int x = static_cast<int>(column);
            const int y = static_cast<int>(line);
            // Fractions are quantised to 0..255 and the two weights of an axis always sum to 255.
            // Example: column 10.3 gives x 10 and fx = int(76.5 + 0.5) = 77, so the weights are
            // 178 and 77.
            const int fx = static_cast<int>((column - static_cast<float>(x)) * 255.0f + 0.5f);
            const int fy = static_cast<int>((line - static_cast<float>(y)) * 255.0f + 0.5f);
            row[j] = RemapEntry{static_cast<int16_t>(x), static_cast<uint8_t>(255 - fx), static_cast<uint8_t>(fx),
                                static_cast<int16_t>(y), static_cast<uint8_t>(255 - fy), static_cast<uint8_t>(fy)};
        }
    }
    return FLAT_VIEW_OK;
}

int view_render_stereographic(const uint8_t* rgb, int width, int height, int stride, uint8_t* output,
                              int output_width, float first_angle, float second_angle, float roll, float fov,
                              int output_height, int output_stride) {
    return render_direct(rgb, width, height, stride, output, output_width, first_angle, second_angle, roll, fov,
                         output_height, output_stride, Projection::kStereographic);
}

int view_render_fisheye(const uint8_t* rgb, int width, int height, int stride, uint8_t* output,
                        int output_width, float first_angle, float second_angle, float roll, float fov,
                        int output_height, int output_stride) {
    return render_direct(rgb, width, height, stride, output, output_width, first_angle, second_angle, roll, fov,
                         output_height, output_stride, Projection::kEquidistant);
}

// Even sizes are required because each 2 x 2 block of luma shares one U and one V sample, and the
// chroma planes are a quarter of the luma size, U first, then V.
int view_apply_planar(const RemapEntry* map, const uint8_t* source, int input_width, int input_height,
                      uint8_t* output, int output_width, int output_height) {
    if (map == nullptr || source == nullptr || output == nullptr ||
        !sizes_ok(input_width, input_height, output_width, output_height) || input_width % 2 != 0 ||
        input_height % 2 != 0 || output_width % 2 != 0 || output_height % 2 != 0) {
        return FLAT_VIEW_BAD_ARGUMENT;
    }
    const size_t in_luma = static_cast<size_t>(input_width) * input_height;
    const uint8_t* planes[3] = {source, source + in_luma, source + in_luma + in_luma / 4};
    const size_t out_luma = static_cast<size_t>(output_width) * output_height;
    uint8_t* out_u = output + out_luma;
    uint8_t* out_v = out_u + out_luma / 4;
    // Walks the output in 2 x 2 blocks. remap_block_planar returns four luma values in the order
    // top-left, top-right, bottom-left, bottom-right and writes one U and one V. Example: an
    // 8-wide output, block i = 2, j = 4, writes chroma entry 1 x 4 + 2 = 6.
    for (int i = 0; i < output_height; i += 2) {
        const RemapEntry* row0 = map + static_cast<size_t>(i) * output_width;
        const RemapEntry* row1 = row0 + output_width;
        uint8_t* y0 = output + static_cast<size_t>(i) * output_width;
        uint8_t* y1 = y0 + output_width;
        const size_t chroma_row = static_cast<size_t>(i / 2) * (output_width / 2);
        for (int j = 0; j < output_width; j += 2) {
            uint8_t luma[4];
            remap_block_planar(planes, input_width, row0 + j, row1 + j, luma, out_u + chroma_row + j / 2,
                               out_v + chroma_row + j / 2);
            y0[j] = luma[0];
            y0[j + 1] = luma[1];
            y1[j] = luma[2];
            y1[j + 1] = luma[3];
        }
    }
    return FLAT_VIEW_OK;
}

int view_apply_packed(const RemapEntry* map, int bytes_per_pixel, const uint8_t* source, int input_width,
                      int input_height, uint8_t* output, int output_width, int output_height) {
    if (map == nullptr || source == nullptr || output == nullptr || (bytes_per_pixel != 3 && bytes_per_pixel != 4) ||
        !sizes_ok(input_width, input_height, output_width, output_height)) {
        return FLAT_VIEW_BAD_ARGUMENT;
    }
    // Output rows use the same padding rule as input rows.
    const int in_stride = packed_stride(input_width, bytes_per_pixel);
    const int out_stride = packed_stride(output_width, bytes_per_pixel);
    for (int i = 0; i < output_height; ++i) {
        const RemapEntry* row = map + static_cast<size_t>(i) * output_width;
        uint8_t* out = output + static_cast<size_t>(i) * out_stride;
        for (int j = 0; j < output_width; ++j) {
            remap_pixel_packed(source, in_stride, bytes_per_pixel, row[j], out + j * bytes_per_pixel);
        }
    }
    return FLAT_VIEW_OK;
}

int view_apply(const RemapEntry* map, int format, const uint8_t* source, int input_width, int input_height,
               uint8_t* output, int output_width, int output_height) {
    if (format == STITCH_FORMAT_I420) {
        return view_apply_planar(map, source, input_width, input_height, output, output_width, output_height);
    }
    // Any format other than I420 and PACKED3 is treated as four bytes per pixel.
    return view_apply_packed(map, format == STITCH_FORMAT_PACKED3 ? 3 : 4, source, input_width, input_height,
                             output, output_width, output_height);
}

namespace {

// Bytes of one equirectangular frame in a stitcher pixel format.
size_t frame_bytes(int width, int height, int format) {
    const size_t pixels = static_cast<size_t>(width) * height;
    if (format == STITCH_FORMAT_PACKED3) return static_cast<size_t>(packed_stride(width, 3)) * height;
    if (format == STITCH_FORMAT_PACKED4 || format == STITCH_FORMAT_PACKED4_ALT) return pixels * 4;
    return pixels * 3 / 2;
}

// A view with its map built and its intermediate frame sized for `format`.
StitchView* make_view(int input_width, int input_height, int output_width, int output_height, int format,
                      float first_angle, float second_angle, float roll, float fov) {
    if (!sizes_ok(input_width, input_height, output_width, output_height)) return nullptr;
    // The unique_ptr frees the half-built view on every early return; nothrow new and the
    // bad_alloc catch turn exhausted memory into nullptr.
    std::unique_ptr<StitchView> view(new (std::nothrow) StitchView);
    if (!view) return nullptr;
    view->input_width = input_width;
    view->input_height = input_height;
    view->output_width = output_width;
    view->output_height = output_height;
    try {
        view->map.resize(static_cast<size_t>(output_width) * output_height);
        view->frame.resize(frame_bytes(input_width, input_height, format));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (view_map_build(input_width, input_height, output_width, output_height, view->map.data(), first_angle,
                       second_angle, roll, fov) != FLAT_VIEW_OK) {
        return nullptr;
    }
    return view.release();
}

}  // namespace

StitchView* stitch_view_create(int input_width, int input_height, int output_width, int output_height,
                               float second_angle, float first_angle, float roll, float fov) {
    // Angles arrive second first and are passed on in first, second order.
    StitchView* view = make_view(input_width, input_height, output_width, output_height, STITCH_FORMAT_I420,
                                 first_angle, second_angle, roll, fov);
    // A square input counts as portrait here.
    if (view != nullptr) view->portrait = input_height >= input_width ? 1 : 0;
    return view;
}

StitchView* stitch_view_create_for_stitcher(const StitcherContext* stitcher, int output_width,
                                            int output_height, float second_angle, float first_angle,
                                            float roll, float fov) {
    StitcherInfo info;
    if (stitcher_info(stitcher, &info) != 0) return nullptr;
    // The frame must match a format that stitcher_process writes; other codes would leave it
    // untouched.
    if (info.pixel_format < STITCH_FORMAT_I420 || info.pixel_format > STITCH_FORMAT_PACKED4_ALT) {
        return nullptr;
    }
    // The stitcher's output becomes the view's input, and the intermediate frame is sized for the
    // stitcher's pixel format.
    StitchView* view = make_view(info.output_width, info.output_height, output_width, output_height,
                                 info.pixel_format, first_angle, second_angle, roll, fov);
    if (view != nullptr) {
        view->flipped_lens = info.flipped_lens;
        view->portrait = info.portrait;
    }
    return view;
}

int stitch_view_process(StitcherContext* stitcher, StitchView* view, const uint8_t* source,
                        uint8_t* output) {
    StitcherInfo info;
    if (view == nullptr || source == nullptr || output == nullptr ||
        stitcher_info(stitcher, &info) != 0) {
        return FLAT_VIEW_BAD_ARGUMENT;
    }
    // The intermediate frame must be the stitcher's whole output.
    if (info.output_width != view->input_width || info.output_height != view->input_height ||
        view->frame.size() != frame_bytes(info.output_width, info.output_height, info.pixel_format)) {
        return FLAT_VIEW_BAD_ARGUMENT;
    }
    // Stitching must finish before reprojection, since view_apply reads the whole intermediate
    // frame.
    stitcher_process(stitcher, source, view->frame.data());
    return view_apply(view->map.data(), info.pixel_format, view->frame.data(), view->input_width,
                      view->input_height, output, view->output_width, view->output_height);
}

// Null source or output is refused by the apply functions. format picks the layout of the frame
// passed in, not the one the view's own frame was sized for.
int stitch_view_reproject(const StitchView* view, const uint8_t* source, uint8_t* output, int format) {
    if (view == nullptr) return FLAT_VIEW_BAD_ARGUMENT;
    return view_apply(view->map.data(), format, source, view->input_width, view->input_height, output,
                      view->output_width, view->output_height);
}

// Deleting nullptr does nothing, so a missing view is accepted.
void stitch_view_free(StitchView* view) { delete view; }
