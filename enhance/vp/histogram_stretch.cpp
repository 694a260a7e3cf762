// The dynamic histogram stretch: a luma map that stretches the occupied range
// of levels towards the dark and bright targets, equalises the histogram
// separately within segments split at its valleys, and deepens the shadows.
// Histogram arithmetic is in single precision, summed in ascending level
// order; the work is on 256 levels after one counting pass over the plane.
#include <algorithm>
#include <cstring>

#include "enhance/common/histogram.h"
#include "enhance/video_processor.h"
#include "enhance/vp/float_convert.h"
#include "enhance/vp/stretch_settings.h"

namespace enhance::vp {
namespace {

constexpr int kLevels = 256;
// One 512th of the pixels per level: the least share that keeps a target
// level from moving inwards.
constexpr float kShareLevel = 0.001953125f;

// Segment boundaries S[0] <= ... <= S[K]; K segments.
struct Splits {
    int s[kLevels + 1];
    int k;
};

float mass(const float* hist, int first, int last) {
    float m = 0.0f;
    for (int i = first; i <= last; ++i) m += hist[i];
    return m;
}

// Steps 2 to 6: counts, then clipped at one 128th of the pixels with the
// excess spread over the occupied range, then smoothed over three levels.
// Returns the occupied range's ends.
void shaped_histogram(const uint8_t* luma, int width, int height, float* hist, int* low,
                      int* high) {
    Histogram counts;
    histogram_count(luma, width, width, height, counts);
    for (int v = 0; v < kLevels; ++v) hist[v] = static_cast<float>(counts[v]);
    const int64_t n = static_cast<int64_t>(width) * height;
    const float nf = static_cast<float>(n);

    const float threshold = static_cast<float>(n / 2560);
    *low = *high = 0;
    for (int v = 0; v < kLevels; ++v) {
        if (hist[v] > threshold) {
            *low = v;
            break;
        }
    }
    for (int v = kLevels - 1; v >= 0; --v) {
        if (hist[v] > threshold) {
            *high = v;
            break;
        }
    }

    const float clip = nf * 0.0078125f;
    float excess = 0.0f;
    for (int v = 0; v < kLevels; ++v) {
        if (hist[v] > clip) {
            excess += hist[v] - clip;
            hist[v] = clip;
        }
    }
    if (*low <= *high) {
        const float share = excess / static_cast<float>(*high - *low + 1);
        for (int v = *low; v <= *high; ++v) hist[v] += share;
    }

    float before[kLevels];
    std::memcpy(before, hist, sizeof before);
    for (int i = 1; i < kLevels - 1; ++i) {
        hist[i] = (before[i - 1] + before[i] + before[i + 1]) * 0.3333333f;
    }
}

// Step 7: split points at the valleys of the smoothed counts, at least 11
// levels apart, between the ends of the occupied range.
Splits valleys(const float* hist, int low, int high) {
    Splits splits{};
    splits.s[0] = low;
    splits.k = 1;
    for (int t = low; t < high; ++t) {
        const int drop = t == 0 ? 0 : truncate_to_int32(hist[t - 1] - hist[t]);
        const int rise = t == 0 ? 0 : truncate_to_int32(hist[t + 1] - hist[t]);
        if (drop >= 3 && rise >= 3 && t - splits.s[splits.k - 1] >= 11) {
            splits.s[splits.k++] = t;
        }
    }
    splits.s[splits.k] = high;
    return splits;
}

// Step 11: the dark target. When the levels below gmin hold too little, the
// range starts at gmin and the split points below it collapse onto it.
int dark_target(const float* hist, int gmin, int start, Splits& splits) {
    if (gmin <= start) {
        return static_cast<int>(static_cast<float>(gmin + start) * 0.5f);
    }
    if (mass(hist, start, gmin - 1) >= static_cast<float>(gmin - start) * kShareLevel) {
        return start;
    }
    int raised = 0;
    for (int i = 0; i <= splits.k && splits.s[i] < gmin; ++i, ++raised) splits.s[i] = gmin;
    if (raised > 1) {
        const int drop = raised - 1;
        std::memmove(splits.s, splits.s + drop, sizeof(int) * (splits.k - drop + 1));
        splits.k -= drop;
    }
    return gmin;
}

// Step 12: the bright target, the mirror image of the dark one.
int bright_target(const float* hist, int gmax, int end, Splits& splits) {
    if (end <= gmax) return gmax;
    if (mass(hist, gmax + 1, end) >= static_cast<float>(end - gmax) * kShareLevel) return end;
    int lowered = 0;
    for (int i = splits.k; i >= 0 && splits.s[i] > gmax; --i, ++lowered) splits.s[i] = gmax;
    if (lowered > 1) splits.k -= lowered - 1;
    return gmax;
}

// Step 14: each segment's levels equalised onto its share of lowOut..highOut.
// A segment without mass holds no pixel of this plane; its levels get a
// linear ramp over its share, so later frames that reuse the map see a
// monotone curve there.
void equalise_segments(const float* hist, const Splits& splits, int low_out, int high_out,
                       int32_t* map) {
    const int K = splits.k;
    if (K < 1) return;
    const int* S = splits.s;
    const float scale = static_cast<float>(high_out - low_out) / static_cast<float>(S[K] + 1 - S[0]);
    int base = low_out;
    for (int m = 0; m < K; ++m) {
        const bool last_segment = m == K - 1;
        const int first = S[m];
        const int last = last_segment ? S[K] : S[m + 1] - 1;
        const int d = last_segment ? S[K] + 1 - S[K - 1] : S[m + 1] - S[m];
        const int length = truncate_to_int32(static_cast<float>(d) * scale + 0.5f);
        const float segment_mass = mass(hist, first, last);
        float run = 0.0f;
        for (int i = first; i <= last; ++i) {
            int value;
            if (segment_mass > 0.0f) {
                run += hist[i];
                value = base + truncate_to_int32(run * static_cast<float>(length) / segment_mass);
            } else {
                value = base + static_cast<int>(static_cast<int64_t>(i - first + 1) * length /
                                                (last - first + 1));
            }
            map[i] = std::clamp(value, 0, 255);
        }
        base += length;
    }
}

}  // namespace
}  // namespace enhance::vp

