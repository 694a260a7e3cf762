// Parameter sets found in a decoder configuration given as Annex B bytes:
// units start after 00 00 01 (a zero byte just before it belongs to a
// four-byte start code) and run to the next start code or the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct NalUnit {
    std::span<const uint8_t> bytes;  // header byte(s) first, no start code
    uint8_t type;
};

enum class NalSyntax { h264, hevc };

// Every unit of the data, in order; empty units are left out.
std::vector<NalUnit> split_annex_b(std::span<const uint8_t> data, NalSyntax syntax);

// H.264 units: SPS 7, PPS 8. HEVC units: VPS 32, SPS 33, PPS 34.
inline constexpr uint8_t kAvcSps = 7;
inline constexpr uint8_t kAvcPps = 8;
inline constexpr uint8_t kHevcVps = 32;
inline constexpr uint8_t kHevcSps = 33;
inline constexpr uint8_t kHevcPps = 34;
