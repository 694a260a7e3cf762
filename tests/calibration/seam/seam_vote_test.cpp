// The seam test: the vote over sector measurements, the models without a
// test, flat pictures and pictures whose lens areas do not fit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <vector>

#include "calibration/seam_test.h"
#include "tests/support/lens_records.h"

namespace {

constexpr float kT = 0.99f;

struct Votes {
    float candidates[kSeamCandidateCount];
    SeamSectorMeasure m[kSeamCandidateCount]{};

    Votes() {
        for (int k = 0; k < kSeamCandidateCount; ++k) {
            candidates[k] = static_cast<float>(static_cast<double>(kT) - 0.005 + k * 0.001);
        }
    }
    // Sector j: smallest total at candidate `best`, totals above 1000, every
    // candidate with `count` large differences.
    void sector(int j, int best, int count = 100) {
        for (int k = 0; k < kSeamCandidateCount; ++k) {
            m[k].total[j] = 1100.0f + 100.0f * static_cast<float>(std::abs(k - best));
            m[k].count[j] = count;
        }
    }
    int vote(int variant) const { return seam_vote(candidates, m, kT, variant); }
};

TEST(SeamVote, WithoutShiftSevenSectorsAboveTheSeamGiveTheStandardSeam) {
    for (auto [above, want] : {std::pair{7, 1}, std::pair{6, 0}, std::pair{21, 1}, std::pair{0, 0}}) {
        Votes v;
        for (int j = 0; j < kSeamMeasuredSectors; ++j) v.sector(j, j < above ? 7 : 0);
        EXPECT_EQ(v.vote(0), want) << above << " sectors above";
    }
    // Sector 20 counts.
    Votes v;
    for (int j = 0; j < kSeamMeasuredSectors; ++j) v.sector(j, j >= 14 ? 7 : 0);
    EXPECT_EQ(v.vote(0), 1);
}

TEST(SeamVote, WithShiftFiveSectorsNeedQuietSectors) {
    struct Case {
        const char* name;
        int qualifying;
        int noisy_count;   // count at every candidate of sector 12 (not qualifying)
        int want;
    };
    const Case cases[] = {
        {"six sectors", 6, 500, 1},
        {"five quiet sectors", 5, 400, 1},
        {"five sectors, one noisy", 5, 401, 0},
        {"four sectors", 4, 100, 0},
    };
    for (const Case& c : cases) {
        Votes v;
        for (int j = 0; j < kSeamMeasuredSectors; ++j) v.sector(j, j < c.qualifying ? 6 : 1);
        v.sector(12, 1, c.noisy_count);
        EXPECT_EQ(v.vote(3), c.want) << c.name;
    }
    // A sector qualifies only with a large total and fewer than 770 large differences.
    Votes many;
    for (int j = 0; j < kSeamMeasuredSectors; ++j) many.sector(j, j < 6 ? 6 : 1, j < 6 ? 770 : 100);
    EXPECT_EQ(many.vote(1), 0);
}

TEST(SeamVote, UnreliableSectorsTakeTheirNeighboursValues) {
    // Sectors 0-6 above, but 3 and 4 unreliable and below: they take the
    // values of their reliable neighbours, so seven sectors vote.
    Votes v;
    for (int j = 0; j < kSeamMeasuredSectors; ++j) v.sector(j, j < 7 ? 7 : 0);
    v.sector(3, 0, 10);
    v.sector(4, 0, 10);
    EXPECT_EQ(v.vote(0), 1);
}

DualLensRecord record(int32_t model) {
    DualLensRecord r = lens_records::dual_lens(200.0f, model, {480, 480, 470}, {480, 480, 470}, kT, 4);
    lens_records::straight_seams(r, 4);
    return r;
}

TEST(StitchImageCheck, ModelsWithoutATestAnswerZeroWithoutReadingThePicture) {
    for (int32_t model : {2, 4, 5, 7, 8, 1303, 1600, 1601, 1900, 1901, 1902, 2500, 2501, 2800}) {
        const DualLensRecord r = record(model);
        EXPECT_EQ(stitch_image_check(&r, 1920, 960, nullptr), 0) << model;
    }
}

TEST(StitchImageCheck, AFlatPictureVotesForTheLoweredSeam) {
    const int w = 1920, h = 960;
    std::vector<uint8_t> grey(static_cast<size_t>(w) * h * 3 / 2, 128);
    for (int32_t model : {1302, 302, 300, 3, 6, 1000}) {
        const DualLensRecord r = record(model);
        EXPECT_EQ(stitch_image_check(&r, w, h, grey.data()), 0) << model;
    }
    // Portrait: the second lens below the first.
    std::vector<uint8_t> portrait(static_cast<size_t>(960) * 1920 * 3 / 2, 128);
    const DualLensRecord r = record(1302);
    EXPECT_EQ(stitch_image_check(&r, 960, 1920, portrait.data()), 0);
}

TEST(StitchImageCheck, PicturesWhoseLensAreasDoNotFitGetTheStandardSeam) {
    const DualLensRecord r = record(1302);
    // A portrait picture narrower than a lens area: nothing is read.
    std::vector<uint8_t> narrow(static_cast<size_t>(400) * 1000 * 3 / 2, 128);
    EXPECT_EQ(stitch_image_check(&r, 400, 1000, narrow.data()), 1);
    EXPECT_EQ(stitch_image_check(&r, 2, 2, narrow.data()), 1);
    EXPECT_EQ(stitch_image_check(&r, 1920, 960, nullptr), 1);
    EXPECT_EQ(stitch_image_check(nullptr, 1920, 960, narrow.data()), 1);
    DualLensRecord bad = r;
    bad.radius2 = std::numeric_limits<float>::quiet_NaN();
    std::vector<uint8_t> grey(static_cast<size_t>(1920) * 960 * 3 / 2, 128);
    EXPECT_EQ(stitch_image_check(&bad, 1920, 960, grey.data()), 1);
}

}  // namespace
