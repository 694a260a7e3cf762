#include "calibration/single_remap.h"

#include "calibration/single_lens_curve.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kAwayFromZero = 0.0001f;   // cosines and sines nudged away from zero

bool side_ok(int v) { return v > 0 && v <= kSingleRemapMaxSide; }

// Source bounds of a table entry: 0 <= x <= (w - 1) x 256, likewise y.
struct EntryBounds {
    int32_t max_x;
    int32_t max_y;
    bool inside(int32_t x, int32_t y) const { return x >= 0 && x <= max_x && y >= 0 && y <= max_y; }
};

EntryBounds bounds_of(int src_w, int src_h) {
    return EntryBounds{(src_w - 1) * 256, (src_h - 1) * 256};
}

// The entry for a lens-plane point, or -1, -1 outside the source.
SingleRemapEntry entry_for(float X, float Y, const EntryBounds& b) {
    const float fx = X * 256.0f;
    const float fy = Y * 256.0f;
    // Reject what truncates below 0 or beyond the last pixel before
    // converting, so that huge or invalid values never reach the cast.
    if (!(fx > -1.0f && fy > -1.0f) || fx > static_cast<float>(b.max_x) + 1.0f ||
        fy > static_cast<float>(b.max_y) + 1.0f) {
        return {-1, -1};
    }
    const int32_t x = static_cast<int32_t>(fx);
    const int32_t y = static_cast<int32_t>(fy);
    if (!b.inside(x, y)) return {-1, -1};
    return {x, y};
}

void fill_outside(SingleRemapEntry* row, int n) {
    std::fill(row, row + n, SingleRemapEntry{-1, -1});
}

// Lens axis along the top (orientation 0) or the bottom row (180).
void build_polar(int out_w, int out_h, float cx, float cy, float radius, float k, float step,
                 bool bottom, const EntryBounds& b, SingleRemapEntry* table) {
    float angle = bottom ? static_cast<float>(kPi) : 0.0f;
    for (int i = 0; i < out_h; ++i) {
        SingleRemapEntry* row = table + static_cast<size_t>(i) * out_w;
        const float r = single_lens_curve_lookup(single_lens_curve_angles, single_lens_curve_radii, angle, k);
        if (!(r < radius)) {
            fill_outside(row, out_w);
        } else {
            float azimuth = bottom ? 0.0f : static_cast<float>(2.0 * kPi);
            for (int j = 0; j < out_w; ++j) {
                const float X = std::cos(azimuth) * r + cx;
                const float Y = std::sin(azimuth) * r + cy;
                row[j] = entry_for(X, Y, b);
                azimuth += bottom ? step : -step;
            }
        }
        angle += bottom ? -step : step;
    }
}

// Keeps a sine or cosine at least 0.0001 away from zero, with its sign.
float nudge(float v) {
    if (v > -kAwayFromZero && v < 0.0f) return -kAwayFromZero;
    if (v >= 0.0f && v < kAwayFromZero) return kAwayFromZero;
    return v;
}

