// Helpers of the decoder tests: test pictures, JPEG files made by the peers
// (libturbojpeg in process, cjpeg as a program), decoding with our decoder
// and with libturbojpeg into planes of the same layout, and comparing them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "photo/jpeg_decoder.h"
#include "photo/jpeg_memory_stream.h"

namespace jpeg_test {

using Bytes = std::vector<uint8_t>;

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

// Pointers to the planes' first rows and their strides, for read calls.
JpegPlanes plane_pointers(Planes& planes);
JpegStrides plane_strides(const Planes& planes);

// One read call into `at` with the planes' strides; rows in and out.
int read_rows(JpegContext* decoder, JpegPlanes& at, const Planes& planes, int64_t& rows);

// One of the committed tiny fixtures (tests/photo/jpeg/decoder/fixtures/NAME).
std::vector<uint8_t> fixture(const std::string& name);

// A decoder over a memory stream of its own copy of the bytes.
class TestDecoder {
public:
    explicit TestDecoder(const std::vector<uint8_t>& jpeg, JpegDecConfig config = {});
    ~TestDecoder();
    TestDecoder(const TestDecoder&) = delete;
    TestDecoder& operator=(const TestDecoder&) = delete;
    int created() const { return created_; }
    JpegContext* get() const { return decoder_; }
    JpegMemoryStream& stream() { return *stream_; }
    const JpegDecConfig& config() const { return config_; }

private:
    std::vector<uint8_t> bytes_;
    std::unique_ptr<JpegMemoryStream> stream_;
    JpegDecConfig config_{};
    JpegContext* decoder_ = nullptr;
    int created_ = 0;
};

// Reads every row band by band (band rows; 0: the MCU height) into planes
// sized from the decoder; returns the first non-zero result.
int read_all(JpegContext* decoder, Planes& out, int64_t band = 0);

// Samples of component c in the rectangle of an MCU (at the decoder's scale)
// of planes that hold the whole picture.
std::vector<uint8_t> mcu_samples(JpegContext* decoder, const Planes& planes, int c, int64_t col, int64_t row);

}  // namespace jpeg_test
