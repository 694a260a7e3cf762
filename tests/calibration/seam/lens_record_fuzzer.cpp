// Fuzzes what a file's two-lens record steers: the viewer grids and the seam
// test's band maps, sampling and vote, with record values, picture sizes and
// grid and band sizes from the input. Grids and bands are kept small (a few
// hundred points) so that an input takes well under a millisecond; the
// full-size seam test runs in seam_record_full_fuzzer.
//
// Input: w, h, switches (seam mode, flipped lens, azimuth correction), lens curve, grid size, band rows (two bytes), then the
// record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "calibration/dual_grid.h"
#include "calibration/lens_curves.h"
#include "calibration/seam_test.h"
#include "calibration/single_lens_curve.h"
#include "tests/calibration/seam/record_fuzz_input.h"

namespace {

constexpr size_t kHeader = 7;

// The one-lens curve in double precision, the form the precomputed seam test
// gives lens model 0.
const LensCurve& single_curve() {
    static const auto table = [] {
        std::vector<double> t(2 * kSingleCurvePoints);
        for (int i = 0; i < kSingleCurvePoints; ++i) {
            t[i] = single_lens_curve_angles[i];
            t[kSingleCurvePoints + i] = single_lens_curve_radii[i];
        }
        return t;
    }();
    static const LensCurve curve{table.data(), table.data() + kSingleCurvePoints, kSingleCurvePoints};
    return curve;
}

// Every curve a seam test may measure with.
const LensCurve& curve_pick(uint8_t b) {
    const int n = b % (kLensCurveCount + 2);
    if (n == kLensCurveCount) return lens_curve_model1();
    if (n == kLensCurveCount + 1) return single_curve();
    return lens_curve(static_cast<LensCurveId>(n));
}

void grids(const DualLensRecord& record, int w, int h, uint8_t b, int seam_mode) {
    const int columns = 4 * (1 + b % 4) + 1;
    const int rows = 1 + (b / 6) % ((columns - 1) / 2 + 1);
    std::vector<float> a(2 * static_cast<size_t>(columns) * rows), g(a.size());
    stitch_mark_grids(&record, w, h, columns, rows, a.data(), g.data(), seam_mode);
}

// The seam test's work on a band of one sector (40 columns) and one or two
// rows of total_rows; the vote must be 0 or 1.
void seam_band(const DualLensRecord& record, int w, int h, const uint8_t* luma, const uint8_t* in) {
    const uint8_t switches = in[2];
    SeamBandSetup s;
    if (!seam_band_setup_from_record(record, w, h, curve_pick(in[3]), (switches >> 3) & 3,
                                     switches & 4, &s)) {
        // The refusal does not depend on the lens choice: the whole test
        // answers at once, with a seam mode.
        const int mode = stitch_image_check(&record, w, h, luma);
        if (mode != 0 && mode != 1) __builtin_trap();
        return;
    }
    int total_rows = 1 + in[5], first_row = (in[6] >> 1) % total_rows;
    if (in[5] == 255) {
        total_rows = kSeamBandTotalRows;
        first_row = kSeamBandFirstRow + (in[6] >> 1) % kSeamBandRows;
    }
    const int rows = std::min(1 + (in[6] & 1), total_rows - first_row);
    constexpr int columns = kSeamSectorColumns;
    RemapEntry map_a[2 * columns] = {}, map_b[2 * columns] = {};
    uint8_t band_a[2 * columns], band_b[2 * columns];
    // Bands of the first and the last candidate; the candidates between
    // take the nearer one's measurement.
    float values[kSeamCandidateCount];
    SeamSectorMeasure m[kSeamCandidateCount];
    for (int k = 0; k < kSeamCandidateCount; ++k) {
        values[k] = static_cast<float>(static_cast<double>(s.t) - 0.005 + k * 0.001);
    }
    for (int k : {0, kSeamCandidateCount - 1}) {
        seam_band_map_build(s, map_a, values[k], columns, total_rows, first_row, rows, true);
        seam_band_map_build(s, map_b, values[k], columns, total_rows, first_row, rows, false);
        band_map_sample(map_a, columns, rows, luma, w, band_a, columns, 0, 0);
        band_map_sample(map_b, columns, rows, luma, w, band_b, columns, 0, 0);
        seam_sectors_measure(band_a, band_b, columns, rows, 1, 1, &m[k]);
    }
    for (int k = 1; k + 1 < kSeamCandidateCount; ++k) {
        m[k] = m[k < kSeamCandidateCount / 2 ? 0 : kSeamCandidateCount - 1];
    }
    const int mode = seam_vote(values, m, s.t, s.shift_variant);
    if (mode != 0 && mode != 1) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    // A first byte of 255 picks the portrait frame padded to 1088 columns.
    const bool padded_portrait = data[0] == 255;
    const int w = padded_portrait ? kPortraitPaddedWidth : record_fuzz::small_side(data[0]);
    const int h = padded_portrait ? 2 * 1088 : record_fuzz::small_side(data[1]);
    const DualLensRecord record = record_fuzz::record_from(data + kHeader, size - kHeader);
    grids(record, w, h, data[4], data[2] & 1);
    // The seam test reads the picture's luma plane only where its lens areas fit.
    const std::vector<uint8_t> picture =
        record_fuzz::test_picture(w, h, 1, static_cast<size_t>(w) * h / 2);
    seam_band(record, w, h, picture.data(), data);
    return 0;
}
