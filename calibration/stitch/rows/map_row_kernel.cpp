// Choice of the map row kernel at run time.
#include "calibration/stitch/rows/map_row_kernel.h"

#include <atomic>

namespace {

// Atomic because a test or benchmark may set it while builder threads dispatch; every call of
// lens_row_kernel_in_use rereads it, so a change applies from the next row.
std::atomic<RowKernel> forced{RowKernel::best};
std::atomic<bool> nodes{true};

bool has_avx2() {
    // The processor is queried once, on first call; AVX2 counts only with FMA present as well.
    static const bool have = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return have;
}

bool has_avx512() {
    // Requiring has_avx2 too means an AVX-512 answer always implies the AVX2 kernel could run.
    static const bool have = __builtin_cpu_supports("avx512f") &&
                             __builtin_cpu_supports("avx512dq") &&
                             __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vl") && has_avx2();
    return have;
}

}  // namespace

void lens_row_nodes_use(bool use) {
    nodes = use;
}

bool lens_row_nodes_in_use() {
    return nodes;
}

void lens_row_kernel_force(RowKernel kind) {
    forced = kind;
}

RowKernel lens_row_kernel_in_use() {
    const RowKernel want = forced;
    // Fallback order: a forced avx512 on a processor with only AVX2 and FMA gives avx2, a forced
    // avx2 on an AVX-512 processor stays avx2, a forced scalar is always scalar, and best takes
    // the widest present.
    if ((want == RowKernel::best || want == RowKernel::avx512) && has_avx512()) {
        return RowKernel::avx512;
    }
    if (want != RowKernel::scalar && has_avx2()) return RowKernel::avx2;
    return RowKernel::scalar;
}

void lens_row(const LensRowTables& t, const LensRowTerms& r, int first, int end, RemapEntry* out) {
    // The kernel is chosen afresh on each call, and any kind other than avx512 or avx2 runs the
    // scalar twin.
    switch (lens_row_kernel_in_use()) {
    case RowKernel::avx512: lens_row_avx512(t, r, first, end, out); return;
    case RowKernel::avx2: lens_row_avx2(t, r, first, end, out); return;
    default: lens_row_scalar(t, r, first, end, out); return;
    }
}

void lens_points(const LensRowTables& t, const LensRowTerms& r, int first, int end, float* xs,
                 float* ys, float* seams) {
    switch (lens_row_kernel_in_use()) {
    case RowKernel::avx512: lens_points_avx512(t, r, first, end, xs, ys, seams); return;
    case RowKernel::avx2: lens_points_avx2(t, r, first, end, xs, ys, seams); return;
    default: lens_points_scalar(t, r, first, end, xs, ys, seams); return;
    }
}

void lens_between(const LensRowTables& t, const LensRowNodes& n, int first, int end,
                  RemapEntry* out) {
    switch (lens_row_kernel_in_use()) {
    case RowKernel::avx512: lens_between_avx512(t, n, first, end, out); return;
    case RowKernel::avx2: lens_between_avx2(t, n, first, end, out); return;
    default: lens_between_scalar(t, n, first, end, out); return;
    }
}