// Lens axis on the horizon at the picture's centre (orientations 90 and 270).
int build_horizon(int src_w, int src_h, int out_w, int out_h, float cx, float cy, float k, float step,
                  bool turn_270, const EntryBounds& b, SingleRemapEntry* table) {
    std::unique_ptr<float[]> sin_v(new (std::nothrow) float[out_w]);
    std::unique_ptr<float[]> cos_v(new (std::nothrow) float[out_w]);
    if (!sin_v || !cos_v) return SINGLE_REMAP_NO_MEMORY;

    const float half_turn = static_cast<float>(out_w) * step / 2.0f;
    float v = turn_270 ? half_turn : -half_turn;
    for (int j = 0; j < out_w; ++j) {
        sin_v[j] = std::sin(v);
        cos_v[j] = nudge(std::cos(v));
        v += turn_270 ? -step : step;
    }

    const float pi = static_cast<float>(kPi);
    const double max_x = src_w - 1;
    const double max_y = src_h - 1;
    float a = turn_270 ? 0.0f : pi;
    for (int i = 0; i < out_h; ++i) {
        const float sa = nudge(std::sin(a));
        const float ca = std::cos(a);
        SingleRemapEntry* row = table + static_cast<size_t>(i) * out_w;
        for (int j = 0; j < out_w; ++j) {
            const float E = sin_v[j] * sa;
            const float off_axis = std::acos(cos_v[j] * sa);
            const float q = std::asin(ca / std::sqrt(E * E + ca * ca));
            float azimuth = q;
            if (E < 0.0f) {
                azimuth = pi - q;
            } else if (ca < 0.0f && E > 0.0f) {
                azimuth = q + 2.0f * pi;
            }
            if (azimuth >= pi) azimuth -= 2.0f * pi;
            const float r = single_lens_curve_lookup(single_lens_curve_angles, single_lens_curve_radii,
                                                     off_axis, k);
            const float X = static_cast<float>(std::cos(static_cast<double>(azimuth)) * r + cx);
            const float Y = static_cast<float>(std::sin(static_cast<double>(azimuth)) * r + cy);
            if (X < 0.0f || Y > max_y || X > max_x || Y < 0.0f) {
                row[j] = {-1, -1};
            } else {
                row[j] = entry_for(X, Y, b);
            }
        }
        a += turn_270 ? step : -step;
    }
    return SINGLE_REMAP_OK;
}

bool apply_args_ok(const uint8_t* src, int src_w, int src_h, const uint8_t* dst, int dst_w, int dst_h,
                   const SingleRemapEntry* table) {
    return src != nullptr && dst != nullptr && table != nullptr && side_ok(src_w) && side_ok(src_h) &&
           side_ok(dst_w) && side_ok(dst_h) && src_w % 2 == 0 && src_h % 2 == 0 && dst_w % 2 == 0 &&
           dst_h % 2 == 0;
}

// Planes of an I420 frame.
struct Planes {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
};

Planes source_planes(const uint8_t* src, int w, int h) {
    const size_t luma = static_cast<size_t>(w) * h;
    return {src, src + luma, src + luma + luma / 4};
}

// One 2 x 2 output block in plain arithmetic: four bilinear luma samples,
// their right and lower neighbours clamped to the last column and row, and
// the block's chroma from its top-left entry.
void remap_block(const Planes& in, int src_w, int src_h, const EntryBounds& b, const SingleRemapEntry* e0,
                 const SingleRemapEntry* e1, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v) {
    auto luma = [&](SingleRemapEntry e) -> uint8_t {
        if (!b.inside(e.x, e.y)) return 0;
        const int ix = e.x >> 8, fx = e.x & 255, iy = e.y >> 8, fy = e.y & 255;
        const uint8_t* p = in.y + static_cast<size_t>(iy) * src_w + ix;
        const int dx = ix < src_w - 1 ? 1 : 0;
        const int dy = iy < src_h - 1 ? src_w : 0;
        const int top = p[0] * (256 - fx) + p[dx] * fx;
        const int bottom = p[dy] * (256 - fx) + p[dy + dx] * fx;
        return static_cast<uint8_t>((top * (256 - fy) + bottom * fy + 32768) >> 16);
    };
    y0[0] = luma(e0[0]);
    y0[1] = luma(e0[1]);
    y1[0] = luma(e1[0]);
    y1[1] = luma(e1[1]);
    if (b.inside(e0[0].x, e0[0].y)) {
        const size_t at = static_cast<size_t>((e0[0].y >> 8) / 2) * (src_w / 2) + (e0[0].x >> 8) / 2;
        *u = in.u[at];
        *v = in.v[at];
    } else {
        *u = 128;
        *v = 128;
    }
}

}  // namespace

