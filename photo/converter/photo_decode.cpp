// The photo's rows are decoded in bands of whole MCU rows (at least 16 rows)
// straight into the picture's luma plane; chroma of 4:2:0 photos goes
// straight into its planes too, other samplings into a band buffer that is
// brought to 4:2:0 after each band. With several threads, 4:2:0 photos are
// decoded in blocks of MCU rows side by side, one decoder per block.
#include "photo/converter/photo_decode.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "photo/converter/chroma_420.h"
#include "photo/panorama_photo.h"

namespace {

constexpr int64_t kIndexBudget = 10240;
constexpr int64_t kBandRows = 16;
// Fewer MCU rows per thread than this are not worth a thread.
constexpr int64_t kMinSharedRows = 4;

struct DecoderFree {
    void operator()(JpegContext* d) const { jpeg_dec_destroy(d); }
};
struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Decodes MCU rows [first, end) of a 4:2:0 picture into its planes, the
// decoder finding its place through its row index.
void decode_rows(JpegContext* decoder, Picture420* picture, int64_t mcus_across, int64_t mcu_height,
                 int64_t first, int64_t end) {
    const int w = picture->width();
    JpegPlanes planes{{picture->y() + first * mcu_height * w, picture->u() + first * mcu_height / 2 * (w / 2),
                       picture->v() + first * mcu_height / 2 * (w / 2)}};
    int32_t strides[3] = {w, w / 2, w / 2};
    JpegSeekOutput output{&planes, strides};
    JpegSeekRequest request{JPEG_SEEK_PIXELS, mcus_across * (end - first), 0, first, &output};
    // As with the row reads, damaged data decodes as grey and is not reported.
    jpeg_dec_seek(decoder, &request);
}

int round_even(int64_t v) {
    return static_cast<int>(v + (v & 1));
}

}  // namespace

PhotoDecoder::~PhotoDecoder() {
    if (decoder_) jpeg_dec_destroy(decoder_);
    if (file_) std::fclose(file_);
}

int PhotoDecoder::open(const char* path) {
    if (path == nullptr) return PHOTO_ERR_NO_INPUT;
    path_ = path;
    file_ = std::fopen(path, "rb");
    if (!file_) return PHOTO_ERR_NO_INPUT;
    JpegDecConfig config{};
    config.stream = file_;
    config.alloc = jpeg_alloc_cb;
    config.free = jpeg_free_cb;
    if (int rc = jpeg_dec_create(&decoder_, &config)) return rc;

    int64_t image[2] = {0, 0}, scaled[2] = {0, 0};
    if (int rc = jpeg_dec_get_param(decoder_, JPEG_DEC_IMAGE_SIZE, image, sizeof image)) return rc;
    if (int rc = jpeg_dec_get_param(decoder_, JPEG_DEC_SCALED_SIZE, scaled, sizeof scaled)) return rc;
    if (int rc = jpeg_dec_set_param(decoder_, JPEG_DEC_INDEX_BUDGET, &kIndexBudget, sizeof kIndexBudget))
        return rc;
    if (int rc = jpeg_dec_get_param(decoder_, JPEG_DEC_FORMAT, &layout_, sizeof layout_)) return rc;
    // Frame headers hold 16-bit sizes; anything else is not a picture of ours.
    if (image[0] < 1 || image[1] < 1 || scaled[0] != image[0] || scaled[1] != image[1] ||
        image[0] > 65535 || image[1] > 65535)
        return JPEG_ERR_DATA;
    image_width_ = image[0];
    image_height_ = image[1];
    width_ = round_even(scaled[0]);
    height_ = round_even(scaled[1]);
    return PHOTO_OK;
}

