#include <algorithm>
#include <cmath>
#include <numeric>

#include "enhance/common/histogram.h"
#include "enhance/common/integral_image.h"
#include "enhance/plane_utils.h"
#include "enhance/planes/box_window.h"
#include "enhance/tone_curves.h"

namespace enhance {
namespace {

constexpr double kLift = 0.76923078;  // 1 / 1.3
constexpr float kTail = 0.0005f;      // share that makes a level the low or high end

enum class Member { kHistogram, kPlane, kPlaneB };

// Levels of a ramp or power segment are stored rounded, at most 255, and never
// below 0 (a ramp may start from a value its step cannot go under).
uint8_t level_of(float value) {
    return static_cast<uint8_t>(std::clamp(std::floor(value + 0.5f), 0.0f, 255.0f));
}
uint8_t level_of(double value) {
    return static_cast<uint8_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
}

class CurveBuilder {
public:
    CurveBuilder(Member member, const float share[256], int mean, uint8_t* table)
        : member_(member), share_(share), mean_(mean), table_(table) {}

    // Returns false when no level holds pixels (the table is then the
    // identity).
    bool build();

private:
    void find_ends();
    void level_offsets();
    // How far a sparse level moves the levels above it down; 0 for others.
    double squeeze(float p) const;
    // c(k): level k's place on the squeezed scale, 0..1.
    float squeezed(int k) const;
    int power(int k, double height) const;
    // A running-sum ramp over levels from..to (inclusive) from `start`, the
    // step being `rise / run`; a run of 0 steps by 0.
    float ramp(int from, int to, float start, float rise, int run);
    void gamma_table(bool lift);
    void branch_a();
    void branch_b();
    void branch_c();