int single_remap_build(int src_w, int src_h, int cx, int cy, SingleRemapEntry* table, int out_w,
                       float /*lens_fov*/, float radius, int out_h, int orientation) {
    if (table == nullptr || !side_ok(src_w) || !side_ok(src_h) || !side_ok(out_w) || !side_ok(out_h)) {
        return SINGLE_REMAP_BAD_ARGUMENT;
    }
    if (orientation != 0 && orientation != 90 && orientation != 180 && orientation != 270) {
        return SINGLE_REMAP_BAD_ORIENTATION;
    }
    // A frame whose lens centre lies outside it (a portrait or odd-shaped frame
    // scaled with landscape rules) has no lens area to read: all black.
    if (cx < 0 || cx >= src_w || cy < 0 || cy >= src_h || !(radius > 0.0f) ||
        radius > 4.0f * static_cast<float>(std::max(src_w, src_h))) {
        for (int i = 0; i < out_h; ++i) fill_outside(table + static_cast<size_t>(i) * out_w, out_w);
        return SINGLE_REMAP_LENS_OUTSIDE;
    }

    const float step = static_cast<float>(2.0 * kPi / out_w);
    const float k = radius / kSingleCurveEdgeRadius;
    const EntryBounds b = bounds_of(src_w, src_h);
    const float fcx = static_cast<float>(cx);
    const float fcy = static_cast<float>(cy);
    switch (orientation) {
    case 0: build_polar(out_w, out_h, fcx, fcy, radius, k, step, false, b, table); break;
    case 180: build_polar(out_w, out_h, fcx, fcy, radius, k, step, true, b, table); break;
    case 90: return build_horizon(src_w, src_h, out_w, out_h, fcx, fcy, k, step, false, b, table);
    default: return build_horizon(src_w, src_h, out_w, out_h, fcx, fcy, k, step, true, b, table);
    }
    return SINGLE_REMAP_OK;
}

int single_remap_apply_scalar(const uint8_t* src, int src_w, int src_h, uint8_t* dst, int dst_w,
                              int dst_h, const SingleRemapEntry* table) {
    if (!apply_args_ok(src, src_w, src_h, dst, dst_w, dst_h, table)) return SINGLE_REMAP_BAD_ARGUMENT;
    const Planes in = source_planes(src, src_w, src_h);
    const EntryBounds b = bounds_of(src_w, src_h);
    const size_t out_luma = static_cast<size_t>(dst_w) * dst_h;
    uint8_t* out_u = dst + out_luma;
    uint8_t* out_v = out_u + out_luma / 4;
    for (int i = 0; i < dst_h; i += 2) {
        const size_t row = static_cast<size_t>(i) * dst_w;
        const size_t chroma_row = static_cast<size_t>(i / 2) * (dst_w / 2);
        for (int j = 0; j < dst_w; j += 2) {
            remap_block(in, src_w, src_h, b, table + row + j, table + row + dst_w + j, dst + row + j,
                        dst + row + dst_w + j, out_u + chroma_row + j / 2, out_v + chroma_row + j / 2);
        }
    }
    return SINGLE_REMAP_OK;
}