using namespace enhance::vp;

extern "C" void vp_dynamic_histogram(const uint8_t* luma, vp_enhance_options* options,
                                     int32_t width, int32_t height) {
    if (!luma || !options || width < 1 || height < 1) return;
    int32_t gmin = options->min_gray_level, gmax = options->max_gray_level;
    float ratio = options->min_hist_ratio;
    clamp_stretch_settings(gmin, gmax, ratio);
    int32_t* map = options->luma_map;
    for (int i = 0; i < kLevels; ++i) map[i] = i;

    float hist[kLevels];
    int low = 0, high = 0;
    shaped_histogram(luma, width, height, hist, &low, &high);
    Splits splits = valleys(hist, low, high);

    const float inverse = 1.0f / static_cast<float>(static_cast<int64_t>(width) * height);
    for (float& h : hist) h *= inverse;

    // Cut levels: where the running share of levels 1..255 first passes the
    // ratio and one minus it (level 0 never counts here).
    const float upper = 1.0f - ratio;
    int dark_cut = 0, bright_cut = 0;
    bool have_dark = false, have_bright = false;
    float run = 0.0f;
    for (int v = 1; v < kLevels; ++v) {
        run += hist[v];
        if (!have_dark && run > ratio) dark_cut = v, have_dark = true;
        if (!have_bright && run > upper) bright_cut = v, have_bright = true;
    }

    int start = low, end = high;
    if (dark_cut < low) splits.s[0] = start = dark_cut;
    if (bright_cut > high) splits.s[splits.k] = end = bright_cut;

    const int low_out = dark_target(hist, gmin, start, splits);
    const int high_out = bright_target(hist, gmax, end, splits);

    // Levels between the range's end and the bright target map onto it.
    for (int i = std::min(high_out, end); i <= std::max(high_out, end); ++i) {
        map[i] = std::max(i, high_out);
    }
    equalise_segments(hist, splits, low_out, high_out, map);

    // The shadow curve: entries up to 127 pushed away from 128 by 1.15.
    const double factor = static_cast<double>(1.15f);
    for (int i = 0; i < kLevels; ++i) {
        if (map[i] <= 127) map[i] = truncate_clamped((map[i] - 128) * factor + 128.5, 0, 255);
    }
}
