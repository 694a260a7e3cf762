// One lens's map, row by row: what depends only on a map column (its
// longitude, or its azimuth with the model's correction) or only on a map
// row (its latitude, or its ray angle and curve radius) is computed once,
// in double precision, when the lens is prepared; each row's entries then
// come from the row kernels (map_row_kernel.h). Internal to the map
// builders and the plan builder.
#pragma once

#include <vector>

#include "calibration/stitch/map_row_kernel.h"
#include "calibration/stitch_map.h"

class LensRows {
public:
    // For a spec lens_maps_build has checked, and its map size.
    LensRows(const LensMapSpec& spec, int columns, int rows);
    LensRows(const LensRows&) = delete;
    LensRows& operator=(const LensRows&) = delete;

    int columns() const { return columns_; }
    int rows() const { return rows_; }

    // Row r of the map as it is stored (rotations 180 and 90 keep the map in
    // reverse entry order) into out[0 .. columns); scratch holds
    // padded_columns(columns) entries.
    void stored_row(int r, RemapEntry* out, RemapEntry* scratch) const;

    // Columns [first, end) of stored row r: a pointer p with the entries at
    // p[first .. end), made in scratch, or in buffer for a reversed map
    // (both of padded_columns(columns) entries).
    const RemapEntry* stored_columns(int r, int first, int end, RemapEntry* buffer,
                                     RemapEntry* scratch) const;

private:

    int columns_ = 0, rows_ = 0;
    bool reversed_ = false;
    LensRowTables tables_;
    std::vector<LensRowTerms> terms_;   // per row, in build order
    std::vector<float> col0_, col1_, col2_, profile_;
    std::vector<float> curve_a_, curve_b_, curve_c_;
    std::vector<float> first_slope_, first_intercept_, second_slope_, second_intercept_;
    std::vector<float> first_angle2_, second_angle1_;
};
