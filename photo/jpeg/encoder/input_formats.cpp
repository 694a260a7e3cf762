// The input formats: their kind, layout and pixel steps, and where each
// component's samples of a band start in the caller's planes.
#include "photo/jpeg/encoder/encoder_context.h"

namespace {

struct FormatInfo {
    JpegInputKind kind;
    int32_t layout;         // -1: the caller's sampling
    int32_t step[3];        // bytes between horizontally adjacent samples
};

constexpr JpegInputKind S = JpegInputKind::kSamples;
constexpr JpegInputKind R = JpegInputKind::kRgb;

// Indexed by format number; each accessor below checks the index against JPEG_ENC_FORMAT_COUNT
// before reading.
constexpr FormatInfo kFormats[JPEG_ENC_FORMAT_COUNT] = {
    {S, 4, {1, 1, 1}},                                // 0 grey
    {S, 0, {1, 1, 1}},                                // 1 I420
    {S, 1, {1, 1, 1}},                                // 2 I422
    {S, 2, {1, 1, 1}},                                // 3 I440
    {S, 3, {1, 1, 1}},                                // 4 I444
    {R, -1, {1, 1, 1}},                               // 5 planar RGB
    {JpegInputKind::kCoefficients, -1, {8, 8, 8}},    // 6 coefficients
    {S, 1, {2, 4, 4}},                                // 7 YUYV
    {S, 1, {2, 4, 4}},                                // 8 UYVY
    {S, 1, {2, 4, 4}},                                // 9 YVYU
    {S, 1, {2, 4, 4}},                                // 10 VYUY
    {S, 2, {2, 2, 2}},                                // 11
    {S, 2, {2, 2, 2}},                                // 12
    {S, 2, {2, 2, 2}},                                // 13
    {S, 2, {2, 2, 2}},                                // 14
    {S, 3, {3, 3, 3}},                                // 15 packed YUV
    {R, -1, {1, 1, 1}},                               // 16 packed RGB
    {JpegInputKind::kSourceDecoder, -1, {8, 8, 8}},   // 17 transcoding
    {JpegInputKind::kNone, 5, {1, 1, 1}},             // 18
    {JpegInputKind::kNone, -1, {1, 1, 1}},            // 19
    {JpegInputKind::kNone, -1, {1, 1, 1}},            // 20
    {S, 0, {1, 2, 2}},                                // 21 NV12
    {S, 0, {1, 2, 2}},                                // 22 NV21
    {R, -1, {1, 1, 1}},                               // 23 RGB565
};

// Byte offsets of Y, U, V within plane 0 for the packed formats; rows: the
// offset is that many rows further (the chroma of row-interleaved formats).
struct PackedOrigin {
    int32_t offset[3];
    int32_t extra_row[3];
};

// For YUYV (format 7) the bytes run Y U Y V, so Y starts at 0 with step 2, and U and V start at 1
// and 3 with step 4, matching kFormats.
constexpr PackedOrigin packed_origin(uint32_t format) {
    switch (format) {
    case 7: return {{0, 1, 3}, {0, 0, 0}};
    case 8: return {{1, 0, 2}, {0, 0, 0}};
    case 9: return {{0, 3, 1}, {0, 0, 0}};
    case 10: return {{1, 2, 0}, {0, 0, 0}};
    // Formats 11 to 14 keep chroma in alternate rows of plane 0, and the component with extra_row
    // 1 starts one row down.
    case 11: return {{0, 1, 1}, {0, 0, 1}};
    case 12: return {{0, 1, 1}, {0, 1, 0}};
    case 13: return {{1, 0, 0}, {0, 0, 1}};
    case 14: return {{1, 0, 0}, {0, 1, 0}};
    case 15: return {{0, 1, 2}, {0, 0, 0}};
    default: return {{0, 0, 0}, {0, 0, 0}};
    }
}

bool is_packed_yuv(uint32_t format) {
    return format >= 7 && format <= 15;
}

bool is_row_interleaved(uint32_t format) {
    return format >= 11 && format <= 14;
}

// Chroma planes with half the rows: the band's chroma starts at first row / 2.
bool chroma_half_rows(uint32_t format) {
    return format == 1 || format == 3 || format == 21 || format == 22;
}

struct Origin {
    const uint8_t* start;
    int32_t stride;
    bool odd_rows;
    int32_t row_skip;
};

// Where component c of a band starting at first_row lies, for the samples
// kind.
Origin component_origin(const JpegEncContext* enc, int c, const JpegPlanes& planes,
                        const JpegEncStrides& strides, int64_t first_row) {
    const uint32_t f = enc->format;
    if (is_packed_yuv(f)) {
        const PackedOrigin o = packed_origin(f);
        const int32_t stride = strides.stride[0];
        const uint8_t* base = planes.plane[0] + first_row * stride;
        Origin out{base + o.offset[c] + static_cast<int64_t>(o.extra_row[c]) * stride, stride, false, 0};
        // Row-interleaved chroma skips every other row through a doubled stride, and odd_rows
        // records that the component lies on the second row of each pair.
        if (is_row_interleaved(f) && c > 0) {
            out.stride = 2 * stride;
            out.odd_rows = o.extra_row[c] != 0;
        }
        // For formats 7 to 10 in 4:2:0, chroma is read from every other row: the stride doubles
        // and row_skip marks it, which jpeg_enc_point_reconstruction undoes.
        if (f <= 10 && c > 0 && enc->layout == 0) {
            out.stride = 2 * stride;
            out.row_skip = 1;
        }
        return out;
    }
    const int32_t stride = strides.stride[c];
    // With half-height chroma planes, a band starting at row 32 reads chroma from row 16.
    const int64_t row = (c > 0 && chroma_half_rows(f)) ? first_row / 2 : first_row;
    return Origin{planes.plane[c] + row * stride, stride, false, 0};
}

}  // namespace

