// Fuzz target of the JPEG decoder over a memory stream. The input is the
// stream; its last eight bytes (trailing bytes after the end of a picture,
// which the decoder never reads as picture data) choose the scale, read
// buffer size, row index (recorded, built, loaded back as it is or damaged),
// band size, a decode restarted on a new stream and a seek, so that plain
// JPEG files are good seeds. Last, the encoder re-codes the picture's blocks
// from the decoder wherever the calls before left it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "photo/jpeg_decoder.h"
#include "photo/jpeg_encoder.h"
#include "photo/jpeg_memory_stream.h"

namespace {

constexpr int64_t kMaxSamples = int64_t{1} << 22;  // pictures larger than this are only parsed

struct Choices {
    int64_t scale = 1;
    int32_t read_size = 0;
    int32_t spacing = 0;
    bool budget = false, build = false, damage_index = false, restart = false;
    int64_t band_mcus = 1;
    int32_t seek_mode = 0;
    int64_t seek_col = 0, seek_row = 0, seek_count = 0;
};

Choices choose(const uint8_t* data, size_t size) {
    Choices c;
    if (size < 8) return c;
    const uint8_t* p = data + size - 8;
    static const int32_t kReadSizes[] = {0, 1, 7, 64, 513, 4096};
    c.scale = int64_t{1} << (p[0] & 3);
    c.read_size = kReadSizes[p[1] % 6];
    c.spacing = p[2] & 7;
    c.budget = p[2] & 8;
    c.build = p[2] & 16;
    c.damage_index = p[2] & 32;
    c.restart = p[2] & 64;
    c.band_mcus = 1 + (p[3] & 3);
    c.seek_mode = p[4] & 3;
    c.seek_col = p[5];
    c.seek_row = p[6];
    c.seek_count = p[7];
    return c;
}

// Offset just past the first FF D8 pair (the marker the decoder takes as the
// start of the image), or the size when there is none.
size_t start_of_image_end(const uint8_t* data, size_t size) {
    for (size_t i = 0; i + 1 < size; ++i)
        if (data[i] == 0xFF && data[i + 1] == 0xD8) return i + 2;
    return size;
}

void query(JpegContext* dec) {
    uint8_t value[16];
    for (uint32_t id = 0x1001; id <= 0x1010; ++id) {
        if (id == 0x100D) continue;  // builds the index: done on purpose below
        for (int64_t size : {4, 8, 16}) jpeg_dec_get_param(dec, id, value, size);
    }
}

// The picture's blocks re-coded by the encoder in its layout (4:2:0 for the
// layouts it has none of), into memory.
void transcode(JpegContext* dec, const int64_t image[2]) {
    int32_t layout = 0;
    jpeg_dec_get_param(dec, JPEG_DEC_FORMAT, &layout, sizeof layout);
    JpegMemoryStream out;
    JpegEncConfig config{};
    config.stream = &out;
    config.stream_io = jpeg_memory_stream_io;
    config.width = static_cast<int32_t>(image[0]);
    config.height = static_cast<int32_t>(image[1]);
    config.format = JPEG_ENC_FORMAT_TRANSCODE;
    config.sampling = layout <= JPEG_LAYOUT_GREY ? layout : 0;
    JpegEncContext* enc = nullptr;
    if (jpeg_enc_create(&enc, &config) != 0) return;
    const JpegTranscodeJob job{int64_t{1} << 40, dec};
    jpeg_enc_run_transcode(enc, &job);
    jpeg_enc_destroy(enc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Choices c = choose(data, size);
    JpegMemoryStream stream(data, size);
    JpegDecConfig config{};
    config.stream = &stream;
    config.stream_io = jpeg_memory_stream_io;
    config.read_buffer_size = c.read_size;
    config.index_spacing = c.spacing;
    JpegContext* dec = nullptr;
    if (jpeg_dec_create(&dec, &config) != 0) return 0;
    query(dec);
    jpeg_dec_set_param(dec, JPEG_DEC_SCALE, &c.scale, sizeof c.scale);
    if (c.budget) {
        const int64_t budget = 4096;
        jpeg_dec_set_param(dec, JPEG_DEC_INDEX_BUDGET, &budget, sizeof budget);
    }

    int64_t image[2] = {}, scaled[2] = {}, mcu[2] = {}, mcus[2] = {}, blocks = 0, components = 0, ratio[2] = {1, 1};
    jpeg_dec_get_param(dec, JPEG_DEC_IMAGE_SIZE, image, sizeof image);
    jpeg_dec_get_param(dec, JPEG_DEC_SCALED_SIZE, scaled, sizeof scaled);
    jpeg_dec_get_param(dec, JPEG_DEC_MCU_SIZE, mcu, sizeof mcu);
    jpeg_dec_get_param(dec, JPEG_DEC_MCU_COUNT, mcus, sizeof mcus);
    jpeg_dec_get_param(dec, JPEG_DEC_BLOCKS_PER_MCU, &blocks, sizeof blocks);
    jpeg_dec_get_param(dec, JPEG_DEC_COMPONENTS, &components, sizeof components);
    jpeg_dec_get_param(dec, JPEG_DEC_SUBSAMPLING, ratio, sizeof ratio);
    // Planes of the whole picture at the scale, padded to whole MCUs.
    const int64_t padded_w = mcus[0] * mcu[0], padded_h = mcus[1] * mcu[1];
    if (padded_w * padded_h > kMaxSamples || blocks * 64 * mcus[0] * mcus[1] > kMaxSamples) {
        jpeg_dec_destroy(dec);
        return 0;
    }
    std::vector<uint8_t> planes[3];
    JpegPlanes base{};
    JpegStrides strides{};
    for (int ci = 0; ci < components; ++ci) {
        const int64_t w = padded_w / (ci ? ratio[0] : 1) / c.scale + 1, h = padded_h / (ci ? ratio[1] : 1) / c.scale + 1;
        planes[ci].resize(static_cast<size_t>(w * h));
        base.plane[ci] = planes[ci].data();
        strides.stride[ci] = w;
    }
    // Rows in bands of whole MCU rows.
    for (int64_t done = 0; done < image[1];) {
        JpegPlanes at{};
        for (int ci = 0; ci < components; ++ci)
            at.plane[ci] = base.plane[ci] + done / (ci ? ratio[1] : 1) / c.scale * strides.stride[ci];
        int64_t rows = c.band_mcus * mcu[1];
        if (jpeg_dec_read_rows(dec, &at, &strides, nullptr, &rows) != 0 || rows == 0) break;
        done += rows;
    }
    // The same picture again from a stream that stands after its
    // start-of-image marker, into the same planes; the decoder keeps reading
    // that stream from then on. The decoder skips whatever comes before the
    // first FF D8, which may hold other frame headers: the new stream starts
    // after that marker, so that it describes the picture the planes were
    // sized for.
    const size_t after_soi = start_of_image_end(data, size);
    JpegMemoryStream next(data + after_soi, size - after_soi);
    if (c.restart) {
        int64_t rows = image[1];
        jpeg_dec_decode(dec, &base, &strides, nullptr, &rows, &next);
    }
    if (c.build) {
        int64_t unused = 0;
        jpeg_dec_get_param(dec, JPEG_DEC_BUILD_INDEX, &unused, sizeof unused);
    }
    JpegIndexBlock index{0, nullptr};
    if (jpeg_dec_get_param(dec, JPEG_DEC_ROW_INDEX, &index, sizeof index) == 0) {
        // Loading it back replaces the index with a copy of itself; a
        // damaged copy (entries changed after the 16-byte head) must be
        // refused or seek safely.
        std::vector<uint8_t> copy(static_cast<uint8_t*>(index.data),
                                  static_cast<uint8_t*>(index.data) + static_cast<uint32_t>(index.size));
        if (c.damage_index && copy.size() > 16 && size >= 8) {
            const uint8_t* p = data + size - 8;
            for (int j = 0; j < 4; ++j) copy[16 + (p[5 + j % 3] * 31u + j * 7u) % (copy.size() - 16)] ^= p[j] | 1;
        }
        JpegIndexBlock load{static_cast<int64_t>(copy.size()), copy.data()};
        jpeg_dec_set_param(dec, JPEG_DEC_ROW_INDEX, &load, sizeof load);
    }
    // A seek into the same planes (pixels) or a coefficient buffer; the planes
    // start at the target row as the seek expects.
    if (mcus[0] > 0 && mcus[1] > 0) {
        const int64_t row = c.seek_row % mcus[1];
        std::vector<int16_t> coefficients;
        JpegPlanes at{};
        int32_t seek_strides[3] = {};
        if (c.seek_mode == JPEG_SEEK_COEFFICIENTS) {
            seek_strides[0] = static_cast<int32_t>(mcus[0] * blocks * 64);
            coefficients.resize(static_cast<size_t>(seek_strides[0] * (mcus[1] - row)));
            at.plane[0] = reinterpret_cast<uint8_t*>(coefficients.data());
        } else {
            for (int ci = 0; ci < components; ++ci) {
                at.plane[ci] = base.plane[ci] + row * mcu[1] / (ci ? ratio[1] : 1) / c.scale * strides.stride[ci];
                seek_strides[ci] = static_cast<int32_t>(strides.stride[ci]);
            }
        }
        JpegSeekOutput output{&at, seek_strides};
        JpegSeekRequest request{c.seek_mode, c.seek_count, c.seek_col % mcus[0], row, &output};
        jpeg_dec_seek(dec, &request);
    }
    transcode(dec, image);
    jpeg_dec_destroy(dec);
    return 0;
}