namespace {

// Eight luma samples of one output row. The two source rows of each sample
// are fetched as 32-bit words (the sample and the next three bytes); the
// right neighbour of a last-column sample has weight 0 and, like the bytes
// after it, lies inside the frame buffer because the chroma planes follow the
// luma plane. The lower row is clamped to the last row. Invalid entries are
// pointed at byte 0 and masked to luma 0 afterwards.
__attribute__((target("avx2"))) inline __m256i luma8_avx2(const SingleRemapEntry* e, const uint8_t* luma,
                                                          __m256i width, __m256i last_row, __m256i max_x,
                                                          __m256i max_y, __m256i* first_x, __m256i* first_y) {
    const __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(e)));
    const __m256 c = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + 4)));
    __m256i x = _mm256_castps_si256(_mm256_shuffle_ps(a, c, _MM_SHUFFLE(2, 0, 2, 0)));
    __m256i y = _mm256_castps_si256(_mm256_shuffle_ps(a, c, _MM_SHUFFLE(3, 1, 3, 1)));
    x = _mm256_permute4x64_epi64(x, _MM_SHUFFLE(3, 1, 2, 0));
    y = _mm256_permute4x64_epi64(y, _MM_SHUFFLE(3, 1, 2, 0));
    *first_x = x;
    *first_y = y;

    // Unsigned compare: negative positions count as huge, hence outside.
    const __m256i inside = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(x, max_x), x),
                                            _mm256_cmpeq_epi32(_mm256_min_epu32(y, max_y), y));
    if (_mm256_testz_si256(inside, inside)) return _mm256_setzero_si256();   // all outside the lens
    x = _mm256_and_si256(x, inside);
    y = _mm256_and_si256(y, inside);

    const __m256i mask8 = _mm256_set1_epi32(255);
    const __m256i ix = _mm256_srai_epi32(x, 8);
    const __m256i iy = _mm256_srai_epi32(y, 8);
    const __m256i fx = _mm256_and_si256(x, mask8);
    const __m256i fy = _mm256_and_si256(y, mask8);
    const __m256i dy = _mm256_and_si256(_mm256_cmpgt_epi32(last_row, iy), width);
    const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(iy, width), ix);

    const int* base = reinterpret_cast<const int*>(luma);
    const __m256i g0 = _mm256_i32gather_epi32(base, off, 1);
    const __m256i g1 = _mm256_i32gather_epi32(base, _mm256_add_epi32(off, dy), 1);
    // Bytes 0 and 1 of each word become two 16-bit values for madd.
    const __m256i spread = _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1,
                                            0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
    const __m256i wx = _mm256_add_epi32(_mm256_sub_epi32(_mm256_set1_epi32(256), fx), _mm256_slli_epi32(fx, 16));
    const __m256i top = _mm256_madd_epi16(_mm256_shuffle_epi8(g0, spread), wx);
    const __m256i bottom = _mm256_madd_epi16(_mm256_shuffle_epi8(g1, spread), wx);
    // top x (256 - fy) + bottom x fy, written as top x 256 + (bottom - top) x fy.
    __m256i sum = _mm256_add_epi32(_mm256_slli_epi32(top, 8), _mm256_mullo_epi32(_mm256_sub_epi32(bottom, top), fy));
    sum = _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(32768)), 16);
    return _mm256_and_si256(sum, inside);
}

// Constants of the vector kernel for one source frame.
struct Avx2Frame {
    Planes in;
    __m256i width, last_row, max_x, max_y;
    __m128i half_w, cmax_x, cmax_y;
};

// Eight columns of a row pair: 16 luma samples and 4 chroma pairs.
__attribute__((target("avx2"))) inline void block8_avx2(const Avx2Frame& f, const SingleRemapEntry* e0,
                                                        const SingleRemapEntry* e1, uint8_t* y0, uint8_t* y1,
                                                        uint8_t* u, uint8_t* v) {
    __m256i x0, ys0, x1, ys1;
    const __m256i r0 = luma8_avx2(e0, f.in.y, f.width, f.last_row, f.max_x, f.max_y, &x0, &ys0);
    const __m256i r1 = luma8_avx2(e1, f.in.y, f.width, f.last_row, f.max_x, f.max_y, &x1, &ys1);
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(r0, r1), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y0), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y1), _mm_unpackhi_epi64(bytes, bytes));

    // Chroma of the four blocks from lanes 0, 2, 4 and 6 of the first row,
    // read one byte at a time (cheaper here than two small gathers).
    const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    const __m128i ex = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(x0, pick));
    const __m128i ey = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(ys0, pick));
    const __m128i cin = _mm_and_si128(_mm_cmpeq_epi32(_mm_min_epu32(ex, f.cmax_x), ex),
                                      _mm_cmpeq_epi32(_mm_min_epu32(ey, f.cmax_y), ey));
    uint32_t uv_u = 0x80808080u, uv_v = 0x80808080u;
    const int lanes = _mm_movemask_ps(_mm_castsi128_ps(cin));
    if (lanes != 0) {
        const __m128i cx = _mm_srli_epi32(_mm_and_si128(ex, cin), 9);
        const __m128i cy = _mm_srli_epi32(_mm_and_si128(ey, cin), 9);
        alignas(16) int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_add_epi32(_mm_mullo_epi32(cy, f.half_w), cx));
        for (int k = 0; k < 4; ++k) {
            const uint32_t keep = (lanes >> k) & 1;
            const uint32_t cu = keep ? f.in.u[at[k]] : 128u;
            const uint32_t cv = keep ? f.in.v[at[k]] : 128u;
            uv_u = (uv_u & ~(0xffu << (8 * k))) | (cu << (8 * k));
            uv_v = (uv_v & ~(0xffu << (8 * k))) | (cv << (8 * k));
        }
    }
    std::memcpy(u, &uv_u, 4);
    std::memcpy(v, &uv_v, 4);
}

