// Bringing decoded chroma to 4:2:0. The decoder writes each chroma plane at
// its own sampling (4:2:2: half the columns; 4:4:0: half the rows; 4:4:4:
// full size); the converter works on 4:2:0, half the columns and half the
// rows of the even-rounded picture. Each output sample is the rounded mean of
// the source samples it covers (the centred siting of JFIF), with the last
// coded column or row standing in for its missing neighbour.
#pragma once

#include <cstdint>

// Rows first_row .. first_row + rows - 1 of one decoded chroma plane: sample
// (x, y) at samples[(y - first_row) * stride + x], `width` coded columns.
struct ChromaBand {
    const uint8_t* samples;
    int stride;
    int width;
    int first_row;   // even when halve_rows is set
    int rows;
};

// Writes the 4:2:0 rows that the band covers into `plane` (out_width columns
// per row, rows packed): with halve_rows the band's row pairs become rows
// first_row / 2 onwards, else each band row keeps its index; with
// halve_columns column pairs are averaged, else the first out_width columns
// are copied (out_width must then not exceed width).
void chroma_band_to_420(const ChromaBand& band, bool halve_columns, bool halve_rows, uint8_t* plane,
                        int out_width);
