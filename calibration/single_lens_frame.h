// Where a one-lens record's circle lies in a picture of another size. The
// record's circle is in pixels of a 16:9 frame 1080 rows high; 4:3, 9:5 and
// square pictures hold the same lens cropped or padded at the sides.
#pragma once

// The picture's scale against the record's frame: h / 1080, formed in double
// and kept in single precision.
float single_lens_scale(int h);

// The centre column of the lens in a w x h picture for the record's integer
// centre column cxi, truncated toward zero.
int single_lens_centre_x(int cxi, int w, int h);
