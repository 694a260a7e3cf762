// One lens's map, row by row: what depends only on a map column (its
// longitude, or its azimuth with the model's correction) or only on a map
// row (its latitude, or its ray angle and curve radius) is computed once,
// in double precision, when the lens is prepared; each row's entries then
// come from the row kernels (map_row_kernel.h), ray by ray or, in the
// smooth cells of an upright map or a quarter-turn map of a lens with seam
// lines (there, of those cells whose nodes all lie in one seam interval),
// between nodes every kNodeStep rows and columns. Internal to the map
// builders and the plan builder.
#pragma once

#include <cstdint>
#include <vector>

#include "calibration/stitch/rows/map_row_kernel.h"
#include "calibration/stitch_map.h"

// A thread's work memory for the rows of one lens: entry rows, and the
// nodes of the block of rows it made last. Sized and read by LensRows only.
struct LensRowWork {
    std::vector<RemapEntry> buffer, scratch;
    std::vector<float> nodes;   // x, y, then seam interval of the block's three node rows
    std::vector<float> row_nodes;   // the row kernels' room for a row's own nodes
    std::vector<uint8_t> exact; // per cell of the block: made ray by ray
    int block = -1;             // the block held, its cells [cell_first, cell_end)
    int cell_first = 0, cell_end = 0;
};

class LensRows {
public:
    // For a spec lens_maps_build has checked, and its map size.
    LensRows(const LensMapSpec& spec, int columns, int rows);
    LensRows(const LensRows&) = delete;
    LensRows& operator=(const LensRows&) = delete;

    int columns() const { return columns_; }
    int rows() const { return rows_; }

    // Row r of the map as it is stored (rotations 180 and 90 keep the map in
    // reverse entry order) into out[0 .. columns).
    void stored_row(int r, RemapEntry* out, LensRowWork& work) const;

    // Columns [first, end) of stored row r: a pointer p with the entries at
    // p[first .. end), made in a work memory of the calling thread (rows
    // asked for in order reuse its nodes).
    const RemapEntry* stored_columns(int r, int first, int end, LensRowWork& work) const;

private:
    // The node tables of a map that is interpolated.
    void prepare_nodes(bool upright);
    // Columns [first, end) of built row r into out, from interpolated nodes
    // where the map is smooth enough.
    void built_columns(int r, int first, int end, RemapEntry* out, LensRowWork& work) const;
    // The nodes and the cells made ray by ray of a block of rows, for its
    // cells [cell_first, cell_end).
    void prepare_block(int block, int cell_first, int cell_end, LensRowWork& work) const;

    int columns_ = 0, rows_ = 0;
    bool reversed_ = false;
    LensRowTables tables_;
    // Maps made mostly from nodes: the node tables hold every kNodeStep-th
    // column's terms.
    bool interpolated_ = false;
    int node_columns_ = 0;
    LensRowTables node_tables_;
    std::vector<float> node_col0_, node_col1_, node_col2_, node_profile_;
    std::vector<int> kept_columns_, kept_rows_;    // terms kept from zero
    std::vector<uint8_t> exact_cells_, exact_blocks_;
    std::vector<LensRowTerms> terms_;   // per row, in build order
    std::vector<float> col0_, col1_, col2_, profile_;
    std::vector<float> curve_a_, curve_b_, curve_c_;
    std::vector<float> first_slope_, first_intercept_, second_slope_, second_intercept_;
    std::vector<float> first_angle2_, second_angle1_;
};