JpegInputKind jpeg_enc_format_kind(uint32_t format) {
    return format < JPEG_ENC_FORMAT_COUNT ? kFormats[format].kind : JpegInputKind::kNone;
}

int32_t jpeg_enc_format_layout(uint32_t format, int32_t sampling) {
    if (format >= JPEG_ENC_FORMAT_COUNT) return -1;
    // Formats 7 to 10 take a caller sampling of 0 or 1 and fall back to 1 otherwise; for example,
    // sampling 3 gives layout 1.
    if (format >= 7 && format <= 10) return (sampling == 0 || sampling == 1) ? sampling : 1;
    const int32_t layout = kFormats[format].layout;
    return layout < 0 ? sampling : layout;
}

bool jpeg_enc_format_layout_fixed(uint32_t format) {
    // Formats 7 to 10 have a table layout but count as not fixed, because the caller's sampling
    // can pick 0 or 1.
    return format < JPEG_ENC_FORMAT_COUNT && kFormats[format].layout >= 0 && !(format >= 7 && format <= 10);
}

int32_t jpeg_enc_pixel_step(uint32_t format, int32_t component_index) {
    // An unknown format or a component index outside 0 to 2 gives step 1.
    if (format >= JPEG_ENC_FORMAT_COUNT || component_index < 0 || component_index > 2) return 1;
    return kFormats[format].step[component_index];
}

int jpeg_enc_point_components(JpegEncContext* enc, const JpegPlanes* planes, const JpegEncStrides* strides,
                              int64_t first_row) {
    switch (enc->kind) {
    case JpegInputKind::kSamples:
        for (int c = 0; c < enc->components; ++c) {
            const Origin o = component_origin(enc, c, *planes, *strides, first_row);
            enc->comp[c].row = o.start;
            enc->comp[c].stride = o.stride;
            enc->comp[c].odd_rows = o.odd_rows;
            enc->comp[c].row_skip = o.row_skip;
        }
        return JPEG_OK;
    case JpegInputKind::kRgb: {
        const int32_t stride = strides->stride[0];
        enc->rgb_stride = stride;
        if (enc->format == JPEG_ENC_FORMAT_RGB_PLANAR) {
            // Planar RGB steps all three planes with plane 0's stride.
            for (int c = 0; c < 3; ++c) enc->rgb[c] = planes->plane[c] + first_row * stride;
        } else {
            const uint8_t* base = planes->plane[0] + first_row * stride;
            // Packed RGB puts the components at byte offsets 0, 1 and 2; any other RGB format
            // points all three at the same base.
            for (int c = 0; c < 3; ++c) enc->rgb[c] = base + (enc->format == JPEG_ENC_FORMAT_RGB_PACKED ? c : 0);
        }
        return JPEG_OK;
    }
    case JpegInputKind::kCoefficients:
        // The first row counts MCU rows here.
        enc->comp[0].stride = strides->stride[0] & ~1;
        enc->comp[0].row = planes->plane[0] + first_row * enc->comp[0].stride;
        return JPEG_OK;
    // kSourceDecoder and kNone are not handled here and report unsupported.
    default:
        return JPEG_ERR_UNSUPPORTED;
    }
}

void jpeg_enc_point_reconstruction(JpegEncContext* enc) {
    for (int c = 0; c < enc->components; ++c) {
        JpegEncComponent& comp = enc->comp[c];
        // Without scaled output planes, every component's recon_base is null.
        if (!enc->recon_planes_set) {
            comp.recon_base = nullptr;
            continue;
        }
        const Origin o = component_origin(enc, c, enc->recon_planes, enc->recon_strides, 0);
        comp.recon_base = const_cast<uint8_t*>(o.start);
        // Halving undoes the doubled stride of 4:2:0 packed chroma, so reconstruction steps by the
        // plane's own stride; the row-interleaved doubling is kept.
        comp.recon_stride = o.row_skip ? o.stride / 2 : o.stride;
    }
}
