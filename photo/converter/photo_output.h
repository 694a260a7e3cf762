// Writing the converted picture: a baseline JPEG from our encoder (which adds
// the panorama XMP packet) written into a new file beside the output and
// renamed over the output only once it is complete, so that a failed
// conversion never leaves a partial picture nor destroys what was there.
#pragma once

#include "photo/converter/photo_picture.h"

// JPEG quality of a quality selector: 1 gives 99, 0 gives 90, any other 100.
int photo_jpeg_quality(int selector);

// Encodes the first `rows` rows of `picture` at `quality` into output_path.
// Returns 0; PHOTO_ERR_NO_MEMORY when the output is not a regular file
// where one exists, or the file beside it cannot be made or renamed; the
// encoder's code of its creation or of the encode; JPEG_ERR_WRITE when
// finishing the stream, flushing or closing the file fails.
int write_panorama_jpeg(const char* output_path, const Picture420& picture, int rows, int quality);
