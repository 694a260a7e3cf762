// The precomputed seam test: band maps of both lenses for eight candidates,
// built once, sampled per frame.
#include "calibration/seam/seam_test_context.h"

#include <memory>
#include <new>
#include <vector>

#include "calibration/lens_curves.h"
#include "calibration/seam_test.h"
#include "calibration/single_lens_curve.h"

namespace {

// The one-lens curve in double precision, for lens model 0.
struct DoubleCurve {
    double angles[kSingleCurvePoints];
    double radii[kSingleCurvePoints];
};

// Copies the one-lens table into doubles on the first call only; function-local statics keep the
// table and the LensCurve that points into it alive for the whole program, so contexts may keep
// the returned reference.
const LensCurve& single_curve_as_doubles() {
    static const DoubleCurve table = [] {
        DoubleCurve d{};
        for (int i = 0; i < kSingleCurvePoints; ++i) {
            d.angles[i] = single_lens_curve_angles[i];
            d.radii[i] = single_lens_curve_radii[i];
        }
        return d;
    }();
    // Declared after table because the curve holds pointers into its arrays.
    static const LensCurve curve{table.angles, table.radii, kSingleCurvePoints};
    return curve;
}

struct PrecomputedLens {
    const LensCurve* curve = nullptr;   // nullptr: no test for the model
    int shift_variant = 0;
    bool flipped = false;
};

// Picks curve, shift variant and flip per model: 6 is curve A flipped, 300 and 301 take curve D
// with variant 1 while 302 and 303 take it with variant 0, and any unlisted model gets the
// default, whose null curve makes seam_test_create return nullptr.
PrecomputedLens precomputed_lens(int32_t model) {
    using C = LensCurveId;
    switch (model) {
    case 0: return {&single_curve_as_doubles(), 0, false};
    case 1: return {&lens_curve_model1(), 0, false};
    case 2: case 7: return {&lens_curve(C::A), 0, false};
    case 6: return {&lens_curve(C::A), 0, true};
    case 3: return {&lens_curve(C::E), 0, false};
    case 8: return {&lens_curve(C::B), 0, false};
    case 9: return {&lens_curve(C::C), 0, false};
    case 300: case 301: return {&lens_curve(C::D), 1, false};
    case 302: case 303: return {&lens_curve(C::D), 0, false};
    default: return {};
    }
}

// Entries in one candidate's band map for one lens; each maps vector holds one such slice per
// candidate, back to back.
constexpr size_t kBandCells = static_cast<size_t>(kSeamBandColumns) * kSeamBandRows;

}  // namespace

struct SeamTestContext {
    int band_width = kSeamBandColumns;
    int band_rows = kSeamBandRows;
    int candidate_count = kSeamCandidateCount;
    std::vector<RemapEntry> maps_a;   // candidate k at k x kBandCells
    std::vector<RemapEntry> maps_b;
    float t = 0;
    float step = 0.001f;
    float candidates[kSeamCandidateCount] = {};
    int flipped = 0;
    int portrait = 0;
    int w = 0, h = 0;                 // the picture size the maps address
};

SeamTestContext* seam_test_create(const DualLensRecord* record, int w, int h) {
    if (record == nullptr) return nullptr;
    const PrecomputedLens lens = precomputed_lens(record->lens_model);
    if (lens.curve == nullptr) return nullptr;
    SeamBandSetup setup;
    if (!seam_band_setup_from_record(*record, w, h, *lens.curve, lens.shift_variant, lens.flipped,
                                     &setup)) {
        return nullptr;
    }
    // The unique_ptr frees the context on every early return below; release() at the end hands
    // ownership to the caller, who frees it with seam_test_free.
    std::unique_ptr<SeamTestContext> ctx(new (std::nothrow) SeamTestContext);
    if (!ctx) return nullptr;
    try {
        // A failed allocation here is caught and reported as nullptr, like the other failures.
        ctx->maps_a.resize(kSeamCandidateCount * kBandCells);
        ctx->maps_b.resize(kSeamCandidateCount * kBandCells);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // This form tunes models 300 and 301 downwards, unlike the photo test.
    if (record->lens_model == 300 || record->lens_model == 301) {
        // Replaces the value setup chose with the record's seam value minus 0.003, computed in
        // double and rounded to float.
        setup.t = static_cast<float>(static_cast<double>(record->seam_value) - 0.003);
    }
    ctx->t = setup.t;
    ctx->flipped = lens.flipped ? 1 : 0;
    ctx->portrait = setup.portrait ? 1 : 0;
    ctx->w = w;
    ctx->h = h;
    for (int k = 0; k < kSeamCandidateCount; ++k) {
        // Candidates step by 0.001 from t - 0.002: for t = 1.000, k = 0 gives 0.998 and k = 7
        // gives 1.005.
        const float c = static_cast<float>(static_cast<double>(setup.t) - 0.002 + k * 0.001);
        ctx->candidates[k] = c;
        const std::span<RemapEntry> a(ctx->maps_a.data() + k * kBandCells, kBandCells);
        const std::span<RemapEntry> b(ctx->maps_b.data() + k * kBandCells, kBandCells);
        // The two calls differ only in the final flag, which decides what fills maps_a versus
        // maps_b for the same factor.
        seam_band_map_build(setup, a, c, kSeamBandColumns, kSeamBandTotalRows, kSeamBandFirstRow,
                            kSeamBandRows, true);
        seam_band_map_build(setup, b, c, kSeamBandColumns, kSeamBandTotalRows, kSeamBandFirstRow,
                            kSeamBandRows, false);
    }
    return ctx.release();
}

int seam_test_run(const SeamTestContext* ctx, const DualLensRecord* /*record*/, int w, int h,
                  const uint8_t* picture) {
    // The maps hold positions in a picture of the built size, so any other size is refused before
    // sampling.
    if (ctx == nullptr || picture == nullptr || w != ctx->w || h != ctx->h) return 1;
    // Two band pictures on the stack: 2 x 840 x 40 bytes.
    uint8_t band_a[kBandCells], band_b[kBandCells];
    SeamSectorMeasure m[kSeamCandidateCount];
    for (int k = 0; k < kSeamCandidateCount; ++k) {
        // Both band buffers are overwritten for each candidate; seam_sectors_measure reads them
        // before the next pass.
        band_map_sample(ctx->maps_a.data() + k * kBandCells, kSeamBandColumns, kSeamBandRows,
                        picture, w, band_a, kSeamBandColumns, 0, 0);
        band_map_sample(ctx->maps_b.data() + k * kBandCells, kSeamBandColumns, kSeamBandRows,
                        picture, w, band_b, kSeamBandColumns, 0, 0);
        seam_sectors_measure(band_a, band_b, kSeamBandColumns, kSeamBandRows, kSeamMeasuredSectors,
                             1, &m[k]);
    }
    SeamSectorChoice choice;
    seam_sectors_choose(ctx->candidates, m, &choice);
    // For t = 1.000 the threshold is 1.003, so only sectors whose best lies above it, such as
    // 1.004 or 1.005, count.
    const float above = static_cast<float>(static_cast<double>(ctx->t) + 0.003);
    int n = 0;
    // Each comparison adds 1 for a sector above the threshold.
    for (int j = 0; j < kSeamMeasuredSectors; ++j) n += choice.best[j] > above;
    return n > 5 ? 1 : 0;
}

void seam_test_free(SeamTestContext* ctx) {
    // delete on nullptr does nothing, so a failed create needs no check.
    delete ctx;
}
