// The four scaled inverse-transform stages in plain integer code. The 8 x 8
// stage's full transform has vector twins (idct_sse2.cpp, idct_avx2.cpp);
// jpeg_idct_8x8 picks one at run time (idct_dispatch.cpp).
#include <cstddef>
#include <cstring>

#include "photo/jpeg/idct/idct.h"
#include "photo/jpeg/idct/idct_arith.h"
#include "photo/jpeg/idct/idct_kernels.h"

namespace jpeg_idct {
namespace {

using Ops = ScalarOps;

// Where the samples of one block go: rows row_stride apart, samples
// pixel_step apart, each row also half a row stride further on when
// duplicating.
struct Output {
    uint8_t* dst;
    int step;
    int stride;
    bool duplicate;

    // Row r from n sums, by the output rule.
    void row(int r, const int32_t* sums, int n) const {
        uint8_t* p = dst + static_cast<ptrdiff_t>(r) * stride;
        if (step == 1) {
            for (int c = 0; c < n; ++c) p[c] = to_sample(sums[c]);
        } else {
            for (int c = 0; c < n; ++c) p[static_cast<ptrdiff_t>(c) * step] = to_sample(sums[c]);
        }
        if (duplicate)
            for (int c = 0; c < n; ++c)
                p[stride / 2 + static_cast<ptrdiff_t>(c) * step] = p[static_cast<ptrdiff_t>(c) * step];
    }
    void fill(int n, uint8_t v) const {
        for (int r = 0; r < n; ++r) {
            uint8_t* p = dst + static_cast<ptrdiff_t>(r) * stride;
            if (step == 1) {
                // Adjacent samples: a row is one store (most blocks of a
                // smooth picture are DC alone and come here).
                std::memset(p, v, static_cast<size_t>(n));
                if (duplicate) std::memset(p + stride / 2, v, static_cast<size_t>(n));
                continue;
            }
            for (int c = 0; c < n; ++c) p[static_cast<ptrdiff_t>(c) * step] = v;
            if (duplicate)
                for (int c = 0; c < n; ++c) p[stride / 2 + static_cast<ptrdiff_t>(c) * step] = v;
        }
    }
    void put(int r, int c, uint8_t v) const {
        uint8_t* p = dst + static_cast<ptrdiff_t>(r) * stride + static_cast<ptrdiff_t>(c) * step;
        *p = v;
        if (duplicate) p[stride / 2] = v;
    }
};

// DC alone: p = coefficient x entry against the limits +-limit, else
// (p >> shift) + 128.
uint8_t dc_sample(int16_t coefficient, int32_t entry, int64_t limit, int shift) {
    const int64_t p = static_cast<int64_t>(coefficient) * entry;
    if (p < -limit) return 0;
    if (p >= limit) return 255;
    return static_cast<uint8_t>((p >> shift) + 128);
}

// Eight samples from the first two inputs x0, x1 of a column or row: the
// shortened transform for blocks whose nonzero values lie in the first two
// rows and columns.
void two_input_8(int32_t x0, int32_t x1, int32_t* out) {
    const int32_t y1 = Ops::mulc<217>(x1);
    const int32_t y2 = Ops::mulc<145>(x1);
    const int32_t y3 = Ops::mulc<-51>(x1);
    out[0] = Ops::add(x0, x1);
    out[1] = Ops::add(x0, y1);
    out[2] = Ops::add(x0, y2);
    out[3] = Ops::sub(x0, y3);
    out[4] = Ops::add(x0, y3);
    out[5] = Ops::sub(x0, y2);
    out[6] = Ops::sub(x0, y1);
    out[7] = Ops::sub(x0, x1);
}

// Four samples from two inputs (4 x 4 stage).
void two_input_4(int32_t x0, int32_t x1, int32_t* out) {
    const int32_t y = Ops::mulc<106>(x1);
    out[0] = Ops::add(x0, x1);
    out[1] = Ops::add(x0, y);
    out[2] = Ops::sub(x0, y);
    out[3] = Ops::sub(x0, x1);
}

// Four samples from four inputs (4 x 4 stage).
void four_input_4(const int32_t x[4], int32_t out[4]) {
    const int32_t w = Ops::sub(Ops::mulc<106>(x[1]), Ops::mulc<618>(x[3]));
    const int32_t even_plus = Ops::add(x[0], x[2]);
    const int32_t even_minus = Ops::sub(x[0], x[2]);
    const int32_t odd = Ops::add(x[1], x[3]);
    out[0] = Ops::add(even_plus, odd);
    out[1] = Ops::add(even_minus, w);
    out[2] = Ops::sub(even_minus, w);
    out[3] = Ops::sub(even_plus, odd);
}

// Blocks whose nonzero values lie in (0,0), (0,1), (1,0), (1,1): columns 0
// and 1 from their rows 0 and 1, then every row from its columns 0 and 1,
// with the stage's two-input transform to N samples.
template <int N>
void two_by_two(const Output& out, int16_t* coef, const int32_t* dequant, void (*transform)(int32_t, int32_t, int32_t*)) {
    int32_t col0[N], col1[N];
    transform(dequantise(coef[0], dequant[0]), dequantise(coef[8], dequant[8]), col0);
    transform(dequantise(coef[1], dequant[1]), dequantise(coef[9], dequant[9]), col1);
    for (int r = 0; r < N; ++r) {
        int32_t row[N];
        transform(col0[r], col1[r], row);
        out.row(r, row, N);
    }
    coef[0] = coef[1] = coef[8] = coef[9] = 0;
}

}  // namespace

// Full 8 x 8 transform from every coefficient: columns into the work area,
// then rows into samples; clears the block. A column (or row) whose inputs
// 1 to 7 are zero transforms to its input 0 repeated, which is taken as is.
void idct_8x8_full_scalar(uint8_t* dst, int16_t* coef, int pixel_step, int row_stride,
                          const int32_t* dequant, int duplicate, int32_t* work) {
    const Output out{dst, pixel_step, row_stride, duplicate != 0};
    for (int c = 0; c < 8; ++c) {
        const int16_t* in = coef + c;
        if ((in[8] | in[16] | in[24] | in[32] | in[40] | in[48] | in[56]) == 0) {
            const int32_t dc = dequantise(in[0], dequant[c]);
            for (int r = 0; r < 8; ++r) work[r * 8 + c] = dc;
            continue;
        }
        int32_t col[8];
        for (int r = 0; r < 8; ++r) col[r] = dequantise(in[r * 8], dequant[r * 8 + c]);
        idct_1d<Ops>(col);
        for (int r = 0; r < 8; ++r) work[r * 8 + c] = col[r];
    }
    for (int r = 0; r < 8; ++r) {
        int32_t* row = work + r * 8;
        if ((row[1] | row[2] | row[3] | row[4] | row[5] | row[6] | row[7]) == 0) {
            for (int c = 1; c < 8; ++c) row[c] = row[0];
        } else {
            idct_1d<Ops>(row);
        }
        out.row(r, row, 8);
    }
    std::memset(coef, 0, 64 * sizeof(int16_t));
}

void idct_8x8_scalar(uint8_t* dst, int16_t* coef, int pixel_step, int row_stride, const int32_t* dequant,
                     int duplicate, int last, int32_t* work) {
    const Output out{dst, pixel_step, row_stride, duplicate != 0};
    if (last <= 0) {
        out.fill(8, dc_sample(coef[0], dequant[0], 0x1000000, 17));
        coef[0] = 0;
        return;
    }
    if (last <= 2) {
        two_by_two<8>(out, coef, dequant, two_input_8);
        return;
    }
    if (last <= 9) {
        // Nonzero values only in rows 0 to 3, columns 0 to 3.
        for (int c = 0; c < 4; ++c) {
            int32_t col[8];
            for (int r = 0; r < 4; ++r) col[r] = dequantise(coef[r * 8 + c], dequant[r * 8 + c]);
            idct_1d<Ops, true>(col);
            for (int r = 0; r < 8; ++r) work[r * 8 + c] = col[r];
        }
        for (int r = 0; r < 8; ++r) {
            idct_1d<Ops, true>(work + r * 8);
            out.row(r, work + r * 8, 8);
        }
        for (int r = 0; r < 4; ++r) std::memset(coef + r * 8, 0, 4 * sizeof(int16_t));
        return;
    }
    idct_8x8_full_scalar(dst, coef, pixel_step, row_stride, dequant, duplicate, work);
}

}  // namespace jpeg_idct

