// Seam profile shapes and the rule that picks one per lens model.
#include "calibration/seam_profile.h"

#include <algorithm>
#include <cmath>

namespace {

using Sectors = float[kSeamSectors];

// Only an upper bound is applied, and values below 0.997 pass through unchanged.
float cap(float v) {
    return std::min(0.997f, v);
}

// The addition runs in double and the result is rounded once to float.
float add_double(float s, double d) {
    return static_cast<float>(s + d);
}

// Writes `count` values of a capped ramp from `from` by `step` into out[0..].
float ramp(float from, float step, float* out, int count) {
    // Each value is capped before the next step, so the ramp flattens at 0.997. For example, from
    // = 0.5, step = 0.001 and count = 3 give 0.501, 0.502 and 0.503, and 0.503 is returned.
    float v = from;
    for (int i = 0; i < count; ++i) {
        v = cap(v + step);
        out[i] = v;
    }
    return v;
}

// The 0.0013-step bump around sector 36 shared by the gentle and stepped shapes.
void bump_0013(float s, Sectors S) {
    // Sectors 0 to 25 are left for the caller to fill. This function writes sectors 26 to 47.
    float r[10];
    ramp(s, 0.0013f, r, 10);
    for (int i = 0; i < 10; ++i) {
        S[26 + i] = r[i];              // rising, sectors 26..35
    }
    S[36] = cap(r[9] + 0.0013f);       // peak
    for (int j = 1; j <= 10; ++j) {
        S[36 + j] = S[36 - j];         // mirrored, sectors 37..46
    }
    S[47] = s;
}

void fill_shifted(float s, float first, Sectors S) {
    S[0] = first;
    float m = cap(S[0] + 0.001f);
    for (int i = 1; i <= 20; ++i) S[i] = m;
    S[21] = cap(m - 0.001f);
    S[22] = cap(S[21] - 0.001f);
    S[23] = S[24] = S[25] = s;
    // Sectors 26 to 35 rise from s. Sectors 36 to 45 take a ramp from z0 in reverse, so they fall
    // back toward s - 0.002. For example, uncapped, S[36] = z0 + 0.015.
    ramp(s, 0.0015f, &S[26], 10);
    float z0 = s - 0.002f;
    float z[10];
    ramp(z0, 0.0015f, z, 10);
    for (int i = 0; i < 10; ++i) S[36 + i] = z[9 - i];
    S[46] = S[47] = z0;
}

}  // namespace

void seam_profile_from_sectors(const float (&S)[kSeamSectors], std::span<float> profile) {
    float column[kSeamColumns + 1];
    for (int i = 0; i < kSeamSectors; ++i) {
        float from = S[i];
        float diff = S[(i + 1) % kSeamSectors] - from;
        for (int j = 0; j < 40; ++j) {
            // Each sector spreads linearly over 40 columns toward the next sector. The spread is
            // offset by 20 columns and wraps at kSeamColumns, so the last sector blends into the
            // first.
            column[(20 + 40 * i + j) % kSeamColumns] = from + static_cast<float>(j) * diff / 40.0f;
        }
    }
    // The extra column lets the interpolation below read column[i + 1] when i is the last column.
    column[kSeamColumns] = column[kSeamColumns - 1];
    size_t n = profile.size();
    if (n == 0) return;
    // Resamples the columns to the profile's length by linear interpolation. For example, with a
    // step of 2, k = 1 sits at x = 2, where w = 1, so it takes column[2] exactly.
    float step = static_cast<float>(kSeamColumns) / static_cast<float>(n);
    float x = 0.0f;
    for (size_t k = 0; k < n; ++k, x += step) {
        int i = std::clamp(static_cast<int>(std::floor(x)), 0, kSeamColumns - 1);
        float w = static_cast<float>(i + 1) - x;
        profile[k] = w * column[i] + (1.0f - w) * column[i + 1];
    }
}

void seam_profile_default(float s, std::span<float> profile) {
    Sectors S;
    for (int i = 0; i <= 26; ++i) S[i] = s;
    float hi = add_double(s, 0.013);
    float v[11];
    v[0] = s;
    // The bump rises by 0.0018 per sector but stops at s + 0.013. v[7] is s + 0.0126, and v[8] to
    // v[10] are s + 0.013.
    for (int k = 1; k <= 10; ++k) v[k] = std::min(hi, v[k - 1] + 0.0018f);
    for (int k = 1; k <= 9; ++k) S[26 + k] = v[k];       // sectors 27..35
    S[36] = v[10];
    for (int k = 1; k <= 9; ++k) S[46 - k] = v[k];       // sectors 45..37
    S[46] = S[47] = s;
    seam_profile_from_sectors(S, profile);
}

