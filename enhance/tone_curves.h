// Global tone curves for 8-bit luma planes: seven fixed brightening curves,
// the operations that apply them with a detail term (source minus a smoothed
// base plane supplied by the caller), an S-shaped contrast curve, and tone
// curves built from a luma histogram. Planes are width x height samples, rows
// a stride apart; source, destination and base planes of one call share their
// geometry. Nothing is reported; the operations that return a mean need a
// width and height of at least 1.
#pragma once

#include <cstdint>

namespace enhance {

// Fixed curves, entry i the output level of input level i. Every curve is
// non-decreasing and maps 0 to 0 and 255 to 255. Curve A lifts the dark
// levels most, curve E least.
void tone_curve_build_a(int32_t curve[256]);
void tone_curve_build_b(int32_t curve[256]);
void tone_curve_build_c(int32_t curve[256]);
void tone_curve_build_d(int32_t curve[256]);
void tone_curve_build_e(int32_t curve[256]);
void tone_curve_build_f(int32_t curve[256]);
void tone_curve_build_g(int32_t curve[256]);

// Curve by brightness level (A up to 34, B to 50, C to 109, D to 160, E
// above) and a detail gain indexed by the curve output: out = T + (s - b) *
// gain[T] with T = curve[b], clamped to 0..255. On return *level holds the
// integer mean of the source, for the next frame.
void tone_curve_apply_by_level(const uint8_t* source, uint8_t* destination, const uint8_t* base,
                               int64_t* level, int64_t width, int64_t height, int64_t stride);

// The caller's curve with a detail gain from 2 (bright) to 5 (dark): out =
// T + k (s - b), kept between T/2 and min(1.5 T, 255). *level as above.
void tone_curve_apply_gain(const uint8_t* source, uint8_t* destination, const uint8_t* base,
                           int64_t* level, const uint8_t curve[256], int64_t width,
                           int64_t height, int64_t stride);

// T = curve[source]; the detail is measured against corner_mean_or_centre of
// the base plane, with gain 0.8 (local) or 0.4 (soft), limited as above. The
// fourth argument is not read.
void tone_curve_apply_local(const uint8_t* source, uint8_t* destination, const uint8_t* base,
                            const void* unused, const uint8_t curve[256], int64_t width,
                            int64_t height, int64_t stride);
void tone_curve_apply_local_soft(const uint8_t* source, uint8_t* destination,
                                 const uint8_t* base, const void* unused,
                                 const uint8_t curve[256], int64_t width, int64_t height,
                                 int64_t stride);

// Builds the curve from the histogram gathered by the previous call (the
// caller clears it before the first call), then counts this plane into the
// histogram afresh while writing curve[source] to the destination.
void histogram_curve_apply(const uint8_t* source, uint8_t* destination, int32_t histogram[256],
                           int* mean, uint8_t curve[256], int64_t width, int64_t height,
                           int64_t stride);

// S-curve mapping 0..lo to 0..40, lo..hi to 40..215 and hi..255 to 215..255;
// lo = 90 and hi = 165 at brightness level 35, lo = 60 and hi = 195 from 100.
void contrast_curve_build(uint8_t curve[256], float level);

// destination = curve[source]; nothing for a width of 0 or less.
void lut_apply_plane(const uint8_t* source, uint8_t* destination, const uint8_t curve[256],
                     int width, int stride, int height);

// Tone curves from a luma histogram: sparsely populated levels are squeezed
// out, mid-tones lifted by a power of 1/1.3, the rest ramped to white. A plane
// without pixels (or a histogram without counts) gives the identity and a
// mean of 128.
void histogram_tone_curve(const int32_t histogram[256], int* mean, uint8_t table[256], int width,
                          int height);
// The same from a plane (width and height at least 2), which also gives the
// plane's 6 x 6 box means (rows y-2..y+3, columns x-2..x+3, cut at the edges)
// at the stride.
void plane_tone_curve(const uint8_t* plane, uint8_t* box_means, int* mean, uint8_t table[256],
                      int width, int stride, int height);
void plane_tone_curve_b(const uint8_t* plane, uint8_t* box_means, int* mean, uint8_t table[256],
                        int width, int stride, int height);

}  // namespace enhance