int PhotoDecoder::decode(Picture420* picture, int threads) {
    int64_t components = 0;
    int32_t rgb = 0;
    int64_t mcu[2] = {0, 0};
    if (int rc = jpeg_dec_get_param(decoder_, JPEG_DEC_COMPONENTS, &components, sizeof components))
        return rc;
    if (int rc = jpeg_dec_get_param(decoder_, JPEG_DEC_IS_RGB, &rgb, sizeof rgb)) return rc;
    if (int rc = jpeg_dec_get_param(decoder_, JPEG_DEC_MCU_SIZE, mcu, sizeof mcu)) return rc;
    if (layout_ < JPEG_LAYOUT_420 || layout_ > JPEG_LAYOUT_GREY || rgb != 0 ||
        (components != 1 && components != 3) || mcu[1] < 8 || mcu[1] > 32)
        return JPEG_ERR_UNSUPPORTED;
    if (!picture->allocate(width_, height_)) return PHOTO_ERR_NO_MEMORY;

    // Bands of whole MCU rows: the decoder always writes whole MCU rows
    // from the plane pointers given, so every band but the last must be a
    // multiple of the MCU height.
    const int64_t band = mcu[1] * ((kBandRows + mcu[1] - 1) / mcu[1]);
    const int w = width_;
    const int coded_w = static_cast<int>(image_width_);

    // Chroma at its own sampling, one band at a time: columns and rows of
    // the band buffer per layout.
    const bool full_columns = layout_ == JPEG_LAYOUT_440 || layout_ == JPEG_LAYOUT_444;
    const bool full_rows = layout_ == JPEG_LAYOUT_422 || layout_ == JPEG_LAYOUT_444;
    const bool via_band = full_columns || full_rows;
    const int band_stride = full_columns ? w : w / 2;
    const int64_t band_chroma_rows = full_rows ? band : band / 2;
    std::unique_ptr<uint8_t[]> chroma_band;
    if (via_band) {
        const size_t plane = static_cast<size_t>(band_stride) * static_cast<size_t>(band_chroma_rows);
        chroma_band.reset(new (std::nothrow) uint8_t[2 * plane]);
        if (!chroma_band) return PHOTO_ERR_NO_MEMORY;
        std::memset(chroma_band.get(), 128, 2 * plane);
    }
    uint8_t* band_u = chroma_band.get();
    uint8_t* band_v = via_band ? band_u + static_cast<size_t>(band_stride) * band_chroma_rows : nullptr;

    if (layout_ == JPEG_LAYOUT_420 && threads > 1) {
        int64_t count[2] = {0, 0};
        if (jpeg_dec_get_param(decoder_, JPEG_DEC_MCU_COUNT, count, sizeof count) == JPEG_OK &&
            decode_shared(picture, threads, count[0], count[1], mcu[1]))
            return PHOTO_OK;
    }

    int64_t row = 0;
    for (int64_t left = image_height_; left > 0;) {
        int64_t rows = std::min(band, left);
        JpegPlanes planes{};
        JpegStrides strides{};
        planes.plane[0] = picture->y() + row * w;
        strides.stride[0] = w;
        if (layout_ == JPEG_LAYOUT_420) {
            planes.plane[1] = picture->u() + (row / 2) * (w / 2);
            planes.plane[2] = picture->v() + (row / 2) * (w / 2);
            strides.stride[1] = strides.stride[2] = w / 2;
        } else if (via_band) {
            planes.plane[1] = band_u;
            planes.plane[2] = band_v;
            strides.stride[1] = strides.stride[2] = band_stride;
        }
        jpeg_dec_read_rows(decoder_, &planes, &strides, nullptr, &rows);
        if (rows <= 0) break;
        if (via_band) {
            // Coded chroma of this band: its columns and (for 4:4:0) rows.
            const int columns = full_columns ? coded_w : (coded_w + 1) / 2;
            ChromaBand u{band_u, band_stride, columns, static_cast<int>(full_rows ? row : row / 2),
                         static_cast<int>(full_rows ? rows : (rows + 1) / 2)};
            ChromaBand v = u;
            v.samples = band_v;
            chroma_band_to_420(u, full_columns, full_rows, picture->u(), w / 2);
            chroma_band_to_420(v, full_columns, full_rows, picture->v(), w / 2);
        }
        row += rows;
        left -= rows;
    }
    return PHOTO_OK;
}

