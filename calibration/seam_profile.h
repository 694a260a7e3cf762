// Seam profiles: the factor on the lens radius per output column.
//
// The seam value of the record (near 1) scales the second lens's image
// radius so that both pictures meet; the profile varies it around the lens in
// 48 sectors of 7.5 degrees, spread over 1920 columns and resampled to the
// output width. Profiles never exceed 0.997 where they ramp.
#pragma once

#include <cstdint>
#include <span>

inline constexpr int kSeamSectors = 48;
inline constexpr int kSeamColumns = 1920;

// Sector shapes. Each fills `n` profile entries (n >= 1) from the seam value.
void seam_profile_default(float seam, std::span<float> profile);
void seam_profile_shifted(float seam, std::span<float> profile);
void seam_profile_model3(float seam, std::span<float> profile);
void seam_profile_raised(float seam, std::span<float> profile);
void seam_profile_gentle(float seam, std::span<float> profile);
void seam_profile_stepped(float seam, std::span<float> profile);

// Spreads 48 sector values over 1920 columns (sector i centred on column
// 40 i + 20) and resamples them to the profile's length.
void seam_profile_from_sectors(const float (&sectors)[kSeamSectors], std::span<float> profile);

// The profile a stitcher uses for a lens model and seam mode, from the seam
// value already tuned by seam_value_adjust.
void seam_profile_choose(int32_t lens_model, int seam_mode, float seam, std::span<float> profile);