    Member member_;
    const float* share_;
    int mean_;
    uint8_t* table_;
    int low_ = 256, high_ = 0, e_ = 0, span_ = 0;
    float offset_[256] = {};
    bool zero_run_ = false;
};

void CurveBuilder::find_ends() {
    float below = 0.0f;
    for (int k = 0; k < 256; ++k) {
        below += share_[k];
        if (below > kTail) {
            low_ = k;
            break;
        }
    }
    float above = 0.0f;
    for (int k = 255; k >= 0; --k) {
        above += share_[k];
        if (above > kTail) {
            high_ = k;
            break;
        }
    }
}

double CurveBuilder::squeeze(float p) const {
    switch (member_) {
        case Member::kHistogram: {
            if (p >= 0.003906f) return 0.0;
            const float cap = mean_ < 45 ? 0.85f : 0.5f;
            return std::min(cap, 1.0f - 256.0f * p);
        }
        case Member::kPlane:
            // Computed in double precision.
            if (p >= 1.0f / 512.0f) return 0.0;
            return std::min(0.85, 1.0 - 512.0 * static_cast<double>(p));
        case Member::kPlaneB:
            if (p >= 1.0f / 256.0f) return 0.0;
            return std::max(0.85f, 256.0f * p);
    }
    return 0.0;
}

void CurveBuilder::level_offsets() {
    // Levels up to the low end collapse onto position 0; a sparse level above
    // it moves everything from it on down by its squeeze amount; levels above
    // the high end collapse onto the high end's position. (A difference of
    // two floats this size is exact in double precision, so one rounding.)
    for (int k = 0; k <= low_; ++k) offset_[k] = -static_cast<float>(k);
    for (int k = low_ + 1; k <= high_; ++k) {
        offset_[k] = static_cast<float>(offset_[k - 1] - squeeze(share_[k]));
    }
    for (int k = std::max(low_, high_) + 1; k < 256; ++k) offset_[k] = offset_[k - 1] - 1.0f;
}

float CurveBuilder::squeezed(int k) const {
    const int denominator = span_ + low_ - e_;
    // An empty squeezed scale (a plane of one level at 0 or 1) places every
    // level at its start.
    if (denominator <= 0) return 0.0f;
    const float position = static_cast<float>(k) + offset_[k] + static_cast<float>(low_) -
                           static_cast<float>(e_);
    return std::max(position, 0.0f) / static_cast<float>(denominator);
}

int CurveBuilder::power(int k, double height) const {
    return level_of(std::pow(static_cast<double>(squeezed(k)), kLift) * height);
}

float CurveBuilder::ramp(int from, int to, float start, float rise, int run) {
    if (from > to) return start;
    float step = 0.0f;
    if (run != 0) {
        step = rise / static_cast<float>(run);
    } else {
        zero_run_ = true;
    }
    float v = start;
    for (int k = from; k <= to; ++k) {
        v += step;
        table_[k] = level_of(v);
    }
    return v;
}

void CurveBuilder::gamma_table(bool lift) {
    const double gamma = lift ? kLift : 1.0;
    for (int i = 0; i < 256; ++i) {
        const float x = static_cast<float>(i) / 255.0f;
        table_[i] = level_of(std::pow(static_cast<double>(x), gamma) * 255.0);
    }
}

// Power curve scaled to 235 up to level 90 (or until it runs more than 25
// above the identity), a ramp to max(high, 235) at the high end, then a tail
// to 255.
void CurveBuilder::branch_a() {
    std::fill(table_, table_ + e_, 0);
    int d = e_;
    if (e_ <= 90) {
        for (; d <= 90; ++d) {
            const int v = power(d, 235.0);
            table_[d] = static_cast<uint8_t>(v);
            if (v - d > 25) break;
        }
    }
    const bool histogram = member_ == Member::kHistogram;
    const float start = d > 0 ? table_[d - 1] : 0.0f;
    const int target = std::max(high_, 235);
    ramp(d, histogram ? high_ - 1 : high_, start, static_cast<float>(target) - start, high_ - d);
    int tail = histogram ? high_ : high_ + 1;
    if (d > high_) tail = d;
    const float tail_start = tail > 0 ? table_[tail - 1] : 0.0f;
    ramp(tail, 255, tail_start, 255.0f - tail_start, 255 - high_);
    // A ramp without length leaves the last level where it started.
    if (zero_run_) table_[255] = 255;
}

// Power curve scaled to 200 up to the high end, then a tail to 255.
void CurveBuilder::branch_b() {
    std::fill(table_, table_ + e_, 0);
    for (int k = e_; k <= high_; ++k) table_[k] = static_cast<uint8_t>(power(k, 200.0));
    const int tail = e_ > high_ ? e_ : high_ + 1;
    const float tail_start = tail > 0 ? table_[tail - 1] : 0.0f;
    ramp(tail, 255, tail_start, 255.0f - tail_start, 255 - high_);
    if (zero_run_) table_[255] = 255;
}

// Identity below the low end, a power curve scaled to H (120 to 200 by the
// mean) never below the identity up to the mean, a ramp to H at
// min(H, 180), and a tail to 255 (245 when the high end is 244 or less).
void CurveBuilder::branch_c() {
    for (int k = 0; k < std::min(low_, 256); ++k) table_[k] = static_cast<uint8_t>(k);
    const int h = mean_ < 20 ? 120 : mean_ < 80 ? 120 + 80 * (mean_ - 20) / 60 : 200;
    int d = mean_ + 1;
    float last = -1.0f;
    for (int k = low_; k <= mean_ && k < 256; ++k) {
        const float product = static_cast<float>(
            std::pow(static_cast<double>(squeezed(k)), kLift) * static_cast<double>(h));
        const int v = std::max(k, static_cast<int>(level_of(product)));
        table_[k] = static_cast<uint8_t>(v);
        last = static_cast<float>(v);
        if (v - k > 25) {
            d = k;
            break;
        }
    }
    // Without a power segment (low end above the mean) the ramp starts from
    // the identity at the level before it.
    if (last < 0.0f) last = static_cast<float>(std::clamp(d - 1, 0, 255));
    const int e = std::min(h, 180);
    last = ramp(d, e, last, static_cast<float>(h) - last, e - d);
    const float top = high_ > 244 ? 255.0f : 245.0f;
    ramp(std::max(e + 1, d), 255, last, top - last, 255 - e);
}

bool CurveBuilder::build() {
    find_ends();
    if (low_ == 256) return false;
    level_offsets();
    float share_to_mean = 0.0f;
    for (int k = 0; k <= std::min(mean_, 255); ++k) share_to_mean += share_[k];
    e_ = static_cast<int>(0.6f * static_cast<float>(low_));
    span_ = static_cast<int>(std::min(
        255.0f, offset_[255] + 255.0f + static_cast<float>(low_) - static_cast<float>(e_)));

    bool gamma;
    if (member_ == Member::kPlaneB) {
        gamma = high_ <= 120 || (high_ <= 180 && mean_ < 61);
    } else {
        gamma = mean_ >= 95 && span_ >= 200;
    }
    if (gamma) {
        gamma_table(share_to_mean > 0.5f);
    } else if (member_ == Member::kPlane) {
        branch_c();
    } else if (member_ == Member::kPlaneB || (high_ > 120 && mean_ >= 61)) {
        branch_a();
    } else {
        branch_b();
    }
    return true;
}

void identity(uint8_t table[256]) {
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
}

template <typename Count>
void shares_of(const Count* counts, int64_t n, float share[256]) {
    for (int k = 0; k < 256; ++k) share[k] = static_cast<float>(counts[k]) / static_cast<float>(n);
}

void plane_member(Member member, const uint8_t* plane, uint8_t* box_means, int* mean,
                  uint8_t table[256], int width, int stride, int height) {
    if (width < 2 || height < 2) {
        identity(table);
        *mean = 128;
        return;
    }
    IntegralImage integral;
    integral.build(plane, width, stride, height);
    box_means_from_integral(integral, box_means, stride, 3, 3);
    Histogram counts;
    histogram_count(plane, width, stride, height, counts);
    const int64_t n = static_cast<int64_t>(width) * height;
    int m = static_cast<int>(plane_mean(plane, width, stride, height));
    float share[256];
    shares_of(counts.data(), n, share);
    CurveBuilder builder(member, share, m, table);
    if (!builder.build()) {
        identity(table);
        m = 128;
    }
    *mean = m;
}

}  // namespace

void histogram_tone_curve(const int32_t histogram[256], int* mean, uint8_t table[256], int width,
                          int height) {
    const int64_t n = static_cast<int64_t>(width) * height;
    if (n <= 0) {
        identity(table);
        *mean = 128;
        return;
    }
    int64_t total = 0;
    for (int k = 0; k < 256; ++k) total += static_cast<int64_t>(k) * histogram[k];
    const float m = static_cast<float>(total) / static_cast<float>(n);
    // A histogram that does not match the plane's size is kept within the
    // levels.
    int level = static_cast<int>(std::clamp(m, 0.0f, 255.0f));
    float share[256];
    shares_of(histogram, n, share);
    CurveBuilder builder(Member::kHistogram, share, level, table);
    if (!builder.build()) {
        identity(table);
        level = 128;
    }
    *mean = level;
}

void plane_tone_curve(const uint8_t* plane, uint8_t* box_means, int* mean, uint8_t table[256],
                      int width, int stride, int height) {
    plane_member(Member::kPlane, plane, box_means, mean, table, width, stride, height);
}

void plane_tone_curve_b(const uint8_t* plane, uint8_t* box_means, int* mean, uint8_t table[256],
                        int width, int stride, int height) {
    plane_member(Member::kPlaneB, plane, box_means, mean, table, width, stride, height);
}

}  // namespace enhance