void jpeg_idct_4x4(uint8_t* dst, int16_t* coef, int pixel_step, int row_stride, const int32_t* dequant,
                   int duplicate, int last, int32_t* work) {
    using namespace jpeg_idct;
    const Output out{dst, pixel_step, row_stride, duplicate != 0};
    if (last <= 0) {
        out.fill(4, dc_sample(coef[0], dequant[0], 0x1000000, 17));
        coef[0] = 0;
        return;
    }
    if (last <= 2) {
        two_by_two<4>(out, coef, dequant, two_input_4);
        return;
    }
    for (int c = 0; c < 4; ++c) {
        int32_t col[4], res[4];
        for (int r = 0; r < 4; ++r) col[r] = dequantise(coef[r * 8 + c], dequant[r * 8 + c]);
        four_input_4(col, res);
        for (int r = 0; r < 4; ++r) work[r * 4 + c] = res[r];
    }
    for (int r = 0; r < 4; ++r) {
        int32_t res[4];
        four_input_4(work + r * 4, res);
        out.row(r, res, 4);
    }
    for (int r = 0; r < 4; ++r) std::memset(coef + r * 8, 0, 4 * sizeof(int16_t));
}

void jpeg_idct_2x2(uint8_t* dst, int16_t* coef, int pixel_step, int row_stride, const int32_t* dequant,
                   int duplicate, int last, int32_t*) {
    using namespace jpeg_idct;
    const Output out{dst, pixel_step, row_stride, duplicate != 0};
    if (last <= 0) {
        const int64_t p = static_cast<int64_t>(coef[0]) * dequant[0];
        uint8_t v;
        if (p < -0x1000000) v = 0;
        else if (p > 0xFFFFFF) v = 255;
        else v = static_cast<uint8_t>(((p >> 6) + 0x40000) >> 11);
        out.fill(2, v);
        coef[0] = 0;
        return;
    }
    const int32_t x00 = dequantise(coef[0], dequant[0]), x01 = dequantise(coef[1], dequant[1]);
    const int32_t x10 = dequantise(coef[8], dequant[8]), x11 = dequantise(coef[9], dequant[9]);
    const int32_t top = Ops::add(x00, x10), bottom = Ops::sub(x00, x10);
    const int32_t right = Ops::add(x01, x11), right_low = Ops::sub(x01, x11);
    out.put(0, 0, to_sample(Ops::add(top, right)));
    out.put(0, 1, to_sample(Ops::sub(top, right)));
    out.put(1, 0, to_sample(Ops::add(bottom, right_low)));
    out.put(1, 1, to_sample(Ops::sub(bottom, right_low)));
    coef[0] = coef[1] = coef[8] = coef[9] = 0;
}

void jpeg_idct_1x1(uint8_t* dst, int16_t* coef, int pixel_step, int row_stride, const int32_t* dequant,
                   int duplicate, int, int32_t*) {
    using namespace jpeg_idct;
    const Output out{dst, pixel_step, row_stride, duplicate != 0};
    // The entry holds quantiser x 64.
    out.put(0, 0, dc_sample(coef[0], dequant[0], 0x10000, 9));
    coef[0] = 0;
}
