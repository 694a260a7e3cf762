// The stitcher's single-precision map builder against the double-precision
// reference builder (every entry's position within 1/16 pixel and a weight
// step), its entries interpolated between nodes against the same entries
// made ray by ray, and its row kernels against each other: the scalar twin,
// AVX2 and AVX-512 must give the same maps bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "calibration/stitch/rows/map_row_kernel.h"
#include "calibration/stitch_map.h"
#include "tests/support/stitch_records.h"

namespace {

using stitch_records::make_record;

constexpr double kTolerance = 1.0 / 16.0 + 1.0 / 255.0;

struct KernelCase {
    const char* name;
    int in_w, in_h, out_w, rotation;
    int32_t model;
    int pairs;
    int seam_mode;
};

StitchMaps build(const KernelCase& t, bool reference) {
    DualLensRecord rec = make_record(200.0f, t.model, t.pairs);
    StitchGeometry g = stitch_geometry(t.in_w, t.in_h, t.out_w, t.out_w / 2, t.rotation, t.seam_mode);
    g.reference = reference;
    StitchMaps m;
    EXPECT_EQ(stitch_maps_create(&rec, g, &m), STITCH_OK);
    return m;
}

// The largest distance, in pixels along either axis, between the sampled
// positions of the same entries of two maps.
double worst_distance(const std::vector<RemapEntry>& a, const std::vector<RemapEntry>& b,
                      size_t* worst_at) {
    double worst = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const double dx = std::abs(a[i].x + a[i].wx1 / 255.0 - (b[i].x + b[i].wx1 / 255.0));
        const double dy = std::abs(a[i].y + a[i].wy1 / 255.0 - (b[i].y + b[i].wy1 / 255.0));
        if (std::max(dx, dy) > worst) {
            worst = std::max(dx, dy);
            *worst_at = i;
        }
    }
    return worst;
}

const KernelCase kCases[] = {
    // Full-size landscape, parallax-corrected second lens with twisting pairs.
    {"landscape_3840_upright", 3840, 1920, 3840, 0, 1300, 12, 1},
    {"landscape_3840_quarter", 3840, 1920, 3840, 270, 1300, 12, 1},
    {"portrait_1088", 1088, 2160, 2160, 0, 1300, 6, 1},
    {"portrait_1088_quarter", 1088, 2160, 2160, 270, 1300, 6, 1},
    // The other azimuth corrections, the flipped lens, no pairs, a single
    // pair, many pairs, the lowered seam, reversed layouts, and row lengths
    // that are not a whole number of vectors.
    {"across_offset", 960, 480, 960, 0, 1000, 12, 1},
    {"along_shift", 960, 480, 960, 270, 704, 12, 0},
    {"flipped", 960, 480, 960, 180, 6, 8, 1},
    {"flipped_quarter", 960, 480, 960, 90, 6, 8, 1},
    {"no_pairs", 960, 480, 960, 0, 1300, 0, 1},
    {"one_pair", 960, 480, 960, 0, 1301, 1, 0},
    {"twenty_pairs", 1000, 500, 1000, 0, 1302, 20, 1},
    {"fifty_pairs_quarter", 1000, 500, 1000, 270, 1305, 50, 1},
    {"fifty_pairs_no_correction", 1000, 500, 1000, 180, 2, 50, 1},
};

std::string case_name(const ::testing::TestParamInfo<KernelCase>& i) {
    return i.param.name;
}

class MapsMatchTheReferenceBuilder : public ::testing::TestWithParam<KernelCase> {};