bool PhotoDecoder::decode_shared(Picture420* picture, int threads, int64_t mcus_across, int64_t mcu_rows,
                                 int64_t mcu_height) {
    int32_t scan_mode = -1;
    if (fstat(fileno(file_), &file_id_) != 0 || !S_ISREG(file_id_.st_mode) ||
        jpeg_dec_get_param(decoder_, JPEG_DEC_SCAN_MODE, &scan_mode, sizeof scan_mode) != JPEG_OK ||
        scan_mode != 0 || mcus_across < 1 || mcu_rows < 2 * kMinSharedRows)
        return false;
    // One pass over the entropy-coded data records where every MCU row
    // starts and the DC predictions there; damaged data is recorded as the
    // decoder reads it, so each block decodes as one decoder would.
    int64_t unused = 0;
    JpegIndexBlock index{};
    std::vector<uint8_t> block;
    std::vector<char> done;
    const int64_t blocks = std::min<int64_t>(threads, mcu_rows / kMinSharedRows);
    try {
        done.assign(static_cast<size_t>(blocks), 0);
        if (jpeg_dec_get_param(decoder_, JPEG_DEC_BUILD_INDEX, &unused, sizeof unused) == JPEG_OK &&
            jpeg_dec_get_param(decoder_, JPEG_DEC_ROW_INDEX, &index, sizeof index) == JPEG_OK) {
            const auto* data = static_cast<const uint8_t*>(index.data);
            block.assign(data, data + index.size);
        }
    } catch (const std::bad_alloc&) {
        block.clear();
    }
    if (block.empty()) {
        // The decoder has moved: it decodes the whole picture from the start.
        decode_rows(decoder_, picture, mcus_across, mcu_height, 0, mcu_rows);
        return true;
    }

    auto bound = [&](int64_t b) { return mcu_rows * b / blocks; };
    // A helper decodes with a decoder of its own on the same file; any part
    // whose helper cannot be set up is decoded by the main decoder.
    auto helper = [&](int64_t b) {
        std::unique_ptr<FILE, FileClose> file(std::fopen(path_.c_str(), "rb"));
        // Only the very file the main decoder reads (not one put in its
        // place since).
        struct stat st {};
        if (!file || fstat(fileno(file.get()), &st) != 0 || st.st_dev != file_id_.st_dev ||
            st.st_ino != file_id_.st_ino)
            return;
        JpegDecConfig config{};
        config.stream = file.get();
        config.alloc = jpeg_alloc_cb;
        config.free = jpeg_free_cb;
        JpegContext* raw = nullptr;
        if (jpeg_dec_create(&raw, &config) != JPEG_OK) return;
        std::unique_ptr<JpegContext, DecoderFree> decoder(raw);
        JpegIndexBlock copy{static_cast<int64_t>(block.size()), block.data()};
        if (jpeg_dec_set_param(decoder.get(), JPEG_DEC_ROW_INDEX, &copy, sizeof copy) != JPEG_OK) return;
        decode_rows(decoder.get(), picture, mcus_across, mcu_height, bound(b), bound(b + 1));
        done[static_cast<size_t>(b)] = 1;
    };
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(static_cast<size_t>(blocks));
        for (int64_t b = 1; b < blocks; ++b) helpers.emplace_back(helper, b);
    } catch (const std::exception&) {
        // Parts without a helper fall to the main decoder below.
    }
    decode_rows(decoder_, picture, mcus_across, mcu_height, bound(0), bound(1));
    for (std::thread& h : helpers) h.join();
    for (int64_t b = 1; b < blocks; ++b) {
        if (!done[static_cast<size_t>(b)])
            decode_rows(decoder_, picture, mcus_across, mcu_height, bound(b), bound(b + 1));
    }
    return true;
}
