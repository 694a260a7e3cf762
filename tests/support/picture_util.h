// Helpers shared by the one-lens and flat-view tests: lavfi scenes from
// ffmpeg and a luma PSNR over an optional mask.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace single_test {

// One I420 frame of an ffmpeg lavfi source ("testsrc2", "smptebars", ...),
// w x h, made in `dir`. Empty when ffmpeg fails.
std::vector<uint8_t> lavfi_frame(const std::string& dir, const std::string& source, int w, int h,
                                 const std::string& filter = "");

// Luma PSNR in dB of two w x h planes over the pixels whose mask byte is
// non-zero (all pixels for an empty mask); 100 for identical planes, as
// ffmpeg's psnr filter would not report infinity either.
double luma_psnr(const uint8_t* a, const uint8_t* b, int w, int h, const std::vector<uint8_t>& mask = {});

// Runs ffmpeg's psnr filter on two raw gray w x h frames and returns its
// luma (y) average, or a negative value when it cannot be read.
double ffmpeg_luma_psnr(const std::string& dir, const uint8_t* a, const uint8_t* b, int w, int h);

}  // namespace single_test
