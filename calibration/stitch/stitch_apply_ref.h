// Plain per-pixel versions of the stitch appliers: each output sample found
// from the layout tables one at a time. Slow; the tests and the benchmark
// compare the row-run appliers of stitch_apply.h against them.
#pragma once

#include <cstdint>

#include "calibration/stitch_map.h"

void remap_apply_planar_reference(const uint8_t* src, int input_width, int input_height,
                                  uint8_t* dst, const RemapEntry* map_b, const RemapEntry* map_a,
                                  int columns, int rows);
void remap_apply_planar_rotated_reference(const uint8_t* src, int input_width, int input_height,
                                          uint8_t* dst, const RemapEntry* first,
                                          const RemapEntry* second, int output_width,
                                          int map_rows);
void remap_apply_packed_reference(const uint8_t* src, int src_stride, int bytes_per_pixel,
                                  uint8_t* dst, const RemapEntry* map_b, const RemapEntry* map_a,
                                  int columns, int rows);
void remap_apply_packed_rotated_reference(const uint8_t* src, int src_stride, int bytes_per_pixel,
                                          uint8_t* dst, const RemapEntry* first,
                                          const RemapEntry* second, int output_width,
                                          int map_rows);
