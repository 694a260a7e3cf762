// Helpers of the decoder tests: test pictures, JPEG files made by the peers
// (libturbojpeg in process, cjpeg as a program), decoding with our decoder
// and with libturbojpeg into planes of the same layout, and comparing them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "photo/jpeg_decoder.h"

namespace jpeg_test {

// A picture to compress: interleaved RGB, or grey.
struct Picture {
    int width = 0, height = 0;
    bool grey = false;
    std::vector<uint8_t> pixels;
};

// Smooth shading, fine stripes, sharp edges and sensor-like noise, so that
// blocks carry many AC values.
Picture test_picture(int width, int height, uint32_t seed, bool grey = false);

// PPM (P6) or PGM (P5) bytes of a picture, for cjpeg.
std::vector<uint8_t> netpbm(const Picture& picture);

// libturbojpeg's compressor: subsampling as TJSAMP_*, quality 1-100.
std::vector<uint8_t> peer_compress(const Picture& picture, int subsamp, int quality, bool progressive);

// Runs cjpeg with the arguments on the picture; empty when cjpeg fails.
std::vector<uint8_t> cjpeg(const Picture& picture, const std::vector<std::string>& args);

// Decoded planes, each component at its own resolution.
struct Planes {
    int ncomp = 0;
    int64_t width[3] = {}, height[3] = {};
    std::vector<uint8_t> plane[3];
    int32_t layout = 0;
    int result = 0;  // codec result of the decode
};

struct DecodeOptions {
    int64_t scale = 1;
    int64_t band_rows = 0;       // rows per read call; 0: the MCU height
    int32_t read_size = 0;       // the reader's buffer size; 0: default
    bool progress_stop = false;  // a progress callback that stops at once
};

// Our decoder over a memory stream. The planes are sized from the decoder's
// own parameters; result is the first non-zero code (create included).
Planes decode_ours(const std::vector<uint8_t>& jpeg, const DecodeOptions& options = {});

// libturbojpeg's decode to planes at 1/scale; false when it cannot (a
// sampling it does not name, or an error).
bool decode_peer(const std::vector<uint8_t>& jpeg, int64_t scale, Planes& out);

struct Difference {
    int max = 0;
    double mean = 0;
    double psnr = 0;   // over all planes; 99 when equal
    bool same_shape = false;
};
Difference compare(const Planes& a, const Planes& b);

// Plane sizes of a decoder's output at its current scale.
void plane_sizes(JpegContext* decoder, Planes& out);

}  // namespace jpeg_test