TEST_P(MapsMatchTheReferenceBuilder, EveryEntryWithinASixteenthOfAPixelAndAWeightStep) {
    const KernelCase& t = GetParam();
    const StitchMaps fast = build(t, false);
    const StitchMaps reference = build(t, true);
    ASSERT_EQ(fast.a.size(), reference.a.size());
    ASSERT_EQ(fast.b.size(), reference.b.size());
    for (int lens = 0; lens < 2; ++lens) {
        size_t at = 0;
        const double worst =
            worst_distance(lens == 0 ? fast.a : fast.b, lens == 0 ? reference.a : reference.b, &at);
        EXPECT_LE(worst, kTolerance) << "lens " << lens << " row " << at / fast.size.columns
                                     << " column " << at % fast.size.columns;
        RecordProperty("worst_lens_" + std::to_string(lens), std::to_string(worst));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, MapsMatchTheReferenceBuilder, ::testing::ValuesIn(kCases),
                         case_name);

// Restores the machine's own kernel choice and the use of nodes when a
// test ends.
struct KernelChoice {
    ~KernelChoice() {
        lens_row_kernel_force(RowKernel::best);
        lens_row_nodes_use(true);
    }
};

// Entries interpolated between nodes against the same maps made ray by ray:
// the interpolation's own error, far inside the tolerance against the
// reference, on every entry (seams, lens edges, poles and the columns at a
// quarter turn from the lens axis included).
class NodesMatchRays : public ::testing::TestWithParam<KernelCase> {};

TEST_P(NodesMatchRays, EveryEntryWithinAThirtySecondOfAPixel) {
    const KernelCase& t = GetParam();
    KernelChoice restore;
    const StitchMaps from_nodes = build(t, false);
    lens_row_nodes_use(false);
    const StitchMaps rays = build(t, false);
    for (int lens = 0; lens < 2; ++lens) {
        size_t at = 0;
        const double worst = worst_distance(lens == 0 ? from_nodes.a : from_nodes.b,
                                            lens == 0 ? rays.a : rays.b, &at);
        EXPECT_LE(worst, 1.0 / 32.0) << "lens " << lens << " row " << at / rays.size.columns
                                     << " column " << at % rays.size.columns;
        RecordProperty("worst_lens_" + std::to_string(lens), std::to_string(worst));
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, NodesMatchRays, ::testing::ValuesIn(kCases), case_name);

class RowKernelsAgree : public ::testing::TestWithParam<KernelCase> {};

TEST_P(RowKernelsAgree, VectorKernelsGiveTheScalarTwinsMapsBitForBit) {
    const KernelCase& t = GetParam();
    KernelChoice restore;
    lens_row_kernel_force(RowKernel::scalar);
    ASSERT_EQ(lens_row_kernel_in_use(), RowKernel::scalar);
    const StitchMaps scalar = build(t, false);
    std::string compared;
    for (RowKernel kind : {RowKernel::avx2, RowKernel::avx512}) {
        lens_row_kernel_force(kind);
        if (lens_row_kernel_in_use() != kind) continue;   // the processor lacks it
        const StitchMaps vector = build(t, false);
        ASSERT_EQ(vector.a.size(), scalar.a.size());
        ASSERT_EQ(vector.b.size(), scalar.b.size());
        EXPECT_EQ(std::memcmp(vector.a.data(), scalar.a.data(), scalar.a.size() * sizeof(RemapEntry)), 0)
            << "first lens, kernel " << static_cast<int>(kind);
        EXPECT_EQ(std::memcmp(vector.b.data(), scalar.b.data(), scalar.b.size() * sizeof(RemapEntry)), 0)
            << "second lens, kernel " << static_cast<int>(kind);
        compared += kind == RowKernel::avx2 ? " AVX2" : " AVX-512";
    }
    // Which levels ran: a processor without AVX-512 compares only AVX2.
    RecordProperty("levels", "scalar" + compared);
    if (compared.empty()) GTEST_SKIP() << "no AVX2 on this processor: no vector kernel compared";
    if (compared == " AVX2") GTEST_SKIP() << "no AVX-512 on this processor: the scalar twin compared with AVX2 only";
}

INSTANTIATE_TEST_SUITE_P(Layouts, RowKernelsAgree, ::testing::ValuesIn(kCases), case_name);

}  // namespace
