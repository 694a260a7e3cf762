// Helpers of the encoder tests: encoding into memory, test pictures, and
// libturbojpeg as the decoder that judges the result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "photo/jpeg_encoder.h"
#include "photo/jpeg_memory_stream.h"

namespace enc_test {

// An encoder writing into memory through the stream callback, destroyed
// with the object unless destroy() came first.
struct MemoryEncoder {
    JpegMemoryStream stream;
    JpegEncContext* enc = nullptr;
    int rc = -1;  // of jpeg_enc_create
    MemoryEncoder(int width, int height, uint32_t format, int32_t sampling = 0);
    ~MemoryEncoder();
    MemoryEncoder(const MemoryEncoder&) = delete;
    MemoryEncoder& operator=(const MemoryEncoder&) = delete;
    int set(uint32_t id, int64_t value) { return jpeg_enc_set_param(enc, id, &value, sizeof value); }
    // jpeg_enc_destroy's result.
    int destroy();
    std::vector<uint8_t> bytes() const { return {stream.data(), stream.data() + stream.size()}; }
};

// A deterministic test plane: gradients, a few waves and some noise, so
// that every frequency band carries energy.
std::vector<uint8_t> make_plane(int width, int height, int seed, int noise = 12);

struct Settings {
    int64_t quality = 90;
    int64_t dct_mode = 1;
    int64_t restart = 0;
    int32_t band = 0;  // rows per encode call, 0: one call
    int32_t sampling = 0;
    int32_t threads = 1;
    int64_t index_budget = -1;  // JPEG_ENC_INDEX_BUDGET when 0 or more
};

struct Encoded {
    int rc = -1;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> index;  // the row index block, when one was asked for
};

// Encodes through the stream callback into memory.
Encoded encode(int width, int height, uint32_t format, const JpegPlanes& planes, const JpegEncStrides& strides,
               const Settings& settings);

// A planar picture with its chroma at the layout's resolution.
struct Planar {
    int width = 0, height = 0, chroma_width = 0, chroma_height = 0;
    std::vector<uint8_t> y, u, v;
};
Planar make_planar(int width, int height, int layout, int seed);
// Plane pointers and strides of a Planar (grey: Y only).
void planar_view(Planar& p, JpegPlanes& planes, JpegEncStrides& strides);
Encoded encode_planar(Planar& p, uint32_t format, const Settings& settings);

// Decodes with libturbojpeg into planes at their coded resolution; false
// when it refuses the stream. subsampling receives libturbojpeg's TJSAMP.
bool turbo_decode(const std::vector<uint8_t>& jpeg, Planar& out, int& subsampling);

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Byte offsets of every marker (FF xx with xx not 00 and not FF) in order.
std::vector<std::pair<size_t, uint8_t>> markers(const std::vector<uint8_t>& jpeg);

}  // namespace enc_test