void seam_profile_shifted(float s, std::span<float> profile) {
    Sectors S;
    fill_shifted(s, add_double(s, 0.001), S);
    seam_profile_from_sectors(S, profile);
}

void seam_profile_raised(float s, std::span<float> profile) {
    float r = add_double(s, 0.001);
    Sectors S;
    fill_shifted(r, r, S);
    // Sector 1 is reset to r, whereas fill_shifted had set it to cap(r + 0.001).
    S[1] = r;
    seam_profile_from_sectors(S, profile);
}

void seam_profile_model3(float s, std::span<float> profile) {
    constexpr float d = 0.0013333333f;
    Sectors S;
    S[0] = s;
    ramp(s, d, &S[1], 2);
    float m = cap(S[2] + d);
    for (int i = 3; i <= 10; ++i) S[i] = m;
    S[11] = m - 0.00025f;
    S[12] = m - 0.0005f;
    S[13] = m - 0.00075f;
    float q = m - 0.001f;
    for (int i = 14; i <= 18; ++i) S[i] = q;
    for (int i = 19; i <= 22; ++i) S[i] = cap(q - 0.001f);
    S[23] = s;
    // Sectors 24 to 36 rise from s. Sectors 47 down to 37 are filled backwards from s + 0.0013, so
    // they also rise toward sector 37.
    ramp(s, 0.0013f, &S[24], 13);
    S[47] = s + 0.0013f;
    for (int i = 46; i >= 37; --i) S[i] = cap(S[i + 1] + 0.0013f);
    seam_profile_from_sectors(S, profile);
}

void seam_profile_gentle(float s, std::span<float> profile) {
    Sectors S;
    S[0] = S[1] = s;
    // The step is about 0.000571. Sectors 2 to 7 rise to s + 6/7 × 0.004, sectors 8 to 15 hold s +
    // 0.004, and sectors 16 to 22 fall back to s.
    constexpr float step = 0.004f / 7.0f;
    for (int i = 2; i <= 7; ++i) S[i] = s + step * static_cast<float>(i - 1);
    for (int i = 8; i <= 15; ++i) S[i] = s + 0.004f;
    for (int i = 16; i <= 22; ++i) S[i] = s + step * static_cast<float>(22 - i);
    S[23] = S[24] = S[25] = s;
    bump_0013(s, S);
    seam_profile_from_sectors(S, profile);
}

void seam_profile_stepped(float s, std::span<float> profile) {
    Sectors S;
    S[0] = s;
    for (int i = 1; i <= 2; ++i) S[i] = s + 0.001f * static_cast<float>(i);
    for (int i = 3; i <= 19; ++i) S[i] = s + 0.003f;
    for (int i = 20; i <= 22; ++i) S[i] = s + 0.001f * static_cast<float>(22 - i);
    S[23] = S[24] = S[25] = s;
    bump_0013(s, S);
    seam_profile_from_sectors(S, profile);
}

void seam_profile_choose(int32_t model, int seam_mode, float s, std::span<float> profile) {
    auto any_of = [model](std::initializer_list<int32_t> codes) {
        return std::find(codes.begin(), codes.end(), model) != codes.end();
    };
    auto minus = [s](double d) { return static_cast<float>(static_cast<double>(s) - d); };
    // The branches are tested in order, so the first match wins. For example, 704 in mode 0 takes
    // the lowered default of the second branch, while in mode 1 it reaches the shifted shape.
    // Model 3 uses its own shape only in mode 1.
    if (seam_mode == 1 && model == 3) {
        seam_profile_model3(s, profile);
    } else if (seam_mode == 0 &&
               any_of({300, 301, 400, 401, 700, 701, 703, 704, 705, 1300, 1301})) {
        seam_profile_default(minus(0.003), profile);
    } else if (model == 1302 || model == 1305) {
        seam_profile_default(seam_mode == 0 ? minus(0.004) : s, profile);
    } else if (seam_mode == 1 && any_of({401, 703, 704, 1301})) {
        seam_profile_shifted(s, profile);
    } else {
        // Model 1000 alone is lowered by 0.004 here, in every mode.
        seam_profile_default(model == 1000 ? minus(0.004) : s, profile);
    }
}