__attribute__((target("avx2"))) void apply_avx2(const uint8_t* src, int src_w, int src_h, uint8_t* dst,
                                                int dst_w, int dst_h, const SingleRemapEntry* table) {
    const EntryBounds b = bounds_of(src_w, src_h);
    Avx2Frame f;
    f.in = source_planes(src, src_w, src_h);
    f.width = _mm256_set1_epi32(src_w);
    f.last_row = _mm256_set1_epi32(src_h - 1);
    f.max_x = _mm256_set1_epi32(b.max_x);
    f.max_y = _mm256_set1_epi32(b.max_y);
    f.half_w = _mm_set1_epi32(src_w / 2);
    f.cmax_x = _mm_set1_epi32(b.max_x);
    f.cmax_y = _mm_set1_epi32(b.max_y);
    const size_t out_luma = static_cast<size_t>(dst_w) * dst_h;
    uint8_t* out_u = dst + out_luma;
    uint8_t* out_v = out_u + out_luma / 4;
    const int vector_w = dst_w & ~7;

    for (int i = 0; i < dst_h; i += 2) {
        const SingleRemapEntry* e0 = table + static_cast<size_t>(i) * dst_w;
        const SingleRemapEntry* e1 = e0 + dst_w;
        uint8_t* y0 = dst + static_cast<size_t>(i) * dst_w;
        uint8_t* y1 = y0 + dst_w;
        uint8_t* u = out_u + static_cast<size_t>(i / 2) * (dst_w / 2);
        uint8_t* v = out_v + static_cast<size_t>(i / 2) * (dst_w / 2);
        int j = 0;
        for (; j < vector_w; j += 8) block8_avx2(f, e0 + j, e1 + j, y0 + j, y1 + j, u + j / 2, v + j / 2);
        for (; j < dst_w; j += 2) {   // columns past the last multiple of 8
            remap_block(f.in, src_w, src_h, b, e0 + j, e1 + j, y0 + j, y1 + j, u + j / 2, v + j / 2);
        }
    }
}

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

}  // namespace

int single_remap_apply(const uint8_t* src, int src_w, int src_h, uint8_t* dst, int dst_w, int dst_h,
                       const SingleRemapEntry* table) {
    if (!apply_args_ok(src, src_w, src_h, dst, dst_w, dst_h, table)) return SINGLE_REMAP_BAD_ARGUMENT;
    // The fast kernel's word reads run up to three bytes past the last luma
    // sample, into the chroma planes: frames of at least 4 x 4 pixels have them.
    if (have_avx2() && src_w >= 4 && src_h >= 4) {
        apply_avx2(src, src_w, src_h, dst, dst_w, dst_h, table);
        return SINGLE_REMAP_OK;
    }
    return single_remap_apply_scalar(src, src_w, src_h, dst, dst_w, dst_h, table);
}
