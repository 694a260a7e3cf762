// Splitting an encoded Annex B access unit for the MP4 writer: parameter
// sets become the track's configuration, every other NAL unit (SEI, slices)
// a 4-byte big-endian length followed by the unit.
#pragma once

#include <cstdint>
#include <vector>

// H.264 NAL unit types of the parameter sets.
inline constexpr uint8_t kNalSps = 7;
inline constexpr uint8_t kNalPps = 8;

// Both outputs are cleared first and keep their capacity from call to call.
// parameter_sets gets the SPS and PPS units, each after a 00 00 00 01 start
// code, in their order; sample the other units. Units are found after 3-
// and 4-byte start codes alike; zero bytes before a start code end no unit
// (they are its leading zero); bytes before the first start code are not a
// unit. Data without any start code is one unit.
void split_access_unit(const uint8_t* data, uint32_t length, std::vector<uint8_t>& parameter_sets,
                       std::vector<uint8_t>& sample);
